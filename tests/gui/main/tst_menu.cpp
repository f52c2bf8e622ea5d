/*
 * Drives the chat program's main window and its helper windows through menu items, buttons and
 * keys, then checks what reached the widgets, the settings file, the clipboard and a set of fake
 * dialogs. A test that needs a window builds its own ChatWindow with its own folder, so settings
 * and saved files do not carry over from one test to the next. Dialog answers are queued before
 * the action is triggered, and the requests recorded by the fake are counted afterwards. The
 * helpers at the top turn documents, settings, accessibility data and the focus chain into plain
 * values that can be compared. Slots ending in _data supply the rows for the test of the same
 * name.
 */
#include "core/platform/SystemInfo.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/ViewSettings.h"
#include "core/transfer/FileSave.h"
#include "gui/main/HelpWindow.h"
#include "gui/main/TranscriptExport.h"
#include "gui/main/frmAbout.h"
#include "gui/main/frmMain.h"
#include "support/ChatWindows.h"
#include "support/TestFiles.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QToolButton>

namespace {

// A rich message: "plain " then a bold red "loud".
QTextDocumentFragment richMessage() {
    // The fragment holds a copy of the document's contents, so it stays valid after this local
    // document is destroyed on return.
    QTextDocument doc;
    QTextCursor cursor(&doc);
    cursor.insertText(QStringLiteral("plain "));
    QTextCharFormat loud;
    loud.setFontWeight(QFont::Bold);
    loud.setForeground(QColor(255, 0, 0));
    cursor.insertText(QStringLiteral("loud"), loud);
    return QTextDocumentFragment(&doc);
}

// The format of the first character of the first occurrence of text.
std::optional<QTextCharFormat> formatOf(const QTextDocument& doc, const QString& text) {
    // A search without a match gives a null cursor, and the caller then gets an empty optional.
    // Callers check it with QVERIFY before they use the format, so a missing text shows up as a
    // failed test.
    const QTextCursor found = doc.find(text);
    if (found.isNull())
        return std::nullopt;
    // QTextCursor takes a non-const document. The cursor is only moved and read here, so the
    // document's contents do not change.
    QTextCursor at(const_cast<QTextDocument*>(&doc));
    // charFormat() describes the character before the cursor, hence the step of one. In "plain
    // loud" the word "loud" starts at 6: position 7 reads the "l", while position 6 would give the
    // format of the blank before it.
    at.setPosition(found.selectionStart() + 1);
    return at.charFormat();
}

QString settingsPath(const ChatWindow& side) {
    return SettingsFile::pathIn(side.dir.path());
}

// Looks the key up by the settings file's path and not through the window, so a test sees what was
// stored rather than what the window has in memory.
QString readSetting(const ChatWindow& side, const char* key) {
    return SettingsFile::ReadSetting(settingsPath(side), QString::fromLatin1(SettingsFile::Section),
                                     QString::fromLatin1(key));
}

QAction* action(const ChatWindow& side, const char* name) {
    return side.find<QAction>(name);
}

// Whether a screen reader finds a name and a description on every control of
// the window that it can reach. A label's name is its text.
QStringList controlsWithoutNames(QWidget& window) {
    // Collects object names instead of stopping at the first gap, so one failed run lists them
    // together. An empty list means that nothing is missing.
    QStringList missing;
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        const QString name = widget->objectName();
        if (name.isEmpty() || name.startsWith(QLatin1String("qt_")))
            continue; // the parts Qt builds inside a control
        // A widget is left out only if it is both hidden within the window and unable to take
        // focus. A hidden one with a focus policy is still checked, because the keyboard can reach
        // it once it is shown. isVisibleTo() asks relative to the window, so the window itself
        // need not be on screen.
        if (!widget->isVisibleTo(&window) && widget->focusPolicy() == Qt::NoFocus)
            continue;
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(widget);
        // Without an interface there is nothing to ask for a name, so the widget counts as missing
        // and the checks below, which use the pointer, are skipped.
        if (!face) {
            missing << name;
            continue;
        }
        const auto* label = qobject_cast<QLabel*>(widget);
        // A label with neither text nor picture has nothing to name, so an empty name is accepted
        // for it. It still needs a description, like the other controls.
        const bool nameNeeded = !label || !label->text().isEmpty() || !label->pixmap().isNull();
        // Trimming makes a text of blanks count as empty. Either gap is enough to list the
        // control, and it is listed once even if both are there.
        if ((nameNeeded && face->text(QAccessible::Name).trimmed().isEmpty()) ||
            face->text(QAccessible::Description).trimmed().isEmpty())
            missing << name;
    }
    return missing;
}

// The focusable widgets in the order Tab visits them, from first.
QStringList tabOrder(QWidget* first) {
    // Follows Qt's focus chain, which is a ring, until it is back at the first widget. Visibility
    // and enabled state are not looked at, so a control that is hidden for now still appears in
    // the list.
    QStringList order;
    QWidget* widget = first;
    do {
        // TabFocus is one bit of the policy: StrongFocus and WheelFocus contain it, ClickFocus
        // does not. The bit test therefore keeps the controls that Tab can stop at and drops those
        // that take focus by mouse alone.
        if ((widget->focusPolicy() & Qt::TabFocus) && !widget->objectName().isEmpty() &&
            !widget->objectName().startsWith(QLatin1String("qt_")))
            order << widget->objectName();
        // The step comes before the loop's test, so the starting widget does not end the walk at
        // once. The limit of 50 names ends it should the ring not lead back to the start.
        widget = widget->nextInFocusChain();
    } while (widget && widget != first && order.size() < 50);
    return order;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, so a new test takes its place in
// the run from its line here. The init slot is not a test itself.
class TestMenu : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and before each data row. The clipboard belongs
    // to the whole application, so text copied by an earlier test could otherwise make a later
    // check pass.
    void init() { QApplication::clipboard()->clear(); }

    // Qt Test finds the data function by name: the test's own name with _data added. Renaming one
    // of the two without the other leaves the test without its rows.
    void saveAsChoosesFormatByEnding_data();
    void saveAsChoosesFormatByEnding();
    void htmlKeepsBoldAndColour();
    void textKeepsTheLines();
    void failedSaveSaysWhy();
    void cancelledSaveWritesNothing();

    void simpleModeStartsAsStored_data();
    void simpleModeStartsAsStored();
    void simpleModeHidesBarAndGrowsTranscript();
    void simpleModeAndSaveOptionsKeepEachOthersKeys();
    void simpleModeBeforeFirstSaveCreatesNoFile();

    void editItemsActOnFocusedControl();
    void copyMyAddressFollowsTheRouter();
    void windowItemsAndPictures();
    void printGoesThroughPrintDialog();
    void openNeedsConnection();
    void openFillsTransferWindow();

    void aboutBox();
    void systemInfoText_data();
    void systemInfoText();
    void helpNamesSettingsFolder();

    void everyControlIsNamed();
    void tabOrderFollowsLayout();
    void tabKeyLeavesTheTextBoxes();
    void keyboardReachesActions_data();
    void keyboardReachesActions();
    void viewMenuKeepsTheFormsOrder();
    void transferWindowIsNamedAndEscapeClosesIt();
    void composerStillSendsOnEnter();
};

