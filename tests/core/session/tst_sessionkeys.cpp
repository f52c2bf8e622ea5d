// The identity and the verified keys as the program loads them at its start:
// made once and kept private, a damaged identity told with its reason and
// replaced only when the user says yes, files others could read told; each
// box asked without waiting, the next only once it is answered.

#include "core/session/SessionKeys.h"
#include "support/FakeDialogs.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Loads the identity with boxes answered inside the call; whether there is one.
bool loadIdentity(SessionKeys& keys, Dialogs& dialogs) {
    bool done = false;
    keys.loadIdentity(dialogs, [&done] { done = true; });
    return done && keys.hasIdentity();
}

bool loadVerifiedPeers(SessionKeys& keys, Dialogs& dialogs) {
    bool done = false;
    keys.loadVerifiedPeers(dialogs, [&done] { done = true; });
    return done;
}

int modeOf(const QString& path) {
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

} // namespace

class TestSessionKeys : public QObject {
    Q_OBJECT
private slots:
    void madeOnceThenKept();
    void damagedIdentity_data();
    void damagedIdentity();
    void exposedFilesAreTold();
    void damagedVerifiedPeers();
    void asksWithoutWaiting_data();
    void asksWithoutWaiting();
    void goneWhileAsking();
};

void TestSessionKeys::madeOnceThenKept() {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    SessionKeys first(dir.path());
    QVERIFY(loadIdentity(first, dialogs));
    QVERIFY(first.hasIdentity());
    QVERIFY(!first.identity().publicKeyDer().isEmpty());
    QCOMPARE(modeOf(first.identityPath()), 0600);
    QVERIFY(loadVerifiedPeers(first, dialogs));
    QVERIFY(dialogs.asked.isEmpty()); // the first start asks nothing

    SessionKeys next(dir.path());
    QVERIFY(loadIdentity(next, dialogs));
    QVERIFY(loadVerifiedPeers(next, dialogs));
    QCOMPARE(next.identity().publicKeyDer(), first.identity().publicKeyDer());
    QVERIFY(dialogs.asked.isEmpty());
    // A mark made through one is read by the next start.
    QVERIFY(next.verifiedPeers().mark(QStringLiteral("Bob"), "Bob's key"));
    SessionKeys third(dir.path());
    QVERIFY(loadVerifiedPeers(third, dialogs));
    QCOMPARE(third.verifiedPeers().state(QStringLiteral("Bob"), "Bob's key"),
             VerifiedPeers::State::Verified);
}

void TestSessionKeys::damagedIdentity_data() {
    QTest::addColumn<bool>("makeNew");
    QTest::newRow("the user keeps the file") << false;
    QTest::newRow("the user has a new one made") << true;
}

void TestSessionKeys::damagedIdentity() {
    QFETCH(bool, makeNew);
    QTemporaryDir dir;
    FakeDialogs dialogs;
    const QString path = dir.filePath(QString::fromLatin1(Identity::FileName));
    const QByteArray damaged = "-----BEGIN PRIVATE KEY-----\nnot a key\n";
    QVERIFY(writeAll(path, damaged));
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    if (makeNew)
        dialogs.messageAnswers << Dialogs::Answer::Yes;
    SessionKeys keys(dir.path());
    QCOMPARE(loadIdentity(keys, dialogs), makeNew);
    QCOMPARE(dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    const FakeDialogs::Asked& box = dialogs.asked.first();
    QCOMPARE(box.buttons, Dialogs::Buttons::YesNo);
    QVERIFY2(box.text.startsWith(QStringLiteral("This copy's identity (Identity.pem) cannot be "
                                                "used: ")),
             qPrintable(box.text));
    QVERIFY(box.text.contains(QStringLiteral("Make a new identity?")));
    // The file's contents are never shown.
    QVERIFY(!box.text.contains(QStringLiteral("not a key")));
    QCOMPARE(keys.hasIdentity(), makeNew);
    if (makeNew) {
        QVERIFY(readAll(path) != damaged);
        SessionKeys again(dir.path());
        QVERIFY(loadIdentity(again, dialogs));
        QCOMPARE(again.identity().publicKeyDer(), keys.identity().publicKeyDer());
    } else {
        QCOMPARE(readAll(path), damaged); // left for the user to look into
    }
}

void TestSessionKeys::exposedFilesAreTold() {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    SessionKeys made(dir.path());
    QVERIFY(loadIdentity(made, dialogs));
    QVERIFY(made.verifiedPeers().mark(QStringLiteral("Bob"), "Bob's key"));
    const QString peers = dir.filePath(QString::fromLatin1(VerifiedPeers::FileName));
    for (const QString& path : {made.identityPath(), peers})
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));

    SessionKeys keys(dir.path());
    QVERIFY(loadIdentity(keys, dialogs));
    QVERIFY(loadVerifiedPeers(keys, dialogs));
    QCOMPARE(keys.identity().publicKeyDer(), made.identity().publicKeyDer());
    QCOMPARE(dialogs.count(FakeDialogs::Asked::Kind::Message), 2);
    QVERIFY(dialogs.asked.at(0).text.contains(QStringLiteral("may have been copied")));
    QVERIFY(dialogs.asked.at(1).text.contains(QStringLiteral("may have been forged")));
    QCOMPARE(modeOf(made.identityPath()), 0600);
    QCOMPARE(modeOf(peers), 0600);
}

