// Settings.ini as it may be found: damaged, enormous, or not writable.

#include "core/settings/SettingsFile.h"
#include "support/SettingsSample.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

namespace {

// The start value is fixed, so the same n gives the same bytes on every run and a failing row can
// be repeated.
QByteArray garbage(qsizetype n) {
    QByteArray bytes(n, Qt::Uninitialized);
    quint32 x = 1300;
    for (char& c : bytes) {
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat in short cycles.
        // The product wraps at 32 bits: the first step leaves 50753981, which gives the byte 3.
        c = char(x >> 24);
    }
    return bytes;
}

} // namespace

class TestSettingsFaults : public QObject {
    Q_OBJECT
private slots:
    void damagedFile_data();
    void damagedFile();
    void readOnlyFileIsLeftAsItWas();
};

// An empty nick sets no expectation: damagedFile then reads the nickname but does not compare it.
void TestSettingsFaults::damagedFile_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("nick"); // as it reads before any save
    QTest::addColumn<bool>("told");    // SettingsFile::check says it is no settings file

    const QByteArray good = "[KorvelChat]\r\nNickName=Bob\r\nEmail=b@x\r\n";
    const QByteArray mega(1024 * 1024, 'm');
    QTest::newRow("1 MB line before the section") << mega + "\r\n" + good << "Bob" << false;
    QTest::newRow("1 MB line inside the section")
        << "[KorvelChat]\r\nNickName=Bob\r\n" + mega + "\r\nEmail=b@x\r\n"
        << "Bob" << false;
    QTest::newRow("1 MB value") << "[KorvelChat]\r\nNickName=" + mega + "\r\nEmail=b@x\r\n"
                                << QString::fromLatin1(mega) << false;
    QTest::newRow("binary garbage") << garbage(64 * 1024) << "" << true;
    // The line break after the garbage lets the section header start a line of its own.
    QTest::newRow("garbage, then the section") << garbage(4096) + "\r\n" + good << "Bob" << false;
    // The length is given because a plain literal would end at the first NUL: 14 bytes of header
    // line, 16 of nickname line, 11 of email line. NUL bytes do not condemn a file that has the
    // section.
    QTest::newRow("NUL bytes in the value")
        << QByteArray("[KorvelChat]\r\nNickName=B\0o\0b\r\nEmail=b@x\r\n", 41) << "" << false;
}

// Reading never fails on what the file holds; a file that is no settings file
// is told; a save leaves a file that reads back every value, keeps what it does
// not set, and is not told again.
void TestSettingsFaults::damagedFile() {
    QFETCH(QByteArray, content);
    QFETCH(QString, nick);
    QFETCH(bool, told);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    QVERIFY(writeBytes(path, content));
    QString reason;
    // check returns true for an acceptable file, hence the negation; the reason must be filled
    // exactly when it refuses.
    QCOMPARE(!SettingsFile::check(path, &reason), told);
    QCOMPARE(reason.isEmpty(), !told);

    const QString readNick = readSetting(SettingsFile::KeyNickName, path);
    if (!nick.isEmpty())
        QCOMPARE(readNick, nick);
    // The values are dropped: these reads only have to come back, whatever the content.
    for (const char* key : {SettingsFile::KeyEmail, SettingsFile::KeyTTSSpeed,
                            SettingsFile::KeyTTSOn, SettingsFile::KeyWaveFile})
        (void)readSetting(key, path);
    if (nick == QLatin1String("Bob"))
        QCOMPARE(readSetting(SettingsFile::KeyEmail, path), QStringLiteral("b@x"));

    QString error;
    QVERIFY2(SettingsFile::save(path, sampleSettings(), &error), qPrintable(error));
    const Options want = sampleSettings();
    QCOMPARE(readSetting(SettingsFile::KeyNickName, path), want.nickName);
    QCOMPARE(readSetting(SettingsFile::KeyEmail, path), want.email);
    QCOMPARE(readSetting(SettingsFile::KeyTTSVoice, path), want.ttsVoice);
    QCOMPARE(readSetting(SettingsFile::KeyTTSSpeed, path), QStringLiteral("150"));
    QCOMPARE(readSetting(SettingsFile::KeyMsgAlert, path), QStringLiteral("1"));
    QCOMPARE(readSetting(SettingsFile::KeyTTSOn, path), QStringLiteral("0"));
    QCOMPARE(readSetting(SettingsFile::KeyWaveFile, path), want.waveFile);
    // This holds for the refused rows too, since the save has added the section by now.
    QVERIFY2(SettingsFile::check(path, &reason), qPrintable(reason));
    if (told) // nothing of it was ours: all of it is still there
        QVERIFY(readBytes(path).startsWith(content));
}

void TestSettingsFaults::readOnlyFileIsLeftAsItWas() {
    if (::geteuid() == 0)
        QSKIP("root writes into read-only files");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    const QByteArray old = "[KorvelChat]\r\nNickName=Old\r\n";
    QVERIFY(writeBytes(path, old));
    // Only the file loses its write permission. The folder stays writable, so a save that renamed
    // a new file over the old one would succeed, and this test would catch it.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::ReadGroup));
    QString error;
    QVERIFY(!SettingsFile::save(path, sampleSettings(), &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    // Compared as bytes, so a file emptied or half written before the failure would show.
    QCOMPARE(readBytes(path), old);
    QCOMPARE(readSetting(SettingsFile::KeyNickName, path), QStringLiteral("Old"));
}

QTEST_GUILESS_MAIN(TestSettingsFaults)
#include "tst_settingsfaults.moc"
