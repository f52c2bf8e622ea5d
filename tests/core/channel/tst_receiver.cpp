/*
 * Feeds a Receiver raw bytes at made-up times and compares what it hands to its sink with expected
 * event lines. The untagged stream has no lengths, so a message ends at the next tag, after a
 * wait, or when the connection closes; the tests pin down which of these applies and when. No real
 * clock is used: feed() and poll() are given the time in milliseconds, deadline() tells when the
 * next poll matters, and flush() stands for the close. File bytes are the exception, being counted
 * once expectFileBytes() has announced them.
 */
#include "core/channel/Receiver.h"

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
    // Called after the event is recorded, so that a test can call back into the receiver from
    // inside a message and still find the events in order.
    std::function<void(Protocol::Tag, const QByteArray&)> onEachMessage;

    void onMessage(Protocol::Tag tag, const QByteArray& rest) override {
        events << QString::fromLatin1(Protocol::tagText(tag) + ' ' + rest);
        if (onEachMessage)
            onEachMessage(tag, rest);
    }
    // A continuation is written onto the message it continues, after a "+".
    void onContinued(const QByteArray& bytes) override {
        // Only a chat message may be continued. A continuation after anything else leaves a line
        // that no test expects, so the comparison fails; the empty check comes first because
        // last() needs an element.
        if (events.isEmpty() || !events.last().startsWith(QLatin1String("[MESSAGE] ")))
            events << QStringLiteral("CONTINUATION OF NOTHING");
        else
            events.last() += QLatin1Char('+') + QString::fromLatin1(bytes);
    }
    void onFileData(const QByteArray& bytes) override {
        // Neighbouring pieces share one FILE line, since their number depends on how the stream
        // was cut. A message in between would start a new FILE line, so the order of file and
        // messages is still checked.
        if (events.isEmpty() || !events.last().startsWith(QLatin1String("FILE")))
            events << QStringLiteral("FILE");
        file += bytes;
    }
    void onIgnored(qint64 n) override { events << QStringLiteral("IGNORED %1").arg(n); }
    void onCutShort(qint64 n) override { events << QStringLiteral("CUT %1").arg(n); }
};

enum class Cut { Whole, Bytes, Small, Halves };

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
            // From 1 to 3 bytes; mid() shortens the last piece when fewer are left.
            const qsizetype n = 1 + random.bounded(3);
            pieces << stream.mid(i, n);
            i += n;
        }
        break;
    }
    case Cut::Halves:
        // For an odd size the second half is the longer one: 19 bytes give 9 and 10.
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
        // Polling after every piece shows that a short gap ends nothing early.
        receiver.poll(++now);
    }
    // The default quiet time is 30 ms from the last feed. A single piece fed at 1000 is polled at
    // 1001 and then at 1031, just past its deadline of 1030.
    receiver.poll(now + 30);
    return sink.events;
}

} // namespace

// Test columns hold their values in QVariant, which needs Cut as a meta type. The macro belongs at
// global scope, after the enum is complete.
Q_DECLARE_METATYPE(Cut)

class TestReceiver : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls a function ending in _data first and then runs its partner once for each row.
    // QFETCH finds a column by its name, so the variable there and the name in addColumn must stay
    // the same.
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
    void piecesAndGaps_data();
    void piecesAndGaps();
    void waitsFollowTheSegmentSign();
    void timingFollowsTheLink_data();
    void timingFollowsTheLink();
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
    // Every stream gives the same events under all four cuts, 28 rows in all. Tags are matched
    // exactly: "[JOIN]x" lacks the blank and "[message] " has the wrong case, so both stay chat
    // text. Junk is reported as one total, even when it came byte by byte.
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
    // The second tag ends the first message, which is handed on during the feed; the second has
    // nothing behind it yet and waits until 100 + 30.
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Ann:one"});
    QCOMPARE(receiver.deadline(), 130);
    receiver.poll(129);
    QCOMPARE(sink.events.size(), 1);
    receiver.feed("o", 125); // more of it: the quiet time starts again
    // The byte at 125 moved the deadline from 130 to 155, so 150 is still too early.
    receiver.poll(150);
    QCOMPARE(sink.events.size(), 1);
    receiver.poll(155);
    QCOMPARE(sink.events, (QStringList{"[MESSAGE] Ann:one", "[MESSAGE] Ann:two"}));
    // With nothing held back there is nothing to wait for, which deadline() tells as -1.
    QCOMPARE(receiver.deadline(), -1);
    QCOMPARE(receiver.bufferedBytes(), 0);
}

