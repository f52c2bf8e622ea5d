#pragma once

#include "core/conversation/Protocol.h"
#include "core/transfer/ProgressThrottle.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>

class Clock;
class Dialogs;
class Outbox;
class Receiver;
class Stream;
class TransferPanel;
class TransferPanels;

struct FileTransferContext {
    Stream& socket;
    Outbox& outbox;     // every message this side sends
    Receiver& receiver; // counts the accepted file's bytes
    Dialogs& dialogs;
    Clock& clock;
    TransferPanels& panels;
    // A status line in the transcript (text, 0x00BBGGRR colour).
    std::function<void(const QString&, quint32)> sysMessage;
    // Ends the connection without a goodbye, with the reason shown.
    std::function<void(const QString&)> abandonConnection;
    QString saveFolder; // where the save dialog proposes the received file
};

// One file at a time in each direction, over the chat connection.
//
// Offering: the file is offered by name and size, and once the peer accepts it
// is read from disk piece by piece as the socket drains, so memory does not grow
// with the file. Messages sent meanwhile follow the file's last byte.
//
// Receiving: the user is asked; on a yes exactly the offered number of bytes
// are file data. They go to a temporary file as they arrive; once all are in,
// the user chooses where to save it, and it is moved or copied there.
class FileTransfer : public QObject {
    Q_OBJECT
public:
    enum class Sending { Idle, Waiting, Streaming };
    enum class Receiving { Idle, Asking, Receiving, Saving };

    explicit FileTransfer(FileTransferContext context, QObject* parent = nullptr);
    ~FileTransfer() override;

    // Offers the file at FileName to the peer, after the user confirms. Returns
    // once the offer is out; the answer continues the transfer.
    void SendFile(const QString& FileName);
    // "[SENDFILE_Y]" (true) or "[SENDFILE_N]" (false) from the peer.
    void answerReceived(bool accepted);

    // "[SENDFILE]" from the peer. The question is asked once the data handler
    // that found the offer has returned.
    void offerReceived(const Protocol::Offer& offer);
    // Bytes of the accepted file, in order.
    void fileDataReceived(const QByteArray& bytes);
    // The connection has ended: a transfer under way is interrupted.
    void connectionEnded();

    // A fresh transfer window during a transfer shows where the transfer stands.
    void restore(TransferPanel& panel);

    Sending sending() const { return m_send.phase; }
    Receiving receiving() const { return m_recv.phase; }
    bool TransferAccepted() const { return m_accepted; }
    bool TransferRefused() const { return m_refused; }
    QString incomingName() const { return m_recv.name; }
    qint64 incomingSize() const { return m_recv.size; }
    qint64 bytesReceived() const { return m_recv.received; }
    qint64 bytesSent() const;

    void setRepaintIntervalMs(qint64 ms);

signals:
    // The offered file has been handed to the system, all of it.
    void sendFinished();
    // The received file is saved at path.
    void fileSaved(const QString& path);
    // A receive ended without a saved file (refused, interrupted, discarded, failed).
    void receiveEnded();

private:
    struct Display {
        QString status;
        qint64 maximum = 100;
        qint64 value = 0;
        QString caption;
        bool frameShown = true;
        bool sendShown = true;
    };

    // Sending
    void pump();
    void onSendProgress();
    void onSendComplete();
    void finishSending();
    void stopSending();
    void showSent(ProgressThrottle::Figures figures);

    // Receiving
    void refuseUnasked(const Protocol::Offer& offer, const QString& why, bool now);
    void ask();
    void accept();
    void refuse();
    void showReceived(ProgressThrottle::Figures figures);
    void finishReceiving();
    void save();
    void dropReceived();

    TransferPanel& panel();
    void setStatus(const QString& text);
    void setMaximum(qint64 maximum);
    void setValue(qint64 value);
    void later(std::function<void()> step);

    FileTransferContext m_context;
    bool m_accepted = false;
    bool m_refused = false;
    Display m_display;
    ProgressThrottle m_sendProgress;
    ProgressThrottle m_recvProgress;

    struct Outgoing {
        Sending phase = Sending::Idle;
        std::unique_ptr<QFile> file;
        QString path;
        qint64 size = 0;
        qint64 handed = 0; // bytes given to the socket
        qint64 startMs = 0;
    } m_send;

    struct Incoming {
        Receiving phase = Receiving::Idle;
        QString name; // as offered
        qint64 size = 0;
        qint64 received = 0;
        qint64 startMs = 0;
        std::unique_ptr<QTemporaryFile> file;
        QString writeError;
    } m_recv;
};
