// The file hash on its thread: whatever the cuts between pieces and whatever
// part comes from a file, the digest is the whole's XXH3-128; checkpoints come
// at their multiples; a reset forgets what came before it, results already on
// their way included; a file that cannot give its bytes fails with its name.

#include "core/transfer/FileHasher.h"

#include "support/TestFiles.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <cstddef>
#include <cstring>

#include <memory>

namespace {

constexpr qsizetype MiB = 1024 * 1024;

// Feeds data to the hasher in pieces of these sizes, the rest as one piece.
void feedInPieces(FileHasher& hasher, const QByteArray& data, const QList<qsizetype>& cuts) {
    qsizetype at = 0;
    for (const qsizetype n : cuts) {
        hasher.add(data.mid(at, n));
        at += n;
    }
    if (at < data.size())
        hasher.add(data.mid(at));
}

QString hex64(XXH64_hash_t v) {
    return QStringLiteral("%1").arg(quint64(v), 16, 16, QLatin1Char('0'));
}

} // namespace

class TestFileHasher : public QObject {
    Q_OBJECT
private slots:
    void knownVectors();
    void piecesInAnyCutsMakeTheWhole_data();
    void piecesInAnyCutsMakeTheWhole();
    void filePrefixThenBytesMakeTheWhole_data();
    void filePrefixThenBytesMakeTheWhole();
    void checkpointsAtTheirMultiples();
    void resetDropsEverythingBefore();
    void unreadableFileFailsWithItsName_data();
    void unreadableFileFailsWithItsName();
    void destroyedWithJobsWaiting();
    void savedStateGoesOnElsewhere();
    void foreignStateIsRefused_data();
    void foreignStateIsRefused();
};

void TestFileHasher::knownVectors() {
    // xxHash's own value for no bytes (xxhsum -H2 of an empty file).
    QCOMPARE(FileHasher::digestOf(QByteArrayView()).toHex(),
             QByteArray("99aa06d3014798d86001c324468d497f"));
    // A fixed buffer: the library's hash, high half first (big-endian).
    const QByteArray buffer = randomBytes(1000, 7);
    const XXH128_hash_t h = XXH3_128bits(buffer.constData(), size_t(buffer.size()));
    QCOMPARE(QString::fromLatin1(FileHasher::digestOf(buffer).toHex()),
             hex64(h.high64) + hex64(h.low64));
    QCOMPARE(FileHasher::digestOf(buffer).size(), FileHasher::DigestBytes);
}

void TestFileHasher::piecesInAnyCutsMakeTheWhole_data() {
    QTest::addColumn<qsizetype>("size");
    QTest::addColumn<QList<qsizetype>>("cuts");
    QTest::newRow("nothing") << qsizetype(0) << QList<qsizetype>{};
    QTest::newRow("empty pieces only") << qsizetype(0) << QList<qsizetype>{0, 0, 0};
    QTest::newRow("one byte") << qsizetype(1) << QList<qsizetype>{};
    QTest::newRow("one piece") << 3 * MiB << QList<qsizetype>{};
    QTest::newRow("byte by byte, then the rest")
        << qsizetype(5000) << QList<qsizetype>{1, 1, 1, 1, 1, 1, 1};
    QTest::newRow("empty pieces between")
        << qsizetype(300000) << QList<qsizetype>{0, 17, 0, 0, 65536, 0, 240};
    QTest::newRow("uneven, across 1 MiB")
        << 3 * MiB + 5 << QList<qsizetype>{MiB - 1, 2, 12345, MiB, 0, 1};
    QTest::newRow("64 KiB pieces")
        << 2 * MiB + 100 << QList<qsizetype>(32, 64 * 1024); // then the rest
}

