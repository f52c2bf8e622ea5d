#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class Identity;

// The conversation's byte stream, as the session uses it: listen, connect,
// accept, send and receive, with what happens told through signals. It knows
// nothing of messages. StreamSocket is the one over TCP; tests and the fuzz
// target give their own, in memory.
//
// State() follows the classic socket-control numbering; the program tests
// 0 (closed), 6 (connecting) and 7 (connected).
//
// A connection may be encrypted (TLS, both sides presenting their own
// certificate): a client asks for it with SetEncrypt(true); a host tells an
// encrypted client from a plain one by its first bytes. The calls for it have
// harmless defaults here: a stream that cannot encrypt is always plain.
class Stream : public QObject {
    Q_OBJECT
public:
    enum StateValue {
        Closed = 0,
        Listening = 2,
        Connecting = 6, // host lookup included
        Connected = 7,
        Closing = 8, // the peer has closed; Close() not yet called here
        Error = 9,
    };

    // error() numbers of the stream's own, beside the system's (QAbstractSocket's).
    // A client with encryption asked for met a host that does not answer the
    // handshake (an older program, a plain host, something in between): it
    // has been disconnected, nothing having been sent in the clear.
    static constexpr int NotEncryptedError = 1000;
    static constexpr const char* NotEncryptedText =
        "The host does not offer encryption. Untick Encrypt to talk to it in the clear.";

    // Why a host closed a client before offering it (clientTurnedAway()).
    enum class TurnedAway {
        NotEncrypted,    // a plain client, while encrypted connections only are accepted
        Silent,          // no first bytes that decide within the time allowed
        HandshakeFailed, // its TLS handshake failed (reason given) or did not finish in time
    };
    Q_ENUM(TurnedAway)

    // The kernel's figures for the current connection (TCP_INFO), re-read at each call.
    struct LinkInfo {
        bool valid = false;             // false: no connection, or not a TCP socket
        qint64 rttUs = 0;               // smoothed round trip (tcpi_rtt)
        qint64 rttVarUs = 0;            // its variance (tcpi_rttvar)
        qint64 rtoUs = 0;               // retransmission timeout (tcpi_rto)
        qint64 receiveSegmentBytes = 0; // the peer's segment size as seen here (tcpi_rcv_mss)
    };

    using QObject::QObject;

    virtual int State() const = 0;
    // Port to listen on; 0 picks a free one. After Listen() it reads the real port.
    virtual quint16 LocalPort() const = 0;
    virtual void SetLocalPort(quint16 port) = 0;
    // The peer's address while connected, else empty.
    virtual QString RemoteHostIP() const = 0;
    // Starts listening on LocalPort(). On failure returns false, stays closed and
    // emits error() with the system's reason.
    virtual bool Listen() = 0;
    // Starts connecting; State() is 6 right after while under way.
    virtual void Connect(const QString& host, quint16 port) = 0;
    // Takes the connection offered by connectionRequest(requestId).
    virtual void Accept(int requestId) = 0;
    // Ends the connection or the listening; no event of the old connection is
    // reported after this.
    virtual void Close() = 0;
    // Hands one string of bytes to the connection.
    virtual void SendData(const QByteArray& data) = 0;
    // Everything received and not yet taken.
    virtual QByteArray GetData() = 0;
    // Bytes handed to SendData() and not yet passed to the system.
    virtual qint64 BytesToWrite() const = 0;
    // The link's figures; invalid where there are none.
    virtual LinkInfo linkInfo() const = 0;

    // The identity this side encrypts with; null (or a null identity): it
    // cannot encrypt. A copy is kept.
    virtual void SetIdentity(const Identity* identity) { Q_UNUSED(identity); }
    // Client: Connect() opens an encrypted connection, never a plain one.
    virtual void SetEncrypt(bool on) { Q_UNUSED(on); }
    // Host: plain clients are turned away (clientTurnedAway()).
    virtual void SetEncryptedOnly(bool on) { Q_UNUSED(on); }
    // The current connection is encrypted (until Close()).
    virtual bool IsEncrypted() const { return false; }
    // The peer's public key (DER SubjectPublicKeyInfo of its certificate) on an
    // encrypted connection, for the safety code; empty when plain.
    virtual QByteArray PeerPublicKey() const { return {}; }

signals:
    void connected();
    void connectionRequest(int requestId);
    void dataArrival(qint64 bytesTotal);
    void peerClosed();
    // bytesSent: running total of the current run of sends; bytesRemaining: still queued.
    void sendProgress(qint64 bytesSent, qint64 bytesRemaining);
    void sendComplete();
    void error(int number, const QString& description);
    // Host: a client was closed before it was offered; the listener goes on.
    // peer: its address; reason: in plain words, for a failed handshake.
    void clientTurnedAway(Stream::TurnedAway why, const QString& peer, const QString& reason);
};
