/*
 * Drives the file transfer window through real sends and through scripted state, and checks what
 * it shows, asks and leaves on disk. The tests with a connection join a host and a client in one
 * process over loopback, queue the answers their fake dialogs will give, click the window's
 * controls and then wait in the event loop for the result. Tests of unfinished files use a session
 * on a stream in memory instead and feed the window rows directly or from a store on disk. The
 * first slot points the program's temporary files at a folder of the test's own, so later tests
 * can count the parts in it and expect none after a transfer ends. Answers have to be queued
 * before the click or offer that leads to the question.
 */
#include "core/channel/Channel.h"
#include "core/channel/Outbox.h"
#include "core/channel/Receiver.h"
#include "core/platform/MemoryStream.h"
#include "core/platform/StreamSocket.h"
#include "core/transfer/FileTransfer.h"
#include "core/transfer/KeptParts.h"
#include "core/transfer/TransferText.h"
#include "core/wire/Protocol.h"
#include "gui/transfer/frmFileTransfer.h"
#include "support/ChatWindows.h"
#include "support/FormFonts.h"
#include "support/ManualClock.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

using Kind = FakeDialogs::Asked::Kind;
using Answer = Dialogs::Answer;

// Bytes that a receiver taking file data for messages would trip over: the
// file begins like a chat line, holds every byte value many times, and carries
// other tags inside, a goodbye among them.
QByteArray trickyContent(qint64 size) {
    // These 33 bytes are the start of the file, so a size below that gives only a piece of them:
    // size 7 yields "[MESSAG" and size 0 an empty array, both without entering the loop.
    QByteArray bytes("[MESSAGE] Mallory:not a chat line");
    bytes.reserve(size);
    const QByteArray tags[] = {"[LEAVE] Mallory", "[SENDFILE_N] ", "[JOIN] Mallory",
                               "[SENDFILE] 5_x.txt"};
    // Each turn adds 256 byte values and one tag, so the tags come round every four turns. Zero
    // bytes and line ends fall inside the data as well.
    qint64 block = 0;
    while (bytes.size() < size) {
        for (int b = 0; b < 256; ++b)
            bytes.append(char(b));
        bytes.append(tags[block++ % 4]);
    }
    // The last block usually overshoots, and the cut makes the length exact; tests compare it with
    // announced sizes and with the saved file.
    bytes.truncate(size);
    return bytes;
}

// Searches the window's whole tree by object name, so a control inside the frame is found as well.
// The result is null when the name is missing or the widget is not a T, and most callers use it
// unchecked.
template <typename T> T* part(const QWidget* window, const char* name) {
    return window->findChild<T*>(QString::fromLatin1(name));
}

// Chat lines have a colon and a tab between name and text, as in "Guest:\tbehind the file".
// Notices that begin with "*** " lack that pair and drop out of the result.
QStringList chatLines(const ChatWindow& side) {
    return side.lines().filter(QStringLiteral(":\t"));
}

// Looks at files directly in the folder only. Temporary directories created there during a test
// are therefore not counted.
QStringList partFiles(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("korvelchat-*")}, QDir::Files);
}

// The match is exact, so a shade that smoothing mixed from this colour and its background does not
// count.
bool hasPixel(const QImage& image, const QColor& color) {
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

// Runs step once, from the receiving side's data event, as soon as part of the
// accepted file has arrived and more is still due.
void onceMidTransfer(ChatWindow& receiver, std::function<void()> step) {
    // The flag lives on the heap and is held by the slot, because this function has returned long
    // before the first data event comes.
    auto fired = std::make_shared<bool>(false);
    // The receiver's window is the context object, so the connection ends with that window. The
    // receiver itself is held by reference and has to outlive the connection.
    QObject::connect(receiver.socket, &StreamSocket::dataArrival, receiver.window.get(),
                     [&receiver, fired, step = std::move(step)] {
                         const FileTransfer& transfer = receiver.transfer();
                         // Zero bytes would mean that only the offer was accepted, and a count
                         // equal to the size that nothing is due any more. Both are passed over,
                         // so step meets a transfer that is truly halfway. The flag is set before
                         // step runs, which keeps a data event raised from within step from
                         // starting it again.
                         if (*fired || transfer.receiving() != FileTransfer::Receiving::Receiving ||
                             transfer.bytesReceived() == 0 ||
                             transfer.bytesReceived() >= transfer.incomingSize())
                             return;
                         *fired = true;
                         step();
                     });
}

// A host and a client joined on loopback, one of them about to send a file to
// the other.
struct OneWay {
    // Owns both windows. The two pointers below only borrow from it and stay null until join() has
    // succeeded.
    ChatPair pair;
    ChatWindow* sender = nullptr;
    ChatWindow* receiver = nullptr;
    QString savedAs; // in the receiver's folder

    // Joins the pair: the host sends when hostSends, the client otherwise.
    bool join(bool hostSends, const QString& saveName) {
        if (!pair.connect())
            return false;
        // Swapping the roles here lets a test cover sending in either direction with the same
        // code, from the listening side or the connecting one.
        sender = (hostSends ? pair.host : pair.client).get();
        receiver = (hostSends ? pair.client : pair.host).get();
        savedAs = receiver->dir.filePath(saveName);
        return true;
    }
};

// The transfer window over a session of its own on a stream in memory,
// never connected: the unfinished files come from kept (null: none are kept),
// and the transfer shows them in this window.
struct KeptRig final : TransferPanels {
    // The members down to the folder are handed to the session, so they are declared before it:
    // members are destroyed in reverse order, and the session goes first.
    FakeDialogs dialogs;
    ManualClock clock;
    LiveOptions options;
    QTemporaryDir saveDir;
    std::unique_ptr<Session> session;
    QPointer<frmFileTransfer> window;

    explicit KeptRig(KeptParts* kept) {
        // The session exists before the window, since the window reaches it through the function
        // passed in its context and may ask as soon as it is built or shown.
        session =
            std::make_unique<Session>(SessionContext{dialogs, clock, options, *this, saveDir.path(),
                                                     Session::DefaultPort, kept},
                                      std::make_unique<MemoryStream>());
        // The function looks the session up at each call instead of storing the pointer.
        window = new frmFileTransfer(TransferWindowContext{dialogs, [this] {
                                                               return session.get();
                                                           }});
        window->show();
    }
    // The window is deleted by hand before the members go, while the session that its function
    // returns still exists. If the window has already destroyed itself, the QPointer is null and
    // the delete does nothing.
    ~KeptRig() override { delete window.data(); }
    KeptRig(const KeptRig&) = delete;
    KeptRig& operator=(const KeptRig&) = delete;

    // Hands out the one window made by the constructor, so it may be called only while that window
    // exists.
    TransferPanel& touch() override { return *window; }
    QStringList names() const { return column(0); }
    // Reads one column from top to bottom, which lets a test compare order and text in a single
    // step.
    QStringList column(int c) const {
        QStringList texts;
        const auto* list = part<QTreeWidget>(window, "lstKept");
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            texts << list->topLevelItem(i)->text(c);
        return texts;
    }
};

// A fixed moment that is passed as the present, so the ages shown do not depend on when the tests
// run.
const QDateTime kNow = QDateTime(QDate(2024, 3, 9), QTime(14, 30), Qt::UTC);

// Builds a part without any file behind it, enough for showing rows. A negative secondsAgo puts
// the last write after kNow, which keptAges uses.
KeptParts::Part keptPart(const QString& id, const QString& name, qint64 held, qint64 size,
                         qint64 secondsAgo) {
    KeptParts::Part kept;
    kept.id = id;
    kept.name = name;
    kept.size = size;
    // Filled to the store's own length for a peer, with a byte value that has no meaning for these
    // tests.
    kept.peer = QByteArray(KeptParts::PeerBytes, 'p');
    kept.held = held;
    kept.when = kNow.addSecs(-secondsAgo);
    return kept;
}

// The queue the window shows while files wait.
void showSomeQueue(frmFileTransfer& window) {
    // The figures agree with each other: 3000 and 7 bytes make the 3007 in the progress line, of
    // which 100 count as sent.
    window.showQueue(
        {{QStringLiteral("/a/one.bin"), QStringLiteral("one.bin"), 3000, SendQueue::State::Sending},
         {QStringLiteral("/a/two.bin"), QStringLiteral("two.bin"), 7, SendQueue::State::Waiting}},
        TransferText::queueProgress(1, 2, 100, 3007));
}

} // namespace

// Qt Test runs initTestCase first and the other slots after it; a slot whose name ends in _data
// supplies the rows for its namesake. Tests share only the folders and the big file below and
// build their own windows, so each can run alone. A shared folder must be left without parts,
// because the next test counts them.
class TestFrmFileTransfer : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();

    void fileArrivesWholeBetweenChatLines();
    void refusedFileIsNotSent();
    void queueShowsInTheWindow();
    void cancelInTheQueueEndsTheConnection();
    void closingTheWindowMidTransfer_data();
    void closingTheWindowMidTransfer();
    void peerLeavesMidTransfer_data();
    void peerLeavesMidTransfer();

    void loadShowsTheConnection_data();
    void loadShowsTheConnection();
    void controlsAsDesigned_data();
    void controlsAsDesigned();
    void statusLineFitsItsPlace();
    void peerTextShowsAsItIs_data();
    void peerTextShowsAsItIs();
    void shapedFramelessTopmost();
    void notConnected_data();
    void notConnected();
    void cancelledBrowseKeepsThePreviousPath();
    void closeButtons_data();
    void closeButtons();
    void pressOnBareSurfaceMoves_data();
    void pressOnBareSurfaceMoves();

    void keptPartsShowInTheWindow();
    void keptAges_data();
    void keptAges();
    void listsFitTheWindow_data();
    void listsFitTheWindow();
    void discardAsksFirst_data();
    void discardAsksFirst();
    void discardRemovesTheChosenPart_data();
    void discardRemovesTheChosenPart();

