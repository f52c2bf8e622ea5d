#include "app/KorvelApp.h"

KorvelApp::KorvelApp(QString programFolder, QString settingsFolder)
    : m_programFolder(std::move(programFolder)), m_settingsFolder(std::move(settingsFolder)) {
    m_config = std::make_unique<ConfigHolder>(ConfigContext{
        m_dialogs,
        m_speech,
        m_settingsFolder,
        m_programFolder,
        [] { return StreamSocket::LocalIP(); },
        [](quint32) {},
    });
}

KorvelApp::~KorvelApp() = default;

void KorvelApp::start() { m_config->show(); }
