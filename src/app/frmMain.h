#pragma once

#include "conversation/Conversation.h"
#include "conversation/Transcript.h"
#include "platform/SpeechEngine.h"
#include "platform/StreamSocket.h"
#include "settings/Speech.h"
#include "transfer/FileTransfer.h"
#include "ui_frmMain.h"

#include <QMainWindow>
#include <QString>

#include <functional>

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
    void AddSysMessage(const QString& strText, quint32 lngColor) override;
    void ParseData(const QByteArray& strData) { m_conversation.ParseData(strData); }

    StreamSocket& socket() { return sckConnect; }
    Conversation& conversation() { return m_conversation; }
    Transcript& transcript() { return m_transcript; }
    FileTransfer& fileTransfer() { return m_transfer; }
    TransferHolder& transfers() { return m_context.transfers; }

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
    void chatReceived(const QString& nick, const QString& text) override;
    SpeechSettings speechSettings();
    void offerReceived(const Protocol::Offer& offer) override;
    void answerReceived(bool accepted) override;
    void fileDataReceived(const QByteArray& bytes) override;
    void connectionEnded() override;

    QTextEdit& setUpForm();
    void fillFonts();
    void sendMessage();
    void chooseColor();

    MainContext m_context;
    StreamSocket sckConnect;
    Transcript m_transcript;
    Conversation m_conversation;
    FileTransfer m_transfer;
    std::optional<quint32> m_lastColor;
    bool m_unloaded = false;
    // Speaks the peer's messages with the options in force at each one.
    SilentSpeechEngine m_noSpeech;
    Speech m_speech{m_context.speech ? *m_context.speech : m_noSpeech,
                    std::bind_front(&frmMain::speechSettings, this)};
};
