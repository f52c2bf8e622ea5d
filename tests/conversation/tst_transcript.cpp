/*
 * Drives a Transcript over a real QTextEdit and checks what lands in the view's document: its
 * text, paragraphs, character formats, indents, caret and background colour. A fresh view and
 * transcript are made before each test function and each data row, so block numbers can be counted
 * from the start of an empty document. Most tests add lines through the transcript and read them
 * back as runs of one format, which are held against the fixed header format or the status line's
 * own. The expected texts begin with a line break because an entry opens a new paragraph and
 * leaves block 0 empty.
 */
#include "conversation/Transcript.h"
#include "platform/ColorRef.h"

#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextEdit>

namespace {

// One run of equally formatted characters, as read back from the document.
struct Run {
    QString text;
    QTextCharFormat format;
};

// Qt keeps neighbouring characters of one format in one fragment, so the number of runs tells how
// often the format changes within the paragraph. An empty paragraph gives an empty list, so
// callers that take first() need a block with text.
QList<Run> runsOf(const QTextBlock& block) {
    QList<Run> runs;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment f = it.fragment();
        if (f.isValid())
            runs.append({f.text(), f.charFormat()});
    }
    return runs;
}

// The families come as a QVariant, empty when the format sets none. That yields an empty string,
// so a comparison fails with a message instead of reading past an empty list.
QString familyOf(const QTextCharFormat& f) {
    const QStringList families = f.fontFamilies().toStringList();
    return families.isEmpty() ? QString() : families.first();
}

// A failing QCOMPARE in here marks the running test as failed but returns from this helper alone,
// so the calling test carries on with its next line.
void checkHeaderFormat(const QTextCharFormat& f) {
    QCOMPARE(f.foreground().color(), QColor(0, 0, 255));
    QCOMPARE(familyOf(f), QStringLiteral("Arial"));
    QCOMPARE(f.fontPointSize(), 8.0);
    QCOMPARE(f.fontWeight(), int(QFont::Bold));
    QVERIFY(!f.fontItalic());
    QVERIFY(!f.fontUnderline());
}

// About 93.33 pixels. The divisor is a double to keep the fraction; a whole-number division would
// give 93 and miss the margin the transcript sets.
constexpr qreal kIndentPixels = 1400 / 15.0;

} // namespace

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

private:
    // Both are made in init() and deleted in cleanup(), so they are valid only while a test runs.
    QTextEdit* m_view = nullptr;
    Transcript* m_transcript = nullptr;
    QTextDocument* doc() const { return m_view->document(); }
};

// QTest calls this before each test function and, for tests with data, before each row.
void TestTranscript::init() {
    m_view = new QTextEdit;
    m_view->setReadOnly(true);
    m_transcript = new Transcript(*m_view);
}

// The transcript was built on a reference to the view, so it is deleted first.
void TestTranscript::cleanup() {
    delete m_transcript;
    delete m_view;
}

// A colour ref keeps red in its lowest byte, then green, then blue. 0x00B50F thus reads as red
// 0x0F = 15, green 0xB5 = 181, blue 0. Rows with unequal bytes catch a swap of red and blue.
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

// Converts both ways, so the two functions have to be each other's inverse for these colours.
void TestTranscript::colorRefs() {
    QFETCH(quint32, ref);
    QFETCH(QColor, rgb);
    QCOMPARE(colorFromRef(ref), rgb);
    QCOMPARE(refFromColor(rgb), ref);
}

void TestTranscript::chatLineHeaderAndPlainMessage() {
    m_transcript->AddChat(QStringLiteral("Ann"), QStringLiteral("hello there"));

    // The first line stays empty: every entry starts with its own line break.
    QCOMPARE(doc()->toPlainText(), QStringLiteral("\nAnn:\thello there"));
    // Block 0 is the empty first line and block 1 the entry, which lastBlock() then finds.
    QCOMPARE(doc()->blockCount(), 2);
    const QTextBlock line = doc()->lastBlock();
    const QList<Run> runs = runsOf(line);
    QCOMPARE(runs.size(), 1); // the plain message takes the header's format
    checkHeaderFormat(runs.first().format);
    // The margin moves the whole paragraph right and the negative text indent takes its first line
    // back by the same amount: the nickname starts at 0, wrapped lines at about 93.33 pixels.
    QCOMPARE(line.blockFormat().leftMargin(), kIndentPixels);
    QCOMPARE(line.blockFormat().textIndent(), -kIndentPixels);
}

