#include "core/wire/GrowingText.h"

#include "core/wire/TagMark.h"
#include "core/wire/TextCodec.h"

#include <QStringDecoder>

#include <algorithm>

namespace {

// How many bytes at the end of bytes begin a UTF-8 character whose remaining
// bytes have not come yet (0 to 3).
qsizetype unfinishedUtf8(const QByteArray& bytes, qsizetype from) {
    const qsizetype n = bytes.size();
    for (qsizetype back = 1; back <= 3 && n - back >= from; ++back) {
        const auto b = static_cast<unsigned char>(bytes.at(n - back));
        if ((b & 0xC0) == 0x80)
            continue; // a continuation byte: look further back for its lead
        const qsizetype need = (b & 0xE0) == 0xC0   ? 2
                               : (b & 0xF0) == 0xE0 ? 3
                               : (b & 0xF8) == 0xF0 ? 4
                                                    : 1;
        return need > back ? back : 0;
    }
    return 0;
}

qsizetype commonPrefix(QStringView a, QStringView b) {
    const qsizetype n = std::min(a.size(), b.size());
    qsizetype i = 0;
    while (i < n && a.at(i) == b.at(i))
        ++i;
    return i;
}

} // namespace

QString GrowingText::start(const QByteArray& bytes) {
    *this = GrowingText();
    return append(bytes).added;
}

GrowingText::Change GrowingText::append(const QByteArray& bytes) {
    m_bytes.append(bytes);
    // The part of the text that may change: from the settled point on.
    qsizetype redoFrom = m_settled;
    if (m_utf8) {
        const qsizetype tail = unfinishedUtf8(m_bytes, m_bytesDecoded);
        const QByteArray whole =
            m_bytes.mid(m_bytesDecoded, m_bytes.size() - m_bytesDecoded - tail);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString fresh = utf8.decode(whole);
        if (utf8.hasError()) {
            // Not UTF-8 after all: the whole message is read as Windows-1252.
            m_utf8 = false;
            m_decoded = TextCodec::decodeWindows1252(m_bytes);
            m_bytesDecoded = m_bytes.size();
            m_charsDecoded = m_decoded.size();
            redoFrom = 0;
        } else {
            m_decoded.truncate(m_charsDecoded); // an unfinished character shown before
            m_decoded.append(fresh);
            m_charsDecoded = m_decoded.size();
            m_bytesDecoded = m_bytes.size() - tail;
            m_decoded.append(TextCodec::decodeWindows1252(m_bytes.right(tail)));
            redoFrom = std::min(redoFrom, m_charsDecoded - fresh.size());
        }
    } else {
        m_decoded.append(TextCodec::decodeWindows1252(bytes));
        m_bytesDecoded = m_bytes.size();
        m_charsDecoded = m_decoded.size();
    }
    // What was settled before redoFrom shows as it did; only the rest is read again.
    qsizetype shownFrom = m_shownSettled;
    if (redoFrom < m_settled) {
        shownFrom = TagMark::unmark(m_decoded.left(redoFrom)).size();
    }
    const QString tailShown = TagMark::unmark(m_decoded.mid(redoFrom));
    const qsizetype same = commonPrefix(QStringView(m_shown).mid(shownFrom), tailShown);
    Change change;
    change.keep = shownFrom + same;
    change.added = tailShown.mid(same);
    m_shown.truncate(change.keep);
    m_shown.append(change.added);
    // The new settled point, never past an unfinished character.
    m_settled = redoFrom + TagMark::settledUpTo(m_decoded.mid(redoFrom, m_charsDecoded - redoFrom));
    m_shownSettled =
        shownFrom + TagMark::unmark(m_decoded.mid(redoFrom, m_settled - redoFrom)).size();
    return change;
}
