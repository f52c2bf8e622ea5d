/*
 * Keeps one on/off view choice in the settings file. Both functions use the same section and key,
 * so what one writes the other finds, and no copy is held here between calls.
 */
#include "core/settings/ViewSettings.h"

#include "core/platform/Log.h"
#include "core/settings/ProfileFile.h"
#include "core/settings/SettingsFile.h"

namespace ViewSettings {

bool simpleMode(const QString& settingsPath) {
    const QString value =
        SettingsFile::ReadSetting(settingsPath, QString::fromLatin1(SettingsFile::Section),
                                  QString::fromLatin1(KeySimpleMode));
    // Compared with 1 rather than tested for non-zero: a stored 2 gives false.
    return SettingsFile::asNumber(value) == 1;
}

bool setSimpleMode(const QString& settingsPath, bool on, QString* error) {
    // Collected locally so that the log can show it even when error is null.
    QString reason;
    const bool written = ProfileFile::write(
        settingsPath, QString::fromLatin1(SettingsFile::Section),
        {{QString::fromLatin1(KeySimpleMode), on ? QStringLiteral("1") : QStringLiteral("0")}},
        &reason);
    if (written)
        qCDebug(lcSettings, "save %s (%s): written", qUtf8Printable(settingsPath), KeySimpleMode);
    else
        qCDebug(lcSettings, "save %s (%s) failed: %s", qUtf8Printable(settingsPath), KeySimpleMode,
                qUtf8Printable(reason));
    // On success the caller's *error keeps its old content.
    if (!written && error)
        *error = reason;
    return written;
}

} // namespace ViewSettings
