#pragma once

#include "core/session/Finding.h"
#include "core/wire/Features.h"
#include "core/wire/StatusEvent.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class Dialogs;
class VerifiedPeers;

// The rules of an encrypted session, where both ends are this program: each
// side first sends a Hello (its version, its features, its nickname); before
// anything from the peer is shown and before anything of ours but the Hello
// is sent, the peer's key is checked under its Hello's nickname against the
// verified peers: unknown shows the safety code, verified says so, and a
// changed key asks the user first (Disconnect being the default). Messages
// under another nickname than the session's are refused; file data and the
// transfer's own frames come only as agreed. What breaks the rules is told
// by fault(), and the session ends.
class EncryptedSession : public QObject {
    Q_OBJECT
public:
    // How the current connection is protected, as the main window shows it.
    enum class Security {
        NotEncrypted,         // plain, or no connection
        EncryptedNotVerified, // inside TLS; the peer's key is not (or no longer) verified
        EncryptedVerified,    // inside TLS with the key verified under the peer's nickname
    };
    Q_ENUM(Security)

    // What a finding may do under the session's rules.
    enum class Verdict {
        Take,    // it is taken now
        Refused, // it is dropped (told, or the session has ended)
        Held,    // it waits, first in line, for the user's answer about the key
    };
    // Why a session could not begin.
    enum class Start { Ready, NoIdentity, NoPeerKey, HelloNotEncoded };

    explicit EncryptedSession(Dialogs& dialogs, QObject* parent = nullptr);
    ~EncryptedSession() override;

    // This copy's own public key (DER) and the keys the user has verified (may
    // be null: every peer is then unknown, and none can be marked).
    void setIdentity(const QByteArray& ownPublicKey, VerifiedPeers* verifiedPeers);
    // What our Hello announces of the file features.
    void setFileFeatures(bool resume, bool check);

    // A session begins with the peer's key as TLS showed it: *hello is our
    // Hello's payload to send first. Anything but Ready leaves it begun (the
    // connection then ends); *error says why the Hello could not be written.
    Start begin(const QByteArray& peerKey, const QString& ownNick, QByteArray* hello,
                QString* error);
    // The Hello went out: the connection is encrypted, not yet verified.
    void helloSent();
    // The session is over (and any question about its key closed).
    void reset();
    // The peer's close ends the session, its security with it; its finding
    // are still judged.
    void peerEnded();

    bool active() const { return m_state.has_value(); }
    bool helloReceived() const { return m_state && m_state->helloReceived; }
    // The user is asked about a changed key: what the peer sends waits.
    bool checkPending() const { return m_state && m_state->checkPending; }
    bool askingAboutKey() const { return m_asking; }

    // What the rules allow of a finding (a Hello is taken here).
    Verdict judge(Finding& item);
    // The peer's Hello, as it came.
    void takeHello(const QByteArray& payload);
    // A frame of the transfer's own, judged by the features agreed.
    void takeTransferFrame(FrameType type, const QByteArray& payload);
    // The peer took our nickname: its next "[JOIN] " may change its own.
    void allowRename();
    // The next count bytes of FileData are the accepted file's; false (the
    // plain receiver counts them) when no session runs.
    bool expectFileBytes(qint64 count);

    Security security() const { return m_security; }
    Features agreedFeatures() const;
    QByteArray peerKey() const;
    QString safetyCode() const;
    QString peerNick() const;
    // The peer's nickname as its messages carry it; empty outside a session.
    QByteArray peerNickField() const;
    // Remembers the peer's key as verified under its nickname.
    bool markVerified(QString* error);

signals:
    void securityChanged(EncryptedSession::Security security);
    void status(const StatusEvent& event);
    // The peer said Hello.
    void helloArrived();
    // The peer's key passed the check: what we send may go out.
    void keyAccepted();
    // The user went on with a changed key: what waited is shown now.
    void keyAcceptedLater();
    // The user would not go on with the changed key of nick.
    void keyRefused(const QString& nick);
    // The peer broke the rules.
    void fault(const QString& reason);
    // The transfer's own frames, as agreed.
    void resumeAsked(qint64 offset, const QByteArray& digest);
    void startingAt(qint64 offset);
    void fileCheckReceived(const QByteArray& digest);

private:
    struct State {
        // declared: its members' defaults are read once the class is whole
        State();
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
    void setPeerNick(const QString& nick);
    void checkPeer();
    void askAboutChangedKey();
    void setSecurity(Security security);
    QObject& questions();

    Dialogs& m_dialogs;
    QByteArray m_ownKey;
    VerifiedPeers* m_verifiedPeers = nullptr;
    bool m_announceResume = true;
    bool m_announceCheck = true;
    std::optional<State> m_state;
    Security m_security = Security::NotEncrypted;
    // The asker of the question about the key: it closes with the session.
    std::unique_ptr<QObject> m_questions;
    bool m_asking = false;
};
