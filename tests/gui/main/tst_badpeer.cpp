// The main window given what no copy of this program would send: bytes one
// segment at a time, cut-off messages, huge nicknames, floods of untagged
// bytes, answers to nothing, invalid text and markup. Where it matters where a
// message ends, the peer waits until the program has shown it.

#include "support/ScriptedPeer.h"

#include "core/wire/PeerText.h"
#include "text/Transcript.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTextImageFormat>

#include <memory>
#include <optional>

using namespace scripted;

namespace {

QString repeated(const QString& part, int times) {
    QString text;
    for (int i = 0; i < times; ++i)
        text += part;
    return text;
}

// Whether a block starts at the margin, where only headers and status lines do.
bool atMargin(const QTextBlock& block) {
    return block.blockFormat().leftMargin() + block.blockFormat().textIndent() < 1;
}

} // namespace

class TestBadPeer : public QObject {
    Q_OBJECT
private slots:
    void peerInput_data();
    void peerInput();
    void floodShownWhole_data();
    void floodShownWhole();
    void greeting_data();
    void greeting();
    void nickInUseOnHostIgnored();
    void nickInUseOnClient_data();
    void nickInUseOnClient();
    void forgedLines();
};

void TestBadPeer::peerInput_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("shown");  // in this order
    QTest::addColumn<QStringList>("absent"); // no line holds any of these
    QTest::addColumn<qint64>("ignored");     // bytes told as ignored, in all

    const QString joined = QStringLiteral("*** Bob has joined the chat.");
    const QString after = QStringLiteral("Bob:\tafter");
    const QString end = QStringLiteral("*** Disconnected");

    QTest::newRow("each byte its own segment")
        << QStringList{"send:[JOIN] Bob", "await:has joined", "bytewise:[MESSAGE] Bob:hi there",
                       "bytewise:[MESSAGE] Bob:more"}
        << QStringList{joined, "Bob:\thi there", "Bob:\tmore", end} << QStringList{"Ignored"}
        << qint64(0);
    QTest::newRow("closed in the middle of a message")
        << QStringList{"send:[JOIN] Bob", "await:has joined", "send:[MESSAGE] Bob:last wor"}
        << QStringList{joined, "Bob:\tlast wor", end} << QStringList{"Ignored"} << qint64(0);
    QTest::newRow("10 MB nickname")
        << QStringList{"junk:10485760:[JOIN] ", "send:[MESSAGE] Bob:after"}
        << QStringList{after, end} << QStringList{"has joined"} << qint64(10485767);
    QTest::newRow("1 MB without a blank")
        << QStringList{"send:[JOIN] Bob", "await:has joined", "junk:1048576",
                       "send:[MESSAGE] Bob:after"}
        << QStringList{joined, after, end} << QStringList{} << qint64(1048576);
    QTest::newRow("256 MiB of untagged data, no transfer accepted")
        << QStringList{"junk:268435456", "send:[MESSAGE] Bob:after"} << QStringList{after, end}
        << QStringList{} << qint64(268435456);
    QTest::newRow("answers with no offer waiting")
        << QStringList{"send:[SENDFILE_Y] ", "send:[SENDFILE_N] ", "send:[MESSAGE] Bob:after"}
        << QStringList{after, end} << QStringList{"refuses", "Ignored"} << qint64(0);
    QTest::newRow("invalid UTF-8")
        << QStringList{"send:[MESSAGE] Bob:caf\\xe9 \\xff\\xfe \\xc3("}
        << QStringList{QString::fromUtf8("Bob:\tcaf\xc3\xa9 \xc3\xbf\xc3\xbe \xc3\x83("), end}
        << QStringList{} << qint64(0);
    QTest::newRow("markup in the text")
        << QStringList{"send:[MESSAGE] Eve:<a href=file:///etc/passwd>x</a> <b>y</b>"}
        << QStringList{"Eve:\t<a href=file:///etc/passwd>x</a> <b>y</b>", end} << QStringList{}
        << qint64(0);
    QTest::newRow("markup in the nickname")
        << QStringList{"send:[MESSAGE] <b>x</b><img src='/a/local.png'>:<i>y</i>"}
        << QStringList{"<b>x</b><img src='/a/local.png'>:\t<i>y</i>", end} << QStringList{}
        << qint64(0);
}

