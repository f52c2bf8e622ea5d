/*
 * Lays out, paints and hit-tests a document of plain paragraphs stacked without gaps, and lays out
 * again just the paragraphs an edit touched where it can. documentChanged drives it: it checks the
 * paragraphs, places them through layOut, shifts the shorter side of the rest and reports the new
 * size. Paragraph positions are stored with m_origin added, so the place in the document is the
 * stored y less m_origin; top() does that subtraction, and the queries and draw rely on it. A
 * document with anything this layout does not place goes back to Qt's default layout through
 * handBack.
 */
#include "gui/main/TranscriptLayout.h"

#include <QPainter>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextLayout>
#include <QTextList>

#include <climits>
#include <cmath>

namespace {

// Qt's layout computes in 1/64 pixel: every length is rounded to it first, so
// that lines break and stack exactly as there.
qreal fixed(qreal value) {
    // For example 10.01 * 64 is 640.64, rounded to 641, which gives 10.015625.
    return std::round(value * 64.0) / 64.0;
}

// Turns a leading or trailing alignment into a fixed side. Without AlignAbsolute, AlignLeft means
// the side where the text starts, so in a right-to-left paragraph the XOR swaps it to AlignRight.
// Centred and justified text passes through unchanged.
Qt::Alignment visualAlignment(Qt::LayoutDirection direction, Qt::Alignment alignment) {
    if (!(alignment & Qt::AlignHorizontal_Mask))
        alignment |= Qt::AlignLeft;
    if (!(alignment & Qt::AlignAbsolute) && (alignment & (Qt::AlignLeft | Qt::AlignRight))) {
        if (direction == Qt::RightToLeft)
            alignment ^= (Qt::AlignLeft | Qt::AlignRight);
        alignment |= Qt::AlignAbsolute;
    }
    return alignment;
}

// How far a line moves the next one down, and where its own bottom is.
void lineHeights(const QTextLine& line, qreal* advance, qreal* bottom) {
    *advance = std::ceil(line.ascent() + line.descent() + line.leading());
    *bottom = fixed(line.height());
}

} // namespace

TranscriptLayout::TranscriptLayout(QTextDocument* document)
    : QAbstractTextDocumentLayout(document) {
    m_settle.setSingleShot(true);
    m_settle.setInterval(1500);
    connect(&m_settle, &QTimer::timeout, this, &TranscriptLayout::settle);
}

// Takes m_origin out of every stored position and sets it to 0. The places in the document stay
// the same, so no repaint or size signal is needed. This walks the whole document, which is why it
// waits for a pause in the changes.
void TranscriptLayout::settle() {
    if (m_origin == 0 || m_handedBack)
        return;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        block.layout()->setPosition(block.layout()->position() - QPointF(0, m_origin));
    m_origin = 0;
}

// Whether layOut can place this paragraph. layOut knows no lists, vertical margins, special line
// heights, page breaks, rulers, nested frames or inline objects, so a format that layOut does not
// handle has to be refused here.
bool TranscriptLayout::places(const QTextBlock& block) {
    const QTextBlockFormat format = block.blockFormat();
    if (block.textList() || format.topMargin() != 0 || format.bottomMargin() != 0 ||
        format.lineHeightType() != QTextBlockFormat::SingleHeight ||
        format.pageBreakPolicy() != QTextFormat::PageBreak_Auto ||
        format.hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth))
        return false;
    const QTextDocument* document = block.document();
    if (document->frameAt(block.position()) != document->rootFrame())
        return false;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextCharFormat chars = it.fragment().charFormat();
        if (chars.objectType() != QTextFormat::NoObject || chars.isImageFormat())
            return false;
    }
    return true;
}

qreal TranscriptLayout::pageWidth() const {
    return document()->pageSize().width();
}

TranscriptLayout::Frame TranscriptLayout::frame() const {
    const QTextFrameFormat format = document()->rootFrame()->frameFormat();
    const qreal edge = fixed(format.border()) + fixed(format.padding());
    Frame f;
    f.left = fixed(format.leftMargin()) + edge;
    f.top = fixed(format.topMargin()) + edge;
    f.bottom = fixed(format.bottomMargin()) + edge;
    const qreal width = pageWidth();
    // Without a positive page width the right edge lies about 8.4 million pixels out, so lines are
    // in effect unbounded.
    f.right = width > 0 ? fixed(width) - fixed(format.rightMargin()) - edge : qreal(INT_MAX) / 256;
    return f;
}

