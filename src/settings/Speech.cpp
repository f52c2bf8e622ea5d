#include "settings/Speech.h"

#include "platform/SpeechEngine.h"

#include <exception>
#include <utility>

namespace {

// Runs one step; whatever it throws is swallowed, so the next step still runs.
template <typename Step> void tolerate(Step&& step) {
    try {
        std::forward<Step>(step)();
    } catch (...) {
    }
}

} // namespace

Speech::Speech(SpeechEngine& engine, Reader read) : m_engine(engine), m_read(std::move(read)) {}

void Speech::messageReceived(const QString& text) {
    SpeechSettings settings;
    bool known = false;
    tolerate([&] {
        if (m_read) {
            settings = m_read();
            known = true;
        }
    });
    if (!known || !settings.on)
        return;

    // Voice, speed, text: every time and in this order, even when nothing changed.
    // Voice numbers count from 1, so no selection asks for voice 0.
    tolerate([&] { m_engine.selectVoice(settings.voiceIndex + 1); });
    tolerate([&] { m_engine.setSpeed(settings.speed); });
    tolerate([&] { m_engine.speak(text); });
}