void TestSessionKeys::damagedVerifiedPeers() {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    const QString peers = dir.filePath(QString::fromLatin1(VerifiedPeers::FileName));
    QVERIFY(writeAll(peers, "[VerifiedPeers]\nbob=not a fingerprint\n"));
    QVERIFY(QFile::setPermissions(peers, QFile::ReadOwner | QFile::WriteOwner));
    SessionKeys keys(dir.path());
    QVERIFY(loadVerifiedPeers(keys, dialogs));
    QCOMPARE(dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QVERIFY2(dialogs.asked.first().text.startsWith(
                 QStringLiteral("The verified keys (VerifiedPeers.ini) cannot be read: ")),
             qPrintable(dialogs.asked.first().text));
    // Nothing is marked over it.
    QVERIFY(!keys.verifiedPeers().mark(QStringLiteral("Bob"), "Bob's key"));
    QCOMPARE(readAll(peers), QByteArray("[VerifiedPeers]\nbob=not a fingerprint\n"));
}

// Each box is open while the call has returned, the keys waiting in a named
// state; the next box (or the end) comes only from the answer.
void TestSessionKeys::asksWithoutWaiting_data() {
    QTest::addColumn<Dialogs::Answer>("answer");
    QTest::addColumn<bool>("exposed"); // else damaged
    QTest::newRow("damaged, kept") << Dialogs::Answer::No << false;
    QTest::newRow("damaged, replaced") << Dialogs::Answer::Yes << false;
    QTest::newRow("exposed, kept") << Dialogs::Answer::No << true;
    QTest::newRow("exposed, replaced") << Dialogs::Answer::Yes << true;
}

void TestSessionKeys::asksWithoutWaiting() {
    QFETCH(Dialogs::Answer, answer);
    QFETCH(bool, exposed);
    QTemporaryDir dir;
    FakeDialogs dialogs;
    QByteArray oldKey;
    const QString path = dir.filePath(QString::fromLatin1(Identity::FileName));
    if (exposed) {
        SessionKeys made(dir.path());
        QVERIFY(loadIdentity(made, dialogs));
        oldKey = made.identity().publicKeyDer();
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
    } else {
        QVERIFY(writeAll(path, "damaged"));
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner));
    }
    const QString peers = dir.filePath(QString::fromLatin1(VerifiedPeers::FileName));
    QVERIFY(writeAll(peers, "[VerifiedPeers]\nbob=not a fingerprint\n"));
    QVERIFY(QFile::setPermissions(peers, QFile::ReadOwner | QFile::WriteOwner));

    dialogs.answerLater = true;
    SessionKeys keys(dir.path());
    QStringList steps;
    keys.loadIdentity(dialogs, [&] {
        steps << QStringLiteral("identity");
        keys.loadVerifiedPeers(dialogs, [&] { steps << QStringLiteral("peers"); });
    });
    QVERIFY(steps.isEmpty());
    QCOMPARE(dialogs.openCount(), 1);
    QCOMPARE(keys.asking(),
             exposed ? SessionKeys::Asking::ReplaceExposed : SessionKeys::Asking::ReplaceDamaged);
    QCOMPARE(dialogs.asked.last().buttons, Dialogs::Buttons::YesNo);
    QCOMPARE(keys.hasIdentity(), exposed); // the exposed key serves while asked

    dialogs.messageAnswers << answer;
    QVERIFY(dialogs.answerOpen());
    QCOMPARE(steps, QStringList{QStringLiteral("identity")});
    const bool replaced = answer == Dialogs::Answer::Yes;
    QCOMPARE(keys.hasIdentity(), exposed || replaced);
    if (keys.hasIdentity())
        QCOMPARE(keys.identity().publicKeyDer() != oldKey, replaced || !exposed);
    // Then, and only then, the verified keys' notice.
    QCOMPARE(dialogs.asked.size(), 2);
    QVERIFY(dialogs.asked.last().text.contains(QStringLiteral("cannot be read")));
    QCOMPARE(keys.asking(), SessionKeys::Asking::Told);
    QVERIFY(dialogs.answerOpen());
    QCOMPARE(steps, (QStringList{QStringLiteral("identity"), QStringLiteral("peers")}));
    QCOMPARE(keys.asking(), SessionKeys::Asking::Nothing);
    QCOMPARE(dialogs.openCount(), 0);
}

// The keys destroyed with their question open (the program ends): the box goes
// with them and nothing is answered into what is gone.
void TestSessionKeys::goneWhileAsking() {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    dialogs.answerLater = true;
    QVERIFY(writeAll(dir.filePath(QString::fromLatin1(Identity::FileName)), "damaged"));
    bool done = false;
    {
        SessionKeys keys(dir.path());
        keys.loadIdentity(dialogs, [&done] { done = true; });
        QCOMPARE(dialogs.openCount(), 1);
    }
    QCOMPARE(dialogs.openCount(), 0);
    dialogs.messageAnswers << Dialogs::Answer::Yes;
    QVERIFY(!dialogs.answerOpen());
    QVERIFY(!done);
}

QTEST_GUILESS_MAIN(TestSessionKeys)
#include "tst_sessionkeys.moc"
