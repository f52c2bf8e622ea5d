/*
 * Drives a single shown Composer through simulated keys, clicks and cursor selections, then checks
 * what it would send and how each character is formatted. A fresh widget is built before every
 * test run and deleted after it, so no format or text leaks from one data row to the next. Content
 * is checked through wireText() and richText(). Formatting is read from the document one character
 * at a time and mostly compared as strings of ones and zeros. The three toggles share their tests
 * through a small enum that picks both the action and the matching check.
 */
#include "gui/main/Composer.h"

#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <QTextDocument>

namespace {

// Compared later with the family name stored in the character format, not with whatever font the
// platform picks to draw it.
const QString StartFont = QStringLiteral("Liberation Sans");

// The format of the character at a position of the document.
QTextCharFormat formatAt(const QTextDocument* document, int position) {
    // QTextCursor takes only a non-const document; the cursor here just reads, so the cast changes
    // nothing.
    QTextCursor cursor(const_cast<QTextDocument*>(document));
    // charFormat() reports the character before the cursor, hence the step past it: for position 0
    // the cursor stands at 1. The position must be that of an existing character, since the cursor
    // cannot go beyond the end of the document.
    cursor.setPosition(position + 1);
    return cursor.charFormat();
}

// The anchor goes to the first position and the caret to the second, so passing 8, 3 selects
// characters 3 to 7 backwards. textCursor() hands out a copy, which is why the changed cursor has
// to be set back on the widget.
void select(Composer& composer, int from, int to) {
    QTextCursor cursor = composer.textCursor();
    cursor.setPosition(from);
    cursor.setPosition(to, QTextCursor::KeepAnchor);
    composer.setTextCursor(cursor);
}

// The characters' positions at which a format test holds, as a string of
// '1' and '0', one per character: "11000" for a bold "he" in "hello".
QString pattern(const QTextDocument* document, bool (*has)(const QTextCharFormat&)) {
    QString out;
    const QString text = document->toRawText();
    // A line break inside the text counts as a character too and gets its own digit. The separator
    // that ends the document is not part of the raw text.
    for (int i = 0; i < text.size(); ++i)
        out += has(formatAt(document, i)) ? u'1' : u'0';
    return out;
}

// Every weight from DemiBold up counts, so the tests do not depend on the exact weight
// toggleBold() sets.
bool bold(const QTextCharFormat& f) {
    return f.fontWeight() >= QFont::DemiBold;
}
bool italic(const QTextCharFormat& f) {
    return f.fontItalic();
}
bool underlined(const QTextCharFormat& f) {
    return f.fontUnderline();
}

// Lets one test body serve all three toggles: toggle() maps a value to the Composer call,
// testFor() to the check that reads the result.
enum class Attribute { Bold, Italic, Underline };

void toggle(Composer& composer, Attribute attribute) {
    switch (attribute) {
    case Attribute::Bold:
        composer.toggleBold();
        break;
    case Attribute::Italic:
        composer.toggleItalic();
        break;
    case Attribute::Underline:
        composer.toggleUnderline();
        break;
    }
}

// The return type is deduced as a plain function pointer, so all the checks must keep the same
// signature, the one pattern() takes.
auto testFor(Attribute attribute) {
    switch (attribute) {
    case Attribute::Bold:
        return bold;
    case Attribute::Italic:
        return italic;
    case Attribute::Underline:
        // Underline leaves the switch for the return below, so that every path out of the function
        // returns a check.
        break;
    }
    return underlined;
}

// Must be called from a _data slot, because it adds a column and rows to the test about to run.
// The column name has to match the variable that QFETCH declares.
void addAttributeRows() {
    QTest::addColumn<Attribute>("attribute");
    QTest::newRow("bold") << Attribute::Bold;
    QTest::newRow("italic") << Attribute::Italic;
    QTest::newRow("underline") << Attribute::Underline;
}

} // namespace

// Makes the enum storable in a test data column. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Attribute)