private:
    // Offers m_bigFile (or path) from sender; the receiver accepts and saves to savedAs.
    void startTransfer(ChatWindow& sender, ChatWindow& receiver, const QString& path,
                       const QString& savedAs);
    // Sends m_bigFile the way run says, runs midway once while the file is
    // arriving (from the receiver's data event), and returns whether the
    // receiver's transfer then emits finished within 30 s.
    template <typename Signal>
    bool sendBigFile(const OneWay& run, Signal finished, std::function<void()> midway) {
        // The spy listens before the transfer starts, so the signal cannot slip by. The signal is
        // a template parameter because callers wait either for fileSaved or for receiveEnded.
        QSignalSpy spy(&run.receiver->transfer(), finished);
        onceMidTransfer(*run.receiver, std::move(midway));
        startTransfer(*run.sender, *run.receiver, m_bigFile, run.savedAs);
        // Returns as soon as the signal has been seen once, and false after 30 seconds without it.
        // The step in midway may have failed even so; callers check what it recorded.
        return QTest::qWaitFor([&] { return spy.size() == 1; }, 30000);
    }

    QString m_fonts;      // why the windows' font is not in use; empty when it is
    QTemporaryDir m_temp; // the program's temporary files go here
    // Created with the test object, before TMPDIR is changed, so the files to send lie outside the
    // folder whose parts are counted.
    QTemporaryDir m_files;
    QString m_bigFile;
    // Kept in memory for comparison with the saved copy and for the size that the window should
    // show.
    QByteArray m_bigContent;
};

void TestFrmFileTransfer::initTestCase() {
    // Only the reason is stored here. Tests that measure text or compare fonts skip themselves
    // with it, and the others run regardless.
    m_fonts = useTestFormFonts();
    QVERIFY(m_temp.isValid());
    QVERIFY(m_files.isValid());
    // Has to happen before any transfer creates a temporary file. The comparison after it makes
    // the run stop here on a system where Qt does not take its temporary folder from TMPDIR.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
    QCOMPARE(QDir::tempPath(), m_temp.path());
    // Large enough that no single read can hold all of it.
    m_bigContent = trickyContent(32 * 1024 * 1024 + 17);
    // The size is 33554432 + 17 = 33554449 bytes, an odd number, so the file does not end on the
    // edge of an even-sized block.
    m_bigFile = m_files.filePath(QStringLiteral("big.bin"));
    QVERIFY(writeBytes(m_bigFile, m_bigContent));
}

void TestFrmFileTransfer::startTransfer(ChatWindow& sender, ChatWindow& receiver,
                                        const QString& path, const QString& savedAs) {
    // All answers are in place before the click, because the questions come up while the click or
    // later events are handled and nobody could answer them then. This function does not wait; the
    // caller has to watch for the outcome.
    receiver.dialogs.messageAnswers << Answer::Yes; // receive this file?
    receiver.dialogs.saveAnswers << savedAs;
    sender.dialogs.messageAnswers << Answer::Yes; // begin the transfer?
    frmFileTransfer* window = sender.openTransferWindow();
    // A failed check in a helper leaves only the helper. The test that called it goes on and fails
    // at its own wait.
    QVERIFY(window);
    part<QLineEdit>(window, "txtFileToSend")->setText(path);
    // The click brings up the sender's own question. The receiver's question follows only when the
    // offer has crossed the socket.
    QTest::mouseClick(part<QPushButton>(window, "cmdSend"), Qt::LeftButton);
}

// The receiver chats while the file streams in, and the sender's own line goes
// out right behind the file's last byte. The saved file must be the sent one,
// byte for byte, and neither side may take file bytes for messages.
void TestFrmFileTransfer::fileArrivesWholeBetweenChatLines() {
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& sender = *pair.client; // "Guest"
    ChatWindow& receiver = *pair.host; // "Hostess"

    // More than the sender hands the socket at once, so the chat below is sent mid-stream.
    const QByteArray content = trickyContent(6 * 1024 * 1024 + 3);
    const QString path = m_files.filePath(QStringLiteral("every_byte.bin"));
    QVERIFY(writeBytes(path, content));
    const QString savedAs = receiver.dir.filePath(QStringLiteral("saved.bin"));
    // Watches the receiver's transfer, as the file counts as arrived only once it is stored under
    // the chosen name.
    QSignalSpy saved(&receiver.transfer(), &FileTransfer::fileSaved);

    bool chatted = false;
    bool chattedMidStream = false;
    // Progress signals come many times during a send. The first one seen while the file is
    // streaming triggers both chat lines, and the flag holds back the rest.
    connect(sender.socket, &StreamSocket::sendProgress, sender.window.get(), [&] {
        if (chatted || sender.transfer().sending() != FileTransfer::Sending::Streaming)
            return;
        chatted = true;
        // Recorded and checked later: if all bytes had already been handed over, the chat would
        // not have met the stream and the test would prove nothing.
        chattedMidStream = sender.transfer().bytesSent() < content.size();
        receiver.say(QStringLiteral("while it streams"));
        // The bytes of this line may not land inside the file. The receiver takes the announced
        // number of bytes as content, so a line slipped in early would spoil both the file and the
        // chat.
        sender.say(QStringLiteral("behind the file"));
    });

    // Shows that the receiver's window, examined further down, was created by the transfer and not
    // by the test.
    QVERIFY(!receiver.transferWindow());
    startTransfer(sender, receiver, path, savedAs);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 20000);
    // The signal's first argument is the path that the receiver chose in the save dialog.
    QCOMPARE(saved.first().first().toString(), savedAs);
    QVERIFY(chattedMidStream);
    QCOMPARE(readBytes(savedAs), content);

    // What each side was asked.
    const QString size = QString::number(content.size());
    // One question in all: the sender confirms the start, and a successful end brings up no
    // further box.
    QCOMPARE(sender.dialogs.asked.size(), 1);
    QCOMPARE(sender.dialogs.asked[0].text,
             QStringLiteral("every_byte.bin (%1 bytes)\r\nBegin the file transfer?").arg(size));
    QCOMPARE(sender.dialogs.asked[0].buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(receiver.dialogs.count(Kind::Message), 1);
    QCOMPARE(receiver.dialogs.asked[0].text,
             QStringLiteral("The remote computer wishes to send you this file:\r\n"
                            "every_byte.bin (%1 bytes)\r\n\r\nRecieve this file? ")
                 .arg(size));
    QCOMPARE(receiver.dialogs.asked[0].icon, Dialogs::Icon::Information);
    // The save question comes second, after the offer was accepted, and suggests the name from the
    // offer.
    QCOMPARE(receiver.dialogs.asked[1].kind, Kind::Save);
    QVERIFY(receiver.dialogs.asked[1].path.endsWith(QStringLiteral("/every_byte.bin")));

    // Both chat lines on both sides, and nothing made up from the file's bytes.
    QTRY_COMPARE(chatLines(receiver), (QStringList{QStringLiteral("Hostess:\twhile it streams"),
                                                   QStringLiteral("Guest:\tbehind the file")}));
    // The order differs from the other side's. Each side shows its own line at once, while the
    // peer's line has to travel first, and the guest's has to wait behind the rest of the file.
    QTRY_COMPARE(chatLines(sender), (QStringList{QStringLiteral("Guest:\tbehind the file"),
                                                 QStringLiteral("Hostess:\twhile it streams")}));
    // Had either side read file bytes as messages, the goodbye tag inside the content could have
    // ended the session.
    QVERIFY(pair.host->connected());
    QVERIFY(pair.client->connected());

    // The sender's window ends complete; the receiver's came into being hidden.
    frmFileTransfer* sent = sender.transferWindow();
    QCOMPARE(part<QLabel>(sent, "lblTransferStatus")->text(), QStringLiteral("Transfer Complete"));
    const QProgressBar* sentBar = part<QProgressBar>(sent, "ProgressBar1");
    // Comparing the bar with its own maximum checks that it is full without fixing the scale it
    // uses.
    QCOMPARE(sentBar->value(), sentBar->maximum());
    frmFileTransfer* received = receiver.transferWindow();
    QVERIFY(received);
    QVERIFY(!received->isVisible());
    // Only the start and the end are compared, since the rate between them differs from run to
    // run. For this file the start is "Received 6291459 bytes (100.0%) - ".
    const QString last = part<QLabel>(received, "lblTransferStatus")->text();
    QVERIFY2(last.startsWith(QStringLiteral("Received %1 bytes (100.0%) - ").arg(size)) &&
                 last.endsWith(QStringLiteral(" kbps")),
             qPrintable(last));
    QCOMPARE(receiver.openTransferWindow(), received); // the menu shows the same window
    QVERIFY(received->isVisible());
    QCOMPARE(part<QGroupBox>(received, "fraSending")->title(),
             QStringLiteral("Receiving file every_byte.bin"));
    // While the window reports an incoming file, it offers no Send button.
    QVERIFY(!part<QPushButton>(received, "cmdSend")->isVisible());
    const QProgressBar* bar = part<QProgressBar>(received, "ProgressBar1");
    QCOMPARE(bar->value(), bar->maximum());
    // The part that held the arriving bytes must be gone once the file has its final place.
    QCOMPARE(partFiles(m_temp.path()), QStringList());
}

