// One copy of the program in a process of its own, for the tests that run two
// of them against each other: its application object with a settings folder
// given here (kept between runs, so that a copy started again on it is the
// same copy, with the same identity and the same kept parts), boxes answered
// by a script, no speech, and no announcing on the network.
//
//   korvel_transfer_copy host PORT SETTINGS SAVEPATH [continue|startover|refuse]
//       listens on PORT (0: a free one) and prints "port=N" once it does; every
//       question is answered yes, a file offered again of which a part is kept
//       gets the answer given (continue without one), the save box SAVEPATH.
//   korvel_transfer_copy send PORT SETTINGS FILE
//       connects to 127.0.0.1 on PORT and, once the conversation is under way
//       (with Encrypt ticked: once the peer's Hello is in and its key checked),
//       offers FILE and confirms it; then it waits.
//
// A missing SETTINGS/Settings.ini is written with a nickname of the role and
// Encrypt=1; one that is there (a test's own, or the last run's) is used as it
// is. Run it with QT_QPA_PLATFORM=offscreen.
//
// It tells what happens on its standard output, one line each, flushed:
//   asked TEXT     a message box opened (line breaks as "\n")
//   status TEXT    a status of the transfer window, or a status line of the
//                  conversation
//   saved PATH     a received file was saved
//   ended          a receive ended without a saved file
//   kept N         after a receive ended, saved or not: how many parts are kept
//   sent           the offered file is all handed to the system
// A termination signal ends it as the program's own window would be closed.

#include "app/KorvelApp.h"
#include "core/platform/Dialogs.h"
#include "core/platform/SpeechEngine.h"
#include "core/platform/Stream.h"
#include "core/session/Session.h"
#include "core/settings/SettingsFile.h"
#include "core/transfer/FileTransfer.h"
#include "gui/main/frmMain.h"
#include "gui/transfer/frmFileTransfer.h"
#include "support/FakeDiscovery.h"
#include "support/FakePortMapper.h"
#include "text/StatusText.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QRadioButton>

#include <cstdio>
#include <optional>

namespace {

void say(const QString& line) {
    QString shown = line;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    shown.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    shown.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    std::printf("%s\n", shown.toUtf8().constData());
    std::fflush(stdout);
}

// Answers every box as the script says and tells each one.
class ScriptedDialogs final : public Dialogs {
public:
    QString savePath;
    Answer keptAnswer = Answer::Continue;

    Answer messageBox(const QString& text, Buttons buttons, Icon, Answer) override {
        say(QStringLiteral("asked ") + text);
        switch (buttons) {
        case Buttons::YesNo:
            return Answer::Yes;
        case Buttons::ContinueStartOverRefuse:
            return keptAnswer;
        case Buttons::DisconnectContinue:
            return Answer::Disconnect; // the safe answer: a changed key is never expected
        case Buttons::Ok:
            break;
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

// Tells the transfer window's status each time it has changed when the event
// loop goes idle: what the window would draw (a status replaced within one
// turn of the loop is never seen by the user either).
class StatusWatcher : public QObject {
public:
    StatusWatcher() {
        connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
                &StatusWatcher::look);
    }
    void look() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            auto* transfer = qobject_cast<frmFileTransfer*>(window);
            if (!transfer)
                continue;
            const QString status = transfer->status();
            if (status != m_shown) {
                m_shown = status;
                if (!status.isEmpty())
                    say(QStringLiteral("status ") + status);
            }
            return;
        }
    }

private:
    QString m_shown;
};

// Writes SETTINGS/Settings.ini when it is missing.
bool prepareSettings(const QString& folder, const QByteArray& nick) {
    if (!QDir().mkpath(folder))
        return false;
    QFile ini(SettingsFile::pathIn(folder));
    if (ini.exists())
        return true;
    return ini.open(QIODevice::WriteOnly) &&
           ini.write("[KorvelChat]\r\nNickName=" + nick + "\r\nEncrypt=1\r\n") > 0;
}

struct Copy {
    ScriptedDialogs dialogs;
    SilentSpeechEngine speech;
    FakeDiscovery discovery;
    FakePortMapper router; // no router is ever asked
    StatusWatcher statuses;
    std::optional<KorvelApp> app;
    // What the lines above are told through; it goes before the application.
    QObject watch;