// Recomputes from the finished lines the height that layOut added to y. The two must use the same
// sums, because documentChanged starts a changed paragraph where this says the previous one ends.
qreal TranscriptLayout::heightOf(const QTextLayout& layout) {
    qreal y = 0;
    qreal bottom = 0;
    for (int i = 0; i < layout.lineCount(); ++i) {
        qreal advance = 0;
        qreal lineBottom = 0;
        lineHeights(layout.lineAt(i), &advance, &lineBottom);
        bottom = y + lineBottom;
        y += advance;
    }
    // The last line can be taller than its advance, for instance with negative leading; its own
    // bottom then counts.
    return std::max(y, bottom);
}

// Breaks one paragraph into lines with its top at y and returns the y for the next paragraph. y is
// a stored position, with m_origin in it; line positions are relative to the paragraph's. A hidden
// paragraph gets a position but takes no height.
qreal TranscriptLayout::layOut(const QTextBlock& block, qreal y, const Frame& f) {
    QTextLayout* layout = block.layout();
    if (!block.isVisible()) {
        layout->setPosition(QPointF(f.left, y));
        return y;
    }
    const QTextBlockFormat format = block.blockFormat();
    const Qt::LayoutDirection direction = block.textDirection();
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    Qt::Alignment alignment = option.alignment();
    if (format.hasProperty(QTextFormat::BlockAlignment))
        alignment = format.alignment();
    option.setAlignment(visualAlignment(direction, alignment));
    if (format.nonBreakableLines() || pageWidth() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    layout->setTextOption(option);
    // Remembered before the loop, because the loop changes the option's wrap mode.
    const bool wordOrAnywhere = option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere;

    const qreal indent = fixed(format.indent() * document()->indentWidth());
    const bool rightToLeft = direction == Qt::RightToLeft;
    // The block indent goes on the side where the text starts: left here, or right in a
    // right-to-left paragraph. The first line's text indent follows the same rule below.
    const qreal l = f.left + fixed(format.leftMargin()) + (rightToLeft ? 0 : indent);
    const qreal r = f.right - (fixed(format.rightMargin()) + (rightToLeft ? indent : 0));
    const qreal textIndent = fixed(format.textIndent());

    layout->setPosition(QPointF(f.left, y));
    layout->beginLayout();
    qreal lineY = 0;
    qreal bottom = 0;
    bool first = true;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        qreal left = l;
        qreal right = r;
        if (first) {
            if (rightToLeft)
                right -= textIndent;
            else
                left += textIndent;
            first = false;
        }
        line.setLineWidth(right - left);
        if (fixed(line.naturalTextWidth()) > right - left) {
            // A word wider than the line: broken anywhere, as Qt's layout does.
            line.setLineWidth(right - left);
            if (fixed(line.naturalTextWidth()) > right - left) {
                if (wordOrAnywhere) {
                    option.setWrapMode(QTextOption::WrapAnywhere);
                    layout->setTextOption(option);
                }
                // The line gets at least the natural width just measured: 300 pixels of text in a
                // 200 pixel column get max(300, 200) = 300.
                line.setLineWidth(std::max<qreal>(line.naturalTextWidth(), right - left));
                if (wordOrAnywhere) {
                    option.setWrapMode(QTextOption::WordWrap);
                    layout->setTextOption(option);
                }
            }
        }
        qreal advance = 0;
        qreal lineBottom = 0;
        lineHeights(line, &advance, &lineBottom);
        line.setPosition(QPointF(left - f.left, lineY));
        bottom = lineY + lineBottom;
        lineY += advance;
        // Used for the document's width when the page has none. It grows with each line laid out
        // and starts again from 0 in layOutAll.
        m_widest = std::max(m_widest, fixed(line.x() + line.naturalTextWidth()) +
                                          fixed(format.rightMargin()) + (rightToLeft ? indent : 0));
    }
    layout->endLayout();
    return y + std::max(lineY, bottom);
}

void TranscriptLayout::layOutAll() {
    const Frame f = frame();
    m_origin = 0;
    m_widest = 0;
    qreal y = f.top;
    for (QTextBlock block = document()->firstBlock(); block.isValid(); block = block.next())
        y = layOut(block, y, f);
}

qreal TranscriptLayout::top(const QTextBlock& block) const {
    return block.layout()->position().y() - m_origin;
}

