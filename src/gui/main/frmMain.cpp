#include "gui/main/frmMain.h"

#include "core/platform/Dialogs.h"
#include "core/settings/FontCache.h"
#include "core/settings/SettingsFile.h"
#include "gui/platform/FileDrop.h"
#include "gui/platform/SystemFonts.h"
#include "gui/platform/WindowPlacement.h"
#include "gui/settings/ConfigHolder.h"
#include "gui/transfer/TransferHolder.h"
#include "text/ColorRef.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QRadioButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTextDocumentFragment>

namespace {

constexpr qint64 kReadBufferBytes = 2 * 1024 * 1024;

// Where a received file is proposed: the downloads folder, or home without one.
QString saveFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

} // namespace

frmMain::frmMain(MainContext context, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)),
      m_transcript(setUpForm(), [this] { rtbChat->followEnd(); }),
      m_conversation(sckConnect, *this, m_context.dialogs, m_context.clock, m_context.port),
      m_transfer(FileTransferContext{
          sckConnect,
          m_conversation.outbox(),
          m_conversation.receiver(),
          m_context.dialogs,
          m_context.clock,
          m_context.transfers,
          [this](const QString& text, quint32 color) { AddSysMessage(text, color); },
          [this](const QString& why) { m_conversation.abandon(why); },
          saveFolder(),
      }) {
    // Unread bytes are bounded: beyond this, TCP flow control holds the peer back.
    sckConnect.SetReadBufferSize(kReadBufferBytes);
    connect(cmdConnect, &LabelButton::clicked, &m_conversation, &Conversation::connectClicked);
    connect(optServerClient_0, &QRadioButton::clicked, this,
            [this] { m_conversation.roleClicked(Conversation::HostRole); });
    connect(optServerClient_1, &QRadioButton::clicked, this,
            [this] { m_conversation.roleClicked(Conversation::ClientRole); });

    connect(rtbText, &Composer::sendRequested, this, &frmMain::sendMessage);
    connect(lblSend, &LabelButton::clicked, this, &frmMain::sendMessage);
    connect(chkBold, &QAbstractButton::clicked, this, [this] {
        rtbText->toggleBold();
        rtbText->setFocus();
    });
    connect(chkItalic, &QAbstractButton::clicked, this, [this] {
        rtbText->toggleItalic();
        rtbText->setFocus();
    });
    connect(chkUnderline, &QAbstractButton::clicked, this, [this] {
        rtbText->toggleUnderline();
        rtbText->setFocus();
    });
    connect(cmbFonts, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            rtbText->setFontName(cmbFonts->itemText(index));
        rtbText->setFocus();
    });
    connect(cmdColors, &QAbstractButton::clicked, this, &frmMain::chooseColor);

    connect(itmClear, &QAction::triggered, this, [this] { m_transcript.Clear(); });
    connect(itmOptions, &QAction::triggered, this, [this] { m_context.config.show(); });
    connect(itmFileTransfer, &QAction::triggered, this, [this] { m_context.transfers.show(); });
    // A file dropped anywhere on the window opens the transfer window, ready to send it.
    auto* drops = new FileDropTarget(*this);
    connect(drops, &FileDropTarget::fileDropped, this,
            [this](const QString& path) { m_context.transfers.offer(path); });
    connect(drops, &FileDropTarget::dropRefused, this, [this] {
        m_context.dialogs.messageBox(QString::fromLatin1(FileDrop::RefusedText),
                                     Dialogs::Buttons::Ok, Dialogs::Icon::Information);
    });
    setUpMenu();

    // The option buttons' dot must stand out from their circle.
    for (QRadioButton* option : {optServerClient_0, optServerClient_1}) {
        QPalette pal = option->palette();
        pal.setColor(QPalette::Base, Qt::white);
        pal.setColor(QPalette::Text, Qt::black);
        option->setPalette(pal);
    }

    // Start-up, in this order: the font list, the composer's typing format, the
    // client role. The first-run rule follows in Load().
    fillFonts();
    rtbText->setTypingFormat(cmbFonts->currentText());
    optServerClient_1->setChecked(true);
    optServerClient_0->setChecked(false);
    m_conversation.roleClicked(Conversation::ClientRole);
}

frmMain::~frmMain() = default;

QTextDocument& frmMain::setUpForm() {
    // The form comes first: the transcript writer is built on its rtbChat.
    setupUi(this);
    // The controls have fixed places: the window keeps the size of its form.
    layout()->setSizeConstraint(QLayout::SetFixedSize);
    return *rtbChat->document();
}

void frmMain::setTranscriptBackColor(quint32 ref) {
    rtbChat->setBackColor(ref);
}

void frmMain::fillFonts() {
    const QStringList names =
        FontCache::load(FontCache::pathIn(m_context.settingsFolder), systemFontFamilies);
    QStringList sorted = names;
    sorted.sort(Qt::CaseInsensitive);
    cmbFonts->clear();
    cmbFonts->addItems(sorted);
    const int selected = FontCache::preselect(sorted);
    if (selected >= 0)
        cmbFonts->setCurrentIndex(selected);
}