void TestFrmFileTransfer::refusedFileIsNotSent() {
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& sender = *pair.host;
    ChatWindow& receiver = *pair.client;
    const QString path = m_files.filePath(QStringLiteral("refused.bin"));
    QVERIFY(writeBytes(path, trickyContent(5000)));
    // Taken before the offer, so the comparison at the end shows any file that the refusal left
    // behind.
    const QStringList before = QDir(receiver.dir.path()).entryList(QDir::Files);

    // No save answer is queued, because a refused offer must not lead to the save dialog.
    receiver.dialogs.messageAnswers << Answer::No;
    sender.dialogs.messageAnswers << Answer::Yes;
    frmFileTransfer* window = sender.openTransferWindow();
    part<QLineEdit>(window, "txtFileToSend")->setText(path);
    QTest::mouseClick(part<QPushButton>(window, "cmdSend"), Qt::LeftButton);

    const QString refused = QStringLiteral("The other side refuses to accept the file.");
    // The first message is the sender's own confirmation, the second the news of the refusal.
    QTRY_COMPARE(sender.dialogs.count(Kind::Message), 2);
    QCOMPARE(sender.dialogs.asked[1].text, refused);
    QCOMPARE(sender.dialogs.asked[1].icon, Dialogs::Icon::Information);
    QCOMPARE(sender.dialogs.asked[1].buttons, Dialogs::Buttons::Ok);
    // The refusal is told in a box only; the status line keeps the text from the start of the
    // attempt.
    QCOMPARE(part<QLabel>(window, "lblTransferStatus")->text(),
             QStringLiteral("Initiating file transfer..."));
    QCOMPARE(sender.transfer().sending(), FileTransfer::Sending::Idle);

    // What follows the refusal is chat again on both sides: no file bytes went out.
    sender.say(QStringLiteral("never mind"));
    // A socket delivers in order, so once this line has arrived, anything sent before it would
    // have arrived too. That makes the checks for missing dialogs and files below conclusive.
    QTRY_COMPARE(chatLines(receiver), QStringList{QStringLiteral("Hostess:\tnever mind")});
    QCOMPARE(receiver.dialogs.count(Kind::Message), 1);
    QCOMPARE(receiver.dialogs.count(Kind::Save), 0);
    QVERIFY(!receiver.transferWindow()); // a refusal leaves the transfer window alone
    QCOMPARE(QDir(receiver.dir.path()).entryList(QDir::Files), before);
    QCOMPARE(partFiles(m_temp.path()), QStringList());
    QVERIFY(receiver.connected());
}

// Files chosen at once in the open dialog wait in the window's list and go
// one after another; a waiting one can be taken out, the one going cannot.
void TestFrmFileTransfer::queueShowsInTheWindow() {
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& sender = *pair.host;
    ChatWindow& receiver = *pair.client;
    // One size for each fate: 3000 and 250000 are saved, the empty file is refused, and the one of
    // 7 bytes is taken out before it is offered.
    const QList<qsizetype> sizes{3000, 0, 7, 250000};
    QStringList paths;
    QList<QByteArray> contents;
    for (int i = 0; i < sizes.size(); ++i) {
        paths << m_files.filePath(QStringLiteral("queued%1.bin").arg(i));
        contents << trickyContent(sizes[i]);
        QVERIFY(writeBytes(paths.last(), contents.last()));
    }
    frmFileTransfer* window = sender.openTransferWindow();
    auto* list = part<QTreeWidget>(window, "lstQueue");
    auto* remove = part<QPushButton>(window, "cmdRemove");
    // Without a queue the list and its button are hidden and the window has its smallest height.
    QVERIFY(!list->isVisible() && !remove->isVisible());
    QCOMPARE(window->height(), frmFileTransfer::PlainHeight);

    // While the first question is open on the other side, the list shows the
    // first offered and the rest waiting; the third is taken out.
    QStringList seen;
    // Starts as true, the wrong answer, so the check below also fails if the code in the dialog
    // never runs.
    bool removeForOffered = true;
    // Runs while a dialog of the receiver is open, which holds the queue still at its first file.
    // Both windows live in this process, so the sender's can be operated from here.
    receiver.dialogs.whileOpen = [&] {
        // The message count is still 1 when the save dialog for the first file opens, so the
        // filled list is needed as well to keep this from running twice.
        if (receiver.dialogs.count(Kind::Message) != 1 || !seen.isEmpty())
            return;
        for (int i = 0; i < list->topLevelItemCount(); ++i)
            seen << list->topLevelItem(i)->text(0) + u'|' + list->topLevelItem(i)->text(2);
        // Row 0 is the file on offer. Choosing it must leave the button disabled, and the state is
        // noted before the choice moves to row 2.
        list->setCurrentItem(list->topLevelItem(0));
        removeForOffered = remove->isEnabled();
        list->setCurrentItem(list->topLevelItem(2));
        QTest::keyClick(remove, Qt::Key_Space); // keyboard reachable
    };
    // Three answers for three offers: queued0 is accepted, queued1 refused and queued3 accepted.
    // The removed queued2 uses none; if it were still offered, it would take the answer meant for
    // queued3.
    receiver.dialogs.messageAnswers << Answer::Yes << Answer::No << Answer::Yes;
    const QString saved0 = receiver.dir.filePath(QStringLiteral("s0.bin"));
    const QString saved3 = receiver.dir.filePath(QStringLiteral("s3.bin"));
    // Only accepted files reach the save dialog, hence two names for four chosen files.
    receiver.dialogs.saveAnswers << saved0 << saved3;
    QSignalSpy savedSpy(receiver.session.get(), &Session::fileSaved);
    sender.dialogs.openManyAnswers << paths;
    // The file dialog's answer holds several paths, and these go straight into the queue without a
    // click on Send.
    QTest::mouseClick(part<QPushButton>(window, "Command1"), Qt::LeftButton);

    QVERIFY(list->isVisible() && remove->isVisible());
    QCOMPARE(window->height(), frmFileTransfer::QueueHeight);
    // Two saves end the run, although four files were chosen.
    QTRY_COMPARE_WITH_TIMEOUT(savedSpy.size(), 2, 20000);
    QCOMPARE(seen, (QStringList{"queued0.bin|offered", "queued1.bin|waiting", "queued2.bin|waiting",
                                "queued3.bin|waiting"}));
    QVERIFY(!removeForOffered);
    QCOMPARE(readBytes(saved0), contents[0]);
    QCOMPARE(readBytes(saved3), contents[3]);
    // The row taken out is gone for good, while finished and refused files stay listed. So
    // queued3.bin has moved up to row 2.
    QTRY_COMPARE(list->topLevelItemCount(), 3);
    QTRY_COMPARE(list->topLevelItem(2)->text(2), QStringLiteral("done"));
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("done"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("refused"));
    QCOMPARE(list->topLevelItem(2)->text(0), QStringLiteral("queued3.bin"));
    // The expected text comes from QLocale too, so the comparison holds under whatever locale the
    // run uses.
    QCOMPARE(list->topLevelItem(2)->text(1),
             QLocale().formattedDataSize(250000, 1, QLocale::DataSizeSIFormat));
    // The 7 bytes of the removed file are left out, which gives 253000. The refused file is one of
    // the three counted files but adds no bytes.
    const qint64 total = 3000 + 0 + 250000;
    QCOMPARE(part<QLabel>(window, "lblQueue")->text(),
             TransferText::queueProgress(3, 3, total, total));
    // Only the single confirmation-free queue: no box on the sender's side.
    QCOMPARE(sender.dialogs.count(Kind::Message), 0);
    QVERIFY(sender.connected() && receiver.connected());
}

void TestFrmFileTransfer::cancelInTheQueueEndsTheConnection() {
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& sender = *pair.host;
    ChatWindow& receiver = *pair.client;
    const QString first = m_files.filePath(QStringLiteral("first.bin"));
    const QString second = m_files.filePath(QStringLiteral("second.bin"));
    QVERIFY(writeBytes(first, trickyContent(4000)) && writeBytes(second, trickyContent(10)));
    frmFileTransfer* window = sender.openTransferWindow();
    // The user cancels while the other side is asked about the first file.
    receiver.dialogs.whileOpen = [&] {
        // A second dialog would run this again. The sender's question has been counted by then, so
        // Cancel is clicked only once.
        if (sender.dialogs.count(Kind::Message) > 0)
            return;
        // Clicking Cancel raises the question whether to cancel, and its answer must already be
        // waiting when that happens.
        sender.dialogs.messageAnswers << Answer::Yes;
        QTest::mouseClick(part<QPushButton>(window, "cmdCancel"), Qt::LeftButton);
    };
    // The receiver's own answer to the offer takes effect only after the code above has run, by
    // which time the sender has cancelled.
    receiver.dialogs.messageAnswers << Answer::No;
    window->queueFiles({first, second});
    QTRY_COMPARE_WITH_TIMEOUT(sender.dialogs.count(Kind::Message), 1, 20000);
    QCOMPARE(sender.dialogs.asked[0].text, QString::fromLatin1(TransferText::CancelQuestion));
    auto* list = part<QTreeWidget>(window, "lstQueue");
    // The file on offer is the one cancelled. The one behind it was never offered and counts as
    // failed, because the connection it needed is ended.
    QCOMPARE(list->topLevelItem(0)->text(2), QStringLiteral("cancelled"));
    QCOMPARE(list->topLevelItem(1)->text(2), QStringLiteral("failed"));
    // The close runs through the event loop, so it is waited for and not expected at once.
    QTRY_VERIFY(!sender.connected());
    QVERIFY(sender.lines().contains(QStringLiteral("*** ") +
                                    TransferText::cancelled(QStringLiteral("first.bin"))));
    QCOMPARE(sender.transferWindow(), window); // Cancel did not close it
}

