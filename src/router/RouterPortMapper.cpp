/*
 * Asks the router to forward an outside TCP port to this computer, by NAT-PMP first and UPnP IGD
 * next, and renews the mapping while it is held. RouterPortMapper stays on its owner's thread and
 * posts work to RouterWorker, whose blocking exchanges run on a thread of their own; results come
 * back as queued signals. Both share the atomic generation: raising it outdates a running open(),
 * which then removes what it made and reports nothing. Only the worker touches m_active, the one
 * mapping held. A timer on the owner's side reports a refusal when the worker takes too long.
 */
#include "router/RouterPortMapper.h"
#include "router/RouterDescription.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QHostAddress>
#include <QNetworkInterface>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <arpa/inet.h>
#include <natpmp.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <miniupnpc/miniupnpc.h>
#include <miniupnpc/upnpcommands.h>
#include <miniupnpc/upnperrors.h>

#include <algorithm>
#include <atomic>
#include <optional>

namespace {

constexpr char kIgdType[] = "urn:schemas-upnp-org:device:InternetGatewayDevice:1";
constexpr char kDescription[] = "Korvel Chat";
// UPnP's "the port is mapped to someone else".
constexpr int kConflictInMappingEntry = 718;
// How long the destructor waits for the router to hear of the removal.
constexpr int kEndWaitMs = 5000;

QString ipv4Text(in_addr_t address) {
    char text[INET_ADDRSTRLEN] = {};
    in_addr in{};
    in.s_addr = address;
    inet_ntop(AF_INET, &in, text, sizeof text);
    return QString::fromLatin1(text);
}

// This computer's own address on the interface toward the gateway: a UDP
// socket connected to it (which sends nothing) is given that address.
QString ownAddressToward(in_addr_t gateway) {
    // Fails to an empty string, which makes map() skip UPnP, where the router must be told this
    // address.
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // No packet leaves, so the port has no effect on the result: the route to the gateway alone
    // decides the local address.
    to.sin_port = htons(5351);
    to.sin_addr.s_addr = gateway;
    sockaddr_in own{};
    socklen_t ownSize = sizeof own;
    QString text;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownSize) == 0)
        text = ipv4Text(own.sin_addr.s_addr);
    ::close(fd);
    return text;
}

QStringList globalIpv6Addresses() {
    QStringList out;
    for (const QHostAddress& address : QNetworkInterface::allAddresses()) {
        // The last test drops IPv6 forms that only wrap an IPv4 address, for which toIPv4Address()
        // gives a number other than 0.
        if (address.protocol() == QAbstractSocket::IPv6Protocol && address.isGlobal() &&
            !address.isUniqueLocalUnicast() && !address.isLinkLocal() && !address.isLoopback() &&
            address.toIPv4Address() == 0)
            out << address.toString();
    }
    out.removeDuplicates();
    return out;
}

// A router's text, made safe to show: printable, and short.
QString shown(const char* text) {
    // Null becomes an empty text. The cut to 80 comes before the filter, so the result can be
    // shorter than 80 but not longer.
    QString out = QString::fromUtf8(text ? text : "").left(80);
    out.removeIf([](QChar c) { return !c.isPrint(); });
    return out;
}

