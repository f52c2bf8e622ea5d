// Two sessions on real sockets over loopback, each with an identity of its
// own: an encrypted conversation through TLS (chat and files both ways, the
// same safety code on both sides), a plain client with a host that could
// encrypt, and a client that asks for encryption from a host that cannot
// offer it (an older program).

#include "core/crypto/SafetyCode.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Clock.h"
#include "core/platform/Identity.h"
#include "core/platform/Stream.h"
#include "core/platform/StreamSocket.h"
#include "core/session/Session.h"
#include "core/session/SessionText.h"
#include "core/settings/Options.h"
#include "core/transfer/TransferPanel.h"
#include "support/FakeDialogs.h"
#include "support/Framed.h"
#include "support/QuietPanel.h"
#include "support/TestFiles.h"
#include "text/StatusText.h"

#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

// One copy: a session on its own TCP socket, its identity (or none), and the
// lines it tells.
struct Copy {
    Copy(const QString& nick, bool withIdentity, quint16 port) {
        if (withIdentity && !Identity::generate(&identity))
            qFatal("no identity could be made");
        Options own;
        own.nickName = nick;
        options.set(own);
        session = std::make_unique<Session>(
            SessionContext{dialogs, clock, options, panel, folder.path(), port});
        session->setIdentity(identity.publicKeyDer(), &verified);
        session->streamForTests().SetIdentity(withIdentity ? &identity : nullptr);
        QObject::connect(session.get(), &Session::chatLine, session.get(),
                         [this](const QString& n, const QString& text) {
                             chats << n + QLatin1Char('|') + text;
                         });
        QObject::connect(session.get(), &Session::status, session.get(),
                         [this](const StatusEvent& event) { status << StatusText::line(event); });
    }

    QTemporaryDir folder;
    Identity identity;
    FakeDialogs dialogs;
    MonotonicClock clock;
    QuietPanel panel;
    LiveOptions options;
    VerifiedPeers verified{folder.filePath(QString::fromLatin1(VerifiedPeers::FileName))};
    std::unique_ptr<Session> session;
    QStringList chats;
    QStringList status;
};

// Ann listens on a free port; Bob connects to it, encrypting or not.
struct Pair {
    Pair(bool annHasIdentity, bool bobEncrypts) : ann(QStringLiteral("Ann"), annHasIdentity, 0) {
        ann.session->setRole(Session::Role::Host);
        ann.session->connectClicked();
        bob = std::make_unique<Copy>(QStringLiteral("Bob"), true,
                                     ann.session->streamForTests().LocalPort());
        bob->session->streamForTests().SetEncrypt(bobEncrypts);
        bob->session->setRole(Session::Role::Client);
        bob->session->connectClicked(QStringLiteral("127.0.0.1"));
    }

    Copy ann;
    std::unique_ptr<Copy> bob;
};

// Sends a file from one copy to the other and waits until it is saved there.
bool sendFile(Copy& from, Copy& to, const QByteArray& bytes, const QString& name) {
    const QString path = writeFileIn(from.folder, name, bytes);
    const QString saved = to.folder.filePath(QStringLiteral("saved-") + name);
    from.dialogs.messageAnswers << Dialogs::Answer::Yes; // send it?
    to.dialogs.messageAnswers << Dialogs::Answer::Yes;   // receive it?
    to.dialogs.saveAnswers << saved;
    QSignalSpy savedSpy(to.session.get(), &Session::fileSaved);
    from.session->SendFile(path);
    return !path.isEmpty() && savedSpy.wait(60000) && readBytes(saved) == bytes;
}

