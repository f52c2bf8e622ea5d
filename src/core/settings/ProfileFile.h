#pragma once

#include <QByteArray>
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

// No profile file of ours comes near this: anything larger is not read. (A
// file with one hand-pasted line of a megabyte still reads.)
inline constexpr qint64 MaxBytes = 2 * 1024 * 1024;

// A profile file's lines, parsed once: values are read from it and set in it,
// and its bytes keep every line that was not set.
class Document {
public:
    struct Line;

    Document();
    explicit Document(const QByteArray& bytes);
    ~Document();
    Document(const Document&);
    Document& operator=(const Document&);
    Document(Document&&) noexcept;
    Document& operator=(Document&&) noexcept;

    // The value, whole, or an empty string when the section or key is missing.
    QString value(const QString& section, const QString& key) const;
    // Sets the key, adding it (and the section) when missing.
    void set(const QString& section, const QString& key, const QString& value);
    QByteArray bytes() const;
    // Whether the bytes read as a profile file holding the section (see check).
    bool readable(const QString& section, QString* reason = nullptr) const;

private:
    QByteArray m_bom;
    QList<Line> m_lines;
    QByteArray m_lineEnd;
};

// What load found at a path.
struct Loaded {
    bool exists = false;  // something is under the name
    bool refused = false; // it could not be read: a link, a FIFO, too large…
    QString reason;       // why it was refused
    Document document;    // empty unless it was read
};

// The file parsed, when it is a regular file of this user of at most MaxBytes;
// else an empty document and the reason (see SafeFile::read).
Loaded load(const QString& path);

// Replaces the file with the document's bytes (SafeFile::write, its mode kept).
bool save(const QString& path, const Document& document, QString* error = nullptr);

// The value, whole, or an empty string when the file, section or key is missing.
QString read(const QString& path, const QString& section, const QString& key);

// Sets each key to its value in one rewrite of the file, creating the file and
// the section when missing. On failure returns false and puts the reason into
// *error (the system's, or what is wrong with what is under the name); the file
// is then left as it was.
bool write(const QString& path, const QString& section,
           const QList<QPair<QString, QString>>& keyValues, QString* error = nullptr);

// Whether the file can be read as a profile file holding the section. A missing
// file can (it holds nothing yet); so can an empty one, one with only other
// sections, one in Windows-1252 or with a byte order mark, and any file in which
// the section's header is found (what else it holds is not ours to judge, and a
// write keeps it). Otherwise false, with a short reason in *reason, in lower
// case and without a final stop:
// - it is a folder, a symbolic link, a FIFO, a device, another user's file or
//   larger than MaxBytes (see SafeFile::read);
// - the system's reason when the file cannot be opened or read (no permission);
// - it is written in UTF-16;
// - it holds NUL bytes, or other control bytes (more than one byte in ten):
//   it is not a text file;
// - none of its lines is a "[section]" header, a key=value line or a comment
//   (";" or "#"), blank lines aside.
bool check(const QString& path, const QString& section, QString* reason = nullptr);

// The same rules on a file's bytes, without the file: the value read, the
// bytes a write makes of them, and the check of bytes read (a folder and the
// system's reasons aside).
QString readFrom(const QByteArray& bytes, const QString& section, const QString& key);
QByteArray written(const QByteArray& bytes, const QString& section,
                   const QList<QPair<QString, QString>>& keyValues);
bool checkBytes(const QByteArray& bytes, const QString& section, QString* reason = nullptr);

} // namespace ProfileFile
