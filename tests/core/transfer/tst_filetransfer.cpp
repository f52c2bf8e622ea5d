/*
 * Runs one FileTransfer over a real loopback connection whose far end is a bare socket, so the
 * tests see the exact bytes it sends. The peer's offers, answers and file data are handed in by
 * direct calls. Rig owns what a transfer is built from, with scripted dialogs, a clock moved by
 * hand and a window that records its calls. A test that needs the peer connects it first, queues
 * each dialog answer before the step that asks, then runs the event loop until questions, threads
 * and socket have settled. Outcomes are read from the peer's bytes, the recorded calls, the
 * transcript and the disk.
 */
#include "core/channel/Channel.h"
#include "core/channel/Outbox.h"
#include "core/channel/Receiver.h"
#include "core/platform/Clock.h"
#include "core/platform/StreamSocket.h"
#include "core/transfer/FileTransfer.h"
#include "core/transfer/SendQueue.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"
#include "core/wire/Protocol.h"
#include "support/FakeDialogs.h"
#include "text/StatusText.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

using Kind = FakeDialogs::Asked::Kind;
using Answer = Dialogs::Answer;

// The transfer window as the transfer sees it: every call recorded.
class FakePanel final : public TransferPanel {
public:
    // Each status in the order it was set, not just the latest: the tests compare whole sequences
    // and count how often the line was drawn.
    QStringList statuses;
    // Starts at a value no test expects, so the 0 checked for an empty file proves that the
    // maximum was really set.
    qint64 maximum = 100;
    qint64 value = 0;
    QString caption;
    bool frameShown = true;
    bool sendShown = true;
    int repaints = 0;

    void setStatus(const QString& text) override { statuses << text; }
    // Before the first status the index is -1, for which value() gives an empty string instead of
    // asserting.
    QString status() const override { return statuses.value(statuses.size() - 1); }
    // A new maximum puts the bar back to 0, so a value read later was set for the current file and
    // is not left from the one before.
    void setProgressMaximum(qint64 m) override {
        maximum = m;
        value = 0;
    }
    void setProgressValue(qint64 v) override { value = v; }
    void setFrameCaption(const QString& c) override { caption = c; }
    void setFrameShown(bool shown) override { frameShown = shown; }
    void setSendShown(bool shown) override { sendShown = shown; }
    void repaintNow() override { ++repaints; }
    // Just the latest entries are kept, but each progress line is, so a test can look at the final
    // list and at the last line told.
    void showQueue(const QList<SendQueue::Entry>& e, const QString& progress) override {
        entries = e;
        queueLines << progress;
    }
    QList<SendQueue::Entry> entries;
    QStringList queueLines;
};

// Hands out a single window, made at the first touch. A test that expects no window checks that
// created is still 0, which also catches one that was opened for a moment.
class FakePanels final : public TransferPanels {
public:
    std::unique_ptr<FakePanel> panel;
    int created = 0;
    TransferPanel& touch() override {
        if (!panel) {
            panel = std::make_unique<FakePanel>();
            ++created;
        }
        return *panel;
    }
};

// Time stands still until a test moves it, so speeds come out exact: 500 bytes with now moved on
// by 250 is told as 2.0 kbps, however slow the machine is.
class ManualClock final : public Clock {
public:
    qint64 now = 1000;
    qint64 nowMs() const override { return now; }
};

// The tests give file bytes to the transfer themselves, so whatever the receiver passes on is
// dropped. The receiver is here for its count of file bytes still due, which the transfer sets
// when it accepts.
class NoSink final : public Receiver::Sink {
    void onMessage(Protocol::Tag, const QByteArray&) override {}
    void onContinued(const QByteArray&) override {}
    void onFileData(const QByteArray&) override {}
    void onIgnored(qint64) override {}
};

// The second term shifts the pattern as it goes on: byte 0 is 0, but byte 256 is (1792 + 1) & 0xFF
// = 1. With i * 7 alone the bytes would repeat every 256, and a block lost or swapped at such a
// boundary could go unnoticed.
QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// Opening for writing cuts an existing file to nothing first. The file is closed when the function
// returns, so the bytes have left QFile's buffer before the caller goes on.
bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// A file that cannot be opened gives a marker and not an empty array, so a comparison with the
// contents of an empty file cannot pass by mistake.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// One side's transfer on a real connection; the other end is a bare socket
// that the test reads and writes.
struct Rig {
    // The order of these members matters. Outbox, receiver and channel are built on references to
    // the ones above them, and the transfer is declared below everything its context refers to, so
    // it is destroyed before them.
    StreamSocket socket;
    QTcpSocket peer;
    Outbox outbox{socket};
    NoSink sink;
    Receiver receiver{sink};
    StreamChannel channel{outbox, receiver};
    FakeDialogs dialogs;
    ManualClock clock;
    FakePanels panels;
    // Transcript lines as the user would read them, with the leading line break and stars that
    // StatusText puts there; the tests that compare a whole line include that prefix.
    QStringList sysLines;
    QStringList abandoned;
    QTemporaryDir saveDir;
    std::unique_ptr<FileTransfer> transfer;
    // Everything the peer has read since it connected, so the counts given to peerReads are totals
    // and not increments: after one 13-byte answer, a second one is waited for with 26. A test
    // that wants to count afresh clears it.
    QByteArray peerGot;

    Rig() {
        transfer = std::make_unique<FileTransfer>(FileTransferContext{
            socket, channel, dialogs, clock, panels,
            [this](const StatusEvent& event) { sysLines << StatusText::line(event); },
            [this](const StatusEvent& why) {
                // The transfer asks its owner to give up the connection. The reason is noted and
                // the socket closed, but connectionEnded is not called from here: a test that
                // needs that step makes the call itself.
                abandoned << StatusText::line(why);
                socket.Close();
            },
            saveDir.path()});
        // Fixed here because the tests rely on it: steps of 250 ms on the clock are far beyond the
        // interval and are drawn, while pieces a few milliseconds apart fall within it.
        transfer->setRepaintIntervalMs(33);
        // Whoever connects is taken at once; without this the socket would stay short of Connected
        // and connectPeer would time out.
        QObject::connect(&socket, &StreamSocket::connectionRequest, &socket,
                         [this](int id) { socket.Accept(id); });
    }

    // Port 0 lets the system choose a free one, so test programs running side by side do not
    // collide. The number is known only after Listen, hence the order. Returns once our own side
    // counts as connected, or false when that takes too long.
    bool connectPeer() {
        socket.SetLocalPort(0);
        if (!socket.Listen())
            return false;
        peer.connectToHost(QStringLiteral("127.0.0.1"), socket.LocalPort());
        return QTest::qWaitFor([this] { return socket.State() == StreamSocket::Connected; });
    }

    // Waits until the peer has read n bytes in all; returns everything read so far.
    QByteArray peerReads(qint64 n, int timeoutMs = 10000) {
        (void)QTest::qWaitFor(
            [&] {
                // The socket is emptied on each check, also when n bytes are already there. So a
                // call with the old total after a short wait shows whether anything extra arrived.
                // A timeout is not reported: the caller gets the shorter array and its comparison
                // fails.
                peerGot += peer.readAll();
                return peerGot.size() >= n;
            },
            timeoutMs);
        return peerGot;
    }

    // Needs a window that has been touched, since the pointer is null before. lastStatus checks
    // for that and gives an empty string.
    FakePanel& panel() { return *panels.panel; }
    QString lastStatus() const { return panels.panel ? panels.panel->status() : QString(); }

    // Our own offer of a file holding bytes, confirmed with yes. Returns
    // whether the file could be written; its path goes to *path.
    bool offerOwn(const QString& name, const QByteArray& bytes, QString* path = nullptr) {
        const QString file = saveDir.filePath(name);
        if (path)
            *path = file;
        if (!writeFile(file, bytes))
            return false;
        // Queued before SendFile, which asks for confirmation: the scripted answer has to be there
        // when the box opens. The true returned below means that the file was written, not that an
        // offer went out.
        dialogs.messageAnswers.enqueue(Answer::Yes);
        transfer->SendFile(file);
        return true;
    }

