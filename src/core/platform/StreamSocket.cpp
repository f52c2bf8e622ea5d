#include "core/platform/StreamSocket.h"

#include "core/platform/Log.h"
#include "core/platform/TlsSetup.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

StreamSocket::StreamSocket(QObject* parent) : Stream(parent) {
    m_connector = new ClientConnector(this);
    connect(m_connector, &ClientConnector::tcpUp, this, &StreamSocket::onTcpUp);
    connect(m_connector, &ClientConnector::established, this, &StreamSocket::onEstablished);
    connect(m_connector, &ClientConnector::failed, this, &StreamSocket::fail);
    m_admission = new HostAdmission(m_identity, this);
    connect(m_admission, &HostAdmission::offered, this, &Stream::connectionRequest);
    connect(m_admission, &HostAdmission::turnedAway, this, &Stream::clientTurnedAway);
    connect(m_admission, &HostAdmission::acceptFailed, this, &Stream::error);
}

StreamSocket::~StreamSocket() {
    m_admission->dropWaiting();
    m_admission->dropPending();
    m_connector->stop();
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
    if (m_admission->isListening())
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
    return SocketLink::addressText(m_socket->peerAddress());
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
    if (!m_socket || m_failed || m_socket->state() != QAbstractSocket::ConnectedState)
        return {};
    return SocketLink::figures(m_socket->socketDescriptor());
}

bool StreamSocket::Listen() {
    Close();
    m_admission->dropPending();
    int number = 0;
    QString reason;
    if (!m_admission->listen(m_localPort, &number, &reason)) {
        emit error(number, reason);
        return false;
    }
    m_localPort = m_admission->port();
    return true;
}

void StreamSocket::Connect(const QString& host, quint16 port) {
    Close();
    m_admission->dropPending();
    const QString target = normalizedHost(host);
    QString why;
    QTcpSocket* socket = m_connector->make(m_encrypt ? &m_identity : nullptr, &why);
    if (!socket) {
        qCDebug(lcNetwork).nospace()
            << "cannot connect to " << target << " port " << port << " encrypted: " << why;
        failLater(int(QAbstractSocket::SslInternalError), why);
        return;
    }
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    m_socket = socket;
    wire(socket);
    m_connector->begin(target, port);
}

void StreamSocket::Accept(int requestId) {
    QTcpSocket* incoming = m_admission->take(requestId);
    if (!incoming || incoming->state() != QAbstractSocket::ConnectedState) {
        if (incoming) {
            incoming->abort();
            incoming->deleteLater();
        }
        qCDebug(lcNetwork) << "connection request" << requestId << "is no longer waiting";
        emit error(int(QAbstractSocket::OperationError),
                   QStringLiteral("No connection request %1 is waiting").arg(requestId));
        return;
    }
    qCDebug(lcNetwork).noquote() << "accepted connection request" << requestId << "from"
                                 << SocketLink::endpointText(incoming->peerAddress(),
                                                             incoming->peerPort());
    // One connection at a time: no listener stays, so a further client is refused.
    m_admission->stopListening();
    m_admission->dropWaiting();
    m_admission->dropPending();
    Close();
    adopt(incoming);
}

void StreamSocket::Close() {
    if (m_socket)
        qCDebug(lcNetwork) << "closing the connection," << m_socket->bytesToWrite()
                           << "bytes still to send";
    else if (m_admission->isListening())
        qCDebug(lcNetwork) << "no longer listening on port" << m_admission->port();
    m_connector->stop();
    ++m_generation;
    // Requests already offered stay: the program closes before it accepts.
    // Clients not yet offered go: nothing is offered after a close.
    m_admission->stopListening();
    m_admission->dropWaiting();
    release();
    m_established = false;
    m_peerClosed = false;
    m_peerClosePending = false;
    m_failed = false;
    m_told = 0;
    m_readBuffer = QByteArray();
    m_encrypted = false;
    m_peerKey.clear();
    m_sent.reset();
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
    const qint64 held = m_socket->bytesAvailable();
    if (held <= 0) {
        m_told = 0;
        return {};
    }
    // The bytes go into a buffer kept from one read to the next: a fresh one
    // for every read costs an allocation and, for large ones, the pages'
    // faults. It is reused once the caller has let go of what it was given;
    // one still held elsewhere is left to its holder.
    if (!m_readBuffer.isDetached() || m_readBuffer.capacity() < held)
        m_readBuffer = QByteArray();
    m_readBuffer.resize(held);
    const qint64 got = m_socket->read(m_readBuffer.data(), held);
    m_readBuffer.resize(std::max<qint64>(got, 0));
    m_told = m_socket->bytesAvailable();
    return m_readBuffer;
}

qint64 StreamSocket::BytesToWrite() const {
    if (!m_socket)
        return 0;
    // Inside TLS, what the caller gave is with the system only once its
    // ciphertext is: bytes encrypted and still queued count as not yet passed.
    if (m_encrypted)
        return m_socket->bytesToWrite() + m_sent.sealedUnsent();
    return m_socket->bytesToWrite();
}

