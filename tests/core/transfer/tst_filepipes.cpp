// The threads that write a received file and read a file being sent: every
// byte lands where it belongs, in order, the digest is of the whole file
// (the bytes held before a continued one included), what a checkpoint tells
// is on the disk, and failures come back with the system's reason.

#include "core/transfer/FileHasher.h"
#include "core/transfer/FileReader.h"
#include "core/transfer/FileWriter.h"
#include "support/TestFiles.h"

#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr qint64 MiB = 1024 * 1024;

// A descriptor closed when it goes.
struct Fd {
    int fd = -1;
    explicit Fd(const QString& path, int flags = O_RDWR | O_CREAT)
        : fd(::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC, 0600)) {}
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// Appends bytes to the writer in pieces of pieceBytes.
void appendInPieces(FileWriter& writer, const QByteArray& bytes, qsizetype pieceBytes) {
    for (qsizetype at = 0; at < bytes.size(); at += pieceBytes)
        writer.append(bytes.constData() + at, std::min(pieceBytes, bytes.size() - at));
}

// Everything the reader gives, waiting for it as it comes.
QByteArray readAll(FileReader& reader, qint64 expected, QList<qsizetype>* sizes) {
    QSignalSpy ready(&reader, &FileReader::ready);
    QByteArray got;
    while (got.size() < expected) {
        const QByteArray* piece = reader.peek();
        if (!piece) {
            if (!ready.wait(10000))
                break;
            continue;
        }
        got += *piece;
        sizes->append(piece->size());
        reader.pop();
    }
    return got;
}

} // namespace

class TestFilePipes : public QObject {
    Q_OBJECT
private slots:
    void writerWritesTheWholeFile_data();
    void writerWritesTheWholeFile();
    void checkpointIsOnTheDisk();
    void failedWriteIsTold();
    void finishedFileTellsNothingMore_data();
    void finishedFileTellsNothingMore();
    void readerGivesEveryPieceInOrder_data();
    void readerGivesEveryPieceInOrder();
    void shrunkFileIsTold();
    void cancelledFileGivesNothingMore();
};

void TestFilePipes::writerWritesTheWholeFile_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("held");   // bytes already in the file
    QTest::addColumn<QString>("state"); // the state given: "right", "wrong", "none"
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::newRow("fresh, small pieces") << 3 * MiB + 517 << qint64(0) << "none" << qsizetype(1000);
    QTest::newRow("fresh, one append of many blocks")
        << 5 * MiB + 7 << qint64(0) << "none" << qsizetype(6 * MiB);
    QTest::newRow("continued, its state taken up")
        << 3 * MiB << MiB + 3 << "right" << qsizetype(64 * 1024);
    QTest::newRow("continued, held bytes read back")
        << 3 * MiB << MiB + 3 << "none" << qsizetype(64 * 1024);
    QTest::newRow("continued, a state of another length read back")
        << 3 * MiB << MiB + 3 << "wrong" << qsizetype(64 * 1024);
    QTest::newRow("nothing to write") << qint64(0) << qint64(0) << "none" << qsizetype(1);
}

void TestFilePipes::writerWritesTheWholeFile() {
    QFETCH(qint64, size);
    QFETCH(qint64, held);
    QFETCH(QString, state);
    QFETCH(qsizetype, pieceBytes);
    QTemporaryDir dir;
    const QByteArray content = randomBytes(size, 11);
    const QString path = dir.filePath(QStringLiteral("part"));
    // What is held, and bytes after it that a cut receive may have left.
    QVERIFY(writeBytes(path, content.left(held) + QByteArray(held > 0 ? 999 : 0, 'x')));
    QByteArray saved;
    if (state != u"none") {
        RunningHash hash;
        const qsizetype length = state == u"right" ? held : held - 1;
        hash.add(content.constData(), length);
        saved = hash.saveState();
    }
    Fd fd(path);
    FileWriter writer;
    QVERIFY(writer.begin(fd.fd, held, true, saved));
    appendInPieces(writer, content.mid(held), pieceBytes);
    const FileWriter::Result result = writer.finish();
    QVERIFY2(result.ok, qPrintable(result.error));
    QCOMPARE(result.written, size);
    QVERIFY(readBytes(path) == content);
    QCOMPARE(result.digest, FileHasher::digestOf(content));
    // The state kept goes on where the file ends.
    RunningHash after;
    QVERIFY(after.restoreState(result.state, size));
    QCOMPARE(after.digest(), result.digest);
}

