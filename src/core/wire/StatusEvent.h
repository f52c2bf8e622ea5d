#pragma once

#include <QString>
#include <QtGlobal>

#include <utility>

// Something the conversation or a transfer tells the user in the transcript:
// what happened, with its values. The transcript turns it into the line and
// colour shown (StatusText), speech chooses by its kind what to read.
struct StatusEvent {
    enum class Kind : quint8 {
        Waiting,
        Connecting,
        Connected,
        Disconnected,
        NoOtherNick,           // ended: no other nickname was chosen after a clash
        Joined,                // text: the nickname
        Left,                  // text: the nickname
        Ignored,               // number: the bytes that were no message
        RestNotShown,          // number: the bytes of a chat message past the size limit
        CannotConnect,         // text: the address; reason
        CannotListen,          // number: the port; reason
        ConnectionLost,        // reason
        SilentClient,          // number: the seconds it had to join
        SilentHost,            // number: the seconds an encrypted host had to greet us
        PlainClientTurnedAway, // text: the client's address
        HandshakeFailed,       // text: the client's address; reason
        HostNotEncrypted,
        NoIdentity,
        HelloNotSent,        // reason: why our Hello cannot be framed
        Encrypted,           // text: the safety code
        EncryptedUnverified, // text: the safety code, after a changed key was let go on
        EncryptedVerified,   // text: the nickname
        KeyChanged,          // text: the nickname; the connection ended
        SessionFault,        // reason: the rule the peer broke
        TooLongToSend,       // number: the bytes a message may have
        OtherNickRefused,    // text: the session's nickname; reason: the one claimed
        TransferProblem,     // text: the transfer's line
        FileSaved,           // text: the path the received file was saved as
        NotReadAloud,        // number: the messages speech let go unread
        // What the home router said to opening the listening port (PortStatus):
        // text: the router's outside address; number: the local port, and the
        // outside port times 65536.
        PortOpened,          // the port is open on the router
        PortTakenOpenedNext, // the port was taken there; another one was opened
        PortUnreachable,     // the router's outside address is private; reason:
                             // this computer's global IPv6 addresses, by blanks
        PortNoRouter,        // no router answered
        PortRefused,         // reason: the router's answer
    };

    StatusEvent() = default;
    StatusEvent(Kind k, QString t = {}, QString r = {}, qint64 n = 0)
        : kind(k), text(std::move(t)), reason(std::move(r)), number(n) {}

    Kind kind = Kind::Disconnected;
    QString text;
    QString reason;
    qint64 number = 0;

    bool operator==(const StatusEvent&) const = default;
};
