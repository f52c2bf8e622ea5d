#include "core/session/LinePacing.h"

#include "core/platform/Clock.h"

#include <algorithm>

LinePacing::LinePacing(Clock& clock, Hooks hooks) : m_clock(clock), m_hooks(std::move(hooks)) {
    // The rest of a backlog is written in the next turn, once the window has
    // answered what the user did meanwhile.
    m_turnTimer.setSingleShot(true);
    m_turnTimer.setInterval(0);
    connect(&m_turnTimer, &QTimer::timeout, this, &LinePacing::turn);
}

void LinePacing::show(const QString& nick, const QString& text, qsizetype keep, bool startsLine) {
    m_showing = Showing{nick, text, keep, 0, startsLine};
}

void LinePacing::scheduleTurn() {
    if (!m_turnTimer.isActive())
        m_turnTimer.start();
}

void LinePacing::clear() {
    m_turnTimer.stop();
    m_backlog.clear();
    m_showing.reset();
    m_waitingForRoom = false;
}

void LinePacing::room() {
    if (!m_waitingForRoom)
        return;
    m_waitingForRoom = false;
    if (backlogged())
        scheduleTurn();
}

void LinePacing::readIfIdle() {
    if (!backlogged())
        m_hooks.readUnread();
}

void LinePacing::turn() {
    // Nothing from the peer is shown before the user has answered about its key.
    if (m_hooks.held())
        return;
    m_waitingForRoom = false;
    emit writesBegin();
    const qint64 start = m_clock.nowMs();
    int lines = 0;
    qsizetype chars = 0;
    // Every turn writes something: a turn whose time was spent before its first
    // item would leave the backlog waiting for ever.
    while (lines < MaxLinesPerTurn && chars < MaxCharsPerTurn &&
           (lines == 0 || m_clock.nowMs() - start < MaxTurnMs)) {
        // What came while the backlog was shown follows it in the same turn,
        // so that the turns fall alike however the peer's bytes were cut.
        readIfIdle();
        if (!backlogged())
            break;
        ++lines;
        if (m_showing) {
            chars += showSlice();
            continue;
        }
        if (m_backlog.front().kind == Finding::Kind::FileData && m_hooks.fileDataWaits &&
            m_hooks.fileDataWaits()) {
            m_waitingForRoom = true;
            break;
        }
        Finding item = std::move(m_backlog.front());
        m_backlog.pop_front();
        chars += item.bytes.size() / 64;
        m_hooks.take(item);
        if (m_hooks.held())
            break;
    }
    emit writesEnd();
    // Bytes that came while the backlog was shown are taken in now, when the
    // turn's budget ran out before it could: the receiver holds them as it would
    // had they come in one piece with the rest, before any box queued meanwhile
    // opens. What they hold is shown in the next turn.
    const bool held = m_hooks.held();
    if (!held)
        readIfIdle();
    if (!held && backlogged() && !m_waitingForRoom)
        scheduleTurn();
}

qsizetype LinePacing::showSlice() {
    Showing& s = *m_showing;
    const qsizetype length = std::min(s.added.size() - s.done, MaxCharsPerTurn / 2);
    // Line breaks cost a paragraph each.
    qsizetype cost = 0;
    qsizetype taken = 0;
    while (taken < length && cost < MaxCharsPerTurn / 2) {
        const QChar ch = s.added.at(s.done + taken);
        cost += (ch == u'\n' || ch == u'\r') ? LineBreakChars : 1;
        ++taken;
    }
    // Never inside a character.
    if (s.done + taken < s.added.size() && taken > 1 &&
        s.added.at(s.done + taken - 1).isHighSurrogate())
        --taken;
    const QString piece = s.added.mid(s.done, taken);
    if (s.startsLine && s.done == 0)
        emit chatLine(s.nick, piece);
    else
        emit chatLineGrown(s.nick, s.keep + s.done, piece);
    s.done += taken;
    if (s.done >= s.added.size()) {
        const Showing done = std::move(s);
        m_showing.reset();
        if (done.startsLine)
            emit chatReceived(done.nick, done.added);
        else
            emit chatContinued(done.nick, done.added);
    }
    return std::max<qsizetype>(cost, 1);
}