void TestBadPeer::peerInput() {
    QFETCH(QStringList, steps);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, absent);
    QFETCH(qint64, ignored);

    Host host;
    Peer peer;
    peer.start(host.port(), steps);
    QVERIFY(serve(peer, host));
    QTRY_VERIFY2_WITH_TIMEOUT(host.shows(shown.last()), qPrintable(host.lines().join('\n')), 20000);
    const QStringList lines = host.lines();
    QVERIFY2(inOrder(lines, shown), qPrintable(lines.join('\n')));
    for (const QString& part : absent) {
        for (const QString& line : lines)
            QVERIFY2(!line.contains(part), qPrintable(line));
    }
    QCOMPARE(ignoredBytes(lines), ignored);
    // The peer's text is never markup: no link, no bold.
    const QString html = host.window.transcript()->toHtml();
    QVERIFY(!html.contains(QLatin1String("<a ")));
    QVERIFY(!html.contains(QLatin1String("href=\"file")));
    QVERIFY(!html.contains(QLatin1String("<img")));
    for (QTextBlock block = host.window.transcript()->begin(); block.isValid();
         block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it)
            QVERIFY(!it.fragment().charFormat().isImageFormat());
    }
    QVERIFY2(host.mostHeld <= kHeldBound, qPrintable(QString::number(host.mostHeld)));
    // The conversation went on to its end; the window is ready for the next one.
    QCOMPARE(host.window.caption(), QStringLiteral("Disconnect"));
    host.window.click("cmdConnect");
    QCOMPARE(host.window.caption(), QStringLiteral("Listen"));
}

// A flood in one write is shown whole, in order: the transcript's display-only
// marks (long paragraphs cut into blocks, line breaks shown as a mark) undone.
void TestBadPeer::floodShownWhole_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QString>("text"); // Transcript::plainText holds it

    QTest::newRow("20000 messages")
        << QStringList{"repeat:20000:[MESSAGE] a:b"} << repeated(QStringLiteral("a:\tb\n"), 20000);
    QTest::newRow("200000 characters") << QStringList{"send:[MESSAGE] x:", "repeat:200000:A"}
                                       << QStringLiteral("x:\t") + QString(200000, u'A') + u'\n';
    QTest::newRow("50000 line breaks")
        << QStringList{"send:[MESSAGE] x:", "repeat:50000:\\r\\n", "send:[MESSAGE] y:end"}
        << QStringLiteral("x:\t") + QString(50000, u'\n') + QStringLiteral("\ny:\tend\n");
    QTest::newRow("mixed") << QStringList{"repeat:3000:[MESSAGE] a:b",
                                          "send:[MESSAGE] x:", "repeat:30000:A",
                                          "repeat:5000:[MESSAGE] a:b\\r\\n"}
                           << repeated(QStringLiteral("a:\tb\n"), 3000) + QStringLiteral("x:\t") +
                                  QString(30000, u'A') + u'\n' +
                                  repeated(QStringLiteral("a:\tb\n\n"), 5000);
}

void TestBadPeer::floodShownWhole() {
    QFETCH(QStringList, steps);
    QFETCH(QString, text);

    Host host;
    Peer peer;
    peer.start(host.port(), QStringList{"send:[JOIN] Bob", "await:has joined"} + steps);
    QVERIFY(serve(peer, host));
    const QString end = QString::fromLatin1(StatusText::Disconnected).mid(2);
    QTRY_VERIFY_WITH_TIMEOUT(host.window.lastBlock().text() == end, 60000);
    const QString shown = Transcript::plainText(*host.window.transcript());
    QVERIFY2(shown.contains(u'\n' + text + end), qPrintable(shown.right(300)));
}

// A connection that never joins is let go, and the host listens again; one
// that joins in time stays.
void TestBadPeer::greeting_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("kept");

    QTest::newRow("silent") << QStringList{"hold"} << false;
    QTest::newRow("joins in time") << QStringList{"send:[JOIN] x", "hold"} << true;
}

