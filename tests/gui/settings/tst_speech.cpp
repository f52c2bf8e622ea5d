/*
 * Checks when and how Speech hands text to a speech engine, using a recording engine in place of a
 * real one, and compares the recorded calls with expected lists such as "select 2", "speed 150",
 * "speak hello there". Some tests drive a Speech object directly. Those about backlog and drop
 * reports use SlowSpeech, where both the end of speaking and the clock are under the test's
 * control. The others connect two chat windows, type in one and look at the engine of the other,
 * so the path runs from the settings through the connection and the transcript to the engine.
 * Since messages cross that connection asynchronously, these tests wait for a line or a call
 * before checking anything that depends on it.
 */
#include "core/platform/Log.h"
#include "core/settings/Speech.h"
#include "support/ChatWindows.h"
#include "support/ManualClock.h"
#include "support/RecordingSpeech.h"
#include "support/TraceCapture.h"

#include "text/StatusText.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QList>
#include <QMenu>
#include <QPair>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

namespace {

// The voices each copy's recording speech engine offers.
const QStringList kVoices = {QStringLiteral("Alpha"), QStringLiteral("Beta"),
                             QStringLiteral("Gamma")};

// Settings lines for a window that reads messages aloud. Beta is at index 1 of kVoices and the
// engine is told index plus one, so a window with these lines records "select 2" and "speed 150"
// before each text. They leave out the writer's name and the status line options, which the tests
// then expect to be off.
const QStringList kSpeechOn = {QStringLiteral("TTSOn=1"), QStringLiteral("TTSVoice=Beta"),
                               QStringLiteral("TTSSpeed=150")};

// Gives each message a different text, so that the contents of the queue show exactly which
// messages survived and in what order.
QString numbered(int i) {
    return QStringLiteral("message %1").arg(i);
}

// The fields are, in order: speech on, voice index counted from 0 (-1 for none), speed, say who
// wrote, read status lines, output device. A plain function fits here because Speech takes
// something to call for the options, not a fixed copy of them.
SpeechSettings speechOn() {
    return {true, 0, 110, false, false, {}};
}

// Speech on a slow engine, whose speaking ends only when the test says, with
// a clock the test moves; every report of messages not read is kept with the
// time it was made.
struct SlowSpeech {
    // The order of these members matters: they are built from top to bottom and destroyed in
    // reverse. Speech is given the engine, the clock and a callback that appends to the reports,
    // so it has to come last, to start after them and end before them.
    RecordingSpeech engine;
    ManualClock clock;
    QList<QPair<qint64, int>> reports; // (time, messages not read)
    Speech speech;

    // The callback is bound to this object's address, so a SlowSpeech must stay where it was
    // built. The engine is made slow only in the body, which is early enough because no message
    // can arrive before the constructor ends.
    SlowSpeech() : speech(engine, speechOn, std::bind_front(&SlowSpeech::report, this), &clock) {
        engine.slow = true;
    }
    void report(int n) { reports.append({clock.now, n}); }
    // Sums the counts over all reports, for comparison with the engine's own count of dropped
    // messages. A drop told twice or left out makes the two differ.
    int reported() const {
        int sum = 0;
        for (const auto& report : reports)
            sum += report.second;
        return sum;
    }
};

} // namespace

// Qt Test runs the private slots in the order declared here, and a slot ending in _data supplies
// the rows for the slot of the same name without that ending. The tests build their own engines
// and windows, so none relies on what an earlier one left behind.
class TestSpeech : public QObject {
    Q_OBJECT
private slots:
    void stepsInOrderWithTheOptionsOfTheMoment();
    void switchedOffCallsNothing();

    void floodKeepsTheNewestWaiting();
    void dropsAreToldAtMostOnceAnInterval();
    void dropsAreToldByTheTimer();
    void drainedQueueSpeaksTheNext();
    void droppedText_data();
    void droppedText();
    void longMessageIsCut_data();
    void longMessageIsCut();
    void traceTellsDropsNeverTheText();

    void receivedMessageIsSpoken_data();
    void receivedMessageIsSpoken();
    void switchOffInTheFileKeepsItSilent();
    void ownMessagesAreNotSpoken();
    void statusLinesAreNotSpoken();
    void unsavedOptionsApplyUntilCancel();

    void whatIsSpokenForEachOption_data();
    void whatIsSpokenForEachOption();
    void spokenStatus_data();
    void spokenStatus();
    void stopEndsTheMessageAndDropsTheWaiting();
    void escapeAndTheViewMenuStopSpeaking_data();
    void escapeAndTheViewMenuStopSpeaking();
    void joinsLeavesAndFilesAreReadWhenAsked();

private:
    // A host on a free port and a client connected to it; the host has shown the join.
    void connectPair(std::unique_ptr<ChatWindow>& host, std::unique_ptr<ChatWindow>& client,
                     const QStringList& hostSettings, const QStringList& clientSettings,
                     const QString& hostNick = QStringLiteral("Hostess"));
};