// One NAT-PMP exchange (the request already sent), within waitMs: the
// library's own retries would go on for a minute. Answers from anything but
// the gateway are dropped by the library (and by the connected socket).
int natPmpAnswer(natpmp_t* nat, natpmpresp_t* response, int waitMs) {
    const QDeadlineTimer deadline(waitMs);
    for (;;) {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(nat->s, &readable);
        timeval wait{};
        // The time until the library wants to send its request again, cut to what is left of
        // waitMs. With 2500 ms left, a longer wait becomes 2 s and 500000 microseconds.
        getnatpmprequesttimeout(nat, &wait);
        const qint64 leftMs = std::max<qint64>(0, deadline.remainingTime());
        if (wait.tv_sec * 1000 + wait.tv_usec / 1000 > leftMs) {
            wait.tv_sec = leftMs / 1000;
            wait.tv_usec = (leftMs % 1000) * 1000;
        }
        ::select(nat->s + 1, &readable, nullptr, nullptr, &wait);
        // Called even when select() ran out of time, because this call is also what repeats the
        // request. The two results tested next mean "keep waiting"; anything else, success or
        // error, ends the exchange.
        const int result = readnatpmpresponseorretry(nat, response);
        if (result != NATPMP_TRYAGAIN && result != NATPMP_ERR_WRONGPACKETSOURCE)
            return result;
        if (deadline.hasExpired())
            return NATPMP_TRYAGAIN;
    }
}

// Puts an error of natPmpAnswer() into words for PortMapping's reason. NATPMP_TRYAGAIN arrives
// here only after the whole wait has passed.
QString natPmpReason(int result) {
    switch (result) {
    case NATPMP_ERR_NOTAUTHORIZED:
        return QStringLiteral("NAT-PMP: not authorized");
    case NATPMP_ERR_OUTOFRESOURCES:
        return QStringLiteral("NAT-PMP: out of resources");
    case NATPMP_ERR_NETWORKFAILURE:
        return QStringLiteral("NAT-PMP: the router has no outside address");
    case NATPMP_TRYAGAIN:
        return QStringLiteral("NAT-PMP: no answer to the mapping request");
    case NATPMP_ERR_UNSUPPORTEDVERSION:
    case NATPMP_ERR_UNSUPPORTEDOPCODE:
        return QStringLiteral("NAT-PMP: not supported");
    default:
        return QStringLiteral("NAT-PMP error %1").arg(result);
    }
}

// What a control request gave, as miniupnpc's own commands would return it.
int upnpCode(const RouterCall& call) {
    // Folding the three outcomes into one number lets callers compare with a single success code
    // and pass the rest to upnpReason(). NoAnswer falls out of the switch to the HTTP error.
    switch (call.outcome) {
    case RouterCall::Outcome::Done:
        return UPNPCOMMAND_SUCCESS;
    case RouterCall::Outcome::Refused:
        return call.code;
    case RouterCall::Outcome::NoAnswer:
        break;
    }
    return UPNPCOMMAND_HTTP_ERROR;
}

// Used both to create a mapping and to renew it: renew() sends the same ports and client again,
// with a fresh lease.
RouterCall upnpAddMapping(const QByteArray& control, const QByteArray& service, quint16 outside,
                          quint16 inside, const QByteArray& own, int lease) {
    return callRouter(QUrl(QString::fromLatin1(control)), service, "AddPortMapping",
                      {{"NewRemoteHost", {}},
                       {"NewExternalPort", QByteArray::number(outside)},
                       {"NewProtocol", "TCP"},
                       {"NewInternalPort", QByteArray::number(inside)},
                       {"NewInternalClient", own},
                       {"NewEnabled", "1"},
                       {"NewPortMappingDescription", kDescription},
                       {"NewLeaseDuration", QByteArray::number(lease)}});
}

// Names the mapping by the same remote host, outside port and protocol that upnpAddMapping() gave;
// the three must stay alike in both, or the router would look for another entry.
RouterCall upnpDeleteMapping(const QByteArray& control, const QByteArray& service,
                             quint16 outside) {
    return callRouter(QUrl(QString::fromLatin1(control)), service, "DeletePortMapping",
                      {{"NewRemoteHost", {}},
                       {"NewExternalPort", QByteArray::number(outside)},
                       {"NewProtocol", "TCP"}});
}

// The HTTP error is told apart first, since here it stands for every NoAnswer, including an answer
// that came but could not be used.
QString upnpReason(int code) {
    if (code == UPNPCOMMAND_HTTP_ERROR)
        return QStringLiteral("UPnP: no usable answer in time");
    const char* text = strupnperror(code);
    return text ? QStringLiteral("UPnP %1 %2").arg(code).arg(QString::fromLatin1(text))
                : QStringLiteral("UPnP error %1").arg(code);
}

} // namespace

