#include "core/session/StreamReading.h"

#include "core/platform/Clock.h"
#include "core/platform/Stream.h"

#include <algorithm>

StreamReading::StreamReading(Stream& stream, Clock& clock, Hooks hooks)
    : m_stream(stream), m_clock(clock), m_hooks(std::move(hooks)), m_receiver(*this) {
    m_quietTimer.setSingleShot(true);
    // The quiet time is part of every message's delay: a coarse timer may fire
    // up to 5 % late.
    m_quietTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_quietTimer, &QTimer::timeout, this, &StreamReading::checkQuiet);
}

void StreamReading::reset() {
    m_receiver.reset();
}

void StreamReading::beginFramed() {
    m_framed.emplace(static_cast<InboundSink&>(*this));
}

void StreamReading::endPlainOrFramed() {
    m_framed.reset();
}

void StreamReading::endFramed() {
    if (m_framed)
        m_framed->end();
}

void StreamReading::dataArrived() {
    if (m_hooks.waiting()) {
        m_unread = true;
        return;
    }
    // What it finds is shown in a turn of its own (the receiver's findings
    // schedule it), with whatever else comes before that turn.
    read();
}

void StreamReading::readUnread() {
    if (m_unread && m_hooks.connected())
        read();
}

void StreamReading::readToEnd() {
    read();
    m_receiver.flush();
}

void StreamReading::read() {
    m_unread = false;
    const QByteArray bytes = m_stream.GetData();
    if (bytes.isEmpty())
        return;
    if (m_framed) {
        if (m_framed->feed(bytes))
            m_hooks.due();
        return;
    }
    // The waits follow the link's round trip, as the kernel sees it now.
    const Stream::LinkInfo link = m_stream.linkInfo();
    if (link.valid)
        m_receiver.setTiming(
            Receiver::timingFor(link.rttUs, link.rttVarUs, link.rtoUs, link.receiveSegmentBytes));
    m_receiver.feed(bytes, m_clock.nowMs());
    scheduleQuiet();
}

void StreamReading::scheduleQuiet() {
    const qint64 deadline = m_receiver.deadline();
    if (deadline < 0) {
        m_quietTimer.stop();
        return;
    }
    const qint64 wait = std::max<qint64>(0, deadline - m_clock.nowMs());
    m_quietTimer.start(
        int(std::min<qint64>(wait, Receiver::MaxSegmentWaitMs + Receiver::NickWaitMs)));
}

void StreamReading::checkQuiet() {
    // Bytes that came while earlier messages waited to be shown have not been
    // read yet: the line was not quiet. The time counts again once they are.
    if (m_unread)
        return;
    m_receiver.poll(m_clock.nowMs());
    scheduleQuiet();
    m_hooks.quiet();
}

// The plain receiver's findings are each due at once; the framed channel's
// once the frames read have all been handed on.
void StreamReading::onMessage(Protocol::Tag tag, const QByteArray& rest) {
    m_hooks.found(Finding(Finding::Kind::Message, tag, rest));
    m_hooks.due();
}

void StreamReading::onContinued(const QByteArray& bytes) {
    m_hooks.found(Finding(Finding::Kind::Continued, Protocol::Tag::None, bytes));
    m_hooks.due();
}

void StreamReading::onFileData(const QByteArray& bytes) {
    m_hooks.found(Finding(Finding::Kind::FileData, Protocol::Tag::None, bytes));
    m_hooks.due();
}

void StreamReading::onIgnored(qint64 byteCount) {
    m_hooks.found(Finding(Finding::Kind::Ignored, Protocol::Tag::None, QByteArray(), byteCount));
    m_hooks.due();
}

void StreamReading::onCutShort(qint64 byteCount) {
    m_hooks.found(Finding(Finding::Kind::CutShort, Protocol::Tag::None, QByteArray(), byteCount));
    m_hooks.due();
}

void StreamReading::onHello(const QByteArray& payload) {
    m_hooks.found(Finding(Finding::Kind::Hello, Protocol::Tag::None, payload));
}

void StreamReading::onTransferFrame(FrameType type, const QByteArray& payload) {
    m_hooks.found(Finding::transferFrame(type, payload));
}

void StreamReading::onBroken(const QString& error) {
    // Whatever came before the fault is still shown, then the end.
    m_hooks.broken();
    m_hooks.found(Finding::ended({StatusEvent::Kind::SessionFault, {}, error}, true));
}

void StreamReading::feedWaiting() {
    // Bytes that have come and are not yet read (they wait while earlier
    // messages are shown) were sent before the peer had our answer: they are
    // messages, whatever comes after them.
    if (m_hooks.connected())
        read();
}

bool StreamReading::countsFileBytes(qint64 count) {
    return m_hooks.countsFileBytes(count);
}
