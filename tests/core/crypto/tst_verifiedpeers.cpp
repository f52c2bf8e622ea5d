/*
 * Checks the store that ties a nickname to the public key a user verified for it, both by its
 * answers and by the bytes and permissions it leaves on disk. The tests work in a temporary
 * directory made anew for each run, where either mark() writes the file or the test lays down
 * prepared content, and state() is then asked about a nickname and a key together. Loading through
 * a second object shows that a mark came from the file and not from memory. Expected fingerprints
 * are computed here with QCryptographicHash, so the store is not measured against itself.
 */
#include "core/crypto/VerifiedPeers.h"
#include "support/TestFiles.h"

#include <QCryptographicHash>
#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using State = VerifiedPeers::State;

namespace {

// Keeps the permission, set-id and sticky bits and drops the file type, so the result compares
// directly with 0600. A failed stat gives mode_t(-1), which has bits beyond 07777 and so cannot
// equal a real result.
mode_t modeOf(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return mode_t(-1);
    return st.st_mode & 07777;
}

// Stand-ins for DER public keys: the file only ever sees their hash.
const QByteArray KeyA = QByteArrayLiteral("\x30\x59 public key A");
// Differs from KeyA in the last character only, which is enough for a wholly different SHA-256.
const QByteArray KeyB = QByteArrayLiteral("\x30\x59 public key B");

// Gives 64 lower-case digits, the form in which the store writes a fingerprint.
QByteArray hexOf(const QByteArray& key) {
    return QCryptographicHash::hash(key, QCryptographicHash::Sha256).toHex();
}

// The file's entry lines: what is neither comment, blank nor the header.
QList<QByteArray> entryLines(const QByteArray& file) {
    QList<QByteArray> lines;
    for (const QByteArray& line : file.split('\n')) {
        // The comparison is exact: a header with blanks around it or a trailing CR would count as
        // an entry. That suits files written by the store, not hand-edited ones.
        if (!line.isEmpty() && !line.startsWith(';') && line != "[VerifiedPeers]")
            lines.append(line);
    }
    return lines;
}

} // namespace

class tst_VerifiedPeers : public QObject {
    Q_OBJECT

private slots:
    void init();
    void states();
    void rememberedAcrossLoads();
    void nicknamesCannotForgeEntries_data();
    void nicknamesCannotForgeEntries();
    void nicknamesMatchAcrossCaseAndWidth_data();
    void nicknamesMatchAcrossCaseAndWidth();
    void damaged_data();
    void damaged();
    void handWrittenFileReads();
    void olderFileWithLookAlikes();
    void twoCopiesKeepEachOthersMarks();
    void refusals();
    void exposedFileIsMadePrivate();

private:
    // Owns the directory that m_path points into, so m_path is good only until the next init()
    // replaces it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_path;
};

// Qt Test calls this before each test function and again before each data row, so no row sees a
// file left by another. Replacing the pointer deletes the previous directory with its contents.
void tst_VerifiedPeers::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    m_path = m_dir->filePath(QString::fromLatin1(VerifiedPeers::FileName));
}

void tst_VerifiedPeers::states() {
    VerifiedPeers peers(m_path);
    QVERIFY(peers.load()); // no file yet: nobody verified
    QCOMPARE(peers.state("bob", KeyA), State::Unknown);
    QString error;
    QVERIFY2(peers.mark("bob", KeyA, &error), qPrintable(error));
    QCOMPARE(peers.state("bob", KeyA), State::Verified);
    // Changed means that the nickname has a verified key and this is not it; Unknown means that
    // the nickname has no entry at all. Later tests rely on this difference.
    QCOMPARE(peers.state("bob", KeyB), State::Changed);
    QCOMPARE(peers.state("carol", KeyA), State::Unknown);
    // A new key verified replaces the old one.
    QVERIFY(peers.mark("bob", KeyB));
    QCOMPARE(peers.state("bob", KeyB), State::Verified);
    QCOMPARE(peers.state("bob", KeyA), State::Changed);
    QVERIFY(peers.forget("bob"));
    QCOMPARE(peers.state("bob", KeyB), State::Unknown);
    QCOMPARE(VerifiedPeers::fingerprint(KeyA), hexOf(KeyA));
}

