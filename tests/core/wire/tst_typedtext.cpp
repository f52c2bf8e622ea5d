// Text as typed against text as received: tags typed into a text stay text,
// and a message that grows by late bytes reads as if it had come whole.

#include "core/channel/Receiver.h"
#include "core/wire/GrowingText.h"
#include "core/wire/Protocol.h"
#include "core/wire/TagMark.h"

#include <QTest>

namespace {

const QChar nbsp(0x00A0);

// "~" stands for a no-break space.
QString withMarks(const char* text) {
    return QString::fromLatin1(text).replace(u'~', nbsp);
}

// Every known tag with its blank, as the receiver looks for them.
bool holdsATag(const QByteArray& bytes) {
    for (const Protocol::KnownTag& known : Protocol::KnownTags) {
        if (bytes.contains(QByteArray(known.text) + ' '))
            return true;
    }
    return false;
}

// The receiver's view of one whole message: what it hands on.
struct Received {
    Protocol::Tag tag = Protocol::Tag::None;
    QByteArray rest;
    int messages = 0;
};

class OneMessage final : public Receiver::Sink {
public:
    Received got;
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override {
        got.tag = tag;
        got.rest = rest;
        ++got.messages;
    }
    void onContinued(const QByteArray&) override { ++got.messages; }
    void onFileData(const QByteArray&) override { ++got.messages; }
    void onIgnored(qint64) override { ++got.messages; }
};

Received receive(const QByteArray& wire) {
    OneMessage sink;
    Receiver receiver(sink);
    receiver.feed(wire, 0);
    receiver.flush();
    return sink.got;
}

} // namespace

class TestTypedText : public QObject {
    Q_OBJECT
private slots:
    void tagsStayText_data();
    void tagsStayText();
    void olderPeersReadTheMark();
    void growingText_data();
    void growingText();
};

void TestTypedText::tagsStayText_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("marked"); // as it goes on the wire, decoded
    QTest::newRow("plain") << "hello"
                           << "hello";
    QTest::newRow("leave and offer")
        << "to quit it sends [LEAVE] and an offer is [SENDFILE] 5_a.txt ok"
        << withMarks("to quit it sends [LEAVE]~and an offer is [SENDFILE]~5_a.txt ok");
    QTest::newRow("every tag") << "[MESSAGE] [JOIN] [LEAVE] [SENDFILE_Y] [SENDFILE_N] "
                                  "[ERR_NICKINUSE] [SENDFILE] 9_x"
                               << withMarks("[MESSAGE]~[JOIN]~[LEAVE]~[SENDFILE_Y]~[SENDFILE_N]~"
                                            "[ERR_NICKINUSE]~[SENDFILE]~9_x");
    QTest::newRow("tag at the very end") << "bye [LEAVE] " << QStringLiteral("bye [LEAVE]") + nbsp;
    QTest::newRow("tag without a blank") << "[LEAVE]x [leave] y"
                                         << "[LEAVE]x [leave] y";
    QTest::newRow("typed no-break space after a tag")
        << QStringLiteral("[LEAVE]") + nbsp + "x" << QStringLiteral("[LEAVE]") + nbsp + nbsp + "x";
    QTest::newRow("blank then no-break spaces")
        << QStringLiteral("[JOIN] ") + nbsp + nbsp + "x"
        << QStringLiteral("[JOIN]") + QString(5, nbsp) + "x";
    QTest::newRow("no-break spaces then a blank")
        << QStringLiteral("[JOIN]") + nbsp + " x" << QStringLiteral("[JOIN]") + nbsp + nbsp + " x";
    QTest::newRow("no-break space after no tag")
        << QStringLiteral("a") + nbsp + "b" << QStringLiteral("a") + nbsp + "b";
    QTest::newRow("tags back to back")
        << "[JOIN][LEAVE] x" << QStringLiteral("[JOIN][LEAVE]") + nbsp + "x";
}

