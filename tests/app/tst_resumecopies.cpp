// Two copies of the program, each in a process of its own (korvel_transfer_copy),
// send a file through a relay run here, which counts what goes on to the
// receiver. The relay lets the sender's bytes through slowly; at about nine
// tenths of the file the sender is killed and the relay drops the receiver's
// connection, with whatever it still held. The receiver is then ended as its
// user ends it, and both are started again on their settings folders: in an
// encrypted session between our copies, the receiver is asked whether to
// continue the part it kept, and the rest of the file comes, checked; a file
// changed meanwhile comes whole; a plain connection keeps nothing. A receiver
// killed outright keeps what its record says, and continues from there.

#include "support/CopyProcess.h"
#include "support/TestFiles.h"

#include "core/transfer/FileHasher.h"
#include "core/transfer/KeptParts.h"
#include "core/transfer/TransferText.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <functional>
#include <limits>
#include <memory>
#include <optional>

namespace {

constexpr int kWaitMs = 60000;
// Not a multiple of any piece or frame.
constexpr qsizetype kFileBytes = 8 * 1024 * 1024 + 4321;
// The slow relay: this much towards the receiver every tick at most.
constexpr qint64 kBytesPerTick = 64 * 1024;
constexpr int kTickMs = 10;
const QString kName = QStringLiteral("cargo.bin");

// A line of text as the copies print it, line breaks as "\n".
QString printed(QString text) {
    text.replace(QLatin1String("\r\n"), QLatin1String("\\n"));
    text.replace(QLatin1Char('\n'), QLatin1String("\\n"));
    text.replace(QLatin1Char('\r'), QLatin1String("\\n"));
    return text;
}

// Forwards one connection to the receiver's port on loopback and counts the
// bytes that go towards the receiver. Towards the sender everything goes as it
// comes; towards the receiver at most bytesPerTick every tick (0: as it comes),
// the sender's side read through a buffer that small, so that TCP holds the
// sender back.
class Relay : public QObject {
public:
    Relay(quint16 receiverPort, qint64 bytesPerTick)
        : m_receiverPort(receiverPort), m_bytesPerTick(bytesPerTick) {
        connect(&m_server, &QTcpServer::newConnection, this, &Relay::accept);
        m_tick.setInterval(kTickMs);
        connect(&m_tick, &QTimer::timeout, this, &Relay::pump);
    }

    bool listen() { return m_server.listen(QHostAddress::LocalHost, 0); }
    quint16 port() const { return m_server.serverPort(); }
    // Bytes handed to the system towards the receiver: all of them reach it.
    qint64 forwarded() const { return m_forwarded; }

    // Once at least bytes have gone towards the receiver: cutting() runs (the
    // test kills the sender there), then both connections are dropped at once,
    // with what the relay still holds.
    void cutAt(qint64 bytes, std::function<void()> cutting) {
        m_cutAt = bytes;
        m_cutting = std::move(cutting);
    }
    bool wasCut() const { return m_cut; }

private:
    bool throttled() const { return m_bytesPerTick > 0; }

    void accept() {
        while (QTcpSocket* socket = m_server.nextPendingConnection()) {
            if (m_fromSender) {
                socket->abort(); // one connection only
                continue;
            }
            m_fromSender = socket;
            if (throttled())
                m_fromSender->setReadBufferSize(m_bytesPerTick);
            m_toReceiver = new QTcpSocket(this);
            connect(m_toReceiver, &QTcpSocket::connected, this, &Relay::pump);
            connect(m_toReceiver, &QTcpSocket::readyRead, this, [this] {
                if (!m_cut)
                    m_fromSender->write(m_toReceiver->readAll());
            });
            connect(m_toReceiver, &QTcpSocket::bytesWritten, this, &Relay::written);
            connect(m_toReceiver, &QTcpSocket::disconnected, this, [this] {
                if (!m_cut)
                    m_fromSender->disconnectFromHost();
            });
            connect(m_fromSender, &QTcpSocket::readyRead, this, [this] {
                if (!throttled())
                    pump();
            });
            connect(m_fromSender, &QTcpSocket::disconnected, this, &Relay::pump);
            m_toReceiver->connectToHost(QHostAddress::LocalHost, m_receiverPort);
            if (throttled())
                m_tick.start();
        }
    }

