#include "app/IncomingAlert.h"
#include "support/ChatWindows.h"

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QTest>
#include <QWidget>

#include <memory>

namespace {

constexpr char kMessage[] = "[MESSAGE] Bob:hello there";

// "%dir%" in a path stands for the window's program folder.
QStringList inFolder(const QStringList& paths, const QString& folder) {
    QStringList out;
    for (const QString& path : paths)
        out << QString(path).replace(QStringLiteral("%dir%"), folder);
    return out;
}

// Makes window the active one and waits until it is.
bool activate(QWidget& window) {
    window.show();
    window.activateWindow();
    QApplication::setActiveWindow(&window);
    return QTest::qWaitForWindowActive(&window);
}

} // namespace

class TestAlert : public QObject {
    Q_OBJECT
private slots:
    void playsTheSoundInForce_data();
    void playsTheSoundInForce();
    void onlyThePeersChatMessagesSound();
    void notifiesOnlyWhileTheWindowIsNotActive();
    void notificationWithoutNickNamesTheProgram();
    void shortened_data();
    void shortened();
};

void TestAlert::playsTheSoundInForce_data() {
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<int>("clickSwitch"); // times the alert switch is clicked
    QTest::addColumn<QString>("typed");   // null: the sound field as loaded
    QTest::addColumn<QStringList>("played");

    const QString ding = QStringLiteral("WaveFile=/sounds/ding.wav");
    const QString on = QStringLiteral("MsgAlert=1");
    QTest::newRow("switch off") << QStringList{ding} << 0 << QString() << QStringList{};
    QTest::newRow("stored file") << QStringList{on, ding} << 0 << QString()
                                 << QStringList{"/sounds/ding.wav"};
    QTest::newRow("nothing stored: own beep")
        << QStringList{on} << 0 << QString() << QStringList{"%dir%/beep.wav"};
    QTest::newRow("switched on, not saved")
        << QStringList{ding} << 1 << QString() << QStringList{"/sounds/ding.wav"};
    QTest::newRow("switched off, not saved")
        << QStringList{on, ding} << 1 << QString() << QStringList{};
    QTest::newRow("path typed, not saved")
        << QStringList{on, ding} << 0 << QStringLiteral("/mine/bell.wav")
        << QStringList{"/mine/bell.wav"};
    QTest::newRow("field emptied: own beep")
        << QStringList{on, ding} << 0 << QStringLiteral("  ") << QStringList{"%dir%/beep.wav"};
}

void TestAlert::playsTheSoundInForce() {
    QFETCH(QStringList, settings);
    QFETCH(int, clickSwitch);
    QFETCH(QString, typed);
    QFETCH(QStringList, played);
    ChatWindow side(QStringLiteral("Ann"), 0, settings, {});
    for (int i = 0; i < clickSwitch; ++i)
        side.option<QCheckBox>("chkMsgAlert")->click();
    if (!typed.isNull())
        side.option<QLineEdit>("txtAlertSound")->setText(typed);

    side.window->ParseData(kMessage);
    QCOMPARE(side.lines().last(), QStringLiteral("Bob:\thello there"));
    QCOMPARE(side.alertSound.played, inFolder(played, side.dir.path()));
    // Nothing is saved by it.
    QVERIFY(!side.config->loaded()->isVisible());
}