// Everything that talks to the router, on the mapper's thread.
class RouterWorker : public QObject {
    Q_OBJECT
public:
    // The timer is single-shot, so a renewal that takes long cannot pile up further ones; renew()
    // starts it again after each success.
    explicit RouterWorker(const RouterPortMapper::Settings& settings) : m_settings(settings) {
        m_renew.setSingleShot(true);
        connect(&m_renew, &QTimer::timeout, this, &RouterWorker::renew);
    }

    // Raised by the caller's thread when what runs is no longer wanted.
    std::atomic<unsigned> generation{0};

    // The ticket is the generation at the time of asking. It is compared again after each blocking
    // step here, because the owner's thread may have raised the generation meanwhile: with ticket
    // 4 and generation 5, a newer request, a close or the timeout has taken over.
    void open(unsigned ticket, quint16 localPort, int leaseSeconds) {
        // There is room for one mapping only, so the earlier one is taken off the router before
        // its record would be overwritten.
        remove();
        if (ticket != generation)
            return;
        // The lease is the longer of the one asked for and the shortest allowed by the settings,
        // and at least 1 second. A lease of 0 would mean removal in NAT-PMP.
        PortMapping result =
            map(ticket, localPort, std::max({leaseSeconds, m_settings.shortestLeaseSeconds, 1}));
        // Outdated while map() was blocked: nobody waits for this result any more, so the mapping
        // must not stay on the router.
        if (ticket != generation) {
            remove();
            return;
        }
        // Seconds times 500 is half the lease in milliseconds: 3600 s gives 1800000 ms, or 30
        // minutes. This leaves the other half for the renewal to succeed.
        if (m_active)
            m_renew.start(std::chrono::milliseconds(m_active->leaseSeconds * 500));
        emit outcome(result);
    }

    // Emits closed() even when no mapping was held, so a caller that waits for it gets its signal.
    void close() {
        remove();
        emit closed();
    }

    // Takes the held mapping off the router and stops its renewal; does nothing more when none is
    // held. The router's answer is not looked at, so after a failure the mapping lasts until its
    // lease ends.
    void remove() {
        m_renew.stop();
        if (!m_active)
            return;
        // Copied before the reset, as the requests below still need the ports and addresses.
        // Clearing first means a second remove() sends nothing.
        const Active active = *m_active;
        m_active.reset();
        // In NAT-PMP a lease of 0 asks for the mapping to be deleted; UPnP has an action of its
        // own for this.
        if (active.natPmp)
            natPmpMap(active.localPort, active.outsidePort, 0);
        else
            upnpDeleteMapping(active.controlUrl, active.serviceType, active.outsidePort);
    }

signals:
    void outcome(const PortMapping& mapping);
    void closed();

private:
    // What is needed to renew or remove a mapping without searching for the router again. The
    // control URL and service type are filled for UPnP only.
    struct Active {
        bool natPmp = false;
        quint16 localPort = 0;
        quint16 outsidePort = 0;
        int leaseSeconds = 0;
        QByteArray controlUrl;
        QByteArray serviceType;
        QByteArray ownAddress;
        // The result as it was reported; renew() starts from it, so a later refusal still carries
        // the ports and addresses the user knows.
        PortMapping told;
    };