qreal TranscriptLayout::contentEnd() const {
    const QTextBlock last = document()->lastBlock();
    return top(last) + heightOf(*last.layout());
}

// A binary search, which needs tops that never decrease from one paragraph to the next. With tops
// 4, 20, 36, 52 and y = 40 it tries number 2 (36, low = 2), then 3 (52, high = 2) and returns 2. A
// y above the first paragraph gives the first.
QTextBlock TranscriptLayout::blockAt(qreal y) const {
    // The last paragraph that starts at or above y.
    int low = 0;
    int high = document()->blockCount() - 1;
    while (low < high) {
        // Rounded up, so that low = middle always moves on; rounded down, low = 2 and high = 3
        // would try 2 for ever.
        const int middle = (low + high + 1) / 2;
        if (top(document()->findBlockByNumber(middle)) <= y)
            low = middle;
        else
            high = middle - 1;
    }
    return document()->findBlockByNumber(low);
}

// Gives the document back to Qt's default layout, once. Setting a layout deletes the one before,
// this object, so the queued call captures the document and not this. Until it runs,
// documentChanged and draw do nothing and documentSize is empty.
void TranscriptLayout::handBack() {
    if (m_handedBack)
        return;
    m_handedBack = true;
    QTextDocument* doc = document();
    // Not from inside the document's own change: it still calls this layout.
    QMetaObject::invokeMethod(
        doc, [doc] { doc->setDocumentLayout(nullptr); }, Qt::QueuedConnection);
}

void TranscriptLayout::documentChanged(int from, int charsRemoved, int charsAdded) {
    // With a null page size there is no width to break lines for; m_laid stays false until a later
    // call brings one.
    if (m_handedBack || document()->pageSize().isNull())
        return;
    const QSizeF before = documentSize();
    QTextDocument* doc = document();
    if (!doc->rootFrame()->childFrames().isEmpty() ||
        (doc->defaultTextOption().flags() & QTextOption::AddSpaceForLineAndParagraphSeparators)) {
        handBack();
        return;
    }
    const Basis now = basis();
    // The document asks for a full layout by reporting all its characters as added and none
    // removed.
    const bool everything = charsRemoved == 0 && charsAdded == now.length;
    if (everything && now == m_basis)
        return; // told again (the view sets its page size at every resize)
    const bool whole = !m_laid || everything || now.width != m_basis.width ||
                       now.font != m_basis.font || now.frame != m_basis.frame ||
                       now.indentWidth != m_basis.indentWidth || now.wrap != m_basis.wrap ||
                       now.alignment != m_basis.alignment || now.flags != m_basis.flags ||
                       now.tabStop != m_basis.tabStop || now.direction != m_basis.direction;
    QTextBlock first = whole ? doc->firstBlock() : doc->findBlock(from);
    // The paragraph of the last added character: from 10 with 5 added gives position 14. A pure
    // removal adds nothing, and max keeps it at from instead of from - 1.
    const QTextBlock last =
        whole ? doc->lastBlock() : doc->findBlock(std::max(from, from + charsAdded - 1));
    // Every paragraph is checked before the first one is laid out, so a refusal leaves no
    // half-finished layout.
    for (QTextBlock block = first; block.isValid(); block = block.next()) {
        if (!places(block)) {
            handBack();
            return;
        }
        if (block == last)
            break;
    }

    qreal changedTop = 0;
    m_basis = now;
    m_laid = true;
    if (whole) {
        layOutAll();
    } else {
        // y continues in stored positions: below the previous paragraph, or at the frame's top
        // with m_origin added when the change starts in the first one.
        const Frame f = frame();
        const QTextBlock previous = first.previous();
        qreal y = previous.isValid()
                      ? previous.layout()->position().y() + heightOf(*previous.layout())
                      : m_origin + f.top;
        changedTop = y - m_origin;
        for (QTextBlock block = first; block.isValid(); block = block.next()) {
            y = layOut(block, y, f);
            if (block == last)
                break;
        }
        // What follows starts where the change ends: the side with fewer
        // paragraphs moves, the origin with it when that is the top.
        const QTextBlock next = last.next();
        // How far the following paragraphs have to move down, negative for up. When it is 0 the
        // rest is already in place.
        const qreal shift = next.isValid() ? y - next.layout()->position().y() : 0;
        if (shift != 0) {
            const int head = last.blockNumber() + 1;
            // Say paragraph 2 of 500 grew by 20: head is 3, so three paragraphs move up by 20
            // instead of 497 moving down. m_origin becomes 20 less; a first paragraph stored at 4
            // is now at -16, and -16 + 20 is 4 as before, while the untouched ones read 20 lower.
            const bool moveHead = head <= doc->blockCount() - head;
            const QTextBlock end = moveHead ? next : QTextBlock();
            const qreal by = moveHead ? -shift : shift;
            for (QTextBlock block = moveHead ? doc->firstBlock() : next;
                 block.isValid() && block != end; block = block.next())
                block.layout()->setPosition(block.layout()->position() + QPointF(0, by));
            if (moveHead) {
                m_origin -= shift;
                changedTop = 0;
            }
        }
    }
    changed(before);
    emit update(QRectF(0, changedTop, qreal(INT_MAX), qreal(INT_MAX)));
    if (m_origin != 0)
        m_settle.start(); // again: it waits for the changes to pause
}

