/*
 * Tests how DesktopNotifier talks to a notification service, over a real but private D-Bus daemon
 * instead of the user's session bus. Each bus test starts a daemon, opens one connection for the
 * fake service and one for the notifier, and compares the recorded calls with what was asked for.
 * Both ends live in this process and thread, so the QTRY macros do more than wait: they run the
 * event loop in which the fake's slots and the notifier's replies are handled. The escaping
 * function is also tested alone, without a bus.
 */
#include "desktop/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusContext>
#include <QDBusMessage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <QVariantMap>

#include <memory>

namespace {

// A notification service of our own, as a desktop's would be, recording what it is sent.
class FakeNotifications : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // The fields stand in the order of Notify's parameters, since Notify fills them by position
    // from a braced list; reordering one means reordering the other.
    struct Call {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;
    };
    QStringList capabilities;
    bool asked = false;
    // When set, the question about capabilities is kept unanswered in held.
    bool holdCapabilities = false;
    QDBusMessage held;
    QList<Call> calls;
    // Raised before it is handed out, so the first notification gets id 42, the number the tests
    // expect.
    uint nextId = 41;

public slots:
    Q_SCRIPTABLE QStringList GetCapabilities() {
        asked = true;
        if (holdCapabilities) {
            // With a delayed reply QtDBus sends nothing for the value returned below. The message
            // is kept because the later answer has to be built from it.
            setDelayedReply(true);
            held = message();
            return {};
        }
        return capabilities;
    }
    Q_SCRIPTABLE uint Notify(const QString& appName, uint replacesId, const QString& icon,
                             const QString& summary, const QString& body,
                             const QStringList& actions, const QVariantMap& hints, int timeout) {
        calls.append({appName, replacesId, icon, summary, body, actions, hints, timeout});
        // A replacement keeps the id it names, so 42 stays 42; only a call with replacesId 0 uses
        // up a new id.
        return replacesId != 0 ? replacesId : ++nextId;
    }
};

// A session bus of the test's own, gone with it.
struct PrivateBus {
    QProcess daemon;
    QString address;

