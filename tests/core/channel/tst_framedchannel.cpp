/*
 * Builds runs of frames, feeds them to a FramedChannel and compares what reaches its sink with a
 * list of expected lines. Log turns each callback into one string, so order, kind and size are
 * checked in a single comparison. Each data row goes through a new channel twice, and a last test
 * covers channels that have already ended.
 */
#include "core/channel/FramedChannel.h"
#include "core/channel/Receiver.h"
#include "support/Framed.h"

#include <QTest>

// The framed channel tells each frame as one finding, in order, whatever cuts
// the bytes came in; a message over its bound is ignored, a framing fault is
// told after what came before it, and nothing is read after it.
class TestFramedChannel : public QObject {
    Q_OBJECT
private slots:
    void findingsInOrder_data();
    void findingsInOrder();
    void nothingIsReadOnceBroken();
};

namespace {

// Messages and continuations are kept with their text; hello, file and transfer payloads are noted
// by size, so a row checks their length and not their content. The reason given to onBroken is
// dropped, which leaves its wording free to change.
struct Log final : InboundSink {
    QStringList found;
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override {
        found << QStringLiteral("message %1 %2").arg(int(tag)).arg(QString::fromUtf8(rest));
    }
    void onContinued(const QByteArray& bytes) override {
        found << QStringLiteral("continued ") + QString::fromUtf8(bytes);
    }
    void onFileData(const QByteArray& bytes) override {
        found << QStringLiteral("file %1").arg(bytes.size());
    }
    void onIgnored(qint64 byteCount) override {
        found << QStringLiteral("ignored %1").arg(byteCount);
    }
    void onHello(const QByteArray& payload) override {
        found << QStringLiteral("hello %1").arg(payload.size());
    }
    void onTransferFrame(FrameType type, const QByteArray& payload) override {
        found << QStringLiteral("transfer %1 %2").arg(int(type)).arg(payload.size());
    }
    void onBroken(const QString&) override { found << QStringLiteral("broken"); }
};

// A frame header claiming a payload over the reader's bound.
QByteArray oversized() {
    // Type 2, then a big-endian length of 0x7fffffff (2147483647 bytes). No payload follows: the
    // header alone must bring the fault.
    return QByteArray("\x02\x7f\xff\xff\xff", 5);
}

} // namespace

void TestFramedChannel::findingsInOrder_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("found");
    const QByteArray join = Framed::message("[JOIN] bob");
    QTest::newRow("a message") << join << QStringList{"message 1 bob"};
    QTest::newRow("every kind, the last type known too")
        << Framed::frame(FrameType::Hello, "hi") + join + Framed::fileData("12345") +
               Framed::frame(FrameType::ResumeFrom, QByteArray(24, 'r')) +
               Framed::frame(FrameType::Starting, QByteArray(8, 's')) +
               Framed::frame(FrameType::FileCheck, QByteArray(16, 'c'))
        << QStringList{"hello 2",       "message 1 bob", "file 5",
                       "transfer 4 24", "transfer 5 8",  "transfer 6 16"};
    QTest::newRow("no known tag") << Framed::message("hello there") << QStringList{"ignored 11"};
    // The 7 bytes of "[JOIN] " put this over the bound, and the ignored count includes them.
    const QByteArray longJoin = "[JOIN] " + QByteArray(Receiver::MaxNamedMessageBytes, 'n');
    QTest::newRow("a named message over its bound")
        << Framed::message(longJoin)
        << QStringList{QStringLiteral("ignored %1").arg(longJoin.size())};
    // Type 0x63 with a length of 3. The size 8 is passed because the zero bytes would otherwise
    // end the literal early. The join behind it shows that exactly the payload was skipped.
    QTest::newRow("an unknown type is passed over")
        << QByteArray("\x63\x00\x00\x00\x03xyz", 8) + join << QStringList{"message 1 bob"};
    QTest::newRow("a fault after a message")
        << join + oversized() << QStringList{"message 1 bob", "broken"};
}

void TestFramedChannel::findingsInOrder() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, found);
    // Whole, and one byte at a time: the same findings.
    for (const qsizetype cut : {bytes.size(), qsizetype(1)}) {
        Log log;
        FramedChannel channel(log);
        for (qsizetype at = 0; at < bytes.size(); at += cut)
            channel.feed(bytes.mid(at, cut));
        QCOMPARE(log.found, found);
    }
}

void TestFramedChannel::nothingIsReadOnceBroken() {
    Log log;
    FramedChannel channel(log);
    // True although these bytes break the channel: the refusal starts with the next feed.
    QVERIFY(channel.feed(oversized()));
    QVERIFY(channel.ended());
    QVERIFY(!channel.feed(Framed::message("[JOIN] bob")));
    QCOMPARE(log.found, QStringList{"broken"});

    // Ended by the session: what comes is not read either.
    Log other;
    FramedChannel ended(other);
    ended.end();
    QVERIFY(!ended.feed(Framed::message("[JOIN] bob")));
    QVERIFY(other.found.isEmpty());
}

QTEST_GUILESS_MAIN(TestFramedChannel)
#include "tst_framedchannel.moc"