    // Asks again for the same outside port; tells when what holds changed.
    void renew() {
        if (!m_active)
            return;
        // A reference into m_active: it must not be used after the reset below, which is why that
        // branch returns.
        Active& active = *m_active;
        PortMapping now = active.told;
        if (active.natPmp) {
            const std::optional<quint16> port =
                natPmpMap(active.localPort, active.outsidePort, active.leaseSeconds);
            if (!port) {
                now.kind = PortMapping::Kind::Refused;
                now.reason = QStringLiteral("NAT-PMP: the lease could not be renewed");
            } else if (*port != active.outsidePort) {
                // The router granted some other port than the one already told. That new mapping
                // is of no use, so it is deleted and the loss is reported.
                natPmpMap(active.localPort, *port, 0);
                now.kind = PortMapping::Kind::Refused;
                now.reason = QStringLiteral("NAT-PMP: the router moved the port");
            }
        } else {
            const int code =
                upnpCode(upnpAddMapping(active.controlUrl, active.serviceType, active.outsidePort,
                                        active.localPort, active.ownAddress, active.leaseSeconds));
            if (code != UPNPCOMMAND_SUCCESS) {
                now.kind = PortMapping::Kind::Refused;
                now.reason = upnpReason(code);
            }
        }
        // Only a loss is told. After a successful renewal nothing is emitted and the timer just
        // starts again.
        if (now.kind == PortMapping::Kind::Refused) {
            m_active.reset();
            emit outcome(now);
            return;
        }
        m_renew.start(std::chrono::milliseconds(active.leaseSeconds * 500));
    }

    // A NAT-PMP mapping request for TCP; the outside port given, or nothing.
    std::optional<quint16> natPmpMap(quint16 localPort, quint16 outsidePort, int lease,
                                     int* error = nullptr) {
        // Each request gets its own library state and socket, separate from the one map() may
        // still have open.
        natpmp_t nat;
        if (initnatpmp(&nat, 0, 0) != 0)
            return std::nullopt;
        std::optional<quint16> port;
        natpmpresp_t response{};
        int result = sendnewportmappingrequest(&nat, NATPMP_PROTOCOL_TCP, localPort, outsidePort,
                                               static_cast<uint32_t>(lease));
        if (result >= 0)
            result = natPmpAnswer(&nat, &response, m_settings.natPmpWaitMs);
        // The type and the inside port must match the request, so an answer to something else is
        // not taken for this mapping. Such an answer has result 0 and is reported as an undefined
        // error instead.
        if (result == 0 && response.type == NATPMP_RESPTYPE_TCPPORTMAPPING &&
            response.pnu.newportmapping.privateport == localPort)
            port = response.pnu.newportmapping.mappedpublicport;
        else if (error)
            *error = result == 0 ? NATPMP_ERR_UNDEFINEDERROR : result;
        closenatpmp(&nat);
        return port;
    }

