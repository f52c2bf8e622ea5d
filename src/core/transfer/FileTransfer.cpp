/*
 * Joins the two directions of file transfer and a queue of files to send over one connection, and
 * decides which of them may go on. What the peer sends is handed to m_incoming or m_outgoing, and
 * their signals come back here to move the queue. A queued file goes from queueFiles() through
 * scheduleQueue() to offerNext(), and onOutgoingEnded() settles it and schedules the next.
 * m_queueGoing ties the outgoing transfer to its queue entry; it is negative when none of the
 * queue's files is on its way, as during a single SendFile(). The state is checked again at each
 * step that runs later, since an offer from the peer or the end of the connection may come in
 * between.
 */
#include "core/transfer/FileTransfer.h"

#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"

#include <QStringList>

#include <algorithm>
#include <utility>

namespace {

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace

// The parameter has been moved from, so everything made after m_context reads the member. Both
// directions are given m_display, so it must be made before them; the order is that of the
// declarations in the class, not of this list.
FileTransfer::FileTransfer(FileTransferContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_display(m_context.panels),
      m_outgoing({m_context.socket, m_context.channel, m_context.dialogs, m_context.clock,
                  m_display, m_context.sysMessage, m_context.abandonConnection,
                  m_context.features}),
      m_incoming({m_context.socket, m_context.channel, m_context.dialogs, m_context.clock,
                  m_display, m_context.sysMessage, m_context.saveFolder, m_context.features,
                  m_context.peerKey, m_context.abandonConnection, m_context.kept}) {
    connect(&m_outgoing, &OutgoingTransfer::finished, this, &FileTransfer::sendFinished);
    connect(&m_incoming, &IncomingTransfer::saved, this, &FileTransfer::fileSaved);
    connect(&m_incoming, &IncomingTransfer::ended, this, &FileTransfer::receiveEnded);
    connect(&m_outgoing, &OutgoingTransfer::ended, this, &FileTransfer::onOutgoingEnded);
    connect(&m_outgoing, &OutgoingTransfer::progressed, this, &FileTransfer::showQueue);
    // The queued file offered is now on its way (an empty one may end at once).
    connect(&m_outgoing, &OutgoingTransfer::started, this, [this] {
        // A file sent with SendFile() has no entry in the queue; the index is then negative and no
        // state changes.
        if (m_queueGoing >= 0)
            m_queue.setState(m_queueGoing, SendQueue::State::Sending);
    });
    // Once a file from the peer is in (or turned away), ours may go on.
    connect(&m_incoming, &IncomingTransfer::saved, this, &FileTransfer::scheduleQueue);
    // One receive may emit both signals; scheduleQueue() makes a single call to offerNext() of
    // them.
    connect(&m_incoming, &IncomingTransfer::ended, this, &FileTransfer::scheduleQueue);
    connect(&m_queue, &SendQueue::changed, this, &FileTransfer::showQueue);
    connect(&m_incoming, &IncomingTransfer::keptChanged, this, [this] {
        showKept();
        emit keptPartsChanged();
    });
}

FileTransfer::~FileTransfer() = default;

void FileTransfer::setRepaintIntervalMs(qint64 ms) {
    m_outgoing.setRepaintIntervalMs(ms);
    m_incoming.setRepaintIntervalMs(ms);
}

// Receiving::Saving is left out on purpose of this test: a file that is only being saved does not
// hold ours back, though restore() still shows it as incoming.
bool FileTransfer::incomingBlocksSending() const {
    return receiving() == Receiving::Asking || receiving() == Receiving::Receiving ||
           m_incoming.offerHeld();
}

// Fills a new panel from the state kept here. The queue and the kept parts are shown even while
// nothing moves; the progress display follows only when a file is on its way.
void FileTransfer::restore(TransferPanel& fresh) {
    if (!m_queue.isEmpty()) {
        // The bytes of a single file sent with SendFile() must not count towards the queue, so
        // they are asked for only when the file going is the queue's.
        const qint64 sent = m_queueGoing >= 0 ? bytesSent() : 0;
        fresh.showQueue(m_queue.entries(), TransferText::queueProgress(
                                               std::max(1, m_queue.position()), m_queue.size(),
                                               m_queue.handledBytes(sent), m_queue.totalBytes()));
    }
    if (const QList<KeptParts::Part> kept = keptParts(); !kept.isEmpty())
        fresh.showKeptParts(kept, m_context.kept->now());
    const bool incoming = receiving() == Receiving::Receiving || receiving() == Receiving::Saving;
    if (sending() == Sending::Idle && !incoming)
        return;
    // A file may be sent while another is being saved; the incoming one is then the one shown.
    m_display.restoreInto(fresh, incoming);
}

// Offers one file outside the queue. Each reason not to send is told in a box, except when a
// confirmation is already open. prepare() may call back much later, so the callback tests the
// state anew before it offers.
void FileTransfer::SendFile(const QString& FileName) {
    using namespace TransferText;
    if (m_context.socket.State() != Stream::Connected) {
        qCDebug(lcTransfer, "send: not connected");
        tell(text(MustBeConnectedToSend), Dialogs::Icon::Critical);
        return;
    }
    if (sending() != Sending::Idle) {
        qCDebug(lcTransfer, "send: an offer of ours is under way already");
        tell(text(sending() == Sending::Waiting ? OfferWaiting : StillSending));
        return;
    }
    if (incomingBlocksSending()) {
        qCDebug(lcTransfer, "send: the peer's offer is under way");
        tell(text(receiving() == Receiving::Asking ? AnswerFirst : StillReceiving));
        return;
    }
    if (m_outgoing.confirming())
        return; // its box is open: one file is confirmed at a time
    m_outgoing.prepare(FileName, [this](OutgoingTransfer::Offer offer) {
        // While the box was open an offer may have come in, or the queue begun.
        if (m_context.socket.State() != Stream::Connected || sending() != Sending::Idle)
            return;
        if (incomingBlocksSending()) {
            qCDebug(lcTransfer, "send: the peer offered a file while ours was confirmed");
            tell(text(AnswerFirst));
            return;
        }
        m_outgoing.offer(std::move(offer));
    });
}

// The box is not waited for: queueFiles(), for one, goes on to schedule the queue after calling
// this.
void FileTransfer::tell(const QString& text, Dialogs::Icon icon) {
    m_context.dialogs.ask({text, Dialogs::Buttons::Ok, icon}, nullptr, {});
}

void FileTransfer::answerReceived(bool accepted) {
    m_outgoing.answerReceived(accepted);
}

// Adds the files that can be opened and gathers the others into one box. With an empty queue and
// three paths, one of them unreadable, two entries are added, one problem is told, and the two
// files still go.
void FileTransfer::queueFiles(const QStringList& paths) {
    using namespace TransferText;
    if (m_context.socket.State() != Stream::Connected) {
        qCDebug(lcTransfer, "queue: not connected");
        tell(text(MustBeConnectedToSend), Dialogs::Icon::Critical);
        return;
    }
    // What ended before is cleared away when a new batch comes in, unless it
    // is still going.
    if (m_queue.current() < 0 && m_queue.nextWaiting() < 0)
        m_queue.clearEnded();
    QStringList problems;
    for (const QString& path : paths) {
        QString problem;
        // Only the path, name and size are kept of this offer. offerNext() opens the file again at
        // its turn, which may be long after.
        const std::optional<OutgoingTransfer::Offer> offer = OutgoingTransfer::open(path, &problem);
        if (!offer) {
            qCDebug(lcTransfer, "queue: a file cannot be offered: %s", qUtf8Printable(problem));
            problems << cannotOpen(path, problem);
            continue;
        }
        m_queue.add({offer->path, offer->name, offer->size, SendQueue::State::Waiting});
    }
    m_queueGoing = m_queue.current();
    qCDebug(lcTransfer, "queue: %d files, %d left out", int(m_queue.size()), int(problems.size()));
    if (!problems.isEmpty())
        tell(problems.join(QStringLiteral("\r\n")), Dialogs::Icon::Critical);
    scheduleQueue();
}

bool FileTransfer::removeQueued(int index) {
    if (!m_queue.remove(index))
        return false;
    // The index must follow its entry when one before it goes: with entry 2 on its way, removing
    // entry 0 makes it 1, while removing entry 3 leaves it at 2.
    if (m_queueGoing > index)
        --m_queueGoing;
    return true;
}

// Ends only the queue's file on its way; the files waiting stay. The entry's state is not set here
// but in onOutgoingEnded(), once the transfer reports its end.
void FileTransfer::cancelQueued() {
    if (m_queueGoing < 0)
        return;
    const QString name = m_queue.entries().at(m_queueGoing).name;
    m_outgoing.cancel(TransferText::cancelled(name));
}

// Has offerNext() run from the event loop, so that the handler that called this, and the other
// receivers of the same signal, finish first. Further calls before it runs add nothing.
void FileTransfer::scheduleQueue() {
    if (m_queueScheduled || m_queue.nextWaiting() < 0)
        return;
    m_queueScheduled = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Lowered before the call, so that a file that ends within offerNext() can schedule
            // the next one.
            m_queueScheduled = false;
            offerNext();
        },
        Qt::QueuedConnection);
}

