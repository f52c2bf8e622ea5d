#pragma once

#include "core/platform/Stream.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

class QTcpServer;
class QTcpSocket;
class QTimer;

// The program's one stream socket over TCP: listens, connects, accepts, sends
// and receives on the user-interface thread and reports through the signals
// of Stream.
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

private:
    static constexpr int kConnectTimeoutMs = 20000;
    static constexpr int kDeadLinkTimeoutMs = 90000;
    // How long a closed connection may go on sending what it was given.
    static constexpr int kCloseLingerMs = 10000;

    void wire(QTcpSocket* socket);
    void watchForDeadLink(QTcpSocket* socket) const;
    void adopt(QTcpSocket* socket);
    void release();
    void dropPending();
    void dropRequest(int requestId);
    void fail(int number, const QString& description);
    void onNewConnection();
    void onConnected(QTcpSocket* socket);
    void onConnectTimeout();
    void onSocketError(QTcpSocket* socket, int socketError);
    void onDisconnected(QTcpSocket* socket);
    void onBytesWritten(QTcpSocket* socket, qint64 bytes);
    void deliverData(QTcpSocket* socket, bool evenIfTold);

    QTcpServer* m_server = nullptr;
    QTimer* m_connectTimer = nullptr;
    QPointer<QTcpSocket> m_socket;
    QHash<int, QPointer<QTcpSocket>> m_pending;
    int m_nextRequestId = 1;
    quint16 m_localPort = 0;
    int m_connectTimeoutMs = kConnectTimeoutMs;
    int m_deadLinkTimeoutMs = kDeadLinkTimeoutMs;
    bool m_established = false; // the current socket has been connected
    bool m_peerClosed = false;
    bool m_peerClosePending = false; // peerClosed() not yet emitted
    bool m_failed = false;
    qint64 m_sentInRun = 0;
    qint64 m_readBufferSize = 0;
    qint64 m_told = 0;                  // bytes held when last announced or taken
    QTcpSocket* m_delivering = nullptr; // socket whose dataArrival() is running
};
