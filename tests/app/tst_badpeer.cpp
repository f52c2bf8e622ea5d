// The main window given what no copy of this program would send: bytes one
// segment at a time, cut-off messages, huge nicknames, floods of untagged
// bytes, answers to nothing, invalid text and markup. Where it matters where a
// message ends, the peer waits until the program has shown it.

#include "support/ScriptedPeer.h"

using namespace scripted;

class TestBadPeer : public QObject {
    Q_OBJECT
private slots:
    void peerInput_data();
    void peerInput();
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
    QVERIFY2(host.mostHeld <= kHeldBound, qPrintable(QString::number(host.mostHeld)));
    // The conversation went on to its end; the window is ready for the next one.
    QCOMPARE(host.window.caption(), QStringLiteral("Disconnect"));
    host.window.click("cmdConnect");
    QCOMPARE(host.window.caption(), QStringLiteral("Listen"));
}

QTEST_MAIN(TestBadPeer)
#include "tst_badpeer.moc"
