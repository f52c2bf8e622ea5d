/*
 * Carries each client through up to three tables keyed by number: m_watching while its first bytes
 * are awaited, m_handshakes while TLS is negotiated, m_pending once it is registered for offering.
 * A client leaves one table before it enters the next, and an event whose number is no longer
 * found does nothing. The first two tables share one counter, while requests have their own, which
 * is the number told in offered(). Until a socket wraps a descriptor it is closed by hand here;
 * after that it is the socket's.
 */
#include "core/platform/HostAdmission.h"

#include "core/platform/Identity.h"
#include "core/platform/Log.h"
#include "core/platform/SocketLink.h"

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <utility>

namespace {

// The listener: a new connection's descriptor goes to take() before any socket
// wraps it; what take() leaves is wrapped in a QTcpSocket as usual.
class Listener final : public QTcpServer {
public:
    Listener(std::function<bool(qintptr)> take, QObject* parent)
        : QTcpServer(parent), m_take(std::move(take)) {}

protected:
    void incomingConnection(qintptr descriptor) override {
        // True from m_take means that the descriptor is dealt with, watched or already closed, so
        // the server must not queue a socket for it as well.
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
    // The port comes in network byte order: the bytes 0x1F 0x90 give 8080. For any other address
    // family it stays 0, and the call still succeeds.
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
    return peerOf(descriptor, &host, &port) ? SocketLink::endpointText(host, port)
                                            : QStringLiteral("an unknown address");
}

// The other end's address alone, as the user is shown it.
QString peerAddressOf(qintptr descriptor) {
    QHostAddress host;
    quint16 port = 0;
    return peerOf(descriptor, &host, &port) ? SocketLink::addressText(host) : QString();
}

} // namespace

HostAdmission::HostAdmission(const Identity& identity, QObject* owner)
    : QObject(owner), m_identity(identity), m_owner(owner) {}

void HostAdmission::setFirstBytesTimeoutMs(int ms) {
    // 0 and negative values become 1, unlike the handshake's limit, where they mean no limit. A
    // watcher gets its time when it is made, so those already running keep theirs.
    m_firstBytesTimeoutMs = std::max(1, ms);
}

void HostAdmission::setReadBufferSize(qint64 bytes) {
    m_readBufferSize = bytes;
    // Clients already registered get the new bound at once. Later ones read m_readBufferSize when
    // they are registered or start their handshake.
    for (const QPointer<QTcpSocket>& waiting : std::as_const(m_pending)) {
        if (waiting)
            waiting->setReadBufferSize(bytes);
    }
}

bool HostAdmission::listen(quint16 port, int* number, QString* reason) {
    // The listener is made on the first call and kept for later ones, so its signals are connected
    // only once.
    if (!m_server) {
        m_server =
            new Listener([this](qintptr descriptor) { return takeIncoming(descriptor); }, this);
        connect(m_server, &QTcpServer::newConnection, this, &HostAdmission::onNewConnection);
        // A connection that could not be taken in leaves the listener as it is.
        connect(m_server, &QTcpServer::acceptError, this, [this](QAbstractSocket::SocketError e) {
            qCDebug(lcNetwork) << "a connection could not be taken in - error" << int(e)
                               << m_server->errorString();
            emit acceptFailed(int(e), m_server->errorString());
        });
    }
    if (!m_server->listen(QHostAddress::Any, port)) {
        *reason = m_server->errorString();
        *number = int(m_server->serverError());
        m_server->close();
        qCDebug(lcNetwork) << "cannot listen on port" << port << "- error" << *number << *reason;
        return false;
    }
    qCDebug(lcNetwork) << "listening on port" << m_server->serverPort();
    return true;
}

bool HostAdmission::isListening() const {
    return m_server && m_server->isListening();
}

quint16 HostAdmission::port() const {
    return m_server ? m_server->serverPort() : 0;
}

void HostAdmission::stopListening() {
    // Only the listening ends. The listener object stays for a later listen(), and the clients in
    // the three tables are left as they are.
    if (m_server)
        m_server->close();
}

QTcpSocket* HostAdmission::take(int requestId) {
    // An unknown number gives a null pointer, and so does a socket destroyed meanwhile. The entry
    // is gone afterwards, so a second call with the same number gives null. The socket remains the
    // owner's child.
    QPointer<QTcpSocket> incoming = m_pending.take(requestId);
    if (incoming)
        disconnect(incoming, nullptr, this, nullptr);
    return incoming;
}

void HostAdmission::dropPending() {
    for (const QPointer<QTcpSocket>& waiting : std::as_const(m_pending)) {
        if (waiting) {
            // Cut before abort(), which can emit disconnected at once: dropRequest() would then
            // remove entries from m_pending while this loop walks it.
            disconnect(waiting, nullptr, this, nullptr);
            waiting->abort();
            waiting->deleteLater();
        }
    }
    m_pending.clear();
}

void HostAdmission::dropRequest(int requestId) {
    if (QPointer<QTcpSocket> waiting = m_pending.take(requestId)) {
        qCDebug(lcNetwork) << "connection request" << requestId
                           << "withdrawn: its client left before it was accepted";
        disconnect(waiting, nullptr, this, nullptr);
        // This runs inside the socket's own disconnected signal, so the socket may be deleted only
        // after that signal has returned.
        waiting->deleteLater();
    }
}

int HostAdmission::registerRequest(QTcpSocket* incoming) {
    // A socket from the listener arrives as the server's child and would be destroyed with it.
    incoming->setParent(m_owner);
    if (m_readBufferSize > 0)
        incoming->setReadBufferSize(m_readBufferSize);
    // Numbers count up from 1 and are not handed out again when a request goes, so one that a
    // caller still holds cannot come to mean a newer client.
    const int id = m_nextRequestId++;
    qCDebug(lcNetwork).noquote() << (qobject_cast<QSslSocket*>(incoming)
                                         ? "encrypted connection request"
                                         : "connection request")
                                 << id << "from"
                                 << SocketLink::endpointText(incoming->peerAddress(),
                                                             incoming->peerPort());
    m_pending.insert(id, incoming);
    // A request whose client goes away before it is taken is forgotten.
    connect(incoming, &QTcpSocket::disconnected, this, [this, id] { dropRequest(id); });
    return id;
}

void HostAdmission::offer(QTcpSocket* incoming) {
    // Registered before the signal goes out, so that a handler can call take() with the number at
    // once.
    const int id = registerRequest(incoming);
    emit offered(id);
}

void HostAdmission::onNewConnection() {
    // Every waiting connection is taken first, because the handler of the first
    // request may close the listener, which would discard the others.
    QList<int> offeredIds;
    while (QTcpSocket* incoming = m_server->nextPendingConnection())
        offeredIds.append(registerRequest(incoming));
    // A handler may delete this object or drop requests, so both are checked before each signal.
    // With requests 1, 2 and 3 waiting and 2 dropped while 1 is handled, only 1 and 3 are offered.
    const QPointer<HostAdmission> self(this);
    for (const int id : std::as_const(offeredIds)) {
        if (!self)
            return;
        if (m_pending.contains(id))
            emit offered(id);
    }
}

// A new connection's descriptor, before any socket has it.
bool HostAdmission::takeIncoming(qintptr descriptor) {
    // False leaves the descriptor to the listener, true says that it is dealt with here. When only
    // encrypted clients are taken, the first bytes are looked at even without an identity, because
    // a plain client must still be recognised to be turned away.
    if (m_identity.isNull() && !m_encryptedOnly)
        return false; // no encryption here: every client is plain, as always
    // Both stages count towards the bound: with 20 clients watched and 12 in their handshake, the
    // next one is closed. Clients already offered do not count. The trace comes before the close
    // because the address is asked of the open descriptor.
    if (m_watching.size() + m_handshakes.size() >= kMostWaiting) {
        qCDebug(lcNetwork).noquote()
            << "a connection from" << endpointOf(descriptor) << "was closed:" << kMostWaiting
            << "others are still to be told apart";
        ::close(int(descriptor));
        return true;
    }
    const int id = m_nextWaitId++;
    auto* watcher = new FirstBytesWatcher(descriptor, m_firstBytesTimeoutMs, m_owner);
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

void HostAdmission::onFirstBytes(int watchId, FirstBytesWatcher::Outcome outcome,
                                 const QString& reason) {
    // The signal was queued, so dropWaiting() may have run since it was sent. The table then no
    // longer has the number, and the descriptor is already closed.
    FirstBytesWatcher* watcher = m_watching.take(watchId);
    if (!watcher)
        return; // closed meanwhile
    // The watcher has to go before a socket takes the descriptor or it is closed: its destructor
    // may still set the low-water mark back on it, and its notifier must not watch a descriptor
    // that a socket now watches.
    const qintptr fd = watcher->descriptor();
    delete watcher;
    // Both texts are read while the descriptor is still open. The one with the port is for the
    // trace, the bare address for turnedAway().
    const QString endpoint = endpointOf(fd);
    const QString address = peerAddressOf(fd);
    // A case that returns has closed the descriptor or given it to a socket; a case that breaks
    // reaches the close() below the switch. A new case must do one or the other, so that no
    // descriptor is leaked or closed twice.
    switch (outcome) {
    case FirstBytesWatcher::Outcome::Tls: {
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "opens a TLS handshake";
        QString why;
        if (!TlsAnswer::canEncrypt(m_identity, &why)) {
            qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "was closed:" << why;
            ::close(int(fd));
            emit turnedAway(Stream::TurnedAway::HandshakeFailed, address, why);
            return;
        }
        startHandshake(fd, address);
        return;
    }
    case FirstBytesWatcher::Outcome::Plain: {
        if (m_encryptedOnly) {
            qCDebug(lcNetwork).noquote()
                << "the client at" << endpoint << "does not encrypt: turned away";
            ::close(int(fd));
            emit turnedAway(Stream::TurnedAway::NotEncrypted, address,
                            QStringLiteral("The client does not encrypt"));
            return;
        }
        auto* socket = new QTcpSocket(m_owner);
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
    // A client that left by itself, or whose connection failed, is only traced: no signal tells of
    // it.
    case FirstBytesWatcher::Outcome::Ended:
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "left without a word";
        break;
    case FirstBytesWatcher::Outcome::Silent:
        qCDebug(lcNetwork).noquote() << "the client at" << endpoint << "said nothing within"
                                     << m_firstBytesTimeoutMs << "ms: closed";
        ::close(int(fd));
        emit turnedAway(Stream::TurnedAway::Silent, address, QString());
        return;
    case FirstBytesWatcher::Outcome::Failed:
        qCDebug(lcNetwork).noquote() << "the connection from" << endpoint << "failed:" << reason;
        break;
    }
    ::close(int(fd));
}

void HostAdmission::startHandshake(qintptr descriptor, const QString& peer) {
    auto* socket = new QSslSocket(m_owner);
    if (!socket->setSocketDescriptor(descriptor)) {
        const QString reason = socket->errorString();
        qCDebug(lcNetwork).noquote()
            << "the client at" << peer << "could not be taken in:" << reason;
        delete socket;
        emit turnedAway(Stream::TurnedAway::HandshakeFailed, peer, reason);
        return;
    }
    Handshake handshake;
    handshake.socket = socket;
    handshake.answer = TlsAnswer::prepare(*socket, m_identity);
    handshake.peer = peer;
    if (m_readBufferSize > 0)
        socket->setReadBufferSize(m_readBufferSize);
    const int id = m_nextWaitId++;
    // Several of these events can come for one handshake, for instance an error and then the
    // disconnection. The first to arrive removes the entry, and the rest find nothing, so the
    // client is offered or turned away once. The lambdas hold the number for that reason.
    connect(socket, &QSslSocket::encrypted, this, [this, id] { onEncrypted(id); });
    connect(socket, &QAbstractSocket::errorOccurred, this,
            [this, id, socket] { handshakeFailed(id, socket->errorString()); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, id] {
        handshakeFailed(id, QStringLiteral("The client left during the handshake"));
    });
    if (m_handshakeTimeoutMs > 0) {
        // As the socket's child the timer ends with it. The limit is told in seconds with its
        // fraction: 2500 ms reads as 2.5.
        auto* timer = new QTimer(socket);
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, this, [this, id] {
            handshakeFailed(
                id, QStringLiteral("The encrypted handshake did not finish within %1 seconds")
                        .arg(double(m_handshakeTimeoutMs) / 1000.0));
        });
        timer->start(m_handshakeTimeoutMs);
        handshake.timer = timer;
    }
    // Entered before the encryption starts: an event for a number not in the table is ignored, so
    // a failure reported at once would otherwise be lost.
    m_handshakes.insert(id, handshake);
    socket->startServerEncryption();
}

void HostAdmission::onEncrypted(int handshakeId) {
    auto it = m_handshakes.find(handshakeId);
    if (it == m_handshakes.end())
        return;
    QSslSocket* socket = it->socket;
    // The pointer is null when the socket was destroyed elsewhere, for instance with its owner.
    // Only the entry is left to remove.
    if (!socket) {
        m_handshakes.erase(it);
        return;
    }
    if (Identity::publicKeyDer(socket->peerCertificate()).isEmpty()) {
        // Cannot happen with the peer's certificate required; never talk unchecked.
        handshakeFailed(handshakeId, QStringLiteral("The client presented no usable certificate"));
        return;
    }
    // The timer would otherwise live on as the socket's child after the handshake is done.
    delete it->timer;
    m_handshakes.erase(it);
    // This cuts every connection from the socket to this object, so it must come before offer(),
    // which connects disconnected anew for the waiting request.
    disconnect(socket, nullptr, this, nullptr);
    qCDebug(lcNetwork).noquote() << "the client at"
                                 << SocketLink::endpointText(socket->peerAddress(),
                                                             socket->peerPort())
                                 << "is encrypted:" << TlsAnswer::sessionText(*socket);
    offer(socket);
}

void HostAdmission::handshakeFailed(int handshakeId, const QString& reason) {
    auto it = m_handshakes.find(handshakeId);
    if (it == m_handshakes.end())
        return;
    // Copied because erase() destroys the entry, while its socket, answer and peer are still
    // needed. The entry goes before the signal, whose handlers may call back into this object.
    const Handshake handshake = *it;
    m_handshakes.erase(it);
    // A refusal noted by the TlsAnswer is passed along with the socket's reason; an answer already
    // destroyed counts as no refusal.
    const QString why =
        TlsAnswer::hostFailure(reason, handshake.answer ? handshake.answer->refusal() : QString());
    qCDebug(lcNetwork).noquote() << "the encrypted handshake of the client at" << handshake.peer
                                 << "failed:" << why;
    if (QSslSocket* socket = handshake.socket) {
        disconnect(socket, nullptr, this, nullptr);
        // Its end comes once its own signal has returned.
        socket->deleteLater();
    }
    emit turnedAway(Stream::TurnedAway::HandshakeFailed, handshake.peer, why);
}

// Clients not yet told apart or still in their handshake are closed.
void HostAdmission::dropWaiting() {
    // Both tables are emptied before their loops, so an event that arrives during or after them,
    // such as a queued finished(), finds no entry.
    const auto watching = std::exchange(m_watching, {});
    for (FirstBytesWatcher* watcher : watching) {
        const qintptr fd = watcher->descriptor();
        // Deleted while the descriptor is still open, since the destructor may set a socket option
        // on it. After close() the system could give the same number to another connection.
        delete watcher;
        ::close(int(fd));
    }
    const auto handshakes = std::exchange(m_handshakes, {});
    for (const Handshake& handshake : handshakes) {
        if (QSslSocket* socket = handshake.socket) {
            // Cut first, so that abort() does not report a failed handshake: these clients go
            // without a turnedAway().
            disconnect(socket, nullptr, this, nullptr);
            socket->abort();
            socket->deleteLater();
        }
    }
}
