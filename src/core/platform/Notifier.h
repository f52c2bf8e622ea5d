#pragma once

#include <QString>

class QWidget;

// Tells the user of something that happened while they looked elsewhere: a
// desktop notification, and the window's taskbar entry asking for attention.
// Nothing is reported: without a notification service nothing is shown.
class Notifier {
public:
    virtual ~Notifier() = default;
    // summary and body are plain text.
    virtual void notify(const QString& summary, const QString& body) = 0;
    virtual void requestAttention(QWidget& window) = 0;
};

// Shows nothing: used where no desktop is given.
class QuietNotifier final : public Notifier {
public:
    void notify(const QString&, const QString&) override {}
    void requestAttention(QWidget&) override {}
};