void TestSpeech::connectPair(std::unique_ptr<ChatWindow>& host, std::unique_ptr<ChatWindow>& client,
                             const QStringList& hostSettings, const QStringList& clientSettings,
                             const QString& hostNick) {
    // Passing port 0 lets the system choose a port, which is known only after host() has begun to
    // listen. That is why the client, which needs the number, is built afterwards.
    host = std::make_unique<ChatWindow>(hostNick, 0, hostSettings, kVoices);
    host->host();
    const quint16 port = host->listeningPort();
    QVERIFY(port != 0);
    client = std::make_unique<ChatWindow>(QStringLiteral("Guest"), port, clientSettings, kVoices);
    client->connectTo();
    // Waiting for the join line gives the callers a settled start on the host's side. The client
    // may still be about to show its own "*** Connected", so a test that depends on that line has
    // to wait for it separately.
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has joined the chat."));
}

void TestSpeech::stepsInOrderWithTheOptionsOfTheMoment() {
    RecordingSpeech engine;
    SpeechSettings current{true, 1, 150, false, false, {}};
    int reads = 0;
    // Counts how often the options are asked for and returns whatever the variable holds at that
    // moment, so a change made between two messages must show up in the second.
    Speech speech(engine, [&] {
        ++reads;
        return current;
    });

    speech.messageReceived(QString(), QStringLiteral("first"));
    // Unchanged options are still sent again, before each text.
    speech.messageReceived(QString(), QStringLiteral("again"));
    // With no voice chosen the index is -1, and adding one gives "select 0". The call is still
    // made, so a voice selected for an earlier message does not stay in force.
    current = {true, -1, 20, false, false, {}};
    speech.messageReceived(QString(), QStringLiteral("no voice chosen"));
    QCOMPARE(engine.calls,
             (QStringList{"select 2", "speed 150", "speak first", "select 2", "speed 150",
                          "speak again", "select 0", "speed 20", "speak no voice chosen"}));
    QCOMPARE(reads, 3); // read afresh for every message
}

// Both Speech objects share one engine, so a single empty call list proves that neither of them
// selected a voice, set a speed or spoke.
void TestSpeech::switchedOffCallsNothing() {
    RecordingSpeech engine;
    Speech off(engine, [] { return SpeechSettings{false, 2, 90, false, false, {}}; });
    off.messageReceived(QString(), QStringLiteral("quiet"));
    Speech unreadable(engine, {}); // no way to read the options: nothing is spoken
    unreadable.messageReceived(QString(), QStringLiteral("quiet"));
    QCOMPARE(engine.calls, QStringList());
}

void TestSpeech::floodKeepsTheNewestWaiting() {
    SlowSpeech slow;
    const int flood = 200000;
    for (int i = 0; i < flood; ++i) {
        slow.speech.messageReceived(QString(), numbered(i));
        // The bound is checked after every message, not just at the end, because a queue that grew
        // during the flood and was trimmed later would pass a final check.
        QVERIFY(slow.engine.waiting() <= Speech::MaxWaiting);
    }
    // The first is still being spoken; the last three wait; all between were dropped.
    QCOMPARE(slow.engine.speaking.value_or(QString()), numbered(0));
    // The oldest waiting message gives way to the newest. With 200000 messages, number 0 is being
    // spoken and 199997 to 199999 wait.
    QCOMPARE(slow.engine.queue,
             (QStringList{numbered(flood - 3), numbered(flood - 2), numbered(flood - 1)}));
    // One message is spoken and three wait, so 200000 - 1 - 3 = 199996 were dropped.
    QCOMPARE(slow.engine.dropped, flood - 1 - Speech::MaxWaiting);

    // The clock did not move: nothing is told before the interval is over, and
    // then all of it at once.
    QVERIFY(slow.reports.isEmpty());
    // Stops one millisecond short of the interval and then moves by one more, which pins the
    // boundary: a report is due when the full interval has passed, not only after it.
    slow.clock.now += Speech::ReportIntervalMs - 1;
    slow.speech.poll();
    QVERIFY(slow.reports.isEmpty());
    slow.clock.now += 1;
    slow.speech.poll();
    QCOMPARE(slow.reports.size(), 1);
    QCOMPARE(slow.reports.first().second, slow.engine.dropped);
    // Much later, with nothing new dropped, a poll must add no second report. This shows that the
    // pending count is cleared once told and that no report of zero is made.
    slow.clock.now += 10 * Speech::ReportIntervalMs;
    slow.speech.poll();
    QCOMPARE(slow.reports.size(), 1);
}

