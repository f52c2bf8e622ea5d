#include "core/platform/StreamSocket.h"

#include "core/platform/Log.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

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

} // namespace

StreamSocket::StreamSocket(QObject* parent) : Stream(parent) {
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &StreamSocket::onConnectTimeout);
}

StreamSocket::~StreamSocket() {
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
            return Connected;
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
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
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
        m_server = new QTcpServer(this);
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
    auto* socket = new QTcpSocket(this);
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    m_socket = socket;
    wire(socket);
    if (m_connectTimeoutMs > 0)
        m_connectTimer->start(m_connectTimeoutMs);
    const QString target = normalizedHost(host);
    qCDebug(lcNetwork).nospace() << "connecting to " << target << " port " << port
                                 << " (giving up after " << m_connectTimeoutMs << " ms)";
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
    // Requests already offered stay: the program closes before it accepts.
    if (m_server)
        m_server->close();
    release();
    m_established = false;
    m_peerClosed = false;
    m_peerClosePending = false;
    m_failed = false;
    m_sentInRun = 0;
    m_told = 0;
}

void StreamSocket::SendData(const QByteArray& data) {
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || data.isEmpty())
        return;
    qCDebug(lcNetwork) << "sending" << data.size() << "bytes," << m_socket->bytesToWrite()
                       << "queued before them";
    if (m_socket->write(data) < 0)
        fail(int(m_socket->error()), m_socket->errorString());
}

QByteArray StreamSocket::GetData() {
    if (!m_socket)
        return {};
    QByteArray data = m_socket->readAll();
    m_told = m_socket->bytesAvailable();
    return data;
}

qint64 StreamSocket::BytesToWrite() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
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
    if (m_socket && m_established && m_socket->state() == QAbstractSocket::ConnectedState)
        watchForDeadLink(m_socket);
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
    connect(socket, &QTcpSocket::connected, this, [this, socket] { onConnected(socket); });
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

void StreamSocket::onNewConnection() {
    // Every waiting connection is taken first, because the handler of the first
    // request may close the listener, which would discard the others.
    QList<int> offered;
    while (QTcpSocket* incoming = m_server->nextPendingConnection()) {
        incoming->setParent(this);
        if (m_readBufferSize > 0)
            incoming->setReadBufferSize(m_readBufferSize);
        const int id = m_nextRequestId++;
        qCDebug(lcNetwork).noquote() << "connection request" << id << "from"
                                     << endpointText(incoming->peerAddress(), incoming->peerPort());
        m_pending.insert(id, incoming);
        // A request whose client goes away before it is taken is forgotten.
        connect(incoming, &QTcpSocket::disconnected, this, [this, id] { dropRequest(id); });
        offered.append(id);
    }
    const QPointer<StreamSocket> self(this);
    for (const int id : std::as_const(offered)) {
        if (!self)
            return;
        if (m_pending.contains(id))
            emit connectionRequest(id);
    }
}

void StreamSocket::onConnected(QTcpSocket* socket) {
    if (socket != m_socket)
        return;
    m_connectTimer->stop();
    m_established = true;
    qCDebug(lcNetwork).noquote() << "connected to"
                                 << endpointText(socket->peerAddress(), socket->peerPort())
                                 << "from local port" << socket->localPort();
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchForDeadLink(socket);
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
    if (socket != m_socket || m_failed || m_delivering == socket)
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
