/*
 * Checks the framing that carries messages and file data between peers, and the Hello payload that
 * opens a connection. Small builders make byte streams, some through Frames::append and some by
 * hand, so that wrong lengths and foreign types can be written too. The streams go to a
 * FrameReader in pieces through feed(), and next() is then called until it has no more frames; a
 * failed feed() breaks the reader for good. Hello tests go through encodeHello() and
 * decodeHello(), where a refusal must give a reason and leave the output as it was.
 */
#include "core/wire/Frames.h"
#include "core/wire/TransferFrames.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Ends the whole run with qFatal on failure, because QVERIFY returns from its function without a
// value and so cannot be used in a helper that returns one.
QByteArray framed(FrameType type, const QByteArray& payload) {
    QByteArray out;
    if (!Frames::append(type, payload, &out))
        qFatal("a test frame could not be made");
    return out;
}

// A frame of a type this program does not know, as a later version may send.
QByteArray unknownFrame(quint8 type, const QByteArray& payload) {
    // Written by hand, since Frames::append takes a FrameType: one type byte, then the payload
    // size in four bytes, highest first, then the payload. "after" has 5 bytes, so its length
    // field is 00 00 00 05. Nothing here checks the type, so known ones can be given as well.
    QByteArray out;
    out.append(char(type));
    const quint32 n = quint32(payload.size());
    out.append(char(n >> 24)).append(char(n >> 16)).append(char(n >> 8)).append(char(n));
    return out + payload;
}

// A header alone, whose length need not match anything that follows. The length is written as
// eight hex digits so that it comes to exactly four bytes: 17 is "11", padded to "00000011", which
// gives 00 00 00 11.
QByteArray header(quint8 type, quint32 length) {
    return unknownFrame(type, QByteArray()).left(1) +
           QByteArray::fromHex(QByteArray::number(length, 16).rightJustified(8, '0'));
}

// Bytes of no meaning, the same on every run.
QByteArray noise(qsizetype n, quint32 seed) {
    // The bytes may start uninitialized because the loop below sets each of them, to a value from
    // 0 to 255.
    QByteArray bytes(n, Qt::Uninitialized);
    QRandomGenerator random(seed);
    for (char& c : bytes)
        c = char(random.bounded(256));
    return bytes;
}

QByteArray helloPayload(const Hello& hello) {
    QByteArray payload;
    if (!Frames::encodeHello(hello, &payload))
        qFatal("a test hello could not be encoded");
    return payload;
}

// The valid hello the tests share. Some compare a decoded hello with it, others start from it to
// see that a refusal changed nothing, so its fields must stay within the bounds encodeHello()
// checks.
const Hello BobsHello{"0.2.0", {"frames", "file-data"}, "bob"};

} // namespace

// Qt Test runs a slot once for each row that the slot of the same name ending in _data adds, and
// QFETCH reads the row's columns by name. Readers are made inside the tests, so a failed one does
// not affect the next row.
class tst_Frames : public QObject {
    Q_OBJECT

private slots:
    void cuts_data();
    void cuts();
    void lengthBound_data();
    void lengthBound();
    void hugeClaimIsNeverAllocated();
    void framesBeforeAFaultStay();
    void unknownTypesArePassedOver();
    void eachKnownTypeIsTaken_data();
    void eachKnownTypeIsTaken();
    void noiseStaysBounded();
    void appendRefusesOversize();
    void helloRoundTrip_data();
    void helloRoundTrip();
    void helloEncodeRefuses_data();
    void helloEncodeRefuses();
    void helloHostile_data();
    void helloHostile();
    void helloCutAnywhere();
    void helloLeavesRoomForLaterFields();
    void helloNoiseNeverCrashes();
};

