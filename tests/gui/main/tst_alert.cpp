#include "gui/main/IncomingAlert.h"
#include "support/ChatWindows.h"
#include "support/ManualClock.h"
#include "support/RecordingAlertSound.h"
#include "support/RecordingNotifier.h"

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

using Note = RecordingNotifier::Note;

QString numbered(int i) {
    return QStringLiteral("message %1").arg(i);
}

AlertSettings dingOn() {
    return {true, QStringLiteral("/sounds/ding.wav")};
}

// An alert on its own, its sound on, with a clock the test moves and a window
// that is not the active one (it is not even shown) unless the test makes it so.
struct LoneAlert {
    RecordingAlertSound sound;
    RecordingNotifier notifier;
    ManualClock clock;
    QWidget window;
    IncomingAlert alert{sound, notifier, dingOn, window, &clock};

    void receive(int i, const QString& nick = QStringLiteral("Bob")) {
        alert.messageReceived(nick, numbered(i));
    }
};

} // namespace

class TestAlert : public QObject {
    Q_OBJECT
private slots:
    void playsTheSoundInForce_data();
    void playsTheSoundInForce();
    void onlyThePeersChatMessagesSound();
    void notifiesOnlyWhileTheWindowIsNotActive();
    void notificationWithoutNickNamesTheProgram();
    void floodIsToldOnce();
    void longFloodIsToldOnceAnInterval();
    void burstEndsAfterAQuietInterval();
    void countIsToldByTheTimer();
    void activeWindowEndsTheBurst();
    void soundAtMostOnceAnInterval_data();
    void soundAtMostOnceAnInterval();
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
    QFile ini(side.dir.filePath(QStringLiteral("Settings.ini")));
    QVERIFY(ini.open(QIODevice::ReadOnly));
    const QByteArray stored = ini.readAll();
    ini.close();
    for (int i = 0; i < clickSwitch; ++i)
        side.option<QCheckBox>("chkMsgAlert")->click();
    if (!typed.isNull())
        side.option<QLineEdit>("txtAlertSound")->setText(typed);

    side.session->ParseData(kMessage);
    QCOMPARE(side.lines().last(), QStringLiteral("Bob:\thello there"));
    QCOMPARE(side.alertSound.played, inFolder(played, side.dir.path()));
    // Nothing is saved by it.
    QVERIFY(ini.open(QIODevice::ReadOnly));
    QCOMPARE(ini.readAll(), stored);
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
    side.session->ParseData(kMessage);
    QVERIFY(side.notifier.notes.isEmpty());
    QVERIFY(side.notifier.attention.isEmpty());

    // Another window has the focus: the message is told to the desktop, whether
    // or not the alert sound is on (it is off here).
    QWidget elsewhere;
    QVERIFY(activate(elsewhere));
    QVERIFY(!side.window->isActiveWindow());
    side.session->ParseData("[MESSAGE] Bob:first line\r\n  second <b>line</b>");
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
    side.session->ParseData("[MESSAGE] :psst");
    QCOMPARE(side.notifier.notes,
             (QList<RecordingNotifier::Note>{{QStringLiteral("Korvel Chat"), "psst"}}));
}

void TestAlert::floodIsToldOnce() {
    LoneAlert lone;
    const int flood = 200000;
    for (int i = 0; i < flood; ++i)
        lone.receive(i);
    // The first is told with its text, once; the rest wait for the interval's end.
    QCOMPARE(lone.notifier.notes, (QList<Note>{{QStringLiteral("Bob"), numbered(0)}}));
    QCOMPARE(lone.sound.played, QStringList{QStringLiteral("/sounds/ding.wav")});
    QCOMPARE(lone.notifier.attention, QList<QWidget*>{&lone.window});

    lone.clock.now += IncomingAlert::MergeMs - 1;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes.size(), 1);
    lone.clock.now += 1;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes.size(), 2);
    QCOMPARE(lone.notifier.notes.last(),
             (Note{QStringLiteral("Bob"), QStringLiteral("200000 new messages")}));
    // Told once: nothing more comes of it, and the taskbar was asked once.
    lone.clock.now += 10 * IncomingAlert::MergeMs;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes.size(), 2);
    QCOMPARE(lone.notifier.attention.size(), 1);
}

