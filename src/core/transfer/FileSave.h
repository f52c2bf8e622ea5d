#pragma once

#include <QByteArray>
#include <QString>

class Dialogs;
class QIODevice;
class QTemporaryFile;

// Putting bytes into files the user chose. Each function returns whether it
// succeeded; on failure *error (when given) gets the reason, the system's own
// where it gave one.
namespace FileSave {

// Writes all of bytes to an open device. A write the system cuts short (a
// disk that fills up part way) is tried again for the rest, so that a failure
// tells the system's reason: a short write alone tells none.
bool writeAll(QIODevice& device, const QByteArray& bytes, QString* error = nullptr);

// Writes bytes as the whole content of the file at path. The old content stays
// until the new one is complete; a failure leaves no half-written file.
bool writeWhole(const QString& path, const QByteArray& bytes, QString* error = nullptr);

// Writes as writeWhole does; a failure is told in an error box naming the file
// and the reason. Returns whether the file was written.
bool writeWholeReported(Dialogs& dialogs, const QString& path, const QByteArray& bytes);

// Puts a complete, closed temporary file at path, replacing what was there.
// On the same file system it is renamed into place, which replaces the old
// file at once, whole (it gets the permissions rw-r--r--, and the temporary
// file object no longer removes anything when destroyed). Elsewhere it is
// copied, and the old file is replaced only once the copy is complete. A
// device or a pipe at path is written into, never replaced. A failure leaves
// no half-written file at path (an old file there stays as it was; what went
// into a device stays sent), and the temporary file whole.
bool storeTemporary(QTemporaryFile& file, const QString& path, QString* error = nullptr);

// The same for a complete, closed file that is no temporary file (a kept
// part): moved or copied to path; after a copy the file at from is removed.
bool storeFile(const QString& from, const QString& path, QString* error = nullptr);

// The text of that error box.
QString failureText(const QString& path, const QString& reason);

} // namespace FileSave
