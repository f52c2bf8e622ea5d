#include "text/Transcript.h"

#include "core/wire/PeerText.h"
#include "text/ColorRef.h"

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>

#include <algorithm>

namespace {

// The window design assumes 15 twips per pixel.
constexpr qreal kTwipsPerPixel = 15.0;
constexpr qreal kIndentPixels = Transcript::HangingIndentTwips / kTwipsPerPixel;

// On a character: what it stands for in the text as it came ("" for nothing).
constexpr int kStandsFor = QTextFormat::UserProperty + 1;
// On a block: it goes on with the paragraph of the block before it.
constexpr int kJoinsPrevious = QTextFormat::UserProperty + 2;
// On the first block: it tells that older lines were removed.
constexpr int kRemovedNotice = QTextFormat::UserProperty + 3;

constexpr quint32 kRed = StatusText::Red;

QTextCharFormat marked(QTextCharFormat format, const QString& standsFor) {
    format.setProperty(kStandsFor, standsFor);
    return format;
}

// Part of a status text, without the two characters a text document takes as
// frame marks: inserted, they would start a paragraph (a peer's file name
// could begin a status line of its own).
QString statusPiece(const QString& text, qsizetype from, qsizetype length) {
    QString piece = text.mid(from, length);
    piece.replace(QChar(0xFDD0), QChar(QChar::ReplacementCharacter));
    piece.replace(QChar(0xFDD1), QChar(QChar::ReplacementCharacter));
    return piece;
}

// Inserts a status text as text, never as markup: each line break (CR LF, LF
// or CR) starts a paragraph of its own.
void insertStatusLines(QTextCursor& cursor, const QString& text, const QTextCharFormat& format,
                       const QTextBlockFormat& paragraph) {
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        if (ch != u'\r' && ch != u'\n' && ch != QChar::ParagraphSeparator)
            continue;
        if (i > start)
            cursor.insertText(statusPiece(text, start, i - start), format);
        cursor.insertBlock(paragraph, format);
        if (ch == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        cursor.insertText(statusPiece(text, start, n - start), format);
}

} // namespace

Transcript::OneEdit::OneEdit(Transcript& transcript)
    : m_transcript(transcript), m_cursor(&transcript.m_doc) {
    ++m_transcript.m_editsOpen;
    m_cursor.beginEditBlock();
}

Transcript::OneEdit::~OneEdit() {
    m_cursor.endEditBlock();
    if (--m_transcript.m_editsOpen == 0)
        m_transcript.scheduleTrim();
}

QTextCharFormat Transcript::headerFormat() {
    QTextCharFormat format;
    format.setForeground(colorFromRef(ColorRefs::Blue));
    format.setFontFamilies({QStringLiteral("Arial")});
    format.setFontPointSize(8);
    format.setFontWeight(QFont::Bold);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    return format;
}

QTextCharFormat Transcript::statusFormat(quint32 color) {
    QTextCharFormat format;
    format.setForeground(colorFromRef(color));
    format.setFontWeight(QFont::Normal);
    format.setFontFamilies({QStringLiteral("Courier New")});
    format.setFontPointSize(10);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    return format;
}

Transcript::Transcript(QTextDocument& document, std::function<void()> follow)
    : m_doc(document), m_follow(std::move(follow)), m_header(headerFormat()) {
    // Every paragraph runs left to right, whatever its first letter: a paragraph
    // of the peer's cannot move to the other margin.
    m_firstParagraph.setLayoutDirection(Qt::LeftToRight);
    m_statusParagraph = m_firstParagraph;
    // A hanging indent: the header's paragraph starts at the margin, its further
    // lines and every later paragraph of the message 1400 twips to the right.
    m_firstParagraph.setLeftMargin(kIndentPixels);
    m_firstParagraph.setTextIndent(-kIndentPixels);
    m_laterParagraph = m_firstParagraph;
    m_laterParagraph.setTextIndent(0);
    m_trimTimer.setSingleShot(true);
    QObject::connect(&m_trimTimer, &QTimer::timeout, [this] { trimNow(); });
}

int Transcript::endPosition() const {
    return m_doc.characterCount() - 1;
}

int Transcript::beginChatLine(const QString& strNick) {
    QTextCursor cursor(&m_doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertBlock(m_firstParagraph, m_header);
    const int firstBlock = cursor.blockNumber();
    const QString nick = PeerText::oneLine(strNick);
    const bool isolated = PeerText::needsIsolate(nick);
    const QTextCharFormat isolate = marked(m_header, QString());
    if (isolated)
        cursor.insertText(QString(QChar(PeerText::FirstStrongIsolate)), isolate);
    cursor.insertText(nick, m_header);
    if (isolated)
        cursor.insertText(QString(QChar(PeerText::PopDirectionalIsolate)), isolate);
    cursor.insertText(QStringLiteral(":\t"), m_header);
    return firstBlock;
}

void Transcript::writePeerText(QStringView text, WriteState& state) {
    QTextCursor cursor(&m_doc);
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat isolate = marked(m_header, QString());
    const QTextCharFormat breakMark = marked(m_header, QStringLiteral("\n"));
    QTextBlockFormat joining = m_laterParagraph;
    joining.setProperty(kJoinsPrevious, true);
    // Text that can change directions is confined to its paragraph: each
    // block of it is an isolate of its own.
    const bool isolated = PeerText::needsIsolate(text);
    auto openIsolate = [&] {
        if (isolated)
            cursor.insertText(QString(QChar(PeerText::FirstStrongIsolate)), isolate);
    };
    auto closeIsolate = [&] {
        if (isolated)
            cursor.insertText(QString(QChar(PeerText::PopDirectionalIsolate)), isolate);
    };

    // Characters are gathered in runs of one kind, each inserted at once.
    QString run;
    bool runIsBreaks = false;
    auto flush = [&] {
        if (!run.isEmpty())
            cursor.insertText(run, runIsBreaks ? breakMark : m_header);
        run.clear();
    };
    auto append = [&](QChar ch, bool isBreak) {
        if (isBreak != runIsBreaks)
            flush();
        runIsBreaks = isBreak;
        run.append(ch);
    };
    auto newBlock = [&](const QTextBlockFormat& format) {
        flush();
        closeIsolate();
        cursor.insertBlock(format, m_header);
        openIsolate();
        state.blockChars = 0;
    };

    openIsolate();
    for (const QChar ch : text) {
        if (state.afterCarriage) {
            state.afterCarriage = false;
            if (ch == u'\n')
                continue; // the second half of a CR LF
        }
        const bool lineBreak = ch == u'\r' || ch == u'\n' || ch == QChar::ParagraphSeparator;
        if (lineBreak)
            state.afterCarriage = ch == u'\r';
        if (lineBreak && state.paragraphs < MaxParagraphs) {
            newBlock(m_laterParagraph);
            ++state.paragraphs;
            continue;
        }
        // A long paragraph goes on in a block of its own, never inside a character.
        if (state.blockChars >= MaxBlockChars && !ch.isLowSurrogate())
            newBlock(joining);
        if (lineBreak)
            append(QChar(PeerText::LineBreakMark), true);
        else if (ch.unicode() == 0xFDD0 || ch.unicode() == 0xFDD1) // a text control's frame marks
            append(QChar(QChar::ReplacementCharacter), false);
        else
            append(ch, false);
        ++state.blockChars;
    }
    flush();
    closeIsolate();
}

void Transcript::closeChatLine() {
    m_open = false;
    m_openText.clear();
    m_checkpoints.clear();
}

void Transcript::AddChat(const QString& strNick, const QString& plainText) {
    const OneEdit edit(*this);
    closeChatLine();
    beginChatLine(strNick);
    m_open = true;
    m_openNick = strNick;
    m_openText = plainText;
    m_openState = WriteState{};
    m_checkpoints.push_back({0, endPosition(), m_openState});
    writePeerText(plainText, m_openState);
    written();
}

void Transcript::ContinueChat(const QString& strNick, qsizetype keep, const QString& added) {
    const OneEdit edit(*this);
    if (!m_open || strNick != m_openNick || keep < 0 || keep > m_openText.size() ||
        m_checkpoints.empty()) {
        AddChat(strNick, added);
        return;
    }
    qsizetype from = m_openText.size();
    if (keep < m_openText.size()) {
        // Characters shown so far change (a character cut in two is whole now):
        // the writes from the last one that began at or before them are redone.
        auto it = std::find_if(m_checkpoints.rbegin(), m_checkpoints.rend(),
                               [keep](const Checkpoint& c) { return c.textIndex <= keep; });
        const Checkpoint redo = *it;
        m_checkpoints.erase(it.base(), m_checkpoints.end());
        QTextCursor cursor(&m_doc);
        cursor.setPosition(redo.position);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_openState = redo.state;
        from = redo.textIndex;
        m_openText.truncate(keep);
    } else {
        m_checkpoints.push_back({from, endPosition(), m_openState});
    }
    m_openText += added;
    writePeerText(QStringView(m_openText).mid(from), m_openState);
    written();
}

void Transcript::AddChat(const QString& strNick, const QTextDocumentFragment& richText) {
    const OneEdit edit(*this);
    closeChatLine();
    const int firstBlock = beginChatLine(strNick);
    QTextCursor cursor(&m_doc);
    cursor.movePosition(QTextCursor::End);
    cursor.insertFragment(richText);
    indentChatLine(firstBlock);
    written();
}

void Transcript::indentChatLine(int firstBlock) {
    QTextCursor cursor(m_doc.findBlockByNumber(firstBlock));
    cursor.mergeBlockFormat(m_firstParagraph);
    if (cursor.movePosition(QTextCursor::NextBlock)) {
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.mergeBlockFormat(m_laterParagraph);
    }
}

void Transcript::AddSysMessage(const QString& strText, quint32 lngColor) {
    const OneEdit edit(*this);
    closeChatLine();
    QTextCursor cursor(&m_doc);
    cursor.movePosition(QTextCursor::End);
    insertStatusLines(cursor, strText, statusFormat(lngColor), m_statusParagraph);
    written();
}

void Transcript::Clear() {
    m_trimTimer.stop();
    closeChatLine();
    m_doc.clear();
    if (m_follow)
        m_follow();
}

void Transcript::beginWrites() {
    if (m_writesOpen++ == 0) {
        m_writes.emplace(&m_doc);
        m_writes->beginEditBlock();
    }
}

void Transcript::endWrites() {
    if (m_writesOpen > 0 && --m_writesOpen == 0) {
        m_writes->endEditBlock();
        m_writes.reset();
        scheduleTrim();
    }
}

void Transcript::setMaxLines(int lines) {
    m_maxLines = std::max(lines, 10);
    if (m_editsOpen > 0 || m_writesOpen > 0)
        scheduleTrim();
    else
        trimNow();
}

QString Transcript::removedNotice(int maxLines) {
    return QStringLiteral("*** Older lines were removed: the transcript keeps the last %1 lines.")
        .arg(maxLines);
}

void Transcript::written() {
    if (m_follow)
        m_follow();
}

void Transcript::scheduleTrim() {
    // Inside an edit, the document is laid out once at its end, from its first
    // change to its last: lines removed at the top in the same edit as lines
    // written at the end would have all that stays laid out again. The oldest
    // lines leave in an edit of their own, after the writes.
    const int excess = m_doc.blockCount() - m_maxLines;
    if (excess <= 0)
        return;
    const bool soon = m_trimTimer.isActive() && m_trimTimer.interval() == 0;
    if (soon)
        return; // started again, it could wait behind every write
    m_trimTimer.start(excess >= std::max(1, m_maxLines / 100) ? 0 : m_trimDelay);
}

void Transcript::trimNow() {
    if (m_editsOpen > 0 || m_writesOpen > 0 || m_doc.blockCount() <= m_maxLines)
        return; // the end of the writes schedules it again
    trim();
    if (m_follow)
        m_follow();
}

void Transcript::trim() {
    QTextCursor cursor(&m_doc);
    cursor.beginEditBlock();
    // The first line tells that older lines have gone; it takes the place of
    // the first (oldest) line, and says the limit of the moment.
    const QString notice = removedNotice(m_maxLines);
    const QTextBlock first = m_doc.firstBlock();
    if (!first.blockFormat().boolProperty(kRemovedNotice) || first.text() != notice) {
        const int before = endPosition();
        cursor.setPosition(0);
        cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        QTextBlockFormat format = m_statusParagraph;
        format.setProperty(kRemovedNotice, true);
        cursor.setBlockFormat(format);
        cursor.insertText(notice, statusFormat(kRed));
        const int delta = endPosition() - before;
        for (Checkpoint& c : m_checkpoints)
            c.position += delta;
    }
    // Exactly the lines over the limit leave, the oldest after the notice: the
    // notice's line end up to the line end of the last of them, so that the
    // lines that stay keep their own formats. What stays is not laid out
    // again: it only moves up.
    const int excess = m_doc.blockCount() - m_maxLines;
    if (excess > 0) {
        const int from = m_doc.firstBlock().next().position() - 1;
        const int to = m_doc.findBlockByNumber(excess + 1).position() - 1;
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        if (m_open && m_checkpoints.front().position < to) {
            closeChatLine(); // its beginning has gone: what comes later starts a line
        } else {
            for (Checkpoint& c : m_checkpoints)
                c.position -= to - from;
        }
    }
    cursor.endEditBlock();
}

QString Transcript::plainText(const QTextDocument& document, int from, int to) {
    if (to < 0)
        to = document.characterCount() - 1;
    QString text;
    bool first = true;
    for (QTextBlock block = document.findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        if (!first && !block.blockFormat().boolProperty(kJoinsPrevious))
            text.append(u'\n');
        first = false;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.isValid())
                continue;
            const int start = std::max(fragment.position(), from);
            const int end = std::min(fragment.position() + fragment.length(), to);
            if (end <= start)
                continue;
            const QTextCharFormat format = fragment.charFormat();
            if (format.hasProperty(kStandsFor)) {
                const QString standsFor = format.stringProperty(kStandsFor);
                for (int i = start; i < end; ++i)
                    text.append(standsFor);
            } else {
                text.append(
                    QStringView(fragment.text()).mid(start - fragment.position(), end - start));
            }
        }
    }
    return text;
}