    // Tries NAT-PMP, then UPnP. Success fills m_active; otherwise the kind tells why, with a
    // private outside address ranking above a refusal. When neither protocol gave a reason, the
    // kind keeps its default.
    PortMapping map(unsigned ticket, quint16 localPort, int lease) {
        PortMapping result;
        result.localPort = localPort;
        natpmp_t nat;
        if (initnatpmp(&nat, 0, 0) != 0)
            return result; // no default gateway: no router
        const in_addr_t gateway = nat.gateway;
        const QString gatewayText = ipv4Text(gateway);
        // Asked for once and kept in Active, so a UPnP renewal names the same client as the first
        // request did.
        const QByteArray own = ownAddressToward(gateway).toLatin1();
        bool privateOutside = false;
        QString refused;

        if (m_settings.natPmp) {
            natpmpresp_t response{};
            int answer = sendpublicaddressrequest(&nat);
            if (answer >= 0)
                answer = natPmpAnswer(&nat, &response, m_settings.natPmpWaitMs);
            if (answer == 0 && response.type == NATPMP_RESPTYPE_PUBLICADDRESS) {
                result.protocol = QStringLiteral("NAT-PMP");
                result.outsideAddress = ipv4Text(response.pnu.publicaddress.addr.s_addr);
                // Behind a private outside address a mapping would not be reachable from the
                // internet, so none is made.
                if (isPrivate(result.outsideAddress)) {
                    closenatpmp(&nat);
                    return privateResult(result);
                }
                int error = 0;
                const std::optional<quint16> port = natPmpMap(localPort, localPort, lease, &error);
                if (port) {
                    closenatpmp(&nat);
                    result.outsidePort = *port;
                    // The router may grant another port than the one proposed. Proposing 5000 and
                    // getting 5001 gives PortTaken with outsidePort 5001: the mapping works and is
                    // held, but under another number.
                    result.kind = *port == localPort ? PortMapping::Kind::Mapped
                                                     : PortMapping::Kind::PortTaken;
                    m_active = Active{true, localPort, *port, lease, {}, {}, own, result};
                    return result;
                }
                refused = natPmpReason(error);
            } else if (answer == NATPMP_ERR_NETWORKFAILURE) {
                // The router has no outside address to give. This is only noted, as UPnP may still
                // succeed; it counts below if that fails too.
                privateOutside = true;
            } else if (answer == NATPMP_ERR_NOTAUTHORIZED || answer == NATPMP_ERR_OUTOFRESOURCES) {
                refused = natPmpReason(answer);
            }
        }
        closenatpmp(&nat);
        // NAT-PMP may have used up its wait; an outdated request need not start the UPnP search.
        // open() drops this result.
        if (ticket != generation)
            return result;

        if (m_settings.upnp && !own.isEmpty()) {
            if (upnp(result, gatewayText, own, lease))
                return result;
            // A reason from UPnP, the later attempt, replaces the one from NAT-PMP.
            if (!result.reason.isEmpty())
                refused = result.reason;
        }
        if (privateOutside || result.kind == PortMapping::Kind::PrivateOutside)
            return privateResult(result);
        if (!refused.isEmpty()) {
            result.kind = PortMapping::Kind::Refused;
            result.reason = refused;
        }
        return result;
    }

    // Through UPnP IGD: true when this gave the outcome (mapped, or the
    // outside address private), else result.reason may say why it refused.
    bool upnp(PortMapping& result, const QString& gateway, const QByteArray& own, int lease) {
        int error = 0;
        UPNPDev* devices = upnpDiscoverDevice(kIgdType, m_settings.upnpDiscoveryMs, nullptr,
                                              nullptr, UPNP_LOCAL_PORT_ANY, 0, 2, &error);
        // The loop goes through the devices found until one yields a mapping; a device that fails
        // leaves its reason in result and the next one is tried.
        bool done = false;
        for (UPNPDev* device = devices; device && !done; device = device->pNext) {
            // A description anywhere but on the gateway is not our router's.
            if (QUrl(QString::fromLatin1(device->descURL)).host() != gateway)
                continue;
            // Fetched with the bounded reader, so a device that sends slowly or without end cannot
            // hold the thread beyond the time limit.
            const QByteArray description =
                fetchRouterDescription(QUrl(QString::fromLatin1(device->descURL)));
            if (description.isEmpty())
                continue;
            IGDdatas data{};
            parserootdesc(description.constData(), static_cast<int>(description.size()), &data);
            UPNPUrls urls{};
            // Allocates the strings in urls, combining relative paths with the description's
            // address. They are freed below, after upnpMap() has copied the control URL it needs.
            GetUPNPUrls(&urls, &data, device->descURL, 0);
            // The control point must be on the gateway too.
            if (urls.controlURL && data.first.servicetype[0] &&
                QUrl(QString::fromLatin1(urls.controlURL)).host() == gateway)
                done = upnpMap(result, urls.controlURL, data.first.servicetype, own, lease);
            FreeUPNPUrls(&urls);
        }
        freeUPNPDevlist(devices);
        return done;
    }

