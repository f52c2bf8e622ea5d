#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// A host as the local network told of it: nothing here is trusted. The name
// and the TXT strings are whatever a machine on the network sent.
struct FoundHost {
    QString name;          // the service's name (the host's nickname, or anything)
    QString address;       // numeric; a link-local IPv6 address with "%interface"
    quint16 port = 0;      // where it listens
    QList<QByteArray> txt; // the TXT record's strings, "key=value" by convention

    bool operator==(const FoundHost&) const = default;
};

// What a listening host publishes about itself.
struct Announcement {
    QString name;          // the nickname, at most MaxNameBytes of UTF-8
    quint16 port = 0;      // where it listens
    QList<QByteArray> txt; // "version=0.1.0", "encrypt=0"

    bool operator==(const Announcement&) const = default;
};

// Finding and offering chat hosts on the local network (DNS-SD over multicast
// DNS): the seam between the program and the system's service (Avahi). Every
// call returns at once; what the service does comes later as signals, and
// without a service nothing comes at all.
class ServiceDiscovery : public QObject {
    Q_OBJECT
public:
    // The DNS-SD service type of a listening Korvel Chat host.
    static constexpr char ServiceType[] = "_korvelchat._tcp";
    // The longest service name DNS-SD allows: one DNS label.
    static constexpr qsizetype MaxNameBytes = 63;

    using QObject::QObject;
    ~ServiceDiscovery() override = default;

    // Starts looking for hosts: hostFound() and hostGone() follow as they come
    // and go. Calling it again changes nothing.
    virtual void browse() = 0;
    // Publishes the service, in place of what was published before. Should
    // another machine have the name, the service takes another one (see
    // published()).
    virtual void publish(const Announcement& announcement) = 0;
    // Withdraws what was published; nothing when nothing was.
    virtual void withdraw() = 0;

signals:
    // A host was found (or found again, perhaps at another address). key tells
    // one service on one interface from another: the same key again replaces
    // what it had.
    void hostFound(const QString& key, const FoundHost& host);
    void hostGone(const QString& key);
    // The service is on the network under this name: the announcement's, or
    // the one taken instead when the network already had it.
    void published(const QString& name);
};

// Finds nothing and publishes nothing: where no service is given.
class NoDiscovery final : public ServiceDiscovery {
    Q_OBJECT
public:
    using ServiceDiscovery::ServiceDiscovery;
    void browse() override {}
    void publish(const Announcement&) override {}
    void withdraw() override {}
};
