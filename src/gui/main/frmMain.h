#pragma once

#include "core/platform/AlertSound.h"
#include "core/platform/Notifier.h"
#include "core/platform/SpeechEngine.h"
#include "core/platform/SystemInfo.h"
#include "core/session/PortOpener.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/settings/Speech.h"
#include "gui/main/HelpWindow.h"
#include "gui/main/IncomingAlert.h"
#include "gui/main/frmAbout.h"
#include "gui/main/frmVerify.h"
#include "gui/platform/ScreenReaderNotices.h"
#include "text/StatusText.h"
#include "text/Transcript.h"
#include "ui_frmMain.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class Clock;
class ConfigHolder;
class HostList;
class Dialogs;
class QTextDocumentFragment;
class TransferHolder;

// What the main window needs from the application object.
struct MainContext {
    Session& session;     // the conversation it shows and drives
    LiveOptions& options; // read at each message: a change counts at the next one
    Dialogs& dialogs;
    ConfigHolder& config;
    Clock& clock;
    TransferHolder& transfers; // owns the transfer window
    QString settingsFolder;    // holds Settings.ini and fonts.dat
    QString programFolder;     // the default alert sound lies beside the program
    // Reads the peer's messages aloud; when none is given they are not spoken.
    SpeechEngine* speech = nullptr;
    // Named in the About box's system information: the speech engine's name
    // (empty: none) and the description of the default audio output (empty: none).
    QString speechEngineName{};
    std::function<QString()> audioOutput{};
    // Plays the alert sound; when none is given the alert is silent.
    AlertSound* alertSound = nullptr;
    // Tells the desktop of a message that came while the window was not active.
    Notifier* notifier = nullptr;
    // The hosts found on the local network, listed in the address box; none
    // without one.
    HostList* hosts = nullptr;
    // Whether a screen reader runs now: a received line then leaves the
    // keyboard focus where the user put it. None: no screen reader runs.
    std::function<bool()> screenReaderRunning{};
    // Opens the listening port on the home router and says what the router
    // said; Edit > Copy My Address copies where people outside can connect.
    // None: the port is never opened, and the item stays disabled.
    PortOpener* ports = nullptr;
};

// The main chat window: transcript, composer with its formatting bar, and the
// connection frame. It draws what the session tells and forwards what the
// user does; the session is the application object's.
class frmMain : public QMainWindow, private Ui::frmMain {
    Q_OBJECT
public:
    // The line told once when speech cannot be heard at all.
    static constexpr char NoSoundText[] =
        "\r\n*** No sound can be played: messages cannot be read aloud";

    explicit frmMain(MainContext context, QWidget* parent = nullptr);
    ~frmMain() override;

    // Runs the start-up steps that may open other windows (the first-run rule:
    // the options window, and a box asking for the details, after which the
    // options stay on top). Returns at once; done runs once that box is
    // answered, or inside the call when none is asked. The box goes with the
    // window.
    void Load(std::function<void()> done = {});
    // Puts the window in the middle of its screen.
    void centre();

    // The transcript.
    void AddChat(const QString& strNick, const QString& text);
    void AddChat(const QString& strNick, const QTextDocumentFragment& richText);
    void ContinueChat(const QString& strNick, qsizetype keep, const QString& added);
    void AddSysMessage(const QString& strText, quint32 lngColor);
    // Tells a screen reader a line without moving the focus.
    void tellScreenReader(const QString& text);
    ScreenReaderNotices& notices() { return *m_notices; }

    Session& session() { return m_context.session; }
    Transcript& transcript() { return m_transcript; }
    TransferHolder& transfers() { return m_context.transfers; }

    // Background colour of the transcript, 0x00BBGGRR.
    void setTranscriptBackColor(quint32 ref);

    // Simple Mode: the background picture and the formatting bar hidden, the
    // transcript in their room. Remembered in Settings.ini.
    bool simpleMode() const { return itmSimpleMode->isChecked(); }
    // The About box and the help window once opened, else null.
    frmAbout* aboutBox() const { return m_about.get(); }
    // The Verify window once opened, else null.
    frmVerify* verifyWindow() const { return m_verify.get(); }
    HelpWindow* helpWindow() const { return m_help.get(); }
    SystemInfo::Facts systemFacts() const;

signals:
    // The window has closed: the conversation is over and the program ends with it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The connection frame shows the session's role and phase.
    void showState();
    // The address box: typed like a line, or chosen from the hosts found.
    void setUpAddressBox();
    void showHosts();
    QString addressTyped() const;
    void roleClicked(Session::Role role);
    void askForDetails();
    void chatReceived(const QString& nick, const QString& text);
    // A received line: the form gives the composer the focus after it, unless
    // a screen reader runs and the user is in another of our controls.
    void peerLineShown();
    bool eventFilter(QObject* watched, QEvent* event) override;
    void chatContinued(const QString& nick, const QString& added);
    SpeechSettings speechSettings();
    AlertSettings alertSettings();

    QTextDocument& setUpForm();
    void fillFonts();
    void sendMessage();
    void chooseColor();

    // The menu, the keyboard and the names a screen reader reads.
    void setUpMenu();
    void openFileToSend();
    void saveTranscript();
    void printTranscript();
    enum class EditCommand { Copy, Cut, Paste };
    void edit(EditCommand command);
    QWidget* editTarget() const;
    void updateEditItems();
    void applySimpleMode(bool on);
    void simpleModeToggled(bool on);
    void storeSimpleMode();
    void showAbout();
    void showHelp();
    // The protection of the connection: the padlock, its words, the Verify item.
    void showSecurity(Session::Security security);
    void showVerify();
    void encryptToggled(bool on);

    MainContext m_context;
    Transcript m_transcript;
    ScreenReaderNotices* m_notices = nullptr; // a child of the window
    // A key pressed on the font list is being handled: a font chosen by it
    // keeps the focus on the list.
    bool m_fontKeyed = false;
    bool m_noSoundTold = false;
    std::optional<quint32> m_lastColor;
    bool m_unloaded = false;
    std::unique_ptr<frmAbout> m_about;
    std::unique_ptr<HelpWindow> m_help;
    std::unique_ptr<frmVerify> m_verify;
    Session::Security m_security = Session::Security::NotEncrypted;
    QString m_transcriptPath; // where the transcript was last saved
    // Places of the controls that Simple Mode moves, as the form has them.
    QRect m_chatPlace, m_composerPlace, m_sendPlace;
    // Simple Mode was changed before Settings.ini existed: stored once it does.
    bool m_simpleModeUnstored = false;
    // The text control that last had the focus here, for the Edit items while the
    // menu bar holds the focus.
    QPointer<QWidget> m_textFocus;
    // Speaks the peer's messages with the options in force at each one.
    SilentSpeechEngine m_noSpeech;
    // Messages a flood pushed out of the speech queue are told in a status line.
    Speech m_speech{m_context.speech ? *m_context.speech : m_noSpeech,
                    std::bind_front(&frmMain::speechSettings, this),
                    [this](int dropped) {
                        const StatusEvent told(StatusEvent::Kind::NotReadAloud, {}, {}, dropped);
                        AddSysMessage(StatusText::line(told), StatusText::color(told));
                    },
                    &m_context.clock};
    // Makes sure the peer's messages are noticed: the alert sound, the desktop.
    SilentAlertSound m_noAlertSound;
    QuietNotifier m_noNotifier;
    IncomingAlert m_alert{m_context.alertSound ? *m_context.alertSound : m_noAlertSound,
                          m_context.notifier ? *m_context.notifier : m_noNotifier,
                          std::bind_front(&frmMain::alertSettings, this), *this};
};
