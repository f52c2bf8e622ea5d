#pragma once

#include <QString>

// The questions the session asks the user in a box.
namespace SessionText {

// The warning before anything from a peer whose verified key has changed.
QString keyChangedWarning(const QString& nick);

} // namespace SessionText