void tst_VerifiedPeers::rememberedAcrossLoads() {
    {
        // The inner scope ends the writing object before the file is examined and loaded by
        // another.
        VerifiedPeers peers(m_path);
        QVERIFY(peers.load());
        QVERIFY(peers.mark("bob", KeyA));
        QVERIFY(peers.mark("carol", KeyB));
    }
    QCOMPARE(modeOf(m_path), mode_t(0600));
    const QByteArray file = readBytes(m_path);
    QVERIFY(!file.contains(KeyA)); // only fingerprints
    // The order counts in this comparison. Sorting by name and keeping the order of marking both
    // give bob before carol here.
    QCOMPARE(entryLines(file), (QList<QByteArray>{"bob=" + hexOf(KeyA), "carol=" + hexOf(KeyB)}));

    VerifiedPeers peers(m_path);
    QString error;
    QVERIFY2(peers.load(&error), qPrintable(error));
    QVERIFY(!peers.wasExposed());
    QCOMPARE(peers.state("bob", KeyA), State::Verified);
    QCOMPARE(peers.state("carol", KeyB), State::Verified);
    QCOMPARE(peers.state("carol", KeyA), State::Changed);
}

void tst_VerifiedPeers::nicknamesCannotForgeEntries_data() {
    QTest::addColumn<QString>("nick");
    // Written raw, a nickname ending in this would put "mallory=" and the fingerprint of KeyB on a
    // line, a valid entry that nobody marked.
    const QString forged = "=" + QString::fromLatin1(hexOf(KeyB));
    QTest::newRow("line break and a forged entry") << "x\nmallory" + forged;
    QTest::newRow("CR LF and a header") << "x\r\n[VerifiedPeers]\r\nmallory" + forged;
    QTest::newRow("equals sign") << "mallory" + forged;
    QTest::newRow("brackets") << "[VerifiedPeers]";
    QTest::newRow("comment sign") << "; mallory";
    // If the percent sign were written as it is, reading would decode %3D and return "mallory=",
    // another nickname.
    QTest::newRow("percent, as if encoded") << "mallory%3D";
    // Blanks around a nickname are dropped when a file is read, as the hand-written file shows, so
    // these survive only if they are encoded.
    QTest::newRow("tab and blanks") << " \tbob\t ";
    QTest::newRow("accents and emoji") << QString::fromUtf8("Zoë 🦊");
    // The length is given because the NUL would otherwise end the string after "bob". The five
    // bytes are b, o, b, NUL and x.
    QTest::newRow("NUL inside") << QString::fromUtf8("bob\0x", 5);
}

// Whatever the nickname holds, it is one entry under that nickname: it reads
// back as itself, and no other nickname comes out of it.
void tst_VerifiedPeers::nicknamesCannotForgeEntries() {
    QFETCH(QString, nick);
    {
        VerifiedPeers peers(m_path);
        QVERIFY(peers.load());
        QVERIFY(peers.mark(nick, KeyA));
    }
    const QByteArray file = readBytes(m_path);
    QCOMPARE(entryLines(file).size(), 1);
    VerifiedPeers peers(m_path);
    QString error;
    QVERIFY2(peers.load(&error), qPrintable(error));
    QCOMPARE(peers.state(nick, KeyA), State::Verified);
    // Unknown rather than Changed shows that there is no entry for mallory under any key.
    QCOMPARE(peers.state("mallory", KeyB), State::Unknown);
    QCOMPARE(peers.state("x", KeyA), State::Unknown);
}

