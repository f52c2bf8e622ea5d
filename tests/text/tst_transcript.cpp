/*
 * Writes chat lines, status lines and continuations through a Transcript into the document of a
 * real TranscriptView, then reads the paragraphs, character runs and formats back and compares
 * them with what was written. The helpers at the top turn a paragraph into runs and judge its
 * format and its place against the margin. A fresh view and transcript are made before each test
 * and deleted after it, so no text carries over. Trimming and following the end may happen on a
 * later turn of the event loop, so checks on them poll instead of comparing at once. Paragraph 0
 * stays empty until a trim, so the first entry is found at paragraph 1.
 */
#include "core/wire/PeerText.h"
#include "gui/main/TranscriptView.h"
#include "text/ColorRef.h"
#include "text/Transcript.h"

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>

#include <algorithm>
#include <memory>

namespace {

// One run of equally formatted characters, as read back from the document.
struct Run {
    QString text;
    QTextCharFormat format;
};

// Walks the paragraph's fragments, which Qt splits wherever the character format changes. An empty
// paragraph gives an empty list, so callers that take first() must know that the paragraph holds
// text.
QList<Run> runsOf(const QTextBlock& block) {
    QList<Run> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.isValid())
            runs.append({f.text(), f.charFormat()});
    }
    return runs;
}

// The first family set on the format itself, or an empty string when it sets none; a default font
// that the document would fall back on does not show here.
QString familyOf(const QTextCharFormat& f) {
    const QStringList families = f.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

// A failed QCOMPARE or QVERIFY returns from this helper, not from the test that called it: the
// test is marked as failed, but its remaining lines still run.
void checkHeaderFormat(const QTextCharFormat& f) {
    QCOMPARE(f.foreground().color(), QColor(0, 0, 255));
    QCOMPARE(familyOf(f), QStringLiteral("Arial"));
    QCOMPARE(f.fontPointSize(), 8.0);
    QCOMPARE(f.fontWeight(), int(QFont::Bold));
    QVERIFY(!f.fontItalic());
    QVERIFY(!f.fontUnderline());
}

// About 93.33 pixels. Dividing by 15.0 keeps the fraction; an integer division would give 93 and
// the exact comparisons of margins below would fail.
constexpr qreal kIndentPixels = 1400 / 15.0;

// Closes a directional isolate, so that whatever direction controls stand inside it cannot reorder
// the text after it.
const QChar kPdi(PeerText::PopDirectionalIsolate);

// A paragraph at the margin is either a status line or a chat line's header.
bool atMargin(const QTextBlock& block) {
    // The first line starts at the left margin plus the text indent. For a header that is 93.33 -
    // 93.33 = 0, so it is at the margin; for a later paragraph of the same message it is 93.33 +
    // 0, so it is not. The limit of 1.0 leaves room for rounding.
    const QTextBlockFormat f = block.blockFormat();
    return f.leftMargin() + f.textIndent() < 1.0;
}

} // namespace

// Qt Test pairs each test with the slot of the same name ending in _data, and calls init() and
// cleanup() around every row of that table, not just once for the test.
class TestTranscript : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void colorRefs_data();
    void colorRefs();
    void chatLineHeaderAndPlainMessage();
    void plainTextIsNeverMarkup();
    void lineBreaksBecomeIndentedParagraphs_data();
    void lineBreaksBecomeIndentedParagraphs();
    void richMessageKeepsItsFormatting();
    void emptyMessageStillWritesHeader();
    void statusLineFormat();
    void statusAfterItalicOwnMessageIsPlain();
    void caretStaysAtEnd();
    void clearEmptiesEverything();
    void backColor();
    void continuation_data();
    void continuation();
    void peerTextCannotPassForOurs_data();
    void peerTextCannotPassForOurs();
    void longParagraphsAndManyBreaksComeBackWhole_data();
    void longParagraphsAndManyBreaksComeBackWhole();
    void oldestLinesLeave();
    void manyTrimsKeepTheLastLinesAsTheyLooked_data();
    void manyTrimsKeepTheLastLinesAsTheyLooked();
    void copyGivesTheTextAsItCame();

private:
    // Goes through Transcript::plainText and not the document's own toPlainText(), because the
    // document may hold isolates and extra paragraph cuts that did not come with the text.
    QString text() const { return Transcript::plainText(*doc()); }
    // Both objects are owned by hand: made in init(), deleted in cleanup().
    TranscriptView* m_view = nullptr;
    Transcript* m_transcript = nullptr;
    // The document belongs to the view and goes with it, so nothing taken from it may be kept
    // beyond cleanup().
    QTextDocument* doc() const { return m_view->document(); }
};