void TestMenu::saveAsChoosesFormatByEnding_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("html");
    QTest::newRow("html") << "chat.html" << true;
    QTest::newRow("htm upper case") << "chat.HTM" << true;
    QTest::newRow("txt") << "chat.txt" << false;
    QTest::newRow("no ending") << "chat" << false;
    // The last ending decides, so "chat.html.txt" is saved as text. The next two rows' worth of
    // cases around it show that a missing ending also means text and that a folder called "html"
    // has no say.
    QTest::newRow("html then txt") << "chat.html.txt" << false;
    QTest::newRow("html in the folder name") << "html/chat" << false;
}

void TestMenu::saveAsChoosesFormatByEnding() {
    QFETCH(QString, name);
    QFETCH(bool, html);
    // The format is reduced to "is it Html", so a false row says that HTML was not chosen, without
    // naming the format that was.
    QCOMPARE(TranscriptExport::formatFor(name) == TranscriptExport::Format::Html, html);
}

void TestMenu::htmlKeepsBoldAndColour() {
    ChatWindow side(QStringLiteral("Ann"));
    side.window->AddChat(QStringLiteral("Ann"), richMessage());
    // The colour number has red in its low byte, so 255 comes out as pure red. Read as a QRgb, the
    // same number would be blue.
    side.window->AddSysMessage(QStringLiteral("\r\n*** Connected"), 255);
    const QString path = side.dir.filePath(QStringLiteral("chat.html"));
    // The answer has to be queued before the trigger, because the dialog asks for it while the
    // action runs. With an empty queue the dialog counts as cancelled.
    side.dialogs.saveAnswers.enqueue(path);
    action(side, "itmSaveAs")->trigger();

    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Save), 1);
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
    // The file is parsed back into a document instead of being compared as markup, so the test
    // holds however the HTML is spelled. Equal plain text shows that no line was lost or added on
    // the way.
    QTextDocument saved;
    saved.setHtml(QString::fromUtf8(readBytes(path)));
    QCOMPARE(saved.toPlainText(), side.transcript()->toPlainText());

    // The nickname's bold blue is put there by the window, since the message passed in holds just
    // "plain " and "loud". Finding it in the file shows that the window's own formatting is saved
    // too.
    const auto nick = formatOf(saved, QStringLiteral("Ann:"));
    QVERIFY(nick);
    QCOMPARE(nick->fontWeight(), int(QFont::Bold));
    QCOMPARE(nick->foreground().color(), QColor(0, 0, 255));
    const auto loud = formatOf(saved, QStringLiteral("loud"));
    QVERIFY(loud);
    QCOMPARE(loud->fontWeight(), int(QFont::Bold));
    QCOMPARE(loud->foreground().color(), QColor(255, 0, 0));
    const auto plain = formatOf(saved, QStringLiteral("plain"));
    QVERIFY(plain);
    // Guards against bold leaking from the neighbouring text: the checks on the nickname and on
    // "loud" would also pass if the whole line were bold.
    QVERIFY(plain->fontWeight() != int(QFont::Bold));
    const auto status = formatOf(saved, QStringLiteral("Connected"));
    QVERIFY(status);
    QCOMPARE(status->foreground().color(), QColor(255, 0, 0)); // 255 is red
}

void TestMenu::textKeepsTheLines() {
    ChatWindow side(QStringLiteral("Ann"));
    side.window->AddChat(QStringLiteral("Ann"), QStringLiteral("first <b>not markup</b>"));
    // The message's "\r\n" has to reach the file as a single line break, which the check for
    // "Bob:\ttwo\nlines\n" below confirms.
    side.window->AddChat(QStringLiteral("Bob"), QStringLiteral("two\r\nlines"));
    side.window->AddSysMessage(QStringLiteral("\r\n*** Disconnected"), 255);
    const QString path = side.dir.filePath(QStringLiteral("chat.txt"));
    side.dialogs.saveAnswers.enqueue(path);
    action(side, "itmSaveAs")->trigger();

    const QString text = QString::fromUtf8(readBytes(path));
    // Splitting the file at "\n" must give the transcript's lines one for one, so an extra blank
    // line or a missing one fails here.
    QCOMPARE(text.split(u'\n'), side.lines());
    QVERIFY(text.contains(QStringLiteral("Ann:\tfirst <b>not markup</b>\n")));
    QVERIFY(text.contains(QStringLiteral("Bob:\ttwo\nlines\n")));
    // The text ends with the last message itself, so no line break is written after the final
    // line.
    QVERIFY(text.endsWith(QStringLiteral("*** Disconnected")));
    QVERIFY(!text.contains(QStringLiteral("<html")));
}

void TestMenu::failedSaveSaysWhy() {
    ChatWindow side(QStringLiteral("Ann"));
    side.window->AddChat(QStringLiteral("Ann"), QStringLiteral("hello"));
    // The folder does not exist, so the file cannot be created there. Unlike a write-protected
    // file, this also fails for a user with full rights.
    const QString path = side.dir.filePath(QStringLiteral("missing-folder/chat.txt"));
    side.dialogs.saveAnswers.enqueue(path);
    action(side, "itmSaveAs")->trigger();

    QVERIFY(!QFile::exists(path));
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    const FakeDialogs::Asked& box = side.dialogs.asked.last();
    QCOMPARE(box.icon, Dialogs::Icon::Critical);
    QCOMPARE(box.title, QStringLiteral("KorvelChat"));
    // The file's name, then the system's reason.
    const QString named =
        QStringLiteral("Could not save \"%1\": ").arg(QDir::toNativeSeparators(path));
    QVERIFY2(box.text.startsWith(named), qPrintable(box.text));
    // The reason's wording depends on the system and its language, so the test asks only that some
    // text follows the fixed part.
    QVERIFY2(!box.text.mid(named.size()).trimmed().isEmpty(), qPrintable(box.text));
}

