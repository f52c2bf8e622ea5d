#include "core/channel/Receiver.h"

#include "core/wire/Utf8Cut.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {

using Protocol::KnownTag;

// A message begins with a known tag and its blank.
constexpr qsizetype lengthWithBlank(const KnownTag& t) {
    return qsizetype(std::char_traits<char>::length(t.text)) + 1;
}

constexpr qsizetype kLongestTag = [] {
    qsizetype longest = 0;
    for (const KnownTag& t : Protocol::KnownTags)
        longest = std::max(longest, lengthWithBlank(t));
    return longest;
}();

// True when the n bytes at `at` are the first n bytes of the tag and its blank.
bool startsLike(const char* at, qsizetype n, const KnownTag& t) {
    const qsizetype textLength = lengthWithBlank(t) - 1;
    if (std::memcmp(at, t.text, size_t(std::min(n, textLength))) != 0)
        return false;
    return n <= textLength || at[textLength] == ' ';
}

// The known tag with its blank that begins at pos and ends before end, if any.
const KnownTag* tagAt(const QByteArray& buffer, qsizetype pos, qsizetype end) {
    if (pos >= end || buffer.at(pos) != '[')
        return nullptr;
    for (const KnownTag& t : Protocol::KnownTags) {
        const qsizetype length = lengthWithBlank(t);
        if (end - pos >= length && startsLike(buffer.constData() + pos, length, t))
            return &t;
    }
    return nullptr;
}

// True when the bytes from pos to end are the beginning of a known tag and its blank.
bool partialTagAt(const QByteArray& buffer, qsizetype pos, qsizetype end) {
    const qsizetype n = end - pos;
    if (n <= 0)
        return false;
    for (const KnownTag& t : Protocol::KnownTags) {
        if (n < lengthWithBlank(t) && startsLike(buffer.constData() + pos, n, t))
            return true;
    }
    return false;
}

// The first position in [from, end) where a known tag with its blank begins, or -1.
qsizetype findTag(const QByteArray& buffer, qsizetype from, qsizetype end) {
    const char* data = buffer.constData();
    for (qsizetype p = from; p < end; ++p) {
        const void* hit = std::memchr(data + p, '[', size_t(end - p));
        if (!hit)
            return -1;
        p = static_cast<const char*>(hit) - data;
        if (tagAt(buffer, p, end))
            return p;
    }
    return -1;
}

// The earliest position in [from, end) from which the bytes to the end are
// the beginning of a known tag; end when there is none.
qsizetype trailingTagStart(const QByteArray& buffer, qsizetype from, qsizetype end) {
    for (qsizetype p = std::max(from, end - (kLongestTag - 1)); p < end; ++p) {
        if (buffer.at(p) == '[' && partialTagAt(buffer, p, end))
            return p;
    }
    return end;
}

// A message whose text tells something and cannot be continued once acted on.
bool carriesText(Protocol::Tag tag) {
    for (const Protocol::KnownTag& known : Protocol::KnownTags)
        if (known.tag == tag)
            return known.carriesText;
    return false;
}

qint64 msFromUs(qint64 us) {
    return (us + 999) / 1000;
}

} // namespace

Receiver::Timing Receiver::timingFor(qint64 rttUs, qint64 rttVarUs, qint64 rtoUs,
                                     qint64 segmentBytes) {
    Timing timing;
    if (rttUs > 0) {
        const qint64 quiet = msFromUs(2 * rttUs + 4 * std::max<qint64>(0, rttVarUs));
        timing.quietMs = std::clamp(quiet, MinQuietMs, MaxQuietMs);
    }
    const qint64 rto = rtoUs > 0 ? msFromUs(rtoUs) : DefaultSegmentWaitMs;
    timing.segmentWaitMs = std::clamp(rto, timing.quietMs, MaxSegmentWaitMs);
    timing.segmentBytes = std::max<qint64>(0, segmentBytes);
    return timing;
}

Receiver::Receiver(Sink& sink, qsizetype maxMessageBytes)
    : m_sink(sink), m_maxMessageBytes(maxMessageBytes) {}

