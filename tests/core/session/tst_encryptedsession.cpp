// Two sessions in an encrypted conversation, on streams in memory joined to
// each other (or one session and a peer written by hand): chat and files both
// ways, chat going on while a file is under way, the same safety code on both
// sides, and a man in the middle, who gives each side another code and, once
// the real key is verified, is stopped before anything is shown or sent.

#include "core/crypto/SafetyCode.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Identity.h"
#include "core/platform/MemoryStream.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/transfer/TransferPanel.h"
#include "core/wire/Protocol.h"
#include "support/FakeDialogs.h"
#include "support/Framed.h"
#include "support/ManualClock.h"
#include "support/QuietPanel.h"
#include "support/SessionPair.h"
#include "support/TestFiles.h"
#include "text/StatusText.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// Twenty sizes, the empty file twice among them, around the frame's chunk.
QList<qsizetype> queueSizes() {
    const qsizetype chunk = Frames::FileChunkBytes;
    return {0,      1,    17,    chunk - 1, chunk,      chunk + 1, 3 * chunk + 5,
            0,      1000, 65536, 200000,    2,          chunk / 2, 5 * chunk,
            123456, 7,    4096,  chunk * 2, 300 * 1024, 11};
}

} // namespace

class TestEncryptedSession : public QObject {
    Q_OBJECT
private slots:
    void chatBothWays();
    void fileBothWays();
    void queueOfFilesWhileBothChat();
    void chatBetweenTheFilesPieces();
    void fileDataBeyondTheOffer();
    void manInTheMiddle();
    void lookAlikeUnderAnotherKey_data();
    void lookAlikeUnderAnotherKey();
    void stateFollowsTheConnection_data();
    void stateFollowsTheConnection();
};

void TestEncryptedSession::chatBothWays() {
    Pair pair;
    QSignalSpy annState(pair.ann.session.get(), &Session::securityChanged);
    pair.connect();
    QVERIFY(pair.settled());
    QTRY_VERIFY(pair.ann.status.contains(StatusText::joined(QStringLiteral("Bob"))));

    // Both show the same code, from both keys.
    const QString code = SafetyCode::compute(pair.ann.ownKey, pair.bob.ownKey);
    QCOMPARE(pair.ann.session->safetyCode(), code);
    QCOMPARE(pair.bob.session->safetyCode(), code);
    QVERIFY(pair.ann.status.contains(StatusText::encrypted(code)));
    QVERIFY(pair.bob.status.contains(StatusText::encrypted(code)));
    QCOMPARE(pair.ann.session->peerNick(), QStringLiteral("Bob"));
    QCOMPARE(pair.bob.session->peerNick(), QStringLiteral("Ann"));
    QCOMPARE(pair.ann.session->security(), Session::Security::EncryptedNotVerified);
    QCOMPARE(annState.size(), 1);

    QVERIFY(pair.bob.session->send(QStringLiteral("hi Ann")));
    QVERIFY(pair.ann.session->send(QStringLiteral("hi Bob\r\nhow are you?")));
    QVERIFY(pair.bob.session->send(QStringLiteral("[JOIN] not a tag")));
    QTRY_COMPARE(pair.ann.chats.size(), 2);
    QTRY_COMPARE(pair.bob.chats.size(), 1);
    QCOMPARE(pair.ann.chats,
             (QStringList{QStringLiteral("Bob|hi Ann"), QStringLiteral("Bob|[JOIN] not a tag")}));
    QCOMPARE(pair.bob.chats, QStringList{QStringLiteral("Ann|hi Bob\r\nhow are you?")});

    // Everything on the wire, each way, is whole frames, each side's Hello first.
    for (const QByteArray* wire : {&pair.link.fromA, &pair.link.fromB}) {
        qsizetype rest = -1;
        const QList<Frame> frames = Framed::read(*wire, &rest);
        QCOMPARE(rest, 0);
        QVERIFY(!frames.isEmpty());
        QCOMPARE(frames.first().type, FrameType::Hello);
    }
    QCOMPARE(Framed::messages(Framed::read(pair.link.fromB)).first(),
             Protocol::join(QStringLiteral("Bob")));

    // Marked on one side, verified there; the other side is unchanged.
    QVERIFY(pair.ann.session->markVerified());
    QCOMPARE(pair.ann.session->security(), Session::Security::EncryptedVerified);
    QCOMPARE(pair.bob.session->security(), Session::Security::EncryptedNotVerified);
    QCOMPARE(annState.size(), 2);

    // Bob says goodbye inside the session.
    pair.bob.session->connectClicked();
    pair.link.closedBy(*pair.bob.stream, *pair.ann.stream);
    QTRY_COMPARE(pair.ann.session->phase(), Session::Phase::Idle);
    QCOMPARE(pair.ann.status.last(), StatusText::left(QStringLiteral("Bob")));
    QCOMPARE(pair.ann.session->security(), Session::Security::NotEncrypted);
    QCOMPARE(annState.size(), 3);
}

