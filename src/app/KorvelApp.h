#pragma once

#include "platform/Clock.h"
#include "platform/DesktopNotifier.h"
#include "platform/EspeakSpeech.h"
#include "platform/QtDialogs.h"
#include "platform/SoundEffectAlert.h"
#include "settings/ConfigHolder.h"
#include "transfer/TransferHolder.h"

#include <QObject>
#include <QString>

#include <memory>

class frmMain;

// The application object: owns the seams and the windows and hands out
// references. There are no globals.
class KorvelApp : public QObject {
    Q_OBJECT
public:
    KorvelApp(QString programFolder, QString settingsFolder);
    ~KorvelApp() override;

    // Opens the main window (and, on a first run, the options window).
    void start();

    ConfigHolder& config() { return *m_config; }
    frmMain& mainWindow() { return *m_main; }

private:
    void mainClosed();

    QString m_programFolder;
    QString m_settingsFolder;
    QtDialogs m_dialogs;
    MonotonicClock m_clock;
    EspeakSpeech m_speech; // outlives the windows that use it
    SoundEffectAlert m_alertSound;
    DesktopNotifier m_notifier;
    std::unique_ptr<ConfigHolder> m_config;
    std::unique_ptr<TransferHolder> m_transfers;
    std::unique_ptr<frmMain> m_main;
};
