/*
 * Exercises reading and writing of the settings file by comparing whole files byte for byte, so
 * that section order, line breaks and foreign content count as much as the values. A typical test
 * makes its own temporary folder, plants or saves a file there, then reads it back through
 * readSetting or Options::load. Table-driven tests take their rows from a slot of the same name
 * ending in _data. Later tests cover the conversion of text to numbers and the choice of the
 * folder that holds the file. Tests in temporary folders share no state; those that fall back to
 * the configuration folder rely on initTestCase having run first.
 */
#include "core/platform/Log.h"
#include "core/settings/Options.h"
#include "core/settings/SettingsFile.h"
#include "support/SettingsSample.h"
#include "support/TestFiles.h"
#include "support/TraceCapture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <limits>

#include <sys/stat.h>

namespace {

// What a save of sampleSettings() must produce where no file exists: the section line, then the
// keys in this order, each line ended by CR LF. Encrypt, EncryptedOnly and OpenPort are absent
// because they are at their defaults and no earlier line holds them. Tests also plant these bytes
// as an existing file, so a change here shifts both sides of several comparisons.
const QByteArray SampleBytes = "[KorvelChat]\r\n"
                               "NickName=Bob\r\n"
                               "Email=bob@example.org\r\n"
                               "TTSVoice=English (Great Britain)\r\n"
                               "TTSSpeed=150\r\n"
                               "MsgAlert=1\r\n"
                               "TTSOn=0\r\n"
                               "WaveFile=/opt/korvel/beep.wav\r\n"
                               "Announce=1\r\n";

} // namespace

// Qt Test calls each private slot as a test, in the order declared. It treats initTestCase and
// slots ending in _data specially: the first runs once ahead of the tests, the others supply rows
// to the slot they are named after.
class tst_SettingsFile : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void firstSaveCreatesTheFile();
    void saveTwiceReplacesEachLine();
    void saveKeepsHandWrittenLines();
    void saveKeepsOtherProgramsBytes();
    void checkTellsWhatIsNoSettingsFile();
    void readBackEveryKey();
    void readMissingFile();
    void readWindows1252File();
    void saveFailureNamesFileAndReason();
    void saveFailureKeepsOldFile();
    void loadingAndSavingAreTraced();
    void encryptionKeys_data();
    void encryptionKeys();
    void encryptionKeysSavedOnlyWhenNeeded();
    void everyKeyOfTheTable();
    void writersLeaveAPlantedNameAlone_data();
    void writersLeaveAPlantedNameAlone();

    void asNumber_data();
    void asNumber();
    void speedFrom_data();
    void speedFrom();

    void pathIn();
    void folderForWritableFolder();
    void folderForMissingFolder();
    void folderForReadOnlyFolder();
};

void tst_SettingsFile::initTestCase() {
    // Keeps folderFor away from the real configuration folder.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_SettingsFile::firstSaveCreatesTheFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // Shows that the bytes compared below come from this save alone and not from a file that was
    // there before.
    QVERIFY(!QFile::exists(path));

    QString error;
    QVERIFY(SettingsFile::save(path, sampleSettings(), &error));
    QVERIFY(error.isEmpty());
    QCOMPARE(readBytes(path), SampleBytes);
}

// A second save must overwrite values in place instead of appending a second set of lines:
// TTSSpeed=150 becomes TTSSpeed=20 and the key still occurs once. Announce is not assigned here
// and is expected to stay 1.
void tst_SettingsFile::saveTwiceReplacesEachLine() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    QString error;
    QVERIFY(SettingsFile::save(path, sampleSettings(), &error));

    Options second;
    second.nickName = QString(); // an empty nickname is written as the empty text
    second.email = QStringLiteral("e");
    second.ttsVoice = QStringLiteral("v");
    second.ttsSpeed = 20;
    second.msgAlert = false;
    second.ttsOn = true;
    second.waveFile = QStringLiteral("/w.wav");
    QVERIFY(SettingsFile::save(path, second, &error));
    QCOMPARE(readBytes(path), QByteArray("[KorvelChat]\r\nNickName=\r\nEmail=e\r\nTTSVoice=v\r\n"
                                         "TTSSpeed=20\r\nMsgAlert=0\r\nTTSOn=1\r\n"
                                         "WaveFile=/w.wav\r\nAnnounce=1\r\n"));
}