void TestSpeech::dropsAreToldAtMostOnceAnInterval() {
    // A flood that lasts 20 seconds, one message a millisecond, keeps this thread
    // busy: reports go out between messages.
    SlowSpeech slow;
    const qint64 start = slow.clock.now;
    const int flood = 20000;
    for (int i = 0; i < flood; ++i) {
        slow.speech.messageReceived(QString(), numbered(i));
        ++slow.clock.now;
    }
    // The number of whole intervals that the flood covers. One report fewer is accepted because
    // the first drop comes only with message 4, once 0 is being spoken and 1 to 3 wait, so the
    // first interval need not begin with the flood.
    const qint64 seconds = (slow.clock.now - start) / Speech::ReportIntervalMs;
    QVERIFY2(slow.reports.size() >= seconds - 1 && slow.reports.size() <= seconds,
             qPrintable(QString::number(slow.reports.size())));
    // The count alone would allow two reports close together and a long gap elsewhere, so the
    // distance between neighbours is checked as well.
    for (qsizetype k = 1; k < slow.reports.size(); ++k)
        QVERIFY(slow.reports.at(k).first - slow.reports.at(k - 1).first >=
                Speech::ReportIntervalMs);
    // The rest is told once its interval is over; every drop is told once.
    slow.clock.now += Speech::ReportIntervalMs;
    // Drops made since the last report are still pending when the flood ends. This poll brings
    // them out, and only then can the sum equal the engine's count.
    slow.speech.poll();
    QCOMPARE(slow.reported(), slow.engine.dropped);
    QCOMPARE(slow.engine.dropped, flood - 1 - Speech::MaxWaiting);
}

void TestSpeech::dropsAreToldByTheTimer() {
    SlowSpeech slow;
    for (int i = 0; i < 10; ++i)
        slow.speech.messageReceived(QString(), numbered(i));
    // The clock is moved before the event loop gets to run. When the timer fires, in real time, it
    // finds the interval already over on the test's clock and reports the six drops, 10 - 1 - 3.
    slow.clock.now += Speech::ReportIntervalMs;
    // No further message and no poll: the timer tells them.
    QTRY_COMPARE_WITH_TIMEOUT(slow.reports.size(), 1, 30000);
    QCOMPARE(slow.reports.first().second, 10 - 1 - Speech::MaxWaiting);
}

// Follows the queue from full to empty and back. Of the messages 0 to 5, number 0 is spoken, 1 to
// 3 wait, then 4 pushes out 1 and 5 pushes out 2, which leaves 3, 4 and 5 waiting and two drops to
// report.
void TestSpeech::drainedQueueSpeaksTheNext() {
    SlowSpeech slow;
    for (int i = 0; i < 6; ++i)
        slow.speech.messageReceived(QString(), numbered(i));
    QCOMPARE(slow.engine.queue, (QStringList{numbered(3), numbered(4), numbered(5)}));
    // Each finished message must start the oldest one waiting, so 3, 4 and 5 are spoken in the
    // order they came, with no further call from the test.
    for (int i = 3; i < 6; ++i) {
        slow.engine.finishSpeaking();
        QCOMPARE(slow.engine.speaking.value_or(QString()), numbered(i));
    }
    slow.engine.finishSpeaking();
    QVERIFY(!slow.engine.speaking);

    slow.clock.now += Speech::ReportIntervalMs;
    slow.speech.poll();
    QCOMPARE(slow.reports.size(), 1);
    QCOMPARE(slow.reports.first().second, 2);

    // Room again: the next messages are spoken and wait, none is dropped.
    slow.speech.messageReceived(QString(), QStringLiteral("after"));
    QCOMPARE(slow.engine.speaking.value_or(QString()), QStringLiteral("after"));
    // Fills the queue exactly to its limit behind "after". This guards against an off-by-one that
    // would drop a message while there is still room, so the count of drops stays at two.
    for (int i = 0; i < Speech::MaxWaiting; ++i)
        slow.speech.messageReceived(QString(), numbered(i));
    QCOMPARE(slow.engine.waiting(), Speech::MaxWaiting);
    slow.clock.now += 10 * Speech::ReportIntervalMs;
    slow.speech.poll();
    QCOMPARE(slow.reports.size(), 1);
    QCOMPARE(slow.engine.dropped, 2);
}

