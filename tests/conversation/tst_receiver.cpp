/*
 * Feeds byte streams to a Receiver at made-up times and compares what it hands to its sink with
 * the expected events. Time enters only as the millisecond numbers given to feed and poll, so
 * quiet times are tested without real waiting. feed hands on what is already complete, poll
 * releases what has waited long enough, and flush releases the rest at once. expectFileBytes
 * switches the next bytes from message parsing to plain counting. A recording sink turns the
 * callbacks into a list of strings, so that order, content and merging are checked in one
 * comparison.
 */
#include "conversation/Receiver.h"

#include <QRandomGenerator>
#include <QTest>

#include <functional>

namespace {

// Records what the receiver hands on, one line per event; file bytes are
// gathered whole so that their content can be compared.
class RecordingSink final : public Receiver::Sink {
public:
    QStringList events;
    QByteArray file;
    // Runs inside onMessage, after the event is recorded, so a test can call back into the
    // receiver while it is still working through its buffer.
    std::function<void(Protocol::Tag, const QByteArray&)> onEachMessage;

    void onMessage(Protocol::Tag tag, const QByteArray& rest) override {
        // Latin-1 maps each byte to one character, so nothing is lost in the comparison. The blank
        // is added even for an empty rest, hence expected strings such as "[SENDFILE_Y] ".
        events << QString::fromLatin1(Protocol::tagText(tag) + ' ' + rest);
        if (onEachMessage)
            onEachMessage(tag, rest);
    }
    // A continuation is written onto the message it continues, after a "+".
    void onContinued(const QByteArray& bytes) override {
        // A continuation with no chat message as the latest event gets a text no test expects, so
        // the comparison fails instead of hiding the misplaced call.
        if (events.isEmpty() || !events.last().startsWith(QLatin1String("[MESSAGE] ")))
            events << QStringLiteral("CONTINUATION OF NOTHING");
        else
            events.last() += QLatin1Char('+') + QString::fromLatin1(bytes);
    }
    void onFileData(const QByteArray& bytes) override {
        // Consecutive pieces of file data share one "FILE" entry, which keeps the event list the
        // same however the stream was cut. A second entry would mean that another event came in
        // between.
        if (events.isEmpty() || !events.last().startsWith(QLatin1String("FILE")))
            events << QStringLiteral("FILE");
        file += bytes;
    }
    void onIgnored(qint64 n) override { events << QStringLiteral("IGNORED %1").arg(n); }
};

enum class Cut { Whole, Bytes, Small, Halves };

// Joined in order, the pieces give the stream again, whichever way it is cut. With an odd size the
// second half is the longer one: 5 bytes become 2 and 3.
QList<QByteArray> cut(const QByteArray& stream, Cut how) {
    QList<QByteArray> pieces;
    switch (how) {
    case Cut::Whole:
        pieces << stream;
        break;
    case Cut::Bytes:
        for (char c : stream)
            pieces << QByteArray(1, c);
        break;
    case Cut::Small: {
        QRandomGenerator random(1300); // fixed seed: the same pieces on every run
        for (qsizetype i = 0; i < stream.size();) {
            // bounded(3) gives 0 to 2, so n is 1 to 3. At least one byte is taken each round,
            // which ends the loop, and mid shortens the last piece if fewer bytes remain.
            const qsizetype n = 1 + random.bounded(3);
            pieces << stream.mid(i, n);
            i += n;
        }
        break;
    }
    case Cut::Halves:
        pieces << stream.left(stream.size() / 2) << stream.mid(stream.size() / 2);
        break;
    }
    return pieces;
}

// Feeds the pieces 1 ms apart (well inside the quiet time), then lets the line go quiet.
QStringList receive(const QByteArray& stream, Cut how) {
    RecordingSink sink;
    Receiver receiver(sink);
    qint64 now = 1000;
    for (const QByteArray& piece : cut(stream, how)) {
        receiver.feed(piece, now);
        receiver.poll(++now);
    }
    // The last piece was fed at now - 1, so this poll comes 31 ms after it, past the 30 ms quiet
    // time that completes a final message.
    receiver.poll(now + 30);
    return sink.events;
}

} // namespace

