#pragma once

#include <QTimer>
#include <QtGlobal>

#include <functional>

class Clock;

// Draws a transfer's progress at most once per interval, so that drawing never
// limits the transfer's speed, yet never leaves old figures standing: a draw
// that is not yet due happens a moment later, once, and the final state is
// always drawn at once. The interval is measured with the injected clock; one
// single-shot timer makes the later draw.
class ProgressThrottle {
public:
    static constexpr qint64 DefaultIntervalMs = 33; // about 30 times a second

    // What a draw shows: the figures as they stand, or the transfer's end.
    enum class Figures { Current, Final };
    using Draw = std::function<void(Figures)>;

    ProgressThrottle(const Clock& clock, Draw draw, qint64 intervalMs = DefaultIntervalMs);
    ProgressThrottle(const ProgressThrottle&) = delete;
    ProgressThrottle& operator=(const ProgressThrottle&) = delete;

    // A new interval; the next drawIfDue() draws at once.
    void setInterval(qint64 ms);
    // A new transfer: the next drawIfDue() draws at once, and a later draw
    // still waiting from before is cancelled.
    void restart();

    // Draws the current figures if an interval has passed since the last draw
    // made here (or none was made since restart()); otherwise they are drawn an
    // interval from now, so that a pause in the transfer shows where it stands.
    void drawIfDue();
    // Draws the current figures now; a later draw waiting is cancelled.
    void drawNow();
    // Draws the final state now, however recently the last draw was made; a
    // later draw waiting is cancelled.
    void drawFinal();
    // The transfer ended without a final state: a later draw waiting is cancelled.
    void stop();

    // Whether a later draw is waiting.
    bool pending() const { return m_late.isActive(); }

private:
    const Clock& m_clock;
    Draw m_draw;
    qint64 m_intervalMs;
    qint64 m_lastMs = 0;
    bool m_drawn = false; // a drawIfDue() has drawn since restart()
    QTimer m_late;
};
