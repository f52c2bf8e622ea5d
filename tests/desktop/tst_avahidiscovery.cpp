// The Avahi discovery where there is no Avahi (no bus at all, or a bus
// without the daemon: the program works as without it and says nothing), and
// against a scripted Avahi on a private bus: a browser's first signals sent
// before its path is known, collisions, the daemon going and coming back, and
// a crowd of services resolved a few at a time, tried again after the bus's
// limits refused them.
// (The real daemons are in tst_avahipair.)

#include "desktop/AvahiDiscovery.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>
#include <QNetworkInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kQuietMs = 500; // long enough for an answer from the bus

// Publishes and browses, and checks that nothing comes of it.
void expectSilence(QDBusConnection bus) {
    // Any warning fails the test.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    AvahiDiscovery discovery(bus);
    QSignalSpy found(&discovery, &ServiceDiscovery::hostFound);
    QSignalSpy published(&discovery, &ServiceDiscovery::published);
    discovery.browse();
    discovery.publish(Announcement{QStringLiteral("alice"), 1300, {"version=0.1.0", "encrypt=0"}});
    QTest::qWait(kQuietMs);
    discovery.withdraw();
    discovery.publish(Announcement{QStringLiteral("alicia"), 1300, {}});
    QTest::qWait(kQuietMs / 5);
    QCOMPARE(found.size(), 0);
    QCOMPARE(published.size(), 0);
    QCOMPARE(discovery.entryGroupPath(), QString());
}

// What an Avahi daemon says, scripted. Answers on the D-Bus thread, hence
// the lock.
class FakeAvahi final : public QDBusVirtualObject {
public:
    static constexpr char BrowserPath[] = "/Client1/ServiceBrowser1";
    static constexpr char GroupPath[] = "/Client1/EntryGroup1";

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        {
            const QMutexLocker lock(&mutex);
            calls << member;
        }
        if (member == QLatin1StringView("ServiceBrowserNew")) {
            // The browser's first finds go out before the answer that names it,
            // and one of another browser beside them.
            connection.send(item("ItemNew", BrowserPath, 1, 0));
            connection.send(item("ItemNew", BrowserPath, 1, 1));
            connection.send(item("ItemNew", "/Client9/ServiceBrowser9", 1, 0, "stranger"));
            connection.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(BrowserPath)))));
        } else if (member == QLatin1StringView("ResolveService")) {
            const int protocol = args.value(1).toInt();
            QDBusArgument txt;
            txt.beginArray(QMetaType::fromType<QByteArray>());
            txt << QByteArray("version=0.1.0") << QByteArray("encrypt=0");
            txt.endArray();
            connection.send(message.createReply(QList<QVariant>{
                args.value(0), args.value(1), args.value(2), args.value(3), args.value(4),
                QStringLiteral("alice.local"), args.value(5),
                protocol == 0 ? QStringLiteral("192.0.2.5") : QStringLiteral("fe80::5"),
                QVariant::fromValue(quint16(1300)), QVariant::fromValue(txt), uint(0)}));
        } else if (member == QLatin1StringView("EntryGroupNew")) {
            connection.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(GroupPath)))));
        } else if (member == QLatin1StringView("GetAlternativeServiceName")) {
            connection.send(message.createReply(args.value(0).toString() + QStringLiteral(" #2")));
        } else if (member == QLatin1StringView("AddService")) {
            const QString name = args.value(3).toString();
            {
                const QMutexLocker lock(&mutex);
                added << name;
                pending = name;
            }
            // Taken by another program of this machine: refused at once.
            if (name == QLatin1StringView("local"))
                connection.send(
                    message.createErrorReply(QStringLiteral("org.freedesktop.Avahi.CollisionError"),
                                             QStringLiteral("taken")));
            else
                connection.send(message.createReply());
        } else if (member == QLatin1StringView("Commit")) {
            connection.send(message.createReply());
            QString name;
            {
                const QMutexLocker lock(&mutex);
                name = pending;
            }
            // Taken by another machine: found while probing.
            QDBusMessage state = QDBusMessage::createSignal(
                QString::fromLatin1(GroupPath), QStringLiteral("org.freedesktop.Avahi.EntryGroup"),
                QStringLiteral("StateChanged"));
            state << qint32(name == QLatin1StringView("alice") ? 3 : 2) << QString();
            connection.send(state);
        } else {
            connection.send(message.createReply());
        }
        return true;
    }

    static QDBusMessage item(const char* member, const char* path, int interface, int protocol,
                             const char* name = "alice") {
        QDBusMessage signal = QDBusMessage::createSignal(
            QString::fromLatin1(path), QStringLiteral("org.freedesktop.Avahi.ServiceBrowser"),
            QString::fromLatin1(member));
        signal << qint32(interface) << qint32(protocol) << QString::fromLatin1(name)
               << QStringLiteral("_korvelchat._tcp") << QStringLiteral("local") << uint(0);
        return signal;
    }

    int count(const char* member) const {
        const QMutexLocker lock(&mutex);
        return int(calls.count(QString::fromLatin1(member)));
    }
    QStringList addedNames() const {
        const QMutexLocker lock(&mutex);
        return added;
    }

