/*
 * Speaks, lists voices and sets voice and rate over one connection to speech-dispatcher. The calls
 * that need the service go through open(), which connects once and reads the voice list then;
 * after a failure they do nothing or answer with zero or an empty string. stop() and the
 * destructor only use a connection that already exists.
 */
#include "speech/SpeechdSpeech.h"

#include "core/platform/Log.h"
#include "core/settings/Options.h"

#include <libspeechd.h>

#include <algorithm>
#include <cstdlib>

namespace {

SPDConnection* spd(void* connection) {
    return static_cast<SPDConnection*>(connection);
}

} // namespace

SpeechdSpeech::SpeechdSpeech() = default;

SpeechdSpeech::~SpeechdSpeech() {
    if (m_connection)
        spd_close(spd(m_connection));
}

bool SpeechdSpeech::open() {
    if (m_connection)
        return true;
    if (m_tried)
        return false;
    // Set before the attempt, so that a failure is remembered and later calls return at once
    // instead of connecting again.
    m_tried = true;
    char* error = nullptr;
    m_connection =
        spd_open2("korvelchat", "messages", nullptr, SPD_MODE_THREADED, nullptr, 1, &error);
    if (!m_connection) {
        qCDebug(lcSpeech) << "the system speech service is not there:"
                          << (error ? error : "no reason given");
        std::free(error);
        return false;
    }
    std::free(error);
    if (SPDVoice** voices = spd_list_synthesis_voices(spd(m_connection))) {
        for (SPDVoice** voice = voices; *voice; ++voice) {
            // Name and language are appended together, so one index serves both lists; voice n is
            // entry n - 1.
            m_names.append(QString::fromUtf8((*voice)->name));
            m_languages.append(QString::fromUtf8((*voice)->language).toLower());
        }
        free_spd_voices(voices);
    }
    qCDebug(lcSpeech) << "the system speech service has" << m_names.size() << "voices";
    return true;
}

int SpeechdSpeech::voiceCount() {
    open();
    return int(m_names.size());
}

QString SpeechdSpeech::voiceName(int n) {
    open();
    return n >= 1 && n <= m_names.size() ? m_names.at(n - 1) : QString();
}

QString SpeechdSpeech::voiceLanguage(int n) {
    open();
    return n >= 1 && n <= m_languages.size() ? m_languages.at(n - 1) : QString();
}

void SpeechdSpeech::selectVoice(int n) {
    if (n == m_voice || !open())
        return;
    m_voice = n;
    if (n >= 1 && n <= m_names.size())
        spd_set_synthesis_voice(spd(m_connection), m_names.at(n - 1).toUtf8().constData());
}

int SpeechdSpeech::rate(int speed) {
    constexpr int middle = (SpeechSettings::SlowestSpeed + SpeechSettings::FastestSpeed) / 2;
    constexpr int half = (SpeechSettings::FastestSpeed - SpeechSettings::SlowestSpeed) / 2;
    // With speeds from 20 to 200, middle is 110 and half is 90: 155 gives 45 * 100 / 90 = 50, and
    // 20 gives -100. Multiplying before dividing keeps the integer steps fine; the clamp holds
    // speeds outside the range.
    return std::clamp((speed - middle) * 100 / half, -100, 100);
}

void SpeechdSpeech::setSpeed(int speed) {
    if (open())
        spd_set_voice_rate(spd(m_connection), rate(speed));
}

void SpeechdSpeech::speak(const QString& text) {
    if (text.trimmed().isEmpty() || !open())
        return;
    if (spd_say(spd(m_connection), SPD_MESSAGE, text.toUtf8().constData()) < 0)
        qCDebug(lcSpeech) << "the system speech service refused a message";
}

void SpeechdSpeech::stop() {
    if (m_connection)
        spd_cancel(spd(m_connection));
}
