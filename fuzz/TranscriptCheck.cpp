#include "TranscriptCheck.h"

#include "ReceiveHarness.h"
#include "core/wire/PeerText.h"
#include "text/ColorRef.h"

#include <QFont>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextFragment>
#include <QTextImageFormat>

#include <algorithm>
#include <memory>

namespace {

// The format without the transcript's marks of display-only changes.
QTextCharFormat withoutMarks(QTextCharFormat format) {
    const auto properties = format.properties();
    for (auto it = properties.cbegin(); it != properties.cend(); ++it) {
        if (it.key() >= QTextFormat::UserProperty)
            format.clearProperty(it.key());
    }
    return format;
}

bool isBreak(QChar ch) {
    return ch == u'\r' || ch == u'\n' || ch == QChar::ParagraphSeparator;
}

// A peer's text as it came, as the document gives it back: each line break (a
// CR LF counted once, U+2029 included) ends a paragraph; the two characters a
// text document takes as frame marks cannot be held and show as U+FFFD.
// afterCarriage: the character before the text was a CR.
void appendPeerText(QString& out, QStringView text, bool afterCarriage) {
    for (const QChar ch : text) {
        const bool skip = afterCarriage && ch == u'\n';
        afterCarriage = ch == u'\r';
        if (skip)
            continue;
        if (isBreak(ch))
            out.append(u'\n');
        else if (ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1)
            out.append(QChar(QChar::ReplacementCharacter));
        else
            out.append(ch);
    }
}

// A status line as given, each line break (a CR LF counted once) ending a
// paragraph, frame marks shown as U+FFFD.
void appendStatusText(QString& out, QStringView text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar ch = text.at(i);
        if (ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1) {
            out.append(QChar(QChar::ReplacementCharacter));
            continue;
        }
        if (!isBreak(ch)) {
            out.append(ch);
            continue;
        }
        out.append(u'\n');
        if (ch == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
    }
}

QString firstDifference(const QString& expected, const QString& shown) {
    qsizetype i = 0;
    while (i < expected.size() && i < shown.size() && expected.at(i) == shown.at(i))
        ++i;
    const qsizetype from = std::max<qsizetype>(0, i - 40);
    return QStringLiteral("character %1 of %2 / %3\n  expected: %4\n  shown:    %5")
        .arg(QString::number(i), QString::number(expected.size()), QString::number(shown.size()),
             expected.mid(from, 120), shown.mid(from, 120));
}

} // namespace

TranscriptCheck::TranscriptCheck() {
    m_kinds.push_back(Kind::Status); // the document's empty first block
}

void TranscriptCheck::blocksWritten(qsizetype before, Kind first, Kind rest) {
    const auto now = std::size_t(m_doc.blockCount());
    // A continuation may rewrite its line's later blocks: those kept keep their kind.
    m_kinds.resize(std::min({m_kinds.size(), now, std::size_t(before)}));
    for (std::size_t i = m_kinds.size(); i < now; ++i)
        m_kinds.push_back(i == std::size_t(before) ? first : rest);
}

void TranscriptCheck::startChatLine(const QString& strNick, const QString& text) {
    const qsizetype before = m_doc.blockCount();
    m_transcript.AddChat(strNick, text);
    blocksWritten(before, Kind::ChatFirst, Kind::ChatLater);
    m_headerNicks << strNick;
    m_expected += u'\n' + PeerText::oneLine(strNick) + QStringLiteral(":\t");
    m_open = true;
    m_openNick = strNick;
    m_openText = text;
    m_checkpoints = {Checkpoint{0, m_expected.size()}};
    appendPeerText(m_expected, text, false);
}

void TranscriptCheck::AddChat(const QString& strNick, const QString& text) {
    startChatLine(strNick, text);
}

