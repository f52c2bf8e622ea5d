// The kept parts of cut receives: what is kept survives a restart, privately;
// parts age out and make room; a record that is damaged or hostile, a link or
// another user's file is removed when the folder is opened and never trusted;
// find() continues only the same file from the same peer.

#include "core/transfer/KeptParts.h"

#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString SomeId = QStringLiteral("0123456789abcdef0123456789abcdef");

// The time that record() writes is a literal tied to this one. Move either by more than a few days
// and the rows marked sound would become too old or lie in the future.
QDateTime start() {
    return QDateTime(QDate(2024, 5, 1), QTime(12, 0), Qt::UTC);
}

// Uses lstat(), so for a link it reports the link and not its target. The mask keeps the set-id
// and sticky bits, so one of them set makes a comparison with 0700 fail. A failure gives -1, which
// no masked mode can equal.
int modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

// The chmod after the write makes the mode 0600 whatever umask the tests run under. If the write
// fails, the chmod is skipped and the result is false.
bool writePrivate(const QString& path, const QByteArray& bytes) {
    return writeBytes(path, bytes) && ::chmod(QFile::encodeName(path).constData(), 0600) == 0;
}

QByteArray peerA() {
    return KeptParts::peerOf("public key A");
}

// A sound record for SomeId (40 of 100 bytes of "report.pdf" from peer A,
// written an hour before start()), with changes: a value replaces the key's,
// a null value drops the key.
QByteArray record(const QList<std::pair<QByteArray, QByteArray>>& changes = {}) {
    // The order matters to nobody but the reader, while the lengths matter: peer is 32 bytes as 64
    // hex digits, and the 32 letters 'c' are themselves hex digits that spell a 16-byte digest.
    QList<std::pair<QByteArray, QByteArray>> lines = {
        {"name", "report.pdf"},          {"size", "100"},
        {"peer", peerA().toHex()},       {"held", "40"},
        {"digest", QByteArray(32, 'c')}, {"when", "2024-05-01T11:00:00.000Z"},
    };
    // Only keys already in lines can be changed; an unknown key is ignored without a word. Rows
    // that need an extra or doubled line therefore append it to the returned text.
    for (const auto& [key, value] : changes) {
        for (auto& line : lines) {
            if (line.first == key)
                line.second = value;
        }
    }
    QByteArray text;
    for (const auto& [key, value] : lines) {
        // Null and empty differ here. {"peer", QByteArray()} leaves the peer line out, while
        // {"digest", ""} is not null and writes "digest=" with nothing after it.
        if (!value.isNull())
            text += key + '=' + value + '\n';
    }
    return text;
}

// A store over a folder of its own whose clock the test moves.
struct Fixture {
    QTemporaryDir dir;
    QDateTime now = start();
    // The folder is not made by the fixture. Either open() has to make it, or a test makes it
    // first to choose its mode or contents.
    QString folder() const { return dir.filePath(QStringLiteral("kept")); }
    QString file(const QString& name) const { return folder() + u'/' + name; }
    std::unique_ptr<KeptParts> store() {
        // The lambda holds a pointer to the fixture and reads now at each call, so assigning f.now
        // also moves the clock of a store that is already open. The fixture must outlive the
        // store, which holds when the store is declared after it.
        return std::make_unique<KeptParts>(folder(), [this] { return now; });
    }
    // A fresh store opened on the folder, as after a restart.
    std::unique_ptr<KeptParts> opened() {
        auto kept = store();
        QString error;
        if (!kept->open(&error))
            qWarning("open: %s", qPrintable(error));
        // The store is returned even when open() failed, with the reason only printed as a
        // warning, so a test notices through isOpen() or through the first call that fails.
        return kept;
    }
};

// Keeps the order of the list, so comparing its result checks the sorting by age as well as which
// parts are there.
QStringList idsOf(const QList<KeptParts::Part>& parts) {
    QStringList ids;
    for (const KeptParts::Part& part : parts)
        ids.append(part.id);
    return ids;
}

} // namespace

