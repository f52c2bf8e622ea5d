// The transcript's own layout against Qt's: the same document in the
// transcript's view and in a plain text control must be placed, drawn and
// hit the same, whatever was written and whatever left at the top.

#include "gui/main/Composer.h"
#include "gui/main/TranscriptLayout.h"
#include "gui/main/TranscriptView.h"
#include "text/ColorRef.h"
#include "text/StatusText.h"
#include "text/Transcript.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>
#include <QTextLayout>

#include <memory>

namespace {

// A plain text control showing a copy of the document, laid out by Qt.
struct Reference {
    // The control is laid out by Qt's default layout because cloning a document carries over its
    // text and formats but not the layout object installed on it.
    QTextEdit edit;
    std::unique_ptr<QTextDocument> copy;

    explicit Reference(const TranscriptView& view) : copy(view.document()->clone()) {
        // Size and font are taken from the view, since both decide where lines wrap. If either
        // differed, every later comparison would fail for that reason alone.
        edit.resize(view.size());
        edit.setFont(view.font());
        edit.setReadOnly(true);
        edit.setDocument(copy.get());
        // With this attribute show() still lays out and polishes the widget, but no window appears
        // on the screen.
        edit.setAttribute(Qt::WA_DontShowOnScreen);
        edit.show();
    }
};

// Each letter of kinds picks one sort of entry, and the string is cycled until count entries are
// written. It must not be empty when count is above zero, because its size is the divisor of the
// index. Numbering starts at 0 again on each call.
void writeEntries(Transcript& transcript, const QString& kinds, int count) {
    for (int i = 0; i < count; ++i) {
        const QString n = QString::number(i);
        // With "cwlrsot" entry 6 is 't' and entry 7 starts over at 'c'; 'o' has no case of its own
        // and lands in the default branch.
        switch (kinds.at(i % kinds.size()).unicode()) {
        case 'c': // a chat line
            transcript.AddChat(QStringLiteral("bob"), QStringLiteral("line ") + n);
            break;
        case 'w': // one that wraps, under its hanging indent
            transcript.AddChat(QStringLiteral("bob"),
                               QStringLiteral("a message long enough to wrap several times in a "
                                              "narrow transcript, number ") +
                                   n + QStringLiteral("\nand a second paragraph\twith a tab"));
            break;
        case 'l': // one word wider than the line
            // The run of 120 letters offers no place to break between words, so a narrow view has
            // to split it inside the word.
            transcript.AddChat(QStringLiteral("ann"), QString(120, QChar(u'x')) + n);
            break;
        case 'r': // right-to-left text, isolated
            transcript.AddChat(QStringLiteral("\u05D3\u05E0\u05D4"),
                               QStringLiteral("\u05E9\u05DC\u05D5\u05DD %1 abc").arg(n));
            break;
        case 's': // a status line
            // Odd entries are green and even ones red, so neighbouring status lines differ in
            // colour as well as in text.
            transcript.AddSysMessage(QStringLiteral("\r\n*** status ") + n,
                                     i % 2 ? ColorRefs::Green : StatusText::Red);
            break;
        case 't': { // our own, typed in the message box: bold, then two lines
            Composer composer;
            // A weight or slant set here applies to the text inserted next. The result has a bold
            // run and a slanted one, and the second crosses the line break.
            composer.setFontWeight(QFont::Bold);
            composer.insertPlainText(QStringLiteral("typed ") + n);
            composer.setFontWeight(QFont::Normal);
            composer.setFontItalic(true);
            composer.insertPlainText(QStringLiteral(" and\nslanted"));
            transcript.AddChat(QStringLiteral("me"), composer.richText());
            break;
        }
        default: // our own, formatted
            transcript.AddChat(QStringLiteral("me"),
                               QTextDocumentFragment::fromHtml(
                                   QStringLiteral("<i>own</i> <b>%1</b> <span style=\"font-size:"
                                                  "14pt; color:#008000\">big</span>")
                                       .arg(n)));
        }
    }
}

void scrollToEnd(QTextEdit& edit) {
    edit.verticalScrollBar()->setValue(edit.verticalScrollBar()->maximum());
}

// Placed, drawn and hit as Qt does it.
void compareWithQt(TranscriptView& view) {
    // No selection left from before.
    view.setTextCursor(QTextCursor(view.document()));
    // Pending resizes and layout work are handled before the copy is made, and again once it is
    // shown, so that both sides are measured at rest.
    QApplication::processEvents();
    Reference reference(view);
    QApplication::processEvents();
    const QTextDocument& ours = *view.document();
    const QTextDocument& theirs = *reference.copy;
    QCOMPARE(ours.documentLayout()->documentSize(), theirs.documentLayout()->documentSize());
    for (QTextBlock a = ours.firstBlock(), b = theirs.firstBlock(); a.isValid();
         a = a.next(), b = b.next()) {
        // The loop runs over our blocks, so a copy that ends early is caught here before its
        // invalid block is used.
        QVERIFY(b.isValid());
        // The bounding rectangle is the block's place in the document, while the line positions
        // below are relative to their own block. Together they pin down each line.
        QCOMPARE(ours.documentLayout()->blockBoundingRect(a),
                 theirs.documentLayout()->blockBoundingRect(b));
        QCOMPARE(a.layout()->lineCount(), b.layout()->lineCount());
        for (int i = 0; i < a.layout()->lineCount(); ++i) {
            QCOMPARE(a.layout()->lineAt(i).position(), b.layout()->lineAt(i).position());
            QCOMPARE(a.layout()->lineAt(i).textStart(), b.layout()->lineAt(i).textStart());
        }
    }
    // The view was told the size: it scrolls to the end and no further. (Qt's
    // own control, fresh, may keep a range a little off for a while.)
    QCOMPARE(view.verticalScrollBar()->maximum(),
             std::max(0, ours.documentLayout()->documentSize().toSize().height() -
                             view.viewport()->height()));
    for (const bool end : {false, true}) {
        view.verticalScrollBar()->setValue(end ? view.verticalScrollBar()->maximum() : 0);
        // The control is set to the view's value rather than to its own maximum, because its range
        // may still be slightly off.
        reference.edit.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
        QApplication::processEvents();
        // The whole widget is grabbed, so the frame and the scroll bar have to match as well as
        // the text.
        QCOMPARE(view.grab().toImage(), reference.edit.grab().toImage());
        // A click anywhere lands on the same character.
        const QRect area = view.viewport()->rect();
        // A grid of 7 by 23 pixels samples each line of text at several places without testing
        // every pixel.
        for (int y = 0; y < area.height(); y += 7) {
            for (int x = 0; x < area.width(); x += 23) {
                QCOMPARE(view.cursorForPosition(QPoint(x, y)).position(),
                         reference.edit.cursorForPosition(QPoint(x, y)).position());
            }
        }
    }
    // A selection is drawn the same.
    QTextCursor selection(view.document());
    // The middle third is selected: 300 characters give 100 to 200. The empty document counts one
    // character, so both ends are 0 and nothing is selected.
    selection.setPosition(ours.characterCount() / 3);
    selection.setPosition(ours.characterCount() * 2 / 3, QTextCursor::KeepAnchor);
    view.setTextCursor(selection);
    QTextCursor same(reference.copy.get());
    // A cursor belongs to its document, so the selection is carried over to the copy as two plain
    // positions.
    same.setPosition(selection.anchor());
    same.setPosition(selection.position(), QTextCursor::KeepAnchor);
    reference.edit.setTextCursor(same);
    // Starting from the end makes the scroll position repeatable; ensureCursorVisible then moves
    // only as far as the cursor needs, and the control takes over the result.
    scrollToEnd(view);
    view.ensureCursorVisible();
    reference.edit.verticalScrollBar()->setValue(view.verticalScrollBar()->value());
    QApplication::processEvents();
    QCOMPARE(view.grab().toImage(), reference.edit.grab().toImage());
}

} // namespace