// Lets a Cut be a test data column, stored by addColumn and read back by QFETCH.
Q_DECLARE_METATYPE(Cut)

class TestReceiver : public QObject {
    Q_OBJECT
private slots:
    void sameMessagesWhateverTheCuts_data();
    void sameMessagesWhateverTheCuts();
    void lastMessageWaitsForQuiet();
    void partialTagWaits();
    void closeFlushesEverything();
    void fileBytesAreCountedNotParsed_data();
    void fileBytesAreCountedNotParsed();
    void bytesBeforeAcceptanceAreMessages();
    void acceptanceFromInsideAMessageHandler();
    void emptyFileExpectsNothing();
    void junkIsCountedAndBounded();
    void overlongMessageIsDropped();
};

void TestReceiver::sameMessagesWhateverTheCuts_data() {
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<Cut>("how");

    const QList<QPair<const char*, Cut>> cuts = {{"whole", Cut::Whole},
                                                 {"byte by byte", Cut::Bytes},
                                                 {"1-3 bytes", Cut::Small},
                                                 {"halves", Cut::Halves}};
    struct Case {
        const char* name;
        QByteArray stream;
        QStringList expected;
    };
    const QList<Case> cases = {
        {"one message", "[MESSAGE] Ann:hello", {"[MESSAGE] Ann:hello"}},
        {"two merged",
         "[JOIN] Ann[MESSAGE] Ann:hi there",
         {"[JOIN] Ann", "[MESSAGE] Ann:hi there"}},
        {"text with colons and line breaks",
         "[MESSAGE] Ann:a:b\r\nc d[LEAVE] Ann",
         {"[MESSAGE] Ann:a:b\r\nc d", "[LEAVE] Ann"}},
        {"empty rests",
         "[ERR_NICKINUSE] [SENDFILE_Y] [SENDFILE_N] ",
         {"[ERR_NICKINUSE] ", "[SENDFILE_Y] ", "[SENDFILE_N] "}},
        {"tag without blank is text",
         "[MESSAGE] Ann:see [JOIN]x and [message] y",
         {"[MESSAGE] Ann:see [JOIN]x and [message] y"}},
        {"junk before a message",
         "hello world[MESSAGE] Ann:hi",
         {"IGNORED 11", "[MESSAGE] Ann:hi"}},
        {"junk only", "no tag here at all", {"IGNORED 18"}},
    };
    // Each of the 7 streams is paired with each of the 4 cuts, giving 28 rows. The expected events
    // belong to the stream alone, so a result that depends on segment borders fails.
    for (const Case& c : cases) {
        for (const auto& [cutName, how] : cuts) {
            QTest::addRow("%s, %s", c.name, cutName) << c.stream << c.expected << how;
        }
    }
}

void TestReceiver::sameMessagesWhateverTheCuts() {
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    QFETCH(Cut, how);
    QCOMPARE(receive(stream, how), expected);
}

void TestReceiver::lastMessageWaitsForQuiet() {
    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[MESSAGE] Ann:one[MESSAGE] Ann:tw", 100);
    // The second tag proves the first message complete, so feed hands it on without a poll.
    // Nothing yet shows where the second one ends.
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Ann:one"});
    // Fed at 100 plus 30 ms of quiet gives 130; the poll at 129 is one short.
    QCOMPARE(receiver.deadline(), 130);
    receiver.poll(129);
    QCOMPARE(sink.events.size(), 1);
    receiver.feed("o", 125); // more of it: the quiet time starts again
    // The byte fed at 125 moved the deadline to 155, so 150 is too early although it is past the
    // old 130.
    receiver.poll(150);
    QCOMPARE(sink.events.size(), 1);
    receiver.poll(155);
    QCOMPARE(sink.events, (QStringList{"[MESSAGE] Ann:one", "[MESSAGE] Ann:two"}));
    // With nothing left waiting, the deadline is -1.
    QCOMPARE(receiver.deadline(), -1);
    QCOMPARE(receiver.bufferedBytes(), 0);
}