// QTest runs the private slots in turn, and a slot whose name has a _data twin runs once for each
// row of it. Each test works in a temporary folder of its own, so none depends on what another
// left behind.
class TestKeptParts : public QObject {
    Q_OBJECT
private slots:
    void keptPartsSurviveARestart();
    void filesArePrivate();
    void defaultClockIsUtcNow();
    void partsAgeOut();
    void atMostMaxPartsKept();
    void unsoundRecordsRemovedOnOpen_data();
    void unsoundRecordsRemovedOnOpen();
    void linksRemovedTheirTargetsKept_data();
    void linksRemovedTheirTargetsKept();
    void otherUsersFilesRemoved();
    void folderThatIsNoFolderRefused_data();
    void folderThatIsNoFolderRefused();
    void trimDropsBytesAfterHeld();
    void discardRemovesBothAndOnlyThem();
    void findOnlyTheSameFileFromTheSamePeer_data();
    void findOnlyTheSameFileFromTheSamePeer();
    void updateRefusesMoreThanTheFile();
    void findTakesTheNewest();
};

void TestKeptParts::keptPartsSurviveARestart() {
    // A peer is known by the SHA-256 of its key (FIPS 180-2's "abc").
    QCOMPARE(KeptParts::peerOf("abc").toHex(),
             QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    Fixture f;
    QVERIFY(f.dir.isValid());
    // Characters a record's own syntax uses, and others beyond ASCII.
    const QString name = QStringLiteral("r\u00e9sum\u00e9 = 50% \u2713 #1.pdf");
    const QByteArray bytes = randomBytes(300, 1);
    const QByteArray digest = QByteArray(16, '\x5a');
    KeptParts::Part made;
    {
        // The inner scope destroys this store before a second one opens the folder, so what the
        // second reports can only have come from the files.
        auto kept = f.opened();
        QVERIFY(kept->isOpen());
        QString error;
        QVERIFY2(kept->create(name, 1000, peerA(), &made, &error), qPrintable(error));
        // The length is checked beside the pattern because "$" also matches before a final line
        // break, so the pattern alone would accept 33 characters ending in one.
        QCOMPARE(made.id.size(), 32);
        QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(made.id).hasMatch());
        QCOMPARE(made.held, 0);
        QCOMPARE(made.when, start());
        QCOMPARE(kept->partPath(made), f.file(made.id + QStringLiteral(".part")));
        QCOMPARE(QFileInfo(kept->partPath(made)).size(), 0);

        // The caller writes the bytes itself and then reports them with update(). In this order,
        // stopping in between leaves surplus bytes after held, which open() accepts; the reverse
        // order could leave a record of bytes that are not there, and such a part is removed.
        QVERIFY(writeBytes(kept->partPath(made), bytes));
        f.now = start().addSecs(90);
        QVERIFY2(kept->update(&made, bytes.size(), digest, &error), qPrintable(error));
        // update() also refreshes the time in the caller's Part, so the age of a part counts from
        // its last update and not from its creation.
        QCOMPARE(made.when, start().addSecs(90));
    }

    auto kept = f.opened();
    const QList<KeptParts::Part> parts = kept->list();
    QCOMPARE(parts.size(), 1);
    const KeptParts::Part& part = parts.first();
    QCOMPARE(part.id, made.id);
    QCOMPARE(part.name, name);
    QCOMPARE(part.size, 1000);
    QCOMPARE(part.peer, peerA());
    QCOMPARE(part.held, 300);
    QCOMPARE(part.digest, digest);
    QCOMPARE(part.when, start().addSecs(90));
    QCOMPARE(readBytes(kept->partPath(part)), bytes);
    // find() can answer here because 300 of 1000 bytes are held; with none or all of them held it
    // would return nothing, as the rows for find() show.
    const std::optional<KeptParts::Part> found = kept->find(name, 1000, peerA());
    QVERIFY(found);
    QCOMPARE(found->id, made.id);

    // The record says it in its own lines.
    const QByteArray text = readBytes(f.file(made.id + QStringLiteral(".record")));
    // The line breaks on both sides make each search match a whole line, not the end of a longer
    // key or the start of a longer value. The name line has no break before it because it comes
    // first, hence startsWith() below.
    QVERIFY(text.contains("\nsize=1000\n"));
    QVERIFY(text.contains("\nheld=300\n"));
    QVERIFY(text.contains("\ndigest=" + digest.toHex() + '\n'));
    QVERIFY(text.contains("\npeer=" + peerA().toHex() + '\n'));
    // Percent-encoding turns '=', '%', '#', blanks and line breaks into escapes, so no name can
    // end its line early or look like another key.
    QVERIFY(text.startsWith("name=" + name.toUtf8().toPercentEncoding() + '\n'));
}