void Receiver::feed(const QByteArray& bytes, qint64 nowMs) {
    m_lastArrival = nowMs;
    if (bytes.isEmpty())
        return;
    m_lastFeedFull = m_timing.segmentBytes > 0 && bytes.size() % m_timing.segmentBytes == 0;
    // The common case of a transfer: file bytes with nothing held before them
    // go straight on, without a copy.
    if (!m_processing && m_fileAt >= 0 && m_start == m_buffer.size()) {
        const qint64 n = std::min<qint64>(m_fileDue, bytes.size());
        m_fileDue -= n;
        if (m_fileDue == 0)
            m_fileAt = -1;
        m_continuable = false;
        const QByteArray tail = n < bytes.size() ? bytes.mid(n) : QByteArray();
        m_sink.onFileData(n == bytes.size() ? bytes : bytes.left(n));
        if (tail.isEmpty())
            return;
        m_buffer.append(tail);
    } else {
        m_buffer.append(bytes);
    }
    process(Mode::Arrival, nowMs);
}

void Receiver::poll(qint64 nowMs) {
    process(Mode::Poll, nowMs);
}

void Receiver::flush() {
    process(Mode::Flush, m_lastArrival);
}

void Receiver::reset() {
    m_buffer.clear();
    m_start = 0;
    m_scanFrom = 0;
    m_fileAt = -1;
    m_fileDue = 0;
    m_ignoredRun = 0;
    m_cutting = false;
    m_cutRun = 0;
    m_continuable = false;
    m_continuedBytes = 0;
    m_lastFeedFull = false;
}

void Receiver::expectFileBytes(qint64 count) {
    if (m_sink.countsFileBytes(count))
        return;
    if (count <= 0)
        return;
    // Whatever has arrived so far was sent before the peer could know of the
    // acceptance, so it is messages; the file's bytes come after it. That
    // includes what came and still waits to be read.
    m_sink.feedWaiting();
    m_fileAt = m_buffer.size();
    m_fileDue = count;
    process(Mode::Arrival, m_lastArrival);
}

bool Receiver::waited(qint64 ms) const {
    // While bytes arrive, only what needs no wait at all is taken.
    return m_mode == Mode::Flush || m_now >= m_lastArrival + ms;
}

// The bytes that came last ended a send: they ended in a segment shorter than
// a full one, which is sent only when nothing more was queued behind it.
bool Receiver::sendEnded() const {
    return m_timing.segmentBytes > 0 && !m_lastFeedFull;
}

qint64 Receiver::continuationWait() const {
    return sendEnded() ? 0 : m_timing.quietMs;
}

// How long a message at the end of the bytes is waited for.
qint64 Receiver::waitForTagged(const KnownTag& tag, qsizetype end) const {
    const qint64 quiet = m_timing.quietMs;
    const qsizetype from = m_start + lengthWithBlank(tag);
    if (tag.tag == Protocol::Tag::Message) {
        // The nickname is shown as a header of its own and cannot be mended
        // by a continuation: wait for its ':'. After it, whatever comes late
        // continues the text.
        const bool nickEnded =
            std::memchr(m_buffer.constData() + from, ':', size_t(end - from)) != nullptr;
        if (!nickEnded)
            return std::max({quiet, m_timing.segmentWaitMs, NickWaitMs});
        return sendEnded() ? 0 : quiet;
    }
    // A nickname or a file name cannot be mended once acted on: after a full
    // segment, the one surely coming is waited for.
    if (carriesText(tag.tag) && m_lastFeedFull)
        return std::max(quiet, m_timing.segmentWaitMs);
    return sendEnded() ? 0 : quiet;
}

qint64 Receiver::deadline() const {
    const bool fileAhead = m_fileAt >= 0;
    const qsizetype end = fileAhead ? m_fileAt : m_buffer.size();
    if (end > m_start) {
        if (const KnownTag* tag = tagAt(m_buffer, m_start, end))
            return m_lastArrival + waitForTagged(*tag, end);
        if (partialTagAt(m_buffer, m_start, end)) {
            if (m_continuable)
                return m_lastArrival + m_timing.segmentWaitMs;
        } else {
            return m_lastArrival + (m_continuable ? continuationWait() : m_timing.quietMs);
        }
    }
    // The rest of a chat message is told once it has surely ended: a late
    // segment of it would be told again.
    if (m_cutRun > 0)
        return m_lastArrival + m_timing.segmentWaitMs;
    if (m_ignoredRun > 0)
        return m_lastArrival + m_timing.quietMs;
    return -1;
}

