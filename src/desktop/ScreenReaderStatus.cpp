/*
 * Follows one boolean D-Bus property and turns it into a cached value and a signal. The
 * constructor subscribes to changes and then sends a first read; the read's answer and the change
 * signal both end in set(), which drops repeats. Nothing here waits for the bus.
 */
#include "desktop/ScreenReaderStatus.h"

#include "core/platform/Log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

ScreenReaderStatus::ScreenReaderStatus(QDBusConnection bus, QObject* parent)
    : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected())
        return;
    // Subscribed before the first read, so that a change made while the read is under way is heard
    // too.
    m_bus.connect(QString::fromLatin1(Service), QString::fromLatin1(Path),
                  QStringLiteral("org.freedesktop.DBus.Properties"),
                  QStringLiteral("PropertiesChanged"), this,
                  SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
    ask();
}

void ScreenReaderStatus::ask() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QString::fromLatin1(Service), QString::fromLatin1(Path),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QString::fromLatin1(Interface) << QString::fromLatin1(Property);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* call) {
                const QDBusPendingReply<QDBusVariant> reply = *call;
                // Deleted later, since this runs inside the watcher's own signal.
                call->deleteLater();
                // On an error m_running keeps the value it had.
                if (reply.isError()) {
                    qCDebug(lcSpeech) << "no screen reader status:" << reply.error().message();
                    return;
                }
                set(reply.value().variant().toBool());
            });
}

void ScreenReaderStatus::propertiesChanged(const QString& interface, const QVariantMap& changed,
                                           const QStringList& invalidated) {
    if (interface != QLatin1StringView(Interface))
        return;
    const auto found = changed.constFind(QString::fromLatin1(Property));
    // The signal carries either the new value or just the property's name as invalidated; in the
    // second case the value has to be read again.
    if (found != changed.constEnd())
        set(found->toBool());
    else if (invalidated.contains(QString::fromLatin1(Property)))
        ask();
}

void ScreenReaderStatus::set(bool running) {
    if (running == m_running)
        return;
    m_running = running;
    emit changed(running);
}
