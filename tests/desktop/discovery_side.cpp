// One side of the discovery test (tst_avahipair): a session on a real socket,
// the Avahi discovery on the system bus that DBUS_SYSTEM_BUS_ADDRESS names,
// the host list and the announcer, wired as the program wires them. Driven
// through its standard input and output, one line each:
//
//   korvel_discovery_side host NICK     listens on port 1300, announced
//   korvel_discovery_side client NICK   lists the hosts it finds
//   korvel_discovery_side crowd COUNT   publishes COUNT services "crowd-N" of
//                                       the chat's type, no one listening
//
// It tells:  "phase NAME" (Idle, Listening, Connecting, Connected,
// EndedByPeer), "published NAME64" (the name the network took), and
// "hosts TEXT64,TEXT64,..." each time the list changes (NAME64 and TEXT64 in
// base64 of UTF-8), "crowded COUNT" once Avahi has established every service
// of the crowd. It takes: "connect ADDRESS" (a client connects to it).
// It ends when its standard input does.

#include "core/discovery/Announcer.h"
#include "core/discovery/HostList.h"
#include "core/platform/Clock.h"
#include "core/platform/Stream.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/transfer/TransferPanel.h"
#include "desktop/AvahiDiscovery.h"
#include "support/FakeDialogs.h"
#include "support/QuietPanel.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDir>
#include <QSet>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace {

void emitLine(const QByteArray& line) {
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray phaseName(Session::Phase phase) {
    switch (phase) {
    case Session::Phase::Idle:
        return "Idle";
    case Session::Phase::Listening:
        return "Listening";
    case Session::Phase::Connecting:
        return "Connecting";
    case Session::Phase::Connected:
        return "Connected";
    case Session::Phase::EndedByPeer:
        return "EndedByPeer";
    }
    return "?";
}

// Services published straight through Avahi's D-Bus interface, a few entry
// groups of many services each (Avahi bounds the services of one group).
class Crowd : public QObject {
    Q_OBJECT
public:
    static constexpr int PerGroup = 25;

    explicit Crowd(int count) : m_count(count), m_bus(QDBusConnection::systemBus()) {
        m_bus.connect(QString::fromLatin1(AvahiDiscovery::Service), QString(),
                      QString::fromLatin1(AvahiDiscovery::EntryGroupInterface),
                      QStringLiteral("StateChanged"), this, SLOT(stateChanged(QDBusMessage)));
        for (int first = 0; first < count; first += PerGroup) {
            const QDBusMessage group =
                m_bus.call(call("/", AvahiDiscovery::ServerInterface, "EntryGroupNew"));
            if (group.type() != QDBusMessage::ReplyMessage || group.arguments().isEmpty()) {
                std::fprintf(stderr, "no entry group: %s\n", qPrintable(group.errorMessage()));
                return;
            }
            const QString path = group.arguments().constFirst().value<QDBusObjectPath>().path();
            m_waiting.insert(path);
            for (int i = first; i < std::min(count, first + PerGroup); ++i) {
                QDBusArgument txt;
                txt.beginArray(QMetaType::fromType<QByteArray>());
                txt << QByteArray("version=0.1.0") << QByteArray("encrypt=0");
                txt.endArray();
                QDBusMessage add = call(path, AvahiDiscovery::EntryGroupInterface, "AddService");
                add << qint32(-1) << qint32(-1) << uint(0) << QStringLiteral("crowd-%1").arg(i)
                    << QString::fromLatin1(ServiceDiscovery::ServiceType) << QString() << QString()
                    << QVariant::fromValue(quint16(2000 + i)) << QVariant::fromValue(txt);
                const QDBusMessage added = m_bus.call(add);
                if (added.type() != QDBusMessage::ReplyMessage) {
                    std::fprintf(stderr, "not added: %s\n", qPrintable(added.errorMessage()));
                    QCoreApplication::exit(1);
                    return;
                }
            }
            m_bus.call(call(path, AvahiDiscovery::EntryGroupInterface, "Commit"));
        }
        ok = true;
    }

    bool ok = false; // every service was added and committed

private slots:
    void stateChanged(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        if (args.isEmpty() || args.constFirst().toInt() != 2 || !m_waiting.remove(message.path()))
            return;
        if (m_waiting.isEmpty())
            emitLine("crowded " + QByteArray::number(m_count));
    }

private:
    static QDBusMessage call(const QString& path, const char* interface, const char* method) {
        return QDBusMessage::createMethodCall(QString::fromLatin1(AvahiDiscovery::Service), path,
                                              QString::fromLatin1(interface),
                                              QString::fromLatin1(method));
    }

    int m_count;
    QDBusConnection m_bus;
    QSet<QString> m_waiting; // groups not yet established
};

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 3 && args[1] == QLatin1StringView("crowd")) {
        QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
        QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&] {
            char chunk[256];
            if (::read(STDIN_FILENO, chunk, sizeof chunk) <= 0)
                QCoreApplication::quit();
        });
        const Crowd crowd(args[2].toInt());
        return crowd.ok ? QCoreApplication::exec() : 1;
    }
    if (args.size() != 3 ||
        (args[1] != QLatin1StringView("host") && args[1] != QLatin1StringView("client"))) {
        std::fprintf(stderr, "usage: korvel_discovery_side host|client NICK | crowd COUNT\n");
        return 2;
    }
    const bool host = args[1] == QLatin1StringView("host");

    FakeDialogs dialogs;
    MonotonicClock clock;
    QuietPanel panel;
    Options own;
    own.nickName = args[2];
    LiveOptions options(own);
    Session session(
        SessionContext{dialogs, clock, options, panel, QDir::tempPath(), Session::DefaultPort});
    AvahiDiscovery discovery;
    HostList hosts;
    hosts.watch(discovery);
    Announcer announcer(discovery, session, options, Session::DefaultPort, QStringLiteral("0.1.0"));

    QObject::connect(&session, &Session::stateChanged, &app,
                     [&] { emitLine("phase " + phaseName(session.phase())); });
    QObject::connect(&discovery, &ServiceDiscovery::published, &app, [](const QString& name) {
        emitLine("published " + name.toUtf8().toBase64());
    });
    QObject::connect(&hosts, &HostList::changed, &app, [&] {
        QByteArrayList texts;
        for (const HostList::Entry& entry : hosts.entries())
            texts << entry.text.toUtf8().toBase64();
        emitLine("hosts " + texts.join(','));
    });

    QByteArray input;
    QSocketNotifier stdinNotifier(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinNotifier, &QSocketNotifier::activated, &app, [&] {
        char chunk[4096];
        const ssize_t got = ::read(STDIN_FILENO, chunk, sizeof chunk);
        if (got <= 0) {
            stdinNotifier.setEnabled(false);
            session.goodbye();
            QCoreApplication::quit();
            return;
        }
        input.append(chunk, got);
        qsizetype end = 0;
        while ((end = input.indexOf('\n')) >= 0) {
            const QByteArray line = input.left(end);
            input.remove(0, end + 1);
            if (line.startsWith("connect ") && !host)
                session.connectClicked(QString::fromUtf8(line.mid(8)));
        }
    });

    if (host) {
        session.setRole(Session::Role::Host);
        session.connectClicked();
    } else {
        discovery.browse();
        emitLine("phase " + phaseName(session.phase()));
    }
    return QCoreApplication::exec();
}

#include "discovery_side.moc"