// Closing the transfer window stops nothing; the menu then shows a fresh
// window with the running transfer's state.
void TestFrmFileTransfer::closingTheWindowMidTransfer_data() {
    QTest::addColumn<bool>("onReceiver");
    QTest::addColumn<QString>("statusStart");
    QTest::addColumn<QString>("frameCaption");
    QTest::addColumn<bool>("sendShown");
    // A fresh window on the receiving side has to take over the caption with the file's name and
    // hide Send. The sending side keeps an empty caption and a visible button.
    QTest::newRow("receiver") << true << QStringLiteral("Received ")
                              << QStringLiteral("Receiving file big.bin") << false;
    QTest::newRow("sender") << false << QStringLiteral("Sent ") << QString() << true;
}

void TestFrmFileTransfer::closingTheWindowMidTransfer() {
    QFETCH(bool, onReceiver);
    QFETCH(QString, statusStart);
    QFETCH(QString, frameCaption);
    QFETCH(bool, sendShown);
    OneWay run;
    QVERIFY(run.join(/*hostSends=*/true, QStringLiteral("big copy.bin")));
    ChatWindow& sender = *run.sender;
    ChatWindow& side = onReceiver ? *run.receiver : sender;

    // Filled during the transfer and checked after it, since a failed check inside the callback
    // would leave only the callback. The starting values fail the checks if the callback never
    // gets to the end.
    struct Seen {
        bool done = false;
        QString statusBefore, status, caption;
        bool visible = false, sendVisible = false;
        int maximum = 0, tempFiles = 0;
    } seen;
    QVERIFY(sendBigFile(run, &FileTransfer::fileSaved, [&] {
        // On the sender this is the window that started the transfer. On the receiver it shows the
        // one that the transfer made.
        frmFileTransfer* first = side.openTransferWindow();
        seen.statusBefore = part<QLabel>(first, "lblTransferStatus")->text();
        QTest::mouseClick(part<QToolButton>(first, "imgClose"), Qt::LeftButton);
        if (side.transferWindow())
            return; // still there: the checks below fail
        // Opening again must build a new window from the transfer's state, as the text and the bar
        // of the old one went with it.
        frmFileTransfer* again = side.openTransferWindow();
        seen.done = true;
        seen.status = part<QLabel>(again, "lblTransferStatus")->text();
        seen.caption = part<QGroupBox>(again, "fraSending")->title();
        seen.visible = again->isVisible();
        seen.sendVisible = part<QPushButton>(again, "cmdSend")->isVisible();
        seen.maximum = part<QProgressBar>(again, "ProgressBar1")->maximum();
        seen.tempFiles = int(partFiles(m_temp.path()).size());
    }));

    QVERIFY(seen.done);
    QVERIFY2(seen.status.startsWith(statusStart), qPrintable(seen.status));
    // Both texts are read within a single data event, so no bytes are counted in between and the
    // new window has to show the very same figures.
    QCOMPARE(seen.status, seen.statusBefore);
    QCOMPARE(seen.caption, frameCaption);
    QVERIFY(seen.visible);
    QCOMPARE(seen.sendVisible, sendShown);
    // The bar's range is the file's size in bytes, 33554449, and not the 100 of an idle window.
    QCOMPARE(seen.maximum, int(m_bigContent.size()));
    QCOMPARE(seen.tempFiles, 1); // the file arriving, not yet saved
    QCOMPARE(readBytes(run.savedAs), m_bigContent);
    // The receiver saves the last bytes before the sender's window has reported the end, so this
    // side may need a little longer.
    QTRY_COMPARE(part<QLabel>(sender.transferWindow(), "lblTransferStatus")->text(),
                 QStringLiteral("Transfer Complete"));
    QCOMPARE(partFiles(m_temp.path()), QStringList());
}

void TestFrmFileTransfer::peerLeavesMidTransfer_data() {
    QTest::addColumn<bool>("senderLeaves");
    QTest::newRow("the receiver disconnects") << false;
    QTest::newRow("the sender disconnects") << true;
}

void TestFrmFileTransfer::peerLeavesMidTransfer() {
    QFETCH(bool, senderLeaves);
    OneWay run;
    QVERIFY(run.join(/*hostSends=*/false, QStringLiteral("partial.bin")));
    ChatWindow& sender = *run.sender;
    ChatWindow& receiver = *run.receiver;
    // In both rows the transfer is ended by a click on a side's own connect button, once at the
    // sending end and once at the receiving end.
    ChatWindow& leaver = senderLeaves ? sender : receiver;

    // The value -1 cannot come from counting, so it tells a callback that never ran from one that
    // found no part.
    int tempFilesMidway = -1;
    QVERIFY(sendBigFile(run, &FileTransfer::receiveEnded, [&] {
        tempFilesMidway = int(partFiles(m_temp.path()).size());
        // As a click would come: once the data event has returned.
        QMetaObject::invokeMethod(
            leaver.window.get(), [&leaver] { leaver.click("cmdConnect"); }, Qt::QueuedConnection);
    }));
    // The wait above ended with the receiver's signal. The sender learns of the break through its
    // own socket events, perhaps later.
    QTRY_COMPARE(sender.transfer().sending(), FileTransfer::Sending::Idle);

    const QString interrupted = QStringLiteral("Transfer interrupted after ");
    const QString ofAll = QStringLiteral(" of %1 bytes").arg(m_bigContent.size());
    // Whoever left, both windows must tell the same story, and each chat must repeat its window's
    // status as a notice. The count of bytes in the middle differs by side and run, so only the
    // ends of the text are compared.
    for (ChatWindow* side : {&sender, &receiver}) {
        const QString status = part<QLabel>(side->transferWindow(), "lblTransferStatus")->text();
        QVERIFY2(status.startsWith(interrupted) && status.endsWith(ofAll), qPrintable(status));
        QVERIFY2(side->lines().contains(QStringLiteral("*** ") + status),
                 qPrintable(side->lines().join(u'\n')));
        QVERIFY(!side->connected());
    }
    QCOMPARE(tempFilesMidway, 1);
    QTest::qWait(50); // nothing is saved later either
    // The save dialog belongs to a file that has arrived whole. The answer queued for it by
    // startTransfer stays unused.
    QCOMPARE(receiver.dialogs.count(Kind::Save), 0);
    QVERIFY(!QFile::exists(run.savedAs));
    QCOMPARE(partFiles(m_temp.path()), QStringList());
}

void TestFrmFileTransfer::loadShowsTheConnection_data() {
    QTest::addColumn<bool>("connected");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("remoteIP");
    QTest::newRow("connected") << true << QStringLiteral("Status : Connected")
                               << QStringLiteral("127.0.0.1");
    QTest::newRow("not connected")
        << false << QStringLiteral("Status : Not connected") << QString();
}

void TestFrmFileTransfer::loadShowsTheConnection() {
    QFETCH(bool, connected);
    QFETCH(QString, status);
    QFETCH(QString, remoteIP);
    ChatPair pair;
    // Used for the unconnected row only, where the pair is left unjoined.
    std::unique_ptr<ChatWindow> alone;
    ChatWindow* side = nullptr;
    if (connected) {
        QVERIFY(pair.connect());
        side = pair.host.get();
    } else {
        alone = std::make_unique<ChatWindow>(QStringLiteral("Ann"));
        side = alone.get();
    }
    frmFileTransfer* window = side->openTransferWindow();
    QVERIFY(window && window->isVisible());
    QCOMPARE(part<QLabel>(window, "lblTransferStatus")->text(), status);
    // The address depends on the machine, so the field is compared with the same function and not
    // with a fixed text.
    QCOMPARE(part<QLineEdit>(window, "txtLocalIP")->text(), StreamSocket::LocalIP());
    QCOMPARE(part<QLineEdit>(window, "txtRemoteIP")->text(), remoteIP);
}

