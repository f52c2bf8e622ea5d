#pragma once

#include <QtGlobal>

// Lets a progress display be redrawn at most once per interval, so that drawing
// never limits a transfer's speed. The final state is always drawn by the caller.
class ProgressGate {
public:
    static constexpr qint64 DefaultIntervalMs = 33; // about 30 times a second

    explicit ProgressGate(qint64 intervalMs = DefaultIntervalMs) : m_intervalMs(intervalMs) {}

    // True when a redraw at nowMs is allowed; it then counts as done.
    bool due(qint64 nowMs) {
        if (m_drawn && nowMs - m_lastMs < m_intervalMs)
            return false;
        m_drawn = true;
        m_lastMs = nowMs;
        return true;
    }
    void reset() { m_drawn = false; }

private:
    qint64 m_intervalMs;
    qint64 m_lastMs = 0;
    bool m_drawn = false;
};
