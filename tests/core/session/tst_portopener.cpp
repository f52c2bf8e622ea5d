// The listening port opened on the home router while a host listens, and
// closed when it stops: what the router says, as the transcript shows it.

#include "core/platform/MemoryStream.h"
#include "core/session/PortOpener.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "support/FakeDialogs.h"
#include "support/FakePortMapper.h"
#include "support/ManualClock.h"
#include "support/QuietPanel.h"
#include "text/StatusText.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

class TestPortOpener : public QObject {
    Q_OBJECT
private slots:
    void outcomeTold_data();
    void outcomeTold();
    void closedWhenListeningEnds_data();
    void closedWhenListeningEnds();
    void optionOffOrClientAsksNothing_data();
    void optionOffOrClientAsksNothing();
    void lateAnswerIsDropped();
    void closedAtTheEnd();
    void clientConnectsToTheGivenPort();
};

namespace {

constexpr quint16 kPort = 1300;

// A session on a stream in memory, the router a test answers for, and what
// is told of it, as the transcript shows it.
struct Host {
    explicit Host(bool openPort = true) : stream(new MemoryStream) {
        Options own;
        own.nickName = QStringLiteral("Ann");
        own.openPort = openPort;
        options.set(own);
        session = std::make_unique<Session>(
            SessionContext{dialogs, clock, options, panel, folder.path(), kPort},
            std::unique_ptr<Stream>(stream));
        opener = std::make_unique<PortOpener>(*session, router, options);
        QObject::connect(opener.get(), &PortOpener::status, opener.get(),
                         [this](const StatusEvent& event) {
                             lines << StatusText::line(event);
                             colors << StatusText::color(event);
                         });
    }
    void listen() {
        session->setRole(Session::Role::Host);
        session->connectClicked();
    }

    QTemporaryDir folder;
    FakeDialogs dialogs;
    ManualClock clock;
    QuietPanel panel;
    LiveOptions options;
    MemoryStream* stream; // the session's
    std::unique_ptr<Session> session;
    FakePortMapper router;
    std::unique_ptr<PortOpener> opener;
    QStringList lines;
    QList<quint32> colors;
};

PortMapping answer(PortMapping::Kind kind, const QString& address, quint16 outside,
                   const QString& reason = {}, const QStringList& ipv6 = {}) {
    PortMapping m;
    m.kind = kind;
    m.localPort = kPort;
    m.outsideAddress = address;
    m.outsidePort = outside;
    m.reason = reason;
    m.globalIpv6 = ipv6;
    m.protocol = QStringLiteral("UPnP IGD");
    return m;
}

} // namespace

void TestPortOpener::outcomeTold_data() {
    using Kind = PortMapping::Kind;
    QTest::addColumn<PortMapping>("mapping");
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("copied"); // Copy My Address; empty: disabled
    QTest::addColumn<bool>("green");
    const QString ip = QStringLiteral("203.0.113.5");
    QTest::newRow("mapped") << answer(Kind::Mapped, ip, kPort)
                            << "\r\n*** People outside your network can connect to 203.0.113.5"
                            << ip << true;
    QTest::newRow("mapped on another outside port")
        << answer(Kind::Mapped, ip, 40123)
        << "\r\n*** People outside your network can connect to 203.0.113.5:40123"
        << "203.0.113.5:40123" << true;
    QTest::newRow("port taken, the next one opened")
        << answer(Kind::PortTaken, ip, 1301)
        << "\r\n*** Port 1300 on your router is taken by another computer or program, so the "
           "router opened port 1301 instead. People outside your network can connect to "
           "203.0.113.5:1301"
        << "203.0.113.5:1301" << true;
    QTest::newRow("private outside address, with IPv6")
        << answer(Kind::PrivateOutside, QStringLiteral("100.64.7.9"), 0, {},
                  {QStringLiteral("2001:db8::5"), QStringLiteral("2001:db8:1::7")})
        << "\r\n*** People outside your network cannot reach this computer: your router's own "
           "outside address, 100.64.7.9, is a private one (your provider shares one address "
           "among many homes, or a second router stands in front of yours), so no port can be "
           "opened. Let the other person host, or, if they have IPv6 too, let them connect to "
           "this computer's IPv6 address: 2001:db8::5, 2001:db8:1::7"
        << QString() << false;
    QTest::newRow("no router")
        << answer(Kind::NoRouter, {}, 0)
        << "\r\n*** No router answered the request to open port 1300, so people outside your "
           "network may not reach this computer. To be reached from outside, forward TCP port "
           "1300 to this computer in your router's settings, or let the other person host and "
           "connect to them."
        << QString() << false;
    QTest::newRow("refused")
        << answer(Kind::Refused, ip, 0, QStringLiteral("UPnP 606 Action not authorized"))
        << "\r\n*** Your router refused to open port 1300 (UPnP 606 Action not authorized). To "
           "be reached from outside, forward TCP port 1300 to this computer in your router's "
           "settings, or let the other person host and connect to them."
        << QString() << false;
}

