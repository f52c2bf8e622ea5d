/*
 * Carries one TCP conversation at a time, reached either by connecting out or by listening and
 * then accepting a request by its number. Both ways end in adopt(), which clears the state flags
 * and ties the socket's signals to this object's own. Received bytes stay in the socket until
 * GetData() takes them; dataArrival only announces them. A failure or the peer's close is
 * remembered in a flag that lasts until Close() or the next adopt().
 */
#include "platform/StreamSocket.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace {

// A connection that has not come up in this time is given up.
constexpr int kConnectTimeoutMs = 20000;

// An IPv4 address carried in IPv6-mapped form is written as plain IPv4, without the ::ffff:
// prefix.
QString addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

} // namespace

StreamSocket::StreamSocket(QObject* parent) : QObject(parent) {
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] {
        if (!m_socket || m_socket->state() == QAbstractSocket::ConnectedState)
            return;
        m_socket->abort();
        // From here on State() gives Error, although the aborted socket itself is merely
        // unconnected.
        m_failed = true;
        emit error(int(QAbstractSocket::SocketTimeoutError),
                   QStringLiteral("No answer within %1 seconds").arg(kConnectTimeoutMs / 1000));
    });
}

StreamSocket::~StreamSocket() {
    dropPending();
    if (m_socket) {
        // Cut off before abort(), which can emit disconnected: the handlers must not run while
        // this object is being destroyed.
        m_socket->disconnect(this);
        m_socket->abort();
    }
}

int StreamSocket::State() const {
    if (m_socket) {
        // The flags come before the socket's own state: after a failure or the peer's close the
        // socket ends up unconnected and would read as Closed.
        if (m_failed)
            return Error;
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
    // While listening this is the port really bound, which matters when port 0 let the system
    // choose one.
    if (m_server && m_server->isListening())
        return m_server->serverPort();
    return m_localPort;
}

void StreamSocket::SetLocalPort(quint16 port) {
    m_localPort = port;
}

// Takes the first IPv4 address found on an interface that is up, running and not loopback; with
// several network cards the system's order decides.
QString StreamSocket::LocalIP() {
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& nic : interfaces) {
        const auto flags = nic.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) ||
            !flags.testFlag(QNetworkInterface::IsRunning) ||
            flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& entry : nic.addressEntries()) {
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

bool StreamSocket::Listen() {
    // Ends the running conversation and stops an earlier listener, since a server that is already
    // listening cannot listen again.
    Close();
    dropPending();
    // The server is made once and reused by later calls, so its signals are connected only once.
    if (!m_server) {
        m_server = new QTcpServer(this);
        connect(m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* incoming = m_server->nextPendingConnection()) {
                const int id = m_nextRequestId++;
                m_pending.insert(id, incoming);
                // A request that goes away before it is taken is forgotten.
                connect(incoming, &QTcpSocket::disconnected, this, [this, id] {
                    if (QPointer<QTcpSocket> s = m_pending.take(id))
                        s->deleteLater();
                });
                emit connectionRequest(id);
            }
        });
        connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
            emit error(int(e), m_server->errorString());
        });
    }
    if (!m_server->listen(QHostAddress::Any, m_localPort)) {
        // Reason and number are read before close(), so that they describe the failed listen.
        const QString reason = m_server->errorString();
        const int number = int(m_server->serverError());
        m_server->close();
        emit error(number, reason);
        return false;
    }
    return true;
}

void StreamSocket::Connect(const QString& host, quint16 port) {
    Close();
    auto* socket = new QTcpSocket(this);
    // Adopted, and the timer started, before connecting: a failure reported early then finds its
    // handler in place and stops the timer.
    adopt(socket);
    m_connectTimer->start(kConnectTimeoutMs);
    socket->connectToHost(host, port);
}

void StreamSocket::Accept(int requestId) {
    // Taken out of the waiting requests first, so that dropPending() below spares it.
    QPointer<QTcpSocket> incoming = m_pending.take(requestId);
    // One connection at a time: no listener stays, so a further client is refused.
    if (m_server)
        m_server->close();
    dropPending();
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    // The number is unknown or the client has already gone; by now the listener, the other
    // requests and the old socket are gone as well.
    if (!incoming)
        return;
    // Removes the handler of the waiting stage, leaving the socket's signals to those adopt()
    // connects.
    disconnect(incoming, nullptr, this, nullptr);
    adopt(incoming);
    // Bytes may already be waiting; they are announced once the caller has returned.
    if (incoming->bytesAvailable() > 0)
        QMetaObject::invokeMethod(
            this,
            [this, s = QPointer<QTcpSocket>(incoming)] {
                // By the time this queued call runs, the socket may have been closed or replaced,
                // or its bytes already taken.
                if (s && s == m_socket && s->bytesAvailable() > 0)
                    emit dataArrival(s->bytesAvailable());
            },
            Qt::QueuedConnection);
}

