#include "core/channel/Outbox.h"
#include "core/platform/MemoryStream.h"
#include "support/Framed.h"

#include <QTest>

// A file's pieces leave as FileData frames none longer than a chunk, their
// bytes whole and in order, each piece's frames before what is sent after it;
// in a plain conversation they leave as they are.
class TestOutbox : public QObject {
    Q_OBJECT
private slots:
    void filePiecesInFrames_data();
    void filePiecesInFrames();
    void plainPiecesAsTheyAre();
};

namespace {

QByteArray noise(qsizetype size, int seed) {
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 x = quint32(seed) * 2654435761u + 1;
    for (qsizetype i = 0; i < size; ++i) {
        x = x * 1664525u + 1013904223u;
        bytes[i] = char(x >> 24);
    }
    return bytes;
}

// A stream connected as an encrypted session would be, with our Hello out and
// the peer's key checked.
void beginSession(MemoryStream& stream, Outbox& outbox) {
    stream.setEncrypted("key");
    stream.Connect(QStringLiteral("192.0.2.1"), 1);
    stream.answer();
    QVERIFY(outbox.beginSession("hello"));
    outbox.checked();
    stream.takeSent();
}

} // namespace

void TestOutbox::filePiecesInFrames_data() {
    QTest::addColumn<QList<qsizetype>>("pieces");
    const qsizetype chunk = Frames::FileChunkBytes;
    QTest::newRow("one byte") << QList<qsizetype>{1};
    QTest::newRow("a chunk, and either side of it")
        << QList<qsizetype>{chunk - 1, chunk, chunk + 1};
    QTest::newRow("several chunks at once") << QList<qsizetype>{3 * chunk + 5, 7};
    QTest::newRow("a piece the size of the largest frame")
        << QList<qsizetype>{Frames::DefaultMaxPayload};
}

void TestOutbox::filePiecesInFrames() {
    QFETCH(QList<qsizetype>, pieces);
    MemoryStream stream;
    Outbox outbox(stream);
    beginSession(stream, outbox);
    QByteArray file;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        const QByteArray piece = noise(pieces[i], int(i) + 1);
        file += piece;
        outbox.sendFileData(piece);
        QVERIFY(outbox.send("[MESSAGE] ann:after piece " + QByteArray::number(i)));
    }
    outbox.sendFileData(QByteArray()); // says nothing, and nothing goes

    qsizetype rest = -1;
    const QList<Frame> frames = Framed::read(stream.takeSent(), &rest);
    QCOMPARE(rest, qsizetype(0));
    QByteArray carried;
    qsizetype piece = 0;
    for (const Frame& frame : frames) {
        if (frame.type == FrameType::Message) {
            // Each message follows every byte of the piece before it.
            qsizetype before = 0;
            for (qsizetype i = 0; i <= piece; ++i)
                before += pieces[i];
            QCOMPARE(carried.size(), before);
            QCOMPARE(frame.payload, "[MESSAGE] ann:after piece " + QByteArray::number(piece));
            ++piece;
            continue;
        }
        QCOMPARE(frame.type, FrameType::FileData);
        QVERIFY(!frame.payload.isEmpty());
        QVERIFY(frame.payload.size() <= Frames::FileChunkBytes);
        carried += frame.payload;
    }
    QCOMPARE(piece, pieces.size());
    QCOMPARE(carried, file);
}

void TestOutbox::plainPiecesAsTheyAre() {
    MemoryStream stream;
    Outbox outbox(stream);
    stream.Connect(QStringLiteral("192.0.2.1"), 1);
    stream.answer();
    const QByteArray piece = noise(Frames::FileChunkBytes + 3, 9);
    outbox.sendFileData(piece);
    QCOMPARE(stream.takeSent(), piece);
}

QTEST_GUILESS_MAIN(TestOutbox)
#include "tst_outbox.moc"
