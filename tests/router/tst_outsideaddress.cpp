// Which outside addresses of a router people on the internet can reach.

#include "router/RouterPortMapper.h"

#include <QTest>

// Feeds addresses as text to the static RouterPortMapper::isPrivateOutside and compares its answer
// with the flag in the same row, where true means that people on the internet cannot reach it.
// Several rows sit on both sides of a range's edge, so a prefix taken too wide or too narrow fails
// under its own name. Text that is no IPv4 address, be it empty, a host name or IPv6, must count
// as unreachable too.
class TestOutsideAddress : public QObject {
    Q_OBJECT
private slots:
    void privateOutside_data();
    void privateOutside();
};

void TestOutsideAddress::privateOutside_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("unreachable");
    QTest::newRow("public") << "11.22.33.44" << false;
    QTest::newRow("public, just below 10/8") << "9.255.255.255" << false;
    QTest::newRow("10/8") << "10.0.0.1" << true;
    QTest::newRow("172.16/12, first") << "172.16.0.1" << true;
    QTest::newRow("172.16/12, last") << "172.31.255.254" << true;
    QTest::newRow("172.32, public") << "172.32.0.1" << false;
    QTest::newRow("192.168/16") << "192.168.1.1" << true;
    // A /10 fixes the top two bits of the second byte, so 64 to 127 are inside, while 63 and 128
    // are public.
    QTest::newRow("shared 100.64/10, first") << "100.64.0.1" << true;
    QTest::newRow("shared 100.64/10, last") << "100.127.255.254" << true;
    QTest::newRow("100.128, public") << "100.128.0.1" << false;
    QTest::newRow("100.63, public") << "100.63.255.255" << false;
    QTest::newRow("link-local") << "169.254.3.4" << true;
    QTest::newRow("loopback") << "127.0.0.1" << true;
    QTest::newRow("unspecified") << "0.0.0.0" << true;
    QTest::newRow("empty") << "" << true;
    QTest::newRow("not an address") << "router.example" << true;
    QTest::newRow("IPv6 is not an outside IPv4 address") << "2001:db8::1" << true;
}

void TestOutsideAddress::privateOutside() {
    QFETCH(QString, address);
    QFETCH(bool, unreachable);
    QCOMPARE(RouterPortMapper::isPrivateOutside(address), unreachable);
}

QTEST_GUILESS_MAIN(TestOutsideAddress)
#include "tst_outsideaddress.moc"
