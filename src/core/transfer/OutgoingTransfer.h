#pragma once

#include "core/transfer/FileHasher.h"
#include "core/transfer/FileReader.h"
#include "core/transfer/ProgressThrottle.h"
#include "core/wire/Features.h"
#include "core/wire/StatusEvent.h"

#include <QFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Dialogs;
class Channel;
class Stream;
class TransferDisplay;

// Sending one file to the peer. The file is offered by name and size, and once
// the peer accepts it is read from disk piece by piece as the stream drains, so
// memory does not grow with the file. In a plain conversation messages sent
// meanwhile follow the file's last byte (the outbox holds them from the offer
// on); in an encrypted session the file goes in FileData frames of its own,
// and messages go on between them.
//
// Whether a file may be offered at all (connected, nothing else under way in
// either direction) is FileTransfer's to decide; this takes a file from the
// user's choice to its last byte handed to the system.
class OutgoingTransfer : public QObject {
    Q_OBJECT
public:
    enum class Phase { Idle, Waiting, Streaming };
    // How the last offer ended; None while there is none or it is under way.
    enum class Outcome { None, Refused, Sent, Interrupted, Unreadable, Cancelled };

    struct Context {
        Stream& socket;
        Channel& channel; // every message this side sends
        Dialogs& dialogs;
        Clock& clock;
        TransferDisplay& display;
        // Something to tell in the transcript.
        std::function<void(const StatusEvent&)> sysMessage;
        // Ends the connection without a goodbye, with the reason shown.
        std::function<void(const StatusEvent&)> abandonConnection;
        // What both sides announced in the encrypted session under way (none
        // in a plain conversation).
        std::function<Features()> features;
    };

    // A file chosen, opened and confirmed by the user, not yet offered.
    struct Offer {
        std::unique_ptr<QFile> file;
        QString path;
        QString name; // as offered: the path's last part
        qint64 size = 0;
        // One of a queue: the list in the transfer window shows a refusal, so
        // no box is opened for it.
        bool queued = false;
    };

    explicit OutgoingTransfer(Context context, QObject* parent = nullptr);
    ~OutgoingTransfer() override;

    // Opens the file at path and asks the user to confirm sending it
    // (confirming() meanwhile); a file that cannot be offered is told in an
    // error box. confirmed runs with the offer to make once the user says
    // yes, from the event loop; never after a no, nor once the connection has
    // ended (the box closes then).
    void prepare(const QString& path, std::function<void(Offer)> confirmed);
    bool confirming() const { return m_confirming != nullptr; }
    // Opens the file at path to offer it, with no box and no question; nothing,
    // with the reason, when it cannot be offered (a folder, a missing file...).
    static std::optional<Offer> open(const QString& path, QString* error = nullptr);
    // Sends the offer; the peer's answer continues the transfer.
    void offer(Offer offer);
    // "[SENDFILE_Y]" (true) or "[SENDFILE_N]" (false) from the peer.
    void answerReceived(bool accepted);
    // The peer asks to continue our offer from offset, holding bytes whose
    // digest is digest (ResumeFrom). The file goes from offset at once
    // (Starting offset) while the part of ours before offset is hashed on the
    // hasher's thread; its last piece waits for that. When the digests
    // differ, it goes again from its start (Starting 0).
    // An offset that is not within the file, or with no offer waiting, breaks
    // the session's rules: the connection ends.
    void resumeAsked(qint64 offset, const QByteArray& digest);
    // The connection has ended: an offer waiting or a file being sent is given up.
    void connectionEnded();
    // The user gives up the offer waiting or the file being sent. Neither wire
    // can tell the peer to stop counting, so the connection ends, with why.
    void cancel(const QString& why);

    Phase phase() const { return m_phase; }
    Outcome outcome() const { return m_outcome; }
    qint64 size() const { return m_size; }
    // Bytes of the file passed on to the system so far, while streaming.
    qint64 bytesSent() const;

    void setRepaintIntervalMs(qint64 ms) { m_progress.setInterval(ms); }

signals:
    // The file's data begins to go (after the peer's yes, or from where it
    // continues).
    void started();
    // The file has been handed to the system, all of it.
    void finished();
    // The offer has ended, however (outcome() tells how); emitted after finished().
    void ended(OutgoingTransfer::Outcome outcome);
    // New figures of the file being sent were shown.
    void progressed();

private:
    void pump();
    void onSendProgress();
    void onSendComplete();
    void show(ProgressThrottle::Figures figures);
    void finish();
    void stop();
    void later(std::function<void()> step);
    void startStreaming(qint64 from);
    void continueFrom(qint64 from);
    void onDigest(quint64 token, const QByteArray& digest, const QString& error);
    // The reader begins at from, in the pieces the channel takes.
    bool startReading(qint64 from, bool hash);
    void unreadable(const QString& reason);
    void closeConfirmation();

    Context m_context;
    Phase m_phase = Phase::Idle;
    Outcome m_outcome = Outcome::None;
    std::unique_ptr<QFile> m_file; // until all of it is with the stream
    QString m_path;
    qint64 m_size = 0;
    bool m_queued = false;
    qint64 m_handed = 0; // bytes given to the stream
    qint64 m_startMs = 0;
    qint64 m_from = 0; // where the file's data began (a continued file)
    ProgressThrottle m_progress;
    // Reads the file ahead on a thread of its own (hashing it when it goes
    // from its first byte and is checked).
    FileReader m_reader;
    QByteArray m_readDigest; // the reader's digest of the whole file, once read
    // When the file continues where the peer holds a part: the part the peer
    // holds, then the rest, hashed from the disk on a thread of their own.
    FileHasher m_hasher;
    bool m_check = false;
    quint64 m_heldToken = 0; // the digest of the part the peer holds, asked
    QByteArray m_heldDigest; // what the peer says it holds
    qint64 m_heldOffset = 0;
    quint64 m_fileToken = 0;  // the whole file's digest, asked
    bool m_checkSent = false; // the FileCheck frame is out
    // The asker of the send confirmation while it is open; last, so that the
    // box goes first.
    std::unique_ptr<QObject> m_confirming;
};
