#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
#include <QtGlobal>

#include <memory>

// Writes a received file, and hashes it, on a thread of its own, so that the
// thread that reads the connection only copies each piece into a large block
// and hands the block over. Blocks are reused; at most Blocks of them wait to
// be written, whatever the speed of the disk: once they do, full() tells the
// caller to hold the connection's data back until room() (so memory stays
// flat against the file's size). A block that is not full is handed over
// once the event loop's current turn has run (flush()), so that a slow link
// never leaves bytes unwritten for long.
//
// The hash is XXH3-128 of the whole file from its first byte, in order (the
// bytes held before `from` too: taken up from a saved state, or read back
// from the file first). checkpoint() tells, every RecordBytes or so, how much
// is written and hashed, with the digest and the hash's state there: what a
// kept part's record may say. A failed write is told once by failed(); the
// rest of that file is not written.
//
// Every result is posted to the thread that made the writer and dropped
// there when it belongs to a file given up or finished since (begin(),
// cancel(), finish()).
class FileWriter : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype BlockBytes = 1024 * 1024;
    // Handed blocks not yet written, at most (before full()).
    static constexpr int Blocks = 4;
    // checkpoint() comes once at least this much more is written, and (but
    // for the first) no more often than every CheckpointMs.
    static constexpr qint64 CheckpointBytes = 4 * 1024 * 1024;
    static constexpr qint64 CheckpointMs = 100;

    struct Result {
        bool ok = false;
        qint64 written = 0; // the file's bytes now in it, from its first
        QByteArray digest;  // of those bytes (when hashing)
        QByteArray state;   // the hash's state after them (when hashing)
        QString error;      // why not ok
    };

    explicit FileWriter(QObject* parent = nullptr);
    // Waits for the write under way; what waits after it is dropped.
    ~FileWriter() override;

    // Begins a file: the descriptor fd (duplicated here; the caller keeps
    // its own) is cut to from bytes, and what follows is written after them.
    // With hash, the digest covers the first from bytes too: taken up from
    // savedState when it is a state after them, otherwise read back from the
    // file first. Whatever an earlier file had waiting is dropped.
    bool begin(int fd, qint64 from, bool hash, const QByteArray& savedState = {},
               QString* error = nullptr);
    // The next bytes of the file (copied).
    void append(const char* data, qsizetype size);
    // Hands the block being filled over now.
    void flush();
    // As many blocks wait as may: hold the data back until room().
    bool full() const;
    // Hands over what is left and waits until all of it is written and
    // hashed (no more than Blocks and a half-filled one); the writer then
    // holds no file until the next begin(). Nothing more of the file is told
    // after it (checkpoint(), failed()).
    Result finish();
    // Gives the file up: what waits is dropped, and the thread lets go of it
    // once the write under way (if any) returns.
    void cancel();
    bool active() const { return m_active; }

signals:
    void room();
    void failed(const QString& reason);
    void checkpoint(qint64 bytes, const QByteArray& digest, const QByteArray& state);

private:
    struct Worker;
    void hand();
    std::unique_ptr<Worker> m_worker;
    QByteArray m_block; // being filled, BlockBytes long
    qsizetype m_used = 0;
    qint64 m_offset = 0; // where the block being filled goes in the file
    bool m_active = false;
    quint64 m_generation = 0;
    QTimer m_flushTimer;
};
