#pragma once

#include "core/conversation/Conversation.h"
#include "core/platform/AlertSound.h"
#include "core/platform/Notifier.h"
#include "core/platform/SpeechEngine.h"
#include "core/platform/StreamSocket.h"
#include "core/platform/SystemInfo.h"
#include "core/settings/Speech.h"
#include "core/transfer/FileTransfer.h"
#include "gui/main/HelpWindow.h"
#include "gui/main/IncomingAlert.h"
#include "gui/main/frmAbout.h"
#include "text/Transcript.h"
#include "ui_frmMain.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>

class Clock;
class ConfigHolder;
class Dialogs;
class QTextDocumentFragment;
class TransferHolder;

// What the main window needs from the application object.
struct MainContext {
    Dialogs& dialogs;
    ConfigHolder& config;
    Clock& clock;
    TransferHolder& transfers; // owns the transfer window
    QString settingsFolder;    // holds Settings.ini and fonts.dat
    quint16 port = Conversation::DefaultPort;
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
};

// The main chat window: transcript, composer with its formatting bar, and the
// connection frame. It owns the one socket of the conversation.
class frmMain : public QMainWindow, private Ui::frmMain, public ConversationView {
    Q_OBJECT
public:
    explicit frmMain(MainContext context, QWidget* parent = nullptr);
    ~frmMain() override;

    // Runs the start-up steps that may open other windows (the first-run rule).
    void Load();
    // Puts the window in the middle of its screen.
    void centre();

    // The transcript.
    void AddChat(const QString& strNick, const QString& text) override;
    void AddChat(const QString& strNick, const QTextDocumentFragment& richText);
    void ContinueChat(const QString& strNick, qsizetype keep, const QString& added) override;
    void AddSysMessage(const QString& strText, quint32 lngColor) override;
    void beginWrites() override { m_transcript.beginWrites(); }
    void endWrites() override { m_transcript.endWrites(); }
    void ParseData(const QByteArray& strData) { m_conversation.ParseData(strData); }

    StreamSocket& socket() { return sckConnect; }
    Conversation& conversation() { return m_conversation; }
    Transcript& transcript() { return m_transcript; }
    FileTransfer& fileTransfer() { return m_transfer; }
    TransferHolder& transfers() { return m_context.transfers; }

    // Background colour of the transcript, 0x00BBGGRR.
    void setTranscriptBackColor(quint32 ref);

    // Simple Mode: the background picture and the formatting bar hidden, the
    // transcript in their room. Remembered in Settings.ini.
    bool simpleMode() const { return itmSimpleMode->isChecked(); }
    // The About box and the help window once opened, else null.
    frmAbout* aboutBox() const { return m_about.get(); }
    HelpWindow* helpWindow() const { return m_help.get(); }
    SystemInfo::Facts systemFacts() const;

signals:
    // The window has closed: the conversation is over and the program ends with it.
    void closed();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // ConversationView
    bool hostSelected() const override;
    void setCaption(const QString& caption) override;
    void setOptionsEnabled(bool enabled) override;
    QString address() const override;
    void setAddressEnabled(bool enabled) override;
    void setAddressShown(bool shown) override;
    void clearAddress() override;
    void focusComposer() override;
    QString ownNick() override;
    void setOwnNick(const QString& nick) override;
    void setNickEnabled(bool enabled) override;
    void askForDetails() override;
    void chatReceived(const QString& nick, const QString& text) override;
    void chatContinued(const QString& nick, const QString& added) override;
    SpeechSettings speechSettings();
    AlertSettings alertSettings();
    void offerReceived(const Protocol::Offer& offer) override;
    void answerReceived(bool accepted) override;
    void fileDataReceived(const QByteArray& bytes) override;
    void connectionEnded() override;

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

    MainContext m_context;
    StreamSocket sckConnect;
    Transcript m_transcript;
    Conversation m_conversation;
    FileTransfer m_transfer;
    std::optional<quint32> m_lastColor;
    bool m_unloaded = false;
    std::unique_ptr<frmAbout> m_about;
    std::unique_ptr<HelpWindow> m_help;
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
                    [this](int dropped) { AddSysMessage(Speech::droppedText(dropped), 0x0000FF); },
                    &m_context.clock};
    // Makes sure the peer's messages are noticed: the alert sound, the desktop.
    SilentAlertSound m_noAlertSound;
    QuietNotifier m_noNotifier;
    IncomingAlert m_alert{m_context.alertSound ? *m_context.alertSound : m_noAlertSound,
                          m_context.notifier ? *m_context.notifier : m_noNotifier,
                          std::bind_front(&frmMain::alertSettings, this), *this};
};
