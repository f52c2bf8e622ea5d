#pragma once

#include "core/platform/AlertSound.h"

#include <QDateTime>
#include <QString>

#include <memory>

class QSoundEffect;

// The alert through Qt Multimedia's sound effect, on the default audio output.
// A file is decoded once and kept while it stays the same; a changed file, or
// one that failed before, is loaded again at the next play. Plays nothing for
// a path that names no file; an unplayable file or a missing output is silent.
class SoundEffectAlert final : public AlertSound {
public:
    SoundEffectAlert();
    ~SoundEffectAlert() override;
    SoundEffectAlert(const SoundEffectAlert&) = delete;
    SoundEffectAlert& operator=(const SoundEffectAlert&) = delete;

    void play(const QString& path) override;

private:
    std::unique_ptr<QSoundEffect> m_effect;
    QString m_path;
    QDateTime m_modified;
    qint64 m_size = -1;
};