    void pump() {
        if (m_cut || !m_toReceiver || m_toReceiver->state() != QAbstractSocket::ConnectedState)
            return;
        const qint64 room = throttled() ? m_bytesPerTick - m_toReceiver->bytesToWrite()
                                        : std::numeric_limits<qint32>::max();
        if (room > 0 && m_fromSender->bytesAvailable() > 0) {
            const QByteArray bytes = m_fromSender->read(room);
            if (!bytes.isEmpty())
                m_toReceiver->write(bytes);
        }
        if (m_fromSender->state() == QAbstractSocket::UnconnectedState &&
            m_fromSender->bytesAvailable() == 0)
            m_toReceiver->disconnectFromHost();
    }

    void written(qint64 bytes) {
        m_forwarded += bytes;
        if (m_cut || m_cutAt <= 0 || m_forwarded < m_cutAt)
            return;
        m_cut = true;
        m_tick.stop();
        if (m_cutting)
            m_cutting();
        m_toReceiver->abort();
        m_fromSender->abort();
    }

    QTcpServer m_server;
    quint16 m_receiverPort;
    qint64 m_bytesPerTick;
    QTimer m_tick;
    QTcpSocket* m_fromSender = nullptr; // the server's child
    QTcpSocket* m_toReceiver = nullptr;
    qint64 m_forwarded = 0;
    qint64 m_cutAt = 0;
    std::function<void()> m_cutting;
    bool m_cut = false;
};

// One copy of the program, its output kept line by line. It is killed and
// reaped when this goes, however the test ended, and it dies with the test
// process.
class Copy {
public:
    explicit Copy(const QString& tempFolder) {
        CopyProcess::prepare(m_process, tempFolder, true);
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { readLines(); });
    }
    ~Copy() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.kill();
            m_process.waitForFinished(kWaitMs);
        }
    }
    Copy(const Copy&) = delete;
    Copy& operator=(const Copy&) = delete;

    bool start(const QStringList& arguments) {
        m_process.start(QStringLiteral(KORVEL_TRANSFER_COPY), arguments);
        return m_process.waitForStarted(kWaitMs);
    }

    // The first line printed for which wanted is true, waiting for it; nullopt
    // when none comes (or the copy ends without one).
    std::optional<QString> waitFor(const std::function<bool(const QString&)>& wanted) {
        std::optional<QString> found;
        // Whether it came, or the copy ended, found tells.
        [[maybe_unused]] const bool done = QTest::qWaitFor(
            [&] {
                readLines();
                for (const QString& line : m_lines) {
                    if (wanted(line)) {
                        found = line;
                        return true;
                    }
                }
                return m_process.state() == QProcess::NotRunning;
            },
            kWaitMs);
        return found;
    }
    std::optional<QString> waitForStart(const QString& start) {
        return waitFor([&](const QString& line) { return line.startsWith(start); });
    }
    bool waitForLine(const QString& exact) {
        return waitFor([&](const QString& line) { return line == exact; }).has_value();
    }
    bool printed(const std::function<bool(const QString&)>& wanted) {
        readLines();
        return std::any_of(m_lines.cbegin(), m_lines.cend(), wanted);
    }

    void kill() { m_process.kill(); }
    bool waitGone() { return m_process.waitForFinished(kWaitMs) || !running(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // Ends it as a termination signal does; whether it exited with status 0.
    bool terminate() {
        if (::kill(pid_t(m_process.processId()), SIGTERM) != 0)
            return false;
        return m_process.waitForFinished(kWaitMs) &&
               m_process.exitStatus() == QProcess::NormalExit && m_process.exitCode() == 0;
    }

    // The last lines it printed, for a failure's message (which has a bounded length).
    QString transcript() const {
        constexpr qsizetype kShown = 12;
        return m_lines.mid(std::max<qsizetype>(0, m_lines.size() - kShown)).join(QLatin1Char('\n'));
    }

private:
    void readLines() {
        while (m_process.canReadLine())
            m_lines << QString::fromUtf8(m_process.readLine().chopped(1));
    }

    QProcess m_process;
    QStringList m_lines;
};

// The two copies' folders, the file sent, and the copies and relay of the
// current run.
class Pair {
public:
    Pair() {
        file = work.filePath(kName);
        savePath = work.filePath(QStringLiteral("saved-") + kName);
    }

    bool valid() const {
        return temp.isValid() && work.isValid() && receiverSettings.isValid() &&
               senderSettings.isValid();
    }

    // Both sides speak in the clear (Settings.ini is written before their
    // first start; they keep it as it is).
    bool makePlain() {
        return writeBytes(receiverSettings.filePath(QStringLiteral("Settings.ini")),
                          "[KorvelChat]\r\nNickName=Harbour\r\nEncrypt=0\r\n") &&
               writeBytes(senderSettings.filePath(QStringLiteral("Settings.ini")),
                          "[KorvelChat]\r\nNickName=Skipper\r\nEncrypt=0\r\n");
    }

    // Starts the receiver (answering a kept part's question with answer), a
    // relay to it (bytesPerTick: as Relay's), and the sender, which offers the
    // file through it. cutAt: where the relay kills the sender (0: never).
    void start(qint64 bytesPerTick, const QString& answer, qint64 cutAt = 0) {
        sender.reset();
        relay.reset();
        receiver = std::make_unique<Copy>(temp.path());
        QVERIFY(receiver->start({QStringLiteral("host"), QStringLiteral("0"),
                                 receiverSettings.path(), savePath, answer}));
        const std::optional<QString> listening = receiver->waitForStart(QStringLiteral("port="));
        QVERIFY2(listening, qPrintable(receiver->transcript()));
        const auto port = quint16(listening->mid(5).toUInt());
        QVERIFY(port != 0);

        relay = std::make_unique<Relay>(port, bytesPerTick);
        QVERIFY(relay->listen());
        sender = std::make_unique<Copy>(temp.path());
        if (cutAt > 0)
            relay->cutAt(cutAt, [this] { sender->kill(); });
        QVERIFY(sender->start(
            {QStringLiteral("send"), QString::number(relay->port()), senderSettings.path(), file}));
    }

    // A first run through the slow relay, cut at about nine tenths of the
    // file; the receiver says how many parts it keeps (keptLine), then ends as
    // its user ends it.
    void cutAtNinetyPercent(const QString& keptLine) {
        start(kBytesPerTick, QStringLiteral("continue"), qint64(kFileBytes) * 9 / 10);
        if (QTest::currentTestFailed())
            return;
        // Nothing was kept before: the ordinary question.
        const std::optional<QString> asked = receiver->waitForStart(QStringLiteral("asked "));
        QVERIFY2(asked, qPrintable(receiver->transcript()));
        QCOMPARE(*asked, QStringLiteral("asked ") +
                             printed(TransferText::offerQuestion(kName, kFileBytes)));
        QVERIFY2(QTest::qWaitFor([&] { return relay->wasCut(); }, kWaitMs),
                 qPrintable(QStringLiteral("not cut; forwarded %1 bytes\n-- receiver:\n%2\n-- "
                                           "sender:\n%3")
                                .arg(relay->forwarded())
                                .arg(receiver->transcript(), sender->transcript())));
        QVERIFY2(relay->forwarded() < kFileBytes, qPrintable(QString::number(relay->forwarded())));
        QVERIFY(sender->waitGone());
        // The receive ends with the connection, and what it holds is told.
        const std::optional<QString> kept = receiver->waitForStart(QStringLiteral("kept "));
        QVERIFY2(kept, qPrintable(receiver->transcript()));
        QVERIFY2(*kept == keptLine, qPrintable(receiver->transcript()));
        QVERIFY2(!receiver->printed([](const QString& line) { return line.startsWith("saved "); }),
                 "a cut file was saved");
        QVERIFY2(receiver->terminate(), "the receiver did not end with status 0");
    }

    // Offers the file again, answered Continue: the receiver must be asked to
    // continue from its kept part (the question is returned), then save it.
    QString continueAndSave() {
        start(0, QStringLiteral("continue"));
        if (QTest::currentTestFailed())
            return {};
        const std::optional<QString> asked = receiver->waitForStart(QStringLiteral("asked "));
        [&] {
            QVERIFY2(asked, qPrintable(receiver->transcript()));
            QVERIFY2(asked->contains(QLatin1String("continue from ")), qPrintable(*asked));
        }();
        if (QTest::currentTestFailed())
            return {};
        waitSaved();
        return *asked;
    }

    // Waits until the receiver has saved the file where it was told.
    void waitSaved() {
        const std::optional<QString> saved = receiver->waitForStart(QStringLiteral("saved "));
        QVERIFY2(saved, qPrintable(QStringLiteral("-- receiver:\n%1\n-- sender:\n%2")
                                       .arg(receiver->transcript(), sender->transcript())));
        QCOMPARE(*saved, QStringLiteral("saved ") + savePath);
    }

    QTemporaryDir temp; // the copies' temporary folder
    QTemporaryDir work; // the file sent and the file saved
    QTemporaryDir receiverSettings;
    QTemporaryDir senderSettings;
    QString file;
    QString savePath;
    // Declared after the folders, so that they go first.
    std::unique_ptr<Relay> relay;
    std::unique_ptr<Copy> receiver;
    std::unique_ptr<Copy> sender;
};

// The kept part in a settings folder whose record says the most is held
// (records only: opening the store would tidy a part being written).
std::optional<KeptParts::Part> recordedPart(const QString& settings) {
    const QDir folder(QDir(settings).filePath(QStringLiteral("Unfinished")));
    std::optional<KeptParts::Part> best;
    for (const QString& name : folder.entryList({QStringLiteral("*.record")}, QDir::Files)) {
        const std::optional<KeptParts::Part> part =
            KeptParts::parseRecord(name.chopped(7), readBytes(folder.filePath(name)));
        if (part && (!best || part->held > best->held))
            best = part;
    }
    return best;
}

bool isStatus(const QString& line, const QString& text) {
    return line == QStringLiteral("status ") + text;
}

} // namespace

