// The main window's menu, its keyboard access and the names a screen reader reads.

#include "gui/main/frmMain.h"

#include "core/platform/Dialogs.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/ViewSettings.h"
#include "core/transfer/FileSave.h"
#include "gui/main/TranscriptExport.h"
#include "gui/transfer/TransferHolder.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QLineEdit>
#include <QShortcut>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTextEdit>

#include <optional>

namespace {

constexpr char ProposedTranscriptName[] = "Transcript.html";

// A text control and whether its text can be changed; nullopt for other widgets.
std::optional<bool> textControlEditable(const QWidget* widget) {
    if (const auto* edit = qobject_cast<const QTextEdit*>(widget))
        return !edit->isReadOnly();
    if (const auto* line = qobject_cast<const QLineEdit*>(widget))
        return !line->isReadOnly();
    // An editable drop-down (the address box) is its line.
    if (const auto* combo = qobject_cast<const QComboBox*>(widget); combo && combo->lineEdit())
        return !combo->lineEdit()->isReadOnly();
    return std::nullopt;
}

QString documentsFolder() {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (!documents.isEmpty() && QFileInfo(documents).isDir())
        return documents;
    return QDir::homePath();
}

} // namespace

void frmMain::setUpMenu() {
    itmOpen->setShortcut(QKeySequence::Open);
    itmSaveAs->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    itmPrint->setShortcut(QKeySequence::Print);
    itmExit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    itmCopy->setShortcut(QKeySequence::Copy);
    itmCut->setShortcut(QKeySequence::Cut);
    itmPaste->setShortcut(QKeySequence::Paste);
    itmMinimize->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    itmViewHelpFile->setShortcut(QKeySequence::HelpContents);
    itmVerify->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_V));

    connect(itmOpen, &QAction::triggered, this, &frmMain::openFileToSend);
    connect(itmSaveAs, &QAction::triggered, this, &frmMain::saveTranscript);
    connect(itmPrint, &QAction::triggered, this, &frmMain::printTranscript);
    connect(itmExit, &QAction::triggered, this, &QWidget::close);
    connect(itmCopy, &QAction::triggered, this, [this] { edit(EditCommand::Copy); });
    connect(itmCut, &QAction::triggered, this, [this] { edit(EditCommand::Cut); });
    connect(itmPaste, &QAction::triggered, this, [this] { edit(EditCommand::Paste); });
    connect(mnuEdit, &QMenu::aboutToShow, this, &frmMain::updateEditItems);
    connect(itmSimpleMode, &QAction::toggled, this, &frmMain::simpleModeToggled);
    connect(itmMinimize, &QAction::triggered, this, &QWidget::showMinimized);
    connect(imgMin, &QToolButton::clicked, this, &QWidget::showMinimized);
    connect(imgClose, &QToolButton::clicked, this, &QWidget::close);
    connect(itmViewHelpFile, &QAction::triggered, this, &frmMain::showHelp);
    connect(itmAbout, &QAction::triggered, this, &frmMain::showAbout);
    // Enabled while the conversation is encrypted (showSecurity).
    connect(itmVerify, &QAction::triggered, this, &frmMain::showVerify);
    // "Whiteboard" has no window behind it: the form keeps it disabled.

    // Access keys: Alt and a menu's letter opens it, a letter then picks an item.
    mnuFile->setTitle(QStringLiteral("&File"));
    mnuEdit->setTitle(QStringLiteral("&Edit"));
    itmView->setTitle(QStringLiteral("&View"));
    mnuTools->setTitle(QStringLiteral("&Tools"));
    mnuHelp->setTitle(QStringLiteral("&Help"));
    for (auto [item, caption] :
         {std::pair{itmCopy, "&Copy"}, std::pair{itmCut, "Cu&t"}, std::pair{itmPaste, "&Paste"},
          std::pair{itmClear, "C&lear"}, std::pair{itmOptions, "&Options"},
          std::pair{itmSimpleMode, "&Simple Mode"}, std::pair{itmMinimize, "&Minimize"},
          std::pair{itmFileTransfer, "&File Transfer"}, std::pair{itmVerify, "&Verify"},
          std::pair{itmWhiteboard, "&Whiteboard"}, std::pair{itmViewHelpFile, "&View Help File"},
          std::pair{itmAbout, "&About"}})
        item->setText(QString::fromLatin1(caption));

    // Where people outside can connect while the router holds the port open,
    // to be sent to the other person. Disabled while there is none.
    auto* copyAddress = new QAction(QStringLiteral("Copy My &Address"), this);
    copyAddress->setObjectName(QStringLiteral("itmCopyAddress"));
    mnuEdit->addSeparator();
    mnuEdit->addAction(copyAddress);
    const auto showAddress = [copyAddress](const QString& address) {
        copyAddress->setEnabled(!address.isEmpty());
    };
    showAddress(m_context.ports ? m_context.ports->outsideAddress() : QString());
    if (m_context.ports) {
        connect(m_context.ports, &PortOpener::outsideAddressChanged, copyAddress, showAddress);
        connect(copyAddress, &QAction::triggered, this, [this] {
            const QString address = m_context.ports->outsideAddress();
            if (!address.isEmpty())
                QGuiApplication::clipboard()->setText(address);
        });
    }

    // Escape ends the message being read aloud and drops those waiting. It
    // comes after the View menu's own items, which keep their order.
    auto* stopSpeaking = new QAction(QStringLiteral("Stop Speaking"), this);
    stopSpeaking->setObjectName(QStringLiteral("itmStopSpeaking"));
    stopSpeaking->setShortcut(QKeySequence(Qt::Key_Escape));
    stopSpeaking->setShortcutContext(Qt::WindowShortcut);
    itmView->addSeparator();
    itmView->addAction(stopSpeaking);
    connect(stopSpeaking, &QAction::triggered, this, [this] { m_speech.stop(); });

    // The formatting bar's buttons never take the focus (it stays in the
    // composer), so they answer to the usual keys instead.
    chkBold->setShortcut(QKeySequence::Bold);
    chkItalic->setShortcut(QKeySequence::Italic);
    chkUnderline->setShortcut(QKeySequence::Underline);
    cmdColors->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C));
    // Tab and Shift+Tab leave the text boxes for the next control: without a
    // mouse, Send and the transcript are reached that way. A tab is not typed.
    rtbText->setTabChangesFocus(true);
    rtbChat->setTabChangesFocus(true);
    // The transcript has a caret the keys move, so that its lines can be read
    // one by one (a screen reader reads the line the caret is on).
    rtbChat->setTextInteractionFlags(rtbChat->textInteractionFlags() |
                                     Qt::TextSelectableByKeyboard);
    // The protection's words are reached with Tab after Connect, to be read.
    lblSecurity->setFocusPolicy(Qt::TabFocus);
    setTabOrder(cmdConnect, lblSecurity);
    // F10 opens the menu bar too.
    auto* menuKey = new QShortcut(QKeySequence(Qt::Key_F10), this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { menubar->setActiveAction(mnuFile->menuAction()); });

    // Remember the text control last focused here: the Edit items act on it
    // while the menu bar holds the focus.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && now->window() == this && textControlEditable(now))
            m_textFocus = now;
    });

    const QRect chat = rtbChat->geometry();
    m_chatPlace = chat;
    m_composerPlace = rtbText->geometry();
    m_sendPlace = lblSend->geometry();
    const bool simple = ViewSettings::simpleMode(SettingsFile::pathIn(m_context.settingsFolder));
    {
        // Starting in the stored mode is no change to store.
        const QSignalBlocker quiet(itmSimpleMode);
        itmSimpleMode->setChecked(simple);
    }
    applySimpleMode(simple);
}