void tst_Frames::cuts_data() {
    QTest::addColumn<QList<qsizetype>>("cuts"); // sizes of the pieces fed; the rest at the end
    QTest::newRow("all at once") << QList<qsizetype>{};
    // -1 cannot be a size; cuts() takes a list holding just this value as a sign to feed single
    // bytes up to the end.
    QTest::newRow("byte by byte") << QList<qsizetype>{-1};
    QTest::newRow("inside each header") << QList<qsizetype>{1, 3, 1, 5, 2, 2, 4};
    QTest::newRow("cut after each header")
        << QList<qsizetype>{5, helloPayload(BobsHello).size(), 5};
    // Fixed seeds keep a failing row repeatable. The upper bound is exclusive, so the pieces have
    // 1 to 2999 bytes.
    for (quint32 seed : {1u, 2u, 3u, 1300u}) {
        QList<qsizetype> cuts;
        QRandomGenerator random(seed);
        for (int i = 0; i < 200; ++i)
            cuts.append(random.bounded(1, 3000));
        QTest::newRow(qPrintable(QStringLiteral("random cuts %1").arg(seed))) << cuts;
    }
}

// However the stream is cut, the same frames come out, whole and in order.
void tst_Frames::cuts() {
    QFETCH(QList<qsizetype>, cuts);
    // The payloads include an empty one, one with tags in its text and one with a zero byte and a
    // line break, since a frame ends by its length and not by its content. The one starting with a
    // zero byte needs its size, 14, given, or QByteArray would stop at that byte.
    const QList<Frame> sent = {
        {FrameType::Hello, helloPayload(BobsHello)},
        {FrameType::Message, "[MESSAGE] bob: [JOIN] inside, tags unchanged"},
        {FrameType::Message, ""},
        {FrameType::FileData, noise(100 * 1024, 7)},
        {FrameType::Message, QByteArray("\0[LEAVE] bob\r\n", 14)},
        {FrameType::FileData, noise(Frames::FileChunkBytes, 8)},
    };
    QByteArray stream;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        stream += framed(sent[i].type, sent[i].payload);
        // The unknown frame goes in after the third one, the empty message, and is not listed in
        // sent. The reader must drop it without losing its place for the three frames behind it.
        if (i == 2)
            stream += unknownFrame(77, "a later feature");
    }

    FrameReader reader;
    QList<Frame> received;
    qsizetype at = 0;
    // Feeds the next n bytes of the stream and at once takes out the frames they completed, as a
    // reader on a socket would.
    const auto feed = [&](qsizetype n) {
        QString error;
        QVERIFY2(reader.feed(QByteArrayView(stream).sliced(at, n), &error), qPrintable(error));
        at += n;
        Frame frame;
        while (reader.next(&frame))
            received.append(frame);
    };
    if (cuts == QList<qsizetype>{-1}) {
        while (at < stream.size())
            feed(1);
    }
    // The -1 of the byte by byte row is passed over here. A cut larger than what is left is
    // shortened, because sliced() must not reach past the end.
    for (const qsizetype cut : cuts) {
        if (cut > 0 && at < stream.size())
            feed(qMin(cut, stream.size() - at));
    }
    // After the byte by byte row nothing is left, so this feeds an empty piece, which the reader
    // has to accept.
    feed(stream.size() - at);

    QCOMPARE(received.size(), sent.size());
    for (qsizetype i = 0; i < sent.size(); ++i) {
        QCOMPARE(received[i].type, sent[i].type);
        QCOMPARE(received[i].payload, sent[i].payload);
    }
    // The one skipped frame is type 77; with no bytes pending, the last frame ended exactly where
    // the stream does.
    QCOMPARE(reader.skippedFrames(), quint64(1));
    QCOMPARE(reader.pendingBytes(), qsizetype(0));
    QVERIFY(!reader.hasFailed());
}

// The lengths are set against the bound of 16 that lengthBound() gives its reader. A type the
// reader would skip is held to the same bound.
void tst_Frames::lengthBound_data() {
    QTest::addColumn<quint8>("type");
    QTest::addColumn<quint32>("length");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("message at the bound") << quint8(FrameType::Message) << 16u << true;
    QTest::newRow("message one over") << quint8(FrameType::Message) << 17u << false;
    QTest::newRow("file data one over") << quint8(FrameType::FileData) << 17u << false;
    QTest::newRow("unknown type one over") << quint8(200) << 17u << false;
    QTest::newRow("4 GiB") << quint8(FrameType::Message) << 0xFFFFFFFFu << false;
    // 0x80000000 is 2147483648, which turns negative in a signed 32-bit number and would then slip
    // under a plain "greater than" check.
    QTest::newRow("2 GiB") << quint8(FrameType::Hello) << 0x80000000u << false;
}