void Receiver::process(Mode mode, qint64 nowMs) {
    if (m_processing) {
        // The loop below is running further up the stack and takes it.
        if (int(mode) > int(m_mode)) {
            m_mode = mode;
            m_now = nowMs;
        }
        return;
    }
    m_processing = true;
    m_mode = mode;
    m_now = nowMs;
    for (;;) {
        if (m_fileAt >= 0 && m_start >= m_fileAt) {
            if (!takeFileBytes())
                break;
            continue;
        }
        // Message bytes end where file bytes begin; a message that reaches
        // that point is complete.
        const bool fileAhead = m_fileAt >= 0;
        const qsizetype end = fileAhead ? m_fileAt : m_buffer.size();
        if (end <= m_start)
            break;
        if (!takeOne(end, fileAhead || m_mode == Mode::Flush))
            break;
    }
    if (waited(m_cutRun > 0 ? m_timing.segmentWaitMs : m_timing.quietMs))
        reportIgnored();
    compact();
    m_processing = false;
}

bool Receiver::takeFileBytes() {
    const qint64 n = std::min<qint64>(m_fileDue, m_buffer.size() - m_start);
    if (n <= 0)
        return false;
    const QByteArray piece = m_buffer.mid(m_start, n);
    m_start += n;
    m_fileDue -= n;
    m_fileAt = m_fileDue > 0 ? m_start : -1;
    m_scanFrom = 0;
    m_continuable = false;
    m_cutting = false;
    m_sink.onFileData(piece);
    return true;
}

// Hands on, or drops, what begins at m_start and ends before end; complete
// when nothing more can join those bytes. Returns whether it took anything.
bool Receiver::takeOne(qsizetype end, bool complete) {
    const KnownTag* tag = tagAt(m_buffer, m_start, end);
    if (tag) {
        reportIgnored();
        m_cutting = false; // the rest of a chat message ends where a tag begins
        return takeTagged(*tag, end, complete);
    }
    if (!complete && partialTagAt(m_buffer, m_start, end)) {
        // The beginning of a tag, whose rest is still on its way. After a chat
        // message it may be that message's own text: so it is taken once
        // nothing more has come for as long as a late segment would take.
        if (!m_continuable || !waited(m_timing.segmentWaitMs))
            return false;
        return takeContinuation(end, complete, true);
    }
    if (m_continuable)
        return takeContinuation(end, complete, false);
    return dropUntilTag(end, complete, m_cutting ? &m_cutRun : &m_ignoredRun);
}

bool Receiver::takeTagged(const KnownTag& tag, qsizetype end, bool complete) {
    const qsizetype tagLength = lengthWithBlank(tag);
    if (tag.tag == Protocol::Tag::SendFileYes || tag.tag == Protocol::Tag::SendFileNo) {
        // An answer has nothing after its blank: it is acted on at once,
        // without waiting for the line to go quiet.
        m_start += tagLength;
        m_scanFrom = 0;
        m_continuable = false;
        m_sink.onMessage(tag.tag, QByteArray());
        return true;
    }
    // A nickname or a file name is short: one far longer is no message.
    const qsizetype limit = carriesText(tag.tag) ? std::min(m_maxMessageBytes, MaxNamedMessageBytes)
                                                 : m_maxMessageBytes;
    const qsizetype from = std::max(m_start + tagLength, m_scanFrom - (kLongestTag - 1));
    qsizetype next = findTag(m_buffer, from, end);
    if (next < 0) {
        next = end;
        if (!complete) {
            m_scanFrom = end;
            // The last bytes may be the beginning of the next tag, and so not
            // part of this message: only what comes before them counts.
            if (end - (kLongestTag - 1) - m_start > limit) {
                if (tag.tag == Protocol::Tag::Message) {
                    takeFirstPart(tagLength);
                    return true;
                }
                // Over-long: drop what has come of it; what follows is dropped
                // too until a tag begins.
                const qsizetype cut = end - (kLongestTag - 1);
                m_ignoredRun += cut - m_start;
                m_start = cut;
                m_scanFrom = 0;
                m_continuable = false;
                return false;
            }
            if (!waited(waitForTagged(tag, end)))
                return false;
            // What has come is handed on; the beginning of a tag after it waits.
            next = trailingTagStart(m_buffer, m_start + tagLength, end);
        }
    }
    const qsizetype length = next - m_start;
    m_scanFrom = 0;
    if (length > limit && tag.tag == Protocol::Tag::Message) {
        takeFirstPart(tagLength);
        return true;
    }
    if (length > limit) {
        m_ignoredRun += length;
        m_start = next;
        m_continuable = false;
        return true;
    }
    const QByteArray rest = m_buffer.mid(m_start + tagLength, length - tagLength);
    m_start = next;
    m_continuable = tag.tag == Protocol::Tag::Message;
    m_cutting = false;
    m_continuedBytes = length;
    m_sink.onMessage(tag.tag, rest);
    return true;
}