// A man in the middle with an identity of his own: he takes Bob's encrypted
// connection as a host and opens his own to Ann, and hands on what each side
// sends, unchanged, as seen inside the two encrypted connections.
struct Proxy {
    explicit Proxy(quint16 annPort) {
        if (!Identity::generate(&identity))
            qFatal("no identity could be made");
        towardBob.SetIdentity(&identity);
        towardAnn.SetIdentity(&identity);
        towardAnn.SetEncrypt(true);
        towardBob.SetLocalPort(0);
        towardBob.Listen();
        QObject::connect(&towardBob, &Stream::connectionRequest, &towardBob,
                         [this, annPort](int id) {
                             towardBob.Accept(id);
                             towardAnn.Connect(QStringLiteral("127.0.0.1"), annPort);
                         });
        QObject::connect(&towardAnn, &Stream::connected, &towardAnn, [this] {
            annUp = true;
            relay(towardBob, towardAnn);
        });
        QObject::connect(&towardBob, &Stream::dataArrival, &towardBob,
                         [this] { relay(towardBob, towardAnn); });
        QObject::connect(&towardAnn, &Stream::dataArrival, &towardAnn,
                         [this] { relay(towardAnn, towardBob); });
    }
    void relay(StreamSocket& from, StreamSocket& to) {
        if (!annUp)
            return; // Bob's bytes wait until the way to Ann is open
        const QByteArray bytes = from.GetData();
        if (&from == &towardAnn)
            fromAnn += bytes;
        if (!bytes.isEmpty())
            to.SendData(bytes);
    }

    Identity identity;
    StreamSocket towardBob;
    StreamSocket towardAnn;
    bool annUp = false;
    QByteArray fromAnn; // what Ann sent, as Mallory reads it
};

} // namespace

class TestSecureSession : public QObject {
    Q_OBJECT
private slots:
    void encryptedConversationThroughTls();
    void queueOfFilesThroughTls();
    void plainClientWithAHostThatCouldEncrypt();
    void encryptingClientMeetsAnOlderHost();
    void hostThatNeverGreetsIsLetGo();
    void manInTheMiddleIsSeenAndStopped();
};

void TestSecureSession::manInTheMiddleIsSeenAndStopped() {
    Copy ann(QStringLiteral("Ann"), true, 0);
    ann.session->setRole(Session::Role::Host);
    ann.session->connectClicked();
    Proxy mallory(ann.session->streamForTests().LocalPort());
    Copy bob(QStringLiteral("Bob"), true, mallory.towardBob.LocalPort());
    bob.session->streamForTests().SetEncrypt(true);
    // Ann verified Bob's real key some other day.
    QVERIFY(ann.verified.mark(QStringLiteral("Bob"), bob.identity.publicKeyDer()));
    bob.session->setRole(Session::Role::Client);
    bob.session->connectClicked(QStringLiteral("127.0.0.1"));

    // Bob is not verified on his side: he sees a code, made of Mallory's key.
    const QString bobSees =
        SafetyCode::compute(bob.identity.publicKeyDer(), mallory.identity.publicKeyDer());
    QTRY_VERIFY_WITH_TIMEOUT(bob.status.contains(StatusText::encrypted(bobSees)), 30000);
    QVERIFY(bobSees !=
            SafetyCode::compute(ann.identity.publicKeyDer(), bob.identity.publicKeyDer()));
    // Ann is warned that Bob's key changed, and the default answer disconnects:
    // nothing of Bob's is shown and nothing of hers but the hello went out.
    QTRY_VERIFY_WITH_TIMEOUT(!ann.dialogs.asked.isEmpty(), 30000);
    QCOMPARE(ann.dialogs.asked.first().buttons, Dialogs::Buttons::DisconnectContinue);
    QCOMPARE(ann.dialogs.asked.first().text, SessionText::keyChangedWarning(QStringLiteral("Bob")));
    QTRY_COMPARE_WITH_TIMEOUT(ann.session->phase(), Session::Phase::Idle, 30000);
    QCOMPARE(ann.session->security(), Session::Security::NotEncrypted);
    QVERIFY(ann.chats.isEmpty());
    QVERIFY(!ann.status.contains(StatusText::joined(QStringLiteral("Bob"))));
    QVERIFY(ann.status.contains(StatusText::keyChangedDisconnected(QStringLiteral("Bob"))));
    qsizetype rest = -1;
    const QList<Frame> annSent = Framed::read(mallory.fromAnn, &rest);
    QCOMPARE(rest, 0);
    QCOMPARE(annSent.size(), 1);
    QCOMPARE(annSent.first().type, FrameType::Hello);
}