void TestKeptParts::filesArePrivate() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    // A folder there already, open to all, and a umask that takes nothing away.
    QVERIFY(QDir().mkdir(f.folder()));
    // mkdir() gives a mode already cut by the umask, so chmod() is what makes the folder open to
    // all. open() is then expected to tighten a folder it did not make.
    QVERIFY(::chmod(QFile::encodeName(f.folder()).constData(), 0777) == 0);
    // The umask belongs to the whole process, and a failing QVERIFY returns from the function at
    // once. The results are therefore gathered in two flags and checked only after the old umask
    // is back; otherwise a failure would leave later tests running with umask 0.
    const mode_t umaskBefore = ::umask(0);
    auto kept = f.opened();
    KeptParts::Part part;
    const bool made = kept->create(QStringLiteral("a.bin"), 10, peerA(), &part);
    // The && keeps update() from being called with a part that create() never filled in. Zero
    // bytes held go with an empty digest.
    const bool updated = made && kept->update(&part, 0, QByteArray());
    ::umask(umaskBefore);
    QVERIFY(made && updated);
    QCOMPARE(modeOf(f.folder()), 0700);
    QCOMPARE(modeOf(kept->partPath(part)), 0600);
    QCOMPARE(modeOf(f.file(part.id + QStringLiteral(".record"))), 0600);

    // A missing folder is made private, its parents too when missing.
    Fixture g;
    auto deeper = std::make_unique<KeptParts>(g.dir.filePath(QStringLiteral("a/b/kept")));
    QVERIFY(deeper->open());
    QCOMPARE(modeOf(deeper->folder()), 0700);
}

void TestKeptParts::defaultClockIsUtcNow() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    KeptParts kept(dir.filePath(QStringLiteral("kept")));
    QVERIFY(kept.open());
    const QDateTime before = QDateTime::currentDateTimeUtc();
    KeptParts::Part part;
    QVERIFY(kept.create(QStringLiteral("a.bin"), 10, peerA(), &part));
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // Comparing two QDateTime values compares instants, so a local time would pass the range check
    // below; the time spec has to be checked by itself.
    QCOMPARE(part.when.timeSpec(), Qt::UTC);
    // The lower bound gives one millisecond of slack, so a time stored slightly under before still
    // passes.
    QVERIFY(part.when >= before.addMSecs(-1) && part.when <= after);
}

void TestKeptParts::partsAgeOut() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    KeptParts::Part older;
    KeptParts::Part newer;
    {
        auto kept = f.opened();
        QVERIFY(kept->create(QStringLiteral("old.bin"), 10, peerA(), &older));
        f.now = start().addDays(2);
        QVERIFY(kept->create(QStringLiteral("new.bin"), 10, peerA(), &newer));
        // Eight days after the first, six after the second.
        f.now = start().addDays(8);
        // At day 8 the parts are 8 and 6 days old and only the first goes, so the age limit lies
        // between those two. Neither part holds any bytes, yet the newer one stays listed: prune()
        // goes by age, and empty parts are dropped on opening.
        QCOMPARE(kept->prune(), 1);
        QCOMPARE(idsOf(kept->list()), QStringList{newer.id});
        // The count is of parts removed by this very call, so a second call at the same time gives
        // 0.
        QCOMPARE(kept->prune(), 0);
    }
    QVERIFY(!QFile::exists(f.file(older.id + QStringLiteral(".part"))));
    QVERIFY(!QFile::exists(f.file(older.id + QStringLiteral(".record"))));

    // On opening too: the second is now eight days old.
    f.now = start().addDays(10);
    auto kept = f.opened();
    QVERIFY(kept->list().isEmpty());
    QVERIFY(!QFile::exists(f.file(newer.id + QStringLiteral(".record"))));
}

