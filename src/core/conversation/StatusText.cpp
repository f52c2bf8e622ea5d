/*
 * Builds the status lines that carry a value, each opening with a line break so that it starts a
 * new row.
 */
#include "core/conversation/StatusText.h"

#include "core/conversation/PeerText.h"

namespace StatusText {

// The peer's nickname stays on one line and cannot reorder the line around it.
QString joined(const QString& nick) {
    return QStringLiteral("\r\n*** ") + PeerText::isolatedLine(nick) +
           QStringLiteral(" has joined the chat.");
}

QString left(const QString& nick) {
    return QStringLiteral("\r\n*** ") + PeerText::isolatedLine(nick) +
           QStringLiteral(" has left the chat.");
}

QString silentClient(int seconds) {
    return QStringLiteral("\r\n*** A connection that did not join within %1 seconds was closed")
        .arg(seconds);
}

// The suffix is empty for exactly 1; 0 and 2 both give "bytes".
QString ignored(qint64 byteCount) {
    return QStringLiteral("\r\n*** Ignored %1 received byte%2 that were not a message")
        .arg(byteCount)
        .arg(byteCount == 1 ? "" : "s");
}

QString cannotConnect(const QString& address, const QString& reason) {
    // Both places are filled in one pass, so a "%2" inside the address stays plain text.
    return QStringLiteral("\r\n*** Could not connect to %1: %2").arg(address, reason);
}

QString cannotListen(quint16 port, const QString& reason) {
    // The reason goes in last, so nothing is substituted into it.
    return QStringLiteral("\r\n*** Could not listen on port %1: %2").arg(port).arg(reason);
}

QString connectionLost(const QString& reason) {
    return QStringLiteral("\r\n*** Connection lost: ") + reason;
}

} // namespace StatusText