class TestResumeCopies : public QObject {
    Q_OBJECT
private slots:
    void cutAtNinetyPercentContinuesAfterRestart();
    void changedFileStartsOver();
    void plainConnectionKeepsNothing();
    void killedReceiverContinuesFromItsRecord();
};

void TestResumeCopies::cutAtNinetyPercentContinuesAfterRestart() {
    Pair pair;
    QVERIFY(pair.valid());
    const QByteArray content = randomBytes(kFileBytes, 1);
    QVERIFY(writeBytes(pair.file, content));
    pair.cutAtNinetyPercent(QStringLiteral("kept 1"));
    if (QTest::currentTestFailed())
        return;
    QVERIFY(!QFile::exists(pair.savePath));

    const QString asked = pair.continueAndSave();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(asked.contains(kName) && asked.endsWith(QLatin1Char('?')), qPrintable(asked));
    QVERIFY2(readBytes(pair.savePath) == content, "the saved file differs from the file sent");
    QVERIFY2(pair.receiver->waitFor([](const QString& line) {
        return isStatus(line, QString::fromLatin1(TransferText::CompleteChecked));
    }),
             qPrintable(pair.receiver->transcript()));
    // Only the rest came: far less than the whole file.
    QVERIFY2(pair.relay->forwarded() < qint64(kFileBytes) * 4 / 10,
             qPrintable(QString::number(pair.relay->forwarded())));
    // The part is gone with the saved file.
    QVERIFY(pair.receiver->waitForLine(QStringLiteral("kept 0")));
    QVERIFY2(pair.receiver->terminate(), "the receiver did not end with status 0");
}