void TestKeptParts::atMostMaxPartsKept() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    QStringList made; // oldest first
    {
        auto kept = f.opened();
        for (int i = 0; i < KeptParts::MaxParts + 2; ++i) {
            // The steps of a minute give each part its own time, so which ones are oldest is never
            // a tie. The last one is still well within the age limit, and only the number of parts
            // can cost any of them their place.
            f.now = start().addSecs(60 * i);
            KeptParts::Part part;
            QVERIFY(kept->create(QStringLiteral("file %1.bin").arg(i), 10, peerA(), &part));
            // A part that holds something: one that holds nothing goes anyway.
            QVERIFY(writeBytes(kept->partPath(part), "x"));
            QVERIFY(kept->update(&part, 1, QByteArray(KeptParts::DigestBytes, '\7')));
            made.append(part.id);
        }
    }
    QStringList newestFirst(made.crbegin(), made.crend());
    // Cuts off the tail, which holds the two oldest. With MaxParts at n, made runs from 0 to n+1,
    // the reversed list from n+1 to 0, and n entries leave n+1 to 2; parts 0 and 1 are the ones
    // checked as gone below.
    newestFirst.resize(KeptParts::MaxParts);
    auto kept = f.opened();
    QCOMPARE(idsOf(kept->list()), newestFirst);
    for (const QString& gone : {made.at(0), made.at(1)})
        QVERIFY(!QFile::exists(f.file(gone + QStringLiteral(".record"))));
}

