#include "desktop/SoundEffectAlert.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

SoundEffectAlert::SoundEffectAlert() : m_effect(std::make_unique<QSoundEffect>()) {}

SoundEffectAlert::~SoundEffectAlert() = default;

void SoundEffectAlert::play(const QString& path) {
    const QFileInfo file(path);
    if (path.isEmpty() || !file.isFile())
        return;
    const bool changed = path != m_path || file.lastModified() != m_modified ||
                         file.size() != m_size || m_effect->status() == QSoundEffect::Error;
    if (changed) {
        m_path = path;
        m_modified = file.lastModified();
        m_size = file.size();
        // Clearing the source first makes the effect read the file again even
        // when its name has not changed.
        m_effect->setSource(QUrl());
        m_effect->setSource(QUrl::fromLocalFile(file.absoluteFilePath()));
    }
    // Still loading: the effect plays as soon as it is decoded.
    m_effect->play();
}