void TestTranscript::plainTextIsNeverMarkup() {
    // Tags in both nickname and message, and an entity in the message, have to come back character
    // for character; "&amp;" must not shrink to "&".
    const QString hostile = QStringLiteral("<b>x</b> <a href=file:///etc/passwd>y</a> &amp;");
    m_transcript->AddChat(QStringLiteral("<i>Eve</i>"), hostile);
    QCOMPARE(doc()->lastBlock().text(), QStringLiteral("<i>Eve</i>:\t") + hostile);
    for (const Run& run : runsOf(doc()->lastBlock())) {
        // The text alone would not show a link laid over it, so the format of each run is checked
        // as well.
        QVERIFY(!run.format.isAnchor());
        checkHeaderFormat(run.format);
    }
}

void TestTranscript::lineBreaksBecomeIndentedParagraphs_data() {
    QTest::addColumn<QString>("message");
    QTest::newRow("CR LF") << QStringLiteral("one\r\ntwo\r\nthree");
    QTest::newRow("LF") << QStringLiteral("one\ntwo\nthree");
    QTest::newRow("CR") << QStringLiteral("one\rtwo\rthree");
}

void TestTranscript::lineBreaksBecomeIndentedParagraphs() {
    QFETCH(QString, message);
    // With a status line ahead, the chat line is not the first entry: block 0 is empty, block 1
    // holds the status line, and blocks 2 to 4 hold Bob's three paragraphs.
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    m_transcript->AddChat(QStringLiteral("Bob"), message);

    // A CR LF counts as one break. Were it taken as two, the CR LF row would show empty paragraphs
    // between the lines.
    QCOMPARE(doc()->toPlainText(), QStringLiteral("\n*** Connected\nBob:\tone\ntwo\nthree"));
    const QStringList expected = {QStringLiteral("Bob:\tone"), QStringLiteral("two"),
                                  QStringLiteral("three")};
    QTextBlock block = doc()->findBlockByNumber(2);
    for (const QString& text : expected) {
        QVERIFY(block.isValid());
        QCOMPARE(block.text(), text);
        QCOMPARE(block.blockFormat().leftMargin(), kIndentPixels);
        QCOMPARE(block.blockFormat().textIndent(), -kIndentPixels);
        checkHeaderFormat(runsOf(block).first().format);
        block = block.next();
    }
    // After "three" there is no further block, so the message leaves no empty paragraph behind it.
    QVERIFY(!block.isValid());
    // The status line before it carries no indent.
    QCOMPARE(doc()->findBlockByNumber(1).blockFormat().leftMargin(), 0.0);
}

void TestTranscript::richMessageKeepsItsFormatting() {
    // A composer's content: italic red "soft", then bold green "loud" on a second line.
    QTextDocument composer;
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
    // A new document already has one block, so this starts the second paragraph and "loud" lands
    // there.
    c.insertBlock();
    c.insertText(QStringLiteral("loud"), bold);

    m_transcript->AddChat(QStringLiteral("Me"), QTextDocumentFragment(&composer));

    QCOMPARE(doc()->toPlainText(), QStringLiteral("\nMe:\tsoft\nloud"));
    const QList<Run> first = runsOf(doc()->findBlockByNumber(1));
    // Header and message differ in format, so they stay two runs, unlike the plain message, which
    // merges with its header into one.
    QCOMPARE(first.size(), 2);
    QCOMPARE(first.at(0).text, QStringLiteral("Me:\t"));
    checkHeaderFormat(first.at(0).format);
    QCOMPARE(first.at(1).text, QStringLiteral("soft"));
    QVERIFY(first.at(1).format.fontItalic());
    QCOMPARE(first.at(1).format.foreground().color(), QColor(255, 0, 0));
    QCOMPARE(familyOf(first.at(1).format), QStringLiteral("Courier New"));
    // The composer set no weight on "soft", so bold here could come only from the header in front
    // of it.
    QVERIFY(first.at(1).format.fontWeight() != int(QFont::Bold));

    const QTextBlock second = doc()->findBlockByNumber(2);
    QCOMPARE(second.text(), QStringLiteral("loud"));
    QCOMPARE(runsOf(second).first().format.fontWeight(), int(QFont::Bold));
    QCOMPARE(runsOf(second).first().format.foreground().color(), QColor(0, 128, 0));
    // The composer's paragraphs had no indent of their own; the transcript has to lay its hanging
    // indent over both, the one holding the header and the one after it.
    for (const QTextBlock& b : {doc()->findBlockByNumber(1), second}) {
        QCOMPARE(b.blockFormat().leftMargin(), kIndentPixels);
        QCOMPARE(b.blockFormat().textIndent(), -kIndentPixels);
    }
}