// Section and key names match whatever their case, and keep the spelling found in the file. Only
// the text after the equals sign is replaced, so "ttson = 1" becomes "ttson =0": the blank before
// the sign stays, the one after it goes, as do the quotes around Old.
void tst_SettingsFile::saveKeepsHandWrittenLines() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    QVERIFY(writeBytes(path, "; my settings\r\n"
                             "[korvelchat]\r\n"
                             "ttson = 1\r\n"
                             "Colour=blue\r\n"
                             "NICKNAME=\"Old\"\r\n"
                             "\r\n"
                             "[Window]\r\n"
                             "Left=10\r\n"));
    QString error;
    QVERIFY(SettingsFile::save(path, sampleSettings(), &error));
    // Keys the section lacked are added in the usual order after its last filled line, ahead of
    // the blank line that sets off [Window]. TTSOn is not among them, since the ttson line already
    // stands for it.
    QCOMPARE(readBytes(path), QByteArray("; my settings\r\n"
                                         "[korvelchat]\r\n"
                                         "ttson =0\r\n"
                                         "Colour=blue\r\n"
                                         "NICKNAME=Bob\r\n"
                                         "Email=bob@example.org\r\n"
                                         "TTSVoice=English (Great Britain)\r\n"
                                         "TTSSpeed=150\r\n"
                                         "MsgAlert=1\r\n"
                                         "WaveFile=/opt/korvel/beep.wav\r\n"
                                         "Announce=1\r\n"
                                         "\r\n"
                                         "[Window]\r\n"
                                         "Left=10\r\n"));
}

// The file another program shares with us: a byte order mark, LF line breaks and
// a section in Windows-1252. A save changes our values and nothing else.
void tst_SettingsFile::saveKeepsOtherProgramsBytes() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // The byte E9 followed by a line break is not valid UTF-8, so a save that decoded the whole
    // file and encoded it again would alter the Note line. The byte order mark must likewise not
    // hide the first section.
    QVERIFY(writeBytes(path, "\xEF\xBB\xBF[Other]\n"
                             "Note=caf\xE9\n"
                             "\n"
                             "[KorvelChat]\n"
                             "NickName=Old\n"
                             "TTSSpeed=90\n"));
    QString error;
    QVERIFY(SettingsFile::save(path, sampleSettings(), &error));
    // The added lines end in LF alone, following the file's own line breaks, where a new file gets
    // CR LF.
    QCOMPARE(readBytes(path), QByteArray("\xEF\xBB\xBF[Other]\n"
                                         "Note=caf\xE9\n"
                                         "\n"
                                         "[KorvelChat]\n"
                                         "NickName=Bob\n"
                                         "TTSSpeed=150\n"
                                         "Email=bob@example.org\n"
                                         "TTSVoice=English (Great Britain)\n"
                                         "MsgAlert=1\n"
                                         "TTSOn=0\n"
                                         "WaveFile=/opt/korvel/beep.wav\n"
                                         "Announce=1\n"));
    // The single byte E9 is read as the letter that UTF-8 writes as C3 A9, so values outside our
    // section decode too, even in a file that begins with a UTF-8 mark.
    QCOMPARE(SettingsFile::ReadSetting(path, QStringLiteral("Other"), QStringLiteral("Note")),
             QString::fromUtf8("caf\xC3\xA9"));
    QVERIFY(SettingsFile::check(path, &error));
}