void StreamSocket::adopt(QTcpSocket* socket) {
    m_socket = socket;
    m_peerClosed = false;
    m_failed = false;
    m_sentInRun = 0;
    // An accepted socket was a child of the server until now; from here its lifetime hangs on this
    // object.
    socket->setParent(this);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // A new socket has no limit, so a size of 0 needs no call.
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);

    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        m_connectTimer->stop();
        // Repeated because an outgoing socket has no system socket to set the option on before it
        // connects.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        emit connected();
    });
    connect(socket, &QTcpSocket::readyRead, this,
            [this, socket] { emit dataArrival(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::bytesWritten, this, [this, socket](qint64 written) {
        // Counts the bytes sent since the buffer was last empty. For 10000 bytes going out as 4000
        // and 6000, sendProgress gives (4000, 6000), then (10000, 0).
        m_sentInRun += written;
        const qint64 remaining = socket->bytesToWrite();
        emit sendProgress(m_sentInRun, remaining);
        if (remaining == 0) {
            // Reset before sendComplete, so that data sent from its handler starts a new count.
            m_sentInRun = 0;
            emit sendComplete();
        }
    });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
        if (m_peerClosed || m_failed)
            return;
        // Set before the signals, so that their receivers already see Closing, and the close is
        // told once even if the error handler below meets it too.
        m_peerClosed = true;
        // What the peer sent before closing is still there to be taken.
        if (socket->bytesAvailable() > 0)
            emit dataArrival(socket->bytesAvailable());
        emit peerClosed();
    });
    connect(socket, &QTcpSocket::errorOccurred, this,
            [this, socket](QAbstractSocket::SocketError e) {
                if (e == QAbstractSocket::RemoteHostClosedError) {
                    // Told as the peer's close, not as a failure.
                    if (!m_peerClosed && socket->state() == QAbstractSocket::UnconnectedState) {
                        // While the socket is not yet unconnected this branch is skipped, and the
                        // disconnected handler tells the close instead.
                        m_peerClosed = true;
                        if (socket->bytesAvailable() > 0)
                            emit dataArrival(socket->bytesAvailable());
                        emit peerClosed();
                    }
                    return;
                }
                m_connectTimer->stop();
                // Only the first failure of a connection is reported.
                if (m_failed)
                    return;
                m_failed = true;
                emit error(int(e), socket->errorString());
            });
}

void StreamSocket::Close() {
    m_connectTimer->stop();
    if (m_server)
        m_server->close();
    if (m_socket) {
        QTcpSocket* socket = m_socket;
        // Let go at once, so State() no longer depends on the old socket and a new one can be
        // adopted while the old one finishes sending.
        m_socket = nullptr;
        // Closing from this side is silent: no peerClosed or error follows.
        socket->disconnect(this);
        if (socket->state() == QAbstractSocket::ConnectedState) {
            // Let what was handed over still go out, then let the socket go.
            connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
            socket->disconnectFromHost();
            // With nothing left to send, the disconnect may be complete already. Otherwise the
            // socket gets 5 seconds to empty its buffer before it is aborted; the timer is bound
            // to the socket and lapses if that is deleted sooner.
            if (socket->state() == QAbstractSocket::UnconnectedState)
                socket->deleteLater();
            else
                QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        } else {
            socket->abort();
            socket->deleteLater();
        }
    }
    m_peerClosed = false;
    m_failed = false;
    m_sentInRun = 0;
}

void StreamSocket::SendData(const QByteArray& data) {
    // Data handed over before the connection is up is dropped, not kept for later.
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState || data.isEmpty())
        return;
    m_socket->write(data);
}

QByteArray StreamSocket::GetData() {
    if (!m_socket)
        return {};
    return m_socket->readAll();
}

qint64 StreamSocket::BytesToWrite() const {
    return m_socket ? m_socket->bytesToWrite() : 0;
}

void StreamSocket::SetReadBufferSize(qint64 bytes) {
    // Remembered for sockets adopted later, and applied at once to the present one.
    m_readBufferSize = bytes;
    if (m_socket)
        m_socket->setReadBufferSize(bytes);
}

void StreamSocket::dropPending() {
    for (const QPointer<QTcpSocket>& s : std::as_const(m_pending)) {
        if (s) {
            // Disconnected first, because abort() can emit disconnected, whose handler would take
            // the entry out of m_pending during this loop.
            s->disconnect(this);
            s->abort();
            s->deleteLater();
        }
    }
    m_pending.clear();
}
