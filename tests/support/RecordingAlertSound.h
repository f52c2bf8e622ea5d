#pragma once

#include "core/platform/AlertSound.h"

#include <QString>
#include <QStringList>

// An alert sound that records the path of every play.
class RecordingAlertSound final : public AlertSound {
public:
    QStringList played;

    void play(const QString& path) override { played << path; }
};