void TestFileHasher::piecesInAnyCutsMakeTheWhole() {
    QFETCH(qsizetype, size);
    QFETCH(QList<qsizetype>, cuts);
    const QByteArray data = randomBytes(size, 11);
    const QByteArray whole = FileHasher::digestOf(data);

    FileHasher hasher;
    QThread* const mine = QThread::currentThread();
    QList<QThread*> emittedOn;
    connect(&hasher, &FileHasher::digestReady, this,
            [&] { emittedOn.append(QThread::currentThread()); });
    QSignalSpy ready(&hasher, &FileHasher::digestReady);
    feedInPieces(hasher, data, cuts);
    QCOMPARE(hasher.bytesGiven(), size);
    const quint64 token = hasher.requestDigest();

    QString error = QStringLiteral("untouched");
    QCOMPARE(hasher.digestNow(&error), whole);
    QCOMPARE(error, QStringLiteral("untouched"));

    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
    QCOMPARE(ready.at(0).at(0).value<quint64>(), token);
    QCOMPARE(ready.at(0).at(1).toByteArray(), whole);
    QVERIFY(ready.at(0).at(2).toString().isEmpty());
    // Queued to this thread, not emitted on the hasher's own.
    QCOMPARE(emittedOn, QList<QThread*>{mine});

    // It goes on from there.
    const QByteArray more = randomBytes(777, 12);
    hasher.add(more);
    QCOMPARE(hasher.digestNow(), FileHasher::digestOf(data + more));
}

void TestFileHasher::filePrefixThenBytesMakeTheWhole_data() {
    QTest::addColumn<qsizetype>("prefix");
    QTest::newRow("no bytes from the file") << qsizetype(0);
    QTest::newRow("one byte") << qsizetype(1);
    QTest::newRow("just under a read piece") << MiB - 1;
    QTest::newRow("one read piece") << MiB;
    QTest::newRow("just over a read piece") << MiB + 1;
    QTest::newRow("all of it") << 3 * MiB + 333;
}

void TestFileHasher::filePrefixThenBytesMakeTheWhole() {
    QFETCH(qsizetype, prefix);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray data = randomBytes(3 * MiB + 333, 21);
    // The file holds all of it: only its first prefix bytes may count.
    const QString path = writeFileIn(dir, QStringLiteral("whole.bin"), data);
    QVERIFY(!path.isEmpty());

    QByteArray digest;
    QString error;
    QVERIFY2(FileHasher::digestOfFile(path, prefix, &digest, &error), qPrintable(error));
    QCOMPARE(digest, FileHasher::digestOf(data.left(prefix)));

    FileHasher hasher;
    hasher.addFile(path, prefix);
    feedInPieces(hasher, data.mid(prefix), {100, 0, 64 * 1024});
    QCOMPARE(hasher.bytesGiven(), data.size());
    QCOMPARE(hasher.digestNow(&error), FileHasher::digestOf(data));
}

void TestFileHasher::checkpointsAtTheirMultiples() {
    const qint64 step = FileHasher::CheckpointBytes;
    const QByteArray data = randomBytes(qsizetype(2 * step + 5), 31);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeFileIn(dir, QStringLiteral("first.bin"), data.left(step / 2 + 3));
    QVERIFY(!path.isEmpty());

    FileHasher hasher;
    QSignalSpy checkpoints(&hasher, &FileHasher::checkpoint);
    QSignalSpy ready(&hasher, &FileHasher::digestReady);
    // A file's first bytes, then pieces that straddle each multiple.
    hasher.addFile(path, step / 2 + 3);
    qsizetype at = step / 2 + 3;
    while (at < data.size()) {
        const qsizetype n = std::min<qsizetype>(3 * MiB + 7, data.size() - at);
        hasher.add(data.mid(at, n));
        at += n;
    }
    const quint64 token = hasher.requestDigest();
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 60000);
    // Each checkpoint was on its way before the digest asked after it.
    QCOMPARE(checkpoints.count(), 2);
    for (int i = 0; i < 2; ++i) {
        const qint64 bytes = (i + 1) * step;
        QCOMPARE(checkpoints.at(i).at(0).value<qint64>(), bytes);
        QCOMPARE(checkpoints.at(i).at(1).toByteArray(),
                 FileHasher::digestOf(QByteArrayView(data).first(bytes)));
    }
    QCOMPARE(ready.at(0).at(0).value<quint64>(), token);
    QCOMPARE(ready.at(0).at(1).toByteArray(), FileHasher::digestOf(data));
}

