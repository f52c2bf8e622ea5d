#include "core/transfer/IncomingTransfer.h"

#include "core/conversation/Outbox.h"
#include "core/conversation/Receiver.h"
#include "core/platform/Clock.h"
#include "core/platform/Dialogs.h"
#include "core/platform/Log.h"
#include "core/platform/Stream.h"
#include "core/transfer/FileSave.h"
#include "core/transfer/PartialFiles.h"
#include "core/transfer/TransferDisplay.h"
#include "core/transfer/TransferPanel.h"
#include "core/transfer/TransferText.h"

#include <QDir>

namespace {

using namespace TransferText;

QString text(const char* latin1) {
    return QString::fromLatin1(latin1);
}

} // namespace

IncomingTransfer::IncomingTransfer(Context context, QObject* parent)
    : QObject(parent), m_context(std::move(context)),
      m_progress(m_context.clock, [this](ProgressThrottle::Figures figures) { show(figures); }) {}

IncomingTransfer::~IncomingTransfer() = default;

// Runs a step once the current event handler has returned: a modal box never
// opens inside the stream's data handler.
void IncomingTransfer::later(std::function<void()> step) {
    QMetaObject::invokeMethod(this, std::move(step), Qt::QueuedConnection);
}

void IncomingTransfer::offerReceived(const Protocol::Offer& offer) {
    if (!offer.valid()) {
        // A count that is no plain decimal number cannot be received safely.
        qCDebug(lcTransfer, "receive: offer with an invalid size, refused");
        m_context.outbox.send(Protocol::sendFileNo());
        m_context.sysMessage(invalidOffer(QString::fromLatin1(offer.countText)),
                             TransferColour::Problem);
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
    qCDebug(lcTransfer, "receive: offer received, %lld bytes", qlonglong(m_size));
    emit offered(shownName(m_name), m_size);
    later([this] { ask(); });
}

void IncomingTransfer::refuseUnasked(const Protocol::Offer& offer, const QString& why,
                                     Reply reply) {
    qCDebug(lcTransfer, "receive: offer of %lld bytes refused unasked: %s", qlonglong(offer.count),
            qUtf8Printable(why));
    if (reply == Reply::AtOnce)
        m_context.outbox.sendNow(Protocol::sendFileNo());
    else
        m_context.outbox.send(Protocol::sendFileNo());
    m_context.sysMessage(QStringLiteral("\r\n*** Refused the offer of ") + shownName(offer.name) +
                             QStringLiteral(": ") + why,
                         TransferColour::Problem);
}

void IncomingTransfer::ask() {
    if (m_phase != Phase::Asking)
        return;
    const Dialogs::Answer answer =
        m_context.dialogs.messageBox(offerQuestion(shownName(m_name), m_size),
                                     Dialogs::Buttons::YesNo, Dialogs::Icon::Information);
    // The connection may have ended while the question was open.
    if (m_phase != Phase::Asking)
        return;
    if (m_context.socket.State() != Stream::Connected) {
        qCDebug(lcTransfer, "receive: the connection ended while the offer was asked about");
        m_phase = Phase::Idle;
        return;
    }
    qCDebug(lcTransfer, "receive: the user answered %s",
            answer == Dialogs::Answer::Yes ? "yes" : "no");
    if (answer == Dialogs::Answer::Yes)
        accept();
    else
        refuse();
}

void IncomingTransfer::refuse() {
    m_context.outbox.send(Protocol::sendFileNo());
    m_phase = Phase::Idle;
    emit ended();
}

void IncomingTransfer::accept() {
    auto file = std::make_unique<QTemporaryFile>(PartialFiles::templateIn(QDir::temp()));
    // Asking for the name gives the file one at once (it may be opened unnamed),
    // so that it can be moved into place at the end.
    if (!file->open() || file->fileName().isEmpty()) {
        const QString reason = file->errorString();
        qCDebug(lcTransfer, "receive: no partial file could be made: %s", qUtf8Printable(reason));
        refuse();
        m_context.dialogs.messageBox(cannotStore(reason), Dialogs::Buttons::Ok,
                                     Dialogs::Icon::Critical);
        return;
    }
    m_file = std::move(file);
    m_received = 0;
    m_writeError.clear();
    m_progress.restart();

    TransferDisplay& display = m_context.display;
    display.setCaption(text(ReceivingCaption) + shownName(m_name));
    display.panel().setSendShown(false);
    display.setStatus(text(ReceivedNothing));
    display.setMaximum(m_size);
    display.panel().setFrameShown(true);

    m_phase = Phase::Receiving;
    // Everything after the answer is the file's, up to its size.
    m_context.receiver.expectFileBytes(m_size);
    m_context.outbox.send(Protocol::sendFileYes());
    m_startMs = m_context.clock.nowMs();
    qCDebug(lcTransfer, "receive: accepted; receiving %lld bytes", qlonglong(m_size));
    if (m_size == 0)
        finish();
}

void IncomingTransfer::fileDataReceived(const QByteArray& bytes) {
    if (m_phase != Phase::Receiving)
        return;
    if (m_writeError.isEmpty() && !FileSave::writeAll(*m_file, bytes, &m_writeError)) {
        // The disk is full or failing. The rest of the file's bytes must still
        // be counted, so that the messages after them are read as messages, but
        // there is no point in keeping any of it: say so now, not at the end.
        qCDebug(lcTransfer, "receive: the partial file could not be written after %lld bytes: %s",
                qlonglong(m_received), qUtf8Printable(m_writeError));
        m_file.reset(); // removes the temporary file and frees its room
        const QString why = cannotStore(m_writeError);
        m_context.display.setStatus(why);
        m_context.sysMessage(QStringLiteral("\r\n*** ") + why, TransferColour::Problem);
    }
    m_received += bytes.size();
    if (m_received >= m_size)
        finish();
    else
        m_progress.drawIfDue();
}

void IncomingTransfer::show(ProgressThrottle::Figures) {
    const qint64 elapsed = m_context.clock.nowMs() - m_startMs;
    // After a failed write the status line keeps telling why.
    if (elapsed != 0 && m_size != 0 && m_writeError.isEmpty())
        m_context.display.setStatus(TransferText::received(m_received, m_size, elapsed));
    m_context.display.setValue(m_received);
    m_context.display.repaintNow();
}

void IncomingTransfer::finish() {
    m_progress.drawFinal();
    if (m_writeError.isEmpty() && !m_file->flush()) {
        m_writeError = m_file->errorString();
        qCDebug(lcTransfer, "receive: the partial file could not be written at its end: %s",
                qUtf8Printable(m_writeError));
    }
    if (!m_writeError.isEmpty()) {
        const QString why = cannotStore(m_writeError);
        drop();
        m_context.display.setStatus(why);
        later([this, why] {
            m_context.dialogs.messageBox(why, Dialogs::Buttons::Ok, Dialogs::Icon::Critical);
        });
        return;
    }
    qCDebug(lcTransfer, "receive: done, %lld bytes in %lld ms", qlonglong(m_size),
            qlonglong(m_context.clock.nowMs() - m_startMs));
    m_file->close();
    m_phase = Phase::Saving;
    later([this] { save(); });
}

void IncomingTransfer::save() {
    if (m_phase != Phase::Saving)
        return;
    Dialogs& dialogs = m_context.dialogs;
    const QString proposed = QDir(m_context.saveFolder).filePath(safeFileName(m_name));
    for (;;) {
        const std::optional<QString> chosen = dialogs.saveFile(QString(), proposed);
        if (!chosen) {
            if (dialogs.messageBox(text(DiscardQuestion), Dialogs::Buttons::YesNo,
                                   Dialogs::Icon::Information) == Dialogs::Answer::Yes) {
                qCDebug(lcTransfer, "receive: the received file was discarded");
                drop();
                m_context.display.setStatus(text(Discarded));
                takeHeld();
                return;
            }
            continue;
        }
        QString problem;
        if (FileSave::storeTemporary(*m_file, *chosen, &problem)) {
            qCDebug(lcTransfer, "receive: saved, %lld bytes", qlonglong(m_size));
            m_file.reset();
            m_phase = Phase::Idle;
            m_context.sysMessage(savedTo(*chosen), TransferColour::Saved);
            emit saved(*chosen);
            takeHeld();
            return;
        }
        qCDebug(lcTransfer, "receive: save failed: %s", qUtf8Printable(problem));
        dialogs.messageBox(cannotSave(*chosen, problem), Dialogs::Buttons::Ok,
                           Dialogs::Icon::Critical);
    }
}

void IncomingTransfer::takeHeld() {
    if (!m_held || m_phase != Phase::Idle)
        return;
    const Protocol::Offer offer = std::move(*m_held);
    m_held.reset();
    offerReceived(offer);
}

void IncomingTransfer::drop() {
    m_file.reset(); // removes the temporary file
    m_phase = Phase::Idle;
    m_progress.stop();
    emit ended();
}

void IncomingTransfer::connectionEnded() {
    m_held.reset();
    switch (m_phase) {
    case Phase::Asking:
        qCDebug(lcTransfer, "receive: the connection ended before the offer was answered");
        m_phase = Phase::Idle;
        break;
    case Phase::Receiving: {
        // A partial file is never saved as if it were whole.
        qCDebug(lcTransfer, "receive: interrupted after %lld of %lld bytes: the connection ended",
                qlonglong(m_received), qlonglong(m_size));
        const QString why = interrupted(m_received, m_size);
        drop();
        m_context.display.setStatus(why);
        m_context.sysMessage(QStringLiteral("\r\n*** ") + why, TransferColour::Problem);
        break;
    }
    case Phase::Idle:
    case Phase::Saving:
        break;
    }
}
