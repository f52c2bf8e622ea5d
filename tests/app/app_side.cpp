// The program as its user runs it, for the tests of how it ends: its application
// object with the real boxes (offscreen), in a process of its own. It connects as
// the client to 127.0.0.1 on PORT, and says on its standard output, one line
// each, which boxes open: "box message", "box save", "box input", "box other".
//
//   korvel_app_side PORT SETTINGS_FOLDER [yes] [transfer-window] [hold] [host]
//                   [to=ADDRESS] [commands]
//
// A client connects to ADDRESS instead of 127.0.0.1 when "to=" is given.
// With "commands", it takes commands on its standard input, one a line:
// "say TEXT" sends a chat line, "button" presses Connect / Listen /
// Disconnect, "quit" (or the end of its input) closes the main window as its
// user would. It then also says "phase Listening|Connected|Idle|..." as the
// phase changes, "security NotEncrypted|EncryptedNotVerified|EncryptedVerified"
// as it changes, and "chat TEXT" for each line received.
// With "host", it listens on PORT instead, as a host, and says "listening"
// once it does (it then asks the home router to open the port, as the
// options say).
// A message box's text follows its line as "text ...". With "hold", the copy
// says "holding" once its application object is made and then waits, before
// start() and before any event loop, until its standard input ends.
// With "yes", Yes is pressed in every message box that has it; otherwise the
// boxes stay open. With "transfer-window", the transfer window is opened (Tools,
// File Transfer) before connecting, so that the boxes belong to it. The exit
// status is the event loop's, as in main().

#include "app/KorvelApp.h"
#include "gui/main/frmMain.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMetaEnum>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <optional>

#include <unistd.h>

namespace {

class BoxWatcher : public QObject {
public:
    explicit BoxWatcher(bool pressYes) : m_pressYes(pressYes) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = qobject_cast<QDialog*>(watched);
        if (event->type() != QEvent::Show || !dialog || !dialog->isWindow())
            return false;
        auto* box = qobject_cast<QMessageBox*>(dialog);
        const char* kind = box                                   ? "message"
                           : qobject_cast<QFileDialog*>(dialog)  ? "save"
                           : qobject_cast<QInputDialog*>(dialog) ? "input"
                                                                 : "other";
        std::printf("box %s\n", kind);
        if (box)
            std::printf("text %s\n", qUtf8Printable(box->text().simplified()));
        std::fflush(stdout);
        if (box && m_pressYes && box->button(QMessageBox::Yes)) {
            const QPointer<QMessageBox> shown(box);
            QMetaObject::invokeMethod(
                this,
                [shown] {
                    if (shown)
                        shown->button(QMessageBox::Yes)->click();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    bool m_pressYes = false;
};

void say(const QByteArray& line) {
    std::printf("%s\n", line.constData());
    std::fflush(stdout);
}

const char* phaseName(Session::Phase phase) {
    switch (phase) {
    case Session::Phase::Idle:
        return "Idle";
    case Session::Phase::Listening:
        return "Listening";
    case Session::Phase::Connecting:
        return "Connecting";
    case Session::Phase::Connected:
        return "Connected";
    case Session::Phase::EndedByPeer:
        return "EndedByPeer";
    }
    return "?";
}

// The commands on standard input, and what is told back (see above).
class Commands : public QObject {
public:
    Commands(KorvelApp& korvel, frmMain& window) : m_korvel(korvel), m_window(window) {
        Session& session = korvel.session();
        connect(&session, &Session::stateChanged, this, [this, &session] {
            if (session.phase() != m_phase) {
                m_phase = session.phase();
                say(QByteArray("phase ") + phaseName(m_phase));
            }
        });
        connect(&session, &Session::securityChanged, this, [](Session::Security security) {
            say(QByteArray("security ") +
                QMetaEnum::fromType<Session::Security>().valueToKey(int(security)));
        });
        connect(&session, &Session::chatReceived, this,
                [](const QString&, const QString& text) { say("chat " + text.toUtf8()); });
        m_phase = session.phase();
        connect(&m_input, &QSocketNotifier::activated, this, &Commands::read);
    }

private:
    void read() {
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            m_input.setEnabled(false);
            m_window.close();
            return;
        }
        m_pending.append(buffer, got);
        qsizetype end = 0;
        while ((end = m_pending.indexOf('\n')) >= 0) {
            const QByteArray line = m_pending.left(end);
            m_pending.remove(0, end + 1);
            if (line.startsWith("say "))
                m_korvel.session().send(QString::fromUtf8(line.mid(4)));
            else if (line == "button")
                QTest::mouseClick(m_window.findChild<QWidget*>(QStringLiteral("cmdConnect")),
                                  Qt::LeftButton);
            else if (line == "quit")
                m_window.close();
        }
    }

    KorvelApp& m_korvel;
    frmMain& m_window;
    Session::Phase m_phase = Session::Phase::Idle;
    QSocketNotifier m_input{STDIN_FILENO, QSocketNotifier::Read};
    QByteArray m_pending;
};

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("KorvelChat"));
    if (argc < 3)
        return 2;
    const auto port = quint16(QString::fromLocal8Bit(argv[1]).toUInt());
    const QStringList options = QApplication::arguments().mid(3);
    BoxWatcher watcher(options.contains(QStringLiteral("yes")));
    app.installEventFilter(&watcher);

    KorvelApp korvel(QApplication::applicationDirPath(), QString::fromLocal8Bit(argv[2]), port);
    if (options.contains(QStringLiteral("hold"))) {
        std::printf("holding\n");
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
    }
    korvel.start();
    frmMain& window = korvel.mainWindow();
    if (options.contains(QStringLiteral("transfer-window")))
        window.findChild<QAction*>(QStringLiteral("itmFileTransfer"))->trigger();
    std::optional<Commands> commands;
    if (options.contains(QStringLiteral("commands")))
        commands.emplace(korvel, window);
    // Connects or listens once the keys are settled, as a user can only once
    // their boxes are answered.
    auto begin = [&korvel, &window, &options] {
        if (options.contains(QStringLiteral("host"))) {
            window.findChild<QRadioButton*>(QStringLiteral("optServerClient_0"))->click();
            QTest::mouseClick(window.findChild<QWidget*>(QStringLiteral("cmdConnect")),
                              Qt::LeftButton);
            if (korvel.session().phase() == Session::Phase::Listening) {
                std::printf("listening\n");
                std::fflush(stdout);
            }
            return;
        }
        window.findChild<QRadioButton*>(QStringLiteral("optServerClient_1"))->click();
        QString to = QStringLiteral("127.0.0.1");
        for (const QString& option : options)
            if (option.startsWith(QLatin1String("to=")))
                to = option.mid(3);
        window.findChild<QComboBox*>(QStringLiteral("txtIP"))->setEditText(to);
        QTest::mouseClick(window.findChild<QWidget*>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    };
    if (korvel.starting() == KorvelApp::Starting::Started)
        begin();
    else
        QObject::connect(&korvel, &KorvelApp::started, &korvel, begin);
    return QApplication::exec();
}