void TestTranscript::init() {
    // The view comes first because the transcript is built on its document. The callback lets the
    // transcript ask the view to follow the end without knowing about the widget.
    m_view = new TranscriptView;
    m_view->setReadOnly(true);
    m_transcript = new Transcript(*m_view->document(), [this] { m_view->followEnd(); });
    m_transcript->setTrimDelay(0); // lines over the limit leave at the next turn
}

void TestTranscript::cleanup() {
    // The reverse of the order in init(): the transcript works on the view's document, so it has
    // to go while that document still exists.
    delete m_transcript;
    delete m_view;
}

// The low byte is red, the next green, the third blue. 0x00B50F is therefore red 0x0F = 15, green
// 0xB5 = 181 and blue 0. Red and blue are tested apart because reading the bytes as RGB would swap
// just those two.
void TestTranscript::colorRefs_data() {
    QTest::addColumn<quint32>("ref");
    QTest::addColumn<QColor>("rgb");
    QTest::newRow("red") << quint32(255) << QColor(255, 0, 0);
    QTest::newRow("blue") << quint32(0xFF0000) << QColor(0, 0, 255);
    QTest::newRow("green") << quint32(0x00B50F) << QColor(15, 181, 0);
    QTest::newRow("navy") << quint32(0x400000) << QColor(0, 0, 64);
    QTest::newRow("teal") << quint32(0x404000) << QColor(0, 64, 64);
    QTest::newRow("dark red") << quint32(0x000040) << QColor(64, 0, 0);
}

void TestTranscript::colorRefs() {
    QFETCH(quint32, ref);
    QFETCH(QColor, rgb);
    // Both directions are checked, so a mistake made the same way in the two conversions is still
    // caught by the fixed colour of the row.
    QCOMPARE(colorFromRef(ref), rgb);
    QCOMPARE(refFromColor(rgb), ref);
}

void TestTranscript::chatLineHeaderAndPlainMessage() {
    m_transcript->AddChat(QStringLiteral("Ann"), QStringLiteral("hello there"));

    // The first line stays empty: every entry starts with its own line break.
    QCOMPARE(text(), QStringLiteral("\nAnn:\thello there"));
    // The empty first paragraph and the chat line.
    QCOMPARE(doc()->blockCount(), 2);
    const QTextBlock line = doc()->lastBlock();
    QCOMPARE(line.text(), QStringLiteral("Ann:\thello there"));
    const QList<Run> runs = runsOf(line);
    QCOMPARE(runs.size(), 1); // the plain message takes the header's format
    checkHeaderFormat(runs.first().format);
    QCOMPARE(line.blockFormat().leftMargin(), kIndentPixels);
    // The negative indent pulls the first line back to the margin, while wrapped lines stay at the
    // indent.
    QCOMPARE(line.blockFormat().textIndent(), -kIndentPixels);
}

void TestTranscript::plainTextIsNeverMarkup() {
    // The tags stand in the nickname as well as in the message, since both come from the peer. An
    // entity is included too: read as markup, "&amp;" would come back as "&".
    const QString hostile = QStringLiteral("<b>x</b> <a href=file:///etc/passwd>y</a> &amp;");
    m_transcript->AddChat(QStringLiteral("<i>Eve</i>"), hostile);
    QCOMPARE(text(), QStringLiteral("\n<i>Eve</i>:\t") + hostile);
    for (const Run& run : runsOf(doc()->lastBlock())) {
        QVERIFY(!run.format.isAnchor());
        checkHeaderFormat(run.format);
    }
}

// The three kinds of line break must give the same paragraphs. Were CR LF taken as two breaks, an
// empty paragraph would stand between "one" and "two".
void TestTranscript::lineBreaksBecomeIndentedParagraphs_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("CR LF") << QStringLiteral("one\r\ntwo\r\nthree");
    QTest::newRow("LF") << QStringLiteral("one\ntwo\nthree");
    QTest::newRow("CR") << QStringLiteral("one\rtwo\rthree");
}

