#pragma once

#include "core/platform/SpeechEngine.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// A speech engine that offers the voices it is given and records every call
// as one line ("select 2", "speed 110", "speak text", "stop"); the output
// selected last is kept in output, not recorded as a call.
//
// Speaking ends at once, unless slow is set: then a text is spoken until
// finishSpeaking(), and the texts given meanwhile wait behind it in order.
class RecordingSpeech final : public SpeechEngine {
public:
    QStringList voices;
    QStringList languages; // of each voice; none: the engine does not tell
    QList<Output> outputList;
    QString output; // as selectOutput() was last given it
    QStringList calls;

    bool slow = false;
    std::optional<QString> speaking; // the text being spoken, if any
    QStringList queue;               // the texts waiting behind it, oldest first
    int dropped = 0;                 // texts dropped from the queue so far

    int voiceCount() override { return int(voices.size()); }
    QString voiceName(int n) override {
        return n >= 1 && n <= voices.size() ? voices.at(n - 1) : QString();
    }
    void selectVoice(int n) override { calls << QStringLiteral("select %1").arg(n); }
    void setSpeed(int speed) override { calls << QStringLiteral("speed %1").arg(speed); }
    void speak(const QString& text) override {
        calls << QStringLiteral("speak ") + text;
        if (!slow)
            return;
        if (!speaking)
            speaking = text;
        else
            queue << text;
    }
    int waiting() override { return int(queue.size()); }
    int dropOldest(int keep) override {
        int n = 0;
        while (queue.size() > keep) {
            queue.removeFirst();
            ++n;
        }
        dropped += n;
        return n;
    }

    // What the window gave to be told when no sound can be played.
    std::function<void()> noSound;
    void onNoSound(std::function<void()> told) override { noSound = std::move(told); }
    void stop() override {
        calls << QStringLiteral("stop");
        speaking.reset();
        dropped += int(queue.size());
        queue.clear();
    }
    QString voiceLanguage(int n) override {
        return n >= 1 && n <= languages.size() ? languages.at(n - 1) : QString();
    }
    QList<Output> outputs() override { return outputList; }
    void selectOutput(const QString& id) override { output = id; }

    // The text being spoken ends; the oldest waiting one is spoken next.
    void finishSpeaking() {
        speaking.reset();
        if (!queue.isEmpty())
            speaking = queue.takeFirst();
    }
};
