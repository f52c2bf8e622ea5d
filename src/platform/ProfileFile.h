#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Profile (INI) files with the classic rules: "[Section]" headers and key=value
// lines ended by CR LF; section and key names matched without regard to case;
// blanks at both ends of a value, and one pair of enclosing quotes, removed on
// reading; a value replaced in its own line; a missing key appended at the end
// of its section; lines and sections we do not know left as they are.
// The file is written as UTF-8; a file in Windows-1252 reads without failing.
namespace ProfileFile {

// The value, whole, or an empty string when the file, section or key is missing.
QString read(const QString& path, const QString& section, const QString& key);

// Sets each key to its value in one rewrite of the file, creating the file and
// the section when missing. On failure returns false and puts the system's
// reason into *error; the file is then left as it was.
bool write(const QString& path, const QString& section,
           const QList<QPair<QString, QString>>& keyValues, QString* error = nullptr);

} // namespace ProfileFile
