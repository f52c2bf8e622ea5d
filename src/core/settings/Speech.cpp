#include "core/settings/Speech.h"

#include "core/platform/Log.h"
#include "core/platform/SpeechEngine.h"

#include <algorithm>
#include <utility>

Speech::Speech(SpeechEngine& engine, Reader read, DropReport dropped, const Clock* clock)
    : m_engine(engine), m_read(std::move(read)), m_report(std::move(dropped)),
      m_clock(clock ? *clock : m_ownClock) {
    m_timer.setSingleShot(true);
    m_timer.callOnTimeout([this] { poll(); });
}

void Speech::messageReceived(const QString& text) {
    // No step here can fail: the engine stays silent where it cannot speak.
    if (!m_read) {
        qCDebug(lcSpeech) << "message not read aloud: no options to read";
    } else if (const SpeechSettings settings = m_read(); !settings.on) {
        qCDebug(lcSpeech) << "message not read aloud: speech is off";
    } else {
        // Voice, speed, text: every time and in this order, even when nothing changed.
        // Voice numbers count from 1, so no selection asks for voice 0.
        m_engine.selectVoice(settings.voiceIndex + 1);
        m_engine.setSpeed(settings.speed);
        const QString spoken = spokenPart(text);
        qCDebug(lcSpeech) << "message of" << text.size() << "characters given to the engine"
                          << (spoken.size() < text.size() ? "(its start only)" : "") << "with voice"
                          << settings.voiceIndex + 1 << "at speed" << settings.speed;
        m_engine.speak(spoken);
        // The new message is the newest waiting one: the oldest make room for it.
        if (const int pushedOut = m_engine.dropOldest(MaxWaiting); pushedOut > 0) {
            qCDebug(lcSpeech) << pushedOut << "waiting message(s) pushed out by it";
            dropped(pushedOut);
        }
    }
    // While a flood keeps this thread busy the timer cannot run: the report
    // that is due goes out between two messages.
    poll();
}

void Speech::dropped(int n) {
    if (m_unreported == 0)
        m_reportAt = m_clock.nowMs() + ReportIntervalMs;
    m_unreported += n;
    if (!m_timer.isActive())
        schedule();
}

void Speech::poll() {
    if (m_unreported == 0) {
        m_timer.stop();
        return;
    }
    if (m_clock.nowMs() < m_reportAt) {
        schedule();
        return;
    }
    const int n = std::exchange(m_unreported, 0);
    m_timer.stop();
    qCDebug(lcSpeech) << n << "message(s) not read aloud, told";
    if (m_report)
        m_report(n);
}

void Speech::schedule() {
    const qint64 wait = std::clamp<qint64>(m_reportAt - m_clock.nowMs(), 0, ReportIntervalMs);
    m_timer.start(int(wait));
}

QString Speech::droppedText(int n) {
    if (n == 1)
        return QStringLiteral("\r\n*** 1 message was not read aloud");
    return QStringLiteral("\r\n*** %1 messages were not read aloud").arg(n);
}

QString Speech::spokenPart(const QString& text) {
    if (text.size() <= MaxSpokenChars)
        return text;
    qsizetype cut = MaxSpokenChars;
    // Never split a character made of two UTF-16 units.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}
