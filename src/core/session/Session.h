#pragma once

#include "core/channel/Channel.h"
#include "core/session/Conversation.h"
#include "core/transfer/FileTransfer.h"

#include <QObject>
#include <QString>

#include <memory>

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
    quint16 port = Conversation::DefaultPort;
    // Where cut receives are kept to be continued; null keeps none.
    KeptParts* kept = nullptr;
};

// One conversation with its peer, with no window: the conversation on the
// byte stream (its life cycle, the dispatch of what is received, the
// encrypted session, the pacing; see Conversation), the stream it owns, the
// channel the transfers are given and the transfers. It takes the user's
// commands and tells what happens through its signals, the conversation's
// and the transfers'. The windows take a reference, draw what it tells and
// forward what the user does.
//
// A received offer, for one: stream → Receiver (finds the message) →
// Conversation (dispatches it) → FileTransfer (asks the user, counts the
// bytes through the channel) → TransferPanel (the transfer window draws it).
class Session : public Conversation {
    Q_OBJECT
public:
    // Bytes held unread at most; beyond, TCP flow control holds the peer back.
    static constexpr qint64 ReadBufferBytes = 2 * 1024 * 1024;

    // stream: the connection to use; without one, a TCP socket bounded as above.
    explicit Session(SessionContext context, std::unique_ptr<Stream> stream = nullptr,
                     QObject* parent = nullptr);
    ~Session() override;

    // The caption of the Connect / Listen / Disconnect button in this state.
    QString caption() const;

    // The Connect / Listen / Disconnect button: starts listening or connecting to
    // address at port (0: port()) while idle, otherwise ends what is under way.
    void connectClicked(const QString& address = {}, quint16 port = 0);
    // Sends a chat line while connected; returns whether it went out.
    bool send(const QString& text) { return sendChat(text); }
    // Offers the file at path to the peer, after the user confirms.
    void SendFile(const QString& path) { m_transfer.SendFile(path); }
    // Queues the files at paths, offered one after another (FileTransfer::queueFiles).
    void queueFiles(const QStringList& paths) { m_transfer.queueFiles(paths); }
    // The program ends: the peer is told, a transfer under way is stopped.
    void goodbye();

    // For encrypted conversations: this copy's identity (Identity.pem; null
    // when it has none), with which the stream encrypts and by whose public
    // key the peer is checked, and the keys the user has verified
    // (VerifiedPeers.ini, which must outlive the session; null: every peer is
    // unknown). Both files sit beside Settings.ini; the application loads them
    // and hands them in before the first connection. A change counts from the
    // next connection on.
    void useIdentity(const Identity* identity, VerifiedPeers* verifiedPeers);
    // Whether the next connection encrypts, and whether a host takes only
    // encrypted clients.
    void setEncryption(bool encrypt, bool encryptedOnly);

    // The address of the peer connected (or last connected).
    QString peerAddress() const;

    // The stream listens for a client (the router's port follows it), on
    // this port (the session's, or the one the system chose).
    bool streamListens() const;
    quint16 listeningPort() const;

    // The transfers, as the transfer window uses them (FileTransfer tells more).
    // Whether a queued file is offered or being sent, and whether the queue
    // is under way at all (one offered or sent, or one waiting its turn).
    bool queuedFileUnderWay() const { return m_transfer.queue().current() >= 0; }
    bool queueUnderWay() const {
        return queuedFileUnderWay() || m_transfer.queue().nextWaiting() >= 0;
    }
    // Removes the waiting file at index from the queue; cancels the queued
    // file offered or being sent (which ends the connection).
    bool removeQueued(int index) { return m_transfer.removeQueued(index); }
    void cancelQueued() { m_transfer.cancelQueued(); }
    // Discards the unfinished file id; a failure is said in *error.
    bool discardKept(const QString& id, QString* error = nullptr) {
        return m_transfer.discardKept(id, error);
    }
    // A fresh transfer window shows where the transfers stand.
    void restoreTransfer(TransferPanel& panel) { m_transfer.restore(panel); }

    // Tests and benchmarks only: the parts themselves, to set them up and
    // read their state. The program goes through the calls above.
    Stream& streamForTests() { return *m_stream; }
    FileTransfer& transferForTests() { return m_transfer; }

signals:
    // As the transfers tell them.
    void fileOffered(const QString& name, qint64 size);
    void sendFinished();
    void fileSaved(const QString& path);
    void receiveEnded();

protected:
    bool fileDataWaits() const override { return m_transfer.incoming().dataWaits(); }

private:
    Session(SessionContext context, Stream* stream, QObject* parent);

    std::unique_ptr<Stream> m_stream;
    StreamChannel m_channel;
    FileTransfer m_transfer;
};
