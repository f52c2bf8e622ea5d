#include "core/session/Connection.h"

#include "core/platform/Log.h"
#include "core/settings/Options.h"

Connection::Connection(Stream& stream, LiveOptions& options, quint16 port,
                       std::function<bool()> encrypted, QObject* parent)
    : QObject(parent), m_options(options), m_port(port), m_encrypted(std::move(encrypted)) {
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