void tst_VerifiedPeers::nicknamesMatchAcrossCaseAndWidth_data() {
    QTest::addColumn<QString>("verified");
    QTest::addColumn<QString>("claimed");
    QTest::addColumn<bool>("same"); // taken as the same nickname
    QTest::newRow("upper case") << "bob"
                                << "BOB" << true;
    QTest::newRow("full-width letters") << "bob" << QString::fromUtf8("ｂｏｂ") << true;
    QTest::newRow("composed and decomposed")
        << QString::fromUtf8("Zoë") << QString::fromUtf8("Zoe\u0308") << true;
    // Needs full case folding, where one letter becomes two: both spellings fold to "strauss".
    // Lower-casing alone would leave them different.
    QTest::newRow("German sharp s") << QString::fromUtf8("Strauß") << "STRAUSS" << true;
    QTest::newRow("another name") << "bob"
                                  << "bobby" << false;
    QTest::newRow("a trailing blank") << "bob"
                                      << "bob " << false;
    QTest::newRow("zero-width space") << "bob" << QString::fromUtf8("bob\u200B") << true;
    // U+043E is another character than the Latin o, and case folding does not join them; they
    // match because they look alike.
    QTest::newRow("Cyrillic o") << "bob" << QString::fromUtf8("b\u043Eb") << true;
    QTest::newRow("Greek capital omicron") << "bob" << QString::fromUtf8("B\u039FB") << true;
    QTest::newRow("right-to-left override") << "bob" << QString::fromUtf8("\u202Ebob") << true;
    QTest::newRow("an accent is seen") << "Zoe" << QString::fromUtf8("Zo\u00E9") << false;
}

// An impostor cannot step around bob's verified key by writing his nickname
// another way: the other key is Changed under it, not Unknown.
void tst_VerifiedPeers::nicknamesMatchAcrossCaseAndWidth() {
    QFETCH(QString, verified);
    QFETCH(QString, claimed);
    QFETCH(bool, same);
    VerifiedPeers peers(m_path);
    QVERIFY(peers.load());
    QVERIFY(peers.mark(verified, KeyA));
    QCOMPARE(peers.state(claimed, KeyB), same ? State::Changed : State::Unknown);
    // The key alone is not enough: KeyA is verified for one nickname and stays Unknown under a
    // different one.
    QCOMPARE(peers.state(claimed, KeyA), same ? State::Verified : State::Unknown);
}

void tst_VerifiedPeers::damaged_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("reason");
    const QByteArray good = "bob=" + hexOf(KeyA) + "\n";
    QTest::newRow("entry before the header") << good + "[VerifiedPeers]\n"
                                             << "line 1 comes before the [VerifiedPeers] header";
    QTest::newRow("no equals sign") << "[VerifiedPeers]\nbob " + hexOf(KeyA) + "\n"
                                    << "line 2 is not of the form nickname=fingerprint";
    QTest::newRow("short fingerprint") << "[VerifiedPeers]\nbob=" + hexOf(KeyA).left(63) + "\n"
                                       << "line 2 holds a fingerprint that is not 64 "
                                          "hexadecimal digits";
    QTest::newRow("fingerprint not hex") << "[VerifiedPeers]\nbob=" + QByteArray(64, 'g') + "\n"
                                         << "line 2 holds a fingerprint that is not 64 "
                                            "hexadecimal digits";
    QTest::newRow("raw blank in a nickname") << "[VerifiedPeers]\nbob smith=" + hexOf(KeyA)
                                             << "line 2 holds a nickname that is not encoded as "
                                                "this program writes them";
    QTest::newRow("percent cut short") << "[VerifiedPeers]\nbob%4=" + hexOf(KeyA)
                                       << "line 2 holds a nickname that is not encoded as this "
                                          "program writes them";
    // %FF is well-formed percent encoding, but the byte 0xFF never occurs in UTF-8.
    QTest::newRow("not UTF-8 inside") << "[VerifiedPeers]\nbob%FF=" + hexOf(KeyA)
                                      << "line 2 holds a nickname that is not encoded as this "
                                         "program writes them";
    QTest::newRow("empty nickname") << "[VerifiedPeers]\n=" + hexOf(KeyA)
                                    << "line 2 holds a nickname that is not encoded as this "
                                       "program writes them";
    // Spellings that differ only by case are a repeated peer and make the file damaged, unlike the
    // look-alikes in olderFileWithLookAlikes(), which still load.
    QTest::newRow("a peer twice") << "[VerifiedPeers]\n" + good + "BOB=" + hexOf(KeyB) + "\n"
                                  << "line 3 names a peer a second time";
    QTest::newRow("header twice") << "[VerifiedPeers]\n" + good + "[VerifiedPeers]\n"
                                  << "line 3 repeats the section's header";
    // 15 characters of header, a line break and three NULs make 19. Without the length the array
    // would stop at the first NUL and hold a good file.
    QTest::newRow("binary") << QByteArray("[VerifiedPeers]\n\0\0\0", 19) << "it is not a text file";
}

