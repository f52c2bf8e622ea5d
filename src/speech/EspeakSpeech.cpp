#include "speech/EspeakSpeech.h"

#include "core/platform/Log.h"
#include "core/settings/Options.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QDir>
#include <QFile>
#include <QMediaDevices>
#include <QMutex>
#include <QMutexLocker>
#include <QQueue>
#include <QSet>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Positions of the options window's speed slider; the normal one is espeak's
// normal rate.
constexpr int SlowestSpeed = SpeechSettings::SlowestSpeed;
constexpr int FastestSpeed = SpeechSettings::FastestSpeed;
constexpr int MiddleSpeed = SpeechSettings::NormalSpeed;

constexpr int BytesPerSample = int(sizeof(short));

// Silence after each message: a pause before the next one, and a margin so that
// closing the output once everything was read never cuts off the last words.
constexpr int PauseMs = 300;
// An output that reads nothing for this long is given up: a stalled device must
// not hold the queue for ever.
constexpr int StallMs = 5000;

struct Request {
    QString text;
    int voice = 0;
    int speed = MiddleSpeed;
    quint64 epoch = 0; // the stop() count when it was given; an older one is not played
};

// Where one synthesis puts its samples; espeak hands it back as the user data.
struct Collector {
    QByteArray* samples;
    qsizetype limit; // bytes
    const std::atomic<bool>* stopping;
    const std::atomic<quint64>* epoch; // a stop() since the request began ends it
    quint64 requestEpoch;
};

// espeak's synthesis callback. Returning 1 ends the synthesis early.
int collectSamples(short* wav, int count, espeak_EVENT* events) {
    auto* collector = events ? static_cast<Collector*>(events->user_data) : nullptr;
    if (!collector)
        return 0;
    if (collector->stopping->load() || collector->epoch->load() != collector->requestEpoch)
        return 1;
    if (wav && count > 0) {
        collector->samples->append(reinterpret_cast<const char*>(wav),
                                   qsizetype(count) * BytesPerSample);
        if (collector->samples->size() >= collector->limit) {
            collector->samples->truncate(collector->limit);
            return 1;
        }
    }
    return 0;
}