class TestComposer : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void enterAsksToSendAndInsertsNothing_data();
    void enterAsksToSendAndInsertsNothing();
    void shiftEnterBreaksTheLine_data();
    void shiftEnterBreaksTheLine();
    void wireTextGivesLineBreaksAsCrLfOnly_data();
    void wireTextGivesLineBreaksAsCrLfOnly();

    void togglingTwiceRestoresTheSelection_data();
    void togglingTwiceRestoresTheSelection();
    void toggleOfMixedSelectionMakesItWhole_data();
    void toggleOfMixedSelectionMakesItWhole();
    void toggleWithoutSelectionAppliesToWhatIsTyped_data();
    void toggleWithoutSelectionAppliesToWhatIsTyped();

    void colorAndFontApplyToTheSelection();
    void colorAndFontWithoutSelectionApplyToWhatIsTyped();
    void typingFormatHoldsInTheEmptyComposer();
    void richTextKeepsTheFormatting();
    void clearMessageEmptiesAndKeepsTheTypingFormat();

private:
    // Owned by the test: it has no parent widget, so cleanup() has to delete it.
    Composer* m_composer = nullptr;
};

// Runs before each data row, not just once per test. The widget is shown and waited for because
// some tests click into its viewport, at a point that lies within the 300 by 60 size set here.
void TestComposer::init() {
    m_composer = new Composer;
    m_composer->resize(300, 60);
    m_composer->setTypingFormat(StartFont);
    m_composer->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_composer));
}

// Called even when a check has returned early from the test body, so a failed test does not leave
// its widget behind.
void TestComposer::cleanup() {
    delete m_composer;
    m_composer = nullptr;
}

void TestComposer::enterAsksToSendAndInsertsNothing_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("Return") << QStringLiteral("hello") << int(Qt::Key_Return)
                            << Qt::KeyboardModifiers();
    QTest::newRow("keypad Enter") << QStringLiteral("hello") << int(Qt::Key_Enter)
                                  << Qt::KeyboardModifiers(Qt::KeypadModifier);
    QTest::newRow("Return in an empty composer")
        << QString() << int(Qt::Key_Return) << Qt::KeyboardModifiers();
    QTest::newRow("Enter in an empty composer")
        << QString() << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier);
}

// The empty rows matter as much as the others: the request is expected even when there is nothing
// to send, so any decision to drop an empty message is not the composer's.
void TestComposer::enterAsksToSendAndInsertsNothing() {
    QFETCH(QString, typed);
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QSignalSpy send(m_composer, &Composer::sendRequested);

    QTest::keyClicks(m_composer, typed);
    QTest::keyClick(m_composer, Qt::Key(key), modifiers);
    QCOMPARE(send.count(), 1);
    QCOMPARE(m_composer->wireText(), typed);
    // A document has one block even when empty, so this holds for the empty rows too and fails if
    // the key started a new paragraph.
    QCOMPARE(m_composer->document()->blockCount(), 1);

    // Typing goes on where it was: the key left nothing behind.
    QTest::keyClicks(m_composer, QStringLiteral("!"));
    QCOMPARE(m_composer->wireText(), typed + u'!');
    QCOMPARE(send.count(), 1);
}

void TestComposer::shiftEnterBreaksTheLine_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");

    QTest::newRow("Shift+Return") << int(Qt::Key_Return)
                                  << Qt::KeyboardModifiers(Qt::ShiftModifier);
    QTest::newRow("Shift+keypad Enter")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::ShiftModifier | Qt::KeypadModifier);
    QTest::newRow("Ctrl+Return") << int(Qt::Key_Return)
                                 << Qt::KeyboardModifiers(Qt::ControlModifier);
}

void TestComposer::shiftEnterBreaksTheLine() {
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QSignalSpy send(m_composer, &Composer::sendRequested);

    QTest::keyClicks(m_composer, QStringLiteral("one"));
    // Bold goes on before the first break, so the break itself is expected to be bold.
    m_composer->toggleBold();
    QTest::keyClick(m_composer, Qt::Key(key), modifiers);
    QTest::keyClicks(m_composer, QStringLiteral("two"));
    // Two breaks in a row at the end check that trailing empty lines are kept and not trimmed from
    // the wire text.
    QTest::keyClick(m_composer, Qt::Key(key), modifiers);
    QTest::keyClick(m_composer, Qt::Key(key), modifiers);

    QCOMPARE(send.count(), 0);
    QCOMPARE(m_composer->wireText(), QStringLiteral("one\r\ntwo\r\n\r\n"));
    // The break does not end the typing format.
    QCOMPARE(pattern(m_composer->document(), bold), QStringLiteral("000111111"));
}

