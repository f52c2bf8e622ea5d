#pragma once

#include "core/channel/FramedChannel.h"
#include "core/channel/Outbox.h"
#include "core/channel/Receiver.h"
#include "core/platform/Stream.h"
#include "core/wire/Features.h"
#include "core/wire/Frames.h"
#include "core/wire/GrowingText.h"
#include "core/wire/Protocol.h"
#include "core/wire/StatusEvent.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <memory>
#include <optional>

class Clock;
class Dialogs;
class LiveOptions;
class Stream;
class VerifiedPeers;

// The connection between the two sides: the role, the phase, the stream's
// events, and the interpretation of every received message (ParseData). It
// knows no window: what happens is told through signals, in the order it
// happens, and the user's actions come in as commands.
//
// A connection that runs inside TLS is an encrypted session, where both ends
// are this program: each side first sends a Hello frame (its version, its
// features, its nickname), then every message is one Message frame and the
// file's bytes FileData frames (see Frames); there is no quiet time and no
// guessing where a message ends. Before anything from the peer is shown and
// before anything of ours but the Hello is sent, the peer's key is checked
// under its Hello's nickname against the verified peers: unknown shows the
// safety code, verified says so, and a changed key asks the user first
// (Disconnect being the default). Messages under another nickname than the
// session's are refused. Whatever breaks the session's rules ends it.
class Conversation : public QObject, private Receiver::Sink {
    Q_OBJECT
public:
    // How the current connection is protected, as the main window shows it.
    enum class Security {
        NotEncrypted,         // plain, or no connection
        EncryptedNotVerified, // inside TLS; the peer's key is not (or no longer) verified
        EncryptedVerified,    // inside TLS with the key verified under the peer's nickname
    };
    Q_ENUM(Security)
    static constexpr quint16 DefaultPort = 1300;

    enum class Role { Host, Client };
    enum class Phase {
        Idle,        // neither listening nor connected
        Listening,   // a host waiting for its client
        Connecting,  // a client on its way to the host
        Connected,   // the conversation is under way
        EndedByPeer, // the peer closed; the user has not yet pressed Disconnect
    };
    // The question open, whose answer the conversation waits for. Nothing
    // waits inside a call: the answer comes from the event loop, and the box
    // closes unanswered when the connection ends.
    enum class Asking {
        Nothing,
        AnotherNick, // the host has our nickname: which one now (received lines go on)
        ChangedKey,  // the peer's key changed: go on or disconnect (what it sends waits)
    };
    // A client that has not said "[JOIN] " this long after connecting is let go;
    // so is an encrypted host that has not said Hello this long after the handshake.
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

    Conversation(Stream& socket, Dialogs& dialogs, Clock& clock, LiveOptions& options,
                 quint16 port = DefaultPort, QObject* parent = nullptr);
    ~Conversation() override;

    Role role() const { return m_role; }
    Phase phase() const { return m_phase; }
    Asking asking() const { return m_asking; }
    // The role, only while idle.
    void setRole(Role role);
    // Starts listening (a host) or connecting to address (a client) at port
    // (0: port()). Only while idle, and only with a nickname: without one
    // detailsNeeded() is emitted.
    void start(const QString& address = {}, quint16 port = 0);
    // Ends whatever is under way, saying goodbye when connected.
    void disconnect();

    // Sends a chat line while connected; returns whether it went out.
    bool sendChat(const QString& text);
    // Ends the connection at once, without a goodbye, telling the user why.
    void abandon(const StatusEvent& why);
    // The window closes: say goodbye when connected, then close.
    void goodbye();
    bool isConnected() const;

    // Interprets one received message: its tag up to the first blank, then the rest.
    void ParseData(const QByteArray& strData);

