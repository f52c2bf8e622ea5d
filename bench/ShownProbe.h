#pragma once

// Notes the moment the first widget of the program is painted, prints it as
// "shown=<ns>" (nanoseconds of the system-wide monotonic clock), and ends the
// program once the paint is done.

#include <QApplication>
#include <QEvent>
#include <QObject>

#include <chrono>
#include <cstdio>

class ShownProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!m_seen && event->type() == QEvent::Paint && watched->isWidgetType()) {
            m_seen = true;
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count();
            std::printf("shown=%lld\n", static_cast<long long>(ns));
            std::fflush(stdout);
            QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};