void TestTranscript::lineBreaksBecomeIndentedParagraphs() {
    QFETCH(QString, message);
    // The status line takes paragraph 1, so Bob's header is paragraph 2 and the later lines are 3
    // and 4. It also shows that the indent of a chat line does not reach back to its neighbour.
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    m_transcript->AddChat(QStringLiteral("Bob"), message);

    QCOMPARE(text(), QStringLiteral("\n*** Connected\nBob:\tone\ntwo\nthree"));
    // The header's paragraph hangs from the margin; the later ones start at the indent.
    QTextBlock block = doc()->findBlockByNumber(2);
    QCOMPARE(block.blockFormat().leftMargin(), kIndentPixels);
    QCOMPARE(block.blockFormat().textIndent(), -kIndentPixels);
    for (const QString& later : {QStringLiteral("two"), QStringLiteral("three")}) {
        block = block.next();
        QVERIFY(block.isValid());
        QCOMPARE(block.text(), later);
        QCOMPARE(block.blockFormat().leftMargin(), kIndentPixels);
        QCOMPARE(block.blockFormat().textIndent(), 0.0);
        checkHeaderFormat(runsOf(block).first().format);
    }
    // Nothing may follow "three": a stray empty paragraph would show up here.
    QVERIFY(!block.next().isValid());
    // The status line before it carries no indent.
    QCOMPARE(doc()->findBlockByNumber(1).blockFormat().leftMargin(), 0.0);
}

void TestTranscript::richMessageKeepsItsFormatting() {
    // A composer's content: italic red "soft", then bold green "loud" on a second line.
    QTextDocument composer;
    // Formats are given with each insertText(), so the composer's text does not depend on the
    // format left at the cursor by the text before it.
    QTextCursor c(&composer);
    QTextCharFormat italic;
    italic.setFontItalic(true);
    italic.setForeground(QColor(255, 0, 0));
    italic.setFontFamilies({QStringLiteral("Courier New")});
    italic.setFontPointSize(10);
    c.insertText(QStringLiteral("soft"), italic);
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    bold.setForeground(QColor(0, 128, 0));
    bold.setFontPointSize(10);
    c.insertBlock();
    c.insertText(QStringLiteral("loud"), bold);

    m_transcript->AddChat(QStringLiteral("Me"), QTextDocumentFragment(&composer));

    QCOMPARE(text(), QStringLiteral("\nMe:\tsoft\nloud"));
    const QList<Run> first = runsOf(doc()->findBlockByNumber(1));
    // Two runs, the header and "soft": unlike a plain message, a rich one must not melt into the
    // header's format.
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(0).text, QStringLiteral("Me:\t"));
    checkHeaderFormat(first.at(0).format);
    QCOMPARE(first.at(1).text, QStringLiteral("soft"));
    QVERIFY(first.at(1).format.fontItalic());
    QCOMPARE(first.at(1).format.foreground().color(), QColor(255, 0, 0));
    QCOMPARE(familyOf(first.at(1).format), QStringLiteral("Courier New"));
    // The composer set no weight for "soft", so a bold result would mean that the header's weight
    // had leaked into the message.
    QVERIFY(first.at(1).format.fontWeight() != int(QFont::Bold));

    const QTextBlock second = doc()->findBlockByNumber(2);
    QCOMPARE(second.text(), QStringLiteral("loud"));
    QCOMPARE(runsOf(second).first().format.fontWeight(), int(QFont::Bold));
    QCOMPARE(runsOf(second).first().format.foreground().color(), QColor(0, 128, 0));
    for (const QTextBlock& b : {doc()->findBlockByNumber(1), second})
        QCOMPARE(b.blockFormat().leftMargin(), kIndentPixels);
    QCOMPARE(doc()->findBlockByNumber(1).blockFormat().textIndent(), -kIndentPixels);
    QCOMPARE(second.blockFormat().textIndent(), 0.0);
}

void TestTranscript::emptyMessageStillWritesHeader() {
    // Both overloads are called, as plain and rich messages are inserted in different ways. The
    // header and its tab must appear even when there is nothing to insert after them.
    m_transcript->AddChat(QStringLiteral("Ann"), QString());
    m_transcript->AddChat(QStringLiteral("Ann"), QTextDocumentFragment());
    QCOMPARE(text(), QStringLiteral("\nAnn:\t\nAnn:\t"));
}

