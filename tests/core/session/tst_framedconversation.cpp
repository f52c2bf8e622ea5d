// The conversation inside an encrypted session, against a peer written by
// hand on a stream in memory: messages framed by their length (whole however
// they are cut, shown at once with no quiet time), the check of the peer's key
// under its Hello's nickname before anything is shown or sent, messages under
// another nickname refused, and every break of the session's rules ending it
// with a status line.

#include "core/crypto/SafetyCode.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/MemoryStream.h"
#include "core/session/Conversation.h"
#include "core/settings/Options.h"
#include "core/wire/Protocol.h"
#include "support/FakeDialogs.h"
#include "support/Framed.h"
#include "support/ManualClock.h"
#include "text/StatusText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stand-ins for public keys: the session only compares and hashes them.
const QByteArray kOwnKey = "Ann's public key";
const QByteArray kBobKey = "Bob's public key";
const QByteArray kEveKey = "Eve's public key, under Bob's nickname";

QByteArray chat(const QString& nick, const QString& text) {
    return Framed::message(Protocol::message(nick, text));
}

// Our side: a conversation on a stream in memory, with what it tells as the
// transcript would get it.
struct Us {
    explicit Us(const QString& nick = QStringLiteral("Ann")) {
        Options own;
        own.nickName = nick;
        options.set(own);
        conversation.setIdentity(kOwnKey, &verified);
        QObject::connect(&conversation, &Conversation::chatLine, &conversation,
                         [this](const QString& n, const QString& text) {
                             chats << n + QLatin1Char('|') + text;
                         });
        QObject::connect(&conversation, &Conversation::chatLineGrown, &conversation,
                         [this](const QString&, qsizetype keep, const QString& added) {
                             QString& last = chats.last();
                             last.truncate(last.indexOf(u'|') + 1 + keep);
                             last += added;
                         });
        QObject::connect(&conversation, &Conversation::status, &conversation,
                         [this](const StatusEvent& event) { status << StatusText::line(event); });
    }

    void connectTo(const QByteArray& peerKey) {
        stream.setEncrypted(peerKey);
        conversation.setRole(Conversation::Role::Client);
        conversation.start(QStringLiteral("192.0.2.7"));
        stream.answer();
    }
    void host(const QByteArray& peerKey) {
        stream.setEncrypted(peerKey);
        conversation.setRole(Conversation::Role::Host);
        conversation.start();
        stream.knock();
    }

    // Runs the event loop until nothing received waits to be shown.
    bool settled() {
        return QTest::qWaitFor(
            [this] { return !conversation.backlogged() && !conversation.unreadWaiting(); }, 20000);
    }
    // The protocol messages we sent after our Hello; false when the first
    // frame was no Hello of ours.
    bool sentAfterHello(QList<QByteArray>* messages) {
        const QList<Frame> frames = Framed::read(stream.sent());
        Hello hello;
        if (frames.isEmpty() || frames.first().type != FrameType::Hello ||
            !Frames::decodeHello(frames.first().payload, &hello) ||
            hello.nickname != options.value().nickName)
            return false;
        *messages = Framed::messages(frames);
        return frames.size() == messages->size() + 1;
    }

    QTemporaryDir dir;
    FakeDialogs dialogs;
    ManualClock clock;
    LiveOptions options;
    MemoryStream stream;
    VerifiedPeers verified{dir.filePath(QString::fromLatin1(VerifiedPeers::FileName))};
    Conversation conversation{stream, dialogs, clock, options, 0};
    QStringList chats;
    QStringList status;
};

QString codeLine(const QByteArray& peerKey) {
    return StatusText::encrypted(SafetyCode::compute(kOwnKey, peerKey));
}

} // namespace

class TestFramedConversation : public QObject {
    Q_OBJECT
private slots:
    void wholeAtOnceHoweverCut_data();
    void wholeAtOnceHoweverCut();
    void peerChecked_data();
    void peerChecked();
    void heldWhileAskedThenShownInOrder();
    void markedKeyIsVerifiedNextTime();
    void otherNickname_data();
    void otherNickname();
    void newNicknameOnlyAfterAClash();
    void brokenRulesEndTheSession_data();
    void brokenRulesEndTheSession();
    void tooLongForAFrameIsTold();
    void hostWithoutEncryption();
};