void TestMenu::cancelledSaveWritesNothing() {
    ChatWindow side(QStringLiteral("Ann"));
    side.window->AddChat(QStringLiteral("Ann"), QStringLiteral("hello"));
    // The folder can already hold files before the save, such as the settings, so the listing is
    // compared with an earlier one and not with an empty list.
    const QStringList before = QDir(side.dir.path()).entryList(QDir::Files);
    action(side, "itmSaveAs")->trigger(); // no answer queued: cancelled
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Save), 1);
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
    QCOMPARE(QDir(side.dir.path()).entryList(QDir::Files), before);
}

void TestMenu::simpleModeStartsAsStored_data() {
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<bool>("on");
    // Only the value 1 turns the mode on; an empty value, a word or a missing key leaves it off.
    // The key's case and the blanks around the value do not matter.
    QTest::newRow("1") << QStringList{"SimpleMode=1"} << true;
    QTest::newRow("any case, blanks") << QStringList{"simplemode = 1 "} << true;
    QTest::newRow("0") << QStringList{"SimpleMode=0"} << false;
    QTest::newRow("empty") << QStringList{"SimpleMode="} << false;
    QTest::newRow("not a number") << QStringList{"SimpleMode=yes"} << false;
    QTest::newRow("missing") << QStringList{} << false;
    // The lines are added after NickName, so "[Other]" opens a new section and the key after it no
    // longer belongs to [KorvelChat].
    QTest::newRow("other section") << QStringList{"[Other]", "SimpleMode=1"} << false;
}

void TestMenu::simpleModeStartsAsStored() {
    QFETCH(QStringList, lines);
    QFETCH(bool, on);
    ChatWindow side(QStringLiteral("Ann"), 0, lines, {});
    QCOMPARE(side.window->simpleMode(), on);
    QCOMPARE(action(side, "itmSimpleMode")->isChecked(), on);
    // The font list and the picture are hidden exactly when the mode is on, so the expected
    // visibility is the row's value turned round.
    QCOMPARE(side.find<QWidget>("cmbFonts")->isVisible(), !on);
    QCOMPARE(side.find<QWidget>("imgBg")->isVisible(), !on);
    // Starting in the stored mode writes nothing.
    QByteArray written = "[KorvelChat]\r\nNickName=Ann\r\n";
    for (const QString& line : lines)
        written += line.toUtf8() + "\r\n";
    // A comparison of bytes also catches a rewrite that keeps the meaning: the row "simplemode = 1
    // " would fail if the window stored it again in its own spelling.
    QCOMPARE(readBytes(settingsPath(side)), written);
}

void TestMenu::simpleModeHidesBarAndGrowsTranscript() {
    ChatWindow side(QStringLiteral("Ann"));
    auto* chat = side.find<QWidget>("rtbChat");
    auto* composer = side.find<QWidget>("rtbText");
    auto* send = side.find<QWidget>("lblSend");
    auto* frame = side.find<QWidget>("Frame1");
    // The three rectangles are kept so that the second half can show that switching back restores
    // the exact layout, not just one that looks similar.
    const QRect chatBefore = chat->geometry();
    const QRect composerBefore = composer->geometry();
    const QRect sendBefore = send->geometry();
    const char* const bar[] = {"cmbFonts", "cmdColors", "chkBold", "chkItalic", "chkUnderline"};

    // Each trigger flips the checkable item, so this one turns the mode on and the one further
    // down turns it off again.
    action(side, "itmSimpleMode")->trigger();
    QVERIFY(side.window->simpleMode());
    for (const char* name : bar)
        QVERIFY2(!side.find<QWidget>(name)->isVisible(), name);
    QVERIFY(!side.find<QWidget>("imgBg")->isVisible());
    // The transcript may grow only downwards, so its height increases while its top left corner
    // and its width stay put.
    QVERIFY(chat->height() > chatBefore.height());
    QCOMPARE(chat->geometry().topLeft(), chatBefore.topLeft());
    QCOMPARE(chat->width(), chatBefore.width());
    // The composer sits between the grown transcript and the frame, sizes kept.
    QVERIFY(composer->geometry().top() > chat->geometry().bottom());
    // QRect::bottom() is the last row inside the rectangle: with top 10 and height 5 it is 14. The
    // strict comparison therefore lets the composer touch the frame but not overlap it.
    QVERIFY(composer->geometry().bottom() < frame->geometry().top());
    QCOMPARE(composer->size(), composerBefore.size());
    // Send has to move together with the composer, so the two tops must still agree after the
    // move.
    QCOMPARE(send->geometry().top(), composer->geometry().top());
    QVERIFY(composer->isVisible() && send->isVisible() && frame->isVisible());
    // Read while the window is still open, so the choice is stored when the item is switched and
    // not first on closing.
    QCOMPARE(readSetting(side, ViewSettings::KeySimpleMode), QStringLiteral("1"));

    action(side, "itmSimpleMode")->trigger();
    QVERIFY(!side.window->simpleMode());
    for (const char* name : bar)
        QVERIFY2(side.find<QWidget>(name)->isVisible(), name);
    QVERIFY(side.find<QWidget>("imgBg")->isVisible());
    QCOMPARE(chat->geometry(), chatBefore);
    QCOMPARE(composer->geometry(), composerBefore);
    QCOMPARE(send->geometry(), sendBefore);
    // Off is stored as an explicit "0"; the key is not taken out of the file.
    QCOMPARE(readSetting(side, ViewSettings::KeySimpleMode), QStringLiteral("0"));
}

