/*
 * Turns the router's answer into one sentence for the user by a switch on its kind. Where a port
 * was opened, the text ends with the endpoint to give to others; where none was, it ends with what
 * to do instead. The two helpers hold the wording that several kinds share.
 */
#include "core/platform/PortMappingText.h"

#include <QStringList>

namespace {

// Where people outside can connect: the address, with the port when it is
// not the one this computer listens on.
QString outsideEndpoint(const PortMapping& mapping) {
    // With local port 5000, outside port 5000 gives the bare address, while 5001 gives the address
    // followed by ":5001".
    if (mapping.outsidePort == mapping.localPort)
        return mapping.outsideAddress;
    return QStringLiteral("%1:%2").arg(mapping.outsideAddress).arg(mapping.outsidePort);
}

// What the user can do when the router did not open the port.
QString byHand(quint16 port) {
    return QStringLiteral("To be reached from outside, forward TCP port %1 to this computer in "
                          "your router's settings, or let the other person host and connect "
                          "to them.")
        .arg(port);
}

} // namespace

QString portMappingText(const PortMapping& mapping) {
    using Kind = PortMapping::Kind;
    switch (mapping.kind) {
    case Kind::Mapped:
        return QStringLiteral("*** People outside your network can connect to ") +
               outsideEndpoint(mapping);
    case Kind::PortTaken:
        return QStringLiteral("*** Port %1 on your router is taken by another computer or program, "
                              "so the router opened port %2 instead. People outside your network "
                              "can connect to %3")
            .arg(mapping.localPort)
            .arg(mapping.outsidePort)
            .arg(outsideEndpoint(mapping));
    // No manual forwarding advice here: a port opened on this router would still sit behind a
    // private address.
    case Kind::PrivateOutside: {
        // The outside address may be empty, so the clause is chosen first and then set into the
        // sentence as a whole.
        const QString where =
            mapping.outsideAddress.isEmpty()
                ? QStringLiteral("your router has no public address of its own")
                : QStringLiteral("your router's own outside address, %1, is a private one")
                      .arg(mapping.outsideAddress);
        QString text = QStringLiteral("*** People outside your network cannot reach this "
                                      "computer: %1 (your provider shares one address among "
                                      "many homes, or a second router stands in front of "
                                      "yours), so no port can be opened. ")
                           .arg(where);
        // IPv6 needs no mapped port, so it is offered only when this computer has a global address
        // to list.
        if (mapping.globalIpv6.isEmpty())
            return text + QStringLiteral("Let the other person host, and connect to them.");
        return text +
               QStringLiteral("Let the other person host, or, if they have IPv6 too, "
                              "let them connect to this computer's IPv6 address: ") +
               mapping.globalIpv6.join(QStringLiteral(", "));
    }
    case Kind::NoRouter:
        // arg() binds before the +, so the port fills this part alone; byHand() fills in its own.
        return QStringLiteral("*** No router answered the request to open port %1, so people "
                              "outside your network may not reach this computer. ")
                   .arg(mapping.localPort) +
               byHand(mapping.localPort);
    case Kind::Refused:
        // The reason goes in last, so a "%1" inside the router's own words is not taken for a
        // placeholder.
        return QStringLiteral("*** Your router refused to open port %1 (%2). ")
                   .arg(mapping.localPort)
                   .arg(mapping.reason.isEmpty() ? QStringLiteral("it gave no reason")
                                                 : mapping.reason) +
               byHand(mapping.localPort);
    }
    // Reached only by a value outside the enum; without a default label, compilers can warn when a
    // new kind is not handled.
    return {};
}
