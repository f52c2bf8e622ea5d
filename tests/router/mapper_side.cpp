// The computer at home in the port mapping test: a RouterPortMapper driven by
// lines on standard input, telling on standard output what it sees.
//
//   open PORT [LEASE]  open(PORT, LEASE seconds, an hour when not given);
//                 "opened" as soon as the call returned
//   close         close(); "closed" once the router was told
//   listen PORT   a TCP listener on PORT: "received TEXT" for each line a
//                 connection sends, "listening PORT" once it listens
//   ping          "pong", from the thread that called open()
// The outcome comes as "outcome KIND ADDRESS OUTSIDEPORT ms=N" (N the time
// since open, for the report; it decides nothing). Standard input's end or
// SIGTERM ends the program the way the program's exit does: the mapper goes,
// and the mapping with it. The first argument chooses the protocols: natpmp,
// upnp or both.

#include "core/platform/TerminationSignals.h"
#include "router/RouterPortMapper.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSocketNotifier>
#include <QTcpServer>
#include <QTcpSocket>

#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

void say(const QByteArray& line) {
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

QByteArray kindName(PortMapping::Kind kind) {
    switch (kind) {
    case PortMapping::Kind::Mapped:
        return "Mapped";
    case PortMapping::Kind::PortTaken:
        return "PortTaken";
    case PortMapping::Kind::PrivateOutside:
        return "PrivateOutside";
    case PortMapping::Kind::NoRouter:
        return "NoRouter";
    case PortMapping::Kind::Refused:
        return "Refused";
    }
    return "?";
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TerminationSignals signals_;
    QObject::connect(&signals_, &TerminationSignals::terminationRequested, &app,
                     &QCoreApplication::quit);

    const QByteArray protocols = argc > 1 ? QByteArray(argv[1]) : QByteArray("both");
    RouterPortMapper::Settings settings;
    settings.natPmp = protocols != "upnp";
    settings.upnp = protocols != "natpmp";
    settings.shortestLeaseSeconds = 1; // leases short enough to see renewed
    auto mapper = std::make_unique<RouterPortMapper>(settings, nullptr);

    QElapsedTimer sinceOpen;
    QObject::connect(mapper.get(), &PortMapper::outcome, [&](const PortMapping& m) {
        say("outcome " + kindName(m.kind) + ' ' +
            (m.outsideAddress.isEmpty() ? QByteArray("-") : m.outsideAddress.toUtf8()) + ' ' +
            QByteArray::number(m.outsidePort) + " ms=" + QByteArray::number(sinceOpen.elapsed()));
    });
    QObject::connect(mapper.get(), &PortMapper::closed, [] { say("closed"); });

    std::unique_ptr<QTcpServer> server;
    QByteArray input;
    QSocketNotifier stdinReady(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&stdinReady, &QSocketNotifier::activated, [&] {
        char buffer[512];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            stdinReady.setEnabled(false);
            app.quit();
            return;
        }
        input.append(buffer, got);
        qsizetype end = 0;
        while ((end = input.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = input.left(end).trimmed().split(' ');
            input.remove(0, end + 1);
            const QByteArray& command = words.value(0);
            const auto port = static_cast<quint16>(words.value(1).toUInt());
            if (command == "open") {
                sinceOpen.start();
                const int lease = words.value(2).toInt();
                mapper->open(port, lease > 0 ? lease : PortMapper::DefaultLeaseSeconds);
                say("opened");
            } else if (command == "close") {
                mapper->close();
            } else if (command == "ping") {
                say("pong");
            } else if (command == "listen") {
                server = std::make_unique<QTcpServer>();
                QTcpServer* s = server.get();
                QObject::connect(s, &QTcpServer::newConnection, [s] {
                    while (QTcpSocket* socket = s->nextPendingConnection()) {
                        QObject::connect(socket, &QTcpSocket::readyRead, [socket] {
                            while (socket->canReadLine())
                                say("received " + socket->readLine().trimmed());
                        });
                    }
                });
                if (s->listen(QHostAddress::AnyIPv4, port))
                    say("listening " + QByteArray::number(port));
                else
                    say("cannot listen");
            }
        }
    });
    const int code = app.exec();
    // As the program ends: the mapping is removed on the way out.
    mapper.reset();
    say("ended");
    return code;
}
