/*
 * Tests an INI-style settings file through ProfileFile::read, write and check. Most tests are a
 * table and a body: a row gives the bytes of the file, and the body puts them in Settings.ini in a
 * fresh temporary folder, makes the call and compares both the answer and the bytes left on disk.
 * Together the rows fix the format: names match in any letter case, the first match wins, text is
 * UTF-8 or Windows-1252, and a write leaves alone the lines it does not set. The tests without a
 * table cover paths that are missing, are folders or lack permission.
 */
#include "core/settings/ProfileFile.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileDevice>
#include <QTemporaryDir>
#include <QTest>

using KeyValues = QList<QPair<QString, QString>>;

namespace {

// True when this process can still create files in a folder whose write bits
// were taken away (root, or a capability that overrides permissions).
bool permissionsIgnored(const QString& folder) {
    // Only a real attempt to create a file tells, since the permission bits look the same to root.
    // Call this after the write bits are gone; before that, true means nothing.
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    // The probe must go at once, so that the folder holds what it held before.
    probe.close();
    probe.remove();
    return true;
}

const QString Section = QStringLiteral("KorvelChat");

// Bytes of no meaning, the same on every run.
QByteArray garbage(qsizetype n) {
    // Left unset here because the loop below writes each byte before the array is returned.
    QByteArray bytes(n, Qt::Uninitialized);
    // The fixed start makes a shorter result the beginning of a longer one: garbage(100) equals
    // the first 100 bytes of garbage(4096).
    quint32 x = 1300;
    for (char& c : bytes) {
        // Unsigned 32-bit arithmetic wraps by definition, so the sequence does not depend on the
        // platform.
        x = x * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after a few steps.
        c = char(x >> 24);
    }
    return bytes;
}

// The text as UTF-16, low byte first, after its byte order mark.
QByteArray utf16le(const QString& text) {
    QByteArray bytes("\xFF\xFE");
    // Goes by UTF-16 code units, so a character beyond U+FFFF gives its two surrogates. The letter
    // B (U+0042) becomes 42 00: plain text gets a NUL in every second byte, which the rows of
    // check_data build on.
    for (const QChar c : text) {
        bytes += char(c.unicode() & 0xFF);
        bytes += char(c.unicode() >> 8);
    }
    return bytes;
}

} // namespace

// Each slot, and each row of a table, works in a temporary folder of its own, so none relies on
// what another left behind and they can be run singly.
class tst_ProfileFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readWithoutFile();
    void readDirectory();
    void write_data();
    void write();
    void bytesKept_data();
    void bytesKept();
    void roundTrip_data();
    void roundTrip();
    void writeToMissingFolder();
    void writeToDirectory();
    void writeToReadOnlyFolder();
    void writeOverUnreadableFile();
    void check_data();
    void check();
    void checkMissingFile();
    void checkFolder();
    void checkUnreadableFile();
};

