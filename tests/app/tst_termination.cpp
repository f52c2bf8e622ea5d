// A termination signal ends a running copy of the program as its close button
// would: the peer gets "[LEAVE] " with the nickname, a partly received file is
// removed, and the process exits with status 0, whether a transfer is under way
// or a box is open. At its start the program removes what killed copies left.
//
// The copy is korvel_app_side (the application object as main() runs it), the
// peer is this test, hosting on a free port of loopback.

#include "support/CopyProcess.h"
#include "support/DeadProcess.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr int kWaitMs = 30000;
const QByteArray kNick = "Robin";

enum class Stage { Chatting, Receiving, OfferBoxOpen, SaveBoxOpen };

// What is found under the name Settings.ini at start.
enum class Planted { LinkToFile, Fifo, Device, Huge, OtherOwner };

// The file's kind, its owner and its bytes, as found without following a link.
QByteArray describe(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "missing";
    QByteArray text = QByteArray::number(quint32(st.st_mode), 8) + ' ' +
                      QByteArray::number(quint32(st.st_uid)) + ' ' +
                      QByteArray::number(qint64(st.st_size));
    if (S_ISLNK(st.st_mode))
        text += " -> " + QFile::encodeName(QFile::symLinkTarget(path));
    return text;
}

// What the peer reads from the program, kept whole.
struct PeerEnd {
    QTcpSocket* socket = nullptr;
    QByteArray got;

    bool readUntil(const QByteArray& wanted) {
        return QTest::qWaitFor(
            [&] {
                got += socket->readAll();
                return got.contains(wanted);
            },
            kWaitMs);
    }
    void send(const QByteArray& bytes) {
        socket->write(bytes);
        socket->flush();
    }
};

// The copy of the program, in a process of its own with its own temporary
// folder, and the peer's listening end.
struct Copy {
    QProcess process;
    QTcpServer server;

    explicit Copy(const QString& tempFolder) { CopyProcess::prepare(process, tempFolder); }
    bool start(const QString& settingsFolder, const QStringList& options) {
        process.start(QStringLiteral(KORVEL_APP_SIDE),
                      QStringList{QString::number(server.serverPort()), settingsFolder} + options);
        return process.waitForStarted(kWaitMs);
    }
    // The text of the next message box that opens; empty when none does.
    QString messageText() {
        QString text;
        bool opened = false;
        (void)QTest::qWaitFor(
            [&] {
                while (process.canReadLine()) {
                    const QByteArray line = process.readLine().trimmed();
                    if (line == "box message")
                        opened = true;
                    else if (opened && line.startsWith("text "))
                        text = QString::fromUtf8(line.mid(5));
                }
                return !text.isEmpty();
            },
            kWaitMs);
        return text;
    }
    // Whether the copy says this line (from the copy's own report).
    bool says(const QByteArray& wanted) {
        return QTest::qWaitFor(
            [&] {
                while (process.canReadLine()) {
                    if (process.readLine().trimmed() == wanted)
                        return true;
                }
                return false;
            },
            kWaitMs);
    }
    // Whether a box of this kind opens (from the copy's own report).
    bool boxShown(const QByteArray& kind) {
        return QTest::qWaitFor(
            [&] {
                while (process.canReadLine()) {
                    if (process.readLine().trimmed() == "box " + kind)
                        return true;
                }
                return false;
            },
            kWaitMs);
    }
    bool signal(int number) { return ::kill(pid_t(process.processId()), number) == 0; }
    // Whether it ended with status 0 (not by the signal).
    bool endedWell() {
        return process.waitForFinished(kWaitMs) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
};

} // namespace

class TestTermination : public QObject {
    Q_OBJECT
private slots:
    void signalEndsAsClosed_data();
    void signalEndsAsClosed();
    void firstRunBoxAtStart();
    void signalWhileStarting_data();
    void signalWhileStarting();
    void plantedSettingsFile_data();
    void plantedSettingsFile();
};

void TestTermination::signalEndsAsClosed_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::addColumn<int>("times");
    QTest::addColumn<Stage>("stage");
    // The transfer window open and active, so that the boxes belong to it.
    QTest::addColumn<bool>("transferWindow");
    QTest::newRow("SIGTERM while chatting") << SIGTERM << 1 << Stage::Chatting << false;
    QTest::newRow("SIGINT while chatting") << SIGINT << 1 << Stage::Chatting << false;
    QTest::newRow("SIGHUP while chatting") << SIGHUP << 1 << Stage::Chatting << false;
    QTest::newRow("SIGTERM twice while chatting") << SIGTERM << 2 << Stage::Chatting << false;
    QTest::newRow("SIGTERM while receiving a file") << SIGTERM << 1 << Stage::Receiving << false;
    QTest::newRow("SIGINT twice while receiving a file")
        << SIGINT << 2 << Stage::Receiving << false;
    QTest::newRow("SIGTERM with the offer's question open")
        << SIGTERM << 1 << Stage::OfferBoxOpen << false;
    // The box is cancelled (the offer refused) before the window closes and the
    // transfer window goes with it.
    QTest::newRow("SIGTERM with the offer's question open over the transfer window")
        << SIGTERM << 1 << Stage::OfferBoxOpen << true;
    // Cancelling the save box asks whether to discard the file, again and again
    // until it is discarded.
    QTest::newRow("SIGTERM with the save box open") << SIGTERM << 1 << Stage::SaveBoxOpen << false;
    QTest::newRow("SIGHUP with the save box open over the transfer window")
        << SIGHUP << 1 << Stage::SaveBoxOpen << true;
}