// A missing file passes the check, as there is nothing yet that a save could harm. A text file
// with our section passes and leaves the reason empty; a file with NUL bytes and no such section
// is refused with a reason.
void tst_SettingsFile::checkTellsWhatIsNoSettingsFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    QString reason;
    QVERIFY(SettingsFile::check(path, &reason)); // none yet
    QVERIFY(writeBytes(path, SampleBytes));
    QVERIFY(SettingsFile::check(path, &reason));
    QVERIFY(reason.isEmpty());

    // The length is given because the text holds NUL bytes, at which a length taken from the
    // literal would stop: 7 bytes and then 5 NULs make 12. The literal is split after \x7F because
    // the E that follows is a hex digit and would be taken into the escape.
    const QByteArray program("\x7F"
                             "ELF\x02\x01\x01\0\0\0\0\0",
                             12);
    QVERIFY(writeBytes(path, program));
    QVERIFY(!SettingsFile::check(path, &reason));
    QCOMPARE(reason, QStringLiteral("it is not a text file (it holds NUL bytes)"));

    // A save keeps the bytes and adds our section: the file is then read as settings.
    QString error;
    QVERIFY(SettingsFile::save(path, sampleSettings(), &error));
    QVERIFY(readBytes(path).startsWith(program));
    // The NUL bytes are still at the front, so finding our section must outweigh them in the
    // check.
    QVERIFY(SettingsFile::check(path, &reason));
    QCOMPARE(readSetting(SettingsFile::KeyNickName, path), QStringLiteral("Bob"));
}

void tst_SettingsFile::readBackEveryKey() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    Options values = sampleSettings();
    // 300 letters and two more characters make 302, well past 254. The last one, a snowman, does
    // not exist in Windows-1252, so the value survives only if the file is written in a Unicode
    // encoding.
    values.nickName = QString(300, u'n') + QString::fromUtf8("\xC3\xA9\xE2\x98\x83");
    QString error;
    QVERIFY(SettingsFile::save(path, values, &error));

    QCOMPARE(readSetting(SettingsFile::KeyNickName, path),
             values.nickName); // whole, not cut at 254
    QCOMPARE(readSetting(SettingsFile::KeyEmail, path), values.email);
    QCOMPARE(readSetting(SettingsFile::KeyTTSVoice, path), values.ttsVoice);
    // readSetting hands back text, so numbers and switches go through the same conversions that
    // are tested on their own further down.
    QCOMPARE(SettingsFile::speedFrom(readSetting(SettingsFile::KeyTTSSpeed, path)), 150);
    QCOMPARE(SettingsFile::asNumber(readSetting(SettingsFile::KeyMsgAlert, path)), 1);
    QCOMPARE(SettingsFile::asNumber(readSetting(SettingsFile::KeyTTSOn, path)), 0);
    QCOMPARE(readSetting(SettingsFile::KeyWaveFile, path), values.waveFile);
}

// Reading without a file gives an empty text, which the conversions turn into 0 for a switch and
// the normal speed for the voice. Reading must not create the file either, hence the last line.
void tst_SettingsFile::readMissingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    QCOMPARE(readSetting(SettingsFile::KeyNickName, path), QString());
    QCOMPARE(SettingsFile::asNumber(readSetting(SettingsFile::KeyMsgAlert, path)), 0);
    QCOMPARE(SettingsFile::speedFrom(readSetting(SettingsFile::KeyTTSSpeed, path)),
             SpeechSettings::NormalSpeed);
    QVERIFY(!QFile::exists(path));
}

void tst_SettingsFile::readWindows1252File() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // E9 and E0 stand alone here, which UTF-8 does not allow, so they have to be read as
    // Windows-1252. The doubled backslashes are C++ escapes: the file holds single ones, and
    // reading must leave them as they are.
    QVERIFY(writeBytes(
        path, "[KorvelChat]\r\nNickName=Jos\xE9\r\nWaveFile=C:\\Sons\\d\xE9j\xE0.wav\r\n"));
    QCOMPARE(readSetting(SettingsFile::KeyNickName, path), QString::fromUtf8("Jos\xC3\xA9"));
    QCOMPARE(readSetting(SettingsFile::KeyWaveFile, path),
             QString::fromUtf8("C:\\Sons\\d\xC3\xA9j\xC3\xA0.wav"));
}