// Told with the line and why; nothing is verified; a mark is refused and the
// file is left exactly as it was, for the user to look at.
void tst_VerifiedPeers::damaged() {
    QFETCH(QByteArray, content);
    QFETCH(QString, reason);
    QVERIFY(writeBytes(m_path, content));
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0600) == 0);
    VerifiedPeers peers(m_path);
    QString error;
    QVERIFY(!peers.load(&error));
    QCOMPARE(error, QDir::toNativeSeparators(m_path) + " is damaged: " + reason);
    // Several rows hold a valid line for bob with KeyA, so this shows that entries read before the
    // fault are not kept.
    QCOMPARE(peers.state("bob", KeyA), State::Unknown);
    // Cleared so that the next comparison proves mark() sets the reason itself.
    error.clear();
    QVERIFY(!peers.mark("carol", KeyB, &error));
    QCOMPARE(error, QDir::toNativeSeparators(m_path) + " is damaged: " + reason);
    QVERIFY(!peers.forget("bob"));
    QCOMPARE(readBytes(m_path), content);
}

// What a person may leave after editing by hand: CR LF, blanks, comments,
// upper-case hex, a last line without its break.
void tst_VerifiedPeers::handWrittenFileReads() {
    // %C3%AB is the UTF-8 encoding of ë, so the last line names Zoë. The blanks around the header,
    // the nickname and the fingerprint must all be ignored.
    QVERIFY(writeBytes(m_path, "; mine\r\n\r\n  [VerifiedPeers]  \r\n; bob's laptop\r\n bob = " +
                                   hexOf(KeyA).toUpper() + " \r\nZo%C3%AB=" + hexOf(KeyB)));
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0600) == 0);
    VerifiedPeers peers(m_path);
    QString error;
    QVERIFY2(peers.load(&error), qPrintable(error));
    QCOMPARE(peers.state("bob", KeyA), State::Verified);
    QCOMPARE(peers.state(QString::fromUtf8("Zoë"), KeyB), State::Verified);
}