    // Files named q0, q1, ... of the sizes given, their bytes in *contents.
    QStringList queueFiles(const QList<qint64>& sizes, QList<QByteArray>* contents) {
        // This only writes the files; the test passes the paths on to the transfer's own
        // queueFiles. If one cannot be written the list comes back empty, whatever was written
        // before it.
        QStringList paths;
        for (int i = 0; i < sizes.size(); ++i) {
            const QByteArray bytes = patternBytes(sizes[i]).append(char(i)).left(sizes[i]);
            const QString path = saveDir.filePath(QStringLiteral("q%1").arg(i));
            if (!writeFile(path, bytes))
                return {};
            paths << path;
            *contents << bytes;
        }
        return paths;
    }
    // The index is a position in the queue as it is now and must exist. Removing an entry moves
    // the later ones down: with q1 removed, q2 answers to index 1.
    SendQueue::State stateOf(int index) const {
        return transfer->queue().entries().at(index).state;
    }

    // An offer from the peer, answered yes or no, and the question's event run.
    void offer(const QByteArray& rest, Answer answer) {
        // The answer is queued first, then the offer is made, and the wait below runs the event
        // loop that brings up the question. The count it waits on covers the rig's whole life, so
        // after an earlier message box it returns at once, and the test has to wait for the
        // transfer's state itself.
        dialogs.messageAnswers.enqueue(answer);
        transfer->offerReceived(Protocol::readSendFile(rest));
        (void)QTest::qWaitFor([this] { return dialogs.count(Kind::Message) > 0; }, 2000);
    }
};

} // namespace

// Each test builds its own Rig, so nothing carries over between tests but the temporary folder and
// the process environment.
class TestFileTransfer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    // Receiving
    void offerIsAskedThenAccepted();
    void questionsAnsweredLater_data();
    void questionsAnsweredLater();
    void statusLinesAsBytesArrive();
    void firstChunkInTheSameTick();
    void repaintsAreThrottled();
    void refusalChangesNothing();
    void invalidCountsAreRefusedUnasked_data();
    void invalidCountsAreRefusedUnasked();
    void onlyTheNamesLastPartIsProposed();
    void offeredNameCannotHideItsEnding();
    void cancelledSave_data();
    void cancelledSave();
    void failedSaveAsksAgain_data();
    void failedSaveAsksAgain();
    void saveReplacesALongerFile();
    void interruptedReceiveSavesNothing();
    void emptyFileIsSavedOnAcceptance();
    void secondOfferWhileReceivingIsRefused();
    void offerWhileSavingIsAskedOnceSaved_data();
    void offerWhileSavingIsAskedOnceSaved();
    void fullDiskWhileReceivingTellsTheReason();

    // Sending
    void sendNeedsAConnection();
    void unreadablePaths_data();
    void unreadablePaths();
    void confirmationAndOffer();
    void answersWithoutAnOfferAreIgnored();
    void refusalEndsTheOffer();
    void acceptedFileIsStreamedWhole();
    void messagesWaitForTheFilesLastByte();
    void secondSendWhileWaitingIsRefused();
    void emptyFileCompletesAtOnce();
    void fileShrinkingWhileSentEndsTheConnection();
    void connectionLostWhileSending();
    void offersCrossing();
    void oneDirectionAtATime();
    void refusedUntilTheNextFileIsChosen();

    // A queue of files
    void queueOffersEachInTurn_data();
    void queueOffersEachInTurn();
    void queueRemovesOnlyWaitingFiles();
    void cancellingTheFileGoingEndsTheConnection();
    void peerLeavingFailsTheRest();
    void queueLeavesOutWhatCannotBeSent();
    void queueWaitsForThePeersOffer();

    // Both
    void traceTellsTheStepsNeverTheContents();

private:
    // Lives as long as the test object, so the folder that TMPDIR names exists through all the
    // tests and is deleted after the last.
    QTemporaryDir m_temp;
};

void TestFileTransfer::initTestCase() {
    // Received files wait in the temporary folder; keep ours apart to look into it.
    QVERIFY(m_temp.isValid());
    // Qt takes its temporary folder from TMPDIR on Unix, so this must come before the first Rig.
    // Each rig's save folder lands in here as well, but as a subfolder.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
}

void TestFileTransfer::init() {
    // Runs before each test and each data row. A test that failed half way may have left a partial
    // file, which would spoil the next one's count. Only plain files directly in the folder are
    // removed.
    for (const QString& left : QDir(m_temp.path()).entryList(QDir::Files))
        QFile::remove(QDir(m_temp.path()).filePath(left));
}

namespace {
// Counts partial files directly in the folder. The listing does not go down into subfolders, so
// what a test saves in its rig's save folder is not counted.
int partFiles(const QString& folder) {
    return int(QDir(folder).entryList({QStringLiteral("*.part")}, QDir::Files).size());
}
} // namespace

// ---- Receiving ----

void TestFileTransfer::offerIsAskedThenAccepted() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.dialogs.messageAnswers.enqueue(Answer::Yes);
    // The name has an underscore of its own: the count ends at the first one, so this is 500 bytes
    // of "a_b.txt", not a file called "b.txt".
    rig.transfer->offerReceived(Protocol::readSendFile("500_a_b.txt"));
    // The question waits until the data handler has returned.
    QCOMPARE(rig.dialogs.count(Kind::Message), 0);
    QTRY_COMPARE(rig.dialogs.count(Kind::Message), 1);

    const auto& asked = rig.dialogs.asked.first();
    QCOMPARE(asked.text, QStringLiteral("The remote computer wishes to send you this file:\r\n"
                                        "a_b.txt (500 bytes)\r\n\r\nRecieve this file? "));
    QCOMPARE(asked.buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(asked.icon, Dialogs::Icon::Information);

    QCOMPARE(rig.peerReads(13), QByteArray("[SENDFILE_Y] "));
    FakePanel& panel = rig.panel();
    QCOMPARE(panel.caption, QStringLiteral("Receiving file a_b.txt"));
    QVERIFY(!panel.sendShown);
    QVERIFY(panel.frameShown);
    QCOMPARE(panel.status(), QStringLiteral("Received 0 bytes (0%)"));
    QCOMPARE(panel.maximum, 500);
    // The receiver must already know how many bytes are file data when the acceptance goes out,
    // because the peer may start sending as soon as it reads it.
    QCOMPARE(rig.receiver.fileBytesDue(), 500);
    QCOMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Receiving);
    // The partial file is opened on acceptance, before the first byte has come.
    QCOMPARE(partFiles(m_temp.path()), 1);
}

void TestFileTransfer::statusLinesAsBytesArrive() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("800_a.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);

    const QByteArray bytes = patternBytes(800);
    rig.dialogs.saveAnswers.enqueue(rig.saveDir.filePath(QStringLiteral("saved.txt")));
    // 500 bytes in 250 ms are 2000 a second, told as 2.0 kbps; 500 of 800 is 62.5%.
    rig.clock.now += 250;
    rig.transfer->fileDataReceived(bytes.left(500));
    QCOMPARE(rig.lastStatus(), QStringLiteral("Received 500 bytes (62.5%) - 2.0 kbps"));
    QCOMPARE(rig.panel().value, 500);
    QCOMPARE(rig.dialogs.count(Kind::Save), 0);

    // The speed is the average since the start, not that of the last piece: 800 bytes in 500 ms
    // give 1.6, while the last 300 bytes in 250 ms alone would give 1.2.
    rig.clock.now += 250;
    rig.transfer->fileDataReceived(bytes.mid(500));
    QCOMPARE(rig.lastStatus(), QStringLiteral("Received 800 bytes (100.0%) - 1.6 kbps"));
    QCOMPARE(rig.panel().value, 800);

    // The spy can be set up after the last byte because the save question comes from the event
    // loop, which has not run since. If saving were done inside fileDataReceived, the signal would
    // be missed here.
    QSignalSpy saved(rig.transfer.get(), &FileTransfer::fileSaved);
    QTRY_COMPARE(saved.size(), 1);
    // The box proposes the offered name in the transfer's save folder; the file goes where the
    // answer says, which is another name here.
    QCOMPARE(rig.dialogs.asked.last().path, rig.saveDir.filePath(QStringLiteral("a.txt")));
    QCOMPARE(readFile(rig.saveDir.filePath(QStringLiteral("saved.txt"))), bytes);
    // The transcript tells where it went.
    QCOMPARE(rig.sysLines.size(), 1);
    QVERIFY(rig.sysLines.first().endsWith(rig.saveDir.filePath(QStringLiteral("saved.txt"))));
    QCOMPARE(partFiles(m_temp.path()), 0);
    QCOMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
}