void TestFilePipes::checkpointIsOnTheDisk() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("part"));
    const QByteArray content = randomBytes(FileWriter::CheckpointBytes + 3 * MiB, 12);
    Fd fd(path);
    FileWriter writer;
    QList<qint64> told;
    // What the disk holds when it is told, and whether the digest is of it.
    connect(&writer, &FileWriter::checkpoint, this,
            [&](qint64 bytes, const QByteArray& digest, const QByteArray& state) {
                QVERIFY(QFileInfo(path).size() >= bytes);
                QCOMPARE(digest, FileHasher::digestOf(content.left(bytes)));
                RunningHash hash;
                QVERIFY(hash.restoreState(state, bytes));
                told << bytes;
            });
    QVERIFY(writer.begin(fd.fd, 0, true));
    appendInPieces(writer, content, 64 * 1024);
    writer.flush();
    QTRY_VERIFY_WITH_TIMEOUT(!told.isEmpty(), 10000);
    QVERIFY(told.first() >= FileWriter::CheckpointBytes);
    QVERIFY(writer.finish().ok);
}

void TestFilePipes::failedWriteIsTold() {
    if (!QFileInfo::exists(QStringLiteral("/dev/full")))
        QSKIP("no /dev/full here");
    Fd fd(QStringLiteral("/dev/full"), O_WRONLY);
    QVERIFY(fd.fd >= 0);
    FileWriter writer;
    QSignalSpy failed(&writer, &FileWriter::failed);
    // /dev/full is cut to nothing as a file is.
    QVERIFY(writer.begin(fd.fd, 0, true));
    appendInPieces(writer, randomBytes(2 * MiB, 13), 64 * 1024);
    writer.flush();
    const QString full = QString::fromLocal8Bit(std::strerror(ENOSPC));
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.size(), 1);
    QVERIFY2(failed.first().first().toString().contains(full),
             qPrintable(failed.first().first().toString()));
    const FileWriter::Result result = writer.finish();
    QVERIFY(!result.ok);
    QVERIFY2(result.error.contains(full), qPrintable(result.error));
}

void TestFilePipes::finishedFileTellsNothingMore_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<bool>("ok");
    // A checkpoint is due after the fourth block, before the end is reached.
    QTest::newRow("checkpoint due") << QString() << true;
    QTest::newRow("failure") << QStringLiteral("/dev/full") << false;
}