// Offers the first waiting file that can still be opened. If entry 0 cannot be opened and entry 1
// can, 0 is marked Failed, 1 is offered, and the loop stops because m_queueGoing is now 1.
void FileTransfer::offerNext() {
    while (m_queueGoing < 0 && sending() == Sending::Idle && !incomingBlocksSending() &&
           m_context.socket.State() == Stream::Connected) {
        const int next = m_queue.nextWaiting();
        if (next < 0)
            return;
        const SendQueue::Entry& entry = m_queue.entries().at(next);
        QString problem;
        std::optional<OutgoingTransfer::Offer> offer = OutgoingTransfer::open(entry.path, &problem);
        if (!offer) {
            // Gone or changed since it was added: told, and the next one goes.
            qCDebug(lcTransfer, "queue: a file cannot be offered: %s", qUtf8Printable(problem));
            m_context.sysMessage({StatusEvent::Kind::TransferProblem,
                                  TransferText::cannotOpen(entry.path, problem)});
            m_queue.setState(next, SendQueue::State::Failed);
            continue;
        }
        // The file may have grown or shrunk since it was added; the queue's total must go by the
        // size offered now.
        m_queue.setSize(next, offer->size);
        offer->queued = true;
        // Set before offer(): the handlers of started and ended find the entry by this index, and
        // an empty file may end at once.
        m_queueGoing = next;
        m_queue.setState(next, SendQueue::State::Offered);
        m_display.setMaximum(offer->size);
        m_display.setStatus(text(TransferText::Initiating));
        m_outgoing.offer(std::move(*offer));
    }
}

