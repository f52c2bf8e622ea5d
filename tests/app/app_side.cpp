// The program as its user runs it, for the tests of how it ends: its application
// object with the real boxes (offscreen), in a process of its own. It connects as
// the client to 127.0.0.1 on PORT, and says on its standard output, one line
// each, which boxes open: "box message", "box save", "box input", "box other".
//
//   korvel_app_side PORT SETTINGS_FOLDER [yes] [transfer-window] [hold] [host]
//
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
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include <cstdio>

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
    if (options.contains(QStringLiteral("host"))) {
        window.findChild<QRadioButton*>(QStringLiteral("optServerClient_0"))->click();
        QTest::mouseClick(window.findChild<QWidget*>(QStringLiteral("cmdConnect")), Qt::LeftButton);
        if (korvel.session().phase() == Session::Phase::Listening) {
            std::printf("listening\n");
            std::fflush(stdout);
        }
        return QApplication::exec();
    }
    window.findChild<QRadioButton*>(QStringLiteral("optServerClient_1"))->click();
    window.findChild<QComboBox*>(QStringLiteral("txtIP"))->setEditText(QStringLiteral("127.0.0.1"));
    QTest::mouseClick(window.findChild<QWidget*>(QStringLiteral("cmdConnect")), Qt::LeftButton);
    return QApplication::exec();
}
