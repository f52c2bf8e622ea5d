#pragma once

#include "core/platform/Dialogs.h"
#include "core/transfer/IncomingTransfer.h"
#include "core/transfer/KeptParts.h"
#include "core/transfer/OutgoingTransfer.h"
#include "core/transfer/SendQueue.h"
#include "core/transfer/TransferDisplay.h"
#include "core/wire/Protocol.h"

#include <QObject>
#include <QString>

#include <functional>

class Clock;
class Channel;
class Stream;
class TransferPanel;
class TransferPanels;

struct FileTransferContext {
    Stream& socket;
    Channel& channel; // every message this side sends; counts the accepted file's bytes
    Dialogs& dialogs;
    Clock& clock;
    TransferPanels& panels;
    // Something to tell in the transcript.
    std::function<void(const StatusEvent&)> sysMessage;
    // Ends the connection without a goodbye, with the reason shown.
    std::function<void(const StatusEvent&)> abandonConnection;
    QString saveFolder; // where the save dialog proposes the received file
    // Where cut receives are kept to be continued; null keeps none.
    KeptParts* kept = nullptr;
    // What both sides announced in the encrypted session under way (none in
    // a plain conversation).
    std::function<Features()> features = {};
    // The peer's public key in that session (empty otherwise).
    std::function<QByteArray()> peerKey = {};
};

// One file at a time in each direction, over the chat connection, and one
// direction at a time: while a file comes in, the peer counts nothing of ours,
// so an offer of ours could not be told apart from what it counts.
//
// Offering is OutgoingTransfer's (the offer, the answer, the file read piece by
// piece as the stream drains), receiving IncomingTransfer's (the question, the
// partial file, the save dialog). This decides which may go ahead, and both
// show in the one transfer window.
class FileTransfer : public QObject {
    Q_OBJECT
public:
    using Sending = OutgoingTransfer::Phase;   // Idle, Waiting, Streaming
    using Receiving = IncomingTransfer::Phase; // Idle, Asking, Receiving, Saving

    explicit FileTransfer(FileTransferContext context, QObject* parent = nullptr);
    ~FileTransfer() override;

    // Offers the file at FileName to the peer, after the user confirms. Returns
    // once the offer is out; the answer continues the transfer.
    void SendFile(const QString& FileName);
    // Adds the files at paths to the queue, in that order, with no question:
    // each is offered as an ordinary offer once the one before it has ended
    // (done, refused, failed or cancelled), and the peer answers each. A path
    // that cannot be offered (a folder, no such file) is told and left out.
    void queueFiles(const QStringList& paths);
    // Takes a waiting file out of the queue; false for any other.
    bool removeQueued(int index);
    // Gives up the queued file offered or being sent: the connection ends, as
    // the peer cannot be told to stop (see OutgoingTransfer::cancel).
    void cancelQueued();
    const SendQueue& queue() const { return m_queue; }
    // "[SENDFILE_Y]" (true) or "[SENDFILE_N]" (false) from the peer.
    void answerReceived(bool accepted);

    // The kept parts of cut receives, newest first (none without a store).
    QList<KeptParts::Part> keptParts() const;
    // Removes a kept part; the transfer window shows the list again.
    bool discardKept(const QString& id, QString* error = nullptr);

    // "[SENDFILE]" from the peer. The question is asked once the data handler
    // that found the offer has returned.
    void offerReceived(const Protocol::Offer& offer);
    // Bytes of the accepted file, in order.
    void fileDataReceived(const QByteArray& bytes);
    // The transfer's own frames in an encrypted session (see Frames).
    void resumeAsked(qint64 offset, const QByteArray& digest);
    void startingAt(qint64 offset);
    void fileCheckReceived(const QByteArray& digest);
    // The peer broke the session's rules: nothing of its file is kept.
    void rulesBroken();
    // The connection has ended: a transfer under way is interrupted.
    void connectionEnded();

    // A fresh transfer window during a transfer shows where the transfer stands.
    void restore(TransferPanel& panel);

    Sending sending() const { return m_outgoing.phase(); }
    Receiving receiving() const { return m_incoming.phase(); }
    // The peer accepted our offer and the file is being sent.
    bool TransferAccepted() const { return sending() == Sending::Streaming; }
    // The peer refused our last offer (until the next file is chosen).
    bool TransferRefused() const {
        return m_outgoing.outcome() == OutgoingTransfer::Outcome::Refused;
    }
    QString incomingName() const { return m_incoming.name(); }
    qint64 incomingSize() const { return m_incoming.size(); }
    qint64 bytesReceived() const { return m_incoming.received(); }
    qint64 bytesSent() const { return m_outgoing.bytesSent(); }

    void setRepaintIntervalMs(qint64 ms);

    // Each direction on its own.
    const OutgoingTransfer& outgoing() const { return m_outgoing; }
    const IncomingTransfer& incoming() const { return m_incoming; }

signals:
    // The offered file has been handed to the system, all of it.
    void sendFinished();
    // The received file is saved at path.
    void fileSaved(const QString& path);
    // A receive ended without a saved file (refused, interrupted, discarded, failed).
    void receiveEnded();
    // A part was kept, continued, finished or discarded.
    void keptPartsChanged();

private:
    // While the peer's offer waits for the user's answer, or its file comes in,
    // nothing of ours may be offered.
    bool incomingBlocksSending() const;
    // A box that only tells: nothing waits for it.
    void tell(const QString& text, Dialogs::Icon icon = Dialogs::Icon::Information);
    // The next waiting file is offered once the current event handler returns.
    void scheduleQueue();
    void offerNext();
    void onOutgoingEnded(OutgoingTransfer::Outcome outcome);
    void showQueue();
    void showKept();

    FileTransferContext m_context;
    TransferDisplay m_display;
    OutgoingTransfer m_outgoing;
    IncomingTransfer m_incoming;
    SendQueue m_queue;
    int m_queueGoing = -1; // the queue's entry that OutgoingTransfer holds
    bool m_queueScheduled = false;
};