// Covers both overloads, plain text and fragment. With nothing to add, the entry ends at the tab
// behind the nickname, and the second entry still starts on a new line.
void TestTranscript::emptyMessageStillWritesHeader() {
    m_transcript->AddChat(QStringLiteral("Ann"), QString());
    m_transcript->AddChat(QStringLiteral("Ann"), QTextDocumentFragment());
    QCOMPARE(doc()->toPlainText(), QStringLiteral("\nAnn:\t\nAnn:\t"));
}

void TestTranscript::statusLineFormat() {
    // The CR LF at the front is the entry's own line break and yields one new paragraph, not two.
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Bob has joined the chat."),
                                ColorRefs::Green);
    QCOMPARE(doc()->toPlainText(), QStringLiteral("\n*** Bob has joined the chat."));
    const QList<Run> runs = runsOf(doc()->lastBlock());
    QCOMPARE(runs.size(), 1);
    // The reference stays valid because the named list keeps the run alive to the end of the test.
    const QTextCharFormat& f = runs.first().format;
    QCOMPARE(f.foreground().color(), QColor(15, 181, 0));
    QCOMPARE(familyOf(f), QStringLiteral("Courier New"));
    QCOMPARE(f.fontPointSize(), 10.0);
    QCOMPARE(f.fontWeight(), int(QFont::Normal));
    QVERIFY(!f.fontItalic());
    QVERIFY(!f.fontUnderline());
}

void TestTranscript::statusAfterItalicOwnMessageIsPlain() {
    QTextDocument composer;
    QTextCharFormat styled;
    styled.setFontItalic(true);
    styled.setFontUnderline(true);
    QTextCursor(&composer).insertText(QStringLiteral("slanted"), styled);
    // Leaves the document ending in slanted, underlined text inside an indented paragraph, the
    // state the status line must not take over.
    m_transcript->AddChat(QStringLiteral("Me"), QTextDocumentFragment(&composer));
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Disconnected"), ColorRefs::Red);

    // Copied by value, since the list from runsOf() is a temporary that is gone after this
    // statement.
    const QTextCharFormat f = runsOf(doc()->lastBlock()).first().format;
    QVERIFY(!f.fontItalic());
    QVERIFY(!f.fontUnderline());
    QCOMPARE(f.foreground().color(), QColor(255, 0, 0));
    QCOMPARE(doc()->lastBlock().blockFormat().leftMargin(), 0.0);
}

void TestTranscript::caretStaysAtEnd() {
    // The view is just 60 pixels high, so fifty lines cannot fit and it has to scroll.
    m_view->resize(200, 60);
    m_view->show();
    for (int i = 0; i < 50; ++i) {
        m_transcript->AddChat(QStringLiteral("Ann"), QStringLiteral("line %1").arg(i));
        QVERIFY(m_view->textCursor().atEnd());
        QVERIFY(!m_view->textCursor().hasSelection());
    }
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Disconnected"), ColorRefs::Red);
    QVERIFY(m_view->textCursor().atEnd());
    // The view follows the end: it has scrolled, and the caret is in sight.
    QVERIFY(m_view->verticalScrollBar()->value() > 0);
    QVERIFY(m_view->viewport()->rect().contains(m_view->cursorRect()));
}

