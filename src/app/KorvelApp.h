#pragma once

#include "platform/QtDialogs.h"
#include "platform/SpeechEngine.h"
#include "platform/StreamSocket.h"
#include "settings/ConfigHolder.h"

#include <QObject>
#include <QString>

#include <memory>

// The application object: owns the seams and the windows and hands out
// references. There are no globals.
class KorvelApp : public QObject {
    Q_OBJECT
public:
    KorvelApp(QString programFolder, QString settingsFolder);
    ~KorvelApp() override;

    void start();

    ConfigHolder& config() { return *m_config; }
    Dialogs& dialogs() { return m_dialogs; }

private:
    QString m_programFolder;
    QString m_settingsFolder;
    QtDialogs m_dialogs;
    SilentSpeechEngine m_speech;
    StreamSocket m_socket;
    std::unique_ptr<ConfigHolder> m_config;
};
