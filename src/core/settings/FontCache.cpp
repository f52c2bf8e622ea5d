#include "core/settings/FontCache.h"

#include "core/platform/Log.h"
#include "core/platform/SafeFile.h"
#include "core/wire/TextCodec.h"

namespace {

// A font list of a few thousand names is some tens of KiB; anything far beyond
// that is not our cache and is not read into memory.
constexpr qint64 MaxFileBytes = 4 * 1024 * 1024;

bool isUsableName(const QString& name) {
    return !name.trimmed().isEmpty() && !name.contains(u'\r') && !name.contains(u'\n');
}

QStringList usable(const QStringList& names) {
    QStringList out;
    out.reserve(names.size());
    for (const QString& name : names) {
        if (isUsableName(name))
            out.append(name);
    }
    return out;
}

// Writes the whole list or nothing (a new file renamed into place): a run that
// stops half way leaves no truncated cache to be read on every later start.
void write(const QString& path, const QStringList& names) {
    QByteArray bytes;
    for (const QString& name : names) {
        bytes += TextCodec::encode(name);
        bytes += "\r\n";
    }
    QString reason;
    if (!SafeFile::write(path, bytes, SafeFile::Access::Kept, &reason))
        qCDebug(lcSettings, "fonts: %s %s", qUtf8Printable(path), qUtf8Printable(reason));
}

} // namespace

namespace FontCache {

QString pathIn(const QString& folder) {
    return folder + u'/' + QLatin1StringView(FileName);
}

QStringList parse(const QByteArray& bytes) {
    QString text = TextCodec::decode(bytes);
    if (text.startsWith(QChar::ByteOrderMark))
        text.remove(0, 1);
    QStringList names;
    const QStringList lines = text.split(u'\n');
    for (QString line : lines) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (!line.trimmed().isEmpty())
            names.append(line);
    }
    return names;
}

QStringList load(const QString& path, const std::function<QStringList()>& systemFamilies) {
    QByteArray bytes;
    QString reason;
    switch (SafeFile::read(path, MaxFileBytes, &bytes, &reason)) {
    case SafeFile::Found::Read:
        if (const QStringList names = parse(bytes); !names.isEmpty())
            return names;
        // Empty: offer the system's fonts this time and leave the file as it is.
        return usable(systemFamilies());
    case SafeFile::Found::Refused:
        // A link, a folder, a device, another user's file, one too large or
        // unreadable: never read, never replaced.
        qCDebug(lcSettings, "fonts: %s %s", qUtf8Printable(path), qUtf8Printable(reason));
        return usable(systemFamilies());
    case SafeFile::Found::Missing:
        break;
    }
    const QStringList names = usable(systemFamilies());
    // An empty list is not cached, so a later start asks the system again.
    if (!names.isEmpty())
        write(path, names);
    return names;
}

int preselect(const QStringList& sortedNames) {
    if (sortedNames.isEmpty())
        return -1;
    const qsizetype index = sortedNames.indexOf(QLatin1StringView(PreferredName));
    return index >= 0 ? int(index) : 0;
}

} // namespace FontCache
