#include "conversation/Transcript.h"

#include "platform/ColorRef.h"

#include <QPalette>
#include <QTextBlock>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace {

// The window design assumes 15 twips per pixel.
constexpr qreal kTwipsPerPixel = 15.0;

QTextCharFormat headerFormat() {
    QTextCharFormat format;
    format.setForeground(colorFromRef(ColorRefs::Blue));
    format.setFontFamilies({QStringLiteral("Arial")});
    format.setFontPointSize(8);
    format.setFontWeight(QFont::Bold);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    return format;
}

QTextCharFormat statusFormat(quint32 color) {
    QTextCharFormat format;
    format.setForeground(colorFromRef(color));
    format.setFontWeight(QFont::Normal);
    format.setFontFamilies({QStringLiteral("Courier New")});
    format.setFontPointSize(10);
    format.setFontItalic(false);
    format.setFontUnderline(false);
    return format;
}

// Inserts text as text, never as markup. Each line break (CR LF, LF or CR)
// starts a paragraph of its own; the chat line's indent is applied afterwards.
void insertLines(QTextCursor& cursor, const QString& text, const QTextCharFormat& format) {
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar ch = text.at(i);
        if (ch != u'\r' && ch != u'\n')
            continue;
        if (i > start)
            cursor.insertText(text.mid(start, i - start), format);
        cursor.insertBlock(QTextBlockFormat(), format);
        if (ch == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        cursor.insertText(text.mid(start), format);
}

// What a text takes in the document: a CR LF is one paragraph break.
qsizetype documentLength(QStringView text) {
    qsizetype n = text.size();
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text.at(i) == u'\n' && text.at(i - 1) == u'\r')
            --n;
    }
    return n;
}

} // namespace

Transcript::Transcript(QTextEdit& view) : m_view(view) {}

int Transcript::beginChatLine(const QString& strNick) {
    QTextCursor cursor(m_view.document());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat header = headerFormat();
    cursor.insertBlock(QTextBlockFormat(), header);
    const int firstBlock = cursor.blockNumber();
    cursor.insertText(strNick + QStringLiteral(":\t"), header);
    return firstBlock;
}

void Transcript::endChatLine(int firstBlock) {
    // A hanging indent on every paragraph of the message, the header's included:
    // the first line starts at the margin, later lines start 1400 twips further right.
    QTextDocument* doc = m_view.document();
    QTextCursor cursor(doc->findBlockByNumber(firstBlock));
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    QTextBlockFormat indent;
    const qreal pixels = HangingIndentTwips / kTwipsPerPixel;
    indent.setLeftMargin(pixels);
    indent.setTextIndent(-pixels);
    cursor.mergeBlockFormat(indent);
    followEnd();
}

void Transcript::AddChat(const QString& strNick, const QString& plainText) {
    const int firstBlock = beginChatLine(strNick);
    QTextCursor cursor(m_view.document());
    cursor.movePosition(QTextCursor::End);
    m_open = true;
    m_openNick = strNick;
    m_openText = plainText;
    m_openTextStart = cursor.position();
    m_openDocLength = documentLength(plainText);
    insertLines(cursor, plainText, headerFormat());
    endChatLine(firstBlock);
}

void Transcript::ContinueChat(const QString& strNick, qsizetype keep, const QString& added) {
    if (!m_open || strNick != m_openNick || keep < 0 || keep > m_openText.size()) {
        AddChat(strNick, added);
        return;
    }
    QTextCursor cursor(m_view.document());
    if (keep < m_openText.size()) {
        // Characters shown so far change (a character cut in two is whole now).
        m_openDocLength -= documentLength(QStringView(m_openText).mid(keep));
        cursor.setPosition(m_openTextStart + int(m_openDocLength));
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        m_openText.truncate(keep);
    } else {
        cursor.movePosition(QTextCursor::End);
    }
    // A line feed that completes a CR LF cut in two adds no paragraph.
    const bool completesBreak =
        !m_openText.isEmpty() && m_openText.back() == u'\r' && added.startsWith(u'\n');
    // Only the paragraphs from here on are new or changed.
    const int changedBlock = cursor.blockNumber();
    insertLines(cursor, completesBreak ? added.mid(1) : added, headerFormat());
    m_openDocLength += documentLength(added) - (completesBreak ? 1 : 0);
    m_openText += added;
    endChatLine(changedBlock);
}

void Transcript::AddChat(const QString& strNick, const QTextDocumentFragment& richText) {
    closeChatLine();
    const int firstBlock = beginChatLine(strNick);
    QTextCursor cursor(m_view.document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertFragment(richText);
    endChatLine(firstBlock);
}

void Transcript::AddSysMessage(const QString& strText, quint32 lngColor) {
    closeChatLine();
    QTextCursor cursor(m_view.document());
    cursor.movePosition(QTextCursor::End);
    insertLines(cursor, strText, statusFormat(lngColor));
    followEnd();
}

void Transcript::Clear() {
    closeChatLine();
    m_view.clear();
}

void Transcript::setBackColor(quint32 ref) {
    QPalette pal = m_view.palette();
    pal.setColor(QPalette::Base, colorFromRef(ref));
    m_view.setPalette(pal);
}

void Transcript::followEnd() {
    QTextCursor end(m_view.document());
    end.movePosition(QTextCursor::End);
    m_view.setTextCursor(end);
    m_view.ensureCursorVisible();
}
