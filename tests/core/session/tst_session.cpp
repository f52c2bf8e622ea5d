// The session without a window, on a stream in memory: its state as the
// connection frame shows it, the received offer's path to a saved file, and
// bytes that wait unread while earlier messages are shown.

#include "core/platform/MemoryStream.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/transfer/SendQueue.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"
#include "core/wire/Protocol.h"
#include "support/FakeDialogs.h"
#include "support/ManualClock.h"
#include "support/QuietPanel.h"
#include "text/StatusText.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One side: a session on a stream in memory, with the nickname given, and
// the lines it tells, as the transcript would get them.
struct Side {
    explicit Side(const QString& nick) : stream(new MemoryStream) {
        Options own;
        own.nickName = nick;
        options.set(own);
        session = std::make_unique<Session>(
            SessionContext{dialogs, clock, options, panel, folder.path(), 0},
            std::unique_ptr<Stream>(stream));
        QObject::connect(session.get(), &Session::chatLine, session.get(),
                         [this](const QString& n, const QString& text) {
                             chats << n + QLatin1Char('|') + text;
                         });
        QObject::connect(session.get(), &Session::chatLineGrown, session.get(),
                         [this](const QString&, qsizetype keep, const QString& added) {
                             QString& last = chats.last();
                             last.truncate(last.indexOf(u'|') + 1 + keep);
                             last += added;
                         });
        QObject::connect(session.get(), &Session::status, session.get(),
                         [this](const StatusEvent& event) { status << StatusText::line(event); });
    }

    // Hosts, and takes the client that knocks.
    void hostAndAccept() {
        session->setRole(Session::Role::Host);
        session->connectClicked();
        stream->knock();
    }

    // The line goes quiet: the receiver ends the message it holds.
    void quiet() {
        clock.now += 60 * 1000;
        session->checkQuiet();
    }

    // Runs the event loop until nothing received waits to be shown.
    bool settled() {
        return QTest::qWaitFor(
            [this] { return !session->backlogged() && !session->unreadWaiting(); });
    }

    QTemporaryDir folder;
    FakeDialogs dialogs;
    ManualClock clock;
    QuietPanel panel;
    LiveOptions options;
    MemoryStream* stream; // the session's
    std::unique_ptr<Session> session;
    QStringList chats;
    QStringList status;
};

QByteArray manyMessages(int count) {
    QByteArray bytes;
    for (int i = 0; i < count; ++i)
        bytes += Protocol::message(QStringLiteral("Bob"), QStringLiteral("m%1").arg(i));
    return bytes;
}

} // namespace

class TestSession : public QObject {
    Q_OBJECT
private slots:
    void stateShownByTheFrame_data();
    void stateShownByTheFrame();
    void noNicknameAsksForDetails();
    void offerGoesFromStreamToSavedFile();
    void bytesWaitingAtTheYesAreMessages();
    void quietTimeCountsOnlyOnceAllIsRead();
    void queueToAnOldPeerWhileBothChat();
    void turnedAwayClientIsToldAndTheHostListensOn_data();
    void turnedAwayClientIsToldAndTheHostListensOn();
};

void TestSession::turnedAwayClientIsToldAndTheHostListensOn_data() {
    QTest::addColumn<int>("why");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("told");

    using W = Stream::TurnedAway;
    const QString peer = QStringLiteral("192.0.2.1");
    QTest::newRow("silent") << int(W::Silent) << QString()
                            << StatusText::silentClient(Session::GreetingTimeoutMs / 1000);
    QTest::newRow("plain while encrypted only")
        << int(W::NotEncrypted) << QStringLiteral("The client does not encrypt")
        << StatusText::plainClientTurnedAway(peer);
    QTest::newRow("handshake failed")
        << int(W::HandshakeFailed) << QStringLiteral("The peer did not present any certificate")
        << StatusText::handshakeFailed(peer,
                                       QStringLiteral("The peer did not present any certificate"));
}

