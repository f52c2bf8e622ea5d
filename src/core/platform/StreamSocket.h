#pragma once

#include "core/platform/ClientConnector.h"
#include "core/platform/FirstBytesWatcher.h"
#include "core/platform/HostAdmission.h"
#include "core/platform/Identity.h"
#include "core/platform/SocketLink.h"
#include "core/platform/Stream.h"
#include "core/platform/TlsAnswer.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

class QSslSocket;
class QTcpSocket;

// The program's one stream socket over TCP: listens, connects, accepts, sends
// and receives on the user-interface thread and reports through the signals
// of Stream.
//
// Encryption (TLS 1.3, see TlsSetup), once SetIdentity() has given it a key:
// - A client with SetEncrypt(true) opens TLS at once. connected() comes only
//   once the handshake is done and the host's certificate is in; until then
//   State() reads Connecting, SendData() is refused (dropped, as before any
//   connection) and nothing received is handed on. A host that does not
//   answer the handshake within SetHandshakeTimeoutMs() or answers something
//   else than TLS ends it with error(NotEncryptedError, NotEncryptedText);
//   any other failure (a certificate refused...) with its reason. Never plain.
// - A host looks at each client's first bytes without taking them: a TLS
//   handshake record gets TLS and is offered (connectionRequest()) once its
//   handshake is done; anything else is a plain client, offered as always,
//   its bytes unchanged (or turned away with SetEncryptedOnly(true)). A client
//   that says nothing that decides within SetFirstBytesTimeoutMs(), and one
//   whose handshake fails, is closed and told by clientTurnedAway(); the
//   listener goes on. Without an identity and without EncryptedOnly the host
//   takes every client as plain at once, as before.
//
// It owns the current connection, its state and its data; its parts do the
// rest: ClientConnector the client's connect and handshake, HostAdmission the
// listening and each client until it is offered, SocketLink the link's
// figures, its dead-link watch and the count of bytes sent, TlsAnswer the one
// answer to TLS errors.
class StreamSocket : public Stream {
    Q_OBJECT
public:
    explicit StreamSocket(QObject* parent = nullptr);
    ~StreamSocket() override;

    int State() const override;

    // Port to listen on; 0 picks a free one. After Listen() it reads the real port.
    quint16 LocalPort() const override;
    void SetLocalPort(quint16 port) override;

    // This machine's first non-loopback IPv4 address, or 127.0.0.1 when there is none.
    static QString LocalIP();
    // The peer's address while connected, else empty.
    QString RemoteHostIP() const override;
    // An address as a person types it, ready to connect to: blanks around it go,
    // and so do the brackets around an IPv6 address ("[::1]", "[fe80::1%eth0]");
    // a zone stays, a host name stays as it is.
    static QString normalizedHost(const QString& typed);

    // Starts listening on LocalPort(). On failure returns false, stays closed and
    // emits error() with the system's reason.
    bool Listen() override;
    // Starts connecting to normalizedHost(host); State() is 6 right after while
    // under way.
    void Connect(const QString& host, quint16 port) override;
    // Takes the connection offered by connectionRequest(requestId). Listening ends:
    // any further client is refused by the system.
    void Accept(int requestId) override;
    // Ends the connection or the listening. What SendData() was given still goes
    // out while the connection stays up (for a few seconds at most); no event of
    // the old connection is reported after this.
    void Close() override;
    // Hands one string of bytes to the connection: one write per call.
    void SendData(const QByteArray& data) override;
    // Everything received and not yet taken.
    QByteArray GetData() override;

    // Bytes handed to SendData() and not yet passed to the system.
    qint64 BytesToWrite() const override;
    // Bound on bytes held unread; TCP flow control holds the peer back beyond it.
    void SetReadBufferSize(qint64 bytes);
    // How long Connect() may take before it gives up with an error (20 s unless
    // set); 0 or less waits without limit.
    void SetConnectTimeoutMs(int ms);
    // How long a peer that has vanished without closing (machine off, cable out)
    // may go unnoticed, on every connection made or accepted (90 s unless set):
    // an idle connection is probed by TCP keepalive, sent bytes left unacknowledged
    // this long end it. The end is told by error() with the system's reason
    // (SocketTimeoutError, "Connection timed out", or what the network said, such
    // as "No route to host"). A live peer that takes nothing in for that long, its
    // receive window shut, also ends it: the system counts that time the same way.
    // 0 or less leaves the system's defaults (no probes, no bound). A change
    // reaches the current connection at once.
    void SetDeadLinkTimeoutMs(int ms);

    // Cheap (one system call), meant for every data arrival; never fails loudly.
    LinkInfo linkInfo() const override;

    void SetIdentity(const Identity* identity) override;
    void SetEncrypt(bool on) override;
    void SetEncryptedOnly(bool on) override;
    bool IsEncrypted() const override;
    QByteArray PeerPublicKey() const override;
    // How long a host waits for a client's first bytes (10 s unless set; at
    // least 1 ms).
    void SetFirstBytesTimeoutMs(int ms);
    // How long a TLS handshake may take once the TCP connection is up, on
    // either side (5 s unless set); 0 or less waits without limit.
    void SetHandshakeTimeoutMs(int ms);

    static constexpr int kHandshakeTimeoutMs = TlsAnswer::kHandshakeTimeoutMs;
    // Clients being looked at or in their handshake at once; more are closed.
    static constexpr int kMostWaiting = HostAdmission::kMostWaiting;

private:
    static constexpr int kDeadLinkTimeoutMs = 90000;
    // How long a closed connection may go on sending what it was given.
    static constexpr int kCloseLingerMs = 10000;

    void wire(QTcpSocket* socket);
    void adopt(QTcpSocket* socket);
    void release();
    void fail(int number, const QString& description);
    void failLater(int number, const QString& description);
    void onTcpUp(QTcpSocket* socket);
    void onEstablished(QTcpSocket* socket, const QByteArray& peerKey);
    void onSocketError(QTcpSocket* socket, int socketError);
    void onDisconnected(QTcpSocket* socket);
    void onBytesWritten(QTcpSocket* socket, qint64 bytes);
    void onCipherWritten(QSslSocket* socket, qint64 cipherBytes);
    void deliverData(QTcpSocket* socket, bool evenIfTold);
    // The current socket is TLS and its handshake is not done.
    bool handshaking() const;

    Identity m_identity;
    // Its parts, children of it: the client's connect, the host's admission.
    ClientConnector* m_connector = nullptr;
    HostAdmission* m_admission = nullptr;

    QPointer<QTcpSocket> m_socket;
    quint16 m_localPort = 0;
    int m_deadLinkTimeoutMs = kDeadLinkTimeoutMs;
    bool m_established = false; // the current socket has been connected
    bool m_peerClosed = false;
    bool m_peerClosePending = false; // peerClosed() not yet emitted
    bool m_failed = false;
    qint64 m_readBufferSize = 0;
    qint64 m_told = 0;                  // bytes held when last announced or taken
    QByteArray m_readBuffer;            // what GetData() reads into, kept between reads
    QTcpSocket* m_delivering = nullptr; // socket whose dataArrival() is running
    SendRun m_sent;

    bool m_encrypt = false;
    quint64 m_generation = 0; // counts Close(): what was queued before it is void
    bool m_encrypted = false; // the current connection is TLS, handshake done
    QByteArray m_peerKey;
};
