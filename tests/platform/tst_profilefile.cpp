/*
 * Runs ProfileFile::read and ProfileFile::write against small INI files and compares the returned
 * text or the resulting bytes with exact expectations. The table-driven tests take their rows from
 * the slot of the same name ending in _data, and the others cover paths and permissions that make
 * an operation fail. Each test function works in its own QTemporaryDir, so no test depends on
 * files left by another or on the order of the slots. The read rows and the write rows describe
 * the same format from both sides, so a change to one rule usually touches both tables.
 */
#include "platform/ProfileFile.h"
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
    // The write bits must already be gone when this runs, otherwise the probe succeeds for any
    // user and the calling test is skipped for nothing.
    QFile probe(folder + QStringLiteral("/probe"));
    if (!probe.open(QIODevice::WriteOnly))
        return false;
    // The probe is removed again so that it does not stay behind in the folder under test.
    probe.close();
    probe.remove();
    return true;
}

// The file contents below spell this name out in their own literals, so changing it here alone
// breaks the rows that expect a match.
const QString Section = QStringLiteral("KorvelChat");

} // namespace

// Qt Test finds the private slots through the meta-object and runs them as tests, except those
// ending in _data, which it calls first to fill the table for their partner. A failed check or a
// skip returns from the slot at once, so any cleanup that must happen has to sit in a destructor
// or come earlier.
class tst_ProfileFile : public QObject {
    Q_OBJECT

private slots:
    void read_data();
    void read();
    void readWithoutFile();
    void readDirectory();
    void write_data();
    void write();
    void roundTrip_data();
    void roundTrip();
    void writeToMissingFolder();
    void writeToDirectory();
    void writeToReadOnlyFolder();
    void writeOverUnreadableFile();
};

