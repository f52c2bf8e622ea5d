#pragma once

#include "core/platform/SpeechEngine.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QThread>

#include <functional>
#include <future>

// Speech through the espeak-ng library, played on the selected audio output
// (the default one when none is selected or the selected one is not there).
//
// espeak-ng is not thread-safe and keeps its state per process: every espeak
// call is made on this engine's own thread, and a process holds one engine at a
// time. The calls of SpeechEngine return at once: speak() adds the message to
// a queue that the engine's thread takes from, so a long text costs the caller
// nothing. A message arriving while another is spoken waits behind it, with the
// voice and speed it was given; waiting() and dropOldest() see that queue,
// and stop() ends the message being played and empties it.
// Texts of blanks alone are not queued.
// Every failure is silent: without espeak's data there are no voices and
// nothing is spoken; without a working audio output nothing is heard.
class EspeakSpeech final : public SpeechEngine {
public:
    // Mono, signed 16-bit samples in the machine's byte order.
    struct Audio {
        QByteArray samples;
        int sampleRate = 0;
    };

    // The longest speech made of one message; the rest of a longer text is not spoken.
    static constexpr int MaxSeconds = 300;

    // dataFolder: where espeak-ng's data lies; empty for the library's own place.
    explicit EspeakSpeech(const QString& dataFolder = {});
    ~EspeakSpeech() override;
    EspeakSpeech(const EspeakSpeech&) = delete;
    EspeakSpeech& operator=(const EspeakSpeech&) = delete;

    // espeak-ng's voices in its own order; voice n is entry n-1.
    int voiceCount() override;
    QString voiceName(int n) override;
    // Used by the next speak(); 0 is espeak's default voice.
    void selectVoice(int n) override;
    void setSpeed(int speed) override;
    void speak(const QString& text) override;
    int waiting() override;
    int dropOldest(int keep) override;
    // Returns once the sound has stopped; a synthesis under way is cut short.
    void stop() override;
    QString voiceLanguage(int n) override;
    // The system's outputs (QMediaDevices), ids as their device ids.
    QList<Output> outputs() override;
    void selectOutput(const QString& id) override;
    // Set before the first speak().
    void onNoSound(std::function<void()> told) override { m_noSound = std::move(told); }

    // Synthesizes text on the engine's thread with voice n (0: the default) at
    // a speed position, and waits for it. Plays nothing. Empty when espeak is
    // not available.
    Audio synthesize(const QString& text, int voice, int speed);

    // The rate espeak is given for a speed position, in words a minute.
    static int wordsPerMinute(int speed);

private:
    class Worker;
    struct Voices {
        QStringList names;
        QStringList languages; // of each voice, as espeak-ng gives it first
    };

    QObject m_home; // on the thread that made the engine
    std::function<void()> m_noSound;
    QThread m_thread;
    Worker* m_worker = nullptr; // lives on m_thread and is deleted there
    std::shared_future<Voices> m_voices;
    int m_voice = 0;
    int m_speed;
};