// The expected texts begin with a line break and "*** ", as the transcript shows a status line.
// One message takes "was", any larger number "were".
void TestSpeech::droppedText_data() {
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("text");
    QTest::newRow("one") << 1 << QStringLiteral("\r\n*** 1 message was not read aloud");
    QTest::newRow("two") << 2 << QStringLiteral("\r\n*** 2 messages were not read aloud");
    QTest::newRow("a flood") << 199996
                             << QStringLiteral("\r\n*** 199996 messages were not read aloud");
}

void TestSpeech::droppedText() {
    QFETCH(int, n);
    QFETCH(QString, text);
    QCOMPARE(StatusText::line({StatusEvent::Kind::NotReadAloud, {}, {}, n}), text);
}

void TestSpeech::longMessageIsCut_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("spoken");
    // Repeating a five-character word as many times as the limit has characters gives five times
    // the length needed, so the cut below always has enough text.
    const QString words = QStringLiteral("word ").repeated(Speech::MaxSpokenChars);
    const QString limit = words.left(Speech::MaxSpokenChars);
    QTest::newRow("at the limit: whole") << limit << limit;
    QTest::newRow("one more: cut") << limit + QStringLiteral("x") << limit;
    // 8 characters times 128 * 1024 make 1048576. The expected start is built from whole groups of
    // eight, which equals the cut only while MaxSpokenChars is a multiple of 8.
    QTest::newRow("1 MiB: its start")
        << QStringLiteral("abcdefgh").repeated(128 * 1024)
        << QStringLiteral("abcdefgh").repeated(Speech::MaxSpokenChars / 8);
    // U+1F600 is two UTF-16 units, here the last of the limit and the one after.
    const QString pair = QString::fromUcs4(U"\U0001F600");
    // The first half of the pair would be the last unit allowed and the second half the first one
    // cut off. Keeping only the first half would leave invalid text, so the cut moves back one
    // unit and MaxSpokenChars - 1 units are spoken.
    QTest::newRow("pair at the cut kept whole or not at all")
        << limit.left(Speech::MaxSpokenChars - 1) + pair + QStringLiteral("tail")
        << limit.left(Speech::MaxSpokenChars - 1);
}

void TestSpeech::longMessageIsCut() {
    QFETCH(QString, text);
    QFETCH(QString, spoken);
    RecordingSpeech engine;
    Speech speech(engine, speechOn);
    speech.messageReceived(QString(), text);
    QCOMPARE(engine.calls.last(), QStringLiteral("speak ") + spoken);
}

// The trace may tell how long messages were and what became of them, but must not contain what
// people wrote. The texts are therefore easy to recognise, and the whole captured trace is
// searched for them at the end.
void TestSpeech::traceTellsDropsNeverTheText() {
    TraceCapture trace(lcSpeech());
    const auto secret = [](int i) {
        return QStringLiteral("pass phrase MarbleOtter%1").arg(i);
    };
    {
        RecordingSpeech engine;
        Speech off(engine, [] { return SpeechSettings{false, 2, 90, false, false, {}}; });
        off.messageReceived(QString(), secret(0));
    }
    QVERIFY(!trace.lineWith(QStringLiteral("not read aloud: speech is off")).isEmpty());

    SlowSpeech slow;
    // Message 1 is spoken, 2 to 4 wait, then 5 pushes out 2 and 6 pushes out 3. So six lines say
    // "given to the engine", including those for messages dropped later, and two say "pushed out".
    for (int i = 1; i <= 6; ++i)
        slow.speech.messageReceived(QString(), secret(i));
    slow.clock.now += Speech::ReportIntervalMs;
    slow.speech.poll();
    QCOMPARE(slow.reports.size(), 1);
    // How long each message was and what became of it, from the first given
    // to the engine to the two pushed out and the report of them.
    QVERIFY(!trace
                 .lineWith(QStringLiteral("message of %1 characters given to the engine")
                               .arg(secret(1).size()))
                 .isEmpty());
    QCOMPARE(trace.lines().filter(QStringLiteral("given to the engine")).size(), 6);
    QCOMPARE(trace.lines().filter(QStringLiteral("1 waiting message(s) pushed out")).size(), 2);
    QVERIFY(!trace.lineWith(QStringLiteral("2 message(s) not read aloud, told")).isEmpty());
    // The two halves of the phrase are looked for separately, so a message that was logged only in
    // part would be noticed too.
    const QString all = trace.lines().join(u'\n');
    QVERIFY2(!all.contains(QStringLiteral("MarbleOtter")), qPrintable(all));
    QVERIFY(!all.contains(QStringLiteral("pass phrase")));
}

