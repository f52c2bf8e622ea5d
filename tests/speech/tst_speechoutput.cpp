/*
 * Plays synthesized speech through a private sound server and checks, from recordings of its two
 * sinks, where the sound goes and when it ends. The setup points the environment at a temporary
 * folder and starts the server there, which has to happen before an engine or recorder is made.
 * The tests then start recorders, make the engine speak, and wait in Qt's event loop while the
 * recorders count samples as they arrive. Those counts serve both as proof of sound and as the
 * clock.
 */
#include "core/settings/Options.h"
#include "core/settings/Speech.h"
#include "gui/settings/ConfigHolder.h"
#include "gui/settings/frmConfig.h"
#include "speech/EspeakSpeech.h"
#include "support/FakeDialogs.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Also the unit of time in the tests: Rate / 2 is 11025 samples, half a second, and 2 * Rate is
// two seconds of recording.
constexpr int Rate = 22050;
// A sample this loud or louder is speech; a null sink's monitor gives zeros otherwise.
constexpr int Loud = 500;

// What one sink plays, as its monitor gives it: mono 16-bit samples.
class Recorder {
public:
    // The signal is connected before the start so that no output goes uncounted. The low latency
    // makes parec hand over small pieces soon, which keeps the counts close to what is being
    // played.
    explicit Recorder(const QString& sink) {
        m_process.setProgram(QStringLiteral("parec"));
        m_process.setArguments(
            {QStringLiteral("-d"), sink + QStringLiteral(".monitor"),
             QStringLiteral("--format=s16le"), QStringLiteral("--rate=%1").arg(Rate),
             QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { take(); });
        m_process.start();
    }
    // parec records until it is ended. It is ended here, while m_pending still exists: m_process
    // is declared first and so destroyed last, and its signal leads to take(), which uses
    // m_pending.
    ~Recorder() {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool started() { return m_process.waitForStarted(); }
    // Samples recorded so far, and of them the loud ones.
    qint64 samples() const { return m_samples; }
    qint64 loud() const { return m_loud; }
    // Samples recorded since the last loud one.
    qint64 quietFor() const { return m_samples - m_lastLoud; }

private:
    void take() {
        m_pending += m_process.readAllStandardOutput();
        // A read may end in the middle of a sample. Of 5 bytes, 4 are used and the last stays in
        // m_pending for the next read; dropping it would shift the bytes of all later samples.
        const qsizetype whole = m_pending.size() / 2 * 2;
        for (qsizetype i = 0; i < whole; i += 2) {
            short sample;
            // Copied because the bytes at this position need not be aligned for a short.
            std::memcpy(&sample, m_pending.constData() + i, sizeof sample);
            ++m_samples;
            if (std::abs(int(sample)) >= Loud) {
                ++m_loud;
                m_lastLoud = m_samples;
            }
        }
        m_pending.remove(0, whole);
    }

    QProcess m_process;
    QByteArray m_pending;
    qint64 m_samples = 0;
    qint64 m_loud = 0;
    // The value of m_samples just after the last loud sample, 0 before there is one. After the
    // samples 0, 600, 0 it is 2, and quietFor() gives 1.
    qint64 m_lastLoud = 0;
};

} // namespace

// Speech played for real: a sound server of the test's own (pulseaudio) with
// two null sinks, "korvel_a" (the default) and "korvel_b", whose monitors
// record what the program plays.
class TestSpeechOutput : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void trySpeaksTheSampleOnTheOutputShown();
    void chosenOutputAndItsFallback_data();
    void chosenOutputAndItsFallback();
    void stopEndsTheMessageMidway();

private:
    bool pactl(const QStringList& arguments);

    // Declared before m_server, so the folder is removed only after the server object is gone.
    QTemporaryDir m_dir;
    QProcess m_server;
};

