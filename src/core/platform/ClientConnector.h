#pragma once

#include "core/platform/TlsAnswer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class Identity;
class QSslSocket;
class QTcpSocket;
class QTimer;

// The client's way to a connection, one attempt at a time: the connect and
// its time allowed, and for an encrypted one the TLS handshake and its time
// allowed, ending in established() or failed(), never both, never plain when
// encryption was asked for.
//
// The stream owns the socket (made here as the owner's child) and its data;
// while the handshake is under way it hands the socket's failures here
// (handshakeEnded()).
class ClientConnector : public QObject {
    Q_OBJECT
public:
    static constexpr int kConnectTimeoutMs = 20000;

    // owner: the parent of this and of the sockets it makes.
    explicit ClientConnector(QObject* owner);

    // How long until TCP is up; 0 or less waits without limit.
    void setConnectTimeoutMs(int ms) { m_connectTimeoutMs = ms; }
    // How long the handshake may take once TCP is up; 0 or less waits without limit.
    void setHandshakeTimeoutMs(int ms) { m_handshakeTimeoutMs = ms; }
    int handshakeTimeoutMs() const { return m_handshakeTimeoutMs; }

    // A new attempt's socket, not yet connecting: encrypted with encryptWith
    // when it is given, plain otherwise. Null, with the reason, when
    // encryption is asked for and cannot be had: then there is no attempt.
    QTcpSocket* make(const Identity* encryptWith, QString* why);
    // Starts the attempt made last: connecting to target (already normalized).
    void begin(const QString& target, quint16 port);
    // The handshake's socket failed or closed: the attempt ends.
    void handshakeEnded(int number, const QString& description);
    // The attempt is given up without a word: no signal of it comes after this.
    void stop();

signals:
    // TCP is up (before the handshake, for an encrypted connection).
    void tcpUp(QTcpSocket* socket);
    // The connection is ready; peerKey: the host's public key, encrypted only.
    void established(QTcpSocket* socket, const QByteArray& peerKey);
    // The attempt has failed; its socket has been let go.
    void failed(int number, const QString& description);

private:
    void onConnected();
    void onEncrypted();
    void onConnectTimeout();
    void onHandshakeTimeout();
    void cut();

    QObject* const m_owner;
    QTimer* m_connectTimer = nullptr;
    QTimer* m_handshakeTimer = nullptr;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    int m_handshakeTimeoutMs = TlsAnswer::kHandshakeTimeoutMs;
    QPointer<QTcpSocket> m_socket; // the attempt's, while it is under way
    QPointer<TlsAnswer> m_answer;  // its answer to TLS, when encrypted
    bool m_tcpUp = false;          // encrypted: TCP is up, the handshake under way
};
