#include "core/platform/PrivateFile.h"

#include "core/platform/SystemCalls.h"
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SystemCalls::Descriptor;
using SystemCalls::fail;
using SystemCalls::shown;

bool writeAll(int fd, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(size));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= n;
    }
    return true;
}

} // namespace

bool PrivateFile::read(const QString& path, qsizetype maxBytes, QByteArray* bytes, Found* found,
                       QString* error) {
    *bytes = QByteArray();
    *found = Found();
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO under the file's name must not hang the program.
    Descriptor fd(::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT)
            return true;
        return fail(
            error,
            QStringLiteral("%1 cannot be opened: %2").arg(shown(path), SystemCalls::reason(code)));
    }
    found->exists = true;
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(
            error,
            QStringLiteral("%1 cannot be read: %2").arg(shown(path), SystemCalls::reason(errno)));
    if (S_ISDIR(st.st_mode))
        return fail(error, QStringLiteral("%1 is a folder, not a file").arg(shown(path)));
    if (!S_ISREG(st.st_mode))
        return fail(error, QStringLiteral("%1 is not a regular file").arg(shown(path)));
    if (st.st_uid != ::geteuid())
        return fail(error, QStringLiteral("%1 belongs to another user").arg(shown(path)));
    if (st.st_size > maxBytes)
        return fail(error, QStringLiteral("%1 is too large (%2 bytes, at most %3 expected)")
                               .arg(shown(path))
                               .arg(qint64(st.st_size))
                               .arg(qint64(maxBytes)));
    if ((st.st_mode & 077) != 0) {
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
            return fail(error, QStringLiteral("%1 can be read by other users and cannot be made "
                                              "private: %2")
                                   .arg(shown(path), SystemCalls::reason(errno)));
        found->exposed = true;
    }
    // One byte more than fstat told is asked for: a file that grows meanwhile
    // is told, not cut.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(error, QStringLiteral("%1 cannot be read: %2")
                                   .arg(shown(path), SystemCalls::reason(errno)));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > st.st_size)
        return fail(error, QStringLiteral("%1 changed while it was read").arg(shown(path)));
    data.truncate(got);
    *bytes = std::move(data);
    return true;
}

bool PrivateFile::write(const QString& path, const QByteArray& bytes, QString* error) {
    const QFileInfo info(path);
    if (info.isDir())
        return fail(error, QStringLiteral("%1 cannot be written: it is a folder").arg(shown(path)));
    const QString folder = info.absolutePath();
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkostemp creates the file with mode 0600, exclusively.
    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(error, QStringLiteral("%1 cannot be written: %2")
                               .arg(shown(path), SystemCalls::reason(errno)));
    const auto abandon = [&](int code) {
        ::unlink(temp.constData());
        return fail(
            error,
            QStringLiteral("%1 cannot be written: %2").arg(shown(path), SystemCalls::reason(code)));
    };
    // The umask can only take bits away; 0600 is set again in case it took the
    // user's own.
    if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
        return abandon(errno);
    if (!writeAll(fd.get(), bytes.constData(), bytes.size()))
        return abandon(errno);
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    if (!fd.close())
        return abandon(errno);
    if (::rename(temp.constData(), QFile::encodeName(path).constData()) != 0)
        return abandon(errno);
    // The rename itself reaches the disk with the folder (best effort: some
    // file systems cannot sync a folder).
    const Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}
