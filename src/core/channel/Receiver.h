#pragma once

#include "core/channel/Inbound.h"
#include "core/wire/Protocol.h"

#include <QByteArray>
#include <QtGlobal>

// Turns the bytes of the connection back into what the peer sent. TCP delivers
// bytes, not sends: one read can hold two messages, and one message can come in
// many reads, some of them late (a lost segment is sent again a round trip or
// more later). So the bytes are kept in a buffer and cut into messages: a
// message starts at a known tag and its blank, and ends where the next known
// tag and blank begins. A message that ends at the end of the received bytes is
// handed on once its send has surely ended: its last segment was shorter than a
// full one (sent only when nothing was queued behind it), or, where the segment
// size is unknown, the line has been quiet for a while (or the connection has
// closed).
//
// Bytes that come after a chat message was handed on, and that begin with no
// known tag, continue that message: they are handed on as its continuation,
// and the size limit counts the whole continued message. A message that tells
// something with a text of its own (a join, a leave, an offer) cannot be
// continued once acted on: where its bytes end in a full segment, more are
// surely on their way, and they are waited for longer; its text is bounded.
// A chat message waits for the end of its nickname. An answer to an offer has
// no text: it ends with its blank and is acted on at once. The beginning of a
// tag at the end is kept until the rest of it comes.
//
// While a file transfer is accepted, exactly the offered number of bytes are
// file data, whatever they contain; what follows them is messages again.
//
// A chat message longer than the size limit, continued or not, is handed on
// up to the limit (never inside a character); the rest of it, up to the next
// tag, is dropped and counted apart: it was a message, too long to show.
//
// Bytes that begin with no known tag and continue no message are dropped and
// counted. Nothing is kept without bound. Time is given by the caller.
class Receiver {
public:
    // What it finds goes to the sink (see InboundSink), with two more calls:
    class Sink : public InboundSink {
    public:
        // The file's bytes are about to be expected: whatever has come and not
        // yet been fed is fed now, since the peer sent it before our answer.
        virtual void feedWaiting() {}
        // The next count bytes are the accepted file's. True when the sink
        // counts them itself (an encrypted session reads them from frames of
        // their own): the receiver then expects none.
        virtual bool countsFileBytes(qint64 count) {
            Q_UNUSED(count);
            return false;
        }
    };

    // How long to wait, from what the kernel knows of the link.
    struct Timing {
        qint64 quietMs = DefaultQuietMs;             // after the last byte of a message
        qint64 segmentWaitMs = DefaultSegmentWaitMs; // for a segment that is surely coming
        qint64 segmentBytes = 0;                     // the peer's full segment; 0: unknown
        bool operator==(const Timing&) const = default;
    };

    static constexpr qint64 DefaultQuietMs = 30;
    static constexpr qint64 DefaultSegmentWaitMs = 250;
    static constexpr qint64 MinQuietMs = 2;
    static constexpr qint64 MaxQuietMs = 1000;
    static constexpr qint64 MaxSegmentWaitMs = 3000;
    // A chat message whose nickname has not ended yet is waited for at least this long.
    static constexpr qint64 NickWaitMs = 1000;
    // A message longer than this is dropped (and counted as ignored bytes);
    // a chat message is cut here (onCutShort).
    static constexpr qsizetype DefaultMaxMessageBytes = 1024 * 1024;
    // The same for a join, leave, nickname clash or offer: a nickname or a
    // file name is never that long.
    static constexpr qsizetype MaxNamedMessageBytes = 8 * 1024;

    // The quiet time is twice the smoothed round trip and four times its
    // variance, within [MinQuietMs, MaxQuietMs]; a late segment is waited for
    // a retransmission timeout, within [quiet, MaxSegmentWaitMs]. Figures in
    // microseconds; 0 or less where unknown.
    static Timing timingFor(qint64 rttUs, qint64 rttVarUs, qint64 rtoUs, qint64 segmentBytes);

    explicit Receiver(Sink& sink, qsizetype maxMessageBytes = DefaultMaxMessageBytes);

    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }
    qint64 quietMs() const { return m_timing.quietMs; }

    // Bytes as they arrived, at the monotonic time nowMs.
    void feed(const QByteArray& bytes, qint64 nowMs);
    // Hands on what has waited long enough by nowMs.
    void poll(qint64 nowMs);
    // The connection has closed or is closing: hand on everything held now.
    void flush();
    // Forgets everything held, without handing it on (a new connection).
    void reset();

    // The next count bytes are file data. A message still waiting for the quiet
    // time is complete now, since everything after it is the file's.
    void expectFileBytes(qint64 count);
    qint64 fileBytesDue() const { return m_fileDue; }

    // When poll() has something to do next, or -1 when nothing waits for time.
    qint64 deadline() const;
    // Bytes held and not yet handed on.
    qsizetype bufferedBytes() const { return m_buffer.size() - m_start; }

private:
    enum class Mode { Arrival, Poll, Flush };

    void process(Mode mode, qint64 nowMs);
    bool takeFileBytes();
    bool takeOne(qsizetype end, bool complete);
    bool takeTagged(const Protocol::KnownTag& tag, qsizetype end, bool complete);
    bool takeContinuation(qsizetype end, bool complete, bool toTheEnd);
    bool dropUntilTag(qsizetype end, bool complete, qint64* run);
    void takeFirstPart(qsizetype tagLength);
    void cutContinuation();
    qint64 waitForTagged(const Protocol::KnownTag& tag, qsizetype end) const;
    bool waited(qint64 ms) const;
    bool sendEnded() const;
    qint64 continuationWait() const;
    void reportIgnored();
    void compact();

    Sink& m_sink;
    const qsizetype m_maxMessageBytes;
    Timing m_timing;
    QByteArray m_buffer;
    qsizetype m_start = 0;    // bytes before it are handed on
    qsizetype m_scanFrom = 0; // searched for the next tag up to here
    qsizetype m_fileAt = -1;  // where file bytes begin in m_buffer, -1 when none are due
    qint64 m_fileDue = 0;
    qint64 m_lastArrival = 0;
    bool m_lastFeedFull = false; // the last bytes that came ended in a full segment
    bool m_continuable = false;
    qsizetype m_continuedBytes = 0; // the last message's size so far
    qint64 m_ignoredRun = 0;
    // The last chat message went past the size limit: what follows it, up to
    // the next tag, is its rest (counted in m_cutRun), never a continuation.
    bool m_cutting = false;
    qint64 m_cutRun = 0;
    bool m_processing = false;
    Mode m_mode = Mode::Arrival; // of the processing under way
    qint64 m_now = 0;            // its time
};
