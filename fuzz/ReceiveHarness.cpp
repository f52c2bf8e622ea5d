#include "ReceiveHarness.h"

#include "TranscriptCheck.h"
#include "core/conversation/Conversation.h"
#include "core/conversation/Protocol.h"
#include "core/conversation/Receiver.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/StreamSocket.h"
#include "core/transfer/FileTransfer.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

#include <sys/socket.h>

namespace {

constexpr std::size_t kMaxRoundBytes = 4095;
// Bytes held by the receiver beyond its message cap: the beginning of a tag
// that may still be completed.
constexpr qsizetype kHeldBeyondCap = 32;

QString hex(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toHex());
}

QString digest(const QByteArray& bytes) {
    return hex(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1));
}

class ManualClock final : public Clock {
public:
    qint64 now = 1000;
    qint64 nowMs() const override { return now; }
};

// The transfer window. What it is told is not recorded: its figures are drawn
// by timers as well as by the data, so they depend on the speed of the run.
class QuietPanel final : public TransferPanel {
public:
    void setStatus(const QString& text) override { m_status = text; }
    QString status() const override { return m_status; }
    void setProgressMaximum(qint64 maximum) override {
        harnessCheck(maximum >= 0, "progress maximum is negative", QString::number(maximum));
    }
    void setProgressValue(qint64 value) override {
        harnessCheck(value >= 0, "progress value is negative", QString::number(value));
    }
    void setFrameCaption(const QString&) override {}
    void setFrameShown(bool) override {}
    void setSendShown(bool) override {}
    void repaintNow() override {}

private:
    QString m_status;
};

class QuietPanels final : public TransferPanels {
public:
    TransferPanel& touch() override { return m_panel; }

private:
    QuietPanel m_panel;
};

// Answers every box by the plan's policy and records what was asked.
class PolicyDialogs final : public Dialogs {
public:
    PolicyDialogs(QStringList& log, const ReceiveHarness::Plan& plan, QString saveFolder)
        : m_log(log), m_plan(plan), m_saveFolder(std::move(saveFolder)) {}

    Answer messageBox(const QString& text, Buttons buttons, Icon) override {
        m_log << QStringLiteral("box: ") + text;
        if (text.startsWith(QLatin1String("The file could not be saved as")))
            m_refused << m_lastGiven;
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        if (text.startsWith(QLatin1String("The remote computer wishes")))
            return m_plan.acceptOffers ? Answer::Yes : Answer::No;
        return Answer::Yes; // discard a file whose save was cancelled
    }
    std::optional<QString> inputBox(const QString& prompt, const QString& title,
                                    const QString&) override {
        m_log << QStringLiteral("input: ") + title + QLatin1Char('|') + prompt;
        return QStringLiteral("Bea");
    }
    std::optional<QString> openFile(const QString&, const QString&) override {
        return std::nullopt;
    }
    std::optional<QString> saveFile(const QString&, const QString& proposedPath) override {
        const QFileInfo proposed(proposedPath);
        harnessCheck(proposed.absolutePath() == m_saveFolder,
                     "the save dialog proposes a place outside the chosen folder", proposedPath);
        harnessCheck(QFile::encodeName(proposed.fileName()).size() <= 255,
                     "the save dialog proposes a name too long for the file system",
                     proposed.fileName());
        m_log << QStringLiteral("save asked: ") + proposed.fileName();
        // A user whose save was refused chooses otherwise: here, cancels. The
        // same answer again would ask for ever.
        if (!m_plan.saveFiles || m_refused.contains(proposedPath))
            return std::nullopt;
        m_lastGiven = proposedPath;
        return proposedPath;
    }
    std::optional<quint32> chooseColor(quint32) override { return std::nullopt; }

private:
    QStringList& m_log;
    const ReceiveHarness::Plan& m_plan;
    QString m_saveFolder;
    QString m_lastGiven;
    QStringList m_refused; // places where a save failed
};

