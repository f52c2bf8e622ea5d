#pragma once

#include "core/platform/FirstBytesWatcher.h"
#include "core/platform/Stream.h"
#include "core/platform/TlsAnswer.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class Identity;
class QSslSocket;
class QTcpServer;
class QTcpSocket;
class QTimer;

// The host's side before a connection: listening, and the admission of each
// client until it is offered (offered()) or turned away (turnedAway()).
//
// With an identity to encrypt with (or encrypted connections only), a client's
// first bytes are looked at without taking them (FirstBytesWatcher): a TLS
// handshake record gets its handshake here, and the client is offered once it
// is done; anything else is a plain client, offered with its bytes unchanged,
// or turned away when encrypted connections only are taken. Without either,
// every client is offered as plain at once.
//
// The clients offered wait here (take()) until they are accepted, leave, or
// are dropped. Every socket made here is the owner's child.
class HostAdmission : public QObject {
    Q_OBJECT
public:
    // Clients being looked at or in their handshake at once; more are closed.
    static constexpr int kMostWaiting = 32;

    // identity: the stream's own, read at each client; owner: the parent of
    // this and of every socket made here.
    HostAdmission(const Identity& identity, QObject* owner);

    void setEncryptedOnly(bool on) { m_encryptedOnly = on; }
    // At least 1 ms.
    void setFirstBytesTimeoutMs(int ms);
    // 0 or less waits without limit.
    void setHandshakeTimeoutMs(int ms) { m_handshakeTimeoutMs = ms; }
    // Bound on bytes held unread by each client offered; 0: none.
    void setReadBufferSize(qint64 bytes);

    // Starts listening on port (0: a free one). False, with the system's
    // error and reason, when it cannot.
    bool listen(quint16 port, int* number, QString* reason);
    bool isListening() const;
    // The port listened on.
    quint16 port() const;
    // Ends the listening: a further client is refused by the system.
    void stopListening();

    // Takes the client offered as requestId out, its events here cut; null
    // when there is none (it has been dropped or has left).
    QTcpSocket* take(int requestId);
    // Closes the clients not yet offered: nothing of them is told.
    void dropWaiting();
    // Closes the clients offered and not taken.
    void dropPending();

signals:
    void offered(int requestId);
    void turnedAway(Stream::TurnedAway why, const QString& peer, const QString& reason);
    // A connection could not be taken in; the listener goes on.
    void acceptFailed(int number, const QString& description);

private:
    bool takeIncoming(qintptr descriptor);
    void onFirstBytes(int watchId, FirstBytesWatcher::Outcome outcome, const QString& reason);
    void startHandshake(qintptr descriptor, const QString& peer);
    void onEncrypted(int handshakeId);
    void handshakeFailed(int handshakeId, const QString& reason);
    void onNewConnection();
    int registerRequest(QTcpSocket* incoming);
    void offer(QTcpSocket* incoming);
    void dropRequest(int requestId);

    // A client's TLS handshake.
    struct Handshake {
        QPointer<QSslSocket> socket;
        QPointer<QTimer> timer; // its time allowed
        QPointer<TlsAnswer> answer;
        QString peer;
    };

    const Identity& m_identity;
    QObject* const m_owner;
    QTcpServer* m_server = nullptr;
    bool m_encryptedOnly = false;
    int m_firstBytesTimeoutMs = FirstBytesWatcher::DefaultTimeoutMs;
    int m_handshakeTimeoutMs = TlsAnswer::kHandshakeTimeoutMs;
    qint64 m_readBufferSize = 0;
    int m_nextWaitId = 1;
    QHash<int, FirstBytesWatcher*> m_watching;
    QHash<int, Handshake> m_handshakes;
    int m_nextRequestId = 1;
    QHash<int, QPointer<QTcpSocket>> m_pending;
};
