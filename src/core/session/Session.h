#pragma once

#include "core/channel/Channel.h"
#include "core/channel/Outbox.h"
#include "core/session/Connection.h"
#include "core/session/EncryptedSession.h"
#include "core/session/InboundDispatch.h"
#include "core/session/LinePacing.h"
#include "core/session/NickClash.h"
#include "core/session/StreamReading.h"
#include "core/transfer/FileTransfer.h"
#include "core/wire/Features.h"
#include "core/wire/StatusEvent.h"

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Clock;
class Dialogs;
class LiveOptions;
class Stream;
class Identity;
class TransferPanels;
class VerifiedPeers;

// What a session needs from the program around it.
struct SessionContext {
    Dialogs& dialogs;
    Clock& clock;
    LiveOptions& options;   // read at each use: a change counts at the next message
    TransferPanels& panels; // where the transfer shows its figures
    QString saveFolder;     // where the save dialog proposes a received file
    quint16 port = Connection::DefaultPort;
    // Where cut receives are kept to be continued; null keeps none.
    KeptParts* kept = nullptr;
    // Whether files are taken and sent at all: a session without (the
    // conversation alone, as its own tests run it) only tells offers and
    // answers through its signals.
    bool transfers = true;
};

// One conversation with its peer, with no window. It owns the stream, the
// channel on it (the plain receiver, or the framed reading of an encrypted
// session, and the outbox), and its parts, each with one job, which talk to
// one another only through it:
//
// - Connection: the life cycle (role, phase, address, the greeting's wait);
// - EncryptedSession: the Hello, the features, the key check and what the
//   peer may send under them;
// - StreamReading: the stream's bytes to the plain receiver or the framed
//   channel, read only when what came before has been shown;
// - LinePacing: what was found waits its turn, and a turn writes so much;
// - InboundDispatch: what each finding means, as a typed signal;
// - NickClash: two people under one nickname;
// - FileTransfer, with the StreamChannel it is given: the files.
//
// It takes the user's commands and tells what happens through its signals.
// The windows take a reference, draw what it tells and forward what the
// user does; nobody reaches its parts.
class Session : public QObject {
    Q_OBJECT
public:
    using Security = EncryptedSession::Security;
    using Role = Connection::Role;
    using Phase = Connection::Phase;
    // The question open, whose answer the session waits for. Nothing waits
    // inside a call: the answer comes from the event loop, and the box closes
    // unanswered when the connection ends.
    enum class Asking {
        Nothing,
        AnotherNick, // the host has our nickname: which one now (received lines go on)
        ChangedKey,  // the peer's key changed: go on or disconnect (what it sends waits)
    };
    static constexpr quint16 DefaultPort = Connection::DefaultPort;
    static constexpr int GreetingTimeoutMs = Connection::GreetingTimeoutMs;
    static constexpr const char* NotYouMark = InboundDispatch::NotYouMark;
    // Bytes held unread at most; beyond, TCP flow control holds the peer back.
    static constexpr qint64 ReadBufferBytes = 2 * 1024 * 1024;

    // stream: the connection to use; without one, a TCP socket bounded as above.
    explicit Session(SessionContext context, std::unique_ptr<Stream> stream = nullptr,
                     QObject* parent = nullptr);
    ~Session() override;

    Role role() const { return m_connection.role(); }
    Phase phase() const { return m_connection.phase(); }
    Asking asking() const;
    // The role, only while idle.
    void setRole(Role role) { m_connection.setRole(role); }
    // The caption of the Connect / Listen / Disconnect button in this state.
    QString caption() const { return m_connection.caption(); }
    quint16 port() const { return m_connection.port(); }

    // Starts listening (a host) or connecting to address (a client) at port
    // (0: port()). Only while idle, and only with a nickname: without one
    // detailsNeeded() is emitted.
    void start(const QString& address = {}, quint16 port = 0);
    // Ends whatever is under way, saying goodbye when connected.
    void disconnect();
    // The Connect / Listen / Disconnect button: starts listening or connecting to
    // address at port (0: port()) while idle, otherwise ends what is under way.
    void connectClicked(const QString& address = {}, quint16 port = 0);
    // Sends a chat line while connected; returns whether it went out.
    bool send(const QString& text);
    // The program ends: the peer is told, a transfer under way is stopped.
    void goodbye();
    bool isConnected() const;

    // Interprets one received message: its tag up to the first blank, then the rest.
    void ParseData(const QByteArray& strData);

