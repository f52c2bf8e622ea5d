// Whether memory comes back: a raw peer floods a listening copy of the program
// over loopback, three times (many tiny chat messages, one long line, one
// message of line breaks), and after each the whole transcript is selected
// and copied, as the user would with Ctrl+A and Ctrl+C. Then the program sits
// idle for a few seconds.
//
//   korvel_memory <tiny count> <line bytes> <line breaks> <idle seconds>
//
// Prints the resident memory before the first flood, after each flood and its
// copy, its peak, and after the idle time (all in KiB).

#include "BenchWindow.h"

#include <QApplication>
#include <QEventLoop>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

// Resident memory now (VmRSS), in KiB; -1 when unknown.
qint64 residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Runs the event loop for ms milliseconds.
void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The peer: connects, joins, then writes each flood when told to.
struct Peer {
    quint16 port = 0;
    std::vector<std::string> floods;
    std::atomic<int> next{0}; // floods the program has asked for so far
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false};

    bool sendAll(int fd, const std::string& data) {
        std::size_t sent = 0;
        while (sent < data.size()) {
            const ssize_t n = ::send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += std::size_t(n);
        }
        return true;
    }

    void run() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            !sendAll(fd, "[JOIN] x")) {
            failed = true;
            return;
        }
        for (std::size_t i = 0; i < floods.size(); ++i) {
            while (next.load() <= int(i) && !done)
                ::usleep(1000);
            if (done || !sendAll(fd, floods[i])) {
                failed = !done;
                break;
            }
        }
        while (!done)
            ::usleep(10000);
        ::close(fd);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const long long tiny = argc == 5 ? std::atoll(argv[1]) : 0;
    const long long line = argc == 5 ? std::atoll(argv[2]) : 0;
    const long long breaks = argc == 5 ? std::atoll(argv[3]) : 0;
    const int idleSeconds = argc == 5 ? std::atoi(argv[4]) : 0;
    if (tiny <= 0 || line <= 0 || breaks <= 0 || idleSeconds <= 0) {
        std::fprintf(stderr, "usage: %s <tiny count> <line bytes> <line breaks> <idle seconds>\n",
                     argv[0]);
        return 2;
    }

    Peer peer;
    std::string flood;
    for (long long i = 0; i < tiny; ++i)
        flood += "[MESSAGE] a:b";
    peer.floods.push_back(flood + "[MESSAGE] x:LAST0");
    peer.floods.push_back("[MESSAGE] x:" + std::string(std::size_t(line), 'A') +
                          "[MESSAGE] x:LAST1");
    flood = "[MESSAGE] x:";
    for (long long i = 0; i < breaks; ++i)
        flood += "\r\n";
    peer.floods.push_back(flood + "[MESSAGE] x:LAST2");
    flood.clear();
    flood.shrink_to_fit();

    Bench::Window host(QStringLiteral("host"), 0);
    host.host();
    peer.port = host.socket().LocalPort();
    auto* view = host.main().findChild<QTextEdit*>(QStringLiteral("rtbChat"));
    QTextDocument* chat = view->document();
    std::thread peerThread([&] { peer.run(); });
    const QString joined = QStringLiteral("*** x has joined the chat.");
    const qint64 startNs = Bench::steadyNs();
    const auto waitFor = [&](const auto& shown) {
        while (!shown() && !peer.failed && Bench::steadyNs() - startNs < 600'000'000'000LL)
            runFor(10);
        return shown();
    };
    if (!waitFor([&] { return chat->toPlainText().contains(joined); })) {
        std::fprintf(stderr, "the peer did not join\n");
        peer.done = true;
        peerThread.join();
        return 1;
    }
    runFor(500);
    const qint64 beforeKiB = residentKiB();

    std::vector<qint64> afterEach;
    for (int i = 0; i < 3; ++i) {
        peer.next = i + 1;
        const QString last = QStringLiteral("LAST%1").arg(i);
        if (!waitFor([&] { return chat->lastBlock().text().endsWith(last); })) {
            std::fprintf(stderr, "flood %d did not show whole (the last block \"%s\")\n", i,
                         qPrintable(chat->lastBlock().text().left(80)));
            peer.done = true;
            peerThread.join();
            return 1;
        }
        // The whole transcript copied, as the Copy command does.
        view->selectAll();
        view->copy();
        QTextCursor end(chat);
        end.movePosition(QTextCursor::End);
        view->setTextCursor(end);
        runFor(100);
        afterEach.push_back(residentKiB());
    }
    runFor(idleSeconds * 1000);
    const qint64 idleKiB = residentKiB();
    peer.done = true;
    peerThread.join();
    std::printf("memory tiny=%lld line=%lld breaks=%lld beforeKiB=%lld tinyKiB=%lld lineKiB=%lld "
                "breaksKiB=%lld peakKiB=%lld idleKiB=%lld idleSeconds=%d blocks=%d\n",
                tiny, line, breaks, beforeKiB, afterEach[0], afterEach[1], afterEach[2],
                Bench::peakResidentKiB(), idleKiB, idleSeconds, chat->blockCount());
    return 0;
}
