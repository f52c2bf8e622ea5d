#pragma once

#include "core/platform/SpeechEngine.h"

#include <QString>
#include <QStringList>

#include <functional>

// Speech through the system's speech service (speech-dispatcher), the one
// screen readers speak through: each message is given at message priority,
// so that the service queues it with the screen reader's own speech instead
// of the two voices talking at once. The voices are the service's for its
// current output module; the speed maps onto its rate, -100 to 100, the
// slider's middle being the service's normal rate.
//
// The connection is opened at the first call that needs it (the service is
// started by the library when none runs) and not tried again after it
// failed; without it there are no voices and nothing is spoken.
class SpeechdSpeech final : public SpeechEngine {
public:
    SpeechdSpeech();
    ~SpeechdSpeech() override;
    SpeechdSpeech(const SpeechdSpeech&) = delete;
    SpeechdSpeech& operator=(const SpeechdSpeech&) = delete;

    int voiceCount() override;
    QString voiceName(int n) override;
    QString voiceLanguage(int n) override;
    void selectVoice(int n) override;
    void setSpeed(int speed) override;
    void speak(const QString& text) override;
    void stop() override;
    // Whether the service can be spoken to (the connection is opened if need be).
    bool reachable() { return open(); }

    // The service's rate for a speed position (SpeechSettings' 20 to 200).
    static int rate(int speed);

private:
    bool open();

    // The library's connection (an SPDConnection), opaque here.
    void* m_connection = nullptr;
    bool m_tried = false;
    QStringList m_names;
    QStringList m_languages;
    int m_voice = 0;
};

// Speaks through one of two engines, chosen at each call: the system's
// speech service while useSystem() says so (a screen reader runs, or the
// user chose it) and systemWorks() too, else the program's own, so that a
// missing service leaves the program's own voice rather than silence.
class ChosenSpeech final : public SpeechEngine {
public:
    ChosenSpeech(SpeechEngine& own, SpeechEngine& system, std::function<bool()> useSystem,
                 std::function<bool()> systemWorks = {})
        : m_own(own), m_system(system), m_useSystem(std::move(useSystem)),
          m_systemWorks(std::move(systemWorks)) {}

    int voiceCount() override { return now().voiceCount(); }
    QString voiceName(int n) override { return now().voiceName(n); }
    void selectVoice(int n) override { now().selectVoice(n); }
    void setSpeed(int speed) override { now().setSpeed(speed); }
    void speak(const QString& text) override { now().speak(text); }
    int waiting() override { return now().waiting(); }
    int dropOldest(int keep) override { return now().dropOldest(keep); }
    // Both fall silent: a change of choice leaves nothing talking.
    void stop() override {
        m_own.stop();
        m_system.stop();
    }
    QString voiceLanguage(int n) override { return now().voiceLanguage(n); }
    QList<Output> outputs() override { return now().outputs(); }
    void selectOutput(const QString& id) override { now().selectOutput(id); }
    void onNoSound(std::function<void()> told) override {
        m_own.onNoSound(told);
        m_system.onNoSound(std::move(told));
    }

    bool systemChosen() const {
        return m_useSystem && m_useSystem() && (!m_systemWorks || m_systemWorks());
    }

private:
    SpeechEngine& now() { return systemChosen() ? m_system : m_own; }

    SpeechEngine& m_own;
    SpeechEngine& m_system;
    std::function<bool()> m_useSystem;
    std::function<bool()> m_systemWorks;
};
