/*
 * Checks the texts and figures shown around a file transfer: the name proposed for saving, the
 * questions asked before it, the percentage, the status line and the scaling of the progress bar.
 * The tables give inputs beside the exact output expected, and each table's partner slot fetches a
 * row, calls one function (two for shown names) and compares. No state passes from one test to the
 * next, so rows can be added or moved freely. Expected strings are literal, so a change of
 * wording, rounding or length limit has to be made here as well.
 */
#include "core/transfer/BarScale.h"
#include "core/transfer/TransferText.h"

#include <QTest>

using namespace TransferText;

// Qt Test pairs a slot with its table by name: X_data fills the rows, then X runs once for each
// row. Renaming one without the other leaves the test with no data to fetch.
class TestTransferText : public QObject {
    Q_OBJECT
private slots:
    void extractFileName_data();
    void extractFileName();
    void safeFileName_data();
    void safeFileName();
    void questions();
    void hiddenCharactersNotShown_data();
    void hiddenCharactersNotShown();
    void percent_data();
    void percent();
    void statusLines_data();
    void statusLines();
    void barFigures_data();
    void barFigures();
};

// The column names and types must match the QFETCH lines of the partner slot, which looks them up
// by name while running.
void TestTransferText::extractFileName_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::newRow("windows path") << "C:\\Docs\\a_b.txt"
                                  << "a_b.txt";
    QTest::newRow("plain name") << "notes.txt"
                                << "notes.txt";
    QTest::newRow("unix path") << "/home/me/report.pdf"
                               << "report.pdf";
    // Either separator counts, and the last one of both kinds decides: cutting at the backslash
    // alone would leave "odd/x.bin".
    QTest::newRow("mixed") << "/home/me\\odd/x.bin"
                           << "x.bin";
    // Nothing follows the last separator, so the result is empty. No substitute is made at this
    // level; the same kind of input to safeFileName gives "received-file".
    QTest::newRow("trailing separator") << "/tmp/"
                                        << "";
}

void TestTransferText::extractFileName() {
    QFETCH(QString, path);
    QFETCH(QString, name);
    QCOMPARE(ExtractFileName(path), name);
}