void TestSpeech::receivedMessageIsSpoken_data() {
    QTest::addColumn<QString>("hostNick");
    QTest::addColumn<QStringList>("clientSettings");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("plain text") << QStringLiteral("Hostess") << kSpeechOn
                                << QStringLiteral("hello there")
                                << QStringList{"select 2", "speed 150", "speak hello there"};
    QTest::newRow("colons in the text")
        << QStringLiteral("Hostess") << kSpeechOn << QStringLiteral("time: 10:30 sharp:")
        << QStringList{"select 2", "speed 150", "speak time: 10:30 sharp:"};
    // The nickname ends at the first colon: the rest of it is spoken with the text.
    QTest::newRow("colon in the nickname")
        << QStringLiteral("Ho:st") << kSpeechOn << QStringLiteral("hi")
        << QStringList{"select 2", "speed 150", "speak st:hi"};
    QTest::newRow("tags typed in the text")
        << QStringLiteral("Hostess") << kSpeechOn << QStringLiteral("say [LEAVE] or [JOIN] x")
        << QStringList{"select 2", "speed 150", "speak say [LEAVE] or [JOIN] x"};
    // An empty message still goes through all three steps, so the engine is asked to speak an
    // empty text and the last call is "speak " with nothing after it.
    QTest::newRow("empty text") << QStringLiteral("Hostess") << kSpeechOn << QString()
                                << QStringList{"select 2", "speed 150", "speak "};
    // A stored voice is looked up by name among those the engine offers. Zed Voice is not in
    // kVoices, which counts as no voice chosen and gives "select 0", while the stored speed of 35
    // is still used.
    QTest::newRow("stored voice unknown: nothing selected")
        << QStringLiteral("Hostess") << QStringList{"TTSOn=1", "TTSVoice=Zed Voice", "TTSSpeed=35"}
        << QStringLiteral("ok") << QStringList{"select 0", "speed 35", "speak ok"};
    // Without a stored speed 110 is used. Gamma, at index 2, gives "select 3".
    QTest::newRow("no speed stored")
        << QStringLiteral("Hostess") << QStringList{"TTSOn=1", "TTSVoice=Gamma"}
        << QStringLiteral("ok") << QStringList{"select 3", "speed 110", "speak ok"};
}

void TestSpeech::receivedMessageIsSpoken() {
    QFETCH(QString, hostNick);
    QFETCH(QStringList, clientSettings);
    QFETCH(QString, typed);
    QFETCH(QStringList, calls);
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, {}, clientSettings, hostNick);
    // Connecting has already put status lines in the transcript, and none of them may have reached
    // the engine. It also means the list compared below belongs to the typed message alone.
    QVERIFY(client->speech.calls.isEmpty());

    host->say(typed);
    QTRY_COMPARE(client->speech.calls, calls);
    // Spoken once the line is in the transcript.
    QVERIFY(client->lines().last().endsWith(typed));
}

void TestSpeech::switchOffInTheFileKeepsItSilent() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, {},
                {QStringLiteral("TTSOn=0"), QStringLiteral("TTSVoice=Beta"),
                 QStringLiteral("TTSSpeed=150")});
    host->say(QStringLiteral("not aloud"));
    // The line has to arrive first: until then the call list would be empty whether or not speech
    // was off, and the next check would prove nothing.
    QTRY_COMPARE(client->lines().last(), QStringLiteral("Hostess:\tnot aloud"));
    QCOMPARE(client->speech.calls, QStringList());
}

void TestSpeech::ownMessagesAreNotSpoken() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, kSpeechOn, kSpeechOn);
    host->say(QStringLiteral("mine"));
    QTRY_COMPARE(client->lines().last(), QStringLiteral("Hostess:\tmine"));
    client->say(QStringLiteral("yours"));
    QTRY_COMPARE(host->lines().last(), QStringLiteral("Guest:\tyours"));
    // Each side spoke the other's message only.
    QCOMPARE(host->speech.calls, (QStringList{"select 2", "speed 150", "speak yours"}));
    QCOMPARE(client->speech.calls, (QStringList{"select 2", "speed 150", "speak mine"}));
}

void TestSpeech::statusLinesAreNotSpoken() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, kSpeechOn, kSpeechOn);
    // connectPair waits only for the host's line. Without this wait the click below could come
    // before the client has shown that it is connected, and the button would not be tested as the
    // way to leave.
    QTRY_COMPARE(client->lines().last(), QStringLiteral("*** Connected"));
    client->click("cmdConnect"); // leaves
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has left the chat."));
    QCOMPARE(client->lines().last(), QStringLiteral("*** Disconnected"));
    QCOMPARE(host->speech.calls, QStringList());
    QCOMPARE(client->speech.calls, QStringList());
}

