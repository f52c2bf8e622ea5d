/*
 * Counts milliseconds from construction, so only readings of one object compare.
 */
#include "core/platform/Clock.h"

MonotonicClock::MonotonicClock() {
    m_timer.start();
}

qint64 MonotonicClock::nowMs() const {
    return m_timer.elapsed();
}
