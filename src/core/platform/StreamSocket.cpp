#include "core/platform/StreamSocket.h"

#include "core/platform/Log.h"
#include "core/platform/TlsSetup.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslCipher>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <utility>

namespace {

// An IPv4 peer reached through a dual-stack listener is shown as plain IPv4.
QString addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

// An address and port as the trace shows them: [v6]:port, v4:port.
QString endpointText(const QHostAddress& address, quint16 port) {
    const QString text = addressText(address);
    return (text.contains(u':') ? u'[' + text + u']' : text) + u':' + QString::number(port);
}

// The link as the kernel knows it once the connection is made: the handshake
// gave it its first round trip.
void traceLink(const Stream::LinkInfo& link) {
    if (!lcNetwork().isDebugEnabled())
        return;
    if (!link.valid) {
        qCDebug(lcNetwork) << "the link's round trip is not known: no TCP figures";
        return;
    }
    qCDebug(lcNetwork).nospace() << "the link's round trip " << double(link.rttUs) / 1000.0
                                 << " ms (variance " << double(link.rttVarUs) / 1000.0
                                 << " ms), retransmission timeout " << double(link.rtoUs) / 1000.0
                                 << " ms, the peer's segment " << link.receiveSegmentBytes
                                 << " bytes";
}

// What the system is told so that a vanished peer is found within a bound.
struct DeadLinkTimes {
    bool probe = false;         // keepalive on
    int idleS = 0;              // quiet time before the first probe
    int intervalS = 0;          // between probes
    int probes = 0;             // unanswered probes that end the connection
    unsigned userTimeoutMs = 0; // sent bytes unacknowledged this long end it
};

// The bound split the way the system counts: the first probe after a third of
// it, the rest of it in six probes, in whole seconds of at least one (the
// system's unit and its least), so probing never takes longer than the bound
// (nor less than 2 s). 90 s gives 30 s, then 6 probes 10 s apart.
DeadLinkTimes deadLinkTimes(int boundMs) {
    if (boundMs <= 0)
        return {};
    // The system's own limits on each figure.
    constexpr int kMostSeconds = 32767;
    constexpr int kMostProbes = 127;
    const int totalS = std::max(2, boundMs / 1000);
    DeadLinkTimes times;
    times.probe = true;
    times.idleS = std::clamp(totalS / 3, 1, kMostSeconds);
    times.intervalS = std::clamp((totalS - times.idleS) / 6, 1, kMostSeconds);
    times.probes = std::clamp((totalS - times.idleS) / times.intervalS, 1, kMostProbes);
    times.userTimeoutMs = unsigned(boundMs);
    return times;
}

// A failure leaves the system's default: nothing the user could act on.
template <typename Value> void setOption(qintptr fd, int level, int name, Value value) {
    ::setsockopt(int(fd), level, name, &value, sizeof value);
}

// The listener: a new connection's descriptor goes to take() before any socket
// wraps it; what take() leaves is wrapped in a QTcpSocket as usual.
class Listener final : public QTcpServer {
public:
    Listener(std::function<bool(qintptr)> take, QObject* parent)
        : QTcpServer(parent), m_take(std::move(take)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        if (!m_take(descriptor))
            QTcpServer::incomingConnection(descriptor);
    }

private:
    std::function<bool(qintptr)> m_take;
};

// The other end of a descriptor; false when the system cannot tell it.
bool peerOf(qintptr descriptor, QHostAddress* host, quint16* port) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getpeername(int(descriptor), reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return false;
    *host = QHostAddress(reinterpret_cast<const sockaddr*>(&address));
    *port = 0;
    if (address.ss_family == AF_INET)
        *port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    else if (address.ss_family == AF_INET6)
        *port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    return true;
}

// The other end of a descriptor as the trace shows it.
QString endpointOf(qintptr descriptor) {
    QHostAddress host;
    quint16 port = 0;
    return peerOf(descriptor, &host, &port) ? endpointText(host, port)
                                            : QStringLiteral("an unknown address");
}

// The other end's address alone, as the user is shown it.
QString peerAddressOf(qintptr descriptor) {
    QHostAddress host;
    quint16 port = 0;
    return peerOf(descriptor, &host, &port) ? addressText(host) : QString();
}

QString protocolText(QSsl::SslProtocol protocol) {
    switch (protocol) {
    case QSsl::TlsV1_3:
        return QStringLiteral("TLS 1.3");
    case QSsl::TlsV1_2:
        return QStringLiteral("TLS 1.2");
    default:
        return QStringLiteral("TLS (%1)").arg(int(protocol));
    }
}

} // namespace

StreamSocket::StreamSocket(QObject* parent) : Stream(parent) {
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &StreamSocket::onConnectTimeout);
    m_handshakeTimer = new QTimer(this);
    m_handshakeTimer->setSingleShot(true);
    connect(m_handshakeTimer, &QTimer::timeout, this, &StreamSocket::onHandshakeTimeout);
}