void TestFileTransfer::firstChunkInTheSameTick() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("800_a.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    // The clock has not moved since the acceptance, so there is no elapsed time to work a speed
    // out from. The status text stays as it was, while the bar already takes the 400 bytes.
    rig.transfer->fileDataReceived(patternBytes(400));
    QCOMPARE(rig.lastStatus(), QStringLiteral("Received 0 bytes (0%)"));
    QCOMPARE(rig.panel().value, 400);
}

void TestFileTransfer::repaintsAreThrottled() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("1000_a.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    FakePanel& panel = rig.panel();
    // Accepting the offer has already written to the window, so the test compares differences and
    // not absolute counts.
    const qsizetype before = panel.statuses.size();
    const int repaintsBefore = panel.repaints;
    rig.dialogs.saveAnswers.enqueue(rig.saveDir.filePath(QStringLiteral("a.txt")));

    // 999 pieces within 10 ms: drawn once, not 999 times.
    rig.clock.now += 1;
    // The clock moves at i = 0, 100, and so on up to 900, so the last of these pieces comes 9 ms
    // after the first, well within the 33 ms between repaints. The first is drawn and the other
    // 998 wait.
    for (int i = 0; i < 999; ++i) {
        if (i % 100 == 0)
            rig.clock.now += 1;
        rig.transfer->fileDataReceived(QByteArray(1, 'x'));
    }
    QCOMPARE(panel.statuses.size() - before, 1);
    QCOMPARE(panel.repaints - repaintsBefore, 1);
    QCOMPARE(panel.value, 1); // the bar too is only set when drawn
    // A pause in the data: what has come is drawn a moment later all the same.
    QTRY_COMPARE(panel.value, 999);
    QVERIFY(panel.status().startsWith(QLatin1String("Received 999 bytes (99.9%)")));
    QCOMPARE(panel.statuses.size() - before, 2);

    // The last byte is always drawn.
    rig.transfer->fileDataReceived(QByteArray(1, 'x'));
    // Checked right after the call, with no event loop in between: the final piece has to be drawn
    // at once, not by the delayed repaint that showed the 999.
    QVERIFY(panel.status().startsWith(QLatin1String("Received 1000 bytes (100.0%)")));
    QCOMPARE(panel.value, 1000);
    // Time passing lets the next piece draw again (tested through a new transfer's gate).
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
}

void TestFileTransfer::refusalChangesNothing() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("500_a.txt", Answer::No);
    QCOMPARE(rig.peerReads(13), QByteArray("[SENDFILE_N] "));
    // Refusing must not open the transfer window at all, not even for a moment.
    QCOMPARE(rig.panels.created, 0);
    QCOMPARE(rig.receiver.fileBytesDue(), 0);
    // The name and size of the offer stay readable after the refusal, though nothing is being
    // received.
    QCOMPARE(rig.transfer->incomingName(), QStringLiteral("a.txt"));
    QCOMPARE(rig.transfer->incomingSize(), 500);
    QCOMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
    QCOMPARE(partFiles(m_temp.path()), 0);
}

void TestFileTransfer::invalidCountsAreRefusedUnasked_data() {
    QTest::addColumn<QByteArray>("rest");
    // More than a signed 64-bit count can hold: an overflow has to be refused and not wrapped
    // round or clamped to some other size.
    QTest::newRow("too many digits") << QByteArray("99999999999999999999_a.txt");
    QTest::newRow("negative") << QByteArray("-1_a.txt");
    // Qt's own number parsing takes a plus sign and leading blanks, so this row and the next fail
    // if the count is simply handed to it. Nothing but digits may stand before the underscore.
    QTest::newRow("plus sign") << QByteArray("+5_a.txt");
    QTest::newRow("leading blank") << QByteArray(" 5_a.txt");
    QTest::newRow("letters") << QByteArray("12abc_a.txt");
    QTest::newRow("no count") << QByteArray("_a.txt");
    QTest::newRow("no underscore") << QByteArray("500a.txt");
    QTest::newRow("nothing") << QByteArray("");
}

void TestFileTransfer::invalidCountsAreRefusedUnasked() {
    QFETCH(QByteArray, rest);
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.transfer->offerReceived(Protocol::readSendFile(rest));
    QCOMPARE(rig.peerReads(13), QByteArray("[SENDFILE_N] "));
    // Questions are asked from the event loop, so it has to run for a moment before the absence of
    // one means anything.
    QTest::qWait(20);
    QCOMPARE(rig.dialogs.asked.size(), 0);
    QCOMPARE(rig.sysLines.size(), 1);
    QVERIFY2(rig.sysLines.first().contains(QLatin1String("invalid size")),
             qPrintable(rig.sysLines.first()));
    QCOMPARE(rig.receiver.fileBytesDue(), 0);
}

void TestFileTransfer::onlyTheNamesLastPartIsProposed() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    // Used as it stands, this name would lead two folders up and out of the save folder. The
    // proposal checked at the end is the save folder plus ".bashrc"; the folders in front are
    // dropped.
    rig.offer("3_../../.bashrc", Answer::Yes);
    // The question shows what was offered; the save dialog proposes only its last part.
    QVERIFY(rig.dialogs.asked.first().text.contains(QLatin1String("../../.bashrc (3 bytes)")));
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    rig.dialogs.saveAnswers.enqueue(rig.saveDir.filePath(QStringLiteral("b")));
    rig.transfer->fileDataReceived("abc");
    QTRY_COMPARE(rig.dialogs.count(Kind::Save), 1);
    QCOMPARE(rig.dialogs.asked.last().path, rig.saveDir.filePath(QStringLiteral(".bashrc")));
}

// "abc" U+202E "gpj.exe" would show as "abcexe.jpg", with the size after it
// backwards. The question, the transfer window and the save dialog get the name
// without the override: it ends in its real ending, and is saved so.
void TestFileTransfer::offeredNameCannotHideItsEnding() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer(QStringLiteral("12_abc\u202Egpj.exe").toUtf8(), Answer::Yes);
    QCOMPARE(rig.dialogs.asked.first().text,
             QStringLiteral("The remote computer wishes to send you this file:\r\n"
                            "abcgpj.exe (12 bytes)\r\n\r\nRecieve this file? "));
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    QCOMPARE(rig.transfer->incomingName(), QStringLiteral("abcgpj.exe"));
    QCOMPARE(rig.panel().caption, QStringLiteral("Receiving file abcgpj.exe"));

    const QString proposed = rig.saveDir.filePath(QStringLiteral("abcgpj.exe"));
    rig.dialogs.saveAnswers.enqueue(proposed); // the proposal taken as it is
    // The text is itself twelve bytes long, so this single call completes the file and leads to
    // the save question.
    rig.transfer->fileDataReceived("twelve bytes");
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
    QCOMPARE(rig.dialogs.count(Kind::Save), 1);
    QCOMPARE(rig.dialogs.asked.last().path, proposed);
    QVERIFY(rig.dialogs.asked.last().path.endsWith(QLatin1String(".exe")));
    // Looks at the folder itself: one file, under exactly this name, so no stray character got
    // through to the disk.
    QCOMPARE(QDir(rig.saveDir.path()).entryList(QDir::Files),
             QStringList{QStringLiteral("abcgpj.exe")});
}

void TestFileTransfer::cancelledSave_data() {
    QTest::addColumn<bool>("discard");
    QTest::newRow("discarded") << true;
    QTest::newRow("kept, then saved") << false;
}

void TestFileTransfer::cancelledSave() {
    QFETCH(bool, discard);
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("4_a.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    const QString later = rig.saveDir.filePath(QStringLiteral("later.txt"));
    // No path means that the save box was cancelled, which brings up the discard question.
    // Answered yes, that ends it and the last path queued here stays unused; answered no, the save
    // box opens again and takes it.
    rig.dialogs.saveAnswers.enqueue(std::nullopt);
    rig.dialogs.messageAnswers.enqueue(discard ? Answer::Yes : Answer::No);
    rig.dialogs.saveAnswers.enqueue(later);
    rig.transfer->fileDataReceived("data");
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);

    // Index 0 is the offer's question, 1 the cancelled save box, 2 the question whether to
    // discard.
    const auto& askedDiscard = rig.dialogs.asked.at(2);
    QCOMPARE(askedDiscard.kind, Kind::Message);
    QCOMPARE(askedDiscard.text, QString::fromLatin1(TransferText::DiscardQuestion));
    QCOMPARE(partFiles(m_temp.path()), 0);
    if (discard) {
        QCOMPARE(rig.dialogs.count(Kind::Save), 1);
        QVERIFY(QDir(rig.saveDir.path()).isEmpty());
        QCOMPARE(rig.lastStatus(), QString::fromLatin1(TransferText::Discarded));
    } else {
        QCOMPARE(rig.dialogs.count(Kind::Save), 2);
        QCOMPARE(readFile(later), QByteArray("data"));
    }
}