void TestFramedConversation::wholeAtOnceHoweverCut_data() {
    const qsizetype hello = Framed::hello(QStringLiteral("Bob")).size();
    const qsizetype first = chat(QStringLiteral("Bob"), QStringLiteral("hello there")).size();
    QTest::addColumn<qsizetype>("cut");
    QTest::newRow("whole") << qsizetype(0);
    QTest::newRow("in the Hello's header") << qsizetype(2);
    QTest::newRow("in the Hello") << hello - 1;
    QTest::newRow("after the Hello") << hello;
    QTest::newRow("after the type") << hello + 1;
    QTest::newRow("in the length") << hello + 3;
    QTest::newRow("after the header") << hello + Frames::HeaderBytes;
    QTest::newRow("in the tag") << hello + Frames::HeaderBytes + 4;
    QTest::newRow("in the text") << hello + first - 4;
    QTest::newRow("one byte short") << hello + first - 1;
    QTest::newRow("between two messages") << hello + first;
    QTest::newRow("in the second message") << hello + first + 9;
}

void TestFramedConversation::wholeAtOnceHoweverCut() {
    QFETCH(qsizetype, cut);
    Us us;
    us.connectTo(kBobKey);
    const QList<QByteArray> frames = {
        Framed::hello(QStringLiteral("Bob")),
        chat(QStringLiteral("Bob"), QStringLiteral("hello there")),
        chat(QStringLiteral("Bob"), QStringLiteral("line one\r\nline two")),
    };
    const QByteArray bytes = frames.join();
    const QStringList expected = {QStringLiteral("Bob|hello there"),
                                  QStringLiteral("Bob|line one\r\nline two")};
    // Whatever is whole in the first piece is shown before the rest comes,
    // and no time passes at all: nothing waits for the line to go quiet.
    if (cut > 0) {
        us.stream.receive(bytes.left(cut));
        QVERIFY(us.settled());
        qsizetype end = 0;
        int whole = -1; // the Hello is no chat
        for (const QByteArray& f : frames) {
            end += f.size();
            whole += end <= cut ? 1 : 0;
        }
        QCOMPARE(us.chats, expected.mid(0, std::max(whole, 0)));
    }
    us.stream.receive(bytes.mid(cut));
    QVERIFY(us.settled());
    QCOMPARE(us.chats, expected);
    QCOMPARE(us.clock.now, qint64(1000));
    QCOMPARE(us.conversation.security(), Conversation::Security::EncryptedNotVerified);
}

void TestFramedConversation::peerChecked_data() {
    QTest::addColumn<QByteArray>("verifiedKey"); // Bob's as the file holds it; empty: none
    QTest::addColumn<int>("answer");             // to the warning; -1: closed, the default
    QTest::addColumn<QString>("line");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("goesOn");
    QTest::addColumn<int>("security");

    using S = Conversation::Security;
    const int none = -1;
    const QString changed = StatusText::keyChangedDisconnected(QStringLiteral("Bob"));
    QTest::newRow("unknown") << QByteArray() << none << codeLine(kBobKey) << false << true
                             << int(S::EncryptedNotVerified);
    QTest::newRow("verified") << kBobKey << none
                              << QStringLiteral("\r\n*** Encrypted with Bob's verified key")
                              << false << true << int(S::EncryptedVerified);
    QTest::newRow("changed, Disconnect") << kEveKey << int(Dialogs::Answer::Disconnect) << changed
                                         << true << false << int(S::NotEncrypted);
    QTest::newRow("changed, box closed")
        << kEveKey << none << changed << true << false << int(S::NotEncrypted);
    QTest::newRow("changed, Continue")
        << kEveKey << int(Dialogs::Answer::Continue) << codeLine(kBobKey) << true << true
        << int(S::EncryptedNotVerified);
}

