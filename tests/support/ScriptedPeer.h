#pragma once

// The main window against a scripted peer (tests/support/peer.py): a real
// program on loopback that writes what no copy of this program would. A test
// that includes this defines KORVEL_PEER as the path of peer.py.

#include "support/ChatWindows.h"

#include "core/channel/Receiver.h"
#include "core/session/Session.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

namespace scripted {

// The receiver holds at most one message's worth, and the start of a tag.
constexpr qsizetype kHeldBound = Receiver::DefaultMaxMessageBytes + 64;

// The scripted peer, as a process of its own.
struct Peer {
    QProcess process;

    void start(quint16 port, const QStringList& steps) {
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("python3"),
                      QStringList{QStringLiteral(KORVEL_PEER), QString::number(port)} + steps);
    }
    bool finish(int timeoutMs = 20000) {
        return QTest::qWaitFor([this] { return process.state() == QProcess::NotRunning; },
                               timeoutMs) &&
               process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
    }
    QString output() { return QString::fromLatin1(process.readAllStandardOutput()); }
};

// The host's window, with a running check of what its receiver holds and of
// whether its event loop gets round to other work.
struct Host {
    ChatWindow window{QStringLiteral("Hostess"), 0};
    QTimer sampler;
    qsizetype mostHeld = 0;
    // Turns of the event loop on which the transcript had grown since the last.
    int growthTicks = 0;
    int lastBlocks = 0;

    Host() {
        window.host();
        sampler.setInterval(0);
        QObject::connect(&sampler, &QTimer::timeout, &sampler, [this] {
            const int blocks = window.transcript()->blockCount();
            if (blocks != lastBlocks) {
                ++growthTicks;
                lastBlocks = blocks;
            }
            mostHeld = std::max(mostHeld, window.session->receiverForTests().bufferedBytes());
        });
        sampler.start();
    }
    quint16 port() const { return window.listeningPort(); }
    QStringList lines() const { return window.lines(); }
    bool shows(const QString& line) const { return lines().contains(line); }
};

// Runs the peer to its end, answering each of its "await:TEXT" steps once the
// host shows a line holding TEXT: an event, not a pause, marks where one
// message ends and the next begins.
inline bool serve(Peer& peer, Host& host, int timeoutMs = 20000) {
    QByteArray pending;
    for (;;) {
        const bool running = QTest::qWaitFor(
            [&] {
                return peer.process.state() == QProcess::NotRunning || peer.process.canReadLine();
            },
            timeoutMs);
        if (!running)
            return false;
        if (!peer.process.canReadLine())
            break; // ended
        const QString line = QString::fromUtf8(peer.process.readLine()).trimmed();
        if (!line.startsWith(QLatin1String("await ")))
            continue;
        const QString wanted = line.mid(6);
        const bool shown = QTest::qWaitFor(
            [&] {
                const QStringList lines = host.lines();
                return std::any_of(lines.begin(), lines.end(),
                                   [&](const QString& l) { return l.contains(wanted); });
            },
            timeoutMs);
        if (!shown)
            return false;
        peer.process.write("\n");
    }
    return peer.process.exitStatus() == QProcess::NormalExit && peer.process.exitCode() == 0;
}

// The counts of every "Ignored" status line, added up.
inline qint64 ignoredBytes(const QStringList& lines) {
    static const QRegularExpression ignored(
        QStringLiteral("^\\*\\*\\* Ignored (\\d+) received bytes? that were not a message$"));
    qint64 total = 0;
    for (const QString& line : lines) {
        const QRegularExpressionMatch match = ignored.match(line);
        if (match.hasMatch())
            total += match.captured(1).toLongLong();
    }
    return total;
}

// Whether wanted appear in lines in this order, others between them allowed.
inline bool inOrder(const QStringList& lines, const QStringList& wanted) {
    qsizetype at = 0;
    for (const QString& line : lines) {
        if (at < wanted.size() && line == wanted.at(at))
            ++at;
    }
    return at == wanted.size();
}

} // namespace scripted
