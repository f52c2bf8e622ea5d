#pragma once

#include "core/platform/PortMapper.h"

#include <QString>

class QThread;
class QTimer;
class RouterWorker;

// Forwards a port on the home router through NAT-PMP, then UPnP IGD, with
// Debian's libnatpmp and libminiupnpc. All the talking is done on a thread of
// its own; only the default gateway's answers count, and the mapping is only
// ever asked for this computer's own address toward it.
class RouterPortMapper final : public PortMapper {
    Q_OBJECT
public:
    struct Settings {
        bool natPmp = true;
        bool upnp = true;
        int natPmpWaitMs = 1000;       // for each NAT-PMP answer
        int upnpDiscoveryMs = 1200;    // for the routers' answers to the UPnP search
        int portTries = 10;            // the asked port, then the next ones while taken
        int answerBudgetMs = 10000;    // then the router is taken to have refused
        int shortestLeaseSeconds = 60; // a shorter lease asked for is made this long
    };

    explicit RouterPortMapper(QObject* parent = nullptr);
    RouterPortMapper(const Settings& settings, QObject* parent);
    // Removes the mapping, waiting a bounded time for the router.
    ~RouterPortMapper() override;

    RouterPortMapper(const RouterPortMapper&) = delete;
    RouterPortMapper& operator=(const RouterPortMapper&) = delete;

    void open(quint16 localPort, int leaseSeconds = DefaultLeaseSeconds) override;
    void close() override;

    // Whether people on the internet cannot reach this outside address: a
    // private one (RFC 1918), the providers' shared range 100.64.0.0/10,
    // loopback, link-local, unspecified, or no IPv4 address at all.
    static bool isPrivateOutside(const QString& address);

private:
    QThread* m_thread = nullptr;
    RouterWorker* m_worker = nullptr;
    QTimer* m_patience = nullptr;
    quint16 m_port = 0;
};
