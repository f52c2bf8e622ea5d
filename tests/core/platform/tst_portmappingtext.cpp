// The transcript's line for each thing the router can say.

#include "core/platform/PortMappingText.h"

#include <QTest>

// Pins the exact wording portMappingText gives for a PortMapping, one table row per outcome. Qt
// Test runs text_data first to fill the table, then calls text once for each row. Each row pairs a
// PortMapping built by the mapping helper with the full sentence expected, so a change to a single
// character of the wording fails here. No router or network is involved, since the outcomes are
// plain values.
class TestPortMappingText : public QObject {
    Q_OBJECT
private slots:
    // Qt Test finds this by its name, the test's name plus _data, so the two slots must be renamed
    // together.
    void text_data();
    void text();
};

namespace {

// The last two parameters default to empty, so a row names a reason or IPv6 addresses only when
// its sentence depends on them.
PortMapping mapping(PortMapping::Kind kind, quint16 local, const QString& address, quint16 outside,
                    const QString& reason = {}, const QStringList& ipv6 = {}) {
    PortMapping m;
    m.kind = kind;
    m.localPort = local;
    m.outsideAddress = address;
    m.outsidePort = outside;
    m.reason = reason;
    m.globalIpv6 = ipv6;
    return m;
}

} // namespace

void TestPortMappingText::text_data() {
    using Kind = PortMapping::Kind;
    // Each row must stream its values in this column order and with these types; text() fetches
    // them by the same names.
    QTest::addColumn<PortMapping>("mapping");
    QTest::addColumn<QString>("expected");
    const QString ip = QStringLiteral("203.0.113.5");
    QTest::newRow("mapped, same port")
        << mapping(Kind::Mapped, 1300, ip, 1300)
        << QStringLiteral("*** People outside your network can connect to 203.0.113.5");
    // Outside port 40123 differs from local port 1300, so the address carries ":40123"; the row
    // above, with 1300 on both sides, shows the address alone.
    QTest::newRow("mapped, the router chose another port")
        << mapping(Kind::Mapped, 1300, ip, 40123)
        << QStringLiteral("*** People outside your network can connect to 203.0.113.5:40123");
    // Both ports appear: 1300 as the one taken, 1301 as the one opened and again after the
    // address.
    QTest::newRow("port taken")
        << mapping(Kind::PortTaken, 1300, ip, 1301)
        << QStringLiteral("*** Port 1300 on your router is taken by another computer or program, "
                          "so the router opened port 1301 instead. People outside your network "
                          "can connect to 203.0.113.5:1301");
    // Outside port 0 goes with an outcome where nothing was opened, and the sentence names no
    // port.
    QTest::newRow("private outside, no IPv6")
        << mapping(Kind::PrivateOutside, 1300, QStringLiteral("100.64.7.9"), 0)
        << QStringLiteral("*** People outside your network cannot reach this computer: your "
                          "router's own outside address, 100.64.7.9, is a private one (your "
                          "provider shares one address among many homes, or a second router "
                          "stands in front of yours), so no port can be opened. Let the other "
                          "person host, and connect to them.");
    // The bare {} fills the reason so that the IPv6 list can follow it. The addresses come out in
    // list order, joined by a comma and a space, and the closing advice changes to offer them.
    QTest::newRow("private outside, global IPv6 listed")
        << mapping(Kind::PrivateOutside, 1300, QStringLiteral("192.168.0.2"), 0, {},
                   {QStringLiteral("2001:db8::5"), QStringLiteral("2001:db8:1::7")})
        << QStringLiteral("*** People outside your network cannot reach this computer: your "
                          "router's own outside address, 192.168.0.2, is a private one (your "
                          "provider shares one address among many homes, or a second router "
                          "stands in front of yours), so no port can be opened. Let the other "
                          "person host, or, if they have IPv6 too, let them connect to this "
                          "computer's IPv6 address: 2001:db8::5, 2001:db8:1::7");
    // With no address to quote, the clause about the router is reworded instead of leaving a gap
    // between the commas.
    QTest::newRow("private outside, address unknown")
        << mapping(Kind::PrivateOutside, 1300, {}, 0)
        << QStringLiteral("*** People outside your network cannot reach this computer: your "
                          "router has no public address of its own (your provider shares one "
                          "address among many homes, or a second router stands in front of "
                          "yours), so no port can be opened. Let the other person host, and "
                          "connect to them.");
    // Local port 1400 instead of 1300 shows that both mentions of the port follow localPort.
    QTest::newRow("no router, another local port")
        << mapping(Kind::NoRouter, 1400, {}, 0)
        << QStringLiteral("*** No router answered the request to open port 1400, so people "
                          "outside your network may not reach this computer. To be reached "
                          "from outside, forward TCP port 1400 to this computer in your "
                          "router's settings, or let the other person host and connect to "
                          "them.");
    // The reason is quoted unchanged in the parentheses, while the outside address, though set,
    // stays out of the sentence.
    QTest::newRow("refused with the router's reason")
        << mapping(Kind::Refused, 1300, ip, 0, QStringLiteral("UPnP 606 Action not authorized"))
        << QStringLiteral("*** Your router refused to open port 1300 (UPnP 606 Action not "
                          "authorized). To be reached from outside, forward TCP port 1300 to "
                          "this computer in your router's settings, or let the other person "
                          "host and connect to them.");
    // An empty reason becomes "it gave no reason", so the parentheses are never empty.
    QTest::newRow("refused without a reason")
        << mapping(Kind::Refused, 1300, {}, 0)
        << QStringLiteral("*** Your router refused to open port 1300 (it gave no reason). To be "
                          "reached from outside, forward TCP port 1300 to this computer in your "
                          "router's settings, or let the other person host and connect to "
                          "them.");
}

void TestPortMappingText::text() {
    // This declares a local variable that hides the mapping() helper inside this function.
    QFETCH(PortMapping, mapping);
    QFETCH(QString, expected);
    QCOMPARE(portMappingText(mapping), expected);
}

// The guiless main creates a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TestPortMappingText)
#include "tst_portmappingtext.moc"