void TestSpeech::unsavedOptionsApplyUntilCancel() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, {}, kSpeechOn);

    // Changed in the options window and not saved: the next message uses them.
    client->config->show();
    // Index 2 in the list is Gamma, so the next message is preceded by "select 3" although the
    // file still says Beta.
    client->option<QComboBox>("cmbVoices")->setCurrentIndex(2);
    client->option<QSlider>("hsSpeed")->setValue(60);
    host->say(QStringLiteral("one"));
    QTRY_COMPARE(client->speech.calls, (QStringList{"select 3", "speed 60", "speak one"}));

    client->option<QCheckBox>("chkTTS")->click(); // switched off, not saved
    host->say(QStringLiteral("two"));
    QTRY_COMPARE(client->lines().last(), QStringLiteral("Hostess:\ttwo"));
    // The count stays at the three calls made for "one", so "two" was shown but neither spoken nor
    // prepared for.
    QCOMPARE(client->speech.calls.size(), 3);

    // "Cancel" puts back the stored options and drops the window.
    QTest::mouseClick(client->option<QPushButton>("cmdCancel"), Qt::LeftButton);
    QVERIFY(!client->config->loaded());
    // Emptied so that the last comparison sees only the calls for "three", which must carry the
    // stored voice and speed again.
    client->speech.calls.clear();
    host->say(QStringLiteral("three"));
    QTRY_COMPARE(client->speech.calls, (QStringList{"select 2", "speed 150", "speak three"}));
}

namespace {

// What happens in the conversation, as Speech is told of it.
enum class Event { Chat, Continued, Joined, Waiting, Offered, Sent, Saved, CannotConnect };

// A status line as the transcript tells it to Speech.
void told(Speech& speech, const StatusEvent& event) {
    speech.statusLine(event, StatusText::line(event));
}

// Turns a row's event into the matching call on Speech. Chat text, the rest of a message, and
// files offered or sent have calls of their own; the other events go through the status line path.
void tell(Speech& speech, Event event) {
    switch (event) {
    case Event::Chat:
        speech.messageReceived(QStringLiteral("bob"), QStringLiteral("hello there"));
        break;
    case Event::Continued:
        speech.messageContinued(QStringLiteral(" and the rest"));
        break;
    case Event::Joined:
        told(speech, {StatusEvent::Kind::Joined, QStringLiteral("bob")});
        break;
    case Event::Waiting:
        told(speech, {StatusEvent::Kind::Waiting});
        break;
    case Event::Offered:
        speech.fileOffered(QStringLiteral("notes.txt"), 1234);
        break;
    case Event::Sent:
        speech.fileSent();
        break;
    case Event::Saved:
        told(speech, {StatusEvent::Kind::FileSaved, QStringLiteral("/home/ann/notes.txt")});
        break;
    case Event::CannotConnect:
        told(speech, {StatusEvent::Kind::CannotConnect, QStringLiteral("10.0.0.9"),
                      QStringLiteral("Connection refused")});
        break;
    }
}

} // namespace

void TestSpeech::whatIsSpokenForEachOption_data() {
    QTest::addColumn<bool>("on");
    QTest::addColumn<bool>("sayWho");
    QTest::addColumn<bool>("statusLines");
    QTest::addColumn<int>("event");
    QTest::addColumn<QStringList>("calls");
    const QStringList none;
    // The settings used with these rows always have voice index 1 and speed 150, so only the
    // spoken text differs from row to row.
    const auto spoken = [](const QString& text) {
        return QStringList{"select 2", "speed 150", "speak " + text};
    };
    const auto row = [](const char* name) -> QTestData& {
        return QTest::newRow(name);
    };
    row("chat, plain") << true << false << false << int(Event::Chat) << spoken("hello there");
    row("chat, say who") << true << true << false << int(Event::Chat)
                         << spoken("bob says: hello there");
    row("chat, speech off") << false << true << true << int(Event::Chat) << none;
    row("rest of a message: never the name")
        << true << true << false << int(Event::Continued) << spoken(" and the rest");
    // The peer's nickname is kept apart from the line around it by isolates.
    row("join, status lines read") << true << false << true << int(Event::Joined)
                                   << spoken(StatusText::joined(QStringLiteral("bob")).mid(6));
    row("join, status lines not read") << true << true << false << int(Event::Joined) << none;
    row("join, speech off") << false << false << true << int(Event::Joined) << none;
    row("waiting: never read") << true << false << true << int(Event::Waiting) << none;
    row("failure to connect: not read")
        << true << false << true << int(Event::CannotConnect) << none;
    row("file offered") << true << false << true << int(Event::Offered)
                        << spoken("File offered: notes.txt, 1234 bytes");
    row("file offered, status lines not read")
        << true << false << false << int(Event::Offered) << none;
    row("file sent") << true << false << true << int(Event::Sent) << spoken("The file was sent.");
    row("file saved: its name, not its folder") << true << false << true << int(Event::Saved)
                                                << spoken("Saved the received file as notes.txt");
}