void tst_SettingsFile::saveFailureNamesFileAndReason() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder "missing" is never made, and save is expected to fail instead of creating it.
    const QString path = dir.filePath(QStringLiteral("missing/Settings.ini"));
    QString error;
    QVERIFY(!SettingsFile::save(path, sampleSettings(), &error));
    const QString start = QStringLiteral("Could not save the settings to %1: ").arg(path);
    QVERIFY2(error.startsWith(start), qPrintable(error));
    // The wording of the reason depends on the system, so the test only asks that something
    // follows the fixed start.
    QVERIFY2(error.size() > start.size(), "the system's reason follows");
    QVERIFY(!QFile::exists(path));
}

void tst_SettingsFile::saveFailureKeepsOldFile() {
    // The path is a folder: the save must fail and leave the folder as it was.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // A regular file cannot be renamed over a folder, which makes the save fail for any user, root
    // included. The file inside shows whether the folder's contents were touched.
    QVERIFY(QDir().mkpath(path));
    QVERIFY(writeBytes(path + QStringLiteral("/keep.txt"), "kept"));
    QString error;
    QVERIFY(!SettingsFile::save(path, sampleSettings(), &error));
    QVERIFY2(error.contains(path), qPrintable(error));
    QCOMPARE(readBytes(path + QStringLiteral("/keep.txt")), QByteArray("kept"));
}

// The trace names the file and what came of it, and the keys found, never a
// value.
void tst_SettingsFile::loadingAndSavingAreTraced() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // Each text value set here carries the same mark, ~7f3a~, so one search per trace line is
    // enough to find a leaked value.
    Options secret = sampleSettings();
    secret.nickName = QStringLiteral("Nick~7f3a~");
    secret.email = QStringLiteral("hidden~7f3a~@example.org");
    secret.waveFile = QStringLiteral("/private/~7f3a~.wav");
    TraceCapture trace(lcSettings());

    // Each load or save from here to the end of the calls must add exactly one trace line, and the
    // checks below go by position: missing file, save, load, failed save, foreign file. Another
    // call in between would shift the indexes.
    QVERIFY(Options::load(path) == Options());
    QVERIFY(SettingsFile::save(path, secret));
    QCOMPARE(Options::load(path), secret);
    QVERIFY(!SettingsFile::save(dir.filePath(QStringLiteral("gone/Settings.ini")), secret));
    // The length 8 covers the two NULs and the six letters; without it the array would end at the
    // first NUL.
    QVERIFY(writeBytes(path, QByteArray("\0\0binary", 8)));
    (void)Options::load(path);

    const QStringList lines = trace.lines();
    // Checked first because a failed comparison leaves the test, which keeps the indexes 0 to 4
    // below within the list.
    QCOMPARE(lines.size(), 5);
    QVERIFY2(lines[0].contains(path) && lines[0].contains(QStringLiteral("no such file")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(path) && lines[1].contains(QStringLiteral("written")),
             qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(path) && lines[2].contains(QStringLiteral("NickName,Email")),
             qPrintable(lines[2]));
    QVERIFY2(lines[3].contains(QStringLiteral("gone/Settings.ini failed: ")), qPrintable(lines[3]));
    QVERIFY2(lines[4].contains(QStringLiteral("not a settings file")), qPrintable(lines[4]));
    for (const QString& line : lines)
        QVERIFY2(!line.contains(QStringLiteral("~7f3a~")), qPrintable(line));
}