StreamSocket::~StreamSocket() {
    dropWaiting();
    dropPending();
    if (QTcpSocket* socket = m_socket) {
        m_socket = nullptr;
        disconnect(socket, nullptr, this, nullptr);
        // Hand what is queued to the system, which still sends it after the close.
        if (socket->state() == QAbstractSocket::ConnectedState)
            socket->flush();
        socket->abort();
    }
}

int StreamSocket::State() const {
    if (m_failed)
        return Error;
    if (m_socket) {
        if (m_peerClosed)
            return Closing;
        switch (m_socket->state()) {
        case QAbstractSocket::HostLookupState:
        case QAbstractSocket::ConnectingState:
            return Connecting;
        case QAbstractSocket::ConnectedState:
            return handshaking() ? Connecting : Connected;
        case QAbstractSocket::ClosingState:
            return Closing;
        default:
            return Closed;
        }
    }
    if (m_server && m_server->isListening())
        return Listening;
    return Closed;
}

quint16 StreamSocket::LocalPort() const {
    return m_localPort;
}

void StreamSocket::SetLocalPort(quint16 port) {
    m_localPort = port;
}

QString StreamSocket::LocalIP() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nic : interfaces) {
        const auto flags = nic.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        const auto entries = nic.addressEntries();
        for (const QNetworkAddressEntry& entry : entries) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback())
                return ip.toString();
        }
    }
    return QStringLiteral("127.0.0.1");
}

QString StreamSocket::RemoteHostIP() const {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || handshaking())
        return {};
    return addressText(m_socket->peerAddress());
}

QString StreamSocket::normalizedHost(const QString& typed) {
    const QString host = typed.trimmed();
    if (host.size() > 2 && host.startsWith(u'[') && host.endsWith(u']')) {
        const QString inner = host.sliced(1, host.size() - 2).trimmed();
        QHostAddress address;
        if (address.setAddress(inner) && address.protocol() == QAbstractSocket::IPv6Protocol)
            return inner;
    }
    return host;
}

StreamSocket::LinkInfo StreamSocket::linkInfo() const {
    LinkInfo info;
    if (!m_socket || m_failed || m_socket->state() != QAbstractSocket::ConnectedState)
        return info;
    const qintptr fd = m_socket->socketDescriptor();
    if (fd < 0)
        return info;
    tcp_info kernel{};
    socklen_t length = sizeof kernel;
    if (::getsockopt(int(fd), IPPROTO_TCP, TCP_INFO, &kernel, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_rttvar) + sizeof kernel.tcpi_rttvar)
        return info;
    info.valid = true;
    info.rttUs = kernel.tcpi_rtt;
    info.rttVarUs = kernel.tcpi_rttvar;
    info.rtoUs = kernel.tcpi_rto;
    info.receiveSegmentBytes = kernel.tcpi_rcv_mss;
    return info;
}

bool StreamSocket::Listen() {
    Close();
    dropPending();
    if (!m_server) {
        m_server =
            new Listener([this](qintptr descriptor) { return takeIncoming(descriptor); }, this);
        connect(m_server, &QTcpServer::newConnection, this, &StreamSocket::onNewConnection);
        // A connection that could not be taken in leaves the listener as it is.
        connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
            qCDebug(lcNetwork) << "a connection could not be taken in - error" << int(e)
                               << m_server->errorString();
            emit error(int(e), m_server->errorString());
        });
    }
    if (!m_server->listen(QHostAddress::Any, m_localPort)) {
        const QString reason = m_server->errorString();
        const int number = int(m_server->serverError());
        m_server->close();
        qCDebug(lcNetwork) << "cannot listen on port" << m_localPort << "- error" << number
                           << reason;
        emit error(number, reason);
        return false;
    }
    m_localPort = m_server->serverPort();
    qCDebug(lcNetwork) << "listening on port" << m_localPort;
    return true;
}

void StreamSocket::Connect(const QString& host, quint16 port) {
    Close();
    dropPending();
    const QString target = normalizedHost(host);
    QSslSocket* tls = nullptr;
    if (m_encrypt) {
        // Encryption asked for and not possible: no connection at all.
        QString why;
        if (m_identity.isNull())
            why = QStringLiteral("This program has no key of its own to encrypt with");
        else if (!TlsSetup::backendReady(&why))
            why = QStringLiteral("Encryption is not available: ") + why;
        if (!why.isEmpty()) {
            qCDebug(lcNetwork).nospace()
                << "cannot connect to " << target << " port " << port << " encrypted: " << why;
            failLater(int(QAbstractSocket::SslInternalError), why);
            return;
        }
        tls = new QSslSocket(this);
        TlsSetup::prepare(*tls, m_identity);
    }
    QTcpSocket* socket = tls ? tls : new QTcpSocket(this);
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    m_socket = socket;
    wire(socket);
    if (m_connectTimeoutMs > 0)
        m_connectTimer->start(m_connectTimeoutMs);
    qCDebug(lcNetwork).nospace() << "connecting to " << target << " port " << port
                                 << (tls ? " encrypted" : "") << " (giving up after "
                                 << m_connectTimeoutMs << " ms)";
    if (tls)
        tls->connectToHostEncrypted(target, port);
    else
        socket->connectToHost(target, port);
}