void TestFileTransfer::failedSaveAsksAgain_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("read-only folder") << "readonly";
    QTest::newRow("full disk") << "full";
    QTest::newRow("a folder") << "folder";
}

void TestFileTransfer::failedSaveAsksAgain() {
    QFETCH(QString, where);
    Rig rig;
    QString bad;
    if (where == u"missing") {
        bad = rig.saveDir.filePath(QStringLiteral("nowhere/a.bin"));
    } else if (where == u"readonly") {
        // Permissions do not hold back the superuser.
        if (geteuid() == 0)
            QSKIP("running as root: folder permissions are not enforced");
        const QString folder = rig.saveDir.filePath(QStringLiteral("locked"));
        QVERIFY(QDir().mkdir(folder));
        // Without the write permission the folder can be entered and listed, but no file can be
        // created in it.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        bad = folder + QStringLiteral("/a.bin");
    } else if (where == u"full") {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full here");
        // This device can be opened, but each write to it fails for lack of space, so the failure
        // shows up while the bytes are being written and not when the target is opened.
        bad = QStringLiteral("/dev/full");
    } else {
        bad = rig.saveDir.path();
    }
    QVERIFY(rig.connectPeer());
    rig.offer("6000_a.bin", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);

    const QString good = rig.saveDir.filePath(QStringLiteral("good.bin"));
    rig.dialogs.saveAnswers.enqueue(bad);
    rig.dialogs.saveAnswers.enqueue(good);
    const QByteArray bytes = patternBytes(6000);
    rig.transfer->fileDataReceived(bytes);
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);

    QCOMPARE(rig.dialogs.count(Kind::Save), 2);
    // Index 0 is the offer's question, 1 the save box answered with the bad path, 2 the complaint;
    // the second save box follows it.
    const auto& complaint = rig.dialogs.asked.at(2);
    QCOMPARE(complaint.kind, Kind::Message);
    QCOMPARE(complaint.icon, Dialogs::Icon::Critical);
    QVERIFY2(complaint.text.startsWith(QLatin1String("The file could not be saved as \"") + bad),
             qPrintable(complaint.text));
    // The reason is told, not just that it failed.
    const QString reason = complaint.text.section(QLatin1String("\": "), 1);
    // What follows the quoted path is the reason and then the fixed advice to choose another
    // place. If it is no longer than the advice alone, no reason was given.
    QVERIFY2(reason.size() > QStringLiteral("\r\nChoose another place.").size(),
             qPrintable(complaint.text));
    // The failed attempt must not use up what was received: all 6000 bytes have to be there for
    // the second place.
    QCOMPARE(readFile(good), bytes);
}

void TestFileTransfer::saveReplacesALongerFile() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QString path = rig.saveDir.filePath(QStringLiteral("old.bin"));
    // Longer than the file to come, so that writing over its start without cutting it would leave
    // 9200 old bytes at the end and fail the comparison.
    QVERIFY(writeFile(path, QByteArray(10000, 'o')));
    rig.offer("800_old.bin", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    rig.dialogs.saveAnswers.enqueue(path);
    const QByteArray bytes = patternBytes(800);
    rig.transfer->fileDataReceived(bytes);
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
    QCOMPARE(readFile(path), bytes);
}

void TestFileTransfer::interruptedReceiveSavesNothing() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("800_a.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    QSignalSpy ended(rig.transfer.get(), &FileTransfer::receiveEnded);
    rig.transfer->fileDataReceived(patternBytes(300));
    rig.transfer->connectionEnded();
    QCOMPARE(ended.size(), 1);
    QCOMPARE(rig.lastStatus(), TransferText::interrupted(300, 800));
    QCOMPARE(rig.sysLines.size(), 1);
    QVERIFY(rig.sysLines.first().contains(TransferText::interrupted(300, 800)));
    // A save question wrongly posted before the end of the connection would come up now.
    QTest::qWait(20);
    QCOMPARE(rig.dialogs.count(Kind::Save), 0);
    QCOMPARE(partFiles(m_temp.path()), 0);
    QVERIFY(QDir(rig.saveDir.path()).isEmpty());
}

void TestFileTransfer::emptyFileIsSavedOnAcceptance() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QString path = rig.saveDir.filePath(QStringLiteral("empty.txt"));
    // Queued before the offer, because no data will ever arrive for a file of 0 bytes: accepting
    // it leads straight to the save question.
    rig.dialogs.saveAnswers.enqueue(path);
    rig.offer("0_empty.txt", Answer::Yes);
    QTRY_COMPARE(rig.dialogs.count(Kind::Save), 1);
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
    QVERIFY(QFileInfo(path).isFile());
    QCOMPARE(QFileInfo(path).size(), 0);
    QCOMPARE(rig.receiver.fileBytesDue(), 0);
}

void TestFileTransfer::offerWhileSavingIsAskedOnceSaved_data() {
    QTest::addColumn<bool>("discard");
    QTest::newRow("saved") << false;
    QTest::newRow("discarded") << true;
}

void TestFileTransfer::offerWhileSavingIsAskedOnceSaved() {
    // The next file of the peer's queue comes while the last one's save box
    // is open: it waits, and is asked once that file is saved or discarded.
    QFETCH(bool, discard);
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QString first = rig.saveDir.filePath(QStringLiteral("first.txt"));
    if (discard)
        rig.dialogs.saveAnswers.enqueue(std::nullopt);
    else
        rig.dialogs.saveAnswers.enqueue(first);
    rig.dialogs.whileOpen = [&] {
        // The hook runs for other boxes too. Offering just during the first save box keeps the
        // second file from being offered again while a later question is open.
        if (rig.dialogs.asked.last().kind == Kind::Save && rig.dialogs.count(Kind::Save) == 1)
            rig.transfer->offerReceived(Protocol::readSendFile("2_b.txt"));
    };
    rig.dialogs.messageAnswers << Answer::Yes; // the first
    if (discard)
        rig.dialogs.messageAnswers << Answer::Yes; // discard it
    rig.dialogs.messageAnswers << Answer::No;      // the second
    rig.transfer->offerReceived(Protocol::readSendFile("0_a.txt"));
    // With discarding there are three message boxes: the first offer, the discard question and the
    // second offer. Without it there are two.
    QTRY_COMPARE(rig.dialogs.count(Kind::Message), discard ? 3 : 2);
    QVERIFY(rig.dialogs.asked.last().text.contains(QStringLiteral("b.txt (2 bytes)")));
    QCOMPARE(rig.peerReads(26), QByteArray("[SENDFILE_Y] [SENDFILE_N] "));
    QCOMPARE(QFileInfo::exists(first), !discard);
    QCOMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
    for (const QString& line : rig.sysLines)
        QVERIFY2(!line.contains(QStringLiteral("Refused the offer")), qPrintable(line));
}

void TestFileTransfer::secondOfferWhileReceivingIsRefused() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    rig.offer("800_a.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    rig.peerReads(13);
    rig.transfer->offerReceived(Protocol::readSendFile("5_b.txt"));
    QCOMPARE(rig.peerReads(26), QByteArray("[SENDFILE_Y] [SENDFILE_N] "));
    // The offer turned down must not overwrite what is known of the file under way: its name and
    // the 800 bytes due stay.
    QCOMPARE(rig.transfer->incomingName(), QStringLiteral("a.txt"));
    QCOMPARE(rig.receiver.fileBytesDue(), 800);
    QCOMPARE(rig.dialogs.count(Kind::Message), 1);
}