void TestEncryptedSession::fileBothWays() {
    Pair pair;
    pair.connect();
    QVERIFY(pair.settled());
    const QByteArray fromBob = randomBytes(3 * Frames::FileChunkBytes + 123, 1);
    const QByteArray fromAnn = randomBytes(Frames::FileChunkBytes, 2);
    const QString bobsFile = writeFileIn(pair.bob.folder, QStringLiteral("b.bin"), fromBob);
    const QString annsFile = writeFileIn(pair.ann.folder, QStringLiteral("a.bin"), fromAnn);
    QVERIFY(!bobsFile.isEmpty() && !annsFile.isEmpty());

    // Bob offers; while Ann is asked, Bob chats on: in a session that needs
    // no waiting for the file.
    pair.bob.dialogs.messageAnswers << Dialogs::Answer::Yes; // send it?
    pair.ann.dialogs.messageAnswers << Dialogs::Answer::Yes; // receive it?
    const QString annSaves = pair.ann.filePath(QStringLiteral("saved.bin"));
    pair.ann.dialogs.saveAnswers << annSaves;
    QSignalSpy annSaved(pair.ann.session.get(), &Session::fileSaved);
    pair.bob.session->SendFile(bobsFile);
    QVERIFY(pair.bob.session->send(QStringLiteral("it is on its way")));
    QVERIFY(annSaved.wait(20000));
    QCOMPARE(readBytes(annSaves), fromBob);
    QTRY_VERIFY(pair.ann.chats.contains(QStringLiteral("Bob|it is on its way")));

    // The chat went out before the file's first byte, and the file in frames
    // of its own, none longer than a chunk.
    const QList<Frame> bobSent = Framed::read(pair.link.fromB);
    qsizetype chatAt = -1, firstData = -1, dataBytes = 0;
    for (qsizetype i = 0; i < bobSent.size(); ++i) {
        const Frame& f = bobSent[i];
        if (f.type == FrameType::Message && f.payload.endsWith("it is on its way"))
            chatAt = i;
        if (f.type == FrameType::FileData) {
            if (firstData < 0)
                firstData = i;
            QVERIFY(f.payload.size() <= Frames::FileChunkBytes);
            dataBytes += f.payload.size();
        }
    }
    QVERIFY(chatAt >= 0 && firstData > chatAt);
    QCOMPARE(dataBytes, fromBob.size());

    // And the other way.
    pair.ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    pair.bob.dialogs.messageAnswers << Dialogs::Answer::Yes;
    const QString bobSaves = pair.bob.filePath(QStringLiteral("saved.bin"));
    pair.bob.dialogs.saveAnswers << bobSaves;
    QSignalSpy bobSaved(pair.bob.session.get(), &Session::fileSaved);
    QTRY_COMPARE(pair.bob.session->transferForTests().sending(), FileTransfer::Sending::Idle);
    pair.ann.session->SendFile(annsFile);
    QVERIFY(bobSaved.wait(20000));
    QCOMPARE(readBytes(bobSaves), fromAnn);
    QCOMPARE(pair.ann.session->phase(), Session::Phase::Connected);
}