private:
    mutable QMutex mutex;
    QStringList calls;
    QStringList added;
    QString pending;
};

// An Avahi whose browser finds a crowd at once, and which answers
// resolutions only when the test says (answer()), the first few refused as
// the bus refuses calls beyond its limit.
class CrowdAvahi final : public QDBusVirtualObject {
public:
    CrowdAvahi(QStringList names, int refusals) : m_names(std::move(names)), m_refusals(refusals) {}

    QString introspect(const QString&) const override { return {}; }

    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.member() == QLatin1StringView("ServiceBrowserNew")) {
            // All found before the answer: the program meets them at once.
            for (const QString& name : m_names) {
                const QByteArray latin = name.toLatin1();
                connection.send(
                    FakeAvahi::item("ItemNew", FakeAvahi::BrowserPath, 1, 0, latin.constData()));
            }
            connection.send(message.createReply(
                QVariant::fromValue(QDBusObjectPath(QString::fromLatin1(FakeAvahi::BrowserPath)))));
        } else if (message.member() == QLatin1StringView("ResolveService")) {
            const QMutexLocker lock(&m_mutex);
            ++m_calls;
            if (m_refusals > 0) {
                --m_refusals;
                connection.send(message.createErrorReply(
                    QStringLiteral("org.freedesktop.DBus.Error.LimitsExceeded"),
                    QStringLiteral("The maximum number of pending replies per connection has "
                                   "been reached")));
            } else {
                m_held.append(message);
                m_mostHeld = std::max(m_mostHeld, int(m_held.size()));
            }
        } else {
            connection.send(message.createReply());
        }
        return true;
    }

    // Answers every resolution held now.
    void answer(QDBusConnection& connection) {
        QList<QDBusMessage> held;
        {
            const QMutexLocker lock(&m_mutex);
            held.swap(m_held);
        }
        for (const QDBusMessage& call : held) {
            const QList<QVariant> args = call.arguments();
            QDBusArgument txt;
            txt.beginArray(QMetaType::fromType<QByteArray>());
            txt.endArray();
            connection.send(call.createReply(QList<QVariant>{
                args.value(0), args.value(1), args.value(2), args.value(3), args.value(4),
                QStringLiteral("crowd.local"), args.value(5), QStringLiteral("192.0.2.7"),
                QVariant::fromValue(quint16(1300)), QVariant::fromValue(txt), uint(0)}));
        }
    }

    int calls() const {
        const QMutexLocker lock(&m_mutex);
        return m_calls;
    }
    // The most resolutions awaiting an answer at one time.
    int mostHeld() const {
        const QMutexLocker lock(&m_mutex);
        return m_mostHeld;
    }

private:
    const QStringList m_names;
    mutable QMutex m_mutex;
    int m_refusals = 0;
    int m_calls = 0;
    int m_mostHeld = 0;
    QList<QDBusMessage> m_held;
};

// A private bus of its own, from a dbus-daemon; empty address without one.
class PrivateBus {
public:
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !m_dir.isValid())
            return;
        const QString path = m_dir.filePath(QStringLiteral("bus"));
        m_process.start(daemon, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                 QStringLiteral("--nopidfile"),
                                 QStringLiteral("--address=unix:path=") + path});
        if (m_process.waitForStarted() &&
            QTest::qWaitFor([&] { return QFile::exists(path); }, 5000))
            address = QStringLiteral("unix:path=") + path;
    }
    ~PrivateBus() {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address, name);
    }

    QString address;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
};

} // namespace

