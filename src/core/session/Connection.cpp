#include "core/session/Connection.h"

#include "core/platform/Log.h"
#include "core/settings/Options.h"

Connection::Connection(Stream& stream, LiveOptions& options, quint16 port,
                       std::function<bool()> encrypted, QObject* parent)
    : QObject(parent), m_stream(stream), m_options(options), m_port(port),
      m_encrypted(std::move(encrypted)) {
    m_greetingTimer.setSingleShot(true);
    m_greetingTimer.setInterval(GreetingTimeoutMs);
    connect(&m_greetingTimer, &QTimer::timeout, this, [this] {
        if (m_phase == Phase::Connected)
            emit greetingMissed();
    });
    connect(&stream, &Stream::clientTurnedAway, this, &Connection::onClientTurnedAway);
}

void Connection::setRole(Role role) {
    if (m_phase != Phase::Idle || role == m_role)
        return;
    m_role = role;
    emit stateChanged();
}

void Connection::setPhase(Phase phase) {
    if (phase == m_phase)
        return;
    qCDebug(lcSession) << "phase" << int(m_phase) << "->" << int(phase);
    m_phase = phase;
    // While a client's conversation is on, the nickname stays as the host knows it.
    // So it does in an encrypted session: its Hello told the peer our nickname.
    m_options.setNickLocked((m_role == Role::Client || m_encrypted()) && phase != Phase::Idle);
    emit stateChanged();
}

void Connection::listen() {
    setPhase(Phase::Listening);
    m_stream.SetLocalPort(m_port);
    if (m_stream.Listen())
        emit status({StatusEvent::Kind::Waiting});
}

void Connection::connectTo(const QString& address, quint16 port) {
    m_address = address;
    setPhase(Phase::Connecting);
    const quint16 to = port ? port : m_port;
    qCDebug(lcSession) << "connecting to" << address << "port" << to;
    m_stream.Connect(address, to);
    if (m_phase == Phase::Connecting && m_stream.State() == Stream::Connecting)
        emit status({StatusEvent::Kind::Connecting});
}

void Connection::accept(int requestId) {
    m_stream.Accept(requestId);
    setPhase(Phase::Connected);
    // A connection that never says who it is would keep every real client out.
    awaitGreeting();
}

bool Connection::failed(int number, const QString& description) {
    switch (m_phase) {
    case Phase::Connecting:
        // Encrypt is ticked and the host does not answer the handshake: never
        // a silent fall back to the clear.
        if (number == Stream::NotEncryptedError)
            emit status({StatusEvent::Kind::HostNotEncrypted});
        else
            emit status({StatusEvent::Kind::CannotConnect, m_address, description});
        return true;
    case Phase::Listening:
        emit status({StatusEvent::Kind::CannotListen, {}, description, m_port});
        return true;
    default:
        return false;
    }
}

QString Connection::caption() const {
    if (m_phase != Phase::Idle)
        return QStringLiteral("Disconnect");
    return m_role == Role::Host ? QStringLiteral("Listen") : QStringLiteral("Connect");
}

// A client the stream closed before offering it; the host goes on listening.
void Connection::onClientTurnedAway(Stream::TurnedAway why, const QString& peer,
                                    const QString& reason) {
    if (m_phase != Phase::Listening)
        return;
    switch (why) {
    case Stream::TurnedAway::Silent:
        emit status({StatusEvent::Kind::SilentClient, {}, {}, GreetingTimeoutMs / 1000});
        break;
    case Stream::TurnedAway::NotEncrypted:
        emit status({StatusEvent::Kind::PlainClientTurnedAway, peer});
        break;
    case Stream::TurnedAway::HandshakeFailed:
        emit status({StatusEvent::Kind::HandshakeFailed, peer, reason});
        break;
    }
    emit status({StatusEvent::Kind::Waiting});
}
