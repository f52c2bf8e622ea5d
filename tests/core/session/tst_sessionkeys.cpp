// The identity and the verified keys as the program loads them at its start:
// made once and kept private, a damaged identity told with its reason and
// replaced only when the user says yes, files others could read told.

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
};

void TestSessionKeys::madeOnceThenKept() {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    SessionKeys first(dir.path());
    QVERIFY(first.loadIdentity(dialogs));
    QVERIFY(first.hasIdentity());
    QVERIFY(!first.identity().publicKeyDer().isEmpty());
    QCOMPARE(modeOf(first.identityPath()), 0600);
    first.loadVerifiedPeers(dialogs);
    QVERIFY(dialogs.asked.isEmpty()); // the first start asks nothing

    SessionKeys next(dir.path());
    QVERIFY(next.loadIdentity(dialogs));
    next.loadVerifiedPeers(dialogs);
    QCOMPARE(next.identity().publicKeyDer(), first.identity().publicKeyDer());
    QVERIFY(dialogs.asked.isEmpty());
    // A mark made through one is read by the next start.
    QVERIFY(next.verifiedPeers().mark(QStringLiteral("Bob"), "Bob's key"));
    SessionKeys third(dir.path());
    third.loadVerifiedPeers(dialogs);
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
    QCOMPARE(keys.loadIdentity(dialogs), makeNew);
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
        QVERIFY(again.loadIdentity(dialogs));
        QCOMPARE(again.identity().publicKeyDer(), keys.identity().publicKeyDer());
    } else {
        QCOMPARE(readAll(path), damaged); // left for the user to look into
    }
}

void TestSessionKeys::exposedFilesAreTold() {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    SessionKeys made(dir.path());
    QVERIFY(made.loadIdentity(dialogs));
    QVERIFY(made.verifiedPeers().mark(QStringLiteral("Bob"), "Bob's key"));
    const QString peers = dir.filePath(QString::fromLatin1(VerifiedPeers::FileName));
    for (const QString& path : {made.identityPath(), peers})
        QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner |
                                                QFile::ReadGroup | QFile::ReadOther));

    SessionKeys keys(dir.path());
    QVERIFY(keys.loadIdentity(dialogs));
    keys.loadVerifiedPeers(dialogs);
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
    keys.loadVerifiedPeers(dialogs);
    QCOMPARE(dialogs.count(FakeDialogs::Asked::Kind::Message), 1);
    QVERIFY2(dialogs.asked.first().text.startsWith(
                 QStringLiteral("The verified keys (VerifiedPeers.ini) cannot be read: ")),
             qPrintable(dialogs.asked.first().text));
    // Nothing is marked over it.
    QVERIFY(!keys.verifiedPeers().mark(QStringLiteral("Bob"), "Bob's key"));
    QCOMPARE(readAll(peers), QByteArray("[VerifiedPeers]\nbob=not a fingerprint\n"));
}

QTEST_GUILESS_MAIN(TestSessionKeys)
#include "tst_sessionkeys.moc"
