#include "core/transfer/FileHasher.h"

// The bodies come with the hash's own change; until then nothing is hashed.
struct FileHasher::Worker {};

FileHasher::FileHasher(QObject* parent) : QObject(parent) {}
FileHasher::~FileHasher() = default;
void FileHasher::reset() {
    m_given = 0;
}
void FileHasher::addFile(const QString&, qint64 length) {
    m_given += length;
}
void FileHasher::add(const QByteArray& bytes) {
    m_given += bytes.size();
}
quint64 FileHasher::requestDigest() {
    return m_nextToken++;
}
QByteArray FileHasher::digestNow(QString* error) {
    if (error)
        *error = QStringLiteral("not built yet");
    return {};
}
QByteArray FileHasher::digestOf(QByteArrayView) {
    return {};
}
bool FileHasher::digestOfFile(const QString&, qint64, QByteArray*, QString* error) {
    if (error)
        *error = QStringLiteral("not built yet");
    return false;
}