void TestFilePipes::finishedFileTellsNothingMore() {
    QFETCH(QString, target);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    if (target.isEmpty())
        target = dir.filePath(QStringLiteral("part"));
    else if (!QFileInfo::exists(target))
        QSKIP("no such device here");
    Fd fd(target, target.startsWith(QStringLiteral("/dev/")) ? O_WRONLY : O_RDWR | O_CREAT);
    QVERIFY(fd.fd >= 0);
    FileWriter writer;
    QSignalSpy checkpoint(&writer, &FileWriter::checkpoint);
    QSignalSpy failed(&writer, &FileWriter::failed);
    QVERIFY(writer.begin(fd.fd, 0, true));
    const QByteArray content = randomBytes(FileWriter::CheckpointBytes + MiB, 18);
    appendInPieces(writer, content, 64 * 1024);
    // No event is handled in between: whatever the thread told of the file
    // waits in the queue when finish() returns.
    const FileWriter::Result result = writer.finish();
    QCOMPARE(result.ok, ok);
    if (ok)
        QCOMPARE(result.written, content.size());
    // Posted after everything the thread posted before the end.
    bool passed = false;
    QMetaObject::invokeMethod(
        &writer, [&passed] { passed = true; }, Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(passed, 10000);
    QCOMPARE(checkpoint.size(), 0);
    QCOMPARE(failed.size(), 0);
}

void TestFilePipes::readerGivesEveryPieceInOrder_data() {
    QTest::addColumn<qint64>("size");
    QTest::addColumn<qint64>("from");
    QTest::addColumn<qsizetype>("pieceBytes");
    QTest::newRow("smaller than a piece") << qint64(1000) << qint64(0) << qsizetype(64 * 1024);
    QTest::newRow("many blocks, framed pieces")
        << 9 * MiB + 123 << qint64(0) << qsizetype(64 * 1024);
    QTest::newRow("from the middle, whole blocks") << 3 * MiB + 5 << MiB + 1 << qsizetype(MiB);
    QTest::newRow("pieces that cut no block evenly")
        << 2 * MiB + 77 << qint64(0) << qsizetype(100 * 1000);
}

void TestFilePipes::readerGivesEveryPieceInOrder() {
    QFETCH(qint64, size);
    QFETCH(qint64, from);
    QFETCH(qsizetype, pieceBytes);
    QTemporaryDir dir;
    const QByteArray content = randomBytes(size, 14);
    const QString path = writeFileIn(dir, QStringLiteral("f"), content);
    Fd fd(path, O_RDONLY);
    FileReader reader;
    QSignalSpy digest(&reader, &FileReader::digestReady);
    QSignalSpy failed(&reader, &FileReader::failed);
    QVERIFY(reader.begin(fd.fd, from, size, pieceBytes, true));
    QList<qsizetype> sizes;
    const QByteArray got = readAll(reader, size - from, &sizes);
    QVERIFY(got == content.mid(from));
    // Every piece as large as asked, but the last of each block read.
    for (qsizetype i = 0; i < sizes.size(); ++i)
        QVERIFY2(sizes[i] <= pieceBytes, qPrintable(QString::number(sizes[i])));
    QVERIFY(sizes.first() == std::min<qint64>(pieceBytes, size - from));
    QTRY_COMPARE(digest.size(), 1);
    if (from == 0)
        QCOMPARE(digest.first().first().toByteArray(), FileHasher::digestOf(content));
    QCOMPARE(failed.size(), 0);
}

void TestFilePipes::shrunkFileIsTold() {
    QTemporaryDir dir;
    const QByteArray content = randomBytes(3 * MiB, 15);
    const QString path = writeFileIn(dir, QStringLiteral("f"), content);
    QVERIFY(QFile::resize(path, MiB + 10));
    Fd fd(path, O_RDONLY);
    FileReader reader;
    QSignalSpy failed(&reader, &FileReader::failed);
    QVERIFY(reader.begin(fd.fd, 0, content.size(), 64 * 1024, true));
    QVERIFY(failed.wait(10000));
    QCOMPARE(failed.first().first().toString(), QStringLiteral("the file has become shorter"));
    // What was read before is given, and nothing past the end.
    QByteArray got;
    while (const QByteArray* piece = reader.peek()) {
        got += *piece;
        reader.pop();
    }
    QVERIFY(content.startsWith(got));
    QVERIFY(got.size() <= MiB + 10);
}

void TestFilePipes::cancelledFileGivesNothingMore() {
    QTemporaryDir dir;
    const QByteArray first = randomBytes(8 * MiB, 16);
    const QByteArray second = randomBytes(MiB + 1, 17);
    Fd a(writeFileIn(dir, QStringLiteral("a"), first), O_RDONLY);
    Fd b(writeFileIn(dir, QStringLiteral("b"), second), O_RDONLY);
    FileReader reader;
    QSignalSpy digest(&reader, &FileReader::digestReady);
    QVERIFY(reader.begin(a.fd, 0, first.size(), MiB, true));
    QSignalSpy ready(&reader, &FileReader::ready);
    QTRY_VERIFY(reader.peek() != nullptr);
    reader.cancel();
    QVERIFY(reader.peek() == nullptr);
    // The next file's pieces are its own, from its first byte.
    QVERIFY(reader.begin(b.fd, 0, second.size(), MiB, true));
    QList<qsizetype> sizes;
    QVERIFY(readAll(reader, second.size(), &sizes) == second);
    QTRY_COMPARE(digest.size(), 1);
    QCOMPARE(digest.first().first().toByteArray(), FileHasher::digestOf(second));
}

QTEST_GUILESS_MAIN(TestFilePipes)
#include "tst_filepipes.moc"