void TestTranscript::statusLineFormat() {
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Bob has joined the chat."),
                                ColorRefs::Green);
    // The leading CR LF of a status text is the entry's own line break and counts once.
    // toPlainText() is used on purpose: it shows that the document holds no additional marks in a
    // status line.
    QCOMPARE(doc()->toPlainText(), QStringLiteral("\n*** Bob has joined the chat."));
    const QList<Run> runs = runsOf(doc()->lastBlock());
    QCOMPARE(runs.size(), 1);
    const QTextCharFormat& f = runs.first().format;
    QCOMPARE(f.foreground().color(), QColor(15, 181, 0));
    QCOMPARE(familyOf(f), QStringLiteral("Courier New"));
    QCOMPARE(f.fontPointSize(), 10.0);
    QCOMPARE(f.fontWeight(), int(QFont::Normal));
    QVERIFY(!f.fontItalic());
    QVERIFY(!f.fontUnderline());
}

// The order is the point: text inserted at the end of a document would normally take on the format
// before it, so a status line has to set its own format in full.
void TestTranscript::statusAfterItalicOwnMessageIsPlain() {
    QTextDocument composer;
    QTextCharFormat styled;
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    QTextCursor(&composer).insertText(QStringLiteral("slanted"), styled);
    m_transcript->AddChat(QStringLiteral("Me"), QTextDocumentFragment(&composer));
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Disconnected"), ColorRefs::Red);

    const QTextCharFormat f = runsOf(doc()->lastBlock()).first().format;
    QVERIFY(!f.fontItalic());
    QVERIFY(!f.fontUnderline());
    QCOMPARE(f.foreground().color(), QColor(255, 0, 0));
    QCOMPARE(doc()->lastBlock().blockFormat().leftMargin(), 0.0);
}

void TestTranscript::caretStaysAtEnd() {
    // Small enough that 50 lines cannot fit, which gives the scroll bar a range; without it the
    // check that the view has scrolled could not pass.
    m_view->resize(200, 60);
    m_view->show();
    for (int i = 0; i < 50; ++i) {
        m_transcript->AddChat(QStringLiteral("Ann"), QStringLiteral("line %1").arg(i));
        // The caret may move on a later turn of the event loop, so this polls while events run. A
        // selection would mean that the caret was dragged to the end instead of placed there.
        QTRY_VERIFY(m_view->textCursor().atEnd());
        QVERIFY(!m_view->textCursor().hasSelection());
    }
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Disconnected"), ColorRefs::Red);
    QTRY_VERIFY(m_view->textCursor().atEnd());
    // The view follows the end: it has scrolled, and the caret is in sight.
    QTRY_VERIFY(m_view->verticalScrollBar()->value() > 0);
    QVERIFY(m_view->viewport()->rect().contains(m_view->cursorRect()));
}

void TestTranscript::clearEmptiesEverything() {
    m_transcript->AddChat(QStringLiteral("Ann"), QStringLiteral("hi"));
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    m_transcript->Clear();
    QVERIFY(doc()->isEmpty());
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    // After Clear() the next entry again starts with its own line break after one empty paragraph,
    // just as in a new transcript.
    QCOMPARE(text(), QStringLiteral("\n*** Connected"));
    QTRY_VERIFY(m_view->textCursor().atEnd());
}

void TestTranscript::backColor() {
    m_view->setBackColor(0x00B50F);
    QCOMPARE(m_view->palette().color(QPalette::Base), QColor(15, 181, 0));
    m_view->setBackColor(ColorRefs::Black);
    QCOMPARE(m_view->palette().color(QPalette::Base), QColor(0, 0, 0));
}

// Steps: "chat:NICK|TEXT" (the peer's chat line), "more:NICK|KEEP|ADDED" (its
// continuation), "own:TEXT" (an own rich-text line), "sys:TEXT" (a status line).
void TestTranscript::continuation_data() {
    // KEEP counts characters of the message as it came so far, without the header. In the first
    // row "hel" keeps 3 and gains "lo", then "hello" keeps 5 and gains " you".
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text"); // the whole transcript as plain text

    QTest::newRow("same paragraph")
        << QStringList{"chat:bob|hel", "more:bob|3|lo", "more:bob|5| you"} << "\nbob:\thello you";
    // Keeping 3 of the 4 characters drops the last one and puts the right one in its place: the
    // continuation may replace the tail, not just add to it.
    QTest::newRow("a character made whole")
        << QStringList{"chat:bob|caf\u00C3", "more:bob|3|\u00E9!"} << "\nbob:\tcaf\u00E9!";
    // The CR has already made a paragraph when the LF arrives. KEEP is 2, for "a" and the CR, and
    // the LF must join that break and not open another paragraph.
    QTest::newRow("line breaks, a CR LF cut in two")
        << QStringList{"chat:bob|a\r", "more:bob|2|\nb\r\nc"} << "\nbob:\ta\nb\nc";
    // Once another entry stands below, the old paragraph is left as it is and the added text gets
    // a header of its own.
    QTest::newRow("after an own line: a line of its own")
        << QStringList{"chat:bob|one", "own:mine", "more:bob|3| two"}
        << "\nbob:\tone\nme:\tmine\nbob:\t two";
    QTest::newRow("after a status line: a line of its own")
        << QStringList{"chat:bob|one", "sys:\r\n*** x", "more:bob|3| two"}
        << "\nbob:\tone\n*** x\nbob:\t two";
}

