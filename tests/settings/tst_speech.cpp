/*
 * Checks which calls received chat messages cause on the speech engine, and in what order: select
 * the voice, set the speed, speak the text. The first tests drive Speech directly, with an engine
 * that records its calls and a function that supplies the current options. The others join two
 * ChatWindow objects through connectPair, type on one side and compare the calls recorded on the
 * other. Tests that expect silence first wait for a transcript line, because an empty call list
 * would also be found before anything had arrived.
 */
#include "settings/Speech.h"
#include "support/ChatWindows.h"
#include "support/RecordingSpeech.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>

#include <memory>
#include <stdexcept>

namespace {

// Records like RecordingSpeech, and refuses (throws on) the calls it is told to.
class RefusingSpeech final : public SpeechEngine {
public:
    QStringList calls;
    bool refuseVoice = false;
    bool refuseSpeed = false;

    int voiceCount() override { return 0; }
    QString voiceName(int) override { return {}; }
    void selectVoice(int n) override {
        // Recorded before the throw, so a refused call still shows up in the list.
        calls << QStringLiteral("select %1").arg(n);
        if (refuseVoice)
            throw std::runtime_error("no such voice");
    }
    void setSpeed(int speed) override {
        calls << QStringLiteral("speed %1").arg(speed);
        if (refuseSpeed)
            throw std::runtime_error("no such speed");
    }
    void speak(const QString& text) override { calls << QStringLiteral("speak ") + text; }
};

// The voices each copy's recording speech engine offers.
const QStringList kVoices = {QStringLiteral("Alpha"), QStringLiteral("Beta"),
                             QStringLiteral("Gamma")};

// Beta is the second of kVoices, so these settings lead to "select 2" and "speed 150".
const QStringList kSpeechOn = {QStringLiteral("TTSOn=1"), QStringLiteral("TTSVoice=Beta"),
                               QStringLiteral("TTSSpeed=150")};

} // namespace

class TestSpeech : public QObject {
    Q_OBJECT
private slots:
    void stepsInOrderWithTheOptionsOfTheMoment();
    void switchedOffCallsNothing();
    void refusedStepDoesNotStopTheRest_data();
    void refusedStepDoesNotStopTheRest();

    void receivedMessageIsSpoken_data();
    void receivedMessageIsSpoken();
    void switchOffInTheFileKeepsItSilent();
    void ownMessagesAreNotSpoken();
    void statusLinesAreNotSpoken();
    void unsavedOptionsApplyUntilCancel();

private:
    // A host on a free port and a client connected to it; the host has shown the join.
    void connectPair(std::unique_ptr<ChatWindow>& host, std::unique_ptr<ChatWindow>& client,
                     const QStringList& hostSettings, const QStringList& clientSettings,
                     const QString& hostNick = QStringLiteral("Hostess"));
};

// The host must be listening before the client is made, because port 0 lets the system choose and
// the client needs the actual number. Only the host's join line is awaited; a test that depends on
// the client's own status line has to wait for that itself. The client's nickname is always Guest,
// while the host's can be set to test how names are parsed.
void TestSpeech::connectPair(std::unique_ptr<ChatWindow>& host, std::unique_ptr<ChatWindow>& client,
                             const QStringList& hostSettings, const QStringList& clientSettings,
                             const QString& hostNick) {
    host = std::make_unique<ChatWindow>(hostNick, 0, hostSettings, kVoices);
    host->host();
    const quint16 port = host->listeningPort();
    QVERIFY(port != 0);
    client = std::make_unique<ChatWindow>(QStringLiteral("Guest"), port, clientSettings, kVoices);
    client->connectTo();
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has joined the chat."));
}

void TestSpeech::stepsInOrderWithTheOptionsOfTheMoment() {
    RecordingSpeech engine;
    // The voice is a zero-based index here, whereas the engine counts from 1: index 1 becomes
    // "select 2", and -1, no choice, becomes "select 0".
    SpeechSettings current{true, 1, 150};
    int reads = 0;
    // Captures current by reference, so the later assignment to it is seen at the next message
    // without a new Speech.
    Speech speech(engine, [&] {
        ++reads;
        return current;
    });

    speech.messageReceived(QStringLiteral("first"));
    // Unchanged options are still sent again, before each text.
    speech.messageReceived(QStringLiteral("again"));
    current = {true, -1, 20};
    speech.messageReceived(QStringLiteral("no voice chosen"));
    QCOMPARE(engine.calls,
             (QStringList{"select 2", "speed 150", "speak first", "select 2", "speed 150",
                          "speak again", "select 0", "speed 20", "speak no voice chosen"}));
    QCOMPARE(reads, 3); // read afresh for every message
}

void TestSpeech::switchedOffCallsNothing() {
    RecordingSpeech engine;
    Speech off(engine, [] { return SpeechSettings{false, 2, 90}; });
    off.messageReceived(QStringLiteral("quiet"));
    Speech unreadable(engine, {}); // no way to read the options: nothing is spoken
    unreadable.messageReceived(QStringLiteral("quiet"));
    // An exception from the options reader must stay inside messageReceived and count as silence.
    Speech failing(engine, []() -> SpeechSettings { throw std::runtime_error("gone"); });
    failing.messageReceived(QStringLiteral("quiet"));
    // All three objects share one engine, so a single empty list covers them all.
    QCOMPARE(engine.calls, QStringList());
}

void TestSpeech::refusedStepDoesNotStopTheRest_data() {
    QTest::addColumn<bool>("refuseVoice");
    QTest::addColumn<bool>("refuseSpeed");
    QTest::newRow("voice refused") << true << false;
    QTest::newRow("speed refused") << false << true;
    QTest::newRow("both refused") << true << true;
}

