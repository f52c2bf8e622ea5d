#pragma once

#include <QDir>
#include <QString>

#include <cstring>

#include <unistd.h>

// What the files that talk to the system straight share: the system's reason
// for an error number, a path as the user reads it, the one error shape, and
// a descriptor closed when it goes out of scope.
namespace SystemCalls {

inline QString reason(int code) {
    return QString::fromLocal8Bit(std::strerror(code));
}

inline QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// Sets *error (when given) to text and returns false.
inline bool fail(QString* error, const QString& text) {
    if (error)
        *error = text;
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : m_fd(fd) {}
    ~Descriptor() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }
    // Closes now; false (errno set) when the system reports a failure.
    bool close() {
        const int fd = m_fd;
        m_fd = -1;
        return ::close(fd) == 0;
    }

private:
    int m_fd;
};

} // namespace SystemCalls
