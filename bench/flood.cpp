// A hostile peer floods a listening copy of the program over loopback: many
// tiny chat messages in one write, one long line without a blank, or one
// message of line breaks. Meanwhile a timer stands for the user: it asks for a
// turn of the event loop every 10 ms, and the longest wait it met is how long
// the window took to answer. The program's own message, sent half-way, must
// still reach the peer.
//
//   korvel_flood tiny <count>     <count> × "[MESSAGE] a:b"
//   korvel_flood line <bytes>     "[MESSAGE] x:" + <bytes> × "A"
//   korvel_flood breaks <count>   "[MESSAGE] x:" + <count> × CR LF
//   korvel_flood reference-tiny|line|breaks <size>
//                                 Qt's bare text control given the same text at once
//
// Prints the longest wait of the user's timer, the time until the last message
// shows, the time until the own message reached the peer, and peak memory.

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
#include <cstring>
#include <string>
#include <thread>

namespace {

constexpr char kOwn[] = "own message during the flood";
constexpr char kLast[] = "[MESSAGE] x:LAST";

// The peer: connects, joins, writes the flood in one go, then reads until the
// program's own message has come, noting when.
struct Peer {
    std::string flood;
    quint16 port = 0;
    std::atomic<qint64> ownSeenNs{0};
    std::atomic<bool> failed{false};
    std::atomic<bool> done{false}; // the measurement is over: the peer may close

    void run() {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            failed = true;
            return;
        }
        const std::string join = "[JOIN] x";
        std::thread reader([&] {
            std::string seen;
            char buffer[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                seen.append(buffer, std::size_t(n));
                if (seen.find(kOwn) != std::string::npos) {
                    ownSeenNs = Bench::steadyNs();
                    return;
                }
            }
        });
        const std::string all = join + flood + kLast;
        std::size_t sent = 0;
        while (sent < all.size()) {
            const ssize_t n = ::send(fd, all.data() + sent, all.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                break;
            sent += std::size_t(n);
        }
        reader.join();
        while (!done)
            ::usleep(10000);
        ::close(fd);
    }
};

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string mode = argc == 3 ? argv[1] : "";
    const long long size = argc == 3 ? std::atoll(argv[2]) : 0;
    const std::string of = mode.rfind("reference-", 0) == 0 ? mode.substr(10) : mode;
    if (size <= 0 || (of != "tiny" && of != "line" && of != "breaks")) {
        std::fprintf(stderr, "usage: %s [reference-]tiny|line|breaks <size>\n", argv[0]);
        return 2;
    }

    if (of != mode) {
        // Qt's own text control given the same text at once, as plain text:
        // the time it takes is the time the window cannot answer.
        QString text;
        if (of == "tiny")
            text = QStringLiteral("a:\tb\n").repeated(qsizetype(size));
        else if (of == "line")
            text = QString(qsizetype(size), u'A');
        else
            text = QString(qsizetype(size), u'\n');
        QTextEdit bare;
        bare.resize(369, 137);
        bare.show();
        QApplication::processEvents();
        const qint64 baseKiB = Bench::peakResidentKiB();
        const qint64 t0 = Bench::steadyNs();
        bare.setPlainText(text);
        bare.ensureCursorVisible();
        QApplication::processEvents();
        std::printf("flood mode=%s size=%lld showMs=%.1f peakKiB=%lld baseKiB=%lld\n", mode.c_str(),
                    size, double(Bench::steadyNs() - t0) / 1e6, Bench::peakResidentKiB(), baseKiB);
        return 0;
    }

    Peer peer;
    if (mode == "tiny") {
        for (long long i = 0; i < size; ++i)
            peer.flood += "[MESSAGE] a:b";
    } else if (mode == "line") {
        peer.flood = "[MESSAGE] x:" + std::string(std::size_t(size), 'A');
    } else {
        peer.flood = "[MESSAGE] x:";
        for (long long i = 0; i < size; ++i)
            peer.flood += "\r\n";
    }

    Bench::Window host(QStringLiteral("host"), 0);
    host.host();
    peer.port = host.socket().LocalPort();
    QTextDocument* chat = host.main().findChild<QTextEdit*>(QStringLiteral("rtbChat"))->document();
    const qint64 baseKiB = Bench::peakResidentKiB();

    // The user: a turn every 10 ms. Its longest wait beyond that is the answer time.
    const QString joined = QStringLiteral("*** x has joined the chat.");
    qint64 lastNs = Bench::steadyNs();
    qint64 worstNs = 0;
    const qint64 startNs = lastNs;
    qint64 shownNs = 0;
    bool ownSent = false;
    QTimer user;
    user.setTimerType(Qt::PreciseTimer);
    QObject::connect(&user, &QTimer::timeout, &app, [&] {
        const qint64 now = Bench::steadyNs();
        worstNs = std::max(worstNs, now - lastNs - 10'000'000);
        lastNs = now;
        // The own message goes once the peer has joined, in the midst of the flood.
        if (!ownSent && chat->firstBlock().next().isValid() && chat->toPlainText().contains(joined))
            ownSent = host.session().send(QString::fromLatin1(kOwn));
        if (!shownNs && chat->lastBlock().text().endsWith(QStringLiteral("LAST")))
            shownNs = now;
    });
    user.start(10);
    std::thread peerThread([&] { peer.run(); });
    while ((!shownNs || !peer.ownSeenNs) && Bench::steadyNs() - startNs < 600'000'000'000LL &&
           !peer.failed)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents); // the user's timer wakes it
    user.stop();
    // Afterwards the program must go idle: a second of events, and the processor
    // time it took.
    const double cpuBefore = Bench::cpuSeconds();
    QEventLoop idle;
    QTimer::singleShot(1000, &idle, &QEventLoop::quit);
    idle.exec();
    const double idleCpu = Bench::cpuSeconds() - cpuBefore;
    peer.done = true;
    peerThread.join();
    if (!shownNs || !peer.ownSeenNs) {
        std::fprintf(stderr,
                     "the flood did not show whole (%d blocks, the last \"%s\"), or the own "
                     "message did not arrive (%s)\n",
                     chat->blockCount(), qPrintable(chat->lastBlock().text().left(80)),
                     peer.ownSeenNs ? "it did" : "it did not");
        return 1;
    }
    std::printf("flood mode=%s size=%lld answerMs=%.1f showMs=%.1f ownMs=%.1f peakKiB=%lld "
                "baseKiB=%lld blocks=%d idleCpuMs=%.0f\n",
                mode.c_str(), size, double(worstNs) / 1e6, double(shownNs - startNs) / 1e6,
                double(peer.ownSeenNs - startNs) / 1e6, Bench::peakResidentKiB(), baseKiB,
                chat->blockCount(), idleCpu * 1000);
    return 0;
}