void frmMain::openFileToSend() {
    // As the transfer window's "..." button: the same rules and the same box.
    frmFileTransfer& window = m_context.transfers.show();
    window.browse();
}

void frmMain::saveTranscript() {
    const QString proposed =
        m_transcriptPath.isEmpty()
            ? QDir(documentsFolder()).filePath(QString::fromLatin1(ProposedTranscriptName))
            : m_transcriptPath;
    // Answered later, unless the window goes first.
    m_context.dialogs.askSaveFile(
        QString::fromLatin1(TranscriptExport::Filter), proposed, this,
        [this](std::optional<QString> chosen) {
            if (!chosen)
                return;
            const QByteArray content = TranscriptExport::render(
                *rtbChat->document(), TranscriptExport::formatFor(*chosen));
            if (FileSave::writeWholeReported(m_context.dialogs, *chosen, content))
                m_transcriptPath = *chosen;
        });
}

void frmMain::printTranscript() {
    // The document is the window's: the box goes with it.
    m_context.dialogs.askPrint(*rtbChat->document(), this, {});
}

QWidget* frmMain::editTarget() const {
    QWidget* focused = focusWidget();
    if (textControlEditable(focused))
        return focused;
    return m_textFocus.data();
}

void frmMain::edit(EditCommand command) {
    QWidget* target = editTarget();
    const std::optional<bool> editable = textControlEditable(target);
    if (!editable || (command != EditCommand::Copy && !*editable))
        return;
    if (auto* combo = qobject_cast<QComboBox*>(target))
        target = combo->lineEdit();
    if (auto* text = qobject_cast<QTextEdit*>(target)) {
        switch (command) {
        case EditCommand::Copy:
            text->copy();
            break;
        case EditCommand::Cut:
            text->cut();
            break;
        case EditCommand::Paste:
            text->paste();
            break;
        }
    } else if (auto* line = qobject_cast<QLineEdit*>(target)) {
        switch (command) {
        case EditCommand::Copy:
            line->copy();
            break;
        case EditCommand::Cut:
            line->cut();
            break;
        case EditCommand::Paste:
            line->paste();
            break;
        }
    }
}

