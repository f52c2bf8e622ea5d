#pragma once

#include <QString>
#include <QtGlobal>

#include <optional>

// Where a client connects, as typed in the address box.
struct HostPort {
    QString host;
    quint16 port = 0;

    bool operator==(const HostPort&) const = default;
};

// Reads "host:port", "[IPv6]:port", "[IPv6]" and a bare host or address
// (defaultPort then). A bare IPv6 address, with its colons and no brackets,
// is an address without a port. Blanks around the whole are dropped. Nothing
// when there is no host, or the port is not a number from 1 to 65535.
std::optional<HostPort> parseHostPort(const QString& typed, quint16 defaultPort);
