#pragma once

#include <QByteArray>
#include <QList>

class Stream;

// Every message this side sends goes through here. From an offer until its
// file has been streamed, nothing else may reach the peer: it counts the file's
// bytes from its acceptance on, so a message sent while the acceptance is on its
// way would be taken for file bytes. Messages sent meanwhile wait and follow the
// file's last byte (or the refusal), in order.
class Outbox {
public:
    explicit Outbox(Stream& socket) : m_socket(socket) {}

    // Sends a message now, or after the file being streamed.
    void send(const QByteArray& message);
    // Sends a message now even while holding (a refusal, which the peer cannot
    // mistake for file bytes since it is not receiving from us).
    void sendNow(const QByteArray& message);
    // A file is being streamed: messages wait from now on.
    void hold();
    // The file has been handed on: what waited goes out, in order.
    void release();
    // The connection has ended: what waited is dropped.
    void clear();

    bool holding() const { return m_holding; }

private:
    Stream& m_socket;
    QList<QByteArray> m_waiting;
    bool m_holding = false;
};