bool Transcript::continuesParagraph(const QTextBlock& block) {
    return block.blockFormat().boolProperty(kJoinsPrevious);
}

QString Transcript::paragraphAt(const QTextBlock& block, QTextBlock* next) {
    QTextBlock last = block;
    while (last.next().isValid() && continuesParagraph(last.next()))
        last = last.next();
    if (next)
        *next = last.next();
    return plainText(*block.document(), block.position(), last.position() + last.length() - 1);
}

void Transcript::restore(QTextDocument& document) {
    struct Mark {
        int position;
        int length;
        QTextCharFormat format;
    };
    for (QTextBlock block = document.lastBlock(); block.isValid();) {
        const QTextBlock previous = block.previous();
        // The marked characters, last first, so that positions stay valid. A
        // fragment does not outlive a change of the document: copied out first.
        QList<Mark> marks;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.isValid() && fragment.charFormat().hasProperty(kStandsFor))
                marks.prepend({fragment.position(), fragment.length(), fragment.charFormat()});
        }
        const bool joins = block.blockFormat().boolProperty(kJoinsPrevious);
        const int blockStart = block.position();
        for (Mark& mark : marks) {
            QTextCursor cursor(&document);
            cursor.setPosition(mark.position);
            cursor.setPosition(mark.position + mark.length, QTextCursor::KeepAnchor);
            const QString standsFor = mark.format.stringProperty(kStandsFor);
            mark.format.clearProperty(kStandsFor);
            cursor.removeSelectedText();
            if (!standsFor.isEmpty())
                cursor.insertText(standsFor.repeated(mark.length), mark.format);
        }
        if (joins && previous.isValid()) {
            QTextCursor cursor(&document);
            cursor.setPosition(blockStart);
            cursor.deletePreviousChar();
        }
        block = previous;
    }
}
