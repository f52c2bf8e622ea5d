#include "core/platform/SafeFile.h"

#include "core/platform/SystemCalls.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SystemCalls::Descriptor;
using SystemCalls::fail;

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

// What is wrong with a file of this kind and owner for us; empty when nothing.
QString judge(const struct stat& st) {
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("is a symbolic link");
    if (S_ISDIR(st.st_mode))
        return QStringLiteral("is a folder, not a file");
    // A FIFO, a device or a socket: reading one may wait for ever or never end.
    if (!S_ISREG(st.st_mode))
        return QStringLiteral("is not a regular file");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("belongs to another user");
    return {};
}

// The process's umask, read without changing it (umask() would, for a moment,
// for every thread).
mode_t currentUmask() {
    if (FILE* status = std::fopen("/proc/self/status", "re")) {
        char line[256];
        unsigned mask = 0;
        bool found = false;
        while (!found && std::fgets(line, sizeof line, status))
            found = std::sscanf(line, "Umask: %o", &mask) == 1;
        std::fclose(status);
        if (found)
            return mode_t(mask);
    }
    return 022;
}

} // namespace

namespace SafeFile {

QString refusal(const QString& path) {
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return judge(st);
}

Found read(const QString& path, qint64 maxBytes, QByteArray* bytes, QString* reason,
           bool* madePrivate) {
    *bytes = QByteArray();
    if (madePrivate)
        *madePrivate = false;
    const auto refuse = [reason](const QString& why) {
        fail(reason, why);
        return Found::Refused;
    };
    // O_NONBLOCK: a FIFO under the name must not hang the program; O_NOFOLLOW:
    // a link is not ours to follow.
    Descriptor fd(::open(QFile::encodeName(path).constData(),
                         O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW));
    if (fd.get() < 0) {
        const int code = errno;
        if (code == ENOENT)
            return Found::Missing;
        if (code == ELOOP)
            return refuse(QStringLiteral("is a symbolic link"));
        if (code == EISDIR)
            return refuse(QStringLiteral("is a folder, not a file"));
        return refuse(QStringLiteral("cannot be opened: ") + SystemCalls::reason(code));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return refuse(QStringLiteral("cannot be read: ") + SystemCalls::reason(errno));
    if (const QString wrong = judge(st); !wrong.isEmpty())
        return refuse(wrong);
    if (st.st_size > maxBytes)
        return refuse(QStringLiteral("is too large (%1 bytes, at most %2 expected)")
                          .arg(qint64(st.st_size))
                          .arg(maxBytes));
    if (madePrivate && (st.st_mode & 077) != 0) {
        if (::fchmod(fd.get(), S_IRUSR | S_IWUSR) != 0)
            return refuse(QStringLiteral("can be read by other users and cannot be made "
                                         "private: ") +
                          SystemCalls::reason(errno));
        *madePrivate = true;
    }
    // A regular file never blocks; the flag only kept the open from waiting.
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    // One byte more than fstat told is asked for: a file that grows meanwhile
    // is told, not cut.
    QByteArray data(qsizetype(st.st_size) + 1, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < data.size()) {
        const ssize_t n = ::read(fd.get(), data.data() + got, size_t(data.size() - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return refuse(QStringLiteral("cannot be read: ") + SystemCalls::reason(errno));
        }
        if (n == 0)
            break;
        got += n;
    }
    if (got > st.st_size)
        return refuse(QStringLiteral("changed while it was read"));
    data.truncate(got);
    *bytes = std::move(data);
    return Found::Read;
}

bool write(const QString& path, const QByteArray& bytes, Access access, QString* reason) {
    const QByteArray name = QFile::encodeName(path);
    mode_t mode = S_IRUSR | S_IWUSR;
    struct stat st {};
    if (::lstat(name.constData(), &st) == 0) {
        if (const QString wrong = judge(st); !wrong.isEmpty())
            return fail(reason, wrong);
        if (access == Access::Kept)
            mode = st.st_mode & 07777;
    } else if (errno != ENOENT) {
        return fail(reason, QStringLiteral("cannot be written: ") + SystemCalls::reason(errno));
    } else if (access == Access::Kept) {
        mode = 0666 & ~currentUmask();
    }
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QByteArray temp = QFile::encodeName(folder + QStringLiteral("/.") + info.fileName() +
                                        QStringLiteral(".XXXXXX"));
    // mkostemp creates the file with mode 0600, exclusively.
    Descriptor fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (fd.get() < 0)
        return fail(reason, QStringLiteral("cannot be written: ") + SystemCalls::reason(errno));
    const auto abandon = [&](int code) {
        ::unlink(temp.constData());
        return fail(reason, QStringLiteral("cannot be written: ") + SystemCalls::reason(code));
    };
    // The umask can only take bits away; the mode is set again in case it took
    // the user's own.
    if (::fchmod(fd.get(), mode) != 0)
        return abandon(errno);
    if (!writeAll(fd.get(), bytes.constData(), bytes.size()))
        return abandon(errno);
    if (::fsync(fd.get()) != 0)
        return abandon(errno);
    if (!fd.close())
        return abandon(errno);
    // The rename replaces the name itself: whatever was planted there since the
    // check above is replaced, never written through.
    if (::rename(temp.constData(), name.constData()) != 0)
        return abandon(errno);
    // The rename itself reaches the disk with the folder (best effort: some
    // file systems cannot sync a folder).
    const Descriptor dir(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_CLOEXEC));
    if (dir.get() >= 0)
        ::fsync(dir.get());
    return true;
}

} // namespace SafeFile
