#include "gui/main/IncomingAlert.h"

#include "core/platform/AlertSound.h"
#include "core/platform/Notifier.h"

#include <QWidget>

#include <algorithm>

IncomingAlert::IncomingAlert(AlertSound& sound, Notifier& notifier, Reader read, QWidget& window,
                             const Clock* clock)
    : m_sound(sound), m_notifier(notifier), m_read(std::move(read)), m_window(window),
      m_clock(clock ? *clock : m_ownClock) {
    m_timer.setSingleShot(true);
    m_timer.callOnTimeout([this] { poll(); });
}

void IncomingAlert::messageReceived(const QString& nick, const QString& text) {
    const qint64 now = m_clock.nowMs();
    const AlertSettings settings = m_read ? m_read() : AlertSettings{};
    if (settings.on && !settings.sound.isEmpty() &&
        (!m_soundAt || now - *m_soundAt >= SoundIntervalMs)) {
        m_soundAt = now;
        m_sound.play(settings.sound);
    }

    if (m_window.isActiveWindow()) {
        endBurst();
        return;
    }
    if (m_untold == 0 && now >= m_quietUntil) {
        // Nothing told in the last MergeMs: a new burst, told with its text.
        m_burst = 1;
        notify(nick, shortened(text, BodyChars));
        m_notifier.requestAttention(m_window);
        return;
    }
    ++m_burst;
    ++m_untold;
    m_sender = nick;
    // While a flood keeps this thread busy the timer cannot run: the count that
    // is due goes out between two messages.
    if (now >= m_quietUntil)
        poll();
    else if (!m_timer.isActive())
        schedule();
}

void IncomingAlert::poll() {
    if (m_untold == 0) {
        m_timer.stop();
        return;
    }
    if (m_clock.nowMs() < m_quietUntil) {
        schedule();
        return;
    }
    if (m_window.isActiveWindow()) {
        endBurst();
        return;
    }
    m_timer.stop();
    m_untold = 0;
    notify(m_sender, countText(m_burst));
}

// The window is active: what came is seen in the transcript, and what was not
// told needs no telling. The next message while it is not is told with its text.
void IncomingAlert::endBurst() {
    m_burst = m_untold = 0;
    m_quietUntil = std::numeric_limits<qint64>::min();
    m_timer.stop();
}

void IncomingAlert::notify(const QString& nick, const QString& body) {
    m_quietUntil = m_clock.nowMs() + MergeMs;
    const QString sender = shortened(nick, SummaryChars);
    m_notifier.notify(sender.isEmpty() ? QStringLiteral("Korvel Chat") : sender, body);
}

void IncomingAlert::schedule() {
    const qint64 wait = std::clamp<qint64>(m_quietUntil - m_clock.nowMs(), 0, MergeMs);
    m_timer.start(int(wait));
}

QString IncomingAlert::countText(int n) {
    return n == 1 ? QStringLiteral("1 new message") : QStringLiteral("%1 new messages").arg(n);
}

QString IncomingAlert::shortened(const QString& text, qsizetype chars) {
    QString line = text.simplified();
    if (line.size() <= chars)
        return line;
    qsizetype cut = chars - 1; // room for the ellipsis
    // Never split a character made of two UTF-16 units.
    if (cut > 0 && line.at(cut - 1).isHighSurrogate())
        --cut;
    line.truncate(cut);
    return line.trimmed() + QChar(0x2026);
}
