// The main window when the peer or the system fails it: a connection cut in
// the middle of a transfer, a client that says nothing, clients beyond the
// first, a flood of chat lines, and a save that the system refuses.

#include "support/ScriptedPeer.h"

#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>

using namespace scripted;

class TestFaults : public QObject {
    Q_OBJECT
private slots:
    void peerClosesMidTransfer();
    void saveRefusedBySystemAsksAgain_data();
    void saveRefusedBySystemAsksAgain();
    void fullDiskWhileReceivingIsToldAtOnce();
    void silentClientChangesNothing();
    void furtherClientsRefused();
    void burstKeepsTheWindowResponsive();
};

void TestFaults::peerClosesMidTransfer() {
    Host host;
    host.window.dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes);
    Peer peer;
    peer.start(host.port(), {"send:[JOIN] Bob", "sleep:60", "send:[SENDFILE] 1000_part.bin",
                             "expect:[SENDFILE_Y] ", "send:" + QString(400, u'z'), "sleep:60"});
    QVERIFY(peer.finish());
    QTRY_VERIFY_WITH_TIMEOUT(host.shows(QStringLiteral("*** Disconnected")), 10000);
    // The 400 bytes were counted; a partial file is not offered for saving.
    QCOMPARE(host.window.transfer().bytesReceived(), qint64(400));
    QCOMPARE(host.window.transfer().receiving(), FileTransfer::Receiving::Idle);
    QCOMPARE(host.window.dialogs.count(FakeDialogs::Asked::Kind::Save), 0);
    const QStringList lines = host.lines();
    QVERIFY2(std::any_of(lines.begin(), lines.end(),
                         [](const QString& l) {
                             return l.contains(QLatin1String("interrupted after 400 of 1000"));
                         }),
             qPrintable(lines.join('\n')));
}

void TestFaults::saveRefusedBySystemAsksAgain_data() {
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("size");
    // Nothing can be created there, whoever runs the test (root included).
    QTest::newRow("folder that takes no files") << "/proc/korvel-received.bin" << 5;
    // CI may mount a tiny file system (say 64 KiB of tmpfs) and name it here.
    const QString tiny = qEnvironmentVariable("KORVEL_TINY_FS");
    QTest::newRow("full file system")
        << (tiny.isEmpty() ? QString() : tiny + "/big.bin") << 256 * 1024;
}

// The save is told to have failed and asked again; the next place gets the
// whole file and the refused place holds nothing of it.
void TestFaults::saveRefusedBySystemAsksAgain() {
    QFETCH(QString, refused);
    QFETCH(int, size);
    if (refused.isEmpty())
        QSKIP("KORVEL_TINY_FS names no small file system");
    if (!QFileInfo::exists(QFileInfo(refused).absolutePath()))
        QSKIP("that folder is not here");
    Host host;
    FakeDialogs& dialogs = host.window.dialogs;
    dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes);
    const QString good = host.window.dir.filePath(QStringLiteral("r.bin"));
    dialogs.saveAnswers.enqueue(refused);
    dialogs.saveAnswers.enqueue(good);
    Peer peer;
    peer.start(host.port(),
               {"send:[JOIN] Bob", "sleep:60", QStringLiteral("send:[SENDFILE] %1_r.bin").arg(size),
                "expect:[SENDFILE_Y] ", QStringLiteral("junk:%1").arg(size), "sleep:300"});
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(good).size() == size, 10000);
    QVERIFY(peer.finish());
    QFile saved(good);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), QByteArray(size, 'x'));
    QVERIFY(!QFileInfo::exists(refused));
    QCOMPARE(dialogs.count(FakeDialogs::Asked::Kind::Save), 2);
    const auto complaint =
        std::find_if(dialogs.asked.begin(), dialogs.asked.end(),
                     [](const auto& asked) { return asked.icon == Dialogs::Icon::Critical; });
    QVERIFY(complaint != dialogs.asked.end());
    QVERIFY2(complaint->text.contains(refused), qPrintable(complaint->text));
}

