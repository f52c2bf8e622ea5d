#include "gui/main/frmMain.h"

#include "core/discovery/HostList.h"
#include "core/platform/Dialogs.h"
#include "core/settings/FontCache.h"
#include "core/settings/SettingsFile.h"
#include "core/transfer/FileSave.h"
#include "core/wire/HostPort.h"
#include "gui/main/SecurityPicture.h"
#include "gui/platform/FileDrop.h"
#include "gui/platform/SystemFonts.h"
#include "gui/platform/WindowPlacement.h"
#include "gui/settings/ConfigHolder.h"
#include "gui/transfer/TransferHolder.h"
#include "text/ColorRef.h"
#include "text/StatusText.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTextDocumentFragment>

#include <algorithm>
#include <utility>

frmMain::frmMain(MainContext context, QWidget* parent)
    : QMainWindow(parent), m_context(std::move(context)),
      m_transcript(setUpForm(), [this] { rtbChat->followEnd(); }) {
    Session& session = m_context.session;
    // What the session tells: the transcript's writes, the connection frame.
    connect(&session, &Session::writesBegin, this, [this] { m_transcript.beginWrites(); });
    connect(&session, &Session::writesEnd, this, [this] { m_transcript.endWrites(); });
    m_notices = new ScreenReaderNotices(*this);
    connect(&session, &Session::chatLine, this, [this](const QString& nick, const QString& text) {
        m_transcript.AddChat(nick, text);
        tellScreenReader(nick + QStringLiteral(": ") + text);
        peerLineShown();
    });
    connect(&session, &Session::chatLineGrown, this,
            [this](const QString& nick, qsizetype keep, const QString& added) {
                ContinueChat(nick, keep, added);
                tellScreenReader(added);
            });
    // A status line, then (when the options say so) read aloud.
    const auto showStatus = [this](const StatusEvent& event) {
        const QString line = StatusText::line(event);
        AddSysMessage(line, StatusText::color(event));
        m_speech.statusLine(event, line);
        tellScreenReader(ScreenReaderNotices::spokenLine(line));
    };
    connect(&session, &Session::status, this, showStatus);
    // What the router said to opening the listening port.
    if (m_context.ports)
        connect(m_context.ports, &PortOpener::status, this, showStatus);
    connect(&session, &Session::chatReceived, this, &frmMain::chatReceived);
    connect(&session, &Session::chatContinued, this, &frmMain::chatContinued);
    connect(&session, &Session::stateChanged, this, &frmMain::showState);
    connect(&session, &Session::connected, this, &frmMain::peerLineShown);
    connect(&session, &Session::detailsNeeded, this, &frmMain::askForDetails);
    // Read aloud when the options say so.
    connect(&session, &Session::fileOffered, this,
            [this](const QString& name, qint64 size) { m_speech.fileOffered(name, size); });
    connect(&session, &Session::sendFinished, this, [this] { m_speech.fileSent(); });
    connect(&session, &Session::securityChanged, this, &frmMain::showSecurity);
    // Speech that cannot be heard at all is told once, in the transcript.
    if (m_context.speech)
        m_context.speech->onNoSound([this] {
            if (std::exchange(m_noSoundTold, true))
                return;
            const QString line = QString::fromLatin1(NoSoundText);
            AddSysMessage(line, StatusText::Red);
            tellScreenReader(ScreenReaderNotices::spokenLine(line));
        });

    // What the user does.
    connect(cmdConnect, &LabelButton::clicked, this, [this] {
        // "host:port" for a port the other side's router opened; without one,
        // the session's. What cannot be read is no address (the session says so).
        const std::optional<HostPort> to = parseHostPort(addressTyped(), m_context.session.port());
        if (to)
            m_context.session.connectClicked(to->host, to->port);
        else
            m_context.session.connectClicked();
    });
    setUpAddressBox();
    connect(chkEncrypt, &QCheckBox::toggled, this, &frmMain::encryptToggled);
    connect(optServerClient_0, &QRadioButton::clicked, this,
            [this] { roleClicked(Session::Role::Host); });
    connect(optServerClient_1, &QRadioButton::clicked, this,
            [this] { roleClicked(Session::Role::Client); });
    // A screen reader's toggle action checks the option without a click.
    for (auto [option, role] : {std::pair{optServerClient_0, Session::Role::Host},
                                std::pair{optServerClient_1, Session::Role::Client}})
        connect(option, &QRadioButton::toggled, this, [this, role](bool on) {
            if (on && m_context.session.role() != role)
                roleClicked(role);
        });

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
    // A font chosen from the open list sends the user back to the composer; one
    // chosen with the arrow keys on the closed list keeps the focus there, and
    // the new entry is told.
    cmbFonts->installEventFilter(this);
    connect(cmbFonts, &QComboBox::activated, this, [this](int index) {
        if (index >= 0)
            rtbText->setFontName(cmbFonts->itemText(index));
        if (std::exchange(m_fontKeyed, false) && cmbFonts->hasFocus())
            tellScreenReader(cmbFonts->currentText());
        else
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
    // Several at once wait in the transfer window's queue, offered one after another.
    connect(drops, &FileDropTarget::filesDropped, this, [this](const QStringList& paths) {
        m_context.transfers.show();
        m_context.session.queueFiles(paths);
    });
    connect(drops, &FileDropTarget::dropRefused, this, [this] {
        m_context.dialogs.ask({QString::fromLatin1(FileDrop::RefusedText), Dialogs::Buttons::Ok,
                               Dialogs::Icon::Information},
                              nullptr, {});
    });
    setUpMenu();

    // The option buttons' dot must stand out from their circle.
    for (QAbstractButton* option : std::initializer_list<QAbstractButton*>{
             optServerClient_0, optServerClient_1, chkEncrypt}) {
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
    roleClicked(Session::Role::Client);
    {
        const QSignalBlocker quiet(chkEncrypt);
        chkEncrypt->setChecked(m_context.options.value().encrypt);
    }
    // The tick box follows the options, changed here or elsewhere.
    connect(&m_context.options, &LiveOptions::changed, this, [this] {
        if (chkEncrypt->isChecked() != m_context.options.value().encrypt) {
            const QSignalBlocker quiet(chkEncrypt);
            chkEncrypt->setChecked(m_context.options.value().encrypt);
        }
    });
    showState();
    showSecurity(session.security());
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
    centreOnScreen(*this);
}

void frmMain::Load(std::function<void()> done) {
    const QString path = SettingsFile::pathIn(m_context.settingsFolder);
    const SettingsFile::Loaded loaded = SettingsFile::load(path);
    const bool readable = loaded.readable;
    const QString& reason = loaded.reason;
    if (readable && loaded.file.exists &&
        !loaded.file.document
             .value(QLatin1StringView(SettingsFile::Section),
                    QLatin1StringView(SettingsFile::KeyNickName))
             .isEmpty()) {
        if (done)
            done();
        return;
    }
    // First run, no nickname yet, or a file that is no settings file (told why):
    // ask for the user's details, and keep the options on top.
    frmConfig& options = m_context.config.show();
    QString text = QStringLiteral("Please fill in all your details before proceeding.");
    if (!readable)
        text.prepend(QStringLiteral("The settings file %1 could not be read: %2. ")
                         .arg(QDir::toNativeSeparators(path), reason));
    // Asked without waiting; once it is answered the options stay on top, if
    // they are still open.
    m_context.dialogs.ask({text, Dialogs::Buttons::Ok,
                           readable ? Dialogs::Icon::Information : Dialogs::Icon::Critical},
                          this,
                          [this, shown = QPointer<frmConfig>(&options), done](Dialogs::Answer) {
                              if (shown && m_context.config.loaded() == shown)
                                  MakeWindowTopmost(*shown);
                              if (done)
                                  done();
                          });
}

void frmMain::closeEvent(QCloseEvent* event) {
    if (!m_unloaded) {
        m_unloaded = true;
        storeSimpleMode();
        m_context.session.goodbye();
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

void frmMain::tellScreenReader(const QString& text) {
    m_notices->tell(text);
}

void frmMain::peerLineShown() {
    const bool reader = m_context.screenReaderRunning && m_context.screenReaderRunning();
    QWidget* focused = QApplication::focusWidget();
    if (!reader || !focused || focused == rtbText)
        rtbText->setFocus();
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched == cmbFonts) {
        if (event->type() == QEvent::KeyPress)
            m_fontKeyed = !cmbFonts->view()->isVisible();
        else if (event->type() == QEvent::KeyRelease || event->type() == QEvent::FocusOut)
            m_fontKeyed = false;
    }
    return QMainWindow::eventFilter(watched, event);
}

void frmMain::sendMessage() {
    // A message the conversation refused (too long for an encrypted one) is
    // neither shown as sent nor lost: it stays in the composer, and the
    // status line says why. Without a conversation it is shown, as always.
    const bool connected = m_context.session.phase() == Session::Phase::Connected;
    if (!m_context.session.send(rtbText->wireText()) && connected)
        return;
    AddChat(m_context.options.value().nickName, rtbText->richText());
    rtbText->clearMessage();
}

void frmMain::chooseColor() {
    m_context.dialogs.askColor(m_lastColor.value_or(ColorRefs::Black), this,
                               [this](std::optional<quint32> color) {
                                   // A cancelled dialog changes nothing.
                                   if (color) {
                                       m_lastColor = color;
                                       rtbText->setColor(*color);
                                   }
                                   rtbText->setFocus();
                               });
}

void frmMain::setUpAddressBox() {
    // Typed as a line: the list neither completes what is typed nor takes it in.
    txtIP->setCompleter(nullptr);
    txtIP->setInsertPolicy(QComboBox::NoInsert);
    txtIP->setDuplicatesEnabled(true);
    // A host chosen from the list gives only its address.
    connect(txtIP, &QComboBox::activated, this, [this](int index) {
        const QString address = txtIP->itemData(index).toString();
        if (!address.isEmpty())
            txtIP->setEditText(address);
    });
    if (m_context.hosts)
        connect(m_context.hosts, &HostList::changed, this, &frmMain::showHosts);
    showHosts();
}

QString frmMain::addressTyped() const {
    // A listed host's text, should the box hold it, stands for its address.
    const QString text = txtIP->currentText();
    const int listed = txtIP->findText(text, Qt::MatchExactly);
    return listed >= 0 ? txtIP->itemData(listed).toString() : text;
}

void frmMain::showHosts() {
    // What is typed stays as it is, the cursor where it was.
    QLineEdit* line = txtIP->lineEdit();
    const QString typed = line->text();
    const int cursor = line->cursorPosition();
    const int selectionStart = line->selectionStart();
    const qsizetype selected = line->selectedText().size();
    {
        const QSignalBlocker quiet(txtIP);
        txtIP->clear();
        int widest = 0;
        if (m_context.hosts) {
            const QFontMetrics metrics(txtIP->view()->font());
            for (const HostList::Entry& entry : m_context.hosts->entries()) {
                txtIP->addItem(entry.text, entry.address);
                widest = std::max(widest, metrics.horizontalAdvance(entry.text));
            }
        }
        txtIP->setCurrentIndex(-1);
        txtIP->setEditText(typed);
        // The list is as wide as its longest entry.
        txtIP->view()->setMinimumWidth(widest > 0 ? widest + 32 : 0);
    }
    if (selectionStart >= 0 && selected > 0)
        line->setSelection(selectionStart, int(selected));
    else
        line->setCursorPosition(cursor);
}

void frmMain::roleClicked(Session::Role role) {
    Session& session = m_context.session;
    if (session.phase() != Session::Phase::Idle)
        return;
    // Choosing the client's role starts with an empty address.
    if (role == Session::Role::Client)
        txtIP->clearEditText();
    session.setRole(role);
    showState();
}

void frmMain::showState() {
    const Session& session = m_context.session;
    const bool idle = session.phase() == Session::Phase::Idle;
    const bool client = session.role() == Session::Role::Client;
    const QString caption = session.caption();
    if (caption != cmdConnect->text() && cmdConnect->hasFocus())
        tellScreenReader(caption);
    cmdConnect->setText(caption);
    optServerClient_0->setEnabled(idle);
    optServerClient_1->setEnabled(idle);
    optServerClient_0->setChecked(!client);
    optServerClient_1->setChecked(client);
    txtIP->setVisible(client);
    lblIP->setVisible(client);
    txtIP->setEnabled(idle);
    // Encrypt counts at the next Connect: it stays as it is while one is under way.
    chkEncrypt->setEnabled(idle);
    // The protection shown is the session's own at every change of phase too,
    // so that an ended connection never stays shown as encrypted.
    if (session.security() != m_security)
        showSecurity(session.security());
}

void frmMain::encryptToggled(bool on) {
    Options next = m_context.options.value();
    next.encrypt = on;
    m_context.options.set(next);
    // Kept at once, as the view choices are; a first run's file is written by
    // "Save Options", which stores it then.
    const QString path = SettingsFile::pathIn(m_context.settingsFolder);
    if (!QFile::exists(path))
        return;
    QString reason;
    if (!SettingsFile::storeEncrypt(path, on, &reason))
        m_context.dialogs.ask(
            {FileSave::failureText(path, reason), Dialogs::Buttons::Ok, Dialogs::Icon::Critical},
            nullptr, {});
}

void frmMain::showSecurity(Session::Security security) {
    if (security != m_security)
        tellScreenReader(SecurityPicture::text(security));
    m_security = security;
    const QString text = SecurityPicture::text(security);
    lblSecurity->setText(text);
    lblSecurity->setAccessibleName(text);
    imgSecurity->setPixmap(
        SecurityPicture::picture(security, imgSecurity->height() - 1, devicePixelRatioF()));
    imgSecurity->setAccessibleName(text);
    imgSecurity->setToolTip(text);
    itmVerify->setEnabled(security != Session::Security::NotEncrypted);
    if (m_verify)
        m_verify->refresh();
}

void frmMain::showVerify() {
    if (m_security == Session::Security::NotEncrypted)
        return;
    if (!m_verify) {
        Session& session = m_context.session;
        m_verify = std::make_unique<frmVerify>(
            VerifyContext{
                m_context.dialogs,
                m_context.speech ? *m_context.speech : m_noSpeech,
                [this] { return speechSettings(); },
                [this] { return m_security; },
                [&session] { return session.safetyCode(); },
                [&session] { return session.peerNick(); },
                [&session](QString* error) { return session.markVerified(error); },
            },
            this);
    }
    m_verify->refresh();
    m_verify->show();
    m_verify->raise();
    m_verify->activateWindow();
}

void frmMain::askForDetails() {
    // As on a first start: the options window, and a word of what it needs.
    m_context.config.show();
    m_context.dialogs.ask({QStringLiteral("Please fill in all your details before proceeding."),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Information},
                          nullptr, {});
}

void frmMain::chatReceived(const QString& nick, const QString& text) {
    // The alert first: the sound starts before the words.
    m_alert.messageReceived(nick, text);
    m_speech.messageReceived(nick, text);
}

void frmMain::chatContinued(const QString& nick, const QString& added) {
    Q_UNUSED(nick);
    // The rest of a message that came late is read too; the alert has sounded for it.
    m_speech.messageContinued(added);
}

AlertSettings frmMain::alertSettings() {
    // Read at every message, like speech: the options in force, saved or not.
    return m_context.options.value().alert(m_context.programFolder);
}

SpeechSettings frmMain::speechSettings() {
    return m_context.options.value().speech(m_context.speech ? *m_context.speech : m_noSpeech);
}
