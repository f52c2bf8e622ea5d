#include "core/platform/SocketLink.h"

#include "core/platform/Log.h"

#include <QHostAddress>
#include <QTcpSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace {

// A failure leaves the system's default: nothing the user could act on.
template <typename Value> void setOption(qintptr fd, int level, int name, Value value) {
    ::setsockopt(int(fd), level, name, &value, sizeof value);
}

} // namespace

QString SocketLink::addressText(const QHostAddress& address) {
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4).toString() : address.toString();
}

QString SocketLink::endpointText(const QHostAddress& address, quint16 port) {
    const QString text = addressText(address);
    return (text.contains(u':') ? u'[' + text + u']' : text) + u':' + QString::number(port);
}

Stream::LinkInfo SocketLink::figures(qintptr descriptor) {
    Stream::LinkInfo info;
    if (descriptor < 0)
        return info;
    tcp_info kernel{};
    socklen_t length = sizeof kernel;
    if (::getsockopt(int(descriptor), IPPROTO_TCP, TCP_INFO, &kernel, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_rttvar) + sizeof kernel.tcpi_rttvar)
        return info;
    info.valid = true;
    info.rttUs = kernel.tcpi_rtt;
    info.rttVarUs = kernel.tcpi_rttvar;
    info.rtoUs = kernel.tcpi_rto;
    info.receiveSegmentBytes = kernel.tcpi_rcv_mss;
    return info;
}

// The link as the kernel knows it once the connection is made: the handshake
// gave it its first round trip.
void SocketLink::trace(const Stream::LinkInfo& link) {
    if (!lcNetwork().isDebugEnabled())
        return;
    if (!link.valid) {
        qCDebug(lcNetwork) << "the link's round trip is not known: no TCP figures";
        return;
    }
    qCDebug(lcNetwork).nospace() << "the link's round trip " << double(link.rttUs) / 1000.0
                                 << " ms (variance " << double(link.rttVarUs) / 1000.0
                                 << " ms), retransmission timeout " << double(link.rtoUs) / 1000.0
                                 << " ms, the peer's segment " << link.receiveSegmentBytes
                                 << " bytes";
}

// The bound split the way the system counts: the first probe after a third of
// it, the rest of it in six probes, in whole seconds of at least one (the
// system's unit and its least), so probing never takes longer than the bound
// (nor less than 2 s). 90 s gives 30 s, then 6 probes 10 s apart.
SocketLink::DeadLinkTimes SocketLink::deadLinkTimes(int boundMs) {
    if (boundMs <= 0)
        return {};
    // The system's own limits on each figure.
    constexpr int kMostSeconds = 32767;
    constexpr int kMostProbes = 127;
    const int totalS = std::max(2, boundMs / 1000);
    DeadLinkTimes times;
    times.probe = true;
    times.idleS = std::clamp(totalS / 3, 1, kMostSeconds);
    times.intervalS = std::clamp((totalS - times.idleS) / 6, 1, kMostSeconds);
    times.probes = std::clamp((totalS - times.idleS) / times.intervalS, 1, kMostProbes);
    times.userTimeoutMs = unsigned(boundMs);
    return times;
}

// A peer that has gone without a word (machine off, cable out, a router that has
// forgotten the connection) is only found by the system giving up on it.
void SocketLink::watchForDeadLink(QTcpSocket& socket, int boundMs) {
    const qintptr fd = socket.socketDescriptor();
    if (fd < 0)
        return;
    const DeadLinkTimes times = deadLinkTimes(boundMs);
    if (times.probe)
        qCDebug(lcNetwork).nospace()
            << "a vanished peer is noticed within " << boundMs << " ms: first probe after "
            << times.idleS << " s quiet, then " << times.probes << " probes " << times.intervalS
            << " s apart";
    else
        qCDebug(lcNetwork) << "no bound on noticing a vanished peer: the system's defaults";
    setOption(fd, SOL_SOCKET, SO_KEEPALIVE, times.probe ? 1 : 0);
    if (times.probe) {
        setOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, times.idleS);
        setOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, times.intervalS);
        setOption(fd, IPPROTO_TCP, TCP_KEEPCNT, times.probes);
    }
    setOption(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, times.userTimeoutMs);
}

void SocketLink::tune(QTcpSocket& socket, int boundMs) {
    socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
    watchForDeadLink(socket, boundMs);
}

qint64 SendRun::passed(qint64 bytes) {
    m_total += bytes;
    return m_total;
}

// Plaintext the socket has encrypted; its ciphertext follows it into the
// queue of encrypted bytes before anything else happens.
void SendRun::sealed(qint64 plainBytes, qint64 cipherQueued) {
    if (plainBytes <= 0)
        return;
    resolve(cipherQueued);
    m_sealed.push_back({plainBytes, m_cipherOut + cipherQueued, -1});
}

void SendRun::cipherWritten(qint64 cipherBytes) {
    m_cipherOut += cipherBytes;
}

qint64 SendRun::settle(qint64 cipherQueued) {
    resolve(cipherQueued);
    while (!m_sealed.empty() && m_sealed.front().end >= 0 && m_sealed.front().end <= m_cipherOut) {
        m_total += m_sealed.front().plain;
        m_sealed.pop_front();
    }
    return m_total + sentOfFront();
}

bool SendRun::grown(qint64 sent) {
    if (sent <= m_lastTold)
        return false;
    m_lastTold = sent;
    return true;
}

void SendRun::resolve(qint64 cipherQueued) {
    if (!m_sealed.empty() && m_sealed.back().end < 0)
        m_sealed.back().end = m_cipherOut + cipherQueued;
}

// The part of the first run of plaintext whose ciphertext is with the system.
qint64 SendRun::sentOfFront() const {
    if (m_sealed.empty())
        return 0;
    const Sealed& front = m_sealed.front();
    if (front.end < 0 || m_cipherOut <= front.start)
        return 0;
    if (m_cipherOut >= front.end)
        return front.plain;
    const double share = double(m_cipherOut - front.start) / double(front.end - front.start);
    return std::clamp<qint64>(qint64(double(front.plain) * share), 0, front.plain - 1);
}

qint64 SendRun::sealedUnsent() const {
    qint64 unsent = -sentOfFront();
    for (const Sealed& sealed : m_sealed)
        unsent += sealed.plain;
    return unsent;
}

void SendRun::end() {
    m_total = 0;
    m_lastTold = 0;
}

void SendRun::reset() {
    end();
    m_cipherOut = 0;
    m_sealed.clear();
}
