#include "core/platform/Log.h"
#include "core/settings/Speech.h"
#include "speech/EspeakSpeech.h"
#include "support/TraceCapture.h"

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

const QString kSentence = QStringLiteral("Hello there, how are you today?");

double seconds(const EspeakSpeech::Audio& audio) {
    return audio.sampleRate > 0 ? double(audio.samples.size()) / sizeof(short) / audio.sampleRate
                                : 0.0;
}

int peak(const EspeakSpeech::Audio& audio) {
    int loudest = 0;
    for (qsizetype i = 0; i + 1 < audio.samples.size(); i += 2) {
        short sample;
        std::memcpy(&sample, audio.samples.constData() + i, sizeof sample);
        loudest = std::max(loudest, std::abs(int(sample)));
    }
    return loudest;
}

SpeechSettings speakFastest() {
    return {true, 0, 200, false, false, {}};
}

} // namespace

// The real engine, with no sound server to play on: what it synthesizes is
// checked in memory, and speaking must stay silent without hanging.
class TestEspeakSpeech : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void voicesAreListedWithReadableUniqueNames();
    void shortTextGivesAudibleSpeech();
    void fastestSpeedIsMuchShorterThanSlowest();
    void voiceNumberChoosesTheVoice();
    void longTextIsCutAtTheLimit();
    void wordsPerMinute_data();
    void wordsPerMinute();
    void speakWithoutAudioOutputReturns();
    void destroyedWhileSpeaking();
    void floodKeepsTheQueueShort();
    void missingDataIsSilent();
    void traceTellsTheEngineNeverTheText_data();
    void traceTellsTheEngineNeverTheText();

private:
    void requireVoices(EspeakSpeech& engine);
    QTemporaryDir m_dir;
};

void TestEspeakSpeech::initTestCase() {
    // No sound server, whatever runs on this machine: the test gets none to connect to.
    qputenv("PULSE_SERVER", QFile::encodeName(m_dir.filePath(QStringLiteral("no-server"))));
}

void TestEspeakSpeech::requireVoices(EspeakSpeech& engine) {
    if (engine.voiceCount() == 0)
        QSKIP("espeak-ng's data is not installed here");
}

void TestEspeakSpeech::voicesAreListedWithReadableUniqueNames() {
    EspeakSpeech engine;
    requireVoices(engine);
    const int count = engine.voiceCount();
    QSet<QString> names;
    for (int n = 1; n <= count; ++n) {
        const QString name = engine.voiceName(n);
        QVERIFY2(!name.isEmpty(), qPrintable(QString::number(n)));
        QVERIFY2(!name.contains(u'_'), qPrintable(name));
        QCOMPARE(name, name.trimmed());
        names.insert(name);
    }
    QCOMPARE(names.size(), count);
    QVERIFY(names.contains(QStringLiteral("English (Great Britain)")));
    QCOMPARE(engine.voiceName(0), QString());
    QCOMPARE(engine.voiceName(count + 1), QString());
}

void TestEspeakSpeech::shortTextGivesAudibleSpeech() {
    EspeakSpeech engine;
    requireVoices(engine);
    const EspeakSpeech::Audio audio = engine.synthesize(kSentence, 0, 110);
    QVERIFY(audio.sampleRate >= 8000);
    QCOMPARE(audio.samples.size() % 2, 0);
    // Six words at a normal pace: about two seconds.
    QVERIFY2(seconds(audio) > 0.8 && seconds(audio) < 5.0,
             qPrintable(QString::number(seconds(audio))));
    QVERIFY2(peak(audio) > 3000, qPrintable(QString::number(peak(audio))));
}

void TestEspeakSpeech::fastestSpeedIsMuchShorterThanSlowest() {
    EspeakSpeech engine;
    requireVoices(engine);
    const double slowest = seconds(engine.synthesize(kSentence, 0, 20));
    const double middle = seconds(engine.synthesize(kSentence, 0, 110));
    const double fastest = seconds(engine.synthesize(kSentence, 0, 200));
    QVERIFY2(fastest * 3 < slowest, qPrintable(QStringLiteral("%1 %2").arg(fastest).arg(slowest)));
    QVERIFY(fastest < middle && middle < slowest);
}