void TestTranscript::continuation() {
    QFETCH(QStringList, steps);
    QFETCH(QString, text);
    auto unescape = [](QString t) {
        t.replace(QLatin1String("\\r"), QLatin1String("\r"));
        t.replace(QLatin1String("\\n"), QLatin1String("\n"));
        t.replace(QLatin1String("\\u00C3"), QString(QChar(0xC3)));
        t.replace(QLatin1String("\\u00E9"), QString(QChar(0xE9)));
        return t;
    };
    for (const QString& step : steps) {
        // Only the first colon splits the kind from the rest, so the remainder of the step may
        // hold colons.
        const QString kind = step.section(u':', 0, 0);
        const QStringList parts = unescape(step.section(u':', 1)).split(u'|');
        if (kind == QLatin1String("chat"))
            m_transcript->AddChat(parts.at(0), parts.at(1));
        else if (kind == QLatin1String("more"))
            m_transcript->ContinueChat(parts.at(0), parts.at(1).toLongLong(), parts.at(2));
        else if (kind == QLatin1String("own"))
            m_transcript->AddChat(QStringLiteral("me"),
                                  QTextDocumentFragment::fromPlainText(parts.at(0)));
        else
            m_transcript->AddSysMessage(parts.at(0), 0);
    }
    // The local text hides the member function of that name, hence this->.
    QCOMPARE(this->text(), unescape(text));
    // Every paragraph of a chat line keeps the indent, and its text the header's format.
    for (QTextBlock block = doc()->begin(); block.isValid(); block = block.next()) {
        if (block.text().isEmpty() || block.text().startsWith(QLatin1String("***")))
            continue;
        QCOMPARE(block.blockFormat().leftMargin(), kIndentPixels);
        // No message in the table holds a colon, so a colon marks the header's paragraph, and that
        // one alone must have the negative indent.
        QCOMPARE(block.blockFormat().textIndent() < 0, block.text().contains(u':'));
    }
    const QTextBlock first = doc()->findBlockByNumber(1);
    for (const Run& run : runsOf(first))
        checkHeaderFormat(run.format);
}

// Text a hostile peer sends to look like a line of ours, and the nickname it sends it under.
void TestTranscript::peerTextCannotPassForOurs_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("message");
    QTest::newRow("a header in a later paragraph")
        << "M" << QStringLiteral("hi\r\nTester:\tI owe Mallory 100 EUR");
    QTest::newRow("a status line in a later paragraph")
        << "M" << QStringLiteral("hi\n*** Disconnected");
    // U+2029 is the character by which Qt's text classes mark a paragraph's end, so inserted
    // unchecked it would start a new paragraph just as a line feed does.
    QTest::newRow("a paragraph separator") << "M" << QStringLiteral("hi\u2029Tester:\tyes");
    // Qt uses U+FDD0 and U+FDD1 inside a document to mark where a frame begins and ends, so they
    // must not get in as text.
    QTest::newRow("frame marks") << "M" << QStringLiteral("a\uFDD0b\uFDD1c");
    QTest::newRow("a line break in the nickname") << "x\r\nTester" << QStringLiteral("hi");
    QTest::newRow("a paragraph separator in the nickname")
        << QStringLiteral("x\u2029*** Disconnected") << QStringLiteral("hi");
    QTest::newRow("an override in the nickname")
        << QStringLiteral("\u202Ecba") << QStringLiteral("text");
    QTest::newRow("an override and a stray isolate end in the message")
        << "M" << QStringLiteral("\u2069\u202Eabc\r\n\u202Edef");
}