bool TestSpeechOutput::pactl(const QStringList& arguments) {
    QProcess tool;
    tool.start(QStringLiteral("pactl"), arguments);
    return tool.waitForFinished(30000) && tool.exitStatus() == QProcess::NormalExit &&
           tool.exitCode() == 0;
}

void TestSpeechOutput::initTestCase() {
    for (const char* tool : {"pulseaudio", "parec", "pactl"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            QSKIP(qPrintable(QStringLiteral("%1 is missing (Debian: pulseaudio, pulseaudio-utils)")
                                 .arg(QString::fromLatin1(tool))));
    }
    QVERIFY(m_dir.isValid());
    // The server and every client of it (Qt's too) meet in this folder only.
    const QString runtime = m_dir.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("XDG_RUNTIME_DIR", runtime.toLocal8Bit());
    qputenv("HOME", m_dir.path().toLocal8Bit());
    // This variable would otherwise lead clients to another server, whatever the runtime folder
    // says.
    qunsetenv("PULSE_SERVER");
    m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // -n leaves out the default startup script, so only the modules named here are loaded. Without
    // daemonizing, the server stays this QProcess's child, and state() and terminate() apply to
    // it. The idle time of -1 keeps it up between tests, when no client is connected.
    m_server.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
                    QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--disallow-exit"),
                    QStringLiteral("--log-target=stderr"), QStringLiteral("--log-level=error"),
                    QStringLiteral("-L"), QStringLiteral("module-native-protocol-unix"),
                    QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=korvel_a "
                                   "sink_properties=device.description=KorvelA"),
                    QStringLiteral("-L"),
                    QStringLiteral("module-null-sink sink_name=korvel_b "
                                   "sink_properties=device.description=KorvelB")});
    QVERIFY(m_server.waitForStarted());
    // Started does not yet mean ready, so pactl is asked until it gets an answer. The wait also
    // ends if the server dies; the next check tells the two cases apart.
    QTRY_VERIFY_WITH_TIMEOUT(
        pactl({QStringLiteral("info")}) || m_server.state() != QProcess::Running, 60000);
    QVERIFY2(m_server.state() == QProcess::Running, "pulseaudio ended at its start");
    QVERIFY(pactl({QStringLiteral("set-default-sink"), QStringLiteral("korvel_a")}));
}

// This runs even when the setup was skipped, and then no server was started.
void TestSpeechOutput::cleanupTestCase() {
    if (m_server.state() != QProcess::NotRunning) {
        m_server.terminate();
        if (!m_server.waitForFinished(30000)) {
            m_server.kill();
            m_server.waitForFinished();
        }
    }
}

void TestSpeechOutput::trySpeaksTheSampleOnTheOutputShown() {
    EspeakSpeech engine;
    if (engine.voiceCount() == 0)
        QSKIP("espeak-ng has no voices here");
    FakeDialogs dialogs;
    LiveOptions options;
    QTemporaryDir settings;
    ConfigHolder holder(
        ConfigContext{dialogs, engine, options, settings.path(), settings.path(), [] {
                          return QString();
                      }});
    frmConfig& w = holder.show();
    auto* outputs = w.findChild<QComboBox*>(QStringLiteral("cmbOutput"));
    QStringList shown;
    for (int i = 0; i < outputs->count(); ++i)
        shown << outputs->itemText(i);
    // The system's list, "Default" first.
    QCOMPARE(shown.value(0), QStringLiteral("Default"));
    QVERIFY2(shown.contains(QStringLiteral("KorvelA")) && shown.contains(QStringLiteral("KorvelB")),
             qPrintable(shown.join(u',')));
    // Not the default sink, and nothing is clicked to save the choice: sound on korvel_b shows
    // that Try went by the box.
    outputs->setCurrentIndex(outputs->findText(QStringLiteral("KorvelB")));

    Recorder a(QStringLiteral("korvel_a"));
    Recorder b(QStringLiteral("korvel_b"));
    QVERIFY(a.started() && b.started());
    w.findChild<QPushButton*>(QStringLiteral("cmdTry"))->click();
    // The sample sentence lasts some seconds: a good part of a second of it is heard.
    QTRY_VERIFY_WITH_TIMEOUT(b.loud() > Rate / 2, 60000);
    QCOMPARE(a.loud(), 0);
}