void TestEspeakSpeech::voiceNumberChoosesTheVoice() {
    EspeakSpeech engine;
    requireVoices(engine);
    int britainVoice = 0;
    int germanVoice = 0;
    for (int n = 1; n <= engine.voiceCount(); ++n) {
        if (engine.voiceName(n) == QStringLiteral("English (Great Britain)"))
            britainVoice = n;
        else if (engine.voiceName(n) == QStringLiteral("German"))
            germanVoice = n;
    }
    QVERIFY(britainVoice > 0 && germanVoice > 0);
    // The same words take clearly longer in English than in German; espeak's
    // output varies slightly from run to run, so voices are told apart by length.
    const QString text = QStringLiteral("Guten Morgen");
    const double german = seconds(engine.synthesize(text, germanVoice, 110));
    const double britain = seconds(engine.synthesize(text, britainVoice, 110));
    QVERIFY2(std::abs(german - britain) > 0.1,
             qPrintable(QStringLiteral("%1 %2").arg(german).arg(britain)));
    auto nearer = [](double value, double to, double than) {
        return std::abs(value - to) < std::abs(value - than);
    };
    // Voice 0 is espeak's default, English, even right after another voice.
    QVERIFY(nearer(seconds(engine.synthesize(text, 0, 110)), britain, german));
    // A number it does not have keeps the voice in use.
    engine.synthesize(text, germanVoice, 110);
    QVERIFY(
        nearer(seconds(engine.synthesize(text, engine.voiceCount() + 5, 110)), german, britain));
    engine.synthesize(text, britainVoice, 110);
    QVERIFY(nearer(seconds(engine.synthesize(text, -1, 110)), britain, german));
}

void TestEspeakSpeech::longTextIsCutAtTheLimit() {
    EspeakSpeech engine;
    requireVoices(engine);
    // About twice as many words as fit in the limit at the fastest rate.
    const QString text = QStringLiteral("one two three four five. ").repeated(900);
    const EspeakSpeech::Audio audio = engine.synthesize(text, 0, 200);
    QVERIFY(seconds(audio) > EspeakSpeech::MaxSeconds - 10);
    QVERIFY(seconds(audio) <= EspeakSpeech::MaxSeconds);
}

void TestEspeakSpeech::wordsPerMinute_data() {
    QTest::addColumn<int>("speed");
    QTest::addColumn<int>("rate");
    QTest::newRow("slowest") << 20 << 80;
    QTest::newRow("between slowest and middle") << 65 << 128;
    QTest::newRow("middle is normal") << 110 << 175;
    QTest::newRow("between middle and fastest") << 155 << 313;
    QTest::newRow("fastest") << 200 << 450;
    QTest::newRow("below the range") << 0 << 80;
    QTest::newRow("above the range") << 1000 << 450;
}

void TestEspeakSpeech::wordsPerMinute() {
    QFETCH(int, speed);
    QFETCH(int, rate);
    QCOMPARE(EspeakSpeech::wordsPerMinute(speed), rate);
}

void TestEspeakSpeech::speakWithoutAudioOutputReturns() {
    EspeakSpeech engine;
    requireVoices(engine);
    engine.selectVoice(1);
    engine.setSpeed(150);
    engine.speak(kSentence);
    engine.speak(QStringLiteral("and a second one behind it"));
    // Requests run in order on the engine's thread: once this returns, both
    // messages have been through synthesis and the failed output, and the
    // engine still works.
    const EspeakSpeech::Audio audio = engine.synthesize(kSentence, 0, 110);
    QVERIFY(peak(audio) > 3000);
}

void TestEspeakSpeech::destroyedWhileSpeaking() {
    auto engine = std::make_unique<EspeakSpeech>();
    requireVoices(*engine);
    engine->speak(QStringLiteral("a long message that is still being made. ").repeated(200));
    engine->speak(kSentence);
    engine.reset(); // must neither hang nor crash
    // A new engine in the same process starts afresh.
    EspeakSpeech next;
    QVERIFY(next.voiceCount() > 0);
    QVERIFY(peak(next.synthesize(kSentence, 0, 110)) > 3000);
}