// Each row after the sound ones spoils one thing and leaves the rest sound where it can, so that a
// failing row points at the rule that broke.
void TestKeptParts::unsoundRecordsRemovedOnOpen_data() {
    QTest::addColumn<QByteArray>("recordText"); // null: no record
    QTest::addColumn<int>("partBytes");         // -1: no bytes file
    QTest::addColumn<bool>("removed");

    QTest::newRow("sound") << record() << 40 << false;
    QTest::newRow("sound, bytes after held") << record() << 100 << false;
    // Neither can ever be continued (a receive killed before its first
    // record said more, one killed with every byte in).
    QTest::newRow("nothing held") << record({{"held", "0"}, {"digest", ""}}) << 0 << true;
    QTest::newRow("nothing held, bytes after it")
        << record({{"held", "0"}, {"digest", ""}}) << 40 << true;
    QTest::newRow("all of it held") << record({{"held", "100"}}) << 100 << true;

    // A null text means that no record file is written at all, while the "empty record" row writes
    // a file of zero bytes.
    QTest::newRow("no record") << QByteArray() << 40 << true;
    QTest::newRow("no bytes file") << record() << -1 << true;
    // The length of the bytes file must lie between held and size, both included: with 40 held of
    // 100, lengths 40 and 100 are accepted above, while 39 here and 101 in the next row are not.
    QTest::newRow("bytes shorter than held") << record() << 39 << true;
    QTest::newRow("bytes longer than the file") << record() << 101 << true;
    QTest::newRow("empty record") << QByteArray("") << 40 << true;
    QTest::newRow("a key missing") << record({{"peer", QByteArray()}}) << 40 << true;
    // The repeated line gives the same value as the first, so it is the repetition that counts and
    // not a contradiction.
    QTest::newRow("a key twice") << record() + "held=40\n" << 40 << true;
    QTest::newRow("a line without =") << record() + "held\n" << 40 << true;
    QTest::newRow("not UTF-8") << record() + "x=\xff\xfe\n" << 40 << true;
    QTest::newRow("huge") << record() + "x=" + QByteArray(100000, 'a') + '\n' << 40 << true;

    QTest::newRow("negative size") << record({{"size", "-100"}}) << 40 << true;
    // Read loosely, this is the sound value 100, as is "1e2" below, and " 40" is the sound held.
    // These rows pin down that a number is written in plain digits and nothing else.
    QTest::newRow("size with a sign") << record({{"size", "+100"}}) << 40 << true;
    QTest::newRow("size beyond 64 bits")
        << record({{"size", "99999999999999999999999"}}) << 40 << true;
    // Any size an offer may give is one a record keeps.
    QTest::newRow("sound, size of 19 digits")
        << record({{"size", "9223372036854775807"}}) << 40 << false;
    // The row before has the largest qint64, 2^63 - 1, and this one is 2^63, which no longer fits.
    // Together they mark the exact bound.
    QTest::newRow("size one past 63 bits")
        << record({{"size", "9223372036854775808"}}) << 40 << true;
    QTest::newRow("size not a number") << record({{"size", "1e2"}}) << 40 << true;
    // The file has 101 bytes here, so that the part is not refused merely for being shorter than
    // held.
    QTest::newRow("held beyond size") << record({{"held", "101"}}) << 101 << true;
    QTest::newRow("negative held") << record({{"held", "-1"}}) << 40 << true;
    QTest::newRow("held with a blank") << record({{"held", " 40"}}) << 40 << true;

    // The right length with a letter that is no hex digit; the next row has valid digits but two
    // too few, 31 bytes instead of 32.
    QTest::newRow("peer not hex") << record({{"peer", QByteArray(64, 'g')}}) << 40 << true;
    QTest::newRow("peer short") << record({{"peer", QByteArray(62, 'a')}}) << 40 << true;
    // Capitals decode to the same bytes, so this row requires the one spelling that toHex()
    // writes.
    QTest::newRow("peer in capitals")
        << record({{"peer", peerA().toHex().toUpper()}}) << 40 << true;
    QTest::newRow("digest not hex") << record({{"digest", QByteArray(32, 'x')}}) << 40 << true;
    QTest::newRow("digest long") << record({{"digest", QByteArray(34, 'a')}}) << 40 << true;
    QTest::newRow("bytes held, no digest") << record({{"digest", ""}}) << 40 << true;

    QTest::newRow("when not a time") << record({{"when", "yesterday"}}) << 40 << true;
    QTest::newRow("when without its zone")
        << record({{"when", "2024-05-01T11:00:00.000"}}) << 40 << true;
    // Taken against the test's clock, such a part would have a negative age and could not age out
    // until the clock had passed its time.
    QTest::newRow("when far ahead") << record({{"when", "2031-01-01T00:00:00.000Z"}}) << 40 << true;

    QTest::newRow("empty name") << record({{"name", ""}}) << 40 << true;
    // The name is judged after decoding. The record itself is plain text with nothing odd in it;
    // only the decoded name has the control character, and the same goes for the line break, the
    // override and the separators in the next rows.
    QTest::newRow("name with a control character") << record({{"name", "a%07b.pdf"}}) << 40 << true;
    QTest::newRow("name with a line break") << record({{"name", "a%0Ab.pdf"}}) << 40 << true;
    // The override makes the text after it display from right to left, so "abc" followed by
    // "fdp.exe" would be shown as "abcexe.pdf", although the name really ends in .exe.
    QTest::newRow("name with a direction override")
        << record({{"name", "abc%E2%80%AEfdp.exe"}}) << 40 << true;
    QTest::newRow("name with a path") << record({{"name", "..%2F..%2F.bashrc"}}) << 40 << true;
    // A backslash is an ordinary character in a Unix file name, but it is refused here as well as
    // the slash.
    QTest::newRow("name with a Windows path")
        << record({{"name", "C:%5Cdocs%5Ca.pdf"}}) << 40 << true;
    QTest::newRow("name ..") << record({{"name", ".."}}) << 40 << true;
    QTest::newRow("name not UTF-8") << record({{"name", "a%FF.pdf"}}) << 40 << true;
    QTest::newRow("name not percent-encoded") << record({{"name", "a b.pdf"}}) << 40 << true;
    // The letters are valid as they stand, so only the length can be the reason to refuse this
    // name.
    QTest::newRow("name far too long") << record({{"name", QByteArray(2000, 'a')}}) << 40 << true;
}

void TestKeptParts::unsoundRecordsRemovedOnOpen() {
    QFETCH(QByteArray, recordText);
    QFETCH(int, partBytes);
    QFETCH(bool, removed);
    Fixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(QDir().mkdir(f.folder()));
    const QString recordPath = f.file(SomeId + QStringLiteral(".record"));
    const QString partPath = f.file(SomeId + QStringLiteral(".part"));
    if (!recordText.isNull())
        QVERIFY(writePrivate(recordPath, recordText));
    if (partBytes >= 0)
        QVERIFY(writePrivate(partPath, randomBytes(partBytes, 2)));
    // Not ours to judge: left alone whatever happens to the pair.
    const QString foreign = f.file(QStringLiteral("notes.txt"));
    QVERIFY(writeBytes(foreign, "mine"));

    auto kept = f.opened();
    QVERIFY(kept->isOpen());
    // A removed part loses both files, including the sound half of a pair. Where a row never wrote
    // one of them, the check for that file holds trivially.
    QCOMPARE(kept->list().size(), removed ? 0 : 1);
    QCOMPARE(QFile::exists(recordPath), !removed);
    QCOMPARE(QFile::exists(partPath), !removed);
    QCOMPARE(readBytes(foreign), QByteArray("mine"));
    if (!removed) {
        const KeptParts::Part part = kept->list().first();
        QCOMPARE(part.id, SomeId);
        QCOMPARE(part.name, QStringLiteral("report.pdf"));
        QCOMPARE(part.peer, peerA());
    }
}

