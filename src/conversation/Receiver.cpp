#include "conversation/Receiver.h"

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

} // namespace

Receiver::Receiver(Sink& sink, qint64 quietMs, qsizetype maxMessageBytes)
    : m_sink(sink), m_quietMs(quietMs), m_maxMessageBytes(maxMessageBytes) {}

void Receiver::feed(const QByteArray& bytes, qint64 nowMs) {
    m_lastArrival = nowMs;
    if (bytes.isEmpty())
        return;
    // The common case of a transfer: file bytes with nothing held before them
    // go straight on, without a copy.
    if (!m_processing && m_fileAt >= 0 && m_start == m_buffer.size()) {
        const qint64 n = std::min<qint64>(m_fileDue, bytes.size());
        m_fileDue -= n;
        if (m_fileDue == 0)
            m_fileAt = -1;
        const QByteArray tail = n < bytes.size() ? bytes.mid(n) : QByteArray();
        m_sink.onFileData(n == bytes.size() ? bytes : bytes.left(n));
        if (tail.isEmpty())
            return;
        m_buffer.append(tail);
    } else {
        m_buffer.append(bytes);
    }
    process(false);
}

void Receiver::poll(qint64 nowMs) {
    if (hasPending() && nowMs >= quietDeadline())
        process(true);
}

void Receiver::flush() {
    process(true);
}

void Receiver::reset() {
    m_buffer.clear();
    m_start = 0;
    m_scanFrom = 0;
    m_fileAt = -1;
    m_fileDue = 0;
    m_ignoredRun = 0;
    m_wantFinal = false;
}

void Receiver::expectFileBytes(qint64 count) {
    if (count <= 0)
        return;
    // Whatever has arrived so far was sent before the peer could know of the
    // acceptance, so it is messages; the file's bytes come after it.
    m_fileAt = m_buffer.size();
    m_fileDue = count;
    process(false);
}

qint64 Receiver::cancelFileBytes() {
    const qint64 due = m_fileDue;
    m_fileDue = 0;
    m_fileAt = -1;
    m_scanFrom = 0;
    return due;
}

bool Receiver::hasPending() const {
    if (m_ignoredRun > 0)
        return true;
    const qsizetype end = m_fileAt >= 0 ? m_fileAt : m_buffer.size();
    return end > m_start;
}

void Receiver::process(bool final) {
    m_wantFinal = m_wantFinal || final;
    if (m_processing)
        return; // the loop below is running further up the stack and takes it
    m_processing = true;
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
        if (!takeMessage(end, m_wantFinal || fileAhead))
            break;
    }
    if (m_wantFinal)
        reportIgnored();
    m_wantFinal = false;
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
    m_sink.onFileData(piece);
    return true;
}

bool Receiver::takeMessage(qsizetype end, bool final) {
    if (end <= m_start)
        return false;
    const KnownTag* tag = tagAt(m_buffer, m_start, end);
    if (!tag) {
        if (!final && partialTagAt(m_buffer, m_start, end))
            return false; // the start of a tag; the rest is still on its way
        return dropUntilTag(end, final);
    }
    reportIgnored();

    const qsizetype tagLength = lengthWithBlank(*tag);
    const qsizetype from = std::max(m_start + tagLength, m_scanFrom - (kLongestTag - 1));
    qsizetype next = findTag(m_buffer, from, end);
    if (next < 0) {
        if (!final) {
            m_scanFrom = end;
            // The last bytes may be the beginning of the next tag, and so not
            // part of this message: only what comes before them counts.
            if (end - (kLongestTag - 1) - m_start > m_maxMessageBytes) {
                // Over-long: drop what has come of it; what follows is dropped
                // too until a tag begins.
                const qsizetype cut = end - (kLongestTag - 1);
                m_ignoredRun += cut - m_start;
                m_start = cut;
                m_scanFrom = 0;
            }
            return false;
        }
        next = end;
    }
    const qsizetype length = next - m_start;
    if (length > m_maxMessageBytes) {
        m_ignoredRun += length;
        m_start = next;
        m_scanFrom = 0;
        return true;
    }
    const QByteArray rest = m_buffer.mid(m_start + tagLength, length - tagLength);
    m_start = next;
    m_scanFrom = 0;
    m_sink.onMessage(tag->tag, rest);
    return true;
}

bool Receiver::dropUntilTag(qsizetype end, bool final) {
    const qsizetype from = std::max(m_start + 1, m_scanFrom - (kLongestTag - 1));
    const qsizetype next = findTag(m_buffer, from, end);
    if (next >= 0) {
        m_ignoredRun += next - m_start;
        m_start = next;
        m_scanFrom = 0;
        return true;
    }
    if (final) {
        m_ignoredRun += end - m_start;
        m_start = end;
        m_scanFrom = 0;
        return false;
    }
    // Keep only what could be the beginning of a tag.
    const qsizetype cut = end - (kLongestTag - 1);
    if (cut > m_start) {
        m_ignoredRun += cut - m_start;
        m_start = cut;
    }
    m_scanFrom = end;
    return false;
}

void Receiver::reportIgnored() {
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
