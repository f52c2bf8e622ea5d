#pragma once

#include <QByteArray>
#include <QString>

// Whole files that only their user may read or write: the identity and the
// verified peers, beside Settings.ini.
//
// A write is atomic and private from the first byte: the new contents go into
// a temporary file in the same folder that the system creates with mode 0600
// (mkstemp), are flushed to the disk, and the temporary file then takes the
// file's name in one rename. There is never a moment in which another user
// could open the file, nor a half-written file under its name. Both go through
// SafeFile: a symbolic link, a FIFO, a device or a file of another user under
// the name is refused, never followed, waited on or written through.
class PrivateFile {
public:
    // What a read found beside the bytes.
    struct Found {
        bool exists = false;  // false: there is no such file (not an error)
        bool exposed = false; // other users could read or write it; now 0600
    };

    // Reads the whole file, at most maxBytes. A missing file is no error:
    // returns true with found->exists false and *bytes empty. A file that
    // other users could read or write is made 0600 and read (found->exposed
    // tells it, so the user can be told). False, with a reason in plain words
    // that names the file, when it is a folder or no regular file, belongs to
    // another user, cannot be opened or read (the system's reason), is larger
    // than maxBytes, or cannot be made private; a symbolic link, a FIFO or a
    // device is no regular file.
    static bool read(const QString& path, qsizetype maxBytes, QByteArray* bytes, Found* found,
                     QString* error = nullptr);

    // Replaces the file with the bytes, mode 0600. False, with a reason that
    // names the file, when it cannot (the system's reason, or what is under the
    // name: a link, a folder, another user's file); that is then left as it was.
    static bool write(const QString& path, const QByteArray& bytes, QString* error = nullptr);
};
