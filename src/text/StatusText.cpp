/*
 * Turns status events into the English lines the transcript shows and picks a colour for each.
 * line() chooses by the event's kind and passes its text, reason or number to the matching
 * builder, or takes a fixed line from the header; color() chooses separately, so a new kind needs
 * a look at both. The lines begin with a line break, which makes Transcript start a new paragraph
 * for each. Nicknames pass through PeerText::isolatedLine before they are joined in, since the
 * peer chooses them.
 */
#include "text/StatusText.h"

#include "core/platform/PortMappingText.h"
#include "core/wire/PeerText.h"
#include "core/wire/PortStatus.h"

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

QString silentHost(int seconds) {
    return QStringLiteral("\r\n*** Disconnected: the host did not greet us within %1 seconds of "
                          "the encrypted connection")
        .arg(seconds);
}

QString plainClientTurnedAway(const QString& peer) {
    return QStringLiteral("\r\n*** Turned away a client at %1 that does not encrypt: only "
                          "encrypted connections are accepted")
        .arg(peer);
}

QString handshakeFailed(const QString& peer, const QString& reason) {
    return QStringLiteral("\r\n*** A client at %1 could not start an encrypted connection: %2")
        .arg(peer, reason);
}

// The noun and the verb both change with the number, so one message has a sentence of its own; 0
// takes the plural.
QString notReadAloud(qint64 n) {
    if (n == 1)
        return QStringLiteral("\r\n*** 1 message was not read aloud");
    return QStringLiteral("\r\n*** %1 messages were not read aloud").arg(n);
}

QString helloNotSent(const QString& reason) {
    return QStringLiteral("\r\n*** Disconnected: this nickname cannot begin an encrypted "
                          "conversation: ") +
           reason;
}

QString restNotShown(qint64 byteCount) {
    return QStringLiteral("\r\n*** The rest of this message (%1 byte%2) was longer than a "
                          "message may be and is not shown")
        .arg(byteCount)
        .arg(byteCount == 1 ? "" : "s");
}

QString ignored(qint64 byteCount) {
    return QStringLiteral("\r\n*** Ignored %1 received byte%2 that were not a message")
        .arg(byteCount)
        .arg(byteCount == 1 ? "" : "s");
}

QString cannotConnect(const QString& address, const QString& reason) {
    // Both values go into one arg() call, which fills the places in a single pass. With chained
    // calls an address such as fe80::1%2 would bring in a %2 of its own, and the reason would be
    // put there too.
    return QStringLiteral("\r\n*** Could not connect to %1: %2").arg(address, reason);
}

QString cannotListen(quint16 port, const QString& reason) {
    // Chained calls are enough here: the port goes in first and is digits alone, so it adds no
    // place that the reason could fill.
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

// The refused name comes first in the sentence though it is the second argument: session nickname
// Ann and claimed nickname Bob read "another nickname (Bob) than Ann's".
QString otherNickRefused(const QString& sessionNick, const QString& claimedNick) {
    return QStringLiteral("\r\n*** Refused a message under another nickname (") +
           PeerText::isolatedLine(claimedNick) + QStringLiteral(") than ") +
           PeerText::isolatedLine(sessionNick) + QStringLiteral("'s");
}

} // namespace StatusText

namespace StatusText {

QString line(const StatusEvent& event) {
    using Kind = StatusEvent::Kind;
    // There is no default label, so a compiler that checks enum switches can point out a kind
    // added without a line; a value that matches no label ends at the empty string below.
    switch (event.kind) {
    case Kind::Waiting:
        return QString::fromLatin1(Waiting);
    case Kind::Connecting:
        return QString::fromLatin1(Connecting);
    case Kind::Connected:
        return QString::fromLatin1(Connected);
    case Kind::Disconnected:
        return QString::fromLatin1(Disconnected);
    case Kind::NoOtherNick:
        return QString::fromLatin1(NoOtherNick);
    case Kind::Joined:
        return joined(event.text);
    case Kind::Left:
        return left(event.text);
    case Kind::Ignored:
        return ignored(event.number);
    case Kind::RestNotShown:
        return restNotShown(event.number);
    case Kind::CannotConnect:
        return cannotConnect(event.text, event.reason);
    case Kind::CannotListen:
        // The number is cut to 16 bits, so it must hold a port from 0 to 65535; 65536 would read
        // as port 0.
        return cannotListen(quint16(event.number), event.reason);
    case Kind::ConnectionLost:
        return connectionLost(event.reason);
    case Kind::SilentClient:
        return silentClient(int(event.number));
    case Kind::SilentHost:
        return silentHost(int(event.number));
    case Kind::PlainClientTurnedAway:
        return plainClientTurnedAway(event.text);
    case Kind::HandshakeFailed:
        return handshakeFailed(event.text, event.reason);
    case Kind::HostNotEncrypted:
        return QString::fromLatin1(HostNotEncrypted);
    case Kind::NoIdentity:
        return QString::fromLatin1(NoIdentity);
    case Kind::HelloNotSent:
        return helloNotSent(event.reason);
    // Both kinds share the safety code line; only color() tells them apart, Encrypted in green and
    // EncryptedUnverified in red.
    case Kind::Encrypted:
    case Kind::EncryptedUnverified:
        return encrypted(event.text);
    case Kind::EncryptedVerified:
        return encryptedVerified(event.text);
    case Kind::KeyChanged:
        return keyChangedDisconnected(event.text);
    case Kind::SessionFault:
        return sessionFault(event.reason);
    case Kind::TooLongToSend:
        return tooLongToSend(event.number);
    case Kind::OtherNickRefused:
        // For this kind text holds the session's nickname and reason the claimed one.
        return otherNickRefused(event.text, event.reason);
    case Kind::TransferProblem:
        return QStringLiteral("\r\n*** ") + event.text;
    case Kind::FileSaved:
        return QStringLiteral("\r\n*** Saved the received file as %1").arg(event.text);
    case Kind::NotReadAloud:
        return notReadAloud(event.number);
    case Kind::PortOpened:
    case Kind::PortTakenOpenedNext:
    case Kind::PortUnreachable:
    case Kind::PortNoRouter:
    case Kind::PortRefused:
        // The event is turned back into a port mapping for portMappingText to word; only the line
        // break is added here.
        return QStringLiteral("\r\n") + portMappingText(PortStatus::mapping(event));
    }
    return {};
}

quint32 color(const StatusEvent& event) {
    using Kind = StatusEvent::Kind;
    switch (event.kind) {
    case Kind::Joined:
    case Kind::Left:
    case Kind::Encrypted:
    case Kind::EncryptedVerified:
    case Kind::FileSaved:
    case Kind::PortOpened:
    case Kind::PortTakenOpenedNext:
        return Green;
    // Red is the fallback, also for plain states such as Waiting and Connected; a new kind that
    // tells of a success must be listed above to show green.
    default:
        return Red;
    }
}

} // namespace StatusText