void TestReceiver::partialTagWaits() {
    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[MESS", 0);
    receiver.feed("AGE", 1);
    // With no chat message before it, a possible tag is held without a time limit; even 5 seconds
    // of silence do not turn it into junk.
    receiver.poll(5000);
    QVERIFY(sink.events.isEmpty()); // not junk: it may become a tag
    receiver.feed("] Bob:x", 5001);
    receiver.poll(6000);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Bob:x"});

    // After a chat message, a tag's beginning that is never completed was the
    // message's own text, once a late segment would have come.
    receiver.feed("[SENDF", 7000);
    receiver.poll(7000 + Receiver::DefaultSegmentWaitMs - 1);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Bob:x"});
    receiver.poll(7000 + Receiver::DefaultSegmentWaitMs);
    QCOMPARE(sink.events, QStringList{"[MESSAGE] Bob:x+[SENDF"});

    // Where nothing could be continued, it is junk once the connection closes.
    receiver.feed("[LEAVE] Bob", 8000);
    // The bracket keeps these 4 bytes apart from the nickname: the quiet time hands on "[LEAVE]
    // Bob" and holds them back. A leave cannot be continued, so only flush() settles what they
    // were.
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
    // No poll comes first: the close itself ends the message, with no quiet time needed.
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
    // All 256 byte values, so that zero bytes, line breaks and brackets are shown to pass
    // unchanged. The whole file is 37 + 256 + 9 = 302 bytes.
    for (int i = 0; i < 256; ++i)
        file.append(char(i));
    file += "[LEAVE] x";

    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[SENDFILE] " + QByteArray::number(file.size()) + "_f.bin", 0);
    // The offer has no tag behind it, so the quiet time must end it before the file is announced.
    receiver.poll(50);
    QCOMPARE(sink.events.size(), 1);
    receiver.expectFileBytes(file.size());

    qint64 now = 100;
    // The last piece may hold both file and chat. Cut in halves, the 321 bytes become 160 and 161,
    // and the second half carries the file's last 142 bytes and then the whole 19-byte message.
    // The receiver has to switch back to messages in the middle of that read.
    for (const QByteArray& piece : cut(file + "[MESSAGE] Ann:after", how)) {
        receiver.feed(piece, now);
        receiver.poll(++now);
    }
    receiver.poll(now + 30);
    QCOMPARE(sink.file, file);
    QCOMPARE(receiver.fileBytesDue(), 0);
    QCOMPARE(sink.events.mid(1), (QStringList{"FILE", "[MESSAGE] Ann:after"}));
}

void TestReceiver::bytesBeforeAcceptanceAreMessages() {
    // The sender chats while its offer waits; the receiver's user answers later.
    RecordingSink sink;
    Receiver receiver(sink);
    receiver.feed("[SENDFILE] 4_a.txt[MESSAGE] Ann:still there?", 0);
    // Only the offer is out, ended by the tag after it; the chat is still held.
    QCOMPARE(sink.events.size(), 1);
    receiver.expectFileBytes(4); // the chat is complete now: everything after it is the file's
    QCOMPARE(sink.events.size(), 2);
    QCOMPARE(sink.events.at(1), QStringLiteral("[MESSAGE] Ann:still there?"));
    receiver.feed("[JOI", 10);
    // These look like the start of a tag, but they are the 4 bytes announced and go to the file at
    // once. The count is then used up, and the next feed is read as messages again.
    QCOMPARE(sink.file, QByteArray("[JOI"));
    receiver.feed("N] Bob", 11);
    receiver.poll(100);
    QCOMPARE(sink.events.last(), QStringLiteral("IGNORED 6")); // "N] Bob" begins no message
}

void TestReceiver::acceptanceFromInsideAMessageHandler() {
    RecordingSink sink;
    Receiver receiver(sink);
    sink.onEachMessage = [&](Protocol::Tag tag, const QByteArray&) {
        // Here expectFileBytes() runs while feed() is still working through the same read. What is
        // left of that read was sent before the acceptance, so it is still a message; the file
        // starts with the next feed.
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
    // A count of zero must leave the receiver reading messages; otherwise the chat that follows
    // would be taken for the file.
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
        // Junk is counted and let go. What may stay is a short tail that could begin a tag, so the
        // memory used does not grow with the 10 MiB sent.
        QVERIFY2(receiver.bufferedBytes() < 64, "junk must not be kept");
    }
    receiver.feed("[MESSAGE] Ann:ok", 200);
    receiver.poll(300);
    QCOMPARE(sink.events,
             (QStringList{QStringLiteral("IGNORED %1").arg(160 * 64 * 1024), "[MESSAGE] Ann:ok"}));
}

void TestReceiver::overlongMessageIsDropped() {
    RecordingSink sink;
    Receiver receiver(sink, 1000);
    receiver.feed("[JOIN] ", 0);
    for (int i = 0; i < 100; ++i) {
        receiver.feed(QByteArray(100, 'n'), i);
        // The limit of 1000 plus one read of 100: the size is held in check on each feed, not just
        // when the message ends.
        QVERIFY(receiver.bufferedBytes() <= 1100);
    }
    receiver.feed("[MESSAGE] Ann:fine", 200);
    receiver.poll(300);
    // A join over the limit is dropped whole and counted with its tag, 7 + 100 * 100 = 10007
    // bytes, as part of a nickname would name somebody else.
    QCOMPARE(sink.events, (QStringList{"IGNORED 10007", "[MESSAGE] Ann:fine"}));

    // A chat message, whole in one read and followed by another message: the
    // part that fits is handed on, and the rest is told as the rest of it.
    sink.events.clear();
    receiver.feed("[MESSAGE] Ann:" + QByteArray(2000, 'z') + "[LEAVE] Ann", 400);
    receiver.poll(500);
    // The limit covers tag and nickname too: "[MESSAGE] Ann:" takes 14 of the 1000 bytes, 986 of
    // the text fit, and the other 1014 are told as cut.
    QCOMPARE(sink.events,
             (QStringList{"[MESSAGE] Ann:" + QString(986, u'z'), "CUT 1014", "[LEAVE] Ann"}));
}

// Steps: "+N" lets N ms pass and polls; "=N" flushes (the peer closed); any
// other text arrives as bytes ("\\xNN" escapes a byte). N x means N bytes x.
void TestReceiver::piecesAndGaps_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qint64>("segmentBytes");
    QTest::addColumn<QStringList>("expected");

    const QString burst1 = QString(1460 * 2, u'a'), burst2 = QString(1460 * 4, u'b');
    // A pause of 40 ms is over the quiet time of 30 that these rows run with, yet under the
    // segment wait of 250. The text so far is therefore handed on, and each later piece is added
    // to it.
    QTest::newRow("late bytes continue a chat message")
        << QStringList{"[MESSAGE] Ann:hel", "+40", "lo wor", "+40", "ld", "+40"} << qint64(0)
        << QStringList{"[MESSAGE] Ann:hel+lo wor+ld"};
    QTest::newRow("bursts of a lossy link")
        << QStringList{"[MESSAGE] Ann:" + burst1, "+150", burst2, "+150", "end", "+40"}
        << qint64(1460) << QStringList{"[MESSAGE] Ann:" + burst1 + "+" + burst2 + "+end"};
    QTest::newRow("a segment resent 400 ms later")
        << QStringList{"[MESSAGE] Ann:first", "+400", "second", "+40", "[LEAVE] Ann", "+40"}
        << qint64(1460) << QStringList{"[MESSAGE] Ann:first+second", "[LEAVE] Ann"};
    QStringList bytewise;
    for (const char c : QByteArray("[MESSAGE] Ann:hi there[MESSAGE] Ann:again"))
        bytewise << QString(QLatin1Char(c)) << "+50";
    // The nickname is held until its colon, then each byte goes out by itself. The second tag
    // needs 10 bytes and so 450 ms from first to last, more than the segment wait; it is still
    // recognised, so that wait must start again with every byte.
    QTest::newRow("one byte every 50 ms")
        << bytewise << qint64(1460)
        << QStringList{"[MESSAGE] Ann:+h+i+ +t+h+e+r+e", "[MESSAGE] Ann:+a+g+a+i+n"};
    QTest::newRow("a tag cut in two by a pause")
        << QStringList{"[MESSAGE] Ann:one[MESS", "+100", "AGE] Ann:two", "+40"} << qint64(0)
        << QStringList{"[MESSAGE] Ann:one", "[MESSAGE] Ann:two"};
    // The first pause hands on the text before the bracket. The second brings the silence to 340
    // ms, past the segment wait of 250, and the bracket is given up as text.
    QTest::newRow("a tag's beginning that was text")
        << QStringList{"[MESSAGE] Ann:see [SEND", "+40", "+300"} << qint64(0)
        << QStringList{"[MESSAGE] Ann:see +[SEND"};
    // 300 ms is longer than both waits, but a chat message without its colon has a longer wait of
    // its own, NickWaitMs.
    QTest::newRow("a nickname cut by a pause") << QStringList{"[MESSAGE] An", "+300", "n:hi", "+40"}
                                               << qint64(0) << QStringList{"[MESSAGE] Ann:hi"};
    // 7 + 9000 bytes, far below this row's size limit of 100000: messages that carry just a name
    // have a smaller bound of their own.
    QTest::newRow("a join far too long for a nickname")
        << QStringList{"[JOIN] " + QString(9000, u'n'), "[MESSAGE] Ann:a", "+40"} << qint64(0)
        << QStringList{"IGNORED 9007", "[MESSAGE] Ann:a"};
    QTest::newRow("late bytes after a join are no message")
        << QStringList{"[JOIN] Bob", "+40", "xyz", "+40"} << qint64(0)
        << QStringList{"[JOIN] Bob", "IGNORED 3"};
    QTest::newRow("late bytes after an answer are no message")
        << QStringList{"[SENDFILE_Y] ", "+40", "zz", "+40", "[MESSAGE] Ann:ok", "=0"} << qint64(0)
        << QStringList{"[SENDFILE_Y] ", "IGNORED 2", "[MESSAGE] Ann:ok"};
    QTest::newRow("an answer ends with its blank")
        << QStringList{"[SENDFILE_N] zz", "+40"} << qint64(0)
        << QStringList{"[SENDFILE_N] ", "IGNORED 2"};
    QTest::newRow("untagged bytes at the start")
        << QStringList{"xyz", "+40", "[MESSAGE] Ann:a", "+40"} << qint64(0)
        << QStringList{"IGNORED 3", "[MESSAGE] Ann:a"};
    // "[JOIN] B" is 8 bytes, exactly one segment, so more is expected and the wait is 250 ms
    // instead of 30. The pause of 100 falls between the two; with the quiet time alone the
    // nickname would be "B". The offer in the next row fills its 15 bytes in the same way.
    QTest::newRow("a join cut at a full segment waits for the rest")
        << QStringList{"[JOIN] B", "+100", "ob", "+40"} << qint64(8) << QStringList{"[JOIN] Bob"};
    QTest::newRow("an offer cut at a full segment waits for the rest")
        << QStringList{"[SENDFILE] 5_lo", "+100", "ng name.txt", "+40"} << qint64(15)
        << QStringList{"[SENDFILE] 5_long name.txt"};
    // At the close nothing can complete "[JO", so it joins the text instead of being held.
    QTest::newRow("continued then closed") << QStringList{"[MESSAGE] Ann:a", "+40", "b[JO", "=0"}
                                           << qint64(0) << QStringList{"[MESSAGE] Ann:a+b[JO"};
    // The limit is 50 here and holds for a message together with its continuations: 14 + 20 bytes
    // are already used, 16 of the next 30 fit, and 14 are cut.
    QTest::newRow("a continuation over the size limit")
        << QStringList{"[MESSAGE] Ann:" + QString(20, u'a'),
                       "+40",
                       QString(30, u'b'),
                       "+40",
                       "[LEAVE] Ann",
                       "+40"}
        << qint64(0)
        << QStringList{"[MESSAGE] Ann:" + QString(20, u'a') + "+" + QString(16, u'b'), "CUT 14",
                       "[LEAVE] Ann"};
}