void StreamSocket::Accept(int requestId) {
    QPointer<QTcpSocket> incoming = m_pending.take(requestId);
    if (!incoming || incoming->state() != QAbstractSocket::ConnectedState) {
        if (incoming) {
            disconnect(incoming, nullptr, this, nullptr);
            incoming->abort();
            incoming->deleteLater();
        }
        qCDebug(lcNetwork) << "connection request" << requestId << "is no longer waiting";
        emit error(int(QAbstractSocket::OperationError),
                   QStringLiteral("No connection request %1 is waiting").arg(requestId));
        return;
    }
    qCDebug(lcNetwork).noquote() << "accepted connection request" << requestId << "from"
                                 << endpointText(incoming->peerAddress(), incoming->peerPort());
    // One connection at a time: no listener stays, so a further client is refused.
    if (m_server)
        m_server->close();
    dropWaiting();
    dropPending();
    Close();
    adopt(incoming);
}

void StreamSocket::Close() {
    if (m_socket)
        qCDebug(lcNetwork) << "closing the connection," << m_socket->bytesToWrite()
                           << "bytes still to send";
    else if (m_server && m_server->isListening())
        qCDebug(lcNetwork) << "no longer listening on port" << m_server->serverPort();
    m_connectTimer->stop();
    m_handshakeTimer->stop();
    ++m_generation;
    // Requests already offered stay: the program closes before it accepts.
    // Clients not yet offered go: nothing is offered after a close.
    if (m_server)
        m_server->close();
    dropWaiting();
    release();
    m_established = false;
    m_peerClosed = false;
    m_peerClosePending = false;
    m_failed = false;
    m_sentInRun = 0;
    m_told = 0;
    m_encrypted = false;
    m_tlsTcpUp = false;
    m_peerKey.clear();
    m_refusal.clear();
    m_sealed.clear();
    m_cipherOut = 0;
    m_lastReported = 0;
}

void StreamSocket::SendData(const QByteArray& data) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || data.isEmpty())
        return;
    if (handshaking()) {
        // Nothing goes out before the connection is encrypted, and nothing is
        // kept for after: as before any connection, it is dropped.
        qCDebug(lcNetwork) << "not sending" << data.size()
                           << "bytes: the connection is not encrypted yet";
        return;
    }
    qCDebug(lcNetwork) << "sending" << data.size() << "bytes," << m_socket->bytesToWrite()
                       << "queued before them";
    if (m_socket->write(data) < 0)
        fail(int(m_socket->error()), m_socket->errorString());
}

QByteArray StreamSocket::GetData() {
    if (!m_socket || handshaking())
        return {};
    QByteArray data = m_socket->readAll();
    m_told = m_socket->bytesAvailable();
    return data;
}

qint64 StreamSocket::BytesToWrite() const {
    if (!m_socket)
        return 0;
    // Inside TLS, what the caller gave is with the system only once its
    // ciphertext is: bytes encrypted and still queued count as not yet passed.
    if (m_encrypted)
        return m_socket->bytesToWrite() + sealedUnsent();
    return m_socket->bytesToWrite();
}

void StreamSocket::SetReadBufferSize(qint64 bytes) {
    m_readBufferSize = bytes;
    if (m_socket)
        m_socket->setReadBufferSize(bytes);
    for (const QPointer<QTcpSocket>& waiting : std::as_const(m_pending)) {
        if (waiting)
            waiting->setReadBufferSize(bytes);
    }
}

void StreamSocket::SetConnectTimeoutMs(int ms) {
    m_connectTimeoutMs = ms;
}

void StreamSocket::SetDeadLinkTimeoutMs(int ms) {
    m_deadLinkTimeoutMs = ms;
    if (m_socket && (m_established || handshaking()) &&
        m_socket->state() == QAbstractSocket::ConnectedState)
        watchForDeadLink(m_socket);
}

void StreamSocket::SetIdentity(const Identity* identity) {
    m_identity = identity ? *identity : Identity();
}

void StreamSocket::SetEncrypt(bool on) {
    m_encrypt = on;
}

void StreamSocket::SetEncryptedOnly(bool on) {
    m_encryptedOnly = on;
}