    explicit Copy(const QString& settings, quint16 port) {
        app.emplace(QApplication::applicationDirPath(), settings, port,
                    KorvelApp::Seams{&dialogs, &speech, &discovery, &router});
        Session& session = app->session();
        QObject::connect(&session, &Session::status, &watch, [](const StatusEvent& event) {
            say(QStringLiteral("status ") + StatusText::line(event));
        });
        auto keptNow = [this] {
            say(QStringLiteral("kept %1").arg(app->keptParts().list().size()));
        };
        QObject::connect(&session, &Session::fileSaved, &watch, [keptNow](const QString& path) {
            say(QStringLiteral("saved ") + path);
            keptNow();
        });
        QObject::connect(&session, &Session::receiveEnded, &watch, [keptNow] {
            say(QStringLiteral("ended"));
            keptNow();
        });
        QObject::connect(&session, &Session::sendFinished, &watch,
                         [] { say(QStringLiteral("sent")); });
        app->start();
    }
    frmMain& main() { return app->mainWindow(); }
    Session& session() { return app->session(); }
};

int host(const QStringList& args) {
    const QString answer = args.value(5, QStringLiteral("continue"));
    Dialogs::Answer kept = Dialogs::Answer::Continue;
    if (answer == u"startover")
        kept = Dialogs::Answer::StartOver;
    else if (answer == u"refuse")
        kept = Dialogs::Answer::Refuse;
    else if (answer != u"continue")
        return 2;
    if (!prepareSettings(args[3], "Harbour"))
        return 1;
    Copy copy(args[3], quint16(args[2].toUInt()));
    copy.dialogs.savePath = args[4];
    copy.dialogs.keptAnswer = kept;
    copy.main().findChild<QRadioButton*>(QStringLiteral("optServerClient_0"))->click();
    copy.session().connectClicked();
    Stream& stream = copy.session().streamForTests();
    if (stream.State() != Stream::Listening) {
        std::fprintf(stderr, "cannot listen on port %s\n", qPrintable(args[2]));
        return 1;
    }
    say(QStringLiteral("port=%1").arg(stream.LocalPort()));
    return QApplication::exec();
}

int send(const QStringList& args) {
    if (!prepareSettings(args[3], "Skipper"))
        return 1;
    Copy copy(args[3], quint16(args[2].toUInt()));
    const bool encrypt = copy.app->options().value().encrypt;
    Session& session = copy.session();
    const QString path = args[4];
    bool offered = false;
    // Plain: once connected. Encrypted: once the peer's Hello has come and its
    // key is checked (its nickname is known from then on).
    auto offerWhenReady = [&] {
        if (offered || session.streamForTests().State() != Stream::Connected)
            return;
        if (encrypt &&
            (session.security() == Session::Security::NotEncrypted || session.peerNick().isEmpty()))
            return;
        offered = true;
        QMetaObject::invokeMethod(
            &copy.watch, [&session, path] { session.SendFile(path); }, Qt::QueuedConnection);
    };
    QObject::connect(&session, &Session::connected, &copy.watch, offerWhenReady);
    QObject::connect(&session, &Session::securityChanged, &copy.watch, offerWhenReady);
    QObject::connect(&session, &Session::status, &copy.watch, offerWhenReady);
    copy.main().findChild<QRadioButton*>(QStringLiteral("optServerClient_1"))->click();
    copy.main()
        .findChild<QComboBox*>(QStringLiteral("txtIP"))
        ->setEditText(QStringLiteral("127.0.0.1"));
    session.connectClicked(QStringLiteral("127.0.0.1"));
    return QApplication::exec();
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvelChat"));
    const QStringList args = QApplication::arguments();
    const QString mode = args.value(1);
    if (mode == u"host" && (args.size() == 5 || args.size() == 6))
        return host(args);
    if (mode == u"send" && args.size() == 5)
        return send(args);
    std::fprintf(stderr,
                 "usage: %s host PORT SETTINGS SAVEPATH [continue|startover|refuse]"
                 " | send PORT SETTINGS FILE\n",
                 argv[0]);
    return 2;
}