// The main window as the conversation sees it, passing the transfer's events on.
// The controls of a window that has none: what the conversation sets there
// does not matter to these checks.
class WindowlessView : public ConversationView {
public:
    bool hostSelected() const override { return true; }
    void setCaption(const QString&) override {}
    void setOptionsEnabled(bool) override {}
    QString address() const override { return {}; }
    void setAddressEnabled(bool) override {}
    void setAddressShown(bool) override {}
    void clearAddress() override {}
    void focusComposer() override {}
    void setNickEnabled(bool) override {}
};

class RecordingView final : public WindowlessView {
public:
    explicit RecordingView(QStringList& log) : m_log(log) {}

    FileTransfer* transfer = nullptr;
    QByteArray fileBytes; // what arrived for the accepted file
    TranscriptCheck transcript;

    void AddChat(const QString& strNick, const QString& text) override {
        endFileRun();
        m_log << QStringLiteral("chat: ") + strNick + QLatin1Char('|') + text;
        transcript.AddChat(strNick, text);
    }
    void ContinueChat(const QString& strNick, qsizetype keep, const QString& added) override {
        endFileRun();
        m_log << QStringLiteral("chat goes on: ") + strNick + QLatin1Char('|') +
                     QString::number(keep) + QLatin1Char('|') + added;
        transcript.ContinueChat(strNick, keep, added);
    }
    void AddSysMessage(const QString& strText, quint32 lngColor) override {
        endFileRun();
        m_log << QStringLiteral("sys %1: ").arg(lngColor) + strText;
        transcript.AddSysMessage(strText, lngColor);
    }
    void setCaption(const QString& caption) override {
        m_log << QStringLiteral("caption: ") + caption;
    }
    QString ownNick() override { return m_nick; }
    void setOwnNick(const QString& nick) override {
        m_log << QStringLiteral("nick: ") + nick;
        m_nick = nick;
    }

    void offerReceived(const Protocol::Offer& offer) override {
        endFileRun();
        m_log << QStringLiteral("offer: %1|%2|%3")
                     .arg(hex(offer.countText), QString::number(offer.count), offer.name);
        transfer->offerReceived(offer);
    }
    void answerReceived(bool accepted) override {
        endFileRun();
        m_log << QStringLiteral("answer: %1").arg(accepted);
        transfer->answerReceived(accepted);
    }
    void fileDataReceived(const QByteArray& bytes) override {
        harnessCheck(!bytes.isEmpty(), "empty piece of file data");
        m_run += bytes.size();
        fileBytes += bytes;
        transfer->fileDataReceived(bytes);
        harnessCheck(transfer->bytesReceived() <= transfer->incomingSize() ||
                         transfer->receiving() != FileTransfer::Receiving::Receiving,
                     "more file bytes counted than offered");
    }
    void connectionEnded() override {
        endFileRun();
        m_log << QStringLiteral("ended");
        transfer->connectionEnded();
    }

    // File bytes are recorded as runs, however they were cut.
    void endFileRun() {
        if (m_run == 0)
            return;
        m_log << QStringLiteral("file bytes: %1").arg(m_run);
        m_run = 0;
    }

private:
    QStringList& m_log;
    QString m_nick = QStringLiteral("Ann");
    qint64 m_run = 0;
};

// The bare receiver with a small message cap, so that short inputs reach it.
class RecordingSink final : public Receiver::Sink {
public:
    explicit RecordingSink(QStringList& log) : m_log(log) {}

    Protocol::Offer lastOffer;
    bool offerSeen = false;