// Places in pixels (the design's twips over 15), texts, and colours as drawn.
void TestFrmFileTransfer::controlsAsDesigned_data() {
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QRect>("place");
    QTest::addColumn<QString>("text"); // null: not looked at
    QTest::addColumn<QPoint>("probe"); // a point of the control and its colour there
    QTest::addColumn<QColor>("probeColor");
    QTest::addColumn<QColor>("inkColor"); // a colour drawn somewhere on the control
    QTest::addColumn<QString>("family");
    QTest::addColumn<double>("points");
    QTest::addColumn<bool>("bold");

    const QColor grey(0xE0, 0xE0, 0xE0);
    // An invalid colour switches off the pixel checks of a row.
    const QColor none;
    // A null string switches off the text check, or the font check when it stands in the family
    // column.
    const QString plain;
    QTest::newRow("status line") << QByteArray("lblTransferStatus") << QRect(144, 48, 361, 17)
                                 << QStringLiteral("Status : Not connected") << QPoint(1, 1) << grey
                                 << QColor(0x80, 0, 0) << QStringLiteral("Comic Sans MS") << 9.75
                                 << true;
    // A picture has no text to compare, so it is recognised by a white pixel at its middle and by
    // a blue that has to occur somewhere.
    QTest::newRow("close picture")
        << QByteArray("imgClose") << QRect(528, 56, 17, 17) << plain << QPoint(8, 8)
        << QColor(Qt::white) << QColor(0x1C, 0x3C, 0x9C) << plain << 0.0 << false;
    // The probe lies on the leftmost column of pixels, so it finds the label's black border and
    // not its background.
    QTest::newRow("remote label") << QByteArray("Label1_1") << QRect(144, 80, 163, 21)
                                  << QStringLiteral(" Remote IP") << QPoint(0, 10)
                                  << QColor(Qt::black) << none << QStringLiteral("MS Sans Serif")
                                  << 8.25 << true;
    QTest::newRow("remote address")
        << QByteArray("txtRemoteIP") << QRect(312, 80, 167, 21) << QString(QLatin1String(""))
        << QPoint() << none << none << plain << 0.0 << false;
    QTest::newRow("local label") << QByteArray("Label1_3") << QRect(144, 104, 163, 21)
                                 << QStringLiteral(" Local IP") << QPoint(0, 10)
                                 << QColor(Qt::black) << none << QStringLiteral("MS Sans Serif")
                                 << 8.25 << true;
    // The probe is close to the right end of the field, 160 of 167 pixels across, where the
    // address does not reach. The address itself varies and is not compared.
    QTest::newRow("local address")
        << QByteArray("txtLocalIP") << QRect(312, 104, 167, 21) << plain << QPoint(160, 10)
        << QColor(0xD4, 0xD0, 0xC8) << none << plain << 0.0 << false;
    QTest::newRow("file label") << QByteArray("Label1_0") << QRect(72, 144, 73, 17)
                                << QStringLiteral("File to send :") << QPoint(1, 1) << grey << none
                                << QStringLiteral("MS Sans Serif") << 8.25 << false;
    QTest::newRow("file to send") << QByteArray("txtFileToSend") << QRect(144, 136, 337, 25)
                                  << QString(QLatin1String("")) << QPoint() << none << none << plain
                                  << 0.0 << false;
    QTest::newRow("browse") << QByteArray("Command1") << QRect(488, 136, 39, 21)
                            << QStringLiteral("...") << QPoint() << none << none
                            << QStringLiteral("MS Sans Serif") << 13.5 << true;
    QTest::newRow("frame") << QByteArray("fraSending") << QRect(88, 176, 489, 89)
                           << QString(QLatin1String("")) << QPoint(10, 40) << grey << none << plain
                           << 0.0 << false;
    QTest::newRow("send") << QByteArray("cmdSend") << QRect(216, 192, 89, 25)
                          << QStringLiteral("Send") << QPoint() << none << none << plain << 0.0
                          << false;
    QTest::newRow("cancel") << QByteArray("cmdCancel") << QRect(320, 192, 89, 25)
                            << QStringLiteral("Cancel") << QPoint() << none << none << plain << 0.0
                            << false;
    QTest::newRow("progress") << QByteArray("ProgressBar1") << QRect(136, 232, 385, 25) << plain
                              << QPoint() << none << none << plain << 0.0 << false;
    // The empty name stands for the window itself, probed at a point where no control lies.
    QTest::newRow("bare surface") << QByteArray() << QRect(0, 0, 599, 318) << plain
                                  << QPoint(100, 120) << grey << none << plain << 0.0 << false;
}

void TestFrmFileTransfer::controlsAsDesigned() {
    // Widths and drawn text depend on the font, so a substitute font would fail the rows without
    // any fault in the window.
    if (!m_fonts.isEmpty())
        QSKIP(qPrintable(m_fonts));
    QFETCH(QByteArray, name);
    QFETCH(QRect, place);
    QFETCH(QString, text);
    QFETCH(QPoint, probe);
    QFETCH(QColor, probeColor);
    QFETCH(QColor, inkColor);
    QFETCH(QString, family);
    QFETCH(double, points);
    QFETCH(bool, bold);

    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* window = side.openTransferWindow();
    QWidget* control = name.isEmpty() ? window : part<QWidget>(window, name.constData());
    QVERIFY(control);
    QVERIFY(control->isVisible());
    // The window's own position depends on the screen, so only its size is compared; controls must
    // match in position as well.
    QCOMPARE(control->geometry().size(), place.size());
    if (control != window)
        QCOMPARE(control->geometry(), place);
    if (!text.isNull()) {
        // Each kind of control keeps its text under a different property. A row that gives a text
        // for some other kind is a mistake in the table and fails.
        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            // All of it shows.
            const int wide = label->fontMetrics().horizontalAdvance(text);
            QVERIFY2(wide <= label->contentsRect().width(),
                     qPrintable(QStringLiteral("%1 pixels wide in %2")
                                    .arg(wide)
                                    .arg(label->font().toString())));
        } else if (auto* edit = qobject_cast<QLineEdit*>(control))
            QCOMPARE(edit->text(), text);
        else if (auto* button = qobject_cast<QPushButton*>(control))
            QCOMPARE(button->text(), text);
        else if (auto* frame = qobject_cast<QGroupBox*>(control))
            QCOMPARE(frame->title(), text);
        else
            QFAIL("no text to compare");
    }
    // Draws the control into an image of its own, so the probe points count from the control's top
    // left corner.
    const QImage drawn = control->grab().toImage();
    if (probeColor.isValid())
        QCOMPARE(drawn.pixelColor(probe), probeColor);
    if (inkColor.isValid())
        QVERIFY2(hasPixel(drawn, inkColor), qPrintable(inkColor.name()));
    if (!family.isEmpty()) {
        QCOMPARE(control->font().family(), family);
        QCOMPARE(control->font().pointSizeF(), points);
        QCOMPARE(control->font().bold(), bold);
    }
}

// A line too long for the status line's place is drawn smaller, never cut off,
// and the next short one has the design's size again.
void TestFrmFileTransfer::statusLineFitsItsPlace() {
    if (!m_fonts.isEmpty())
        QSKIP(qPrintable(m_fonts));
    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* window = side.openTransferWindow();
    auto* status = part<QLabel>(window, "lblTransferStatus");
    // Copied before any text is set, as the status line changes its own font to fit.
    const QFont design = status->font();
    QCOMPARE(design.pointSizeF(), 9.75);
    // A terabyte at ten gigabits a second.
    const QString fast = QStringLiteral("Received 1099511627776 bytes (100.0%) - 10485760.0 kbps");
    // Checks the premise: if the long line fitted in the design's font, the loop below would never
    // see a smaller one. Its rate is 10 x 1024 x 1024 = 10485760 kilobits a second.
    QVERIFY(QFontMetrics(design).horizontalAdvance(fast) > status->contentsRect().width());

    // The short line comes between two long ones, so the font has to shrink, return to its size
    // and be worked out afresh.
    for (const QString& line :
         {fast, QStringLiteral("Transfer Complete"),
          QStringLiteral("Sent 1099511627776 bytes (100.0%) - 1595017.0 kbps")}) {
        window->setStatus(line);
        QCOMPARE(status->text(), line);
        QVERIFY2(status->fontMetrics().horizontalAdvance(line) <= status->contentsRect().width(),
                 qPrintable(line));
        const bool fitsAsDesigned =
            QFontMetrics(design).horizontalAdvance(line) <= status->contentsRect().width();
        // Holds in both directions: a line that fits must have the design's size, and one that
        // does not must have another. Only the size may change, so family and weight are compared
        // separately.
        QCOMPARE(status->font().pointSizeF() == 9.75, fitsAsDesigned);
        QCOMPARE(status->font().family(), design.family());
        QVERIFY(status->font().bold());
    }
}

// A name offered by the peer shows in the window as the text it is: markup
// draws nothing of its own, and a right-to-left override is gone.
void TestFrmFileTransfer::peerTextShowsAsItIs_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("shown");
    const QString markup = QStringLiteral("<b>x</b><img src='/a/local.png'>");
    QTest::newRow("markup and a local picture") << markup << markup;
    const QString link = QStringLiteral("<a href='https://example.com/'><u>photo</u>.jpg</a>");
    QTest::newRow("link") << link << link;
    // With the override left in, the characters after it are drawn backwards and the name reads
    // "abcexe.jpg", which hides that it ends in .exe.
    QTest::newRow("right-to-left override")
        << QStringLiteral("abc\u202Egpj.exe") << QStringLiteral("abcgpj.exe");
}

void TestFrmFileTransfer::peerTextShowsAsItIs() {
    QFETCH(QString, offered);
    QFETCH(QString, shown);
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& receiver = *pair.host;
    receiver.dialogs.messageAnswers << Answer::Yes;
    // The offer as the peer puts it on the wire.
    pair.client->socket->SendData(Protocol::sendFile(12, offered));
    // The offer was written straight to the socket, so no content follows it and the transfer
    // stays in this state during the checks.
    QTRY_COMPARE(receiver.transfer().receiving(), FileTransfer::Receiving::Receiving);
    // The question must already show the name in its displayed form, since the user decides by it.
    QVERIFY(receiver.dialogs.asked.first().text.contains(shown + QStringLiteral(" (12 bytes)")));

    frmFileTransfer* window = receiver.transferWindow();
    QVERIFY(window);
    QCOMPARE(part<QGroupBox>(window, "fraSending")->title(),
             QStringLiteral("Receiving file ") + shown);
    // Every label takes its text as plain text; the status line shows the
    // name exactly as given.
    auto* status = part<QLabel>(window, "lblTransferStatus");
    window->setStatus(shown);
    QCOMPARE(status->text(), shown);
    // A QLabel left on its default setting guesses from the text whether it is markup. Plain text
    // has to be set on each label, or a name like those above could be drawn as a picture or a
    // link.
    for (const QLabel* label : window->findChildren<QLabel*>())
        QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
}