void TestMenu::simpleModeAndSaveOptionsKeepEachOthersKeys() {
    const QStringList stored{
        "Email=ann@example.org", "TTSVoice=Second", "TTSSpeed=150", "MsgAlert=1", "TTSOn=1",
        "WaveFile=/tmp/a.wav"};
    // The last argument names the voices on offer. The stored "Second" is one of them, so the
    // voice setting refers to something that exists.
    ChatWindow side(QStringLiteral("Ann"), 0, stored, {"First", "Second"});
    const char* const keys[] = {SettingsFile::KeyNickName, SettingsFile::KeyEmail,
                                SettingsFile::KeyTTSVoice, SettingsFile::KeyTTSSpeed,
                                SettingsFile::KeyMsgAlert, SettingsFile::KeyTTSOn,
                                SettingsFile::KeyWaveFile};
    QStringList before;
    // Read back from the file instead of being taken from the list above, because NickName is one
    // of the seven keys and comes from the ChatWindow, not from that list.
    for (const char* key : keys)
        before << readSetting(side, key);

    action(side, "itmSimpleMode")->trigger();
    QStringList after;
    for (const char* key : keys)
        after << readSetting(side, key);
    QCOMPARE(after, before);
    QCOMPARE(readSetting(side, ViewSettings::KeySimpleMode), QStringLiteral("1"));

    // Save Options rewrites its seven keys and leaves ours alone.
    side.option<QLineEdit>("txtEmail")->setText(QStringLiteral("new@example.org"));
    side.option<QPushButton>("cmdSave")->click();
    QCOMPARE(readSetting(side, SettingsFile::KeyEmail), QStringLiteral("new@example.org"));
    QCOMPARE(readSetting(side, ViewSettings::KeySimpleMode), QStringLiteral("1"));
    // The raw text was checked just before; this asks the reader in ViewSettings as well, so that
    // both agree on what "1" means.
    QVERIFY(ViewSettings::simpleMode(settingsPath(side)));
}

void TestMenu::simpleModeBeforeFirstSaveCreatesNoFile() {
    ChatWindow side(QStringLiteral("Ann"), 0, false); // first run: no Settings.ini
    action(side, "itmSimpleMode")->trigger();
    // The mode takes effect at once even though there is no file yet to keep it in.
    QVERIFY(side.window->simpleMode());
    QVERIFY2(!QFile::exists(settingsPath(side)), "the first-run test relies on its absence");

    side.option<QLineEdit>("txtNick")->setText(QStringLiteral("Ann"));
    side.option<QPushButton>("cmdSave")->click();
    QVERIFY(QFile::exists(settingsPath(side)));
    // The check comes after closing, so it requires the mode chosen earlier to be in the file by
    // then, without fixing whether saving the options or closing the window puts it there.
    side.window->close();
    QCOMPARE(readSetting(side, ViewSettings::KeySimpleMode), QStringLiteral("1"));
    QCOMPARE(readSetting(side, SettingsFile::KeyNickName), QStringLiteral("Ann"));
}

void TestMenu::editItemsActOnFocusedControl() {
    ChatWindow side(QStringLiteral("Ann"));
    auto* composer = side.find<QTextEdit>("rtbText");
    auto* chat = side.find<QTextEdit>("rtbChat");
    auto* address = side.find<QComboBox>("txtIP");
    auto* editMenu = side.find<QMenu>("mnuEdit");

    side.type(QStringLiteral("draft"));
    composer->selectAll();
    action(side, "itmCut")->trigger();
    QCOMPARE(composer->toPlainText(), QString());
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("draft"));
    // Pasting twice gives "draftdraft": the caret stays behind the inserted text, and the
    // clipboard still holds the word after the first paste.
    action(side, "itmPaste")->trigger();
    action(side, "itmPaste")->trigger();
    QCOMPARE(composer->toPlainText(), QStringLiteral("draftdraft"));

    // The transcript can be copied from but not cut or pasted into.
    side.window->AddSysMessage(QStringLiteral("\r\n*** Connected"), 255);
    chat->setFocus();
    chat->selectAll();
    // Raises the menu's signal without opening the menu. The items' enabled states read next are
    // then those a user would see with the focus where it is now.
    QMetaObject::invokeMethod(editMenu, "aboutToShow");
    QVERIFY(action(side, "itmCopy")->isEnabled());
    QVERIFY(!action(side, "itmCut")->isEnabled());
    QVERIFY(!action(side, "itmPaste")->isEnabled());
    action(side, "itmCopy")->trigger();
    // The message's leading "\r\n" is held as one paragraph break, so the copied text starts with
    // a single "\n".
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("\n*** Connected"));
    // The greyed items are triggered all the same, so the test covers the transcript's contents
    // and not just how the menu looks.
    action(side, "itmCut")->trigger();
    action(side, "itmPaste")->trigger();
    QCOMPARE(chat->toPlainText(), QStringLiteral("\n*** Connected"));

    // A line edit works the same way; the address box is one.
    address->setFocus();
    address->setEditText(QStringLiteral("10.0.0.1"));
    address->lineEdit()->selectAll();
    QMetaObject::invokeMethod(editMenu, "aboutToShow");
    QVERIFY(action(side, "itmCut")->isEnabled());
    action(side, "itmCopy")->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QStringLiteral("10.0.0.1"));
    // Clearing the box first makes the paste visible; otherwise the address typed above would
    // satisfy the check on its own.
    address->clearEditText();
    action(side, "itmPaste")->trigger();
    QCOMPARE(address->currentText(), QStringLiteral("10.0.0.1"));

    // With the focus on no text control, nothing is edited.
    side.find<QComboBox>("cmbFonts")->setFocus();
    QMetaObject::invokeMethod(editMenu, "aboutToShow");
    QVERIFY(!action(side, "itmCut")->isEnabled());
    QVERIFY(!action(side, "itmPaste")->isEnabled());
}

// Edit > Copy My Address copies where people outside can connect while the
// router holds the port open, with the port the router opened.
void TestMenu::copyMyAddressFollowsTheRouter() {
    // Follows the item through its states in order: disabled before listening, still disabled
    // while the router's answer is pending, enabled once the port is mapped, and disabled again
    // after disconnecting.
    ChatWindow side(QStringLiteral("Ann"));
    auto* item = side.find<QAction>("itmCopyAddress");
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Copy My &Address"));
    QCOMPARE(side.find<QMenu>("mnuEdit")->actions().last(), item);
    QVERIFY(!item->isEnabled()); // not listening: there is none

    side.host();
    // Exactly one port is asked for, and it is the one the window really listens on.
    QCOMPARE(side.router.opened, QList<quint16>{side.listeningPort()});
    QVERIFY(!item->isEnabled()); // the router has not answered yet
    PortMapping mapped;
    mapped.kind = PortMapping::Kind::Mapped;
    mapped.localPort = side.listeningPort();
    mapped.outsideAddress = QStringLiteral("203.0.113.5");
    // The outside port is given separately from the local one, so the status line and the
    // clipboard must take it from the router's answer and not from the listening port.
    mapped.outsidePort = 40123;
    side.router.answer(mapped);
    QCOMPARE(side.lines().last(),
             QStringLiteral("*** People outside your network can connect to 203.0.113.5:40123"));
    QVERIFY(item->isEnabled());
    // Emptied right before the trigger, so the address found afterwards can only come from this
    // item.
    QGuiApplication::clipboard()->clear();
    item->trigger();
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("203.0.113.5:40123"));

    // Disconnect: the port is closed on the router, and there is nothing to copy.
    side.click("cmdConnect");
    QCOMPARE(side.router.closes, 1);
    QVERIFY(!item->isEnabled());
}