    // What the check of an encrypted session needs: this copy's own public
    // key (DER SubjectPublicKeyInfo, Identity::publicKeyDer()) and the keys
    // the user has verified (may be null: every peer is then unknown, and
    // none can be marked). An encrypted connection without an own key is
    // ended. Takes effect at the next connection.
    void setIdentity(const QByteArray& ownPublicKey, VerifiedPeers* verifiedPeers);
    Security security() const { return m_security; }
    // What our Hello announces of the file features (both, unless tests or
    // benchmarks say otherwise). Takes effect at the next connection.
    void setFileFeatures(bool resume, bool check);
    // What both sides announced in the encrypted session under way; none
    // before the peer's Hello, and none in a plain conversation.
    Features sessionFeatures() const;
    // The peer's public key (DER) in the encrypted session under way; empty
    // otherwise. Never shown nor logged.
    QByteArray peerKey() const;
    // The current encrypted session's safety code ("12345 67890 ..."), and the
    // peer's nickname as its Hello gave it; empty when there is none.
    QString safetyCode() const;
    QString peerNick() const;
    // The connection runs as an encrypted session (framed).
    bool encryptedSession() const { return m_session.has_value(); }
    // Remembers the current peer's key as verified under its Hello's
    // nickname; the state becomes EncryptedVerified and a status line says so.
    // False, with the reason, when there is no checked encrypted session or
    // the verified peers cannot be written.
    bool markVerified(QString* error = nullptr);

    // Tests may wait less for a client's (or an encrypted host's) greeting.
    void setGreetingTimeoutMs(int ms) { m_greetingTimer.setInterval(ms); }
    // Received messages not yet shown.
    bool backlogged() const { return !m_backlog.empty() || m_showing.has_value(); }
    // Bytes have come that wait unread until they are shown.
    bool unreadWaiting() const { return m_readPending; }
    // What the quiet timer runs: ends the message the receiver holds when the
    // line has been quiet long enough by the clock. The fuzz target calls it at
    // the times it chooses.
    void checkQuiet();

    Receiver& receiver() { return m_receiver; }
    Outbox& outbox() { return m_outbox; }
    quint16 port() const { return m_port; }

signals:
    // The role or the phase has changed.
    void stateChanged();
    // The connection is up (either side).
    void connected();
    // There is no nickname to send: the user is asked for their details.
    void detailsNeeded();

    // The transcript: the writes of one turn of the event loop come between
    // writesBegin() and writesEnd(), so that it may lay them out once.
    void writesBegin();
    void writesEnd();
    void chatLine(const QString& nick, const QString& text);
    // The peer's last chat message goes on: the first keep characters of the
    // text shown for it stay, added follows them.
    void chatLineGrown(const QString& nick, qsizetype keep, const QString& added);
    // Something to tell in the transcript (StatusText shows it).
    void status(const StatusEvent& event);
    // After the peer's chat line is shown (speech, alerts), and after a
    // continuation of it (speech; no second alert).
    void chatReceived(const QString& nick, const QString& text);
    void chatContinued(const QString& nick, const QString& added);

    // File transfer: an offer, the answers to our offer, and the offered file's bytes.
    void offerReceived(const Protocol::Offer& offer);
    void answerReceived(bool accepted);
    void fileDataReceived(const QByteArray& bytes);
    // The transfer's own frames, in order with the file's data (see Frames):
    // the peer asks us to continue our offer from offset (it holds bytes
    // whose digest is digest); the peer's file data begins at offset; the
    // digest of the whole file the peer sent.
    void resumeAsked(qint64 offset, const QByteArray& digest);
    void startingAt(qint64 offset);
    void fileCheckReceived(const QByteArray& digest);
    // The peer broke the encrypted session's rules; the connection ends next.
    void rulesBroken();
    // The connection has ended, however it ended.
    void connectionEnded();
    // security() has changed.
    void securityChanged(Conversation::Security security);

protected:
    // Whether the accepted file's data is to wait: whoever writes it has as
    // much waiting as it may. What follows it in the backlog waits with it,
    // and the socket's bounded buffer holds the peer back, until
    // fileDataRoom().
    virtual bool fileDataWaits() const { return false; }
    void fileDataRoom();

private:
    // Receiver::Sink, and the framed channel's findings
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override;
    void onContinued(const QByteArray& bytes) override;
    void onFileData(const QByteArray& bytes) override;
    void onIgnored(qint64 byteCount) override;
    void onCutShort(qint64 byteCount) override;
    void onHello(const QByteArray& payload) override;
    void onTransferFrame(FrameType type, const QByteArray& payload) override;
    void onBroken(const QString& error) override;
    void feedWaiting() override;
    // In an encrypted session, the accepted file's bytes come as FileData frames.
    bool countsFileBytes(qint64 count) override;