void TestFramedConversation::peerChecked() {
    QFETCH(QByteArray, verifiedKey);
    QFETCH(int, answer);
    QFETCH(QString, line);
    QFETCH(bool, asked);
    QFETCH(bool, goesOn);
    QFETCH(int, security);

    Us us;
    if (!verifiedKey.isEmpty())
        QVERIFY(us.verified.mark(QStringLiteral("Bob"), verifiedKey));
    if (answer >= 0)
        us.dialogs.messageAnswers << Dialogs::Answer(answer);
    // The peer presents Bob's key; the "changed" rows verified another one
    // under his nickname.
    QSignalSpy offers(&us.conversation, &Conversation::offerReceived);
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")) +
                      chat(QStringLiteral("Bob"), QStringLiteral("hi")) +
                      Framed::message(Protocol::sendFile(3, QStringLiteral("a.txt"))));
    QVERIFY(us.settled());
    QTRY_COMPARE(us.status.last(), line);

    QCOMPARE(us.dialogs.count(FakeDialogs::Asked::Kind::Message), asked ? 1 : 0);
    if (asked) {
        const FakeDialogs::Asked& box = us.dialogs.asked.first();
        QVERIFY2(
            box.text.startsWith(QStringLiteral("Bob's key has changed since you verified it. ")),
            qPrintable(box.text));
        QCOMPARE(box.buttons, Dialogs::Buttons::DisconnectContinue);
        QCOMPARE(box.icon, Dialogs::Icon::Warning);
    }
    QList<QByteArray> sent;
    QVERIFY(us.sentAfterHello(&sent));
    if (goesOn) {
        QCOMPARE(us.chats, QStringList{QStringLiteral("Bob|hi")});
        QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
        QCOMPARE(sent.first(), Protocol::join(QStringLiteral("Ann")));
        // The offer behind the chat was read too.
        QCOMPARE(offers.size(), 1);
    } else {
        // Nothing from that peer shown, nothing of ours sent but the Hello.
        QVERIFY(us.chats.isEmpty());
        QCOMPARE(sent, QList<QByteArray>{});
        QCOMPARE(us.conversation.phase(), Conversation::Phase::Idle);
        QCOMPARE(us.stream.State(), int(Stream::Closed));
        QCOMPARE(offers.size(), 0);
        for (const QString& s : us.status)
            QVERIFY2(!s.contains(QStringLiteral("Safety code")), qPrintable(s));
    }
    QCOMPARE(int(us.conversation.security()), security);
}

void TestFramedConversation::heldWhileAskedThenShownInOrder() {
    Us us;
    QVERIFY(us.verified.mark(QStringLiteral("Bob"), kEveKey));
    us.dialogs.messageAnswers << Dialogs::Answer::Continue;
    QStringList shownWhileAsked;
    QList<QByteArray> sentWhileAsked;
    bool sentAHelloOnly = false;
    us.dialogs.whileOpen = [&] {
        // More comes while the box is open, and the user types a line.
        us.stream.receive(chat(QStringLiteral("Bob"), QStringLiteral("two")) +
                          chat(QStringLiteral("Bob"), QStringLiteral("three")));
        us.conversation.sendChat(QStringLiteral("typed meanwhile"));
        shownWhileAsked = us.chats;
        sentAHelloOnly = us.sentAfterHello(&sentWhileAsked);
    };
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")) +
                      chat(QStringLiteral("Bob"), QStringLiteral("one")));
    QTRY_COMPARE(us.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QVERIFY(us.settled());
    QVERIFY(shownWhileAsked.isEmpty());
    QVERIFY(sentAHelloOnly);
    QCOMPARE(sentWhileAsked, QList<QByteArray>{});
    QCOMPARE(us.chats, (QStringList{QStringLiteral("Bob|one"), QStringLiteral("Bob|two"),
                                    QStringLiteral("Bob|three")}));
    QList<QByteArray> sent;
    QVERIFY(us.sentAfterHello(&sent));
    QCOMPARE(sent, (QList<QByteArray>{
                       Protocol::join(QStringLiteral("Ann")),
                       Protocol::message(QStringLiteral("Ann"), QStringLiteral("typed meanwhile")),
                   }));
}

