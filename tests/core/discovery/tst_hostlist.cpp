// The list of hosts found on the local network, fed by a fake discovery:
// hosts coming and going, names that clash, and hostile names and addresses.

#include "core/discovery/HostList.h"
#include "core/wire/PeerText.h"
#include "support/FakeDiscovery.h"

#include <QSignalSpy>
#include <QTest>

namespace {

QStringList texts(const HostList& list) {
    QStringList out;
    for (const HostList::Entry& entry : list.entries())
        out << entry.text;
    return out;
}

// Whether the text holds a character a name from the network must not bring.
bool hasForbidden(const QString& text) {
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph ||
            PeerText::isLineBreak(QChar(char16_t(c))))
            return true;
    }
    return false;
}

} // namespace

class TestHostList : public QObject {
    Q_OBJECT
private slots:
    void hostsComeAndGo();
    void clashingNamesAreTold();
    void hostileNameShownPlain_data();
    void hostileNameShownPlain();
    void unusableAddressesAreNotListed_data();
    void unusableAddressesAreNotListed();
    void floodIsBounded();
};

void TestHostList::hostsComeAndGo() {
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    QSignalSpy changed(&list, &HostList::changed);

    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.7"));
    discovery.find(QStringLiteral("k-alice"), QStringLiteral("alice"),
                   QStringLiteral("192.168.1.5"));
    discovery.find(QStringLiteral("k-carol6"), QStringLiteral("carol"),
                   QStringLiteral("fe80::1%eth0"));
    QCOMPARE(texts(list),
             (QStringList{"alice (192.168.1.5)", "bob (192.168.1.7)", "carol (fe80::1%eth0)"}));
    QCOMPARE(changed.size(), 3);
    QCOMPARE(list.entries().constFirst().version, QStringLiteral("0.1.0"));
    QVERIFY(!list.entries().constFirst().encrypts);
    QCOMPARE(list.addressFor(QStringLiteral("carol (fe80::1%eth0)")),
             std::optional<QString>(QStringLiteral("fe80::1%eth0")));

    // Found again unchanged: nothing to redraw. At a new address: moved.
    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.7"));
    QCOMPARE(changed.size(), 3);
    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.9"),
                   {"version=0.2.0", "encrypt=1"});
    QCOMPARE(texts(list),
             (QStringList{"alice (192.168.1.5)", "bob (192.168.1.9)", "carol (fe80::1%eth0)"}));
    QVERIFY(list.entries().at(1).encrypts);

    discovery.lose(QStringLiteral("k-alice"));
    discovery.lose(QStringLiteral("k-unknown")); // never found: nothing changes
    QCOMPARE(texts(list), (QStringList{"bob (192.168.1.9)", "carol (fe80::1%eth0)"}));
    QCOMPARE(changed.size(), 5);
    QCOMPARE(list.addressFor(QStringLiteral("alice (192.168.1.5)")), std::nullopt);
    list.clear();
    QVERIFY(list.entries().isEmpty());
}

void TestHostList::clashingNamesAreTold() {
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    // Two machines whose users chose the same nickname; one host seen over
    // IPv4 on two interfaces, and over IPv6.
    discovery.find(QStringLiteral("2|0|local|alice"), QStringLiteral("alice"),
                   QStringLiteral("192.168.1.5"));
    discovery.find(QStringLiteral("3|0|local|alice"), QStringLiteral("alice"),
                   QStringLiteral("192.168.1.5"));
    discovery.find(QStringLiteral("2|1|local|alice"), QStringLiteral("alice"),
                   QStringLiteral("fe80::5%eth0"));
    discovery.find(QStringLiteral("2|0|local|alice #2"), QStringLiteral("alice #2"),
                   QStringLiteral("192.168.1.6"));
    // A peer that gives itself the name and address of another is listed as
    // what it says, beside it: the address tells them apart.
    discovery.find(QStringLiteral("2|0|local|Alice"), QStringLiteral("Alice"),
                   QStringLiteral("192.168.1.66"));
    QCOMPARE(texts(list), (QStringList{"alice (192.168.1.5)", "Alice (192.168.1.66)",
                                       "alice (fe80::5%eth0)", "alice #2 (192.168.1.6)"}));
    // The same host and address under two keys is listed once, until both are gone.
    discovery.lose(QStringLiteral("2|0|local|alice"));
    QVERIFY(texts(list).contains(QStringLiteral("alice (192.168.1.5)")));
    discovery.lose(QStringLiteral("3|0|local|alice"));
    QVERIFY(!texts(list).contains(QStringLiteral("alice (192.168.1.5)")));
}

void TestHostList::hostileNameShownPlain_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    QTest::newRow("markup") << QStringLiteral("<b>alice</b><img src=x>&amp;")
                            << QStringLiteral("<b>alice</b><img src=x>&amp;");
    QTest::newRow("bidi override")
        << QStringLiteral("alice\u202E1.1.861.291\u202C") << QStringLiteral("alice1.1.861.291");
    QTest::newRow("isolates and marks")
        << QStringLiteral("\u2067eve\u2069\u200F\u061C\u200E") << QStringLiteral("eve");
    QTest::newRow("lines and controls")
        << QStringLiteral("bob\r\n(10.0.0.1)\u2028x\u0007\u0000\u001B[31m\u200B\u00AD\uFEFF")
        << QStringLiteral("bob (10.0.0.1) x[31m");
    QTest::newRow("blanks") << QStringLiteral("  a \t\u00A0 b  ") << QStringLiteral("a b");
    QTest::newRow("noncharacters and private use")
        << QStringLiteral("a\uFDD0\uFFFF\uE000b") << QStringLiteral("ab");
    QTest::newRow("right to left")
        << QStringLiteral("\u05E9\u05DC\u05D5\u05DD") << QStringLiteral("\u05E9\u05DC\u05D5\u05DD");
    QTest::newRow("nothing left") << QStringLiteral("\u202E\u200B\n") << QString();
}