void tst_Frames::lengthBound() {
    QFETCH(quint8, type);
    QFETCH(quint32, length);
    QFETCH(bool, accepted);
    FrameReader reader(16);
    QString error;
    // Only the five header bytes are fed, so the verdict has to come from the claimed length
    // before a byte of payload arrives.
    QCOMPARE(reader.feed(header(type, length), &error), accepted);
    QCOMPARE(reader.hasFailed(), !accepted);
    if (!accepted) {
        QCOMPARE(error, QStringLiteral("The peer sent a frame of %1 bytes; at most 16 are allowed")
                            .arg(length));
        // Nothing more is taken once the framing is broken.
        QVERIFY(!reader.feed("x", &error));
        // The text of the first refusal is still in error here, so this checks that a later feed()
        // does not blank it.
        QVERIFY(!error.isEmpty());
    }
}

// A peer claiming 4 GiB gets an error, not an allocation: the reader holds no
// more than the header.
void tst_Frames::hugeClaimIsNeverAllocated() {
    FrameReader reader;
    QString error;
    // The 1000 bytes behind the header come in the same piece, and the check on pendingBytes()
    // shows that they are not kept either.
    QVERIFY(
        !reader.feed(header(quint8(FrameType::FileData), 0xFFFFFFFFu) + noise(1000, 3), &error));
    QVERIFY(reader.pendingBytes() <= Frames::HeaderBytes);
    Frame frame;
    QVERIFY(!reader.next(&frame));
}

void tst_Frames::framesBeforeAFaultStay() {
    FrameReader reader(64);
    QString error;
    // One feed() returns false although two whole frames came before the header that claims 65
    // bytes against a bound of 64. A caller therefore has to go on taking frames with next() after
    // a failure, or it loses good ones.
    QVERIFY(!reader.feed(framed(FrameType::Message, "first") +
                             framed(FrameType::Message, "second") +
                             header(quint8(FrameType::Message), 65),
                         &error));
    Frame frame;
    QVERIFY(reader.next(&frame));
    QCOMPARE(frame.payload, QByteArray("first"));
    QVERIFY(reader.next(&frame));
    QCOMPARE(frame.payload, QByteArray("second"));
    QVERIFY(!reader.next(&frame));
}

// An unknown frame's payload is passed over as it comes, never held.
void tst_Frames::unknownTypesArePassedOver() {
    FrameReader reader;
    // The largest payload the default bound lets through, so the frame is skipped for its type and
    // not refused for its length.
    const QByteArray big = noise(Frames::DefaultMaxPayload, 5);
    QByteArray stream =
        unknownFrame(0, "zero") + unknownFrame(250, big) + framed(FrameType::Message, "after");
    for (qsizetype at = 0; at < stream.size(); at += 4096) {
        QVERIFY(reader.feed(
            QByteArrayView(stream).sliced(at, qMin<qsizetype>(4096, stream.size() - at))));
        // Checked after each piece of 4096 bytes: a reader that collected the skipped payload
        // would soon go over this limit.
        QVERIFY(reader.pendingBytes() <= 4096 + Frames::HeaderBytes);
    }
    Frame frame;
    QVERIFY(reader.next(&frame));
    QCOMPARE(frame.type, FrameType::Message);
    QCOMPARE(frame.payload, QByteArray("after"));
    QCOMPARE(reader.skippedFrames(), quint64(2));
}

// Every type the format lists is taken, the first and the last among them;
// the types just outside them are passed over like any later one.
void tst_Frames::eachKnownTypeIsTaken_data() {
    QTest::addColumn<quint8>("type");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("taken");
    QTest::newRow("Hello") << quint8(FrameType::Hello) << helloPayload(BobsHello) << true;
    QTest::newRow("Message") << quint8(FrameType::Message) << QByteArray("[JOIN] bob") << true;
    QTest::newRow("FileData") << quint8(FrameType::FileData) << noise(100, 9) << true;
    QTest::newRow("ResumeFrom") << quint8(FrameType::ResumeFrom)
                                << TransferFrames::resumeFrom(40, QByteArray(16, 'd')) << true;
    QTest::newRow("Starting") << quint8(FrameType::Starting) << TransferFrames::starting(40)
                              << true;
    QTest::newRow("FileCheck") << quint8(FrameType::FileCheck) << QByteArray(16, 'c') << true;
    // The two types next to the known range. If a new type takes the number 7, that row has to
    // change with it.
    QTest::newRow("0, before the first") << quint8(0) << QByteArray("x") << false;
    QTest::newRow("7, after the last") << quint8(7) << QByteArray("x") << false;
}