// What the line breaks depend on apart from the paragraphs themselves. A change in any value but
// the length forces a full layout; the length differs after ordinary edits, and serves to
// recognise a repeated request. The page height is left out, since nothing here is paginated.
TranscriptLayout::Basis TranscriptLayout::basis() const {
    const QTextDocument* doc = document();
    const QTextOption option = doc->defaultTextOption();
    return {pageWidth(),
            doc->characterCount(),
            doc->defaultFont(),
            doc->rootFrame()->frameFormat(),
            doc->indentWidth(),
            option.wrapMode(),
            option.alignment(),
            option.flags(),
            option.tabStopDistance(),
            option.textDirection()};
}

void TranscriptLayout::changed(const QSizeF& before) {
    const QSizeF now = documentSize();
    if (now != before)
        emit documentSizeChanged(now);
}

QSizeF TranscriptLayout::documentSize() const {
    if (!m_laid || m_handedBack)
        return {};
    const Frame f = frame();
    // Without a page width the size follows the widest line, with the left edge counted on both
    // sides because f.right is then the far limit.
    const qreal width = pageWidth() > 0 ? fixed(pageWidth()) : f.left + m_widest + f.left;
    return {width, contentEnd() + f.bottom};
}

QRectF TranscriptLayout::frameBoundingRect(QTextFrame* frame) const {
    // Documents with child frames are handed back, so the root frame is the one frame placed here.
    if (frame != document()->rootFrame())
        return {};
    return {QPointF(0, 0), documentSize()};
}

QRectF TranscriptLayout::blockBoundingRect(const QTextBlock& block) const {
    if (!m_laid || !block.isValid() || !block.isVisible() || block.document() != document())
        return {};
    const QTextLayout* layout = block.layout();
    QRectF rect = layout->boundingRect();
    rect.moveTopLeft(QPointF(layout->position().x(), top(block)));
    return rect;
}

// Finds the text position at a point in document coordinates. Above a paragraph's text it is the
// paragraph's start, below it the start of the next, and between them the line under the point
// decides. An exact hit needs the point within a line's natural text and gives -1 otherwise.
int TranscriptLayout::hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const {
    if (!m_laid)
        return -1;
    auto textRect = [this](const QTextBlock& block) {
        const QTextLayout* layout = block.layout();
        return layout->boundingRect().translated(layout->position().x(), top(block));
    };
    // The first paragraph whose text reaches down to the point, as Qt's
    // layout takes it: on the line between two, the upper one.
    QTextBlock block = blockAt(point.y());
    const QTextBlock previous = block.previous();
    if (previous.isValid() && point.y() <= textRect(previous).bottom())
        block = previous;
    const QRectF text = textRect(block);
    bool exact = false;
    int position = block.position();
    if (point.y() > text.bottom()) {
        position += block.length();
    } else if (point.y() >= text.top()) {
        const QTextLayout* layout = block.layout();
        const QPointF at = point - QPointF(layout->position().x(), top(block));
        int offset = 0;
        for (int i = 0; i < layout->lineCount(); ++i) {
            const QTextLine line = layout->lineAt(i);
            const QRectF rect = line.naturalTextRect();
            // Lines above the point push the offset to their end, and lines below hold it at their
            // start, so a point in a gap between lines lands where they meet.
            if (rect.top() > at.y()) {
                offset = std::min(offset, line.textStart());
            } else if (rect.bottom() <= at.y()) {
                offset = std::max(offset, line.textStart() + line.textLength());
            } else {
                exact = rect.left() <= at.x() && rect.right() >= at.x();
                offset = line.xToCursor(at.x(), accuracy == Qt::ExactHit
                                                    ? QTextLine::CursorOnCharacter
                                                    : QTextLine::CursorBetweenCharacters);
                break;
            }
        }
        position += offset;
    }
    if (accuracy == Qt::ExactHit && !exact)
        return -1;
    // Below the last paragraph, position plus length is the character count, one past the last
    // valid position.
    return std::clamp(position, 0, document()->characterCount() - 1);
}