void TestHostList::hostileNameShownPlain() {
    QFETCH(QString, name);
    QFETCH(QString, shown);
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    discovery.find(QStringLiteral("k"), name, QStringLiteral("10.1.2.3"));
    QCOMPARE(list.entries().size(), 1);
    const HostList::Entry entry = list.entries().constFirst();
    QCOMPARE(entry.name, shown);
    QCOMPARE(entry.address, QStringLiteral("10.1.2.3"));
    if (shown.isEmpty()) {
        QCOMPARE(entry.text, QStringLiteral("10.1.2.3"));
    } else if (PeerText::needsIsolate(shown)) {
        // Our own isolate keeps the address where it is, and is the only
        // bidirectional control there.
        QCOMPARE(entry.text, QChar(PeerText::FirstStrongIsolate) + shown +
                                 QChar(PeerText::PopDirectionalIsolate) +
                                 QStringLiteral(" (10.1.2.3)"));
    } else {
        QCOMPARE(entry.text, shown + QStringLiteral(" (10.1.2.3)"));
        QVERIFY(!hasForbidden(entry.text));
    }
}

void TestHostList::unusableAddressesAreNotListed_data() {
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("listed"); // empty: not listed
    QTest::newRow("IPv4") << "192.168.1.5"
                          << "192.168.1.5";
    QTest::newRow("IPv6, canonical") << "2001:DB8:0:0::1"
                                     << "2001:db8::1";
    QTest::newRow("link-local keeps its interface") << "fe80::1%eth0"
                                                    << "fe80::1%eth0";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("a name") << "evil.example.com"
                            << "";
    QTest::newRow("any") << "0.0.0.0"
                         << "";
    QTest::newRow("multicast") << "224.0.0.251"
                               << "";
    QTest::newRow("broadcast") << "255.255.255.255"
                               << "";
    QTest::newRow("markup in the zone") << "fe80::1%<b>x"
                                        << "";
    QTest::newRow("bidi in the zone") << "fe80::1%eth\u202E0"
                                      << "";
    QTest::newRow("long") << QString(100, u'1') << "";
}

void TestHostList::unusableAddressesAreNotListed() {
    QFETCH(QString, address);
    QFETCH(QString, listed);
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    discovery.find(QStringLiteral("k"), QStringLiteral("alice"), QStringLiteral("10.0.0.1"));
    // The same service, resolved again to what cannot be used: no longer listed.
    discovery.find(QStringLiteral("k"), QStringLiteral("alice"), address);
    if (listed.isEmpty()) {
        QVERIFY(list.entries().isEmpty());
    } else {
        QCOMPARE(list.entries().size(), 1);
        QCOMPARE(list.entries().constFirst().address, listed);
    }
}

void TestHostList::floodIsBounded() {
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    // A 10 KB name: cut, on one line, the cut marked.
    QString huge;
    for (int i = 0; i < 1000; ++i)
        huge += QStringLiteral("<b>\u202Ex\u200D</b>\n");
    discovery.find(QStringLiteral("huge"), huge, QStringLiteral("10.0.0.1"),
                   {QByteArray("version=") + QByteArray(10000, 'v'), "encrypt=yes"});
    QCOMPARE(list.entries().size(), 1);
    const HostList::Entry entry = list.entries().constFirst();
    QCOMPARE(entry.name.size(), HostList::MaxNameChars);
    QVERIFY(entry.name.startsWith(QStringLiteral("<b>x</b> <b>x</b>")));
    QVERIFY(entry.name.endsWith(QChar(0x2026)));
    QVERIFY(!hasForbidden(entry.text));
    QCOMPARE(entry.version.size(), HostList::MaxVersionChars);
    QVERIFY(!entry.encrypts);
    // A name of letters outside the basic plane is cut between characters.
    QString astral;
    for (int i = 0; i < 100; ++i)
        astral += QString::fromUcs4(U"\U0001F600", 1);
    QCOMPARE(HostList::safeName(astral).toUcs4().size(), HostList::MaxNameChars);
    QVERIFY(!HostList::safeName(astral).chopped(1).back().isHighSurrogate());

    // Thousands of services: the list keeps a bounded number.
    for (int i = 0; i < 5000; ++i)
        discovery.find(QStringLiteral("k%1").arg(i), QStringLiteral("h%1").arg(i),
                       QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
    QCOMPARE(list.entries().size(), HostList::MaxHosts);
    // Room is made as hosts go.
    discovery.lose(QStringLiteral("huge"));
    discovery.find(QStringLiteral("late"), QStringLiteral("late"), QStringLiteral("10.9.9.9"));
    QVERIFY(texts(list).contains(QStringLiteral("late (10.9.9.9)")));
}

QTEST_GUILESS_MAIN(TestHostList)
#include "tst_hostlist.moc"