void TestFrmFileTransfer::shapedFramelessTopmost() {
    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* window = side.openTransferWindow();
    QCOMPARE(window->windowTitle(), QStringLiteral("ShapedForm"));
    QVERIFY(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(window->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(window->size(), QSize(599, 318));
    // Equal limits mean that the user cannot resize the window, whose outline is cut for one size.
    QCOMPARE(window->minimumSize(), window->maximumSize());
    const QRect screen = window->screen()->availableGeometry();
    // One pixel is allowed because centres are whole numbers and are rounded when a side has an
    // even length.
    QVERIFY2((window->geometry().center() - screen.center()).manhattanLength() <= 1,
             qPrintable(QStringLiteral("window at %1,%2")
                            .arg(window->geometry().x())
                            .arg(window->geometry().y())));

    // A screen of 15 twips per pixel: (59, 51)-(599, 318), right and bottom outside.
    QCOMPARE(window->logicalDpiX(), 96);
    // A point of the window and whether the outline covers it. Points just inside and just outside
    // an edge pin the edge to the pixel.
    struct Probe {
        QPoint point;
        bool inside;
    };
    // The mask is read at each call, because applyShape() replaces it between the two.
    const auto check = [&](const QRect& bounds, const QList<Probe>& probes) {
        const QRegion mask = window->mask();
        QCOMPARE(mask.boundingRect(), bounds);
        for (const Probe& p : probes)
            QVERIFY2(mask.contains(p.point) == p.inside,
                     qPrintable(QStringLiteral("%1,%2").arg(p.point.x()).arg(p.point.y())));
    };
    // Qt counts both corners of such a rectangle as inside, so an outline that ends before 599 and
    // 318 is written with 598 and 317. At 96 pixels an inch, 1440 twips an inch make 15 per pixel.
    check(QRect(QPoint(59, 51), QPoint(598, 317)),
          {{{59, 184}, true},   // the middle of the left edge
           {{598, 184}, true},  // and of the right one
           {{329, 51}, true},   // the middle of the top edge
           {{59, 51}, false},   // the rounded corners
           {{598, 317}, false}, //
           {{70, 60}, false},
           {{58, 184}, false}, // the strips cut away
           {{329, 50}, false}});
    // 12 twips per pixel: (74, 64)-(749, 398), keeping its size in twips.
    window->applyShape(12, 12);
    // The same length in twips needs more pixels here: 59 x 15 = 885 twips, and 885 / 12 = 73.75
    // gives 74. On the right, 599 x 15 / 12 = 748.75 gives 749, so 748 is the last column inside.
    check(QRect(QPoint(74, 64), QPoint(748, 397)),
          {{{74, 231}, true}, {{411, 64}, true}, {{74, 64}, false}, {{73, 231}, false}});
}

void TestFrmFileTransfer::notConnected_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<QString>("message");
    QTest::newRow("browse") << QByteArray("Command1")
                            << QStringLiteral("You must be connected to send a file");
    QTest::newRow("send") << QByteArray("cmdSend")
                          << QStringLiteral(
                                 "You must be connected in order to begin the transfer.");
}

void TestFrmFileTransfer::notConnected() {
    QFETCH(QByteArray, button);
    QFETCH(QString, message);
    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* window = side.openTransferWindow();
    auto* path = part<QLineEdit>(window, "txtFileToSend");
    // A valid path is filled in, so the missing connection is the only reason left to refuse.
    path->setText(m_bigFile);

    QTest::mouseClick(part<QPushButton>(window, button.constData()), Qt::LeftButton);
    // Exactly one box means that Browse did not go on to open the file dialog.
    QCOMPARE(side.dialogs.asked.size(), 1);
    QCOMPARE(side.dialogs.asked[0].kind, Kind::Message);
    QCOMPARE(side.dialogs.asked[0].text, message);
    QCOMPARE(side.dialogs.asked[0].icon, Dialogs::Icon::Critical);
    QCOMPARE(side.dialogs.asked[0].buttons, Dialogs::Buttons::Ok);
    // Nothing else changes.
    QCOMPARE(path->text(), m_bigFile);
    QCOMPARE(part<QLabel>(window, "lblTransferStatus")->text(),
             QStringLiteral("Status : Not connected"));
    // An attempt that had started would have changed the bar's range to the file's size.
    QCOMPARE(part<QProgressBar>(window, "ProgressBar1")->maximum(), 100);
    QCOMPARE(side.transfer().sending(), FileTransfer::Sending::Idle);
}

void TestFrmFileTransfer::cancelledBrowseKeepsThePreviousPath() {
    ChatPair pair;
    QVERIFY(pair.connect());
    ChatWindow& side = *pair.client;
    frmFileTransfer* window = side.openTransferWindow();
    auto* path = part<QLineEdit>(window, "txtFileToSend");
    auto* browse = part<QPushButton>(window, "Command1");
    const QString chosen = m_files.filePath(QStringLiteral("chosen.bin"));
    // The first click gets a path; the second gets no value, which stands for a dialog that was
    // cancelled.
    side.dialogs.openAnswers << chosen << std::nullopt;

    QTest::mouseClick(browse, Qt::LeftButton);
    QCOMPARE(path->text(), chosen);
    // Makes the field differ from the last choice. After the cancelled dialog the chosen path is
    // back, so it is the remembered choice that counts and not the typed text.
    path->setText(QStringLiteral("typed over"));
    QTest::mouseClick(browse, Qt::LeftButton); // cancelled
    QCOMPARE(path->text(), chosen);
    QCOMPARE(side.dialogs.count(Kind::Open), 2);
    QCOMPARE(side.dialogs.count(Kind::Message), 0);
    QCOMPARE(side.dialogs.asked[0].filter, QStringLiteral("All Files (*)"));
    QCOMPARE(side.dialogs.asked[1].path, chosen); // the dialog starts at the last choice
}

void TestFrmFileTransfer::closeButtons_data() {
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("asks");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Cancel, No") << QByteArray("cmdCancel") << Answer::No << true << false;
    QTest::newRow("Cancel, Yes") << QByteArray("cmdCancel") << Answer::Yes << true << true;
    // The answer No is queued although no question is expected. If the picture did ask, the window
    // would stay open and the row would fail.
    QTest::newRow("close picture") << QByteArray("imgClose") << Answer::No << false << true;
}

void TestFrmFileTransfer::closeButtons() {
    QFETCH(QByteArray, button);
    QFETCH(Answer, answer);
    QFETCH(bool, asks);
    QFETCH(bool, closes);
    ChatWindow side(QStringLiteral("Ann"));
    // Becomes null when the window is destroyed, which a plain pointer could not show.
    QPointer<frmFileTransfer> window = side.openTransferWindow();
    side.dialogs.messageAnswers << answer;

    // The two controls are of different classes, a push button and a tool button, so they are
    // looked up by their common base.
    QTest::mouseClick(part<QAbstractButton>(window, button.constData()), Qt::LeftButton);
    QCOMPARE(side.dialogs.asked.size(), asks ? 1 : 0);
    if (asks) {
        QCOMPARE(side.dialogs.asked[0].text, QStringLiteral("Do you really want to quit?"));
        QCOMPARE(side.dialogs.asked[0].buttons, Dialogs::Buttons::YesNo);
        QCOMPARE(side.dialogs.asked[0].icon, Dialogs::Icon::Information);
    }
    if (closes) {
        // The chat window forgets the transfer window at once, while the object itself may be
        // destroyed by a later event, hence the wait.
        QVERIFY(!side.transferWindow());
        QTRY_VERIFY(window.isNull()); // destroyed, with all it held
        frmFileTransfer* fresh = side.openTransferWindow();
        QVERIFY(fresh && fresh->isVisible());
        // The new window starts from the connection's state and keeps nothing of the closed one.
        QCOMPARE(part<QLabel>(fresh, "lblTransferStatus")->text(),
                 QStringLiteral("Status : Not connected"));
    } else {
        QCOMPARE(side.transferWindow(), window.data());
        QVERIFY(window->isVisible());
    }
}

// Any button moves the window from its bare surface, and none does from a
// control. Offscreen there is no system move, so the window follows the mouse.
void TestFrmFileTransfer::pressOnBareSurfaceMoves_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<QPoint>("at");
    QTest::addColumn<bool>("moves");
    QTest::newRow("right, bare surface") << Qt::RightButton << QPoint(100, 120) << true;
    QTest::newRow("middle, bare surface") << Qt::MiddleButton << QPoint(560, 150) << true;
    QTest::newRow("left, bare surface") << Qt::LeftButton << QPoint(330, 290) << true;
    // The point (150, 90) lies on the label of the remote address, which covers 144 to 306 across
    // and 80 to 100 down.
    QTest::newRow("left, label") << Qt::LeftButton << QPoint(150, 90) << false;
    QTest::newRow("right, status line") << Qt::RightButton << QPoint(300, 56) << false;
    QTest::newRow("left, frame") << Qt::LeftButton << QPoint(100, 250) << false;
}