void TestPortOpener::outcomeTold() {
    QFETCH(PortMapping, mapping);
    QFETCH(QString, line);
    QFETCH(QString, copied);
    QFETCH(bool, green);
    Host host;
    host.listen();
    // Listening at once, the router asked for the port the socket listens on.
    QCOMPARE(host.session->phase(), Session::Phase::Listening);
    QCOMPARE(host.router.opened, QList<quint16>{kPort});
    QCOMPARE(host.router.lease, PortMapper::DefaultLeaseSeconds);
    QCOMPARE(host.opener->outsideAddress(), QString());

    host.router.answer(mapping);
    QCOMPARE(host.lines, QStringList{line});
    QCOMPARE(host.colors, QList<quint32>{green ? StatusText::Green : StatusText::Red});
    QCOMPARE(host.opener->outsideAddress(), copied);
    // Still listening, whatever the router said.
    QCOMPARE(host.session->phase(), Session::Phase::Listening);
    QCOMPARE(host.router.closes, 0);
}

void TestPortOpener::closedWhenListeningEnds_data() {
    QTest::addColumn<int>("how"); // 0 Disconnect, 1 a client taken, 2 the socket fails
    QTest::addColumn<int>("phase");
    QTest::newRow("Disconnect") << 0 << int(Session::Phase::Idle);
    QTest::newRow("a client is taken") << 1 << int(Session::Phase::Connected);
    QTest::newRow("the socket fails") << 2 << int(Session::Phase::Idle);
}

void TestPortOpener::closedWhenListeningEnds() {
    QFETCH(int, how);
    QFETCH(int, phase);
    Host host;
    host.listen();
    host.router.answer(answer(PortMapping::Kind::Mapped, QStringLiteral("203.0.113.5"), 40123));
    QCOMPARE(host.opener->outsideAddress(), QStringLiteral("203.0.113.5:40123"));
    QSignalSpy address(host.opener.get(), &PortOpener::outsideAddressChanged);

    if (how == 0)
        host.session->connectClicked();
    else if (how == 1)
        host.stream->knock();
    else
        host.stream->fail(QStringLiteral("Address in use"), 10048);
    QCOMPARE(int(host.session->phase()), phase);
    QCOMPARE(host.router.closes, 1);
    QVERIFY(!host.router.isOpen);
    QCOMPARE(host.opener->outsideAddress(), QString());
    QCOMPARE(address.count(), 1);

    // Listening again asks again.
    if (how == 1)
        host.session->connectClicked(); // Disconnect first
    host.listen();
    QCOMPARE(host.router.opened, (QList<quint16>{kPort, kPort}));
    QVERIFY(host.router.isOpen);
}

void TestPortOpener::optionOffOrClientAsksNothing_data() {
    QTest::addColumn<bool>("openPort");
    QTest::addColumn<bool>("client");
    QTest::newRow("host, option off") << false << false;
    QTest::newRow("client, option on") << true << true;
}

void TestPortOpener::optionOffOrClientAsksNothing() {
    QFETCH(bool, openPort);
    QFETCH(bool, client);
    Host side(openPort);
    if (client) {
        side.session->setRole(Session::Role::Client);
        side.session->connectClicked(QStringLiteral("192.0.2.7"));
        side.stream->answer();
        QCOMPARE(side.session->phase(), Session::Phase::Connected);
    } else {
        side.listen();
        QCOMPARE(side.session->phase(), Session::Phase::Listening);
    }
    side.session->connectClicked(); // Disconnect
    QVERIFY(side.router.opened.isEmpty());
    QCOMPARE(side.router.closes, 0);
    QVERIFY(side.lines.isEmpty());
}

void TestPortOpener::lateAnswerIsDropped() {
    Host host;
    host.listen();
    host.session->connectClicked(); // Disconnect before the router answered
    QCOMPARE(host.router.closes, 1);
    host.router.answer(answer(PortMapping::Kind::Mapped, QStringLiteral("203.0.113.5"), kPort));
    QVERIFY(host.lines.isEmpty());
    QCOMPARE(host.opener->outsideAddress(), QString());
}

void TestPortOpener::closedAtTheEnd() {
    Host host;
    host.listen();
    QVERIFY(host.router.isOpen);
    host.opener.reset(); // the program ends while listening
    QCOMPARE(host.router.closes, 1);
    QVERIFY(!host.router.isOpen);
}

void TestPortOpener::clientConnectsToTheGivenPort() {
    Host side;
    side.session->setRole(Session::Role::Client);
    side.session->connectClicked(QStringLiteral("203.0.113.5"), 40123);
    QCOMPARE(side.stream->connectHost(), QStringLiteral("203.0.113.5"));
    QCOMPARE(side.stream->connectPort(), quint16(40123));
    side.session->connectClicked(); // Disconnect
    // Without a port, the session's own.
    side.session->connectClicked(QStringLiteral("192.0.2.7"));
    QCOMPARE(side.stream->connectPort(), kPort);
}

QTEST_GUILESS_MAIN(TestPortOpener)
#include "tst_portopener.moc"