void TestAlert::onlyThePeersChatMessagesSound() {
    // A real conversation: the host's alert is on; the client joins, chats, the
    // host answers, and the client leaves.
    auto host = std::make_unique<ChatWindow>(
        QStringLiteral("Hostess"), 0, QStringList{QStringLiteral("MsgAlert=1")}, QStringList{});
    host->host();
    auto client = std::make_unique<ChatWindow>(QStringLiteral("Guest"), host->listeningPort());
    client->connectTo();
    QTRY_VERIFY(host->lines().contains(QStringLiteral("*** Guest has joined the chat.")));
    QCOMPARE(host->alertSound.played, QStringList{}); // the join and the status lines

    client->say(QStringLiteral("hi there"));
    QTRY_COMPARE(host->alertSound.played.size(), 1);
    QCOMPARE(host->alertSound.played.first(), host->dir.path() + QStringLiteral("/beep.wav"));

    host->say(QStringLiteral("welcome"));
    QTRY_VERIFY(client->lines().contains(QStringLiteral("Hostess:\twelcome")));
    client->window->close();
    QTRY_VERIFY(host->lines().contains(QStringLiteral("*** Guest has left the chat.")));
    QCOMPARE(host->alertSound.played.size(), 1);        // own message, leave: silent
    QCOMPARE(client->alertSound.played, QStringList{}); // its alert is off
}

void TestAlert::notifiesOnlyWhileTheWindowIsNotActive() {
    ChatWindow side(QStringLiteral("Ann"));
    QVERIFY(activate(*side.window));
    side.window->ParseData(kMessage);
    QVERIFY(side.notifier.notes.isEmpty());
    QVERIFY(side.notifier.attention.isEmpty());

    // Another window has the focus: the message is told to the desktop, whether
    // or not the alert sound is on (it is off here).
    QWidget elsewhere;
    QVERIFY(activate(elsewhere));
    QVERIFY(!side.window->isActiveWindow());
    side.window->ParseData("[MESSAGE] Bob:first line\r\n  second <b>line</b>");
    QCOMPARE(side.notifier.notes,
             (QList<RecordingNotifier::Note>{
                 {QStringLiteral("Bob"), QStringLiteral("first line second <b>line</b>")}}));
    QCOMPARE(side.notifier.attention, QList<QWidget*>{side.window.get()});
    QCOMPARE(side.alertSound.played, QStringList{});

    // Own messages are never told.
    side.say(QStringLiteral("mine"));
    QCOMPARE(side.notifier.notes.size(), 1);
}

void TestAlert::notificationWithoutNickNamesTheProgram() {
    ChatWindow side(QStringLiteral("Ann"));
    QWidget elsewhere;
    QVERIFY(activate(elsewhere));
    side.window->ParseData("[MESSAGE] :psst");
    QCOMPARE(side.notifier.notes,
             (QList<RecordingNotifier::Note>{{QStringLiteral("Korvel Chat"), "psst"}}));
}

void TestAlert::shortened_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("chars");
    QTest::addColumn<QString>("expected");
    const QString ellipsis(QChar(0x2026));
    QTest::newRow("short kept") << QStringLiteral("hello") << 10 << QStringLiteral("hello");
    QTest::newRow("exactly the limit")
        << QStringLiteral("0123456789") << 10 << QStringLiteral("0123456789");
    QTest::newRow("blanks run together")
        << QStringLiteral("  a\r\n\tb   c ") << 10 << QStringLiteral("a b c");
    QTest::newRow("cut with ellipsis")
        << QStringLiteral("0123456789ab") << 10 << QStringLiteral("012345678") + ellipsis;
    QTest::newRow("no blank before the ellipsis")
        << QStringLiteral("01234567 9ab") << 10 << QStringLiteral("01234567") + ellipsis;
    // U+1F600 is two UTF-16 units; cutting between them would leave half a character.
    QTest::newRow("pair kept whole")
        << QStringLiteral("abcdefg") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("xyz") << 9
        << QStringLiteral("abcdefg") + ellipsis;
    QTest::newRow("empty") << QString() << 10 << QString();
}

void TestAlert::shortened() {
    QFETCH(QString, text);
    QFETCH(int, chars);
    QFETCH(QString, expected);
    const QString result = IncomingAlert::shortened(text, chars);
    QCOMPARE(result, expected);
    QVERIFY(result.size() <= chars);
}

QTEST_MAIN(TestAlert)
#include "tst_alert.moc"
