#pragma once

#include <QString>

// Plays the incoming-message alert: a sound file, once, without waiting for it.
// Nothing is reported: a missing or unplayable file stays silent.
class AlertSound {
public:
    virtual ~AlertSound() = default;
    virtual void play(const QString& path) = 0;
};

// Plays nothing: used where no sound output is given.
class SilentAlertSound final : public AlertSound {
public:
    void play(const QString&) override {}
};
