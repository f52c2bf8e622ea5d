/*
 * Tests the font list cache: FontCache::load takes a file path and a callback that asks the system
 * for its families. Table rows put a file, or some obstacle, at the path in a fresh temporary
 * folder; the test then compares the returned list, how often the callback ran and what is left on
 * disk. The callback count tells a list read from the file (0) from one asked of the system (1).
 * The last table checks which index preselect picks from a list of names.
 */
#include "core/settings/FontCache.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Stands in for the system's font families and counts how often it is asked.
struct FakeSystem {
    // Read when the callback runs, not when it is made, so a test may change it between two loads.
    QStringList families;
    int calls = 0;

    // The lambda holds a pointer to this object, so the object must outlive each callback made
    // from it. Making a callback leaves calls alone; only running it counts.
    std::function<QStringList()> callback() {
        return [this] {
            ++calls;
            return families;
        };
    }
};

// Unsorted, with a comma, blanks at both ends and doubled inside, and letters beyond ASCII: a
// cache that sorted, split, trimmed or lost letters would not give back an equal list.
const QStringList SampleFamilies = {
    QStringLiteral("Zeta Sans"),          QStringLiteral("Arial"),
    QStringLiteral("Name, with a comma"), QStringLiteral("  Spaced  Out "),
    QStringLiteral("Ünïcødé Grotesk"),    QStringLiteral("日本語ゴシック"),
    QStringLiteral("Comic Sans MS"),
};

} // namespace

// Makes the cache path for one row in a fresh folder.
using PathMaker = std::function<QString(const QString&)>;
// The macro specialises a Qt template, so it has to stand at global scope, before addColumn and
// QFETCH use the type.
Q_DECLARE_METATYPE(PathMaker)

class TestFontCache : public QObject {
    Q_OBJECT

private slots:
    void firstStartWritesTheSystemListAndLaterStartsReadItBack();
    // Qt Test runs the slot ending in _data first to fill the table, then the slot of the same
    // name once per row, so the two names must stay in step.
    void readsCacheFiles_data();
    void readsCacheFiles();
    void unusableCacheFallsBackToTheSystemList_data();
    void unusableCacheFallsBackToTheSystemList();
    void namesThatCannotBeLinesAreLeftOut();
    void emptySystemListIsNotCached();
    void preselect_data();
    void preselect();
};

void TestFontCache::firstStartWritesTheSystemListAndLaterStartsReadItBack() {
    QTemporaryDir dir;
    const QString path = FontCache::pathIn(dir.path());
    QCOMPARE(path, dir.path() + QStringLiteral("/fonts.dat"));

    FakeSystem first{SampleFamilies};
    QCOMPARE(FontCache::load(path, first.callback()), SampleFamilies);
    QCOMPARE(first.calls, 1);
    // join puts breaks only between names, so the one for the last name is added by hand: in the
    // file each name ends in CR LF.
    QCOMPARE(readBytes(path), SampleFamilies.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");

    // Fonts installed or removed since do not change the list: the file is not asked again.
    FakeSystem later{{QStringLiteral("Newly Installed"), QStringLiteral("Arial")}};
    QCOMPARE(FontCache::load(path, later.callback()), SampleFamilies);
    QCOMPARE(FontCache::load(path, later.callback()), SampleFamilies);
    QCOMPARE(later.calls, 0);
    QCOMPARE(readBytes(path), SampleFamilies.join(QStringLiteral("\r\n")).toUtf8() + "\r\n");
}

void TestFontCache::readsCacheFiles_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("CR LF lines") << QByteArray("Arial\r\nTimes New Roman\r\nVerdana\r\n")
                                 << QStringList{"Arial", "Times New Roman", "Verdana"};
    QTest::newRow("file order kept")
        << QByteArray("Zapf\r\nArial\r\nBodoni\r\n") << QStringList{"Zapf", "Arial", "Bodoni"};
    QTest::newRow("LF lines") << QByteArray("Arial\nVerdana\n") << QStringList{"Arial", "Verdana"};
    QTest::newRow("last line unended")
        << QByteArray("Arial\r\nVerdana") << QStringList{"Arial", "Verdana"};
    // A line of blanks only counts as blank too, so the three spaces give no name.
    QTest::newRow("blank lines skipped")
        << QByteArray("\r\nArial\r\n\r\n   \r\nVerdana\r\n\r\n") << QStringList{"Arial", "Verdana"};
    // Blanks decide only whether a line is skipped; in a line that holds a name they are part of
    // it.
    QTest::newRow("blanks and commas kept")
        << QByteArray(" Lead,ing\r\nTrail ing  \r\n")
        << QStringList{QStringLiteral(" Lead,ing"), QStringLiteral("Trail ing  ")};
    QTest::newRow("UTF-8") << QByteArray("Caf\xc3\xa9 Sans\r\n\xe6\x98\x8e\xe6\x9c\x9d\r\n")
                           << QStringList{QStringLiteral("Café Sans"), QStringLiteral("明朝")};
    // The literal is split after the mark because a hex escape takes all hex digits that follow,
    // and the A of Arial is one.
    QTest::newRow("UTF-8 with a byte order mark") << QByteArray("\xef\xbb\xbf"
                                                                "Arial\r\n")
                                                  << QStringList{"Arial"};
    // E9 before a blank and 80 at the start of a line are not valid UTF-8, so the bytes are taken
    // as Windows-1252, where 80 is the euro sign.
    QTest::newRow("Windows-1252") << QByteArray("Caf\xe9 Sans\r\n\x80uro Grotesk\r\n")
                                  << QStringList{QStringLiteral("Café Sans"),
                                                 QStringLiteral("€uro Grotesk")};
}

