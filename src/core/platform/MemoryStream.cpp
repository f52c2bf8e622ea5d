/*
 * Keeps both ends of a connection in one object: calls from either end test or set m_state, and
 * the far end's calls then emit the matching signal. Received bytes wait in m_inbox until
 * GetData() takes them; sent bytes gather in m_sent until takeSent(). A state change comes before
 * its signal, so a slot that calls back in meets the new state.
 */
#include "core/platform/MemoryStream.h"

#include <utility>

bool MemoryStream::Listen() {
    m_state = Listening;
    return true;
}

void MemoryStream::Connect(const QString& host, quint16 port) {
    m_connectHost = host;
    m_connectPort = port;
    m_inbox.clear();
    m_state = Connecting;
}

void MemoryStream::Accept(int requestId) {
    Q_UNUSED(requestId);
    m_inbox.clear();
    // Fixed here for this connection: a later setPlain() affects only the next one.
    m_encryptedNow = m_encryptNext;
    m_state = Connected;
}

void MemoryStream::Close() {
    m_inbox.clear();
    m_encryptedNow = false;
    // A drain call already queued still runs; with zero here it emits nothing, unless a new
    // connection has sent meanwhile.
    m_sentInRun = 0;
    m_state = Closed;
}

void MemoryStream::SendData(const QByteArray& data) {
    if (m_state != Connected && m_state != Closing)
        return;
    m_sent += data;
    m_sentInRun += data.size();
    // All of it is on its way at once; that is told once the caller has
    // returned, as a socket tells it.
    if (m_drainTold)
        return;
    // Sends of 3 and 5 bytes in one run queue a single call, which reports 8.
    m_drainTold = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_drainTold = false;
            if (m_sentInRun == 0)
                return;
            // Zeroed before the signal, so bytes sent from a slot count toward the next call.
            emit sendProgress(std::exchange(m_sentInRun, 0), 0);
            emit sendComplete();
        },
        Qt::QueuedConnection);
}

QByteArray MemoryStream::GetData() {
    return std::exchange(m_inbox, {});
}

void MemoryStream::knock() {
    if (m_state == Listening)
        emit connectionRequest(m_nextRequest++);
}

void MemoryStream::answer() {
    if (m_state != Connecting)
        return;
    m_encryptedNow = m_encryptNext;
    m_state = Connected;
    emit connected();
}

void MemoryStream::setEncrypted(const QByteArray& peerKey) {
    m_encryptNext = true;
    m_peerKey = peerKey;
}

void MemoryStream::setPlain() {
    m_encryptNext = false;
}

void MemoryStream::receive(const QByteArray& bytes) {
    if (m_state != Connected || bytes.isEmpty())
        return;
    m_inbox += bytes;
    // The size is everything unread: 2 bytes left plus 3 new tell 5.
    emit dataArrival(m_inbox.size());
}

void MemoryStream::closeByPeer() {
    if (m_state != Connected)
        return;
    // SendData() still works while Closing, and the inbox is kept for GetData().
    m_state = Closing;
    emit peerClosed();
}

void MemoryStream::fail(const QString& reason, int number) {
    if (m_state == Closed)
        return;
    m_state = Error;
    emit error(number, reason);
}

void MemoryStream::turnAway(Stream::TurnedAway why, const QString& reason) {
    if (m_state == Listening)
        emit clientTurnedAway(why, QStringLiteral("192.0.2.1"), reason);
}

QByteArray MemoryStream::takeSent() {
    return std::exchange(m_sent, {});
}
