// Kept files read and written without being steered: whatever is planted under
// the name (a link, a folder, a FIFO, a device, a file too large or another
// user's) is told with its reason and left exactly as it was, and a write
// always replaces the name with a new file.

#include "core/platform/SafeFile.h"
#include "support/TestFiles.h"

#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr qint64 Bound = 1024;

enum class Planted {
    Nothing,
    OwnFile,
    LinkToFile,
    DanglingLink,
    Folder,
    Fifo,
    Device,
    TooLarge,
    OtherOwner
};

// The kind, mode, owner and size of what is at path, without following a link,
// and a link's target.
QByteArray describe(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return "missing";
    QByteArray text = QByteArray::number(quint32(st.st_mode), 8) + ' ' +
                      QByteArray::number(quint32(st.st_uid)) + ' ' +
                      QByteArray::number(qint64(st.st_size));
    if (S_ISLNK(st.st_mode))
        text += " -> " + QFile::encodeName(QFile::symLinkTarget(path));
    return text;
}

// Puts the thing at path; false (with the test skipped) when this user cannot.
bool plant(Planted planted, const QString& path, const QString& target) {
    const QByteArray name = QFile::encodeName(path);
    switch (planted) {
    case Planted::Nothing:
        return true;
    case Planted::OwnFile:
        return writeBytes(path, "own");
    case Planted::LinkToFile:
        return QFile::link(target, path);
    case Planted::DanglingLink:
        return QFile::link(target + QStringLiteral(".gone"), path);
    case Planted::Folder:
        return QDir().mkpath(path);
    case Planted::Fifo:
        return ::mkfifo(name.constData(), 0600) == 0;
    case Planted::Device:
        return ::mknod(name.constData(), S_IFCHR | 0600, makedev(1, 3)) == 0;
    case Planted::TooLarge:
        return writeBytes(path, QByteArray(Bound + 1, 'x'));
    case Planted::OtherOwner:
        return writeBytes(path, "theirs") && ::chown(name.constData(), 65534, 65534) == 0;
    }
    return false;
}

QStringList entriesOf(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                  QDir::NoDotAndDotDot);
}

} // namespace

class TestSafeFile : public QObject {
    Q_OBJECT
private slots:
    void plantedNames_data();
    void plantedNames();
    void writeReplacesTheName_data();
    void writeReplacesTheName();
    void readMakesAnExposedFilePrivate();
};

// Each row is read and then written over; what may not be used stays as it was.
void TestSafeFile::plantedNames_data() {
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<SafeFile::Found>("found");
    QTest::addColumn<QString>("reason"); // of the read; the write tells the same, or nothing
    QTest::addColumn<bool>("written");

    using F = SafeFile::Found;
    QTest::newRow("nothing") << Planted::Nothing << F::Missing << "" << true;
    QTest::newRow("a file of ours") << Planted::OwnFile << F::Read << "" << true;
    QTest::newRow("a link to another file")
        << Planted::LinkToFile << F::Refused << "is a symbolic link" << false;
    QTest::newRow("a link to nothing")
        << Planted::DanglingLink << F::Refused << "is a symbolic link" << false;
    QTest::newRow("a folder") << Planted::Folder << F::Refused << "is a folder, not a file"
                              << false;
    QTest::newRow("a FIFO") << Planted::Fifo << F::Refused << "is not a regular file" << false;
    QTest::newRow("a device") << Planted::Device << F::Refused << "is not a regular file" << false;
    // Written over: its size is what a read refuses, not what a write does.
    QTest::newRow("too large") << Planted::TooLarge << F::Refused
                               << "is too large (1025 bytes, at most 1024 expected)" << true;
    QTest::newRow("another user's file")
        << Planted::OtherOwner << F::Refused << "belongs to another user" << false;
}