// The partial file fills the disk part way: the reason told is the system's
// own, the rest of the file is still counted, nothing is offered for saving and
// no partial file stays behind.
void TestFileTransfer::fullDiskWhileReceivingTellsTheReason() {
    const QString tiny = qEnvironmentVariable("KORVEL_TINY_FS");
    if (tiny.isEmpty())
        QSKIP("KORVEL_TINY_FS names no small file system");
    const QByteArray oldTemp = qgetenv("TMPDIR");
    // Set before the Rig is built, so that the partial file goes to the small file system. The
    // guard below puts the old value back even when a failed check returns early, and as it is
    // declared before the rig it acts after the rig is gone.
    qputenv("TMPDIR", QFile::encodeName(tiny));
    const auto restore = qScopeGuard([&] { qputenv("TMPDIR", oldTemp); });
    Rig rig;
    QVERIFY(rig.connectPeer());
    constexpr qint64 kSize = 1024 * 1024; // far more than the file system holds
    rig.offer(QByteArray::number(kSize) + "_big.bin", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    QSignalSpy ended(rig.transfer.get(), &FileTransfer::receiveEnded);
    const QString why = TransferText::cannotStore(QString::fromLocal8Bit(std::strerror(ENOSPC)));
    for (int i = 0; i < 4; ++i)
        rig.transfer->fileDataReceived(patternBytes(kSize / 4));
    // Pieces keep coming after the disk is full, but the reason is told once. The peer sends the
    // whole file regardless, so the bytes must still be counted to the end, or what follows them
    // would be read as file data.
    QCOMPARE(rig.sysLines, QStringList{QStringLiteral("\r\n*** ") + why});
    QCOMPARE(rig.transfer->bytesReceived(), kSize);
    QCOMPARE(rig.lastStatus(), why);
    QCOMPARE(ended.size(), 1);
    // The offer's question and the box with the reason; no save box, as there is nothing complete
    // to save.
    QTRY_COMPARE(rig.dialogs.asked.size(), 2);
    QCOMPARE(rig.dialogs.asked.last().text, why);
    QCOMPARE(rig.dialogs.count(Kind::Save), 0);
    QCOMPARE(partFiles(tiny), 0);
}

// ---- Sending ----

void TestFileTransfer::sendNeedsAConnection() {
    Rig rig;
    const QString path = rig.saveDir.filePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(path, "hello"));
    rig.transfer->SendFile(path);
    QCOMPARE(rig.dialogs.asked.size(), 1);
    QCOMPARE(rig.dialogs.asked.first().text,
             QStringLiteral("You must be connected in order to begin the transfer."));
    QCOMPARE(rig.dialogs.asked.first().icon, Dialogs::Icon::Critical);
    QCOMPARE(rig.panels.created, 0);
}

void TestFileTransfer::unreadablePaths_data() {
    QTest::addColumn<QString>("which");
    QTest::newRow("empty text box") << "";
    QTest::newRow("no such file") << "missing.txt";
    QTest::newRow("a folder") << ".";
    // A device can be opened but is no regular file, so being able to open the path is not enough
    // to accept it.
    QTest::newRow("a device") << "/dev/null";
}

void TestFileTransfer::unreadablePaths() {
    QFETCH(QString, which);
    Rig rig;
    QVERIFY(rig.connectPeer());
    // The empty path and absolute ones are used as they stand; the others are placed in the save
    // folder, where "." becomes the folder itself.
    const QString path = which.isEmpty() || which.startsWith(u'/')
                             ? which
                             : QDir(rig.saveDir.path()).filePath(which);
    rig.transfer->SendFile(path);
    QCOMPARE(rig.dialogs.asked.size(), 1);
    QCOMPARE(rig.dialogs.asked.first().icon, Dialogs::Icon::Critical);
    QVERIFY2(rig.dialogs.asked.first().text.startsWith(QLatin1String("Cannot open the file")),
             qPrintable(rig.dialogs.asked.first().text));
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
    QTest::qWait(20);
    QCOMPARE(rig.peer.bytesAvailable(), 0);
}

void TestFileTransfer::confirmationAndOffer() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QString path = rig.saveDir.filePath(QStringLiteral("a_b.txt"));
    QVERIFY(writeFile(path, patternBytes(500)));

    rig.dialogs.messageAnswers.enqueue(Answer::No);
    rig.transfer->SendFile(path);
    QCOMPARE(rig.dialogs.asked.first().text,
             QStringLiteral("a_b.txt (500 bytes)\r\nBegin the file transfer?"));
    QCOMPARE(rig.dialogs.asked.first().buttons, Dialogs::Buttons::YesNo);
    // The window is already filled in when the question is asked, so both lines are there although
    // the answer was no.
    QCOMPARE(rig.panel().statuses, QStringList({QString::fromLatin1(TransferText::Reading),
                                                QString::fromLatin1(TransferText::Initiating)}));
    QCOMPARE(rig.panel().maximum, 500);
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);

    rig.dialogs.messageAnswers.enqueue(Answer::Yes);
    rig.transfer->SendFile(path);
    // These are the first bytes the peer gets at all, which also shows that the attempt answered
    // with no sent nothing.
    QCOMPARE(rig.peerReads(22), QByteArray("[SENDFILE] 500_a_b.txt"));
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Waiting);
    QCOMPARE(rig.lastStatus(), QString::fromLatin1(TransferText::Initiating));
}

void TestFileTransfer::answersWithoutAnOfferAreIgnored() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    // An acceptance out of nowhere must not start a file: the peer would take its bytes for
    // messages. The stray refusal after it must not open a box either.
    rig.transfer->answerReceived(true);
    QVERIFY(!rig.transfer->TransferAccepted());
    rig.transfer->answerReceived(false);
    QTest::qWait(20);
    QCOMPARE(rig.dialogs.asked.size(), 0);
    QCOMPARE(rig.panels.created, 0);
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
}

void TestFileTransfer::refusalEndsTheOffer() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QVERIFY(rig.offerOwn(QStringLiteral("a.txt"), patternBytes(500)));
    rig.peerReads(20);

    // What is said while the offer waits follows the answer.
    const QByteArray chat = Protocol::message(QStringLiteral("me"), QStringLiteral("waiting"));
    // The outbox holds messages back while an offer waits for its answer, so the peer's total is
    // still the 20 bytes of the offer after the wait.
    rig.outbox.send(chat);
    QTest::qWait(20);
    QCOMPARE(rig.peerReads(20).size(), 20);

    rig.transfer->answerReceived(false);
    QVERIFY(rig.transfer->TransferRefused());
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
    QTRY_COMPARE(rig.dialogs.asked.size(), 2);
    QCOMPARE(rig.dialogs.asked.last().text,
             QStringLiteral("The other side refuses to accept the file."));
    QCOMPARE(rig.lastStatus(), QString::fromLatin1(TransferText::Initiating));
    QCOMPARE(rig.panel().maximum, 500);
    // A late yes after the refusal sends nothing.
    QCOMPARE(rig.peerReads(20 + chat.size()), QByteArray("[SENDFILE] 500_a.txt") + chat);
    // The refusal has to release the outbox. A transfer that ended without doing so would leave
    // later messages stuck.
    QVERIFY(!rig.outbox.holding());
    rig.transfer->answerReceived(true);
    QTest::qWait(50);
    QCOMPARE(rig.peerReads(20 + chat.size()), QByteArray("[SENDFILE] 500_a.txt") + chat);
    QCOMPARE(rig.peer.bytesAvailable(), 0);
}

void TestFileTransfer::acceptedFileIsStreamedWhole() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    // The odd 123 bytes make the last piece a short one, so the end of the file does not fall on a
    // block boundary.
    const QByteArray bytes = patternBytes(9 * 1024 * 1024 + 123);
    QVERIFY(rig.offerOwn(QStringLiteral("big.bin"), bytes));
    const QByteArray offer = Protocol::sendFile(bytes.size(), QStringLiteral("big.bin"));
    rig.peerReads(offer.size());

    QSignalSpy finished(rig.transfer.get(), &FileTransfer::sendFinished);
    rig.transfer->answerReceived(true);
    QVERIFY(rig.transfer->TransferAccepted());
    // Index 0 and 1 are the lines for reading and offering; this one follows the acceptance.
    QCOMPARE(rig.panel().statuses.value(2), QString::fromLatin1(TransferText::SentNothing));
    // Never more than a few pieces wait in the socket.
    QVERIFY(rig.socket.BytesToWrite() <= 5 * 1024 * 1024);
    const QByteArray got = rig.peerReads(offer.size() + bytes.size());
    QCOMPARE(got.size(), offer.size() + bytes.size());
    QVERIFY(got.mid(offer.size()) == bytes);
    QTRY_COMPARE(finished.size(), 1);
    QCOMPARE(rig.lastStatus(), QString::fromLatin1(TransferText::Complete));
    QCOMPARE(rig.panel().value, bytes.size());
    QVERIFY(!rig.transfer->TransferAccepted());
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
}

