#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QtGlobal>

#include <memory>

// The XXH3-128 hash of a file's bytes, computed on a thread of its own while
// they go by, so that the transfer never waits for it. Jobs run in the order
// they are given: a file's first bytes read from the disk (a kept part, or the
// part of our file the peer holds), then pieces as they are sent or received.
//
// TLS already guards the bytes against tampering on the way; the hash shows
// that the file saved is the file sent (a file changed on the sender's disk
// while it went, a kept part that does not belong to it, a fault of ours).
// XXH3-128 runs many times faster than the transfer; SHA-256 would not.
//
// Results come back as signals, queued to the thread that made the hasher:
// the hashing thread posts them there, and they are emitted on that thread.
// What was hashed before a reset() never shows after it.
class FileHasher : public QObject {
    Q_OBJECT
public:
    static constexpr qsizetype DigestBytes = 16;
    // How often, in bytes hashed, checkpoint() is emitted.
    static constexpr qint64 CheckpointBytes = 16 * 1024 * 1024;

    explicit FileHasher(QObject* parent = nullptr);
    // Waits for the job under way to end; the jobs still waiting are dropped.
    ~FileHasher() override;

    // Forgets everything hashed and every job waiting: nothing is hashed.
    void reset();
    // Hashes the first length bytes of the file at path next, read on the
    // thread in large pieces. A file that cannot be opened or is shorter
    // fails the hash: digestReady() then carries the reason.
    // With from, the length bytes that follow the first from bytes instead.
    void addFile(const QString& path, qint64 length, qint64 from = 0);
    // Hashes these bytes next (the data is shared, not copied).
    void add(const QByteArray& bytes);
    // Asks for the digest of everything given so far; digestReady() brings it
    // with this token once all of it is hashed.
    quint64 requestDigest();
    // Waits until everything given so far is hashed and returns its digest;
    // empty, with the reason, when the hash failed.
    QByteArray digestNow(QString* error = nullptr);

    // The state after everything given so far, to be kept (with a kept
    // part) and taken up again by restoreState() at a later start; waits as
    // digestNow() does. Empty, with the reason, when the hash failed.
    QByteArray saveState(QString* error = nullptr);
    // Takes up a saved state as if its length bytes had just been given (the
    // hasher must have been reset, with nothing given since). False, and
    // nothing changes, when saved is not a state this build saved after
    // length bytes (another version of the hash library, a damaged record).
    bool restoreState(const QByteArray& saved, qint64 length);

    // Bytes given so far (hashed or waiting).
    qint64 bytesGiven() const { return m_given; }

    // The digest of bytes, at once on the calling thread.
    static QByteArray digestOf(QByteArrayView bytes);
    // The digest of the first length bytes of the file at path, on the calling
    // thread. False, with the reason, when it cannot be read or is shorter.
    static bool digestOfFile(const QString& path, qint64 length, QByteArray* digest,
                             QString* error = nullptr);

signals:
    // The digest asked for with token: DigestBytes bytes, or empty with the
    // reason in error.
    void digestReady(quint64 token, const QByteArray& digest, const QString& error);
    // Every CheckpointBytes hashed: the digest of the first bytes bytes.
    void checkpoint(qint64 bytes, const QByteArray& digest);

private:
    struct Worker;
    // Runs a job of this kind (a digest, a saved state) once all given before
    // is hashed, and waits for what it gives.
    QByteArray waitFor(int kind, QString* error);
    std::unique_ptr<Worker> m_worker;
    qint64 m_given = 0;
    quint64 m_nextToken = 1;
    // Raised by reset(); results of an earlier one are dropped on arrival.
    quint64 m_generation = 0;
};

// The XXH3-128 hash of a file's first bytes, fed in order on one thread (not
// shared between threads): what a thread that reads or writes the file
// itself keeps. Its digest and saved state are those FileHasher gives.
class RunningHash {
public:
    RunningHash();
    ~RunningHash();
    RunningHash(const RunningHash&) = delete;
    RunningHash& operator=(const RunningHash&) = delete;

    void reset();
    void add(const char* data, qsizetype size);
    // Bytes hashed since the reset (or the restored state's length).
    qint64 hashed() const { return m_hashed; }
    QByteArray digest() const;
    // As FileHasher::saveState() and restoreState() do.
    QByteArray saveState() const;
    bool restoreState(const QByteArray& saved, qint64 length);

private:
    struct State;
    std::unique_ptr<State> m_state;
    qint64 m_hashed = 0;
};