void FileTransfer::onOutgoingEnded(OutgoingTransfer::Outcome outcome) {
    using Outcome = OutgoingTransfer::Outcome;
    if (m_queueGoing >= 0) {
        // Cleared before the state changes, so that showQueue() from here on passes 0 instead of
        // the bytes of a file that has ended.
        const int index = std::exchange(m_queueGoing, -1);
        const QString name = m_queue.entries().at(index).name;
        switch (outcome) {
        case Outcome::Sent:
            m_queue.setState(index, SendQueue::State::Done);
            break;
        case Outcome::Refused:
            m_queue.setState(index, SendQueue::State::Refused);
            m_context.sysMessage(
                {StatusEvent::Kind::TransferProblem, TransferText::refusedQueued(name)});
            break;
        case Outcome::Cancelled:
            m_queue.setState(index, SendQueue::State::Cancelled);
            break;
        // None of these stops the queue: the entry is marked Failed and the next file gets its
        // turn.
        case Outcome::None:
        case Outcome::Interrupted:
        case Outcome::Unreadable:
            m_queue.setState(index, SendQueue::State::Failed);
            break;
        }
    }
    // Runs after a single file too, so that a queue that had to wait behind SendFile() gets going.
    scheduleQueue();
}

void FileTransfer::showQueue() {
    if (m_queue.isEmpty())
        return;
    const qint64 sent = m_queueGoing >= 0 ? bytesSent() : 0;
    // A position of 0 is shown as 1.
    const QString line =
        TransferText::queueProgress(std::max(1, m_queue.position()), m_queue.size(),
                                    m_queue.handledBytes(sent), m_queue.totalBytes());
    m_context.panels.touch().showQueue(m_queue.entries(), line);
}