bool StreamSocket::IsEncrypted() const {
    return m_socket && m_encrypted;
}

QByteArray StreamSocket::PeerPublicKey() const {
    return IsEncrypted() ? m_peerKey : QByteArray();
}

void StreamSocket::SetFirstBytesTimeoutMs(int ms) {
    m_firstBytesTimeoutMs = std::max(1, ms);
}

void StreamSocket::SetHandshakeTimeoutMs(int ms) {
    m_handshakeTimeoutMs = ms;
}

// A peer that has gone without a word (machine off, cable out, a router that has
// forgotten the connection) is only found by the system giving up on it.
void StreamSocket::watchForDeadLink(QTcpSocket* socket) const {
    const qintptr fd = socket->socketDescriptor();
    if (fd < 0)
        return;
    const DeadLinkTimes times = deadLinkTimes(m_deadLinkTimeoutMs);
    if (times.probe)
        qCDebug(lcNetwork).nospace()
            << "a vanished peer is noticed within " << m_deadLinkTimeoutMs
            << " ms: first probe after " << times.idleS << " s quiet, then " << times.probes
            << " probes " << times.intervalS << " s apart";
    else
        qCDebug(lcNetwork) << "no bound on noticing a vanished peer: the system's defaults";
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, times.probe ? 1 : 0);
    if (times.probe) {
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, times.idleS);
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, times.intervalS);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, times.probes);
    }
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, times.userTimeoutMs);
}

void StreamSocket::wire(QTcpSocket* socket) {
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        connect(tls, &QSslSocket::encryptedBytesWritten, this, [this, tls](qint64 bytes) {
            if (tls == m_socket)
                onCipherWritten(bytes);
        });
        if (!tls->isEncrypted()) {
            // A client's handshake: connected() is the TCP connection only.
            connect(tls, &QSslSocket::connected, this, [this, tls] { onTcpConnected(tls); });
            connect(tls, &QSslSocket::encrypted, this, [this, tls] { onEncrypted(tls); });
            connect(tls, &QSslSocket::sslErrors, this, [this, tls](const QList<QSslError>& errors) {
                QString reason;
                if (tls == m_socket &&
                    !TlsSetup::expectedErrors(errors, tls->peerCertificate(), &reason))
                    m_refusal = reason;
            });
        }
    } else {
        connect(socket, &QTcpSocket::connected, this, [this, socket] { onConnected(socket); });
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { deliverData(socket, false); });
    connect(socket, &QTcpSocket::bytesWritten, this,
            [this, socket](qint64 bytes) { onBytesWritten(socket, bytes); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] { onDisconnected(socket); });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError e) { onSocketError(socket, int(e)); });
}

// Makes an accepted request the current connection.
void StreamSocket::adopt(QTcpSocket* socket) {
    disconnect(socket, nullptr, this, nullptr);
    m_socket = socket;
    m_established = true;
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        m_encrypted = true;
        m_peerKey = Identity::publicKeyDer(tls->peerCertificate());
    }
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchForDeadLink(socket);
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    wire(socket);
    traceLink(linkInfo());
    // The client may have spoken before it was accepted; that is told once the
    // caller has returned, as any arrival would be.
    if (socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, waiting = QPointer<QTcpSocket>(socket)] {
                if (waiting)
                    deliverData(waiting, false);
            },
            Qt::QueuedConnection);
}