void TestEncryptedSession::queueOfFilesWhileBothChat() {
    Pair pair;
    pair.connect();
    QVERIFY(pair.settled());
    const QList<qsizetype> sizes = queueSizes();
    QStringList paths;
    QList<QByteArray> contents;
    QStringList saveTo;
    for (int i = 0; i < sizes.size(); ++i) {
        contents << randomBytes(sizes[i], quint32(100 + i));
        paths << writeFileIn(pair.ann.folder, QStringLiteral("f%1.bin").arg(i), contents.last());
        QVERIFY(!paths.last().isEmpty());
        saveTo << pair.bob.filePath(QStringLiteral("got%1.bin").arg(i));
        pair.bob.dialogs.messageAnswers << Dialogs::Answer::Yes;
        pair.bob.dialogs.saveAnswers << saveTo.last();
    }
    // Each side says a line whenever a file has come in, and the offers were
    // asked one after another, by name and size, in their order.
    QStringList saved;
    int said = 0;
    QObject::connect(pair.bob.session.get(), &Session::fileSaved, pair.bob.session.get(),
                     [&](const QString& path) {
                         saved << path;
                         QVERIFY(pair.bob.session->send(QStringLiteral("b%1").arg(said)));
                         QVERIFY(pair.ann.session->send(QStringLiteral("a%1").arg(said)));
                         ++said;
                     });
    pair.ann.session->queueFiles(paths);
    QVERIFY(pair.ann.session->send(QStringLiteral("here they come")));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), int(sizes.size()), 15000);
    QCOMPARE(saved, saveTo);
    for (int i = 0; i < sizes.size(); ++i)
        QVERIFY2(readBytes(saveTo[i]) == contents[i], qPrintable(saveTo[i]));
    const QList<FakeDialogs::Asked>& asked = pair.bob.dialogs.asked;
    int question = 0;
    for (const FakeDialogs::Asked& box : asked) {
        if (box.kind != FakeDialogs::Asked::Kind::Message)
            continue;
        QVERIFY2(box.text.contains(
                     QStringLiteral("f%1.bin (%2 bytes)").arg(question).arg(sizes[question])),
                 qPrintable(box.text));
        ++question;
    }
    QCOMPARE(question, int(sizes.size()));
    for (const SendQueue::Entry& entry : pair.ann.session->transferForTests().queue().entries())
        QCOMPARE(entry.state, SendQueue::State::Done);
    QCOMPARE(pair.ann.dialogs.asked.size(), 0);

    // Every line arrived, in order, on both sides.
    QStringList fromAnn{QStringLiteral("Ann|here they come")};
    QStringList fromBob;
    for (int i = 0; i < sizes.size(); ++i) {
        fromAnn << QStringLiteral("Ann|a%1").arg(i);
        fromBob << QStringLiteral("Bob|b%1").arg(i);
    }
    QTRY_COMPARE_WITH_TIMEOUT(pair.bob.chats.filter(QStringLiteral("Ann|")), fromAnn, 20000);
    QTRY_COMPARE_WITH_TIMEOUT(pair.ann.chats.filter(QStringLiteral("Bob|")), fromBob, 20000);
    QCOMPARE(pair.ann.session->phase(), Session::Phase::Connected);
}

void TestEncryptedSession::chatBetweenTheFilesPieces() {
    Side ann(QStringLiteral("Ann"), newKey());
    const QByteArray bobKey = newKey();
    ann.stream->setEncrypted(bobKey);
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    const QString saves = ann.filePath(QStringLiteral("saved.txt"));
    ann.dialogs.saveAnswers << saves;
    QSignalSpy saved(ann.session.get(), &Session::fileSaved);
    ann.session->setRole(Session::Role::Host);
    ann.session->connectClicked();
    ann.stream->knock();
    ann.stream->receive(Framed::hello(QStringLiteral("Bob")) +
                        Framed::message(Protocol::join(QStringLiteral("Bob"))) +
                        Framed::message(Protocol::sendFile(10, QStringLiteral("t.txt"))));
    QTRY_VERIFY(
        Framed::messages(Framed::read(ann.stream->sent())).contains(Protocol::sendFileYes()));
    // A chat line between the pieces, one in a piece that is all a tag, are
    // shown; the file is exactly its pieces.
    ann.stream->receive(
        Framed::fileData("0123") +
        Framed::message(Protocol::message(QStringLiteral("Bob"), QStringLiteral("halfway"))) +
        Framed::fileData("[MESS") +
        Framed::message(Protocol::message(QStringLiteral("Bob"), QStringLiteral("nearly"))) +
        Framed::fileData("9"));
    QVERIFY(saved.wait(20000));
    QCOMPARE(readBytes(saves), QByteArray("0123[MESS9"));
    QVERIFY(ann.settled());
    QCOMPARE(ann.chats, (QStringList{QStringLiteral("Bob|halfway"), QStringLiteral("Bob|nearly")}));
    QCOMPARE(ann.session->phase(), Session::Phase::Connected);
}

