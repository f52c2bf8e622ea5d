#pragma once

#include "core/platform/Clock.h"
#include "core/settings/Options.h"

#include <QString>
#include <QTimer>

#include <functional>
#include <limits>
#include <optional>

class AlertSound;
class Notifier;
class QWidget;

// Makes sure a message from the peer is noticed: the alert sound, when it is
// switched on, and, while the main window is not the active one, a desktop
// notification with the sender and the start of the text, and the taskbar
// entry asking for attention. The options are read afresh for every message.
//
// A flood of messages is not told message by message. The sound plays at
// most once in SoundIntervalMs. A notification starts a burst: the messages
// that come in the MergeMs after it are not told one by one; at its end one
// notification counts all the burst's messages ("12 new messages"), which
// replaces the one before where the desktop does that, and the next MergeMs
// merge in the same way. The taskbar is asked for attention once a burst. A
// message more than MergeMs after the last notification starts a new burst
// and is told with its text; so is the first one after the window was active.
class IncomingAlert {
public:
    using Reader = std::function<AlertSettings()>;

    // The longest nickname and text shown in a notification, in characters.
    static constexpr qsizetype SummaryChars = 60;
    static constexpr qsizetype BodyChars = 120;
    static constexpr qint64 SoundIntervalMs = 1000;
    static constexpr qint64 MergeMs = 4000;

    // clock: measures the intervals; null for the machine's monotonic clock.
    IncomingAlert(AlertSound& sound, Notifier& notifier, Reader read, QWidget& window,
                  const Clock* clock = nullptr);
    IncomingAlert(const IncomingAlert&) = delete;
    IncomingAlert& operator=(const IncomingAlert&) = delete;

    // A chat message from the peer, already in the transcript.
    void messageReceived(const QString& nick, const QString& text);

    // Tells the burst's count once its interval is over. Run by a timer of
    // its own; the clock decides, so it may be run at any time.
    void poll();

    // text on one line, its blanks run together, cut to at most chars characters
    // with an ellipsis at the cut.
    static QString shortened(const QString& text, qsizetype chars);

    // The body of the notification that counts a burst of n messages.
    static QString countText(int n);

private:
    void notify(const QString& nick, const QString& body);
    void endBurst();
    void schedule();

    AlertSound& m_sound;
    Notifier& m_notifier;
    Reader m_read;
    QWidget& m_window;
    MonotonicClock m_ownClock;
    const Clock& m_clock;

    std::optional<qint64> m_soundAt; // when the sound last played
    // Until then, messages join the burst instead of being told one by one.
    qint64 m_quietUntil = std::numeric_limits<qint64>::min();
    int m_burst = 0;  // messages of the burst, told or not
    int m_untold = 0; // of which not told since the last notification
    QString m_sender; // who sent the last untold one
    QTimer m_timer;
};
