#pragma once

#include "core/platform/Stream.h"

#include <QString>
#include <QtGlobal>

#include <deque>

class QHostAddress;
class QTcpSocket;

// The link of a connection once it is up: how its ends are shown, the
// kernel's figures for it, the watch for a peer that vanishes without a word,
// and the count of what has been sent through it.
namespace SocketLink {

// An address as the user is shown it: an IPv4 peer reached through a
// dual-stack listener as plain IPv4.
QString addressText(const QHostAddress& address);
// An address and port as the trace shows them: [v6]:port, v4:port.
QString endpointText(const QHostAddress& address, quint16 port);

// The kernel's figures (TCP_INFO) for a connected descriptor; invalid when it
// has none. One system call.
Stream::LinkInfo figures(qintptr descriptor);
// The figures as the trace shows them once a connection is made.
void trace(const Stream::LinkInfo& link);

// What the system is told so that a vanished peer is found within a bound.
struct DeadLinkTimes {
    bool probe = false;         // keepalive on
    int idleS = 0;              // quiet time before the first probe
    int intervalS = 0;          // between probes
    int probes = 0;             // unanswered probes that end the connection
    unsigned userTimeoutMs = 0; // sent bytes unacknowledged this long end it
};
// The bound split the way the system counts (see SocketLink.cpp); 0 or less:
// no probes, no bound.
DeadLinkTimes deadLinkTimes(int boundMs);

// Tells the system to end the connection once its peer has gone unheard for
// boundMs (see StreamSocket::SetDeadLinkTimeoutMs()).
void watchForDeadLink(QTcpSocket& socket, int boundMs);
// A connection just made, on either side: small writes go out at once and a
// vanished peer is noticed within boundMs.
void tune(QTcpSocket& socket, int boundMs);

} // namespace SocketLink

// One run of sends, counted in the bytes the caller gave: from the first send
// after the last completion until all of it is with the system.
//
// Plain, the socket tells the bytes it has passed to the system (passed()).
// Inside TLS it tells two things apart: plaintext it has encrypted (sealed()),
// and ciphertext passed to the system (cipherWritten()). A run of plaintext
// counts as sent in the share of its ciphertext that is with the system, and
// whole only once all of it is.
class SendRun {
public:
    // Plain: bytes passed to the system. Returns the run so far.
    qint64 passed(qint64 bytes);

    // Inside TLS: plainBytes were encrypted; their ciphertext joins the queue
    // of encrypted bytes behind the cipherQueued bytes already in it.
    void sealed(qint64 plainBytes, qint64 cipherQueued);
    // Inside TLS: ciphertext passed to the system, the handshake's included.
    void cipherWritten(qint64 cipherBytes);
    // Inside TLS, with cipherQueued bytes of ciphertext still queued: the run
    // so far, in the caller's bytes.
    qint64 settle(qint64 cipherQueued);
    // True when sent is more than was last told (told from here on).
    bool grown(qint64 sent);
    // The caller's bytes encrypted and not yet with the system.
    qint64 sealedUnsent() const;
    bool sealedAllOut() const { return m_sealed.empty(); }

    // The run so far (whole runs of plaintext only, inside TLS).
    qint64 total() const { return m_total; }
    // The run is complete: the next counts from zero.
    void end();
    // A new connection: nothing sent, sealed or written.
    void reset();

private:
    // A run of plaintext handed to TLS at once, by where its ciphertext lies in
    // the stream of encrypted bytes written to the system (m_cipherOut).
    struct Sealed {
        qint64 plain = 0;
        qint64 start = 0;
        qint64 end = -1; // not known until the ciphertext has been queued
    };

    void resolve(qint64 cipherQueued);
    qint64 sentOfFront() const;

    qint64 m_total = 0;
    qint64 m_lastTold = 0;
    qint64 m_cipherOut = 0;
    std::deque<Sealed> m_sealed;
};