void TestAlert::longFloodIsToldOnceAnInterval() {
    // One message a millisecond for 60 seconds keeps this thread busy: the
    // counts go out between messages.
    LoneAlert lone;
    const qint64 start = lone.clock.now;
    const int flood = 60000;
    for (int i = 0; i < flood; ++i) {
        lone.receive(i);
        ++lone.clock.now;
    }
    const qint64 elapsed = lone.clock.now - start;
    const qsizetype notes = lone.notifier.notes.size();
    QVERIFY2(notes >= elapsed / IncomingAlert::MergeMs &&
                 notes <= elapsed / IncomingAlert::MergeMs + 1,
             qPrintable(QString::number(notes)));
    const qsizetype sounds = lone.sound.played.size();
    QVERIFY2(sounds >= elapsed / IncomingAlert::SoundIntervalMs &&
                 sounds <= elapsed / IncomingAlert::SoundIntervalMs + 1,
             qPrintable(QString::number(sounds)));
    QCOMPARE(lone.notifier.attention.size(), 1);
    // Each count names all the messages so far; the last one all of them.
    lone.clock.now += IncomingAlert::MergeMs;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes.last().body, IncomingAlert::countText(flood));
}

void TestAlert::burstEndsAfterAQuietInterval() {
    LoneAlert lone;
    lone.receive(1);
    lone.clock.now += 10;
    lone.receive(2, QStringLiteral("Bobby")); // the nickname changed meanwhile
    lone.clock.now += IncomingAlert::MergeMs;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes,
             (QList<Note>{{QStringLiteral("Bob"), numbered(1)},
                          {QStringLiteral("Bobby"), QStringLiteral("2 new messages")}}));

    // A message soon after the count still belongs to the burst.
    lone.clock.now += IncomingAlert::MergeMs - 1;
    lone.receive(3);
    QCOMPARE(lone.notifier.notes.size(), 2);
    lone.clock.now += 1;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes.last(),
             (Note{QStringLiteral("Bob"), QStringLiteral("3 new messages")}));
    QCOMPARE(lone.notifier.attention.size(), 1);

    // Quiet for the whole interval after the last notification: told normally.
    lone.clock.now += IncomingAlert::MergeMs;
    lone.receive(4);
    QCOMPARE(lone.notifier.notes.size(), 4);
    QCOMPARE(lone.notifier.notes.last(), (Note{QStringLiteral("Bob"), numbered(4)}));
    QCOMPARE(lone.notifier.attention.size(), 2);
    QCOMPARE(lone.sound.played.size(), 3); // messages 1, 3 and 4: 2 came too soon after 1
}

void TestAlert::countIsToldByTheTimer() {
    LoneAlert lone;
    for (int i = 0; i < 5; ++i)
        lone.receive(i);
    lone.clock.now += IncomingAlert::MergeMs;
    // No further message and no poll: the timer tells the count.
    QTRY_COMPARE_WITH_TIMEOUT(lone.notifier.notes.size(), 2, 30000);
    QCOMPARE(lone.notifier.notes.last().body, QStringLiteral("5 new messages"));
}

void TestAlert::activeWindowEndsTheBurst() {
    LoneAlert lone;
    lone.receive(1);
    lone.receive(2);
    // The user looks at the window before the count is due: it is not told.
    QVERIFY(activate(lone.window));
    lone.clock.now += IncomingAlert::MergeMs;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes.size(), 1);

    // Elsewhere again, soon after: the next message is told with its text.
    QWidget elsewhere;
    QVERIFY(activate(elsewhere));
    lone.clock.now += 1;
    lone.receive(3);
    QCOMPARE(lone.notifier.notes.last(), (Note{QStringLiteral("Bob"), numbered(3)}));

    // A message while the window is active ends the burst in the same way.
    lone.receive(4);
    QVERIFY(activate(lone.window));
    lone.receive(5);
    QVERIFY(activate(elsewhere));
    lone.receive(6);
    lone.clock.now += 10 * IncomingAlert::MergeMs;
    lone.alert.poll();
    QCOMPARE(lone.notifier.notes, (QList<Note>{{QStringLiteral("Bob"), numbered(1)},
                                               {QStringLiteral("Bob"), numbered(3)},
                                               {QStringLiteral("Bob"), numbered(6)}}));
}

void TestAlert::soundAtMostOnceAnInterval_data() {
    QTest::addColumn<qint64>("gap"); // between two messages, in milliseconds
    QTest::addColumn<int>("plays");
    QTest::newRow("together") << qint64(0) << 1;
    QTest::newRow("just too soon") << IncomingAlert::SoundIntervalMs - 1 << 1;
    QTest::newRow("one interval apart") << IncomingAlert::SoundIntervalMs << 2;
}

void TestAlert::soundAtMostOnceAnInterval() {
    QFETCH(qint64, gap);
    QFETCH(int, plays);
    LoneAlert lone;
    QVERIFY(activate(lone.window)); // sounded whether or not the window is active
    lone.receive(1);
    lone.clock.now += gap;
    lone.receive(2);
    QCOMPARE(lone.sound.played.size(), plays);
    QVERIFY(lone.notifier.notes.isEmpty());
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