// The outputs are chosen by sink name here, not by the description that the settings window lists.
// An empty name stands for the default.
void TestSpeechOutput::chosenOutputAndItsFallback_data() {
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<QString>("heardOn");
    QTest::newRow("the default") << QString() << "korvel_a";
    QTest::newRow("the second sink") << "korvel_b"
                                     << "korvel_b";
    QTest::newRow("an output that is gone: the default") << "usb-headset-unplugged"
                                                         << "korvel_a";
}

void TestSpeechOutput::chosenOutputAndItsFallback() {
    QFETCH(QString, chosen);
    QFETCH(QString, heardOn);
    EspeakSpeech engine;
    if (engine.voiceCount() == 0)
        QSKIP("espeak-ng has no voices here");
    Recorder a(QStringLiteral("korvel_a"));
    Recorder b(QStringLiteral("korvel_b"));
    QVERIFY(a.started() && b.started());
    // The row names the sink that must sound; comparing addresses then picks the remaining
    // recorder, which must stay silent.
    Recorder& heard = heardOn == QLatin1StringView("korvel_a") ? a : b;
    Recorder& other = &heard == &a ? b : a;
    engine.selectOutput(chosen);
    engine.setSpeed(110);
    engine.speak(QStringLiteral("Hello there, how are you today?"));
    // Only loud samples count, 5512 of them here, so the sound has to last longer than a quarter
    // of a second.
    QTRY_VERIFY_WITH_TIMEOUT(heard.loud() > Rate / 4, 60000);
    QCOMPARE(other.loud(), 0);
}

void TestSpeechOutput::stopEndsTheMessageMidway() {
    EspeakSpeech engine;
    if (engine.voiceCount() == 0)
        QSKIP("espeak-ng has no voices here");
    const QString longText =
        QStringLiteral("This message goes on for a long while, sentence after sentence. ")
            .repeated(8);
    // The full length is measured without playing anything: two bytes make one sample.
    const qint64 fullSamples = engine.synthesize(longText, 0, 110).samples.size() / 2;
    QVERIFY(fullSamples > 20 * Rate); // well over twenty seconds

    Recorder a(QStringLiteral("korvel_a"));
    QVERIFY(a.started());
    engine.setSpeed(110);
    engine.speak(longText);
    // Queued behind the long message, so that stop() has something waiting to drop.
    engine.speak(QStringLiteral("A waiting message that is dropped."));
    QTRY_VERIFY_WITH_TIMEOUT(a.loud() > Rate / 2, 60000);
    engine.stop();
    QCOMPARE(engine.waiting(), 0);
    // Silence follows at once: two seconds of recording with nothing loud in
    // it, long before the message would have ended.
    const qint64 stoppedAt = a.samples();
    // Sound still on its way when stop() returns sets the quiet count back, so the two seconds run
    // from the last loud sample. Half the message is over 220500 samples, ten seconds, which
    // leaves room for that delay, while a message that played on would exceed it.
    QTRY_VERIFY_WITH_TIMEOUT(a.quietFor() > 2 * Rate, 60000);
    QVERIFY2(a.samples() - stoppedAt < fullSamples / 2,
             qPrintable(QStringLiteral("%1 samples after the stop").arg(a.samples() - stoppedAt)));
    // loud() never goes back to zero, so the next message is measured from this count.
    const qint64 loudBefore = a.loud();

    // The next message is read as usual.
    engine.speak(QStringLiteral("And this one is read as usual."));
    QTRY_VERIFY_WITH_TIMEOUT(a.loud() > loudBefore + Rate / 4, 60000);
}

QTEST_MAIN(TestSpeechOutput)
#include "tst_speechoutput.moc"