    // What the receiver found, in the order it found it.
    struct Received {
        // Message: count is the bytes cut off its end (CutShort, once shown).
        enum class Kind {
            Message,
            Continued,
            FileData,
            Ignored,
            CutShort,
            Ended,
            Hello,
            TransferFrame
        };
        explicit Received(Kind k, Protocol::Tag t = Protocol::Tag::None, QByteArray b = {},
                          qint64 c = 0)
            : kind(k), tag(t), bytes(std::move(b)), count(c) {}
        Kind kind;
        Protocol::Tag tag = Protocol::Tag::None;
        QByteArray bytes;
        qint64 count = 0;                           // Ignored: the bytes
        FrameType frameType = FrameType::FileCheck; // TransferFrame: its type
        StatusEvent endEvent;                       // Ended: what the transcript tells
        bool lost = false;                          // Ended: by an error, not by the peer's close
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
    void scheduleQuiet();
    void onGreetingTimeout();
    void onClientTurnedAway(Stream::TurnedAway why, const QString& peer, const QString& reason);
    void endLater(const StatusEvent& statusText, bool lost);
    bool haveNick();

    // The encrypted session.
    struct EncryptedSession {
        // declared: its members' defaults are read once the class is whole
        explicit EncryptedSession(InboundSink& sink);
        FramedChannel channel; // reads its frames
        QByteArray peerKey;
        QString safetyCode;
        bool helloReceived = false;
        QString peerNick;           // as checked: the Hello's, or the one chosen after a clash
        QByteArray peerNickField;   // as its messages carry it
        bool checkPending = false;  // the question about a changed key waits for the user
        bool renameAllowed = false; // we refused its nickname: its next "[JOIN] " may change it
        qint64 fileDue = 0;         // FileData bytes still due of the accepted file
        Features peerFeatures;      // as its Hello announced them
        Features ownFeatures;       // as ours did
    };
    void takeTransferFrame(FrameType type, const QByteArray& payload);
    void beginSession();
    void endSession(const StatusEvent& statusText);
    void sessionFault(const QString& reason);
    void resetSession();
    void readFrames(const QByteArray& bytes);
    void takeHello(const QByteArray& payload);
    void setPeerNick(const QString& nick);
    void checkPeer();
    void askAboutChangedKey();
    bool allowedInSession(Received& item);
    void setSecurity(Security security);

    void setPhase(Phase phase);
    QString ownNick() const;
    void returnToIdle();
    void askForAnotherNick(const QString& rest);
    // The asker of this connection's questions: its boxes close, and those
    // still to open are dropped, when the connection ends (forgetQuestions).
    QObject& questions();
    void forgetQuestions();

    Stream& m_socket;
    Dialogs& m_dialogs;
    Clock& m_clock;
    LiveOptions& m_options;
    const quint16 m_port;
    Outbox m_outbox;
    Receiver m_receiver;
    QTimer m_quietTimer;
    QTimer m_greetingTimer;
    QTimer m_drainTimer;
    std::deque<Received> m_backlog;
    std::optional<Showing> m_showing;
    bool m_readPending = false;    // bytes came while the backlog was not empty
    bool m_waitingForRoom = false; // file data waits for fileDataRoom()
    // "[ERR_NICKINUSE] " boxes we may still open: one for each "[JOIN] " we sent.
    int m_nickAnswersDue = 0;
    // The peer's last chat message, which late bytes may continue.
    QString m_chatNick;
    GrowingText m_chatText;
    Role m_role = Role::Client;
    Phase m_phase = Phase::Idle;
    QString m_address;
    QByteArray m_ownKey;
    VerifiedPeers* m_verifiedPeers = nullptr;
    std::optional<EncryptedSession> m_session;
    Security m_security = Security::NotEncrypted;
    bool m_announceResume = true;
    bool m_announceCheck = true;
    std::unique_ptr<QObject> m_questions;
    Asking m_asking = Asking::Nothing;
};
