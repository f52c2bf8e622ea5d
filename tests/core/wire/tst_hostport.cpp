// The address box's text read as where to connect.

#include "core/wire/HostPort.h"

#include <QTest>

// Each row of parse_data() runs parse() once: it gives the typed text, whether that can be read,
// and the host and port expected from it.
class TestHostPort : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
};

void TestHostPort::parse_data() {
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    const auto row = [](const char* name, const char* typed, const char* host, int port) {
        QTest::newRow(name) << QString::fromUtf8(typed) << true << QString::fromUtf8(host) << port;
    };
    const auto bad = [](const char* name, const char* typed) {
        QTest::newRow(name) << QString::fromUtf8(typed) << false << QString() << 0;
    };
    // Without a port: the default one.
    row("bare IPv4", "192.0.2.7", "192.0.2.7", 1300);
    row("bare name", "ann.example.org", "ann.example.org", 1300);
    row("blanks around", "  192.0.2.7 \t", "192.0.2.7", 1300);
    row("bare IPv6 stays an address", "2001:db8::5", "2001:db8::5", 1300);
    // Without brackets, several colons mean one IPv6 address, so ":1300" is not cut off. The
    // expected port equals the default, so it is the host column that shows a wrong split.
    row("bare IPv6 whose last group looks like a port", "2001:db8::1:1300", "2001:db8::1:1300",
        1300);
    row("bare IPv6 with a scope", "fe80::1%eth0", "fe80::1%eth0", 1300);
    row("IPv6 in brackets, no port", "[2001:db8::5]", "2001:db8::5", 1300);
    // With the port the router opened.
    row("IPv4 and port", "203.0.113.5:40123", "203.0.113.5", 40123);
    row("name and port", "ann.example.org:1301", "ann.example.org", 1301);
    row("IPv6 in brackets and port", "[2001:db8::5]:40123", "2001:db8::5", 40123);
    row("highest port", "192.0.2.7:65535", "192.0.2.7", 65535);
    row("leading zeros", "192.0.2.7:01300", "192.0.2.7", 1300);
    // Nothing to connect to.
    bad("empty", "");
    bad("blanks only", "   ");
    bad("port without a host", ":1300");
    bad("host with an empty port", "192.0.2.7:");
    bad("port zero", "192.0.2.7:0");
    // 65535 is the largest value a quint16 holds. 65536 narrowed to it would become 0, so the
    // range has to be judged on the wider number.
    bad("port too large", "192.0.2.7:65536");
    bad("port far too large", "192.0.2.7:99999999999");
    bad("port not a number", "192.0.2.7:http");
    // Qt's number conversions accept a leading plus and skip blanks around a number, so this row
    // and the next need a stricter check than such a conversion.
    bad("port with a sign", "192.0.2.7:+80");
    bad("port with blanks inside", "192.0.2.7: 80");
    bad("unclosed bracket", "[2001:db8::5:1300");
    bad("empty brackets", "[]:1300");
    bad("text after the bracket", "[2001:db8::5]1300");
    bad("bracket without its opening", "2001:db8::5]:1300");
    bad("brackets with an empty port", "[2001:db8::5]:");
}

void TestHostPort::parse() {
    QFETCH(QString, typed);
    QFETCH(bool, valid);
    QFETCH(QString, host);
    QFETCH(int, port);
    // 1300 is the default that the rows without a port expect; change both together.
    const std::optional<HostPort> read = parseHostPort(typed, 1300);
    QCOMPARE(read.has_value(), valid);
    // An empty optional must not be dereferenced, so the filler host and port of a bad row are not
    // compared.
    if (valid)
        QCOMPARE(*read, (HostPort{host, quint16(port)}));
}

QTEST_APPLESS_MAIN(TestHostPort)
#include "tst_hostport.moc"