    void onMessage(Protocol::Tag tag, const QByteArray& rest) override {
        endRuns();
        m_log << QStringLiteral("message %1: ").arg(int(tag)) + hex(rest);
        if (tag == Protocol::Tag::SendFile) {
            lastOffer = Protocol::readSendFile(rest);
            offerSeen = true;
        }
    }
    void onContinued(const QByteArray& bytes) override {
        harnessCheck(!bytes.isEmpty(), "an empty continuation");
        endRuns();
        m_log << QStringLiteral("continued: ") + hex(bytes);
    }
    void onFileData(const QByteArray& bytes) override {
        harnessCheck(!bytes.isEmpty(), "empty piece of file data");
        endIgnored();
        m_file += bytes;
    }
    void onIgnored(qint64 byteCount) override {
        harnessCheck(byteCount > 0, "ignored a count of no bytes");
        endFile();
        m_ignored += byteCount;
    }
    void endRuns() {
        endFile();
        endIgnored();
    }

private:
    void endFile() {
        if (m_file.isEmpty())
            return;
        m_log << QStringLiteral("file: ") + hex(m_file);
        m_file.clear();
    }
    void endIgnored() {
        if (m_ignored == 0)
            return;
        m_log << QStringLiteral("ignored: %1").arg(m_ignored);
        m_ignored = 0;
    }

    QStringList& m_log;
    QByteArray m_file;
    qint64 m_ignored = 0;
};

// The chat lines as the transcript would hold them: a continuation changes the
// last line.
class ChatLines final : public WindowlessView {
public:
    QStringList lines;
    TranscriptCheck transcript;

    void AddChat(const QString& strNick, const QString& text) override {
        lines << strNick + QLatin1Char('|') + text;
        m_headerLength = strNick.size() + 1;
        transcript.AddChat(strNick, text);
    }
    void ContinueChat(const QString& strNick, qsizetype keep, const QString& added) override {
        harnessCheck(!lines.isEmpty() && lines.last().startsWith(strNick + QLatin1Char('|')),
                     "a continuation of no chat line", strNick + QLatin1Char('|') + added);
        QString& line = lines.last();
        harnessCheck(keep >= 0 && m_headerLength + keep <= line.size(),
                     "a continuation keeps more than was shown", QString::number(keep));
        line.truncate(m_headerLength + keep);
        line += added;
        transcript.ContinueChat(strNick, keep, added);
    }
    void AddSysMessage(const QString& strText, quint32 lngColor) override {
        lines << QStringLiteral("sys: ") + strText;
        transcript.AddSysMessage(strText, lngColor);
    }
    QString ownNick() override { return QStringLiteral("Ann"); }
    void setOwnNick(const QString&) override {}

private:
    qsizetype m_headerLength = 0;
};

void compareLogs(const QStringList& whole, const QStringList& pieces, const char* what) {
    if (whole == pieces)
        return;
    qsizetype i = 0;
    while (i < whole.size() && i < pieces.size() && whole.at(i) == pieces.at(i))
        ++i;
    const QString detail =
        QStringLiteral("entry %1\n  whole:  %2\n  pieces: %3")
            .arg(QString::number(i), whole.value(i, QStringLiteral("<none>")).left(300),
                 pieces.value(i, QStringLiteral("<none>")).left(300));
    harnessCheck(false, what, detail);
}

// The bytes of one round as they arrive: whole, or cut as the plan says
// (empty pieces deliver nothing).
std::vector<QByteArray> piecesOf(const ReceiveHarness::Round& round, bool whole) {
    if (whole)
        return round.bytes.isEmpty() ? std::vector<QByteArray>{} : std::vector{round.bytes};
    std::vector<QByteArray> pieces;
    qsizetype at = 0;
    for (const std::size_t size : round.pieces) {
        if (size == 0)
            continue;
        pieces.push_back(round.bytes.mid(at, qsizetype(size)));
        at += qsizetype(size);
    }
    return pieces;
}

} // namespace

void harnessCheck(bool ok, const char* what, const QString& detail) {
    if (ok)
        return;
    std::fprintf(stderr, "\nCHECK FAILED: %s\n%s\n", what, qPrintable(detail));
    std::fflush(stderr);
    std::abort();
}