// The temporary file fills the disk part way through: the user hears of it
// at once, nothing is offered for saving, no partial file is left behind, and
// the rest of the file's bytes are still counted, so that the chat after them
// reads as chat.
void TestFaults::fullDiskWhileReceivingIsToldAtOnce() {
    const QString tiny = qEnvironmentVariable("KORVEL_TINY_FS");
    if (tiny.isEmpty())
        QSKIP("KORVEL_TINY_FS names no small file system");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(tiny));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });
    constexpr int kSize = 1024 * 1024; // far more than the file system holds
    Host host;
    FakeDialogs& dialogs = host.window.dialogs;
    dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes);
    Peer peer;
    peer.start(host.port(),
               {"send:[JOIN] Bob", "sleep:60",
                QStringLiteral("send:[SENDFILE] %1_big.bin").arg(kSize), "expect:[SENDFILE_Y] ",
                "junk:262144", "sleep:200", QStringLiteral("junk:%1").arg(kSize - 262144),
                "send:[MESSAGE] Bob:after the file", "sleep:300"});
    // Told while the rest of the file is still on its way.
    const auto toldWhy = [&host] {
        return !host.lines().filter(QStringLiteral("could not be stored")).isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(toldWhy(), 10000);
    QVERIFY(host.window.transfer().bytesReceived() < kSize);
    QTRY_VERIFY_WITH_TIMEOUT(host.shows(QStringLiteral("Bob:\tafter the file")), 10000);
    QVERIFY(peer.finish());
    QCOMPARE(host.window.transfer().receiving(), FileTransfer::Receiving::Idle);
    QCOMPARE(dialogs.count(FakeDialogs::Asked::Kind::Save), 0);
    // The test's own window keeps its settings folder there too: only the
    // transfer's temporary file matters.
    const QStringList parts = QDir(tiny).entryList({QStringLiteral("*.part")}, QDir::Files);
    QVERIFY2(parts.isEmpty(), qPrintable(parts.join(u' ')));
}

void TestFaults::silentClientChangesNothing() {
    Host host;
    const QStringList before = host.lines();
    Peer peer;
    peer.start(host.port(), {"sleep:300"});
    QTRY_VERIFY(host.window.connected());
    QTest::qWait(100);
    // Connected, waiting for the newcomer's name: nothing to show yet.
    QCOMPARE(host.lines(), before);
    QCOMPARE(host.window.caption(), QStringLiteral("Disconnect"));
    QVERIFY(peer.finish());
    QTRY_COMPARE(host.lines().last(), QStringLiteral("*** Disconnected"));
    QCOMPARE(host.lines().size(), before.size() + 1);
}

void TestFaults::furtherClientsRefused() {
    Host host;
    Peer peer;
    peer.start(host.port(), {"send:[JOIN] Bob", "sleep:60", "probe:100",
                             "send:[MESSAGE] Bob:still here", "sleep:100"});
    QVERIFY(peer.finish());
    QVERIFY2(peer.output().contains(QLatin1String("refused 100 of 100")),
             qPrintable(peer.output()));
    QTRY_VERIFY(host.shows(QStringLiteral("*** Disconnected")));
    QCOMPARE(host.lines().filter(QStringLiteral("has joined")).size(), 1);
    QVERIFY(inOrder(host.lines(),
                    {"*** Bob has joined the chat.", "Bob:\tstill here", "*** Disconnected"}));
}

// The burst: 2,000 chat lines at 10,000 a second (a fifth of a second), the
// rate of a peer that floods, kept short so the suite stays quick.
void TestFaults::burstKeepsTheWindowResponsive() {
    constexpr int kLines = 2000;
    Host host;
    Peer peer;
    peer.start(host.port(), {"send:[JOIN] Bob", "sleep:60",
                             QStringLiteral("burst:%1:10").arg(kLines), "sleep:100"});
    QTRY_VERIFY_WITH_TIMEOUT(host.shows(QStringLiteral("*** Bob has joined the chat.")), 10000);
    const int growthBefore = host.growthTicks;
    const QString last = QStringLiteral("Bob:\tline %1").arg(kLines - 1);
    QTRY_VERIFY_WITH_TIMEOUT(host.shows(last), 20000);
    const int growthDuring = host.growthTicks - growthBefore;
    QVERIFY(peer.finish());
    // Every line arrived, in order, none merged into another.
    const QStringList chat = host.lines().filter(QStringLiteral("Bob:\tline "));
    QCOMPARE(chat.size(), kLines);
    for (int i = 0; i < kLines; ++i)
        QCOMPARE(chat.at(i), QStringLiteral("Bob:\tline %1").arg(i));
    // The lines came in over many turns of the event loop, other work between
    // them: the burst never held the window for its whole length.
    QVERIFY2(growthDuring >= 3, qPrintable(QString::number(growthDuring)));
}

QTEST_MAIN(TestFaults)
#include "tst_faults.moc"