void TestReceiver::partialTagWaits() {
    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[MESS", 0);
    receiver.feed("AGE", 1);
    receiver.poll(5000);
    QVERIFY(sink.events.isEmpty()); // not junk: it may become a tag
    receiver.feed("] Bob:x", 5001);
    receiver.poll(6000);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Bob:x"});

    // After a chat message, a tag's beginning that is never completed was the
    // message's own text, once a late segment would have come.
    receiver.feed("[SENDF", 7000);
    // Checks both sides of the limit: one millisecond before it the bytes are still held, and
    // exactly at it they are released. The message itself went out at 6000, so they arrive through
    // onContinued and show after the "+".
    receiver.poll(7000 + Receiver::DefaultSegmentWaitMs - 1);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Bob:x"});
    receiver.poll(7000 + Receiver::DefaultSegmentWaitMs);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Bob:x+[SENDF"});

    // Where nothing could be continued, it is junk once the connection closes.
    receiver.feed("[LEAVE] Bob", 8000);
    receiver.feed("[JOI", 8001);
    receiver.poll(9000);
    QCOMPARE(sink.events.last(), QStringLiteral("[LEAVE] Bob"));
    receiver.flush();
    QCOMPARE(sink.events.last(), QStringLiteral("IGNORED 4"));
}

void TestReceiver::closeFlushesEverything() {
    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[MESSAGE] Ann:last words", 0);
    // No poll comes first: flush alone must complete the message, with no quiet time.
    receiver.flush();
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Ann:last words"});
}

void TestReceiver::fileBytesAreCountedNotParsed_data() {
    QTest::addColumn<Cut>("how");
    QTest::newRow("whole") << Cut::Whole;
    QTest::newRow("byte by byte") << Cut::Bytes;
    QTest::newRow("1-3 bytes") << Cut::Small;
    QTest::newRow("halves") << Cut::Halves;
}

void TestReceiver::fileBytesAreCountedNotParsed() {
    QFETCH(Cut, how);
    // A file that begins with a tag, holds every byte value and more tags, and
    // has a chat message right behind its last byte.
    QByteArray file = "[MESSAGE] not a message [SENDFILE_N] ";
    for (int i = 0; i < 256; ++i)
        file.append(char(i));
    file += "[LEAVE] x";

    RecordingSink sink;
    Receiver receiver(sink);
    // The file has 37 + 256 + 9 = 302 bytes, so the offer reads "[SENDFILE] 302_f.bin". The poll
    // at 50 completes it before the count is set.
    receiver.feed("[SENDFILE] " + QByteArray::number(file.size()) + "_f.bin", 0);
    receiver.poll(50);
    QCOMPARE(sink.events.size(), 1);
    receiver.expectFileBytes(file.size());

    qint64 now = 100;
    for (const QByteArray& piece : cut(file + "[MESSAGE] Ann:after", how)) {
        receiver.feed(piece, now);
        receiver.poll(++now);
    }
    receiver.poll(now + 30);
    QCOMPARE(sink.file, file);
    QCOMPARE(receiver.fileBytesDue(), 0);
    // mid(1) skips the offer. A single "FILE" shows that no tag inside the file was taken for a
    // message, and the chat after byte 302 is parsed again.
    QCOMPARE(sink.events.mid(1), (QStringList{"FILE", "[MESSAGE] Ann:after"}));
}

void TestReceiver::bytesBeforeAcceptanceAreMessages() {
    // The sender chats while its offer waits; the receiver's user answers later.
    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[SENDFILE] 4_a.txt[MESSAGE] Ann:still there?", 0);
    // Only the offer is out, ended by the tag behind it; the chat still waits for its quiet time.
    QCOMPARE(sink.events.size(), 1);
    receiver.expectFileBytes(4); // the chat is complete now: everything after it is the file's
    QCOMPARE(sink.events.size(), 2);
    QCOMPARE(sink.events.at(1), QStringLiteral("[MESSAGE] Ann:still there?"));
    receiver.feed("[JOI", 10);
    // These 4 bytes use up the whole count, so they go to the file at once although they look like
    // the start of a tag.
    QCOMPARE(sink.file, QByteArray("[JOI"));
    receiver.feed("N] Bob", 11);
    receiver.poll(100);
    QCOMPARE(sink.events.last(), QStringLiteral("IGNORED 6")); // "N] Bob" begins no message
}

void TestReceiver::acceptanceFromInsideAMessageHandler() {
    RecordingSink sink;
    Receiver receiver(sink);
    // Accepts the offer while feed still holds the chat that came in the same segment. That chat
    // must go out as a message, and the 3 file bytes are counted from the next feed.
    sink.onEachMessage = [&](Protocol::Tag tag, const QByteArray&) {
        if (tag == Protocol::Tag::SendFile)
            receiver.expectFileBytes(3);
    };
    receiver.feed("[SENDFILE] 3_a[MESSAGE] Ann:typed meanwhile", 0);
    receiver.feed("xyz[MESSAGE] Ann:after", 5);
    receiver.poll(100);
    QCOMPARE(sink.events, (QStringList{"[SENDFILE] 3_a", "[MESSAGE] Ann:typed meanwhile", "FILE",
                                       "[MESSAGE] Ann:after"}));
    QCOMPARE(sink.file, QByteArray("xyz"));
}

void TestReceiver::emptyFileExpectsNothing() {
    RecordingSink sink;
    Receiver receiver(sink);
    // A count of zero must leave the receiver parsing messages, otherwise the chat below would be
    // taken as file data.
    receiver.expectFileBytes(0);
    receiver.feed("[MESSAGE] Ann:hi", 0);
    receiver.poll(100);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Ann:hi"});
    QVERIFY(sink.file.isEmpty());
}

void TestReceiver::junkIsCountedAndBounded() {
    RecordingSink sink;
    Receiver receiver(sink);
    const QByteArray junk(64 * 1024, 'x');
    for (int i = 0; i < 160; ++i) { // 10 MiB with no tag
        receiver.feed(junk, i);
        // Checked after every 64 KiB piece, so at most a short tail may be held back, while the
        // count of dropped bytes goes on growing.
        QVERIFY2(receiver.bufferedBytes() < 64, "junk must not be kept");
    }
    receiver.feed("[MESSAGE] Ann:ok", 200);
    receiver.poll(300);
    // 160 pieces of 65536 bytes make one event of 10485760, reported before the message that ends
    // the junk.
    QCOMPARE(sink.events,
             (QStringList{QStringLiteral("IGNORED %1").arg(160 * 64 * 1024), "[MESSAGE] Ann:ok"}));
}

void TestReceiver::overlongMessageIsDropped() {
    RecordingSink sink;
    // The second argument limits the length of a message, here to 1000 bytes.
    Receiver receiver(sink, 1000);
    receiver.feed("[JOIN] ", 0);
    for (int i = 0; i < 100; ++i) {
        receiver.feed(QByteArray(100, 'n'), i);
        // Leaves room for the limit plus one piece of 100 bytes.
        QVERIFY(receiver.bufferedBytes() <= 1100);
    }
    receiver.feed("[MESSAGE] Ann:fine", 200);
    receiver.poll(300);
    // The tag and its blank count as dropped too: 7 + 100 * 100 = 10007. The next tag starts a
    // normal message again.
    QCOMPARE(sink.events, (QStringList{"IGNORED 10007", "[MESSAGE] Ann:fine"}));

    // Whole in one read, followed by another message: dropped the same way.
    sink.events.clear();
    receiver.feed("[MESSAGE] Ann:" + QByteArray(2000, 'z') + "[LEAVE] Ann", 400);
    receiver.poll(500);
    // 14 bytes of "[MESSAGE] Ann:" plus 2000 make 2014. The same receiver is used on, so this also
    // shows that the earlier drop left nothing behind.
    QCOMPARE(sink.events, (QStringList{"IGNORED 2014", "[LEAVE] Ann"}));
}

QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
