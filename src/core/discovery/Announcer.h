#pragma once

#include "core/discovery/ServiceDiscovery.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class LiveOptions;
class Session;

// Announces a listening host on the local network: while the session listens
// as host, with a nickname and the "Announce me on the local network" option
// on, the service is published under the nickname; it is withdrawn when the
// session connects, stops listening, or the option goes off. A nickname
// changed while listening is published anew.
class Announcer : public QObject {
    Q_OBJECT
public:
    // Whether the conversation will offer encryption, asked at each publish.
    using EncryptsFn = std::function<bool()>;

    Announcer(ServiceDiscovery& discovery, Session& session, LiveOptions& options, quint16 port,
              QString version, EncryptsFn encrypts = {}, QObject* parent = nullptr);
    ~Announcer() override;

    // Whether the service is published (or on its way) now.
    bool announcing() const { return m_announced.has_value(); }
    // The name the network knows the service by; empty until it has said.
    QString publishedName() const { return m_publishedName; }

    // What is published for a nickname: the name cut to MaxNameBytes of UTF-8
    // (at a character), the port, and the TXT record "version=…", "encrypt=0|1".
    static Announcement announcementFor(const QString& nick, quint16 port, const QString& version,
                                        bool encrypts);

private:
    void update();

    ServiceDiscovery& m_discovery;
    Session& m_session;
    LiveOptions& m_options;
    quint16 m_port;
    QString m_version;
    EncryptsFn m_encrypts;
    std::optional<Announcement> m_announced;
    QString m_publishedName;
};
