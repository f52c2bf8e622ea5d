#pragma once

#include "core/discovery/ServiceDiscovery.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

class QDBusServiceWatcher;
class QTimer;

// Finding and offering hosts through Avahi's D-Bus interface
// (org.freedesktop.Avahi on the system bus): an EntryGroup publishes, a
// ServiceBrowser finds, Server.ResolveService gives each found service's
// address. Every call is asynchronous. Without a system bus or without Avahi
// nothing is found or published and nothing is said; should Avahi start (or
// start again) later, browsing and the announcement resume.
class AvahiDiscovery final : public ServiceDiscovery {
    Q_OBJECT
public:
    static constexpr char Service[] = "org.freedesktop.Avahi";
    static constexpr char ServerPath[] = "/";
    static constexpr char ServerInterface[] = "org.freedesktop.Avahi.Server";
    static constexpr char EntryGroupInterface[] = "org.freedesktop.Avahi.EntryGroup";
    static constexpr char BrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";
    // How long a resolution may take before the service is left unlisted.
    static constexpr int ResolveTimeoutMs = 10000;
    // Resolutions under way at once; the others wait their turn, oldest first.
    static constexpr int MaxResolving = 4;
    // Services remembered at most. Beyond, one that could not be resolved
    // (or, when none, the one found longest ago) makes room: a flood cannot
    // keep a host that comes later from being resolved.
    static constexpr qsizetype MaxItems = 512;
    // Services listed that are remembered at most, to take them off when
    // Avahi says they went.
    static constexpr qsizetype MaxShown = 4 * MaxItems;
    // After the bus or Avahi refuses a resolution for its limits, resolving
    // pauses this long, twice as long after each refusal in a row, at most
    // MaxBackoffMs; a service is tried at most MaxAttempts times.
    static constexpr int FirstBackoffMs = 200;
    static constexpr int MaxBackoffMs = 5000;
    static constexpr int MaxAttempts = 8;

    explicit AvahiDiscovery(QDBusConnection bus = QDBusConnection::systemBus(),
                            QObject* parent = nullptr);
    ~AvahiDiscovery() override;

    void browse() override;
    void publish(const Announcement& announcement) override;
    void withdraw() override;

    // The entry group's path, once Avahi has made one; for tests.
    QString entryGroupPath() const { return m_groupPath; }

    // "interface|protocol|domain|name": one service as found on one interface
    // and protocol.
    static QString keyOf(int interface, int protocol, const QString& name, const QString& domain);
    // The address as a client connects to it: a link-local IPv6 address gets
    // the name of the interface it was found on ("fe80::1%eth0").
    static QString addressWithScope(const QString& address, int interface);

private slots:
    void browserSignal(const QDBusMessage& message);
    void groupStateChanged(const QDBusMessage& message);

private:
    struct Item {
        int interface = -1;
        int protocol = -1;
        QString name;
        QString domain;
        quint64 generation = 0; // the resolution under way for it
        quint64 foundAt = 0;    // in turns, for the room a new one needs
        int attempts = 0;       // resolutions refused for limits
        bool resolving = false;
        bool waiting = false; // in m_waiting
    };

    void avahiAppeared();
    void avahiGone();
    void startBrowser();
    void handleBrowserSignal(const QDBusMessage& message);
    void itemNew(const QList<QVariant>& args);
    void itemRemove(const QList<QVariant>& args);
    void makeRoom();
    void forget(const QString& key);
    void resolveNext();
    void resolve(const QString& key);
    void resolved(const QString& key, const QDBusMessage& reply);
    void makeGroup();
    void addAndCommit();
    void resetGroup();
    void collided();
    QDBusMessage serverCall(const char* method) const;
    QDBusMessage groupCall(const char* method) const;

    QDBusConnection m_bus;
    QDBusServiceWatcher* m_watcher = nullptr;

    // Browsing.
    bool m_browsing = false;      // browse() was called
    bool m_browserAsked = false;  // ServiceBrowserNew is on its way or done
    QString m_browserPath;        // known once Avahi has answered
    QList<QDBusMessage> m_early;  // browser signals that came before the answer
    QHash<QString, Item> m_items; // by key
    QHash<QString, bool> m_shown; // the keys hostFound() was emitted for
    QList<QString> m_waiting;     // keys to resolve, in turn
    int m_resolving = 0;          // resolutions under way
    QTimer* m_backoff = nullptr;  // resolving pauses while it runs
    int m_backoffMs = FirstBackoffMs;
    quint64 m_turn = 0;
    quint64 m_generation = 0;
    quint64 m_browserGeneration = 0; // answers for an older browser are dropped

    // Publishing.
    std::optional<Announcement> m_wanted; // what should be on the network
    QString m_name;                       // the name used now (another after a collision)
    bool m_groupAsked = false;            // EntryGroupNew is on its way or done
    QString m_groupPath;
    quint64 m_groupGeneration = 0;
    int m_collisions = 0; // names tried since publish()
};