// Lets the current socket go without any further event reaching the user. A
// connection that is up first sends what it still holds, then closes.
void StreamSocket::release() {
    QTcpSocket* socket = m_socket;
    m_socket = nullptr;
    if (m_delivering == socket)
        m_delivering = nullptr;
    if (!socket)
        return;
    disconnect(socket, nullptr, this, nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // What fits goes to the system at once, so it survives even if the
    // program ends straight after.
    socket->flush();
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) {
        socket->deleteLater();
        return;
    }
    QTimer::singleShot(kCloseLingerMs, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
}

void StreamSocket::dropPending() {
    for (const QPointer<QTcpSocket>& waiting : std::as_const(m_pending)) {
        if (waiting) {
            disconnect(waiting, nullptr, this, nullptr);
            waiting->abort();
            waiting->deleteLater();
        }
    }
    m_pending.clear();
}

void StreamSocket::dropRequest(int requestId) {
    if (QPointer<QTcpSocket> waiting = m_pending.take(requestId)) {
        qCDebug(lcNetwork) << "connection request" << requestId
                           << "withdrawn: its client left before it was accepted";
        disconnect(waiting, nullptr, this, nullptr);
        waiting->deleteLater();
    }
}

// The connection has failed: State() reads 9 until Close().
void StreamSocket::fail(int number, const QString& description) {
    qCDebug(lcNetwork) << "connection failed - error" << number << description;
    m_connectTimer->stop();
    m_failed = true;
    emit error(number, description);
}

int StreamSocket::registerRequest(QTcpSocket* incoming) {
    incoming->setParent(this);
    if (m_readBufferSize > 0)
        incoming->setReadBufferSize(m_readBufferSize);
    const int id = m_nextRequestId++;
    qCDebug(lcNetwork).noquote() << (qobject_cast<QSslSocket*>(incoming)
                                         ? "encrypted connection request"
                                         : "connection request")
                                 << id << "from"
                                 << endpointText(incoming->peerAddress(), incoming->peerPort());
    m_pending.insert(id, incoming);
    // A request whose client goes away before it is taken is forgotten.
    connect(incoming, &QTcpSocket::disconnected, this, [this, id] { dropRequest(id); });
    return id;
}

void StreamSocket::offer(QTcpSocket* incoming) {
    const int id = registerRequest(incoming);
    emit connectionRequest(id);
}

void StreamSocket::onNewConnection() {
    // Every waiting connection is taken first, because the handler of the first
    // request may close the listener, which would discard the others.
    QList<int> offered;
    while (QTcpSocket* incoming = m_server->nextPendingConnection())
        offered.append(registerRequest(incoming));
    const QPointer<StreamSocket> self(this);
    for (const int id : std::as_const(offered)) {
        if (!self)
            return;
        if (m_pending.contains(id))
            emit connectionRequest(id);
    }
}

// The client's TCP connection is up.
void StreamSocket::tcpUp(QTcpSocket* socket) {
    m_connectTimer->stop();
    qCDebug(lcNetwork).noquote() << "connected to"
                                 << endpointText(socket->peerAddress(), socket->peerPort())
                                 << "from local port" << socket->localPort();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchForDeadLink(socket);
}

void StreamSocket::onConnected(QTcpSocket* socket) {
    if (socket != m_socket)
        return;
    m_established = true;
    tcpUp(socket);
    traceLink(linkInfo());
    emit connected();
}

void StreamSocket::onConnectTimeout() {
    QTcpSocket* socket = m_socket;
    if (!socket || m_established || m_failed)
        return;
    qCDebug(lcNetwork) << "no answer to the connection within" << m_connectTimeoutMs << "ms";
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    fail(int(QAbstractSocket::SocketTimeoutError), QStringLiteral("Connection timed out"));
}

void StreamSocket::onSocketError(QTcpSocket* socket, int socketError) {
    if (socket != m_socket || m_failed || m_peerClosed)
        return;
    if (handshaking()) {
        clientHandshakeFailed(socketError, socket->errorString());
        return;
    }
    if (socketError == QAbstractSocket::RemoteHostClosedError && m_established) {
        // The peer's close (or reset), told by disconnected(), which follows;
        // unless the socket has already let go.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            onDisconnected(socket);
        return;
    }
    fail(socketError, socket->errorString());
}

void StreamSocket::onDisconnected(QTcpSocket* socket) {
    if (socket != m_socket || m_failed || m_peerClosed)
        return;
    if (handshaking()) {
        clientHandshakeFailed(int(QAbstractSocket::RemoteHostClosedError),
                              QStringLiteral("The host closed the connection"));
        return;
    }
    m_connectTimer->stop();
    qCDebug(lcNetwork) << "the peer closed the connection," << socket->bytesAvailable()
                       << "bytes received and not yet taken";
    m_peerClosed = true;
    m_peerClosePending = true;
    // Inside a data handler (a message box of it, say), the close waits until
    // the handler has returned and the last bytes have been told.
    if (m_delivering == socket)
        return;
    deliverData(socket, true);
}

void StreamSocket::onBytesWritten(QTcpSocket* socket, qint64 bytes) {
    if (socket != m_socket)
        return;
    if (m_encrypted) {
        // Inside TLS this tells bytes encrypted, not yet passed to the system.
        onSealed(bytes);
        return;
    }
    const QPointer<StreamSocket> self(this);
    m_sentInRun += bytes;
    emit sendProgress(m_sentInRun, socket->bytesToWrite());
    if (!self || socket != m_socket || socket->bytesToWrite() != 0)
        return;
    qCDebug(lcNetwork) << "all sent:" << m_sentInRun << "bytes handed to the system";
    m_sentInRun = 0;
    emit sendComplete();
}

// Announces bytes not yet told. Qt does not repeat readyRead for bytes that come
// in while a handler of it is still running (in a nested event loop of a message
// box, say), so they are told here once it returns. A peer's close waiting for
// the handler is told last. evenIfTold announces what is held even when it has
// been told already (the peer's close: the last chance to take it).
void StreamSocket::deliverData(QTcpSocket* socket, bool evenIfTold) {
    if (socket != m_socket || m_failed || m_delivering == socket || handshaking())
        return;
    const QPointer<StreamSocket> self(this);
    m_delivering = socket;
    for (;;) {
        const qint64 held = socket->bytesAvailable();
        if (held <= 0 || (held <= m_told && !evenIfTold))
            break;
        evenIfTold = false;
        qCDebug(lcNetwork) << "received" << held - std::min(held, m_told) << "new bytes," << held
                           << "held";
        m_told = held;
        emit dataArrival(held);
        if (!self)
            return;
        if (socket != m_socket)
            return; // closed by the handler: nothing more of it is told
    }
    m_delivering = nullptr;
    if (m_peerClosePending && !m_failed) {
        m_peerClosePending = false;
        emit peerClosed();
    }
}

bool StreamSocket::handshaking() const {
    return m_socket && !m_encrypted && qobject_cast<QSslSocket*>(m_socket.data()) != nullptr;
}

QSslSocket* StreamSocket::tlsSocket() const {
    return qobject_cast<QSslSocket*>(m_socket.data());
}

// Connect() could not start: told once the caller has returned, as any
// failure of a connection is; State() reads Error at once.
void StreamSocket::failLater(int number, const QString& description) {
    m_failed = true;
    const quint64 generation = m_generation;
    QTimer::singleShot(0, this, [this, generation, number, description] {
        if (generation != m_generation)
            return;
        qCDebug(lcNetwork) << "connection failed - error" << number << description;
        emit error(number, description);
    });
}

void StreamSocket::onTcpConnected(QSslSocket* socket) {
    if (socket != m_socket)
        return;
    m_tlsTcpUp = true;
    tcpUp(socket);
    qCDebug(lcNetwork) << "the encrypted handshake is under way (giving up after"
                       << m_handshakeTimeoutMs << "ms)";
    if (m_handshakeTimeoutMs > 0)
        m_handshakeTimer->start(m_handshakeTimeoutMs);
}

void StreamSocket::onEncrypted(QSslSocket* socket) {
    if (socket != m_socket || m_failed || m_encrypted)
        return;
    m_handshakeTimer->stop();
    const QByteArray key = Identity::publicKeyDer(socket->peerCertificate());
    if (key.isEmpty()) {
        // Cannot happen with the peer's certificate required; never talk unchecked.
        clientHandshakeFailed(int(QAbstractSocket::SslHandshakeFailedError),
                              QStringLiteral("The host presented no usable certificate"));
        return;
    }
    m_tlsTcpUp = false;
    m_encrypted = true;
    m_established = true;
    m_peerKey = key;
    qCDebug(lcNetwork).noquote() << "encrypted:" << protocolText(socket->sessionProtocol())
                                 << socket->sessionCipher().name();
    traceLink(linkInfo());
    emit connected();
}

void StreamSocket::onHandshakeTimeout() {
    if (!handshaking() || !m_tlsTcpUp || m_failed)
        return;
    qCDebug(lcNetwork) << "the encrypted handshake did not finish within" << m_handshakeTimeoutMs
                       << "ms";
    clientHandshakeFailed(int(QAbstractSocket::SocketTimeoutError),
                          QStringLiteral("The encrypted handshake did not finish within %1 seconds")
                              .arg(double(m_handshakeTimeoutMs) / 1000.0));
}

// The client's handshake has failed: the connection ends, never to go on plain.
// A host that never showed a certificate does not speak TLS (an older program,
// a plain host, something in between that strips the handshake): that is told
// as such. Any other failure is told with its reason.
void StreamSocket::clientHandshakeFailed(int number, const QString& description) {
    QSslSocket* socket = tlsSocket();
    if (!socket)
        return;
    m_handshakeTimer->stop();
    m_connectTimer->stop();
    const bool tcpUp = m_tlsTcpUp;
    m_tlsTcpUp = false;
    qCDebug(lcNetwork) << "the encrypted connection failed - error" << number << description;
    disconnect(socket, nullptr, this, nullptr);
    // Not from inside the socket's own signal.
    QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
    const bool noAnswer = number == int(QAbstractSocket::SslHandshakeFailedError) ||
                          number == int(QAbstractSocket::RemoteHostClosedError) ||
                          number == int(QAbstractSocket::SslInternalError) ||
                          number == int(QAbstractSocket::SocketTimeoutError);
    if (!m_refusal.isEmpty())
        fail(int(QAbstractSocket::SslHandshakeFailedError), m_refusal);
    else if (tcpUp && noAnswer && socket->peerCertificate().isNull())
        fail(NotEncryptedError, QString::fromLatin1(NotEncryptedText));
    else
        fail(number, description);
}

// Host: a new connection's descriptor, before any socket has it.
bool StreamSocket::takeIncoming(qintptr descriptor) {
    if (m_identity.isNull() && !m_encryptedOnly)
        return false; // no encryption here: every client is plain, as always
    if (m_watching.size() + m_handshakes.size() >= kMostWaiting) {
        qCDebug(lcNetwork).noquote()
            << "a connection from" << endpointOf(descriptor) << "was closed:" << kMostWaiting
            << "others are still to be told apart";
        ::close(int(descriptor));
        return true;
    }
    const int id = m_nextWaitId++;
    auto* watcher = new FirstBytesWatcher(descriptor, m_firstBytesTimeoutMs, this);
    m_watching.insert(id, watcher);
    // Handled once the watcher has returned: it is deleted there.
    connect(
        watcher, &FirstBytesWatcher::finished, this,
        [this, id](FirstBytesWatcher::Outcome outcome, const QString& reason) {
            onFirstBytes(id, outcome, reason);
        },
        Qt::QueuedConnection);
    qCDebug(lcNetwork).noquote() << "a connection from" << endpointOf(descriptor)
                                 << "- waiting for its first bytes";
    return true;
}

void StreamSocket::onFirstBytes(int watchId, FirstBytesWatcher::Outcome outcome,
                                const QString& reason) {
    FirstBytesWatcher* watcher = m_watching.take(watchId);
    if (!watcher)
        return; // closed meanwhile
    const qintptr fd = watcher->descriptor();
    delete watcher;
    const QString endpoint = endpointOf(fd);
    const QString address = peerAddressOf(fd);
    switch (outcome) {
    case FirstBytesWatcher::Outcome::Tls: {
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "opens a TLS handshake";
        QString why;
        if (m_identity.isNull())
            why = QStringLiteral("This program has no key of its own to encrypt with");
        else if (!TlsSetup::backendReady(&why))
            why = QStringLiteral("Encryption is not available: ") + why;
        if (!why.isEmpty()) {
            qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "was closed:" << why;
            ::close(int(fd));
            emit clientTurnedAway(TurnedAway::HandshakeFailed, address, why);
            return;
        }
        startServerHandshake(fd, address);
        return;
    }
    case FirstBytesWatcher::Outcome::Plain: {
        if (m_encryptedOnly) {
            qCDebug(lcNetwork).noquote()
                << "the client at" << endpoint << "does not encrypt: turned away";
            ::close(int(fd));
            emit clientTurnedAway(TurnedAway::NotEncrypted, address,
                                  QStringLiteral("The client does not encrypt"));
            return;
        }
        auto* socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            // The descriptor is the socket's own from here on.
            qCDebug(lcNetwork).noquote()
                << "the client at" << endpoint << "could not be taken in:" << socket->errorString();
            delete socket;
            return;
        }
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "speaks plain";
        offer(socket);
        return;
    }
    case FirstBytesWatcher::Outcome::Ended:
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "left without a word";
        break;
    case FirstBytesWatcher::Outcome::Silent:
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "said nothing within"
                                     << m_firstBytesTimeoutMs << "ms: closed";
        ::close(int(fd));
        emit clientTurnedAway(TurnedAway::Silent, address, QString());
        return;
    case FirstBytesWatcher::Outcome::Failed:
        qCDebug(lcNetwork).noquote() << "the connection from" << endpoint << "failed:" << reason;
        break;
    }
    ::close(int(fd));
}