// Each row gives lines to place in the section and the three switches expected from them. A
// missing, empty or non-numeric value gives the default: Encrypt on, EncryptedOnly off, OpenPort
// on. Thus "Encrypt=no" reads as on, although asNumber would make 0 of a word, while " 0 " with
// blanks counts as a real zero.
void tst_SettingsFile::encryptionKeys_data() {
    QTest::addColumn<QByteArray>("lines");
    QTest::addColumn<bool>("encrypt");
    QTest::addColumn<bool>("encryptedOnly");
    QTest::addColumn<bool>("openPort");
    QTest::newRow("missing keys") << QByteArray() << true << false << true;
    QTest::newRow("all on") << QByteArray("Encrypt=1\r\nEncryptedOnly=1\r\nOpenPort=1\r\n") << true
                            << true << true;
    QTest::newRow("all off") << QByteArray("Encrypt=0\r\nEncryptedOnly=0\r\nOpenPort=0\r\n")
                             << false << false << false;
    QTest::newRow("encrypt off, blanks") << QByteArray("Encrypt= 0 \r\n") << false << false << true;
    QTest::newRow("open port off, blanks")
        << QByteArray("OpenPort= 0 \r\n") << true << false << false;
    QTest::newRow("empty values") << QByteArray("Encrypt=\r\nEncryptedOnly=\r\nOpenPort=\r\n")
                                  << true << false << true;
    QTest::newRow("not numbers") << QByteArray("Encrypt=no\r\nEncryptedOnly=yes\r\nOpenPort=no\r\n")
                                 << true << false << true;
}

void tst_SettingsFile::encryptionKeys() {
    QFETCH(QByteArray, lines);
    QFETCH(bool, encrypt);
    QFETCH(bool, encryptedOnly);
    QFETCH(bool, openPort);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    QVERIFY(writeBytes(path, "[KorvelChat]\r\nNickName=Bob\r\n" + lines));
    const Options read = Options::load(path);
    QCOMPARE(read.encrypt, encrypt);
    QCOMPARE(read.encryptedOnly, encryptedOnly);
    QCOMPARE(read.openPort, openPort);

    // What is saved reads back as it was, and the other way round too.
    Options flipped = read;
    // Once flipped, each switch either differs from its default or already has a line in the file,
    // so every row makes the save write all three. With no keys planted, Encrypt goes from on to
    // off and gets a new line; with Encrypt=0 planted, it goes back to its default and must still
    // replace that line.
    flipped.encrypt = !encrypt;
    flipped.encryptedOnly = !encryptedOnly;
    flipped.openPort = !openPort;
    QVERIFY(SettingsFile::save(path, flipped));
    QCOMPARE(Options::load(path).encrypt, !encrypt);
    QCOMPARE(Options::load(path).encryptedOnly, !encryptedOnly);
    QCOMPARE(Options::load(path).openPort, !openPort);
    // The raw text is compared as well, since a padded " 0 " must give way to a plain digit.
    QCOMPARE(readSetting(SettingsFile::KeyEncrypt, path),
             !encrypt ? QStringLiteral("1") : QStringLiteral("0"));
    QCOMPARE(readSetting(SettingsFile::KeyOpenPort, path),
             !openPort ? QStringLiteral("1") : QStringLiteral("0"));
}

void tst_SettingsFile::encryptionKeysSavedOnlyWhenNeeded() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // An older copy's file, saved with the defaults: its lines stay as they were.
    QVERIFY(writeBytes(path, SampleBytes));
    QVERIFY(SettingsFile::save(path, sampleSettings()));
    QCOMPARE(readBytes(path), SampleBytes);
    // Off is written; so is on again once the file holds the key.
    Options values = sampleSettings();
    values.encrypt = false;
    QVERIFY(SettingsFile::save(path, values));
    QCOMPARE(readBytes(path), SampleBytes + "Encrypt=0\r\n");
    // On is the default, yet it has to be written now: leaving the key out as a default would keep
    // Encrypt=0 in the file and lose the change at the next load.
    values.encrypt = true;
    QVERIFY(SettingsFile::save(path, values));
    QCOMPARE(readBytes(path), SampleBytes + "Encrypt=1\r\n");
}