void TranscriptLayout::draw(QPainter* painter, const PaintContext& context) {
    if (!m_laid || m_handedBack)
        return;
    const Frame f = frame();
    const QRectF whole(QPointF(0, 0), documentSize());
    const QTextFrameFormat rootFormat = document()->rootFrame()->frameFormat();
    const QRectF frameClip =
        whole.adjusted(fixed(rootFormat.leftMargin()), 0, -fixed(rootFormat.rightMargin()), 0);
    const QRectF clip = context.clip.isValid() ? (context.clip & frameClip) : frameClip;
    // Brings stored positions to their places in the document; layouts, cursor and rectangles must
    // all be drawn with it.
    const QPointF offset(0, -m_origin);
    const QVariant widthProperty = property("cursorWidth");
    const int cursorWidth = widthProperty.isValid() ? widthProperty.toInt() : 1;
    // Painting starts at the paragraph under the clip's top and stops at the first one below its
    // bottom, so the cost follows what is visible and not the document's length.
    for (QTextBlock block = context.clip.isValid() ? blockAt(context.clip.top())
                                                   : document()->firstBlock();
         block.isValid(); block = block.next()) {
        if (!block.isVisible())
            continue;
        QTextLayout* layout = block.layout();
        QRectF rect = layout->boundingRect();
        rect.translate(offset + layout->position());
        if (context.clip.isValid() && rect.top() > context.clip.bottom())
            break;
        if (context.clip.isValid() && rect.bottom() < context.clip.y())
            continue;
        const QTextBlockFormat format = block.blockFormat();
        const QBrush background = format.background();
        if (background != Qt::NoBrush) {
            // The lines are millions of pixels wide then; the background ends at the document's
            // edge instead.
            if (pageWidth() <= 0)
                rect.setRight(whole.width() - f.left);
            painter->save();
            painter->setBrushOrigin(rect.topLeft());
            painter->fillRect(rect, background);
            painter->restore();
        }
        const int position = block.position();
        const int length = block.length();
        QList<QTextLayout::FormatRange> selections;
        for (const Selection& range : context.selections) {
            // Selections are turned into offsets within this paragraph. For a paragraph at 100, a
            // selection from 90 to 105 gives start -10 and end 5, passed on as start -10 with
            // length 15.
            const int start = range.cursor.selectionStart() - position;
            const int end = range.cursor.selectionEnd() - position;
            if (start < length && end > 0 && end > start) {
                selections.append({start, end - start, range.format});
            } else if (!range.cursor.hasSelection() &&
                       range.format.hasProperty(QTextFormat::FullWidthSelection) &&
                       block.contains(range.cursor.position())) {
                // A full-width format on a bare cursor marks the whole line that the cursor is on.
                const QTextLine line =
                    layout->lineForTextPosition(range.cursor.position() - position);
                QTextLayout::FormatRange o{line.textStart(), line.textLength(), range.format};
                // The last line's text leaves out the separator that the block length counts:
                // "hello" has 5 characters and length 6, so its range grows from 5 to 6.
                if (o.start + o.length == length - 1)
                    ++o.length; // the paragraph's end
                selections.append(o);
            }
        }
        const QPen pen = painter->pen();
        painter->setPen(context.palette.color(QPalette::Text));
        layout->draw(painter, offset, selections, clip);
        if ((context.cursorPosition >= position && context.cursorPosition < position + length) ||
            (context.cursorPosition < -1 && !layout->preeditAreaText().isEmpty())) {
            // A value below -1 encodes a caret inside text still being composed by an input
            // method: -5 means 3 characters into the preedit text, as -(-5 + 2) is 3. -1 means no
            // caret.
            const int at = context.cursorPosition < -1
                               ? layout->preeditAreaPosition() - (context.cursorPosition + 2)
                               : context.cursorPosition - position;
            layout->drawCursor(painter, offset, at, cursorWidth);
        }
        painter->setPen(pen);
    }
}