void tst_Frames::eachKnownTypeIsTaken() {
    QFETCH(quint8, type);
    QFETCH(QByteArray, payload);
    QFETCH(bool, taken);
    FrameReader reader;
    const QByteArray stream = unknownFrame(type, payload) + framed(FrameType::Message, "after");
    // Cut inside the header and inside the payload, as a socket may.
    QVERIFY(reader.feed(QByteArrayView(stream).first(3)));
    // The pieces end at bytes 3 and 8. With a five-byte header the second cut falls three bytes
    // into the payload; in the rows with the one-byte payload "x" the frame ends at byte 6, so it
    // falls two bytes into the next header.
    QVERIFY(reader.feed(QByteArrayView(stream).sliced(3, 5)));
    QVERIFY(reader.feed(QByteArrayView(stream).sliced(8)));
    Frame frame;
    if (taken) {
        QVERIFY(reader.next(&frame));
        QCOMPARE(quint8(frame.type), type);
        QCOMPARE(frame.payload, payload);
    }
    // The message behind it must come out in both cases, which shows that the reader found the
    // right end of the frame whether it took it or skipped it.
    QVERIFY(reader.next(&frame));
    QCOMPARE(frame.type, FrameType::Message);
    QCOMPARE(frame.payload, QByteArray("after"));
    QVERIFY(!reader.next(&frame));
    QCOMPARE(reader.skippedFrames(), quint64(taken ? 0 : 1));
    QCOMPARE(reader.pendingBytes(), qsizetype(0));
}

// Bytes of no meaning, in random cuts: the reader either frames them or says
// why not; it never holds more than one frame's bound.
void tst_Frames::noiseStaysBounded() {
    constexpr qsizetype Bound = 4096;
    for (quint32 seed = 0; seed < 500; ++seed) {
        QRandomGenerator random(seed);
        FrameReader reader(Bound);
        bool failed = false;
        for (int piece = 0; piece < 50 && !failed; ++piece) {
            // A piece number is below 50, so seed * 100 + piece differs for each pair: seed 3 and
            // piece 7 give 307.
            QByteArray bytes = noise(random.bounded(1, 200), seed * 100 + piece);
            // If the piece starts at a frame's header, bytes 1 to 3 are the upper part of the
            // length, and zeroing them leaves at most 255. Without this nearly all random lengths
            // would be over the bound and the reader would fail at once. The size check keeps the
            // indexes inside the piece.
            if (random.bounded(2) == 0 && bytes.size() >= 5) // a short length, so frames do end
                bytes[1] = bytes[2] = bytes[3] = 0;
            QString error;
            failed = !reader.feed(bytes, &error);
            // A refusal and a reason must come together: error is new for each piece, so text in
            // it can only be from this feed().
            QCOMPARE(failed, !error.isEmpty());
            QCOMPARE(reader.hasFailed(), failed);
            QVERIFY(reader.pendingBytes() <= Frames::HeaderBytes + Bound);
            Frame frame;
            while (reader.next(&frame))
                QVERIFY(frame.payload.size() <= Bound);
        }
    }
}

