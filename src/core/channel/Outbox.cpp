/*
 * Decides whether outgoing bytes go to the stream now, wait in a list, or are dropped. Messages
 * pass through send() or sendNow() to write(), which frames them once beginSession() has turned
 * framing on. Two separate flags, one for a file under way and one for the pending check, hold
 * messages back, and flushWaiting() empties the list only when both are down.
 */
#include "core/channel/Outbox.h"

#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/wire/Frames.h"

#include <algorithm>

// An encrypted connection only ever carries frames: bytes that are not one
// (before the session began, or after it ended) are dropped, never sent.
bool Outbox::unframedRefused() const {
    if (m_framed || !m_socket.IsEncrypted())
        return false;
    qCDebug(lcSession) << "unframed bytes for an encrypted connection dropped";
    return true;
}

bool Outbox::write(const QByteArray& message) {
    if (!m_framed) {
        if (unframedRefused())
            return false;
        m_socket.SendData(message);
        return true;
    }
    QByteArray frame;
    QString error;
    if (!Frames::append(FrameType::Message, message, &frame, &error)) {
        qCDebug(lcSession) << "a message of" << message.size() << "bytes cannot be framed";
        return false;
    }
    m_socket.SendData(frame);
    return true;
}

bool Outbox::send(const QByteArray& message) {
    // Refused before queueing, since flushWaiting() ignores the result of write() and the caller
    // could not be told later.
    if (m_framed && message.size() > Frames::DefaultMaxPayload)
        return false;
    if (m_holding || m_awaitingCheck) {
        m_waiting.append(message);
        return true;
    }
    return write(message);
}

// Overtakes messages held for a file, but before the check it joins the end of the same list, so
// order is kept.
void Outbox::sendNow(const QByteArray& message) {
    if (m_awaitingCheck) {
        m_waiting.append(message);
        return;
    }
    write(message);
}

void Outbox::sendFileData(const QByteArray& piece) {
    if (!m_framed) {
        if (!unframedRefused())
            m_socket.SendData(piece);
        return;
    }
    if (piece.isEmpty())
        return;
    if (piece.size() <= Frames::FileChunkBytes) {
        // One frame: its header, then the piece itself, which the stream
        // takes as it is instead of a copy behind the header.
        QByteArray header;
        if (!Frames::appendHeader(FrameType::FileData, piece.size(), &header))
            return;
        m_socket.SendData(header);
        m_socket.SendData(piece);
        return;
    }
    QByteArray frames;
    // Room for one header per chunk: a piece of two and a half chunks gives 2 + 1 = 3. An exact
    // multiple reserves one header too many.
    frames.reserve(piece.size() +
                   (piece.size() / Frames::FileChunkBytes + 1) * Frames::HeaderBytes);
    for (qsizetype at = 0; at < piece.size(); at += Frames::FileChunkBytes) {
        const qsizetype length = std::min(Frames::FileChunkBytes, piece.size() - at);
        Frames::append(FrameType::FileData, QByteArrayView(piece).sliced(at, length), &frames);
    }
    m_socket.SendData(frames);
}

bool Outbox::sendFrame(FrameType type, QByteArrayView payload) {
    if (!m_framed)
        return false;
    QByteArray frame;
    if (!Frames::append(type, payload, &frame))
        return false;
    m_socket.SendData(frame);
    return true;
}

void Outbox::hold() {
    // Framed messages cannot be taken for file bytes: they go on during the file.
    if (!m_framed)
        m_holding = true;
}

void Outbox::release() {
    m_holding = false;
    flushWaiting();
}

void Outbox::flushWaiting() {
    if (m_holding || m_awaitingCheck)
        return;
    // The list is emptied before the first write, so a message queued during the loop cannot
    // disturb the iteration.
    const QList<QByteArray> waiting = std::exchange(m_waiting, {});
    for (const QByteArray& message : waiting)
        write(message);
}

void Outbox::clear() {
    m_holding = false;
    m_framed = false;
    m_awaitingCheck = false;
    m_waiting.clear();
}

bool Outbox::beginSession(const QByteArray& helloPayload, QString* error) {
    QByteArray frame;
    if (!Frames::append(FrameType::Hello, helloPayload, &frame, error))
        return false;
    // Set only after the Hello is framed, so a failure leaves the state unchanged. The Hello goes
    // straight to the stream because send() would now queue it.
    m_framed = true;
    m_awaitingCheck = true;
    m_socket.SendData(frame);
    return true;
}

void Outbox::checked() {
    m_awaitingCheck = false;
    flushWaiting();
}
