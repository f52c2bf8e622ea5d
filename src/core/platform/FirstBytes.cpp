/*
 * Peeks at a connected socket's waiting bytes and judges from the first two whether a TLS
 * handshake or a plain conversation begins. The judging needs no socket: the caller passes what
 * peek() gave to classify() and peeks again while the answer is NeedMore.
 */
#include "core/platform/FirstBytes.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/types.h>

FirstBytes::Kind FirstBytes::classify(QByteArrayView seen) {
    if (seen.isEmpty())
        return Kind::NeedMore;
    // One byte can settle it: 'G' (0x47) is plain at once, while 0x16 has to wait for a second
    // byte.
    if (quint8(seen[0]) != 0x16)
        return Kind::Plain;
    if (seen.size() < 2)
        return Kind::NeedMore;
    return quint8(seen[1]) == 0x03 ? Kind::Tls : Kind::Plain;
}

bool FirstBytes::peek(qintptr descriptor, qsizetype max, QByteArray* bytes, bool* ended,
                      QString* error) {
    *bytes = QByteArray();
    *ended = false;
    if (max <= 0)
        return true;
    QByteArray buffer(max, Qt::Uninitialized);
    for (;;) {
        const ssize_t n =
            ::recv(int(descriptor), buffer.data(), size_t(max), MSG_PEEK | MSG_DONTWAIT);
        if (n > 0) {
            buffer.truncate(n);
            *bytes = std::move(buffer);
            // Whether more can follow: the peer may have closed its side
            // after these bytes.
            pollfd state{int(descriptor), POLLIN | POLLRDHUP, 0};
            if (::poll(&state, 1, 0) > 0 && (state.revents & (POLLRDHUP | POLLHUP)) != 0)
                *ended = true;
            return true;
        }
        if (n == 0) {
            *ended = true;
            return true;
        }
        if (errno == EINTR)
            continue;
        // Nothing waiting counts as success with *bytes empty; only *ended tells it from the
        // closed peer above.
        if (errno == EAGAIN || errno == EWOULDBLOCK)
            return true;
        if (error)
            *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
}
