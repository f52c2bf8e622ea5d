// Chat messages sent one at a time between two copies of the program on
// loopback (host and client, in one process), each through the client's
// composer and Enter, each sent once the previous one has appeared in the
// host's transcript. The time taken is from the Enter to the moment the host's
// transcript holds the message: the receiver hands it on once its send has
// ended (its last segment short), or after a quiet time that follows the
// connection's round trip.
//
//   korvel_latency <count>
//
// With KORVEL_BENCH_ENCRYPT=1 the pair talks inside an encrypted session, where
// every message is framed and no quiet time is needed. It also prints the time
// from Connect to connected (the TLS handshake included when encrypted).

#include "BenchWindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Runs events until done() holds or timeoutMs pass; returns done().
template <typename Done> bool runUntil(Done done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return done();
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int count = argc == 2 ? std::atoi(argv[1]) : 0;
    if (count <= 0) {
        std::fprintf(stderr, "usage: %s <count>\n", argv[0]);
        return 2;
    }
    Bench::Window host(QStringLiteral("host"), 0);
    host.host();
    Bench::Window client(QStringLiteral("guest"), host.socket().LocalPort());
    // From Connect to the stream's connected: the TCP connection, and the TLS
    // handshake when encrypted.
    qint64 connectedNs = 0;
    QObject::connect(&client.socket(), &Stream::connected, &app,
                     [&] { connectedNs = Bench::steadyNs(); });
    const qint64 connectNs = Bench::steadyNs();
    client.connectToLoopback();
    QTextDocument* hostChat =
        host.main().findChild<QTextEdit*>(QStringLiteral("rtbChat"))->document();
    const QString joined = QStringLiteral("*** guest has joined the chat.");
    if (!runUntil([&] { return hostChat->toPlainText().contains(joined); }, 10000)) {
        std::fprintf(stderr, "the pair did not connect\n");
        return 1;
    }

    auto* composer = client.main().findChild<QTextEdit*>(QStringLiteral("rtbText"));
    QString expected;
    bool arrived = false;
    qint64 arrivedNs = 0;
    // The host's AddChat writes the header, then the message: the line is
    // there once its last block ends with the text.
    QObject::connect(hostChat, &QTextDocument::contentsChanged, &app, [&] {
        if (!arrived && hostChat->lastBlock().text().endsWith(expected)) {
            arrivedNs = Bench::steadyNs();
            arrived = true;
        }
    });
    std::vector<double> millis;
    millis.reserve(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        expected = QStringLiteral("latency probe %1").arg(i, 6, 10, QLatin1Char('0'));
        composer->setPlainText(expected);
        arrived = false;
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        const qint64 sentNs = Bench::steadyNs();
        QApplication::sendEvent(composer, &enter);
        if (!runUntil([&] { return arrived; }, 10000)) {
            std::fprintf(stderr, "message %d did not arrive\n", i);
            return 1;
        }
        millis.push_back(double(arrivedNs - sentNs) / 1e6);
    }
    std::sort(millis.begin(), millis.end());
    const auto at = [&](double q) {
        return millis[std::size_t(q * double(millis.size() - 1))];
    };
    std::printf("latency messages=%d medianMs=%.3f p99Ms=%.3f connectMs=%.3f encrypted=%d\n", count,
                at(0.5), at(0.99), double(connectedNs - connectNs) / 1e6,
                int(client.socket().IsEncrypted()));
    return 0;
}
