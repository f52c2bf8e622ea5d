#pragma once

#include <QDir>
#include <QString>
#include <QStringList>

// The partial files of received files: a file being received is written to
// "korvelchat-<pid>-XXXXXX.part" in the temporary folder (the receiving copy's
// process id, six characters that QTemporaryFile chooses), and removed or moved
// into place when the transfer ends. A copy that was killed cannot remove its
// own; the next copy to start removes them.
namespace PartialFiles {

// The template for QTemporaryFile: the partial file of this process in folder.
QString templateIn(const QDir& folder);

// Whether name is a partial file's name; pid receives its owner's process id.
bool parseName(const QString& name, qint64* pid);

// Removes the partial files in folder left by copies no longer running: regular
// files (a symbolic link is never followed, nor removed) of the current user,
// named exactly as partial files are, whose process does not exist. A file of a
// running process, or of one that may run (its existence cannot be told), stays.
// Returns the names removed.
QStringList removeLeftovers(const QDir& folder);

} // namespace PartialFiles