void TestMenu::windowItemsAndPictures() {
    {
        ChatWindow side(QStringLiteral("Ann"));
        action(side, "itmMinimize")->trigger();
        QVERIFY(side.window->isMinimized());
        // The window has to be back to normal size first, or the check after clicking the picture
        // would pass on the state left by the menu item.
        side.window->showNormal();
        QVERIFY(!side.window->isMinimized());
        side.find<QToolButton>("imgMin")->click();
        QVERIFY(side.window->isMinimized());
        QVERIFY(!action(side, "itmWhiteboard")->isEnabled());
    }
    // Closing ends a window's use, so each way of closing gets a fresh one. The spy is attached
    // before the click because it records only signals sent after it was made.
    for (const char* closer : {"itmExit", "imgClose"}) {
        ChatWindow side(QStringLiteral("Ann"));
        QSignalSpy closed(side.window.get(), &frmMain::closed);
        // One of the two names belongs to a menu action and the other to a tool button. A lookup
        // as QAction that finds nothing leads to the button branch.
        if (QAction* item = side.find<QAction>(closer))
            item->trigger();
        else
            side.find<QToolButton>(closer)->click();
        QCOMPARE(closed.count(), 1);
        QVERIFY2(!side.window->isVisible(), closer);
    }
}

void TestMenu::printGoesThroughPrintDialog() {
    ChatWindow side(QStringLiteral("Ann"));
    side.window->AddChat(QStringLiteral("Ann"), QStringLiteral("hello"));
    action(side, "itmPrint")->trigger();
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Print), 1);
    // Compares pointers: the dialog is handed the transcript's own document and not a copy of it.
    QCOMPARE(side.dialogs.printedDocument, side.transcript());
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
}

void TestMenu::openNeedsConnection() {
    ChatWindow side(QStringLiteral("Ann"));
    // An answer is waiting although no dialog should open. If one did, it would be counted, and
    // the path would turn up in the transfer window's field, which has to stay empty.
    side.dialogs.openAnswers.enqueue(side.dir.filePath(QStringLiteral("Settings.ini")));
    action(side, "itmOpen")->trigger();
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Open), 0);
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QCOMPARE(side.dialogs.asked.last().text,
             QStringLiteral("You must be connected to send a file"));
    QCOMPARE(side.dialogs.asked.last().icon, Dialogs::Icon::Critical);
    QVERIFY(side.transferWindow());
    QCOMPARE(side.transferWindow()->findChild<QLineEdit*>("txtFileToSend")->text(), QString());
}

void TestMenu::openFillsTransferWindow() {
    ChatPair pair;
    // The connection has to be up before the item is used, since an unconnected window answers
    // with an error instead of a file dialog.
    QVERIFY(pair.connect());
    ChatWindow& side = *pair.client;
    const QString path = side.dir.filePath(QStringLiteral("Settings.ini"));
    side.dialogs.openAnswers.enqueue(path);
    action(side, "itmOpen")->trigger();
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Open), 1);
    frmFileTransfer* window = side.transferWindow();
    QVERIFY(window);
    QVERIFY(window->isVisible());
    QCOMPARE(window->findChild<QLineEdit*>("txtFileToSend")->text(), path);
    // Nothing is offered until the user presses Send.
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
}

void TestMenu::aboutBox() {
    ChatWindow side(QStringLiteral("Ann"), 0, {}, {"First", "Second", "Third"});
    // The box is created on first use, so there is none before the item is triggered.
    QVERIFY(!side.window->aboutBox());
    action(side, "itmAbout")->trigger();
    frmAbout* about = side.window->aboutBox();
    QVERIFY(about);
    QCOMPARE(about->objectName(), QStringLiteral("frmAbout"));
    QVERIFY(about->isVisible());
    QCOMPARE(about->findChild<QLabel*>("lblTitle")->text(), QStringLiteral("Korvel Chat"));
    // Only the shape of the version is checked, three numbers with dots between them, so a new
    // release does not break the test. "Version 1.4.0" matches, "Version 1.4" does not.
    QVERIFY(QRegularExpression(QStringLiteral("^Version \\d+\\.\\d+\\.\\d+$"))
                .match(about->findChild<QLabel*>("lblVersion")->text())
                .hasMatch());
    auto* ok = about->findChild<QPushButton*>("cmdOK");
    auto* info = about->findChild<QPushButton*>("cmdSysInfo");
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(info->text(), QStringLiteral("&System Info..."));

    info->click();
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    const QString text = side.dialogs.asked.last().text;
    QVERIFY2(text.contains(QStringLiteral("Qt version: ") + QString::fromLatin1(qVersion())),
             qPrintable(text));
    // The count matches the three voice names given to the ChatWindow above.
    QVERIFY2(text.contains(QStringLiteral("(3 voices)")), qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Settings folder: ") +
                           QDir::toNativeSeparators(side.dir.path())),
             qPrintable(text));
    QVERIFY2(text.contains(QStringLiteral("Audio output: none")), qPrintable(text));

    ok->click();
    QVERIFY(!about->isVisible());
    action(side, "itmAbout")->trigger();
    // OK hides the box and does not delete it, so the pointer taken earlier must still be the one
    // in use when the item is triggered again.
    QCOMPARE(side.window->aboutBox(), about); // the same box, shown again
    QVERIFY(about->isVisible());
}

void TestMenu::systemInfoText_data() {
    QTest::addColumn<QString>("engine");
    QTest::addColumn<int>("voices");
    QTest::addColumn<QString>("audio");
    QTest::addColumn<QString>("speechLine");
    QTest::addColumn<QString>("audioLine");
    QTest::newRow("all there") << "espeak-ng" << 131 << "Null Output"
                               << "Speech engine: espeak-ng (131 voices)"
                               << "Audio output: Null Output";
    // One voice switches the wording to the singular.
    QTest::newRow("one voice") << "espeak-ng" << 1 << "Speakers"
                               << "Speech engine: espeak-ng (1 voice)"
                               << "Audio output: Speakers";
    // An empty engine name gives "none" and drops the voice count; an empty audio name gives
    // "none" as well.
    QTest::newRow("none") << "" << 0 << ""
                          << "Speech engine: none"
                          << "Audio output: none";
}