void TestFramedConversation::markedKeyIsVerifiedNextTime() {
    Us us;
    QString error;
    // Nothing to mark without an encrypted session.
    QVERIFY(!us.conversation.markVerified(&error));
    QVERIFY(!error.isEmpty());
    QSignalSpy changes(&us.conversation, &Conversation::securityChanged);
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")));
    QVERIFY(us.settled());
    QCOMPARE(us.conversation.safetyCode(), SafetyCode::compute(kOwnKey, kBobKey));
    QCOMPARE(us.conversation.peerNick(), QStringLiteral("Bob"));
    QVERIFY2(us.conversation.markVerified(&error), qPrintable(error));
    QCOMPARE(us.conversation.security(), Conversation::Security::EncryptedVerified);
    QCOMPARE(us.status.last(), QStringLiteral("\r\n*** Encrypted with Bob's verified key"));
    QCOMPARE(us.verified.state(QStringLiteral("Bob"), kBobKey), VerifiedPeers::State::Verified);

    us.conversation.disconnect();
    QCOMPARE(us.conversation.security(), Conversation::Security::NotEncrypted);
    QVERIFY(us.conversation.safetyCode().isEmpty());
    // Read again from its file, as the next start of the program reads it.
    VerifiedPeers reread(us.dir.filePath(QString::fromLatin1(VerifiedPeers::FileName)));
    QVERIFY(reread.load());
    us.conversation.setIdentity(kOwnKey, &reread);
    us.stream.takeSent();
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")));
    QVERIFY(us.settled());
    QCOMPARE(us.status.last(), QStringLiteral("\r\n*** Encrypted with Bob's verified key"));
    QCOMPARE(changes.size(), 5); // not verified, verified, plain, not verified, verified
    QCOMPARE(changes.last().first().value<Conversation::Security>(),
             Conversation::Security::EncryptedVerified);
}

void TestFramedConversation::otherNickname_data() {
    QTest::addColumn<QString>("helloNick");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown"); // the chat line; empty: refused

    const QString bob = QStringLiteral("Bob");
    QTest::newRow("chat as another")
        << bob << Protocol::message(QStringLiteral("eve"), QStringLiteral("hi")) << QString();
    QTest::newRow("chat as a longer name")
        << bob << Protocol::message(QStringLiteral("Bobby"), QStringLiteral("hi")) << QString();
    QTest::newRow("chat without a nickname") << bob << QByteArray("[MESSAGE] hi") << QString();
    QTest::newRow("join as another") << bob << Protocol::join(QStringLiteral("eve")) << QString();
    QTest::newRow("leave as another") << bob << Protocol::leave(QStringLiteral("eve")) << QString();
    QTest::newRow("a colon in the text")
        << bob << Protocol::message(bob, QStringLiteral("x:y")) << QStringLiteral("Bob|x:y");
    QTest::newRow("a colon in the nickname")
        << QStringLiteral("B:ob") << Protocol::message(QStringLiteral("B:ob"), QStringLiteral("hi"))
        << QStringLiteral("B:ob|hi");
}

void TestFramedConversation::otherNickname() {
    QFETCH(QString, helloNick);
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    Us us;
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(helloNick) + Framed::message(message) +
                      chat(helloNick, QStringLiteral("after")));
    QVERIFY(us.settled());
    const QString after = helloNick + QStringLiteral("|after");
    if (shown.isEmpty()) {
        QCOMPARE(us.chats, QStringList{after});
        QVERIFY2(us.status.contains(StatusText::otherNickRefused(
                     helloNick, message.startsWith("[MESSAGE]")
                                    ? Protocol::readMessage(message.mid(10)).nick
                                    : Protocol::readNick(message.mid(message.indexOf(' ') + 1)))),
                 qPrintable(us.status.join(u'|')));
    } else {
        QCOMPARE(us.chats, (QStringList{shown, after}));
    }
    // Refused, not ended: nor did a refused leave end it.
    QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
}

