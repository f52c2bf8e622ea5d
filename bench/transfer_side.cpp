// One side of a file transfer between two real program instances, for
// measuring: the windows are the program's own, the boxes are answered here.
//
//   korvel_transfer_side receive <port> <save-path>   hosts, accepts the offer, saves
//   korvel_transfer_side send <port> <file>           connects, offers, sends
//
// Each prints one line: bytes, seconds from the offer to the end, MB/s and its
// peak resident memory (VmHWM).

#include "app/frmMain.h"
#include "platform/Clock.h"
#include "platform/Dialogs.h"
#include "platform/SpeechEngine.h"
#include "settings/ConfigHolder.h"
#include "transfer/FileTransfer.h"
#include "transfer/TransferHolder.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <memory>

namespace {

// Says yes to every question and saves where it was told to.
class AnsweringDialogs final : public Dialogs {
public:
    explicit AnsweringDialogs(QString savePath) : m_savePath(std::move(savePath)) {}
    Answer messageBox(const QString& text, Buttons buttons, Icon) override {
        if (buttons == Buttons::Ok)
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
        return buttons == Buttons::YesNo ? Answer::Yes : Answer::Ok;
    }
    std::optional<QString> inputBox(const QString&, const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> openFile(const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> saveFile(const QString&, const QString&) override { return m_savePath; }
    std::optional<quint32> chooseColor(quint32) override { return std::nullopt; }

private:
    QString m_savePath;
};

qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

void report(const char* side, qint64 bytes, qint64 ms) {
    const double seconds = double(ms) / 1000.0;
    std::printf("%s bytes=%lld seconds=%.3f MBps=%.1f peakRssMiB=%.1f\n", side,
                static_cast<long long>(bytes), seconds,
                seconds > 0 ? double(bytes) / seconds / 1e6 : 0.0,
                double(peakResidentKiB()) / 1024.0);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 4 || (args[1] != u"receive" && args[1] != u"send")) {
        std::fprintf(stderr, "usage: %s receive|send <port> <path>\n", argv[0]);
        return 2;
    }
    const bool receiving = args[1] == u"receive";
    const quint16 port = quint16(args[2].toUInt());
    const QString path = args[3];

    QTemporaryDir settings;
    QFile ini(settings.filePath(QStringLiteral("Settings.ini")));
    if (!ini.open(QIODevice::WriteOnly))
        return 1;
    ini.write(receiving ? "[KorvelChat]\r\nNickName=host\r\n"
                        : "[KorvelChat]\r\nNickName=guest\r\n");
    ini.close();

    AnsweringDialogs dialogs(receiving ? path : QString());
    SilentSpeechEngine speech;
    MonotonicClock clock;
    ConfigHolder config(ConfigContext{dialogs, speech, settings.path(), settings.path(),
                                      [] { return QStringLiteral("127.0.0.1"); },
                                      [](quint32) {
                                      }});
    std::unique_ptr<frmMain> window;
    TransferHolder transfers(TransferWindowContext{
        dialogs,
        [&]() -> StreamSocket* { return window ? &window->socket() : nullptr; },
        [&]() -> FileTransfer* { return window ? &window->fileTransfer() : nullptr; },
    });
    MainContext context{dialogs, config, clock, transfers, settings.path(), port};
    window = std::make_unique<frmMain>(std::move(context));
    window->show();

    QElapsedTimer timer;
    FileTransfer& transfer = window->fileTransfer();
    if (receiving) {
        window->findChild<QRadioButton*>(QStringLiteral("optServerClient_0"))->click();
        window->conversation().connectClicked();
        // The clock starts with the question, as a user's would with the offer.
        QObject::connect(&window->socket(), &StreamSocket::dataArrival, &app, [&] {
            if (!timer.isValid())
                timer.start();
        });
        QObject::connect(&transfer, &FileTransfer::fileSaved, &app, [&](const QString& saved) {
            report("receive", QFileInfo(saved).size(), timer.elapsed());
            window->close();
            QApplication::quit();
        });
        QObject::connect(&transfer, &FileTransfer::receiveEnded, &app, [&] {
            std::fprintf(stderr, "receive ended without a file\n");
            QApplication::exit(1);
        });
    } else {
        window->findChild<QLineEdit*>(QStringLiteral("txtIP"))
            ->setText(QStringLiteral("127.0.0.1"));
        QObject::connect(&window->socket(), &StreamSocket::connected, &app, [&] {
            timer.start();
            transfer.SendFile(path);
        });
        QObject::connect(&transfer, &FileTransfer::sendFinished, &app, [&] {
            report("send", QFileInfo(path).size(), timer.elapsed());
            // Done once the receiver has saved the file and said goodbye.
            auto* done = new QTimer(&app);
            QObject::connect(done, &QTimer::timeout, &app, [&] {
                if (window->socket().State() != StreamSocket::Connected)
                    QApplication::quit();
            });
            done->start(100);
        });
        // The host may still be starting: try again until it answers.
        auto* retry = new QTimer(&app);
        QObject::connect(retry, &QTimer::timeout, &app, [&, retry] {
            if (window->socket().State() == StreamSocket::Connected) {
                retry->stop();
                return;
            }
            if (window->socket().State() == StreamSocket::Closed)
                window->conversation().connectClicked();
        });
        retry->start(200);
    }
    return QApplication::exec();
}
