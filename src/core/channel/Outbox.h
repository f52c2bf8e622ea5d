#pragma once

#include "core/wire/Frames.h"

#include <QByteArray>
#include <QList>
#include <QString>

class Stream;

// Every message this side sends goes through here.
//
// In a plain conversation, from an offer until its file has been streamed,
// nothing else may reach the peer: it counts the file's bytes from its
// acceptance on, so a message sent while the acceptance is on its way would be
// taken for file bytes. Messages sent meanwhile wait and follow the file's last
// byte (or the refusal), in order.
//
// In an encrypted session each message goes out as one Message frame and the
// file's bytes as FileData frames, so messages never wait for a file. Until
// the peer's key has been checked, nothing but our Hello goes out: messages
// wait, in order, and go once the check has passed (checked()).
class Outbox {
public:
    explicit Outbox(Stream& socket) : m_socket(socket) {}

    // Sends a message now, or after the file being streamed, or after the
    // check. False when it cannot go at all (a message too long for a frame).
    bool send(const QByteArray& message);
    // Sends a message now even while holding for a file (a refusal, which the
    // peer cannot mistake for file bytes since it is not receiving from us).
    // Before the check it still waits.
    void sendNow(const QByteArray& message);
    // A piece of the accepted file: raw bytes in a plain conversation, FileData
    // frames of Frames::FileChunkBytes in an encrypted one.
    void sendFileData(const QByteArray& piece);
    // One frame of the transfer's own (ResumeFrom, Starting, FileCheck), in
    // order with the file's data; only in an encrypted session (false otherwise).
    bool sendFrame(FrameType type, QByteArrayView payload);
    // A file is being streamed: in a plain conversation, messages wait from now on.
    void hold();
    // The file has been handed on: what waited goes out, in order.
    void release();
    // The connection has ended: what waited is dropped, and the next one is
    // plain until told otherwise.
    void clear();

    // The connection is an encrypted session: sends our Hello (its payload),
    // the one frame that goes before the check; later messages wait for
    // checked(). False, with the reason, when it cannot be framed.
    bool beginSession(const QByteArray& helloPayload, QString* error = nullptr);
    // The peer's key has passed the check: what waited goes out, in order.
    void checked();

    bool holding() const { return m_holding; }
    bool framed() const { return m_framed; }
    // Messages wait for the check.
    bool awaitingCheck() const { return m_awaitingCheck; }

private:
    bool write(const QByteArray& message);
    bool unframedRefused() const;
    void flushWaiting();

    Stream& m_socket;
    QList<QByteArray> m_waiting;
    bool m_holding = false;
    bool m_framed = false;
    bool m_awaitingCheck = false;
};
