#pragma once

#include "core/conversation/GrowingText.h"
#include "core/conversation/Outbox.h"
#include "core/conversation/Protocol.h"
#include "core/conversation/Receiver.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <optional>

class Clock;
class Dialogs;
class Stream;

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
QString silentClient(int seconds);
inline constexpr char NoOtherNick[] = "\r\n*** Disconnected: no other nickname was chosen";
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
    // Around the writes of one turn of the event loop: the transcript may lay
    // them out once, at the end.
    virtual void beginWrites() {}
    virtual void endWrites() {}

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
    // There is no nickname to send: the user is asked for their details.
    virtual void askForDetails() {}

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
    // A client that has not said "[JOIN] " this long after connecting is let go.
    static constexpr int GreetingTimeoutMs = 10000;
    // What one turn of the event loop writes of the received messages at most:
    // the rest waits for the next turn, and the socket is not read meanwhile.
    static constexpr int MaxLinesPerTurn = 400;
    static constexpr qsizetype MaxCharsPerTurn = 16384;
    static constexpr qint64 MaxTurnMs = 25;
    // What a line break costs in MaxCharsPerTurn: it makes a paragraph.
    static constexpr qsizetype LineBreakChars = 32;
    // Shown after the nickname of a peer's message sent under our own nickname.
    static constexpr char NotYouMark[] = " (not you)";

    Conversation(Stream& socket, ConversationView& view, Dialogs& dialogs, Clock& clock,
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

    // Tests may wait less for a client's greeting.
    void setGreetingTimeoutMs(int ms) { m_greetingTimer.setInterval(ms); }
    // Received messages not yet shown.
    bool backlogged() const { return !m_backlog.empty() || m_showing.has_value(); }

    Receiver& receiver() { return m_receiver; }
    Outbox& outbox() { return m_outbox; }
    quint16 port() const { return m_port; }

private:
    // Receiver::Sink
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override;
    void onContinued(const QByteArray& bytes) override;
    void onFileData(const QByteArray& bytes) override;
    void onIgnored(qint64 byteCount) override;

    // What the receiver found, in the order it found it.
    struct Received {
        enum class Kind { Message, Continued, FileData, Ignored, Ended };
        explicit Received(Kind k, Protocol::Tag t = Protocol::Tag::None, QByteArray b = {},
                          qint64 c = 0)
            : kind(k), tag(t), bytes(std::move(b)), count(c) {}
        Kind kind;
        Protocol::Tag tag = Protocol::Tag::None;
        QByteArray bytes;
        qint64 count = 0;
        QString endText;   // Ended: the status line
        bool lost = false; // Ended: by an error, not by the peer's close
    };
    // A chat text being written a slice at a time.
    struct Showing {
        QString nick;
        QString added;
        qsizetype keep = 0; // characters of the line that stay (for a continuation)
        qsizetype done = 0;
        bool startsLine = true;
    };
    void drain();
    void scheduleDrain();
    // Forgets what was received and not yet shown.
    void dropReceived();
    qsizetype showSlice();
    void handle(Received& item);
    void readSocket();
    void dispatch(Protocol::Tag tag, const QByteArray& rest);
    void onConnectionRequest(int requestId);
    void onConnected();
    void onPeerClosed();
    void onDataArrival();
    void onSocketError(int number, const QString& description);
    void onQuiet();
    void scheduleQuiet();
    void onGreetingTimeout();
    void endLater(const QString& statusText, bool lost);
    bool haveNick();

    void setCaptionText(const QString& caption);
    void returnToIdle();
    void askForAnotherNick(const QString& rest);

    enum class Phase { Idle, Listening, Connecting, Connected, EndedByPeer };

    Stream& m_socket;
    ConversationView& m_view;
    Dialogs& m_dialogs;
    Clock& m_clock;
    const quint16 m_port;
    Outbox m_outbox;
    Receiver m_receiver;
    QTimer m_quietTimer;
    QTimer m_greetingTimer;
    QTimer m_drainTimer;
    std::deque<Received> m_backlog;
    std::optional<Showing> m_showing;
    bool m_readPending = false; // bytes came while the backlog was not empty
    bool m_draining = false;
    // "[ERR_NICKINUSE] " boxes we may still open: one for each "[JOIN] " we sent.
    int m_nickAnswersDue = 0;
    // The peer's last chat message, which late bytes may continue.
    QString m_chatNick;
    GrowingText m_chatText;
    Phase m_phase = Phase::Idle;
    QString m_caption;
    QString m_address;
};
