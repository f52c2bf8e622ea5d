#include "ReceiveHarness.h"

#include "TranscriptCheck.h"
#include "core/channel/Receiver.h"
#include "core/crypto/VerifiedPeers.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/FirstBytes.h"
#include "core/platform/MemoryStream.h"
#include "core/session/Session.h"
#include "core/settings/Options.h"
#include "core/transfer/FileTransfer.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"
#include "core/wire/Frames.h"
#include "core/wire/NameKey.h"
#include "core/wire/Protocol.h"
#include "text/StatusText.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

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
        if (maximum < 0)
            harnessCheck(false, "progress maximum is negative", QString::number(maximum));
    }
    void setProgressValue(qint64 value) override {
        if (value < 0)
            harnessCheck(false, "progress value is negative", QString::number(value));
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

    Answer messageBox(const QString& text, Buttons buttons, Icon, Answer) override {
        m_log << QStringLiteral("box: ") + text;
        if (text.startsWith(QLatin1String("The file could not be saved as")))
            m_refused << m_lastGiven;
        if (buttons == Buttons::Ok)
            return Answer::Ok;
        // A changed key: the same policy bit as for offers goes on or not.
        if (buttons == Buttons::DisconnectContinue)
            return m_plan.acceptOffers ? Answer::Continue : Answer::Disconnect;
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
    std::optional<QStringList> openFiles(const QString&, const QString&) override {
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

// What the session tells, as the window would show it: the chat and status
// lines, written into a real transcript too, and the transfer's events (which
// the session has passed on to its transfer first).
class Recorder final {
public:
    // withTranscript: the lines are written into a transcript too, to be checked.
    // What follows the answer to a box goes to afterBoxes with the boxes: when
    // it comes among the lines is a matter of turns of the event loop.
    Recorder(QStringList& log, QStringList& afterBoxes, Session& session, bool withTranscript)
        : m_log(log), m_afterBoxes(afterBoxes), m_transfer(session.transferForTests()) {
        if (withTranscript)
            transcript.emplace();
        QObject::connect(&session, &Session::chatLine, &session,
                         [this](const QString& nick, const QString& text) {
                             endFileRun();
                             m_log << QStringLiteral("chat: ") + nick + QLatin1Char('|') + text;
                             if (transcript)
                                 transcript->AddChat(nick, text);
                         });
        QObject::connect(&session, &Session::chatLineGrown, &session,
                         [this](const QString& nick, qsizetype keep, const QString& added) {
                             endFileRun();
                             m_log << QStringLiteral("chat goes on: ") + nick + QLatin1Char('|') +
                                          QString::number(keep) + QLatin1Char('|') + added;
                             if (transcript)
                                 transcript->ContinueChat(nick, keep, added);
                         });
        QObject::connect(&session, &Session::status, &session, [this](const StatusEvent& event) {
            const QString text = StatusText::line(event);
            const quint32 color = StatusText::color(event);
            const QString line = QStringLiteral("sys %1: ").arg(color) + text;
            if (event.kind == StatusEvent::Kind::FileSaved) {
                m_afterBoxes << line;
            } else {
                endFileRun();
                m_log << line;
            }
            if (transcript)
                transcript->AddSysMessage(text, color);
        });
        Session* conversation = &session;
        QObject::connect(
            conversation, &Session::offerReceived, &session, [this](const Protocol::Offer& offer) {
                endFileRun();
                m_log << QStringLiteral("offer: %1|%2|%3")
                             .arg(hex(offer.countText), QString::number(offer.count), offer.name);
            });
        QObject::connect(conversation, &Session::answerReceived, &session, [this](bool yes) {
            endFileRun();
            m_log << QStringLiteral("answer: %1").arg(yes);
        });
        QObject::connect(
            conversation, &Session::fileDataReceived, &session, [this](const QByteArray& bytes) {
                harnessCheck(!bytes.isEmpty(), "empty piece of file data");
                m_run += bytes.size();
                fileBytes += bytes;
                harnessCheck(m_transfer.bytesReceived() <= m_transfer.incomingSize() ||
                                 m_transfer.receiving() != FileTransfer::Receiving::Receiving,
                             "more file bytes counted than offered");
            });
        QObject::connect(conversation, &Session::connectionEnded, &session, [this] {
            endFileRun();
            m_log << QStringLiteral("ended");
        });
    }

    QByteArray fileBytes; // what arrived for the accepted file
    std::optional<TranscriptCheck> transcript;

    // File bytes are recorded as runs, however they were cut.
    void endFileRun() {
        if (m_run == 0)
            return;
        m_log << QStringLiteral("file bytes: %1").arg(m_run);
        m_run = 0;
    }

private:
    QStringList& m_log;
    QStringList& m_afterBoxes;
    const FileTransfer& m_transfer;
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
        endCut();
        m_file += bytes;
    }
    void onIgnored(qint64 byteCount) override {
        harnessCheck(byteCount > 0, "ignored a count of no bytes");
        endFile();
        endCut();
        m_ignored += byteCount;
    }
    void onCutShort(qint64 byteCount) override {
        harnessCheck(byteCount > 0, "cut a count of no bytes off a message");
        endFile();
        endIgnored();
        m_cut += byteCount;
    }
    void endRuns() {
        endFile();
        endCut();
        endIgnored();
    }

private:
    void endCut() {
        if (m_cut == 0)
            return;
        m_log << QStringLiteral("cut: %1").arg(m_cut);
        m_cut = 0;
    }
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
    qint64 m_cut = 0;
};

// The chat lines as the transcript would hold them: a continuation changes the
// last line.
class ChatLines final {
public:
    // withTranscript: the lines are written into a transcript too, to be checked.
    ChatLines(Session& session, bool withTranscript) {
        if (withTranscript)
            transcript.emplace();
        QObject::connect(&session, &Session::chatLine, &session,
                         [this](const QString& nick, const QString& text) {
                             lines << nick + QLatin1Char('|') + text;
                             m_headerLength = nick.size() + 1;
                             if (transcript)
                                 transcript->AddChat(nick, text);
                         });
        QObject::connect(&session, &Session::chatLineGrown, &session,
                         [this](const QString& nick, qsizetype keep, const QString& added) {
                             grow(nick, keep, added);
                         });
        QObject::connect(&session, &Session::status, &session, [this](const StatusEvent& event) {
            const QString text = StatusText::line(event);
            lines << QStringLiteral("sys: ") + text;
            if (transcript)
                transcript->AddSysMessage(text, StatusText::color(event));
        });
    }

    QStringList lines;
    std::optional<TranscriptCheck> transcript;

private:
    void grow(const QString& nick, qsizetype keep, const QString& added) {
        if (lines.isEmpty() || !lines.last().startsWith(nick + QLatin1Char('|')))
            harnessCheck(false, "a continuation of no chat line", nick + QLatin1Char('|') + added);
        QString& line = lines.last();
        if (keep < 0 || m_headerLength + keep > line.size())
            harnessCheck(false, "a continuation keeps more than was shown", QString::number(keep));
        line.truncate(m_headerLength + keep);
        line += added;
        if (transcript)
            transcript->ContinueChat(nick, keep, added);
    }

    qsizetype m_headerLength = 0;
};

// A session as the program holds one, on a stream in memory; nobody has the
// nickname "Ann" but this side.
struct SessionInMemory {
    SessionInMemory(Dialogs& dialogs, Clock& clock, TransferPanels& panels,
                    const QString& saveFolder)
        : options(ownOptions()), stream(new MemoryStream),
          session(SessionContext{dialogs, clock, options, panels, saveFolder, 0},
                  std::unique_ptr<Stream>(stream)) {}

    static Options ownOptions() {
        Options own;
        own.nickName = QStringLiteral("Ann");
        return own;
    }

    LiveOptions options;
    MemoryStream* stream; // the session's
    Session session;
};

// An entry as it can be printed: control characters (a NUL would end the
// line) as \uXXXX.
QString printable(const QString& entry) {
    QString out;
    for (const QChar ch : entry) {
        if (ch.category() == QChar::Other_Control)
            out += QStringLiteral("\\u%1").arg(ch.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += ch;
    }
    return out;
}

void compareLogs(const QStringList& whole, const QStringList& pieces, const char* what) {
    if (whole == pieces)
        return;
    qsizetype i = 0;
    while (i < whole.size() && i < pieces.size() && whole.at(i) == pieces.at(i))
        ++i;
    const QString detail =
        QStringLiteral("entry %1\n  whole:  %2\n  pieces: %3")
            .arg(QString::number(i), printable(whole.value(i, QStringLiteral("<none>")).left(300)),
                 printable(pieces.value(i, QStringLiteral("<none>")).left(300)));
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
    // By the whole input, so that inputs that differ anywhere are spread.
    plan.sentTranscript =
        qHash(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), 0) % 4 == 0;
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
    : m_saveDir(std::make_unique<QTemporaryDir>()), m_peersDir(std::make_unique<QTemporaryDir>()) {
    harnessCheck(m_saveDir->isValid() && m_peersDir->isValid(), "no temporary folder");
    m_saveFolder = QFileInfo(m_saveDir->path()).absoluteFilePath();
    m_verifiedPeers = std::make_unique<VerifiedPeers>(
        m_peersDir->filePath(QString::fromLatin1(VerifiedPeers::FileName)));
    harnessCheck(m_verifiedPeers->mark(QStringLiteral("Bob"), "a key Bob had before"),
                 "the verified peers cannot be written");
}

ReceiveHarness::~ReceiveHarness() = default;

// What the event loop does between two arrivals: boxes open and are answered,
// and what was received is shown over as many turns as it takes.
void ReceiveHarness::settle(const Session* conversation) {
    for (int i = 0; i < 8; ++i)
        QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    while (conversation && conversation->backlogged())
        QCoreApplication::processEvents();
}

QStringList ReceiveHarness::runConversation(const Plan& plan, bool whole, bool withTranscript) {
    QStringList log;
    // The questions asked, in their order. When a box opens among the lines is
    // a matter of turns of the event loop, which the cutting changes: a box is
    // queued when its offer is read, and bytes that came with the offer may
    // wait, unread, until what came before them is shown. What a box's answer
    // leads to (a receive ended, a file saved) is kept with them.
    QStringList asked;
    ManualClock clock;
    PolicyDialogs dialogs(asked, plan, m_saveFolder);
    QuietPanels panels;
    SessionInMemory side(dialogs, clock, panels, m_saveFolder);
    Session& session = side.session;
    MemoryStream& stream = *side.stream;
    Recorder recorder(log, asked, session, withTranscript);
    FileTransfer& transfer = session.transferForTests();

    QObject::connect(&session, &Session::fileSaved, &session, [&](const QString& path) {
        const QFileInfo saved(path);
        harnessCheck(saved.absolutePath() == m_saveFolder, "a file was saved outside its folder",
                     path);
        QFile file(path);
        harnessCheck(file.open(QIODevice::ReadOnly), "the saved file cannot be read", path);
        const QByteArray content = file.readAll();
        harnessCheck(content.size() == transfer.incomingSize(),
                     "the saved file does not hold the offered number of bytes",
                     QStringLiteral("%1 of %2").arg(content.size()).arg(transfer.incomingSize()));
        harnessCheck(content == recorder.fileBytes.right(content.size()),
                     "the saved file does not hold the received bytes");
        asked << QStringLiteral("saved: %1 %2 ").arg(saved.fileName()).arg(content.size()) +
                     digest(content);
        file.close();
        QFile::remove(path);
    });
    QObject::connect(&session, &Session::receiveEnded, &session,
                     [&] { asked << QStringLiteral("receive ended"); });

    // The conversation is up, as after the host accepted its client.
    session.setRole(Session::Role::Host);
    session.connectClicked();
    stream.knock();
    harnessCheck(session.phase() == Session::Phase::Connected, "the host did not take its client");
    settle(&session);

    Receiver& receiver = session.receiverForTests();
    for (const Round& round : plan.rounds) {
        for (const QByteArray& piece : piecesOf(round, whole)) {
            // A closed connection delivers nothing more.
            if (stream.State() != Stream::Connected)
                break;
            stream.receive(piece);
            if (receiver.bufferedBytes() > Receiver::DefaultMaxMessageBytes + kHeldBeyondCap)
                harnessCheck(false, "the receiver holds more than a message's worth",
                             QString::number(receiver.bufferedBytes()));
        }
        // What came is shown first, and the questions it raised are answered,
        // the same however the bytes were cut; then the line goes quiet, and
        // the message it ends is shown. The quiet time counts once everything
        // that came has been read.
        Session& conversation = session;
        if (conversation.backlogged() || conversation.unreadWaiting())
            settle(&conversation);
        for (;;) {
            clock.now += receiver.quietMs() + 1;
            const bool unread = conversation.unreadWaiting();
            conversation.checkQuiet();
            settle(&conversation);
            if (!unread || stream.State() != Stream::Connected)
                break;
        }
        clock.now += 1000;
    }
    // The peer closes.
    stream.closeByPeer();
    settle(&session);
    recorder.endFileRun();
    log << QStringLiteral("held at the end: %1").arg(receiver.bufferedBytes());
    // Saved files are checked and removed as they come: anything else in the
    // folder was written where nobody chose.
    const QStringList left =
        QDir(m_saveFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    harnessCheck(left.isEmpty(), "files were written that nobody chose", left.join(u' '));
    if (recorder.transcript)
        recorder.transcript->check();
    log << QStringLiteral("--- asked:") << asked;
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
            if (receiver.bufferedBytes() > cap + kHeldBeyondCap)
                harnessCheck(
                    false, "the receiver holds more than a message's worth",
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
        wire += Protocol::message(nick, text);
        // Our own nickname on a peer's message is marked as the peer's.
        if (NameKey::same(nick, SessionInMemory::ownOptions().nickName))
            nick += QLatin1String(Session::NotYouMark);
        sent << nick + QLatin1Char('|') + text;
        cuts.insert(cuts.end(), round.pieces.begin(), round.pieces.end());
    }
    if (cuts.empty())
        cuts.push_back(wire.size() + 1);

    QStringList log;
    ManualClock clock;
    PolicyDialogs dialogs(log, plan, m_saveFolder);
    QuietPanels panels;
    SessionInMemory side(dialogs, clock, panels, m_saveFolder);
    Session& conversation = side.session;
    side.session.setRole(Session::Role::Host);
    side.session.connectClicked();
    side.stream->knock();
    // The lines from here on: the chat lines, and no status line.
    ChatLines view(side.session, plan.sentTranscript);
    // Our sender's messages go to the receiver as cut here, at the times the
    // pauses say: this checks how the receiver joins what one send cut.
    Receiver& receiver = conversation.receiverForTests();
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
    if (view.transcript)
        view.transcript->check();
}

namespace {

// The keys of the encrypted runs: stand-ins, which the session only hashes
// and compares.
const QByteArray kOwnKey = "Ann's public key";
const QByteArray kPeerKey = "the peer's public key";

// A round as the far end of an encrypted session sends it: its first byte
// picks what the rest is: 0 bytes as they are (a framing of its own, or
// none), 1 a Hello's payload, 2 a message, 3 a piece of file data.
QByteArray framedRound(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return {};
    const QByteArray payload = bytes.mid(1);
    static constexpr FrameType kTypes[] = {FrameType::Hello, FrameType::Message,
                                           FrameType::FileData};
    const int kind = quint8(bytes.at(0)) % 4;
    if (kind == 0)
        return payload;
    QByteArray frame;
    Frames::append(kTypes[kind - 1], payload, &frame);
    return frame;
}

// The wire of a round cut as the plan's pieces say, each piece taken in turn
// however long the wire is; an empty piece delivers nothing.
std::vector<QByteArray> cutWire(const QByteArray& wire, const ReceiveHarness::Round& round,
                                bool whole) {
    if (wire.isEmpty())
        return {};
    if (whole || round.pieces.empty())
        return {wire};
    std::vector<QByteArray> pieces;
    qsizetype at = 0;
    for (std::size_t i = 0; at < wire.size(); ++i) {
        const auto size =
            qsizetype(std::max<std::size_t>(1, round.pieces[i % round.pieces.size()]));
        pieces.push_back(wire.mid(at, size));
        at += size;
    }
    return pieces;
}

} // namespace

QStringList ReceiveHarness::runFramed(const Plan& plan, bool whole, bool withTranscript) {
    QStringList log;
    QStringList asked;
    ManualClock clock;
    PolicyDialogs dialogs(asked, plan, m_saveFolder);
    QuietPanels panels;
    SessionInMemory side(dialogs, clock, panels, m_saveFolder);
    Session& session = side.session;
    MemoryStream& stream = *side.stream;
    Recorder recorder(log, asked, session, withTranscript);
    FileTransfer& transfer = session.transferForTests();
    // Bob's key was verified as another one: a Hello of Bob's asks first.
    session.setIdentity(kOwnKey, m_verifiedPeers.get());

    QObject::connect(&session, &Session::fileSaved, &session, [&](const QString& path) {
        QFile file(path);
        harnessCheck(file.open(QIODevice::ReadOnly), "the saved file cannot be read", path);
        const QByteArray content = file.readAll();
        harnessCheck(content.size() == transfer.incomingSize() &&
                         content == recorder.fileBytes.right(content.size()),
                     "the saved file does not hold the received file data");
        asked << QStringLiteral("saved: %1 ").arg(content.size()) + digest(content);
        file.close();
        QFile::remove(path);
    });
    QObject::connect(&session, &Session::securityChanged, &session,
                     [&](Session::Security security) {
                         log << QStringLiteral("security: %1").arg(int(security));
                     });

    stream.setEncrypted(kPeerKey);
    session.setRole(Session::Role::Host);
    session.connectClicked();
    stream.knock();
    harnessCheck(session.encryptedSession(), "no encrypted session began");
    settle(&session);

    // A Hello first, unless the plan's first round is one: by the input, Bob
    // (whose key has changed) or Cy (unknown).
    const bool ownHello = !plan.rounds.empty() && !plan.rounds.front().bytes.isEmpty() &&
                          quint8(plan.rounds.front().bytes.at(0)) % 4 == 1;
    if (!ownHello) {
        QByteArray hello;
        Frames::encodeHello(
            {QStringLiteral("1"),
             {QStringLiteral("file-data")},
             (plan.smallCap / 4) % 2 == 0 ? QStringLiteral("Bob") : QStringLiteral("Cy")},
            &hello);
        QByteArray frame;
        Frames::append(FrameType::Hello, hello, &frame);
        stream.receive(frame);
        settle(&session);
    }
    for (const Round& round : plan.rounds) {
        for (const QByteArray& piece : cutWire(framedRound(round.bytes), round, whole)) {
            if (stream.State() != Stream::Connected)
                break;
            stream.receive(piece);
        }
        // No time passes: in a session nothing waits for the line to go quiet.
        settle(&session);
    }
    stream.closeByPeer();
    settle(&session);
    recorder.endFileRun();

    // Everything we sent was whole frames, our Hello first: nothing in the clear.
    FrameReader sent;
    QString error;
    harnessCheck(sent.feed(stream.sent(), &error), "we sent bytes that break the framing", error);
    harnessCheck(sent.pendingBytes() == 0, "we sent a frame cut short");
    Frame first;
    harnessCheck(sent.next(&first) && first.type == FrameType::Hello, "we sent no Hello first");
    const QStringList left =
        QDir(m_saveFolder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    harnessCheck(left.isEmpty(), "files were written that nobody chose", left.join(u' '));
    if (recorder.transcript)
        recorder.transcript->check();
    log << QStringLiteral("--- asked:") << asked;
    return log;
}

// The host's first-bytes rule on the input's first bytes as they come one by
// one: undecided only before two bytes or after a lone 0x16, TLS exactly for
// 0x16 0x03, and a decision never changes as more bytes come.
void ReceiveHarness::checkFirstBytes(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    std::optional<FirstBytes::Kind> decided;
    for (qsizetype n = 0; n <= std::min<qsizetype>(bytes.size(), 8); ++n) {
        const QByteArrayView seen = bytes.first(n);
        const FirstBytes::Kind kind = FirstBytes::classify(seen);
        const bool undecided = n == 0 || (n == 1 && seen[0] == '\x16');
        harnessCheck((kind == FirstBytes::Kind::NeedMore) == undecided,
                     "the first bytes were left undecided, or decided too early",
                     QString::number(n));
        if (kind == FirstBytes::Kind::NeedMore)
            continue;
        harnessCheck((kind == FirstBytes::Kind::Tls) == (seen[0] == '\x16' && seen[1] == '\x03'),
                     "the first bytes were taken for the wrong kind", QString::number(n));
        harnessCheck(!decided || *decided == kind, "the first bytes' kind changed as more came",
                     QString::number(n));
        decided = kind;
    }
}

void ReceiveHarness::run(const std::uint8_t* data, std::size_t size) {
    checkFirstBytes(data, size);
    const Plan plan = planFrom(data, size);
    runSentTexts(plan);
    // Rounds that come whole in the plan too would only be run twice alike.
    const bool cutsDiffer = std::any_of(plan.rounds.begin(), plan.rounds.end(),
                                        [](const Round& round) { return round.pieces.size() > 1; });
    const QStringList bareWhole = runBareReceiver(plan, true);
    const QStringList bareCut = cutsDiffer ? runBareReceiver(plan, false) : bareWhole;
    const QStringList whole = runConversation(plan, true, true);
    const QStringList cut = cutsDiffer ? runConversation(plan, false, false) : whole;
    // KORVEL_FUZZ_LOG=1 shows what was acted on, for looking into an input.
    if (qEnvironmentVariableIsSet("KORVEL_FUZZ_LOG")) {
        const auto joined = [](const QStringList& log) {
            QStringList lines;
            for (const QString& entry : log)
                lines << printable(entry);
            return lines.join(QLatin1Char('\n'));
        };
        std::fprintf(stderr,
                     "%zu rounds\n--- receiver:\n%s\n--- conversation, whole rounds:\n%s\n"
                     "--- conversation, cut rounds:\n%s\n",
                     plan.rounds.size(), qPrintable(joined(bareCut)), qPrintable(joined(whole)),
                     qPrintable(joined(cut)));
    }
    compareLogs(bareWhole, bareCut,
                "the bare receiver acted differently on the same bytes cut otherwise");
    compareLogs(whole, cut, "the conversation acted differently on the same bytes cut otherwise");
    // The same rounds as an encrypted session's frames: however they are
    // cut, the session acts alike.
    const QStringList framedWhole = runFramed(plan, true, true);
    const QStringList framedCut = runFramed(plan, false, false);
    if (qEnvironmentVariableIsSet("KORVEL_FUZZ_LOG")) {
        QStringList lines;
        for (const QString& entry : framedWhole)
            lines << printable(entry);
        std::fprintf(stderr, "--- encrypted session, whole frames:\n%s\n",
                     qPrintable(lines.join(QLatin1Char('\n'))));
    }
    compareLogs(framedWhole, framedCut,
                "the encrypted session acted differently on the same frames cut otherwise");
}
