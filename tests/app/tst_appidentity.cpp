// At its start the application object loads this installation's identity
// beside Settings.ini, makes one on the first run, asks before it replaces a
// damaged one, tells when the file was readable by others, and hands the key
// to the connection.

#include "app/KorvelApp.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Identity.h"
#include "core/platform/StreamSocket.h"
#include "gui/main/frmMain.h"
#include "gui/settings/frmConfig.h"
#include "support/FakeDialogs.h"
#include "support/FakeDiscovery.h"
#include "support/FakePortMapper.h"
#include "support/RecordingSpeech.h"
#include "support/TestFiles.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <memory>

namespace {

constexpr int kWaitMs = 20000;
constexpr QFileDevice::Permissions kPrivate = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

enum class Found { Missing, Damaged, Exposed };

// One copy of the program, its own settings folder, boxes answered by the test.
struct AppCopy {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    RecordingSpeech speech;
    FakeDiscovery discovery;
    FakePortMapper router; // no router is ever asked
    std::unique_ptr<KorvelApp> app;

    explicit AppCopy(const QByteArray& nick) {
        if (!nick.isEmpty())
            writeBytes(dir.filePath(QStringLiteral("Settings.ini")),
                       "[KorvelChat]\r\nNickName=" + nick + "\r\n");
    }
    QString identityPath() const { return dir.filePath(QLatin1StringView(Identity::FileName)); }
    // realBoxes: the program's own boxes in place of the test's.
    void start(quint16 port = 0, bool realBoxes = false) {
        app = std::make_unique<KorvelApp>(
            dir.path(), dir.path(), port,
            AppSeams{realBoxes ? nullptr : &dialogs, &speech, &discovery, &router});
        app->start();
    }
    QString transcript() const {
        return app->mainWindow()
            .findChild<QTextEdit*>(QStringLiteral("rtbChat"))
            ->document()
            ->toPlainText();
    }
};

QByteArray publicKeyIn(const QString& path) {
    Identity identity;
    return identity.load(path) ? identity.publicKeyDer() : QByteArray();
}

} // namespace

class tst_AppIdentity : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void startUp_data();
    void startUp();
    void withoutAKeyNothingGoesOutInTheClear();
    void damagedVerifiedPeersAreTold();
    void theKeyReachesTheConnection();
    void encryptedOnlyCountsAtTheNextClient();
    void startGoesOnFromEachAnswer();
    void endedWhileStartAsks_data();
    void endedWhileStartAsks();
    void signalWhileStartAsks();
    void signalBeneathANestedLoop();

private:
    QTemporaryDir m_temp;
};

void tst_AppIdentity::initTestCase() {
    // The start removes killed copies' partial files from the temporary folder.
    QVERIFY(m_temp.isValid());
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
}

void tst_AppIdentity::startUp_data() {
    QTest::addColumn<Found>("found");
    QTest::addColumn<Dialogs::Answer>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("newKey"); // another key than the file's is in use
    QTest::addColumn<bool>("hasKey");
    QTest::newRow("missing: made")
        << Found::Missing << Dialogs::Answer::No << false << true << true;
    QTest::newRow("damaged, yes: replaced")
        << Found::Damaged << Dialogs::Answer::Yes << true << true << true;
    QTest::newRow("damaged, no: none")
        << Found::Damaged << Dialogs::Answer::No << true << false << false;
    QTest::newRow("exposed, no: kept private")
        << Found::Exposed << Dialogs::Answer::No << true << false << true;
    QTest::newRow("exposed, yes: replaced")
        << Found::Exposed << Dialogs::Answer::Yes << true << true << true;
}

