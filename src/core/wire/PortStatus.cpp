/*
 * Packs a router's answer into a status event and unpacks it again. event and mapping are inverses
 * for the five port kinds, so a change to how one uses text, reason or number needs the same
 * change in the other.
 */
#include "core/wire/PortStatus.h"

namespace PortStatus {

namespace {

using Kind = StatusEvent::Kind;
using Mapped = PortMapping::Kind;

// One more than the largest port, so the local port stays below it and the two never mix.
constexpr qint64 kPortFactor = 65536;

} // namespace

StatusEvent event(const PortMapping& mapping) {
    Kind kind = Kind::PortNoRouter;
    QString reason;
    switch (mapping.kind) {
    case Mapped::Mapped:
        kind = Kind::PortOpened;
        break;
    case Mapped::PortTaken:
        kind = Kind::PortTakenOpenedNext;
        break;
    case Mapped::PrivateOutside:
        kind = Kind::PortUnreachable;
        reason = mapping.globalIpv6.join(u' ');
        break;
    case Mapped::NoRouter:
        kind = Kind::PortNoRouter;
        break;
    case Mapped::Refused:
        kind = Kind::PortRefused;
        reason = mapping.reason;
        break;
    }
    // Local port 5000 and outside port 5001 give 5000 + 65536 * 5001 = 327750536; the remainder
    // and quotient by 65536 give them back.
    return {kind, mapping.outsideAddress, reason,
            qint64(mapping.localPort) + kPortFactor * qint64(mapping.outsidePort)};
}

bool isPortStatus(const StatusEvent& event) {
    switch (event.kind) {
    case Kind::PortOpened:
    case Kind::PortTakenOpenedNext:
    case Kind::PortUnreachable:
    case Kind::PortNoRouter:
    case Kind::PortRefused:
        return true;
    default:
        return false;
    }
}

PortMapping mapping(const StatusEvent& event) {
    PortMapping mapping;
    mapping.localPort = quint16(event.number % kPortFactor);
    mapping.outsidePort = quint16(event.number / kPortFactor);
    mapping.outsideAddress = event.text;
    switch (event.kind) {
    case Kind::PortOpened:
        mapping.kind = Mapped::Mapped;
        break;
    case Kind::PortTakenOpenedNext:
        mapping.kind = Mapped::PortTaken;
        break;
    case Kind::PortUnreachable:
        mapping.kind = Mapped::PrivateOutside;
        // Splitting an empty reason would otherwise yield one empty address instead of an empty
        // list.
        mapping.globalIpv6 = event.reason.split(u' ', Qt::SkipEmptyParts);
        break;
    case Kind::PortRefused:
        mapping.kind = Mapped::Refused;
        mapping.reason = event.reason;
        break;
    default:
        mapping.kind = Mapped::NoRouter;
        break;
    }
    return mapping;
}

} // namespace PortStatus
