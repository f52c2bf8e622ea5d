#pragma once

#include "core/platform/Dialogs.h"
#include "core/transfer/FileWriter.h"
#include "core/transfer/KeptParts.h"
#include "core/transfer/ProgressThrottle.h"
#include "core/wire/Features.h"
#include "core/wire/Protocol.h"
#include "core/wire/StatusEvent.h"

#include <QObject>
#include <QString>
#include <QTemporaryFile>

#include <functional>
#include <memory>
#include <optional>

class Clock;
class Channel;
class Stream;
class TransferDisplay;

// Receiving one file from the peer. The user is asked; on a yes exactly the
// offered number of bytes are file data. They go to a temporary partial file as
// they arrive; once all are in, the user chooses where to save it, and it is
// moved or copied there (FileSave::storeTemporary).
//
// In an encrypted session whose sides both continue cut files ("resume"), the
// bytes go instead to a kept part (KeptParts), whose record follows them: a
// receive cut short keeps what came, and when the same peer offers the same
// file again (name, size, its key) the user may continue it, start over or
// refuse. The answer then says where to continue and the digest of the bytes
// held; the sender compares them with its own and says where its data begins
// (there, or at 0 when they differ). Where both sides check files
// ("file-check"), the digest of the whole file follows its last byte and the
// file is saved only when ours is the same.
class IncomingTransfer : public QObject {
    Q_OBJECT
public:
    // Asking: the offer's question is open (or about to open); the answer
    // comes from the event loop, and the box closes when the connection ends.
    // Resuming: the answer asked to continue; the sender's Starting is due.
    // Checking: all bytes are in; the digests are being compared.
    // Saving: the file is whole; the user is asked where it goes (saveQuestion).
    enum class Phase { Idle, Asking, Resuming, Receiving, Checking, Saving };
    // While saving, the box open: the place, whether to discard the file
    // (the place box cancelled), or why it could not be saved there.
    enum class SaveQuestion { None, Place, Discard, Failed };
    // How a refusal the user was not asked about is sent.
    enum class Reply { InTurn, AtOnce };

    struct Context {
        Stream& socket;
        Channel& channel; // every message this side sends; counts the accepted file's bytes
        Dialogs& dialogs;
        Clock& clock;
        TransferDisplay& display;
        // Something to tell in the transcript.
        std::function<void(const StatusEvent&)> sysMessage;
        QString saveFolder; // where the save dialog proposes the received file
        // What both sides announced in the encrypted session under way (none
        // in a plain conversation).
        std::function<Features()> features;
        // The peer's public key in that session (empty otherwise).
        std::function<QByteArray()> peerKey;
        // Ends the connection without a goodbye, with the reason shown.
        std::function<void(const StatusEvent&)> abandonConnection;
        KeptParts* kept = nullptr; // where cut receives are kept; null keeps none
    };

    explicit IncomingTransfer(Context context, QObject* parent = nullptr);
    ~IncomingTransfer() override;

    // "[SENDFILE]" from the peer. An offer that cannot be received (no plain
    // count, or a file already under way) is refused unasked; one that comes
    // while the file before it is being saved waits until it is; otherwise the
    // question is asked once the data handler that found the offer has returned.
    void offerReceived(const Protocol::Offer& offer);
    // Refuses the offer without asking, and says why in the transcript.
    void refuseUnasked(const Protocol::Offer& offer, const QString& why, Reply reply);
    // Bytes of the accepted file, in order.
    void fileDataReceived(const QByteArray& bytes);
    // The sender's data begins at offset (our ResumeFrom's, or 0).
    void startingAt(qint64 offset);
    // The digest of the whole file, from the sender.
    void fileCheckReceived(const QByteArray& digest);
    // The sender broke the session's rules: what came of its file is not
    // kept when the connection ends.
    void forfeit() { m_forfeit = true; }
    // The connection has ended: a file coming in is dropped, never saved.
    void connectionEnded();

    Phase phase() const { return m_phase; }
    SaveQuestion saveQuestion() const { return m_saveQuestion; }
    // The id of the kept part this receive writes; empty when none.
    QString keptPartInUse() const { return m_part ? m_part->id : QString(); }
    QString name() const { return m_name; }
    qint64 size() const { return m_size; }
    qint64 received() const { return m_received; }

    void setRepaintIntervalMs(qint64 ms) { m_progress.setInterval(ms); }

    // An offer that came while the file before it was being saved; it is asked
    // once that file is saved or discarded.
    bool offerHeld() const { return m_held.has_value(); }

    // The file's bytes wait to be written as far as they may: the data after
    // them is to be held back until roomForData().
    bool dataWaits() const { return m_phase == Phase::Receiving && m_writer.full(); }

signals:
    // More of the file's data may come (see dataWaits()).
    void roomForData();
    // The peer offers a file and the user is about to be asked: its name as
    // shown, and its size in bytes.
    void offered(const QString& name, qint64 size);
    // The received file is saved at path.
    void saved(const QString& path);
    // A receive ended without a saved file (refused, interrupted, discarded, failed).
    void ended();
    // A part was kept, continued, finished or discarded.
    void keptChanged();

private:
    Features agreed() const;
    void ask();
    void answered(Dialogs::Answer answer);
    void placeChosen(const std::optional<QString>& chosen);
    // The asker of the boxes open now; closeQuestion closes them unanswered.
    QObject& asker();
    void closeQuestion();
    void notify(const QString& text);
    void continueKept();
    bool openKept(bool fresh);
    // The file's data is counted from offset from; answer (our yes, when
    // there is one to send) goes once it is.
    void beginReceiving(qint64 from, const QByteArray& answer = {},
                        const QByteArray& savedState = {});
    void onCheckpoint(qint64 bytes, const QByteArray& digest, const QByteArray& state);
    void onWriteFailed(const QString& reason);
    // Starts the writer on the file, from from, hashing when needed.
    void startWriting(qint64 from, const QByteArray& savedState = {});
    void showReceiving(qint64 from);
    void tell(const QString& why);
    void dropTelling(const QString& why);
    void breach(const QString& reason);
    QFile& out();
    void forgetKept();
    // Asks the held offer, if any, now that nothing is under way.
    void takeHeld();
    void accept();
    void refuse();
    void show(ProgressThrottle::Figures figures);
    void finish();
    void save();
    void drop();
    void later(std::function<void()> step);

    Context m_context;
    Phase m_phase = Phase::Idle;
    QString m_name; // as offered, without the characters that hide what it reads
    qint64 m_size = 0;
    qint64 m_received = 0;
    qint64 m_startMs = 0;
    std::unique_ptr<QTemporaryFile> m_file; // the partial file (not kept)
    std::unique_ptr<QFile> m_keptFile;      // or the kept part's bytes
    std::optional<KeptParts::Part> m_part;  // the kept part written
    std::optional<KeptParts::Part> m_found; // a kept part of the file offered
    qint64 m_from = 0;                      // where this receive began
    // Writes (and hashes) the file on a thread of its own.
    FileWriter m_writer;
    bool m_hashing = false; // a kept part's record or the check needs the digest
    bool m_check = false;   // the sender's digest is due after the last byte
    QByteArray m_ownDigest; // of what came, to compare with the sender's FileCheck
    bool m_forfeit = false;
    QString m_writeError; // why the partial file could not be written
    ProgressThrottle m_progress;
    std::optional<Protocol::Offer> m_held;
    SaveQuestion m_saveQuestion = SaveQuestion::None;
    // Last: it goes first, closing its boxes before what they would answer to.
    std::unique_ptr<QObject> m_asker;
};
