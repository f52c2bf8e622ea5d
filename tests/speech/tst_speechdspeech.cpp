// The system speech service engine and the choice between it and the
// program's own engine.

#include "speech/SpeechdSpeech.h"
#include "support/RecordingSpeech.h"

#include <QTest>

class TestSpeechdSpeech : public QObject {
    Q_OBJECT
private slots:
    void choiceIsMadeAtEachCall();
    void rateSpansTheServicesRange_data();
    void rateSpansTheServicesRange();
    void noServiceLeavesTheOwnEngine();
};

// The own engine while the choice says no, the system's once it says yes;
// Stop silences both, and both tell when nothing can be heard.
void TestSpeechdSpeech::choiceIsMadeAtEachCall() {
    RecordingSpeech own, system;
    own.voices = {QStringLiteral("own voice")};
    system.voices = {QStringLiteral("service one"), QStringLiteral("service two")};
    bool useSystem = false;
    ChosenSpeech chosen(own, system, [&] { return useSystem; });

    chosen.speak(QStringLiteral("first"));
    QCOMPARE(chosen.voiceCount(), 1);
    useSystem = true; // a screen reader started
    chosen.speak(QStringLiteral("second"));
    QCOMPARE(chosen.voiceCount(), 2);
    QCOMPARE(chosen.voiceName(2), QStringLiteral("service two"));
    QCOMPARE(own.calls, QStringList{QStringLiteral("speak first")});
    QCOMPARE(system.calls, QStringList{QStringLiteral("speak second")});

    chosen.stop();
    QVERIFY(own.calls.contains(QStringLiteral("stop")));
    QVERIFY(system.calls.contains(QStringLiteral("stop")));
}

void TestSpeechdSpeech::rateSpansTheServicesRange_data() {
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("rate");
    QTest::newRow("slowest") << 20 << -100;
    QTest::newRow("quarter") << 65 << -50;
    QTest::newRow("normal, the slider's middle") << 110 << 0;
    QTest::newRow("fastest") << 200 << 100;
    QTest::newRow("beyond the slider") << 400 << 100;
}

void TestSpeechdSpeech::rateSpansTheServicesRange() {
    QFETCH(int, speed);
    QFETCH(int, rate);
    QCOMPARE(SpeechdSpeech::rate(speed), rate);
}

// A service that cannot be reached: no voices, and the choice falls back to
// the program's own engine, which tells when it cannot be heard either.
void TestSpeechdSpeech::noServiceLeavesTheOwnEngine() {
    qputenv("SPEECHD_ADDRESS", "unix_socket:/nonexistent/korvel-test/speechd.sock");
    SpeechdSpeech engine;
    QVERIFY(!engine.reachable());
    QCOMPARE(engine.voiceCount(), 0);
    engine.speak(QStringLiteral("lost")); // says nothing, blocks nothing
    RecordingSpeech own;
    ChosenSpeech chosen(
        own, engine, [] { return true; }, [&] { return engine.reachable(); });
    chosen.speak(QStringLiteral("heard"));
    QCOMPARE(own.calls, QStringList{QStringLiteral("speak heard")});
    qunsetenv("SPEECHD_ADDRESS");
}

QTEST_GUILESS_MAIN(TestSpeechdSpeech)
#include "tst_speechdspeech.moc"