void TestSpeech::refusedStepDoesNotStopTheRest() {
    QFETCH(bool, refuseVoice);
    QFETCH(bool, refuseSpeed);
    RefusingSpeech engine;
    engine.refuseVoice = refuseVoice;
    engine.refuseSpeed = refuseSpeed;
    // Index 7 must reach the engine as "select 8"; whether such a voice exists is left to the
    // engine, which here may throw.
    Speech speech(engine, [] { return SpeechSettings{true, 7, 60}; });
    speech.messageReceived(QStringLiteral("still spoken"));
    // The same list is expected in all three rows: a throw from one step neither skips the next
    // ones nor reaches the caller.
    QCOMPARE(engine.calls, (QStringList{"select 8", "speed 60", "speak still spoken"}));
}

void TestSpeech::receivedMessageIsSpoken_data() {
    QTest::addColumn<QString>("hostNick");
    QTest::addColumn<QStringList>("clientSettings");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QStringList>("calls");

    QTest::newRow("plain text") << QStringLiteral("Hostess") << kSpeechOn
                                << QStringLiteral("hello there")
                                << QStringList{"select 2", "speed 150", "speak hello there"};
    // Colons after the one that ends the nickname belong to the text, including the last
    // character.
    QTest::newRow("colons in the text")
        << QStringLiteral("Hostess") << kSpeechOn << QStringLiteral("time: 10:30 sharp:")
        << QStringList{"select 2", "speed 150", "speak time: 10:30 sharp:"};
    // The nickname ends at the first colon: the rest of it is spoken with the text.
    QTest::newRow("colon in the nickname")
        << QStringLiteral("Ho:st") << kSpeechOn << QStringLiteral("hi")
        << QStringList{"select 2", "speed 150", "speak st:hi"};
    // Tags inside the text are spoken as typed and not taken for a join or a leave.
    QTest::newRow("tags typed in the text")
        << QStringLiteral("Hostess") << kSpeechOn << QStringLiteral("say [LEAVE] or [JOIN] x")
        << QStringList{"select 2", "speed 150", "speak say [LEAVE] or [JOIN] x"};
    // An empty message still goes through all three steps, ending in a speak call with no text.
    QTest::newRow("empty text") << QStringLiteral("Hostess") << kSpeechOn << QString()
                                << QStringList{"select 2", "speed 150", "speak "};
    // Zed Voice is not in kVoices, so no index is found and the engine gets 0, while the stored
    // speed still applies.
    QTest::newRow("stored voice unknown: nothing selected")
        << QStringLiteral("Hostess") << QStringList{"TTSOn=1", "TTSVoice=Zed Voice", "TTSSpeed=35"}
        << QStringLiteral("ok") << QStringList{"select 0", "speed 35", "speak ok"};
    // Without a stored speed 110 is used; Gamma is third in the list, hence "select 3".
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
    // Joining must not have spoken anything, or the exact comparison below would include extra
    // calls.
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
    // Seeing the line proves that the message arrived, which gives the empty call list its
    // meaning.
    QTRY_COMPARE(client->lines().last(), QStringLiteral("Hostess:\tnot aloud"));
    QCOMPARE(client->speech.calls, QStringList());
}

void TestSpeech::ownMessagesAreNotSpoken() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, kSpeechOn, kSpeechOn);
    // Each message is awaited on the other side before the next is sent, which keeps the two
    // exchanges apart.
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
    // connectPair waited only for the host, so the client's own line is awaited before the button
    // is used to leave.
    QTRY_COMPARE(client->lines().last(), QStringLiteral("*** Connected"));
    client->click("cmdConnect"); // leaves
    QTRY_COMPARE(host->lines().last(), QStringLiteral("*** Guest has left the chat."));
    // Needs no wait: by the time the host has seen the departure, the client has already written
    // its own line.
    QCOMPARE(client->lines().last(), QStringLiteral("*** Disconnected"));
    QCOMPARE(host->speech.calls, QStringList());
    QCOMPARE(client->speech.calls, QStringList());
}

void TestSpeech::unsavedOptionsApplyUntilCancel() {
    std::unique_ptr<ChatWindow> host, client;
    connectPair(host, client, {}, kSpeechOn);

    // Changed in the options window and not saved: the next message uses them.
    client->config->show();
    // Index 2 is Gamma, so the engine must get "select 3" instead of the stored Beta's 2.
    client->option<QComboBox>("cmbVoices")->setCurrentIndex(2);
    client->option<QSlider>("hsSpeed")->setValue(60);
    host->say(QStringLiteral("one"));
    QTRY_COMPARE(client->speech.calls, (QStringList{"select 3", "speed 60", "speak one"}));

    client->option<QCheckBox>("chkTTS")->click(); // switched off, not saved
    host->say(QStringLiteral("two"));
    QTRY_COMPARE(client->lines().last(), QStringLiteral("Hostess:\ttwo"));
    // Still the three calls made for "one"; the second message added none.
    QCOMPARE(client->speech.calls.size(), 3);

    // "Cancel" drops the window; the next message reloads the stored options.
    QTest::mouseClick(client->option<QPushButton>("cmdCancel"), Qt::LeftButton);
    QVERIFY(!client->config->loaded());
    // Cleared so that the next comparison sees only the calls for "three", which must be back to
    // Beta and 150, with speech on again.
    client->speech.calls.clear();
    host->say(QStringLiteral("three"));
    QTRY_COMPARE(client->speech.calls, (QStringList{"select 2", "speed 150", "speak three"}));
}

// The chat and options windows are widgets, so a full application object is needed rather than the
// guiless one.
QTEST_MAIN(TestSpeech)
#include "tst_speech.moc"