void TestFileHasher::resetDropsEverythingBefore() {
    const QByteArray before = randomBytes(qsizetype(FileHasher::CheckpointBytes + 1), 41);
    const QByteArray after = randomBytes(5000, 42);
    FileHasher hasher;
    QSignalSpy checkpoints(&hasher, &FileHasher::checkpoint);
    QSignalSpy ready(&hasher, &FileHasher::digestReady);

    // Asked for before the reset: its answer, and the checkpoint, may be on
    // their way already; neither may arrive.
    hasher.add(before);
    const quint64 old = hasher.requestDigest();
    hasher.addFile(QStringLiteral("/no/such/folder/file.bin"), 10);
    QVERIFY(hasher.digestNow().isEmpty()); // the failure, and everything before, is hashed
    hasher.reset();
    QCOMPARE(hasher.bytesGiven(), 0);

    hasher.add(after);
    const quint64 token = hasher.requestDigest();
    QVERIFY(token != old);
    QString error;
    QCOMPARE(hasher.digestNow(&error), FileHasher::digestOf(after));
    QVERIFY(error.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!ready.isEmpty(), 30000);
    QCOMPARE(ready.count(), 1);
    QCOMPARE(ready.at(0).at(0).value<quint64>(), token);
    QCOMPARE(ready.at(0).at(1).toByteArray(), FileHasher::digestOf(after));
    QCOMPARE(checkpoints.count(), 0);

    // A reset with nothing given after it: the digest of no bytes.
    hasher.reset();
    QCOMPARE(hasher.digestNow(), FileHasher::digestOf(QByteArrayView()));
}

void TestFileHasher::unreadableFileFailsWithItsName_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("fileBytes"); // -1: no file; -2: a folder
    QTest::addColumn<qint64>("length");
    QTest::newRow("one byte short") << "short.bin" << 100 << qint64(101);
    QTest::newRow("empty file, bytes asked") << "empty.bin" << 0 << qint64(1);
    QTest::newRow("far shorter, over read pieces") << "small.bin" << 1000 << qint64(5 * MiB);
    QTest::newRow("no such file") << "missing.bin" << -1 << qint64(0);
    QTest::newRow("a folder") << "folder.bin" << -2 << qint64(10);
    QTest::newRow("a negative length") << "some.bin" << 10 << qint64(-1);
}

void TestFileHasher::unreadableFileFailsWithItsName() {
    QFETCH(QString, name);
    QFETCH(int, fileBytes);
    QFETCH(qint64, length);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(name);
    if (fileBytes >= 0)
        QVERIFY(writeBytes(path, randomBytes(fileBytes, 51)));
    else if (fileBytes == -2)
        QVERIFY(QDir(dir.path()).mkdir(name));

    QByteArray digest = "untouched";
    QString error;
    QVERIFY(!FileHasher::digestOfFile(path, length, &digest, &error));
    QVERIFY2(error.contains(name), qPrintable(error));
    QCOMPARE(digest, QByteArray("untouched"));

    // On the thread: the hash fails, whatever comes after the file.
    FileHasher hasher;
    QSignalSpy ready(&hasher, &FileHasher::digestReady);
    hasher.add("before");
    hasher.addFile(path, length);
    hasher.add("after");
    const quint64 token = hasher.requestDigest();
    QString nowError;
    QVERIFY(hasher.digestNow(&nowError).isEmpty());
    QCOMPARE(nowError, error);
    QTRY_COMPARE_WITH_TIMEOUT(ready.count(), 1, 30000);
    QCOMPARE(ready.at(0).at(0).value<quint64>(), token);
    QVERIFY(ready.at(0).at(1).toByteArray().isEmpty());
    QCOMPARE(ready.at(0).at(2).toString(), error);
}