// The peer's text goes to espeak as plain text: control characters, which espeak
// could take for embedded commands, become blanks.
QByteArray plainText(const QString& text) {
    QString clean = text;
    for (QChar& c : clean) {
        const char16_t u = c.unicode();
        if ((u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') || u == 0x7f)
            c = u' ';
    }
    return clean.toUtf8();
}

// espeak's words for a status code, for the trace.
QString statusText(espeak_ng_STATUS status) {
    char buffer[512] = {};
    espeak_ng_GetStatusCodeMessage(status, buffer, sizeof buffer);
    return QString::fromLocal8Bit(buffer);
}

// Whether text holds anything to say; blanks alone are not spoken.
bool hasWords(const QString& text) {
    return std::any_of(text.cbegin(), text.cend(), [](QChar c) { return !c.isSpace(); });
}

// espeak names its voices "English_(Great_Britain)"; shown as "English (Great Britain)".
QString readableName(const espeak_VOICE& voice) {
    QString name = QString::fromUtf8(voice.name ? voice.name : "");
    name.replace(u'_', u' ');
    name = name.simplified();
    return name.isEmpty() ? QString::fromUtf8(voice.identifier) : name;
}

} // namespace

// What the audio output reads: the speech of the queued messages, one after
// the other. When one message's audio is used up it asks for the next; when
// there is none it gives nothing, and the output goes idle.
class SpeechFeed final : public QIODevice {
public:
    SpeechFeed(std::function<QByteArray()> next, std::function<void()> pulled, QObject* parent)
        : QIODevice(parent), m_next(std::move(next)), m_pulled(std::move(pulled)) {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return m_audio.size() - m_offset; }
    bool hasAudio() const { return m_offset < m_audio.size(); }
    void load(QByteArray audio) {
        m_audio = std::move(audio);
        m_offset = 0;
    }
    void clear() { load({}); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        if (!hasAudio())
            load(m_next());
        const qint64 n = std::min<qint64>(maxSize, m_audio.size() - m_offset);
        if (n <= 0)
            return 0;
        std::memcpy(data, m_audio.constData() + m_offset, size_t(n));
        m_offset += n;
        m_pulled();
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    std::function<QByteArray()> m_next;
    std::function<void()> m_pulled;
    QByteArray m_audio;
    qsizetype m_offset = 0;
};

// Owns espeak and the audio output; lives on the engine's thread, so every
// espeak call is made there.
class EspeakSpeech::Worker : public QObject {
public:
    Worker(QString dataFolder, std::promise<Voices> voices)
        : m_dataFolder(std::move(dataFolder)), m_voices(std::move(voices)) {}
    ~Worker() override { stopOutput(); }

    // Called on the worker's thread when a message is dropped because no
    // sound can be played; set before the thread starts.
    std::function<void()> noSound;

    // Set from any thread: ends a synthesis under way and refuses further work.
    std::atomic<bool> stopping{false};
    // Counts stop(): a synthesis begun before the last one is cut short and
    // its sound is not played.
    std::atomic<quint64> epoch{0};

    void start();
    Audio synthesize(const Request& request);

    // The queue of messages waiting to be spoken; these three are called from
    // any thread.
    void add(Request request);
    int waiting();
    int dropOldest(int keep);
    // Empties the queue and counts a stop; called from any thread, then
    // silence() on this one.
    void cancel();
    void silence();
    void setOutput(const QString& id);

private:
    void wake();
    std::optional<Request> take();
    bool nothingWaiting();
    void clearQueue();
    QByteArray nextAudio();
    void startOutput();
    void outputEnded(quint64 generation, bool failed);
    void stopOutput();

    QAudioDevice chosenDevice();

    QString m_dataFolder;
    std::promise<Voices> m_voices;
    bool m_ready = false;
    int m_sampleRate = 0;
    std::vector<QByteArray> m_identifiers; // voice n is entry n-1

    QMutex m_lock;             // guards m_queue, m_wakePosted and m_output
    QQueue<Request> m_queue;   // in the order given; the one being spoken is not in it
    QString m_output;          // the device id asked for; empty: the default
    bool m_wakePosted = false; // a wake() is on its way to this thread
    SpeechFeed* m_feed = nullptr;
    QAudioSink* m_sink = nullptr;
    QTimer* m_watchdog = nullptr;
    quint64 m_generation = 0; // counts outputs, so a late end cannot stop the next one
};

void EspeakSpeech::Worker::start() {
    m_feed = new SpeechFeed([this] { return nextAudio(); }, [this] { m_watchdog->start(); }, this);
    m_watchdog = new QTimer(this);
    m_watchdog->setSingleShot(true);
    m_watchdog->setInterval(StallMs);
    connect(m_watchdog, &QTimer::timeout, this, [this] { outputEnded(m_generation, true); });

    // The espeak_ng calls report failures instead of printing them or ending the
    // program, as espeak_Initialize would.
    const QByteArray folder = QFile::encodeName(m_dataFolder);
    espeak_ng_InitializePath(folder.isEmpty() ? nullptr : folder.constData());
    espeak_ng_ERROR_CONTEXT context = nullptr;
    espeak_ng_STATUS status = espeak_ng_Initialize(&context);
    if (status == ENS_OK)
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
    if (status == ENS_OK) {
        m_sampleRate = espeak_ng_GetSampleRate();
        m_ready = m_sampleRate > 0;
    }
    espeak_ng_ClearErrorContext(&context);
    const QString where = m_dataFolder.isEmpty() ? QStringLiteral("espeak-ng's own place")
                                                 : QDir::toNativeSeparators(m_dataFolder);
    if (m_ready)
        qCDebug(lcSpeech).noquote()
            << "espeak-ng started, data from" << where << "-" << m_sampleRate << "samples a second";
    else if (status != ENS_OK)
        qCDebug(lcSpeech).noquote()
            << "espeak-ng did not start, data from" << where << "-" << statusText(status);
    else
        qCDebug(lcSpeech).noquote()
            << "espeak-ng did not start, data from" << where << "- it gives no sample rate";

    Voices voices;
    QStringList& names = voices.names;
    if (m_ready) {
        espeak_SetSynthCallback(collectSamples);
        // Names must tell the voices apart: a repeated one gets its file's name.
        QSet<QString> taken;
        for (const espeak_VOICE** voice = espeak_ListVoices(nullptr); voice && *voice; ++voice) {
            if (!(*voice)->identifier)
                continue;
            QString name = readableName(**voice);
            if (taken.contains(name))
                name += QStringLiteral(" (%1)").arg(QString::fromUtf8((*voice)->identifier));
            const QString base = name;
            for (int k = 2; taken.contains(name); ++k)
                name = base + QStringLiteral(" %1").arg(k);
            taken.insert(name);
            names << name;
            // languages: a priority byte, a language name, a NUL, and so on.
            const char* languages = (*voice)->languages;
            voices.languages << QString::fromUtf8(languages && *languages ? languages + 1 : "");
            m_identifiers.emplace_back((*voice)->identifier);
        }
    }
    if (m_ready)
        qCDebug(lcSpeech) << "espeak-ng has" << names.size() << "voices";
    m_voices.set_value(voices);
}

EspeakSpeech::Audio EspeakSpeech::Worker::synthesize(const Request& request) {
    Audio audio;
    if (!m_ready || stopping.load())
        return audio;

    // A voice number espeak does not have, or a voice it cannot load, leaves the
    // voice it had; 0 is its default voice.
    if (request.voice >= 1 && size_t(request.voice) <= m_identifiers.size())
        espeak_SetVoiceByName(m_identifiers[size_t(request.voice - 1)].constData());
    else if (request.voice == 0)
        espeak_SetVoiceByName(ESPEAKNG_DEFAULT_VOICE);
    espeak_SetParameter(espeakRATE, wordsPerMinute(request.speed), 0);

    const QByteArray text = plainText(request.text);
    Collector collector{&audio.samples, qsizetype(m_sampleRate) * BytesPerSample * MaxSeconds,
                        &stopping, &epoch, request.epoch};
    const espeak_ERROR result =
        espeak_Synth(text.constData(), size_t(text.size()) + 1, 0, POS_CHARACTER, 0,
                     espeakCHARS_UTF8, nullptr, &collector);
    if (!audio.samples.isEmpty())
        audio.sampleRate = m_sampleRate;
    qCDebug(lcSpeech) << "synthesized" << request.text.size() << "characters with voice"
                      << request.voice << "at" << wordsPerMinute(request.speed)
                      << "words a minute:" << audio.samples.size() / BytesPerSample << "samples"
                      << (result == EE_OK ? "" : "(espeak-ng failed)");
    return audio;
}

// One wake-up is posted for any number of messages added before it runs, so a
// flood of messages does not pile up events for this thread.
void EspeakSpeech::Worker::add(Request request) {
    QMutexLocker lock(&m_lock);
    if (stopping.load())
        return;
    request.epoch = epoch.load();
    qCDebug(lcSpeech) << "message of" << request.text.size() << "characters queued,"
                      << m_queue.size() << "waiting before it";
    m_queue.enqueue(std::move(request));
    if (std::exchange(m_wakePosted, true))
        return;
    lock.unlock();
    QMetaObject::invokeMethod(
        this, [this] { wake(); }, Qt::QueuedConnection);
}

int EspeakSpeech::Worker::waiting() {
    const QMutexLocker lock(&m_lock);
    return int(m_queue.size());
}

int EspeakSpeech::Worker::dropOldest(int keep) {
    const QMutexLocker lock(&m_lock);
    int dropped = 0;
    while (m_queue.size() > std::max(keep, 0)) {
        m_queue.dequeue();
        ++dropped;
    }
    if (dropped > 0)
        qCDebug(lcSpeech) << dropped << "waiting message(s) dropped to keep" << keep;
    return dropped;
}

void EspeakSpeech::Worker::cancel() {
    const QMutexLocker lock(&m_lock);
    ++epoch;
    qCDebug(lcSpeech) << "stopped:" << m_queue.size() << "waiting message(s) dropped";
    m_queue.clear();
}

void EspeakSpeech::Worker::silence() {
    stopOutput();
    m_feed->clear();
}

void EspeakSpeech::Worker::setOutput(const QString& id) {
    const QMutexLocker lock(&m_lock);
    m_output = id;
}

// The output asked for while it is there, else the default one.
QAudioDevice EspeakSpeech::Worker::chosenDevice() {
    QString wanted;
    {
        const QMutexLocker lock(&m_lock);
        wanted = m_output;
    }
    if (!wanted.isEmpty()) {
        const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
        for (const QAudioDevice& device : devices) {
            if (QString::fromUtf8(device.id()) == wanted)
                return device;
        }
        qCDebug(lcSpeech) << "the chosen audio output is not there: the default one is used";
    }
    return QMediaDevices::defaultAudioOutput();
}

void EspeakSpeech::Worker::wake() {
    {
        const QMutexLocker lock(&m_lock);
        m_wakePosted = false;
    }
    if (!m_ready) {
        qCDebug(lcSpeech) << "nothing is spoken: espeak-ng did not start";
        clearQueue();
        return;
    }
    // While an output is open it reads the new messages after the ones before them.
    if (!m_sink)
        startOutput();
}

std::optional<Request> EspeakSpeech::Worker::take() {
    const QMutexLocker lock(&m_lock);
    if (m_queue.isEmpty())
        return std::nullopt;
    return m_queue.dequeue();
}

bool EspeakSpeech::Worker::nothingWaiting() {
    const QMutexLocker lock(&m_lock);
    return m_queue.isEmpty();
}

void EspeakSpeech::Worker::clearQueue() {
    const QMutexLocker lock(&m_lock);
    if (!m_queue.isEmpty())
        qCDebug(lcSpeech) << m_queue.size() << "waiting message(s) dropped";
    m_queue.clear();
}

// The next queued message's speech with a pause after it; empty when none is left.
QByteArray EspeakSpeech::Worker::nextAudio() {
    while (!stopping.load()) {
        std::optional<Request> request = take();
        if (!request)
            break;
        Audio audio = synthesize(*request);
        if (audio.samples.isEmpty() || request->epoch != epoch.load())
            continue;
        audio.samples.append(
            QByteArray(qsizetype(m_sampleRate) * PauseMs / 1000 * BytesPerSample, '\0'));
        return audio.samples;
    }
    return {};
}

// Opens the audio output for what is waiting. Without an output to play on,
// what is waiting is dropped: it cannot be heard.
void EspeakSpeech::Worker::startOutput() {
    if (m_sink || stopping.load() || (!m_feed->hasAudio() && nothingWaiting()))
        return;
    const QAudioDevice device = chosenDevice();
    if (device.isNull()) {
        qCDebug(lcSpeech) << "nothing is heard: there is no audio output";
        if (noSound)
            noSound();
        m_feed->clear();
        clearQueue();
        return;
    }
    if (!m_feed->hasAudio()) {
        m_feed->load(nextAudio());
        if (!m_feed->hasAudio())
            return;
    }

    QAudioFormat format;
    format.setSampleRate(m_sampleRate);
    format.setChannelCount(1);
    format.setSampleFormat(QAudioFormat::Int16);
    m_sink = new QAudioSink(device, format, this);
    const quint64 generation = ++m_generation;
    connect(m_sink, &QAudioSink::stateChanged, this, [this, generation](QAudio::State state) {
        // Idle: all was read; Stopped: the output failed or went away. The
        // output is not deleted inside its own signal: the end runs afterwards.
        if (state == QAudio::IdleState || state == QAudio::StoppedState) {
            const bool failed = state == QAudio::StoppedState;
            QMetaObject::invokeMethod(
                this, [this, generation, failed] { outputEnded(generation, failed); },
                Qt::QueuedConnection);
        }
    });
    m_sink->start(m_feed);
    // With no sound server start() fails at once and says so only through error().
    if (m_sink->error() != QAudio::NoError || m_sink->state() == QAudio::StoppedState) {
        qCDebug(lcSpeech).noquote() << "nothing is heard: the audio output" << device.description()
                                    << "did not open, error" << int(m_sink->error());
        if (noSound)
            noSound();
        stopOutput();
        m_feed->clear();
        clearQueue();
        return;
    }
    qCDebug(lcSpeech).noquote() << "playing on" << device.description();
    m_watchdog->start();
}

void EspeakSpeech::Worker::outputEnded(quint64 generation, bool failed) {
    if (generation != m_generation || !m_sink)
        return;
    if (failed)
        qCDebug(lcSpeech) << "the audio output stopped or stalled, error" << int(m_sink->error())
                          << "- the rest of the message playing is lost";
    stopOutput();
    // A failed or stalled output loses the rest of the message it was playing.
    if (failed)
        m_feed->clear();
    // Messages that came in after the output went idle get a new one.
    startOutput();
}

void EspeakSpeech::Worker::stopOutput() {
    if (m_watchdog)
        m_watchdog->stop();
    if (m_sink) {
        m_sink->disconnect(this);
        m_sink->stop();
        delete m_sink;
        m_sink = nullptr;
    }
}

EspeakSpeech::EspeakSpeech(const QString& dataFolder) : m_speed(MiddleSpeed) {
    std::promise<Voices> voices;
    m_voices = voices.get_future().share();
    m_worker = new Worker(dataFolder, std::move(voices));
    // Told on the thread that made the engine, through the engine's own object there.
    m_worker->noSound = [this] {
        QMetaObject::invokeMethod(
            &m_home,
            [this] {
                if (m_noSound)
                    m_noSound();
            },
            Qt::QueuedConnection);
    };
    m_worker->moveToThread(&m_thread);
    // The worker ends on its own thread, once that thread's loop has stopped.
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.setObjectName(QStringLiteral("speech"));
    m_thread.start();
    QMetaObject::invokeMethod(m_worker, [worker = m_worker] { worker->start(); });
}

EspeakSpeech::~EspeakSpeech() {
    // Ends a synthesis under way at its next piece; what is queued is dropped.
    m_worker->stopping = true;
    m_thread.quit();
    m_thread.wait();
    // espeak is left initialised: espeak-ng 1.51 can hang in espeak_ng_Terminate,
    // and initialising it again later in the same process reuses its memory.
}

int EspeakSpeech::voiceCount() {
    return int(m_voices.get().names.size());
}

QString EspeakSpeech::voiceName(int n) {
    const QStringList& names = m_voices.get().names;
    return n >= 1 && n <= names.size() ? names.at(n - 1) : QString();
}

QString EspeakSpeech::voiceLanguage(int n) {
    const QStringList& languages = m_voices.get().languages;
    return n >= 1 && n <= languages.size() ? languages.at(n - 1) : QString();
}

QList<SpeechEngine::Output> EspeakSpeech::outputs() {
    QList<Output> list;
    const QList<QAudioDevice> devices = QMediaDevices::audioOutputs();
    for (const QAudioDevice& device : devices)
        list.append({QString::fromUtf8(device.id()), device.description()});
    return list;
}

void EspeakSpeech::selectOutput(const QString& id) {
    m_worker->setOutput(id);
}

void EspeakSpeech::stop() {
    // The queue is emptied and a synthesis under way told to end from here;
    // the sound stops on the engine's thread, and this waits for it, so a
    // message given after stop() is never silenced by it.
    m_worker->cancel();
    QMetaObject::invokeMethod(
        m_worker, [worker = m_worker] { worker->silence(); }, Qt::BlockingQueuedConnection);
}

void EspeakSpeech::selectVoice(int n) {
    m_voice = n;
}

void EspeakSpeech::setSpeed(int speed) {
    m_speed = speed;
}

void EspeakSpeech::speak(const QString& text) {
    // The text is shared, not copied: nothing here grows with its length but
    // the look for a word, which stops at the first one.
    if (hasWords(text))
        m_worker->add(Request{text, m_voice, m_speed});
}

int EspeakSpeech::waiting() {
    return m_worker->waiting();
}

int EspeakSpeech::dropOldest(int keep) {
    return m_worker->dropOldest(keep);
}

EspeakSpeech::Audio EspeakSpeech::synthesize(const QString& text, int voice, int speed) {
    Audio audio;
    QMetaObject::invokeMethod(
        m_worker,
        [&] {
            audio = m_worker->synthesize(Request{text, voice, speed});
        },
        Qt::BlockingQueuedConnection);
    return audio;
}

// The slider's 20 to 200 spread over espeak's whole range, piecewise linear so
// that the normal position (the middle of the slider) is espeak's normal rate:
//   20 -> 80 (slowest), 110 -> 175 (normal), 200 -> 450 (fastest) words a minute.
// Positions outside 20 to 200 count as the nearest end.
int EspeakSpeech::wordsPerMinute(int speed) {
    const int s = std::clamp(speed, SlowestSpeed, FastestSpeed);
    if (s <= MiddleSpeed)
        return espeakRATE_MINIMUM +
               qRound(double(s - SlowestSpeed) * (espeakRATE_NORMAL - espeakRATE_MINIMUM) /
                      (MiddleSpeed - SlowestSpeed));
    return espeakRATE_NORMAL +
           qRound(double(s - MiddleSpeed) * (espeakRATE_MAXIMUM - espeakRATE_NORMAL) /
                  (FastestSpeed - MiddleSpeed));
}
