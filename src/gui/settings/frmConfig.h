#pragma once

#include "ui_frmConfig.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class Dialogs;
class SpeechEngine;

// What the options window needs from the rest of the program.
struct ConfigContext {
    Dialogs& dialogs;
    SpeechEngine& speech;
    QString settingsFolder; // holds Settings.ini
    QString programFolder;  // the default alert sound lies beside the program
    std::function<QString()> localIP;
    std::function<void(quint32)> setTranscriptBackColor; // 0x00BBGGRR
};

// The options window, and the live store of the options: while it is loaded its
// fields are the options in force, saved or not. It loads itself from the
// settings file when it is created; "Save Options" writes the file and hides it;
// "Cancel" and the title-bar close discard it (discarded() is emitted).
class frmConfig : public QWidget, private Ui::frmConfig {
    Q_OBJECT
public:
    explicit frmConfig(const ConfigContext& context, QWidget* parent = nullptr);
    ~frmConfig() override;

    // The fields as the rest of the program reads and writes them.
    QString nick() const;
    void setNick(const QString& nick);
    void setNickEnabled(bool enabled);
    bool ttsOn() const;             // the speech switch is ticked
    int selectedVoiceIndex() const; // from 0; -1 when no entry is selected
    int speed() const;              // 20 to 200
    bool msgAlert() const;
    QString alertSound() const;
    // The file the alert plays: the sound field's path, or the program's own
    // "beep.wav" beside it while the field is empty.
    QString alertSoundToPlay() const;

    QString settingsPath() const;

signals:
    void discarded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyLook();
    void load();
    void onSave();
    void onCancel();
    void onChangeSound();
    void onBackColor();
    void onAlertToggled();
    void discard();

    ConfigContext m_context;
    std::optional<quint32> m_chosenColor; // last colour confirmed since the load
    bool m_discarding = false;
};
