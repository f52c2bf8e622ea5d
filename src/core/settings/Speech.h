#pragma once

#include "core/platform/Clock.h"
#include "core/settings/Options.h"
#include "core/wire/StatusEvent.h"

#include <QLocale>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

class SpeechEngine;

// Reads a received chat message aloud, and, when asked to, who wrote it and the
// main status lines (joins, leaves, connected, disconnected, a file offered, a
// transfer done), all in the same voice and queue. The options are read afresh
// for every message, so a change takes effect at the next one, saved or not.
// Nothing here ever reports a failure: speech that cannot happen stays silent.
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

    // A message from the peer: its nickname and its text.
    void messageReceived(const QString& nick, const QString& text);
    // The rest of a message that came late: read without the nickname.
    void messageContinued(const QString& added);
    // A status line of the transcript: what happened, and the line shown for
    // it. Only the main kinds are read.
    void statusLine(const StatusEvent& event, const QString& line);
    // The peer offers a file (its name as shown), or our file has gone out.
    void fileOffered(const QString& name, qint64 size);
    void fileSent();

    // Ends the message being spoken and drops the waiting ones; the next
    // message is read as usual.
    void stop();

    // Speaks the sample sentence with these settings' voice, speed and output,
    // whether speech is switched on or not. Ends what was being spoken first.
    static void trySample(SpeechEngine& engine, const SpeechSettings& settings);
    // Speaks text at once with these settings' voice, speed and output, whether
    // speech is switched on or not (the user asked for it). Ends what was
    // being spoken first.
    static void sayNow(SpeechEngine& engine, const SpeechSettings& settings, const QString& text);

    // Tells the messages not read aloud once their interval is over. Run by a
    // timer of its own; the clock decides, so it may be run at any time.
    void poll();

    // The part of text that is read: at most MaxSpokenChars, never half a character.
    static QString spokenPart(const QString& text);

    // What is said for a status line of the transcript, chosen by its kind;
    // nothing for the kinds that are not read (waiting, connecting, refusals,
    // failures to connect, the transfers' problems).
    static std::optional<QString> spokenStatus(const StatusEvent& event, const QString& line);

    static QString sampleText();

private:
    // Speaks text with the options of the moment when they allow it: speech
    // on, and for a status line "Read status lines" too.
    enum class Kind { Chat, Status };
    void say(Kind kind, const std::function<QString(const SpeechSettings&)>& text);
    static void give(SpeechEngine& engine, const SpeechSettings& settings, const QString& text);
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

// The engine's voices by language.
namespace SpeechVoices {

// The voice (from 1) whose language is the locale's, its country too where one
// has it ("en-gb" for English in Great Britain, else the first "en"); 0 when
// the engine has none or does not tell its voices' languages.
int forLocale(SpeechEngine& engine, const QLocale& locale);

// The heading a voice of this language is listed under: the language's
// name ("English", "German"), or the code itself where Qt has no name for it;
// empty for an empty code.
QString languageName(const QString& code);

} // namespace SpeechVoices
