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

// A conversation whose file data may be held back, as a transfer's writer
// holds it while its blocks wait.
class HoldingConversation final : public Conversation {
public:
    using Conversation::Conversation;
    bool hold = false;
    void letGo() {
        hold = false;
        fileDataRoom();
    }

protected:
    bool fileDataWaits() const override { return hold; }
};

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
    HoldingConversation conversation{stream, dialogs, clock, options, 0};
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
    void questionAnsweredLater_data();
    void questionAnsweredLater();
    void markedKeyIsVerifiedNextTime();
    void otherNickname_data();
    void otherNickname();
    void newNicknameOnlyAfterAClash();
    void lookAlikeOfOurNicknameOnThePlainWire_data();
    void lookAlikeOfOurNicknameOnThePlainWire();
    void lookAlikeOfOurNicknameInASession_data();
    void lookAlikeOfOurNicknameInASession();
    void longChatLineShowsItsFirstPart_data();
    void longChatLineShowsItsFirstPart();
    void emptyMessageFrameShowsNothing();
    void brokenRulesEndTheSession_data();
    void brokenRulesEndTheSession();
    void tooLongForAFrameIsTold();
    void hostWithoutEncryption();
    void fileDataWaitsForRoom();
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

// The questions never wait inside a call: the box stays open while the event
// loop runs, its answer acts when it comes, and a box of a connection that
// ends first is closed and never answered.
void TestFramedConversation::questionAnsweredLater_data() {
    QTest::addColumn<bool>("changedKey"); // else our nickname is in use at the host
    QTest::addColumn<int>("end");         // 0: answered; 1: the peer closes; 2: we say goodbye

    QTest::newRow("changed key, answered") << true << 0;
    QTest::newRow("changed key, program ends") << true << 2;
    QTest::newRow("nickname, answered") << false << 0;
    QTest::newRow("nickname, peer closes") << false << 1;
    QTest::newRow("nickname, program ends") << false << 2;
}

void TestFramedConversation::questionAnsweredLater() {
    QFETCH(bool, changedKey);
    QFETCH(int, end);
    Us us;
    us.dialogs.answerLater = true;
    if (changedKey)
        QVERIFY(us.verified.mark(QStringLiteral("Bob"), kEveKey));
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")) +
                      (changedKey ? QByteArray() : Framed::message(Protocol::errNickInUse())) +
                      chat(QStringLiteral("Bob"), QStringLiteral("one")));
    const auto asked =
        changedKey ? Conversation::Asking::ChangedKey : Conversation::Asking::AnotherNick;
    QTRY_COMPARE(us.conversation.asking(), asked);
    if (!changedKey) // what came behind a changed key waits
        QVERIFY(us.settled());
    QCOMPARE(us.dialogs.openCount(), 1);
    // Lines go on behind the nickname's question, and wait behind the key's.
    QCOMPARE(us.chats, changedKey ? QStringList() : QStringList{QStringLiteral("Bob|one")});
    us.stream.takeSent();

    if (end == 0) {
        us.dialogs.messageAnswers << Dialogs::Answer::Continue;
        us.dialogs.inputAnswers << QStringLiteral("Ann2");
        QVERIFY(us.dialogs.answerOpen());
        QCOMPARE(us.conversation.asking(), Conversation::Asking::Nothing);
        QVERIFY(us.settled());
        QCOMPARE(us.chats, QStringList{QStringLiteral("Bob|one")});
        QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
        if (!changedKey)
            QCOMPARE(Framed::messages(Framed::read(us.stream.takeSent())),
                     QList<QByteArray>{Protocol::join(QStringLiteral("Ann2"))});
        return;
    }
    if (end == 1)
        us.stream.closeByPeer();
    else
        us.conversation.goodbye();
    QTRY_COMPARE(us.dialogs.openCount(), 0);
    QCOMPARE(us.conversation.asking(), Conversation::Asking::Nothing);
    QVERIFY(!us.conversation.isConnected());
    // Nothing is left to answer, and nothing more is sent but the goodbye.
    us.dialogs.messageAnswers << Dialogs::Answer::Continue;
    us.dialogs.inputAnswers << QStringLiteral("Ann2");
    QVERIFY(!us.dialogs.answerOpen());
    QCoreApplication::processEvents();
    QVERIFY(!Framed::messages(Framed::read(us.stream.sent()))
                 .contains(Protocol::join(QStringLiteral("Ann2"))));
    QCOMPARE(us.dialogs.count(FakeDialogs::Asked::Kind::Message) +
                 us.dialogs.count(FakeDialogs::Asked::Kind::Input),
             1);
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