void frmMain::centre() {
    if (const QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmMain::Load() {
    const QString path = SettingsFile::pathIn(m_context.settingsFolder);
    QString reason;
    const bool readable = SettingsFile::check(path, &reason);
    if (readable && QFile::exists(path) &&
        !SettingsFile::ReadSetting(path, QLatin1StringView(SettingsFile::Section),
                                   QLatin1StringView(SettingsFile::KeyNickName))
             .isEmpty())
        return;
    // First run, no nickname yet, or a file that is no settings file (told why):
    // ask for the user's details, and keep the options on top.
    frmConfig& options = m_context.config.show();
    QString text = QStringLiteral("Please fill in all your details before proceeding.");
    if (!readable)
        text.prepend(QStringLiteral("The settings file %1 could not be read: %2. ")
                         .arg(QDir::toNativeSeparators(path), reason));
    m_context.dialogs.messageBox(text, Dialogs::Buttons::Ok,
                                 readable ? Dialogs::Icon::Information : Dialogs::Icon::Critical);
    if (frmConfig* still = m_context.config.loaded(); still == &options)
        MakeWindowTopmost(options);
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (!m_unloaded) {
        m_unloaded = true;
        storeSimpleMode();
        m_conversation.goodbye();
        m_context.transfers.destroy();
        emit closed();
    }
    event->accept();
}

void frmMain::AddChat(const QString& strNick, const QString& text) {
    m_transcript.AddChat(strNick, text);
    rtbText->setFocus();
}

void frmMain::AddChat(const QString& strNick, const QTextDocumentFragment& richText) {
    m_transcript.AddChat(strNick, richText);
    rtbText->setFocus();
}

void frmMain::ContinueChat(const QString& strNick, qsizetype keep, const QString& added) {
    m_transcript.ContinueChat(strNick, keep, added);
}

void frmMain::AddSysMessage(const QString& strText, quint32 lngColor) {
    m_transcript.AddSysMessage(strText, lngColor);
}

void frmMain::sendMessage() {
    m_conversation.sendChat(rtbText->wireText());
    AddChat(ownNick(), rtbText->richText());
    rtbText->clearMessage();
}

void frmMain::chooseColor() {
    // A cancelled dialog changes nothing.
    if (const auto color = m_context.dialogs.chooseColor(m_lastColor.value_or(ColorRefs::Black))) {
        m_lastColor = color;
        rtbText->setColor(*color);
    }
    rtbText->setFocus();
}

bool frmMain::hostSelected() const {
    return optServerClient_0->isChecked();
}

void frmMain::setCaption(const QString& caption) {
    cmdConnect->setText(caption);
}

void frmMain::setOptionsEnabled(bool enabled) {
    optServerClient_0->setEnabled(enabled);
    optServerClient_1->setEnabled(enabled);
}

QString frmMain::address() const {
    return txtIP->text();
}

void frmMain::setAddressEnabled(bool enabled) {
    txtIP->setEnabled(enabled);
}

void frmMain::setAddressShown(bool shown) {
    txtIP->setVisible(shown);
    lblIP->setVisible(shown);
}

void frmMain::clearAddress() {
    txtIP->clear();
}

void frmMain::focusComposer() {
    rtbText->setFocus();
}

QString frmMain::ownNick() {
    return m_context.config.touch().nick();
}

void frmMain::setOwnNick(const QString& nick) {
    m_context.config.touch().setNick(nick);
}

void frmMain::setNickEnabled(bool enabled) {
    // Touching the field loads the options window, as any use of its fields does.
    m_context.config.touch().setNickEnabled(enabled);
}

void frmMain::askForDetails() {
    // As on a first start: the options window, and a word of what it needs.
    m_context.config.show();
    m_context.dialogs.messageBox(
        QStringLiteral("Please fill in all your details before proceeding."), Dialogs::Buttons::Ok,
        Dialogs::Icon::Information);
}

void frmMain::offerReceived(const Protocol::Offer& offer) {
    m_transfer.offerReceived(offer);
}

void frmMain::answerReceived(bool accepted) {
    m_transfer.answerReceived(accepted);
}

void frmMain::fileDataReceived(const QByteArray& bytes) {
    m_transfer.fileDataReceived(bytes);
}

void frmMain::connectionEnded() {
    m_transfer.connectionEnded();
}

void frmMain::chatReceived(const QString& nick, const QString& text) {
    // The alert first: the sound starts before the words.
    m_alert.messageReceived(nick, text);
    m_speech.messageReceived(text);
}

void frmMain::chatContinued(const QString& nick, const QString& added) {
    Q_UNUSED(nick);
    // The rest of a message that came late is read too; the alert has sounded for it.
    m_speech.messageReceived(added);
}

AlertSettings frmMain::alertSettings() {
    // Read at every message, like speech: the options in force, saved or not.
    const frmConfig& options = m_context.config.touch();
    return {options.msgAlert(), options.alertSoundToPlay()};
}

SpeechSettings frmMain::speechSettings() {
    // Reading the fields loads the options window when needed, so the stored
    // options apply even when it was never opened.
    const frmConfig& options = m_context.config.touch();
    return {options.ttsOn(), options.selectedVoiceIndex(), options.speed()};
}
