#include "gui/main/TranscriptView.h"

#include "gui/main/TranscriptLayout.h"

#include "text/ColorRef.h"
#include "text/Transcript.h"

#include <QMimeData>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTimer>

TranscriptView::TranscriptView(QWidget* parent) : QTextEdit(parent) {
    // Its oldest lines leave without all that stays being laid out again.
    document()->setDocumentLayout(new TranscriptLayout(document()));
}

void TranscriptView::followEnd() {
    if (m_followDue)
        return;
    m_followDue = true;
    // Laying the new lines out once, not once per line: a burst of lines costs
    // one layout of what they added.
    QTimer::singleShot(0, this, &TranscriptView::followNow);
}

void TranscriptView::followNow() {
    if (!m_followDue)
        return;
    m_followDue = false;
    // A user reading the transcript with the keys keeps their place: the caret
    // and the view stay where they are.
    if (hasFocus())
        return;
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    setTextCursor(end);
    ensureCursorVisible();
}

void TranscriptView::setBackColor(quint32 ref) {
    QPalette pal = palette();
    pal.setColor(QPalette::Base, colorFromRef(ref));
    setPalette(pal);
}

QMimeData* TranscriptView::createMimeDataFromSelection() const {
    QTextDocument copy;
    QTextCursor(&copy).insertFragment(textCursor().selection());
    Transcript::restore(copy);
    auto* data = new QMimeData;
    data->setText(Transcript::plainText(copy));
    // Kept as UTF-8, half the size: a whole transcript's markup is tens of
    // megabytes, held for as long as it is on the clipboard.
    data->setData(QStringLiteral("text/html"), copy.toHtml().toUtf8());
    return data;
}