void TestKeptParts::linksRemovedTheirTargetsKept_data() {
    QTest::addColumn<QString>("linked"); // the file of the pair that is a link
    QTest::newRow("the bytes") << QStringLiteral(".part");
    QTest::newRow("the record") << QStringLiteral(".record");
    QTest::newRow("a record being replaced") << QStringLiteral(".record.AbC123");
}

void TestKeptParts::linksRemovedTheirTargetsKept() {
    QFETCH(QString, linked);
    Fixture f;
    QTemporaryDir elsewhere;
    QVERIFY(f.dir.isValid() && elsewhere.isValid());
    QVERIFY(QDir().mkdir(f.folder()));
    // Only the name of a record being replaced has two dots in it. Its file also gets a leading
    // dot, giving a dot, the id and then ".record.AbC123".
    const bool temporary = linked.count(u'.') == 2;
    const QString linkName = (temporary ? QStringLiteral(".") : QString()) + SomeId + linked;
    const QString target = elsewhere.filePath(QStringLiteral("target"));
    // The target has sound contents, 40 bytes or a whole record, so being a link is the only thing
    // wrong with the file.
    const QByteArray targetBytes = linked == u".part" ? randomBytes(40, 3) : record();
    QVERIFY(writePrivate(target, targetBytes));
    QVERIFY(QFile::link(target, f.file(linkName)));
    // The other file of the pair is sound.
    if (linked != u".part")
        QVERIFY(writePrivate(f.file(SomeId + QStringLiteral(".part")), randomBytes(40, 3)));
    // For the temporary name both conditions hold, so a complete sound pair lies beside the link
    // and has to survive its removal.
    if (linked != u".record")
        QVERIFY(writePrivate(f.file(SomeId + QStringLiteral(".record")), record()));

    auto kept = f.opened();
    // QFileInfo::exists() follows links and is false for one whose target is gone, so the link
    // itself is asked about first.
    QVERIFY(!QFileInfo(f.file(linkName)).isSymLink());
    QVERIFY(!QFileInfo::exists(f.file(linkName)));
    QCOMPARE(readBytes(target), targetBytes);
    QCOMPARE(modeOf(target), 0600);
    // A pair with a link in it is no pair; a leftover name beside one is.
    QCOMPARE(kept->list().size(), temporary ? 1 : 0);
}

void TestKeptParts::otherUsersFilesRemoved() {
    if (::geteuid() != 0)
        QSKIP("only root can give a file to another user");
    Fixture f;
    QVERIFY(f.dir.isValid());
    QVERIFY(QDir().mkdir(f.folder()));
    const QString recordPath = f.file(SomeId + QStringLiteral(".record"));
    const QString partPath = f.file(SomeId + QStringLiteral(".part"));
    QVERIFY(writePrivate(recordPath, record()));
    QVERIFY(writePrivate(partPath, randomBytes(40, 4)));
    // Done last, once the contents are in place. Only the bytes file changes hands; the record
    // still belongs to the user running the test, yet both are expected to go.
    QVERIFY(::chown(QFile::encodeName(partPath).constData(), 65534, 65534) == 0);
    auto kept = f.opened();
    QVERIFY(kept->list().isEmpty());
    QVERIFY(!QFile::exists(recordPath));
    QVERIFY(!QFile::exists(partPath));
}

void TestKeptParts::folderThatIsNoFolderRefused_data() {
    QTest::addColumn<bool>("link");
    QTest::newRow("a file") << false;
    QTest::newRow("a link to a folder") << true;
}

