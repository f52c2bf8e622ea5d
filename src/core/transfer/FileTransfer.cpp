#include "core/transfer/FileTransfer.h"

#include "core/conversation/Outbox.h"
#include "core/conversation/Receiver.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Stream.h"
#include "core/transfer/FileSave.h"
#include "core/transfer/PartialFiles.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

namespace {

constexpr quint32 kRed = 0x0000FF;
constexpr quint32 kGreen = 0x00B50F;

// The file is read and handed to the socket in pieces of this size, and no more
// is handed while the socket still holds this much unsent.
constexpr qint64 kPieceBytes = 1024 * 1024;
constexpr qint64 kHighWaterBytes = 4 * kPieceBytes;

using namespace TransferText;

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace

FileTransfer::FileTransfer(FileTransferContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)),
      m_sendProgress(m_context.clock, [this](ProgressThrottle::Figures f) { showSent(f); }),
      m_recvProgress(m_context.clock, [this](ProgressThrottle::Figures f) { showReceived(f); }) {
    connect(&m_context.socket, &Stream::sendProgress, this, &FileTransfer::onSendProgress);
    connect(&m_context.socket, &Stream::sendComplete, this, &FileTransfer::onSendComplete);
}

FileTransfer::~FileTransfer() = default;

void FileTransfer::setRepaintIntervalMs(qint64 ms) {
    m_sendProgress.setInterval(ms);
    m_recvProgress.setInterval(ms);
}

TransferPanel& FileTransfer::panel() {
    return m_context.panels.touch();
}

void FileTransfer::setStatus(const QString& status) {
    m_display.status = status;
    panel().setStatus(status);
}

void FileTransfer::setMaximum(qint64 maximum) {
    m_display.maximum = maximum;
    m_display.value = 0;
    panel().setProgressMaximum(maximum);
}

void FileTransfer::setValue(qint64 value) {
    m_display.value = value;
    panel().setProgressValue(value);
}

void FileTransfer::restore(TransferPanel& fresh) {
    const bool active = m_send.phase != Sending::Idle || m_recv.phase == Receiving::Receiving ||
                        m_recv.phase == Receiving::Saving;
    if (!active)
        return;
    fresh.setStatus(m_display.status);
    fresh.setProgressMaximum(m_display.maximum);
    fresh.setProgressValue(m_display.value);
    if (m_recv.phase == Receiving::Receiving || m_recv.phase == Receiving::Saving) {
        fresh.setFrameCaption(m_display.caption);
        fresh.setSendShown(false);
    }
}

