#include "app/ProfileFolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace {

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestProfileFolder : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void chosenByKind_data();
    void chosenByKind();
    void namedFolderIsMadeForItsUserOnly();
    void oldProfileLeavesTheBuildFolder();
    void oldProfileNeverOverwritesANewOne();

private:
    QString data() const { return m_home.filePath(QStringLiteral("data/KorvelChat")); }
    QString config() const { return m_home.filePath(QStringLiteral("config/KorvelChat")); }

    QTemporaryDir m_home;
    std::unique_ptr<QTemporaryDir> m_program;
};

void TestProfileFolder::initTestCase() {
    QVERIFY(m_home.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("KorvelChat"));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.filePath(QStringLiteral("config"))));
}

void TestProfileFolder::init() {
    m_program = std::make_unique<QTemporaryDir>();
    QVERIFY(m_program->isValid());
    QDir(data()).removeRecursively();
    QDir(config()).removeRecursively();
}

void TestProfileFolder::chosenByKind_data() {
    QTest::addColumn<QByteArray>("mark");  // beside the program; empty: none
    QTest::addColumn<bool>("named");       // the user names a folder
    QTest::addColumn<QString>("expected"); // "program", "data", "config" or "named"
    QTest::newRow("portable copy") << QByteArray() << false << QStringLiteral("program");
    QTest::newRow("build folder") << QByteArray(ProfileFolder::BuildMark) << false
                                  << QStringLiteral("data");
    QTest::newRow("installed, though writable")
        << QByteArray(ProfileFolder::InstalledMark) << false << QStringLiteral("config");
    QTest::newRow("named, in a build folder")
        << QByteArray(ProfileFolder::BuildMark) << true << QStringLiteral("named");
    QTest::newRow("named, installed")
        << QByteArray(ProfileFolder::InstalledMark) << true << QStringLiteral("named");
}

void TestProfileFolder::chosenByKind() {
    QFETCH(QByteArray, mark);
    QFETCH(bool, named);
    QFETCH(QString, expected);
    const QString program = m_program->path();
    if (!mark.isEmpty())
        QVERIFY(writeFile(program + u'/' + QString::fromLatin1(mark), "mark\n"));
    const QString chosen = m_home.filePath(QStringLiteral("second copy"));

    QString error;
    const QString folder = ProfileFolder::choose(program, named ? chosen : QString(), &error);
    QVERIFY2(!folder.isEmpty(), qPrintable(error));
    const QString want = expected == u"program"  ? program
                         : expected == u"data"   ? data()
                         : expected == u"config" ? config()
                                                 : chosen;
    QCOMPARE(QDir(folder).canonicalPath(), QDir(want).canonicalPath());
    QVERIFY(QFileInfo(folder).isDir());
}

void TestProfileFolder::namedFolderIsMadeForItsUserOnly() {
    const QString named = m_home.filePath(QStringLiteral("copies/ann"));
    QString error;
    QCOMPARE(ProfileFolder::choose(m_program->path(), named, &error), named);
    QCOMPARE(QFileInfo(named).permissions() & 0x0077, QFileDevice::Permissions());

    // A file where the folder should be: the reason, and no folder.
    const QString blocked = m_home.filePath(QStringLiteral("a file"));
    QVERIFY(writeFile(blocked, "x"));
    QVERIFY(ProfileFolder::choose(m_program->path(), blocked + QStringLiteral("/sub"), &error)
                .isEmpty());
    QVERIFY2(error.contains(blocked), qPrintable(error));
}

// A build folder's copy from before: its identity, peers, settings and kept
// parts go to the data folder, each as it was.
void TestProfileFolder::oldProfileLeavesTheBuildFolder() {
    const QDir program(m_program->path());
    QVERIFY(writeFile(program.filePath(QString::fromLatin1(ProfileFolder::BuildMark)), "m"));
    QVERIFY(writeFile(program.filePath(QStringLiteral("Settings.ini")), "[KorvelChat]\r\n"));
    QVERIFY(writeFile(program.filePath(QStringLiteral("Identity.pem")), "key"));
    QVERIFY(QFile::setPermissions(program.filePath(QStringLiteral("Identity.pem")),
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QVERIFY(writeFile(program.filePath(QStringLiteral("VerifiedPeers.ini")), "[VerifiedPeers]"));
    QVERIFY(program.mkdir(QStringLiteral("Unfinished")));
    QVERIFY(writeFile(program.filePath(QStringLiteral("Unfinished/part")), "part"));

    QString error;
    const QString folder = ProfileFolder::choose(program.path(), {}, &error);
    QVERIFY2(ProfileFolder::moveOldProfile(program.path(), folder, &error), qPrintable(error));
    const QDir to(folder);
    QCOMPARE(readFile(to.filePath(QStringLiteral("Settings.ini"))), QByteArray("[KorvelChat]\r\n"));
    QCOMPARE(readFile(to.filePath(QStringLiteral("Identity.pem"))), QByteArray("key"));
    QCOMPARE(QFileInfo(to.filePath(QStringLiteral("Identity.pem"))).permissions() & 0x0077,
             QFileDevice::Permissions());
    QCOMPARE(readFile(to.filePath(QStringLiteral("VerifiedPeers.ini"))),
             QByteArray("[VerifiedPeers]"));
    QCOMPARE(readFile(to.filePath(QStringLiteral("Unfinished/part"))), QByteArray("part"));
    for (const char* name : {"Settings.ini", "Identity.pem", "VerifiedPeers.ini", "Unfinished"})
        QVERIFY2(!program.exists(QString::fromLatin1(name)), name);
}

void TestProfileFolder::oldProfileNeverOverwritesANewOne() {
    const QDir program(m_program->path());
    QVERIFY(writeFile(program.filePath(QString::fromLatin1(ProfileFolder::BuildMark)), "m"));
    QVERIFY(writeFile(program.filePath(QStringLiteral("Identity.pem")), "old key"));
    QVERIFY(writeFile(program.filePath(QStringLiteral("Settings.ini")), "old"));
    QString error;
    const QString folder = ProfileFolder::choose(program.path(), {}, &error);
    QVERIFY(writeFile(QDir(folder).filePath(QStringLiteral("Identity.pem")), "new key"));

    QVERIFY(ProfileFolder::moveOldProfile(program.path(), folder, &error));
    QCOMPARE(readFile(QDir(folder).filePath(QStringLiteral("Identity.pem"))),
             QByteArray("new key"));
    QVERIFY(!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("Settings.ini"))));
    QCOMPARE(readFile(program.filePath(QStringLiteral("Identity.pem"))), QByteArray("old key"));
}

QTEST_GUILESS_MAIN(TestProfileFolder)
#include "tst_profilefolder.moc"
