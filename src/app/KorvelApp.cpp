#include "app/KorvelApp.h"

#include "core/platform/Log.h"
#include "core/platform/StreamSocket.h"
#include "core/settings/SettingsFile.h"
#include "core/transfer/PartialFiles.h"
#include "gui/main/Version.h"
#include "gui/main/frmMain.h"

#include <QApplication>
#include <QAudioDevice>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMediaDevices>
#include <QStandardPaths>
#include <QThread>

#include <malloc.h>

namespace {

// While a box's event loop unwinds, the ending looks again this often.
constexpr int kEndRetryMs = 20;

// Cancels the boxes and menus open now, innermost first. Each one's caller goes
// on as after a cancel (and a box it opens next is answered at once). Returns
// once none is left, or one will not close (it is tried again later).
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
        [this]() -> Stream* { return m_session ? &m_session->stream() : nullptr; },
        [this]() -> FileTransfer* { return m_session ? &m_session->transfer() : nullptr; },
    });
    m_session = std::make_unique<Session>(SessionContext{
        m_dialogs, m_clock, m_options, *m_transfers, defaultSaveFolder(), port, &m_kept});
    // The hosts on the local network for the address box, and this one among
    // them while it listens, saying whether it takes encrypted clients: it
    // does once it has a key of its own.
    m_hosts.watch(m_discovery);
    m_discovery.browse();
    m_announcer = std::make_unique<Announcer>(m_discovery, *m_session, m_options, port,
                                              QString::fromLatin1(KorvelVersion),
                                              [this] { return m_keys.hasIdentity(); });
    MainContext context{*m_session, m_options,    m_dialogs,        *m_config,
                        m_clock,    *m_transfers, m_settingsFolder, m_programFolder};
    context.speech = &m_speech;
    context.alertSound = &m_alertSound;
    context.notifier = &m_notifier;
    context.hosts = &m_hosts;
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

    connect(&m_signals, &TerminationSignals::terminationRequested, this,
            &KorvelApp::terminationRequested);
    m_endRetry.setSingleShot(true);
    m_endRetry.setInterval(kEndRetryMs);
    connect(&m_endRetry, &QTimer::timeout, this, &KorvelApp::endStep);
}

KorvelApp::~KorvelApp() {
    // The windows made on demand go first, while the session and the options
    // they were given are still there.
    m_transfers->destroy();
    m_config->destroy();
}

void KorvelApp::start() {
    // Partial files of received files whose copy was killed before it could
    // remove them.
    PartialFiles::removeLeftovers(QDir::temp());
    m_main->centre();
    m_main->show();
    // The identity (made at the first start) and the verified keys, beside
    // Settings.ini: a damaged file is told, and replaced only if the user says so.
    m_keys.loadIdentity(m_dialogs);
    m_keys.loadVerifiedPeers(m_dialogs);
    // Without the folder no receive is kept: files come whole or not at all.
    QString keptProblem;
    if (!m_kept.open(&keptProblem))
        qCDebug(lcTransfer) << "no parts of cut receives can be kept:" << keptProblem;
    m_session->setIdentity(m_keys.identity().publicKeyDer(), &m_keys.verifiedPeers());
    // The stream encrypts with it: a host then tells TLS from plain by each
    // client's first bytes.
    m_session->stream().SetIdentity(m_keys.hasIdentity() ? &m_keys.identity() : nullptr);
    m_main->Load();
    // Delivered by the first event loop that runs after this returns: the
    // caller's (not a box's that Load() opened).
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_loopRunning = true;
            m_baseLoopLevel = QThread::currentThread()->loopLevel();
        },
        Qt::QueuedConnection);
}

void KorvelApp::applyConnectionOptions() {
    Stream& stream = m_session->stream();
    stream.SetEncrypt(m_options.value().encrypt);
    stream.SetEncryptedOnly(m_options.value().encryptedOnly);
}

void KorvelApp::terminationRequested(int signalNumber) {
    Q_UNUSED(signalNumber);
    if (m_dialogs.ending())
        return; // a second signal while ending changes nothing
    m_dialogs.beginEnding();
    endStep();
}

void KorvelApp::endStep() {
    const bool unwound = m_loopRunning &&
                         QThread::currentThread()->loopLevel() <= m_baseLoopLevel &&
                         !QApplication::activeModalWidget() && !QApplication::activePopupWidget();
    if (!unwound) {
        // A box is open, with its caller waiting beneath it. The window cannot
        // close from there (it would destroy what the caller still uses), so
        // the peer is told now, which also ends whatever waits on the
        // conversation, and the boxes are cancelled; the window closes once
        // their loops have returned.
        m_session->goodbye();
        cancelOpenBoxes();
        m_endRetry.start();
        return;
    }
    // As by the window's close button: closeEvent says goodbye, mainClosed()
    // quits, and a partly received file goes with the window's transfer.
    m_main->close();
    // Nothing may keep the loop going now.
    QCoreApplication::exit(0);
}

void KorvelApp::mainClosed() {
    // The program ends with its main window: the other windows close with it.
    m_config->destroy();
    m_transfers->destroy();
    QApplication::quit();
}