// Runs a step once the current event handler has returned: a modal box never
// opens inside the socket's data handler.
void FileTransfer::later(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

// ---- Offering a file ----

void FileTransfer::SendFile(const QString& FileName) {
    Dialogs& dialogs = m_context.dialogs;
    if (m_context.socket.State() != Stream::Connected) {
        dialogs.messageBox(text(MustBeConnectedToSend), Dialogs::Buttons::Ok,
                           Dialogs::Icon::Critical);
        return;
    }
    if (m_send.phase != Sending::Idle) {
        dialogs.messageBox(text(m_send.phase == Sending::Waiting ? OfferWaiting : StillSending),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        return;
    }

    // One direction at a time: while a file comes in, the peer counts nothing
    // of ours, and an offer could not be told apart from what it counts.
    if (m_recv.phase == Receiving::Asking || m_recv.phase == Receiving::Receiving) {
        dialogs.messageBox(text(m_recv.phase == Receiving::Asking ? AnswerFirst : StillReceiving),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        return;
    }

    const QFileInfo info(FileName);
    auto file = std::make_unique<QFile>(FileName);
    QString problem;
    if (FileName.isEmpty())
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
        dialogs.messageBox(cannotOpen(FileName, problem), Dialogs::Buttons::Ok,
                           Dialogs::Icon::Critical);
        return;
    }

    const qint64 size = file->size();
    setMaximum(size);
    setStatus(text(Reading));
    panel().repaintNow();
    // The file is read while it is sent, piece by piece; nothing to wait for here.
    setStatus(text(Initiating));
    m_accepted = false;
    m_refused = false;

    const QString name = ExtractFileName(FileName);
    if (dialogs.messageBox(confirmSend(name, size), Dialogs::Buttons::YesNo,
                           Dialogs::Icon::Information) != Dialogs::Answer::Yes)
        return;
    // While the box was open the connection may have ended, or an offer come in.
    if (m_context.socket.State() != Stream::Connected || m_send.phase != Sending::Idle)
        return;
    if (m_recv.phase == Receiving::Asking || m_recv.phase == Receiving::Receiving) {
        dialogs.messageBox(text(AnswerFirst), Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        return;
    }

    m_send.file = std::move(file);
    m_send.path = FileName;
    m_send.size = size;
    m_send.handed = 0;
    m_send.phase = Sending::Waiting;
    m_context.outbox.send(Protocol::sendFile(size, name));
    // Until the file is out, nothing else may follow the offer (see Outbox).
    m_context.outbox.hold();
}

void FileTransfer::answerReceived(bool accepted) {
    // An answer belongs to an offer; with none waiting it means nothing.
    if (m_send.phase != Sending::Waiting)
        return;
    if (!accepted) {
        m_refused = true;
        m_send.file.reset();
        m_send.phase = Sending::Idle;
        m_context.outbox.release();
        later([this] {
            m_context.dialogs.messageBox(text(Refused), Dialogs::Buttons::Ok,
                                         Dialogs::Icon::Information);
        });
        return;
    }
    m_accepted = true;
    m_send.phase = Sending::Streaming;
    m_sendProgress.restart();
    setStatus(text(SentNothing));
    m_send.startMs = m_context.clock.nowMs();
    pump();
}

qint64 FileTransfer::bytesSent() const {
    if (m_send.phase != Sending::Streaming)
        return 0;
    const qint64 queued = m_context.socket.BytesToWrite();
    return std::clamp<qint64>(m_send.handed - queued, 0, m_send.size);
}

void FileTransfer::pump() {
    while (m_send.phase == Sending::Streaming && m_send.handed < m_send.size &&
           m_context.socket.BytesToWrite() < kHighWaterBytes) {
        const qint64 want = std::min(kPieceBytes, m_send.size - m_send.handed);
        const QByteArray piece = m_send.file->read(want);
        if (piece.size() != want) {
            // The file shrank or cannot be read: the peer can never get the
            // bytes it was promised, so the connection has to end.
            const QString reason = piece.size() < 0 || m_send.file->error() != QFile::NoError
                                       ? m_send.file->errorString()
                                       : QStringLiteral("the file has become shorter");
            const QString why = cannotRead(m_send.path, reason);
            stopSending();
            setStatus(why);
            m_context.abandonConnection(QStringLiteral("\r\n*** ") + why);
            return;
        }
        m_send.handed += piece.size();
        m_context.socket.SendData(piece);
    }
    if (m_send.phase == Sending::Streaming && m_send.handed == m_send.size && m_send.file) {
        // All of it is with the socket: messages may follow.
        m_send.file.reset();
        m_context.outbox.release();
        if (m_send.size == 0 || m_context.socket.BytesToWrite() == 0)
            finishSending();
    }
}

void FileTransfer::showSent(ProgressThrottle::Figures figures) {
    const bool final = figures == ProgressThrottle::Figures::Final;
    const qint64 sent = final ? m_send.size : bytesSent();
    const qint64 elapsed = m_context.clock.nowMs() - m_send.startMs;
    if (elapsed > 0 && !final)
        setStatus(TransferText::sent(sent, m_send.size, elapsed));
    setValue(sent);
    panel().repaintNow();
}

void FileTransfer::onSendProgress() {
    if (m_send.phase != Sending::Streaming)
        return;
    m_sendProgress.drawIfDue();
    pump();
}

void FileTransfer::onSendComplete() {
    if (m_send.phase == Sending::Streaming && m_send.handed == m_send.size)
        finishSending();
}

void FileTransfer::finishSending() {
    m_sendProgress.drawFinal();
    m_send.phase = Sending::Idle;
    m_accepted = false;
    setStatus(text(Complete));
    panel().repaintNow();
    emit sendFinished();
}

void FileTransfer::stopSending() {
    // Messages held for after the file cannot follow a file cut short: the
    // connection is ending.
    if (m_send.phase != Sending::Idle)
        m_context.outbox.clear();
    m_send.file.reset();
    m_send.phase = Sending::Idle;
    m_sendProgress.stop();
}

// ---- Receiving a file ----

void FileTransfer::offerReceived(const Protocol::Offer& offer) {
    if (!offer.valid()) {
        // A count that is no plain decimal number cannot be received safely.
        m_context.outbox.send(Protocol::sendFileNo());
        m_context.sysMessage(invalidOffer(QString::fromLatin1(offer.countText)), kRed);
        return;
    }
    if (m_send.phase == Sending::Waiting) {
        // Both sides offered at once. Our own offer holds everything we send,
        // so the refusal goes out at once; the peer, which is not receiving
        // from us, cannot take it for file bytes.
        refuseUnasked(offer, QStringLiteral("your own offer is waiting for an answer"), true);
        return;
    }
    if (m_recv.phase != Receiving::Idle) {
        refuseUnasked(offer, QStringLiteral("a received file is still in progress"), false);
        return;
    }
    // From here on the name is only ever seen without the characters that
    // would make it read otherwise than it is (a right-to-left override that
    // turns "gpj.exe" into "exe.jpg").
    m_recv.name = offeredName(offer.name);
    m_recv.size = offer.count;
    m_recv.phase = Receiving::Asking;
    later([this] { ask(); });
}

void FileTransfer::refuseUnasked(const Protocol::Offer& offer, const QString& why, bool now) {
    if (now)
        m_context.outbox.sendNow(Protocol::sendFileNo());
    else
        m_context.outbox.send(Protocol::sendFileNo());
    m_context.sysMessage(QStringLiteral("\r\n*** Refused the offer of ") + shownName(offer.name) +
                             QStringLiteral(": ") + why,
                         kRed);
}

void FileTransfer::ask() {
    if (m_recv.phase != Receiving::Asking)
        return;
    const Dialogs::Answer answer =
        m_context.dialogs.messageBox(offerQuestion(shownName(m_recv.name), m_recv.size),
                                     Dialogs::Buttons::YesNo, Dialogs::Icon::Information);
    // The connection may have ended while the question was open.
    if (m_recv.phase != Receiving::Asking)
        return;
    if (m_context.socket.State() != Stream::Connected) {
        m_recv.phase = Receiving::Idle;
        return;
    }
    if (answer == Dialogs::Answer::Yes)
        accept();
    else
        refuse();
}

void FileTransfer::refuse() {
    m_context.outbox.send(Protocol::sendFileNo());
    m_recv.phase = Receiving::Idle;
    emit receiveEnded();
}

void FileTransfer::accept() {
    auto file = std::make_unique<QTemporaryFile>(PartialFiles::templateIn(QDir::temp()));
    // Asking for the name gives the file one at once (it may be opened unnamed),
    // so that it can be moved into place at the end.
    if (!file->open() || file->fileName().isEmpty()) {
        const QString reason = file->errorString();
        refuse();
        m_context.dialogs.messageBox(cannotStore(reason), Dialogs::Buttons::Ok,
                                     Dialogs::Icon::Critical);
        return;
    }
    m_recv.file = std::move(file);
    m_recv.received = 0;
    m_recv.writeError.clear();
    m_recvProgress.restart();

    m_display.caption = text(ReceivingCaption) + shownName(m_recv.name);
    panel().setFrameCaption(m_display.caption);
    panel().setSendShown(false);
    setStatus(text(ReceivedNothing));
    setMaximum(m_recv.size);
    panel().setFrameShown(true);

    m_recv.phase = Receiving::Receiving;
    // Everything after the answer is the file's, up to its size.
    m_context.receiver.expectFileBytes(m_recv.size);
    m_context.outbox.send(Protocol::sendFileYes());
    m_recv.startMs = m_context.clock.nowMs();
    if (m_recv.size == 0)
        finishReceiving();
}

void FileTransfer::fileDataReceived(const QByteArray& bytes) {
    if (m_recv.phase != Receiving::Receiving)
        return;
    if (m_recv.writeError.isEmpty() && m_recv.file->write(bytes) != bytes.size()) {
        // The disk is full or failing. The rest of the file's bytes must still
        // be counted, so that the messages after them are read as messages, but
        // there is no point in keeping any of it: say so now, not at the end.
        m_recv.writeError = m_recv.file->errorString();
        m_recv.file.reset(); // removes the temporary file and frees its room
        const QString why = cannotStore(m_recv.writeError);
        setStatus(why);
        m_context.sysMessage(QStringLiteral("\r\n*** ") + why, kRed);
    }
    m_recv.received += bytes.size();
    if (m_recv.received >= m_recv.size)
        finishReceiving();
    else
        m_recvProgress.drawIfDue();
}

void FileTransfer::showReceived(ProgressThrottle::Figures) {
    const qint64 elapsed = m_context.clock.nowMs() - m_recv.startMs;
    // After a failed write the status line keeps telling why.
    if (elapsed != 0 && m_recv.size != 0 && m_recv.writeError.isEmpty())
        setStatus(received(m_recv.received, m_recv.size, elapsed));
    setValue(m_recv.received);
    panel().repaintNow();
}

void FileTransfer::finishReceiving() {
    m_recvProgress.drawFinal();
    if (m_recv.writeError.isEmpty() && !m_recv.file->flush())
        m_recv.writeError = m_recv.file->errorString();
    if (!m_recv.writeError.isEmpty()) {
        const QString why = cannotStore(m_recv.writeError);
        dropReceived();
        setStatus(why);
        later([this, why] {
            m_context.dialogs.messageBox(why, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        });
        return;
    }
    m_recv.file->close();
    m_recv.phase = Receiving::Saving;
    later([this] { save(); });
}

void FileTransfer::save() {
    if (m_recv.phase != Receiving::Saving)
        return;
    const QString proposed = QDir(m_context.saveFolder).filePath(safeFileName(m_recv.name));
    for (;;) {
        const std::optional<QString> chosen = m_context.dialogs.saveFile(QString(), proposed);
        if (!chosen) {
            if (m_context.dialogs.messageBox(text(DiscardQuestion), Dialogs::Buttons::YesNo,
                                             Dialogs::Icon::Information) == Dialogs::Answer::Yes) {
                dropReceived();
                setStatus(text(Discarded));
                return;
            }
            continue;
        }
        QString problem;
        if (FileSave::storeTemporary(*m_recv.file, *chosen, &problem)) {
            m_recv.file.reset();
            m_recv.phase = Receiving::Idle;
            m_context.sysMessage(savedTo(*chosen), kGreen);
            emit fileSaved(*chosen);
            return;
        }
        m_context.dialogs.messageBox(cannotSave(*chosen, problem), Dialogs::Buttons::Ok,
                                     Dialogs::Icon::Critical);
    }
}

void FileTransfer::dropReceived() {
    m_recv.file.reset(); // removes the temporary file
    m_recv.phase = Receiving::Idle;
    m_recvProgress.stop();
    emit receiveEnded();
}

void FileTransfer::connectionEnded() {
    if (m_send.phase == Sending::Streaming) {
        const QString why = interrupted(bytesSent(), m_send.size);
        stopSending();
        m_accepted = false;
        setStatus(why);
        m_context.sysMessage(QStringLiteral("\r\n*** ") + why, kRed);
    } else if (m_send.phase == Sending::Waiting) {
        stopSending();
        setStatus(text(NotConnected));
    }
    switch (m_recv.phase) {
    case Receiving::Asking:
        m_recv.phase = Receiving::Idle;
        break;
    case Receiving::Receiving: {
        // A partial file is never saved as if it were whole.
        const QString why = interrupted(m_recv.received, m_recv.size);
        dropReceived();
        setStatus(why);
        m_context.sysMessage(QStringLiteral("\r\n*** ") + why, kRed);
        break;
    }
    case Receiving::Idle:
    case Receiving::Saving:
        break;
    }
}