void TestFontCache::readsCacheFiles() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, names);
    QTemporaryDir dir;
    const QString path = FontCache::pathIn(dir.path());
    QVERIFY(writeBytes(path, bytes));

    // No row holds this name, so a list from the system cannot pass for one from the file.
    FakeSystem system{{QStringLiteral("System Only")}};
    QCOMPARE(FontCache::load(path, system.callback()), names);
    QCOMPARE(system.calls, 0);
    QCOMPARE(readBytes(path), bytes); // read, never rewritten
}

void TestFontCache::unusableCacheFallsBackToTheSystemList_data() {
    // Each row makes the cache path in a fresh folder and returns it.
    QTest::addColumn<PathMaker>("makePath");

    QTest::newRow("folder at the path") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        return QDir().mkdir(path) ? path : QString();
    });
    QTest::newRow("folder does not exist") << PathMaker([](const QString& folder) {
        return FontCache::pathIn(folder + QStringLiteral("/missing"));
    });
    QTest::newRow("place that takes no files")
        << PathMaker([](const QString&) { return QStringLiteral("/proc/fonts.dat"); });
    // A plain open for reading waits until some writer opens the pipe, so a load that did this
    // would hang here.
    QTest::newRow("pipe at the path") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 ? path : QString();
    });
    // A link is never followed: not to a list planted elsewhere, nor to make a
    // file where it points.
    QTest::newRow("link to another font list") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        const QString other = folder + QStringLiteral("/planted.txt");
        return writeBytes(other, "Planted Sans\r\n") && QFile::link(other, path) ? path : QString();
    });
    // The target does not exist; the test looks for it at the end, since a write through the link
    // would create it.
    QTest::newRow("link to nothing") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        return QFile::link(folder + QStringLiteral("/made-through-the-link"), path) ? path
                                                                                    : QString();
    });
    // It can be opened, but a read from its start fails because nothing is mapped at address 0.
    QTest::newRow("file that cannot be read")
        << PathMaker([](const QString&) { return QStringLiteral("/proc/self/mem"); });
    QTest::newRow("empty file") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        return writeBytes(path, QByteArray()) ? path : QString();
    });
    QTest::newRow("blank lines only") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        return writeBytes(path, "\r\n  \r\n\n") ? path : QString();
    });
    // 5,242,880 bytes without a line break: accepted as a list, this would be one enormous name.
    QTest::newRow("far too big for a font list") << PathMaker([](const QString& folder) {
        const QString path = FontCache::pathIn(folder);
        return writeBytes(path, QByteArray(5 * 1024 * 1024, 'x')) ? path : QString();
    });
}