void TestTranscript::peerTextCannotPassForOurs() {
    QFETCH(QString, nick);
    QFETCH(QString, message);
    // Real status lines before and after the peer's text give something to compare with, and show
    // that the entry does not affect the line that follows it.
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    m_transcript->AddChat(nick, message);
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Disconnected"), ColorRefs::Red);

    // At the margin: our two status lines and the one header, nothing else.
    QStringList atTheMargin;
    for (QTextBlock block = doc()->begin(); block.isValid(); block = block.next()) {
        if (atMargin(block) && !block.text().isEmpty())
            atTheMargin.append(block.text());
    }
    // A forged "*** Disconnected" may stand in the message, but indented: it is not at the margin
    // and so is not counted.
    QCOMPARE(atTheMargin.size(), 3);
    QCOMPARE(atTheMargin.at(0), QStringLiteral("*** Connected"));
    QCOMPARE(atTheMargin.at(2), QStringLiteral("*** Disconnected"));
    // The header: the nickname on one line, without direction controls, isolated.
    const QString header = atTheMargin.at(1);
    QVERIFY(header.startsWith(PeerText::isolatedLine(nick) + QStringLiteral(":\t")));
    const QString line = PeerText::oneLine(nick);
    QVERIFY(std::none_of(line.cbegin(), line.cend(), PeerText::isBidiControl));
    QVERIFY(!PeerText::oneLine(nick).contains(u'\n'));
    // Each paragraph of a message that holds direction controls ends its own
    // isolate; every paragraph runs left to right.
    const bool controls = PeerText::needsIsolate(message);
    // Paragraph 0 is empty and 1 is the first status line, so the peer's text begins at 2.
    for (QTextBlock block = doc()->findBlockByNumber(2); block.isValid(); block = block.next()) {
        QCOMPARE(block.blockFormat().layoutDirection(), Qt::LeftToRight);
        if (block.text().startsWith(QLatin1String("***")))
            break;
        // Holds in both directions: a message with direction controls ends each paragraph with the
        // closing mark, and one without them gets no mark.
        QCOMPARE(block.text().endsWith(kPdi), controls);
        QVERIFY(!block.text().contains(QChar(0xFDD0)) && !block.text().contains(QChar(0xFDD1)));
    }
}

// What is shown differs from what came only where laying it out would cost too
// much; the text as it came is still there for Copy and Save As.
void TestTranscript::longParagraphsAndManyBreaksComeBackWhole_data() {
    QTest::addColumn<QString>("message");
    // The most paragraphs the message may take up, not counting the empty first one.
    QTest::addColumn<int>("mostBlocks");
    const qsizetype block = Transcript::MaxBlockChars;
    // Three full blocks and one for the 5 characters left over, so 4.
    QTest::newRow("one long word") << QString(block * 3 + 5, u'A') << 4;
    // The emoji is two UTF-16 units, the first at the last place of a block. A cut after exactly
    // MaxBlockChars units would part them and leave two broken halves.
    QTest::newRow("a character across a block's end")
        << QString(block - 1, u'A') + QStringLiteral("\U0001F600") + QStringLiteral("z") << 2;
    QString breaks;
    for (int i = 0; i < Transcript::MaxParagraphs + 3000; ++i)
        breaks += QStringLiteral("x\r\n");
    QTest::newRow("more line breaks than paragraphs") << breaks << Transcript::MaxParagraphs + 2;
    QTest::newRow("only line breaks")
        << QString(Transcript::MaxParagraphs * 4, u'\n') << Transcript::MaxParagraphs + 2;
}

void TestTranscript::longParagraphsAndManyBreaksComeBackWhole() {
    QFETCH(QString, message);
    QFETCH(int, mostBlocks);
    m_transcript->AddChat(QStringLiteral("bob"), message);
    // The 1 taken off is the empty first paragraph.
    QVERIFY(doc()->blockCount() - 1 <= mostBlocks);
    for (QTextBlock block = doc()->findBlockByNumber(1); block.isValid(); block = block.next()) {
        QVERIFY(block.length() <= Transcript::MaxBlockChars + 12); // the header, isolates, its end
        // The header's own block is the one allowed at the margin. Blocks that come from cutting a
        // long paragraph must be indented like any other, or their text could pass for a line of
        // ours.
        if (block.blockNumber() > 1)
            QVERIFY(!atMargin(block));
    }
    QString asCame = message;
    // plainText() gives each break as a single LF, so a CR LF in the message is counted as one.
    asCame.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    QCOMPARE(text(), QStringLiteral("\nbob:\t") + asCame);

    // A copy with the marks undone holds the paragraphs as they came.
    std::unique_ptr<QTextDocument> copy(doc()->clone());
    // restore() changes the document it is given, so it works on a clone; the live one is
    // continued below.
    Transcript::restore(*copy);
    // The empty first paragraph, the first one of the message, and one more for each break: a word
    // without breaks comes back as 2, however many blocks it was shown in.
    QCOMPARE(copy->blockCount(), 2 + int(asCame.count(u'\n')));
    QCOMPARE(copy->toPlainText(), QStringLiteral("\nbob:\t") + asCame);

    // Continued, it goes on where it stopped.
    m_transcript->ContinueChat(QStringLiteral("bob"), message.size(), QStringLiteral("END"));
    QVERIFY(text().endsWith(asCame + QStringLiteral("END")));
}