void TestMenu::systemInfoText() {
    QFETCH(QString, engine);
    QFETCH(int, voices);
    QFETCH(QString, audio);
    QFETCH(QString, speechLine);
    QFETCH(QString, audioLine);
    // The values are passed in rather than asked of the machine, so the expected lines are the
    // same wherever the test runs.
    const QString text =
        SystemInfo::text({QStringLiteral("Debian GNU/Linux 12"), QStringLiteral("6.4.2"), engine,
                          voices, audio, QStringLiteral("/home/ann/.config/KorvelChat")});
    const QStringList lines = text.split(u'\n');
    // Exactly five parts also means that no line break follows the last line, since that would add
    // an empty sixth.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QStringLiteral("Operating system: Debian GNU/Linux 12"));
    QCOMPARE(lines[1], QStringLiteral("Qt version: 6.4.2"));
    QCOMPARE(lines[2], speechLine);
    QCOMPARE(lines[3], audioLine);
    // The conversion runs over the whole line, but the label holds no slash, so it affects just
    // the path.
    QCOMPARE(lines[4], QDir::toNativeSeparators(
                           QStringLiteral("Settings folder: /home/ann/.config/KorvelChat")));
}

void TestMenu::helpNamesSettingsFolder() {
    ChatWindow side(QStringLiteral("Ann"));
    action(side, "itmViewHelpFile")->trigger();
    HelpWindow* help = side.window->helpWindow();
    QVERIFY(help);
    QVERIFY(help->isVisible());
    QCOMPARE(help->windowTitle(), QStringLiteral("Korvel Chat Help"));
    QVERIFY(help->browser().isReadOnly());
    const QString text = help->browser().toPlainText();
    QVERIFY2(text.contains(QDir::toNativeSeparators(side.dir.path())), qPrintable(text));
    // The page's placeholder must be gone, so the folder found above has replaced it and does not
    // merely stand beside it.
    QVERIFY(!text.contains(QStringLiteral("@SETTINGS_FOLDER@")));
    for (const char* topic : {"Hosting", "Connecting", "Sending a file", "Speech", "Settings.ini"})
        QVERIFY2(text.contains(QString::fromLatin1(topic)), topic);

    // A folder name with markup characters is shown as it is.
    QTextDocument odd;
    // Unless the folder is escaped, the parser would take "<c>" for a tag and the plain text would
    // lose it.
    odd.setHtml(HelpWindow::helpHtml(QStringLiteral("/tmp/a&b <c>")));
    QVERIFY(odd.toPlainText().contains(QDir::toNativeSeparators(QStringLiteral("/tmp/a&b <c>"))));
}

void TestMenu::everyControlIsNamed() {
    ChatWindow side(QStringLiteral("Ann"));
    // The same list serves twice: it must be empty, and its names form the failure text, so a
    // failure tells which controls lack something. The same pattern is repeated for the other
    // windows.
    QVERIFY2(controlsWithoutNames(*side.window).isEmpty(),
             qPrintable(controlsWithoutNames(*side.window).join(u',')));
    QVERIFY2(controlsWithoutNames(side.config->touch()).isEmpty(),
             qPrintable(controlsWithoutNames(side.config->touch()).join(u',')));
    QVERIFY2(controlsWithoutNames(*side.openTransferWindow()).isEmpty(),
             qPrintable(controlsWithoutNames(*side.openTransferWindow()).join(u',')));
    action(side, "itmAbout")->trigger();
    QVERIFY2(controlsWithoutNames(*side.window->aboutBox()).isEmpty(),
             qPrintable(controlsWithoutNames(*side.window->aboutBox()).join(u',')));
    action(side, "itmViewHelpFile")->trigger();
    QVERIFY2(controlsWithoutNames(*side.window->helpWindow()).isEmpty(),
             qPrintable(controlsWithoutNames(*side.window->helpWindow()).join(u',')));
    // The signal is sent by hand, so the verify item can be used without setting up an encrypted
    // connection.
    emit side.session->securityChanged(Session::Security::EncryptedNotVerified);
    action(side, "itmVerify")->trigger();
    QVERIFY(side.window->verifyWindow());
    QVERIFY2(controlsWithoutNames(*side.window->verifyWindow()).isEmpty(),
             qPrintable(controlsWithoutNames(*side.window->verifyWindow()).join(u',')));

    // The names a screen reader reads for the main controls; a drop-down list
    // is named for what it is for, its entry being its value.
    const QList<QPair<const char*, QString>> expected{
        {"rtbChat", "Transcript"}, {"rtbText", "Message"},  {"lblSend", "Send"},
        {"cmdConnect", "Connect"}, {"txtIP", "IP Address"}, {"chkBold", "Bold"},
        {"cmbFonts", "Font"}};
    for (const auto& [name, text] : expected)
        QCOMPARE(QAccessible::queryAccessibleInterface(side.find<QWidget>(name))
                     ->text(QAccessible::Name),
                 text);
    auto* fonts = side.find<QComboBox>("cmbFonts");
    // Makes sure that the comparison of values below is not between two empty strings.
    QVERIFY(!fonts->currentText().isEmpty());
    QAccessibleInterface* fontList = QAccessible::queryAccessibleInterface(fonts);
    QCOMPARE(fontList->role(), QAccessible::ComboBox);
    QCOMPARE(fontList->text(QAccessible::Value), fonts->currentText());
    // Despite its object name, lblSend has to be announced as something that can be pressed.
    QCOMPARE(QAccessible::queryAccessibleInterface(side.find<QWidget>("lblSend"))->role(),
             QAccessible::Button);
    // The connect button is read with the caption it has now.
    side.find<QRadioButton>("optServerClient_0")->click();
    // The same control was read as "Connect" in the table above. After the other option is chosen
    // it must be read as "Listen", so the name follows the caption and is not fixed once.
    QCOMPARE(QAccessible::queryAccessibleInterface(side.find<QWidget>("cmdConnect"))
                 ->text(QAccessible::Name),
             QStringLiteral("Listen"));
}

