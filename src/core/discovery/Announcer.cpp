/*
 * Keeps the published service in step with the session and the options. Changes in either lead to
 * update(), which works out afresh what should be published and compares it with m_announced, the
 * last announcement handed to the discovery. The discovery's answer comes back through published()
 * and sets only m_publishedName. The discovery, session and options are held by reference and must
 * outlive this object.
 */
#include "core/discovery/Announcer.h"

#include "core/session/Session.h"
#include "core/settings/Options.h"

Announcer::Announcer(ServiceDiscovery& discovery, Session& session, LiveOptions& options,
                     quint16 port, QString version, EncryptsFn encrypts, QObject* parent)
    : QObject(parent), m_discovery(discovery), m_session(session), m_options(options), m_port(port),
      m_version(std::move(version)), m_encrypts(std::move(encrypts)) {
    connect(&m_session, &Session::stateChanged, this, &Announcer::update);
    connect(&m_options, &LiveOptions::changed, this, &Announcer::update);
    // An answer may arrive after the service was withdrawn; it is then dropped, so no name shows
    // without an announcement.
    connect(&m_discovery, &ServiceDiscovery::published, this, [this](const QString& name) {
        if (m_announced)
            m_publishedName = name;
    });
    // The session may be listening already, and no signal would tell of that.
    update();
}

Announcer::~Announcer() {
    if (m_announced)
        m_discovery.withdraw();
}

Announcement Announcer::announcementFor(const QString& nick, quint16 port, const QString& version,
                                        bool encrypts) {
    // One DNS label: cut at a character, never inside one.
    QString name;
    qsizetype bytes = 0;
    for (const char32_t c : nick.trimmed().toUcs4()) {
        const QString ch = QString::fromUcs4(&c, 1);
        const qsizetype size = ch.toUtf8().size();
        // After 62 ASCII letters an "é" of 2 bytes would make 64, over 63, so the name ends at 62.
        if (bytes + size > ServiceDiscovery::MaxNameBytes)
            break;
        name += ch;
        bytes += size;
    }
    return Announcement{name.trimmed(),
                        port,
                        {QByteArray("version=") + version.toUtf8(),
                         QByteArray("encrypt=") + (encrypts ? "1" : "0")}};
}

void Announcer::update() {
    const Options& options = m_options.value();
    const bool wanted = options.announce && m_session.role() == Session::Role::Host &&
                        m_session.phase() == Session::Phase::Listening &&
                        !options.nickName.trimmed().isEmpty();
    if (!wanted) {
        if (m_announced) {
            m_announced.reset();
            m_publishedName.clear();
            m_discovery.withdraw();
        }
        return;
    }
    const Announcement next =
        announcementFor(options.nickName, m_port, m_version, m_encrypts && m_encrypts());
    // Options unrelated to the announcement also lead here; publishing again would needlessly
    // clear the known name.
    if (m_announced == next)
        return;
    // Stored before publish(), so that an answer given during the call is accepted and not cleared
    // afterwards.
    m_announced = next;
    m_publishedName.clear();
    m_discovery.publish(next);
}