QList<KeptParts::Part> FileTransfer::keptParts() const {
    return m_context.kept && m_context.kept->isOpen() ? m_context.kept->list()
                                                      : QList<KeptParts::Part>();
}

bool FileTransfer::discardKept(const QString& id, QString* error) {
    if (!m_context.kept || !m_context.kept->isOpen()) {
        if (error)
            *error = QStringLiteral("No parts are kept.");
        return false;
    }
    if (!id.isEmpty() && id == m_incoming.keptPartInUse()) {
        // Its bytes are being written: it goes when the receive ends.
        if (error)
            *error = QStringLiteral("This file is being received now.");
        return false;
    }
    const bool done = m_context.kept->discard(id, error);
    // Shown and signalled even when discard() failed, so that the list matches what the store
    // holds.
    showKept();
    emit keptPartsChanged();
    return done;
}

void FileTransfer::showKept() {
    m_context.panels.touch().showKeptParts(
        keptParts(), m_context.kept ? m_context.kept->now() : QDateTime::currentDateTimeUtc());
}

void FileTransfer::offerReceived(const Protocol::Offer& offer) {
    if (offer.valid() && sending() == Sending::Waiting) {
        // Both sides offered at once. Our own offer holds everything we send,
        // so the refusal goes out at once; the peer, which is not receiving
        // from us, cannot take it for file bytes.
        m_incoming.refuseUnasked(offer, QStringLiteral("your own offer is waiting for an answer"),
                                 IncomingTransfer::Reply::AtOnce);
        return;
    }
    // Comes here also for an offer that is not valid, even while ours waits, and for one that
    // arrives while our file is already being sent.
    m_incoming.offerReceived(offer);
}

void FileTransfer::fileDataReceived(const QByteArray& bytes) {
    m_incoming.fileDataReceived(bytes);
}

void FileTransfer::resumeAsked(qint64 offset, const QByteArray& digest) {
    m_outgoing.resumeAsked(offset, digest);
}

void FileTransfer::startingAt(qint64 offset) {
    m_incoming.startingAt(offset);
}

void FileTransfer::fileCheckReceived(const QByteArray& digest) {
    m_incoming.fileCheckReceived(digest);
}

void FileTransfer::rulesBroken() {
    m_incoming.forfeit();
}

void FileTransfer::connectionEnded() {
    m_outgoing.connectionEnded();
    m_incoming.connectionEnded();
    // Only files still waiting are counted here; the one on its way is for onOutgoingEnded() to
    // settle. With five files queued and the third being sent, two are told as left. An
    // offerNext() already posted then finds nothing to offer.
    const int left = m_queue.failWaiting();
    if (left > 0) {
        qCDebug(lcTransfer, "queue: %d files left unsent: the connection ended", left);
        m_context.sysMessage({StatusEvent::Kind::TransferProblem, TransferText::queueLeft(left)});
    }
}