void TestReceiver::piecesAndGaps() {
    QFETCH(QStringList, steps);
    QFETCH(qint64, segmentBytes);
    QFETCH(QStringList, expected);

    RecordingSink sink;
    // A small size limit where the row is about it.
    Receiver receiver(sink, QByteArray(QTest::currentDataTag()).contains("limit") ? 50 : 100000);
    Receiver::Timing timing;
    timing.quietMs = 30;
    timing.segmentWaitMs = 250;
    timing.segmentBytes = segmentBytes;
    receiver.setTiming(timing);
    qint64 now = 1000;
    for (const QString& step : steps) {
        // Text meant as bytes must not begin with "+" and a further character, or it is taken for
        // a pause. Time moves only in these steps, so a feed happens at the moment of the last
        // poll.
        if (step.startsWith(u'+') && step.size() > 1) {
            now += step.mid(1).toLongLong();
            receiver.poll(now);
        } else if (step == QLatin1String("=0")) {
            receiver.flush();
        } else {
            receiver.feed(step.toLatin1(), now);
        }
    }
    QCOMPARE(sink.events, expected);
}

void TestReceiver::waitsFollowTheSegmentSign() {
    RecordingSink sink;
    Receiver receiver(sink);
    // Segments of 10 bytes: a read that ends in a full one is followed by more.
    receiver.setTiming({5, 300, 10});
    // Exactly 10 bytes, so the read ends in a full segment and the long wait applies.
    receiver.feed("[JOIN] Bob", 0);
    QCOMPARE(receiver.deadline(), 300); // the segment surely coming
    receiver.feed("by", 1);             // a short segment: the send ended
    QCOMPARE(sink.events, QStringList{"[JOIN] Bobby"});
    QCOMPARE(receiver.deadline(), -1);
    // So is a chat message; late bytes would continue it.
    receiver.feed("[MESSAGE] A:", 10);
    QCOMPARE(sink.events.last(), QStringLiteral("[MESSAGE] A:"));
    // Its nickname not ended yet: waited for, however the segments end.
    receiver.feed("[MESSAGE] ", 20);
    // The read is again 10 bytes, but the missing colon decides: the wait is the nickname's and
    // not the 300 ms for a segment.
    QCOMPARE(receiver.deadline(), 20 + Receiver::NickWaitMs);
    receiver.feed("Bo:", 21);
    QCOMPARE(sink.events.last(), QStringLiteral("[MESSAGE] Bo:"));
    // An answer is acted on as soon as its blank has come.
    receiver.feed("[SENDFILE_Y] ", 30);
    QCOMPARE(sink.events.last(), QStringLiteral("[SENDFILE_Y] "));

    // Segments unknown: the quiet time.
    receiver.setTiming({5, 300, 0});
    // With a segment size of 0 no read can be told to be the last of a send, so even this one of
    // 11 bytes waits out the quiet time of 5 ms.
    receiver.feed("[LEAVE] Ann", 40);
    QCOMPARE(receiver.deadline(), 45);
    receiver.poll(44);
    QCOMPARE(sink.events.last(), QStringLiteral("[SENDFILE_Y] "));
    receiver.poll(45);
    QCOMPARE(sink.events.last(), QStringLiteral("[LEAVE] Ann"));
}

