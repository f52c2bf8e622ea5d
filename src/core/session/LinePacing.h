#pragma once

#include "core/session/Finding.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <deque>
#include <functional>
#include <optional>

class Clock;

// The pacing of what the peer sends: findings wait in order, and one turn of
// the event loop takes and writes at most so much of them (MaxLinesPerTurn,
// MaxCharsPerTurn, MaxTurnMs); a long chat text is written a slice at a time.
// The rest waits for the next turn, and the stream is not read meanwhile, so
// that its bounded buffer holds the peer back.
class LinePacing : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxLinesPerTurn = 400;
    static constexpr qsizetype MaxCharsPerTurn = 16384;
    static constexpr qint64 MaxTurnMs = 25;
    // What a line break costs in MaxCharsPerTurn: it makes a paragraph.
    static constexpr qsizetype LineBreakChars = 32;

    // What a turn asks of the session around it.
    struct Hooks {
        std::function<void(Finding&)> take; // one finding, in its turn
        std::function<bool()> held;         // nothing is shown now (a key awaits the user)
        std::function<void()> readUnread;   // reads the bytes that waited unread, if any
        // Whether the accepted file's data is to wait: whoever writes it has
        // as much waiting as it may. What follows it waits with it, and the
        // stream's bounded buffer holds the peer back, until room().
        std::function<bool()> fileDataWaits;
    };
    LinePacing(Clock& clock, Hooks hooks);

    // A finding waits its turn, after (push) or before (pushFront) the rest.
    void push(Finding finding) { m_backlog.push_back(std::move(finding)); }
    void pushFront(Finding finding) { m_backlog.push_front(std::move(finding)); }
    // Writes a chat text, from its first slice in this turn on.
    void show(const QString& nick, const QString& text, qsizetype keep, bool startsLine);
    // The next turn writes what waits.
    void scheduleTurn();
    // One turn: what waits is taken and written within the turn's bounds.
    void turn();
    // Forgets what waits.
    void clear();
    // Whoever writes the file's data has room again: what waited goes on.
    void room();

    bool backlogged() const { return !m_backlog.empty() || m_showing.has_value(); }

signals:
    // The writes of one turn come between writesBegin() and writesEnd().
    void writesBegin();
    void writesEnd();
    void chatLine(const QString& nick, const QString& text);
    void chatLineGrown(const QString& nick, qsizetype keep, const QString& added);
    void chatReceived(const QString& nick, const QString& text);
    void chatContinued(const QString& nick, const QString& added);

private:
    // A chat text being written a slice at a time.
    struct Showing {
        QString nick;
        QString added;
        qsizetype keep = 0; // characters of the line that stay (for a continuation)
        qsizetype done = 0;
        bool startsLine = true;
    };
    qsizetype showSlice();
    void readIfIdle();

    Clock& m_clock;
    Hooks m_hooks;
    QTimer m_turnTimer;
    std::deque<Finding> m_backlog;
    std::optional<Showing> m_showing;
    bool m_waitingForRoom = false; // file data waits for room()
};