// A missing key, section or file gives an empty string, and so does a key with an empty value:
// read alone cannot tell these apart.
void tst_ProfileFile::read_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // A QByteArray and not a plain literal, so that + joins the bytes of head and the row.
    const QByteArray head = "[KorvelChat]\r\n";
    // Names
    QTest::newRow("exact") << head + "NickName=Bob\r\n"
                           << Section << "NickName"
                           << "Bob";
    QTest::newRow("section in other case")
        << QByteArray("[korvelCHAT]\r\nNickName=Bob\r\n") << Section << "NickName"
        << "Bob";
    QTest::newRow("key in other case") << head + "nICKnAME=Bob\r\n"
                                       << Section << "NickName"
                                       << "Bob";
    // Blanks before, inside and after the brackets are dropped, tabs as well, before the names are
    // compared.
    QTest::newRow("blanks inside the brackets")
        << QByteArray("  [ KorvelChat\t]  \r\nNickName=Bob\r\n") << Section << "NickName"
        << "Bob";
    QTest::newRow("blanks around the key") << head + " \tNickName \t=Bob\r\n"
                                           << Section << "NickName"
                                           << "Bob";
    QTest::newRow("longer key is another key") << head + "NickNameX=Bob\r\n"
                                               << Section << "NickName"
                                               << "";
    QTest::newRow("longer section is another section")
        << QByteArray("[KorvelChatX]\r\nNickName=Bob\r\n") << Section << "NickName"
        << "";
    // A section ends at the next header, so the NickName above ours does not count although our
    // section has none.
    QTest::newRow("key of another section")
        << QByteArray("[Other]\r\nNickName=Bob\r\n[KorvelChat]\r\nEmail=e\r\n") << Section
        << "NickName"
        << "";
    QTest::newRow("key before any section")
        << QByteArray("NickName=Bob\r\n[KorvelChat]\r\n") << Section << "NickName"
        << "";
    QTest::newRow("commented out") << head + ";NickName=Bob\r\n"
                                   << Section << "NickName"
                                   << "";
    QTest::newRow("missing key") << head + "Email=e\r\n"
                                 << Section << "NickName"
                                 << "";
    QTest::newRow("empty file") << QByteArray() << Section << "NickName"
                                << "";
    QTest::newRow("first of two") << head + "NickName=Bob\r\nNickName=Eve\r\n"
                                  << Section << "NickName"
                                  << "Bob";
    // The first block of our section lacks the key, yet the search goes on past [Other] into the
    // second block.
    QTest::newRow("section given twice")
        << QByteArray(
               "[KorvelChat]\r\nEmail=e\r\n[Other]\r\nX=1\r\n[KorvelChat]\r\nNickName=Bob\r\n")
        << Section << "NickName"
        << "Bob";

    // Values
    QTest::newRow("blanks around the value") << head + "NickName= \t Bob  Eve \t \r\n"
                                             << Section << "NickName"
                                             << "Bob  Eve";
    // Quotes protect blanks: those outside the quotes go, those inside stay, so all three around
    // Bob are kept.
    QTest::newRow("double quotes") << head + "NickName=\"  Bob \"\r\n"
                                   << Section << "NickName"
                                   << "  Bob ";
    QTest::newRow("single quotes") << head + "NickName='Bob'\r\n"
                                   << Section << "NickName"
                                   << "Bob";
    // Blanks are removed first and quotes second; the other way round the quotes would not be at
    // the ends and would stay.
    QTest::newRow("quotes after blanks") << head + "NickName=  \"Bob\"  \r\n"
                                         << Section << "NickName"
                                         << "Bob";
    // Only the outer pair goes: \"\"Bob\"\" becomes \"Bob\", with one quote left on each side.
    QTest::newRow("one pair only") << head + "NickName=\"\"Bob\"\"\r\n"
                                   << Section << "NickName"
                                   << "\"Bob\"";
    QTest::newRow("mismatched quotes kept") << head + "NickName=\"Bob'\r\n"
                                            << Section << "NickName"
                                            << "\"Bob'";
    // One character is first and last at once; it must not be taken for both quotes of a pair.
    QTest::newRow("lone quote kept") << head + "NickName=\"\r\n"
                                     << Section << "NickName"
                                     << "\"";
    QTest::newRow("inner quotes kept") << head + "NickName=B\"o\"b\r\n"
                                       << Section << "NickName"
                                       << "B\"o\"b";
    // The line is split at its first equals sign, so a=b stays whole.
    QTest::newRow("equals sign in the value") << head + "Email=a=b\r\n"
                                              << Section << "Email"
                                              << "a=b";
    QTest::newRow("empty value") << head + "NickName=\r\nEmail=e\r\n"
                                 << Section << "NickName"
                                 << "";
    QTest::newRow("300 characters") << head + "NickName=" + QByteArray(300, 'n') + "\r\n"
                                    << Section << "NickName" << QString(300, u'n');

    // Line ends and encodings
    QTest::newRow("LF line ends") << QByteArray("[KorvelChat]\nEmail=e\nNickName=Bob\n") << Section
                                  << "NickName"
                                  << "Bob";
    QTest::newRow("lone CR line ends")
        << QByteArray("[KorvelChat]\rEmail=e\rNickName=Bob\r") << Section << "NickName"
        << "Bob";
    QTest::newRow("no final line break") << head + "NickName=Bob" << Section << "NickName"
                                         << "Bob";
    // Left in the text, the mark would stand before the bracket, the line would be no header and
    // the key would belong to no section.
    QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + head + "NickName=Bob\r\n"
                               << Section << "NickName"
                               << "Bob";
    QTest::newRow("UTF-8") << head + "NickName=Jos\xC3\xA9 \xE2\x82\xAC\r\n"
                           << Section << "NickName"
                           << QString::fromUtf8("Jos\xC3\xA9 \xE2\x82\xAC");
    // E9 followed by a blank is not valid UTF-8, so the value is read as Windows-1252, where E9 is
    // é and 80 is the euro sign. The expected text is that of the UTF-8 row above.
    QTest::newRow("Windows-1252") << head + "NickName=Jos\xE9 \x80\r\n"
                                  << Section << "NickName"
                                  << QString::fromUtf8("Jos\xC3\xA9 \xE2\x82\xAC");
    // The E9 in the comment must not decide for the whole file: read as Windows-1252, the value's
    // C3 A9 would come out as two characters, Ã©.
    QTest::newRow("Windows-1252 elsewhere in the file")
        << "; caf\xE9\r\n" + head + "NickName=Jos\xC3\xA9\r\n"
        << Section << "NickName" << QString::fromUtf8("Jos\xC3\xA9");
}

