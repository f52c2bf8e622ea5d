#include "app/KorvelApp.h"

#include "app/frmMain.h"
#include "platform/StreamSocket.h"

#include <QApplication>
#include <QAudioDevice>
#include <QIcon>
#include <QMediaDevices>

KorvelApp::KorvelApp(QString programFolder, QString settingsFolder)
    : m_programFolder(std::move(programFolder)), m_settingsFolder(std::move(settingsFolder)) {
    // The desktop matches the windows with the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("korvelchat"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("korvelchat")));
    m_config = std::make_unique<ConfigHolder>(ConfigContext{
        m_dialogs,
        m_speech,
        m_settingsFolder,
        m_programFolder,
        [] { return StreamSocket::LocalIP(); },
        [this](quint32 color) {
            if (m_main)
                m_main->setTranscriptBackColor(color);
        },
    });
    m_transfers = std::make_unique<TransferHolder>(TransferWindowContext{
        m_dialogs,
        [this]() -> StreamSocket* { return m_main ? &m_main->socket() : nullptr; },
        [this]() -> FileTransfer* { return m_main ? &m_main->fileTransfer() : nullptr; },
    });
    MainContext context{m_dialogs, *m_config, m_clock, *m_transfers, m_settingsFolder};
    context.speech = &m_speech;
    context.alertSound = &m_alertSound;
    context.notifier = &m_notifier;
    context.speechEngineName = QStringLiteral("espeak-ng");
    context.audioOutput = [] {
        return QMediaDevices::defaultAudioOutput().description();
    };
    m_main = std::make_unique<frmMain>(std::move(context));
    connect(m_main.get(), &frmMain::closed, this, &KorvelApp::mainClosed);
}

KorvelApp::~KorvelApp() = default;

void KorvelApp::start() {
    m_main->centre();
    m_main->show();
    m_main->Load();
}

void KorvelApp::mainClosed() {
    // The program ends with its main window: the other windows close with it.
    m_config->destroy();
    m_transfers->destroy();
    QApplication::quit();
}
