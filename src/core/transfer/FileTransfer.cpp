#include "core/transfer/FileTransfer.h"

#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/transfer/TransferText.h"

namespace {

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace

FileTransfer::FileTransfer(FileTransferContext context, QObject* parent)
    : QObject(parent), m_context(std::move(context)), m_display(m_context.panels),
      m_outgoing({m_context.socket, m_context.outbox, m_context.dialogs, m_context.clock, m_display,
                  m_context.sysMessage, m_context.abandonConnection}),
      m_incoming({m_context.socket, m_context.outbox, m_context.receiver, m_context.dialogs,
                  m_context.clock, m_display, m_context.sysMessage, m_context.saveFolder}) {
    connect(&m_outgoing, &OutgoingTransfer::finished, this, &FileTransfer::sendFinished);
    connect(&m_incoming, &IncomingTransfer::saved, this, &FileTransfer::fileSaved);
    connect(&m_incoming, &IncomingTransfer::ended, this, &FileTransfer::receiveEnded);
}

FileTransfer::~FileTransfer() = default;

void FileTransfer::setRepaintIntervalMs(qint64 ms) {
    m_outgoing.setRepaintIntervalMs(ms);
    m_incoming.setRepaintIntervalMs(ms);
}

bool FileTransfer::incomingBlocksSending() const {
    return receiving() == Receiving::Asking || receiving() == Receiving::Receiving;
}

void FileTransfer::restore(TransferPanel& fresh) {
    const bool incoming = receiving() == Receiving::Receiving || receiving() == Receiving::Saving;
    if (sending() == Sending::Idle && !incoming)
        return;
    m_display.restoreInto(fresh, incoming);
}

void FileTransfer::SendFile(const QString& FileName) {
    using namespace TransferText;
    Dialogs& dialogs = m_context.dialogs;
    if (m_context.socket.State() != Stream::Connected) {
        qCDebug(lcTransfer, "send: not connected");
        dialogs.messageBox(text(MustBeConnectedToSend), Dialogs::Buttons::Ok,
                           Dialogs::Icon::Critical);
        return;
    }
    if (sending() != Sending::Idle) {
        qCDebug(lcTransfer, "send: an offer of ours is under way already");
        dialogs.messageBox(text(sending() == Sending::Waiting ? OfferWaiting : StillSending),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        return;
    }
    if (incomingBlocksSending()) {
        qCDebug(lcTransfer, "send: the peer's offer is under way");
        dialogs.messageBox(text(receiving() == Receiving::Asking ? AnswerFirst : StillReceiving),
                           Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        return;
    }

    std::optional<OutgoingTransfer::Offer> offer = m_outgoing.prepare(FileName);
    if (!offer)
        return;
    // While the box was open the connection may have ended, or an offer come in.
    if (m_context.socket.State() != Stream::Connected || sending() != Sending::Idle)
        return;
    if (incomingBlocksSending()) {
        qCDebug(lcTransfer, "send: the peer offered a file while ours was confirmed");
        dialogs.messageBox(text(AnswerFirst), Dialogs::Buttons::Ok, Dialogs::Icon::Information);
        return;
    }
    m_outgoing.offer(std::move(*offer));
}

void FileTransfer::answerReceived(bool accepted) {
    m_outgoing.answerReceived(accepted);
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
    m_incoming.offerReceived(offer);
}

void FileTransfer::fileDataReceived(const QByteArray& bytes) {
    m_incoming.fileDataReceived(bytes);
}

void FileTransfer::connectionEnded() {
    m_outgoing.connectionEnded();
    m_incoming.connectionEnded();
}
