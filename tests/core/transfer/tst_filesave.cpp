/*
 * Tests saving through FileSave in two ways: writing bytes given in memory, and storing a received
 * temporary file at a chosen place. The helpers build recognisable content, a closed temporary
 * file and a listing of a folder, which the tests compare before and after a call. The two failure
 * tests are driven by rows whose one word picks a branch that prepares the place and, where it is
 * known, the reason expected. Cases that depend on the machine, such as a second file system or a
 * user other than root, are skipped where they cannot be set up.
 */
#include "core/transfer/FileSave.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// The i / 251 term shifts the pattern by one every 251 bytes, so a lost or repeated block shows
// up. Byte 1 is 7; byte 251 is (1757 + 1) & 0xFF = 222, where the plain multiple would give 221.
QByteArray patternBytes(qint64 size) {
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = char((i * 7 + i / 251) & 0xFF);
    return bytes;
}

// The system's own words for an error number, as Qt reports them.
QString systemReason(int number) {
    return QString::fromLocal8Bit(std::strerror(number));
}

// A received file as the transfer leaves it before saving: complete, closed,
// still removed when the object goes.
std::unique_ptr<QTemporaryFile> receivedFile(const QString& folder, const QByteArray& bytes) {
    // QTemporaryFile replaces the XXXXXX with characters that make the name unique in the folder.
    auto file =
        std::make_unique<QTemporaryFile>(QDir(folder).filePath(QStringLiteral("r-XXXXXX.part")));
    // The flush matters because QFile buffers: a write that was merely buffered could still fail
    // later. On failure the unique_ptr goes out of scope and removes the file, and callers check
    // for null.
    if (!file->open() || file->write(bytes) != bytes.size() || !file->flush())
        return nullptr;
    file->close();
    return file;
}

// Hidden and System are asked for so that a left-over copy with a dot name is listed too. Folders
// are not listed, so in /proc the process folders that come and go do not disturb a comparison.
QStringList filesIn(const QString& folder) {
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

// The small file system CI mounts for full-disk tests, if any.
QString tinyFileSystem() {
    return qEnvironmentVariable("KORVEL_TINY_FS");
}

// The device name alone is not enough: separate tmpfs mounts can all report "tmpfs", and only the
// mount point tells them apart.
bool sameFileSystem(const QString& a, const QString& b) {
    return QStorageInfo(a).device() == QStorageInfo(b).device() &&
           QStorageInfo(a).rootPath() == QStorageInfo(b).rootPath();
}

} // namespace

class TestFileSave : public QObject {
    Q_OBJECT
private slots:
    void writeWholeReplacesTheOldContent();
    void writeWholeFailures_data();
    void writeWholeFailures();
    void reportedFailureNamesFileAndReason();

    void storeRenamesOnTheSameFileSystem();
    void storeCopiesToAnotherFileSystem();
    void storeWritesIntoADevice();
    void storeFailures_data();
    void storeFailures();

private:
    // Shared by the tests of this class, which is why each uses its own file name in it. It is
    // removed with its contents when the test object goes.
    QTemporaryDir m_dir;
};

void TestFileSave::writeWholeReplacesTheOldContent() {
    const QString path = m_dir.filePath(QStringLiteral("whole.txt"));
    // 5000 old bytes against 3 new ones: if the old content were not cut off, 4997 bytes of it
    // would follow "new".
    QVERIFY(writeBytes(path, QByteArray(5000, 'o')));
    // A marker instead of an empty string, so the test can tell that a successful write does not
    // touch the error text.
    QString error = QStringLiteral("untouched");
    QVERIFY(FileSave::writeWhole(path, "new", &error));
    QCOMPARE(readBytes(path), QByteArray("new"));
    QCOMPARE(error, QStringLiteral("untouched"));
    QVERIFY(FileSave::writeWhole(path, "again")); // the reason may be left unasked
    QCOMPARE(readBytes(path), QByteArray("again"));
}