void TestFileHasher::destroyedWithJobsWaiting() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = writeFileIn(dir, QStringLiteral("big.bin"), randomBytes(8 * MiB, 61));
    QVERIFY(!path.isEmpty());
    QByteArray piece = randomBytes(MiB, 62);

    int results = 0;
    QObject receiver;
    {
        auto hasher = std::make_unique<FileHasher>();
        connect(hasher.get(), &FileHasher::digestReady, &receiver, [&] { ++results; });
        connect(hasher.get(), &FileHasher::checkpoint, &receiver, [&] { ++results; });
        for (int i = 0; i < 8; ++i) {
            hasher->addFile(path, 8 * MiB);
            hasher->add(piece);
            hasher->requestDigest();
        }
        // Gone with all that still to do (or under way).
    }
    // Nothing of the queue holds the bytes any longer, and nothing arrives.
    QVERIFY(piece.isDetached());
    QCoreApplication::processEvents();
    QCOMPARE(results, 0);
}

void TestFileHasher::savedStateGoesOnElsewhere() {
    // What a kept part records at a cut: a later hasher (a later start) goes
    // on from there, and the digest is the whole's, over any checkpoint.
    const QByteArray whole = randomBytes(FileHasher::CheckpointBytes + 5 * MiB, 11);
    const qsizetype cut = FileHasher::CheckpointBytes - 3;
    QByteArray saved;
    {
        FileHasher first;
        first.add(whole.left(cut));
        saved = first.saveState();
        QVERIFY(!saved.isEmpty());
        QCOMPARE(first.digestNow(), FileHasher::digestOf(whole.left(cut)));
    }
    FileHasher later;
    QSignalSpy checkpoints(&later, &FileHasher::checkpoint);
    QVERIFY(later.restoreState(saved, cut));
    later.add(whole.mid(cut));
    QCOMPARE(later.digestNow(), FileHasher::digestOf(whole));
    QCOMPARE(later.bytesGiven(), whole.size());
    QTRY_COMPARE(checkpoints.size(), 1);
    QCOMPARE(checkpoints.first().at(0).toLongLong(), FileHasher::CheckpointBytes);
}

void TestFileHasher::foreignStateIsRefused_data() {
    // 0: the length differs; 1: the mark; 2: cut short; 3: empty; 4: a field
    // that would make the hash read past its buffer
    QTest::addColumn<int>("damage");
    QTest::newRow("another length") << 0;
    QTest::newRow("another mark") << 1;
    QTest::newRow("cut short") << 2;
    QTest::newRow("nothing") << 3;
    QTest::newRow("buffered beyond the buffer") << 4;
}

void TestFileHasher::foreignStateIsRefused() {
    QFETCH(int, damage);
    FileHasher first;
    first.add(QByteArray("some bytes"));
    QByteArray saved = first.saveState();
    qint64 length = 10;
    switch (damage) {
    case 0:
        length = 11;
        break;
    case 1:
        saved[0] = char(saved[0] ^ 1);
        break;
    case 2:
        saved.chop(1);
        break;
    case 4: {
        // After the header: mark, version, size, bytes hashed.
        const qsizetype at = 8 + 4 + 4 + 8 + qsizetype(offsetof(XXH3_state_t, bufferedSize));
        const XXH32_hash_t tooMany = 100000;
        std::memcpy(saved.data() + at, &tooMany, sizeof(tooMany));
        break;
    }
    default:
        saved.clear();
        break;
    }
    FileHasher later;
    QVERIFY(!later.restoreState(saved, length));
    // Nothing was taken up: the hasher is as it was.
    later.add(QByteArray("x"));
    QCOMPARE(later.digestNow(), FileHasher::digestOf("x"));
}

QTEST_GUILESS_MAIN(TestFileHasher)
#include "tst_filehasher.moc"
