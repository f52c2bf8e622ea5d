#pragma once

#include "core/settings/Options.h"
#include "core/settings/SettingsFile.h"

#include <QString>

// One key of the program's section, read the way the program reads it.
inline QString readSetting(const char* key, const QString& path) {
    return SettingsFile::ReadSetting(path, QString::fromLatin1(SettingsFile::Section),
                                     QString::fromLatin1(key));
}

// A full set of options with a value in every key.
inline Options sampleSettings() {
    Options values;
    values.nickName = QStringLiteral("Bob");
    values.email = QStringLiteral("bob@example.org");
    values.ttsVoice = QStringLiteral("English (Great Britain)");
    values.ttsSpeed = 150;
    values.msgAlert = true;
    values.ttsOn = false;
    values.waveFile = QStringLiteral("/opt/korvel/beep.wav");
    return values;
}
