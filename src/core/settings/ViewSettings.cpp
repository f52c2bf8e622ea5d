#include "core/settings/ViewSettings.h"

#include "core/settings/SettingsFile.h"

namespace ViewSettings {

bool simpleMode(const QString& settingsPath) {
    const QString value =
        SettingsFile::ReadSetting(settingsPath, QString::fromLatin1(SettingsFile::Section),
                                  QString::fromLatin1(KeySimpleMode));
    return SettingsFile::asNumber(value) == 1;
}

bool setSimpleMode(const QString& settingsPath, bool on, QString* error) {
    return SettingsFile::storeValue(settingsPath, KeySimpleMode,
                                    on ? QStringLiteral("1") : QStringLiteral("0"), error);
}

} // namespace ViewSettings