ReceiveHarness::Plan ReceiveHarness::planFrom(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider provider(data, size);
    Plan plan;
    const auto flags = provider.ConsumeIntegral<std::uint8_t>();
    plan.acceptOffers = (flags & 1) == 0;
    plan.saveFiles = (flags & 2) == 0;
    plan.smallCap = 16 + (flags >> 2) * 4; // 16 to 268
    while (provider.remaining_bytes() > 0) {
        Round round;
        const auto length = provider.ConsumeIntegralInRange<std::size_t>(0, kMaxRoundBytes);
        const std::vector<char> bytes = provider.ConsumeBytes<char>(length);
        round.bytes = QByteArray(bytes.data(), qsizetype(bytes.size()));
        std::size_t left = bytes.size();
        while (left > 0) {
            const auto piece = provider.ConsumeIntegralInRange<std::size_t>(1, left);
            round.pieces.push_back(piece);
            left -= piece;
        }
        plan.rounds.push_back(std::move(round));
    }
    return plan;
}

ReceiveHarness::ReceiveHarness()
    : m_socket(std::make_unique<StreamSocket>()), m_saveDir(std::make_unique<QTemporaryDir>()) {
    harnessCheck(m_saveDir->isValid(), "no temporary folder for saved files");
    m_saveFolder = QFileInfo(m_saveDir->path()).absoluteFilePath();
    QObject::connect(m_socket.get(), &StreamSocket::connectionRequest, m_socket.get(),
                     [this](int id) { m_socket->Accept(id); });
}

ReceiveHarness::~ReceiveHarness() {
    m_socket->Close();
    m_peer.reset();
}

