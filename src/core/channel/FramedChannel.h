#pragma once

#include "core/channel/Inbound.h"
#include "core/wire/Frames.h"

#include <QByteArray>

// The reading side of an encrypted session: each frame is one finding, as the
// plain receiver's are, within the same bounds on a message's size. A frame
// of a type this program does not know is passed over (FrameReader); a frame
// over the bound breaks the framing, and nothing more is read.
class FramedChannel {
public:
    explicit FramedChannel(InboundSink& sink) : m_sink(sink) {}

    // Reads the bytes as they came; tells what it found. True when it told something.
    bool feed(const QByteArray& bytes);
    // Nothing more is read (the framing broke, or the session ended).
    void end() { m_ended = true; }
    bool ended() const { return m_ended; }

private:
    void take(Frame& frame);

    InboundSink& m_sink;
    FrameReader m_frames;
    bool m_ended = false;
};
