#include "core/settings/Speech.h"

#include "core/platform/Log.h"
#include "core/platform/SpeechEngine.h"

#include <QFileInfo>

#include <algorithm>
#include <utility>

namespace {

// What begins every status line of the transcript.
constexpr char StatusMark[] = "\r\n*** ";

} // namespace

// The engine and a clock passed in are kept by reference, so both must outlive this object.
Speech::Speech(SpeechEngine& engine, Reader read, DropReport dropped, const Clock* clock)
    : m_engine(engine), m_read(std::move(read)), m_report(std::move(dropped)),
      m_clock(clock ? *clock : m_ownClock) {
    m_timer.setSingleShot(true);
    m_timer.callOnTimeout([this] { poll(); });
}

void Speech::messageReceived(const QString& nick, const QString& text) {
    say(Kind::Chat, [&](const SpeechSettings& settings) {
        return settings.sayWho ? QStringLiteral("%1 says: %2").arg(nick, text) : text;
    });
}

void Speech::messageContinued(const QString& added) {
    say(Kind::Chat, [&](const SpeechSettings&) { return added; });
}

void Speech::statusLine(const StatusEvent& event, const QString& line) {
    const std::optional<QString> spoken = spokenStatus(event, line);
    if (spoken)
        say(Kind::Status, [&](const SpeechSettings&) { return *spoken; });
}

void Speech::fileOffered(const QString& name, qint64 size) {
    say(Kind::Status, [&](const SpeechSettings&) {
        return QStringLiteral("File offered: %1, %2 bytes").arg(name).arg(size);
    });
}

void Speech::fileSent() {
    say(Kind::Status, [](const SpeechSettings&) { return QStringLiteral("The file was sent."); });
}

// The text comes as a function so that it is built only once the options allow speech, and from
// the same copy of the settings that sets the voice.
void Speech::say(Kind kind, const std::function<QString(const SpeechSettings&)>& text) {
    // No step here can fail: the engine stays silent where it cannot speak.
    if (!m_read) {
        qCDebug(lcSpeech) << "message not read aloud: no options to read";
    } else if (const SpeechSettings settings = m_read(); !settings.on) {
        qCDebug(lcSpeech) << "message not read aloud: speech is off";
    } else if (kind == Kind::Status && !settings.statusLines) {
        qCDebug(lcSpeech) << "status line not read aloud: status lines are not read";
    } else {
        give(m_engine, settings, text(settings));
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

void Speech::give(SpeechEngine& engine, const SpeechSettings& settings, const QString& text) {
    // Output, voice, speed, text: every time and in this order, even when
    // nothing changed. Voice numbers count from 1, so no selection asks for voice 0.
    engine.selectOutput(settings.output);
    engine.selectVoice(settings.voiceIndex + 1);
    engine.setSpeed(settings.speed);
    const QString spoken = spokenPart(text);
    qCDebug(lcSpeech) << "message of" << text.size() << "characters given to the engine"
                      << (spoken.size() < text.size() ? "(its start only)" : "") << "with voice"
                      << settings.voiceIndex + 1 << "at speed" << settings.speed;
    engine.speak(spoken);
}

void Speech::stop() {
    qCDebug(lcSpeech) << "speech stopped by the user";
    m_engine.stop();
}

void Speech::trySample(SpeechEngine& engine, const SpeechSettings& settings) {
    engine.stop();
    give(engine, settings, sampleText());
}

void Speech::sayNow(SpeechEngine& engine, const SpeechSettings& settings, const QString& text) {
    engine.stop();
    give(engine, settings, text);
}

QString Speech::sampleText() {
    return QStringLiteral("This is how messages from the other side will be read aloud.");
}

void Speech::dropped(int n) {
    // Only the first loss sets the due time; later ones just raise the count, so a steady flood
    // cannot put the report off. Losses at 5000 and 5400 ms are told together at 6000.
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
    // The timer and the clock may disagree, and say() calls this at any moment; when it is too
    // early, the timer is set again for the time left.
    if (m_clock.nowMs() < m_reportAt) {
        schedule();
        return;
    }
    // The count is cleared before the callback runs: should the callback lead back here, nothing
    // is told twice, and a new loss starts a new interval.
    const int n = std::exchange(m_unreported, 0);
    m_timer.stop();
    qCDebug(lcSpeech) << n << "message(s) not read aloud, told";
    if (m_report)
        m_report(n);
}

void Speech::schedule() {
    // A due time already past gives 0, which fires as soon as the event loop runs. The upper bound
    // keeps the cast to int in range.
    const qint64 wait = std::clamp<qint64>(m_reportAt - m_clock.nowMs(), 0, ReportIntervalMs);
    m_timer.start(int(wait));
}

QString Speech::spokenPart(const QString& text) {
    if (text.size() <= MaxSpokenChars)
        return text;
    // Sizes count UTF-16 units. When the 2000th unit is the first half of a pair, 1999 units are
    // kept.
    qsizetype cut = MaxSpokenChars;
    // Never split a character made of two UTF-16 units.
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

std::optional<QString> Speech::spokenStatus(const StatusEvent& event, const QString& line) {
    using Kind = StatusEvent::Kind;
    switch (event.kind) {
    case Kind::Connected:
    case Kind::Disconnected:
    case Kind::NoOtherNick:
    case Kind::SilentHost:
    case Kind::ConnectionLost:
    case Kind::Joined:
    case Kind::Left:
        break;
    case Kind::FileSaved:
        // Its name is read, not the folders it went to.
        return QStringLiteral("Saved the received file as ") + QFileInfo(event.text).fileName();
    default:
        return std::nullopt;
    }
    // The line as the transcript shows it, without the mark of a status line.
    const QLatin1StringView mark(StatusMark);
    return line.startsWith(mark) ? line.mid(mark.size()) : line;
}

namespace SpeechVoices {

// One pass serves both wishes: an exact match returns at once, while the first voice of the same
// language is only remembered. For en_GB, voices "en-us", "en", "en-gb" give 3; without the last
// one they give 1.
int forLocale(SpeechEngine& engine, const QLocale& locale) {
    if (locale.language() == QLocale::C)
        return 0;
    // "en_GB" -> "en-gb" and "en".
    const QString full = locale.name().toLower().replace(u'_', u'-');
    const QString language = full.section(u'-', 0, 0);
    int sameLanguage = 0;
    const int voices = engine.voiceCount();
    for (int n = 1; n <= voices; ++n) {
        const QString code = engine.voiceLanguage(n).toLower();
        if (code == full)
            return n;
        // The hyphen keeps "en" from matching a longer language code that merely begins with these
        // letters.
        if (sameLanguage == 0 && (code == language || code.startsWith(language + u'-')))
            sameLanguage = n;
    }
    return sameLanguage;
}

QString languageName(const QString& code) {
    if (code.isEmpty())
        return {};
    const QString primary = code.section(u'-', 0, 0);
    const QLocale::Language language = QLocale::codeToLanguage(primary);
    // The code comes back whole, with its country part, so voices of an unknown language still get
    // a heading.
    if (language == QLocale::AnyLanguage || language == QLocale::C)
        return code;
    return QLocale::languageToString(language);
}

} // namespace SpeechVoices
