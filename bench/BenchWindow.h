#pragma once

// One copy of the program for measuring: the application object as the
// program runs it, with a settings folder of its own holding a Settings.ini
// that names the nickname, boxes answered here (yes to every question,
// continue to a file of which a part is kept, the save dialog answered with a
// given path), no speech, and its main window shown on whatever platform Qt
// runs on (offscreen in the benchmarks).
//
// Environment:
//   KORVEL_BENCH_ENCRYPT=1   ticks Encrypt (see Window)
//   KORVEL_BENCH_HOME=<dir>  the settings folder to use, made when missing and
//                            kept afterwards (its identity and its kept parts
//                            with it), instead of a fresh temporary one
//   KORVEL_BENCH_NOCHECK=1   announces neither "resume" nor "file-check" in an
//                            encrypted session's Hello

#include "app/KorvelApp.h"
#include "core/platform/Dialogs.h"
#include "core/platform/SpeechEngine.h"
#include "core/platform/Stream.h"
#include "core/session/Session.h"
#include "gui/main/frmMain.h"

#include <QByteArray>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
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

// Says yes to every question, continues every file of which a part is kept,
// and saves where it was told to. A box with only an OK button is a notice or
// an error: it is printed, since a measurement that met one is suspect. The
// questions asked are kept, in order, for the benchmark to show.
class AnsweringDialogs final : public Dialogs {
public:
    QString savePath;
    QStringList asked;

    Answer messageBox(const QString& text, Buttons buttons, Icon, Answer) override {
        switch (buttons) {
        case Buttons::Ok:
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
            return Answer::Ok;
        case Buttons::YesNo:
            asked.append(text);
            return Answer::Yes;
        case Buttons::ContinueStartOverRefuse:
            asked.append(text);
            return Answer::Continue;
        case Buttons::DisconnectContinue:
            // A warning about the peer: a benchmark never goes on past one.
            std::fprintf(stderr, "box: %s\n", qPrintable(text));
            return Answer::Disconnect;
        }
        return Answer::Ok;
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

// A settings folder named from outside: made, readable by its user only, when
// missing (an identity is kept there); one already there is used as it is.
inline bool makeSettingsFolder(const QString& path) {
    const QFileInfo info(path);
    if (info.isDir())
        return true;
    return QDir().mkpath(info.absolutePath()) &&
           QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

class Window {
public:
    // port: where the host listens (0: a free one) or where the client connects.
    // KORVEL_BENCH_ENCRYPT=1 ticks Encrypt: a client then connects through TLS
    // (a host takes both kinds as ever). KORVEL_BENCH_HOME and
    // KORVEL_BENCH_NOCHECK: see above.
    Window(const QString& nick, quint16 port) : m_home(qEnvironmentVariable("KORVEL_BENCH_HOME")) {
        if (m_home.isEmpty())
            m_home = m_dir.path();
        else if (!makeSettingsFolder(m_home))
            std::fprintf(stderr, "cannot make the settings folder %s\n", qPrintable(m_home));
        QFile ini(QDir(m_home).filePath(QStringLiteral("Settings.ini")));
        if (ini.open(QIODevice::WriteOnly))
            ini.write("[KorvelChat]\r\nNickName=" + nick.toUtf8() +
                      "\r\nEncrypt=" + (encrypted() ? "1" : "0") +
                      // A benchmark never asks the machine's router for a port.
                      "\r\nOpenPort=0\r\n");
        ini.close();
        m_app = std::make_unique<KorvelApp>(m_home, m_home, port,
                                            KorvelApp::Seams{&dialogs, &m_speech});
        m_app->start();
        if (!fileFeatures())
            session().setFileFeatures(false, false);
    }

    static bool encrypted() { return qEnvironmentVariableIntValue("KORVEL_BENCH_ENCRYPT") == 1; }
    // Whether our Hello announces "resume" and "file-check".
    static bool fileFeatures() { return qEnvironmentVariableIntValue("KORVEL_BENCH_NOCHECK") != 1; }

    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    frmMain& main() { return m_app->mainWindow(); }
    Session& session() { return m_app->session(); }
    Stream& socket() { return session().streamForTests(); }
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
    QTemporaryDir m_dir; // unused when KORVEL_BENCH_HOME names the folder
    QString m_home;
    SilentSpeechEngine m_speech;
    std::unique_ptr<KorvelApp> m_app;
};

} // namespace Bench