void TestMenu::tabKeyLeavesTheTextBoxes() {
    // With the keys themselves, not the focus chain: the text boxes do not keep
    // Tab for a tab character, so Send and the transcript are reached.
    ChatWindow side(QStringLiteral("Ann"));
    side.window->activateWindow();
    // Focus changes reach QApplication::focusWidget() only in the active window, so the test waits
    // for activation before it relies on them.
    QVERIFY(QTest::qWaitForWindowActive(side.window.get()));
    auto* composer = side.find<QTextEdit>("rtbText");
    composer->setFocus();
    QTest::keyClick(composer, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), side.find<QWidget>("lblSend"));
    // An empty composer shows that the key moved the focus and did not also insert a tab
    // character.
    QCOMPARE(composer->toPlainText(), QString());
    composer->setFocus();
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, so sending Key_Tab with Shift would
    // not match what a keyboard produces.
    QTest::keyClick(composer, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), side.find<QWidget>("rtbChat"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // QCOMPARE wants both sides to have the same type, hence the cast to QWidget.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(composer));
    // The transcript's lines are read with the keys: its caret moves.
    side.window->AddSysMessage(QStringLiteral("\r\n*** first"), 0);
    // Two lines are needed so that Up has somewhere to go: Ctrl+End puts the caret in "***
    // second", and one step up lands in "*** first".
    side.window->AddSysMessage(QStringLiteral("\r\n*** second"), 0);
    auto* transcript = side.find<QTextEdit>("rtbChat");
    transcript->setFocus();
    QTest::keyClick(transcript, Qt::Key_End, Qt::ControlModifier);
    const int end = transcript->textCursor().position();
    QTest::keyClick(transcript, Qt::Key_Up);
    QVERIFY(transcript->textCursor().position() < end);
    QCOMPARE(transcript->textCursor().block().text(), QStringLiteral("*** first"));
    // Enter on the focused Send sends, as a press does.
    composer->setPlainText(QStringLiteral("typed"));
    QTest::keyClick(composer, Qt::Key_Tab);
    // The key goes to whichever widget has the focus, which is Send after the Tab before it, so
    // this does not test Enter in the composer.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(composer->toPlainText(), QString());
    QVERIFY(side.lines().last().endsWith(QStringLiteral("typed")));
}

void TestMenu::tabOrderFollowsLayout() {
    ChatWindow side(QStringLiteral("Ann"));
    // The whole list is compared, so a new control that Tab can reach makes the test fail until
    // its name is added at the right place.
    const QStringList main{"rtbChat",           "rtbText",           "lblSend", "cmbFonts",
                           "optServerClient_0", "optServerClient_1", "txtIP",   "chkEncrypt",
                           "cmdConnect",        "lblSecurity"};
    QCOMPARE(tabOrder(side.find<QWidget>("rtbChat")), main);
    frmConfig& options = side.config->touch();
    // Some names occur in more than one window, such as txtIP here and in the main window. Each
    // walk therefore starts from a widget looked up in its own window.
    const QStringList config{"txtNick",
                             "txtEmail",
                             "txtIP",
                             "chkAnnounce",
                             "chkOpenPort",
                             "chkEncryptedOnly",
                             "lblChangeBackColor",
                             "chkMsgAlert",
                             "txtAlertSound",
                             "cmdChangeSound",
                             "chkTTS",
                             "cmdTry",
                             "cmbVoices",
                             "hsSpeed",
                             "cmbOutput",
                             "chkSayWho",
                             "chkStatusLines",
                             "chkSystemSpeech",
                             "cmdSave",
                             "cmdCancel"};
    QCOMPARE(tabOrder(options.findChild<QWidget*>("txtNick")), config);
    frmFileTransfer* transfer = side.openTransferWindow();
    // The queue's list and its Remove button follow (shown once files are queued).
    const QStringList sending{"txtRemoteIP", "txtLocalIP", "txtFileToSend", "Command1",
                              "cmdSend",     "cmdCancel",  "lstQueue",      "cmdRemove",
                              "lstKept",     "cmdDiscard"};
    QCOMPARE(tabOrder(transfer->findChild<QWidget*>("txtRemoteIP")), sending);
}

void TestMenu::keyboardReachesActions_data() {
    // The effect column is either a word with its own branch in the test or the object name of a
    // menu. A new word without a branch would be looked up as a menu and end in the failure at the
    // bottom.
    QTest::addColumn<QKeySequence>("keys");
    QTest::addColumn<QString>("effect");
    QTest::newRow("Ctrl+O open") << QKeySequence(QStringLiteral("Ctrl+O")) << "open";
    QTest::newRow("Ctrl+S save") << QKeySequence(QStringLiteral("Ctrl+S")) << "save";
    QTest::newRow("Ctrl+P print") << QKeySequence(QStringLiteral("Ctrl+P")) << "print";
    QTest::newRow("Ctrl+Q exit") << QKeySequence(QStringLiteral("Ctrl+Q")) << "exit";
    QTest::newRow("Ctrl+M minimize") << QKeySequence(QStringLiteral("Ctrl+M")) << "minimize";
    QTest::newRow("F1 help") << QKeySequence(QStringLiteral("F1")) << "help";
    QTest::newRow("F10 menu bar") << QKeySequence(QStringLiteral("F10")) << "menu";
    QTest::newRow("Ctrl+B bold") << QKeySequence(QStringLiteral("Ctrl+B")) << "bold";
    QTest::newRow("Ctrl+Shift+C colour")
        << QKeySequence(QStringLiteral("Ctrl+Shift+C")) << "colour";
    QTest::newRow("Ctrl+Shift+V verify")
        << QKeySequence(QStringLiteral("Ctrl+Shift+V")) << "verify";
    // The menus' access keys, from the composer: the menu opens, no letter is typed.
    QTest::newRow("Alt+F File") << QKeySequence(QStringLiteral("Alt+F")) << "mnuFile";
    QTest::newRow("Alt+E Edit") << QKeySequence(QStringLiteral("Alt+E")) << "mnuEdit";
    QTest::newRow("Alt+V View") << QKeySequence(QStringLiteral("Alt+V")) << "itmView";
    QTest::newRow("Alt+T Tools") << QKeySequence(QStringLiteral("Alt+T")) << "mnuTools";
    QTest::newRow("Alt+H Help") << QKeySequence(QStringLiteral("Alt+H")) << "mnuHelp";
}

