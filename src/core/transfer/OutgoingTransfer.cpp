#include "core/transfer/OutgoingTransfer.h"

#include "core/channel/Channel.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/transfer/TransferDisplay.h"
#include "core/transfer/TransferText.h"
#include "core/wire/Protocol.h"
#include "core/wire/TransferFrames.h"

#include <QFileInfo>

#include <algorithm>

namespace {

// The file is read and handed to the stream in pieces of this size, and no more
// is handed while the stream still holds this much unsent.
constexpr qint64 kPieceBytes = 1024 * 1024;
constexpr qint64 kHighWaterBytes = 4 * kPieceBytes;
// In an encrypted session chat goes on between the file's frames: a message
// waits behind what the stream holds unsent, so it holds less: 512 KiB, which
// two cores fill as fast as 2 MiB.
constexpr qint64 kFramedPieceBytes = Frames::FileChunkBytes;
constexpr qint64 kFramedHighWaterBytes = 2 * kFramedPieceBytes;

using namespace TransferText;

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace

OutgoingTransfer::OutgoingTransfer(Context context, QObject* parent)
    : QObject(parent), m_context(std::move(context)),
      m_progress(m_context.clock, [this](ProgressThrottle::Figures figures) { show(figures); }) {
    connect(&m_context.socket, &Stream::sendProgress, this, &OutgoingTransfer::onSendProgress);
    connect(&m_context.socket, &Stream::sendComplete, this, &OutgoingTransfer::onSendComplete);
    connect(&m_hasher, &FileHasher::digestReady, this, &OutgoingTransfer::onDigest);
    connect(&m_reader, &FileReader::ready, this, &OutgoingTransfer::pump);
    connect(&m_reader, &FileReader::failed, this, &OutgoingTransfer::unreadable);
    connect(&m_reader, &FileReader::digestReady, this, [this](const QByteArray& digest) {
        m_readDigest = digest;
        pump();
    });
}

OutgoingTransfer::~OutgoingTransfer() = default;

// Runs a step once the current event handler has returned: a modal box never
// opens inside the stream's data handler.
void OutgoingTransfer::later(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

std::optional<OutgoingTransfer::Offer> OutgoingTransfer::open(const QString& path, QString* error) {
    const QFileInfo info(path);
    auto file = std::make_unique<QFile>(path);
    QString problem;
    if (path.isEmpty())
        problem = QStringLiteral("no file is chosen");
    else if (info.isDir())
        problem = QStringLiteral("it is a folder");
    else if (!info.exists())
        problem = QStringLiteral("there is no such file");
    else if (!info.isFile()) // a pipe or a device has no size to offer
        problem = QStringLiteral("it is not a regular file");
    else if (!file->open(QIODevice::ReadOnly))
        problem = file->errorString();
    if (!problem.isEmpty()) {
        if (error)
            *error = problem;
        return std::nullopt;
    }
    const qint64 size = file->size();
    return Offer{std::move(file), path, ExtractFileName(path), size};
}

void OutgoingTransfer::prepare(const QString& path, std::function<void(Offer)> confirmed) {
    Dialogs& dialogs = m_context.dialogs;
    TransferDisplay& display = m_context.display;
    QString problem;
    std::optional<Offer> opened = open(path, &problem);
    if (!opened) {
        qCDebug(lcTransfer, "send: the file cannot be offered: %s", qUtf8Printable(problem));
        dialogs.ask({cannotOpen(path, problem), Dialogs::Buttons::Ok, Dialogs::Icon::Critical},
                    nullptr, {});
        return;
    }
    const qint64 size = opened->file->size();
    display.setMaximum(size);
    display.setStatus(text(Reading));
    display.repaintNow();
    // The file is read while it is sent, piece by piece; nothing to wait for here.
    display.setStatus(text(Initiating));
    m_outcome = Outcome::None;

    auto offer = std::make_shared<Offer>(std::move(*opened));
    m_confirming = std::make_unique<QObject>();
    dialogs.ask(
        {confirmSend(offer->name, size), Dialogs::Buttons::YesNo, Dialogs::Icon::Information},
        m_confirming.get(), [this, offer, confirmed](Dialogs::Answer answer) {
            // The box is answered: its asker goes once this returns.
            m_confirming.release()->deleteLater();
            if (answer != Dialogs::Answer::Yes) {
                qCDebug(lcTransfer, "send: not confirmed");
                return;
            }
            confirmed(std::move(*offer));
        });
}

void OutgoingTransfer::closeConfirmation() {
    m_confirming.reset();
}

void OutgoingTransfer::offer(Offer offer) {
    m_file = std::move(offer.file);
    m_path = offer.path;
    m_size = offer.size;
    m_queued = offer.queued;
    m_handed = 0;
    m_from = 0;
    m_phase = Phase::Waiting;
    m_check = false;
    m_heldToken = 0;
    m_hasher.reset();
    m_context.channel.send(Protocol::sendFile(offer.size, offer.name));
    // Until the file is out, nothing else may follow the offer (see Outbox).
    m_context.channel.hold();
    qCDebug(lcTransfer, "send: offer sent, %lld bytes", qlonglong(m_size));
}

void OutgoingTransfer::answerReceived(bool accepted) {
    // An answer belongs to an offer; with none waiting it means nothing.
    if (m_phase != Phase::Waiting) {
        qCDebug(lcTransfer, "send: answer %s with no offer waiting, ignored",
                accepted ? "yes" : "no");
        return;
    }
    if (!accepted) {
        qCDebug(lcTransfer, "send: the peer refused the offer");
        m_outcome = Outcome::Refused;
        m_file.reset();
        m_phase = Phase::Idle;
        m_context.channel.release();
        if (!m_queued)
            later([this] {
                m_context.dialogs.ask(
                    {text(Refused), Dialogs::Buttons::Ok, Dialogs::Icon::Information}, nullptr, {});
            });
        emit ended(m_outcome);
        return;
    }
    qCDebug(lcTransfer, "send: the peer accepted; sending %lld bytes", qlonglong(m_size));
    startStreaming(0);
}

void OutgoingTransfer::startStreaming(qint64 from) {
    // Decided now, not at the offer: the offer may have been made before the
    // peer's Hello came (it waited in the outbox), while the peer's answer
    // always follows its Hello, as its own decision does.
    m_check = m_context.features && m_context.features().fileCheck;
    m_checkSent = false;
    m_fileToken = 0;
    m_phase = Phase::Streaming;
    m_from = from;
    m_handed = from;
    m_progress.restart();
    m_context.display.setStatus(from == 0 ? text(SentNothing)
                                          : TransferText::sent(from, m_size, 0));
    m_context.display.setValue(from);
    m_startMs = m_context.clock.nowMs();
    emit started();
    // From its first byte, the reader hashes what it reads; a continued file
    // is hashed from the disk beside it (resumeAsked).
    if (!startReading(from, m_check && from == 0))
        return;
    pump();
}

bool OutgoingTransfer::startReading(qint64 from, bool hash) {
    m_readDigest.clear();
    if (from >= m_size) {
        // Nothing to read: an empty file's digest is known at once.
        if (hash)
            m_readDigest = FileHasher::digestOf(QByteArrayView());
        return true;
    }
    const qint64 pieceBytes = m_context.channel.framed() ? kFramedPieceBytes : kPieceBytes;
    QString reason;
    if (!m_reader.begin(m_file->handle(), from, m_size, pieceBytes, hash, &reason)) {
        unreadable(reason);
        return false;
    }
    return true;
}

void OutgoingTransfer::resumeAsked(qint64 offset, const QByteArray& digest) {
    QString breach;
    if (m_phase != Phase::Waiting)
        breach = QStringLiteral("it asked to continue a file that was not offered");
    else if (offset <= 0)
        breach = QStringLiteral("it asked to continue a file from before its start");
    else if (offset >= m_size)
        breach = QStringLiteral("it asked to continue a file from beyond its end");
    if (!breach.isEmpty()) {
        qCDebug(lcTransfer, "send: a request to continue refused: %s", qUtf8Printable(breach));
        if (m_phase != Phase::Idle) {
            stop();
            m_outcome = Outcome::Interrupted;
            emit ended(m_outcome);
        }
        m_context.abandonConnection({StatusEvent::Kind::SessionFault, {}, breach});
        return;
    }
    qCDebug(lcTransfer, "send: the peer holds %lld of %lld bytes; comparing while the rest goes",
            qlonglong(offset), qlonglong(m_size));
    // The rest goes at once while the part the peer holds is compared with
    // ours on the hasher's thread; its last piece waits for the verdict, so
    // the peer never has the whole of a file that may have to start again.
    m_heldOffset = offset;
    m_heldDigest = digest;
    m_hasher.reset();
    m_hasher.addFile(m_path, offset);
    m_heldToken = m_hasher.requestDigest();
    // The rest, read back for the whole file's digest: what goes is never
    // held for the hash, and a file changed meanwhile fails the check.
    m_hasher.addFile(m_path, m_size - offset, offset);
    continueFrom(offset);
}

// Our data begins at from, and the peer is told so first.
void OutgoingTransfer::continueFrom(qint64 from) {
    m_context.channel.sendControl(FrameType::Starting, TransferFrames::starting(from));
    startStreaming(from);
}

void OutgoingTransfer::onDigest(quint64 token, const QByteArray& digest, const QString& error) {
    if (m_phase == Phase::Streaming && token == m_heldToken && m_heldToken != 0) {
        m_heldToken = 0;
        if (digest.isEmpty()) {
            unreadable(error);
            return;
        }
        const bool same = digest == m_heldDigest;
        qCDebug(lcTransfer, "send: the part the peer holds %s", same ? "matches" : "differs");
        if (same) {
            pump(); // the last piece may go now
            return;
        }
        // Its part is of another file: all of ours goes again, from 0, and
        // the peer drops what it has (Starting 0 follows what was sent).
        m_context.sysMessage({StatusEvent::Kind::TransferProblem,
                              TransferText::heldDoesNotMatch(ExtractFileName(m_path))});
        m_hasher.reset();
        continueFrom(0);
        return;
    }
    if (m_phase == Phase::Streaming && token == m_fileToken && !m_checkSent) {
        if (digest.isEmpty()) {
            unreadable(error);
            return;
        }
        m_context.channel.sendControl(FrameType::FileCheck, digest);
        m_checkSent = true;
        pump();
    }
}

void OutgoingTransfer::unreadable(const QString& reason) {
    if (m_phase != Phase::Streaming)
        return;
    const QString why = cannotRead(m_path, reason);
    qCDebug(lcTransfer, "send: the file could not be read after %lld of %lld bytes: %s",
            qlonglong(m_handed), qlonglong(m_size), qUtf8Printable(reason));
    stop();
    m_outcome = Outcome::Unreadable;
    m_context.display.setStatus(why);
    emit ended(m_outcome);
    m_context.abandonConnection({StatusEvent::Kind::TransferProblem, why});
}

qint64 OutgoingTransfer::bytesSent() const {
    if (m_phase != Phase::Streaming)
        return 0;
    const qint64 queued = m_context.socket.BytesToWrite();
    return std::clamp<qint64>(m_handed - queued, 0, m_size);
}

void OutgoingTransfer::pump() {
    Stream& socket = m_context.socket;
    const bool framed = m_context.channel.framed();
    const qint64 highWater = framed ? kFramedHighWaterBytes : kHighWaterBytes;
    while (m_phase == Phase::Streaming && m_handed < m_size && socket.BytesToWrite() < highWater) {
        // The reader's pieces, as they are read; it tells when the next is.
        // A file that shrank or cannot be read is told by it (unreadable):
        // the peer can never get the bytes it was promised.
        const QByteArray* piece = m_reader.peek();
        if (!piece)
            break;
        // While the part the peer holds is being compared, the last piece waits.
        if (m_heldToken != 0 && m_handed + piece->size() >= m_size)
            break;
        m_handed += piece->size();
        m_context.channel.sendFileData(*piece);
        m_reader.pop();
    }
    if (m_phase == Phase::Streaming && m_handed == m_size && m_check && !m_checkSent) {
        // The file's digest follows its last byte, once it is known: the
        // reader's, or the hasher's when the file continued.
        if (m_from == 0 && !m_readDigest.isEmpty()) {
            m_context.channel.sendControl(FrameType::FileCheck, m_readDigest);
            m_checkSent = true;
        } else {
            if (m_from != 0 && m_fileToken == 0)
                m_fileToken = m_hasher.requestDigest();
            return;
        }
    }
    if (m_phase == Phase::Streaming && m_handed == m_size && m_file) {
        // All of it is with the stream: messages may follow.
        m_file.reset();
        m_context.channel.release();
        if (m_size == 0 || socket.BytesToWrite() == 0)
            finish();
    }
}

void OutgoingTransfer::show(ProgressThrottle::Figures figures) {
    const bool final = figures == ProgressThrottle::Figures::Final;
    const qint64 sent = final ? m_size : bytesSent();
    const qint64 elapsed = m_context.clock.nowMs() - m_startMs;
    if (elapsed > 0 && !final)
        m_context.display.setStatus(TransferText::sent(sent, m_size, elapsed, QLocale(), m_from));
    m_context.display.setValue(sent);
    m_context.display.repaintNow();
    emit progressed();
}

void OutgoingTransfer::onSendProgress() {
    if (m_phase != Phase::Streaming)
        return;
    m_progress.drawIfDue();
    pump();
}

void OutgoingTransfer::onSendComplete() {
    // Done once all of it is out, the file's check too when one is due (the
    // file is let go once nothing more of it is to be sent).
    if (m_phase == Phase::Streaming && m_handed == m_size && !m_file)
        finish();
}

void OutgoingTransfer::finish() {
    qCDebug(lcTransfer, "send: done, %lld bytes in %lld ms", qlonglong(m_size),
            qlonglong(m_context.clock.nowMs() - m_startMs));
    m_progress.drawFinal();
    m_phase = Phase::Idle;
    m_outcome = Outcome::Sent;
    m_context.display.setStatus(text(Complete));
    m_context.display.repaintNow();
    emit finished();
    emit ended(m_outcome);
}

void OutgoingTransfer::stop() {
    // Messages held for after the file cannot follow a file cut short: the
    // connection is ending.
    if (m_phase != Phase::Idle)
        m_context.channel.clear();
    m_file.reset();
    m_phase = Phase::Idle;
    m_progress.stop();
    m_reader.cancel();
    m_hasher.reset();
    m_heldToken = m_fileToken = 0;
}

void OutgoingTransfer::connectionEnded() {
    // Nothing can be sent now: the confirmation closes unanswered.
    closeConfirmation();
    if (m_phase == Phase::Streaming) {
        qCDebug(lcTransfer, "send: interrupted after %lld of %lld bytes: the connection ended",
                qlonglong(bytesSent()), qlonglong(m_size));
        const QString why = interrupted(bytesSent(), m_size);
        stop();
        m_outcome = Outcome::Interrupted;
        m_context.display.setStatus(why);
        m_context.sysMessage({StatusEvent::Kind::TransferProblem, why});
        emit ended(m_outcome);
    } else if (m_phase == Phase::Waiting) {
        qCDebug(lcTransfer, "send: the connection ended before the peer answered the offer");
        stop();
        m_outcome = Outcome::Interrupted;
        m_context.display.setStatus(text(NotConnected));
        emit ended(m_outcome);
    }
}

void OutgoingTransfer::cancel(const QString& why) {
    if (m_phase == Phase::Idle)
        return;
    qCDebug(lcTransfer, "send: cancelled by the user after %lld of %lld bytes",
            qlonglong(bytesSent()), qlonglong(m_size));
    stop();
    m_outcome = Outcome::Cancelled;
    m_context.display.setStatus(why);
    emit ended(m_outcome);
    m_context.abandonConnection({StatusEvent::Kind::TransferProblem, why});
}