void TestReceiver::timingFollowsTheLink_data() {
    QTest::addColumn<qint64>("rttUs");
    QTest::addColumn<qint64>("rttVarUs");
    QTest::addColumn<qint64>("rtoUs");
    QTest::addColumn<qint64>("quietMs");
    QTest::addColumn<qint64>("segmentWaitMs");
    // The quiet times fit twice the round trip plus four times its variation: 2 * 150 + 4 * 10 =
    // 340 ms for the third row. Loopback would come to 0.16 ms and gets 2; the satellite link
    // would come to 2400 and gets 1000.
    QTest::newRow("loopback") << qint64(40) << qint64(20) << qint64(201000) << qint64(2)
                              << qint64(201);
    QTest::newRow("LAN") << qint64(900) << qint64(300) << qint64(204000) << qint64(3)
                         << qint64(204);
    QTest::newRow("150 ms link") << qint64(150000) << qint64(10000) << qint64(350000) << qint64(340)
                                 << qint64(350);
    // The segment wait follows the retransmission timeout but is never shorter than the quiet
    // time: 200 ms is raised to 340. At the other end, the next row's 9000 ms is held to 3000.
    QTest::newRow("timeout below the quiet time")
        << qint64(150000) << qint64(10000) << qint64(200000) << qint64(340) << qint64(340);
    QTest::newRow("satellite, capped")
        << qint64(800000) << qint64(200000) << qint64(9000000) << qint64(1000) << qint64(3000);
    // Zeros mean that nothing was measured, and both waits fall back to the defaults.
    QTest::newRow("unknown") << qint64(0) << qint64(0) << qint64(0)
                             << qint64(Receiver::DefaultQuietMs)
                             << qint64(Receiver::DefaultSegmentWaitMs);
}

void TestReceiver::timingFollowsTheLink() {
    QFETCH(qint64, rttUs);
    QFETCH(qint64, rttVarUs);
    QFETCH(qint64, rtoUs);
    QFETCH(qint64, quietMs);
    QFETCH(qint64, segmentWaitMs);
    const Receiver::Timing timing = Receiver::timingFor(rttUs, rttVarUs, rtoUs, 1448);
    QCOMPARE(timing.quietMs, quietMs);
    QCOMPARE(timing.segmentWaitMs, segmentWaitMs);
    // The segment size is passed through unchanged, whatever the times are.
    QCOMPARE(timing.segmentBytes, qint64(1448));
}

// Runs with a QCoreApplication, so no display is needed. The moc output is included below because
// the Q_OBJECT class is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TestReceiver)
#include "tst_receiver.moc"