// A row holds the raw file bytes, the section and key to ask for, and the text expected back.
// Content built from a bare literal is wrapped in QByteArray because Qt Test stores a plain char
// literal as a QString, which would not match the column type. Rows that expect an empty string
// cover both a key that is not found and a key without a value, since QCOMPARE treats a null and
// an empty QString as equal.
void tst_ProfileFile::read_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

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
    QTest::newRow("blanks inside the brackets")
        << QByteArray("  [ KorvelChat\t]  \r\nNickName=Bob\r\n") << Section << "NickName"
        << "Bob";
    QTest::newRow("blanks around the key") << head + " \tNickName \t=Bob\r\n"
                                           << Section << "NickName"
                                           << "Bob";
    // Names have to match as a whole. A prefix comparison would wrongly return Bob here and in the
    // longer section row below.
    QTest::newRow("longer key is another key") << head + "NickNameX=Bob\r\n"
                                               << Section << "NickName"
                                               << "";
    QTest::newRow("longer section is another section")
        << QByteArray("[KorvelChatX]\r\nNickName=Bob\r\n") << Section << "NickName"
        << "";
    // A header ends the section before it, so the NickName under [Other] must not answer for the
    // later section, which has only Email.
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
    // The search may not stop at the end of the first matching section: the first block has only
    // Email, and NickName is found in the second block after [Other].
    QTest::newRow("section given twice")
        << QByteArray(
               "[KorvelChat]\r\nEmail=e\r\n[Other]\r\nX=1\r\n[KorvelChat]\r\nNickName=Bob\r\n")
        << Section << "NickName"
        << "Bob";

    // Values
    QTest::newRow("blanks around the value") << head + "NickName= \t Bob  Eve \t \r\n"
                                             << Section << "NickName"
                                             << "Bob  Eve";
    // Quotes protect blanks: the outer pair is removed and the text between it is not trimmed, so
    // two leading blanks and one trailing blank survive.
    QTest::newRow("double quotes") << head + "NickName=\"  Bob \"\r\n"
                                   << Section << "NickName"
                                   << "  Bob ";
    QTest::newRow("single quotes") << head + "NickName='Bob'\r\n"
                                   << Section << "NickName"
                                   << "Bob";
    QTest::newRow("quotes after blanks") << head + "NickName=  \"Bob\"  \r\n"
                                         << Section << "NickName"
                                         << "Bob";
    // Only the outermost pair goes, so ""Bob"" becomes "Bob" with its inner quotes still there.
    QTest::newRow("one pair only") << head + "NickName=\"\"Bob\"\"\r\n"
                                   << Section << "NickName"
                                   << "\"Bob\"";
    QTest::newRow("mismatched quotes kept") << head + "NickName=\"Bob'\r\n"
                                            << Section << "NickName"
                                            << "\"Bob'";
    // A single quote character is both the first and the last character of the value. Stripping
    // needs at least two characters, or this value would be mistaken for a quoted one.
    QTest::newRow("lone quote kept") << head + "NickName=\"\r\n"
                                     << Section << "NickName"
                                     << "\"";
    QTest::newRow("inner quotes kept") << head + "NickName=B\"o\"b\r\n"
                                       << Section << "NickName"
                                       << "B\"o\"b";
    // The key ends at the first equals sign, and later ones belong to the value: Email=a=b gives
    // a=b.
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
    // The three BOM bytes stand directly before the bracket. Left in place they would be part of
    // the first line, and the header would no longer be recognised.
    QTest::newRow("UTF-8 BOM") << "\xEF\xBB\xBF" + head + "NickName=Bob\r\n"
                               << Section << "NickName"
                               << "Bob";
    QTest::newRow("UTF-8") << head + "NickName=Jos\xC3\xA9 \xE2\x82\xAC\r\n"
                           << Section << "NickName"
                           << QString::fromUtf8("Jos\xC3\xA9 \xE2\x82\xAC");
    // The bytes E9 and 80 do not form valid UTF-8 here, so they are read as Windows-1252. Byte 80
    // is the euro sign there but a control character in Latin-1, so this row also tells those two
    // encodings apart.
    QTest::newRow("Windows-1252") << head + "NickName=Jos\xE9 \x80\r\n"
                                  << Section << "NickName"
                                  << QString::fromUtf8("Jos\xC3\xA9 \xE2\x82\xAC");
    // One stray E9 in the comment line must not switch the whole file to Windows-1252. If it did,
    // the valid pair C3 A9 in the value would come back as two characters instead of one.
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

// Reading must neither fail loudly nor create the file as a side effect.
void tst_ProfileFile::readWithoutFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    QCOMPARE(ProfileFile::read(path, Section, QStringLiteral("NickName")), QString());
    QVERIFY(!QFile::exists(path));
}

// The path exists but names a folder, and the result is the same empty string as for a missing
// file.
void tst_ProfileFile::readDirectory() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QCOMPARE(ProfileFile::read(dir.path(), Section, QStringLiteral("NickName")), QString());
}