void TestSecureSession::encryptedConversationThroughTls() {
    Pair pair(true, true);
    Copy& ann = pair.ann;
    Copy& bob = *pair.bob;
    QTRY_VERIFY_WITH_TIMEOUT(ann.status.contains(StatusText::joined(QStringLiteral("Bob"))), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.session->peerNick(), QStringLiteral("Ann"), 30000);

    // Both streams run inside TLS and show the same code, made of both keys.
    QVERIFY(ann.session->streamForTests().IsEncrypted());
    QVERIFY(bob.session->streamForTests().IsEncrypted());
    const QString code =
        SafetyCode::compute(ann.identity.publicKeyDer(), bob.identity.publicKeyDer());
    QVERIFY(!code.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(ann.status.contains(StatusText::encrypted(code)), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(bob.status.contains(StatusText::encrypted(code)), 30000);
    QCOMPARE(ann.session->security(), Session::Security::EncryptedNotVerified);
    QCOMPARE(bob.session->security(), Session::Security::EncryptedNotVerified);

    // Chat both ways, a tag-like text and line breaks intact.
    QVERIFY(bob.session->send(QStringLiteral("hi Ann [SENDFILE] 3_x")));
    QVERIFY(ann.session->send(QStringLiteral("hi Bob\r\nhow are you?")));
    QTRY_COMPARE_WITH_TIMEOUT(ann.chats, QStringList{QStringLiteral("Bob|hi Ann [SENDFILE] 3_x")},
                              30000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.chats, QStringList{QStringLiteral("Ann|hi Bob\r\nhow are you?")},
                              30000);

    // Files both ways, each saved whole.
    QVERIFY(sendFile(bob, ann, randomBytes(3 * 1024 * 1024 + 17, 1), QStringLiteral("b.bin")));
    QTRY_COMPARE_WITH_TIMEOUT(bob.session->transferForTests().sending(),
                              FileTransfer::Sending::Idle, 30000);
    QVERIFY(sendFile(ann, bob, randomBytes(70000, 2), QStringLiteral("a.bin")));
    QCOMPARE(ann.session->phase(), Session::Phase::Connected);
    QCOMPARE(bob.session->phase(), Session::Phase::Connected);
}

void TestSecureSession::queueOfFilesThroughTls() {
    // Twenty files, two of them empty, one after another over real sockets,
    // while both sides chat at each file saved.
    Pair pair(true, true);
    Copy& ann = pair.ann;
    Copy& bob = *pair.bob;
    QTRY_VERIFY_WITH_TIMEOUT(ann.status.contains(StatusText::joined(QStringLiteral("Bob"))), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.session->peerNick(), QStringLiteral("Ann"), 30000);
    QVERIFY(ann.session->streamForTests().IsEncrypted());
    QStringList paths, saveTo;
    QList<QByteArray> contents;
    for (int i = 0; i < 20; ++i) {
        const qsizetype size = i % 9 == 0 ? 0 : (i * 7919) % 5 * 100000 + i * 31;
        contents << randomBytes(size, quint32(40 + i));
        paths << writeFileIn(ann.folder, QStringLiteral("q%1.bin").arg(i), contents.last());
        QVERIFY(!paths.last().isEmpty());
        saveTo << bob.folder.filePath(QStringLiteral("got%1.bin").arg(i));
        bob.dialogs.messageAnswers << Dialogs::Answer::Yes;
        bob.dialogs.saveAnswers << saveTo.last();
    }
    QStringList saved;
    QObject::connect(bob.session.get(), &Session::fileSaved, bob.session.get(),
                     [&](const QString& path) {
                         const qsizetype n = saved.size();
                         saved << path;
                         bob.session->send(QStringLiteral("b%1").arg(n));
                         ann.session->send(QStringLiteral("a%1").arg(n));
                     });
    ann.session->queueFiles(paths);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 20, 120000);
    QCOMPARE(saved, saveTo);
    for (int i = 0; i < 20; ++i)
        QVERIFY2(readBytes(saveTo[i]) == contents[i], qPrintable(saveTo[i]));
    QStringList fromAnn, fromBob;
    for (int i = 0; i < 20; ++i) {
        fromAnn << QStringLiteral("Ann|a%1").arg(i);
        fromBob << QStringLiteral("Bob|b%1").arg(i);
    }
    QTRY_COMPARE_WITH_TIMEOUT(bob.chats, fromAnn, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(ann.chats, fromBob, 30000);
    for (const SendQueue::Entry& entry : ann.session->transferForTests().queue().entries())
        QCOMPARE(entry.state, SendQueue::State::Done);
    QCOMPARE(ann.session->phase(), Session::Phase::Connected);
}

void TestSecureSession::plainClientWithAHostThatCouldEncrypt() {
    Pair pair(true, false);
    Copy& ann = pair.ann;
    Copy& bob = *pair.bob;
    QTRY_VERIFY_WITH_TIMEOUT(ann.status.contains(StatusText::joined(QStringLiteral("Bob"))), 30000);
    QVERIFY(!ann.session->streamForTests().IsEncrypted());
    QCOMPARE(ann.session->security(), Session::Security::NotEncrypted);
    QCOMPARE(bob.session->security(), Session::Security::NotEncrypted);
    QVERIFY(bob.session->send(QStringLiteral("plain as ever")));
    QTRY_COMPARE_WITH_TIMEOUT(ann.chats, QStringList{QStringLiteral("Bob|plain as ever")}, 30000);
}

void TestSecureSession::encryptingClientMeetsAnOlderHost() {
    // A host without an identity takes every client as plain, as an older
    // program does: it never answers the handshake.
    Pair pair(false, true);
    Copy& ann = pair.ann;
    Copy& bob = *pair.bob;
    QTRY_VERIFY_WITH_TIMEOUT(bob.status.contains(QString::fromLatin1(StatusText::HostNotEncrypted)),
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.session->phase(), Session::Phase::Idle, 30000);
    QCOMPARE(bob.session->security(), Session::Security::NotEncrypted);
    // Nothing of Bob's came through as a message: the host saw only a handshake.
    QVERIFY(ann.chats.isEmpty());
    QVERIFY(!ann.status.contains(StatusText::joined(QStringLiteral("Bob"))));
}

// A host written by hand: it completes the handshake and then says nothing,
// no Hello, and keeps the connection open. The client lets it go after its
// greeting time (shortened here) with a line that says so, and is idle again.
void TestSecureSession::hostThatNeverGreetsIsLetGo() {
    Identity hostIdentity;
    QVERIFY(Identity::generate(&hostIdentity));
    StreamSocket silent;
    silent.SetIdentity(&hostIdentity);
    silent.SetLocalPort(0);
    QVERIFY(silent.Listen());
    bool handshakeDone = false;
    bool clientClosed = false;
    // An encrypting host is offered a connection once its handshake is done.
    QObject::connect(&silent, &Stream::connectionRequest, &silent, [&](int id) {
        silent.Accept(id);
        handshakeDone = silent.IsEncrypted() && !silent.PeerPublicKey().isEmpty();
    });
    QObject::connect(&silent, &Stream::peerClosed, &silent, [&] { clientClosed = true; });

    Copy bob(QStringLiteral("Bob"), true, silent.LocalPort());
    bob.session->setGreetingTimeoutMs(1500);
    bob.session->streamForTests().SetEncrypt(true);
    bob.session->setRole(Session::Role::Client);
    bob.session->connectClicked(QStringLiteral("127.0.0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(bob.status.contains(QString::fromLatin1(StatusText::Connected)),
                             30000);
    QTRY_COMPARE_WITH_TIMEOUT(bob.session->phase(), Session::Phase::Idle, 30000);
    QVERIFY(handshakeDone);
    QCOMPARE(bob.status.last(), StatusText::silentHost(2));
    QCOMPARE(bob.session->security(), Session::Security::NotEncrypted);
    QTRY_VERIFY_WITH_TIMEOUT(clientClosed, 30000);
    QVERIFY(bob.chats.isEmpty());
}

QTEST_GUILESS_MAIN(TestSecureSession)
#include "tst_securesession.moc"
