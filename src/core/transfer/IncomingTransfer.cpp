#include "core/transfer/IncomingTransfer.h"

#include "core/channel/Channel.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/transfer/FileSave.h"
#include "core/transfer/PartialFiles.h"
#include "core/transfer/TransferDisplay.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"
#include "core/wire/TransferFrames.h"

#include <QDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace TransferText;

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace

Features IncomingTransfer::agreed() const {
    return m_context.features ? m_context.features() : Features{};
}

IncomingTransfer::IncomingTransfer(Context context, QObject* parent)
    : QObject(parent), m_context(std::move(context)),
      m_progress(m_context.clock, [this](ProgressThrottle::Figures figures) { show(figures); }) {
    connect(&m_writer, &FileWriter::checkpoint, this, &IncomingTransfer::onCheckpoint);
    connect(&m_writer, &FileWriter::failed, this, &IncomingTransfer::onWriteFailed);
    connect(&m_writer, &FileWriter::room, this, &IncomingTransfer::roomForData);
}

IncomingTransfer::~IncomingTransfer() = default;

// Runs a step once the current event handler has returned: a modal box never
// opens inside the stream's data handler.
void IncomingTransfer::later(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

QObject& IncomingTransfer::asker() {
    if (!m_asker)
        m_asker = std::make_unique<QObject>();
    return *m_asker;
}

void IncomingTransfer::closeQuestion() {
    m_asker.reset();
    m_saveQuestion = SaveQuestion::None;
}

// A box that only tells: it waits for nothing.
void IncomingTransfer::notify(const QString& text) {
    m_context.dialogs.ask({text, Dialogs::Buttons::Ok, Dialogs::Icon::Critical}, nullptr, {});
}

void IncomingTransfer::offerReceived(const Protocol::Offer& offer) {
    if (!offer.valid()) {
        // A count that is no plain decimal number cannot be received safely.
        qCDebug(lcTransfer, "receive: offer with an invalid size, refused");
        m_context.channel.send(Protocol::sendFileNo());
        m_context.sysMessage({StatusEvent::Kind::TransferProblem,
                              invalidOffer(QString::fromLatin1(offer.countText))});
        return;
    }
    if (m_phase == Phase::Saving && !m_held) {
        // The peer's next file (one of a queue) came while the last is being
        // saved: it is asked once that is done, not turned away.
        qCDebug(lcTransfer, "receive: offer of %lld bytes held until the received file is saved",
                qlonglong(offer.count));
        m_held = offer;
        return;
    }
    if (m_phase != Phase::Idle) {
        refuseUnasked(offer, QStringLiteral("a received file is still in progress"), Reply::InTurn);
        return;
    }
    // From here on the name is only ever seen without the characters that
    // would make it read otherwise than it is (a right-to-left override that
    // turns "gpj.exe" into "exe.jpg").
    m_name = offeredName(offer.name);
    m_size = offer.count;
    m_phase = Phase::Asking;
    m_found.reset();
    if (agreed().resume && m_context.kept && m_context.kept->isOpen())
        m_found = m_context.kept->find(m_name, m_size, KeptParts::peerOf(m_context.peerKey()));
    qCDebug(lcTransfer, "receive: offer received, %lld bytes", qlonglong(m_size));
    emit offered(shownName(m_name), m_size);
    // Dropped, like the box, when the connection ends first.
    QMetaObject::invokeMethod(
        &asker(), [this] { ask(); }, Qt::QueuedConnection);
}

void IncomingTransfer::refuseUnasked(const Protocol::Offer& offer, const QString& why,
                                     Reply reply) {
    qCDebug(lcTransfer, "receive: offer of %lld bytes refused unasked: %s", qlonglong(offer.count),
            qUtf8Printable(why));
    if (reply == Reply::AtOnce)
        m_context.channel.sendNow(Protocol::sendFileNo());
    else
        m_context.channel.send(Protocol::sendFileNo());
    m_context.sysMessage({StatusEvent::Kind::TransferProblem,
                          QStringLiteral("Refused the offer of ") + shownName(offer.name) +
                              QStringLiteral(": ") + why});
}

void IncomingTransfer::ask() {
    if (m_phase != Phase::Asking)
        return;
    const Dialogs::Question question =
        m_found ? Dialogs::Question{resumeQuestion(shownName(m_name), m_size, m_found->held),
                                    Dialogs::Buttons::ContinueStartOverRefuse,
                                    Dialogs::Icon::Information}
                : Dialogs::Question{offerQuestion(shownName(m_name), m_size),
                                    Dialogs::Buttons::YesNo, Dialogs::Icon::Information};
    m_context.dialogs.ask(question, &asker(), [this](Dialogs::Answer answer) { answered(answer); });
}

void IncomingTransfer::answered(Dialogs::Answer answer) {
    if (m_phase != Phase::Asking)
        return;
    if (m_context.socket.State() != Stream::Connected) {
        qCDebug(lcTransfer, "receive: the connection ended while the offer was asked about");
        m_phase = Phase::Idle;
        return;
    }
    const char* said = answer == Dialogs::Answer::Yes         ? "yes"
                       : answer == Dialogs::Answer::Continue  ? "continue"
                       : answer == Dialogs::Answer::StartOver ? "start over"
                                                              : "no";
    qCDebug(lcTransfer, "receive: the user answered %s", said);
    switch (answer) {
    case Dialogs::Answer::Yes:
        accept();
        return;
    case Dialogs::Answer::Continue:
        continueKept();
        return;
    case Dialogs::Answer::StartOver:
        // The part kept is of no more use: this receive replaces it.
        if (m_found && m_context.kept)
            m_context.kept->discard(m_found->id);
        m_found.reset();
        emit keptChanged();
        accept();
        return;
    default:
        refuse();
        return;
    }
}

void IncomingTransfer::refuse() {
    m_found.reset();
    m_context.channel.send(Protocol::sendFileNo());
    m_phase = Phase::Idle;
    emit ended();
}

QFile& IncomingTransfer::out() {
    return m_keptFile ? *m_keptFile : static_cast<QFile&>(*m_file);
}

// The bytes of this receive go to a kept part: a new one (fresh), or the one
// found, continued after its held bytes.
bool IncomingTransfer::openKept(bool fresh) {
    KeptParts& kept = *m_context.kept;
    QString reason;
    if (fresh) {
        KeptParts::Part part;
        if (!kept.create(m_name, m_size, KeptParts::peerOf(m_context.peerKey()), &part, &reason)) {
            qCDebug(lcTransfer, "receive: no part can be kept: %s", qUtf8Printable(reason));
            return false;
        }
        m_part = part;
    } else {
        m_part = m_found;
    }
    // Never through a link planted under the part's name, never a FIFO or a
    // device: the descriptor is opened without following and checked.
    auto file = std::make_unique<QFile>(kept.partPath(*m_part));
    const int fd = ::open(QFile::encodeName(file->fileName()).constData(),
                          O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0 && !regular)
        ::close(fd);
    if (!regular || !file->open(fd, QIODevice::ReadWrite, QFileDevice::AutoCloseHandle) ||
        !file->seek(m_part->held)) {
        qCDebug(lcTransfer, "receive: the kept part cannot be opened: %s",
                regular ? qUtf8Printable(file->errorString()) : "not a regular file of its own");
        kept.discard(m_part->id);
        m_part.reset();
        return false;
    }
    m_keptFile = std::move(file);
    return true;
}

void IncomingTransfer::accept() {
    m_keptFile.reset();
    m_part.reset();
    const bool keep = agreed().resume && m_context.kept && m_context.kept->isOpen();
    if (!keep || !openKept(true)) {
        auto file = std::make_unique<QTemporaryFile>(PartialFiles::templateIn(QDir::temp()));
        // Asking for the name gives the file one at once (it may be opened unnamed),
        // so that it can be moved into place at the end.
        if (!file->open() || file->fileName().isEmpty()) {
            const QString reason = file->errorString();
            qCDebug(lcTransfer, "receive: no partial file could be made: %s",
                    qUtf8Printable(reason));
            refuse();
            notify(cannotStore(reason));
            return;
        }
        m_file = std::move(file);
    }
    beginReceiving(0, Protocol::sendFileYes());
}

// The user chose to continue the part kept: the answer says from where, and
// the digest of what is held; the sender's Starting frame says where its data
// begins.
void IncomingTransfer::continueKept() {
    KeptParts& kept = *m_context.kept;
    QString reason;
    if (!kept.trim(*m_found, &reason) || !openKept(false)) {
        qCDebug(lcTransfer, "receive: the kept part cannot be continued: %s",
                qUtf8Printable(reason));
        kept.discard(m_found->id);
        m_found.reset();
        emit keptChanged();
        tell(keptDoesNotMatch(m_name));
        accept();
        return;
    }
    m_found.reset();
    m_received = m_part->held;
    showReceiving(m_received);
    m_phase = Phase::Resuming;
    qCDebug(lcTransfer, "receive: asking to continue from %lld of %lld bytes",
            qlonglong(m_part->held), qlonglong(m_size));
    m_context.channel.sendControl(FrameType::ResumeFrom,
                                  TransferFrames::resumeFrom(m_part->held, m_part->digest));
}

void IncomingTransfer::startingAt(qint64 offset) {
    // The sender compares the part we hold while the rest comes; when they
    // differ, all of its file comes again, once.
    const bool again = m_phase == Phase::Receiving && m_part && m_from > 0 && offset == 0;
    if (m_phase != Phase::Resuming && !again) {
        breach(QStringLiteral("it said where a file continues that was not asked for"));
        return;
    }
    if (!again && offset != 0 && offset != m_part->held) {
        breach(QStringLiteral("it continued a file from elsewhere than asked"));
        return;
    }
    QString problem; // the part cannot be emptied: the file is counted, not kept
    QByteArray state;
    if (offset == 0) {
        // Its file is not the one of which a part is kept: all of it comes.
        // The record says so at once; the writer cuts the part to nothing
        // before the first byte comes again.
        qCDebug(lcTransfer, "receive: the sender's file differs from the part kept");
        tell(keptDoesNotMatch(m_name));
        m_context.kept->update(&*m_part, 0, QByteArray(), &problem);
    } else {
        // The held bytes count in the whole file's digest: the record's state
        // after them is taken up, or they are read back on the writer's
        // thread first.
        state = m_part->hashState;
    }
    beginReceiving(offset, {}, state);
    if (!problem.isEmpty() && m_phase == Phase::Receiving) {
        m_writeError = problem;
        forgetKept();
        m_hashing = false;
        const QString why = cannotStore(problem);
        m_context.display.setStatus(why);
        tell(why);
    }
}

void IncomingTransfer::beginReceiving(qint64 from, const QByteArray& answer,
                                      const QByteArray& savedState) {
    m_from = from;
    m_received = from;
    m_writeError.clear();
    m_ownDigest.clear();
    m_forfeit = false;
    m_check = agreed().fileCheck;
    m_hashing = m_check || m_part.has_value();
    m_progress.restart();
    showReceiving(from);

    m_phase = Phase::Receiving;
    startWriting(from, savedState);
    // Everything after the answer is the file's, up to its size.
    m_context.channel.expectFileBytes(m_size - from);
    if (!answer.isEmpty())
        m_context.channel.send(answer);
    m_startMs = m_context.clock.nowMs();
    if (from == 0)
        qCDebug(lcTransfer, "receive: accepted; receiving %lld bytes", qlonglong(m_size));
    else
        qCDebug(lcTransfer, "receive: continuing; receiving %lld of %lld bytes",
                qlonglong(m_size - from), qlonglong(m_size));
    if (m_received >= m_size)
        finish();
}

// The transfer window shows the file coming, from bytes already held.
void IncomingTransfer::showReceiving(qint64 from) {
    TransferDisplay& display = m_context.display;
    display.setCaption(text(ReceivingCaption) + shownName(m_name));
    display.panel().setSendShown(false);
    display.setStatus(from == 0 ? text(ReceivedNothing) : TransferText::received(from, m_size, 0));
    display.setMaximum(m_size);
    display.setValue(from);
    display.panel().setFrameShown(true);
}

// A status line of a problem in the transcript.
void IncomingTransfer::tell(const QString& why) {
    m_context.sysMessage({StatusEvent::Kind::TransferProblem, why});
}

// The receive ends without a file, and why is told in the window and the transcript.
void IncomingTransfer::dropTelling(const QString& why) {
    drop();
    m_context.display.setStatus(why);
    tell(why);
}

void IncomingTransfer::breach(const QString& reason) {
    qCDebug(lcTransfer, "receive: the sender broke the rules: %s", qUtf8Printable(reason));
    forfeit();
    if (m_context.abandonConnection)
        m_context.abandonConnection({StatusEvent::Kind::SessionFault, {}, reason});
}

void IncomingTransfer::startWriting(qint64 from, const QByteArray& savedState) {
    QString reason;
    if (!m_writer.begin(out().handle(), from, m_hashing, savedState, &reason))
        onWriteFailed(reason);
}

void IncomingTransfer::onWriteFailed(const QString& reason) {
    if (m_phase != Phase::Receiving || !m_writeError.isEmpty())
        return;
    // The disk is full or failing. The rest of the file's bytes must still
    // be counted, so that the messages after them are read as messages, but
    // there is no point in keeping any of it: say so now, not at the end.
    m_writeError = reason;
    qCDebug(lcTransfer, "receive: the partial file could not be written (%lld bytes in): %s",
            qlonglong(m_received), qUtf8Printable(m_writeError));
    m_writer.cancel();
    // Removes the partial file and frees its room.
    m_file.reset();
    forgetKept();
    m_hashing = false;
    const QString why = cannotStore(m_writeError);
    m_context.display.setStatus(why);
    m_context.sysMessage({StatusEvent::Kind::TransferProblem, why});
}

void IncomingTransfer::fileDataReceived(const QByteArray& bytes) {
    if (m_phase != Phase::Receiving)
        return;
    if (m_writeError.isEmpty())
        m_writer.append(bytes.constData(), bytes.size());
    m_received += bytes.size();
    if (m_received >= m_size)
        finish();
    else
        m_progress.drawIfDue();
}

// The record of a kept part follows the bytes written: what it says is held
// is on the disk, and hashes to its digest.
// The writer has written and hashed them before it tells them: a receive cut
// however (a kill included) keeps at least what the record says.
void IncomingTransfer::onCheckpoint(qint64 bytes, const QByteArray& digest,
                                    const QByteArray& state) {
    if (m_phase != Phase::Receiving || !m_part || !m_keptFile || bytes <= m_part->held ||
        bytes > m_received)
        return;
    QString reason;
    if (!m_context.kept->update(&*m_part, bytes, digest, &reason, state))
        qCDebug(lcTransfer, "receive: the kept part's record cannot be written: %s",
                qUtf8Printable(reason));
}

void IncomingTransfer::show(ProgressThrottle::Figures) {
    const qint64 elapsed = m_context.clock.nowMs() - m_startMs;
    // After a failed write the status line keeps telling why.
    if (elapsed != 0 && m_size != 0 && m_writeError.isEmpty())
        m_context.display.setStatus(
            TransferText::received(m_received, m_size, elapsed, QLocale(), m_from));
    m_context.display.setValue(m_received);
    m_context.display.repaintNow();
}

void IncomingTransfer::finish() {
    m_progress.drawFinal();
    FileWriter::Result written;
    if (m_writeError.isEmpty()) {
        // What is left of the file is written by now, at most a few blocks.
        written = m_writer.finish();
        if (!written.ok) {
            m_writeError = written.error;
            qCDebug(lcTransfer, "receive: the partial file could not be written at its end: %s",
                    qUtf8Printable(m_writeError));
            m_context.sysMessage({StatusEvent::Kind::TransferProblem, cannotStore(m_writeError)});
        }
    }
    if (!m_writeError.isEmpty()) {
        const QString why = cannotStore(m_writeError);
        drop();
        m_context.display.setStatus(why);
        later([this, why] { notify(why); });
        return;
    }
    qCDebug(lcTransfer, "receive: done, %lld bytes in %lld ms", qlonglong(m_size),
            qlonglong(m_context.clock.nowMs() - m_startMs));
    out().close();
    if (m_check) {
        // The sender's digest follows its last byte. Ours came with the last
        // block written, so the order of what follows never depends on a thread.
        m_ownDigest = written.digest;
        if (m_ownDigest.isEmpty()) {
            dropTelling(cannotStore(QStringLiteral("the file's digest is missing")));
            return;
        }
        m_phase = Phase::Checking;
        m_context.display.setStatus(text(CheckingFile));
        return;
    }
    m_phase = Phase::Saving;
    later([this] { save(); });
}

void IncomingTransfer::fileCheckReceived(const QByteArray& digest) {
    if (m_phase == Phase::Receiving && m_check) {
        breach(QStringLiteral("it sent a file's check before its last byte"));
        return;
    }
    // Once it is compared the phase moves on: a second one is not due either.
    if (m_phase != Phase::Checking) {
        breach(QStringLiteral("it sent a file's check that was not due"));
        return;
    }
    const bool same = digest == m_ownDigest;
    m_ownDigest.clear();
    if (!same) {
        qCDebug(lcTransfer, "receive: the file's check does not match; not saved");
        const QString why = checkFailed(m_name);
        dropTelling(why);
        later([this, why] { notify(why); });
        return;
    }
    qCDebug(lcTransfer, "receive: the file's check matches");
    m_context.display.setStatus(text(CompleteChecked));
    m_context.display.repaintNow();
    m_phase = Phase::Saving;
    later([this] { save(); });
}

void IncomingTransfer::save() {
    if (m_phase != Phase::Saving)
        return;
    const QString proposed = QDir(m_context.saveFolder).filePath(safeFileName(m_name));
    m_saveQuestion = SaveQuestion::Place;
    m_context.dialogs.askSaveFile(QString(), proposed, &asker(),
                                  [this](std::optional<QString> chosen) { placeChosen(chosen); });
}

void IncomingTransfer::placeChosen(const std::optional<QString>& chosen) {
    m_saveQuestion = SaveQuestion::None;
    if (m_phase != Phase::Saving)
        return;
    if (!chosen) {
        // Once the program ends, No would only ask for a place again: the
        // file goes without it anyway.
        m_saveQuestion = SaveQuestion::Discard;
        m_context.dialogs.ask({text(DiscardQuestion), Dialogs::Buttons::YesNo,
                               Dialogs::Icon::Information, Dialogs::Answer::Yes},
                              &asker(), [this](Dialogs::Answer answer) {
                                  m_saveQuestion = SaveQuestion::None;
                                  if (answer != Dialogs::Answer::Yes) {
                                      save();
                                      return;
                                  }
                                  qCDebug(lcTransfer, "receive: the received file was discarded");
                                  drop();
                                  m_context.display.setStatus(text(Discarded));
                                  takeHeld();
                              });
        return;
    }
    QString problem;
    const bool stored =
        m_keptFile ? FileSave::storeFile(m_context.kept->partPath(*m_part), *chosen, &problem)
                   : FileSave::storeTemporary(*m_file, *chosen, &problem);
    if (stored) {
        qCDebug(lcTransfer, "receive: saved, %lld bytes", qlonglong(m_size));
        m_file.reset();
        forgetKept();
        m_phase = Phase::Idle;
        m_context.sysMessage({StatusEvent::Kind::FileSaved, *chosen});
        emit saved(*chosen);
        takeHeld();
        return;
    }
    qCDebug(lcTransfer, "receive: save failed: %s", qUtf8Printable(problem));
    m_saveQuestion = SaveQuestion::Failed;
    m_context.dialogs.ask(
        {cannotSave(*chosen, problem), Dialogs::Buttons::Ok, Dialogs::Icon::Critical}, &asker(),
        [this](Dialogs::Answer) {
            m_saveQuestion = SaveQuestion::None;
            save(); // another place
        });
}

void IncomingTransfer::takeHeld() {
    if (!m_held || m_phase != Phase::Idle)
        return;
    const Protocol::Offer offer = std::move(*m_held);
    m_held.reset();
    offerReceived(offer);
}

// The kept part is done with (saved, discarded, failed): its bytes and record go.
void IncomingTransfer::forgetKept() {
    m_keptFile.reset();
    if (m_part && m_context.kept) {
        m_context.kept->discard(m_part->id);
        m_part.reset();
        emit keptChanged();
    }
}

void IncomingTransfer::drop() {
    m_file.reset(); // removes the temporary file
    forgetKept();
    m_writer.cancel();
    m_phase = Phase::Idle;
    m_progress.stop();
    emit ended();
    // Data held back for the writer may come again (and is not counted).
    emit roomForData();
}

void IncomingTransfer::connectionEnded() {
    m_held.reset();
    switch (m_phase) {
    case Phase::Asking:
        qCDebug(lcTransfer, "receive: the connection ended before the offer was answered");
        closeQuestion();
        m_phase = Phase::Idle;
        m_found.reset();
        break;
    case Phase::Resuming:
        // Nothing came of the continued part: it stays as it was.
        qCDebug(lcTransfer, "receive: the connection ended before the file continued");
        m_keptFile.reset();
        m_part.reset();
        m_phase = Phase::Idle;
        m_progress.stop();
        m_context.display.setStatus(interrupted(m_received, m_size));
        emit ended();
        break;
    case Phase::Receiving: {
        // A partial file is never saved as if it were whole; a kept part waits
        // to be continued, with a record of what it holds.
        qCDebug(lcTransfer, "receive: interrupted after %lld of %lld bytes: the connection ended",
                qlonglong(m_received), qlonglong(m_size));
        QString why = interrupted(m_received, m_size);
        if (m_part && m_keptFile && m_received > 0 && m_writeError.isEmpty() && !m_forfeit) {
            // Every byte that came is written first (a few blocks at most),
            // then recorded with its digest and the hash's state.
            const FileWriter::Result written = m_writer.finish();
            QString reason = written.error;
            if (written.ok && written.written == m_received && !written.digest.isEmpty() &&
                m_context.kept->update(&*m_part, m_received, written.digest, &reason,
                                       written.state)) {
                qCDebug(lcTransfer, "receive: %lld bytes kept to be continued",
                        qlonglong(m_received));
                why += QStringLiteral(". ") + keptForLater(m_name, m_received, m_size);
                m_keptFile.reset();
                m_part.reset();
                emit keptChanged();
            } else {
                qCDebug(lcTransfer, "receive: the part cannot be kept: %s", qUtf8Printable(reason));
            }
        }
        dropTelling(why);
        break;
    }
    case Phase::Checking:
        // The whole file is in but unchecked: it is not saved, nor kept.
        qCDebug(lcTransfer, "receive: the connection ended before the file was checked");
        dropTelling(interrupted(m_received, m_size));
        break;
    case Phase::Idle:
    case Phase::Saving:
        break;
    }
}
