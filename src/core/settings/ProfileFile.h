#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Profile (INI) files with the classic rules: "[Section]" headers and key=value
// lines; section and key names matched without regard to case; blanks at both
// ends of a value, and one pair of enclosing quotes, removed on reading; a value
// replaced in its own line; a missing key appended at the end of its section;
// lines and sections we do not know left as they are.
// Reading: each line is UTF-8 when it is valid UTF-8, else Windows-1252, so a
// file in Windows-1252 reads without failing; a UTF-8 byte order mark is skipped;
// lines end at CR LF, LF or a lone CR.
// Writing works on the file's bytes: every line we do not set keeps its bytes and
// its line break, whatever its encoding, and a byte order mark stays. What we
// write is UTF-8, ended like most of the file's lines (CR LF in a new file).
namespace ProfileFile {

// The value, whole, or an empty string when the file, section or key is missing.
QString read(const QString& path, const QString& section, const QString& key);

// Sets each key to its value in one rewrite of the file, creating the file and
// the section when missing. On failure returns false and puts the system's
// reason into *error; the file is then left as it was.
bool write(const QString& path, const QString& section,
           const QList<QPair<QString, QString>>& keyValues, QString* error = nullptr);

// Whether the file can be read as a profile file holding the section. A missing
// file can (it holds nothing yet); so can an empty one, one with only other
// sections, one in Windows-1252 or with a byte order mark, and any file in which
// the section's header is found (what else it holds is not ours to judge, and a
// write keeps it). Otherwise false, with a short reason in *reason, in lower
// case and without a final stop:
// - it is a folder;
// - the system's reason when the file cannot be opened or read (no permission);
// - it is written in UTF-16;
// - it holds NUL bytes, or other control bytes (more than one byte in ten):
//   it is not a text file;
// - none of its lines is a "[section]" header, a key=value line or a comment
//   (";" or "#"), blank lines aside.
bool check(const QString& path, const QString& section, QString* reason = nullptr);

} // namespace ProfileFile
