#pragma once

#include <QByteArray>
#include <QList>

class StreamSocket;

// Every message this side sends goes through here. While a file is being
// streamed, its bytes must reach the peer unbroken, since the peer counts them:
// messages sent meanwhile wait and follow the file's last byte, in order.
class Outbox {
public:
    explicit Outbox(StreamSocket& socket) : m_socket(socket) {}

    // Sends a message now, or after the file being streamed.
    void send(const QByteArray& message);
    // A file is being streamed: messages wait from now on.
    void hold();
    // The file has been handed on: what waited goes out, in order.
    void release();
    // The connection has ended: what waited is dropped.
    void clear();

    bool holding() const { return m_holding; }
    qsizetype waiting() const { return m_waiting.size(); }

private:
    StreamSocket& m_socket;
    QList<QByteArray> m_waiting;
    bool m_holding = false;
};
