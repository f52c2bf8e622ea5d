#include "core/settings/FontCache.h"

#include "core/wire/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

// Reads a regular file of bounded size; false when it cannot.
bool readSmallFile(const QString& path, QByteArray* bytes) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    *bytes = file.read(MaxFileBytes + 1);
    return bytes->size() <= MaxFileBytes && file.error() == QFileDevice::NoError;
}

// Writes the whole list or nothing: a run that stops half way leaves no
// truncated cache to be read on every later start.
void write(const QString& path, const QStringList& names) {
    QByteArray bytes;
    for (const QString& name : names) {
        bytes += TextCodec::encode(name);
        bytes += "\r\n";
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return;
    }
    file.commit();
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
    const QFileInfo info(path);
    if (info.isFile()) {
        QByteArray bytes;
        if (readSmallFile(path, &bytes)) {
            const QStringList names = parse(bytes);
            if (!names.isEmpty())
                return names;
        }
        // Unreadable, oversized or empty: offer the system's fonts this time and
        // leave the file as it is.
        return usable(systemFamilies());
    }
    const QStringList names = usable(systemFamilies());
    // Something else at the path (a folder, a device) is never replaced; an
    // empty list is not cached, so a later start asks the system again.
    if (!info.exists() && !info.isSymLink() && !names.isEmpty())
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