void TestTypedText::tagsStayText() {
    QFETCH(QString, typed);
    QFETCH(QString, marked);
    QCOMPARE(TagMark::mark(typed), marked);
    QCOMPARE(TagMark::unmark(marked), typed);

    // As a chat message, a nickname, a leave and an offered name: one message
    // each, no tag acted on inside, read back as typed.
    const QByteArray chat = Protocol::message(typed, typed);
    QVERIFY(!holdsATag(chat.mid(10)));
    const Received message = receive(chat);
    QCOMPARE(message.messages, 1);
    QCOMPARE(message.tag, Protocol::Tag::Message);
    // The nickname ends at the first ':', which none of these texts holds.
    const Protocol::Chat read = Protocol::readMessage(message.rest);
    QCOMPARE(read.nick, typed);
    QCOMPARE(read.text, typed);

    const Received join = receive(Protocol::join(typed));
    QCOMPARE(join.messages, 1);
    QCOMPARE(Protocol::readNick(join.rest), typed);
    const Received offer = receive(Protocol::sendFile(5, typed));
    QCOMPARE(offer.messages, 1);
    QCOMPARE(Protocol::readSendFile(offer.rest).name, typed);
}

void TestTypedText::olderPeersReadTheMark() {
    // An older copy shows the mark as a no-break space; one that reads bytes as
    // Windows-1252 shows "Â" and a no-break space.
    const QByteArray wire = Protocol::message(QStringLiteral("Ann"), QStringLiteral("[LEAVE] x"));
    QCOMPARE(wire, QByteArray("[MESSAGE] Ann:[LEAVE]\xC2\xA0x"));
    QCOMPARE(QString::fromLatin1(wire.mid(14)), QStringLiteral("[LEAVE]\u00C2\u00A0x"));
}

// The text of a message whose bytes come in pieces: after every piece the
// text shown (the previous text with the change applied) is what the bytes
// so far read as, and at the end it is what was sent.
void TestTypedText::growingText_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<qsizetype>>("kept"); // characters kept at each later piece

    const QString cafe = QString::fromUtf8("caf\xC3\xA9 ok");
    QTest::newRow("plain pieces") << QList<QByteArray>{"hel", "lo ", "world"} << "hello world"
                                  << QList<qsizetype>{3, 6};
    QTest::newRow("a character cut in two")
        << QList<QByteArray>{"caf\xC3", "\xA9 ok"} << cafe << QList<qsizetype>{3};
    QTest::newRow("a four-byte character in four pieces")
        << QList<QByteArray>{"a\xF0", "\x9F", "\x98", "\x80!"}
        << QString::fromUtf8("a\xF0\x9F\x98\x80!") << QList<qsizetype>{2, 3, 1};
    QTest::newRow("not UTF-8 after all")
        << QList<QByteArray>{"caf\xC3\xA9", " \xE9t\xE9"}
        << QString::fromUtf8("caf\xC3\x83\xC2\xA9 \xC3\xA9t\xC3\xA9") << QList<qsizetype>{3};
    QTest::newRow("Windows-1252 from the start")
        << QList<QByteArray>{"\xE9t\xE9", " \x80"}
        << QString::fromUtf8("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC") << QList<qsizetype>{3};
    QTest::newRow("a tag's mark cut in two")
        << QList<QByteArray>{"[LEA", "VE]\xC2", "\xA0x"} << "[LEAVE] x" << QList<qsizetype>{4, 7};
    QTest::newRow("doubled no-break spaces in pieces")
        << QList<QByteArray>{"[JOIN]\xC2\xA0", "\xC2\xA0", "y"}
        << QStringLiteral("[JOIN]") + nbsp + "y" << QList<qsizetype>{6, 7};
    QTest::newRow("a tag's beginning that stays text")
        << QList<QByteArray>{"see [SEN", "D it"} << "see [SEND it" << QList<qsizetype>{8};
}

void TestTypedText::growingText() {
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, text);
    QFETCH(QList<qsizetype>, kept);

    GrowingText growing;
    QString shown = growing.start(pieces.first());
    QByteArray so_far = pieces.first();
    QList<qsizetype> keeps;
    for (const QByteArray& piece : pieces.mid(1)) {
        so_far += piece;
        const GrowingText::Change change = growing.append(piece);
        keeps << change.keep;
        QVERIFY(change.keep <= shown.size());
        shown = shown.left(change.keep) + change.added;
        QCOMPARE(shown, growing.text());
    }
    QCOMPARE(shown, text);
    QCOMPARE(keeps, kept);
}

QTEST_GUILESS_MAIN(TestTypedText)
#include "tst_typedtext.moc"
