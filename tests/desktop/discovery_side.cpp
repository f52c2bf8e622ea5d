// One side of the discovery test (tst_avahipair): a session on a real socket,
// the Avahi discovery on the system bus that DBUS_SYSTEM_BUS_ADDRESS names,
// the host list and the announcer, wired as the program wires them. Driven
// through its standard input and output, one line each:
//
//   korvel_discovery_side host NICK     listens on port 1300, announced
//   korvel_discovery_side client NICK   lists the hosts it finds
//
// It tells:  "phase NAME" (Idle, Listening, Connecting, Connected,
// EndedByPeer), "published NAME64" (the name the network took), and
// "hosts TEXT64,TEXT64,..." each time the list changes (NAME64 and TEXT64 in
// base64 of UTF-8). It takes: "connect ADDRESS" (a client connects to it).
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
#include <QDir>
#include <QSocketNotifier>
#include <QStringList>

#include <unistd.h>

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

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3 ||
        (args[1] != QLatin1StringView("host") && args[1] != QLatin1StringView("client"))) {
        std::fprintf(stderr, "usage: korvel_discovery_side host|client NICK\n");
        return 2;
    }
    const bool host = args[1] == QLatin1StringView("host");

    FakeDialogs dialogs;
    MonotonicClock clock;
    QuietPanel panel;
    Options own;
    own.nickName = args[2];
    LiveOptions options(own);
    Session session(SessionContext{dialogs, clock, options, panel, QDir::tempPath(),
                                   Conversation::DefaultPort});
    AvahiDiscovery discovery;
    HostList hosts;
    hosts.watch(discovery);
    Announcer announcer(discovery, session, options, Conversation::DefaultPort,
                        QStringLiteral("0.1.0"));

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
