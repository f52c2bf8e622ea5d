/*
 * Turns typed text into a host and a port, or into nothing, by trimming it and then telling a
 * bracketed form from a plain one. Both forms hand what follows the colon to portFrom, and a port
 * that fails there fails the whole input instead of falling back to defaultPort.
 */
#include "core/wire/HostPort.h"

namespace {

// A port of decimal digits only, 1 to 65535.
std::optional<quint16> portFrom(QStringView text) {
    // Five digits at most keep value under 100000, so the sum cannot overflow.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return quint16(value);
}

} // namespace

std::optional<HostPort> parseHostPort(const QString& typed, quint16 defaultPort) {
    const QString text = typed.trimmed();
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:80" close is 4, so the host is the 3 characters "::1" and rest is ":80".
        const QString host = text.mid(1, close - 1).trimmed();
        if (host.isEmpty() || host.contains(u'[') || host.contains(u']'))
            return std::nullopt;
        const QStringView rest = QStringView(text).mid(close + 1);
        if (rest.isEmpty())
            return HostPort{host, defaultPort};
        if (!rest.startsWith(u':'))
            return std::nullopt;
        const std::optional<quint16> port = portFrom(rest.mid(1));
        if (!port)
            return std::nullopt;
        return HostPort{host, *port};
    }
    if (text.isEmpty() || text.contains(u']'))
        return std::nullopt;
    const qsizetype colons = text.count(u':');
    // "::1" has two colons and is taken whole.
    if (colons != 1)
        return HostPort{text, defaultPort}; // a bare name, or a bare IPv6 address
    const qsizetype colon = text.indexOf(u':');
    const QString host = text.left(colon);
    const std::optional<quint16> port = portFrom(QStringView(text).mid(colon + 1));
    if (host.isEmpty() || !port)
        return std::nullopt;
    return HostPort{host, *port};
}
