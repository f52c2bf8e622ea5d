// The receiver at its message cap, where the way TCP cuts the bytes must not
// change what is handed on.

#include "core/channel/Receiver.h"

#include <QTest>

namespace {

class RecordingSink final : public Receiver::Sink {
public:
    QStringList events;
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override {
        events << QString::fromLatin1(Protocol::tagText(tag)) +
                      QStringLiteral(" %1").arg(rest.size());
    }
    void onContinued(const QByteArray& bytes) override {
        events << QStringLiteral("CONTINUED %1").arg(bytes.size());
    }
    void onFileData(const QByteArray& bytes) override {
        events << QStringLiteral("FILE %1").arg(bytes.size());
    }
    void onIgnored(qint64 n) override { events << QStringLiteral("IGNORED %1").arg(n); }
    void onCutShort(qint64 n) override { events << QStringLiteral("CUT %1").arg(n); }
};

} // namespace

class TestBadInput : public QObject {
    Q_OBJECT
private slots:
    void nextTagCutAtTheCap_data();
    void nextTagCutAtTheCap();
};

void TestBadInput::nextTagCutAtTheCap_data() {
    QTest::addColumn<qsizetype>("messageBytes");  // tag, blank and rest
    QTest::addColumn<qsizetype>("tagBytesFirst"); // of the next "[LEAVE] ", in the first read
    QTest::addColumn<QStringList>("expected");

    constexpr qsizetype cap = Receiver::DefaultMaxMessageBytes;
    for (const qsizetype first : {0, 1, 4, 7, 8}) {
        QTest::addRow("message of the cap, %d tag bytes with it", int(first))
            << cap << first
            << QStringList{QStringLiteral("[MESSAGE] %1").arg(cap - 10), "[LEAVE] 3"};
        // A chat message: the part that fits is shown, the rest told apart.
        QTest::addRow("one byte over the cap, %d tag bytes with it", int(first))
            << cap + 1 << first
            << QStringList{QStringLiteral("[MESSAGE] %1").arg(cap - 10), "CUT 1", "[LEAVE] 3"};
    }
}

// A message that fits the cap, then the start of the next tag in the same read:
// it is a whole message, not an over-long one, however the tag is cut.
void TestBadInput::nextTagCutAtTheCap() {
    QFETCH(qsizetype, messageBytes);
    QFETCH(qsizetype, tagBytesFirst);
    QFETCH(QStringList, expected);

    RecordingSink sink;
    Receiver receiver(sink);
    const QByteArray next("[LEAVE] Bob");
    const QByteArray message = "[MESSAGE] :" + QByteArray(messageBytes - 11, 'n');
    receiver.feed(message + next.left(tagBytesFirst), 0);
    QVERIFY(receiver.bufferedBytes() <= Receiver::DefaultMaxMessageBytes + 16);
    receiver.feed(next.mid(tagBytesFirst), 1);
    receiver.poll(100);
    QCOMPARE(sink.events, expected);
}

QTEST_GUILESS_MAIN(TestBadInput)
#include "tst_badinput.moc"