void TestSession::turnedAwayClientIsToldAndTheHostListensOn() {
    QFETCH(int, why);
    QFETCH(QString, reason);
    QFETCH(QString, told);

    Side ann(QStringLiteral("Ann"));
    ann.session->setRole(Session::Role::Host);
    ann.session->connectClicked();
    ann.stream->turnAway(Stream::TurnedAway(why), reason);
    QCOMPARE(ann.status.mid(1), (QStringList{told, QString::fromLatin1(StatusText::Waiting)}));
    QCOMPARE(ann.session->phase(), Session::Phase::Listening);
    // The next client is taken as ever.
    ann.stream->knock();
    QCOMPARE(ann.session->phase(), Session::Phase::Connected);
}

void TestSession::stateShownByTheFrame_data() {
    QTest::addColumn<bool>("host");
    QTest::addColumn<int>("steps"); // 0 idle, 1 started, 2 connected, 3 ended by the peer
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("phase");
    QTest::addColumn<bool>("nickLocked");

    using P = Session::Phase;
    QTest::newRow("client idle") << false << 0 << "Connect" << int(P::Idle) << false;
    QTest::newRow("host idle") << true << 0 << "Listen" << int(P::Idle) << false;
    QTest::newRow("client connecting") << false << 1 << "Disconnect" << int(P::Connecting) << true;
    QTest::newRow("host listening") << true << 1 << "Disconnect" << int(P::Listening) << false;
    QTest::newRow("client connected") << false << 2 << "Disconnect" << int(P::Connected) << true;
    QTest::newRow("host connected") << true << 2 << "Disconnect" << int(P::Connected) << false;
    QTest::newRow("client, the host left")
        << false << 3 << "Disconnect" << int(P::EndedByPeer) << true;
}

void TestSession::stateShownByTheFrame() {
    QFETCH(bool, host);
    QFETCH(int, steps);
    QFETCH(QString, caption);
    QFETCH(int, phase);
    QFETCH(bool, nickLocked);

    Side side(QStringLiteral("Ann"));
    QSignalSpy changes(side.session.get(), &Session::stateChanged);
    side.session->setRole(host ? Session::Role::Host : Session::Role::Client);
    if (steps >= 1)
        side.session->connectClicked(QStringLiteral("192.0.2.7"));
    if (steps >= 2)
        host ? side.stream->knock() : side.stream->answer();
    if (steps >= 3) {
        side.stream->closeByPeer();
        QVERIFY(side.settled());
    }
    QCOMPARE(side.session->caption(), caption);
    QCOMPARE(int(side.session->phase()), phase);
    QCOMPARE(side.options.nickLocked(), nickLocked);
    QVERIFY(changes.count() >= (host ? 1 : 0) + steps);

    // The role cannot change while something is under way.
    side.session->setRole(host ? Session::Role::Client : Session::Role::Host);
    QCOMPARE(side.session->role() == Session::Role::Host, host != (steps == 0));

    // Disconnect ends it: idle again, the nickname free, the stream closed.
    if (steps >= 1) {
        side.session->connectClicked();
        QCOMPARE(side.session->phase(), Session::Phase::Idle);
        QVERIFY(!side.options.nickLocked());
        QCOMPARE(side.stream->State(), int(Stream::Closed));
        QCOMPARE(side.status.last(), QStringLiteral("\r\n*** Disconnected"));
    }
}

void TestSession::noNicknameAsksForDetails() {
    Side side(QStringLiteral("  "));
    QSignalSpy asked(side.session.get(), &Session::detailsNeeded);
    side.session->connectClicked(QStringLiteral("192.0.2.7"));
    QCOMPARE(asked.count(), 1);
    QCOMPARE(side.session->phase(), Session::Phase::Idle);
    QCOMPARE(side.stream->State(), int(Stream::Closed));
    // A client without an address is told so, and asks for nothing else.
    side.options.setNickName(QStringLiteral("Ann"));
    side.session->connectClicked(QString());
    QCOMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QCOMPARE(side.dialogs.asked.last().text,
             QStringLiteral("Please enter a valid IP Address before proceeding."));
    QCOMPARE(side.session->phase(), Session::Phase::Idle);
}