// Each row of the table alone: off its default it is saved, read back, and
// carried by takeChanges; at its default a missing key reads as it.
void tst_SettingsFile::everyKeyOfTheTable() {
    // Runs over SettingsFile::keys(), so a row added to the table is tested without a change here,
    // provided its type is text, int or a switch.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    // An empty document must give the same values as a fresh Options, so that a missing file and a
    // missing key agree.
    QCOMPARE(SettingsFile::optionsFrom(ProfileFile::Document()), Options());
    for (const SettingsFile::Key& key : SettingsFile::keys()) {
        Options changed;
        bool ofOptions = false;
        // A key's field is a variant of pointers to members of Options. The visit finds the
        // member's type, compares its default with the table's fallback, as both state the same
        // value, and then moves it off that default.
        std::visit(
            [&](auto field) {
                using T = std::remove_cvref_t<decltype(changed.*field)>;
                // A null pointer marks a key that has no member in Options; ofOptions stays false
                // and the loop skips the row after checking how it is written.
                if (!field)
                    return;
                ofOptions = true;
                QCOMPARE(changed.*field, std::get<T>(key.fallback));
                // The new value must survive a round trip: text is built from the key's name, so
                // each key gets its own, and 150 lies within the 20 to 200 that speedFrom accepts.
                // A number outside that range would load as the normal speed and fail the
                // comparison.
                if constexpr (std::is_same_v<T, QString>)
                    changed.*field = QStringLiteral("x-") + QLatin1StringView(key.name);
                else if constexpr (std::is_same_v<T, int>)
                    changed.*field = 150;
                else
                    changed.*field = !(changed.*field);
            },
            key.field);
        if (!ofOptions) {
            QCOMPARE(key.written, SettingsFile::Written::Alone);
            continue;
        }
        // Starting without a file makes the save itself add the line; lines left by earlier rows
        // would otherwise remain.
        QFile::remove(path);
        QVERIFY(SettingsFile::save(path, changed));
        QVERIFY2(!readSetting(key.name, path).isEmpty(), key.name);
        QVERIFY2(Options::load(path) == changed, key.name);
        Options carried;
        // Only what differs between the first and second argument is to be carried over. As
        // carried starts at the defaults, it must end up equal to changed, which shows that this
        // one key is not forgotten.
        carried.takeChanges(Options(), changed);
        QVERIFY2(carried == changed, key.name);
    }
}

// Save Options, the Encrypt tick box and the view's choices share the one
// writer: none writes through a link or replaces what is no file of ours.
void tst_SettingsFile::writersLeaveAPlantedNameAlone_data() {
    QTest::addColumn<int>("writer"); // 0: save, 1: storeEncrypt, 2: storeValue (a view key)
    QTest::addColumn<bool>("link");  // a link to another file; else another file's FIFO
    // Three writers with two kinds of planted name make six rows.
    for (int writer : {0, 1, 2}) {
        QTest::addRow("writer %d, a link", writer) << writer << true;
        QTest::addRow("writer %d, a FIFO", writer) << writer << false;
    }
}