// Each slot with a _data partner runs once per row of it. The tests build a view, write through a
// Transcript and compare the outcome with a fresh copy laid out by Qt.
class TestTranscriptLayout : public QObject {
    Q_OBJECT
private slots:
    void placesAsQtDoes_data();
    void placesAsQtDoes();
    void afterTheOldestLinesLeft_data();
    void afterTheOldestLinesLeft();
    void contentItDoesNotPlaceGoesBackToQt_data();
    void contentItDoesNotPlaceGoesBackToQt();
};

void TestTranscriptLayout::placesAsQtDoes_data() {
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("width");
    QTest::newRow("empty") << "c" << 0 << 300;
    QTest::newRow("chat lines") << "c" << 40 << 300;
    // 36 entries over seven kinds make five full rounds and one more chat line, so each kind
    // occurs at least five times.
    QTest::newRow("everything, narrow") << "cwlrsot" << 36 << 180;
    QTest::newRow("everything, wide") << "cwlrsot" << 36 << 700;
}

void TestTranscriptLayout::placesAsQtDoes() {
    QFETCH(QString, kinds);
    QFETCH(int, entries);
    QFETCH(int, width);
    TranscriptView view;
    view.setReadOnly(true);
    view.resize(width, 200);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    // Without this check the test could pass by comparing Qt's layout with itself, as the view is
    // able to fall back to Qt's.
    QVERIFY(qobject_cast<TranscriptLayout*>(view.document()->documentLayout()));
    Transcript transcript(*view.document());
    writeEntries(transcript, kinds, entries);
    compareWithQt(view);

    // And again at another width, and after the last line went on.
    view.resize(width + 57, 260);
    compareWithQt(view);
    // The empty row skips this part, as it has no last line that could go on.
    if (entries > 0) {
        transcript.ContinueChat(QStringLiteral("me"), 0, QStringLiteral(" and more words"));
        transcript.AddChat(QStringLiteral("bob"), QStringLiteral("a"));
        // 80 letters without a space follow a line of one letter, so the last paragraph may have
        // to be laid out again with more lines than before.
        transcript.ContinueChat(QStringLiteral("bob"), 1, QString(80, QChar(u'y')));
        compareWithQt(view);
    }
    QVERIFY(qobject_cast<TranscriptLayout*>(view.document()->documentLayout()));
}

