#pragma once

#include "core/platform/Stream.h"

#include <QByteArray>
#include <QString>

// A stream in memory, for tests and the fuzz target: the far end is the code
// that drives it. What the near end sends is kept (sent()); what the far end
// says is handed over with receive(), as a socket hands over what came in.
// Every event of the far end is told at once, from inside the call that
// causes it; the end of a send is told from the event loop.
class MemoryStream final : public Stream {
    Q_OBJECT
public:
    using Stream::Stream;

    int State() const override { return m_state; }
    quint16 LocalPort() const override { return m_port; }
    void SetLocalPort(quint16 port) override { m_port = port; }
    QString RemoteHostIP() const override {
        return m_state == Connected ? QStringLiteral("192.0.2.1") : QString();
    }
    bool Listen() override;
    void Connect(const QString& host, quint16 port) override;
    void Accept(int requestId) override;
    void Close() override;
    void SendData(const QByteArray& data) override;
    QByteArray GetData() override;
    qint64 BytesToWrite() const override { return 0; }
    LinkInfo linkInfo() const override { return {}; }
    bool IsEncrypted() const override {
        return m_encryptedNow && (m_state == Connected || m_state == Closing);
    }
    QByteArray PeerPublicKey() const override { return IsEncrypted() ? m_peerKey : QByteArray(); }

    // The connections made from now on (a host's Accept(), a client's
    // answer()) run encrypted, as if inside TLS, the peer presenting this
    // public key (DER SubjectPublicKeyInfo); the bytes stay as they are.
    void setEncrypted(const QByteArray& peerKey);
    // The connections made from now on are plain again.
    void setPlain();
    void SetIdentity(const Identity* identity) override { m_hasIdentity = identity != nullptr; }
    void SetEncrypt(bool on) override { m_encrypt = on; }
    void SetEncryptedOnly(bool on) override { m_encryptedOnly = on; }

    // What the near end asked for.
    bool hasIdentity() const { return m_hasIdentity; }
    bool encrypt() const { return m_encrypt; }
    bool encryptedOnly() const { return m_encryptedOnly; }
    // Where the last Connect() was asked to go.
    QString connectHost() const { return m_connectHost; }
    quint16 connectPort() const { return m_connectPort; }

    // The far end. Each acts only where a real connection could.
    // A client knocks while listening: connectionRequest() is emitted.
    void knock();
    // The host answers a Connect(): connected() is emitted.
    void answer();
    // Bytes from the peer, while connected: dataArrival() is emitted.
    void receive(const QByteArray& bytes);
    // The peer closes: peerClosed() is emitted.
    void closeByPeer();
    // The connection fails with the system's reason: error() is emitted.
    void fail(const QString& reason, int number = 10053);
    // While listening, a client is closed before it is offered:
    // clientTurnedAway() is emitted.
    void turnAway(Stream::TurnedAway why, const QString& reason = QString());

    // Everything sent since the last takeSent().
    QByteArray takeSent();
    const QByteArray& sent() const { return m_sent; }

private:
    int m_state = Closed;
    quint16 m_port = 0;
    int m_nextRequest = 1;
    QByteArray m_inbox;
    QByteArray m_sent;
    qint64 m_sentInRun = 0;
    bool m_drainTold = false;
    bool m_encryptNext = false;  // connections made from now on
    bool m_encryptedNow = false; // the current one
    bool m_hasIdentity = false;
    bool m_encrypt = false;
    bool m_encryptedOnly = false;
    QString m_connectHost;
    quint16 m_connectPort = 0;
    QByteArray m_peerKey;
};