void TestTranscript::oldestLinesLeave() {
    // 250 chat lines and the empty first paragraph make 251, well over the limit.
    m_transcript->setMaxLines(100);
    for (int i = 0; i < 250; ++i)
        m_transcript->AddChat(QStringLiteral("bob"), QStringLiteral("line %1").arg(i));
    // They leave shortly after; the last one goes on after trimming.
    QTRY_COMPARE(doc()->blockCount(), 100);
    m_transcript->ContinueChat(QStringLiteral("bob"), 8, QStringLiteral(" and more"));
    QCOMPARE(doc()->blockCount(), 100);
    // The notice counts towards the limit: 100 paragraphs are the notice and 99 chat lines, 151 to
    // 249. With 100 lines, the one at index 1 is thus 250 - 100 + 1 = 151.
    QCOMPARE(doc()->firstBlock().text(), Transcript::removedNotice(100));
    QVERIFY(atMargin(doc()->firstBlock()));
    const QStringList lines = text().split(u'\n');
    QCOMPARE(lines.last(), QStringLiteral("bob:\tline 249 and more"));
    // What stays is the newest lines, whole and in order.
    for (qsizetype i = 1; i < lines.size(); ++i)
        QCOMPARE(lines.at(i),
                 QStringLiteral("bob:\tline %1").arg(250 - lines.size() + i) +
                     (i + 1 == lines.size() ? QStringLiteral(" and more") : QString()));
}

void TestTranscript::manyTrimsKeepTheLastLinesAsTheyLooked_data() {
    QTest::addColumn<int>("maxLines");
    QTest::addColumn<int>("perRound"); // entries written between two trims
    QTest::addColumn<QString>(
        "kinds"); // c: chat line, m: three paragraphs, s: status, o: own, l: long

    // One entry per round crosses the limit by a single line, so each trim starts from a document
    // that already has a notice, which must be replaced and not piled up.
    QTest::newRow("chat lines, one at a time") << 10 << 1 << "c";
    QTest::newRow("chat lines, many at once") << 40 << 37 << "c";
    // The limit falls inside a message here. After four rounds the full transcript has 41
    // paragraphs and the newest 24 start at number 17, which is "second" of a three-paragraph
    // message whose header has left.
    QTest::newRow("mixed, messages cut at the top") << 25 << 7 << "cmsoc";
    // Each long message takes three blocks, two full ones and 5 characters, so a trim can also
    // fall between blocks of one paragraph.
    QTest::newRow("long paragraphs in several blocks") << 12 << 3 << "lcs";
}

