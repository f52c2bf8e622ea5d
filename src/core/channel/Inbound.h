#pragma once

#include "core/wire/Frames.h"
#include "core/wire/Protocol.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// What a channel finds in the peer's bytes, told in the order it is found:
// the plain channel (Receiver) and the framed one (FramedChannel) tell the
// same messages, file data and ignored runs; the framed one tells its Hello,
// the transfer's own frames and a broken framing too.
class InboundSink {
public:
    virtual ~InboundSink() = default;
    virtual void onMessage(Protocol::Tag tag, const QByteArray& rest) = 0;
    // Bytes that continue the last chat message handed on (plain only).
    virtual void onContinued(const QByteArray& bytes) = 0;
    virtual void onFileData(const QByteArray& bytes) = 0;
    // A run of bytes that was no message (or a message other than a chat
    // message over the size limit).
    virtual void onIgnored(qint64 byteCount) = 0;
    // The last chat message handed on went on past the size limit: this many
    // bytes of it were dropped.
    virtual void onCutShort(qint64 byteCount) { Q_UNUSED(byteCount); }
    // The peer's Hello frame, as it came.
    virtual void onHello(const QByteArray& payload) { Q_UNUSED(payload); }
    // A ResumeFrom, Starting or FileCheck frame, as it came.
    virtual void onTransferFrame(FrameType type, const QByteArray& payload) {
        Q_UNUSED(type);
        Q_UNUSED(payload);
    }
    // The framing broke: nothing after what was told is read.
    virtual void onBroken(const QString& error) { Q_UNUSED(error); }
};