void frmMain::updateEditItems() {
    const std::optional<bool> editable = textControlEditable(editTarget());
    itmCopy->setEnabled(editable.has_value());
    itmCut->setEnabled(editable.value_or(false));
    itmPaste->setEnabled(editable.value_or(false));
}

void frmMain::applySimpleMode(bool on) {
    imgBg->setVisible(!on);
    for (QWidget* bar : {static_cast<QWidget*>(cmbFonts), static_cast<QWidget*>(cmdColors),
                         static_cast<QWidget*>(chkBold), static_cast<QWidget*>(chkItalic),
                         static_cast<QWidget*>(chkUnderline)})
        bar->setVisible(!on);
    if (!on) {
        rtbChat->setGeometry(m_chatPlace);
        rtbText->setGeometry(m_composerPlace);
        lblSend->setGeometry(m_sendPlace);
        return;
    }
    // The composer moves down to just above the connection frame, keeping the
    // form's gaps, and the transcript grows into the room it leaves.
    const int gap = m_composerPlace.top() - m_chatPlace.bottom() - 1;
    const int shift = Frame1->geometry().top() - gap - m_composerPlace.bottom() - 1;
    rtbText->setGeometry(m_composerPlace.translated(0, shift));
    lblSend->setGeometry(m_sendPlace.translated(0, shift));
    rtbChat->setGeometry(m_chatPlace.adjusted(0, 0, 0, shift));
}

void frmMain::simpleModeToggled(bool on) {
    applySimpleMode(on);
    m_simpleModeUnstored = true;
    storeSimpleMode();
}

void frmMain::storeSimpleMode() {
    if (!m_simpleModeUnstored)
        return;
    const QString path = SettingsFile::pathIn(m_context.settingsFolder);
    // Storing the key must not create the file: a missing file means a first
    // run. It is stored once "Save Options" has written the file.
    if (!QFile::exists(path))
        return;
    m_simpleModeUnstored = false;
    QString error;
    if (!ViewSettings::setSimpleMode(path, simpleMode(), &error))
        m_context.dialogs.ask(
            {FileSave::failureText(path, error), Dialogs::Buttons::Ok, Dialogs::Icon::Critical},
            nullptr, {});
}

SystemInfo::Facts frmMain::systemFacts() const {
    SystemInfo::Facts facts;
    facts.operatingSystem = QSysInfo::prettyProductName();
    facts.qtVersion = QString::fromLatin1(qVersion());
    if (m_context.speech) {
        facts.speechEngine = m_context.speechEngineName.isEmpty() ? QStringLiteral("unnamed")
                                                                  : m_context.speechEngineName;
        facts.voiceCount = m_context.speech->voiceCount();
    }
    if (m_context.audioOutput)
        facts.audioOutput = m_context.audioOutput();
    facts.settingsFolder = m_context.settingsFolder;
    return facts;
}

void frmMain::showAbout() {
    if (!m_about)
        m_about = std::make_unique<frmAbout>(
            m_context.dialogs, [this] { return SystemInfo::text(systemFacts()); }, this);
    m_about->show();
    m_about->raise();
    m_about->activateWindow();
}

void frmMain::showHelp() {
    if (!m_help)
        m_help = std::make_unique<HelpWindow>(m_context.settingsFolder, this);
    m_help->show();
    m_help->raise();
    m_help->activateWindow();
}