void tst_ProfileFile::read() {
    QFETCH(QByteArray, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QVERIFY(writeBytes(path, content));

    QCOMPARE(ProfileFile::read(path, section, key), expected);
    QCOMPARE(readBytes(path), content); // reading changes nothing
}

void tst_ProfileFile::readWithoutFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QCOMPARE(ProfileFile::read(path, Section, QStringLiteral("NickName")), QString());
    // Asking for a value must not create the file; only write does.
    QVERIFY(!QFile::exists(path));
}

void tst_ProfileFile::readDirectory() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // A folder at the path is treated like a missing file: no value.
    QCOMPARE(ProfileFile::read(dir.path(), Section, QStringLiteral("NickName")), QString());
}

void tst_ProfileFile::write_data() {
    // Tells a missing file from an empty one, since the content column is empty for both.
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<KeyValues>("keyValues");
    QTest::addColumn<QByteArray>("expected");

    const KeyValues nickBob = {{"NickName", "Bob"}};

    // Header and keys are created in the order in which the pairs are given.
    QTest::newRow("no file") << false << QByteArray()
                             << KeyValues{{"NickName", "Bob"}, {"Email", "b@x"}, {"TTSOn", "1"}}
                             << QByteArray(
                                    "[KorvelChat]\r\nNickName=Bob\r\nEmail=b@x\r\nTTSOn=1\r\n");
    QTest::newRow("empty file") << true << QByteArray() << nickBob
                                << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n");
    QTest::newRow("value replaced in its line, order kept")
        << true << QByteArray("[KorvelChat]\r\nEmail=e\r\nNickName=Old\r\nTTSOn=0\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nEmail=e\r\nNickName=Bob\r\nTTSOn=0\r\n");
    // The line is kept up to and including its equals sign, so indent, spelling and the blank
    // before the sign stay. All that follows is replaced, the blank and the old quotes too.
    QTest::newRow("names in other case keep their spelling")
        << true << QByteArray("[korvelchat]\r\n  nickname = \"Old\"\r\n") << nickBob
        << QByteArray("[korvelchat]\r\n  nickname =Bob\r\n");
    QTest::newRow("blanks inside the brackets")
        << true << QByteArray("[ KorvelChat ]\r\nNickName=Old\r\n") << nickBob
        << QByteArray("[ KorvelChat ]\r\nNickName=Bob\r\n");
    // The new line goes after the last line of the section that is not blank, so the blank line
    // still parts the section from [Other].
    QTest::newRow("missing key at the end of its section")
        << true << QByteArray("[KorvelChat]\r\nEmail=e\r\n\r\n[Other]\r\nX=1\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nEmail=e\r\nNickName=Bob\r\n\r\n[Other]\r\nX=1\r\n");
    // With no other line in the section, the header itself is the last one that is not blank, and
    // the key goes right below it.
    QTest::newRow("missing key in a section with only its header")
        << true << QByteArray("[KorvelChat]\r\n\r\n\r\n[Other]\r\nX=1\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n\r\n\r\n[Other]\r\nX=1\r\n");
    // The NickName in [Other] is neither changed nor taken for ours.
    QTest::newRow("missing section at the end of the file")
        << true << QByteArray("[Other]\r\nNickName=Eve\r\n") << nickBob
        << QByteArray("[Other]\r\nNickName=Eve\r\n[KorvelChat]\r\nNickName=Bob\r\n");
    // NickName is replaced where it stands, and the commented one is passed over. Email has a line
    // only in [Other], which does not count, so it is added at the end of our section.
    QTest::newRow("unknown lines kept")
        << true
        << QByteArray("; written by hand\r\nloose=1\r\n[KorvelChat]\r\nnot a key\r\n;NickName=C\r\n"
                      "Colour=red\r\nNickName=Old\r\n[Other]\r\nEmail=o\r\n")
        << KeyValues{{"NickName", "Bob"}, {"Email", "b"}}
        << QByteArray("; written by hand\r\nloose=1\r\n[KorvelChat]\r\nnot a key\r\n;NickName=C\r\n"
                      "Colour=red\r\nNickName=Bob\r\nEmail=b\r\n[Other]\r\nEmail=o\r\n");
    // read returns the first of two equal keys, so the first is the one that has to change for the
    // new value to be seen.
    QTest::newRow("first of two replaced")
        << true << QByteArray("[KorvelChat]\r\nNickName=A\r\nNickName=B\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\nNickName=B\r\n");
    // The pairs are applied in order and names match in any case: the second pair finds the line
    // the first one made and replaces A by Bob, while the spelling NickName stays.
    QTest::newRow("same key twice in one write")
        << false << QByteArray() << KeyValues{{"NickName", "A"}, {"nickname", "Bob"}}
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n");
    // LF, lone CR, CR LF and no break at all in one file. Nothing is added after the last line, so
    // it stays without a break.
    QTest::newRow("each line keeps its line break")
        << true << QByteArray("[Other]\nX=1\rY=2\r\n[KorvelChat]\nNickName=Old") << nickBob
        << QByteArray("[Other]\nX=1\rY=2\r\n[KorvelChat]\nNickName=Bob");
    // CR LF counts as one break and gives one blank, a lone CR or LF one each. Written as it is, a
    // break would end the line, and the rest of the value could be read as another key or header.
    QTest::newRow("line breaks in a value become blanks")
        << false << QByteArray() << KeyValues{{"NickName", "a\r\nb\nc\rd\n"}, {"Email", "e"}}
        << QByteArray("[KorvelChat]\r\nNickName=a b c d \r\nEmail=e\r\n");
    QTest::newRow("empty value") << true << QByteArray("[KorvelChat]\r\nNickName=Old\r\n")
                                 << KeyValues{{"NickName", ""}}
                                 << QByteArray("[KorvelChat]\r\nNickName=\r\n");
    QTest::newRow("written as UTF-8")
        << false << QByteArray()
        << KeyValues{{"NickName", QString::fromUtf8("Jos\xC3\xA9 \xE2\x82\xAC")}}
        << QByteArray("[KorvelChat]\r\nNickName=Jos\xC3\xA9 \xE2\x82\xAC\r\n");
    // The old line is not converted, so the file may hold both encodings after a write; read has
    // to cope with such a mix.
    QTest::newRow("Windows-1252 lines kept as they are")
        << true << QByteArray("; caf\xE9\r\n[KorvelChat]\r\nNickName=Jos\xE9\r\n")
        << KeyValues{{"Email", "e"}}
        << QByteArray("; caf\xE9\r\n[KorvelChat]\r\nNickName=Jos\xE9\r\nEmail=e\r\n");
    QTest::newRow("BOM kept") << true << QByteArray("\xEF\xBB\xBF[KorvelChat]\r\nNickName=Old\r\n")
                              << nickBob
                              << QByteArray("\xEF\xBB\xBF[KorvelChat]\r\nNickName=Bob\r\n");
}