// A file written when nicknames matched by case alone may hold two that now
// look alike: it still reads, each key is verified under its own spelling
// only, and a mark under either replaces both.
void tst_VerifiedPeers::olderFileWithLookAlikes() {
    const QString latin = QStringLiteral("bob"), cyrillic = QString::fromUtf8("b\u043Eb");
    // %D0%BE is the Cyrillic o, and %E2%80%8B is the zero-width space inside "zoe".
    QVERIFY(writeBytes(m_path, "[VerifiedPeers]\nbob=" + hexOf(KeyA) + "\nb%D0%BEb=" + hexOf(KeyB) +
                                   "\nzo%E2%80%8Be=" + hexOf(KeyA) + "\n"));
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0600) == 0);
    VerifiedPeers peers(m_path);
    QString error;
    QVERIFY2(peers.load(&error), qPrintable(error));
    QCOMPARE(peers.state(latin, KeyA), State::Verified);
    QCOMPARE(peers.state(cyrillic, KeyB), State::Verified);
    QCOMPARE(peers.state(latin, KeyB), State::Changed);
    QCOMPARE(peers.state(cyrillic, KeyA), State::Changed);
    // This third spelling looks like both entries but equals neither, so even a key verified for
    // one of them is Changed.
    QCOMPARE(peers.state(QString::fromUtf8("bo\u200Bb"), KeyA), State::Changed);
    // An entry verified with a hidden character is the name as seen.
    QCOMPARE(peers.state("ZOE", KeyA), State::Verified);
    QCOMPARE(peers.state("zoe", KeyB), State::Changed);

    QVERIFY(peers.mark(cyrillic, KeyB));
    const QList<QByteArray> lines = entryLines(readBytes(m_path));
    // Three entries were read; the mark replaced the two look-alikes with one, and the one for zoe
    // remains.
    QCOMPARE(lines.size(), 2);
    QVERIFY(lines.contains("b%D0%BEb=" + hexOf(KeyB)));
    // With a single look-alike left, the Latin spelling matches it again.
    QCOMPARE(peers.state(latin, KeyB), State::Verified);
    QCOMPARE(peers.state(latin, KeyA), State::Changed);
}

// Two copies of the program on one machine (a host and a client) each mark a
// peer: neither mark is lost.
void tst_VerifiedPeers::twoCopiesKeepEachOthersMarks() {
    // Both load before either marks, so the second object's memory lacks bob when it writes. It
    // must take in the file's present content first, or its write would drop him.
    VerifiedPeers first(m_path);
    VerifiedPeers second(m_path);
    QVERIFY(first.load());
    QVERIFY(second.load());
    QVERIFY(first.mark("bob", KeyA));
    QVERIFY(second.mark("carol", KeyB));
    QCOMPARE(second.state("bob", KeyA), State::Verified);
    VerifiedPeers third(m_path);
    QVERIFY(third.load());
    QCOMPARE(third.state("bob", KeyA), State::Verified);
    QCOMPARE(third.state("carol", KeyB), State::Verified);
}

void tst_VerifiedPeers::refusals() {
    VerifiedPeers peers(m_path);
    QVERIFY(peers.load());
    QString error;
    QVERIFY(!peers.mark("", KeyA, &error));
    QVERIFY(!error.isEmpty());
    QVERIFY(!peers.mark("bob", QByteArray(), &error));
    QVERIFY(!error.isEmpty());
    // A refused mark must not even create the file.
    QVERIFY(!QFile::exists(m_path));

    VerifiedPeers nowhere(m_dir->filePath("missing/VerifiedPeers.ini"));
    // A missing directory is no error for load(), just like a missing file; only writing fails.
    QVERIFY(nowhere.load());
    QVERIFY(!nowhere.mark("bob", KeyA, &error));
    QVERIFY2(error.contains("No such file or directory"), qPrintable(error));
    QCOMPARE(nowhere.state("bob", KeyA), State::Unknown); // not remembered when not written
}

// Others could have written an entry: made private, read, and told.
void tst_VerifiedPeers::exposedFileIsMadePrivate() {
    {
        VerifiedPeers peers(m_path);
        // Marks without calling load() first, which the store must allow.
        QVERIFY(peers.mark("bob", KeyA));
    }
    // chmod is not subject to the umask, so the file really becomes writable by others.
    QVERIFY(::chmod(QFile::encodeName(m_path).constData(), 0666) == 0);
    VerifiedPeers peers(m_path);
    QVERIFY(peers.load());
    QVERIFY(peers.wasExposed());
    QCOMPARE(modeOf(m_path), mode_t(0600));
    QCOMPARE(peers.state("bob", KeyA), State::Verified);
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to follow
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(tst_VerifiedPeers)
#include "tst_verifiedpeers.moc"
