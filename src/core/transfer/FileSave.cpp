#include "core/transfer/FileSave.h"

#include "core/platform/Dialogs.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <filesystem>
#include <system_error>

namespace FileSave {

namespace {

// A file is copied in pieces of this size, so memory does not grow with it.
constexpr qint64 kPieceBytes = 1024 * 1024;

bool fail(QString* error, const QString& reason) {
    if (error)
        *error = reason;
    return false;
}

// Copies the file at source into an open file.
bool copyInto(const QString& source, QFileDevice& target, QString* error) {
    QFile from(source);
    if (!from.open(QIODevice::ReadOnly))
        return fail(error, from.errorString());
    while (!from.atEnd()) {
        const QByteArray piece = from.read(kPieceBytes);
        if (piece.isEmpty() && from.error() != QFile::NoError)
            return fail(error, from.errorString());
        if (!writeAll(target, piece, error))
            return false;
    }
    return true;
}

// Writes the file at source into what is at path (a device or a pipe), in place.
// The targets here are unbuffered: each write reaches the system, which tells
// why it fails.
bool writeInto(const QString& source, const QString& path, QString* error) {
    QFile target(path);
    if (!target.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        return fail(error, target.errorString());
    if (!copyInto(source, target, error))
        return false;
    if (!target.flush())
        return fail(error, target.errorString());
    target.close();
    if (target.error() != QFileDevice::NoError)
        return fail(error, target.errorString());
    return true;
}

// Copies the file at source to path; the old file there is replaced only once
// the copy is complete.
bool copyWhole(const QString& source, const QString& path, QString* error) {
    QSaveFile copy(path);
    if (!copy.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, copy.errorString());
    if (!copyInto(source, copy, error)) {
        copy.cancelWriting();
        return false;
    }
    if (!copy.commit())
        return fail(error, copy.errorString());
    return true;
}

} // namespace

bool writeAll(QIODevice& device, const QByteArray& bytes, QString* error) {
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 written = device.write(bytes.constData() + done, bytes.size() - done);
        if (written <= 0)
            return fail(error, device.errorString());
        done += written;
    }
    return true;
}

bool writeWhole(const QString& path, const QByteArray& bytes, QString* error) {
    // Unbuffered: each write reaches the system, which tells why it fails.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return fail(error, file.errorString());
    if (!writeAll(file, bytes, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit())
        return fail(error, file.errorString());
    return true;
}

bool writeWholeReported(Dialogs& dialogs, const QString& path, const QByteArray& bytes) {
    QString reason;
    if (writeWhole(path, bytes, &reason))
        return true;
    // Told without waiting: nothing depends on the box.
    dialogs.ask({failureText(path, reason), Dialogs::Buttons::Ok, Dialogs::Icon::Critical}, nullptr,
                {});
    return false;
}

namespace {

// Moves or copies the closed file at temp to path; *moved tells which.
bool storeAt(const QString& temp, const QString& path, bool* moved, QString* error) {
    *moved = false;
    const QFileInfo target(path);
    if (target.isDir())
        return fail(error, QStringLiteral("it is a folder"));
    if (target.exists() && !target.isFile())
        return writeInto(temp, path, error); // a device or a pipe is written, never replaced
    // The same file system: a rename replaces the old file at once, whole.
    std::error_code renamed;
    std::filesystem::rename(std::filesystem::path(QFile::encodeName(temp).toStdString()),
                            std::filesystem::path(QFile::encodeName(path).toStdString()), renamed);
    if (!renamed) {
        *moved = true;
        QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
        return true;
    }
    // Elsewhere: a copy that replaces the old file only once it is complete, so
    // a failure leaves the old file as it was.
    return copyWhole(temp, path, error);
}

} // namespace

bool storeTemporary(QTemporaryFile& file, const QString& path, QString* error) {
    bool moved = false;
    if (!storeAt(file.fileName(), path, &moved, error))
        return false;
    if (moved)
        file.setAutoRemove(false);
    return true;
}

bool storeFile(const QString& from, const QString& path, QString* error) {
    bool moved = false;
    if (!storeAt(from, path, &moved, error))
        return false;
    if (!moved)
        QFile::remove(from);
    return true;
}

QString failureText(const QString& path, const QString& reason) {
    return QStringLiteral("Could not save \"%1\": %2").arg(QDir::toNativeSeparators(path), reason);
}

} // namespace FileSave
