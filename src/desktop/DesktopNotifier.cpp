/*
 * Talks to the notification service through asynchronous D-Bus calls. The constructor asks once
 * for the service's capabilities, and the reply, handled later in the event loop, sets m_markup.
 * notify() reads m_markup to decide on escaping and sends m_lastId as the notification to replace;
 * a valid reply stores the number for the next call.
 */
#include "desktop/DesktopNotifier.h"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

namespace {

QDBusMessage call(const char* method) {
    return QDBusMessage::createMethodCall(
        QLatin1StringView(DesktopNotifier::Service), QLatin1StringView(DesktopNotifier::Path),
        QLatin1StringView(DesktopNotifier::Interface), QLatin1StringView(method));
}

} // namespace

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject* parent, int capabilitiesTimeoutMs)
    : QObject(parent), m_bus(std::move(bus)) {
    if (!m_bus.isConnected())
        return;
    // Parented to this, so a notifier destroyed before the answer takes the watcher with it.
    auto* watcher = new QDBusPendingCallWatcher(
        m_bus.asyncCall(call("GetCapabilities"), capabilitiesTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<QStringList> reply = *finished;
                // An error, a timeout or a reply of another type is not valid and leaves m_markup
                // unset.
                if (reply.isValid())
                    m_markup = reply.value().contains(QLatin1StringView("body-markup"));
                finished->deleteLater();
            });
}

DesktopNotifier::~DesktopNotifier() = default;

QString DesktopNotifier::bodyText(const QString& plain, bool serviceReadsMarkup) {
    return serviceReadsMarkup ? plain.toHtmlEscaped() : plain;
}

void DesktopNotifier::notify(const QString& summary, const QString& body) {
    if (!m_bus.isConnected())
        return;
    QDBusMessage message = call("Notify");
    QVariantMap hints;
    hints.insert(QStringLiteral("desktop-entry"), QLatin1StringView(IconName));
    hints.insert(QStringLiteral("category"), QStringLiteral("im.received"));
    // A uchar goes out as a D-Bus byte; a plain int would be sent as a 32-bit integer.
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(1))); // normal
    // Order and types make up the method's signature. A replaced number of 0 asks for a new
    // notification, and -1 leaves the display time to the service.
    message << QString::fromLatin1(AppName) << m_lastId << QString::fromLatin1(IconName) << summary
            << bodyText(body, m_markup.value_or(true)) << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this](QDBusPendingCallWatcher* finished) {
                const QDBusPendingReply<uint> reply = *finished;
                if (reply.isValid())
                    m_lastId = reply.value();
                finished->deleteLater();
            });
}

void DesktopNotifier::requestAttention(QWidget& window) {
    // Until the window is activated again.
    QApplication::alert(&window, 0);
}
