#pragma once

#include <QDBusConnection>
#include <QDBusVariant>
#include <QObject>
#include <QString>
#include <QVariantMap>

// Whether a screen reader runs, as the desktop tells it: the property
// ScreenReaderEnabled of org.a11y.Status, on the accessibility broker's object
// on the session bus (org.a11y.Bus). Asked once without waiting, then kept up
// to date from the property's change signal. Without a session bus or a
// broker it stays false.
class ScreenReaderStatus final : public QObject {
    Q_OBJECT
public:
    static constexpr char Service[] = "org.a11y.Bus";
    static constexpr char Path[] = "/org/a11y/bus";
    static constexpr char Interface[] = "org.a11y.Status";
    static constexpr char Property[] = "ScreenReaderEnabled";

    explicit ScreenReaderStatus(QDBusConnection bus = QDBusConnection::sessionBus(),
                                QObject* parent = nullptr);

    bool running() const { return m_running; }

signals:
    void changed(bool running);

private slots:
    void propertiesChanged(const QString& interface, const QVariantMap& changed,
                           const QStringList& invalidated);

private:
    void set(bool running);
    void ask();

    QDBusConnection m_bus;
    bool m_running = false;
};
