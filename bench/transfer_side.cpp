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
//   korvel_transfer_side keep <receiver-home> <sender-home> <file> <held-bytes>
//                                                     sets up a cut receive: the sender's
//                                                     identity loaded (or made, as at a
//                                                     first start) in its settings folder,
//                                                     and the first held bytes of the file
//                                                     kept in the receiver's, recorded
//                                                     against the sender's key, as if its
//                                                     receive had been cut there
//
// The receiver first prints "port=N" once it listens. Each side then prints one
// line of figures (streamNs: the first progress of the file's bytes, once the
// peer has said yes): times are nanoseconds of the system-wide monotonic clock, so
// the sender's offerNs and the receiver's savedNs can be compared. peakRssKiB is
// the process's peak resident memory (VmHWM). The receiver also tells how many
// of the file's bytes came over the connection (wireBytes: fewer than the file's
// size when a kept part was continued), whether the session was encrypted and
// had "resume" and "file-check", and then, one line each, the questions its
// user was asked ("asked: ...").
//
// The settings folders are fresh temporary ones unless KORVEL_BENCH_HOME names
// one (see BenchWindow.h): the keep step and the transfer that continues the
// part share theirs that way.

#include "BenchWindow.h"

#include "core/session/Session.h"
#include "core/session/SessionKeys.h"
#include "core/transfer/FileHasher.h"
#include "core/transfer/FileTransfer.h"
#include "core/transfer/KeptParts.h"
#include "core/transfer/TransferText.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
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

    FileTransfer& transfer = side.session().transferForTests();
    Session& conversation = side.session();
    qint64 wireBytes = 0;
    QObject::connect(&conversation, &Session::fileDataReceived, qApp,
                     [&](const QByteArray& bytes) { wireBytes += bytes.size(); });
    QObject::connect(&transfer, &FileTransfer::fileSaved, qApp, [&](const QString& saved) {
        const qint64 savedNs = Bench::steadyNs();
        const bool encrypted = conversation.security() != Session::Security::NotEncrypted;
        std::printf(
            "receive bytes=%lld savedNs=%lld peakRssKiB=%lld wireBytes=%lld "
            "encrypted=%d resume=%d fileCheck=%d\n",
            static_cast<long long>(QFileInfo(saved).size()), static_cast<long long>(savedNs),
            static_cast<long long>(Bench::peakResidentKiB()), static_cast<long long>(wireBytes),
            encrypted ? 1 : 0, conversation.sessionFeatures().resume ? 1 : 0,
            conversation.sessionFeatures().fileCheck ? 1 : 0);
        for (const QString& question : side.dialogs.asked)
            std::printf("asked: %s\n",
                        qPrintable(QString(question).replace(
                            QRegularExpression(QStringLiteral("[\r\n]+")), QStringLiteral(" "))));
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

// Runs then() once the session is up: at once in the clear; in an encrypted
// session once the peer's Hello is in (what both sides agreed on is known
// then), as it is long before a user could choose a file to send.
void onceSessionUp(Bench::Window& side, std::function<void()> then) {
    Session& conversation = side.session();
    if (!Bench::Window::encrypted() || conversation.sessionFeatures().fileData) {
        then();
        return;
    }
    auto* poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, qApp, [&side, &conversation, poll, then] {
        if (!side.connected()) {
            poll->deleteLater();
            std::fprintf(stderr, "the connection ended before the session was up\n");
            QApplication::exit(1);
        } else if (conversation.sessionFeatures().fileData) {
            poll->deleteLater();
            then();
        }
    });
    poll->start(1);
}

// Connects, retrying while the host is still starting; runs started() once
// connected and the session is up (see onceSessionUp).
void connectAndThen(Bench::Window& side, const QString& address, std::function<void()> started) {
    QObject::connect(&side.socket(), &Stream::connected, qApp,
                     [&side, started = std::move(started)] { onceSessionUp(side, started); });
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
    FileTransfer& transfer = side.session().transferForTests();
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
    FileTransfer& transfer = side.session().transferForTests();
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

// Keeps the first held bytes of file in the receiver's store, recorded against
// the sender's key, as a receive cut there leaves them.
int keep(const QString& receiverHome, const QString& senderHome, const QString& path, qint64 held) {
    const qint64 size = QFileInfo(path).size();
    if (!QFileInfo(path).isFile() || held <= 0 || held >= size) {
        std::fprintf(stderr, "keep: the part held must be within the file (1 to %lld bytes)\n",
                     static_cast<long long>(size - 1));
        return 2;
    }
    if (!Bench::makeSettingsFolder(receiverHome) || !Bench::makeSettingsFolder(senderHome)) {
        std::fprintf(stderr, "keep: cannot make the settings folders\n");
        return 1;
    }
    // The sender's identity, as its copy loads it at its start (made at the
    // first one). Its key is never printed.
    Bench::AnsweringDialogs dialogs;
    SessionKeys keys(senderHome);
    keys.loadIdentity(dialogs, [] {}); // its boxes are answered inside the call
    if (!keys.hasIdentity()) {
        std::fprintf(stderr, "keep: the sender has no identity\n");
        return 1;
    }
    const QByteArray peer = KeptParts::peerOf(keys.identity().publicKeyDer());

    KeptParts store(QDir(receiverHome).filePath(QString::fromLatin1(KorvelApp::KeptFolder)));
    QString error;
    KeptParts::Part part;
    // The name as the receiver takes it from the offer.
    const QString name = TransferText::offeredName(TransferText::ExtractFileName(path));
    if (!store.open(&error) || !store.create(name, size, peer, &part, &error)) {
        std::fprintf(stderr, "keep: no part can be kept: %s\n", qPrintable(error));
        return 1;
    }
    QFile in(path);
    QFile out(store.partPath(part));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        std::fprintf(stderr, "keep: cannot copy the part: %s%s\n", qPrintable(in.errorString()),
                     qPrintable(out.errorString()));
        return 1;
    }
    constexpr qint64 kPiece = 1024 * 1024;
    for (qint64 copied = 0; copied < held;) {
        const QByteArray piece = in.read(std::min(kPiece, held - copied));
        if (piece.isEmpty() || out.write(piece) != piece.size()) {
            std::fprintf(stderr, "keep: cannot copy the part: %s\n", qPrintable(out.errorString()));
            return 1;
        }
        copied += piece.size();
    }
    if (!out.flush()) {
        std::fprintf(stderr, "keep: cannot write the part: %s\n", qPrintable(out.errorString()));
        return 1;
    }
    out.close();
    // As a cut receive records it: the digest of the bytes held and the
    // hash's state after them.
    FileHasher hasher;
    hasher.addFile(store.partPath(part), held);
    const QByteArray state = hasher.saveState(&error);
    const QByteArray digest = state.isEmpty() ? QByteArray() : hasher.digestNow(&error);
    if (digest.isEmpty() || !store.update(&part, held, digest, &error, state)) {
        std::fprintf(stderr, "keep: the part cannot be recorded: %s\n", qPrintable(error));
        return 1;
    }
    // What the receiver will find when the file is offered again.
    const std::optional<KeptParts::Part> found = store.find(name, size, peer);
    if (!found || found->held != held) {
        std::fprintf(stderr, "keep: the part kept is not found again\n");
        return 1;
    }
    std::printf("keep held=%lld size=%lld parts=%lld\n", static_cast<long long>(held),
                static_cast<long long>(size), static_cast<long long>(store.list().size()));
    return 0;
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
                       (args.size() == 5 && mode == u"offer") ||
                       (args.size() == 6 && mode == u"keep");
    if (!known) {
        std::fprintf(stderr,
                     "usage: %s receive <port> <save-path> | send [<address>] <port> <file> |"
                     " offer <port> <file> <seconds> |"
                     " keep <receiver-home> <sender-home> <file> <held-bytes>\n",
                     argv[0]);
        return 2;
    }
    if (mode == u"keep")
        return keep(args[2], args[3], args[4], args[5].toLongLong());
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
