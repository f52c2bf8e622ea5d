#pragma once

#include "app/frmMain.h"
#include "platform/Clock.h"
#include "platform/StreamSocket.h"
#include "settings/ConfigHolder.h"
#include "support/FakeDialogs.h"
#include "support/RecordingSpeech.h"
#include "transfer/TransferHolder.h"
#include "transfer/frmFileTransfer.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

#include <memory>

// One copy of the program inside a test: its own settings folder (with a
// Settings.ini naming the nickname, unless told otherwise), boxes answered by
// the test, recorded speech, the options and transfer windows' owners, and its
// main window listening or connecting on the given port.
struct ChatWindow {
    QTemporaryDir dir;
    FakeDialogs dialogs;
    RecordingSpeech speech;
    MonotonicClock clock;
    std::unique_ptr<ConfigHolder> config;
    std::unique_ptr<TransferHolder> transfers;
    std::unique_ptr<frmMain> window;
    quint16 port = 0;

    explicit ChatWindow(const QString& nick, quint16 port_ = 0, bool withSettings = true)
        : port(port_) {
        if (withSettings) {
            QFile ini(dir.filePath(QStringLiteral("Settings.ini")));
            if (ini.open(QIODevice::WriteOnly))
                ini.write("[KorvelChat]\r\nNickName=" + nick.toUtf8() + "\r\n");
        }
        config = std::make_unique<ConfigHolder>(ConfigContext{
            dialogs, speech, dir.path(), dir.path(), [] { return QStringLiteral("127.0.0.1"); },
            [](quint32) {
            }});
        transfers = std::make_unique<TransferHolder>(TransferWindowContext{
            dialogs,
            [this]() -> StreamSocket* { return window ? &window->socket() : nullptr; },
            [this]() -> FileTransfer* { return window ? &window->fileTransfer() : nullptr; },
        });
        MainContext context{dialogs, *config, clock, dir.path(), port};
        context.transfers = transfers.get();
        context.speech = &speech;
        window = std::make_unique<frmMain>(std::move(context));
        window->show();
        window->Load();
    }

    ~ChatWindow() {
        // The transfer window goes first: it asks the main window for its socket.
        transfers->destroy();
        window.reset();
    }

    ChatWindow(const ChatWindow&) = delete;
    ChatWindow& operator=(const ChatWindow&) = delete;

    template <typename T> T* find(const char* name) const {
        return window->findChild<T*>(QString::fromLatin1(name));
    }
    QString caption() const { return find<QLabel>("cmdConnect")->text(); }
    QTextDocument* transcript() const { return find<QTextEdit>("rtbChat")->document(); }
    QStringList lines() const { return transcript()->toPlainText().split(u'\n'); }
    void click(const char* name) const { QTest::mouseClick(find<QWidget>(name), Qt::LeftButton); }

    // Types a chat line into the composer and sends it with Enter.
    void say(const QString& text) const {
        auto* composer = find<QTextEdit>("rtbText");
        composer->setFocus();
        QTest::keyClicks(composer, text);
        QTest::keyClick(composer, Qt::Key_Return);
    }

    // Starts listening on the port given at construction (0: a free one).
    void host() const {
        find<QRadioButton>("optServerClient_0")->click();
        click("cmdConnect");
    }
    // Connects to the port given at construction.
    void connectTo(const QString& address = QStringLiteral("127.0.0.1")) const {
        find<QLineEdit>("txtIP")->setText(address);
        click("cmdConnect");
    }
    quint16 listeningPort() const { return window->socket().LocalPort(); }
    bool connected() const { return window->socket().State() == StreamSocket::Connected; }

    FileTransfer& transfer() const { return window->fileTransfer(); }
    // The transfer window when it exists, shown or not.
    frmFileTransfer* transferWindow() const { return transfers->loaded(); }
    // Tools > File Transfer.
    frmFileTransfer* openTransferWindow() const {
        find<QAction>("itmFileTransfer")->trigger();
        return transfers->loaded();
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
        if (host->window->socket().State() != StreamSocket::Listening)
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