void tst_SettingsFile::writersLeaveAPlantedNameAlone() {
    QFETCH(int, writer);
    QFETCH(bool, link);
    QTemporaryDir dir;
    // The target lies in a folder of its own, so nothing written beside the settings file can
    // touch it by chance.
    QTemporaryDir elsewhere;
    QVERIFY(dir.isValid() && elsewhere.isValid());
    const QString path = SettingsFile::pathIn(dir.path());
    const QString target = elsewhere.filePath(QStringLiteral("system.conf"));
    // The target is a well-formed settings file, so a refusal can only come from the link and not
    // from the contents. It also exposes a load that follows the link: the nickname would then be
    // Root and not the default.
    const QByteArray targetBytes = "[KorvelChat]\r\nNickName=Root\r\n";
    QVERIFY(writeBytes(target, targetBytes));
    // A FIFO takes the place of the file in the other rows. Opening one for reading normally waits
    // until somebody writes, so code that opened the name without looking at its kind first could
    // hang here.
    if (link)
        QVERIFY(QFile::link(target, path));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    const QString reason =
        link ? QStringLiteral("it is a symbolic link") : QStringLiteral("it is not a regular file");
    QString error;
    // All three give the same reason, but save wraps it in a sentence with the path, while
    // storeEncrypt and storeValue hand it over bare.
    switch (writer) {
    case 0:
        QVERIFY(!SettingsFile::save(path, sampleSettings(), &error));
        QCOMPARE(error, QStringLiteral("Could not save the settings to %1: %2").arg(path, reason));
        break;
    case 1:
        QVERIFY(!SettingsFile::storeEncrypt(path, false, &error));
        QCOMPARE(error, reason);
        break;
    default:
        QVERIFY(!SettingsFile::storeValue(path, "SimpleMode", QStringLiteral("1"), &error));
        QCOMPARE(error, reason);
        break;
    }
    // Writing through the link would change the target's bytes; replacing the link by a new file
    // would leave the target alone but turn isSymLink to false. Both are checked for that reason.
    QCOMPARE(readBytes(target), targetBytes);
    QCOMPARE(QFileInfo(path).isSymLink(), link);
    QCOMPARE(Options::load(path), Options()); // never read either
}

// The rows spell out the rules: leading blanks are skipped, then come an optional sign, digits,
// and a point with more digits, and the first character that does not fit ends the number. No
// digits give 0. Halves round to the even neighbour, so 1.5 and 2.5 both give 2, and results
// beyond the range of int stop at its limits.
void tst_SettingsFile::asNumber_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blanks only") << "  \t" << 0;
    QTest::newRow("word") << "abc" << 0;
    QTest::newRow("word before digits") << "on1" << 0;
    QTest::newRow("one") << "1" << 1;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("leading blanks and tabs") << " \t 1" << 1;
    QTest::newRow("digits then word") << "1abc" << 1;
    QTest::newRow("plus") << "+1" << 1;
    QTest::newRow("minus") << "-1" << -1;
    QTest::newRow("sign alone") << "-" << 0;
    QTest::newRow("blank after the sign") << "- 1" << 0;
    QTest::newRow("point alone") << "." << 0;
    QTest::newRow("trailing point") << "7." << 7;
    QTest::newRow("fraction without whole part") << ".7" << 1;
    QTest::newRow("rounds down") << "1.49" << 1;
    QTest::newRow("rounds up") << "1.51" << 2;
    QTest::newRow("half to even, up") << "1.5" << 2;
    QTest::newRow("half to even, down") << "2.5" << 2;
    QTest::newRow("half with zeros") << "2.5000" << 2;
    // As a double this would be exactly 2.5 and round to 2, so the result 3 needs the digits
    // themselves to be looked at.
    QTest::newRow("just over half") << "2.50000000000000000001" << 3;
    QTest::newRow("half below one") << "0.5" << 0;
    QTest::newRow("negative half") << "-1.5" << -2;
    QTest::newRow("negative half to even") << "-2.5" << -2;
    QTest::newRow("second point ends it") << "1.2.9" << 1;
    QTest::newRow("comma ends it") << "1,9" << 1;
    QTest::newRow("leading zeros") << "007" << 7;
    QTest::newRow("largest") << "2147483647" << std::numeric_limits<int>::max();
    QTest::newRow("huge") << "99999999999999999999999" << std::numeric_limits<int>::max();
    QTest::newRow("huge negative") << "-99999999999999999999999" << std::numeric_limits<int>::min();
    // Rounding gives 2147483648, one more than an int holds, so the limit has to apply after
    // rounding too.
    QTest::newRow("huge and rounding up") << "2147483647.9" << std::numeric_limits<int>::max();
    // This is the Arabic-Indic digit one, which Unicode counts as a digit; only 0 to 9 are to be
    // taken.
    QTest::newRow("not ASCII digits") << QString::fromUtf8("\xD9\xA1") << 0;
}