// A real connection on loopback, so that the socket reads as connected. A run
// that ended the conversation needs a new one.
void ReceiveHarness::ensureConnected() {
    if (m_socket->State() == StreamSocket::Connected && m_peer &&
        m_peer->state() == QAbstractSocket::ConnectedState)
        return;
    // The far end goes first, with a reset (see below).
    m_peer.reset();
    m_socket->Close();
    m_socket->SetLocalPort(0); // a fresh port each time: no wait for old ones
    harnessCheck(m_socket->Listen(), "cannot listen on loopback");
    m_peer = std::make_unique<QTcpSocket>();
    m_peer->connectToHost(QHostAddress::LocalHost, m_socket->LocalPort());
    QDeadlineTimer deadline(10000);
    while (m_socket->State() != StreamSocket::Connected && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    harnessCheck(m_socket->State() == StreamSocket::Connected, "cannot connect on loopback");
    // Closing the far end resets the connection instead of ending it in turn.
    // An ended connection keeps its port in TIME_WAIT for a minute, and a
    // fuzzer on many cores opens thousands a second: the local ports would
    // run out, and listen() or connect() would fail.
    const linger reset{1, 0};
    harnessCheck(::setsockopt(int(m_peer->socketDescriptor()), SOL_SOCKET, SO_LINGER, &reset,
                              sizeof reset) == 0,
                 "cannot set the far end to reset on close");
}

// What the event loop does between two arrivals: boxes open and are answered,
// the far end reads what was sent to it.
void ReceiveHarness::settle(const Conversation* conversation) {
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    // What was received is shown over as many turns as it takes.
    while (conversation && conversation->backlogged())
        QCoreApplication::processEvents();
    if (m_peer)
        m_peer->readAll();
}

QStringList ReceiveHarness::runConversation(const Plan& plan, bool whole) {
    ensureConnected();
    QStringList log;
    ManualClock clock;
    PolicyDialogs dialogs(log, plan, m_saveFolder);
    QuietPanels panels;
    RecordingView view(log);
    Conversation conversation(*m_socket, view, dialogs, clock, 0);
    FileTransfer transfer(FileTransferContext{
        *m_socket, conversation.outbox(), conversation.receiver(), dialogs, clock, panels,
        [&view, &log](const QString& text, quint32 color) {
            view.endFileRun();
            log << QStringLiteral("transfer %1: ").arg(color) + text;
            view.transcript.AddSysMessage(text, color);
        },
        [&conversation](const QString& why) { conversation.abandon(why); }, m_saveFolder});
    view.transfer = &transfer;

    QObject::connect(&transfer, &FileTransfer::fileSaved, &transfer, [&](const QString& path) {
        const QFileInfo saved(path);
        harnessCheck(saved.absolutePath() == m_saveFolder, "a file was saved outside its folder",
                     path);
        QFile file(path);
        harnessCheck(file.open(QIODevice::ReadOnly), "the saved file cannot be read", path);
        const QByteArray content = file.readAll();
        harnessCheck(content.size() == transfer.incomingSize(),
                     "the saved file does not hold the offered number of bytes",
                     QStringLiteral("%1 of %2").arg(content.size()).arg(transfer.incomingSize()));
        harnessCheck(content == view.fileBytes.right(content.size()),
                     "the saved file does not hold the received bytes");
        log << QStringLiteral("saved: %1 %2 ").arg(saved.fileName()).arg(content.size()) +
                   digest(content);
        file.close();
        QFile::remove(path);
    });
    QObject::connect(&transfer, &FileTransfer::receiveEnded, &transfer,
                     [&] { log << QStringLiteral("receive ended"); });

    // The conversation is up, as after the host accepted the client.
    emit m_socket->connected();
    settle(&conversation);

    Receiver& receiver = conversation.receiver();
    for (const Round& round : plan.rounds) {
        for (const QByteArray& piece : piecesOf(round, whole)) {
            // A closed connection delivers nothing more.
            if (m_socket->State() != StreamSocket::Connected)
                break;
            receiver.feed(piece, clock.nowMs());
            harnessCheck(receiver.bufferedBytes() <=
                             Receiver::DefaultMaxMessageBytes + kHeldBeyondCap,
                         "the receiver holds more than a message's worth",
                         QString::number(receiver.bufferedBytes()));
        }
        // The line goes quiet; then the user acts.
        clock.now += receiver.quietMs() + 1;
        receiver.poll(clock.nowMs());
        settle(&conversation);
        clock.now += 1000;
    }
    // The peer closes.
    if (m_socket->State() == StreamSocket::Connected)
        emit m_socket->peerClosed();
    settle(&conversation);
    view.endFileRun();
    log << QStringLiteral("held at the end: %1").arg(receiver.bufferedBytes());
    // Saved files are checked and removed as they come: anything else in the
    // folder was written where nobody chose.
    const QStringList left =
        QDir(m_saveFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    harnessCheck(left.isEmpty(), "files were written that nobody chose", left.join(u' '));
    view.transcript.check();
    return log;
}

QStringList ReceiveHarness::runBareReceiver(const Plan& plan, bool whole) {
    QStringList log;
    RecordingSink sink(log);
    const auto cap = qsizetype(plan.smallCap);
    Receiver receiver(sink, cap);
    qint64 now = 0;
    for (const Round& round : plan.rounds) {
        for (const QByteArray& piece : piecesOf(round, whole)) {
            receiver.feed(piece, now);
            harnessCheck(
                receiver.bufferedBytes() <= cap + kHeldBeyondCap,
                "the receiver holds more than a message's worth",
                QStringLiteral("%1 with a cap of %2").arg(receiver.bufferedBytes()).arg(cap));
        }
        now += receiver.quietMs() + 1;
        receiver.poll(now);
        // The user accepts the last valid offer, as the transfer would.
        if (plan.acceptOffers && sink.offerSeen && sink.lastOffer.valid() &&
            receiver.fileBytesDue() == 0) {
            sink.endRuns();
            log << QStringLiteral("expect %1").arg(sink.lastOffer.count);
            receiver.expectFileBytes(sink.lastOffer.count);
        }
        sink.offerSeen = false;
        now += 1000;
    }
    receiver.flush();
    sink.endRuns();
    log << QStringLiteral("due at the end: %1").arg(receiver.fileBytesDue());
    return log;
}

void ReceiveHarness::runSentTexts(const Plan& plan) {
    // What our sender would send: the nickname before a 0x01 in the round (no
    // ':' in it, as the wire cannot carry one there), the text after it.
    QStringList sent;
    QByteArray wire;
    std::vector<std::size_t> cuts;
    for (const Round& round : plan.rounds) {
        QString text = QString::fromUtf8(round.bytes);
        QString nick = QStringLiteral("Bob");
        if (const qsizetype mark = text.indexOf(QChar(1)); mark >= 0) {
            nick = text.left(mark).remove(u':');
            text = text.mid(mark + 1);
        }
        sent << nick + QLatin1Char('|') + text;
        wire += Protocol::message(nick, text);
        cuts.insert(cuts.end(), round.pieces.begin(), round.pieces.end());
    }
    if (cuts.empty())
        cuts.push_back(wire.size() + 1);

    ensureConnected();
    QStringList log;
    ManualClock clock;
    PolicyDialogs dialogs(log, plan, m_saveFolder);
    ChatLines view;
    Conversation conversation(*m_socket, view, dialogs, clock, 0);
    Receiver& receiver = conversation.receiver();
    // Segments of a size the plan picks, or of no known size.
    const auto segment = qint64(plan.smallCap % 3 == 0 ? 0 : plan.smallCap / 2);
    receiver.setTiming({30, 250, segment});
    const qint64 longestPause = receiver.timing().segmentWaitMs - 1;
    qsizetype at = 0;
    for (std::size_t i = 0; at < wire.size(); ++i) {
        const auto size = qsizetype(std::max<std::size_t>(1, cuts[i % cuts.size()]));
        receiver.feed(wire.mid(at, size), clock.nowMs());
        at += size;
        // Some pieces are followed by a pause: past the quiet time, short of
        // the wait for a late segment.
        if (size % 3 == 0) {
            clock.now += receiver.quietMs() + 1 + size % (longestPause - receiver.quietMs());
            receiver.poll(clock.nowMs());
        }
    }
    clock.now += longestPause;
    receiver.poll(clock.nowMs());
    receiver.flush();
    settle(&conversation);
    if (view.lines != sent) {
        qsizetype i = 0;
        while (i < sent.size() && i < view.lines.size() && sent.at(i) == view.lines.at(i))
            ++i;
        harnessCheck(false, "the chat lines shown are not the texts sent",
                     QStringLiteral("line %1\n  sent:  %2\n  shown: %3")
                         .arg(QString::number(i), sent.value(i, QStringLiteral("<none>")).left(300),
                              view.lines.value(i, QStringLiteral("<none>")).left(300)));
    }
    view.transcript.check();
}

void ReceiveHarness::run(const std::uint8_t* data, std::size_t size) {
    const Plan plan = planFrom(data, size);
    runSentTexts(plan);
    const QStringList bareWhole = runBareReceiver(plan, true);
    const QStringList bareCut = runBareReceiver(plan, false);
    const QStringList whole = runConversation(plan, true);
    const QStringList cut = runConversation(plan, false);
    // KORVEL_FUZZ_LOG=1 shows what was acted on, for looking into an input.
    if (qEnvironmentVariableIsSet("KORVEL_FUZZ_LOG")) {
        std::fprintf(stderr, "%zu rounds\n--- receiver:\n%s\n--- conversation:\n%s\n",
                     plan.rounds.size(), qPrintable(bareCut.join(QLatin1Char('\n'))),
                     qPrintable(cut.join(QLatin1Char('\n'))));
    }
    compareLogs(bareWhole, bareCut,
                "the bare receiver acted differently on the same bytes cut otherwise");
    compareLogs(whole, cut, "the conversation acted differently on the same bytes cut otherwise");
}
