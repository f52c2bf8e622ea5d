// The list of hosts found on the local network, fed by a fake discovery:
// hosts coming and going, names that clash, and hostile names and addresses.

#include "core/discovery/HostList.h"
#include "core/wire/PeerText.h"
#include "support/FakeDiscovery.h"

#include <QSignalSpy>
#include <QTest>

namespace {

// Keeps the order of entries(), so comparing the result with a QStringList checks the sorting as
// well as the wording.
QStringList texts(const HostList& list) {
    QStringList out;
    for (const HostList::Entry& entry : list.entries())
        out << entry.text;
    return out;
}

// Whether the text holds a character a name from the network must not bring.
bool hasForbidden(const QString& text) {
    // Going through code points rather than UTF-16 units gives a character outside the basic plane
    // its own category instead of that of two surrogates.
    for (const char32_t c : text.toUcs4()) {
        const auto category = QChar::category(c);
        // Other_Format takes in the bidirectional controls, the zero width space and the soft
        // hyphen. U+2028 and U+2029 have separator categories of their own, so they are asked for
        // by name.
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
    void loopbackOnlyWhereAsked();
    void floodIsBounded();
    void fullListKeepsTheLatestAndTheKnown();
};

void TestHostList::hostsComeAndGo() {
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    // Attached after watch(), so the counts below hold just what the finds and losses cause.
    QSignalSpy changed(&list, &HostList::changed);

    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.7"));
    discovery.find(QStringLiteral("k-alice"), QStringLiteral("alice"),
                   QStringLiteral("192.168.1.5"));
    discovery.find(QStringLiteral("k-carol6"), QStringLiteral("carol"),
                   QStringLiteral("fe80::1%eth0"));
    // Found as bob, alice, carol but listed by name: the order of arrival does not show.
    QCOMPARE(texts(list),
             (QStringList{"alice (192.168.1.5)", "bob (192.168.1.7)", "carol (fe80::1%eth0)"}));
    QCOMPARE(changed.size(), 3);
    // The first entry is alice, found without records, so this version and the missing encryption
    // are what a host has when the test names none.
    QCOMPARE(list.entries().constFirst().version, QStringLiteral("0.1.0"));
    QVERIFY(!list.entries().constFirst().encrypts);
    // The text of a line leads back to its address, with the interface after the percent sign
    // still on it.
    QCOMPARE(list.addressFor(QStringLiteral("carol (fe80::1%eth0)")),
             std::optional<QString>(QStringLiteral("fe80::1%eth0")));

    // Found again unchanged: nothing to redraw. At a new address: moved.
    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.7"));
    QCOMPARE(changed.size(), 3);
    // The same key with another address replaces bob's entry instead of adding a second one, and
    // the records given now replace the defaults.
    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.1.9"),
                   {"version=0.2.0", "encrypt=1"});
    QCOMPARE(texts(list),
             (QStringList{"alice (192.168.1.5)", "bob (192.168.1.9)", "carol (fe80::1%eth0)"}));
    QVERIFY(list.entries().at(1).encrypts);

    discovery.lose(QStringLiteral("k-alice"));
    discovery.lose(QStringLiteral("k-unknown")); // never found: nothing changes
    QCOMPARE(texts(list), (QStringList{"bob (192.168.1.9)", "carol (fe80::1%eth0)"}));
    // Three first finds, bob's move and alice's loss make five; the repeated find and the unknown
    // key add none.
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
    // Names that look alike at one address are one host.
    discovery.find(QStringLiteral("2|0|local|\u0430lice"), QStringLiteral("\u0430lice"),
                   QStringLiteral("192.168.1.5"));
    discovery.find(QStringLiteral("2|0|local|ALICE"), QStringLiteral("ALICE"),
                   QStringLiteral("192.168.1.5"));
    QCOMPARE(texts(list).filter(QStringLiteral("(192.168.1.5)")).size(), 1);
    discovery.lose(QStringLiteral("2|0|local|\u0430lice"));
    discovery.lose(QStringLiteral("2|0|local|ALICE"));
    // The same host and address under two keys is listed once, until both are gone.
    discovery.lose(QStringLiteral("2|0|local|alice"));
    QVERIFY(texts(list).contains(QStringLiteral("alice (192.168.1.5)")));
    discovery.lose(QStringLiteral("3|0|local|alice"));
    QVERIFY(!texts(list).contains(QStringLiteral("alice (192.168.1.5)")));
}

// The first column is the name as the network sends it, the second the name the entry must hold
// after cleaning.
void TestHostList::hostileNameShownPlain_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("shown");
    // Markup is neither removed nor escaped: the name is plain text, and whatever displays it has
    // to treat it so.
    QTest::newRow("markup") << QStringLiteral("<b>alice</b><img src=x>&amp;")
                            << QStringLiteral("<b>alice</b><img src=x>&amp;");
    QTest::newRow("bidi override")
        << QStringLiteral("alice\u202E1.1.861.291\u202C") << QStringLiteral("alice1.1.861.291");
    QTest::newRow("isolates and marks")
        << QStringLiteral("\u2067eve\u2069\u200F\u061C\u200E") << QStringLiteral("eve");
    // CR LF together become one blank and so does U+2028. The other controls vanish without a
    // blank, which leaves "[31m" of the escape sequence as ordinary characters.
    QTest::newRow("lines and controls")
        << QStringLiteral("bob\r\n(10.0.0.1)\u2028x\u0007\u0000\u001B[31m\u200B\u00AD\uFEFF")
        << QStringLiteral("bob (10.0.0.1) x[31m");
    // A run of blanks, tab and no-break space shrinks to one blank, and both ends are trimmed.
    QTest::newRow("blanks") << QStringLiteral("  a \t\u00A0 b  ") << QStringLiteral("a b");
    QTest::newRow("noncharacters and private use")
        << QStringLiteral("a\uFDD0\uFFFF\uE000b") << QStringLiteral("ab");
    // Right-to-left letters are content, not controls, so they stay.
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
    // Holds for the "nothing left" row too: a host whose name is cleaned away is still listed, by
    // its address.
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
        // Checked in this branch alone, because the isolates added in the one above are format
        // characters and hasForbidden() would report them.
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
    QTest::newRow("IPv4 mapped into IPv6") << "::ffff:10.0.0.1"
                                           << "::ffff:10.0.0.1";
    // The user's own machine: choosing it would connect to oneself.
    QTest::newRow("loopback") << "127.0.0.1"
                              << "";
    QTest::newRow("loopback, elsewhere in 127/8") << "127.45.6.7"
                                                  << "";
    QTest::newRow("IPv6 loopback") << "::1"
                                   << "";
    QTest::newRow("IPv6 loopback, written out") << "0:0:0:0:0:0:0:1"
                                                << "";
    QTest::newRow("loopback mapped into IPv6") << "::ffff:127.0.0.1"
                                               << "";
    QTest::newRow("loopback mapped, in hex") << "::ffff:7f00:1"
                                             << "";
    QTest::newRow("IPv6 unspecified") << "::"
                                      << "";
    QTest::newRow("unspecified mapped") << "::ffff:0.0.0.0"
                                        << "";
    QTest::newRow("this network") << "0.1.2.3"
                                  << "";
    QTest::newRow("IPv6 multicast") << "ff02::fb"
                                    << "";
    QTest::newRow("multicast mapped") << "::ffff:224.0.0.251"
                                      << "";
    QTest::newRow("broadcast mapped") << "::ffff:255.255.255.255"
                                      << "";
    QTest::newRow("reserved") << "240.0.0.1"
                              << "";
}