void tst_ProfileFile::write() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    QFETCH(KeyValues, keyValues);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    // Without this step the path stays free, and write has to create the file.
    if (exists)
        QVERIFY(writeBytes(path, content));

    // A marker: a write that succeeds must leave the caller's string alone, and an empty string
    // would not show whether it was cleared.
    QString error = QStringLiteral("untouched");
    QVERIFY(ProfileFile::write(path, Section, keyValues, &error));
    QCOMPARE(error, QStringLiteral("untouched"));
    QCOMPARE(readBytes(path), expected);

    // The same write again changes nothing: no second copy of any line.
    QVERIFY(ProfileFile::write(path, Section, keyValues));
    QCOMPARE(readBytes(path), expected);
    // Nothing else is left in the folder (no temporary file).
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
             QStringList{QStringLiteral("Settings.ini")});
}

// A write changes the lines it sets (and adds) and nothing else: every other
// line keeps its bytes and its line break, a byte order mark stays, and the
// lines we add end like most of the file's lines.
void tst_ProfileFile::bytesKept_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<KeyValues>("keyValues");
    QTest::addColumn<QByteArray>("expected");

    const KeyValues nickBob = {{"NickName", "Bob"}};
    const QString jose = QString::fromUtf8("Jos\xC3\xA9");

    QTest::newRow("LF file stays LF")
        << QByteArray("[KorvelChat]\nNickName=Old\nEmail=o\n")
        << KeyValues{{"NickName", "Bob"}, {"Email", "e"}, {"TTSOn", "1"}}
        << QByteArray("[KorvelChat]\nNickName=Bob\nEmail=e\nTTSOn=1\n");
    QTest::newRow("CR LF file stays CR LF")
        << QByteArray("[KorvelChat]\r\nNickName=Old\r\nEmail=o\r\n")
        << KeyValues{{"NickName", "Bob"}, {"Email", "e"}, {"TTSOn", "1"}}
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\nEmail=e\r\nTTSOn=1\r\n");
    QTest::newRow("lone CR file stays lone CR")
        << QByteArray("[KorvelChat]\rEmail=e\r") << nickBob
        << QByteArray("[KorvelChat]\rEmail=e\rNickName=Bob\r");
    QTest::newRow("BOM kept") << QByteArray("\xEF\xBB\xBF[KorvelChat]\nNickName=Old\n") << nickBob
                              << QByteArray("\xEF\xBB\xBF[KorvelChat]\nNickName=Bob\n");
    // A file with nothing but the mark counts as empty: the mark stays in front, and with no break
    // to go by the new lines end in CR LF.
    QTest::newRow("BOM kept, section added") << QByteArray("\xEF\xBB\xBF") << nickBob
                                             << QByteArray("\xEF\xBB\xBF[KorvelChat]\r\n"
                                                           "NickName=Bob\r\n");
    QTest::newRow("foreign section with a Windows-1252 byte kept")
        << QByteArray("[Other]\r\nNote=caf\xE9\r\n[KorvelChat]\r\nNickName=Old\r\n")
        << KeyValues{{"NickName", jose}}
        << QByteArray("[Other]\r\nNote=caf\xE9\r\n[KorvelChat]\r\nNickName=Jos\xC3\xA9\r\n");
    // The blank line above our header belongs to [Other] and stays, as does its E9 byte.
    QTest::newRow("BOM, LF and a Windows-1252 section together")
        << QByteArray("\xEF\xBB\xBF[Other]\nNote=caf\xE9\n\n[KorvelChat]\nNickName=Old\n")
        << KeyValues{{"NickName", "Bob"}, {"Email", "e"}}
        << QByteArray("\xEF\xBB\xBF[Other]\nNote=caf\xE9\n\n[KorvelChat]\nNickName=Bob\n"
                      "Email=e\n");
    // The replaced part runs to the end of the line, so the blank after the old closing quote goes
    // with it, but the line's LF stays.
    QTest::newRow("value replaced in an LF file")
        << QByteArray("  ; mine  \n\t\n[KorvelChat]\nEmail=e\nNickName = \"Old\" \nTTSOn=0\n\n"
                      "[Other]\nX=1\n")
        << nickBob
        << QByteArray("  ; mine  \n\t\n[KorvelChat]\nEmail=e\nNickName =Bob\nTTSOn=0\n\n"
                      "[Other]\nX=1\n");
    QTest::newRow("key appended to a section in an LF file")
        << QByteArray("[KorvelChat]\nEmail=e\n\n[Other]\nX=1\n") << nickBob
        << QByteArray("[KorvelChat]\nEmail=e\nNickName=Bob\n\n[Other]\nX=1\n");
    QTest::newRow("new section appended to an LF file")
        << QByteArray("[Other]\nX=1\n") << nickBob
        << QByteArray("[Other]\nX=1\n[KorvelChat]\nNickName=Bob\n");
    // The last line is given the missing break first; otherwise the header would run on as
    // X=1[KorvelChat] and become part of that value.
    QTest::newRow("new section after a last line without a break")
        << QByteArray("[Other]\nX=1") << nickBob
        << QByteArray("[Other]\nX=1\n[KorvelChat]\nNickName=Bob\n");
    // Email=e gets the break it lacked, and the added line gets one too, so the file now ends in a
    // break.
    QTest::newRow("key appended after a last line without a break")
        << QByteArray("[KorvelChat]\nEmail=e") << nickBob
        << QByteArray("[KorvelChat]\nEmail=e\nNickName=Bob\n");
    // Here nothing is added behind the line, so unlike in the two rows above it stays without a
    // break.
    QTest::newRow("value replaced in a last line without a break")
        << QByteArray("[KorvelChat]\nNickName=Old") << nickBob
        << QByteArray("[KorvelChat]\nNickName=Bob");
    // Four lines end in LF ([Other], A=1, [KorvelChat], Email=e) and one in CR LF (B=2), so the
    // added line ends in LF.
    QTest::newRow("mixed breaks: added lines end like most")
        << QByteArray("[Other]\nA=1\nB=2\r\n[KorvelChat]\nEmail=e\n") << nickBob
        << QByteArray("[Other]\nA=1\nB=2\r\n[KorvelChat]\nEmail=e\nNickName=Bob\n");
    // The header has no break either: it is given CR LF, like the line added below it.
    QTest::newRow("no line break yet: added lines end in CR LF")
        << QByteArray("[KorvelChat]") << nickBob << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n");
    QTest::newRow("Windows-1252 value replaced, the others kept")
        << QByteArray("[KorvelChat]\nNickName=Jos\xE9\nWaveFile=d\xE9j\xE0.wav\n") << nickBob
        << QByteArray("[KorvelChat]\nNickName=Bob\nWaveFile=d\xE9j\xE0.wav\n");
    // The NUL is added as a single char because a QByteArray made from a literal without a length
    // stops at the first NUL.
    QTest::newRow("bytes that are no text kept")
        << QByteArray("[Other]\nBlob=\x01\xFF\xFE\x80") + '\0' +
               QByteArray("\x7F\n[KorvelChat]\nNickName=Old\n")
        << nickBob
        << QByteArray("[Other]\nBlob=\x01\xFF\xFE\x80") + '\0' +
               QByteArray("\x7F\n[KorvelChat]\nNickName=Bob\n");
    // A0 is a no-break space in Windows-1252 and counts as a blank before the key, so the line
    // matches. A set line is in one encoding as a whole: A0 becomes C2 A0 next to the é as C3 A9.
    // Had A0 stayed, the line would not be valid UTF-8, and the name would read back as JosÃ©.
    QTest::newRow("a set line's Windows-1252 name made UTF-8 with its value")
        << QByteArray("[KorvelChat]\n\xA0NickName=Old\n") << KeyValues{{"NickName", jose}}
        << QByteArray("[KorvelChat]\n\xC2\xA0NickName=Jos\xC3\xA9\n");
    // Both values are already there, so the lone CR, the LFs, the E9 and the unended last line
    // must all come through a write.
    QTest::newRow("the same values again: not a byte changes")
        << QByteArray("\xEF\xBB\xBF; caf\xE9\n[KorvelChat]\nNickName=Bob\rEmail=e")
        << KeyValues{{"NickName", "Bob"}, {"Email", "e"}}
        << QByteArray("\xEF\xBB\xBF; caf\xE9\n[KorvelChat]\nNickName=Bob\rEmail=e");
}