    // False when the daemon is missing, does not start or prints no address; the tests then skip
    // instead of failing.
    bool start() {
        const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (program.isEmpty())
            return false;
        // Without forking, the daemon stays this QProcess's child, so the destructor can kill it.
        // The address comes on standard output, which is read below.
        daemon.start(program, {QStringLiteral("--session"), QStringLiteral("--nofork"),
                               QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!daemon.waitForStarted(5000))
            return false;
        // Reads on until a whole line is there, giving up after 5 seconds without new output; an
        // empty address then makes the start fail.
        while (!daemon.canReadLine() && daemon.waitForReadyRead(5000)) {
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        return !address.isEmpty();
    }
    // Qt keeps connections by name for the whole process, and asking for a name already in use
    // gives the existing connection. The destructor closes just the names "service" and "program",
    // so another name used here must be added there.
    QDBusConnection connect(const QString& name) const {
        return QDBusConnection::connectToBus(address, name);
    }
    // Both names are freed before the daemon ends; otherwise the next test or data row would be
    // given a connection to a dead bus. The tests declare the bus first, so it goes last, after
    // the service and the notifier.
    ~PrivateBus() {
        QDBusConnection::disconnectFromBus(QStringLiteral("service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("program"));
        daemon.kill();
        daemon.waitForFinished(5000);
    }
};

// Puts the fake service on the bus under the desktop's name.
bool serve(QDBusConnection& bus, FakeNotifications& service) {
    // The object is registered before the name is claimed, so whoever sees the name already finds
    // the object behind it.
    return bus.registerObject(QLatin1StringView(DesktopNotifier::Path), &service,
                              QDBusConnection::ExportScriptableSlots) &&
           bus.registerService(QLatin1StringView(DesktopNotifier::Service));
}

} // namespace

class TestDesktopNotifier : public QObject {
    Q_OBJECT
private slots:
    void sendsTheNotificationToTheService_data();
    void sendsTheNotificationToTheService();
    void withoutAServiceNothingHappensUntilOneComes();
    void aSlowServiceGetsTheBodyEscapedMeanwhile();
    void bodyText_data();
    void bodyText();
};

void TestDesktopNotifier::sendsTheNotificationToTheService_data() {
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("body");
    const QString text = QStringLiteral("<b>hi</b> & bye");
    QTest::newRow("service reads markup")
        << QStringList{"body", "body-markup"} << QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; bye");
    QTest::newRow("markup among other capabilities")
        << QStringList{"actions", "body", "body-hyperlinks", "body-images", "body-markup"}
        << QStringLiteral("&lt;b&gt;hi&lt;/b&gt; &amp; bye");
    QTest::newRow("plain service") << QStringList{"body"} << text;
    // A capability that merely resembles body-markup must not count as markup.
    QTest::newRow("hyperlinks, no markup") << QStringList{"body", "body-hyperlinks"} << text;
    QTest::newRow("no capabilities") << QStringList{} << text;
}

void TestDesktopNotifier::sendsTheNotificationToTheService() {
    QFETCH(QStringList, capabilities);
    QFETCH(QString, body);
    PrivateBus bus;
    if (!bus.start())
        QSKIP("dbus-daemon is not available");
    QDBusConnection serviceBus = bus.connect(QStringLiteral("service"));
    FakeNotifications service;
    service.capabilities = capabilities;
    QVERIFY(serve(serviceBus, service));

    DesktopNotifier notifier(bus.connect(QStringLiteral("program")));
    // The answer about capabilities comes asynchronously. A notification sent before it would be
    // escaped, and the rows expecting the plain text would fail.
    QTRY_VERIFY(notifier.serviceReadsMarkup().has_value());
    QCOMPARE(*notifier.serviceReadsMarkup(), capabilities.contains(u"body-markup"));

    notifier.notify(QStringLiteral("Bob"), QStringLiteral("<b>hi</b> & bye"));
    QTRY_COMPARE(service.calls.size(), 1);
    const FakeNotifications::Call& first = service.calls.first();
    QCOMPARE(first.appName, QStringLiteral("Korvel Chat"));
    QCOMPARE(first.replacesId, 0u);
    QCOMPARE(first.icon, QStringLiteral("korvelchat"));
    QCOMPARE(first.summary, QStringLiteral("Bob")); // a summary is plain text everywhere
    QCOMPARE(first.body, body);
    QVERIFY(first.actions.isEmpty());
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("korvelchat"));
    QCOMPARE(first.hints.value(QStringLiteral("category")).toString(),
             QStringLiteral("im.received"));
    QCOMPARE(first.timeout, -1);

    // The next one takes the place of the first.
    QTRY_COMPARE(notifier.shownId(), 42u);
    // Sent only once the id 42 has come back from the service; before that there would be nothing
    // to replace, and replacesId would be 0.
    notifier.notify(QStringLiteral("Bob"), QStringLiteral("again"));
    QTRY_COMPARE(service.calls.size(), 2);
    QCOMPARE(service.calls.last().replacesId, 42u);
    QCOMPARE(service.calls.last().body, QStringLiteral("again"));
}

void TestDesktopNotifier::withoutAServiceNothingHappensUntilOneComes() {
    PrivateBus bus;
    if (!bus.start())
        QSKIP("dbus-daemon is not available");
    DesktopNotifier notifier(bus.connect(QStringLiteral("program")));
    notifier.notify(QStringLiteral("Bob"), QStringLiteral("nobody listens"));
    // A call on the same connection comes back after the notification was
    // refused by the bus: nobody had it.
    QDBusConnection program(QStringLiteral("program"));
    QVERIFY(!program.interface()->isServiceRegistered(QLatin1StringView(DesktopNotifier::Service)));

    // Once a service comes, it gets the next one. Its markup is still unknown
    // (the question got an error for an answer), so the body is escaped: the
    // peer's text is never taken for markup.
    QDBusConnection serviceBus = bus.connect(QStringLiteral("service"));
    FakeNotifications service;
    QVERIFY(serve(serviceBus, service));
    notifier.notify(QStringLiteral("Bob"), QStringLiteral("a < b"));
    QTRY_COMPARE(service.calls.size(), 1);
    // The refused notification left no id behind, so this one replaces nothing.
    QCOMPARE(service.calls.first().replacesId, 0u);
    QCOMPARE(service.calls.first().body, QStringLiteral("a &lt; b"));
}

// The program never waits for the service's answer: what is sent before it
// comes is escaped, and once a service has said it reads no markup, the body
// goes as it is.
void TestDesktopNotifier::aSlowServiceGetsTheBodyEscapedMeanwhile() {
    PrivateBus bus;
    if (!bus.start())
        QSKIP("dbus-daemon is not available");
    QDBusConnection serviceBus = bus.connect(QStringLiteral("service"));
    FakeNotifications service;
    // Set before the service is on the bus and the notifier exists, so the question cannot be
    // answered at once.
    service.holdCapabilities = true;
    QVERIFY(serve(serviceBus, service));

    // Time enough for the answer on a busy machine.
    DesktopNotifier notifier(bus.connect(QStringLiteral("program")), nullptr, 120'000);
    QTRY_VERIFY(service.asked);
    const QString hostile = QStringLiteral("<b>x</b><img src='/a/local.png'>");
    notifier.notify(QStringLiteral("Bob"), hostile);
    QTRY_COMPARE(service.calls.size(), 1);
    QCOMPARE(service.calls.first().body,
             QStringLiteral("&lt;b&gt;x&lt;/b&gt;&lt;img src='/a/local.png'&gt;"));
    // Still no answer, which shows that the notification above went out without waiting for one.
    QVERIFY(!notifier.serviceReadsMarkup().has_value());

    // The reply goes out on the connection that received the question. The QVariant makes the list
    // a single argument of the reply.
    QVERIFY(serviceBus.send(service.held.createReply(QVariant(QStringList{"body"}))));
    QTRY_VERIFY(notifier.serviceReadsMarkup().has_value());
    // The optional now holds a value, and that value is false: the list had "body" but no
    // "body-markup".
    QVERIFY(!*notifier.serviceReadsMarkup());
    notifier.notify(QStringLiteral("Bob"), hostile);
    QTRY_COMPARE(service.calls.size(), 2);
    // The same text that was escaped before now arrives unchanged.
    QCOMPARE(service.calls.last().body, hostile);
}

void TestDesktopNotifier::bodyText_data() {
    QTest::addColumn<QString>("plain");
    QTest::addColumn<bool>("markup");
    QTest::addColumn<QString>("sent");
    // Double quotes are escaped as well as angle brackets and ampersands.
    QTest::newRow("markup escaped") << QStringLiteral("<i>x</i> & \"y\"") << true
                                    << QStringLiteral("&lt;i&gt;x&lt;/i&gt; &amp; &quot;y&quot;");
    QTest::newRow("plain kept") << QStringLiteral("<i>x</i> & y") << false
                                << QStringLiteral("<i>x</i> & y");
}

void TestDesktopNotifier::bodyText() {
    QFETCH(QString, plain);
    QFETCH(bool, markup);
    QFETCH(QString, sent);
    QCOMPARE(DesktopNotifier::bodyText(plain, markup), sent);
}

QTEST_MAIN(TestDesktopNotifier)
#include "tst_desktopnotifier.moc"