void TestSession::offerGoesFromStreamToSavedFile() {
    Side side(QStringLiteral("Ann"));
    const QString target = side.folder.filePath(QStringLiteral("chosen.txt"));
    side.dialogs.messageAnswers << Dialogs::Answer::Yes;
    side.dialogs.saveAnswers << target;
    QSignalSpy saved(side.session.get(), &Session::fileSaved);
    side.hostAndAccept();
    side.stream->receive(Protocol::join(QStringLiteral("Bob")) +
                         Protocol::sendFile(5, QStringLiteral("a.txt")));
    side.quiet();
    // The question is asked once the data handler has returned; the yes goes out.
    QTRY_VERIFY(side.stream->sent().contains(Protocol::sendFileYes()));
    QVERIFY(side.dialogs.asked.first().text.startsWith(
        QStringLiteral("The remote computer wishes to send you this file:\r\na.txt (5 bytes)")));
    side.stream->receive("hello");
    QVERIFY(saved.wait(10000));
    QCOMPARE(saved.first().first().toString(), target);
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("hello"));
}

void TestSession::bytesWaitingAtTheYesAreMessages() {
    // The offer comes before a flood of messages, so that the question opens
    // while they are still being shown; the peer chats on meanwhile, and that
    // line waits unread when the user says yes. It was sent before the peer
    // had the yes: a message, not the file's first bytes.
    Side side(QStringLiteral("Ann"));
    const QString target = side.folder.filePath(QStringLiteral("chosen.txt"));
    side.dialogs.messageAnswers << Dialogs::Answer::Yes;
    side.dialogs.saveAnswers << target;
    bool waitedUnread = false;
    side.dialogs.whileOpen = [&] {
        if (side.dialogs.asked.size() != 1)
            return;
        side.stream->receive(
            Protocol::message(QStringLiteral("Bob"), QStringLiteral("still here")));
        waitedUnread = side.session->unreadWaiting();
    };
    QSignalSpy saved(side.session.get(), &Session::fileSaved);
    side.hostAndAccept();
    side.stream->receive(Protocol::join(QStringLiteral("Bob")) +
                         Protocol::sendFile(5, QStringLiteral("a.txt")) + manyMessages(2000));
    QTRY_VERIFY(side.stream->sent().contains(Protocol::sendFileYes()));
    QVERIFY(waitedUnread);
    side.stream->receive("hello");
    QVERIFY(saved.wait(10000));
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("hello"));
    QVERIFY(side.settled());
    QCOMPARE(side.chats.size(), 2001);
    QCOMPARE(side.chats.first(), QStringLiteral("Bob|m0"));
    QVERIFY(side.chats.contains(QStringLiteral("Bob|still here")));
}