void TestFontCache::unusableCacheFallsBackToTheSystemList() {
    QFETCH(PathMaker, makePath);
    QTemporaryDir dir;
    const QString path = makePath(dir.path());
    // An empty path means that the row's set-up failed, so the test stops before it proves
    // nothing.
    QVERIFY(!path.isEmpty());
    const QFileInfo before(path);
    // isFile is false for the pipe, which keeps this read from waiting on it. For a link it speaks
    // of the target, so the planted list is remembered here.
    const QByteArray bytesBefore = before.isFile() ? readBytes(path) : QByteArray();

    FakeSystem system{SampleFamilies};
    QCOMPARE(FontCache::load(path, system.callback()), SampleFamilies);
    QCOMPARE(system.calls, 1);

    // Whatever was at the path is left as it was.
    const QFileInfo after(path);
    QCOMPARE(after.exists(), before.exists());
    QCOMPARE(after.isDir(), before.isDir());
    QCOMPARE(after.isFile(), before.isFile());
    // The rows under /proc are left out: their content is not the test's to compare.
    if (before.isFile() && path.startsWith(dir.path()))
        QCOMPARE(readBytes(path), bytesBefore);
    QVERIFY(!QFile::exists(dir.filePath(QStringLiteral("made-through-the-link"))));
}

// A name with a line break would come back as two lines and a blank one would be skipped, so a
// later start would show another list than the first. The first load must therefore already return
// the cleaned list: six names in, two out.
void TestFontCache::namesThatCannotBeLinesAreLeftOut() {
    QTemporaryDir dir;
    const QString path = FontCache::pathIn(dir.path());
    FakeSystem system{{QString(), QStringLiteral("Arial"), QStringLiteral("   "),
                       QStringLiteral("Broken\nName"), QStringLiteral("Other\rName"),
                       QStringLiteral("Verdana")}};
    const QStringList expected{QStringLiteral("Arial"), QStringLiteral("Verdana")};

    QCOMPARE(FontCache::load(path, system.callback()), expected);
    QCOMPARE(readBytes(path), QByteArray("Arial\r\nVerdana\r\n"));
    QCOMPARE(FontCache::load(path, system.callback()), expected);
    // One call for two loads: the second list came from the file.
    QCOMPARE(system.calls, 1);
}

void TestFontCache::emptySystemListIsNotCached() {
    QTemporaryDir dir;
    const QString path = FontCache::pathIn(dir.path());
    FakeSystem system;
    QCOMPARE(FontCache::load(path, system.callback()), QStringList());
    QVERIFY(!QFileInfo::exists(path));

    // A later start, with fonts, asks again and caches them then.
    system.families = {QStringLiteral("Arial")};
    QCOMPARE(FontCache::load(path, system.callback()), system.families);
    QCOMPARE(readBytes(path), QByteArray("Arial\r\n"));
    // Both loads asked, since the empty answer left no file to read.
    QCOMPARE(system.calls, 2);
}

// The first name equal to Arial wins; without one it is index 0, and -1 for an empty list.
void TestFontCache::preselect_data() {
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<int>("index");

    QTest::newRow("empty list") << QStringList() << -1;
    QTest::newRow("only Arial") << QStringList{"Arial"} << 0;
    QTest::newRow("Arial in the middle") << QStringList{"Aharoni", "Arial", "Verdana"} << 1;
    QTest::newRow("Arial last") << QStringList{"Aharoni", "Arial Black", "Arial"} << 2;
    QTest::newRow("no Arial: the first") << QStringList{"Bodoni", "Verdana"} << 0;
    // Ignoring case would give 1 here, the place of arial.
    QTest::newRow("other letter case does not count")
        << QStringList{"Bodoni", "arial", "ARIAL"} << 0;
    QTest::newRow("longer names do not count")
        << QStringList{"Arial Black", "Arial Narrow", "Zed"} << 0;
    QTest::newRow("blanks around do not count") << QStringList{" Arial", "Arial ", "Zed"} << 0;
}

void TestFontCache::preselect() {
    QFETCH(QStringList, names);
    QFETCH(int, index);
    QCOMPARE(FontCache::preselect(names), index);
}

// Runs without a display, which is enough because FakeSystem supplies the families.
QTEST_GUILESS_MAIN(TestFontCache)
#include "tst_fontcache.moc"