void TestResumeCopies::changedFileStartsOver() {
    Pair pair;
    QVERIFY(pair.valid());
    QByteArray content = randomBytes(kFileBytes, 2);
    QVERIFY(writeBytes(pair.file, content));
    pair.cutAtNinetyPercent(QStringLiteral("kept 1"));
    if (QTest::currentTestFailed())
        return;

    // The same size, one byte near the start different.
    content[100] = char(content[100] ^ 0x5a);
    QVERIFY(writeBytes(pair.file, content));
    pair.continueAndSave();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(readBytes(pair.savePath) == content, "the saved file differs from the changed file");
    const QString notMatching = printed(TransferText::keptDoesNotMatch(kName));
    QVERIFY2(pair.receiver->printed([&](const QString& line) {
        return line.startsWith(QLatin1String("status ")) && line.contains(notMatching);
    }),
             qPrintable(pair.receiver->transcript()));
    QVERIFY2(pair.receiver->waitFor([](const QString& line) {
        return isStatus(line, QString::fromLatin1(TransferText::CompleteChecked));
    }),
             qPrintable(pair.receiver->transcript()));
    // All of it came again.
    QVERIFY2(pair.relay->forwarded() >= qint64(kFileBytes),
             qPrintable(QString::number(pair.relay->forwarded())));
    QVERIFY(pair.receiver->waitForLine(QStringLiteral("kept 0")));
}