void TestTranscriptLayout::afterTheOldestLinesLeft_data() {
    QTest::addColumn<QString>("kinds");
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("entries");
    // Both rows write more entries than the limit, so every round is sure to push old lines out.
    QTest::newRow("chat lines") << "c" << 30 << 95;
    QTest::newRow("everything") << "cwlrsot" << 40 << 130;
}

void TestTranscriptLayout::afterTheOldestLinesLeft() {
    QFETCH(QString, kinds);
    QFETCH(int, maxLines);
    QFETCH(int, entries);
    TranscriptView view;
    view.setReadOnly(true);
    view.resize(260, 180);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    // The callback refers to the view, which is declared first and so outlives the transcript.
    Transcript transcript(*view.document(), [&view] { view.followEnd(); });
    transcript.setTrimDelay(0);
    transcript.setMaxLines(maxLines);
    // Several trims, each compared with the same document laid out afresh.
    for (int round = 0; round < 3; ++round) {
        writeEntries(transcript, kinds, entries);
        // Trimming may come later from the event loop, hence the waiting comparison. The notice
        // takes one of the lines: a limit of 30 leaves it and 29 others.
        QTRY_COMPARE(view.document()->blockCount(), maxLines);
        QCOMPARE(view.document()->firstBlock().text(), Transcript::removedNotice(maxLines));
        compareWithQt(view);
    }
    // Once the writes pause, each paragraph's own position is its place in the
    // document again, as others read it (the accessibility of its characters).
    const QAbstractTextDocumentLayout& layout = *view.document()->documentLayout();
    // Stops at the first paragraph whose stored position differs from where the layout places it.
    // Right after a trim the two may disagree, so this is polled and not checked once.
    auto settled = [&view, &layout] {
        for (QTextBlock b = view.document()->firstBlock(); b.isValid(); b = b.next()) {
            if (b.layout()->position() != layout.blockBoundingRect(b).topLeft())
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
    compareWithQt(view);
    // A lower limit rewrites the notice at the top: what follows moves.
    transcript.setMaxLines(maxLines / 2);
    // Compared without waiting: lowering the limit has to trim before the call returns, here from
    // 30 to 15 or from 40 to 20 lines.
    QCOMPARE(view.document()->blockCount(), maxLines / 2);
    compareWithQt(view);
    QVERIFY(qobject_cast<TranscriptLayout*>(view.document()->documentLayout()));
}

void TestTranscriptLayout::contentItDoesNotPlaceGoesBackToQt_data() {
    QTest::addColumn<QString>("html");
    // Each row brings in something that chat paragraphs lack: a list, a table, a top margin or a
    // horizontal rule.
    QTest::newRow("a list") << "<ul><li>one</li><li>two</li></ul>";
    QTest::newRow("a table") << "<table border=1><tr><td>a</td><td>b</td></tr></table>";
    QTest::newRow("spaced paragraphs") << "<p style=\"margin-top:12px\">one</p><p>two</p>";
    QTest::newRow("a ruler") << "before<hr/>after";
}

void TestTranscriptLayout::contentItDoesNotPlaceGoesBackToQt() {
    QFETCH(QString, html);
    TranscriptView view;
    view.setReadOnly(true);
    view.resize(300, 200);
    view.setAttribute(Qt::WA_DontShowOnScreen);
    view.show();
    Transcript transcript(*view.document());
    writeEntries(transcript, QStringLiteral("cs"), 10);
    QVERIFY(qobject_cast<TranscriptLayout*>(view.document()->documentLayout()));
    transcript.AddChat(QStringLiteral("me"), QTextDocumentFragment::fromHtml(html));
    // The document's layout object is replaced here, possibly only once events run, so no pointer
    // to the earlier one may be kept across this line.
    QTRY_VERIFY(!qobject_cast<TranscriptLayout*>(view.document()->documentLayout()));
    // Writing goes on after the change, which shows that the transcript does not depend on which
    // layout is installed.
    writeEntries(transcript, QStringLiteral("cw"), 10);
    QApplication::processEvents();
    Reference reference(view);
    QApplication::processEvents();
    QCOMPARE(view.document()->documentLayout()->documentSize(),
             reference.copy->documentLayout()->documentSize());
    scrollToEnd(view);
    scrollToEnd(reference.edit);
    QApplication::processEvents();
    QCOMPARE(view.grab().toImage(), reference.edit.grab().toImage());
}

QTEST_MAIN(TestTranscriptLayout)
#include "tst_transcriptlayout.moc"
