#pragma once

#include "core/settings/Options.h"
#include "ui_frmConfig.h"

#include <QString>
#include <QWidget>

#include <functional>

class Dialogs;
class ScreenReaderNotices;
class SpeechEngine;

// What the options window needs from the rest of the program.
struct ConfigContext {
    Dialogs& dialogs;
    SpeechEngine& speech;
    LiveOptions& options;   // the options in force, which the window edits
    QString settingsFolder; // holds Settings.ini
    QString programFolder;  // the default alert sound lies beside the program
    std::function<QString()> localIP;
};

// The options window. It edits the options in force: it shows them when it is
// created, and every change of a field is in force at once, saved or not; a
// change made elsewhere (the nickname after a clash, its lock while a
// conversation is on) shows in it. "Save Options" writes Settings.ini and hides
// it. "Cancel" and the title-bar close undo what the window changed since it
// was created or last saved (the background colour included; the nickname
// only while it is not locked) and discard it (discarded() is emitted).
class frmConfig : public QWidget, private Ui::frmConfig {
    Q_OBJECT
public:
    explicit frmConfig(const ConfigContext& context, QWidget* parent = nullptr);
    ~frmConfig() override;

    // The options in force, as the main window still reads and writes them here.
    QString nick() const;
    void setNick(const QString& nick);
    void setNickEnabled(bool enabled); // enabled: not locked
    bool ttsOn() const;
    int selectedVoiceIndex() const; // from 0; -1 when the engine has no voice of that name
    int speed() const;              // SpeechSettings::SlowestSpeed to FastestSpeed
    bool msgAlert() const;
    QString alertSound() const;
    // The file the alert plays: the sound field's path, or the program's own
    // "beep.wav" beside it while the field is blank.
    QString alertSoundToPlay() const;

    QString settingsPath() const;
    ScreenReaderNotices& notices() { return *m_notices; }

signals:
    void discarded();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyLook();
    void fillVoices();
    void fillOutputs();
    void chooseLocaleVoice();
    void onTry();
    void connectFields();
    // Shows the options in force in the fields that differ from them.
    void showOptions();
    // Puts one field's edit into the options in force.
    void edit(const std::function<void(Options&)>& change);
    void optionsChanged();
    void onSave();
    void onCancel();
    void onChangeSound();
    void onBackColor();
    void discard();

    ConfigContext m_context;
    LiveOptions& m_options;
    // What Cancel puts back: the options at the creation or the last save, with
    // the changes made elsewhere since.
    Options m_undo;
    // The options as the window last saw them, to tell a change made elsewhere.
    Options m_seen;
    bool m_editing = false; // the window is putting an edit into the options
    bool m_showing = false; // the window is showing the options in its fields
    bool m_discarding = false;
    std::optional<quint32> m_chosenColor;     // the colour dialog's, while the window lives
    ScreenReaderNotices* m_notices = nullptr; // a child: tells a screen reader a list's entry
};