void TestFileTransfer::messagesWaitForTheFilesLastByte() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QByteArray bytes = patternBytes(8 * 1024 * 1024);
    QVERIFY(rig.offerOwn(QStringLiteral("f.bin"), bytes));
    const QByteArray offer = Protocol::sendFile(bytes.size(), QStringLiteral("f.bin"));
    rig.peerReads(offer.size());

    // Said before the answer arrived: it would reach the peer after its
    // acceptance, where the peer counts file bytes.
    const QByteArray early = Protocol::message(QStringLiteral("me"), QStringLiteral("early"));
    rig.outbox.send(early);
    rig.transfer->answerReceived(true);
    const QByteArray chat = Protocol::message(QStringLiteral("me"), QStringLiteral("still here"));
    rig.outbox.send(chat);
    QVERIFY(rig.outbox.holding());
    const qint64 total = offer.size() + bytes.size() + early.size() + chat.size();
    const QByteArray got = rig.peerReads(total);
    QCOMPARE(got.size(), total);
    QVERIFY(got.mid(offer.size(), bytes.size()) == bytes);
    // The held messages go out after the file's last byte and in the order they were said, the one
    // from before the acceptance first.
    QCOMPARE(got.mid(offer.size() + bytes.size()), early + chat);
    QVERIFY(!rig.outbox.holding());
}

void TestFileTransfer::secondSendWhileWaitingIsRefused() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QString path;
    QVERIFY(rig.offerOwn(QStringLiteral("a.txt"), "abc", &path));
    rig.transfer->SendFile(path);
    QCOMPARE(rig.dialogs.asked.size(), 2);
    QCOMPARE(rig.dialogs.asked.last().text, QString::fromLatin1(TransferText::OfferWaiting));
    QTest::qWait(20);
    QCOMPARE(rig.peerReads(17), QByteArray("[SENDFILE] 3_a.txt"));
}

void TestFileTransfer::emptyFileCompletesAtOnce() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QVERIFY(rig.offerOwn(QStringLiteral("empty"), QByteArray()));
    QCOMPARE(rig.peerReads(18), QByteArray("[SENDFILE] 0_empty"));
    // There is nothing to measure progress against, so the maximum is 0: code that works out a
    // percentage must allow for that.
    QCOMPARE(rig.panel().maximum, 0);
    rig.transfer->answerReceived(true);
    // Checked with no event loop run after the answer: with no bytes to read or send, the file is
    // finished within the call.
    QCOMPARE(rig.lastStatus(), QString::fromLatin1(TransferText::Complete));
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
}

void TestFileTransfer::fileShrinkingWhileSentEndsTheConnection() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QString path;
    QVERIFY(rig.offerOwn(QStringLiteral("shrinks.bin"), patternBytes(3 * 1024 * 1024), &path));
    // Cut after the offer has told the peer 3 MiB and before the answer. The first 1 MiB and 10
    // bytes can still be read; the shortage shows when the reader gets past them.
    QVERIFY(QFile::resize(path, 1024 * 1024 + 10));
    rig.transfer->answerReceived(true);
    // The peer was promised bytes it can never get: the connection ends, with
    // the reason, once the file is read that far (on the reader's thread).
    QTRY_COMPARE(rig.abandoned.size(), 1);
    QVERIFY2(rig.abandoned.first().contains(QLatin1String("could not be read")),
             qPrintable(rig.abandoned.first()));
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
    QVERIFY(!rig.transfer->TransferAccepted());
    // The failed send must also let go of the outbox, as a finished one does.
    QVERIFY(!rig.outbox.holding());
}

void TestFileTransfer::connectionLostWhileSending() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QVERIFY(rig.offerOwn(QStringLiteral("f.bin"), patternBytes(8 * 1024 * 1024)));
    rig.transfer->answerReceived(true);
    // Called with no event loop run since the acceptance, so the 8 MiB cannot be finished yet and
    // the transfer is caught in the middle.
    rig.transfer->connectionEnded();
    QVERIFY(rig.lastStatus().startsWith(QLatin1String("Transfer interrupted after ")));
    QCOMPARE(rig.sysLines.size(), 1);
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
    QVERIFY(!rig.transfer->TransferAccepted());
}

void TestFileTransfer::offersCrossing() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QVERIFY(rig.offerOwn(QStringLiteral("a.txt"), "abc"));
    // The peer offered at the same time: refused at once, though all else waits.
    rig.transfer->offerReceived(Protocol::readSendFile("5_b.txt"));
    // The refusal goes past the held messages. If it waited with them, two sides that offered at
    // the same moment would each wait for the other's answer.
    QCOMPARE(rig.peerReads(31), QByteArray("[SENDFILE] 3_a.txt[SENDFILE_N] "));
    QTest::qWait(20);
    QCOMPARE(rig.dialogs.asked.size(), 1); // only the confirmation: no question
    QCOMPARE(rig.sysLines.size(), 1);
    QCOMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Waiting);
}

void TestFileTransfer::oneDirectionAtATime() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QString path = rig.saveDir.filePath(QStringLiteral("a.txt"));
    QVERIFY(writeFile(path, "abc"));
    rig.offer("800_b.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    rig.transfer->SendFile(path);
    // Told in place of the confirmation question, so no answer had to be queued for it.
    QCOMPARE(rig.dialogs.asked.last().text, QString::fromLatin1(TransferText::StillReceiving));
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
    QTest::qWait(20);
    QCOMPARE(rig.peerReads(13), QByteArray("[SENDFILE_Y] "));
}

// Refused stays told until another file is chosen.
void TestFileTransfer::refusedUntilTheNextFileIsChosen() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QVERIFY(!rig.transfer->TransferRefused());
    QString path;
    QVERIFY(rig.offerOwn(QStringLiteral("a.txt"), "abc", &path));
    rig.transfer->answerReceived(false);
    QVERIFY(rig.transfer->TransferRefused());
    QVERIFY(!rig.transfer->TransferAccepted());
    QTRY_COMPARE(rig.dialogs.asked.size(), 2);
    rig.transfer->connectionEnded(); // nothing under way: nothing changes
    QVERIFY(rig.transfer->TransferRefused());
    rig.dialogs.messageAnswers.enqueue(Answer::No);
    rig.transfer->SendFile(path);
    // Choosing a file is enough to clear the refusal, even though the new offer was answered with
    // no and never sent.
    QVERIFY(!rig.transfer->TransferRefused());
}

namespace {
// A Qt message handler is a plain function and cannot capture a list, so it finds the test's list
// through this pointer. It is null when no test is listening.
QStringList* g_trace = nullptr;
void recordTrace(QtMsgType, const QMessageLogContext& context, const QString& text) {
    // While this handler is installed, messages of other categories are dropped: it does not pass
    // them on to the handler before it.
    if (g_trace && QLatin1String(context.category) == QLatin1String("korvel.transfer"))
        *g_trace << text;
}
} // namespace