void TestSafeFile::plantedNames() {
    QFETCH(Planted, planted);
    QFETCH(SafeFile::Found, found);
    QFETCH(QString, reason);
    QFETCH(bool, written);

    QTemporaryDir dir;
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QString target = elsewhere.filePath(QStringLiteral("theirs.txt"));
    QVERIFY(writeBytes(target, "not yours"));
    ::chmod(QFile::encodeName(target).constData(), 0644);
    const QString path = dir.filePath(QStringLiteral("kept.dat"));
    if (!plant(planted, path, target))
        QSKIP("this user cannot plant that here (not root?)");
    const QByteArray before = describe(path);

    // A FIFO without a writer would hold an ordinary open for ever: the read
    // returns at once.
    QByteArray bytes = "stale";
    QString told;
    QCOMPARE(SafeFile::read(path, Bound, &bytes, &told), found);
    QCOMPARE(told, reason);
    QCOMPARE(bytes, found == SafeFile::Found::Read ? QByteArray("own") : QByteArray());
    QCOMPARE(SafeFile::refusal(path), written ? QString() : reason);

    told.clear();
    QCOMPARE(SafeFile::write(path, "new", SafeFile::Access::Private, &told), written);
    QCOMPARE(readBytes(target), QByteArray("not yours"));
    QCOMPARE(describe(target).left(6), QByteArray("100644"));
    if (written) {
        QVERIFY2(told.isEmpty(), qPrintable(told));
        QCOMPARE(readBytes(path), QByteArray("new"));
    } else {
        QCOMPARE(told, reason);
        QCOMPARE(describe(path), before);
    }
    // No temporary file stays behind either way.
    QCOMPARE(entriesOf(dir.path()), QStringList{QStringLiteral("kept.dat")});
}

// The name gets a new file: one who holds the old one (another name for it)
// keeps the old bytes. Private files are 0600 whatever they were; others keep
// the mode of the file they replace, or take the umask's for a new one.
void TestSafeFile::writeReplacesTheName_data() {
    QTest::addColumn<SafeFile::Access>("access");
    QTest::addColumn<int>("oldMode"); // -1: no old file
    QTest::addColumn<int>("newMode");
    using A = SafeFile::Access;
    const mode_t mask = ::umask(022);
    ::umask(mask);
    QTest::newRow("private over 0644") << A::Private << 0644 << 0600;
    QTest::newRow("private, new") << A::Private << -1 << 0600;
    QTest::newRow("kept over 0640") << A::Kept << 0640 << 0640;
    QTest::newRow("kept, new") << A::Kept << -1 << int(0666 & ~mask);
}

void TestSafeFile::writeReplacesTheName() {
    QFETCH(SafeFile::Access, access);
    QFETCH(int, oldMode);
    QFETCH(int, newMode);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    const QString held = dir.filePath(QStringLiteral("held"));
    if (oldMode >= 0) {
        QVERIFY(writeBytes(path, "old"));
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(oldMode)), 0);
        QCOMPARE(::link(QFile::encodeName(path).constData(), QFile::encodeName(held).constData()),
                 0);
    }
    QString told;
    QVERIFY2(SafeFile::write(path, "new", access, &told), qPrintable(told));
    QCOMPARE(readBytes(path), QByteArray("new"));
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 07777), newMode);
    if (oldMode >= 0)
        QCOMPARE(readBytes(held), QByteArray("old"));
}

void TestSafeFile::readMakesAnExposedFilePrivate() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Identity.pem"));
    QVERIFY(writeBytes(path, "key"));
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);
    QByteArray bytes;
    QString told;
    bool madePrivate = false;
    QCOMPARE(SafeFile::read(path, Bound, &bytes, &told, &madePrivate), SafeFile::Found::Read);
    QVERIFY(madePrivate);
    QCOMPARE(bytes, QByteArray("key"));
    QCOMPARE(describe(path).left(6), QByteArray("100600"));
    QCOMPARE(SafeFile::read(path, Bound, &bytes, &told, &madePrivate), SafeFile::Found::Read);
    QVERIFY(!madePrivate);
}

QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safefile.moc"
