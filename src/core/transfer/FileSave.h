#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

class Dialogs;

namespace FileSave {

// Writes bytes as the whole content of the file at path. The old content stays
// until the new one is complete. Returns nullopt on success, otherwise the
// system's reason.
std::optional<QString> writeWhole(const QString& path, const QByteArray& bytes);

// Writes as writeWhole does; a failure is told in an error box naming the file
// and the reason. Returns whether the file was written.
bool writeWholeReported(Dialogs& dialogs, const QString& path, const QByteArray& bytes);

// The text of that error box.
QString failureText(const QString& path, const QString& reason);

} // namespace FileSave
