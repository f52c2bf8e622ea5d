/*
 * Turns the bytes of a framed connection into calls on the sink. feed() gives them to m_frames and
 * passes each frame that comes out to take(), which routes it by type and splits a Message payload
 * into tag and rest. Once a fault has set m_ended, feed() refuses further bytes.
 */
#include "core/channel/FramedChannel.h"

#include "core/channel/Receiver.h"
#include "core/wire/Utf8Cut.h"

#include <QString>

bool FramedChannel::feed(const QByteArray& bytes) {
    if (m_ended)
        return false;
    QString error;
    const bool fed = m_frames.feed(bytes, &error);
    Frame frame;
    bool found = false;
    while (m_frames.next(&frame)) {
        take(frame);
        found = true;
    }
    if (!fed) {
        // Whatever came before the fault is still told, then the fault.
        m_ended = true;
        // m_ended is already set here, so a feed() made from within this callback returns at once.
        m_sink.onBroken(error);
        found = true;
    }
    return found;
}

void FramedChannel::take(Frame& frame) {
    switch (frame.type) {
    case FrameType::Hello:
        m_sink.onHello(frame.payload);
        return;
    case FrameType::FileData:
        m_sink.onFileData(frame.payload);
        return;
    case FrameType::ResumeFrom:
    case FrameType::Starting:
    case FrameType::FileCheck:
        m_sink.onTransferFrame(frame.type, frame.payload);
        return;
    case FrameType::Message:
        break;
    }
    if (frame.payload.isEmpty())
        return; // says nothing, and nothing is shown
    const Protocol::Split split = Protocol::split(frame.payload);
    // A tag with no blank after it counts as None, so its whole payload is reported as ignored
    // below.
    const Protocol::Tag tag = split.hasBlank ? Protocol::classify(split.tag) : Protocol::Tag::None;
    const bool named = tag != Protocol::Tag::Message && tag != Protocol::Tag::None;
    // The limit is compared with the whole payload, tag and blank included.
    const qsizetype limit =
        named ? Receiver::MaxNamedMessageBytes : Receiver::DefaultMaxMessageBytes;
    if (tag == Protocol::Tag::Message && frame.payload.size() > limit) {
        // A chat message too long to show whole: its first part, then what was cut.
        const qsizetype cut = utf8CutBefore(frame.payload, limit, split.tag.size() + 1);
        // Splitting the shortened payload again keeps the bytes past the cut out of the rest.
        m_sink.onMessage(tag, Protocol::split(frame.payload.left(cut)).rest);
        m_sink.onCutShort(frame.payload.size() - cut);
        return;
    }
    if (tag == Protocol::Tag::None || frame.payload.size() > limit) {
        m_sink.onIgnored(frame.payload.size());
        return;
    }
    m_sink.onMessage(tag, split.rest);
}