void TestFramedConversation::lookAlikeOfOurNicknameOnThePlainWire_data() {
    QTest::addColumn<QString>("nick");
    QTest::addColumn<bool>("ours"); // taken for our own "Ann"
    QTest::newRow("ours") << QStringLiteral("Ann") << true;
    QTest::newRow("zero-width space") << QStringLiteral("Ann\u200B") << true;
    QTest::newRow("upper case") << QStringLiteral("ANN") << true;
    QTest::newRow("Cyrillic A") << QStringLiteral("\u0410nn") << true;
    QTest::newRow("full-width") << QStringLiteral("\uFF21\uFF4E\uFF4E") << true;
    QTest::newRow("bidirectional isolates") << QStringLiteral("\u2066Ann\u2069") << true;
    QTest::newRow("another name") << QStringLiteral("Anne") << false;
}

// A plain peer's message under a nickname that looks like ours is marked as
// the peer's, and its join under one is refused as a clash.
void TestFramedConversation::lookAlikeOfOurNicknameOnThePlainWire() {
    QFETCH(QString, nick);
    QFETCH(bool, ours);
    Us us;
    us.conversation.setRole(Conversation::Role::Host);
    us.conversation.start();
    us.stream.knock();
    QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
    us.conversation.ParseData(Protocol::join(nick));
    us.conversation.ParseData(Protocol::message(nick, QStringLiteral("hi")));
    QVERIFY(us.settled());
    const QString mark = QLatin1String(Conversation::NotYouMark);
    QCOMPARE(us.chats, QStringList{nick + (ours ? mark : QString()) + QStringLiteral("|hi")});
    QCOMPARE(us.stream.sent().contains(Protocol::errNickInUse()), ours);
    QCOMPARE(us.status.contains(StatusText::joined(nick)), !ours);
}

void TestFramedConversation::lookAlikeOfOurNicknameInASession_data() {
    QTest::addColumn<QString>("hello");
    QTest::addColumn<QString>("rename"); // the join after our refusal; empty: none
    QTest::addColumn<QString>("outcome");
    QTest::newRow("upper case, then another name")
        << QStringLiteral("ANN") << QStringLiteral("Bob") << "joined";
    QTest::newRow("Cyrillic A, then upper case")
        << QStringLiteral("\u0410nn") << QStringLiteral("ANN") << "refused again";
    QTest::newRow("upper case, then a zero-width space")
        << QStringLiteral("ANN") << QStringLiteral("Ann\u200B") << "ended";
    QTest::newRow("upper case, then a soft hyphen")
        << QStringLiteral("ANN") << QStringLiteral("Bo\u00ADb") << "ended";
    QTest::newRow("a zero-width space in the Hello")
        << QStringLiteral("Ann\u200B") << QString() << "ended";
    QTest::newRow("a family is a fair nickname")
        << QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467") << QString() << "joined";
}

// In an encrypted session a nickname that looks like ours is refused as a
// clash, and one that holds what cannot be seen ends the session, in the
// Hello or in the rename after a clash.
void TestFramedConversation::lookAlikeOfOurNicknameInASession() {
    QFETCH(QString, hello);
    QFETCH(QString, rename);
    QFETCH(QString, outcome);
    Us us;
    us.host(kBobKey);
    QByteArray bytes = Framed::helloAsWritten(hello) + Framed::message(Protocol::join(hello));
    if (!rename.isEmpty())
        bytes += Framed::message(Protocol::join(rename));
    us.stream.receive(bytes);
    QVERIFY(us.settled());
    const QString joined = StatusText::joined(rename.isEmpty() ? hello : rename);
    QList<QByteArray> sent;
    QVERIFY(us.sentAfterHello(&sent));
    const qsizetype refusals = sent.count(Protocol::errNickInUse());
    if (outcome == QLatin1String("ended")) {
        QCOMPARE(us.conversation.phase(), Conversation::Phase::Idle);
        QVERIFY2(us.status.last().contains(QStringLiteral("invisible or format characters")),
                 qPrintable(us.status.last()));
        QVERIFY(!us.status.contains(joined));
    } else {
        QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
        QCOMPARE(us.status.contains(joined), outcome == QLatin1String("joined"));
        QCOMPARE(refusals,
                 (rename.isEmpty() ? 0 : 1) + (outcome == QLatin1String("joined") ? 0 : 1));
    }
}

void TestFramedConversation::longChatLineShowsItsFirstPart_data() {
    QTest::addColumn<bool>("framed");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    QTest::addColumn<qsizetype>("piece"); // plain: bytes a read, the line quiet between; 0: whole

    constexpr qsizetype limit = Receiver::DefaultMaxMessageBytes;
    const QString bob = QStringLiteral("Bob");
    const QString twoMiB(2 * 1024 * 1024, u'x');
    QTest::newRow("plain, 2 MiB whole") << false << bob << twoMiB << qsizetype(0);
    QTest::newRow("plain, 2 MiB in pieces a pause apart")
        << false << bob << twoMiB << qsizetype(64 * 1024);
    QTest::newRow("plain, one byte over")
        << false << bob << QString(limit - 13, u'x') << qsizetype(0);
    // "[MESSAGE] Bobb:" is 15 bytes: the limit falls inside an "é".
    QTest::newRow("plain, cut inside a character")
        << false << QStringLiteral("Bobb") << QString(limit / 2 + 100, QChar(0xE9))
        << qsizetype(100000);
    // A frame holds 2 MiB at most, the Message tag and nickname with it.
    QTest::newRow("framed, as long as a frame may be")
        << true << bob << QString(Frames::DefaultMaxPayload - 14, u'x') << qsizetype(0);
    QTest::newRow("framed, one byte over")
        << true << bob << QString(limit - 13, u'x') << qsizetype(0);
    QTest::newRow("framed, cut inside a character")
        << true << QStringLiteral("Bobb") << QString(limit / 2 + 100, QChar(0xE9)) << qsizetype(0);
}

