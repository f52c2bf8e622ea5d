#pragma once

#include "core/channel/Outbox.h"
#include "core/channel/Receiver.h"
#include "core/wire/Frames.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

// What a transfer sends and expects through the connection, whatever carries
// it: in a plain conversation tag lines and the file's raw bytes, in an
// encrypted session Message, FileData and the transfer's own frames. The
// transfer is handed one and reaches nothing below it.
class Channel {
public:
    virtual ~Channel() = default;

    // A message now, or once the file being streamed or the key check allows
    // it (Outbox::send). False when it cannot go at all.
    virtual bool send(const QByteArray& message) = 0;
    // A message now even while a file is being streamed (a refusal).
    virtual void sendNow(const QByteArray& message) = 0;
    // A piece of the accepted file.
    virtual void sendFileData(const QByteArray& piece) = 0;
    // One frame of the transfer's own (ResumeFrom, Starting, FileCheck), in
    // order with the file's data; false where nothing is framed.
    virtual bool sendControl(FrameType type, QByteArrayView payload) = 0;
    // A file is being streamed: other messages wait (plain) until release().
    virtual void hold() = 0;
    virtual void release() = 0;
    // The connection has ended: what waited is dropped.
    virtual void clear() = 0;
    // The connection is an encrypted session.
    virtual bool framed() const = 0;
    // The next count bytes from the peer are the accepted file's.
    virtual void expectFileBytes(qint64 count) = 0;
};

// The channel over the connection's stream: messages leave through its
// outbox, and the receiver (or the framed reading it hands them to, see
// Receiver::Sink::countsFileBytes) counts the file's bytes.
class StreamChannel final : public Channel {
public:
    StreamChannel(Outbox& outbox, Receiver& receiver) : m_outbox(outbox), m_receiver(receiver) {}

    bool send(const QByteArray& message) override { return m_outbox.send(message); }
    void sendNow(const QByteArray& message) override { m_outbox.sendNow(message); }
    void sendFileData(const QByteArray& piece) override { m_outbox.sendFileData(piece); }
    bool sendControl(FrameType type, QByteArrayView payload) override {
        return m_outbox.sendFrame(type, payload);
    }
    void hold() override { m_outbox.hold(); }
    void release() override { m_outbox.release(); }
    void clear() override { m_outbox.clear(); }
    bool framed() const override { return m_outbox.framed(); }
    void expectFileBytes(qint64 count) override { m_receiver.expectFileBytes(count); }

private:
    Outbox& m_outbox;
    Receiver& m_receiver;
};
