/*
 * Picks the folder that holds a copy's profile and brings an older profile into it. choose() takes
 * the user's folder first, then lets a mark file beside the program decide, and creates the folder
 * where needed; an empty result means failure. moveOldProfile() runs after it with the folder it
 * returned, and acts only for a copy carrying the build mark.
 */
#include "app/ProfileFolder.h"

#include "app/KorvelApp.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Identity.h"
#include "core/settings/FontCache.h"
#include "core/settings/SettingsFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace ProfileFolder {

namespace {

// An empty programFolder would otherwise turn the path into "/" plus the mark and search the root
// folder.
bool hasMark(const QString& programFolder, const char* mark) {
    return !programFolder.isEmpty() &&
           QFileInfo::exists(programFolder + u'/' + QLatin1StringView(mark));
}

// The folder, made readable by its user only when this makes it.
QString made(const QString& folder, QString* error) {
    // A relative name is fixed against the current folder: "chat" given in /home/u becomes
    // /home/u/chat.
    const QString path = QDir(folder).absolutePath();
    if (QFileInfo(path).isDir())
        return path;
    if (!QDir().mkpath(path)) {
        if (error)
            *error = QStringLiteral("cannot make the folder %1").arg(path);
        return {};
    }
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Qt ends both locations used here with the application name, so main() must set that name first.
QString userFolder(QStandardPaths::StandardLocation location, QString* error) {
    const QString folder = QStandardPaths::writableLocation(location);
    if (folder.isEmpty()) {
        if (error)
            *error = QStringLiteral("this user has no home folder");
        return {};
    }
    return made(folder, error);
}

} // namespace

QString choose(const QString& programFolder, const QString& chosen, QString* error) {
    if (!chosen.isEmpty())
        return made(chosen, error);
    // Tested before InstalledMark, so a folder holding both marks counts as a build folder.
    if (hasMark(programFolder, BuildMark))
        return userFolder(QStandardPaths::AppDataLocation, error);
    if (hasMark(programFolder, InstalledMark))
        return userFolder(QStandardPaths::AppConfigLocation, error);
    return SettingsFile::folderFor(programFolder);
}

bool moveOldProfile(const QString& programFolder, const QString& folder, QString* error) {
    if (!hasMark(programFolder, BuildMark) || QDir(programFolder) == QDir(folder))
        return true;
    const QStringList names = {
        QLatin1StringView(SettingsFile::FileName), QLatin1StringView(FontCache::FileName),
        QLatin1StringView(Identity::FileName), QLatin1StringView(VerifiedPeers::FileName),
        QLatin1StringView(KorvelApp::KeptFolder)};
    const QDir from(programFolder);
    const QDir to(folder);
    // Every name is checked before the first move, so a single one already present, say fonts.dat,
    // stops the whole move.
    for (const QString& name : names) {
        if (QFileInfo::exists(to.filePath(name)))
            return true; // the profile has begun there: leave both as they are
    }
    for (const QString& name : names) {
        if (!QFileInfo::exists(from.filePath(name)))
            continue;
        // A rename keeps the file's permissions; across file systems a file
        // is copied, and the folder of kept parts stays.
        const QString old = from.filePath(name);
        if (!QDir().rename(old, to.filePath(name)) && !QFileInfo(old).isDir() &&
            !QFile::rename(old, to.filePath(name))) {
            if (error)
                *error = QStringLiteral("cannot move %1 to %2").arg(old, folder);
            return false;
        }
    }
    return true;
}

} // namespace ProfileFolder