    // Learns the outside address first, then tries ports from localPort upward. True means mapped
    // and recorded in m_active; on false, result holds either a reason or the kind PrivateOutside.
    bool upnpMap(PortMapping& result, const char* control, const char* service,
                 const QByteArray& own, int lease) {
        const RouterCall address = callRouter(QUrl(QString::fromLatin1(control)), service,
                                              "GetExternalIPAddress", {}, "NewExternalIPAddress");
        result.protocol = QStringLiteral("UPnP IGD");
        if (address.outcome != RouterCall::Outcome::Done) {
            // A router that did not say its address has not said it is private.
            result.reason = upnpReason(upnpCode(address));
            return false;
        }
        result.outsideAddress = shown(address.value.constData());
        if (isPrivate(result.outsideAddress)) {
            // Returned as false with the kind set: map() looks at the kind and builds the private
            // result from it.
            result.kind = PortMapping::Kind::PrivateOutside;
            return false;
        }
        // Rewrites the address in Qt's standard form; isPrivate() has just shown that it parses as
        // IPv4.
        result.outsideAddress = QHostAddress(result.outsideAddress).toString();
        // The last port to try, kept within the port range: from 5000 with 10 tries it is 5009,
        // from 65530 it is 65535. The loop counts in int, so it can pass 65535 and end where a
        // quint16 would wrap to 0.
        const int last = std::min(65535, result.localPort + std::max(1, m_settings.portTries) - 1);
        for (int port = result.localPort; port <= last; ++port) {
            const int code = upnpCode(upnpAddMapping(control, service, static_cast<quint16>(port),
                                                     result.localPort, own, lease));
            // Only a port held by someone else is worth another try; any other error would end the
            // search at once.
            if (code == kConflictInMappingEntry)
                continue;
            if (code != UPNPCOMMAND_SUCCESS) {
                result.reason = upnpReason(code);
                return false;
            }
            result.outsidePort = static_cast<quint16>(port);
            result.kind =
                port == result.localPort ? PortMapping::Kind::Mapped : PortMapping::Kind::PortTaken;
            // Recorded last, once result is complete, because Active keeps its own copy for later
            // renewals.
            m_active = Active{false,
                              result.localPort,
                              result.outsidePort,
                              lease,
                              QByteArray(control),
                              QByteArray(service),
                              own,
                              result};
            return true;
        }
        // Every port tried was held by someone else.
        result.reason = upnpReason(kConflictInMappingEntry);
        return false;
    }

    static bool isPrivate(const QString& address) {
        return RouterPortMapper::isPrivateOutside(address);
    }

    // Clears the port and any earlier reason, and adds this computer's global IPv6 addresses,
    // which do not depend on an IPv4 mapping.
    static PortMapping privateResult(PortMapping result) {
        result.kind = PortMapping::Kind::PrivateOutside;
        result.outsidePort = 0;
        result.reason.clear();
        result.globalIpv6 = globalIpv6Addresses();
        return result;
    }

    RouterPortMapper::Settings m_settings;
    // Set exactly while a mapping is believed to be on the router; read and written on the
    // worker's thread only, so it needs no lock.
    std::optional<Active> m_active;
    QTimer m_renew{this}; // a child, so that it moves to the thread with the worker
};

RouterPortMapper::RouterPortMapper(QObject* parent) : RouterPortMapper(Settings{}, parent) {}