void TestEncryptedSession::fileDataBeyondTheOffer() {
    Side ann(QStringLiteral("Ann"), newKey());
    ann.stream->setEncrypted(newKey());
    ann.dialogs.messageAnswers << Dialogs::Answer::Yes;
    QSignalSpy ended(ann.session.get(), &Session::receiveEnded);
    ann.session->setRole(Session::Role::Host);
    ann.session->connectClicked();
    ann.stream->knock();
    ann.stream->receive(Framed::hello(QStringLiteral("Bob")) +
                        Framed::message(Protocol::sendFile(5, QStringLiteral("t.txt"))));
    QTRY_VERIFY(
        Framed::messages(Framed::read(ann.stream->sent())).contains(Protocol::sendFileYes()));
    ann.stream->receive(Framed::fileData("012") + Framed::fileData("345"));
    QTRY_COMPARE(ann.session->phase(), Session::Phase::Idle);
    QCOMPARE(ann.status
                 .filter(QStringLiteral(
                     "\r\n*** Disconnected: the peer broke the rules of the encrypted session"))
                 .size(),
             1);
    // The partial file is dropped, never saved.
    QCOMPARE(ended.size(), 1);
    QCOMPARE(ann.dialogs.count(FakeDialogs::Asked::Kind::Save), 0);
}