// With the transfer's trace turned on, each step of both directions is told,
// with sizes; no byte of the file is ever in it.
void TestFileTransfer::traceTellsTheStepsNeverTheContents() {
    QStringList trace;
    g_trace = &trace;
    QLoggingCategory::setFilterRules(QStringLiteral("korvel.transfer.debug=true"));
    const QtMessageHandler previous = qInstallMessageHandler(recordTrace);
    // Needed because a failed check returns early: the handler would go on writing to a list that
    // no longer exists. The list is declared before the guard, so it is still there when the guard
    // runs.
    const auto restore = qScopeGuard([&] {
        qInstallMessageHandler(previous);
        QLoggingCategory::setFilterRules(QString());
        g_trace = nullptr;
    });
    const QByteArray secret("the secret contents of the file");

    Rig rig;
    QVERIFY(rig.connectPeer());
    QVERIFY(rig.offerOwn(QStringLiteral("out.txt"), secret));
    rig.transfer->answerReceived(true);
    // A transfer goes one way at a time, so the offer from the peer has to wait until the sending
    // is done.
    QTRY_VERIFY(trace.filter(QStringLiteral("send: done")).size() == 1);

    rig.offer(QByteArray::number(secret.size()) + "_in.txt", Answer::Yes);
    QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
    const QString bad = rig.saveDir.filePath(QStringLiteral("nowhere/in.txt"));
    rig.dialogs.saveAnswers.enqueue(bad);
    rig.dialogs.saveAnswers.enqueue(rig.saveDir.filePath(QStringLiteral("in.txt")));
    rig.transfer->fileDataReceived(secret);
    QTRY_COMPARE(rig.transfer->receiving(), FileTransfer::Receiving::Idle);

    const QString size = QString::number(secret.size());
    const QStringList expected = {
        QStringLiteral("send: offer sent, %1 bytes").arg(size),
        QStringLiteral("send: the peer accepted; sending %1 bytes").arg(size),
        QStringLiteral("send: done, %1 bytes in").arg(size),
        QStringLiteral("receive: offer received, %1 bytes").arg(size),
        QStringLiteral("receive: the user answered yes"),
        QStringLiteral("receive: accepted; receiving %1 bytes").arg(size),
        QStringLiteral("receive: done, %1 bytes in").arg(size),
        QStringLiteral("receive: save failed: "),
        QStringLiteral("receive: saved"),
    };
    QCOMPARE(trace.size(), expected.size());
    // Only the beginnings are compared, since some lines end in something that varies, such as the
    // time taken or the system's reason.
    for (qsizetype i = 0; i < expected.size(); ++i)
        QVERIFY2(trace.at(i).startsWith(expected.at(i)), qPrintable(trace.join(u'\n')));
    // The save's failure is told with the system's reason.
    QVERIFY2(trace.at(7).size() > expected.at(7).size(), qPrintable(trace.at(7)));
    for (const QString& line : std::as_const(trace))
        QVERIFY2(!line.contains(QLatin1String("secret")), qPrintable(line));
}

// ---- A queue of files ----

void TestFileTransfer::queueOffersEachInTurn_data() {
    QTest::addColumn<QList<qint64>>("sizes");
    QTest::addColumn<QList<bool>>("answers");
    QTest::newRow("all accepted, one empty")
        << QList<qint64>{3, 0, 300 * 1024 + 7, 1} << QList<bool>{true, true, true, true};
    // Starts and ends with refusals, so the queue has to go on after one and also finish on one.
    // The empty file at the end is refused like any other.
    QTest::newRow("refused ones skipped")
        << QList<qint64>{5, 6, 7, 0} << QList<bool>{false, true, false, false};
    QTest::newRow("an empty file first") << QList<qint64>{0, 9} << QList<bool>{true, true};
}

void TestFileTransfer::queueOffersEachInTurn() {
    QFETCH(QList<qint64>, sizes);
    QFETCH(QList<bool>, answers);
    Rig rig;
    QVERIFY(rig.connectPeer());
    QList<QByteArray> contents;
    const QStringList paths = rig.queueFiles(sizes, &contents);
    QCOMPARE(paths.size(), sizes.size());
    QSignalSpy finished(rig.transfer.get(), &FileTransfer::sendFinished);
    rig.transfer->queueFiles(paths);

    // Where the next thing expected begins in the peer's stream. Offers and file bytes come
    // directly after each other with nothing between, so one byte too many or too few fails the
    // next comparison.
    qint64 at = 0;
    qint64 total = 0;
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray offer = Protocol::sendFile(sizes[i], QStringLiteral("q%1").arg(i));
        QByteArray got = rig.peerReads(at + offer.size());
        QCOMPARE(got.mid(at, offer.size()), offer); // whole, in its turn
        at += offer.size();
        QCOMPARE(rig.stateOf(i), SendQueue::State::Offered);
        // One offer is open at a time: the files after it must not have been touched before it is
        // answered.
        for (int later = i + 1; later < sizes.size(); ++later)
            QCOMPARE(rig.stateOf(later), SendQueue::State::Waiting);
        rig.transfer->answerReceived(answers[i]);
        if (answers[i]) {
            got = rig.peerReads(at + sizes[i]);
            QVERIFY2(got.mid(at, sizes[i]) == contents[i],
                     qPrintable(QStringLiteral("file %1: %2 of %3 bytes")
                                    .arg(i)
                                    .arg(got.size() - at)
                                    .arg(sizes[i])));
            at += sizes[i];
            QTRY_COMPARE(rig.stateOf(i), SendQueue::State::Done);
        } else {
            QCOMPARE(rig.stateOf(i), SendQueue::State::Refused);
            QVERIFY(
                rig.sysLines.contains(QStringLiteral("\r\n*** ") +
                                      TransferText::refusedQueued(QStringLiteral("q%1").arg(i))));
        }
        total += sizes[i];
    }
    QCOMPARE(finished.size(), int(answers.count(true)));
    // Nothing more is offered, and no box was opened: the list tells.
    QTest::qWait(20);
    QCOMPARE(rig.peerReads(at).size(), at);
    QCOMPARE(rig.dialogs.asked.size(), 0);
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
    QCOMPARE(rig.panel().entries.size(), sizes.size());
    // Refused files count as dealt with, in number and in bytes: for sizes 5, 6, 7 and 0 the last
    // line says 4 of 4 files and 18 of 18 bytes, although just 6 bytes were sent.
    QCOMPARE(rig.panel().queueLines.last(),
             TransferText::queueProgress(int(sizes.size()), int(sizes.size()), total, total));
}

void TestFileTransfer::queueRemovesOnlyWaitingFiles() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QList<QByteArray> contents;
    const QStringList paths = rig.queueFiles({4, 5, 6}, &contents);
    rig.transfer->queueFiles(paths);
    const QByteArray first = Protocol::sendFile(4, QStringLiteral("q0"));
    QCOMPARE(rig.peerReads(first.size()), first);
    QVERIFY(!rig.transfer->removeQueued(0)); // offered
    QVERIFY(!rig.transfer->removeQueued(7)); // none such
    // q1 goes, so q2 moves to index 1 and must be offered right after q0's four bytes.
    QVERIFY(rig.transfer->removeQueued(1));
    QCOMPARE(rig.transfer->queue().size(), 2);
    QCOMPARE(rig.panel().entries.size(), 2);
    rig.transfer->answerReceived(true);
    const QByteArray next = Protocol::sendFile(6, QStringLiteral("q2"));
    const QByteArray got = rig.peerReads(first.size() + 4 + next.size());
    QCOMPARE(got.mid(first.size() + 4), next);
    QVERIFY(!rig.transfer->removeQueued(0)); // done
}

void TestFileTransfer::cancellingTheFileGoingEndsTheConnection() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QList<QByteArray> contents;
    rig.transfer->queueFiles(rig.queueFiles({8 * 1024 * 1024, 3}, &contents));
    const QByteArray first = Protocol::sendFile(8 * 1024 * 1024, QStringLiteral("q0"));
    QCOMPARE(rig.peerReads(first.size()), first);
    rig.transfer->answerReceived(true);
    QCOMPARE(rig.stateOf(0), SendQueue::State::Sending);
    rig.transfer->cancelQueued();
    // The peer cannot be told to stop counting: the connection ends, and says why.
    QCOMPARE(rig.abandoned, QStringList{QStringLiteral("\r\n*** ") +
                                        TransferText::cancelled(QStringLiteral("q0"))});
    QCOMPARE(rig.stateOf(0), SendQueue::State::Cancelled);
    rig.transfer->connectionEnded();
    // The file behind the cancelled one was never offered, and with the connection gone it cannot
    // be: it ends as Failed, and the transcript counts it as the one file left.
    QCOMPARE(rig.stateOf(1), SendQueue::State::Failed);
    QVERIFY(rig.sysLines.contains(QStringLiteral("\r\n*** ") + TransferText::queueLeft(1)));
    QCOMPARE(rig.transfer->sending(), FileTransfer::Sending::Idle);
}

