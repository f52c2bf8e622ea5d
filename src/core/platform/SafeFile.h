#pragma once

#include <QByteArray>
#include <QString>

// The files the program keeps (settings, keys, records, caches), read and
// written so that nothing planted under their names can steer it.
//
// Reading never follows a symbolic link and never waits on a FIFO or a device:
// the file is opened with O_NOFOLLOW and O_NONBLOCK, and only a regular file of
// this user, no larger than the bound, is read.
//
// Writing never goes through what is at the name: the bytes go into a new file
// in the same folder (created exclusively, mode 0600 at first), reach the disk,
// and the new file then takes the name in one rename. A symbolic link, a folder,
// a FIFO, a device or a file of another user under the name is refused and left
// as it is.
//
// Reasons are predicates in lower case without a final stop, to follow the
// file's name or "it": "is a symbolic link", "belongs to another user",
// "cannot be opened: Permission denied".
namespace SafeFile {

enum class Found {
    Missing, // nothing under the name (no error)
    Read,    // *bytes holds the whole file
    Refused, // *reason says why; *bytes is empty
};

// Who may read a file written.
enum class Access {
    Private, // its user only (0600)
    Kept,    // as the file it replaces was; a new file as the umask allows
};

// Reads the whole file, at most maxBytes. With madePrivate given, a file that
// other users could read or write is made 0600 first, and *madePrivate tells it.
Found read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* reason,
           bool* madePrivate = nullptr);

// Replaces the file with the bytes. False, with the reason, when it cannot;
// what is under the name is then left as it was.
bool write(const QString& path, const QByteArray& bytes, Access access, QString* reason = nullptr);

// Why what is under the name may not be replaced or read; empty when nothing
// is there or it is a regular file of this user.
QString refusal(const QString& path);

} // namespace SafeFile