void tst_ProfileFile::bytesKept() {
    QFETCH(QByteArray, content);
    QFETCH(KeyValues, keyValues);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QVERIFY(writeBytes(path, content));

    QString error;
    QVERIFY2(ProfileFile::write(path, Section, keyValues, &error), qPrintable(error));
    QCOMPARE(readBytes(path), expected);
    // Shows that read finds what write stored, whichever line breaks and encodings surround it.
    // This holds only for values that survive a round trip, so a row here must not use outer
    // blanks, outer quotes or line breaks.
    for (const auto& [key, value] : keyValues)
        QCOMPARE(ProfileFile::read(path, Section, key), value);

    // Again: the file is as the first write left it.
    QVERIFY(ProfileFile::write(path, Section, keyValues));
    QCOMPARE(readBytes(path), expected);
}

// The columns differ where a line of the file cannot give the value back as it was.
void tst_ProfileFile::roundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "Bob"
                           << "Bob";
    QTest::newRow("300 characters") << QString(300, u'x') << QString(300, u'x');
    QTest::newRow("beyond Windows-1252")
        << QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE2\x98\x83")
        << QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE2\x98\x83");
    // The line is NickName=[Other] and does not begin with a bracket, so it is no header. Taken
    // for one, it would put the Email line below it into another section.
    QTest::newRow("section header as a value") << "[Other]"
                                               << "[Other]";
    // write adds no quotes to protect the blanks, so read trims them like blanks typed by hand.
    QTest::newRow("blanks at both ends are read away") << "  Bob  "
                                                       << "Bob";
    QTest::newRow("line break") << "two\nlines"
                                << "two lines";
}