void tst_AppIdentity::startUp() {
    QFETCH(Found, found);
    QFETCH(Dialogs::Answer, answer);
    QFETCH(bool, asked);
    QFETCH(bool, newKey);
    QFETCH(bool, hasKey);
    AppCopy copy("Ann");
    QVERIFY(copy.dir.isValid());
    const QString path = copy.identityPath();
    QByteArray before;
    QByteArray oldKey;
    if (found == Found::Damaged) {
        before = "-----BEGIN PRIVATE KEY-----\nnot a key\n";
        QVERIFY(writeBytes(path, before));
        QVERIFY(QFile::setPermissions(path, kPrivate));
    } else if (found == Found::Exposed) {
        Identity old;
        QVERIFY(Identity::generate(&old));
        QVERIFY(old.save(path));
        QVERIFY(QFile::setPermissions(path,
                                      kPrivate | QFileDevice::ReadGroup | QFileDevice::ReadOther));
        before = readBytes(path);
        oldKey = old.publicKeyDer();
    }
    copy.dialogs.messageAnswers.enqueue(answer);

    copy.start();

    QCOMPARE(copy.dialogs.asked.size(), asked ? 1 : 0);
    if (asked) {
        const FakeDialogs::Asked& box = copy.dialogs.asked.first();
        QCOMPARE(box.buttons, Dialogs::Buttons::YesNo);
        QVERIFY2(box.text.contains(path), qPrintable(box.text));
        QVERIFY2(box.text.contains(QStringLiteral("will be warned")), qPrintable(box.text));
        if (found == Found::Exposed)
            QVERIFY2(box.text.contains(QStringLiteral("may have been copied")),
                     qPrintable(box.text));
        // No key material in what the user is shown.
        QVERIFY(!box.text.contains(QStringLiteral("BEGIN")));
    }
    QCOMPARE(!copy.app->identity().isNull(), hasKey);
    if (hasKey) {
        // The key in use is the file's, and the file is private.
        QCOMPARE(publicKeyIn(path), copy.app->identity().publicKeyDer());
        QCOMPARE(QFile::permissions(path) & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
                 kPrivate);
        QCOMPARE(copy.app->identity().publicKeyDer() != oldKey, newKey);
        if (newKey && !before.isEmpty())
            QVERIFY(readBytes(path) != before);
    } else {
        // The damaged file is left as it was, for the user to deal with.
        QCOMPARE(readBytes(path), before);
    }
    // The program runs either way.
    QVERIFY(copy.app->mainWindow().isVisible());
}

void tst_AppIdentity::withoutAKeyNothingGoesOutInTheClear() {
    AppCopy copy("Ann");
    QVERIFY(writeBytes(copy.identityPath(), "damaged"));
    QVERIFY(QFile::setPermissions(copy.identityPath(), kPrivate));
    copy.dialogs.messageAnswers.enqueue(Dialogs::Answer::No);
    copy.start();
    QVERIFY(copy.app->identity().isNull());
    QVERIFY(copy.app->options().value().encrypt);
    // Encrypt is on and there is no key: Connect says why and connects nowhere.
    copy.app->session().connectClicked(QStringLiteral("127.0.0.1"));
    QTRY_VERIFY_WITH_TIMEOUT(
        copy.transcript().contains(QStringLiteral("no key of its own to encrypt with")), kWaitMs);
    QVERIFY(copy.app->session().streamForTests().State() != StreamSocket::Connected);
}

void tst_AppIdentity::damagedVerifiedPeersAreTold() {
    AppCopy copy("Ann");
    const QString path = copy.dir.filePath(QLatin1StringView(VerifiedPeers::FileName));
    QVERIFY(writeBytes(path, "[VerifiedPeers]\nbob=not a fingerprint\n"));
    QVERIFY(QFile::setPermissions(path, kPrivate));
    copy.start();
    QCOMPARE(copy.dialogs.asked.size(), 1);
    QVERIFY2(copy.dialogs.asked[0].text.contains(path), qPrintable(copy.dialogs.asked[0].text));
    QCOMPARE(copy.dialogs.asked[0].icon, Dialogs::Icon::Critical);
    // Marks are refused until the file is dealt with, and it is left as it was.
    QVERIFY(!copy.app->verifiedPeers().mark(QStringLiteral("bob"), QByteArray(91, 'k')));
    QCOMPARE(readBytes(path), QByteArray("[VerifiedPeers]\nbob=not a fingerprint\n"));
}

void tst_AppIdentity::theKeyReachesTheConnection() {
    // Two copies, each with the key it made: the client's Encrypt (on by
    // default) gives an encrypted connection, each side seeing the other's key.
    AppCopy host("Hostess");
    host.start(0);
    host.app->session().setRole(Session::Role::Host);
    host.app->session().connectClicked();
    Stream& hostStream = host.app->session().streamForTests();
    QCOMPARE(hostStream.State(), int(StreamSocket::Listening));
    // Announced as a host that encrypts.
    QVERIFY(host.discovery.published_);
    QVERIFY(host.discovery.published_->txt.contains("encrypt=1"));

    AppCopy client("Guest");
    client.start(hostStream.LocalPort());
    client.app->session().connectClicked(QStringLiteral("127.0.0.1"));
    Stream& clientStream = client.app->session().streamForTests();
    QTRY_VERIFY_WITH_TIMEOUT(clientStream.State() == StreamSocket::Connected &&
                                 hostStream.State() == StreamSocket::Connected,
                             kWaitMs);
    QVERIFY(clientStream.IsEncrypted());
    QVERIFY(hostStream.IsEncrypted());
    QCOMPARE(clientStream.PeerPublicKey(), host.app->identity().publicKeyDer());
    QCOMPARE(hostStream.PeerPublicKey(), client.app->identity().publicKeyDer());
}

