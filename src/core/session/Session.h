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

// One conversation with its peer, with no window: it owns the byte stream, the
// conversation on it and the file transfer, takes the user's commands, and
// tells what happens through signals. The windows take a reference, draw what
// it tells and forward what the user does.
//
// A received offer, for one: stream → Conversation (the receiver finds the
// message, the dispatcher reads it) → FileTransfer (asks the user, counts the
// bytes) → TransferPanel (the transfer window draws it).
class Session : public QObject {
    Q_OBJECT
public:
    using Role = Conversation::Role;
    using Phase = Conversation::Phase;
    using Security = Conversation::Security;

    // Bytes held unread at most; beyond, TCP flow control holds the peer back.
    static constexpr qint64 ReadBufferBytes = 2 * 1024 * 1024;

    // stream: the connection to use; without one, a TCP socket bounded as above.
    explicit Session(SessionContext context, std::unique_ptr<Stream> stream = nullptr,
                     QObject* parent = nullptr);
    ~Session() override;

    Role role() const { return m_conversation.role(); }
    Phase phase() const { return m_conversation.phase(); }
    // The caption of the Connect / Listen / Disconnect button in this state.
    QString caption() const;

    // The role, only while idle.
    void setRole(Role role) { m_conversation.setRole(role); }
    // The Connect / Listen / Disconnect button: starts listening or connecting to
    // address while idle, otherwise ends what is under way.
    void connectClicked(const QString& address = {});
    // Sends a chat line while connected; returns whether it went out.
    bool send(const QString& text) { return m_conversation.sendChat(text); }
    // Offers the file at path to the peer, after the user confirms.
    void SendFile(const QString& path) { m_transfer.SendFile(path); }
    // Queues the files at paths, offered one after another (FileTransfer::queueFiles).
    void queueFiles(const QStringList& paths) { m_transfer.queueFiles(paths); }
    // The program ends: the peer is told, a transfer under way is stopped.
    void goodbye();

    // How the current connection is protected (securityChanged() tells each change).
    Security security() const { return m_conversation.security(); }
    // For the Verify window: the encrypted session's safety code and the
    // peer's nickname; empty when there is none.
    QString safetyCode() const { return m_conversation.safetyCode(); }
    QString peerNick() const { return m_conversation.peerNick(); }
    // "Mark as verified": the peer's key is remembered under its nickname.
    // False, with the reason, when there is no encrypted session or the file
    // cannot be written.
    bool markVerified(QString* error = nullptr) { return m_conversation.markVerified(error); }
    // For encrypted conversations: this copy's public key (DER
    // SubjectPublicKeyInfo, Identity::publicKeyDer() of Identity.pem) and the
    // keys the user has verified (VerifiedPeers.ini, which must outlive the
    // session; null: every peer is unknown). Both files sit beside
    // Settings.ini; the application loads them and hands them in before the
    // first connection. A change counts from the next connection on.
    void setIdentity(const QByteArray& ownPublicKey, VerifiedPeers* verifiedPeers) {
        m_conversation.setIdentity(ownPublicKey, verifiedPeers);
    }

    Stream& stream() { return *m_stream; }
    Conversation& conversation() { return m_conversation; }
    FileTransfer& transfer() { return m_transfer; }

signals:
    // As Conversation tells them.
    void stateChanged();
    void connected();
    void detailsNeeded();
    void writesBegin();
    void writesEnd();
    void chatLine(const QString& nick, const QString& text);
    void chatLineGrown(const QString& nick, qsizetype keep, const QString& added);
    void status(const StatusEvent& event);
    void chatReceived(const QString& nick, const QString& text);
    void chatContinued(const QString& nick, const QString& added);
    void securityChanged(Session::Security security);
    // As FileTransfer tells them.
    void fileOffered(const QString& name, qint64 size);
    void sendFinished();
    void fileSaved(const QString& path);
    void receiveEnded();

private:
    std::unique_ptr<Stream> m_stream;
    Conversation m_conversation;
    StreamChannel m_channel;
    FileTransfer m_transfer;
};