void TestSpeech::whatIsSpokenForEachOption() {
    QFETCH(bool, on);
    QFETCH(bool, sayWho);
    QFETCH(bool, statusLines);
    QFETCH(int, event);
    QFETCH(QStringList, calls);
    RecordingSpeech engine;
    Speech speech(engine, [&] {
        // The row's values are read through references when Speech asks for the options, which
        // works because they are declared before it and so outlive it.
        return SpeechSettings{on, 1, 150, sayWho, statusLines, QStringLiteral("sink-2")};
    });
    tell(speech, Event(event));
    // A row that expects silence expects an empty list, so even selecting a voice or setting the
    // speed counts as a failure.
    QCOMPARE(engine.calls, calls);
    // The output chosen goes with every message spoken.
    QCOMPARE(engine.output, calls.isEmpty() ? QString() : QStringLiteral("sink-2"));
}

// Kinds are stored as int and cast back in the test, which spares registering the enum with Qt's
// meta-type system for use as a column.
void TestSpeech::spokenStatus_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("spoken"); // empty: not read
    using Kind = StatusEvent::Kind;
    const QString bob = QStringLiteral("bob");
    QTest::newRow("connected") << int(Kind::Connected) << QString() << QString()
                               << QStringLiteral("Connected");
    QTest::newRow("disconnected") << int(Kind::Disconnected) << QString() << QString()
                                  << QStringLiteral("Disconnected");
    QTest::newRow("no other nickname")
        << int(Kind::NoOtherNick) << QString() << QString()
        << QStringLiteral("Disconnected: no other nickname was chosen");
    QTest::newRow("connection lost")
        << int(Kind::ConnectionLost) << QString() << QStringLiteral("reset")
        << QStringLiteral("Connection lost: reset");
    QTest::newRow("left") << int(Kind::Left) << bob << QString() << StatusText::left(bob).mid(6);
    QTest::newRow("connecting") << int(Kind::Connecting) << QString() << QString() << QString();
    QTest::newRow("ignored bytes") << int(Kind::Ignored) << QString() << QString() << QString();
    // Other lines that say Disconnected are not read, nor a transfer's problem
    // whatever its text says.
    QTest::newRow("key changed") << int(Kind::KeyChanged) << bob << QString() << QString();
    // The text imitates a join line, which would be read aloud if the choice were made by wording.
    // Silence here shows that the kind of the event decides.
    QTest::newRow("a transfer's problem that reads like a join")
        << int(Kind::TransferProblem) << QStringLiteral("bob has joined the chat.") << QString()
        << QString();
}

void TestSpeech::spokenStatus() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(QString, reason);
    QFETCH(QString, spoken);
    const StatusEvent event{StatusEvent::Kind(kind), text, reason};
    // A line that is not to be read comes back without a value, which value_or turns into the
    // empty string the rows use for silence. No engine or options take part, so this tests the
    // choice of lines alone.
    QCOMPARE(Speech::spokenStatus(event, StatusText::line(event)).value_or(QString()), spoken);
}

void TestSpeech::stopEndsTheMessageAndDropsTheWaiting() {
    SlowSpeech slow;
    for (int i = 0; i < 3; ++i)
        slow.speech.messageReceived(QString(), numbered(i));
    QCOMPARE(slow.engine.speaking.value_or(QString()), numbered(0));
    QCOMPARE(slow.engine.waiting(), 2);
    // One message is being spoken and two wait, below the limit of three, so nothing has been
    // dropped before the stop. A report later on could only come from counting the stopped
    // messages as drops.
    slow.speech.stop();
    QVERIFY(!slow.engine.speaking);
    QCOMPARE(slow.engine.waiting(), 0);
    // The next message is read as usual, and a stop is no drop to report.
    slow.speech.messageReceived(QString(), QStringLiteral("after"));
    QCOMPARE(slow.engine.speaking.value_or(QString()), QStringLiteral("after"));
    slow.clock.now += 10 * Speech::ReportIntervalMs;
    slow.speech.poll();
    QVERIFY(slow.reports.isEmpty());

    // "Try" ends what is spoken, then speaks the sample with the settings given.
    Speech::trySample(slow.engine, {false, 2, 40, false, false, QStringLiteral("usb")});
    QCOMPARE(slow.engine.calls.mid(slow.engine.calls.size() - 4),
             (QStringList{"stop", "select 3", "speed 40", "speak " + Speech::sampleText()}));
    QCOMPARE(slow.engine.output, QStringLiteral("usb"));
}