void TestTransferText::safeFileName_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("plain") << "a_b.txt"
                           << "a_b.txt";
    // Only the folders go. The leading dot belongs to the name and stays, unlike "." and "..",
    // which name folders and are replaced as a whole.
    QTest::newRow("climbing out") << "../../.bashrc"
                                  << ".bashrc";
    QTest::newRow("dot dot") << ".."
                             << "received-file";
    QTest::newRow("dot") << "."
                         << "received-file";
    QTest::newRow("empty") << ""
                           << "received-file";
    QTest::newRow("folder") << "a/b"
                            << "b";
    QTest::newRow("drive and backslash") << "C:\\x"
                                         << "x";
    // A drive prefix is cut even when no separator follows it, so the colon ends a prefix just as
    // a slash does.
    QTest::newRow("drive only") << "C:x"
                                << "x";
    QTest::newRow("absolute") << "/etc/passwd"
                              << "passwd";
    QTest::newRow("separator at end") << "evil/"
                                      << "received-file";
    // The length of 7 is given because the text would otherwise end at the NUL, and the row would
    // test only "a".
    QTest::newRow("nul inside") << QString::fromUtf8("a\0b.txt", 7) << "ab.txt";
    // Only the escape character itself is dropped. The printable rest of the sequence, such as
    // "[31m", stays as plain text.
    QTest::newRow("terminal escape") << "\x1b[31mred\x1b[0m.txt"
                                     << "[31mred[0m.txt";
    // The bytes C2 9B are U+009B, a control character above the ASCII range. The literal is split
    // because "\x9b2" would be read as one longer hex escape.
    QTest::newRow("c1 control") << QString::fromUtf8("x\xc2\x9b"
                                                     "2J.txt")
                                << "x2J.txt";
    // The check for an empty name has to come after the cleaning: this name has three characters
    // at first and none once the controls are gone.
    QTest::newRow("controls only") << "\r\n\t"
                                   << "received-file";
    QTest::newRow("blanks around") << "  a.txt  "
                                   << "a.txt";
    QTest::newRow("unicode kept") << QString::fromUtf8("Grüße.txt")
                                  << QString::fromUtf8("Grüße.txt");
    // Short in characters, too long in bytes for the file system: cut by
    // whole characters, ending kept.
    QTest::newRow("three-byte characters")
        << QString(100, QChar(0x201D)) + ".txt" << QString(65, QChar(0x201D)) + ".txt";
    const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80"); // a surrogate pair
    // The limit shows in the numbers: 49 characters of 4 bytes plus ".txt" make exactly 200 bytes.
    // In the row above, 65 of 3 bytes plus 4 make 199, and one more would make 202.
    QTest::newRow("four-byte characters")
        << smile.repeated(60) + ".txt" << smile.repeated(49) + ".txt";
    // With no ending to keep, the whole 200 bytes go to the name: 50 characters of 4 bytes.
    QTest::newRow("no ending") << smile.repeated(60) << smile.repeated(50);

    // Characters that would make the name read otherwise than it is stored:
    // the proposal holds none of them, so it ends in its real ending.
    QTest::newRow("right-to-left override")
        << QStringLiteral("abc\u202Egpj.exe") << QStringLiteral("abcgpj.exe");
    // Each of the twelve controls stands between or beside letters of its own, so a single one
    // left in place makes the comparison fail.
    QTest::newRow("every direction control")
        << QStringLiteral("\u202Aa\u202Bb\u202Cc\u202Dd\u202Ee\u2066f\u2067g\u2068h\u2069i"
                          "\u200Ej\u200Fk\u061Cl.txt")
        << QStringLiteral("abcdefghijkl.txt");
    QTest::newRow("isolate around the ending")
        << QStringLiteral("report\u2067.pdf\u2069.exe") << QStringLiteral("report.pdf.exe");
    // One of the hidden characters sits inside the ending: ".ex", U+200B, "e" has to come out as a
    // plain ".exe".
    QTest::newRow("zero-width and byte order mark")
        << QStringLiteral("\uFEFFa\u200Bb\u200Cc\u200Dd\u2060e\u00ADf.ex\u200Be")
        << QStringLiteral("abcdef.exe");
    QTest::newRow("line and paragraph separators")
        << QStringLiteral("photo.jpg\u2028\u2029.exe") << QStringLiteral("photo.jpg.exe");
    // Tag characters lie beyond the first plane: both halves of each go.
    QTest::newRow("tag characters")
        << QStringLiteral("a\U000E0041\U000E007F.txt") << QStringLiteral("a.txt");
    QTest::newRow("hidden before a separator")
        << QStringLiteral("evil\u202E/x.txt") << QStringLiteral("x.txt");
    QTest::newRow("hidden characters only")
        << QStringLiteral("\u202E\u200B\uFEFF") << QStringLiteral("received-file");
    // Marks that are drawn, and a variation selector that picks how an emoji
    // looks, are part of the name.
    QTest::newRow("combining marks and emoji kept")
        << QStringLiteral("Cafe\u0301 \u263A\uFE0F.txt")
        << QStringLiteral("Cafe\u0301 \u263A\uFE0F.txt");
    // These letters run right to left by their own nature, without a control character, so a
    // filter by direction instead of by control would wrongly remove them.
    QTest::newRow("right-to-left letters kept") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt")
                                                << QStringLiteral("\u05E9\u05DC\u05D5\u05DD.txt");
}

void TestTransferText::safeFileName() {
    QFETCH(QString, offered);
    QFETCH(QString, proposed);
    // The namespace is spelled out because the slot of the same name hides the function inside
    // this class.
    QCOMPARE(TransferText::safeFileName(offered), proposed);
}

