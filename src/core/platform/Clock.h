#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

// A monotonic clock in milliseconds. Rates and quiet times are measured with it,
// never with the time of day (which jumps and wraps at midnight).
class Clock {
public:
    virtual ~Clock() = default;
    virtual qint64 nowMs() const = 0;
};

class MonotonicClock final : public Clock {
public:
    MonotonicClock();
    qint64 nowMs() const override;

private:
    QElapsedTimer m_timer;
};