void TestComposer::wireTextGivesLineBreaksAsCrLfOnly_data() {
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("wire");

    QTest::newRow("one line") << QStringLiteral("Hello there") << QStringLiteral("Hello there");
    QTest::newRow("paragraphs") << QStringLiteral("a\nb\n\nc") << QStringLiteral("a\r\nb\r\n\r\nc");
    // Line separator characters stay inside one block, unlike the newlines of the row above, which
    // insertText() turns into new blocks. Both kinds must come out as CR LF.
    QTest::newRow("line separator")
        << QStringLiteral("a") + QChar(QChar::LineSeparator) + u'b' << QStringLiteral("a\r\nb");
    // QTextDocument::toPlainText() would turn the no-break space into an ordinary one, so this row
    // fails if wireText() merely passes that on.
    QTest::newRow("tabs, no-break spaces, blanks kept")
        << QStringLiteral("  a\tb\u00a0c  ") << QStringLiteral("  a\tb\u00a0c  ");
    QTest::newRow("markup stays text")
        << QStringLiteral("<b>&amp;</b>") << QStringLiteral("<b>&amp;</b>");
}

void TestComposer::wireTextGivesLineBreaksAsCrLfOnly() {
    QFETCH(QString, content);
    QFETCH(QString, wire);
    // Inserts through a cursor of its own, bypassing the key handling, so that breaks and special
    // characters reach the document as given. insertText() reads its argument as plain text, never
    // as HTML.
    QTextCursor(m_composer->document()).insertText(content);
    QCOMPARE(m_composer->wireText(), wire);
}

void TestComposer::togglingTwiceRestoresTheSelection_data() {
    addAttributeRows();
}

void TestComposer::togglingTwiceRestoresTheSelection() {
    QFETCH(Attribute, attribute);
    const auto has = testFor(attribute);
    QTest::keyClicks(m_composer, QStringLiteral("hello world"));
    select(*m_composer, 0, 5);

    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("11111000000"));
    // Nothing is selected again in between, so this also needs the first toggle to leave the
    // selection standing. Were it lost, the five ones would remain.
    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("00000000000"));

    // Selected backwards, across the words.
    select(*m_composer, 8, 3);
    // With the anchor at 8 and the caret at 3, the result has to be the same as for a forward
    // selection of characters 3 to 7.
    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("00011111000"));
    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("00000000000"));
}

void TestComposer::toggleOfMixedSelectionMakesItWhole_data() {
    addAttributeRows();
}

void TestComposer::toggleOfMixedSelectionMakesItWhole() {
    QFETCH(Attribute, attribute);
    const auto has = testFor(attribute);
    QTest::keyClicks(m_composer, QStringLiteral("hello"));
    select(*m_composer, 3, 5);
    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("00011"));

    select(*m_composer, 0, 5);
    // The selection starts plain and ends formatted. The toggle must fill it, giving 11111;
    // flipping each character would give 11100. Only when the whole selection has the attribute
    // does the next toggle take it away.
    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("11111"));
    toggle(*m_composer, attribute);
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("00000"));
}

void TestComposer::toggleWithoutSelectionAppliesToWhatIsTyped_data() {
    addAttributeRows();
}

void TestComposer::toggleWithoutSelectionAppliesToWhatIsTyped() {
    QFETCH(Attribute, attribute);
    const auto has = testFor(attribute);
    QTest::keyClicks(m_composer, QStringLiteral("ab"));
    // With no selection the toggle may touch only later typing: "ab" stays plain, "cd" gets the
    // attribute, and the second toggle ends it before "ef".
    toggle(*m_composer, attribute);
    QTest::keyClicks(m_composer, QStringLiteral("cd"));
    toggle(*m_composer, attribute);
    QTest::keyClicks(m_composer, QStringLiteral("ef"));
    QCOMPARE(pattern(m_composer->document(), has), QStringLiteral("001100"));
    // The other attributes are untouched.
    for (const Attribute other : {Attribute::Bold, Attribute::Italic, Attribute::Underline}) {
        if (other != attribute)
            QCOMPARE(pattern(m_composer->document(), testFor(other)), QStringLiteral("000000"));
    }
}