void TestResumeCopies::plainConnectionKeepsNothing() {
    Pair pair;
    QVERIFY(pair.valid());
    QVERIFY(pair.makePlain());
    const QByteArray content = randomBytes(kFileBytes, 3);
    QVERIFY(writeBytes(pair.file, content));
    pair.cutAtNinetyPercent(QStringLiteral("kept 0"));
    if (QTest::currentTestFailed())
        return;
    // The partial file went with the cut receive.
    QVERIFY(QDir(pair.temp.path()).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty());

    // Offered again, the file is a fresh one.
    pair.start(0, QStringLiteral("continue"));
    if (QTest::currentTestFailed())
        return;
    const std::optional<QString> asked = pair.receiver->waitForStart(QStringLiteral("asked "));
    QVERIFY2(asked, qPrintable(pair.receiver->transcript()));
    QCOMPARE(*asked,
             QStringLiteral("asked ") + printed(TransferText::offerQuestion(kName, kFileBytes)));
    pair.waitSaved();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(readBytes(pair.savePath) == content, "the saved file differs from the file sent");
    QVERIFY2(pair.relay->forwarded() >= qint64(kFileBytes),
             qPrintable(QString::number(pair.relay->forwarded())));
}

void TestResumeCopies::killedReceiverContinuesFromItsRecord() {
    Pair pair;
    QVERIFY(pair.valid());
    const QByteArray content = randomBytes(kFileBytes, 4);
    QVERIFY(writeBytes(pair.file, content));
    pair.start(kBytesPerTick, QStringLiteral("continue"));
    if (QTest::currentTestFailed())
        return;
    // Once its record says it holds something, the receiver is killed: no
    // goodbye, no last record.
    std::optional<KeptParts::Part> recorded;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     recorded = recordedPart(pair.receiverSettings.path());
                     return recorded && recorded->held > 0;
                 },
                 kWaitMs),
             qPrintable(pair.receiver->transcript()));
    pair.receiver->kill();
    QVERIFY(pair.receiver->waitGone());
    pair.sender->kill();
    QVERIFY(pair.sender->waitGone());

    // What the record says is on the disk, and its digest is of those bytes.
    recorded = recordedPart(pair.receiverSettings.path());
    QVERIFY(recorded);
    const qint64 held = recorded->held;
    QVERIFY2(held > 0 && held < kFileBytes, qPrintable(QString::number(held)));
    const QString partPath = QDir(pair.receiverSettings.path())
                                 .filePath(QStringLiteral("Unfinished/%1.part").arg(recorded->id));
    const QByteArray onDisk = readBytes(partPath);
    QVERIFY2(onDisk.size() >= held, qPrintable(QString::number(onDisk.size())));
    QCOMPARE(onDisk.left(held), content.left(held));
    QCOMPARE(recorded->digest, FileHasher::digestOf(content.left(held)));
    QVERIFY(!recorded->hashState.isEmpty());

    pair.continueAndSave();
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(readBytes(pair.savePath) == content, "the saved file differs from the file sent");
    QVERIFY2(pair.receiver->waitFor([](const QString& line) {
        return isStatus(line, QString::fromLatin1(TransferText::CompleteChecked));
    }),
             qPrintable(pair.receiver->transcript()));
    // Only what the record did not hold came again.
    QVERIFY2(
        pair.relay->forwarded() < kFileBytes - held + 64 * 1024,
        qPrintable(QStringLiteral("%1 forwarded, %2 held").arg(pair.relay->forwarded()).arg(held)));
}

QTEST_GUILESS_MAIN(TestResumeCopies)
#include "tst_resumecopies.moc"