void StreamSocket::SetReadBufferSize(qint64 bytes) {
    m_readBufferSize = bytes;
    if (m_socket)
        m_socket->setReadBufferSize(bytes);
    m_admission->setReadBufferSize(bytes);
}

void StreamSocket::SetConnectTimeoutMs(int ms) {
    m_connector->setConnectTimeoutMs(ms);
}

void StreamSocket::SetDeadLinkTimeoutMs(int ms) {
    m_deadLinkTimeoutMs = ms;
    if (m_socket && (m_established || handshaking()) &&
        m_socket->state() == QAbstractSocket::ConnectedState)
        SocketLink::watchForDeadLink(*m_socket, m_deadLinkTimeoutMs);
}

void StreamSocket::SetIdentity(const Identity* identity) {
    m_identity = identity ? *identity : Identity();
}

void StreamSocket::SetEncrypt(bool on) {
    m_encrypt = on;
}

void StreamSocket::SetEncryptedOnly(bool on) {
    m_admission->setEncryptedOnly(on);
}

bool StreamSocket::IsEncrypted() const {
    return m_socket && m_encrypted;
}

QByteArray StreamSocket::PeerPublicKey() const {
    return IsEncrypted() ? m_peerKey : QByteArray();
}

void StreamSocket::SetFirstBytesTimeoutMs(int ms) {
    m_admission->setFirstBytesTimeoutMs(ms);
}

void StreamSocket::SetHandshakeTimeoutMs(int ms) {
    m_connector->setHandshakeTimeoutMs(ms);
    m_admission->setHandshakeTimeoutMs(ms);
}

// The current socket's data, sends and end, whichever side made it.
void StreamSocket::wire(QTcpSocket* socket) {
    if (auto* tls = qobject_cast<QSslSocket*>(socket)) {
        connect(tls, &QSslSocket::encryptedBytesWritten, this,
                [this, tls](qint64 bytes) { onCipherWritten(tls, bytes); });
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
    SocketLink::tune(*socket, m_deadLinkTimeoutMs);
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    wire(socket);
    SocketLink::trace(linkInfo());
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

// The connection has failed: State() reads 9 until Close().
void StreamSocket::fail(int number, const QString& description) {
    qCDebug(lcNetwork) << "connection failed - error" << number << description;
    m_connector->stop();
    m_failed = true;
    emit error(number, description);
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

// The client's TCP connection is up; an encrypted one's handshake follows.
void StreamSocket::onTcpUp(QTcpSocket* socket) {
    if (socket == m_socket)
        SocketLink::tune(*socket, m_deadLinkTimeoutMs);
}

void StreamSocket::onEstablished(QTcpSocket* socket, const QByteArray& peerKey) {
    if (socket != m_socket)
        return;
    m_established = true;
    if (qobject_cast<QSslSocket*>(socket)) {
        m_encrypted = true;
        m_peerKey = peerKey;
    }
    SocketLink::trace(linkInfo());
    emit connected();
}

void StreamSocket::onSocketError(QTcpSocket* socket, int socketError) {
    if (socket != m_socket || m_failed || m_peerClosed)
        return;
    if (handshaking()) {
        m_connector->handshakeEnded(socketError, socket->errorString());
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
        m_connector->handshakeEnded(int(QAbstractSocket::RemoteHostClosedError),
                                    QStringLiteral("The host closed the connection"));
        return;
    }
    m_connector->stop();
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
        // Inside TLS this tells bytes encrypted, not yet passed to the system;
        // their ciphertext follows them into its queue before anything else.
        m_sent.sealed(bytes, static_cast<QSslSocket*>(socket)->encryptedBytesToWrite());
        return;
    }
    const QPointer<StreamSocket> self(this);
    const qint64 sent = m_sent.passed(bytes);
    emit sendProgress(sent, socket->bytesToWrite());
    if (!self || socket != m_socket || socket->bytesToWrite() != 0)
        return;
    qCDebug(lcNetwork) << "all sent:" << m_sent.total() << "bytes handed to the system";
    m_sent.end();
    emit sendComplete();
}

// Ciphertext passed to the system: what the caller gave counts as sent in the
// share of its ciphertext that is.
void StreamSocket::onCipherWritten(QSslSocket* socket, qint64 cipherBytes) {
    if (socket != m_socket)
        return;
    m_sent.cipherWritten(cipherBytes);
    if (!m_encrypted)
        return;
    const QPointer<StreamSocket> self(this);
    const qint64 sent = m_sent.settle(socket->encryptedBytesToWrite());
    if (m_sent.grown(sent)) {
        emit sendProgress(sent, BytesToWrite());
        if (!self || socket != m_socket)
            return;
    }
    if (!m_sent.sealedAllOut() || socket->bytesToWrite() != 0 || m_sent.total() == 0)
        return;
    qCDebug(lcNetwork) << "all sent:" << m_sent.total() << "bytes handed to the system, encrypted";
    m_sent.end();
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
