#include "core/transfer/KeptParts.h"

// The bodies come with the store's own change; until then nothing is kept.
KeptParts::KeptParts(QString folder, Now now)
    : m_folder(std::move(folder)), m_now(std::move(now)) {}
bool KeptParts::open(QString* error) {
    if (error)
        *error = QStringLiteral("not built yet");
    return false;
}
QList<KeptParts::Part> KeptParts::list() const {
    return {};
}
std::optional<KeptParts::Part> KeptParts::find(const QString&, qint64, const QByteArray&) const {
    return std::nullopt;
}
QString KeptParts::partPath(const Part&) const {
    return {};
}
bool KeptParts::create(const QString&, qint64, const QByteArray&, Part*, QString*) {
    return false;
}
bool KeptParts::update(Part*, qint64, const QByteArray&, QString*) {
    return false;
}
bool KeptParts::trim(const Part&, QString*) {
    return false;
}
bool KeptParts::discard(const QString&, QString*) {
    return false;
}
int KeptParts::prune() {
    return 0;
}
QByteArray KeptParts::peerOf(const QByteArray&) {
    return {};
}
