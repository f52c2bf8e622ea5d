#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

// What the home router said when asked to forward a port to this computer.
struct PortMapping {
    enum class Kind {
        Mapped,         // forwarded: outsideAddress:outsidePort reaches localPort here
        PortTaken,      // localPort was taken on the router; outsidePort was opened instead
        PrivateOutside, // the router's own outside address is private: no mapping can help
        NoRouter,       // no router answered
        Refused,        // a router answered and refused (reason says why)
    };

    Kind kind = Kind::NoRouter;
    quint16 localPort = 0;   // the port asked for: where this computer listens
    QString outsideAddress;  // Mapped, PortTaken, PrivateOutside: the router's outside address
    quint16 outsidePort = 0; // Mapped, PortTaken: the port open on the router
    QString reason;          // Refused: the router's answer, as it gave it
    QString protocol;        // which protocol answered: "NAT-PMP" or "UPnP IGD"
    QStringList globalIpv6;  // PrivateOutside: this computer's global IPv6 addresses

    bool operator==(const PortMapping&) const = default;
};

// Forwarding a TCP port on the home router to this computer: the seam between
// the program and the router's protocols. Every call returns at once; the work
// (which may take seconds when no router answers) is done elsewhere and told
// later through outcome().
class PortMapper : public QObject {
    Q_OBJECT
public:
    // The lease asked for when none is given: an hour, as routers expect.
    static constexpr int DefaultLeaseSeconds = 3600;

    using QObject::QObject;
    ~PortMapper() override = default;

    // Asks the router to forward localPort (TCP) to this computer for
    // leaseSeconds, and to renew the lease before it ends until close().
    // outcome() follows once; again whenever a renewal changes what holds.
    // Opening again replaces what was open.
    virtual void open(quint16 localPort, int leaseSeconds = DefaultLeaseSeconds) = 0;
    // Removes the mapping, if one was made, and stops renewing; closed()
    // follows once the router was told (or nothing was open).
    virtual void close() = 0;

signals:
    void outcome(const PortMapping& mapping);
    void closed();
};

// Opens nothing: where no router is to be asked. Says so when asked.
class NoPortMapper final : public PortMapper {
    Q_OBJECT
public:
    using PortMapper::PortMapper;
    void open(quint16 localPort, int = DefaultLeaseSeconds) override {
        PortMapping none;
        none.localPort = localPort;
        QMetaObject::invokeMethod(
            this, [this, none] { emit outcome(none); }, Qt::QueuedConnection);
    }
    void close() override {
        QMetaObject::invokeMethod(
            this, [this] { emit closed(); }, Qt::QueuedConnection);
    }
};

Q_DECLARE_METATYPE(PortMapping)