void StreamSocket::startServerHandshake(qintptr descriptor, const QString& peer) {
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        const QString reason = socket->errorString();
        qCDebug(lcNetwork).noquote()
            << "the client at" << peer << "could not be taken in:" << reason;
        delete socket;
        emit clientTurnedAway(TurnedAway::HandshakeFailed, peer, reason);
        return;
    }
    TlsSetup::prepare(*socket, m_identity);
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    const int id = m_nextWaitId++;
    Handshake handshake;
    handshake.socket = socket;
    handshake.peer = peer;
    connect(socket, &QSslSocket::encrypted, this, [this, id] { onServerEncrypted(id); });
    connect(socket, &QSslSocket::sslErrors, this,
            [this, id, socket](const QList<QSslError>& errors) {
                QString reason;
                auto it = m_handshakes.find(id);
                if (it != m_handshakes.end() &&
                    !TlsSetup::expectedErrors(errors, socket->peerCertificate(), &reason))
                    it->refusal = reason;
            });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, id, socket] { serverHandshakeFailed(id, socket->errorString()); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, id] {
        serverHandshakeFailed(id, QStringLiteral("The client left during the handshake"));
    });
    if (m_handshakeTimeoutMs > 0) {
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] {
            serverHandshakeFailed(
                id, QStringLiteral("The encrypted handshake did not finish within %1 seconds")
                        .arg(double(m_handshakeTimeoutMs) / 1000.0));
        });
        timer->start(m_handshakeTimeoutMs);
        handshake.timer = timer;
    }
    m_handshakes.insert(id, handshake);
    socket->startServerEncryption();
}