void TestKeptParts::folderThatIsNoFolderRefused() {
    QFETCH(bool, link);
    Fixture f;
    QVERIFY(f.dir.isValid());
    const QString real = f.dir.filePath(QStringLiteral("real"));
    if (link) {
        QVERIFY(QDir().mkdir(real));
        QVERIFY(QFile::link(real, f.folder()));
    } else {
        QVERIFY(writeBytes(f.folder(), "a file"));
    }
    // Uses store() and not opened(), because opened() keeps the error text to itself and this test
    // needs to see it.
    auto kept = f.store();
    QString error;
    QVERIFY(!kept->open(&error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(f.folder())), qPrintable(error));
    QVERIFY(!kept->isOpen());
    KeptParts::Part part;
    QVERIFY(!kept->create(QStringLiteral("a.bin"), 10, peerA(), &part));
    // In the row with a link this shows that nothing was written through it. In the other row the
    // folder was never made, and QDir counts a missing folder as empty.
    QVERIFY(QDir(real).isEmpty());
}

void TestKeptParts::trimDropsBytesAfterHeld() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    auto kept = f.opened();
    KeptParts::Part part;
    QVERIFY(kept->create(QStringLiteral("a.bin"), 100, peerA(), &part));
    const QByteArray bytes = randomBytes(60, 5);
    QVERIFY(writeBytes(kept->partPath(part), bytes));
    // Records 25 of the 60 bytes written, so trim() has 35 to cut from the end.
    QVERIFY(kept->update(&part, 25, QByteArray(16, '\1')));

    QString error;
    QVERIFY2(kept->trim(part, &error), qPrintable(error));
    QCOMPARE(readBytes(kept->partPath(part)), bytes.left(25));
    QVERIFY(kept->trim(part)); // already that long

    // Shorter than its record: refused, and left as it is.
    QVERIFY(writeBytes(kept->partPath(part), bytes.left(10)));
    // Lengthening the file to 25 would fill it with bytes that were never received, so trim() has
    // to fail and leave the 10 bytes there.
    QVERIFY(!kept->trim(part, &error));
    QVERIFY2(error.contains(part.id), qPrintable(error));
    QCOMPARE(readBytes(kept->partPath(part)), bytes.left(10));
}

void TestKeptParts::discardRemovesBothAndOnlyThem() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    auto kept = f.opened();
    KeptParts::Part one;
    KeptParts::Part two;
    QVERIFY(kept->create(QStringLiteral("one.bin"), 10, peerA(), &one));
    QVERIFY(kept->create(QStringLiteral("two.bin"), 10, peerA(), &two));
    QString error;
    QVERIFY2(kept->discard(one.id, &error), qPrintable(error));
    QVERIFY(!QFile::exists(kept->partPath(one)));
    QVERIFY(!QFile::exists(f.file(one.id + QStringLiteral(".record"))));
    QCOMPARE(idsOf(kept->list()), QStringList{two.id});

    // An id that is not one of ours never reaches the file system.
    const QString outside = f.dir.filePath(QStringLiteral("outside.record"));
    QVERIFY(writeBytes(outside, "not a part"));
    // Joined to the folder with ".record" added, this id would name exactly the file made above,
    // one level up.
    QVERIFY(!kept->discard(QStringLiteral("../outside"), &error));
    QVERIFY(QFile::exists(outside));
    // Starts as a copy of a real part, so the id is the only field that can make the calls below
    // fail. The update passes 0 bytes and an empty digest, a pair that is accepted for a valid id.
    KeptParts::Part forged = two;
    forged.id = QStringLiteral("../outside");
    QVERIFY(kept->partPath(forged).isEmpty());
    QVERIFY(!kept->trim(forged));
    QVERIFY(!kept->update(&forged, 0, QByteArray()));
    QCOMPARE(readBytes(outside), QByteArray("not a part"));
}

