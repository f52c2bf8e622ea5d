#include "app/KorvelApp.h"

#include "core/platform/Log.h"
#include "core/platform/StreamSocket.h"
#include "core/settings/SettingsFile.h"
#include "core/transfer/PartialFiles.h"
#include "gui/main/Version.h"
#include "gui/main/frmMain.h"

#include <QApplication>
#include <QAudioDevice>
#include <QClipboard>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMediaDevices>
#include <QStandardPaths>

#include <malloc.h>

#include <utility>

namespace {

// Cancels the boxes and menus open now, innermost first. Each one's asker goes
// on as after a cancel (and a box it opens next is answered at once). None has
// a loop of its own, so none has a caller waiting beneath it. Returns once none
// is left, or one will not close.
void cancelOpenBoxes() {
    for (;;) {
        QWidget* open = QApplication::activePopupWidget();
        if (!open)
            open = QApplication::activeModalWidget();
        if (!open)
            return;
        if (auto* dialog = qobject_cast<QDialog*>(open))
            dialog->reject();
        else
            open->close();
        if (open == QApplication::activePopupWidget() || open == QApplication::activeModalWidget())
            return;
    }
}

// Where a received file is proposed: the downloads folder, or home without one.
QString defaultSaveFolder() {
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

// A transfer through TLS hands many short-lived buffers of tens of kilobytes
// between Qt's socket layers: with the allocator's defaults, each one freed at
// the top of the heap gives the memory back to the system and the next one
// takes it again, page by page, which took a quarter off an encrypted transfer's
// speed. Freed memory is kept up to a bound instead, and blocks up to a few
// mebibytes come from the heap.
void keepFreedMemory() {
    constexpr int kKeepBytes = 64 * 1024 * 1024;
    constexpr int kMapAboveBytes = 8 * 1024 * 1024;
    ::mallopt(M_TRIM_THRESHOLD, kKeepBytes);
    ::mallopt(M_MMAP_THRESHOLD, kMapAboveBytes);
}

// What is kept that way, and what a large edit leaves free inside the heap
// (a flood of lines laid out, a whole transcript copied), goes back to the
// system once the program is quiet: resident memory returns to what the
// transcript and the clipboard hold. Only when this much lies free, since a
// trim costs a walk over the heap.
constexpr std::size_t kTrimAboveBytes = 8 * 1024 * 1024;
// How long after a large edit the trim comes.
constexpr int kTrimAfterMs = 1000;

void returnFreedMemory() {
    const struct mallinfo2 info = ::mallinfo2();
    if (info.fordblks >= kTrimAboveBytes)
        ::malloc_trim(0);
}

} // namespace

KorvelApp::KorvelApp(QString programFolder, QString settingsFolder, quint16 port, Seams seams)
    : m_programFolder(std::move(programFolder)), m_settingsFolder(std::move(settingsFolder)),
      m_dialogs(seams.dialogs ? *seams.dialogs : m_qtDialogs),
      m_chosenSpeech(
          m_espeak, m_speechd,
          [this] { return m_options.value().ttsSystem || m_screenReader.running(); },
          [this] { return m_speechd.reachable(); }),
      m_speech(seams.speech ? *seams.speech : m_chosenSpeech),
      m_discovery(seams.discovery ? *seams.discovery : m_avahi),
      m_router(seams.portMapper ? nullptr : std::make_unique<RouterPortMapper>()),
      m_portMapper(seams.portMapper ? *seams.portMapper : *m_router),
      m_options(Options::load(SettingsFile::pathIn(m_settingsFolder))), m_keys(m_settingsFolder),
      m_kept(QDir(m_settingsFolder).filePath(QString::fromLatin1(KeptFolder))) {
    keepFreedMemory();
    // The desktop matches the windows with the installed entry and its icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("korvelchat"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("korvelchat")));
    m_config = std::make_unique<ConfigHolder>(ConfigContext{
        m_dialogs,
        m_speech,
        m_options,
        m_settingsFolder,
        m_programFolder,
        [] { return StreamSocket::LocalIP(); },
    });
    // The transcript shows the background colour in force, chosen or put back.
    connect(&m_options, &LiveOptions::changed, this,
            [this, shown = m_options.value().backColor]() mutable {
                const std::optional<quint32>& color = m_options.value().backColor;
                if (color == shown || !m_main)
                    return;
                shown = color;
                m_main->setTranscriptBackColor(m_options.value().transcriptBackColor());
            });
    m_transfers = std::make_unique<TransferHolder>(TransferWindowContext{
        m_dialogs,
        [this] { return m_session.get(); },
    });
    m_session = std::make_unique<Session>(SessionContext{
        m_dialogs, m_clock, m_options, *m_transfers, defaultSaveFolder(), port, &m_kept});
    // The hosts on the local network for the address box, and this one among
    // them while it listens, saying whether it takes encrypted clients: it
    // does once it has a key of its own.
    m_hosts.watch(m_discovery);
    m_discovery.browse();
    // A host the user connected to stays listed however many others appear.
    connect(m_session.get(), &Session::connected, this, [this] {
        if (m_session->role() == Session::Role::Client)
            m_hosts.connectedTo(m_session->peerAddress());
    });
    m_portOpener = std::make_unique<PortOpener>(*m_session, m_portMapper, m_options);
    m_announcer = std::make_unique<Announcer>(m_discovery, *m_session, m_options, port,
                                              QString::fromLatin1(KorvelVersion),
                                              [this] { return m_keys.hasIdentity(); });
    MainContext context{*m_session, m_options,    m_dialogs,        *m_config,
                        m_clock,    *m_transfers, m_settingsFolder, m_programFolder};
    context.speech = &m_speech;
    context.alertSound = &m_alertSound;
    context.notifier = &m_notifier;
    context.hosts = &m_hosts;
    context.ports = m_portOpener.get();
    context.screenReaderRunning = [this] {
        return m_screenReader.running();
    };
    if (&m_speech == &m_chosenSpeech)
        context.speechEngineName = QStringLiteral("espeak-ng, or speech-dispatcher");
    context.audioOutput = [] {
        return QMediaDevices::defaultAudioOutput().description();
    };
    m_main = std::make_unique<frmMain>(std::move(context));
    // Encrypt and EncryptedOnly count at the next connection.
    applyConnectionOptions();
    connect(&m_options, &LiveOptions::changed, this, &KorvelApp::applyConnectionOptions);
    connect(m_main.get(), &frmMain::closed, this, &KorvelApp::mainClosed);

    // Memory freed in bulk goes back: after a burst of received lines, a
    // connection's end, and a copy (the copied transcript is freed then).
    m_trim.setSingleShot(true);
    m_trim.setInterval(kTrimAfterMs);
    connect(&m_trim, &QTimer::timeout, this, [this] {
        returnFreedMemory();
        if (std::exchange(m_trimAgain, false))
            m_trim.start();
    });
    for (const auto signal : {&Session::writesEnd, &Session::stateChanged})
        connect(m_session.get(), signal, this, &KorvelApp::trimSoon);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &KorvelApp::trimSoon);

