#pragma once

#include "core/discovery/HostList.h"
#include "core/platform/Clock.h"
#include "core/platform/StreamSocket.h"
#include "core/session/PortOpener.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/settings/SettingsFile.h"
#include "gui/main/frmMain.h"
#include "gui/settings/ConfigHolder.h"
#include "gui/transfer/TransferHolder.h"
#include "gui/transfer/frmFileTransfer.h"
#include "support/FakeDialogs.h"
#include "support/FakePortMapper.h"
#include "support/RecordingAlertSound.h"
#include "support/RecordingNotifier.h"
#include "support/RecordingSpeech.h"

#include <QAction>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

// One copy of the program inside a test, put together as the application
// object does: its own settings folder (with a Settings.ini naming the
// nickname, and any further lines it is given, unless told otherwise), boxes
// answered by the test, recorded speech behind both the options and the main
// window, recorded alert sounds and desktop notifications, the options, the
// options and transfer windows' owners, the session listening or connecting
// on the given port, and its main window.
struct ChatWindow {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    RecordingSpeech speech;
    RecordingAlertSound alertSound;
    RecordingNotifier notifier;
    MonotonicClock clock;
    // What the address box lists; a test feeds it. Every host is on this
    // machine, at a loopback address.
    HostList hosts{HostList::Loopback::Listed};
    // The home router, which a test answers for.
    FakePortMapper router;
    std::unique_ptr<LiveOptions> options;
    std::unique_ptr<ConfigHolder> config;
    std::unique_ptr<TransferHolder> transfers;
    std::unique_ptr<Session> session;
    StreamSocket* socket = nullptr; // the session's
    std::unique_ptr<PortOpener> ports;
    std::unique_ptr<frmMain> window;
    quint16 port = 0;
    bool screenReader = false; // whether a screen reader runs, as the desktop says

    explicit ChatWindow(const QString& nick, quint16 port_ = 0, bool withSettings = true)
        : port(port_) {
        if (withSettings)
            writeSettings(nick, {});
        start();
    }

    // Settings.ini holds the nickname and then extraSettings, one line each;
    // the recording speech engine offers voices.
    ChatWindow(const QString& nick, quint16 port_, const QStringList& extraSettings,
               const QStringList& voices)
        : port(port_) {
        speech.voices = voices;
        writeSettings(nick, extraSettings);
        start();
    }

    ~ChatWindow() {
        // The windows go before the session they show.
        transfers->destroy();
        window.reset();
    }

    ChatWindow(const ChatWindow&) = delete;
    ChatWindow& operator=(const ChatWindow&) = delete;

    template <typename T> T* find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    // A widget of the options window, which is loaded for it.
    template <typename T> T* option(const char* name) const {
        return config->touch().findChild<T*>(QString::fromLatin1(name));
    }
    QString caption() const { return find<QLabel>("cmdConnect")->text(); }
    QTextDocument* transcript() const { return find<QTextEdit>("rtbChat")->document(); }
    QStringList lines() const { return transcript()->toPlainText().split(u'\n'); }
    QTextBlock lastBlock() const { return transcript()->lastBlock(); }
    void click(const char* name) const { QTest::mouseClick(find<QWidget>(name), Qt::LeftButton); }

    // Types into the composer, which takes the focus.
    void type(const QString& text) const {
        auto* composer = find<QTextEdit>("rtbText");
        composer->setFocus();
        QTest::keyClicks(composer, text);
    }
    // Presses Enter in the composer: sends, or with Shift starts a new line.
    void enter(Qt::KeyboardModifiers mods = Qt::NoModifier) const {
        QTest::keyClick(find<QTextEdit>("rtbText"), Qt::Key_Return, mods);
    }
    // Types a chat line into the composer and sends it with Enter.
    void say(const QString& text) const {
        type(text);
        enter();
    }

    // Starts listening on the port given at construction (0: a free one).
    void host() const {
        find<QRadioButton>("optServerClient_0")->click();
        click("cmdConnect");
    }
    // Connects to the port given at construction.
    void connectTo(const QString& address = QStringLiteral("127.0.0.1")) const {
        find<QComboBox>("txtIP")->setEditText(address);
        click("cmdConnect");
    }
    quint16 listeningPort() const { return socket->LocalPort(); }
    bool connected() const { return socket->State() == StreamSocket::Connected; }

    FileTransfer& transfer() const { return session->transferForTests(); }
    // The transfer window when it exists, shown or not.
    frmFileTransfer* transferWindow() const { return transfers->loaded(); }
    // Tools > File Transfer.
    frmFileTransfer* openTransferWindow() const {
        find<QAction>("itmFileTransfer")->trigger();
        return transfers->loaded();
    }

private:
    void writeSettings(const QString& nick, const QStringList& extra) {
        QFile ini(dir.filePath(QStringLiteral("Settings.ini")));
        if (!ini.open(QIODevice::WriteOnly))
            return;
        QByteArray text = "[KorvelChat]\r\nNickName=" + nick.toUtf8() + "\r\n";
        for (const QString& line : extra)
            text += line.toUtf8() + "\r\n";
        ini.write(text);
    }

    void start() {
        options = std::make_unique<LiveOptions>(Options::load(SettingsFile::pathIn(dir.path())));
        config = std::make_unique<ConfigHolder>(ConfigContext{
            dialogs,
            speech,
            *options,
            dir.path(),
            dir.path(),
            [] { return QStringLiteral("127.0.0.1"); },
        });
        transfers = std::make_unique<TransferHolder>(TransferWindowContext{
            dialogs,
            [this] { return session.get(); },
        });
        session = std::make_unique<Session>(
            SessionContext{dialogs, clock, *options, *transfers, dir.path(), port});
        // The session's own TCP socket, as the program has it.
        socket = qobject_cast<StreamSocket*>(&session->streamForTests());
        ports = std::make_unique<PortOpener>(*session, router, *options);
        MainContext context{*session, *options,   dialogs,    *config,
                            clock,    *transfers, dir.path(), dir.path()};
        context.speech = &speech;
        context.alertSound = &alertSound;
        context.notifier = &notifier;
        context.hosts = &hosts;
        context.ports = ports.get();
        context.screenReaderRunning = [this] {
            return screenReader;
        };
        window = std::make_unique<frmMain>(std::move(context));
        window->show();
        window->Load();
    }
};

// Two copies of the program talking on loopback: the host listens on a free
// port, the client connects to it, and both wait until the host has seen the
// client join.
struct ChatPair {
    std::unique_ptr<ChatWindow> host;
    std::unique_ptr<ChatWindow> client;

    // Returns whether the pair got connected within timeoutMs.
    bool connect(const QString& hostNick = QStringLiteral("Hostess"),
                 const QString& clientNick = QStringLiteral("Guest"), int timeoutMs = 5000) {
        host = std::make_unique<ChatWindow>(hostNick, 0);
        host->host();
        if (host->socket->State() != StreamSocket::Listening)
            return false;
        client = std::make_unique<ChatWindow>(clientNick, host->listeningPort());
        client->connectTo();
        const QString joined =
            QStringLiteral("*** ") + clientNick + QStringLiteral(" has joined the chat.");
        return QTest::qWaitFor(
            [&] {
                return host->connected() && client->connected() && host->lines().contains(joined);
            },
            timeoutMs);
    }
};