void tst_ProfileFile::roundTrip() {
    QFETCH(QString, value);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QVERIFY(ProfileFile::write(path, Section, {{"NickName", value}, {"Email", "e"}}));
    QCOMPARE(ProfileFile::read(path, Section, QStringLiteral("NickName")), expected);
    // The neighbour key shows that the value did not spill over into the next line.
    QCOMPARE(ProfileFile::read(path, Section, QStringLiteral("Email")), QStringLiteral("e"));
}

void tst_ProfileFile::writeToMissingFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("nowhere/Settings.ini"));
    QString error;
    QVERIFY(!ProfileFile::write(path, Section, {{"NickName", "Bob"}}, &error));
    QVERIFY2(!error.isEmpty(), "the reason is reported");
    QVERIFY(!QFile::exists(path));
    // write creates a missing file but not a missing folder.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
}

void tst_ProfileFile::writeToDirectory() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    // Makes a folder where the file should be, with another one inside it; the inner one shows at
    // the end that nothing was cleared away to make room.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/inside")));
    QString error;
    QVERIFY(!ProfileFile::write(path, Section, {{"NickName", "Bob"}}, &error));
    QVERIFY2(!error.isEmpty(), "the reason is reported");
    QVERIFY(QFileInfo(path + QStringLiteral("/inside")).isDir());
}

