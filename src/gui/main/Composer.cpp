#include "gui/main/Composer.h"

#include "text/ColorRef.h"

#include <QKeyEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace {

bool isBold(const QTextCharFormat& format) {
    return format.fontWeight() >= QFont::DemiBold;
}
void setBold(QTextCharFormat& format, bool on) {
    format.setFontWeight(on ? QFont::Bold : QFont::Normal);
}
bool isItalic(const QTextCharFormat& format) {
    return format.fontItalic();
}
void setItalic(QTextCharFormat& format, bool on) {
    format.setFontItalic(on);
}
bool isUnderlined(const QTextCharFormat& format) {
    return format.fontUnderline();
}
void setUnderlined(QTextCharFormat& format, bool on) {
    format.setFontUnderline(on);
}

bool isLineBreak(char16_t c) {
    switch (c) {
    case QChar::ParagraphSeparator:
    case QChar::LineSeparator:
    case 0xFDD0: // beginning of a frame (a pasted table's cell)
    case 0xFDD1: // end of a frame
        return true;
    default:
        return false;
    }
}

} // namespace

Composer::Composer(QWidget* parent) : QTextEdit(parent) {
    // A one-line box: no room to spare for the document's margin.
    document()->setDocumentMargin(2);
}

QString Composer::wireText() const {
    const QString raw = document()->toRawText();
    QString text;
    text.reserve(raw.size() + 16);
    for (const QChar c : raw) {
        if (isLineBreak(c.unicode()))
            text += QLatin1StringView("\r\n");
        else
            text += c;
    }
    return text;
}

QTextDocumentFragment Composer::richText() const {
    return QTextDocumentFragment(document());
}

void Composer::clearMessage() {
    const QTextCharFormat typing = currentCharFormat();
    clear();
    setCurrentCharFormat(typing);
    // An empty block keeps its own character format, which is what the caret
    // takes when it is put back there by a click.
    QTextCursor(document()).setBlockCharFormat(typing);
}

void Composer::toggleBold() {
    toggle(isBold, setBold);
}

void Composer::toggleItalic() {
    toggle(isItalic, setItalic);
}

void Composer::toggleUnderline() {
    toggle(isUnderlined, setUnderlined);
}

void Composer::setFontName(const QString& name) {
    QTextCharFormat change;
    change.setFontFamilies({name});
    mergeFormat(change);
}

void Composer::setColor(quint32 ref) {
    QTextCharFormat change;
    change.setForeground(colorFromRef(ref));
    mergeFormat(change);
}

void Composer::setTypingFormat(const QString& fontName, qreal pointSize) {
    QTextCharFormat format;
    setBold(format, false);
    setItalic(format, false);
    setUnderlined(format, false);
    format.setForeground(QColor(Qt::black));
    format.setFontFamilies({fontName});
    format.setFontPointSize(pointSize);
    setCurrentCharFormat(format);
    if (document()->isEmpty())
        QTextCursor(document()).setBlockCharFormat(format);
}

void Composer::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Return && event->key() != Qt::Key_Enter) {
        QTextEdit::keyPressEvent(event);
        return;
    }
    event->accept();
    if (event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier)) {
        // A break inside the paragraph: it goes out as CR LF like any other.
        QTextCursor cursor = textCursor();
        cursor.insertText(QString(QChar::LineSeparator));
        setTextCursor(cursor);
        return;
    }
    emit sendRequested();
}

void Composer::toggle(Test has, Apply set) {
    const bool on = textCursor().hasSelection() ? wholeSelectionHas(has) : has(currentCharFormat());
    QTextCharFormat change;
    set(change, !on);
    mergeFormat(change);
}

void Composer::mergeFormat(const QTextCharFormat& change) {
    const QTextCursor cursor = textCursor();
    mergeCurrentCharFormat(change);
    // The caret alone in an empty block takes that block's format back when
    // it is moved there again (a click); keep the two the same.
    if (!cursor.hasSelection() && cursor.block().length() == 1) {
        QTextCursor block = cursor;
        block.mergeBlockCharFormat(change);
    }
}

bool Composer::wholeSelectionHas(Test has) const {
    const QTextCursor cursor = textCursor();
    const int start = cursor.selectionStart();
    const int end = cursor.selectionEnd();
    for (QTextBlock block = document()->findBlock(start); block.isValid() && block.position() < end;
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (fragment.position() >= end || fragment.position() + fragment.length() <= start)
                continue;
            if (!has(fragment.charFormat()))
                return false;
        }
    }
    return true;
}