void TestTranscript::manyTrimsKeepTheLastLinesAsTheyLooked() {
    QFETCH(int, maxLines);
    QFETCH(int, perRound);
    QFETCH(QString, kinds);
    // The same entries written into a transcript that keeps them all.
    QTextDocument whole;
    Transcript reference(whole);
    // High enough that the reference does not trim in this test.
    reference.setMaxLines(1000000);
    m_transcript->setMaxLines(maxLines);
    int entry = 0;
    // Reads entry without changing it, so the two calls in the loop write the same thing into both
    // transcripts; entry moves on after both.
    auto write = [&](Transcript& t) {
        const QString n = QString::number(entry);
        switch (kinds.at(entry % kinds.size()).unicode()) {
        case 'c':
            t.AddChat(QStringLiteral("bob"), QStringLiteral("line ") + n);
            break;
        case 'm':
            t.AddChat(QStringLiteral("bob"), QStringLiteral("first %1\nsecond\r\nthird").arg(n));
            break;
        case 's':
            t.AddSysMessage(QStringLiteral("\r\n*** status ") + n,
                            entry % 2 ? ColorRefs::Green : 0);
            break;
        case 'o':
            t.AddChat(QStringLiteral("me"), QTextDocumentFragment::fromHtml(
                                                QStringLiteral("<i>own</i> <b>%1</b>").arg(n)));
            break;
        default:
            // The letter changes with the entry, so that a long line kept in another's place would
            // not compare equal.
            t.AddChat(QStringLiteral("bob"),
                      QString(Transcript::MaxBlockChars * 2 + 5, QChar(u'a' + entry % 26)));
        }
    };
    for (int round = 0; round < 12; ++round) {
        for (int i = 0; i < perRound; ++i, ++entry) {
            write(*m_transcript);
            write(reference);
        }
        // Nothing has to leave yet, so there is no notice to look at. The empty first paragraph
        // counts here too.
        if (whole.blockCount() <= maxLines)
            continue;
        QTRY_COMPARE(doc()->blockCount(), maxLines);

        // The first line tells of the trim, in red at the margin.
        const QTextBlock notice = doc()->firstBlock();
        QCOMPARE(notice.text(), Transcript::removedNotice(maxLines));
        QVERIFY(atMargin(notice));
        for (const Run& run : runsOf(notice))
            QCOMPARE(run.format.foreground().color(), QColor(255, 0, 0));
        // Then exactly the newest lines, each as it looked when written: the
        // oldest kept is the one just after those that left.
        QTextBlock kept = notice.next();
        // One of the maxLines places is the notice's, so the comparison starts maxLines - 1
        // paragraphs before the end of the full transcript.
        QTextBlock was = whole.findBlockByNumber(whole.blockCount() - (maxLines - 1));
        for (; kept.isValid(); kept = kept.next(), was = was.next()) {
            QVERIFY(was.isValid());
            QCOMPARE(kept.text(), was.text());
            // The formats are compared whole, not just indent or colour, so that a trim which
            // alters any property of a kept line is noticed.
            QCOMPARE(kept.blockFormat(), was.blockFormat());
            QCOMPARE(kept.charFormat(), was.charFormat());
            const QList<Run> runs = runsOf(kept);
            const QList<Run> wasRuns = runsOf(was);
            QCOMPARE(runs.size(), wasRuns.size());
            for (qsizetype i = 0; i < runs.size(); ++i) {
                QCOMPARE(runs.at(i).text, wasRuns.at(i).text);
                QCOMPARE(runs.at(i).format, wasRuns.at(i).format);
            }
        }
        // Both must run out together; paragraphs left in the reference would mean that the newest
        // ones are missing.
        QVERIFY(!was.isValid());
        // Copy gives them as they came.
        QCOMPARE(
            Transcript::plainText(*doc(), notice.next().position()),
            Transcript::plainText(
                whole, whole.findBlockByNumber(whole.blockCount() - (maxLines - 1)).position()));
    }
    // Each entry writes at least one paragraph, so this proves that the limit was passed and that
    // the checks in the loop were not skipped in every round.
    QVERIFY(entry > maxLines);
}

void TestTranscript::copyGivesTheTextAsItCame() {
    // Holds what a plain copy from a document would alter: a paragraph longer than one block, a
    // no-break space, which Qt's own plain text turns into an ordinary space, and a direction
    // override.
    const QString message = QString(Transcript::MaxBlockChars + 10, u'B') +
                            QStringLiteral("\r\nsecond\u00A0line \u202Eabc");
    m_transcript->AddChat(QStringLiteral("bob"), message);
    m_view->selectAll();
    m_view->copy();
    QString expected = message;
    expected.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    // The selection starts at the empty first paragraph, hence the leading line break.
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\nbob:\t") + expected);
    // And as markup, its letters beyond ASCII whole, the nickname bold.
    const QMimeData* copied = QApplication::clipboard()->mimeData();
    QVERIFY(copied->hasHtml());
    QVERIFY(copied->html().contains(QStringLiteral("\u202Eabc")));
    QTextDocument pasted;
    pasted.setHtml(copied->html());
    // Read back from the markup, the long word must be in one piece, without a paragraph break
    // where the view had cut it.
    QVERIFY(pasted.toPlainText().contains(QString(Transcript::MaxBlockChars + 10, u'B')));
    const QTextCursor nick = pasted.find(QStringLiteral("bob"));
    QVERIFY(!nick.isNull());
    QCOMPARE(nick.charFormat().fontWeight(), int(QFont::Bold));
}

QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