// A row gives the starting state, the pairs for one write call and the complete bytes expected
// afterwards. When exists is false no file is created beforehand and content is ignored, which
// differs from an existing file of zero bytes.
void tst_ProfileFile::write_data() {
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<KeyValues>("keyValues");
    QTest::addColumn<QByteArray>("expected");

    const KeyValues nickBob = {{"NickName", "Bob"}};

    QTest::newRow("no file") << false << QByteArray()
                             << KeyValues{{"NickName", "Bob"}, {"Email", "b@x"}, {"TTSOn", "1"}}
                             << QByteArray(
                                    "[KorvelChat]\r\nNickName=Bob\r\nEmail=b@x\r\nTTSOn=1\r\n");
    QTest::newRow("empty file") << true << QByteArray() << nickBob
                                << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n");
    QTest::newRow("value replaced in its line, order kept")
        << true << QByteArray("[KorvelChat]\r\nEmail=e\r\nNickName=Old\r\nTTSOn=0\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nEmail=e\r\nNickName=Bob\r\nTTSOn=0\r\n");
    // Everything up to and including the equals sign stays as it was, and everything after it is
    // replaced. The blank and the quotes around Old therefore vanish, while the indent, the lower
    // case name and the blank before the sign remain.
    QTest::newRow("names in other case keep their spelling")
        << true << QByteArray("[korvelchat]\r\n  nickname = \"Old\"\r\n") << nickBob
        << QByteArray("[korvelchat]\r\n  nickname =Bob\r\n");
    QTest::newRow("blanks inside the brackets")
        << true << QByteArray("[ KorvelChat ]\r\nNickName=Old\r\n") << nickBob
        << QByteArray("[ KorvelChat ]\r\nNickName=Bob\r\n");
    // A new key goes after the last line of the section that is not blank, so the empty line still
    // separates it from [Other].
    QTest::newRow("missing key at the end of its section")
        << true << QByteArray("[KorvelChat]\r\nEmail=e\r\n\r\n[Other]\r\nX=1\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nEmail=e\r\nNickName=Bob\r\n\r\n[Other]\r\nX=1\r\n");
    QTest::newRow("missing key in a section with only its header")
        << true << QByteArray("[KorvelChat]\r\n\r\n\r\n[Other]\r\nX=1\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n\r\n\r\n[Other]\r\nX=1\r\n");
    QTest::newRow("missing section at the end of the file")
        << true << QByteArray("[Other]\r\nNickName=Eve\r\n") << nickBob
        << QByteArray("[Other]\r\nNickName=Eve\r\n[KorvelChat]\r\nNickName=Bob\r\n");
    // Two pairs in one call take different routes: NickName replaces its existing line, and Email
    // is added at the end of the section. The commented NickName, the line without an equals sign
    // and the Email under [Other] must not be taken for matches.
    QTest::newRow("unknown lines kept")
        << true
        << QByteArray("; written by hand\r\nloose=1\r\n[KorvelChat]\r\nnot a key\r\n;NickName=C\r\n"
                      "Colour=red\r\nNickName=Old\r\n[Other]\r\nEmail=o\r\n")
        << KeyValues{{"NickName", "Bob"}, {"Email", "b"}}
        << QByteArray("; written by hand\r\nloose=1\r\n[KorvelChat]\r\nnot a key\r\n;NickName=C\r\n"
                      "Colour=red\r\nNickName=Bob\r\nEmail=b\r\n[Other]\r\nEmail=o\r\n");
    // Reading returns the first of two equal keys, so writing has to change that one too, or the
    // new value would never be read back.
    QTest::newRow("first of two replaced")
        << true << QByteArray("[KorvelChat]\r\nNickName=A\r\nNickName=B\r\n") << nickBob
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\nNickName=B\r\n");
    // The pairs are applied in order. The second finds the line made by the first despite its
    // other case, so the line keeps the spelling NickName and ends with the value Bob.
    QTest::newRow("same key twice in one write")
        << false << QByteArray() << KeyValues{{"NickName", "A"}, {"nickname", "Bob"}}
        << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n");
    // The input mixes LF, a lone CR and CR LF and has no break after its last line. All four lines
    // and the final one come out ending in CR LF.
    QTest::newRow("other line ends become CR LF")
        << true << QByteArray("[Other]\nX=1\rY=2\r\n[KorvelChat]\nNickName=Old") << nickBob
        << QByteArray("[Other]\r\nX=1\r\nY=2\r\n[KorvelChat]\r\nNickName=Bob\r\n");
    // A raw break would split the value into extra lines that could pass for keys or headers. CR
    // LF counts as one break, so the value becomes "a b c d " with a single blank for each break,
    // including the one at the end.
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
    // Only Email is written, yet the untouched lines are encoded anew as well: the single byte E9
    // becomes C3 A9 in the comment and in NickName.
    QTest::newRow("Windows-1252 file rewritten as UTF-8")
        << true << QByteArray("; caf\xE9\r\n[KorvelChat]\r\nNickName=Jos\xE9\r\n")
        << KeyValues{{"Email", "e"}}
        << QByteArray("; caf\xC3\xA9\r\n[KorvelChat]\r\nNickName=Jos\xC3\xA9\r\nEmail=e\r\n");
    QTest::newRow("BOM dropped") << true
                                 << QByteArray("\xEF\xBB\xBF[KorvelChat]\r\nNickName=Old\r\n")
                                 << nickBob << QByteArray("[KorvelChat]\r\nNickName=Bob\r\n");
}

