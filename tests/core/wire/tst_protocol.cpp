/*
 * Pins down the bytes of the chat protocol in both directions. Messages are built as a bracketed
 * tag, one blank and a rest; on the way back split() cuts at the first blank, classify() names the
 * tag, and readMessage(), readNick() or readSendFile() takes the rest apart. TextCodec turns text
 * into UTF-8 and reads bytes as UTF-8 or, failing that, as Windows-1252. Splitting stays on raw
 * bytes, so file data can pass through it unchanged.
 */
#include "core/wire/Protocol.h"
#include "core/wire/TextCodec.h"

#include <QTest>

// Lets the enum be stored in a QVariant, which the "expected" column of classify_data() relies on.
Q_DECLARE_METATYPE(Protocol::Tag)

class TestProtocol : public QObject {
    Q_OBJECT
private slots:
    void build_data();
    void build();
    void split_data();
    void split();
    void classify_data();
    void classify();
    void readMessage_data();
    void readMessage();
    void readNick();
    void readSendFile_data();
    void readSendFile();
    void decode_data();
    void decode();
    void encodeSendsUtf8();
    void fileBytesRoundTripThroughSplit();
};

void TestProtocol::build_data() {
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("join") << Protocol::join(QStringLiteral("Ann")) << QByteArray("[JOIN] Ann");
    // Two blanks follow the tag: the first is the separator, the second belongs to the nickname.
    // Nothing is trimmed, so split() gives back " Ann B ".
    QTest::newRow("join keeps blanks")
        << Protocol::join(QStringLiteral(" Ann B ")) << QByteArray("[JOIN]  Ann B ");
    QTest::newRow("join empty nick") << Protocol::join(QString()) << QByteArray("[JOIN] ");
    // The blank is written even when nothing follows. Without it split() would find no separator
    // and return an empty tag.
    QTest::newRow("err nick in use") << Protocol::errNickInUse() << QByteArray("[ERR_NICKINUSE] ");
    QTest::newRow("message") << Protocol::message(QStringLiteral("Ann"), QStringLiteral("hi there"))
                             << QByteArray("[MESSAGE] Ann:hi there");
    QTest::newRow("message empty text")
        << Protocol::message(QStringLiteral("Ann"), QString()) << QByteArray("[MESSAGE] Ann:");
    // A colon or line break in the text needs no escaping, because the reader ends the nickname at
    // the first colon and keeps the remainder as it is.
    QTest::newRow("message with colon and line break")
        << Protocol::message(QStringLiteral("Ann"), QStringLiteral("a:b\r\nc"))
        << QByteArray("[MESSAGE] Ann:a:b\r\nc");
    QTest::newRow("leave") << Protocol::leave(QStringLiteral("Ann")) << QByteArray("[LEAVE] Ann");
    // The byte count comes first and ends at the first underscore, so the one inside "a_b.txt"
    // does no harm on reading.
    QTest::newRow("send file") << Protocol::sendFile(500, QStringLiteral("a_b.txt"))
                               << QByteArray("[SENDFILE] 500_a_b.txt");
    QTest::newRow("send empty file")
        << Protocol::sendFile(0, QStringLiteral("e")) << QByteArray("[SENDFILE] 0_e");
    // 5000000000 is beyond 32 bits, so the count has to stay a qint64 all the way into the text.
    QTest::newRow("send large file")
        << Protocol::sendFile(Q_INT64_C(5000000000), QStringLiteral("big.iso"))
        << QByteArray("[SENDFILE] 5000000000_big.iso");
    QTest::newRow("yes") << Protocol::sendFileYes() << QByteArray("[SENDFILE_Y] ");
    QTest::newRow("no") << Protocol::sendFileNo() << QByteArray("[SENDFILE_N] ");
    QTest::newRow("non-ascii nick is UTF-8")
        << Protocol::message(QStringLiteral("Jos\u00e9"), QStringLiteral("\u20ac"))
        << QByteArray("[MESSAGE] Jos\xc3\xa9:\xe2\x82\xac");
}