void tst_ProfileFile::writeToReadOnlyFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    const QByteArray old = "[KorvelChat]\r\nNickName=Old\r\n";
    QVERIFY(writeBytes(path, old));
    QFile folder(dir.path());
    // Remembered before the change, for the guard below.
    const QFileDevice::Permissions was = folder.permissions();
    // Without the write bit files in the folder can still be opened, but none can be created,
    // renamed or removed.
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Runs on each way out, since QSKIP and a failed QVERIFY return from the function. It is
    // declared after dir and so runs before dir is destroyed; a folder still read-only could not
    // be emptied and removed.
    const auto restore = qScopeGuard([&] { folder.setPermissions(was); });
    if (permissionsIgnored(dir.path()))
        QSKIP("This user can write into a read-only folder (root?)");

    QString error;
    // The permissions of Settings.ini itself were not touched, only the folder's. A write must
    // fail here and say why, and not fall back to changing the file in place.
    QVERIFY(!ProfileFile::write(path, Section, {{"NickName", "Bob"}}, &error));
    QVERIFY2(!error.isEmpty(), "the reason is reported");
    QCOMPARE(readBytes(path), old);
}

void tst_ProfileFile::writeOverUnreadableFile() {
    // Rewriting a file we cannot read would lose its other lines.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    const QByteArray old = "[Other]\r\nX=1\r\n";
    QVERIFY(writeBytes(path, old));
    QFile file(path);
    // Write permission alone: the file could be overwritten, but its present lines cannot be
    // learnt.
    QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
    // Root can open the file whatever its bits say, and then there is no failure to test.
    if (file.open(QIODevice::ReadOnly)) {
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QSKIP("This user can read a file without read permission (root?)");
    }

    QString error;
    QVERIFY(!ProfileFile::write(path, Section, {{"NickName", "Bob"}}, &error));
    QVERIFY2(!error.isEmpty(), "the reason is reported");
    // Needed before the comparison below, which has to read the file.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readBytes(path), old);
}

// The rows also show which test comes first: our section settles the matter whatever else is in
// the file, then the UTF-16 mark, NUL bytes, other control bytes and last the search for one line
// of a known form.
void tst_ProfileFile::check_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason"); // empty: the file reads as a profile file

    // The reasons are compared as whole strings, so a change of their wording has to be made in
    // both places.
    const QString notText = QStringLiteral("it is not a text file (it holds NUL bytes)");
    const QString binary = QStringLiteral("it is not a text file (it holds binary data)");
    const QString noLine =
        QStringLiteral("none of its lines is a [section] header, a key=value line or a comment");

    // Files we read
    QTest::newRow("empty file") << QByteArray() << QString();
    // Nothing to read is no fault: blank lines, a lone mark and an empty file all pass, though
    // none of them has a line of a known form.
    QTest::newRow("blank lines only") << QByteArray("\r\n  \r\n\t\n") << QString();
    QTest::newRow("BOM only") << QByteArray("\xEF\xBB\xBF") << QString();
    QTest::newRow("our section") << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n") << QString();
    QTest::newRow("our section, empty") << QByteArray("[KorvelChat]\r\n") << QString();
    QTest::newRow("other sections only")
        << QByteArray("[Other]\r\nX=1\r\n[Window]\r\nLeft=10\r\n") << QString();
    QTest::newRow("Windows-1252") << QByteArray("[KorvelChat]\r\nNickName=Jos\xE9\r\n")
                                  << QString();
    QTest::newRow("Windows-1252, another section only")
        << QByteArray("[Other]\r\nNote=caf\xE9\r\n") << QString();
    QTest::newRow("BOM") << QByteArray("\xEF\xBB\xBF[KorvelChat]\r\nNickName=Bob\r\n") << QString();
    QTest::newRow("LF line breaks") << QByteArray("[KorvelChat]\nNickName=Bob\n") << QString();
    // Lines that begin with # count as comments here, as those with a semicolon do.
    QTest::newRow("comments only") << QByteArray("; one\n# two\n") << QString();
    QTest::newRow("one key line, no section") << QByteArray("NickName=Bob") << QString();
    // One line of a known form is enough; the words around it do not spoil the file.
    QTest::newRow("a key among other lines")
        << QByteArray("some words\r\nX=1\r\nmore words\r\n") << QString();
    // Two escape bytes among 25 pass, while the row with 9 control bytes among 22, line breaks not
    // counted, is refused.
    QTest::newRow("a few control bytes")
        << QByteArray("[Other]\r\nX=\x1B[1mbold\x1B[0m\r\n") << QString();
    // A write keeps what it does not set: once our section is in the file, the
    // rest is not ours to judge (else a save could never mend the file).
    QTest::newRow("garbage, then our section")
        << garbage(4096) + "\r\n[KorvelChat]\r\nNickName=Bob\r\n"
        << QString();
    QTest::newRow("our section, NUL bytes in a value")
        << QByteArray("[KorvelChat]\r\nNickName=B\0o\0b\r\n", 26) << QString();

    // Files we do not
    QTest::newRow("binary garbage") << garbage(64 * 1024) << notText;
    // Needs a zero among the first 100 bytes of the sequence, since the expected reason speaks of
    // NUL bytes. Another start value in garbage could break this row.
    QTest::newRow("a little garbage") << garbage(100) << notText;
    // The length is given because the literal holds a NUL: 9 bytes for the header line, 5 for X=a,
    // NUL and b, 2 for the last break, 16 in all.
    QTest::newRow("NUL bytes in another section")
        << QByteArray("[Other]\r\nX=a\0b\r\n", 16) << notText;
    QTest::newRow("a PNG picture")
        << QByteArray("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x10", 20) << notText;
    QTest::newRow("control bytes, no NUL")
        << QByteArray("\x01\x02\x03[Other]\x04\x05\r\nX=\x06\x07\x08\x0E\r\n") << binary;
    // This text is full of NUL bytes as well, so the mark has to be looked at before them for the
    // more exact reason to be given.
    QTest::newRow("UTF-16 with its BOM")
        << utf16le(QStringLiteral("[KorvelChat]\r\nNickName=Bob\r\n"))
        << QStringLiteral("it is written in UTF-16, not in UTF-8 or Windows-1252");
    // mid(2) cuts off the mark. What is left starts 5B 00 4B 00, and only the NUL bytes give it
    // away.
    QTest::newRow("UTF-16 without a BOM")
        << utf16le(QStringLiteral("[KorvelChat]\r\nNickName=Bob\r\n")).mid(2) << notText;
    QTest::newRow("prose") << QByteArray("Dear diary,\r\ntoday I wrote no settings.\r\n") << noLine;
    QTest::newRow("one word") << QByteArray("hello") << noLine;
    // An equals sign makes a key line only with a name before it; blanks are not a name.
    QTest::newRow("no name before the equals sign") << QByteArray(" = 1\n=2\n") << noLine;
}