class TestAvahiDiscovery : public QObject {
    Q_OBJECT
private slots:
    void noBusIsSilent();
    void busWithoutAvahiIsSilent();
    void linkLocalKeepsItsInterface();
    void scriptedAvahi();
    void crowdResolvedAtAPace_data();
    void crowdResolvedAtAPace();
};

void TestAvahiDiscovery::noBusIsSilent() {
    const QDBusConnection none = QDBusConnection::connectToBus(
        QStringLiteral("unix:path=/nonexistent/korvel-bus"), QStringLiteral("korvel-none"));
    QVERIFY(!none.isConnected());
    expectSilence(none);
}

void TestAvahiDiscovery::busWithoutAvahiIsSilent() {
    const PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("no private bus: dbus-daemon is not installed");
    {
        const QDBusConnection connection = bus.connect(QStringLiteral("korvel-no-avahi"));
        QVERIFY(connection.isConnected());
        expectSilence(connection);
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("korvel-no-avahi"));
}

void TestAvahiDiscovery::linkLocalKeepsItsInterface() {
    const QString lo = QNetworkInterface::interfaceNameFromIndex(1);
    QVERIFY(!lo.isEmpty());
    QCOMPARE(AvahiDiscovery::addressWithScope(QStringLiteral("fe80::1"), 1),
             QStringLiteral("fe80::1%") + lo);
    // An index the system does not know: the number.
    QCOMPARE(AvahiDiscovery::addressWithScope(QStringLiteral("fe80::1"), 99999),
             QStringLiteral("fe80::1%99999"));
    // Only a link-local IPv6 address without a zone gets one.
    for (const char* address : {"10.0.0.1", "2001:db8::1", "fe80::1%eth0", "not an address"})
        QCOMPARE(AvahiDiscovery::addressWithScope(QString::fromLatin1(address), 1),
                 QString::fromLatin1(address));
    QCOMPARE(AvahiDiscovery::keyOf(2, 1, QStringLiteral("alice"), QStringLiteral("local")),
             QStringLiteral("2|1|local|alice"));
}

