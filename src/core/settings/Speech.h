#pragma once

#include "core/platform/Clock.h"
#include "core/settings/Options.h"

#include <QString>
#include <QTimer>

#include <functional>

class SpeechEngine;

// Reads a received chat message aloud. The options are read afresh for every
// message, so a change takes effect at the next one, saved or not. Nothing here
// ever reports a failure: speech that cannot happen stays silent.
//
// Speaking is slower than a peer can type, or send: at most MaxWaiting messages
// wait behind the one being spoken. A newer message pushes out the oldest
// waiting one, so what is read is what came last. The messages pushed out are
// added up and told to the program, at most once in ReportIntervalMs: the
// first one pushed out starts the interval, its end tells all of them, so a
// flood gives one report a second, however many messages it holds.
class Speech {
public:
    using Reader = std::function<SpeechSettings()>;
    // Told how many messages were not read aloud since it was last told.
    using DropReport = std::function<void(int dropped)>;

    // Messages waiting behind the one being spoken, at most.
    static constexpr int MaxWaiting = 3;
    // Only the start of a longer message is read: its first characters, this many.
    static constexpr qsizetype MaxSpokenChars = 2000;
    static constexpr qint64 ReportIntervalMs = 1000;

    // clock: measures the report interval; null for the machine's monotonic clock.
    Speech(SpeechEngine& engine, Reader read, DropReport dropped = {},
           const Clock* clock = nullptr);
    Speech(const Speech&) = delete;
    Speech& operator=(const Speech&) = delete;

    // The text of a message from the peer, without its nickname.
    void messageReceived(const QString& text);

    // Tells the messages not read aloud once their interval is over. Run by a
    // timer of its own; the clock decides, so it may be run at any time.
    void poll();

    // The status line telling that n messages were not read aloud.
    static QString droppedText(int n);

    // The part of text that is read: at most MaxSpokenChars, never half a character.
    static QString spokenPart(const QString& text);

private:
    void dropped(int n);
    void schedule();

    SpeechEngine& m_engine;
    Reader m_read;
    DropReport m_report;
    MonotonicClock m_ownClock;
    const Clock& m_clock;
    int m_unreported = 0;  // messages pushed out and not yet told
    qint64 m_reportAt = 0; // when they are told; meaningful while m_unreported > 0
    QTimer m_timer;
};