void TestProtocol::build() {
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

void TestProtocol::split_data() {
    QTest::addColumn<QByteArray>("chunk");
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<bool>("hasBlank");

    QTest::newRow("message") << QByteArray("[MESSAGE] Ann:hi there") << QByteArray("[MESSAGE]")
                             << QByteArray("Ann:hi there") << true;
    QTest::newRow("empty rest") << QByteArray("[SENDFILE_Y] ") << QByteArray("[SENDFILE_Y]")
                                << QByteArray() << true;
    QTest::newRow("only the first blank splits")
        << QByteArray("[JOIN] a b  c ") << QByteArray("[JOIN]") << QByteArray("a b  c ") << true;
    // The blank at position 0 is the separator, so the tag is empty and the real tag ends up in
    // the rest. split() does not skip leading blanks.
    QTest::newRow("leading blank gives empty tag")
        << QByteArray(" [MESSAGE] x") << QByteArray() << QByteArray("[MESSAGE] x") << true;
    // Without a blank the whole chunk is the rest, even if it looks like a tag. hasBlank tells
    // this apart from an empty tag before a leading blank.
    QTest::newRow("no blank") << QByteArray("[LEAVE]") << QByteArray() << QByteArray("[LEAVE]")
                              << false;
    QTest::newRow("empty chunk") << QByteArray() << QByteArray() << QByteArray() << false;
    // The lengths 5 and 3 are given because a QByteArray made from a plain literal would end at
    // the leading NUL.
    QTest::newRow("binary with NUL before blank")
        << QByteArray("\x00\xff\x01 z", 5) << QByteArray("\x00\xff\x01", 3) << QByteArray("z")
        << true;
}

void TestProtocol::split() {
    QFETCH(QByteArray, chunk);
    const Protocol::Split s = Protocol::split(chunk);
    QTEST(s.tag, "tag");
    QTEST(s.rest, "rest");
    QTEST(s.hasBlank, "hasBlank");
}

void TestProtocol::classify_data() {
    QTest::addColumn<QByteArray>("tag");
    QTest::addColumn<Protocol::Tag>("expected");

    QTest::newRow("message") << QByteArray("[MESSAGE]") << Protocol::Tag::Message;
    QTest::newRow("join") << QByteArray("[JOIN]") << Protocol::Tag::Join;
    QTest::newRow("leave") << QByteArray("[LEAVE]") << Protocol::Tag::Leave;
    QTest::newRow("nick in use") << QByteArray("[ERR_NICKINUSE]") << Protocol::Tag::ErrNickInUse;
    QTest::newRow("send file") << QByteArray("[SENDFILE]") << Protocol::Tag::SendFile;
    QTest::newRow("yes") << QByteArray("[SENDFILE_Y]") << Protocol::Tag::SendFileYes;
    QTest::newRow("no") << QByteArray("[SENDFILE_N]") << Protocol::Tag::SendFileNo;
    // A tag must match byte for byte: neither case, a missing bracket nor an extra letter is
    // forgiven.
    QTest::newRow("other case is no tag") << QByteArray("[message]") << Protocol::Tag::None;
    QTest::newRow("prefix is no tag") << QByteArray("[MESSAGE") << Protocol::Tag::None;
    QTest::newRow("longer is no tag") << QByteArray("[MESSAGE]x") << Protocol::Tag::None;
    QTest::newRow("empty") << QByteArray() << Protocol::Tag::None;
}

void TestProtocol::classify() {
    QFETCH(QByteArray, tag);
    QFETCH(Protocol::Tag, expected);
    QCOMPARE(Protocol::classify(tag), expected);
    // tagText() must be the inverse of classify() for the known tags. None is left out, as many
    // different byte strings lead to it.
    if (expected != Protocol::Tag::None)
        QCOMPARE(Protocol::tagText(expected), tag);
}

void TestProtocol::readMessage_data() {
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<QString>("nick");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("hasColon");

    QTest::newRow("plain") << QByteArray("Ann:hello") << "Ann"
                           << "hello" << true;
    // "Ann:a:b: c" is cut once, after Ann; later colons and the blank stay in the text. A nickname
    // holding a colon would therefore be cut short.
    QTest::newRow("first colon ends the nick") << QByteArray("Ann:a:b: c") << "Ann"
                                               << "a:b: c" << true;
    QTest::newRow("empty text") << QByteArray("Ann:") << "Ann"
                                << "" << true;
    QTest::newRow("empty nick") << QByteArray(":hi") << ""
                                << "hi" << true;
    QTest::newRow("line breaks kept") << QByteArray("Ann:one\r\ntwo") << "Ann"
                                      << "one\r\ntwo" << true;
    // Without a colon everything becomes the nickname and the text is empty. hasColon is what
    // tells this from "Ann:", where the text is empty too.
    QTest::newRow("no colon") << QByteArray("Ann hi") << "Ann hi"
                              << "" << false;
    QTest::newRow("markup stays text") << QByteArray("Eve:<b>x</b>") << "Eve"
                                       << "<b>x</b>" << true;
}

void TestProtocol::readMessage() {
    QFETCH(QByteArray, rest);
    const Protocol::Chat chat = Protocol::readMessage(rest);
    QTEST(chat.nick, "nick");
    QTEST(chat.text, "text");
    QTEST(chat.hasColon, "hasColon");
}

void TestProtocol::readNick() {
    QCOMPARE(Protocol::readNick(" Ann: x "), QStringLiteral(" Ann: x "));
    // The rest is taken whole as a nickname: a tag or colon inside it is not read a second time.
    QCOMPARE(Protocol::readNick("[MESSAGE] Bob:hi"), QStringLiteral("[MESSAGE] Bob:hi"));
    QCOMPARE(Protocol::readNick(QByteArray()), QString());
}

void TestProtocol::readSendFile_data() {
    QTest::addColumn<QByteArray>("rest");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << QByteArray("500_a.txt") << true << qint64(500) << "a.txt";
    QTest::newRow("name with underscores")
        << QByteArray("12_my_file_v2.txt") << true << qint64(12) << "my_file_v2.txt";
    QTest::newRow("empty file") << QByteArray("0_e.bin") << true << qint64(0) << "e.bin";
    // A missing name does not make the offer invalid; valid() depends on the count here.
    QTest::newRow("empty name") << QByteArray("7_") << true << qint64(7) << "";
    QTest::newRow("beyond 32 bits")
        << QByteArray("4294967296_big") << true << qint64(Q_INT64_C(4294967296)) << "big";
    // The largest qint64 is still accepted. One more, in the next row, must give -1 and not wrap
    // round to a negative count.
    QTest::newRow("largest") << QByteArray("9223372036854775807_x") << true
                             << std::numeric_limits<qint64>::max() << "x";
    QTest::newRow("overflow") << QByteArray("9223372036854775808_x") << false << qint64(-1) << "x";
    QTest::newRow("twenty digits")
        << QByteArray("99999999999999999999_x") << false << qint64(-1) << "x";
    // The number would itself parse as -1, the same value that marks an unreadable count, so
    // either way the offer is not valid.
    QTest::newRow("negative") << QByteArray("-1_x") << false << qint64(-1) << "x";
    // Only digits may stand before the underscore: a plus sign or a leading blank, which Qt's
    // number conversions let pass, makes the count unreadable.
    QTest::newRow("plus sign") << QByteArray("+5_x") << false << qint64(-1) << "x";
    QTest::newRow("leading blank") << QByteArray(" 5_x") << false << qint64(-1) << "x";
    QTest::newRow("letters") << QByteArray("12abc_x") << false << qint64(-1) << "x";
    QTest::newRow("empty count") << QByteArray("_x") << false << qint64(-1) << "x";
    // 500 is a good number, but without the underscore there is no telling where the count ends,
    // so it is refused and the name stays empty.
    QTest::newRow("no underscore") << QByteArray("500") << false << qint64(-1) << "";
}

void TestProtocol::readSendFile() {
    QFETCH(QByteArray, rest);
    const Protocol::Offer offer = Protocol::readSendFile(rest);
    QTEST(offer.valid(), "valid");
    QTEST(offer.count, "count");
    // The name is compared for refused offers too: a bad count such as "12abc" still leaves "x"
    // readable.
    QTEST(offer.name, "name");
}

void TestProtocol::decode_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");

    QTest::newRow("ascii") << QByteArray("hello") << QStringLiteral("hello");
    QTest::newRow("utf-8") << QByteArray("Jos\xc3\xa9 \xe2\x82\xac")
                           << QStringLiteral("Jos\u00e9 \u20ac");
    // In UTF-8 the byte E9 opens a three-byte character. Nothing follows it here, so the text is
    // not valid UTF-8 and is read as Windows-1252.
    QTest::newRow("windows-1252 latin") << QByteArray("Jos\xe9") << QStringLiteral("Jos\u00e9");
    QTest::newRow("windows-1252 euro and quotes")
        << QByteArray("\x80 \x93q\x94 \x85") << QStringLiteral("\u20ac \u201cq\u201d \u2026");
    // Windows-1252 assigns no character to 0x81. It becomes U+0081 instead of being lost or
    // replaced.
    QTest::newRow("windows-1252 undefined byte stays")
        << QByteArray("a\x81z") << QStringLiteral("a\u0081z");
    // A character cut off at the end also fails as UTF-8, so C3 is read on its own. Text decoded
    // piece by piece can therefore differ from the same bytes decoded whole.
    QTest::newRow("truncated utf-8 falls back")
        << QByteArray("ab\xc3") << QStringLiteral("ab\u00c3");
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids. It must not come out as a slash,
    // so both bytes are read singly.
    QTest::newRow("overlong utf-8 falls back")
        << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("NUL kept") << QByteArray("a\0b", 3)
                              << QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b"));
}

void TestProtocol::decode() {
    QFETCH(QByteArray, bytes);
    QTEST(TextCodec::decode(bytes), "text");
}

void TestProtocol::encodeSendsUtf8() {
    // One character each of two, three and four UTF-8 bytes; the last is a surrogate pair in the
    // QString and has to be encoded as one character.
    const QString text = QStringLiteral("\u00e9\u4e2d\U0001F600");
    QCOMPARE(TextCodec::encode(text), text.toUtf8());
    QCOMPARE(TextCodec::decode(TextCodec::encode(text)), text);
}

void TestProtocol::fileBytesRoundTripThroughSplit() {
    // Splitting never decodes: every byte value survives in the rest.
    QByteArray bytes;
    // The counter is an int because a char could not reach 256 and the loop would not end as
    // meant.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    // The 256 values include the blank 0x20, but the one after X comes first, so the cut falls
    // there and the later one stays in the rest.
    const QByteArray chunk = QByteArray("X ") + bytes;
    const Protocol::Split s = Protocol::split(chunk);
    QCOMPARE(s.tag, QByteArray("X"));
    QCOMPARE(s.rest, bytes);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