// A chat message longer than a message may be shows its first part, then a
// line that tells how much of it is not shown; nothing of it is called "not
// a message", and what follows is shown as ever.
void TestFramedConversation::longChatLineShowsItsFirstPart() {
    QFETCH(bool, framed);
    QFETCH(QString, nick);
    QFETCH(QString, text);
    QFETCH(qsizetype, piece);
    Us us;
    const QByteArray line = Protocol::message(nick, text);
    const QByteArray after = Protocol::message(nick, QStringLiteral("after"));
    if (framed) {
        us.connectTo(kBobKey);
        us.stream.receive(Framed::hello(nick) + Framed::message(line) + Framed::message(after));
    } else {
        us.conversation.setRole(Conversation::Role::Host);
        us.conversation.start();
        us.stream.knock();
        const QByteArray bytes = Protocol::join(nick) + line;
        for (qsizetype at = 0; at<bytes.size(); at += piece> 0 ? piece : bytes.size()) {
            us.stream.receive(bytes.mid(at, piece > 0 ? piece : -1));
            QVERIFY(us.settled());
            // Quiet, for less than a late segment takes: what came is handed on.
            us.clock.now += 100;
            us.conversation.checkQuiet();
        }
        us.stream.receive(after);
        QVERIFY(us.settled());
        us.clock.now += 1000;
        us.conversation.checkQuiet();
    }
    QVERIFY(us.settled());
    // The first part: as much of the text as the limit holds, whole characters.
    const qsizetype header = qsizetype(qstrlen("[MESSAGE] ")) + nick.toUtf8().size() + 1;
    const qsizetype charBytes = text.at(0).unicode() < 0x80 ? 1 : 2;
    const qsizetype shown = (Receiver::DefaultMaxMessageBytes - header) / charBytes;
    const qint64 rest = line.size() - header - shown * charBytes;
    QCOMPARE(us.chats,
             (QStringList{nick + u'|' + text.left(shown), nick + QStringLiteral("|after")}));
    const QStringList told = us.status.filter(QStringLiteral("*** The rest"));
    QCOMPARE(told, QStringList{StatusText::restNotShown(rest)});
    QCOMPARE(StatusText::restNotShown(rest),
             QStringLiteral("\r\n*** The rest of this message (%1 byte%2) was longer than a "
                            "message may be and is not shown")
                 .arg(rest)
                 .arg(rest == 1 ? "" : "s"));
    QVERIFY2(us.status.filter(QStringLiteral("not a message")).isEmpty(),
             qPrintable(us.status.join(u'|')));
    QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
}

void TestFramedConversation::emptyMessageFrameShowsNothing() {
    Us us;
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")) + Framed::message(QByteArray()) +
                      chat(QStringLiteral("Bob"), QStringLiteral("hi")) +
                      Framed::message("no tag at all"));
    QVERIFY(us.settled());
    QCOMPARE(us.chats, QStringList{QStringLiteral("Bob|hi")});
    // What is no message is still told, and only that.
    QCOMPARE(us.status.filter(QStringLiteral("Ignored")), QStringList{StatusText::ignored(13)});
    QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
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

void TestFramedConversation::fileDataWaitsForRoom() {
    Us us;
    us.connectTo(kBobKey);
    us.stream.receive(Framed::hello(QStringLiteral("Bob")));
    QVERIFY(us.settled());
    QByteArray got;
    QObject::connect(&us.conversation, &Conversation::fileDataReceived, &us.conversation,
                     [&](const QByteArray& bytes) { got += bytes; });
    us.conversation.receiver().expectFileBytes(10);
    us.conversation.hold = true;
    us.stream.receive(Framed::fileData("01234") +
                      chat(QStringLiteral("Bob"), QStringLiteral("mid")) +
                      Framed::fileData("56789"));
    QTRY_VERIFY(us.conversation.backlogged());
    // The turns in which it would have been handed on go by: nothing is, nor
    // what follows it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QVERIFY(got.isEmpty());
    QVERIFY(!us.chats.contains(QStringLiteral("Bob|mid")));
    us.conversation.letGo();
    QVERIFY(us.settled());
    QCOMPARE(got, QByteArray("0123456789"));
    QCOMPARE(us.chats.last(), QStringLiteral("Bob|mid"));
    QCOMPARE(us.conversation.phase(), Conversation::Phase::Connected);
}

QTEST_GUILESS_MAIN(TestFramedConversation)
#include "tst_framedconversation.moc"
