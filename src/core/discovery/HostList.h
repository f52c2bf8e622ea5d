#pragma once

#include "core/discovery/ServiceDiscovery.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>

// The chat hosts found on the local network, as the address box lists them:
// "alice (192.168.1.5)". What the network says is only shown, never trusted: a
// name is made plain (no control, format or bidirectional characters, one
// line, bounded), an address is taken only when it is a numeric address a
// client can connect to, and the list itself is bounded. Choosing an entry
// gives only its address; the conversation that follows is the same as with
// a typed one.
class HostList : public QObject {
    Q_OBJECT
public:
    // A shown name has at most this many characters (DNS-SD allows 63 bytes).
    static constexpr qsizetype MaxNameChars = 63;
    // A shown version has at most this many.
    static constexpr qsizetype MaxVersionChars = 32;
    // Hosts kept at most; beyond, the one resolved longest ago makes room.
    static constexpr qsizetype MaxHosts = 64;
    // Addresses connected to that are remembered at most.
    static constexpr qsizetype MaxConnected = 64;

    struct Entry {
        QString key;           // as the discovery gave it
        QString name;          // safeName() of the found name
        QString address;       // canonical: "192.168.1.5", "fe80::1%eth0"
        quint16 port = 0;      // where the host said it listens
        QString version;       // the TXT record's "version", made plain; may be empty
        bool encrypts = false; // the TXT record says "encrypt=1"
        QString text;          // what the list shows

        bool operator==(const Entry&) const = default;
    };

    // Whether hosts at a loopback address are listed: never on a network;
    // only where every host is on this machine (tests of two windows).
    enum class Loopback { Refused, Listed };

    explicit HostList(QObject* parent = nullptr) : HostList(Loopback::Refused, parent) {}
    explicit HostList(Loopback loopback, QObject* parent = nullptr);

    // Takes what discovery finds from now on.
    void watch(ServiceDiscovery& discovery);

    void found(const QString& key, const FoundHost& host);
    void gone(const QString& key);
    void clear();
    // The user connected to this address: hosts found there are kept before
    // others when the list is full (the most recent MaxConnected addresses).
    void connectedTo(const QString& address);

    // The hosts as listed, in order of name then address; one entry per name
    // and address (a host seen twice the same way, or under names that look
    // alike (NameKey), is listed once).
    QList<Entry> entries() const;
    // The address of the listed entry whose text is exactly text, if any.
    std::optional<QString> addressFor(const QString& text) const;

    // A name from the network as it may be shown: decoded text without control,
    // format (bidirectional controls among them), unassigned or private-use
    // characters, with each run of blanks and line breaks one space, trimmed,
    // and cut to MaxNameChars (the last one "…" when cut).
    static QString safeName(QStringView name, qsizetype maxChars = MaxNameChars);
    // The address as a client connects to it, or nothing when it is not a
    // numeric unicast address of another machine (empty, a name, the
    // unspecified address, 0.0.0.0/8, loopback, multicast, broadcast and the
    // reserved 240.0.0.0/4; an IPv4 address mapped into IPv6 as the address it
    // maps). A link-local IPv6 address keeps its interface.
    static std::optional<QString> safeAddress(const QString& address,
                                              Loopback loopback = Loopback::Refused);
    // What the list shows for a name and an address: "alice (192.168.1.5)", the
    // name between bidirectional isolates when it holds right-to-left text; the
    // address alone when the name is empty.
    static QString display(const QString& safe, const QString& address);

signals:
    void changed();

private:
    bool known(const Entry& entry) const;
    // The entry to drop for a new one when the list is full; end() when the
    // new one is dropped instead.
    QList<Entry>::iterator makeRoomFor(const Entry& entry);

    Loopback m_loopback = Loopback::Refused;
    QList<Entry> m_hosts;                 // in order, as entries() shows them (duplicates kept)
    QHash<QString, quint64> m_resolvedAt; // by key: when each was found, in turns
    quint64 m_turn = 0;
    QStringList m_connected; // canonical, without interface; the latest last
};