void TestFileSave::writeWholeFailures_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("folder that takes no files") << "proc";
    QTest::newRow("read-only folder") << "readonly";
    QTest::newRow("full file system") << "full";
}

// The write fails with the system's reason, and the place keeps what it held:
// no half file, no left-over temporary copy, an old file unchanged.
void TestFileSave::writeWholeFailures() {
    QFETCH(QString, where);
    // Held by pointer so that the full file system case can swap in a folder elsewhere. The
    // replaced folder is deleted by the assignment.
    auto place = std::make_unique<QTemporaryDir>();
    QString folder = place->path();
    QString path = QDir(folder).filePath(QStringLiteral("t.txt"));
    QString expected; // the system's reason, where it is known
    bool withOld = false;
    if (where == u"missing") {
        path = QDir(folder).filePath(QStringLiteral("nowhere/t.txt"));
    } else if (where == u"folder") {
        // A folder takes the name the file would get. The listing from filesIn leaves folders out,
        // so the check further down asks for it with isDir.
        QVERIFY(QDir(folder).mkdir(QStringLiteral("t.txt")));
    } else if (where == u"proc") {
        folder = QStringLiteral("/proc");
        path = QStringLiteral("/proc/korvel-written.txt");
        if (!QFileInfo::exists(folder))
            QSKIP("no /proc here");
    } else if (where == u"readonly") {
        if (geteuid() == 0)
            QSKIP("running as root: folder permissions are not enforced");
        QVERIFY(writeBytes(path, "old"));
        withOld = true;
        // The folder can still be listed and entered, but no entry can be added. The old file
        // itself stays writable, so the EACCES expected here comes from the folder and not from
        // the file.
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        expected = systemReason(EACCES);
    } else {
        if (tinyFileSystem().isEmpty())
            QSKIP("KORVEL_TINY_FS names no small file system");
        place = std::make_unique<QTemporaryDir>(
            QDir(tinyFileSystem()).filePath(QStringLiteral("fs-XXXXXX")));
        QVERIFY(place->isValid());
        folder = place->path();
        path = QDir(folder).filePath(QStringLiteral("t.txt"));
        // If not even three bytes fit, there is no old file whose survival could be checked, so
        // the case is skipped.
        if (!writeBytes(path, "old"))
            QSKIP("the small file system is full already");
        withOld = true;
        expected = systemReason(ENOSPC);
    }
    // Taken after the setup, so the old file is part of it and any difference afterwards comes
    // from the write under test.
    const QStringList before = filesIn(folder);

    QString error;
    // 256 KiB has to be more than the small file system can take, or the full case would succeed.
    QVERIFY(!FileSave::writeWhole(path, patternBytes(256 * 1024), &error));
    QVERIFY2(!error.isEmpty(), qPrintable(where));
    if (!expected.isEmpty())
        QCOMPARE(error, expected);
    if (withOld)
        QCOMPARE(readBytes(path), QByteArray("old"));
    else if (where == u"folder")
        QVERIFY(QFileInfo(path).isDir());
    else
        QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(filesIn(folder), before);
    // QTemporaryDir needs write permission on the folder to delete what is in it, so the read-only
    // case must be undone. For the /proc case this still addresses the temporary folder, not
    // /proc.
    QFile::setPermissions(place->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestFileSave::reportedFailureNamesFileAndReason() {
    QCOMPARE(FileSave::failureText(QStringLiteral("/a/b.txt"), QStringLiteral("Disk full")),
             QStringLiteral("Could not save \"/a/b.txt\": Disk full"));
}

void TestFileSave::storeRenamesOnTheSameFileSystem() {
    const QByteArray bytes = patternBytes(3 * 1024 * 1024 + 5);
    auto received = receivedFile(m_dir.path(), bytes);
    QVERIFY(received);
    // Noted before the save, so that the disappearance of the old name can be checked after it.
    const QString temp = received->fileName();
    const QString path = m_dir.filePath(QStringLiteral("renamed.bin"));
    QVERIFY(writeBytes(path, QByteArray(10 * 1024 * 1024, 'o'))); // longer than the new file
    QString error;
    QVERIFY2(FileSave::storeTemporary(*received, path, &error), qPrintable(error));
    QCOMPARE(readBytes(path), bytes);
    QVERIFY(!QFileInfo::exists(temp));
    // QFile::permissions also reports what the current user may do; the mask drops those flags. A
    // temporary file is created for its owner alone (0600), so a bare rename would not give the
    // 0644 expected here.
    const QFileDevice::Permissions all =
        QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner |
        QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup |
        QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    QCOMPARE(QFile::permissions(path) & all, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                 QFileDevice::ReadGroup | QFileDevice::ReadOther);
    // The temporary file object lets go of its name: the saved file stays.
    QVERIFY(!received->autoRemove());
    // Destroying the object is the real proof: had it still owned the name, the saved file would
    // be deleted here.
    received.reset();
    QCOMPARE(QFileInfo(path).size(), bytes.size());
}

void TestFileSave::storeCopiesToAnotherFileSystem() {
    // The temporary folder and /dev/shm (or the small file system) are two file systems here.
    QString other = QStringLiteral("/dev/shm");
    // /dev/shm is tried first and the small file system second. The next check then covers both: a
    // fallback that is unset, not a folder, or on the same file system as the source ends in a
    // skip.
    if (!QFileInfo(other).isDir() || sameFileSystem(other, m_dir.path()))
        other = tinyFileSystem();
    if (other.isEmpty() || !QFileInfo(other).isDir() || sameFileSystem(other, m_dir.path()))
        QSKIP("no second file system to copy to");
    // A folder of its own on the other file system, so the listing below must hold copied.bin
    // alone and a left-over intermediate copy would show.
    QTemporaryDir target(QDir(other).filePath(QStringLiteral("tst_filesave-XXXXXX")));
    QVERIFY(target.isValid());
    // Kept to 20 KiB so that it fits when the small file system is the target.
    const QByteArray bytes = patternBytes(20 * 1024);
    auto received = receivedFile(m_dir.path(), bytes);
    QVERIFY(received);
    const QString path = target.filePath(QStringLiteral("copied.bin"));
    if (!writeBytes(path, QByteArray(100, 'o')))
        QSKIP("the second file system is full");
    QString error;
    QVERIFY2(FileSave::storeTemporary(*received, path, &error), qPrintable(error));
    QCOMPARE(readBytes(path), bytes);
    QCOMPARE(filesIn(target.path()), QStringList{QStringLiteral("copied.bin")});
    // The received file is still the temporary object's, removed with it.
    QVERIFY(received->autoRemove());
    const QString temp = received->fileName();
    QVERIFY(QFileInfo::exists(temp));
    received.reset();
    QVERIFY(!QFileInfo::exists(temp));
}

void TestFileSave::storeWritesIntoADevice() {
    // /dev/null accepts and drops whatever is written, so the save succeeds without leaving
    // content to compare. What is checked is that the device is still a device and the source
    // still exists.
    auto received = receivedFile(m_dir.path(), patternBytes(5000));
    QVERIFY(received);
    QString error;
    QVERIFY2(FileSave::storeTemporary(*received, QStringLiteral("/dev/null"), &error),
             qPrintable(error));
    QVERIFY(QFileInfo(QStringLiteral("/dev/null")).exists());
    QVERIFY(!QFileInfo(QStringLiteral("/dev/null")).isFile()); // written into, never replaced
    QVERIFY(QFileInfo::exists(received->fileName()));
}

void TestFileSave::storeFailures_data() {
    QTest::addColumn<QString>("where");
    QTest::newRow("a folder") << "folder";
    QTest::newRow("missing folder") << "missing";
    QTest::newRow("folder that takes no files") << "proc";
    QTest::newRow("read-only folder") << "readonly";
    QTest::newRow("full device") << "devfull";
    QTest::newRow("full file system") << "full";
    QTest::newRow("received file gone") << "gone";
}

// The save fails with the system's reason; the chosen place holds no half
// file and an old file there is unchanged; the received file is still whole,
// so that another place can be chosen.
void TestFileSave::storeFailures() {
    QFETCH(QString, where);
    constexpr qint64 kSize = 256 * 1024; // more than the small file system holds
    const QByteArray bytes = patternBytes(kSize);
    auto received = receivedFile(m_dir.path(), bytes);
    QVERIFY(received);
    auto place = std::make_unique<QTemporaryDir>();
    QString folder = place->path();
    QString path = QDir(folder).filePath(QStringLiteral("s.bin"));
    QString expected;
    bool withOld = false;
    if (where == u"folder") {
        // The chosen path is the folder itself. The expected reason is a fixed text and not a
        // system message.
        path = folder;
        expected = QStringLiteral("it is a folder");
    } else if (where == u"missing") {
        // No reason is set here, so the test asks only for some text to be reported.
        path = QDir(folder).filePath(QStringLiteral("nowhere/s.bin"));
    } else if (where == u"proc") {
        folder = QStringLiteral("/proc");
        path = QStringLiteral("/proc/korvel-received.bin");
        if (!QFileInfo::exists(folder))
            QSKIP("no /proc here");
    } else if (where == u"readonly") {
        if (geteuid() == 0)
            QSKIP("running as root: folder permissions are not enforced");
        QVERIFY(writeBytes(path, "old"));
        withOld = true;
        QVERIFY(QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        expected = systemReason(EACCES);
    } else if (where == u"devfull") {
        folder = QStringLiteral("/dev");
        // Writes to /dev/full fail with ENOSPC, which gives the disk-full error without a small
        // file system mounted.
        path = QStringLiteral("/dev/full");
        if (!QFileInfo::exists(path))
            QSKIP("no /dev/full here");
        expected = systemReason(ENOSPC);
    } else if (where == u"full") {
        if (tinyFileSystem().isEmpty())
            QSKIP("KORVEL_TINY_FS names no small file system");
        place = std::make_unique<QTemporaryDir>(
            QDir(tinyFileSystem()).filePath(QStringLiteral("fs-XXXXXX")));
        QVERIFY(place->isValid());
        folder = place->path();
        path = QDir(folder).filePath(QStringLiteral("s.bin"));
        expected = systemReason(ENOSPC);
        withOld = true;
        if (!writeBytes(path, "old"))
            QSKIP("the small file system is full already");
    } else {
        // Taken away after it was complete (say by a cleaner of the temporary folder).
        QVERIFY(QFile::remove(received->fileName()));
        expected = systemReason(ENOENT);
        withOld = true;
        QVERIFY(writeBytes(path, "old"));
    }
    const QStringList before = filesIn(folder);

    QString error;
    QVERIFY(!FileSave::storeTemporary(*received, path, &error));
    QVERIFY2(!error.isEmpty(), qPrintable(where));
    if (!expected.isEmpty())
        QCOMPARE(error, expected);
    QCOMPARE(filesIn(folder), before);
    // In the folder and device cases the path existed before the call, so its absence cannot be
    // asked for.
    if (withOld)
        QCOMPARE(readBytes(path), QByteArray("old"));
    else if (where != u"folder" && where != u"devfull")
        QVERIFY(!QFileInfo::exists(path));
    // When the source was removed on purpose there are no bytes left to compare.
    if (where != u"gone") {
        QVERIFY(received->autoRemove());
        QCOMPARE(readBytes(received->fileName()), bytes);
    }
    // Gives the temporary folder its write permission back so it can be emptied. In the /proc and
    // /dev cases place still names the temporary folder, so the system folders are left alone.
    QFile::setPermissions(place->path(),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

// Runs with a QCoreApplication, so no display is needed. The moc file is included because the
// Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestFileSave)
#include "tst_filesave.moc"