void TestKeptParts::findOnlyTheSameFileFromTheSamePeer_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QByteArray>("peer");
    QTest::addColumn<qint64>("held");
    QTest::addColumn<bool>("found");
    const QString name = QStringLiteral("movie.mkv");
    QTest::newRow("the same") << name << qint64(100) << peerA() << qint64(40) << true;
    QTest::newRow("one byte held") << name << qint64(100) << peerA() << qint64(1) << true;
    QTest::newRow("all but one byte") << name << qint64(100) << peerA() << qint64(99) << true;
    // Differs by a trailing blank only, so names have to match exactly, without trimming.
    QTest::newRow("another name") << QStringLiteral("movie.mkv ") << qint64(100) << peerA()
                                  << qint64(40) << false;
    QTest::newRow("another size") << name << qint64(101) << peerA() << qint64(40) << false;
    QTest::newRow("another peer") << name << qint64(100) << KeptParts::peerOf("public key B")
                                  << qint64(40) << false;
    QTest::newRow("nothing held") << name << qint64(100) << peerA() << qint64(0) << false;
    QTest::newRow("all held") << name << qint64(100) << peerA() << qint64(100) << false;
}

void TestKeptParts::findOnlyTheSameFileFromTheSamePeer() {
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(QByteArray, peer);
    QFETCH(qint64, held);
    QFETCH(bool, found);
    Fixture f;
    QVERIFY(f.dir.isValid());
    auto kept = f.opened();
    KeptParts::Part part;
    // The stored part is the same in every row except for held; name, size and peer from the row
    // are only what find() is asked for.
    QVERIFY(kept->create(QStringLiteral("movie.mkv"), 100, peerA(), &part));
    QVERIFY(writeBytes(kept->partPath(part), randomBytes(held, 6)));
    // A digest has to come with any bytes held and is empty when there are none, so the value
    // depends on the row.
    QVERIFY(kept->update(&part, held, held > 0 ? QByteArray(16, '\7') : QByteArray()));

    const std::optional<KeptParts::Part> match = kept->find(name, size, peer);
    QCOMPARE(bool(match), found);
    if (found)
        QCOMPARE(match->id, part.id);
}

void TestKeptParts::updateRefusesMoreThanTheFile() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    auto kept = f.opened();
    KeptParts::Part part;
    QVERIFY(kept->create(QStringLiteral("a.bin"), 50, peerA(), &part));
    QVERIFY(writeBytes(kept->partPath(part), randomBytes(30, 7)));
    QVERIFY(kept->update(&part, 30, QByteArray(16, '\2')));
    const QByteArray before = readBytes(f.file(part.id + QStringLiteral(".record")));

    QString error;
    QVERIFY(!kept->update(&part, 51, QByteArray(16, '\3'), &error));
    QVERIFY(!error.isEmpty());
    // Here 40 would fit within the 50 bytes of the file, so the missing digest is what is refused.
    QVERIFY(!kept->update(&part, 40, QByteArray(), &error)); // bytes without their digest
    // A refused update() leaves both sides as they were: the caller's Part still says 30, and the
    // record is the same byte for byte.
    QCOMPARE(part.held, 30);
    QCOMPARE(readBytes(f.file(part.id + QStringLiteral(".record"))), before);
}

void TestKeptParts::findTakesTheNewest() {
    Fixture f;
    QVERIFY(f.dir.isValid());
    auto kept = f.opened();
    KeptParts::Part part;
    QVERIFY(kept->create(QStringLiteral("a.bin"), 50, peerA(), &part));
    QVERIFY(writeBytes(kept->partPath(part), randomBytes(30, 7)));
    QVERIFY(kept->update(&part, 30, QByteArray(16, '\2')));

    // Two parts of the same file from the same peer: the newer is continued.
    f.now = start().addSecs(10);
    KeptParts::Part newer;
    QVERIFY(kept->create(QStringLiteral("a.bin"), 50, peerA(), &newer));
    QVERIFY(writeBytes(kept->partPath(newer), randomBytes(20, 8)));
    // The newer part holds 20 bytes against 30 in the older, so the result below shows that the
    // time decides and not the amount held.
    QVERIFY(kept->update(&newer, 20, QByteArray(16, '\4')));
    QCOMPARE(kept->find(QStringLiteral("a.bin"), 50, peerA())->id, newer.id);
    // The parentheses keep the macro from taking the comma inside the braces as one between its
    // own arguments.
    QCOMPARE(idsOf(kept->list()), (QStringList{newer.id, part.id}));
}

// Makes a main() with a QCoreApplication, so the tests run without a display. The moc file
// included after it is needed because the Q_OBJECT class is declared in a source file and not in a
// header.
QTEST_GUILESS_MAIN(TestKeptParts)
#include "tst_keptparts.moc"
