#pragma once

#include <QList>
#include <QString>

#include <functional>

// What the program needs of a speech engine. Voice numbers count from 1 in the
// engine's own order; 0 means "keep the engine's default voice". Speed is the
// slider's position, 20 (slowest) to 200 (fastest). No call reports a failure:
// speech that cannot happen stays silent.
//
// speak() returns at once. A message given while another is spoken waits
// behind it; waiting() and dropOldest() let the caller keep that queue short,
// and stop() silences both.
//
// The sound goes to the output selected with selectOutput(): an id from
// outputs(), or empty for the system's default output. An output that is not
// (or no longer) there gives the default one.
class SpeechEngine {
public:
    // One of the system's sound outputs: id, what selectOutput() takes and the
    // options store; description, what the user is shown.
    struct Output {
        QString id;
        QString description;
        bool operator==(const Output&) const = default;
    };

    virtual ~SpeechEngine() = default;
    virtual int voiceCount() = 0;
    virtual QString voiceName(int n) = 0;
    virtual void selectVoice(int n) = 0;
    virtual void setSpeed(int speed) = 0;
    virtual void speak(const QString& text) = 0;
    // The messages given to speak() that wait for their turn, not counting the
    // one being spoken. An engine that keeps no queue has none.
    virtual int waiting() { return 0; }
    // Forgets the oldest waiting messages until at most keep wait; returns how
    // many it forgot. The one being spoken is never cut off.
    virtual int dropOldest(int /*keep*/) { return 0; }
    // Ends the message being spoken at once and forgets the waiting ones. The
    // next speak() is spoken as usual.
    virtual void stop() {}
    // The language of voice n as a code such as "en-gb" or "de"; empty when
    // the engine does not say.
    virtual QString voiceLanguage(int /*n*/) { return {}; }
    // The sound outputs there are now, in the system's order.
    virtual QList<Output> outputs() { return {}; }
    // Used from the next speak() on; empty is the default output.
    virtual void selectOutput(const QString& /*id*/) {}
    // told is called, on the thread that made the engine, when a message
    // could not be heard because no sound can be played at all (no audio
    // output, no sound server, no speech service).
    virtual void onNoSound(std::function<void()> /*told*/) {}
};

// An engine with no voices that says nothing: used where no speech engine is present.
class SilentSpeechEngine final : public SpeechEngine {
public:
    int voiceCount() override { return 0; }
    QString voiceName(int) override { return {}; }
    void selectVoice(int) override {}
    void setSpeed(int) override {}
    void speak(const QString&) override {}
};