void tst_ProfileFile::check() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QVERIFY(writeBytes(path, content));

    // The same marker as in write: an accepted file must leave the string alone.
    QString told = QStringLiteral("untouched");
    const bool readable = ProfileFile::check(path, Section, &told);
    if (reason.isEmpty()) {
        // A failure prints the reason that check gave, which shows what rule turned the file down.
        QVERIFY2(readable, qPrintable(told));
        QCOMPARE(told, QStringLiteral("untouched"));
    } else {
        QVERIFY(!readable);
        QCOMPARE(told, reason);
    }
    QVERIFY(ProfileFile::check(path, Section) == readable); // the reason is optional
    QCOMPARE(readBytes(path), content);                     // checking changes nothing
}

void tst_ProfileFile::checkMissingFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QString told = QStringLiteral("untouched");
    // No file yet is no fault: read finds no value in it and write creates it.
    QVERIFY(ProfileFile::check(path, Section, &told));
    QCOMPARE(told, QStringLiteral("untouched"));
    QVERIFY(!QFile::exists(path));
}

void tst_ProfileFile::checkFolder() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    // mkpath makes a folder named Settings.ini.
    QVERIFY(QDir().mkpath(path));
    QString told;
    QVERIFY(!ProfileFile::check(path, Section, &told));
    QCOMPARE(told, QStringLiteral("it is a folder, not a file"));
}

void tst_ProfileFile::checkUnreadableFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QVERIFY(writeBytes(path, "[KorvelChat]\r\nNickName=Bob\r\n"));
    QFile file(path);
    QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
    // Gives the permissions back on each way out, the skip below included.
    const auto restore =
        qScopeGuard([&] { file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner); });
    if (file.open(QIODevice::ReadOnly))
        QSKIP("This user can read a file without read permission (root?)");

    QString told;
    QVERIFY(!ProfileFile::check(path, Section, &told));
    // The first letter is left off so that Permission and permission both match; the rest of the
    // wording is left open.
    QVERIFY2(told.contains(QStringLiteral("ermission")), qPrintable(told));
}

// A main without a GUI is enough, as these tests work on files only.
QTEST_GUILESS_MAIN(tst_ProfileFile)
#include "tst_profilefile.moc"