void TestTermination::signalEndsAsClosed() {
    QFETCH(int, signalNumber);
    QFETCH(int, times);
    QFETCH(Stage, stage);
    QFETCH(bool, transferWindow);

    QTemporaryDir settings;
    QTemporaryDir temp; // the program's temporary folder
    QVERIFY(settings.isValid() && temp.isValid());
    // The peer here speaks in the clear, as an older program does: Encrypt is
    // unticked to talk to it.
    QVERIFY(writeBytes(settings.filePath("Settings.ini"),
                       "[KorvelChat]\r\nNickName=" + kNick + "\r\nEncrypt=0\r\n"));
    // Left by a killed copy, and by a copy that still runs (this test).
    const qint64 dead = deadProcessId();
    QVERIFY(dead > 0);
    const QString leftover = temp.filePath(QStringLiteral("korvelchat-%1-AbCdEf.part").arg(dead));
    const QString running = temp.filePath(
        QStringLiteral("korvelchat-%1-GhIjKl.part").arg(QCoreApplication::applicationPid()));
    QVERIFY(writeBytes(leftover, "old") && writeBytes(running, "in use"));

    Copy copy(temp.path());
    QVERIFY(copy.server.listen(QHostAddress::LocalHost, 0));
    QStringList options;
    if (stage == Stage::Receiving || stage == Stage::SaveBoxOpen)
        options << QStringLiteral("yes");
    if (transferWindow)
        options << QStringLiteral("transfer-window");
    QVERIFY(copy.start(settings.path(), options));

    QVERIFY(copy.server.waitForNewConnection(kWaitMs));
    PeerEnd peer{copy.server.nextPendingConnection(), {}};
    QVERIFY(peer.readUntil("[JOIN] " + kNick));
    QVERIFY2(!QFile::exists(leftover), "a killed copy's partial file stays");
    QVERIFY2(QFile::exists(running), "a running copy's partial file was removed");

    const QString partialPattern =
        QStringLiteral("korvelchat-%1-*.part").arg(copy.process.processId());
    auto partials = [&] {
        return QDir(temp.path()).entryInfoList({partialPattern}, QDir::Files);
    };
    switch (stage) {
    case Stage::Chatting:
        break;
    case Stage::Receiving: {
        peer.send("[SENDFILE] 10485760_big.bin");
        QVERIFY(peer.readUntil("[SENDFILE_Y]"));
        peer.send(QByteArray(1024 * 1024, 'z'));
        // Written on as it comes (all but the last few KiB, which may wait in a buffer).
        QTRY_VERIFY_WITH_TIMEOUT(partials().size() == 1 && partials().first().size() > 0, kWaitMs);
        break;
    }
    case Stage::OfferBoxOpen:
        peer.send("[SENDFILE] 5_a.txt");
        QVERIFY(copy.boxShown("message"));
        break;
    case Stage::SaveBoxOpen:
        peer.send("[SENDFILE] 5_a.txt");
        QVERIFY(peer.readUntil("[SENDFILE_Y]"));
        peer.send("hello");
        QVERIFY(copy.boxShown("save"));
        QCOMPARE(partials().size(), 1);
        break;
    }

    for (int i = 0; i < times; ++i)
        QVERIFY(copy.signal(signalNumber));

    QVERIFY2(copy.endedWell(), "the program did not end with status 0");
    QVERIFY(peer.readUntil("[LEAVE] " + kNick));
    QTRY_COMPARE_WITH_TIMEOUT(peer.socket->state(), QAbstractSocket::UnconnectedState, kWaitMs);
    peer.got += peer.socket->readAll();
    QCOMPARE(peer.got.count("[LEAVE] "), 1);
    QVERIFY2(partials().isEmpty(), qPrintable(partials().value(0).fileName()));
    QVERIFY(QFile::exists(running));
}

// On a first run a box opens as the program starts (over the options window),
// asked without waiting: the signal cancels it, and the program ends.
void TestTermination::firstRunBoxAtStart() {
    QTemporaryDir settings; // no Settings.ini
    QTemporaryDir temp;
    QVERIFY(settings.isValid() && temp.isValid());
    Copy copy(temp.path());
    QVERIFY(copy.server.listen(QHostAddress::LocalHost, 0));
    QVERIFY(copy.start(settings.path(), {}));
    QVERIFY(copy.boxShown("message"));
    QVERIFY(copy.signal(SIGTERM));
    QVERIFY2(copy.endedWell(), "the program did not end with status 0");
    // Nothing was filled in: no settings were saved, and the start went no
    // further than its box (it never connected).
    QVERIFY(!QFile::exists(settings.filePath("Settings.ini")));
    QVERIFY(!copy.server.waitForNewConnection(0));
}