void TranscriptCheck::ContinueChat(const QString& strNick, qsizetype keep, const QString& added) {
    // The transcript goes on with its last chat line only while nothing else was
    // written after it, under the same nickname, keeping no more than was shown.
    if (!m_open || strNick != m_openNick || keep < 0 || keep > m_openText.size()) {
        startChatLine(strNick, added);
        return;
    }
    const qsizetype before = m_doc.blockCount();
    m_transcript.ContinueChat(strNick, keep, added);
    blocksWritten(before, Kind::ChatLater, Kind::ChatLater);
    // Only the text from the last write that began at or before keep changes.
    if (keep < m_openText.size()) {
        while (m_checkpoints.back().textIndex > keep)
            m_checkpoints.pop_back();
    } else {
        m_checkpoints.push_back({m_openText.size(), m_expected.size()});
    }
    const Checkpoint from = m_checkpoints.back();
    m_openText.truncate(keep);
    m_openText += added;
    m_expected.truncate(from.expected);
    appendPeerText(m_expected, QStringView(m_openText).mid(from.textIndex),
                   from.textIndex > 0 && m_openText.at(from.textIndex - 1) == u'\r');
}

void TranscriptCheck::AddSysMessage(const QString& strText, quint32 lngColor) {
    const qsizetype before = m_doc.blockCount();
    m_transcript.AddSysMessage(strText, lngColor);
    blocksWritten(before, Kind::Status, Kind::Status);
    if (!m_colors.contains(lngColor))
        m_colors << lngColor;
    appendStatusText(m_expected, strText);
    m_open = false;
}

void TranscriptCheck::check() {
    const QString shown = Transcript::plainText(m_doc);
    if (shown != m_expected)
        harnessCheck(false, "the transcript does not hold the texts given to it, as they came",
                     firstDifference(m_expected, shown));

    const QTextCharFormat header = Transcript::headerFormat();
    QList<QTextCharFormat> statuses;
    for (const quint32 color : m_colors)
        statuses << Transcript::statusFormat(color);
    harnessCheck(
        m_kinds.size() == std::size_t(m_doc.blockCount()),
        "the transcript's blocks are not those its writes made",
        QStringLiteral("%1 blocks, %2 written").arg(m_doc.blockCount()).arg(m_kinds.size()));
    const auto firsts = std::count(m_kinds.begin(), m_kinds.end(), Kind::ChatFirst);
    harnessCheck(
        firsts == m_headerNicks.size(), "the transcript does not start one paragraph per chat line",
        QStringLiteral("%1 first paragraphs, %2 chat lines").arg(firsts).arg(m_headerNicks.size()));

    qsizetype headerIndex = 0;
    std::size_t number = 0;
    // Where a failure is: built only for the report, as the checks pass by far
    // the most often.
    const auto where = [&number](const QTextBlock& block) {
        return QStringLiteral("block %1: ").arg(number) + block.text().left(200);
    };
    const auto what = [&where](const QTextBlock& block, const QTextFragment& fragment) {
        return where(block) + QStringLiteral("\n  fragment: ") + fragment.text().left(200);
    };
    for (QTextBlock block = m_doc.begin(); block.isValid(); block = block.next(), ++number) {
        const Kind kind = m_kinds[number];
        if (kind == Kind::ChatFirst) {
            const QString nick = m_headerNicks.at(headerIndex++);
            if (!block.text().startsWith(PeerText::isolatedLine(nick) + QStringLiteral(":\t")))
                harnessCheck(false, "a chat line does not start with its nickname", where(block));
        } else if (kind == Kind::ChatLater) {
            const QTextBlockFormat paragraph = block.blockFormat();
            if (paragraph.leftMargin() + paragraph.textIndent() < 1.0)
                harnessCheck(false, "a later paragraph of a chat line starts at the margin",
                             where(block));
        }
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.isImageFormat())
                harnessCheck(false, "the transcript shows a picture", what(block, fragment));
            if (format.isAnchor() || !format.anchorHref().isEmpty() ||
                !format.anchorNames().isEmpty())
                harnessCheck(false, "the transcript holds a link", what(block, fragment));
            const QTextCharFormat own = withoutMarks(format);
            if (own != header && !statuses.contains(own))
                harnessCheck(false, "a character of the transcript has a format of its own",
                             what(block, fragment));
        }
    }

    // Copy and Save As undo the display-only marks: the text stays the same.
    // (Undone here in the document itself, which is written no more.)
    Transcript::restore(m_doc);
    const QString restored = Transcript::plainText(m_doc);
    if (restored != shown)
        harnessCheck(false, "undoing the transcript's marks changes its text",
                     firstDifference(shown, restored));
}
