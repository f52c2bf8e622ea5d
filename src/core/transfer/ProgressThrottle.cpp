/*
 * Spaces out calls to the draw callback: drawIfDue() either draws or arms one single-shot timer,
 * and each draw stops that timer.
 */
#include "core/transfer/ProgressThrottle.h"

#include "core/platform/Clock.h"

ProgressThrottle::ProgressThrottle(const Clock& clock, Draw draw, qint64 intervalMs)
    : m_clock(clock), m_draw(std::move(draw)), m_intervalMs(intervalMs) {
    m_late.setSingleShot(true);
    m_late.setInterval(int(intervalMs));
    QObject::connect(&m_late, &QTimer::timeout, &m_late, [this] { drawNow(); });
}

void ProgressThrottle::setInterval(qint64 ms) {
    m_intervalMs = ms;
    m_drawn = false;
    m_late.setInterval(int(ms));
}

void ProgressThrottle::restart() {
    m_drawn = false;
    m_late.stop();
}

void ProgressThrottle::drawIfDue() {
    const qint64 now = m_clock.nowMs();
    if (m_drawn && now - m_lastMs < m_intervalMs) {
        // A running timer is left alone, so the late draw stays one interval after the first early
        // call: at 33 ms, after a draw at 0, calls at 10 and 20 leave it due at 43.
        if (!m_late.isActive())
            m_late.start();
        return;
    }
    m_drawn = true;
    m_lastMs = now;
    drawNow();
}

void ProgressThrottle::drawNow() {
    m_late.stop();
    m_draw(Figures::Current);
}

void ProgressThrottle::drawFinal() {
    m_late.stop();
    m_draw(Figures::Final);
}

void ProgressThrottle::stop() {
    m_late.stop();
}