void TestTransferText::questions() {
    // Compared to the last character, with the CR LF line ends and, in the offer, the blank after
    // the question mark.
    QCOMPARE(confirmSend(QStringLiteral("a.txt"), 500),
             QStringLiteral("a.txt (500 bytes)\r\nBegin the file transfer?"));
    QCOMPARE(offerQuestion(QStringLiteral("a.txt"), 500),
             QStringLiteral("The remote computer wishes to send you this file:\r\na.txt (500 "
                            "bytes)\r\n\r\nRecieve this file? "));
    // Sizes beyond 32 bits are told whole.
    QCOMPARE(confirmSend(QStringLiteral("big.iso"), 5'000'000'000),
             QStringLiteral("big.iso (5000000000 bytes)\r\nBegin the file transfer?"));

    // A 10 KB name is shortened for the question and for saving, its ending kept.
    const QString longName = QString(10'000, u'n') + QStringLiteral(".txt");
    // size() counts UTF-16 units, not bytes. The question allows up to 260 of them, the saved name
    // at most 200.
    QVERIFY(shownName(longName).size() <= 260);
    QVERIFY(shownName(longName).endsWith(QLatin1String(".txt")));
    QVERIFY(TransferText::safeFileName(longName).size() <= 200);
    QVERIFY(TransferText::safeFileName(longName).endsWith(QLatin1String(".txt")));
    QCOMPARE(shownName(QStringLiteral("a\x1b]0;x\x07.txt")), QStringLiteral("a]0;x.txt"));
    // Shortening never parts the halves of a character beyond the first plane.
    const QString smiles = u'a' + QString::fromUtf8("\xF0\x9F\x98\x80").repeated(200);
    // The leading "a" shifts the pairs so that high halves stand at odd positions: a blunt cut to
    // 260 units would end at position 259, in the middle of a pair.
    QVERIFY(!shownName(smiles).back().isHighSurrogate());
}

void TestTransferText::hiddenCharactersNotShown_data() {
    QTest::addColumn<QString>("offered");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("a_b.txt") << QStringLiteral("a_b.txt");
    // The question shows the whole offered name, its folders too, but nothing
    // that reorders it or hides: the size after it reads as sent.
    QTest::newRow("right-to-left override")
        << QStringLiteral("abc\u202Egpj.exe") << QStringLiteral("abcgpj.exe");
    // The folder stays in view here, while safeFileName would reduce the same kind of offer to the
    // part after the slash.
    QTest::newRow("embedding in a folder")
        << QStringLiteral("a\u202B/b\u200F.txt\u202C") << QStringLiteral("a/b.txt");
    QTest::newRow("zero-width space hiding an ending")
        << QStringLiteral("notes.txt\u200B\u2060.exe") << QStringLiteral("notes.txt.exe");
    QTest::newRow("markup is text") << QStringLiteral("<b>x</b><img src='/a/local.png'>")
                                    << QStringLiteral("<b>x</b><img src='/a/local.png'>");
}

void TestTransferText::hiddenCharactersNotShown() {
    QFETCH(QString, offered);
    QFETCH(QString, shown);
    QCOMPARE(TransferText::offeredName(offered), shown);
    // Both functions must agree on these rows because the names are short; shownName differs only
    // once a name is long enough to be cut.
    QCOMPARE(TransferText::shownName(offered), shown);
    // Cleaning twice changes nothing more.
    QCOMPARE(TransferText::offeredName(shown), shown);
}

void TestTransferText::percent_data() {
    // The values in the rows are wrapped in qint64() because Qt Test checks the type of each
    // against its column, and a bare 5 would be an int.
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    // The whole part is padded to two digits, so 5 of 100 reads "05.0" and nothing reads "00.0".
    QTest::newRow("five") << qint64(5) << qint64(100) << "C"
                          << "05.0";
    QTest::newRow("whole") << qint64(100) << qint64(100) << "C"
                           << "100.0";
    QTest::newRow("none") << qint64(0) << qint64(800) << "C"
                          << "00.0";
    QTest::newRow("eighths") << qint64(500) << qint64(800) << "C"
                             << "62.5";
    QTest::newRow("rounded") << qint64(1) << qint64(3) << "C"
                             << "33.3";
    // n * 100 passes 32 bits long before the file is large.
    QTest::newRow("past 32 bits") << qint64(3'000'000'000) << qint64(4'000'000'000) << "C"
                                  << "75.0";
    // Not capped: 900 of 800 is told as 112.5, whereas barFigures holds the bar at its maximum.
    QTest::newRow("past 100") << qint64(900) << qint64(800) << "C"
                              << "112.5";
    QTest::newRow("german separator") << qint64(1) << qint64(8) << "de_DE"
                                      << "12,5";
    // An empty file counts as complete, which also avoids dividing by zero.
    QTest::newRow("no size") << qint64(0) << qint64(0) << "C"
                             << "100.0";
}

void TestTransferText::percent() {
    QFETCH(qint64, n);
    QFETCH(qint64, size);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    QCOMPARE(TransferText::percent(n, size, QLocale(locale)), text);
}

void TestTransferText::statusLines_data() {
    QTest::addColumn<bool>("receiving");
    QTest::addColumn<qint64>("n");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("elapsedMs");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("text");
    // The rate is bytes per millisecond, that is thousands of bytes per second: 400 / 250 = 1.6.
    QTest::newRow("quarter second") << true << qint64(400) << qint64(800) << qint64(250) << "C"
                                    << "Received 400 bytes (50.0%) - 1.6 kbps";
    // The en_US locale would normally write 2,000,000.0; the row demands that neither the count
    // nor the rate has group separators.
    QTest::newRow("fast, no grouping")
        << true << qint64(2'000'000'000) << qint64(4'000'000'000) << qint64(1000) << "en_US"
        << "Received 2000000000 bytes (50.0%) - 2000000.0 kbps";
    QTest::newRow("sending") << false << qint64(500) << qint64(500) << qint64(500) << "C"
                             << "Sent 500 bytes (100.0%) - 1.0 kbps";
    QTest::newRow("german") << true << qint64(300) << qint64(800) << qint64(1000) << "de_DE"
                            << "Received 300 bytes (37,5%) - 0,3 kbps";
}

void TestTransferText::statusLines() {
    QFETCH(bool, receiving);
    QFETCH(qint64, n);
    QFETCH(qint64, size);
    QFETCH(qint64, elapsedMs);
    QFETCH(QString, locale);
    QFETCH(QString, text);
    const QLocale l(locale);
    QCOMPARE(receiving ? received(n, size, elapsedMs, l) : sent(n, size, elapsedMs, l), text);
}

void TestTransferText::barFigures_data() {
    QTest::addColumn<qint64>("maximum");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("barMaximum");
    QTest::addColumn<int>("barValue");
    QTest::newRow("small") << qint64(800) << qint64(500) << 800 << 500;
    QTest::newRow("beyond the maximum") << qint64(100) << qint64(800) << 100 << 100;
    QTest::newRow("negative") << qint64(100) << qint64(-5) << 100 << 0;
    // An empty file gets a range of 1 in place of 0, so that value 0 (start) and value 1 (done)
    // can still be told apart.
    QTest::newRow("empty file, start") << qint64(0) << qint64(0) << 1 << 0;
    QTest::newRow("empty file, done") << qint64(0) << qint64(1) << 1 << 1;
    // The bar takes ints, so large sizes are divided down. Half of 4 GiB is 2147483648, one more
    // than an int holds, so both figures are divided by 3 and rounded down. The first factor is a
    // qint64 so that the product is worked out in 64 bits.
    QTest::newRow("4 GiB, half") << qint64(4) * 1024 * 1024 * 1024 << qint64(2) * 1024 * 1024 * 1024
                                 << 1431655765 << 715827882;
}

void TestTransferText::barFigures() {
    QFETCH(qint64, maximum);
    QFETCH(qint64, value);
    QFETCH(int, barMaximum);
    QFETCH(int, barValue);
    // The leading :: reaches past the slot of the same name, which would otherwise be found first.
    const BarFigures figures = ::barFigures(maximum, value);
    QCOMPARE(figures.maximum, barMaximum);
    QCOMPARE(figures.value, barValue);
}

// The guiless main starts no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(TestTransferText)
#include "tst_transfertext.moc"