void tst_Frames::appendRefusesOversize() {
    // Text already in the buffer shows two things: a refusal leaves it alone, and a success adds
    // behind it instead of replacing it.
    QByteArray out = "kept";
    QString error;
    QVERIFY(!Frames::append(FrameType::Message, QByteArray(17, 'x'), &out, &error, 16));
    QCOMPARE(out, QByteArray("kept"));
    QVERIFY(!error.isEmpty());
    QVERIFY(Frames::append(FrameType::Message, QByteArray(16, 'x'), &out, &error, 16));
    QCOMPARE(out, "kept" + header(quint8(FrameType::Message), 16) + QByteArray(16, 'x'));

    // A header whose payload follows apart is the same header, with the same bound.
    out = "kept";
    QVERIFY(!Frames::appendHeader(FrameType::FileData, 17, &out, 16));
    // A negative size has to be refused before it is turned into the unsigned length field, where
    // -1 would become 4294967295.
    QVERIFY(!Frames::appendHeader(FrameType::FileData, -1, &out, 16));
    QCOMPARE(out, QByteArray("kept"));
    QVERIFY(Frames::appendHeader(FrameType::FileData, 16, &out, 16));
    QCOMPARE(out, "kept" + header(quint8(FrameType::FileData), 16));
    // A peer of today reads the file's frames whole: they stay within its bound.
    out.clear();
    // No bound is given here or to the reader below, so both use their defaults; a chunk size
    // raised above either one makes this test fail.
    QVERIFY(Frames::appendHeader(FrameType::FileData, Frames::FileChunkBytes, &out));
    const QByteArray piece = noise(Frames::FileChunkBytes, 3);
    FrameReader reader;
    QVERIFY(reader.feed(out) && reader.feed(piece));
    Frame frame;
    QVERIFY(reader.next(&frame));
    QCOMPARE(frame.type, FrameType::FileData);
    QCOMPARE(frame.payload, piece);
}

void tst_Frames::helloRoundTrip_data() {
    QTest::addColumn<Hello>("hello");
    QTest::newRow("usual") << BobsHello;
    QTest::newRow("no features") << Hello{"1", {}, "alice"};
    QTest::newRow("unicode nickname")
        << Hello{"0.2.0", {"x"}, QString::fromUtf8("Zoë 🦊 [JOIN] a=b")};
    // The joiner U+200D and the variation selector U+FE0F cannot be seen, yet belong to these
    // emoji and are accepted here. helloHostile_data() has the other side, a joiner between
    // letters, which is refused.
    QTest::newRow("emoji sequences") << Hello{
        "1", {}, QString::fromUtf8("\U0001F468\u200D\U0001F469\u200D\U0001F467 \u2764\uFE0F")};
    QStringList many;
    for (int i = 0; i < Frames::MaxFeatures; ++i)
        many.append(QStringLiteral("feature-%1").arg(i) + QString(20, u'z'));
    // The nickname's bound counts UTF-8 bytes, not characters. U+00E9 takes two bytes, so half as
    // many characters fill it exactly: 512 of them make 1024 bytes.
    QTest::newRow("at every bound") << Hello{QString(Frames::MaxVersionBytes, u'v'), many,
                                             QString(Frames::MaxNicknameBytes / 2, QChar(0xE9))};
}

void tst_Frames::helloRoundTrip() {
    QFETCH(Hello, hello);
    QByteArray payload;
    QString error;
    QVERIFY2(Frames::encodeHello(hello, &payload, &error), qPrintable(error));
    Hello decoded;
    QVERIFY2(Frames::decodeHello(payload, &decoded, &error), qPrintable(error));
    QCOMPARE(decoded.version, hello.version);
    QCOMPARE(decoded.features, hello.features);
    QCOMPARE(decoded.nickname, hello.nickname);
}

// Each row spoils one field and keeps the others valid, so the refusal can only come from that
// field.
void tst_Frames::helloEncodeRefuses_data() {
    QTest::addColumn<Hello>("hello");
    QTest::newRow("empty nickname") << Hello{"1", {}, ""};
    QTest::newRow("line break in the nickname") << Hello{"1", {}, "bob\n[JOIN] eve"};
    QTest::newRow("zero-width space in the nickname")
        << Hello{"1", {}, QString::fromUtf8("alicea\u200B")};
    QTest::newRow("nickname too long")
        << Hello{"1", {}, QString(Frames::MaxNicknameBytes + 1, u'n')};
    QTest::newRow("empty version") << Hello{"", {}, "bob"};
    QTest::newRow("version not ASCII") << Hello{QString::fromUtf8("1.é"), {}, "bob"};
    QTest::newRow("version too long")
        << Hello{QString(Frames::MaxVersionBytes + 1, u'1'), {}, "bob"};
    QTest::newRow("feature in capitals") << Hello{"1", {"Frames"}, "bob"};
    QTest::newRow("feature with a blank") << Hello{"1", {"two words"}, "bob"};
    QTest::newRow("empty feature") << Hello{"1", {""}, "bob"};
    QTest::newRow("feature too long")
        << Hello{"1", {QString(Frames::MaxFeatureBytes + 1, u'f')}, "bob"};
    QStringList tooMany;
    // Counts up to and including MaxFeatures, which makes one feature too many.
    for (int i = 0; i <= Frames::MaxFeatures; ++i)
        tooMany.append(QStringLiteral("f%1").arg(i));
    QTest::newRow("too many features") << Hello{"1", tooMany, "bob"};
}