// The chat message at m_start is longer than the size limit: its first part
// is handed on; what follows it up to the next tag is its rest (takeOne).
void Receiver::takeFirstPart(qsizetype tagLength) {
    const qsizetype cut = utf8CutBefore(m_buffer, m_start + m_maxMessageBytes, m_start + tagLength);
    const QByteArray first = m_buffer.mid(m_start + tagLength, cut - m_start - tagLength);
    m_start = cut;
    m_scanFrom = 0;
    m_continuable = false;
    m_cutting = true;
    m_sink.onMessage(Protocol::Tag::Message, first);
}

// The continuation at m_start would take the chat message past the size
// limit: what fits is handed on, the rest is its rest.
void Receiver::cutContinuation() {
    const qsizetype room = std::max<qsizetype>(0, m_maxMessageBytes - m_continuedBytes);
    const qsizetype cut = utf8CutBefore(m_buffer, m_start + room, m_start);
    const QByteArray fits = m_buffer.mid(m_start, cut - m_start);
    m_start = cut;
    m_scanFrom = 0;
    m_continuable = false;
    m_cutting = true;
    m_continuedBytes += fits.size();
    if (!fits.isEmpty())
        m_sink.onContinued(fits);
}

// Bytes at m_start that continue the last chat message; toTheEnd takes the
// beginning of a tag at the end as text too.
bool Receiver::takeContinuation(qsizetype end, bool complete, bool toTheEnd) {
    const qsizetype from = std::max(m_start + 1, m_scanFrom - (kLongestTag - 1));
    qsizetype next = findTag(m_buffer, from, end);
    if (next < 0) {
        next = end;
        if (!complete) {
            m_scanFrom = end;
            if (m_continuedBytes + (end - (kLongestTag - 1) - m_start) > m_maxMessageBytes) {
                // The whole message would be over-long: the rest of it is dropped.
                cutContinuation();
                return true;
            }
            if (!waited(toTheEnd ? m_timing.segmentWaitMs : continuationWait()))
                return false;
            if (!toTheEnd)
                next = trailingTagStart(m_buffer, m_start + 1, end);
        }
    }
    const qsizetype length = next - m_start;
    m_scanFrom = 0;
    if (m_continuedBytes + length > m_maxMessageBytes) {
        cutContinuation();
        return true;
    }
    const QByteArray bytes = m_buffer.mid(m_start, length);
    m_start = next;
    m_continuedBytes += length;
    m_sink.onContinued(bytes);
    return true;
}

// Drops what begins at m_start up to the next tag, counting it in *run.
bool Receiver::dropUntilTag(qsizetype end, bool complete, qint64* run) {
    const qsizetype from = std::max(m_start + 1, m_scanFrom - (kLongestTag - 1));
    const qsizetype next = findTag(m_buffer, from, end);
    if (next >= 0) {
        *run += next - m_start;
        m_start = next;
        m_scanFrom = 0;
        return true;
    }
    // Keep only what could be the beginning of a tag.
    const qsizetype keep = complete ? end : trailingTagStart(m_buffer, m_start + 1, end);
    *run += keep - m_start;
    m_start = keep;
    m_scanFrom = complete ? 0 : end;
    return false;
}

void Receiver::reportIgnored() {
    // The rest of a chat message comes before any bytes that were no message.
    if (m_cutRun > 0) {
        const qint64 n = m_cutRun;
        m_cutRun = 0;
        m_sink.onCutShort(n);
    }
    if (m_ignoredRun == 0)
        return;
    const qint64 n = m_ignoredRun;
    m_ignoredRun = 0;
    m_sink.onIgnored(n);
}

void Receiver::compact() {
    if (m_start == 0)
        return;
    if (m_start == m_buffer.size()) {
        m_buffer.clear();
    } else if (m_start >= 64 * 1024 && m_start * 2 >= m_buffer.size()) {
        m_buffer.remove(0, m_start);
    } else {
        return;
    }
    if (m_fileAt >= 0)
        m_fileAt = std::max<qsizetype>(0, m_fileAt - m_start);
    m_scanFrom = std::max<qsizetype>(0, m_scanFrom - m_start);
    m_start = 0;
}
