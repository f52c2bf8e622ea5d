// The partial files of received files: what QTemporaryFile makes from the
// template is recognised, and at the start only a gone copy's regular file of
// our own, named exactly so, is removed; nothing else in the folder is touched.

#include "core/transfer/PartialFiles.h"

#include "support/DeadProcess.h"
#include "support/TestFiles.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

namespace {

// What the test puts under the tested name before the leftovers are removed.
enum class Kind { File, Link, Folder, OtherUsersFile };

// Takes the name by value, since replace() changes it in place. With a dead id of 4321,
// "korvelchat-{dead}-AbCdEf.part" becomes "korvelchat-4321-AbCdEf.part"; a name without
// placeholders comes back as it was.
QString filled(QString name, qint64 dead) {
    return name.replace(QStringLiteral("{dead}"), QString::number(dead))
        .replace(QStringLiteral("{own}"), QString::number(QCoreApplication::applicationPid()))
        .replace(QStringLiteral("{parent}"), QString::number(::getppid()));
}

} // namespace

class TestPartialFiles : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void templateNamesAreRecognised();
    void onlyGoneCopiesFilesRemoved_data();
    void onlyGoneCopiesFilesRemoved();

private:
    // Set once by initTestCase, which Qt Test runs before the other tests; -1 is no process id.
    qint64 m_dead = -1;
};

void TestPartialFiles::initTestCase() {
    m_dead = deadProcessId();
    // Failing here keeps the other tests from running, which they could not do sensibly without
    // the id of a gone process.
    QVERIFY(m_dead > 0);
}

void TestPartialFiles::templateNamesAreRecognised() {
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QTemporaryFile file(PartialFiles::templateIn(QDir(folder.path())));
    // QTemporaryFile fills in the template's last part when it opens the file, so the name can be
    // read only after this.
    QVERIFY(file.open());
    const QString name = QFileInfo(file.fileName()).fileName();
    QCOMPARE(QFileInfo(file.fileName()).absolutePath(), QDir(folder.path()).absolutePath());
    qint64 pid = 0;
    QVERIFY2(PartialFiles::parseName(name, &pid), qPrintable(name));
    QCOMPARE(pid, QCoreApplication::applicationPid());

    // The same name under a gone copy's id is a leftover; ours is in use.
    QString gone = name;
    // Swaps the process id and keeps the rest, so the two names differ only in whose file they say
    // it is.
    gone.replace(QString::number(pid), QString::number(m_dead));
    QVERIFY(writeBytes(QDir(folder.path()).filePath(gone), "old"));
    // The returned list has bare file names without the folder, and the file still open under our
    // own id is not among them.
    QCOMPARE(PartialFiles::removeLeftovers(QDir(folder.path())), QStringList{gone});
    QVERIFY(QFile::exists(file.fileName()));
}