void TestMenu::keyboardReachesActions() {
    QFETCH(QKeySequence, keys);
    QFETCH(QString, effect);
    ChatWindow side(QStringLiteral("Ann"));
    side.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(side.window.get()));
    auto* composer = side.find<QTextEdit>("rtbText");
    composer->setFocus();
    QSignalSpy closed(side.window.get(), &frmMain::closed);
    // Just this row needs an encrypted session; the others run with the window as it starts.
    if (effect == "verify")
        emit side.session->securityChanged(Session::Security::EncryptedNotVerified);

    QTest::keySequence(side.window.get(), keys);

    using Kind = FakeDialogs::Asked::Kind;
    // Plain comparisons are used for effects that must be there as soon as the keys have been
    // sent. The QTRY forms keep checking for a while, for effects that may need the event loop to
    // run first.
    if (effect == "open")
        QCOMPARE(side.dialogs.count(Kind::Message), 1); // not connected: told so
    else if (effect == "save")
        QCOMPARE(side.dialogs.count(Kind::Save), 1);
    else if (effect == "print")
        QCOMPARE(side.dialogs.count(Kind::Print), 1);
    else if (effect == "exit")
        QCOMPARE(closed.count(), 1);
    else if (effect == "minimize")
        QVERIFY(side.window->isMinimized());
    else if (effect == "help")
        QVERIFY(side.window->helpWindow() && side.window->helpWindow()->isVisible());
    else if (effect == "menu")
        QTRY_COMPARE(side.find<QMenuBar>("menubar")->activeAction(),
                     side.find<QMenu>("mnuFile")->menuAction());
    else if (effect == "bold")
        QTRY_COMPARE(composer->currentCharFormat().fontWeight(), int(QFont::Bold));
    else if (effect == "colour")
        QTRY_COMPARE(side.dialogs.count(Kind::Color), 1);
    else if (effect == "verify")
        QTRY_VERIFY(side.window->verifyWindow() && side.window->verifyWindow()->isVisible());
    else if (auto* menu = side.find<QMenu>(qPrintable(effect))) {
        // This branch is reached for effects that name a menu. If no menu has that name, the
        // lookup is null and the test fails as an unknown effect.
        QTRY_VERIFY(menu->isVisible());
        QCOMPARE(composer->toPlainText(), QString());
        // An open popup takes keyboard input, so it is closed before the row ends.
        menu->close();
    } else
        QFAIL("unknown effect");
}

// The View menu keeps the form's order, "Stop Speaking" after it; a screen
// reader reads Simple Mode with its checked state and the items' access keys.
void TestMenu::viewMenuKeepsTheFormsOrder() {
    ChatWindow side(QStringLiteral("Ann"));
    QStringList items;
    // Separators have no text to compare, so they are written as "-" and their places are checked
    // along with the items.
    for (QAction* item : side.find<QMenu>("itmView")->actions())
        items << (item->isSeparator() ? QStringLiteral("-") : item->text());
    QCOMPARE(items, (QStringList{"&Options", "-", "&Simple Mode", "-", "&Minimize", "-",
                                 "Stop Speaking"}));
    QAction* simple = action(side, "itmSimpleMode");
    QVERIFY(simple->isCheckable());
    // popup() returns at once, where exec() would block until the menu is closed, so the test can
    // look at the open menu.
    side.find<QMenu>("itmView")->popup(QPoint(0, 0));
    QTRY_VERIFY(side.find<QMenu>("itmView")->isVisible());
    QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(side.find<QMenu>("itmView"));
    QAccessibleInterface* item = nullptr;
    // Matched by the start of the name, because the name carries the unchecked state as a suffix
    // at this point.
    for (int i = 0; i < menu->childCount(); ++i)
        if (menu->child(i)->text(QAccessible::Name).startsWith(QStringLiteral("Simple Mode")))
            item = menu->child(i);
    QVERIFY(item);
    // Separators count as children too: "&Options" is 0, the separator 1 and "&Simple Mode" 2.
    QCOMPARE(menu->indexOfChild(item), 2);
    QVERIFY(item->state().checkable);
    QVERIFY(!item->state().checked);
    QCOMPARE(item->text(QAccessible::Name), QStringLiteral("Simple Mode, not checked"));
    // Sets the state directly on the action. The same accessible item is then read again, so its
    // state and name must be live and not a copy made when the menu opened.
    simple->setChecked(true);
    QVERIFY(item->state().checked);
    QCOMPARE(item->text(QAccessible::Name), QStringLiteral("Simple Mode"));
    side.find<QMenu>("itmView")->close();
}

// Named for assistive technology as "File transfer", its caption the form's;
// Escape does what the title bar's close button does.
void TestMenu::transferWindowIsNamedAndEscapeClosesIt() {
    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* window = side.openTransferWindow();
    QVERIFY(window);
    QCOMPARE(window->accessibleName(), QStringLiteral("File transfer"));
    QCOMPARE(window->windowTitle(), QStringLiteral("ShapedForm"));
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    // Sent to the focused control and not to the window, so the key has to work from where a user
    // would press it.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    // The window is asked for again instead of using the earlier pointer, which would dangle if
    // closing deletes it. Gone and hidden both count as closed.
    QTRY_VERIFY(!side.transferWindow() || !side.transferWindow()->isVisible());
}

void TestMenu::composerStillSendsOnEnter() {
    ChatWindow side(QStringLiteral("Ann"));
    side.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(side.window.get()));
    side.type(QStringLiteral("one"));
    // Shift+Enter adds a line break and sends nothing, so "two" joins "one" in the same message.
    side.enter(Qt::ShiftModifier);
    side.type(QStringLiteral("two"));
    QCOMPARE(side.find<QTextEdit>("rtbText")->toPlainText(), QStringLiteral("one\ntwo"));
    side.enter();
    QCOMPARE(side.find<QTextEdit>("rtbText")->toPlainText(), QString());
    // The nickname stands before the first line of a message only: "one\ntwo" gives "Ann:\tone"
    // followed by a bare "two".
    QVERIFY(side.lines().contains(QStringLiteral("Ann:\tone")));
    QCOMPARE(side.lines().last(), QStringLiteral("two"));
}

// TestMenu has Q_OBJECT and is declared in this source file instead of a header, so its moc output
// is included after it; without that the class would lack its meta-object code.
QTEST_MAIN(TestMenu)
#include "tst_menu.moc"
