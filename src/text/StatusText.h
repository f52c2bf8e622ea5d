#pragma once

#include "core/wire/StatusEvent.h"

#include <QString>
#include <QtGlobal>

// The status lines of the conversation and its transfers, as the transcript
// shows them, and their two colours (0x00BBGGRR).
namespace StatusText {

// The line and colour the transcript shows for what happened.
QString line(const StatusEvent& event);
quint32 color(const StatusEvent& event);

// Connection states and failures.
inline constexpr quint32 Red = 0x0000FF;
// The peer's presence: joins and leaves; a transfer's success, a port opened.
inline constexpr quint32 Green = 0x00B50F; // red 15, green 181, blue 0

inline constexpr char Waiting[] = "\r\n*** Waiting for connection...";
inline constexpr char Connecting[] = "\r\n*** Connecting...";
inline constexpr char Connected[] = "\r\n*** Connected";
inline constexpr char Disconnected[] = "\r\n*** Disconnected";
inline constexpr char NoOtherNick[] = "\r\n*** Disconnected: no other nickname was chosen";
QString joined(const QString& nick);
QString left(const QString& nick);
QString ignored(qint64 byteCount);
// The rest of a chat message, byteCount bytes past the size limit, is not shown.
QString restNotShown(qint64 byteCount);
QString cannotConnect(const QString& address, const QString& reason);
QString cannotListen(quint16 port, const QString& reason);
QString connectionLost(const QString& reason);
QString silentClient(int seconds);
// An encrypted host said no Hello within seconds of the handshake: we let it go.
QString silentHost(int seconds);
// A host that accepts encrypted connections only closed a plain client.
QString plainClientTurnedAway(const QString& peer);
// A client's encrypted connection could not be set up.
QString handshakeFailed(const QString& peer, const QString& reason);
// Speech let n messages go unread.
QString notReadAloud(qint64 n);
// Our Hello could not be framed (a nickname too long for it...).
QString helloNotSent(const QString& reason);

// The encrypted session.
inline constexpr char HostNotEncrypted[] =
    "\r\n*** The host does not offer encryption. Untick Encrypt to talk to it in the clear.";
inline constexpr char NoIdentity[] =
    "\r\n*** Disconnected: this copy has no identity of its own for an encrypted conversation";
// The safety code both sides show, six groups of five digits.
QString encrypted(const QString& safetyCode);
QString encryptedVerified(const QString& nick);
QString keyChangedDisconnected(const QString& nick);
// The peer broke the rules of the session (its framing, its Hello...).
QString sessionFault(const QString& reason);
// Our message is longer than a frame of the session can carry: not sent.
QString tooLongToSend(qint64 maxBytes);
// A message under another nickname than the one the session began with.
QString otherNickRefused(const QString& sessionNick, const QString& claimedNick);

} // namespace StatusText