void TestPartialFiles::onlyGoneCopiesFilesRemoved_data() {
    QTest::addColumn<QString>("name"); // {dead}, {own}, {parent}: those processes' ids
    QTest::addColumn<Kind>("kind");
    QTest::addColumn<bool>("removed");

    QTest::newRow("a gone copy's file") << "korvelchat-{dead}-AbCdEf.part" << Kind::File << true;
    QTest::newRow("a gone copy's file, digits in the six")
        << "korvelchat-{dead}-a1B2c3.part" << Kind::File << true;
    // Our own id and, in the next row, that of the parent process both belong to processes that
    // are running, so their files may still be in use.
    QTest::newRow("this copy's file") << "korvelchat-{own}-AbCdEf.part" << Kind::File << false;
    QTest::newRow("a running process's file")
        << "korvelchat-{parent}-AbCdEf.part" << Kind::File << false;

    // Names that are not quite ours, with a gone copy's id in them.
    QTest::newRow("five of the six") << "korvelchat-{dead}-AbCdE.part" << Kind::File << false;
    QTest::newRow("seven of the six") << "korvelchat-{dead}-AbCdEfG.part" << Kind::File << false;
    QTest::newRow("a blank in the six") << "korvelchat-{dead}-AbC Ef.part" << Kind::File << false;
    QTest::newRow("something after") << "korvelchat-{dead}-AbCdEf.part~" << Kind::File << false;
    QTest::newRow("something before") << "old-korvelchat-{dead}-AbCdEf.part" << Kind::File << false;
    // Capitals must match exactly, in the prefix as in the ending.
    QTest::newRow("capitals") << "KORVELCHAT-{dead}-AbCdEf.PART" << Kind::File << false;
    QTest::newRow("a sign before the id")
        << "korvelchat-+{dead}-AbCdEf.part" << Kind::File << false;
    // Read as a number this is the gone copy's id, but it is not how an id is written into a name,
    // so the file is not taken for ours.
    QTest::newRow("a zero before the id")
        << "korvelchat-0{dead}-AbCdEf.part" << Kind::File << false;
    // kill(0, ...) would mean this process's group, not a process.
    QTest::newRow("id zero") << "korvelchat-0-AbCdEf.part" << Kind::File << false;
    // Eleven digits are more than a 32-bit process id can hold.
    QTest::newRow("an id no process has")
        << "korvelchat-99999999999-AbCdEf.part" << Kind::File << false;
    // An older version's name says nothing of whose it is.
    QTest::newRow("no id") << "korvelchat-AbCdEf.part" << Kind::File << false;

    // Named like a gone copy's file, but not one.
    QTest::newRow("a symbolic link") << "korvelchat-{dead}-AbCdEf.part" << Kind::Link << false;
    QTest::newRow("a folder") << "korvelchat-{dead}-AbCdEf.part" << Kind::Folder << false;
    QTest::newRow("another user's file")
        << "korvelchat-{dead}-AbCdEf.part" << Kind::OtherUsersFile << false;
}

void TestPartialFiles::onlyGoneCopiesFilesRemoved() {
    QFETCH(QString, name);
    QFETCH(Kind, kind);
    QFETCH(bool, removed);
    // The placeholders are filled in before anything is made, so the path on disk and the name
    // expected back are the same string.
    name = filled(name, m_dead);

    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    QVERIFY(folder.isValid() && elsewhere.isValid());
    const QString path = QDir(folder.path()).filePath(name);
    const QString target = QDir(elsewhere.path()).filePath(QStringLiteral("target.bin"));
    switch (kind) {
    case Kind::File:
        QVERIFY(writeBytes(path, "partial"));
        break;
    case Kind::Link:
        // The target lies in another folder, so its bytes can show afterwards whether anything
        // reached through the link.
        QVERIFY(writeBytes(target, "not ours to remove"));
        QVERIFY(QFile::link(target, path));
        break;
    case Kind::Folder:
        QVERIFY(QDir(folder.path()).mkdir(name));
        // A file inside shows whether the folder was left whole, not just whether it is still
        // there.
        QVERIFY(writeBytes(QDir(path).filePath(QStringLiteral("inside")), "kept"));
        break;
    case Kind::OtherUsersFile:
        QVERIFY(writeBytes(path, "partial"));
        // Changing a file's owner needs root. Without it the row is skipped, since the file would
        // still be our own and would rightly be removed.
        if (::chown(QFile::encodeName(path).constData(), 65534, 65534) != 0)
            QSKIP("giving a file to another user needs root");
        break;
    }

    const QStringList gone = PartialFiles::removeLeftovers(QDir(folder.path()));
    QCOMPARE(gone, removed ? QStringList{name} : QStringList{});
    const QFileInfo left(path);
    // exists() follows a link, so isSymLink() is asked as well: a link whose target had gone would
    // still count as left behind.
    QCOMPARE(left.exists() || left.isSymLink(), !removed);
    if (kind == Kind::Link) {
        QVERIFY(left.isSymLink());
        QCOMPARE(readBytes(target), QByteArray("not ours to remove"));
    }
    if (kind == Kind::Folder)
        QCOMPARE(readBytes(QDir(path).filePath(QStringLiteral("inside"))), QByteArray("kept"));
}

QTEST_GUILESS_MAIN(TestPartialFiles)
#include "tst_partialfiles.moc"