void TestFramedConversation::newNicknameOnlyAfterAClash() {
    // The client's Hello carries our own nickname: the host refuses it, and
    // the client's next "[JOIN] " may carry the nickname chosen instead.
    Us us;
    us.host(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Ann")) +
                      Framed::message(Protocol::join(QStringLiteral("Ann"))));
    QVERIFY(us.settled());
    QList<QByteArray> sent;
    QVERIFY(us.sentAfterHello(&sent));
    QCOMPARE(sent, QList<QByteArray>{Protocol::errNickInUse()});
    us.stream.receive(Framed::message(Protocol::join(QStringLiteral("Ann2"))) +
                      chat(QStringLiteral("Ann2"), QStringLiteral("now me")) +
                      chat(QStringLiteral("Ann"), QStringLiteral("old name")) +
                      Framed::message(Protocol::join(QStringLiteral("Ann3"))));
    QVERIFY(us.settled());
    QCOMPARE(us.chats, QStringList{QStringLiteral("Ann2|now me")});
    QVERIFY(us.status.contains(StatusText::joined(QStringLiteral("Ann2"))));
    QVERIFY(us.status.contains(
        StatusText::otherNickRefused(QStringLiteral("Ann2"), QStringLiteral("Ann"))));
    QCOMPARE(us.status.last(),
             StatusText::otherNickRefused(QStringLiteral("Ann2"), QStringLiteral("Ann3")));
    QCOMPARE(us.conversation.peerNick(), QStringLiteral("Ann2"));
}

void TestFramedConversation::brokenRulesEndTheSession_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("shownFirst");

    const QByteArray hello = Framed::hello(QStringLiteral("Bob"));
    const QByteArray hi = chat(QStringLiteral("Bob"), QStringLiteral("hi"));
    QTest::newRow("a length over the bound")
        << hello + hi + QByteArray::fromHex("027fffffff") + "abc" << 1;
    QTest::newRow("an unreadable Hello") << Framed::frame(FrameType::Hello, "\x05"
                                                                            "ab")
                                         << 0;
    QTest::newRow("an empty Hello") << Framed::frame(FrameType::Hello, {}) << 0;
    QTest::newRow("a second Hello") << hello + hi + hello + hi << 1;
    QTest::newRow("a message before the Hello") << hi + hello << 0;
    QTest::newRow("file data not asked for") << hello + hi + Framed::fileData("xyz") + hi << 1;
}

void TestFramedConversation::brokenRulesEndTheSession() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, shownFirst);
    Us us;
    us.connectTo(kBobKey);
    us.stream.receive(bytes);
    QTRY_COMPARE(us.conversation.phase(), Conversation::Phase::Idle);
    QVERIFY(us.settled());
    QCOMPARE(us.chats.size(), shownFirst);
    QVERIFY2(us.status.last().startsWith(QStringLiteral(
                 "\r\n*** Disconnected: the peer broke the rules of the encrypted session (")),
             qPrintable(us.status.last()));
    QCOMPARE(us.stream.State(), int(Stream::Closed));
    QCOMPARE(us.conversation.security(), Conversation::Security::NotEncrypted);
    // Not even a goodbye went out.
    QList<QByteArray> sent;
    QVERIFY(us.sentAfterHello(&sent));
    for (const QByteArray& m : sent)
        QVERIFY2(!m.startsWith(Protocol::TagLeave), m.constData());
}

void TestFramedConversation::tooLongForAFrameIsTold() {
    Us us;
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")));
    QVERIFY(us.settled());
    const QString tooLong(Frames::DefaultMaxPayload, u'x');
    QVERIFY(!us.conversation.sendChat(tooLong));
    QCOMPARE(us.status.last(), StatusText::tooLongToSend(Frames::DefaultMaxPayload));
    // What fits goes, framed, the connection unharmed.
    QVERIFY(us.conversation.sendChat(QStringLiteral("short")));
    QList<QByteArray> sent;
    QVERIFY(us.sentAfterHello(&sent));
    QCOMPARE(sent.last(), Protocol::message(QStringLiteral("Ann"), QStringLiteral("short")));
    QCOMPARE(sent.size(), 2); // the join, the short line
}

void TestFramedConversation::hostWithoutEncryption() {
    Us us;
    us.stream.setEncrypted(kBobKey);
    us.conversation.start(QStringLiteral("192.0.2.7"));
    us.stream.fail(QStringLiteral("The host did not answer the handshake"),
                   Stream::NotEncryptedError);
    QCOMPARE(us.status.last(), QStringLiteral("\r\n*** The host does not offer encryption. "
                                              "Untick Encrypt to talk to it in the clear."));
    QCOMPARE(us.conversation.phase(), Conversation::Phase::Idle);
    QVERIFY(us.stream.sent().isEmpty());
}

QTEST_GUILESS_MAIN(TestFramedConversation)
#include "tst_framedconversation.moc"
