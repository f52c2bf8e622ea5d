#pragma once

#include <QString>

// What the About box's "System Info..." tells.
namespace SystemInfo {

struct Facts {
    QString operatingSystem;
    QString qtVersion;
    QString speechEngine; // empty when there is none
    int voiceCount = 0;
    QString audioOutput; // empty when there is none
    QString settingsFolder;
};

// One line per fact, "Name: value"; a missing engine or output reads "none".
QString text(const Facts& facts);

} // namespace SystemInfo