// The worker and its thread get no parent: an object with a parent cannot be moved to another
// thread, and the destructor must be able to leave the thread running. All connections are made
// before the thread starts.
RouterPortMapper::RouterPortMapper(const Settings& settings, QObject* parent)
    : PortMapper(parent), m_thread(new QThread), m_worker(new RouterWorker(settings)) {
    // Needed for a PortMapping to travel in a queued signal between threads.
    qRegisterMetaType<PortMapping>();
    m_thread->setObjectName(QStringLiteral("router"));
    m_worker->moveToThread(m_thread);
    m_patience = new QTimer(this);
    m_patience->setSingleShot(true);
    m_patience->setInterval(settings.answerBudgetMs);
    // A router that holds an exchange open (miniupnpc waits 5 s for each
    // piece of an answer, without end): the user hears in time, and what
    // the worker makes later is removed at once.
    connect(m_patience, &QTimer::timeout, this, [this] {
        // Outdates the running open(), so that a mapping it makes after this refusal is removed
        // rather than reported.
        ++m_worker->generation;
        PortMapping late;
        late.kind = PortMapping::Kind::Refused;
        late.localPort = m_port;
        late.reason = QStringLiteral("it did not finish answering");
        emit outcome(late);
    });
    // Queued, with this as the receiver, so the lambda runs on the mapper's own thread, where its
    // timer may be stopped. Losses found by renew() come through here as well.
    connect(
        m_worker, &RouterWorker::outcome, this,
        [this](const PortMapping& mapping) {
            m_patience->stop();
            emit outcome(mapping);
        },
        Qt::QueuedConnection);
    connect(m_worker, &RouterWorker::closed, this, &PortMapper::closed, Qt::QueuedConnection);
    // The worker belongs to the thread and is deleted as the thread ends, not by the destructor.
    connect(m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread->start();
}

RouterPortMapper::~RouterPortMapper() {
    // Whatever runs stops at its next step; the mapping made is removed.
    ++m_worker->generation;
    // The lambda may run after this object is gone, so it holds the worker's pointer and not this.
    RouterWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] {
        worker->remove();
        QThread::currentThread()->quit();
    });
    // The posted removal runs after whatever the worker is doing, then ends the thread's event
    // loop. Only a thread that has really finished may be deleted.
    if (m_thread->wait(kEndWaitMs)) {
        delete m_thread;
        return;
    }
    // A router that holds the exchange open: the thread is left to end with
    // the process rather than destroyed while it runs.
    QObject::connect(m_thread, &QThread::finished, m_thread, &QObject::deleteLater);
}

// Returns at once; the result comes as outcome(). Raising the generation before posting lets an
// earlier open() still running give up, so the new one waits less in the queue.
void RouterPortMapper::open(quint16 localPort, int leaseSeconds) {
    const unsigned ticket = ++m_worker->generation;
    m_port = localPort;
    // Starts the time over for this request. The time it spends queued behind earlier work counts
    // too.
    m_patience->start();
    RouterWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker, ticket, localPort, leaseSeconds] {
        worker->open(ticket, localPort, leaseSeconds);
    });
}

// Raising the generation stops an open() under way, and stopping the timer prevents a late
// refusal. The removal itself happens on the worker's thread; closed() tells when it has been
// tried.
void RouterPortMapper::close() {
    ++m_worker->generation;
    m_patience->stop();
    RouterWorker* worker = m_worker;
    QMetaObject::invokeMethod(worker, [worker] { worker->close(); });
}

// Whether an address cannot be reached from the internet. Text that is not an IPv4 address also
// counts as private, so an odd answer from a router does not lead to a mapping.
bool RouterPortMapper::isPrivateOutside(const QString& address) {
    QHostAddress parsed;
    if (!parsed.setAddress(address) || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return true;
    const quint32 v = parsed.toIPv4Address();
    // Compares the leading bits only: 0xAC140101 shifted right by 20 is 0xAC1, the same as
    // 0xAC100000, so it is in that range of 12 bits, while 0xAC200001 gives 0xAC2 and is not. bits
    // must be 1 to 32, as a shift by 32 is undefined.
    const auto in = [v](quint32 net, int bits) {
        return (v >> (32 - bits)) == (net >> (32 - bits));
    };
    // Besides the private ranges, this covers the shared range of carrier NAT (0x64400000, 10
    // bits), loopback, link-local, multicast and broadcast. An outside address in the carrier
    // range means that another NAT stands before the internet.
    return v == 0 || in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16) ||
           in(0x64400000, 10) || in(0x7F000000, 8) || in(0xA9FE0000, 16) || in(0x00000000, 8) ||
           in(0xE0000000, 4) || v == 0xFFFFFFFF;
}

#include "RouterPortMapper.moc"