void TestComposer::colorAndFontApplyToTheSelection() {
    QTest::keyClicks(m_composer, QStringLiteral("hello world"));
    // Covers "world", characters 6 to 10; the end position is exclusive.
    select(*m_composer, 6, 11);
    m_composer->setColor(0x0000FF); // red
    m_composer->setFontName(QStringLiteral("Liberation Serif"));

    const QTextDocument* doc = m_composer->document();
    for (int i = 0; i < 11; ++i) {
        const QTextCharFormat f = formatAt(doc, i);
        const bool selected = i >= 6;
        QCOMPARE(f.foreground().color(), selected ? QColor(255, 0, 0) : QColor(Qt::black));
        QCOMPARE(f.fontFamilies().toStringList(),
                 QStringList{selected ? QStringLiteral("Liberation Serif") : StartFont});
        // Changing the font name must leave the point size alone, inside the selection and outside
        // it.
        QCOMPARE(f.fontPointSize(), 10.0);
    }
    // The selection's colour value is 0x00BBGGRR: blue in the third byte.
    select(*m_composer, 0, 5);
    m_composer->setColor(0xFF0000);
    QCOMPARE(formatAt(doc, 0).foreground().color(), QColor(0, 0, 255));
    // Colouring "hello" must not disturb the red already given to "world".
    QCOMPARE(formatAt(doc, 6).foreground().color(), QColor(255, 0, 0));
}

void TestComposer::colorAndFontWithoutSelectionApplyToWhatIsTyped() {
    QTest::keyClicks(m_composer, QStringLiteral("a"));
    m_composer->setFontName(QStringLiteral("DejaVu Serif"));
    // Read as 0x00BBGGRR: red 0x0F is 15, green 0xB5 is 181 and blue is 0. It is set after the
    // font, so the check on "b" also shows that one choice does not discard the other.
    m_composer->setColor(0x00B50F);
    QTest::keyClicks(m_composer, QStringLiteral("b"));

    const QTextDocument* doc = m_composer->document();
    QCOMPARE(formatAt(doc, 0).fontFamilies().toStringList(), QStringList{StartFont});
    QCOMPARE(formatAt(doc, 0).foreground().color(), QColor(Qt::black));
    QCOMPARE(formatAt(doc, 1).fontFamilies().toStringList(), QStringList{"DejaVu Serif"});
    QCOMPARE(formatAt(doc, 1).foreground().color(), QColor(15, 181, 0));
}