// Before start() and before any event loop (the copy waits in a read of its
// standard input, as it may wait on a slow disk), a signal still ends it.
void TestTermination::signalWhileStarting_data() {
    QTest::addColumn<int>("signalNumber");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
    QTest::newRow("SIGHUP") << SIGHUP;
}

void TestTermination::signalWhileStarting() {
    QFETCH(int, signalNumber);
    QTemporaryDir settings;
    QTemporaryDir temp;
    QVERIFY(settings.isValid() && temp.isValid());
    Copy copy(temp.path());
    QVERIFY(copy.server.listen(QHostAddress::LocalHost, 0));
    QVERIFY(copy.start(settings.path(), {QStringLiteral("hold")}));
    QVERIFY(copy.says("holding"));
    QVERIFY(copy.signal(signalNumber));
    QVERIFY2(copy.process.waitForFinished(kWaitMs), "the signal did not end the copy");
    QCOMPARE(copy.process.exitStatus(), QProcess::CrashExit); // by the signal's own action
    QVERIFY(!copy.server.hasPendingConnections());
}

// Settings.ini (or a key's file) as someone who can write the folder may leave
// it: each is told at once in a box, with its reason (Settings.ini's in the
// first-run box); nothing waits on it, reads it or writes through it, and a
// signal ends the copy as ever.
void TestTermination::plantedSettingsFile_data() {
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("told"); // in the first box; %1: the file's path
    const QString settings = QStringLiteral("The settings file %1 could not be read: it ");
    QTest::newRow("a link to another file")
        << "Settings.ini" << Planted::LinkToFile << settings + "is a symbolic link";
    QTest::newRow("a FIFO") << "Settings.ini" << Planted::Fifo
                            << settings + "is not a regular file";
    QTest::newRow("a device") << "Settings.ini" << Planted::Device
                              << settings + "is not a regular file";
    QTest::newRow("100 MB") << "Settings.ini" << Planted::Huge
                            << settings + "is too large (104857600 bytes";
    QTest::newRow("another user's file")
        << "Settings.ini" << Planted::OtherOwner << settings + "belongs to another user";
    // The keys' files the same way, each in a box of its own.
    QTest::newRow("the identity, a link to another file")
        << "Identity.pem" << Planted::LinkToFile << "cannot be used: %1 is a symbolic link";
    QTest::newRow("the verified keys, a FIFO")
        << "VerifiedPeers.ini" << Planted::Fifo << "cannot be read: %1 is not a regular file";
}

void TestTermination::plantedSettingsFile() {
    QFETCH(QString, fileName);
    QFETCH(Planted, planted);
    QFETCH(QString, told);
    QTemporaryDir settings;
    QTemporaryDir temp;
    QTemporaryDir elsewhere; // another user's file, as the link may point to
    QVERIFY(settings.isValid() && temp.isValid() && elsewhere.isValid());
    const QString path = settings.filePath(fileName);
    const QByteArray settingsBytes = "[KorvelChat]\r\nNickName=" + kNick + "\r\n";
    const QString target = elsewhere.filePath(QStringLiteral("passwd"));
    QVERIFY(writeBytes(target, "root:x:0:0::/root:/bin/sh\n"));
    const QByteArray name = QFile::encodeName(path);
    switch (planted) {
    case Planted::LinkToFile:
        QVERIFY(QFile::link(target, path));
        break;
    case Planted::Fifo:
        QCOMPARE(::mkfifo(name.constData(), 0600), 0);
        break;
    case Planted::Device:
        if (::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) != 0)
            QSKIP("no device can be made here (not root?)");
        break;
    case Planted::Huge: {
        QVERIFY(writeBytes(path, settingsBytes));
        QFile file(path);
        QVERIFY(file.resize(100 * 1024 * 1024)); // sparse: quick to make
        break;
    }
    case Planted::OtherOwner:
        QVERIFY(writeBytes(path, settingsBytes));
        if (::geteuid() != 0)
            QSKIP("only root can give a file to another user");
        QCOMPARE(::chown(name.constData(), 65534, 65534), 0);
        break;
    }
    const QByteArray before = describe(path);
    const QByteArray targetBefore = readBytes(target);

    Copy copy(temp.path());
    QVERIFY(copy.server.listen(QHostAddress::LocalHost, 0));
    QVERIFY(copy.start(settings.path(), {}));
    const QString text = copy.messageText();
    QVERIFY2(text.contains(told.arg(QDir::toNativeSeparators(path))), qPrintable(text));
    QVERIFY(copy.signal(SIGTERM));
    QVERIFY2(copy.endedWell(), "the program did not end with status 0");
    // The start went no further than the box the signal cancelled.
    QVERIFY(!copy.server.waitForNewConnection(0));
    QCOMPARE(describe(path), before);
    QCOMPARE(readBytes(target), targetBefore);
}

QTEST_GUILESS_MAIN(TestTermination)
#include "tst_termination.moc"