void TestAvahiDiscovery::scriptedAvahi() {
    const PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("no private bus: dbus-daemon is not installed");
    QDBusConnection client = bus.connect(QStringLiteral("korvel-client"));
    QDBusConnection server = bus.connect(QStringLiteral("korvel-avahi"));
    QVERIFY(client.isConnected() && server.isConnected());
    FakeAvahi avahi;
    QVERIFY(server.registerVirtualObject(QStringLiteral("/"), &avahi, QDBusConnection::SubPath));
    {
        AvahiDiscovery discovery(client);
        QStringList found;
        QStringList gone;
        QStringList published;
        connect(&discovery, &ServiceDiscovery::hostFound, this,
                [&](const QString& key, const FoundHost& host) {
                    found << key + u'=' + host.name + u'@' + host.address + u':' +
                                 QString::number(host.port) + u' ' +
                                 QString::fromUtf8(host.txt.join(' '));
                });
        connect(&discovery, &ServiceDiscovery::hostGone, this,
                [&](const QString& key) { gone << key; });
        connect(&discovery, &ServiceDiscovery::published, this,
                [&](const QString& name) { published << name; });

        // Avahi starts after the program: browsing and the announcement begin then.
        discovery.browse();
        discovery.publish(Announcement{QStringLiteral("alice"), 1300, {"version=0.1.0"}});
        QTest::qWait(200);
        QVERIFY(found.isEmpty());
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Avahi")));

        // The finds sent before the browser's path was known are kept; the
        // other browser's is not ours. Each is resolved on its protocol.
        const QString lo = QNetworkInterface::interfaceNameFromIndex(1);
        QTRY_COMPARE(found.size(), 2);
        found.sort();
        QCOMPARE(found, (QStringList{"1|0|local|alice=alice@192.0.2.5:1300 version=0.1.0 encrypt=0",
                                     "1|1|local|alice=alice@fe80::5%" + lo +
                                         ":1300 version=0.1.0 encrypt=0"}));
        // Another machine has the name: published under Avahi's alternative.
        QTRY_COMPARE(published, QStringList{"alice #2"});
        QCOMPARE(avahi.addedNames(), (QStringList{"alice", "alice #2"}));
        // Another program of this machine has it: refused at once, the same way.
        discovery.publish(Announcement{QStringLiteral("local"), 1300, {}});
        QTRY_COMPARE(published.size(), 2);
        QCOMPARE(published.last(), QStringLiteral("local #2"));
        const int resets = avahi.count("Reset");
        discovery.withdraw();
        QTRY_COMPARE(avahi.count("Reset"), resets + 1);

        server.send(FakeAvahi::item("ItemRemove", FakeAvahi::BrowserPath, 1, 0));
        QTRY_COMPARE(gone, QStringList{"1|0|local|alice"});
        // Avahi goes: what it found is gone; it comes back: found again.
        discovery.publish(Announcement{QStringLiteral("bob"), 1300, {}});
        QTRY_COMPARE(published.size(), 3);
        QVERIFY(server.unregisterService(QStringLiteral("org.freedesktop.Avahi")));
        QTRY_COMPARE(gone.size(), 2);
        QCOMPARE(gone.last(), QStringLiteral("1|1|local|alice"));
        found.clear();
        QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Avahi")));
        QTRY_COMPARE(found.size(), 2);
        QCOMPARE(avahi.count("ServiceBrowserNew"), 2);
        // The announcement is made again with the new daemon.
        QTRY_COMPARE(published.size(), 4);
        QCOMPARE(published.last(), QStringLiteral("bob"));
        QCOMPARE(avahi.count("EntryGroupNew"), 2);
    }
    server.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("korvel-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("korvel-avahi"));
}

void TestAvahiDiscovery::crowdResolvedAtAPace_data() {
    QTest::addColumn<int>("crowd");
    QTest::addColumn<int>("refusals");
    // Each refused resolution is asked again after a pause, until it is answered.
    QTest::newRow("refused, then answered") << 20 << 6;
    // More than are remembered: the oldest make room before they are asked
    // for, and the service found last is resolved.
    QTest::newRow("beyond what is remembered") << int(AvahiDiscovery::MaxItems) + 200 << 0;
}

void TestAvahiDiscovery::crowdResolvedAtAPace() {
    QFETCH(int, crowd);
    QFETCH(int, refusals);
    const PrivateBus bus;
    if (bus.address.isEmpty())
        QSKIP("no private bus: dbus-daemon is not installed");
    QDBusConnection client = bus.connect(QStringLiteral("korvel-crowd-client"));
    QDBusConnection server = bus.connect(QStringLiteral("korvel-crowd-avahi"));
    QVERIFY(client.isConnected() && server.isConnected());
    QStringList names;
    for (int i = 0; i < crowd; ++i)
        names << QStringLiteral("crowd-%1").arg(i);
    names << QStringLiteral("late");
    CrowdAvahi avahi(names, refusals);
    QVERIFY(server.registerVirtualObject(QStringLiteral("/"), &avahi, QDBusConnection::SubPath));
    QVERIFY(server.registerService(QStringLiteral("org.freedesktop.Avahi")));
    {
        AvahiDiscovery discovery(client);
        QStringList found;
        connect(&discovery, &ServiceDiscovery::hostFound, this,
                [&](const QString&, const FoundHost& host) { found << host.name; });
        // Avahi answers what it holds every few milliseconds.
        QTimer answering;
        connect(&answering, &QTimer::timeout, this, [&] { avahi.answer(server); });
        answering.start(5);
        discovery.browse();

        QTRY_VERIFY_WITH_TIMEOUT(found.contains(QStringLiteral("late")), 30000);
        if (refusals > 0) {
            QTRY_COMPARE_WITH_TIMEOUT(found.size(), crowd + 1, 30000);
            found.sort();
            names.sort();
            QCOMPARE(found, names);
            QCOMPARE(avahi.calls(), crowd + 1 + refusals);
        } else {
            // Those that made room were never asked for.
            QVERIFY2(avahi.calls() <= AvahiDiscovery::MaxItems + AvahiDiscovery::MaxResolving,
                     qPrintable(QString::number(avahi.calls())));
            QVERIFY(!found.contains(QStringLiteral("crowd-%1").arg(AvahiDiscovery::MaxResolving)));
        }
        QVERIFY2(avahi.mostHeld() <= AvahiDiscovery::MaxResolving,
                 qPrintable(QString::number(avahi.mostHeld())));
        QVERIFY(avahi.mostHeld() >= 1);
    }
    server.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
    QDBusConnection::disconnectFromBus(QStringLiteral("korvel-crowd-client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("korvel-crowd-avahi"));
}

QTEST_GUILESS_MAIN(TestAvahiDiscovery)
#include "tst_avahidiscovery.moc"
