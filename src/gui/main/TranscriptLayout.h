#pragma once

#include <QAbstractTextDocumentLayout>
#include <QFont>
#include <QSizeF>
#include <QTextFormat>
#include <QTextOption>
#include <QTimer>

class QTextBlock;
class QTextBlockFormat;
class QTextLayout;

// The transcript's layout: paragraphs one under the other, placed and drawn as
// Qt's own document layout places and draws them (margins, indents, tabs,
// direction, wrapping, selections and the caret), for a document of plain
// paragraphs in its root frame.
//
// Each paragraph keeps its place in a coordinate that never moves; the
// document's top is an origin in it. Lines that leave at the top only move the
// origin, and a change in the middle moves the smaller side, so removing the
// oldest lines costs what they were, never a pass over all that stays, and
// drawing or hit-testing finds its paragraphs by bisection.
//
// Once the changes pause, the places are made the document's own again, in
// one pass (a paragraph's layout position is read as such by others, the
// accessibility of its characters among them).
//
// Content it does not place (lists, tables and other frames, images and other
// objects, paragraph spacing, page breaks, rulers) hands the document back to
// Qt's own layout, for good: the transcript then looks and behaves as before.
class TranscriptLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    explicit TranscriptLayout(QTextDocument* document);

    void draw(QPainter* painter, const PaintContext& context) override;
    int hitTest(const QPointF& point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame* frame) const override;
    QRectF blockBoundingRect(const QTextBlock& block) const override;

    // Whether the given paragraph holds only what this layout places.
    static bool places(const QTextBlock& block);

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Frame {
        qreal left = 0;
        qreal right = 0;
        qreal top = 0;
        qreal bottom = 0;
    };
    Frame frame() const;
    qreal pageWidth() const;
    // Lays the paragraph out with its top at y (in the fixed coordinate) and
    // returns where the next one starts.
    qreal layOut(const QTextBlock& block, qreal y, const Frame& f);
    static qreal heightOf(const QTextLayout& layout);
    void layOutAll();
    // The first paragraph whose bottom is below y (document coordinates).
    QTextBlock blockAt(qreal y) const;
    qreal top(const QTextBlock& block) const;
    qreal contentEnd() const;
    void handBack();
    void changed(const QSizeF& before);
    void settle();

    // What the whole layout depends on besides the text.
    struct Basis {
        qreal width = -1;
        int length = 0;
        QFont font;
        QTextFrameFormat frame;
        qreal indentWidth = 0;
        QTextOption::WrapMode wrap = QTextOption::WordWrap;
        Qt::Alignment alignment;
        QTextOption::Flags flags;
        qreal tabStop = 0;
        Qt::LayoutDirection direction = Qt::LayoutDirectionAuto;
        bool operator==(const Basis&) const = default;
    };
    Basis basis() const;

    Basis m_basis;
    qreal m_origin = 0;  // the document's top in the fixed coordinate
    bool m_laid = false; // laid out once at least
    qreal m_widest = 0;  // the widest line, for a page without a width
    bool m_handedBack = false;
    QTimer m_settle;
};
