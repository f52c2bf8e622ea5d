/*
 * Carries one client connection attempt from socket to outcome. make() creates the socket and
 * wires its signals, begin() starts the connect and its timer, and from there control comes back
 * through socket and timer signals. A plain attempt ends in onConnected(); an encrypted one goes
 * on through the handshake to onEncrypted(). Whatever the ending, cut() clears the attempt's state
 * before established() or failed() goes out, so a receiver finds the connector ready for another
 * make().
 */
#include "core/platform/ClientConnector.h"

#include "core/platform/Identity.h"
#include "core/platform/Log.h"
#include "core/platform/SocketLink.h"
#include "core/platform/TlsAnswer.h"

#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

ClientConnector::ClientConnector(QObject* owner) : QObject(owner), m_owner(owner) {
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, &ClientConnector::onConnectTimeout);
    m_handshakeTimer = new QTimer(this);
    m_handshakeTimer->setSingleShot(true);
    connect(m_handshakeTimer, &QTimer::timeout, this, &ClientConnector::onHandshakeTimeout);
}

QTcpSocket* ClientConnector::make(const Identity* encryptWith, QString* why) {
    // An attempt still under way is dropped first, so its late signals and timers cannot be taken
    // for the new one's. Its socket is not deleted here; it stays the owner's child.
    stop();
    if (!encryptWith) {
        m_socket = new QTcpSocket(m_owner);
        connect(m_socket, &QTcpSocket::connected, this, &ClientConnector::onConnected);
        return m_socket;
    }
    // Encryption asked for and not possible: no connection at all.
    if (!TlsAnswer::canEncrypt(*encryptWith, why))
        return nullptr;
    auto* tls = new QSslSocket(m_owner);
    // From here on a set m_answer marks the attempt as encrypted: onConnected() looks at it to
    // decide whether TCP alone is enough.
    m_answer = TlsAnswer::prepare(*tls, *encryptWith);
    // connected() is the TCP connection only; encrypted() ends the attempt.
    connect(tls, &QSslSocket::connected, this, &ClientConnector::onConnected);
    connect(tls, &QSslSocket::encrypted, this, &ClientConnector::onEncrypted);
    m_socket = tls;
    return tls;
}

void ClientConnector::begin(const QString& target, quint16 port) {
    if (!m_socket)
        return;
    auto* tls = qobject_cast<QSslSocket*>(m_socket.data());
    if (m_connectTimeoutMs > 0)
        m_connectTimer->start(m_connectTimeoutMs);
    qCDebug(lcNetwork).nospace() << "connecting to " << target << " port " << port
                                 << (tls ? " encrypted" : "") << " (giving up after "
                                 << m_connectTimeoutMs << " ms)";
    if (tls)
        tls->connectToHostEncrypted(target, port);
    else
        m_socket->connectToHost(target, port);
}

void ClientConnector::stop() {
    cut();
}

// The attempt is over here: its socket is the stream's alone.
void ClientConnector::cut() {
    // Only the socket's connections to this object are removed; the owner's own stay, so after a
    // success the stream keeps hearing from its socket.
    m_connectTimer->stop();
    m_handshakeTimer->stop();
    if (m_socket)
        disconnect(m_socket, nullptr, this, nullptr);
    m_socket = nullptr;
    m_answer = nullptr;
    m_tcpUp = false;
}

void ClientConnector::onConnected() {
    // A local copy, because cut() clears m_socket before established() needs it.
    QTcpSocket* socket = m_socket;
    if (!socket)
        return;
    m_connectTimer->stop();
    qCDebug(lcNetwork).noquote() << "connected to"
                                 << SocketLink::endpointText(socket->peerAddress(),
                                                             socket->peerPort())
                                 << "from local port" << socket->localPort();
    emit tcpUp(socket);
    if (!m_answer) {
        cut();
        emit established(socket, QByteArray());
        return;
    }
    // The handshake gets its own time, counted from now: a slow connect takes nothing from it.
    m_tcpUp = true;
    qCDebug(lcNetwork) << "the encrypted handshake is under way (giving up after"
                       << m_handshakeTimeoutMs << "ms)";
    if (m_handshakeTimeoutMs > 0)
        m_handshakeTimer->start(m_handshakeTimeoutMs);
}

void ClientConnector::onEncrypted() {
    auto* socket = qobject_cast<QSslSocket*>(m_socket.data());
    if (!socket)
        return;
    m_handshakeTimer->stop();
    // An empty key counts as a failed handshake. It is reported before any cut(), since
    // handshakeEnded() does nothing once m_socket and m_answer are cleared.
    const QByteArray key = Identity::publicKeyDer(socket->peerCertificate());
    if (key.isEmpty()) {
        // Cannot happen with the peer's certificate required; never talk unchecked.
        handshakeEnded(int(QAbstractSocket::SslHandshakeFailedError),
                       QStringLiteral("The host presented no usable certificate"));
        return;
    }
    qCDebug(lcNetwork).noquote() << "encrypted:" << TlsAnswer::sessionText(*socket);
    cut();
    emit established(socket, key);
}

void ClientConnector::onConnectTimeout() {
    QTcpSocket* socket = m_socket;
    if (!socket)
        return;
    qCDebug(lcNetwork) << "no answer to the connection within" << m_connectTimeoutMs << "ms";
    cut();
    // abort() can make the socket signal its closing; with the owner disconnected first, the
    // timeout reaches it once, through failed().
    disconnect(socket, nullptr, m_owner, nullptr);
    socket->abort();
    emit failed(int(QAbstractSocket::SocketTimeoutError), QStringLiteral("Connection timed out"));
}

void ClientConnector::onHandshakeTimeout() {
    if (!m_socket || !m_tcpUp)
        return;
    qCDebug(lcNetwork) << "the encrypted handshake did not finish within" << m_handshakeTimeoutMs
                       << "ms";
    // Dividing as double keeps fractions: 2500 ms reads "2.5 seconds", where whole numbers would
    // give 2.
    handshakeEnded(int(QAbstractSocket::SocketTimeoutError),
                   QStringLiteral("The encrypted handshake did not finish within %1 seconds")
                       .arg(double(m_handshakeTimeoutMs) / 1000.0));
}

// The handshake has failed: the connection ends, never to go on plain. What is
// told is TlsAnswer's to decide.
void ClientConnector::handshakeEnded(int number, const QString& description) {
    // Null after cut(), so a second report of the same failure, such as a close following a
    // timeout, is ignored.
    auto* socket = qobject_cast<QSslSocket*>(m_socket.data());
    if (!socket || !m_answer)
        return;
    // Asked before cut(), which clears both m_answer and m_tcpUp.
    const TlsAnswer::Failure told = m_answer->clientFailure(number, description, m_tcpUp);
    cut();
    qCDebug(lcNetwork) << "the encrypted connection failed - error" << number << description;
    // The abort below waits for the event loop, so the owner is disconnected now and hears nothing
    // more from this socket in between.
    disconnect(socket, nullptr, m_owner, nullptr);
    // Not from inside the socket's own signal.
    QMetaObject::invokeMethod(socket, &QAbstractSocket::abort, Qt::QueuedConnection);
    emit failed(told.number, told.description);
}