void TestComposer::typingFormatHoldsInTheEmptyComposer() {
    // Whatever was chosen before, the start format replaces it.
    m_composer->toggleBold();
    m_composer->toggleItalic();
    m_composer->setColor(0x0000FF);
    m_composer->setTypingFormat(QStringLiteral("DejaVu Sans"));
    // Chosen after the start format, so this is the one attribute that must survive the click, the
    // deletion and the new caret below.
    m_composer->toggleUnderline();

    // A click into the empty box puts the caret back at its start.
    QTest::mouseClick(m_composer->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    QTest::keyClicks(m_composer, QStringLiteral("x"));

    // Typed over again after it was all deleted, and with a caret made afresh.
    QTest::keyClick(m_composer, Qt::Key_Backspace);
    QVERIFY(m_composer->document()->isEmpty());
    // Replaces the widget's caret, so a typing format remembered only by the old one would be lost
    // here.
    m_composer->setTextCursor(QTextCursor(m_composer->document()));
    QTest::keyClicks(m_composer, QStringLiteral("y"));
    QCOMPARE(m_composer->wireText(), QStringLiteral("y"));

    const QTextCharFormat f = formatAt(m_composer->document(), 0);
    QVERIFY(!bold(f));
    QVERIFY(!italic(f));
    QVERIFY(underlined(f));
    QCOMPARE(f.foreground().color(), QColor(Qt::black));
    QCOMPARE(f.fontFamilies().toStringList(), QStringList{"DejaVu Sans"});
    QCOMPARE(f.fontPointSize(), 10.0);
}

void TestComposer::richTextKeepsTheFormatting() {
    QTest::keyClicks(m_composer, QStringLiteral("a"));
    m_composer->toggleBold();
    QTest::keyClicks(m_composer, QStringLiteral("b"));
    m_composer->toggleBold();
    m_composer->setColor(0x0000FF);
    QTest::keyClicks(m_composer, QStringLiteral("c"));
    QTest::keyClick(m_composer, Qt::Key_Return, Qt::ShiftModifier);
    // Switched on after the break, so in "abc", break, "d" only index 4 is underlined. The red set
    // before "c" is still in force and reaches "d" as well.
    m_composer->toggleUnderline();
    QTest::keyClicks(m_composer, QStringLiteral("d"));

    const QTextDocumentFragment fragment = m_composer->richText();
    QTextDocument copy;
    // Pasting into a separate document shows that the fragment carries its formatting by itself,
    // without the composer's document behind it.
    QTextCursor(&copy).insertFragment(fragment);

    QCOMPARE(copy.toPlainText(), QStringLiteral("abc\nd"));
    QCOMPARE(pattern(&copy, bold), QStringLiteral("01000"));
    QCOMPARE(pattern(&copy, underlined), QStringLiteral("00001"));
    QCOMPARE(formatAt(&copy, 0).foreground().color(), QColor(Qt::black));
    QCOMPARE(formatAt(&copy, 2).foreground().color(), QColor(255, 0, 0));
    QCOMPARE(formatAt(&copy, 4).foreground().color(), QColor(255, 0, 0));
    QCOMPARE(formatAt(&copy, 0).fontFamilies().toStringList(), QStringList{StartFont});
    QCOMPARE(formatAt(&copy, 0).fontPointSize(), 10.0);
}

void TestComposer::clearMessageEmptiesAndKeepsTheTypingFormat() {
    m_composer->toggleBold();
    m_composer->setColor(0xFF0000);
    QTest::keyClicks(m_composer, QStringLiteral("first"));
    QTest::keyClick(m_composer, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(m_composer, QStringLiteral("second"));

    // Two lines with a typing format of bold and blue are in place, so the call has to remove the
    // break along with the text while keeping the format.
    m_composer->clearMessage();
    QCOMPARE(m_composer->wireText(), QString());
    QVERIFY(m_composer->document()->isEmpty());
    QVERIFY(m_composer->richText().toPlainText().isEmpty());

    QTest::mouseClick(m_composer->viewport(), Qt::LeftButton, {}, QPoint(40, 10));
    QTest::keyClicks(m_composer, QStringLiteral("next"));
    QCOMPARE(m_composer->wireText(), QStringLiteral("next"));
    QCOMPARE(pattern(m_composer->document(), bold), QStringLiteral("1111"));
    // Index 3 is the last letter of "next", so the colour is shown to hold through the whole word
    // and not only for its first character.
    QCOMPARE(formatAt(m_composer->document(), 3).foreground().color(), QColor(0, 0, 255));
    QCOMPARE(formatAt(m_composer->document(), 3).fontFamilies().toStringList(),
             QStringList{StartFont});

    // Deleting it all by hand and typing again keeps it too.
    QTest::keyClick(m_composer, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(m_composer, Qt::Key_Delete);
    QVERIFY(m_composer->document()->isEmpty());
    m_composer->setTextCursor(QTextCursor(m_composer->document()));
    QTest::keyClicks(m_composer, QStringLiteral("z"));
    QCOMPARE(m_composer->wireText(), QStringLiteral("z"));
    QVERIFY(bold(formatAt(m_composer->document(), 0)));
    QCOMPARE(formatAt(m_composer->document(), 0).foreground().color(), QColor(0, 0, 255));
}

// Supplies main() with the application object that widgets need before they can be created, then
// runs the private slots.
QTEST_MAIN(TestComposer)
#include "tst_composer.moc"
