#pragma once

#include <QString>
#include <QtGlobal>

// The status lines of the conversation and its transfers, as the transcript
// shows them, and their two colours (0x00BBGGRR).
namespace StatusText {

// Connection states and failures.
inline constexpr quint32 Red = 0x0000FF;
// The peer's presence: joins and leaves, and a transfer's success.
inline constexpr quint32 Green = 0x00B50F; // red 15, green 181, blue 0

inline constexpr char Waiting[] = "\r\n*** Waiting for connection...";
inline constexpr char Connecting[] = "\r\n*** Connecting...";
inline constexpr char Connected[] = "\r\n*** Connected";
inline constexpr char Disconnected[] = "\r\n*** Disconnected";
inline constexpr char NoOtherNick[] = "\r\n*** Disconnected: no other nickname was chosen";
QString joined(const QString& nick);
QString left(const QString& nick);
QString ignored(qint64 byteCount);
QString cannotConnect(const QString& address, const QString& reason);
QString cannotListen(quint16 port, const QString& reason);
QString connectionLost(const QString& reason);
QString silentClient(int seconds);

} // namespace StatusText