void tst_AppIdentity::encryptedOnlyCountsAtTheNextClient() {
    AppCopy host("Hostess");
    host.start(0);
    host.app->session().setRole(Session::Role::Host);
    host.app->session().connectClicked();
    Stream& stream = host.app->session().streamForTests();
    QCOMPARE(stream.State(), int(StreamSocket::Listening));
    // Ticked in the options window while listening.
    Options options = host.app->options().value();
    options.encryptedOnly = true;
    host.app->options().set(options);

    QSignalSpy turnedAway(&stream, &Stream::clientTurnedAway);
    QTcpSocket plain;
    plain.connectToHost(QStringLiteral("127.0.0.1"), stream.LocalPort());
    QVERIFY(plain.waitForConnected(kWaitMs));
    plain.write("[JOIN] Mallory");
    QVERIFY(turnedAway.wait(kWaitMs));
    QCOMPARE(turnedAway.first().first().value<Stream::TurnedAway>(),
             Stream::TurnedAway::NotEncrypted);
    QCOMPARE(stream.State(), int(StreamSocket::Listening));
}

// Every box of the start is open while start() has returned; the program goes
// on from each answer: the identity, then the verified keys, then the session
// gets them, then the first run's box, then started().
void tst_AppIdentity::startGoesOnFromEachAnswer() {
    AppCopy copy(""); // a first run: no Settings.ini
    QVERIFY(writeBytes(copy.identityPath(), "damaged"));
    QVERIFY(QFile::setPermissions(copy.identityPath(), kPrivate));
    const QString peers = copy.dir.filePath(QLatin1StringView(VerifiedPeers::FileName));
    QVERIFY(writeBytes(peers, "[VerifiedPeers]\nbob=not a fingerprint\n"));
    QVERIFY(QFile::setPermissions(peers, kPrivate));
    copy.dialogs.answerLater = true;
    copy.app = std::make_unique<KorvelApp>(
        copy.dir.path(), copy.dir.path(), 0,
        AppSeams{&copy.dialogs, &copy.speech, &copy.discovery, &copy.router});
    QSignalSpy started(copy.app.get(), &KorvelApp::started);
    copy.app->start();

    QVERIFY(copy.app->mainWindow().isVisible());
    QCOMPARE(copy.app->starting(), KorvelApp::Starting::AskingKeys);
    QCOMPARE(copy.app->keys().asking(), SessionKeys::Asking::ReplaceDamaged);
    QCOMPARE(copy.dialogs.openCount(), 1);
    QVERIFY(!copy.app->config().loaded()); // the first run's window waits too

    copy.dialogs.messageAnswers << Dialogs::Answer::Yes;
    QVERIFY(copy.dialogs.answerOpen());
    QVERIFY(!copy.app->identity().isNull());
    QCOMPARE(copy.dialogs.asked.size(), 2);
    QVERIFY(copy.dialogs.asked.last().text.contains(peers));
    QCOMPARE(copy.app->starting(), KorvelApp::Starting::AskingKeys);

    QVERIFY(copy.dialogs.answerOpen());
    QCOMPARE(copy.app->starting(), KorvelApp::Starting::AskingDetails);
    QCOMPARE(copy.dialogs.asked.size(), 3);
    QCOMPARE(copy.dialogs.asked.last().text,
             QStringLiteral("Please fill in all your details before proceeding."));
    frmConfig* options = copy.app->config().loaded();
    QVERIFY(options && options->isVisible());
    QVERIFY(!options->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(started.count(), 0);

    QVERIFY(copy.dialogs.answerOpen());
    QCOMPARE(started.count(), 1);
    QCOMPARE(copy.app->starting(), KorvelApp::Starting::Started);
    QVERIFY(options->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QCOMPARE(copy.dialogs.openCount(), 0);
    // The key the session was given is the one made on the answer: a host
    // with it takes encrypted clients (once it has a nickname to listen with).
    Options named = copy.app->options().value();
    named.nickName = QStringLiteral("Ann");
    copy.app->options().set(named);
    copy.app->session().setRole(Session::Role::Host);
    copy.app->session().connectClicked();
    Stream& hostStream = copy.app->session().streamForTests();
    QCOMPARE(hostStream.State(), int(StreamSocket::Listening));
    AppCopy client("Guest");
    client.start(hostStream.LocalPort());
    client.app->session().connectClicked(QStringLiteral("127.0.0.1"));
    Stream& clientStream = client.app->session().streamForTests();
    QTRY_VERIFY_WITH_TIMEOUT(clientStream.State() == StreamSocket::Connected, kWaitMs);
    QVERIFY(clientStream.IsEncrypted());
    QCOMPARE(clientStream.PeerPublicKey(), copy.app->identity().publicKeyDer());
}

// The program destroyed while a question of its start is open, with the test's
// boxes and with its own: nothing is answered into what is gone, and nothing
// waits (a sanitizer build checks the memory).
void tst_AppIdentity::endedWhileStartAsks_data() {
    QTest::addColumn<bool>("realBoxes");
    QTest::addColumn<bool>("firstRun"); // else the damaged identity's question
    QTest::newRow("identity, the test's boxes") << false << false;
    QTest::newRow("identity, the program's boxes") << true << false;
    QTest::newRow("first run, the test's boxes") << false << true;
    QTest::newRow("first run, the program's boxes") << true << true;
}

void tst_AppIdentity::endedWhileStartAsks() {
    QFETCH(bool, realBoxes);
    QFETCH(bool, firstRun);
    AppCopy copy(firstRun ? "" : "Ann");
    if (!firstRun) {
        QVERIFY(writeBytes(copy.identityPath(), "damaged"));
        QVERIFY(QFile::setPermissions(copy.identityPath(), kPrivate));
    }
    copy.dialogs.answerLater = true;
    copy.start(0, realBoxes);
    QCOMPARE(copy.app->starting(),
             firstRun ? KorvelApp::Starting::AskingDetails : KorvelApp::Starting::AskingKeys);
    if (realBoxes) {
        QTRY_VERIFY_WITH_TIMEOUT(QApplication::activeModalWidget() != nullptr, kWaitMs);
        QCOMPARE(QApplication::activeModalWidget()->windowModality(), Qt::ApplicationModal);
    } else {
        QCOMPARE(copy.dialogs.openCount(), 1);
    }
    QSignalSpy started(copy.app.get(), &KorvelApp::started);
    copy.app.reset();
    QCOMPARE(copy.dialogs.openCount(), 0);
    // What was queued for the questions is delivered now, into nothing.
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY(QApplication::topLevelWidgets().isEmpty() ||
            std::none_of(QApplication::topLevelWidgets().cbegin(),
                         QApplication::topLevelWidgets().cend(),
                         [](const QWidget* widget) { return widget->isVisible(); }));
    QCOMPARE(started.count(), 0);
}

// A termination signal while the identity's question is open ends the program
// at once; an answer that still comes takes the start no further.
void tst_AppIdentity::signalWhileStartAsks() {
    AppCopy copy("Ann");
    QVERIFY(writeBytes(copy.identityPath(), "damaged"));
    QVERIFY(QFile::setPermissions(copy.identityPath(), kPrivate));
    copy.dialogs.answerLater = true;
    copy.start();
    QSignalSpy started(copy.app.get(), &KorvelApp::started);
    QCOMPARE(copy.dialogs.openCount(), 1);
    QVERIFY(copy.app->mainWindow().isVisible());
    // The program's own loop, as main() runs it, which the signal ends; a loop
    // that the signal did not end is ended with 1 after a long while.
    QTimer::singleShot(0, [] { ::raise(SIGTERM); });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    bound.start(kWaitMs);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(!copy.app->mainWindow().isVisible());
    copy.dialogs.messageAnswers << Dialogs::Answer::Yes;
    QVERIFY(copy.dialogs.answerOpen());
    QCOMPARE(started.count(), 0);
    QCOMPARE(copy.app->starting(), KorvelApp::Starting::AskingKeys);
    QCOMPARE(copy.dialogs.asked.size(), 1);
}

// A signal that comes while a loop runs beneath the program's own (Qt runs one
// while a drag of selected text goes on) destroys no window beneath it: the
// windows close once every loop has returned.
void tst_AppIdentity::signalBeneathANestedLoop() {
    AppCopy copy("Ann");
    copy.start();
    const QPointer<frmConfig> options(&copy.app->config().show());
    bool optionsAfterInner = false;
    QTimer::singleShot(0, [&] {
        QEventLoop inner; // as the drag's, started from the options window
        QTimer::singleShot(0, [] { ::raise(SIGTERM); });
        inner.exec();
        optionsAfterInner = !options.isNull();
    });
    QTimer bound;
    bound.setSingleShot(true);
    QObject::connect(&bound, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    bound.start(kWaitMs);
    QCOMPARE(QApplication::exec(), 0);
    QVERIFY(optionsAfterInner);
    QVERIFY(!copy.app->mainWindow().isVisible());
    QVERIFY(options.isNull()); // closed with the main window, after the loops
}

QTEST_MAIN(tst_AppIdentity)
#include "tst_appidentity.moc"