    // For encrypted conversations: this copy's identity (Identity.pem; null
    // when it has none), with which the stream encrypts and by whose public
    // key the peer is checked, and the keys the user has verified
    // (VerifiedPeers.ini, which must outlive the session; null: every peer is
    // unknown). Both files sit beside Settings.ini; the application loads them
    // and hands them in before the first connection. A change counts from the
    // next connection on.
    void useIdentity(const Identity* identity, VerifiedPeers* verifiedPeers);
    // The same with our public key alone (DER), for a stream that needs no
    // identity to encrypt (a stream in memory, as tests and the fuzz target use).
    void setIdentity(const QByteArray& ownPublicKey, VerifiedPeers* verifiedPeers) {
        m_encrypted.setIdentity(ownPublicKey, verifiedPeers);
    }
    // Whether the next connection encrypts, and whether a host takes only
    // encrypted clients.
    void setEncryption(bool encrypt, bool encryptedOnly);
    Security security() const { return m_encrypted.security(); }
    // The connection runs as an encrypted session (framed).
    bool encryptedSession() const { return m_encrypted.active(); }
    // What our Hello announces of the file features (both, unless tests or
    // benchmarks say otherwise). Takes effect at the next connection.
    void setFileFeatures(bool resume, bool check) { m_encrypted.setFileFeatures(resume, check); }
    // What both sides announced in the encrypted session under way; none
    // before the peer's Hello, and none in a plain conversation.
    Features sessionFeatures() const { return m_encrypted.agreedFeatures(); }
    // The current encrypted session's safety code ("12345 67890 ..."), and the
    // peer's nickname as its Hello gave it; empty when there is none.
    QString safetyCode() const { return m_encrypted.safetyCode(); }
    QString peerNick() const { return m_encrypted.peerNick(); }
    // Remembers the current peer's key as verified under its Hello's
    // nickname; the state becomes EncryptedVerified and a status line says so.
    // False, with the reason, when there is no checked encrypted session or
    // the verified peers cannot be written.
    bool markVerified(QString* error = nullptr) { return m_encrypted.markVerified(error); }

    // The address of the peer connected (or last connected).
    QString peerAddress() const;
    // The stream listens for a client (the router's port follows it), on
    // this port (the session's, or the one the system chose).
    bool streamListens() const;
    quint16 listeningPort() const;

    // The transfers, as the transfer window uses them (FileTransfer tells more).
    // Offers the file at path to the peer, after the user confirms.
    void SendFile(const QString& path);
    // Queues the files at paths, offered one after another (FileTransfer::queueFiles).
    void queueFiles(const QStringList& paths);
    // Whether a queued file is offered or being sent, and whether the queue
    // is under way at all (one offered or sent, or one waiting its turn).
    bool queuedFileUnderWay() const;
    bool queueUnderWay() const;
    // Removes the waiting file at index from the queue; cancels the queued
    // file offered or being sent (which ends the connection).
    bool removeQueued(int index);
    void cancelQueued();
    // Discards the unfinished file id; a failure is said in *error.
    bool discardKept(const QString& id, QString* error = nullptr);
    // A fresh transfer window shows where the transfers stand.
    void restoreTransfer(TransferPanel& panel);

    // Tests may wait less for a client's (or an encrypted host's) greeting.
    void setGreetingTimeoutMs(int ms) { m_connection.setGreetingTimeoutMs(ms); }
    // Received messages not yet shown.
    bool backlogged() const { return m_pacing.backlogged(); }
    // Bytes have come that wait unread until they are shown.
    bool unreadWaiting() const { return m_reading.unreadWaiting(); }
    // What the quiet timer runs: ends the message the receiver holds when the
    // line has been quiet long enough by the clock. The fuzz target calls it at
    // the times it chooses.
    void checkQuiet();

    // Tests and benchmarks only: the parts themselves, to set them up and
    // read their state. The program goes through the calls above.
    Stream& streamForTests() { return *m_stream; }
    FileTransfer& transferForTests() { return *m_transfer; }
    Receiver& receiverForTests() { return m_reading.receiver(); }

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
    void securityChanged(EncryptedSession::Security security);

    // As the transfers tell them.
    void fileOffered(const QString& name, qint64 size);
    void sendFinished();
    void fileSaved(const QString& path);
    void receiveEnded();

private:
    // The stream's events.
    void onConnectionRequest(int requestId);
    void onConnected();
    void onPeerClosed();
    void onSocketError(int number, const QString& description);
    void onGreetingMissed();

    // What a finding does in its turn, and the dispatch's meanings.
    void take(Finding& item);
    void onPeerJoined(const QString& nick);
    void onPeerLeft(const QString& nick);
    void onEnded(const StatusEvent& event, bool lost);

    StreamReading::Hooks readingHooks();
    LinePacing::Hooks pacingHooks();
    NickClash::Hooks nickClashHooks();
    void wireParts();
    // Forgets what was received and not yet shown.
    void dropReceived();
    void endLater(const StatusEvent& event, bool lost);
    bool haveNick();
    QString ownNick() const;
    void returnToIdle();
    void beginSession();
    void endSession(const StatusEvent& event);
    void sessionFault(const QString& reason);
    void resetSession();
    // Ends the connection at once, without a goodbye, telling the user why.
    void abandon(const StatusEvent& why);

    std::unique_ptr<Stream> m_stream;
    Dialogs& m_dialogs;
    Clock& m_clock;
    LiveOptions& m_options;
    Outbox m_outbox;
    StreamReading m_reading;
    Connection m_connection;
    EncryptedSession m_encrypted;
    NickClash m_nickClash;
    InboundDispatch m_inbound;
    LinePacing m_pacing;
    StreamChannel m_channel;
    std::optional<FileTransfer> m_transfer;
};
