#pragma once

#include "core/discovery/ServiceDiscovery.h"

#include <QList>
#include <QString>

#include <optional>

// A discovery the test drives: it records what is published and withdrawn,
// and finds what the test says it finds.
class FakeDiscovery final : public ServiceDiscovery {
    Q_OBJECT
public:
    int browses = 0;
    int withdrawals = 0;
    QList<Announcement> publications;
    std::optional<Announcement> published_; // on the network now

    void browse() override { ++browses; }
    void publish(const Announcement& announcement) override {
        publications.append(announcement);
        published_ = announcement;
    }
    void withdraw() override {
        ++withdrawals;
        published_.reset();
    }

    void find(const QString& key, const QString& name, const QString& address,
              QList<QByteArray> txt = {"version=0.1.0", "encrypt=0"}, quint16 port = 1300) {
        emit hostFound(key, FoundHost{name, address, port, std::move(txt)});
    }
    void lose(const QString& key) { emit hostGone(key); }
    // The network took another name than the one asked for.
    void publishedAs(const QString& name) { emit published(name); }
};