void StreamSocket::onServerEncrypted(int handshakeId) {
    auto it = m_handshakes.find(handshakeId);
    if (it == m_handshakes.end())
        return;
    QSslSocket* socket = it->socket;
    if (!socket) {
        m_handshakes.erase(it);
        return;
    }
    if (Identity::publicKeyDer(socket->peerCertificate()).isEmpty()) {
        // Cannot happen with the peer's certificate required; never talk unchecked.
        serverHandshakeFailed(handshakeId,
                              QStringLiteral("The client presented no usable certificate"));
        return;
    }
    delete it->timer;
    m_handshakes.erase(it);
    disconnect(socket, nullptr, this, nullptr);
    qCDebug(lcNetwork).noquote() << "the client at"
                                 << endpointText(socket->peerAddress(), socket->peerPort())
                                 << "is encrypted:" << protocolText(socket->sessionProtocol())
                                 << socket->sessionCipher().name();
    offer(socket);
}

void StreamSocket::serverHandshakeFailed(int handshakeId, const QString& reason) {
    auto it = m_handshakes.find(handshakeId);
    if (it == m_handshakes.end())
        return;
    const Handshake handshake = *it;
    m_handshakes.erase(it);
    const QString why = handshake.refusal.isEmpty() ? reason : handshake.refusal;
    qCDebug(lcNetwork).noquote() << "the encrypted handshake of the client at" << handshake.peer
                                 << "failed:" << why;
    if (QSslSocket* socket = handshake.socket) {
        disconnect(socket, nullptr, this, nullptr);
        // Its end comes once its own signal has returned.
        socket->deleteLater();
    }
    emit clientTurnedAway(TurnedAway::HandshakeFailed, handshake.peer, why);
}