void TestHostList::unusableAddressesAreNotListed() {
    QFETCH(QString, address);
    QFETCH(QString, listed);
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    // A usable address first, so that a rejected one must take an existing entry away and not
    // merely fail to add one.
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

void TestHostList::loopbackOnlyWhereAsked() {
    // A list of hosts on this machine alone (two windows side by side) takes
    // loopback addresses, and still nothing else it refuses.
    FakeDiscovery discovery;
    HostList own(HostList::Loopback::Listed);
    own.watch(discovery);
    const QStringList addresses{"127.0.0.1", "::1",         "::ffff:127.0.0.1", "0.0.0.0",
                                "::",        "224.0.0.251", "ff02::fb",         "255.255.255.255"};
    for (const QString& address : addresses)
        discovery.find(address, QStringLiteral("h"), address);
    QCOMPARE(texts(own), (QStringList{"h (127.0.0.1)", "h (::1)", "h (::ffff:127.0.0.1)"}));
    QCOMPARE(HostList::safeAddress(QStringLiteral("127.0.0.1")), std::nullopt);
}

void TestHostList::floodIsBounded() {
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    // A 10 KB name: cut, on one line, the cut marked.
    QString huge;
    // Each round adds 11 UTF-16 units, 11000 in all, of which "<b>x</b>" and the line break as a
    // blank remain after cleaning.
    for (int i = 0; i < 1000; ++i)
        huge += QStringLiteral("<b>\u202Ex\u200D</b>\n");
    discovery.find(QStringLiteral("huge"), huge, QStringLiteral("10.0.0.1"),
                   {QByteArray("version=") + QByteArray(10000, 'v'), "encrypt=yes"});
    QCOMPARE(list.entries().size(), 1);
    const HostList::Entry entry = list.entries().constFirst();
    // The mark of the cut counts towards the limit, so the cut name is exactly this long.
    QCOMPARE(entry.name.size(), HostList::MaxNameChars);
    QVERIFY(entry.name.startsWith(QStringLiteral("<b>x</b> <b>x</b>")));
    QVERIFY(entry.name.endsWith(QChar(0x2026)));
    QVERIFY(!hasForbidden(entry.text));
    QCOMPARE(entry.version.size(), HostList::MaxVersionChars);
    // "yes" does not switch encryption on, while "1" does in hostsComeAndGo().
    QVERIFY(!entry.encrypts);
    // A name of letters outside the basic plane is cut between characters.
    QString astral;
    for (int i = 0; i < 100; ++i)
        astral += QString::fromUcs4(U"\U0001F600", 1);
    // Each of these characters takes two UTF-16 units. The limit counts characters, so the length
    // is measured on code points.
    QCOMPARE(HostList::safeName(astral).toUcs4().size(), HostList::MaxNameChars);
    // chopped(1) takes off the mark of the cut; the unit before it must not be the first half of a
    // pair.
    QVERIFY(!HostList::safeName(astral).chopped(1).back().isHighSurrogate());

    // Thousands of services: the list keeps a bounded number.
    for (int i = 0; i < 5000; ++i)
        discovery.find(QStringLiteral("k%1").arg(i), QStringLiteral("h%1").arg(i),
                       QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1));
    QCOMPARE(list.entries().size(), HostList::MaxHosts);
    // Room is made as hosts go.
    discovery.lose(QStringLiteral("huge"));
    // "huge" was listed before the flood and held a place, which its loss frees for this host.
    discovery.find(QStringLiteral("late"), QStringLiteral("late"), QStringLiteral("10.9.9.9"));
    QVERIFY(texts(list).contains(QStringLiteral("late (10.9.9.9)")));
}