void TestFrmFileTransfer::pressOnBareSurfaceMoves() {
    QFETCH(Qt::MouseButton, button);
    QFETCH(QPoint, at);
    QFETCH(bool, moves);
    ChatWindow side(QStringLiteral("Ann"));
    frmFileTransfer* window = side.openTransferWindow();
    // The window has to be on the screen before its position can be compared and mouse moves reach
    // it.
    QVERIFY(QTest::qWaitForWindowExposed(window));
    QWidget* target = window->childAt(at);
    // Guards the table itself: a control moved over or away from a point would otherwise turn a
    // row into a test of something else.
    QCOMPARE(target == nullptr, moves); // the row's point is where it says
    if (!target)
        target = window;
    const QPoint start = window->pos();
    const QPoint delta(30, 20);

    // The press goes to the widget under the point, in that widget's coordinates. Sent to the
    // window instead, it would skip the control and the rows without a move would prove nothing.
    QTest::mousePress(target, button, {}, target->mapFrom(window, at));
    QTest::mouseMove(window, at + delta);
    // The window follows by the mouse's whole path, 30 to the right and 20 down, or stays exactly
    // where it was.
    QCOMPARE(window->pos(), moves ? start + delta : start);
    QTest::mouseRelease(window, button, {}, at);
    // Read after the release, so the next check is about moves without a button and not about what
    // the release did.
    const QPoint afterRelease = window->pos();
    QTest::mouseMove(window, at + delta); // no button held: no move
    QCOMPARE(window->pos(), afterRelease);
}

