#pragma once

#include "platform/SpeechEngine.h"

#include <QString>
#include <QStringList>

// A speech engine that offers the voices it is given and records every call
// as one line ("select 2", "speed 110", "speak text").
class RecordingSpeech final : public SpeechEngine {
public:
    QStringList voices;
    QStringList calls;

    int voiceCount() override { return int(voices.size()); }
    QString voiceName(int n) override {
        return n >= 1 && n <= voices.size() ? voices.at(n - 1) : QString();
    }
    void selectVoice(int n) override { calls << QStringLiteral("select %1").arg(n); }
    void setSpeed(int speed) override { calls << QStringLiteral("speed %1").arg(speed); }
    void speak(const QString& text) override { calls << QStringLiteral("speak ") + text; }
};