void tst_Frames::helloEncodeRefuses() {
    QFETCH(Hello, hello);
    QByteArray payload = "kept";
    QString error;
    QVERIFY(!Frames::encodeHello(hello, &payload, &error));
    QVERIFY(!error.isEmpty());
    QCOMPARE(payload, QByteArray("kept"));
}

// The payloads are written out by hand: a length byte and the version, a count byte, a length byte
// and the word for each feature, then a two-byte length, high byte first, and the nickname. Sizes
// are given where zero bytes occur. The literals are split because a hex escape takes in any hex
// digits behind it: "\x03bob" would start with the byte 3b.
void tst_Frames::helloHostile_data() {
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("error");
    const QString cut = QStringLiteral("The peer's opening message is cut short");
    QTest::newRow("empty") << QByteArray() << cut;
    QTest::newRow("version longer than the payload") << QByteArray("\xff"
                                                                   "1.0")
                                                     << cut;
    QTest::newRow("empty version") << QByteArray("\x00\x00\x00\x03"
                                                 "bob",
                                                 7)
                                   << "The peer's version is not printable text";
    QTest::newRow("control byte in the version") << QByteArray("\x01\x07\x00\x00\x03"
                                                               "bob",
                                                               8)
                                                 << "The peer's version is not printable text";
    // 255 features are claimed and one follows. The expected error is about the number, so the
    // count must be checked before the features are read.
    QTest::newRow("255 features claimed") << QByteArray("\x01"
                                                        "1"
                                                        "\xff"
                                                        "\x01"
                                                        "a",
                                                        5)
                                          << "The peer announces more than 64 features";
    QTest::newRow("feature longer than the payload") << QByteArray("\x01"
                                                                   "1"
                                                                   "\x01"
                                                                   "\x20"
                                                                   "ab",
                                                                   6)
                                                     << cut;
    QTest::newRow("feature not a word") << QByteArray("\x01"
                                                      "1"
                                                      "\x01"
                                                      "\x02"
                                                      "A\n"
                                                      "\x00\x01"
                                                      "b",
                                                      9)
                                        << "The peer announces a feature that is no short word";
    // The length claims 65535 bytes and three are there. The expected reason is the cut, not the
    // nickname's own bound, so the order of these two checks matters.
    QTest::newRow("nickname longer than the payload") << QByteArray("\x01"
                                                                    "1"
                                                                    "\x00"
                                                                    "\xff\xff"
                                                                    "bob",
                                                                    8)
                                                      << cut;
    // The byte c3 opens a two-byte sequence, but 28 is a plain "(" and cannot continue it.
    QTest::newRow("nickname not UTF-8") << QByteArray("\x01"
                                                      "1"
                                                      "\x00"
                                                      "\x00\x02"
                                                      "\xc3\x28",
                                                      7)
                                        << "The peer's nickname is not valid UTF-8";
    QTest::newRow("empty nickname") << QByteArray("\x01"
                                                  "1"
                                                  "\x00"
                                                  "\x00\x00",
                                                  5)
                                    << "The peer's nickname is empty, too long or holds control, "
                                       "invisible or format characters";
    QTest::newRow("line break in the nickname")
        << QByteArray("\x01"
                      "1"
                      "\x00"
                      "\x00\x03"
                      "a\nb",
                      8)
        << "The peer's nickname is empty, too long or holds control, invisible or "
           "format characters";
    // A nickname that passes for another: what cannot be seen is refused.
    const auto withNick = [](const char* utf8) {
        // Takes a C string, so the nickname ends at the first zero byte. Its size in bytes goes in
        // front, high byte first: "bob" with U+200B has 3 + 3 bytes, giving 00 06.
        const QByteArray nick(utf8);
        return QByteArray("\x01"
                          "1"
                          "\x00",
                          3) +
               char(nick.size() >> 8) + char(nick.size() & 0xFF) + nick;
    };
    const QString hidden = QStringLiteral("The peer's nickname is empty, too long or holds "
                                          "control, invisible or format characters");
    QTest::newRow("zero-width space in the nickname") << withNick("bob\u200B") << hidden;
    QTest::newRow("soft hyphen in the nickname") << withNick("bo\u00ADb") << hidden;
    QTest::newRow("right-to-left override in the nickname") << withNick("\u202Ebob") << hidden;
    QTest::newRow("joiner between letters") << withNick("b\u200Dob") << hidden;
    // Unicode classes U+3164 as a letter though it shows as blank, so a check for control and
    // format characters alone would let it pass.
    QTest::newRow("nickname of a Hangul filler") << withNick("\u3164") << hidden;
    // The length 04 01 is 1025 and that many bytes do follow, so the bound refuses this nickname
    // and not a missing end.
    QTest::newRow("nickname over 1024 bytes")
        << QByteArray("\x01"
                      "1"
                      "\x00"
                      "\x04\x01",
                      5) +
               QByteArray(1025, 'n')
        << "The peer's nickname is empty, too long or holds control, invisible or "
           "format characters";
}

