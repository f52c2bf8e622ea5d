#pragma once

#include "conversation/Protocol.h"

#include <QByteArray>
#include <QtGlobal>

// Turns the bytes of the connection back into what the peer sent. TCP delivers
// bytes, not sends: one read can hold two messages, and one message can come in
// many reads. So the bytes are kept in a buffer and cut into messages: a message
// starts at a known tag and its blank, and ends where the next known tag and
// blank begins. A message that ends at the end of the received bytes is handed
// on only once the line has been quiet for a short time (or the connection has
// closed), since more of it may still be on its way.
//
// While a file transfer is accepted, exactly the offered number of bytes are
// file data, whatever they contain; what follows them is messages again.
//
// Bytes that begin with no known tag and continue no message are dropped and
// counted. Nothing is kept without bound.
class Receiver {
public:
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void onMessage(Protocol::Tag tag, const QByteArray& rest) = 0;
        virtual void onFileData(const QByteArray& bytes) = 0;
        // A run of bytes that was no message (or a message over the size limit).
        virtual void onIgnored(qint64 byteCount) = 0;
    };

    static constexpr qint64 DefaultQuietMs = 30;
    // A message longer than this is dropped (and counted as ignored bytes).
    static constexpr qsizetype DefaultMaxMessageBytes = 1024 * 1024;

    explicit Receiver(Sink& sink, qint64 quietMs = DefaultQuietMs,
                      qsizetype maxMessageBytes = DefaultMaxMessageBytes);

    // Bytes as they arrived, at the monotonic time nowMs.
    void feed(const QByteArray& bytes, qint64 nowMs);
    // Hands on a last message once the line has been quiet long enough.
    void poll(qint64 nowMs);
    // The connection has closed or is closing: hand on everything held now.
    void flush();
    // Forgets everything held, without handing it on (a new connection).
    void reset();

    // The next count bytes are file data. A message still waiting for the quiet
    // time is complete now, since everything after it is the file's.
    void expectFileBytes(qint64 count);
    // Stops taking file bytes (the transfer was abandoned); returns how many were still due.
    qint64 cancelFileBytes();
    qint64 fileBytesDue() const { return m_fileDue; }

    // Something is waiting for the quiet time; due at quietDeadline().
    bool hasPending() const;
    qint64 quietDeadline() const { return m_lastArrival + m_quietMs; }
    qint64 quietMs() const { return m_quietMs; }
    // Bytes held and not yet handed on.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_start; }

private:
    void process(bool final);
    bool takeFileBytes();
    bool takeMessage(qsizetype end, bool final);
    bool dropUntilTag(qsizetype end, bool final);
    void reportIgnored();
    void compact();

    Sink& m_sink;
    const qint64 m_quietMs;
    const qsizetype m_maxMessageBytes;
    QByteArray m_buffer;
    qsizetype m_start = 0;    // bytes before it are handed on
    qsizetype m_scanFrom = 0; // searched for the next tag up to here
    qsizetype m_fileAt = -1;  // where file bytes begin in m_buffer, -1 when none are due
    qint64 m_fileDue = 0;
    qint64 m_lastArrival = 0;
    qint64 m_ignoredRun = 0;
    bool m_processing = false;
    bool m_wantFinal = false;
};