void TestTranscript::clearEmptiesEverything() {
    m_transcript->AddChat(QStringLiteral("Ann"), QStringLiteral("hi"));
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    m_transcript->Clear();
    QVERIFY(doc()->isEmpty());
    // A line added after Clear() must look as it would in a new transcript: one empty block, then
    // the entry, with no trace of the earlier lines.
    m_transcript->AddSysMessage(QStringLiteral("\r\n*** Connected"), ColorRefs::Red);
    QCOMPARE(doc()->toPlainText(), QStringLiteral("\n*** Connected"));
    QVERIFY(m_view->textCursor().atEnd());
}

void TestTranscript::backColor() {
    // The argument is a colour ref with red in the low byte, and the view shows it as its
    // palette's Base, the colour behind the text.
    m_transcript->setBackColor(0x00B50F);
    QCOMPARE(m_view->palette().color(QPalette::Base), QColor(15, 181, 0));
    m_transcript->setBackColor(ColorRefs::Black);
    QCOMPARE(m_view->palette().color(QPalette::Base), QColor(0, 0, 0));
}

// Steps: "chat:NICK|TEXT" (the peer's chat line), "more:NICK|KEEP|ADDED" (its
// continuation), "own:TEXT" (an own rich-text line), "sys:TEXT" (a status line).
void TestTranscript::continuation_data() {
    // KEEP counts the characters of the chat text that stay, without the nickname; what lies
    // beyond them is replaced by ADDED.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text"); // the whole transcript as plain text

    // "hel" keeps 3 and gains "lo", then "hello" keeps 5 and gains " you", all in one paragraph.
    QTest::newRow("same paragraph")
        << QStringList{"chat:bob|hel", "more:bob|3|lo", "more:bob|5| you"} << "\nbob:\thello you";
    // The line holds four characters but three are kept, so the last one is dropped and the right
    // one takes its place.
    QTest::newRow("a character made whole")
        << QStringList{"chat:bob|caf\u00C3", "more:bob|3|\u00E9!"} << "\nbob:\tcaf\u00E9!";
    // The first step ends in CR and the next begins with LF. Together they are one break, so the
    // result has three paragraphs and no empty one between "a" and "b".
    QTest::newRow("line breaks, a CR LF cut in two")
        << QStringList{"chat:bob|a\r", "more:bob|2|\nb\r\nc"} << "\nbob:\ta\nb\nc";
    // With another entry in between, the peer's line can no longer grow in place. A new line with
    // the nickname takes the added text alone, and " two" keeps its leading blank.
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
    // Turns escapes spelled out with a backslash into their characters; text that already holds
    // the real characters passes through unchanged.
    auto unescape = [](QString t) {
        t.replace(QLatin1String("\\r"), QLatin1String("\r"));
        t.replace(QLatin1String("\\n"), QLatin1String("\n"));
        t.replace(QLatin1String("\\u00C3"), QString(QChar(0xC3)));
        t.replace(QLatin1String("\\u00E9"), QString(QChar(0xE9)));
        return t;
    };
    for (const QString& step : steps) {
        const QString kind = step.section(u':', 0, 0);
        // Cuts at the first colon only, so later colons stay in the text. A bar separates the
        // fields and therefore cannot be part of one.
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
    QCOMPARE(doc()->toPlainText(), unescape(text));
    // Every paragraph of a chat line keeps the hanging indent, and its text the header's format.
    for (QTextBlock block = doc()->begin(); block.isValid(); block = block.next()) {
        // Skips the empty first line and status lines, which carry no indent.
        if (block.text().isEmpty() || block.text().startsWith(QLatin1String("***")))
            continue;
        QCOMPARE(block.blockFormat().leftMargin(), kIndentPixels);
    }
    // The rows all begin with a chat step, so block 1 is the peer's first line. A line grown in
    // place has to keep the header's format in its added part too.
    const QTextBlock first = doc()->findBlockByNumber(1);
    for (const Run& run : runsOf(first))
        checkHeaderFormat(run.format);
}

// QTextEdit is a widget, so this test needs the full application object and not the one without a
// GUI.
QTEST_MAIN(TestTranscript)
#include "tst_transcript.moc"
