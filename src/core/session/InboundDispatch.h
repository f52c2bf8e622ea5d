#pragma once

#include "core/session/Finding.h"
#include "core/wire/GrowingText.h"
#include "core/wire/Protocol.h"
#include "core/wire/StatusEvent.h"

#include <QByteArray>
#include <QObject>
#include <QString>

// What a finding means, told as one typed signal: a chat message (its
// nickname read, its text decoded, kept to grow with what continues it), a
// join, a leave, a clash of nicknames, a file offer or answer, file data, the
// session's own frames, a run of ignored bytes, the end.
class InboundDispatch : public QObject {
    Q_OBJECT
public:
    // Shown after the nickname of a peer's message sent under our own nickname.
    static constexpr char NotYouMark[] = " (not you)";

    using QObject::QObject;

    // Takes one finding the session's rules let through. knownNickField is the
    // nickname an encrypted session's messages carry (':' in it and all);
    // empty in a plain conversation.
    void take(const Finding& item, const QByteArray& knownNickField, const QString& ownNick);

signals:
    // A chat text to write: a new line (startsLine, keep 0), or more of the
    // last one, whose first keep characters stay.
    void chat(const QString& nick, const QString& text, qsizetype keep, bool startsLine);
    void joined(const QString& nick);
    void left(const QString& nick);
    // "[ERR_NICKINUSE] ", with the rest after its tag.
    void nickInUse(const QByteArray& rest);
    void offerReceived(const Protocol::Offer& offer);
    void answerReceived(bool accepted);
    void fileData(const QByteArray& bytes);
    void hello(const QByteArray& payload);
    void transferFrame(FrameType type, const QByteArray& payload);
    void status(const StatusEvent& event);
    void ended(const StatusEvent& event, bool lost);

private:
    void message(Protocol::Tag tag, const QByteArray& rest, const QByteArray& knownNickField,
                 const QString& ownNick);

    // The peer's last chat message, which late bytes may continue.
    QString m_chatNick;
    GrowingText m_chatText;
};
