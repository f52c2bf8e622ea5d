// One side of a file transfer between two real program instances, for
// measuring: the windows are the program's own, the boxes are answered here.
//
//   korvel_transfer_side receive <port> <save-path>   hosts (0: a free port), accepts, saves
//   korvel_transfer_side send [<address>] <port> <file>
//                                                     connects (to 127.0.0.1 unless an
//                                                     IPv4 or IPv6 address is given),
//                                                     offers, sends
//   korvel_transfer_side offer <port> <file> <seconds>
//                                                     connects, offers, and waits that long
//                                                     for an answer that never comes
//
// The receiver first prints "port=N" once it listens. Each side then prints one
// line of figures (streamNs: the first progress of the file's bytes, once the
// peer has said yes): times are nanoseconds of the system-wide monotonic clock, so
// the sender's offerNs and the receiver's savedNs can be compared. peakRssKiB is
// the process's peak resident memory (VmHWM).

#include "BenchWindow.h"

#include "core/transfer/FileTransfer.h"

#include <QApplication>
#include <QComboBox>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

// No run may hang a benchmark: a side that has not finished by then fails.
constexpr int kGiveUpMs = 300 * 1000;

int receive(quint16 port, const QString& savePath) {
    Bench::Window side(QStringLiteral("host"), port);
    side.dialogs.savePath = savePath;
    side.host();
    if (side.socket().State() != Stream::Listening) {
        std::fprintf(stderr, "cannot listen on port %u\n", unsigned(port));
        return 1;
    }
    std::printf("port=%u\n", unsigned(side.socket().LocalPort()));
    std::fflush(stdout);

    FileTransfer& transfer = side.session().transfer();
    QObject::connect(&transfer, &FileTransfer::fileSaved, qApp, [&](const QString& saved) {
        const qint64 savedNs = Bench::steadyNs();
        std::printf("receive bytes=%lld savedNs=%lld peakRssKiB=%lld\n",
                    static_cast<long long>(QFileInfo(saved).size()),
                    static_cast<long long>(savedNs),
                    static_cast<long long>(Bench::peakResidentKiB()));
        std::fflush(stdout);
        side.main().close(); // says goodbye, which ends the sender
        QApplication::quit();
    });
    QObject::connect(&transfer, &FileTransfer::receiveEnded, qApp, [] {
        std::fprintf(stderr, "the receive ended without a saved file\n");
        QApplication::exit(1);
    });
    return QApplication::exec();
}

// Connects the way the user does: the address typed in, then Connect.
void connectTo(Bench::Window& side, const QString& address) {
    side.main().findChild<QComboBox*>(QStringLiteral("txtIP"))->setEditText(address);
    side.session().connectClicked(address);
}

// Connects, retrying while the host is still starting; runs started() once connected.
void connectAndThen(Bench::Window& side, const QString& address, std::function<void()> started) {
    QObject::connect(&side.socket(), &Stream::connected, qApp, std::move(started));
    auto* retry = new QTimer(qApp);
    QObject::connect(retry, &QTimer::timeout, qApp, [&side, address, retry] {
        if (side.socket().State() == Stream::Connected)
            retry->stop();
        else if (side.socket().State() == Stream::Closed)
            connectTo(side, address);
    });
    connectTo(side, address);
    retry->start(200);
}

int send(const QString& address, quint16 port, const QString& path) {
    Bench::Window side(QStringLiteral("guest"), port);
    FileTransfer& transfer = side.session().transfer();
    qint64 offerNs = 0;
    qint64 streamNs = 0; // the first file bytes handed to the socket, after the yes
    qint64 handedNs = 0;
    QObject::connect(&side.socket(), &Stream::sendProgress, qApp, [&] {
        if (streamNs == 0 && transfer.sending() == FileTransfer::Sending::Streaming)
            streamNs = Bench::steadyNs();
    });
    connectAndThen(side, address, [&] {
        offerNs = Bench::steadyNs();
        transfer.SendFile(path);
        if (transfer.sending() == FileTransfer::Sending::Idle) {
            std::fprintf(stderr, "the file was not offered\n");
            QApplication::exit(1);
        }
    });
    QObject::connect(&transfer, &FileTransfer::sendFinished, qApp, [&] {
        handedNs = Bench::steadyNs();
        // Done once the receiver has saved the file and said goodbye.
        auto* done = new QTimer(qApp);
        QObject::connect(done, &QTimer::timeout, qApp, [&side] {
            if (!side.connected())
                QApplication::quit();
        });
        done->start(20);
    });
    const int status = QApplication::exec();
    if (status != 0 || handedNs == 0)
        return status != 0 ? status : 1;
    std::printf("send bytes=%lld offerNs=%lld streamNs=%lld handedNs=%lld peakRssKiB=%lld\n",
                static_cast<long long>(QFileInfo(path).size()), static_cast<long long>(offerNs),
                static_cast<long long>(streamNs), static_cast<long long>(handedNs),
                static_cast<long long>(Bench::peakResidentKiB()));
    return 0;
}

int offerAndWait(quint16 port, const QString& path, double seconds) {
    // The silent peer is a plain program: Encrypt stays unticked (bench/run
    // never sets KORVEL_BENCH_ENCRYPT for this step).
    Bench::Window side(QStringLiteral("guest"), port);
    FileTransfer& transfer = side.session().transfer();
    double cpuAtOffer = 0;
    connectAndThen(side, QStringLiteral("127.0.0.1"), [&] {
        transfer.SendFile(path);
        if (transfer.sending() != FileTransfer::Sending::Waiting) {
            std::fprintf(stderr, "the file was not offered\n");
            QApplication::exit(1);
            return;
        }
        cpuAtOffer = Bench::cpuSeconds();
        QTimer::singleShot(int(seconds * 1000), qApp, [&] {
            const double used = Bench::cpuSeconds() - cpuAtOffer;
            const bool stillWaiting = transfer.sending() == FileTransfer::Sending::Waiting;
            std::printf("wait seconds=%.1f cpuSeconds=%.4f stillWaiting=%d\n", seconds, used,
                        stillWaiting ? 1 : 0);
            QApplication::exit(stillWaiting ? 0 : 1);
        });
    });
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList args = app.arguments();
    const QString mode = args.value(1);
    // send's address is optional: loopback without it.
    QString address = QStringLiteral("127.0.0.1");
    if (mode == u"send" && args.size() == 5) {
        address = args.takeAt(2);
        if (QHostAddress(address).isNull()) {
            std::fprintf(stderr, "not an IP address: %s\n", qPrintable(address));
            return 2;
        }
    }
    const bool known = (args.size() == 4 && (mode == u"receive" || mode == u"send")) ||
                       (args.size() == 5 && mode == u"offer");
    if (!known) {
        std::fprintf(stderr,
                     "usage: %s receive <port> <save-path> | send [<address>] <port> <file> |"
                     " offer <port> <file> <seconds>\n",
                     argv[0]);
        return 2;
    }
    const quint16 port = quint16(args[2].toUInt());
    QTimer::singleShot(kGiveUpMs, &app, [] {
        std::fprintf(stderr, "gave up: not finished in time\n");
        QApplication::exit(3);
    });
    if (mode == u"receive")
        return receive(port, args[3]);
    if (mode == u"send")
        return send(address, port, args[3]);
    return offerAndWait(port, args[3], args[4].toDouble());
}