void tst_ProfileFile::write() {
    QFETCH(bool, exists);
    QFETCH(QByteArray, content);
    // The alias is needed here, because the comma inside the template type would split the macro
    // arguments.
    QFETCH(KeyValues, keyValues);
    QFETCH(QByteArray, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    if (exists)
        QVERIFY(writeBytes(path, content));

    // A preset text shows that a successful write leaves the error string alone, which an empty
    // start value could not reveal.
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

void tst_ProfileFile::roundTrip_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("expected");

    QTest::newRow("plain") << "Bob"
                           << "Bob";
    QTest::newRow("300 characters") << QString(300, u'x') << QString(300, u'x');
    QTest::newRow("beyond Windows-1252")
        << QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE2\x98\x83")
        << QString::fromUtf8("\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD \xE2\x98\x83");
    // The line on disk is NickName=[Other]. If it were taken for a header, the Email line after it
    // would land in another section and its check would fail.
    QTest::newRow("section header as a value") << "[Other]"
                                               << "[Other]";
    // The writer stores the blanks without adding quotes, and the reader trims unquoted values, so
    // they are lost on the way back.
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
    // Email is written after the value under test, so reading it back shows that the value did not
    // disturb the line that follows.
    QVERIFY(ProfileFile::write(path, Section, {{"NickName", value}, {"Email", "e"}}));
    QCOMPARE(ProfileFile::read(path, Section, QStringLiteral("NickName")), expected);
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
    // A failed write must not create the parent folder either.
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("nowhere"))));
}

void tst_ProfileFile::writeToDirectory() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("Settings.ini"));
    // This makes a folder named Settings.ini with a subfolder in it. The subfolder must still be
    // there afterwards, which shows that the failed write did not remove or replace the folder.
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
    const QFileDevice::Permissions was = folder.permissions();
    // Only the folder loses its write permission; the permissions of the file itself are not
    // changed. The write is still expected to fail, so it may not fall back to overwriting the
    // file in place. The execute bit stays because without it the file inside could not be reached
    // for the final comparison.
    QVERIFY(folder.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // The guard is declared after dir and is therefore destroyed first, so the folder is writable
    // again when QTemporaryDir deletes it. It also runs when a check fails or the test is skipped.
    const auto restore = qScopeGuard([&] { folder.setPermissions(was); });
    if (permissionsIgnored(dir.path()))
        QSKIP("This user can write into a read-only folder (root?)");

    QString error;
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
    // The file can be overwritten but not read, so a write that ignored the failed read would go
    // through and drop the [Other] section.
    QVERIFY(file.setPermissions(QFileDevice::WriteOwner));
    if (file.open(QIODevice::ReadOnly)) {
        file.close();
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        QSKIP("This user can read a file without read permission (root?)");
    }

    QString error;
    QVERIFY(!ProfileFile::write(path, Section, {{"NickName", "Bob"}}, &error));
    QVERIFY2(!error.isEmpty(), "the reason is reported");
    // Read permission has to come back before the comparison below can open the file.
    QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    QCOMPARE(readBytes(path), old);
}

// The guiless main creates a QCoreApplication, so the test needs no display. The moc include after
// it is required because the class with Q_OBJECT is defined in a source file, not a header.
QTEST_GUILESS_MAIN(tst_ProfileFile)
#include "tst_profilefile.moc"