// Clients not yet told apart or still in their handshake are closed.
void StreamSocket::dropWaiting() {
    const auto watching = std::exchange(m_watching, {});
    for (FirstBytesWatcher* watcher : watching) {
        const qintptr fd = watcher->descriptor();
        delete watcher;
        ::close(int(fd));
    }
    const auto handshakes = std::exchange(m_handshakes, {});
    for (const Handshake& handshake : handshakes) {
        if (QSslSocket* socket = handshake.socket) {
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }
}

// Plaintext the socket has encrypted; its ciphertext follows it into the
// queue of encrypted bytes before anything else happens.
void StreamSocket::onSealed(qint64 plainBytes) {
    QSslSocket* socket = tlsSocket();
    if (!socket || plainBytes <= 0)
        return;
    resolveSealed();
    m_sealed.push_back({plainBytes, m_cipherOut + socket->encryptedBytesToWrite(), -1});
}

void StreamSocket::resolveSealed() {
    QSslSocket* socket = tlsSocket();
    if (socket && !m_sealed.empty() && m_sealed.back().end < 0)
        m_sealed.back().end = m_cipherOut + socket->encryptedBytesToWrite();
}

// The part of the first run of plaintext whose ciphertext is with the system.
qint64 StreamSocket::sealedSentOfFront() const {
    if (m_sealed.empty())
        return 0;
    const Sealed& front = m_sealed.front();
    if (front.end < 0 || m_cipherOut <= front.start)
        return 0;
    if (m_cipherOut >= front.end)
        return front.plain;
    const double share = double(m_cipherOut - front.start) / double(front.end - front.start);
    return std::clamp<qint64>(qint64(double(front.plain) * share), 0, front.plain - 1);
}

qint64 StreamSocket::sealedUnsent() const {
    qint64 unsent = -sealedSentOfFront();
    for (const Sealed& sealed : m_sealed)
        unsent += sealed.plain;
    return unsent;
}

void StreamSocket::onCipherWritten(qint64 cipherBytes) {
    QSslSocket* socket = tlsSocket();
    if (!socket)
        return;
    m_cipherOut += cipherBytes;
    if (!m_encrypted)
        return;
    resolveSealed();
    while (!m_sealed.empty() && m_sealed.front().end >= 0 && m_sealed.front().end <= m_cipherOut) {
        m_sentInRun += m_sealed.front().plain;
        m_sealed.pop_front();
    }
    const QPointer<StreamSocket> self(this);
    const qint64 sent = m_sentInRun + sealedSentOfFront();
    if (sent > m_lastReported) {
        m_lastReported = sent;
        emit sendProgress(sent, BytesToWrite());
        if (!self || socket != m_socket)
            return;
    }
    if (!m_sealed.empty() || socket->bytesToWrite() != 0 || m_sentInRun == 0)
        return;
    qCDebug(lcNetwork) << "all sent:" << m_sentInRun << "bytes handed to the system, encrypted";
    m_sentInRun = 0;
    m_lastReported = 0;
    emit sendComplete();
}
