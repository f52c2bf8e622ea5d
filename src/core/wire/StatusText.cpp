/*
 * Builds the wording of notices about joins, departures, refused or lost connections, encryption
 * and key changes. The functions keep no state and call for no order among themselves. Every text
 * starts with "\r\n*** ", so it opens a line of its own, except keyChangedWarning(), which asks a
 * question. Nicknames go through PeerText::isolatedLine() first; the other arguments go in as
 * passed, so the caller hands them over ready to show.
 */
#include "core/wire/StatusText.h"

#include "core/wire/PeerText.h"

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

QString plainClientTurnedAway(const QString& peer) {
    return QStringLiteral("\r\n*** Turned away a client at %1 that does not encrypt: only "
                          "encrypted connections are accepted")
        .arg(peer);
}

QString handshakeFailed(const QString& peer, const QString& reason) {
    // Both values go in with one arg() call, which replaces the markers in a single pass: a "%2"
    // inside peer stays as it is and does not swallow the reason.
    return QStringLiteral("\r\n*** A client at %1 could not start an encrypted connection: %2")
        .arg(peer, reason);
}

QString ignored(qint64 byteCount) {
    // A count of 1 gives "byte"; any other, 0 included, gives "bytes".
    return QStringLiteral("\r\n*** Ignored %1 received byte%2 that were not a message")
        .arg(byteCount)
        .arg(byteCount == 1 ? "" : "s");
}

QString cannotConnect(const QString& address, const QString& reason) {
    return QStringLiteral("\r\n*** Could not connect to %1: %2").arg(address, reason);
}

QString cannotListen(quint16 port, const QString& reason) {
    // The number goes in first and cannot contain a marker; reason goes in last, so a "%1" in it
    // is left alone.
    return QStringLiteral("\r\n*** Could not listen on port %1: %2").arg(port).arg(reason);
}

QString connectionLost(const QString& reason) {
    return QStringLiteral("\r\n*** Connection lost: ") + reason;
}

QString encrypted(const QString& safetyCode) {
    return QStringLiteral("\r\n*** Encrypted. Safety code: ") + safetyCode;
}

QString encryptedVerified(const QString& nick) {
    return QStringLiteral("\r\n*** Encrypted with ") + PeerText::isolatedLine(nick) +
           QStringLiteral("'s verified key");
}

QString keyChangedWarning(const QString& nick) {
    // Isolated once and used twice, so both mentions of the nickname in the question read the
    // same.
    const QString shown = PeerText::isolatedLine(nick);
    return shown +
           QStringLiteral("'s key has changed since you verified it. The one at the "
                          "other end may be someone else using the nickname ") +
           shown +
           QStringLiteral(". Compare the safety code again, by voice, before you trust this "
                          "conversation.\n\nDisconnect now, or continue without verification?");
}

QString keyChangedDisconnected(const QString& nick) {
    return QStringLiteral("\r\n*** Disconnected: ") + PeerText::isolatedLine(nick) +
           QStringLiteral("'s key has changed since you verified it");
}

QString sessionFault(const QString& reason) {
    return QStringLiteral("\r\n*** Disconnected: the peer broke the rules of the encrypted "
                          "session (") +
           reason + QStringLiteral(")");
}

QString tooLongToSend(qint64 maxBytes) {
    return QStringLiteral("\r\n*** Not sent: the message is longer than the %1 bytes an "
                          "encrypted conversation carries in one message")
        .arg(maxBytes);
}

QString otherNickRefused(const QString& sessionNick, const QString& claimedNick) {
    // The text names the claimed nickname first and the session's second, the reverse of the
    // parameters; swapped arguments would still compile and would accuse the wrong name.
    return QStringLiteral("\r\n*** Refused a message under another nickname (") +
           PeerText::isolatedLine(claimedNick) + QStringLiteral(") than ") +
           PeerText::isolatedLine(sessionNick) + QStringLiteral("'s");
}

} // namespace StatusText
