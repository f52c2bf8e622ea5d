#pragma once

#include "core/platform/Notifier.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <optional>

// Desktop notifications through the freedesktop notification service on the
// session bus (org.freedesktop.Notifications), and the taskbar's attention
// request through the window system. Every call is asynchronous; without a
// session bus or a notification service nothing is shown and nothing is said.
// A new notification replaces the one before it, so that a burst of messages
// leaves one bubble with the latest.
class DesktopNotifier final : public QObject, public Notifier {
    Q_OBJECT
public:
    static constexpr char Service[] = "org.freedesktop.Notifications";
    static constexpr char Path[] = "/org/freedesktop/Notifications";
    static constexpr char Interface[] = "org.freedesktop.Notifications";
    // The program as the notification names it.
    static constexpr char AppName[] = "Korvel Chat";
    // The name of the installed icon and desktop entry.
    static constexpr char IconName[] = "korvelchat";
    // How long the service has to say what it reads. The question is asked
    // once, without waiting: until the answer the body is escaped, and so it
    // stays when none comes in time.
    static constexpr int CapabilitiesTimeoutMs = 2000;

    explicit DesktopNotifier(QDBusConnection bus = QDBusConnection::sessionBus(),
                             QObject* parent = nullptr,
                             int capabilitiesTimeoutMs = CapabilitiesTimeoutMs);
    ~DesktopNotifier() override;

    void notify(const QString& summary, const QString& body) override;
    void requestAttention(QWidget& window) override;

    // Whether the service reads markup in the body; unknown until it has said.
    std::optional<bool> serviceReadsMarkup() const { return m_markup; }
    // The number the service gave the last notification shown; 0 before.
    uint shownId() const { return m_lastId; }

    // The body as sent: escaped when the service reads markup in it ("&", "<",
    // ">" and '"' as entities; an apostrophe is no markup in a body, and
    // several services do not know its entities), as it is otherwise.
    static QString bodyText(const QString& plain, bool serviceReadsMarkup);

private:
    QDBusConnection m_bus;
    // Most services read markup in the body; until the service has said what it
    // does, the body is escaped, so that the peer's text is never taken as markup.
    std::optional<bool> m_markup;
    uint m_lastId = 0;
};