void TestFileTransfer::peerLeavingFailsTheRest() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QList<QByteArray> contents;
    rig.transfer->queueFiles(rig.queueFiles({2, 3, 4, 5}, &contents));
    const QByteArray first = Protocol::sendFile(2, QStringLiteral("q0"));
    QCOMPARE(rig.peerReads(first.size()), first);
    rig.transfer->answerReceived(true);
    const QByteArray second = Protocol::sendFile(3, QStringLiteral("q1"));
    // Waiting for q1's offer makes sure of the state that matters when the peer leaves: q0 is
    // done, q1 is offered, q2 and q3 are waiting.
    QCOMPARE(rig.peerReads(first.size() + 2 + second.size()).mid(first.size() + 2), second);
    rig.peer.abort();
    QTRY_VERIFY(rig.socket.State() != StreamSocket::Connected);
    rig.transfer->connectionEnded();
    QCOMPARE(rig.stateOf(0), SendQueue::State::Done);
    QCOMPARE(rig.stateOf(1), SendQueue::State::Failed);
    QCOMPARE(rig.stateOf(2), SendQueue::State::Failed);
    QCOMPARE(rig.stateOf(3), SendQueue::State::Failed);
    // Three files fail, but the line counts two: q1 was already on offer, so just q2 and q3 are
    // the ones left.
    QVERIFY(rig.sysLines.contains(QStringLiteral("\r\n*** ") + TransferText::queueLeft(2)));
    QCOMPARE(rig.dialogs.asked.size(), 0);
}

void TestFileTransfer::queueLeavesOutWhatCannotBeSent() {
    Rig rig;
    const QString folder = rig.saveDir.filePath(QStringLiteral("folder"));
    QVERIFY(QDir().mkpath(folder));
    const QString file = rig.saveDir.filePath(QStringLiteral("f.txt"));
    QVERIFY(writeFile(file, "abc"));

    // Not connected: the same box as for one file, nothing queued.
    rig.transfer->queueFiles({file});
    QCOMPARE(rig.dialogs.asked.size(), 1);
    QCOMPARE(rig.dialogs.asked[0].text, QString::fromLatin1(TransferText::MustBeConnectedToSend));
    QVERIFY(rig.transfer->queue().isEmpty());

    QVERIFY(rig.connectPeer());
    const QString missing = rig.saveDir.filePath(QStringLiteral("gone"));
    rig.transfer->queueFiles({folder, file, missing});
    QCOMPARE(rig.dialogs.asked.size(), 2);
    // One box tells of everything left out, a line for each path in the order given. The file
    // between the two is queued all the same.
    QCOMPARE(rig.dialogs.asked[1].text,
             TransferText::cannotOpen(folder, QStringLiteral("it is a folder")) +
                 QStringLiteral("\r\n") +
                 TransferText::cannotOpen(missing, QStringLiteral("there is no such file")));
    QCOMPARE(rig.transfer->queue().size(), 1);
    const QByteArray offer = Protocol::sendFile(3, QStringLiteral("f.txt"));
    QCOMPARE(rig.peerReads(offer.size()), offer);
}

void TestFileTransfer::queueWaitsForThePeersOffer() {
    Rig rig;
    QVERIFY(rig.connectPeer());
    QList<QByteArray> contents;
    const QStringList paths = rig.queueFiles({3}, &contents);
    // Files are queued while the peer's offer is being asked about: ours wait
    // until it is answered.
    rig.dialogs.whileOpen = [&] {
        // The hook may run again for another box; the check keeps the file from being queued
        // twice.
        if (rig.transfer->queue().isEmpty())
            rig.transfer->queueFiles(paths);
    };
    rig.offer("5_b.txt", Answer::No);
    // The order counts: the peer must have its answer before our offer, or the two offers would
    // cross.
    const QByteArray expected =
        Protocol::sendFileNo() + Protocol::sendFile(3, QStringLiteral("q0"));
    QCOMPARE(rig.peerReads(expected.size()), expected);
}

void TestFileTransfer::questionsAnsweredLater_data() {
    QTest::addColumn<int>("question"); // 0: a file offered; 1: ours to confirm; 2: where to save
    QTest::addColumn<bool>("connectionEnds"); // before the answer
    QTest::addColumn<bool>("staysOpen");      // the box outlives the connection

    QTest::newRow("offer, answered") << 0 << false << true;
    QTest::newRow("offer, connection ends") << 0 << true << false;
    QTest::newRow("confirmation, answered") << 1 << false << true;
    QTest::newRow("confirmation, connection ends") << 1 << true << false;
    QTest::newRow("save, answered") << 2 << false << true;
    // The file is whole: it is still saved where the user says.
    QTest::newRow("save, connection ends") << 2 << true << true;
}

// Every question is answered from the event loop, after the call that asked
// it has returned; the answer acts then, and a box whose question the end of
// the connection settles is closed without one.
void TestFileTransfer::questionsAnsweredLater() {
    QFETCH(int, question);
    QFETCH(bool, connectionEnds);
    QFETCH(bool, staysOpen);
    Rig rig;
    QVERIFY(rig.connectPeer());
    const QString saveTo = rig.saveDir.filePath(QStringLiteral("saved.txt"));
    // The save question needs a file that is accepted and complete, so the offer is answered at
    // once here and answerLater is set after it.
    if (question == 2) {
        rig.offer("3_a.txt", Answer::Yes);
        QTRY_VERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
        QCOMPARE(rig.peerReads(Protocol::sendFileYes().size()), Protocol::sendFileYes());
        // Starts the count afresh, so that later reads by this test begin after the acceptance.
        rig.peerGot.clear();
        rig.dialogs.answerLater = true;
        rig.transfer->fileDataReceived("abc");
        QCOMPARE(rig.dialogs.count(Kind::Save), 0); // asked once the handler has returned
    }
    rig.dialogs.answerLater = true;
    QString own;
    if (question == 0)
        rig.transfer->offerReceived(Protocol::readSendFile("5_b.txt"));
    if (question == 1) {
        QVERIFY(rig.offerOwn(QStringLiteral("own.txt"), "12345", &own));
        // offerOwn queues a yes of its own. It is taken out again so that the box stays open until
        // the answer given further down.
        rig.dialogs.messageAnswers.clear();
    }
    QTRY_COMPARE(rig.dialogs.openCount(), 1);
    // The box is open and the event loop runs: nothing is answered yet.
    QCoreApplication::processEvents();
    QCOMPARE(rig.peer.bytesAvailable(), 0);
    // The receiving side shows which question is open. A confirmation of our own file leaves it
    // idle, since that belongs to sending.
    QVERIFY(rig.transfer->receiving() == (question == 0   ? FileTransfer::Receiving::Asking
                                          : question == 2 ? FileTransfer::Receiving::Saving
                                                          : FileTransfer::Receiving::Idle));
    if (connectionEnds) {
        rig.peer.abort();
        QTRY_VERIFY(rig.socket.State() != StreamSocket::Connected);
        rig.transfer->connectionEnded();
    }
    QCOMPARE(rig.dialogs.openCount(), staysOpen ? 1 : 0);
    // Both kinds of answer are queued, so whichever box is open finds its own; the other one stays
    // unused.
    rig.dialogs.messageAnswers << Answer::Yes;
    rig.dialogs.saveAnswers << saveTo;
    // Gives false when no box was left to answer, which is how the rows whose connection ended
    // tell that the box was closed and did not just go unanswered.
    QCOMPARE(rig.dialogs.answerOpen(), staysOpen);
    QCoreApplication::processEvents();
    QCOMPARE(rig.dialogs.openCount(), 0);
    // The question was settled by the end of the connection: the late answer must not have started
    // anything in either direction.
    if (connectionEnds && !staysOpen) {
        QVERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Idle);
        QVERIFY(rig.transfer->sending() == FileTransfer::Sending::Idle);
        return;
    }
    switch (question) {
    case 0:
        QCOMPARE(rig.peerReads(Protocol::sendFileYes().size()), Protocol::sendFileYes());
        QVERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Receiving);
        break;
    case 1: {
        const QByteArray offer = Protocol::sendFile(5, QStringLiteral("own.txt"));
        QCOMPARE(rig.peerReads(offer.size()), offer);
        QVERIFY(rig.transfer->sending() == FileTransfer::Sending::Waiting);
        break;
    }
    // Reached both with the connection up and with it gone: a complete file depends on the peer no
    // longer, so the answer still saves it.
    default:
        QCOMPARE(readFile(saveTo), QByteArray("abc"));
        QVERIFY(rig.transfer->receiving() == FileTransfer::Receiving::Idle);
        break;
    }
}

// Runs with a QCoreApplication, so there is an event loop for sockets and queued questions but no
// display is needed. The include after it brings in the meta-object code for the test class, which
// is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(TestFileTransfer)
#include "tst_filetransfer.moc"
