#pragma once

// One copy of the program for measuring: the application object as the
// program runs it, with a settings folder of its own holding a Settings.ini
// that names the nickname, boxes answered here (yes to every question, the
// save dialog answered with a given path), no speech, and its main window
// shown on whatever platform Qt runs on (offscreen in the benchmarks).

#include "app/KorvelApp.h"
#include "core/platform/Dialogs.h"
#include "core/platform/SpeechEngine.h"
#include "core/platform/Stream.h"
#include "core/session/Session.h"
#include "gui/main/frmMain.h"

#include <QByteArray>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QTemporaryDir>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

namespace Bench {

// Nanoseconds of the system-wide monotonic clock: comparable between processes.
inline qint64 steadyNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Processor time used by this process so far (user and system), in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) {
        return double(t.tv_sec) + double(t.tv_usec) / 1e6;
    };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Peak resident memory of this process (VmHWM), in KiB; -1 when unknown.
inline qint64 peakResidentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Says yes to every question and saves where it was told to. A box with only
// an OK button is a notice or an error: it is printed, since a measurement that
// met one is suspect.
class AnsweringDialogs final : public Dialogs {
public:
    QString savePath;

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
    std::optional<QStringList> openFiles(const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> saveFile(const QString&, const QString&) override {
        if (savePath.isEmpty())
            return std::nullopt;
        return savePath;
    }
    std::optional<quint32> chooseColor(quint32) override { return std::nullopt; }
};

class Window {
public:
    // port: where the host listens (0: a free one) or where the client connects.
    // KORVEL_BENCH_ENCRYPT=1 ticks Encrypt: a client then connects through TLS
    // (a host takes both kinds as ever).
    Window(const QString& nick, quint16 port) {
        QFile ini(m_dir.filePath(QStringLiteral("Settings.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[KorvelChat]\r\nNickName=" + nick.toUtf8() +
                      "\r\nEncrypt=" + (encrypted() ? "1" : "0") + "\r\n");
        ini.close();
        m_app = std::make_unique<KorvelApp>(m_dir.path(), m_dir.path(), port,
                                            KorvelApp::Seams{&dialogs, &m_speech});
        m_app->start();
    }

    static bool encrypted() { return qEnvironmentVariableIntValue("KORVEL_BENCH_ENCRYPT") == 1; }

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    frmMain& main() { return m_app->mainWindow(); }
    Session& session() { return m_app->session(); }
    Stream& socket() { return session().stream(); }
    bool connected() { return socket().State() == Stream::Connected; }

    // Chooses the host role and starts listening.
    void host() {
        main().findChild<QRadioButton*>(QStringLiteral("optServerClient_0"))->click();
        session().connectClicked();
    }
    // Connects to 127.0.0.1 on the port given at construction.
    void connectToLoopback() {
        main()
            .findChild<QComboBox*>(QStringLiteral("txtIP"))
            ->setEditText(QStringLiteral("127.0.0.1"));
        session().connectClicked(QStringLiteral("127.0.0.1"));
    }

    AnsweringDialogs dialogs;

private:
    QTemporaryDir m_dir;
    SilentSpeechEngine m_speech;
    std::unique_ptr<KorvelApp> m_app;
};

} // namespace Bench
