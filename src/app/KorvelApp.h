#pragma once

#include "core/crypto/VerifiedPeers.h"
#include "core/discovery/Announcer.h"
#include "core/discovery/HostList.h"
#include "core/platform/Clock.h"
#include "core/platform/EndingDialogs.h"
#include "core/platform/Identity.h"
#include "core/platform/TerminationSignals.h"
#include "core/session/PortOpener.h"
#include "core/session/Session.h"
#include "core/session/SessionKeys.h"
#include "core/settings/Options.h"
#include "core/transfer/KeptParts.h"
#include "desktop/AvahiDiscovery.h"
#include "desktop/DesktopNotifier.h"
#include "desktop/ScreenReaderStatus.h"
#include "desktop/SoundEffectAlert.h"
#include "gui/platform/QtDialogs.h"
#include "gui/settings/ConfigHolder.h"
#include "gui/transfer/TransferHolder.h"
#include "router/RouterPortMapper.h"
#include "speech/EspeakSpeech.h"
#include "speech/SpeechdSpeech.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class Dialogs;
class SpeechEngine;
class frmMain;

// The outside world, where a caller (a benchmark) gives its own; each one left
// null is the program's own.
struct AppSeams {
    Dialogs* dialogs = nullptr;
    SpeechEngine* speech = nullptr;
    // Finds hosts and announces this one on the local network (Avahi).
    ServiceDiscovery* discovery = nullptr;
    // Opens the listening port on the home router (NAT-PMP, UPnP IGD).
    PortMapper* portMapper = nullptr;
};

// The application object: owns the seams and the windows and hands out
// references. There are no globals.
//
// The program ends with its main window, and a termination signal (SIGTERM,
// SIGINT, SIGHUP) ends it the same way: the window is closed as by its close
// button (the peer is told of the leave, a partly received file is removed),
// and the event loop ends normally. Boxes open at the time are cancelled first.
class KorvelApp : public QObject {
    Q_OBJECT
public:
    using Seams = AppSeams;

    // port: where the conversation listens or connects.
    KorvelApp(QString programFolder, QString settingsFolder, quint16 port = Session::DefaultPort,
              Seams seams = {});
    ~KorvelApp() override;

    // Where start() has come: the keys' boxes are asked one after another
    // without waiting, and the program goes on from each answer.
    enum class Starting {
        NotYet,
        AskingKeys,    // the main window shows; the session has no identity yet
        AskingDetails, // the session has its keys; a first run's box is open
        Started,       // nothing of the start is left to answer
    };

    // Removes what killed copies left behind, opens the main window, loads
    // this installation's identity (made on the first run; a damaged one
    // replaced only when the user agrees) and the verified peers, hands them
    // to the session, then (on a first run) opens the options window with a
    // box asking for the user's details. Returns at once; started() tells when
    // the last of these boxes is answered, inside this call when none is asked.
    void start();
    Starting starting() const { return m_starting; }

    ConfigHolder& config() { return *m_config; }
    LiveOptions& options() { return m_options; }
    HostList& hosts() { return m_hosts; }
    PortOpener& portOpener() { return *m_portOpener; }
    Session& session() { return *m_session; }
    // This copy's identity and the keys its user verified, read by start().
    SessionKeys& keys() { return m_keys; }
    KeptParts& keptParts() { return m_kept; }
    // The private folder beside Settings.ini where cut receives are kept.
    static constexpr char KeptFolder[] = "Unfinished";
    frmMain& mainWindow() { return *m_main; }
    // The identity the connections encrypt with; null when there is none (the
    // user kept a damaged file, or none could be made).
    const Identity& identity() const { return m_keys.identity(); }
    VerifiedPeers& verifiedPeers() { return m_keys.verifiedPeers(); }

signals:
    // Every box of the start is answered: the user may begin a connection.
    void started();

private:
    void mainClosed();
    void terminationRequested(int signalNumber);
    // The keys are settled: they go to the session, and the window loads.
    void keysLoaded();
    // Start-up: Identity.pem and VerifiedPeers.ini beside Settings.ini.
    // The identity and the options Encrypt and EncryptedOnly, to the stream
    // and the session; the stream reads them at its next Connect or client.
    void applyConnectionOptions();
    // Freed memory goes back to the system a moment after a large edit.
    void trimSoon();

    // Destroyed last: a signal during the teardown still finds its handler.
    // First of all: a signal ends the program while it starts, before any loop.
    TerminationSignals m_signals{TerminationSignals::BeforeTheLoop::EndAtOnce};
    QString m_programFolder;
    QString m_settingsFolder;
    QtDialogs m_qtDialogs;
    EndingDialogs m_dialogs;
    QTimer m_trim;
    bool m_trimAgain = false;
    MonotonicClock m_clock;
    EspeakSpeech m_espeak; // outlives the windows that use it
    SpeechdSpeech m_speechd;
    // The system's speech service while a screen reader runs or the options
    // say so, else espeak-ng.
    ChosenSpeech m_chosenSpeech;
    SpeechEngine& m_speech;
    SoundEffectAlert m_alertSound;
    DesktopNotifier m_notifier;
    ScreenReaderStatus m_screenReader;
    AvahiDiscovery m_avahi;
    ServiceDiscovery& m_discovery;
    // Outlives the session and what opens the port through it; its
    // destructor removes a mapping still open, so an ending by a signal
    // (which comes through the normal quit) leaves none behind.
    std::unique_ptr<RouterPortMapper> m_router; // none when the caller gives its own
    PortMapper& m_portMapper;
    HostList m_hosts;
    LiveOptions m_options;
    SessionKeys m_keys; // outlives the session, which reads the verified peers
    Starting m_starting = Starting::NotYet;
    KeptParts m_kept; // the cut receives, beside Settings.ini; outlives the session
    std::unique_ptr<ConfigHolder> m_config;
    std::unique_ptr<TransferHolder> m_transfers;
    // The windows go before the session they show.
    std::unique_ptr<Session> m_session;
    // Opens the port while the session listens; goes before it.
    std::unique_ptr<PortOpener> m_portOpener;
    // Announces the session while it listens; goes before it.
    std::unique_ptr<Announcer> m_announcer;
    std::unique_ptr<frmMain> m_main;
};
