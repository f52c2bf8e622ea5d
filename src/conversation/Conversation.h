#pragma once

#include "conversation/GrowingText.h"
#include "conversation/Outbox.h"
#include "conversation/Protocol.h"
#include "conversation/Receiver.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

class Clock;
class Dialogs;
class StreamSocket;

// The status lines of the conversation, as the transcript shows them.
namespace StatusText {
inline constexpr char Waiting[] = "\r\n*** Waiting for connection...";
inline constexpr char Connecting[] = "\r\n*** Connecting...";
inline constexpr char Connected[] = "\r\n*** Connected";
inline constexpr char Disconnected[] = "\r\n*** Disconnected";
QString joined(const QString& nick);
QString left(const QString& nick);
QString ignored(qint64 byteCount);
QString cannotConnect(const QString& address, const QString& reason);
QString cannotListen(quint16 port, const QString& reason);
QString connectionLost(const QString& reason);
} // namespace StatusText

// What the conversation needs of the window that shows it: the transcript, the
// connection frame and the options window's nickname. The window implements it.
class ConversationView {
public:
    virtual ~ConversationView() = default;

    virtual void AddChat(const QString& strNick, const QString& text) = 0;
    // The peer's last chat message goes on: the first keep characters of the
    // text shown for it stay, added follows them. Where something else was
    // written since, the added text makes a chat line of its own.
    virtual void ContinueChat(const QString& strNick, qsizetype keep, const QString& added) {
        Q_UNUSED(keep);
        AddChat(strNick, added);
    }
    virtual void AddSysMessage(const QString& strText, quint32 lngColor) = 0;

    virtual bool hostSelected() const = 0;
    virtual void setCaption(const QString& caption) = 0;
    virtual void setOptionsEnabled(bool enabled) = 0;
    virtual QString address() const = 0;
    virtual void setAddressEnabled(bool enabled) = 0;
    virtual void setAddressShown(bool shown) = 0;
    virtual void clearAddress() = 0;
    virtual void focusComposer() = 0;

    virtual QString ownNick() = 0;
    virtual void setOwnNick(const QString& nick) = 0;
    virtual void setNickEnabled(bool enabled) = 0;

    // After the peer's chat line is shown (speech, alerts).
    virtual void chatReceived(const QString& nick, const QString& text) {
        Q_UNUSED(nick);
        Q_UNUSED(text);
    }
    // After the continuation of the peer's chat message is shown (speech; no second alert).
    virtual void chatContinued(const QString& nick, const QString& added) {
        Q_UNUSED(nick);
        Q_UNUSED(added);
    }
    // File transfer: an offer, the answers to our offer, and the offered file's bytes.
    virtual void offerReceived(const Protocol::Offer& offer) { Q_UNUSED(offer); }
    virtual void answerReceived(bool accepted) { Q_UNUSED(accepted); }
    virtual void fileDataReceived(const QByteArray& bytes) { Q_UNUSED(bytes); }
    // The connection has ended, however it ended.
    virtual void connectionEnded() {}
};

// The connection between the two sides: the role, the Connect / Listen /
// Disconnect button's states, the socket's events, and the interpretation of
// every received message (ParseData).
class Conversation : public QObject, private Receiver::Sink {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 1300;
    static constexpr int HostRole = 0;
    static constexpr int ClientRole = 1;

    Conversation(StreamSocket& socket, ConversationView& view, Dialogs& dialogs, Clock& clock,
                 quint16 port = DefaultPort, QObject* parent = nullptr);
    ~Conversation() override;

    // The Connect / Listen / Disconnect button.
    void connectClicked();
    // The role option buttons (HostRole or ClientRole), only while idle.
    void roleClicked(int index);
    QString caption() const { return m_caption; }

    // Sends a chat line while connected; returns whether it went out.
    bool sendChat(const QString& text);
    // Ends the connection at once, without a goodbye, telling the user why.
    void abandon(const QString& why);
    // The window closes: say goodbye when connected, then close.
    void goodbye();
    bool isConnected() const;

    // Interprets one received message: its tag up to the first blank, then the rest.
    void ParseData(const QByteArray& strData);

    Receiver& receiver() { return m_receiver; }
    Outbox& outbox() { return m_outbox; }
    quint16 port() const { return m_port; }

private:
    // Receiver::Sink
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override;
    void onContinued(const QByteArray& bytes) override;
    void onFileData(const QByteArray& bytes) override;
    void onIgnored(qint64 byteCount) override;

    void dispatch(Protocol::Tag tag, const QByteArray& rest);
    void onConnectionRequest(int requestId);
    void onConnected();
    void onPeerClosed();
    void onDataArrival();
    void onSocketError(int number, const QString& description);
    void onQuiet();
    void scheduleQuiet();

    void setCaptionText(const QString& caption);
    void returnToIdle();
    void askForAnotherNick(const QString& rest);

    enum class Phase { Idle, Listening, Connecting, Connected, EndedByPeer };

    StreamSocket& m_socket;
    ConversationView& m_view;
    Dialogs& m_dialogs;
    Clock& m_clock;
    const quint16 m_port;
    Outbox m_outbox;
    Receiver m_receiver;
    QTimer m_quietTimer;
    // The peer's last chat message, which late bytes may continue.
    QString m_chatNick;
    GrowingText m_chatText;
    Phase m_phase = Phase::Idle;
    QString m_caption;
    QString m_address;
};