void TestSession::quietTimeCountsOnlyOnceAllIsRead() {
    // An offer's first part is read along with a flood; its rest comes while
    // the flood is being shown and waits unread. However long that takes, the
    // line was not quiet: the offer is read whole.
    Side side(QStringLiteral("Ann"));
    side.hostAndAccept();
    side.stream->receive(Protocol::join(QStringLiteral("Bob")) + manyMessages(2000) +
                         "[SENDFILE] 1");
    QVERIFY(side.session->backlogged());
    side.stream->receive("2_a.txt");
    QVERIFY(side.session->unreadWaiting());
    side.quiet();
    QVERIFY(side.settled());
    // Now it has been read; the quiet time runs from here.
    side.quiet();
    QTRY_COMPARE(side.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QVERIFY2(side.dialogs.asked.first().text.contains(QStringLiteral("a.txt (12 bytes)")),
             qPrintable(side.dialogs.asked.first().text));
    QCOMPARE(side.chats.size(), 2000);
    QVERIFY2(side.status.size() == 2, qPrintable(side.status.join(u'|'))); // joined, no refusal
}

namespace {

// The peer's bytes, read as the old wire cuts them: each message ends with a
// quiet line. False when they were not all shown.
bool peerSays(Side& side, const QByteArray& message) {
    side.stream->receive(message);
    if (!side.settled())
        return false;
    side.quiet();
    return side.settled();
}

} // namespace

void TestSession::queueToAnOldPeerWhileBothChat() {
    // The peer is a script that knows only the old wire: one offer at a time,
    // answered yes or no, the file's bytes after a yes. Twenty files of mixed
    // sizes, two refused, while both sides chat.
    Side side(QStringLiteral("Ann"));
    side.hostAndAccept();
    QVERIFY(peerSays(side, Protocol::join(QStringLiteral("Bob"))));
    QCOMPARE(side.session->phase(), Session::Phase::Connected);
    const QList<qint64> sizes{
        0,    1, 17, 1000,  65535,  65536, 65537,  0,  2, 1024 * 1024,
        4096, 3, 0,  70000, 123456, 5,     300000, 11, 9, 2 * 1024 * 1024 + 3};
    const QSet<int> refused{5, 12};
    QStringList paths;
    QList<QByteArray> contents;
    for (int i = 0; i < sizes.size(); ++i) {
        QByteArray bytes(sizes[i], Qt::Uninitialized);
        for (qint64 b = 0; b < sizes[i]; ++b)
            bytes[b] = char((b * 31 + i * 7 + b / 253) & 0xFF);
        paths << side.folder.filePath(QStringLiteral("file %1.dat").arg(i));
        QFile file(paths.last());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        contents << bytes;
    }

    qsizetype at = side.stream->sent().size();
    side.session->queueFiles(paths);
    QVERIFY(side.session->send(QStringLiteral("here they come")));
    for (int i = 0; i < sizes.size(); ++i) {
        const QByteArray offer = Protocol::sendFile(sizes[i], QStringLiteral("file %1.dat").arg(i));
        QTRY_VERIFY_WITH_TIMEOUT(side.stream->sent().indexOf(offer, at) >= 0, 10000);
        const qsizetype offerAt = side.stream->sent().indexOf(offer, at);
        // Between one file and the next offer, only chat: no other offer.
        QVERIFY(!side.stream->sent().mid(at, offerAt - at).contains("[SENDFILE]"));
        at = offerAt + offer.size();
        // Both chat while the offer waits; ours waits behind the file.
        QVERIFY(
            peerSays(side, Protocol::message(QStringLiteral("Bob"), QStringLiteral("b%1").arg(i))));
        QVERIFY(side.session->send(QStringLiteral("a%1").arg(i)));
        QCOMPARE(side.stream->sent().size(), at);
        QVERIFY(
            peerSays(side, refused.contains(i) ? Protocol::sendFileNo() : Protocol::sendFileYes()));
        if (!refused.contains(i)) {
            QTRY_VERIFY_WITH_TIMEOUT(side.stream->sent().size() >= at + sizes[i], 10000);
            QVERIFY2(side.stream->sent().mid(at, sizes[i]) == contents[i],
                     qPrintable(QString::number(i)));
            at += sizes[i];
        }
        // Our line follows the file's last byte (or the refusal).
        QTRY_VERIFY(side.stream->sent().indexOf(QStringLiteral("a%1").arg(i).toUtf8(), at) >= 0);
    }
    QTRY_COMPARE(side.session->transferForTests().sending(), FileTransfer::Sending::Idle);
    const QList<SendQueue::Entry>& entries = side.session->transferForTests().queue().entries();
    QCOMPARE(entries.size(), sizes.size());
    for (int i = 0; i < entries.size(); ++i)
        QCOMPARE(entries[i].state,
                 refused.contains(i) ? SendQueue::State::Refused : SendQueue::State::Done);
    for (int i : refused)
        QVERIFY(side.status.contains(QStringLiteral("\r\n*** ") +
                                     TransferText::refusedQueued(entries[i].name)));
    QStringList fromBob;
    for (int i = 0; i < sizes.size(); ++i)
        fromBob << QStringLiteral("Bob|b%1").arg(i);
    QCOMPARE(side.chats, fromBob);
    QCOMPARE(side.dialogs.asked.size(), 0);
    QCOMPARE(side.session->phase(), Session::Phase::Connected);
}

QTEST_GUILESS_MAIN(TestSession)
#include "tst_session.moc"