void TestEncryptedSession::manInTheMiddle() {
    // Each side sees a key of the man in the middle's, who passes the bytes on.
    const QByteArray towardAnn = newKey();
    const QByteArray towardBob = newKey();
    {
        Pair pair(towardAnn, towardBob);
        pair.connect();
        QTRY_VERIFY(!pair.ann.session->peerNick().isEmpty() &&
                    !pair.bob.session->peerNick().isEmpty());
        QVERIFY(pair.settled());
        QVERIFY(!pair.ann.session->safetyCode().isEmpty());
        QVERIFY(pair.ann.session->safetyCode() != pair.bob.session->safetyCode());
        QCOMPARE(pair.ann.status.filter(QStringLiteral("Safety code")).size(), 1);
        QVERIFY(!pair.bob.status.contains(StatusText::encrypted(pair.ann.session->safetyCode())));
    }
    // Ann has verified Bob's real key: the warning comes before anything of
    // Bob's is shown, and its default answer leaves nothing of hers sent but
    // her Hello.
    Pair pair(towardAnn, towardBob);
    QVERIFY(pair.ann.verified.mark(QStringLiteral("Bob"), pair.bob.ownKey));
    pair.connect();
    QVERIFY(pair.bob.session->send(QStringLiteral("are you there?")));
    QTRY_COMPARE(pair.ann.session->phase(), Session::Phase::Idle);
    QVERIFY(pair.settled());
    QTRY_VERIFY(!pair.bob.session->peerNick().isEmpty());
    QCOMPARE(pair.ann.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QVERIFY(pair.ann.dialogs.asked.first().text.startsWith(
        QStringLiteral("Bob's key has changed since you verified it")));
    QVERIFY(pair.ann.chats.isEmpty());
    QVERIFY(!pair.ann.status.contains(StatusText::joined(QStringLiteral("Bob"))));
    QCOMPARE(pair.ann.status.last(), StatusText::keyChangedDisconnected(QStringLiteral("Bob")));
    const QList<Frame> annSent = Framed::read(pair.link.fromA);
    QCOMPARE(annSent.size(), 1);
    QCOMPARE(annSent.first().type, FrameType::Hello);
    QVERIFY(pair.bob.chats.isEmpty());
}

void TestEncryptedSession::lookAlikeUnderAnotherKey_data() {
    QTest::addColumn<QString>("nick"); // the other key's, where Ann verified Bob's
    QTest::addColumn<bool>("warned");
    QTest::newRow("upper case") << QStringLiteral("BOB") << true;
    QTest::newRow("Cyrillic Ve and o") << QStringLiteral("\u0412\u043Eb") << true;
    QTest::newRow("Greek Beta and omicron") << QStringLiteral("\u0392\u03BFb") << true;
    QTest::newRow("full-width") << QStringLiteral("\uFF22\uFF4F\uFF42") << true;
    QTest::newRow("another name") << QStringLiteral("Rob") << false;
}

// A nickname that looks like a verified peer's, under another key, meets the
// changed-key warning before anything of it is shown.
void TestEncryptedSession::lookAlikeUnderAnotherKey() {
    QFETCH(QString, nick);
    QFETCH(bool, warned);
    Pair pair;
    QVERIFY(pair.ann.verified.mark(QStringLiteral("Bob"), newKey()));
    Options bobs = pair.bob.options.value();
    bobs.nickName = nick;
    pair.bob.options.set(bobs);
    pair.connect();
    QVERIFY(pair.bob.session->send(QStringLiteral("hello, it is me")));
    if (warned) {
        QTRY_COMPARE(pair.ann.session->phase(), Session::Phase::Idle);
        QVERIFY(pair.settled());
        QCOMPARE(pair.ann.dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
        QVERIFY(pair.ann.dialogs.asked.first().text.startsWith(
            nick + QStringLiteral("'s key has changed since you verified it")));
        QVERIFY(pair.ann.chats.isEmpty());
        QCOMPARE(pair.ann.status.last(), StatusText::keyChangedDisconnected(nick));
    } else {
        QTRY_COMPARE(pair.ann.chats, QStringList{nick + QStringLiteral("|hello, it is me")});
        QCOMPARE(pair.ann.dialogs.count(FakeDialogs::Asked::Kind::Message), 0);
        QCOMPARE(pair.ann.session->security(), Session::Security::EncryptedNotVerified);
    }
}

void TestEncryptedSession::stateFollowsTheConnection_data() {
    QTest::addColumn<bool>("encrypted");
    QTest::addColumn<bool>("host");
    QTest::newRow("plain client") << false << false;
    QTest::newRow("plain host") << false << true;
    QTest::newRow("encrypted client") << true << false;
    QTest::newRow("encrypted host") << true << true;
}

void TestEncryptedSession::stateFollowsTheConnection() {
    QFETCH(bool, encrypted);
    QFETCH(bool, host);
    Side side(QStringLiteral("Ann"), newKey());
    if (encrypted)
        side.stream->setEncrypted(newKey());
    QSignalSpy changes(side.session.get(), &Session::securityChanged);
    side.session->setRole(host ? Session::Role::Host : Session::Role::Client);
    side.session->connectClicked(QStringLiteral("192.0.2.1"));
    host ? side.stream->knock() : side.stream->answer();
    QCOMPARE(side.session->security(),
             encrypted ? Session::Security::EncryptedNotVerified : Session::Security::NotEncrypted);
    // A plain conversation's bytes are as they always were: no frame.
    if (!encrypted)
        QCOMPARE(side.stream->sent(), host ? QByteArray() : Protocol::join(QStringLiteral("Ann")));
    else
        QCOMPARE(Framed::read(side.stream->sent()).size(), 1);
    side.stream->closeByPeer();
    QVERIFY(side.settled());
    QCOMPARE(side.session->security(), Session::Security::NotEncrypted);
    QCOMPARE(side.session->safetyCode(), QString());
    QCOMPARE(changes.size(), encrypted ? 2 : 0);
}

QTEST_GUILESS_MAIN(TestEncryptedSession)
#include "tst_encryptedsession.moc"
