#pragma once

#include <QString>

// View choices kept in Settings.ini beside the options, in the same section,
// under keys of their own that "Save Options" leaves alone.
namespace ViewSettings {

inline constexpr char KeySimpleMode[] = "SimpleMode";

// Whether Simple Mode was left on: the stored value is 1. A missing file or key,
// or any other value, reads as off.
bool simpleMode(const QString& settingsPath);

// Stores "1" or "0" under the key, leaving the file's other lines as they are.
// On failure returns false and puts the system's reason into *error.
bool setSimpleMode(const QString& settingsPath, bool on, QString* error);

} // namespace ViewSettings