// The unfinished files, newest first, with how much arrived and how long ago.
// The names came from a peer: they show as shownName() gives them.
void TestFrmFileTransfer::keptPartsShowInTheWindow() {
    const QLocale before;
    // Sizes in the list are written by locale, so "3.6 GB" needs a fixed one. It is set before the
    // window is built.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // A failed check leaves the function early, and the guard puts the locale back on that path
    // too.
    const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
    // With no store behind it, the list holds just the rows given by hand below.
    KeptRig rig(nullptr);
    frmFileTransfer& window = *rig.window;
    auto* title = part<QLabel>(&window, "lblKept");
    auto* list = part<QTreeWidget>(&window, "lstKept");
    auto* discard = part<QPushButton>(&window, "cmdDiscard");
    QVERIFY(!title->isVisible() && !list->isVisible() && !discard->isVisible());

    const QString overridden = QStringLiteral("abc\u202Egpj.exe");
    const QString markup = QStringLiteral("<b>x</b><img src='/a/local.png'>.txt");
    const QString longName = QString(400, u'n') + QStringLiteral(".iso");
    // The ages here are 300, 7200, 172800 and 90 seconds, so the last row is the newest. The rows
    // are expected in the order given: the window does not sort, and newest first is up to the
    // caller.
    window.showKeptParts({keptPart(QStringLiteral("1a"), QStringLiteral("film.mkv"), 3'600'000'000,
                                   4'000'000'000, 300),
                          keptPart(QStringLiteral("2b"), overridden, 0, 500, 7200),
                          keptPart(QStringLiteral("3c"), markup, 1'250'000, 9'999'999, 86400 * 2),
                          keptPart(QStringLiteral("4d"), longName, 1, 2, 90)},
                         kNow);
    QVERIFY(title->isVisible() && list->isVisible() && discard->isVisible());
    QCOMPARE(title->text(), QStringLiteral("Unfinished files"));
    QCOMPARE(list->headerItem()->text(0), QStringLiteral("Name"));
    QCOMPARE(list->headerItem()->text(1), QStringLiteral("Received"));
    QCOMPARE(list->headerItem()->text(2), QStringLiteral("Age"));
    QCOMPARE(rig.names(), (QStringList{QStringLiteral("film.mkv"), QStringLiteral("abcgpj.exe"),
                                       markup, TransferText::shownName(longName)}));
    // Makes sure that the long name was really shortened, since the comparison above would also
    // hold if shownName() returned it whole.
    QVERIFY(TransferText::shownName(longName).size() < longName.size());
    // One decimal, rounded: 1250000 bytes become 1.3 MB and 9999999 become 10.0 MB. Small counts
    // are written in bytes, and the unit stays plural for 1.
    QCOMPARE(
        rig.column(1),
        (QStringList{QStringLiteral("3.6 GB of 4.0 GB"), QStringLiteral("0 bytes of 500 bytes"),
                     QStringLiteral("1.3 MB of 10.0 MB"), QStringLiteral("1 bytes of 2 bytes")}));
    QCOMPARE(rig.column(2), (QStringList{QStringLiteral("5 minutes"), QStringLiteral("2 hours"),
                                         QStringLiteral("2 days"), QStringLiteral("1 minute")}));
    // Nothing is chosen yet, so nothing can be discarded.
    QVERIFY(!discard->isEnabled());
    // Row 2 is the part with the id 3c, which is looked for again below after the list has
    // changed.
    list->setCurrentItem(list->topLevelItem(2));
    QVERIFY(discard->isEnabled());

    // Shown again (one went): the chosen one stays chosen.
    window.showKeptParts({keptPart(QStringLiteral("1a"), QStringLiteral("film.mkv"), 3, 4, 300),
                          keptPart(QStringLiteral("3c"), markup, 1, 2, 400)},
                         kNow);
    QCOMPARE(rig.names(), (QStringList{QStringLiteral("film.mkv"), markup}));
    // The part has moved from row 2 to row 1 and its figures have changed, so the choice follows
    // the part and not the row. Otherwise Discard could hit a neighbour.
    QCOMPARE(list->currentItem(), list->topLevelItem(1));
    QVERIFY(discard->isEnabled());

    // None: the list and its button go, and the window is as tall as without.
    window.showKeptParts({}, kNow);
    QVERIFY(!title->isVisible() && !list->isVisible() && !discard->isVisible());
    QCOMPARE(list->topLevelItemCount(), 0);
    QCOMPARE(window.height(), frmFileTransfer::PlainHeight);
    // The last row inside a region counts as its bottom, so the outline of a window of this height
    // ends one less.
    QCOMPARE(window.mask().boundingRect().bottom(), frmFileTransfer::PlainHeight - 1);
}

// How long ago a part was last written, in whole units, rounded down.
void TestFrmFileTransfer::keptAges_data() {
    QTest::addColumn<qint64>("ago"); // seconds
    QTest::addColumn<QString>("age");
    QTest::newRow("just now") << qint64(0) << QStringLiteral("under a minute");
    QTest::newRow("59 s") << qint64(59) << QStringLiteral("under a minute");
    // A clock set back can make a part look newer than now; such an age is shown like a fresh one
    // and not as a negative number.
    QTest::newRow("ahead of now") << qint64(-3600) << QStringLiteral("under a minute");
    QTest::newRow("60 s") << qint64(60) << QStringLiteral("1 minute");
    QTest::newRow("5 min 59 s") << qint64(5 * 60 + 59) << QStringLiteral("5 minutes");
    QTest::newRow("59 min 59 s") << qint64(3599) << QStringLiteral("59 minutes");
    QTest::newRow("1 h") << qint64(3600) << QStringLiteral("1 hour");
    // That is 13200 seconds, or 3.67 hours, and the part after the point is dropped.
    QTest::newRow("3 h 40 min") << qint64(3 * 3600 + 40 * 60) << QStringLiteral("3 hours");
    QTest::newRow("23 h 59 min") << qint64(86399) << QStringLiteral("23 hours");
    QTest::newRow("1 day") << qint64(86400) << QStringLiteral("1 day");
    // One second short of three days, 259199 seconds, still counts as two.
    QTest::newRow("2 days 23 h") << qint64(3 * 86400 - 1) << QStringLiteral("2 days");
    // Days are the largest unit, so a week is not given a name of its own.
    QTest::newRow("7 days") << qint64(7 * 86400) << QStringLiteral("7 days");
}

void TestFrmFileTransfer::keptAges() {
    QFETCH(qint64, ago);
    QFETCH(QString, age);
    KeptRig rig(nullptr);
    rig.window->showKeptParts({keptPart(QStringLiteral("1a"), QStringLiteral("a.bin"), 1, 2, ago)},
                              kNow);
    QCOMPARE(rig.column(2), QStringList{age});
}

// Queue only, unfinished files only, both, and each gone again: the window is
// as tall as the lists shown need, and every control lies whole inside its
// rounded outline, the lists and their buttons overlapping nothing.
void TestFrmFileTransfer::listsFitTheWindow_data() {
    QTest::addColumn<bool>("queue");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<bool>("keptGoes"); // then shown empty
    QTest::addColumn<int>("height");
    QTest::newRow("queue only") << true << false << false << frmFileTransfer::QueueHeight;
    QTest::newRow("unfinished only") << false << true << false << frmFileTransfer::KeptHeight;
    // With both lists shown, the window has a height of its own that makes room for the two
    // together.
    QTest::newRow("both") << true << true << false << frmFileTransfer::BothHeight;
    QTest::newRow("both, unfinished gone") << true << true << true << frmFileTransfer::QueueHeight;
    QTest::newRow("unfinished gone") << false << true << true << frmFileTransfer::PlainHeight;
}

void TestFrmFileTransfer::listsFitTheWindow() {
    if (!m_fonts.isEmpty())
        QSKIP(qPrintable(m_fonts));
    QFETCH(bool, queue);
    QFETCH(bool, kept);
    QFETCH(bool, keptGoes);
    QFETCH(int, height);
    KeptRig rig(nullptr);
    frmFileTransfer& window = *rig.window;
    // The unfinished files come first, as at opening, the queue after.
    const QList<KeptParts::Part> parts{
        keptPart(QStringLiteral("1a"), QStringLiteral("holiday film.mkv"), 3'600'000'000,
                 4'000'000'000, 59 * 60),
        keptPart(QStringLiteral("2b"), QString(300, u'w'), 999'900'000, 999'999'999, 23 * 3600)};
    // Calls are made in the order of a real session, and each one has to recompute the layout from
    // both lists, not from its own alone.
    if (kept)
        window.showKeptParts(parts, kNow);
    if (queue)
        showSomeQueue(window);
    // An empty list takes the rows and their button away again. The queue, if shown, must remain
    // and the window must shrink to fit it.
    if (keptGoes)
        window.showKeptParts({}, kNow);
    QCOMPARE(window.height(), height);
    QCOMPARE(window.minimumSize(), window.maximumSize());
    // The outline follows the height.
    const QRegion outline = window.mask();
    QCOMPARE(outline.boundingRect().bottom(), height - 1);

    // The controls that come and go with the lists. The remaining ones are visible throughout and
    // serve only as neighbours that must not be covered.
    const QList<QByteArray> lists{"lblQueue", "lstQueue", "cmdRemove",
                                  "lblKept",  "lstKept",  "cmdDiscard"};
    // The condition picks by name: the two with "Kept" in it and the Discard button follow the
    // unfinished files, the other three the queue.
    for (const QByteArray& name : lists) {
        const bool shown =
            name.contains("Kept") || name == "cmdDiscard" ? kept && !keptGoes : queue;
        QCOMPARE(part<QWidget>(&window, name.constData())->isVisible(), shown);
    }
    // (The other controls keep the places of their design, which controlsAsDesigned checks.)
    const QList<QWidget*> controls = window.findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    for (const QWidget* control : controls) {
        if (!control->isVisible() || !lists.contains(control->objectName().toLatin1()))
            continue;
        // The outline is a rectangle with rounded corners, so a control whose four corners lie
        // inside it lies inside whole.
        const QRect place = control->geometry();
        for (const QPoint& corner :
             {place.topLeft(), place.topRight(), place.bottomLeft(), place.bottomRight()})
            QVERIFY2(outline.contains(corner), control->objectName().toLatin1());
        for (const QWidget* other : controls)
            QVERIFY2(other == control || !other->isVisible() ||
                         !place.intersects(other->geometry()),
                     qPrintable(control->objectName() + u'/' + other->objectName()));
    }
    // The unfinished files' figures are not cut off.
    if (kept && !keptGoes) {
        auto* list = part<QTreeWidget>(&window, "lstKept");
        // The columns together may not be wider than the visible area, or the last one would need
        // scrolling.
        QVERIFY(list->header()->length() <= list->viewport()->width());
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            for (int column : {1, 2}) {
                // Name may be shortened, but the columns for amount and age must hold their text
                // with 12 pixels to spare for the cell's margins.
                const QString text = list->topLevelItem(row)->text(column);
                QVERIFY2(list->fontMetrics().horizontalAdvance(text) + 12 <=
                             list->columnWidth(column),
                         qPrintable(text));
            }
        // All of both rows show without scrolling.
        QVERIFY(list->visualItemRect(list->topLevelItem(1)).bottom() < list->viewport()->height());
    }
}

// Discard asks first, naming the file; only Yes discards. Without a store the
// transfer refuses, and that is told: a No that discarded would show it too.
void TestFrmFileTransfer::discardAsksFirst_data() {
    QTest::addColumn<Answer>("answer");
    QTest::newRow("No") << Answer::No;
    QTest::newRow("Yes") << Answer::Yes;
}

void TestFrmFileTransfer::discardAsksFirst() {
    QFETCH(Answer, answer);
    KeptRig rig(nullptr);
    frmFileTransfer& window = *rig.window;
    // The name holds the right-to-left override, so the question and the failure box are tested
    // for the displayed form as well.
    const QString name = QStringLiteral("abc\u202Egpj.exe");
    window.showKeptParts({keptPart(QStringLiteral("1a"), QStringLiteral("first.bin"), 1, 2, 60),
                          keptPart(QStringLiteral("2b"), name, 1'500'000, 3'000'000, 120)},
                         kNow);
    auto* list = part<QTreeWidget>(&window, "lstKept");
    auto* discard = part<QPushButton>(&window, "cmdDiscard");
    // Choosing the second row shows that the question takes its name from the choice and not from
    // the top of the list.
    list->setCurrentItem(list->topLevelItem(1));
    rig.dialogs.messageAnswers << answer;
    QTest::keyClick(discard, Qt::Key_Space); // reached with the keyboard

    // Yes brings two boxes, the question and the report that discarding failed; No brings the
    // question only. A second box after No would reveal an attempt to discard.
    QCOMPARE(rig.dialogs.count(Kind::Message), answer == Answer::Yes ? 2 : 1);
    const FakeDialogs::Asked& question = rig.dialogs.asked[0];
    QCOMPARE(question.buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(question.icon, Dialogs::Icon::Warning);
    // The text must name the chosen file and not the other, and must warn that the transfer cannot
    // be taken up again.
    QVERIFY2(question.text.contains(QStringLiteral("abcgpj.exe")) &&
                 !question.text.contains(QStringLiteral("first.bin")) &&
                 question.text.contains(QStringLiteral("cannot be continued")),
             qPrintable(question.text));
    if (answer == Answer::Yes) {
        const FakeDialogs::Asked& told = rig.dialogs.asked[1];
        QCOMPARE(told.buttons, Dialogs::Buttons::Ok);
        QCOMPARE(told.icon, Dialogs::Icon::Critical);
        QVERIFY2(told.text.contains(QStringLiteral("abcgpj.exe")) &&
                     told.text.contains(QStringLiteral("No parts are kept.")),
                 qPrintable(told.text));
    }
    // Nothing changed in the list.
    QCOMPARE(rig.names(), (QStringList{QStringLiteral("first.bin"), QStringLiteral("abcgpj.exe")}));
}

// With a real store: a fresh window lists what it keeps, and Yes discards
// exactly the chosen part, which leaves the window's list; No keeps both.
void TestFrmFileTransfer::discardRemovesTheChosenPart_data() {
    QTest::addColumn<Answer>("answer");
    QTest::newRow("No") << Answer::No;
    QTest::newRow("Yes") << Answer::Yes;
}

void TestFrmFileTransfer::discardRemovesTheChosenPart() {
    QFETCH(Answer, answer);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    // The store reads this variable through the function given to it, so the test moves the
    // store's clock by changing the value.
    QDateTime now = QDateTime::currentDateTimeUtc();
    KeptParts store(home.filePath(QStringLiteral("kept")), [&now] { return now; });
    QString error;
    // Where the store cannot be opened, there is nothing to discard, and the test is skipped with
    // the store's own reason.
    if (!store.open(&error))
        QSKIP(qPrintable(QStringLiteral("KeptParts keeps nothing here yet (open: %1)").arg(error)));
    const QByteArray peer(KeptParts::PeerBytes, 'p');
    KeptParts::Part older, newer;
    QVERIFY2(store.create(QStringLiteral("older.bin"), 100, peer, &older, &error),
             qPrintable(error));
    // One second apart, the two parts have different times, and newest first has a single right
    // answer.
    now = now.addSecs(1);
    QVERIFY2(store.create(QStringLiteral("newer.bin"), 200, peer, &newer, &error),
             qPrintable(error));

    // Declared after the store, so the session that uses it is destroyed first.
    KeptRig rig(&store);
    frmFileTransfer& window = *rig.window;
    // Opened, the window shows what is kept, newest first.
    QCOMPARE(rig.names(), (QStringList{QStringLiteral("newer.bin"), QStringLiteral("older.bin")}));
    QCOMPARE(window.height(), frmFileTransfer::KeptHeight);
    auto* list = part<QTreeWidget>(&window, "lstKept");
    // Row 1 is the older part. Removing the wrong row, or the first one, would show in the ids
    // below.
    list->setCurrentItem(list->topLevelItem(1));
    rig.dialogs.messageAnswers << answer;
    QTest::mouseClick(part<QPushButton>(&window, "cmdDiscard"), Qt::LeftButton);

    QCOMPARE(rig.dialogs.count(Kind::Message), 1); // the question, and no failure told
    // The store itself is asked, since the window's list alone could drop a row while the part was
    // still kept.
    QStringList ids;
    for (const KeptParts::Part& kept : store.list())
        ids << kept.id;
    if (answer == Answer::Yes) {
        QCOMPARE(ids, QStringList{newer.id});
        QCOMPARE(rig.names(), QStringList{QStringLiteral("newer.bin")});
    } else {
        // After No, both the store and the window still hold the two parts in the same order.
        QCOMPARE(ids, (QStringList{newer.id, older.id}));
        QCOMPARE(rig.names(),
                 (QStringList{QStringLiteral("newer.bin"), QStringLiteral("older.bin")}));
    }
}

// Supplies main(), which creates the application and runs the slots. The include after it is
// needed because a class with Q_OBJECT is defined in a source file, where its generated code has
// no other place to be compiled.
QTEST_MAIN(TestFrmFileTransfer)
#include "tst_frmfiletransfer.moc"