void TestSpeech::escapeAndTheViewMenuStopSpeaking_data() {
    QTest::addColumn<bool>("byKey");
    QTest::newRow("Escape") << true;
    QTest::newRow("View menu") << false;
}

void TestSpeech::escapeAndTheViewMenuStopSpeaking() {
    QFETCH(bool, byKey);
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, {}, kSpeechOn);
    // With a slow engine "one" remains in progress and "two" stays in the queue. Otherwise both
    // could be over before the stop, leaving nothing for it to end.
    client->speech.slow = true;
    host->say(QStringLiteral("one"));
    host->say(QStringLiteral("two"));
    QTRY_COMPARE(client->speech.queue, QStringList{"two"});
    QCOMPARE(client->speech.speaking.value_or(QString()), QStringLiteral("one"));

    auto* item = client->window->findChild<QAction*>(QStringLiteral("itmStopSpeaking"));
    QVERIFY(item);
    QCOMPARE(item->text(), QStringLiteral("Stop Speaking"));
    QVERIFY(client->find<QMenu>("itmView")->actions().contains(item));
    if (byKey) {
        // Keyboard focus depends on the window being active, so the test waits for that before it
        // sets the focus and sends Escape to the widget that has it.
        client->window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(client->window.get()));
        client->find<QWidget>("rtbText")->setFocus();
        QTest::keyClick(client->window->focusWidget(), Qt::Key_Escape);
    } else {
        item->trigger();
    }
    QVERIFY(client->speech.calls.contains(QStringLiteral("stop")));
    QVERIFY(!client->speech.speaking);
    QVERIFY(client->speech.queue.isEmpty());
    // Stopping applies to what was spoken and waiting at that moment. Speech itself stays on, so
    // the next message starts straight away.
    host->say(QStringLiteral("three"));
    QTRY_COMPARE(client->speech.speaking.value_or(QString()), QStringLiteral("three"));
}

void TestSpeech::joinsLeavesAndFilesAreReadWhenAsked() {
    // Over a real connection: the host reads the join and the leave, with the
    // writer's name before each message; the options come from Settings.ini.
    std::unique_ptr<ChatWindow> host, client;
    host = std::make_unique<ChatWindow>(
        QStringLiteral("Hostess"), 0,
        QStringList{kSpeechOn + QStringList{"TTSSayWho=1", "TTSStatus=1", "TTSDevice=usb-1"}},
        kVoices);
    host->host();
    client = std::make_unique<ChatWindow>(QStringLiteral("Guest"), host->listeningPort(),
                                          QStringList{}, kVoices);
    client->connectTo();
    // Counting the matches instead of looking for one also catches a join that is read twice.
    QTRY_VERIFY(host->speech.calls.filter("has joined").size() == 1);
    client->say(QStringLiteral("hi"));
    QTRY_VERIFY(host->speech.calls.contains(QStringLiteral("speak Guest says: hi")));

    // A file, offered by the guest, accepted and saved by the host, who reads
    // the offer and the saved file's name; the guest, whose status lines are
    // not read, says nothing of it.
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("notes.txt"));
    {
        // The inner block closes the file at its end, so all 12 bytes are written out before it is
        // offered. The same number appears in the text spoken for the offer.
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write("twelve bytes"), 12);
    }
    // The answers are queued before the transfer starts, so they are ready when the questions come
    // up: one on the guest's side, and on the host's side one to accept and one for where to save.
    client->dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes); // begin the transfer?
    host->dialogs.messageAnswers.enqueue(Dialogs::Answer::Yes);   // receive it?
    host->dialogs.saveAnswers.enqueue(files.filePath(QStringLiteral("saved-notes.txt")));
    client->session->SendFile(path);
    QTRY_VERIFY(
        host->speech.calls.contains(QStringLiteral("speak File offered: notes.txt, 12 bytes")));
    // The file is saved under a name different from the one offered, which shows that the spoken
    // name comes from the saved path and that the folder is left out.
    QTRY_VERIFY_WITH_TIMEOUT(host->speech.calls.contains(QStringLiteral(
                                 "speak Saved the received file as saved-notes.txt")),
                             30000);
    client->click("cmdConnect"); // leaves
    QTRY_VERIFY(host->speech.calls.filter("has left").size() == 1);
    QCOMPARE(host->speech.output, QStringLiteral("usb-1"));
    // Nothing of the host's own waiting line, and nothing on the silent side.
    QVERIFY(host->speech.calls.filter("Waiting").isEmpty());
    QVERIFY(client->speech.calls.isEmpty());
}

// Supplies main() with the application object that widgets need. The moc output is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestSpeech)
#include "tst_speech.moc"
