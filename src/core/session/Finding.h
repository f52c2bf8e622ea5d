#pragma once

#include "core/wire/Frames.h"
#include "core/wire/Protocol.h"
#include "core/wire/StatusEvent.h"

#include <QByteArray>
#include <QtGlobal>

#include <utility>

// One thing a channel found in the peer's bytes, or the connection's end,
// waiting its turn to be shown (LinePacing) and then taken (InboundDispatch).
struct Finding {
    enum class Kind {
        Message,       // tag, bytes: the rest after the tag
        Continued,     // bytes: more of the last chat message
        FileData,      // bytes
        Ignored,       // count: the bytes that were no message
        CutShort,      // count: the bytes cut off the last chat message
        Ended,         // endEvent, lost
        Hello,         // bytes: the payload
        TransferFrame, // frameType, bytes: the payload
    };
    explicit Finding(Kind k, Protocol::Tag t = Protocol::Tag::None, QByteArray b = {}, qint64 c = 0)
        : kind(k), tag(t), bytes(std::move(b)), count(c) {}
    static Finding ended(const StatusEvent& event, bool lost) {
        Finding end(Kind::Ended);
        end.endEvent = event;
        end.lost = lost;
        return end;
    }
    static Finding transferFrame(FrameType type, const QByteArray& payload) {
        Finding frame(Kind::TransferFrame, Protocol::Tag::None, payload);
        frame.frameType = type;
        return frame;
    }

    Kind kind;
    Protocol::Tag tag = Protocol::Tag::None;
    QByteArray bytes;
    qint64 count = 0;
    FrameType frameType = FrameType::FileCheck;
    StatusEvent endEvent;
    bool lost = false; // by an error, not by the peer's close
};