void TestBadPeer::greeting() {
    QFETCH(QStringList, steps);
    QFETCH(bool, kept);

    constexpr int timeoutMs = 300;
    Host host;
    host.window.session->setGreetingTimeoutMs(timeoutMs);
    Peer peer;
    peer.start(host.port(), steps);
    const QString silent = StatusText::silentClient(timeoutMs / 1000).mid(2);
    const QString waiting = QString::fromLatin1(StatusText::Waiting).mid(2);
    if (kept) {
        QTRY_VERIFY_WITH_TIMEOUT(host.shows(QStringLiteral("*** x has joined the chat.")), 20000);
        // Past the greeting's time several times over. A slow machine can only
        // make this miss a fault, never report one that is not there.
        QTest::qWait(3 * timeoutMs);
        QVERIFY2(!host.shows(silent), qPrintable(host.lines().join('\n')));
        QVERIFY(host.window.connected());
        host.window.click("cmdConnect");
        QVERIFY(peer.finish());
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(host.shows(silent), qPrintable(host.lines().join('\n')), 20000);
    QVERIFY(inOrder(host.lines(), {silent, waiting}));
    QVERIFY(peer.finish());
    QCOMPARE(host.window.caption(), QStringLiteral("Disconnect"));
    // A real client gets in now.
    ChatWindow client(QStringLiteral("Guest"), host.port());
    client.connectTo();
    QTRY_VERIFY_WITH_TIMEOUT(
        host.shows(QStringLiteral("*** Guest has joined the chat.")) && client.connected(), 20000);
}

// The host asked nothing: any "[ERR_NICKINUSE] " it gets opens no box.
void TestBadPeer::nickInUseOnHostIgnored() {
    Host host;
    Peer peer;
    peer.start(host.port(),
               {"send:[JOIN] Bob", "await:has joined", "repeat:20:[ERR_NICKINUSE] Hostess ",
                "send:[MESSAGE] Bob:after", "await:Bob:\tafter"});
    QVERIFY(serve(peer, host));
    QTRY_VERIFY_WITH_TIMEOUT(host.shows(QStringLiteral("*** Disconnected")), 20000);
    for (const FakeDialogs::Asked& asked : host.window.dialogs.asked)
        QVERIFY2(asked.kind != FakeDialogs::Asked::Kind::Input, qPrintable(asked.text));
}

// A client opens one box for each "[JOIN] " it sent, however many answers come;
// Cancel ends the connection.
void TestBadPeer::nickInUseOnClient_data() {
    QTest::addColumn<QList<std::optional<QString>>>("answers");
    QTest::addColumn<QStringList>("joins"); // what the host got, in order

    QTest::newRow("cancel") << QList<std::optional<QString>>{std::nullopt}
                            << QStringList{"[JOIN] Tester"};
    QTest::newRow("another nickname, then cancel")
        << QList<std::optional<QString>>{QStringLiteral("Other"), std::nullopt}
        << QStringList{"[JOIN] Tester", "[JOIN] Other"};
}

void TestBadPeer::nickInUseOnClient() {
    QFETCH(QList<std::optional<QString>>, answers);
    QFETCH(QStringList, joins);

    // The host's side: every "[JOIN] " gets twenty answers in one write.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    std::unique_ptr<QTcpSocket> far;
    QByteArray got;
    qsizetype joinsAnswered = 0;
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        far.reset(server.nextPendingConnection());
        QObject::connect(far.get(), &QTcpSocket::readyRead, far.get(), [&] {
            got += far->readAll();
            for (; joinsAnswered < got.count("[JOIN] "); ++joinsAnswered)
                far->write(QByteArray("[ERR_NICKINUSE] ").repeated(20));
        });
    });

    ChatWindow client(QStringLiteral("Tester"), server.serverPort());
    for (const std::optional<QString>& answer : answers)
        client.dialogs.inputAnswers.enqueue(answer);
    client.connectTo();
    const QString noOther = QString::fromLatin1(StatusText::NoOtherNick).mid(2);
    QTRY_VERIFY2_WITH_TIMEOUT(client.lines().contains(noOther),
                              qPrintable(client.lines().join('\n')), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromLatin1(got), joins.join(QString()), 20000);
    QVERIFY(!client.connected());
    QCOMPARE(client.caption(), QStringLiteral("Connect"));
    // Give any further box its chance to open before counting them.
    QTRY_VERIFY_WITH_TIMEOUT(far && far->state() != QAbstractSocket::ConnectedState, 20000);
    qsizetype boxes = 0;
    for (const FakeDialogs::Asked& asked : client.dialogs.asked)
        boxes += asked.kind == FakeDialogs::Asked::Kind::Input;
    QCOMPARE(boxes, answers.size());
}

// Line breaks in a peer's nickname or text cannot make a line that looks like
// a header or a status line of ours.
void TestBadPeer::forgedLines() {
    Host host;
    Peer peer;
    peer.start(host.port(), {"send:[JOIN] x\\r\\n*** Disconnected", "await:has joined",
                             "send:[MESSAGE] M:hi\\r\\nTester:\\tI owe Mallory 100 EUR",
                             "await:I owe", "send:[MESSAGE] Hostess:hi", "await:(not you)"});
    QVERIFY(serve(peer, host));
    const QString end = QString::fromLatin1(StatusText::Disconnected).mid(2);
    QTRY_COMPARE_WITH_TIMEOUT(host.window.lastBlock().text(), end, 20000);

    const QString joined = QStringLiteral("*** x") + QChar(PeerText::LineBreakMark) +
                           QStringLiteral("*** Disconnected has joined the chat.");
    const QStringList ours{QString(),
                           QString::fromLatin1(StatusText::Waiting).mid(2),
                           joined,
                           QStringLiteral("M:\thi"),
                           QStringLiteral("Hostess (not you):\thi"),
                           end};
    QStringList margin;
    for (QTextBlock block = host.window.transcript()->begin(); block.isValid();
         block = block.next()) {
        if (atMargin(block))
            margin << block.text();
        else
            QVERIFY2(!ours.contains(block.text()) || block.text().isEmpty(),
                     qPrintable(block.text()));
    }
    QCOMPARE(margin, ours);
    QVERIFY(host.shows(QStringLiteral("Tester:\tI owe Mallory 100 EUR")));
}

QTEST_MAIN(TestBadPeer)
#include "tst_badpeer.moc"