void TestHostList::fullListKeepsTheLatestAndTheKnown() {
    FakeDiscovery discovery;
    HostList list;
    list.watch(discovery);
    const auto strangerAt = [](int i) {
        return QStringLiteral("10.0.%1.%2").arg(i / 250).arg(i % 250 + 1);
    };
    const auto findStranger = [&](int i) {
        discovery.find(QStringLiteral("k%1").arg(i), QStringLiteral("h%1").arg(i), strangerAt(i));
    };
    const auto listed = [&](const QString& text) {
        return texts(list).contains(text);
    };

    // One host the user connected to in the past, found first; then a flood.
    list.connectedTo(QStringLiteral("192.168.7.7"));
    discovery.find(QStringLiteral("k-bob"), QStringLiteral("bob"), QStringLiteral("192.168.7.7"));
    for (int i = 0; i < 500; ++i)
        findStranger(i);
    QCOMPARE(list.entries().size(), HostList::MaxHosts);
    QVERIFY(listed(QStringLiteral("bob (192.168.7.7)")));
    // The rest are those resolved last.
    const int firstKept = 500 - int(HostList::MaxHosts - 1);
    QVERIFY(!listed(QStringLiteral("h%1 (%2)").arg(firstKept - 1).arg(strangerAt(firstKept - 1))));
    for (int i = firstKept; i < 500; ++i)
        QVERIFY2(listed(QStringLiteral("h%1 (%2)").arg(i).arg(strangerAt(i))),
                 qPrintable(strangerAt(i)));

    // A host that comes last shows; the oldest stranger made room for it.
    discovery.find(QStringLiteral("k-late"), QStringLiteral("late"), QStringLiteral("10.9.9.9"));
    QVERIFY(listed(QStringLiteral("late (10.9.9.9)")));
    QVERIFY(!listed(QStringLiteral("h%1 (%2)").arg(firstKept).arg(strangerAt(firstKept))));
    // Resolved again, a host counts as recent: the next oldest goes instead.
    findStranger(firstKept + 1);
    discovery.find(QStringLiteral("k-later"), QStringLiteral("later"), QStringLiteral("10.9.9.10"));
    QVERIFY(listed(QStringLiteral("h%1 (%2)").arg(firstKept + 1).arg(strangerAt(firstKept + 1))));
    QVERIFY(!listed(QStringLiteral("h%1 (%2)").arg(firstKept + 2).arg(strangerAt(firstKept + 2))));

    // Connected to while listed (a link-local address without its interface):
    // kept through the next flood too.
    discovery.find(QStringLiteral("k-carol"), QStringLiteral("carol"),
                   QStringLiteral("fe80::c%eth0"));
    list.connectedTo(QStringLiteral("fe80::c"));
    list.connectedTo(QStringLiteral("127.0.0.1")); // never listed: not remembered either
    for (int i = 1000; i < 1200; ++i)
        findStranger(i);
    QVERIFY(listed(QStringLiteral("bob (192.168.7.7)")));
    QVERIFY(listed(QStringLiteral("carol (fe80::c%eth0)")));
    QVERIFY(!listed(QStringLiteral("late (10.9.9.9)")));
    QCOMPARE(list.entries().size(), HostList::MaxHosts);

    // A list of known hosts only: a stranger is not listed, another known
    // host takes the place of the one resolved longest ago.
    list.clear();
    for (int i = 0; i < HostList::MaxHosts; ++i) {
        list.connectedTo(strangerAt(i));
        findStranger(i);
    }
    QCOMPARE(list.entries().size(), HostList::MaxHosts);
    findStranger(2000);
    QVERIFY(!listed(QStringLiteral("h2000 (%1)").arg(strangerAt(2000))));
    discovery.find(QStringLiteral("k-again"), QStringLiteral("again"), strangerAt(5));
    QVERIFY(listed(QStringLiteral("again (%1)").arg(strangerAt(5))));
    QVERIFY(!listed(QStringLiteral("h0 (%1)").arg(strangerAt(0))));
    QCOMPARE(list.entries().size(), HostList::MaxHosts);
}

QTEST_GUILESS_MAIN(TestHostList)
#include "tst_hostlist.moc"