    connect(&m_signals, &TerminationSignals::terminationRequested, this,
            &KorvelApp::terminationRequested);
    // An ending by a signal closes the window once the program's loop has
    // returned: every loop that ran beneath it (Qt's own, while a drag runs)
    // has returned then, and nothing a caller still uses is destroyed.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        if (m_dialogs.ending())
            m_main->close();
    });
}

void KorvelApp::trimSoon() {
    // One trim a second at most while the edits go on, and one after the last.
    if (m_trim.isActive())
        m_trimAgain = true;
    else
        m_trim.start();
}

KorvelApp::~KorvelApp() {
    // The windows made on demand go first, while the session and the options
    // they were given are still there.
    m_transfers->destroy();
    m_config->destroy();
}

void KorvelApp::start() {
    // From here on a signal waits for the event loop that start()'s caller
    // runs next, and ends the program the way its close button does.
    m_signals.loopIsNear();
    // Partial files of received files whose copy was killed before it could
    // remove them.
    PartialFiles::removeLeftovers(QDir::temp());
    m_main->centre();
    m_main->show();
    // The identity (made at the first start) and the verified keys, beside
    // Settings.ini: a damaged file is told, and replaced only if the user says
    // so. Their boxes come one after another over the window, which no one can
    // use meanwhile: the box is modal, and the session has no key yet.
    // Once the program is ending (a box of the start cancelled by a signal),
    // the start goes no further.
    m_starting = Starting::AskingKeys;
    m_keys.loadIdentity(m_dialogs, [this] {
        if (!m_dialogs.ending())
            m_keys.loadVerifiedPeers(m_dialogs, [this] { keysLoaded(); });
    });
}

void KorvelApp::keysLoaded() {
    if (m_dialogs.ending())
        return;
    // Without the folder no receive is kept: files come whole or not at all.
    QString keptProblem;
    if (!m_kept.open(&keptProblem))
        qCDebug(lcTransfer) << "no parts of cut receives can be kept:" << keptProblem;
    // The stream encrypts with it: a host then tells TLS from plain by each
    // client's first bytes.
    m_session->useIdentity(m_keys.hasIdentity() ? &m_keys.identity() : nullptr,
                           &m_keys.verifiedPeers());
    m_starting = Starting::AskingDetails;
    // On a first run, the options window and a box asking for the details.
    m_main->Load([this] {
        if (m_dialogs.ending())
            return;
        m_starting = Starting::Started;
        emit started();
    });
}

void KorvelApp::applyConnectionOptions() {
    m_session->setEncryption(m_options.value().encrypt, m_options.value().encryptedOnly);
}

void KorvelApp::terminationRequested(int signalNumber) {
    Q_UNUSED(signalNumber);
    if (m_dialogs.ending())
        return; // a second signal while ending changes nothing
    m_dialogs.beginEnding();
    // The peer is told first, which also ends whatever waits on the
    // conversation; then the boxes open now are cancelled, and the loop ends.
    // Once it has returned the window closes as by its close button
    // (aboutToQuit): closeEvent says goodbye (once), and a partly received
    // file goes with the window's transfer.
    m_session->goodbye();
    cancelOpenBoxes();
    QCoreApplication::exit(0);
}

void KorvelApp::mainClosed() {
    // The program ends with its main window: the other windows close with it.
    m_config->destroy();
    m_transfers->destroy();
    QApplication::quit();
}