// Refused with the reason; nothing is taken from a refused hello.
void tst_Frames::helloHostile() {
    QFETCH(QByteArray, payload);
    QFETCH(QString, error);
    // Filled beforehand, so that a decoder which wrote some fields before it found the fault would
    // be caught by the last comparison.
    Hello hello = BobsHello;
    QString reason;
    QVERIFY(!Frames::decodeHello(payload, &hello, &reason));
    QCOMPARE(reason, error);
    QCOMPARE(hello, BobsHello);
}

// Tries each shorter start of a valid payload, from no bytes to all but one. The nickname comes
// last and states its length, so even a single missing byte must be noticed.
void tst_Frames::helloCutAnywhere() {
    const QByteArray payload = helloPayload(BobsHello);
    for (qsizetype n = 0; n < payload.size(); ++n) {
        Hello hello;
        QString error;
        QVERIFY2(!Frames::decodeHello(payload.left(n), &hello, &error),
                 qPrintable(QStringLiteral("cut after %1 bytes").arg(n)));
        QVERIFY(!error.isEmpty());
    }
}

// A later version may add fields after the known ones; this one reads its own.
void tst_Frames::helloLeavesRoomForLaterFields() {
    Hello hello;
    QString error;
    QVERIFY2(Frames::decodeHello(helloPayload(BobsHello) + noise(300, 9), &hello, &error),
             qPrintable(error));
    QCOMPARE(hello, BobsHello);
}

void tst_Frames::helloNoiseNeverCrashes() {
    for (quint32 seed = 0; seed < 20000; ++seed) {
        QByteArray payload = noise(QRandomGenerator(seed).bounded(0, 64), seed);
        // The first byte is the version's length. Even seeds make it 0, 2, 4 or 6, for example 4
        // for seed 12; a random one would mostly claim more than the at most 63 bytes there are.
        // An empty payload has no first byte to set.
        if (seed % 2 == 0 && !payload.isEmpty())
            payload[0] = char(seed % 8); // a short version, so later fields are reached
        Hello hello;
        QString error;
        // Noise may happen to be a valid hello, so both results are allowed: an accepted one must
        // keep the bounds, a refused one must give a reason.
        if (Frames::decodeHello(payload, &hello, &error)) {
            QVERIFY(!hello.nickname.isEmpty());
            QVERIFY(hello.features.size() <= Frames::MaxFeatures);
        } else {
            QVERIFY(!error.isEmpty());
        }
    }
}

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because the class with Q_OBJECT is declared in a source file, not in a header.
QTEST_GUILESS_MAIN(tst_Frames)
#include "tst_frames.moc"
