#include "core/session/PortOpener.h"

#include "core/platform/Log.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/wire/PortStatus.h"

PortOpener::PortOpener(Session& session, PortMapper& mapper, LiveOptions& options, QObject* parent)
    : QObject(parent), m_session(session), m_mapper(mapper), m_options(options) {
    // Asked once the socket listens (which "Waiting for connection" tells),
    // closed as soon as the session is anything else.
    connect(&m_session, &Session::status, this, [this](const StatusEvent& event) {
        if (event.kind == StatusEvent::Kind::Waiting)
            follow();
    });
    connect(&m_session, &Session::stateChanged, this, &PortOpener::follow);
    connect(&m_mapper, &PortMapper::outcome, this, &PortOpener::told);
}

PortOpener::~PortOpener() {
    if (m_asked)
        m_mapper.close();
}

void PortOpener::follow() {
    const bool listening =
        m_session.role() == Session::Role::Host && m_session.phase() == Session::Phase::Listening;
    const bool socketListens = m_session.streamListens();
    if (listening && socketListens && !m_asked && m_options.value().openPort) {
        // The port the socket listens on (the session's, unless it let the
        // system choose one).
        const quint16 port = m_session.listeningPort();
        m_asked = true;
        m_mapper.open(port ? port : m_session.port());
    } else if (!listening && m_asked) {
        m_asked = false;
        setOutside({});
        m_mapper.close();
    }
}

void PortOpener::told(const PortMapping& mapping) {
    // An answer that comes after the listening ended is of no use any more.
    if (!m_asked)
        return;
    qCDebug(lcSession) << "the router" << mapping.protocol << "said" << int(mapping.kind);
    const bool open =
        mapping.kind == PortMapping::Kind::Mapped || mapping.kind == PortMapping::Kind::PortTaken;
    if (!open || mapping.outsideAddress.isEmpty())
        setOutside({});
    else if (mapping.outsidePort == mapping.localPort || mapping.outsidePort == 0)
        setOutside(mapping.outsideAddress);
    else if (mapping.outsideAddress.contains(u':'))
        setOutside(QStringLiteral("[%1]:%2").arg(mapping.outsideAddress).arg(mapping.outsidePort));
    else
        setOutside(QStringLiteral("%1:%2").arg(mapping.outsideAddress).arg(mapping.outsidePort));
    emit status(PortStatus::event(mapping));
}

void PortOpener::setOutside(const QString& address) {
    if (address == m_outside)
        return;
    m_outside = address;
    emit outsideAddressChanged(m_outside);
}