void tst_SettingsFile::asNumber() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(SettingsFile::asNumber(text), expected);
}

// Speeds from 20 to 200, both included, are kept; anything else becomes the normal speed and is
// not moved to the nearest limit. Unlike asNumber, text after the number spoils it: "150 words"
// gives the normal speed, not 150.
void tst_SettingsFile::speedFrom_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("expected");

    const int normal = SpeechSettings::NormalSpeed;
    QTest::newRow("lowest") << "20" << 20;
    QTest::newRow("highest") << "200" << 200;
    QTest::newRow("middle") << "150" << 150;
    QTest::newRow("blanks around") << " 150 " << 150;
    QTest::newRow("below") << "19" << normal;
    QTest::newRow("above") << "201" << normal;
    QTest::newRow("zero") << "0" << normal;
    QTest::newRow("negative") << "-50" << normal;
    QTest::newRow("huge") << "99999999999999999999" << normal;
    QTest::newRow("empty") << "" << normal;
    QTest::newRow("word") << "fast" << normal;
    QTest::newRow("number then word") << "150 words" << normal;
    QTest::newRow("fraction rounds") << "110.4" << 110;
    // Rounding comes before the range check: 19.6 becomes 20 and is accepted, while 200.6 becomes
    // 201 and is refused.
    QTest::newRow("fraction rounds into range") << "19.6" << 20;
    QTest::newRow("fraction rounds out of range") << "200.6" << normal;
}

void tst_SettingsFile::speedFrom() {
    QFETCH(QString, text);
    QFETCH(int, expected);
    QCOMPARE(SettingsFile::speedFrom(text), expected);
}

// Pins the file name in full. Other tests take their path from pathIn itself, so a changed name
// would go unnoticed there.
void tst_SettingsFile::pathIn() {
    QCOMPARE(SettingsFile::pathIn(QStringLiteral("/opt/korvel")),
             QStringLiteral("/opt/korvel/Settings.ini"));
}

void tst_SettingsFile::folderForWritableFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(SettingsFile::folderFor(dir.path()), dir.path());
}

void tst_SettingsFile::folderForMissingFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString missing = dir.filePath(QStringLiteral("gone"));
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    QVERIFY(!config.isEmpty());
    // This call has to come before the isDir check, because folderFor is what creates the
    // configuration folder. The missing folder itself must not be created.
    QCOMPARE(SettingsFile::folderFor(missing), config);
    QVERIFY(QFileInfo(config).isDir()); // created so that the first save can succeed
    QVERIFY(!QFile::exists(missing));
}

void tst_SettingsFile::folderForReadOnlyFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile folder(dir.path());
    const QFileDevice::Permissions was = folder.permissions();
    // Read and execute still let the owner list and enter the folder, but no file can be created
    // in it.
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The permissions must be back before dir is destroyed, or its contents could not be removed.
    // The guard is declared after dir and so runs first, also when a failed check or the skip
    // leaves the test early.
    const auto restore = qScopeGuard([&] { folder.setPermissions(was); });
    // Permission bits do not hold back root, so the test tries a real write. If that succeeds, the
    // folder is not read-only for this user and the expectation below would not apply; the probe
    // is removed before skipping.
    QFile probe(dir.filePath(QStringLiteral("probe")));
    if (probe.open(QIODevice::WriteOnly)) {
        probe.close();
        probe.remove();
        QSKIP("This user can write into a read-only folder (root?)");
    }
    QCOMPARE(SettingsFile::folderFor(dir.path()),
             QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation));
}

// The guiless main sets up a QCoreApplication, so the tests run without a display. The moc output
// is included below because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_SettingsFile)
#include "tst_settingsfile.moc"