void TestEspeakSpeech::floodKeepsTheQueueShort() {
    EspeakSpeech engine;
    requireVoices(engine);
    Speech speech(engine, speakFastest);
    const QString huge = QStringLiteral("a very long one. ").repeated(61681); // over 1 MiB
    // speak() leaves the work to the engine's thread, which may take messages
    // away meanwhile, never add any: the bound holds after every message.
    for (int i = 0; i < 20000; ++i) {
        speech.messageReceived(QString(),
                               i % 1000 == 0 ? huge : QStringLiteral("message %1").arg(i));
        QVERIFY2(engine.waiting() <= Speech::MaxWaiting, qPrintable(QString::number(i)));
    }
    engine.speak(huge); // uncut, straight to the engine
    engine.dropOldest(0);
    QCOMPARE(engine.waiting(), 0);
    // The engine's thread went through all of it and still speaks.
    QVERIFY(peak(engine.synthesize(kSentence, 0, 110)) > 3000);
}

void TestEspeakSpeech::missingDataIsSilent() {
    QTemporaryDir empty;
    EspeakSpeech engine(empty.path());
    QCOMPARE(engine.voiceCount(), 0);
    QCOMPARE(engine.voiceName(1), QString());
    engine.selectVoice(1);
    engine.setSpeed(200);
    engine.speak(kSentence);
    const EspeakSpeech::Audio audio = engine.synthesize(kSentence, 0, 110);
    QVERIFY(audio.samples.isEmpty());
    QCOMPARE(audio.sampleRate, 0);
}

void TestEspeakSpeech::traceTellsTheEngineNeverTheText_data() {
    QTest::addColumn<bool>("withData");
    QTest::newRow("espeak-ng's data") << true;
    QTest::newRow("an empty data folder") << false;
}

void TestEspeakSpeech::traceTellsTheEngineNeverTheText() {
    QFETCH(bool, withData);
    TraceCapture trace(lcSpeech());
    QTemporaryDir empty;
    const QString text = QStringLiteral("my pass phrase is MarbleOtter17");
    {
        EspeakSpeech engine(withData ? QString() : empty.path());
        if (withData)
            requireVoices(engine);
        const int voices = engine.voiceCount(); // waits for the start
        Speech speech(engine, speakFastest);
        speech.messageReceived(QString(), text);
        if (withData) {
            QVERIFY(!trace.lineWith(QStringLiteral("espeak-ng started")).isEmpty());
            QVERIFY(
                !trace.lineWith(QStringLiteral("espeak-ng has %1 voices").arg(voices)).isEmpty());
            // No sound server here: the trace says why nothing is heard.
            QTRY_VERIFY_WITH_TIMEOUT(!trace.lineWith(QStringLiteral("nothing is heard")).isEmpty(),
                                     30000);
        } else {
            // Where it looked, and espeak-ng's own reason.
            const QString failed = trace.lineWith(QStringLiteral("espeak-ng did not start"));
            QVERIFY2(failed.contains(QDir::toNativeSeparators(empty.path())), qPrintable(failed));
            QVERIFY2(failed.section(QStringLiteral(" - "), 1).size() > 3, qPrintable(failed));
            QTRY_VERIFY_WITH_TIMEOUT(
                !trace.lineWith(QStringLiteral("nothing is spoken: espeak-ng did not start"))
                     .isEmpty(),
                30000);
        }
        const QString given = QStringLiteral("message of %1 characters").arg(text.size());
        QVERIFY(!trace.lineWith(given + QStringLiteral(" given to the engine")).isEmpty());
        QVERIFY(!trace.lineWith(given + QStringLiteral(" queued")).isEmpty());
    }
    const QString all = trace.lines().join(u'\n');
    QVERIFY(!all.isEmpty());
    for (const QString& secret : {QStringLiteral("MarbleOtter17"), QStringLiteral("pass phrase")})
        QVERIFY2(!all.contains(secret), qPrintable(all));
}

QTEST_MAIN(TestEspeakSpeech)
#include "tst_espeakspeech.moc"
