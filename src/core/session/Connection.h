#pragma once

#include "core/platform/Stream.h"
#include "core/wire/StatusEvent.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>

class LiveOptions;

// The connection's life cycle: the role, the phase it is in, the address
// and port it uses, and the wait for the peer's greeting. The nickname is
// locked while the peer knows it: a client's from its "[JOIN] " on, and
// anyone's in an encrypted session, whose Hello told it.
class Connection : public QObject {
    Q_OBJECT
public:
    static constexpr quint16 DefaultPort = 1300;
    // A client that has not said "[JOIN] " this long after connecting is let go;
    // so is an encrypted host that has not said Hello this long after the handshake.
    static constexpr int GreetingTimeoutMs = 10000;

    enum class Role { Host, Client };
    enum class Phase {
        Idle,        // neither listening nor connected
        Listening,   // a host waiting for its client
        Connecting,  // a client on its way to the host
        Connected,   // the conversation is under way
        EndedByPeer, // the peer closed; the user has not yet pressed Disconnect
    };

    // encrypted: whether the connection runs as an encrypted session.
    Connection(Stream& stream, LiveOptions& options, quint16 port, std::function<bool()> encrypted,
               QObject* parent = nullptr);

    Role role() const { return m_role; }
    Phase phase() const { return m_phase; }
    // Connected, or ended by the peer: a conversation took place.
    bool active() const { return m_phase == Phase::Connected || m_phase == Phase::EndedByPeer; }
    // The role, only while idle.
    void setRole(Role role);
    void setPhase(Phase phase);
    // The Connect / Listen / Disconnect button's caption in this phase.
    QString caption() const;

    quint16 port() const { return m_port; }

    // A host listens at its port, and says that it waits (a failure is told
    // by the stream's error, see failed()).
    void listen();
    // A client connects to address at port (0: port()), and says so while
    // the stream is on its way.
    void connectTo(const QString& address, quint16 port);
    // A host takes the client the stream offered, and waits for its greeting.
    void accept(int requestId);
    // The stream failed while listening or connecting: the user is told, and
    // true says the attempt is over. False in the other phases.
    bool failed(int number, const QString& description);

    // The wait for the peer's greeting ("[JOIN] ", or an encrypted host's Hello).
    void awaitGreeting() { m_greetingTimer.start(); }
    void greeted() { m_greetingTimer.stop(); }
    int greetingMs() const { return m_greetingTimer.interval(); }
    void setGreetingTimeoutMs(int ms) { m_greetingTimer.setInterval(ms); }

signals:
    // The role or the phase has changed.
    void stateChanged();
    // The greeting did not come in time.
    void greetingMissed();
    void status(const StatusEvent& event);

private:
    void onClientTurnedAway(Stream::TurnedAway why, const QString& peer, const QString& reason);

    Stream& m_stream;
    LiveOptions& m_options;
    const quint16 m_port;
    std::function<bool()> m_encrypted;
    QTimer m_greetingTimer;
    Role m_role = Role::Client;
    Phase m_phase = Phase::Idle;
    QString m_address;
};
