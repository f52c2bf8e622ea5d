/*
 * Passes each message to the socket at once, or queues it in order between hold() and release(),
 * with clear() dropping the queue.
 */
#include "core/conversation/Outbox.h"

#include "core/platform/Stream.h"

void Outbox::send(const QByteArray& message) {
    if (m_holding)
        m_waiting.append(message);
    else
        m_socket.SendData(message);
}

void Outbox::sendNow(const QByteArray& message) {
    m_socket.SendData(message);
}

void Outbox::hold() {
    m_holding = true;
}

void Outbox::release() {
    m_holding = false;
    // Emptied before the loop, so sending walks a list of its own.
    const QList<QByteArray> waiting = std::exchange(m_waiting, {});
    for (const QByteArray& message : waiting)
        m_socket.SendData(message);
}

void Outbox::clear() {
    m_holding = false;
    m_waiting.clear();
}
