#include "core/transfer/FileHasher.h"

#include "core/platform/SystemCalls.h"
#include <QDir>
#include <QFile>
#include <QMetaObject>
#include <QtEndian>

// The state's layout, for saveState() and restoreState().
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using SystemCalls::Descriptor;
using SystemCalls::fail;
using SystemCalls::shown;

// A file is read in pieces of this size: large enough that the system calls
// cost nothing beside the hash, small enough to be a cheap buffer.
constexpr qsizetype ReadPieceBytes = 1024 * 1024;

QByteArray canonical(XXH128_hash_t hash) {
    XXH128_canonical_t canon;
    XXH128_canonicalFromHash(&canon, hash);
    static_assert(sizeof(canon.digest) == FileHasher::DigestBytes);
    return QByteArray(reinterpret_cast<const char*>(canon.digest), FileHasher::DigestBytes);
}

// A saved state: a mark, the library's version and the state's size (so
// that another build never takes it up), the bytes hashed, the state.
constexpr char StateMark[8] = {'x', 'x', 'h', '3', '-', 's', 't', '1'};
constexpr qsizetype StateHeaderBytes = 8 + 4 + 4 + 8;

// Only states of the default secret (seed 0, as every hash here) are saved:
// the pointer to that secret is put back, never read, when one is taken up.
QByteArray savedState(const XXH3_state_t& state, qint64 hashed) {
    QByteArray out(StateHeaderBytes + qsizetype(sizeof(XXH3_state_t)), Qt::Uninitialized);
    char* at = out.data();
    std::memcpy(at, StateMark, 8);
    qToBigEndian(quint32(XXH_versionNumber()), at + 8);
    qToBigEndian(quint32(sizeof(XXH3_state_t)), at + 12);
    qToBigEndian(quint64(hashed), at + 16);
    std::memcpy(at + StateHeaderBytes, static_cast<const void*>(&state), sizeof(XXH3_state_t));
    // What the hash of seed 0 never sets is never written out: it holds
    // whatever the memory held before.
    std::memset(at + StateHeaderBytes + offsetof(XXH3_state_t, customSecret), 0,
                sizeof(XXH3_state_t::customSecret));
    std::memset(at + StateHeaderBytes + offsetof(XXH3_state_t, reserved64), 0,
                sizeof(XXH3_state_t::reserved64));
    std::memset(at + StateHeaderBytes + offsetof(XXH3_state_t, extSecret), 0,
                sizeof(XXH3_state_t::extSecret));
    return out;
}

struct StateDeleter {
    void operator()(XXH3_state_t* state) const { XXH3_freeState(state); }
};
using State = std::unique_ptr<XXH3_state_t, StateDeleter>;

State newState() {
    State state(XXH3_createState());
    if (!state)
        throw std::bad_alloc();
    XXH3_128bits_reset(state.get());
    return state;
}

// Whether saved is a state this build saved after length bytes: its mark,
// version and size, and fields that the hash's own code could not have left
// otherwise (a damaged record must never steer where the hash reads).
bool isOwnState(const QByteArray& saved, qint64 length) {
    if (length < 0 || saved.size() != StateHeaderBytes + qsizetype(sizeof(XXH3_state_t)) ||
        std::memcmp(saved.constData(), StateMark, 8) != 0)
        return false;
    const char* at = saved.constData();
    if (qFromBigEndian<quint32>(at + 8) != XXH_versionNumber() ||
        qFromBigEndian<quint32>(at + 12) != sizeof(XXH3_state_t) ||
        qFromBigEndian<quint64>(at + 16) != quint64(length))
        return false;
    const State fresh = newState();
    const State taken = newState();
    std::memcpy(static_cast<void*>(taken.get()), at + StateHeaderBytes, sizeof(XXH3_state_t));
    return taken->totalLen == XXH64_hash_t(length) && taken->seed == 0 && taken->useSeed == 0 &&
           taken->bufferedSize <= sizeof(taken->buffer) &&
           taken->secretLimit == fresh->secretLimit &&
           taken->nbStripesPerBlock == fresh->nbStripesPerBlock &&
           taken->nbStripesSoFar < taken->nbStripesPerBlock;
}

// Reads the first length bytes of the file at path into buffer, piece by
// piece, handing each to take. take returns false to stop early (then this
// returns true: stopping is no failure). False, with a reason that names the
// file, when it cannot be opened or read or ends before length bytes.
bool readPrefix(const QString& path, qint64 length, char* buffer,
                const std::function<bool(const char*, qsizetype)>& take, QString* error,
                qint64 from = 0) {
    if (length < 0)
        return fail(error, QStringLiteral("%1 cannot be hashed: a negative length (%2) was asked")
                               .arg(shown(path))
                               .arg(length));
    // O_NONBLOCK: a FIFO under the file's name must not hang the thread.
    const Descriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return fail(
            error,
            QStringLiteral("%1 cannot be opened: %2").arg(shown(path), SystemCalls::reason(errno)));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(
            error,
            QStringLiteral("%1 cannot be read: %2").arg(shown(path), SystemCalls::reason(errno)));
    if (!S_ISREG(st.st_mode))
        return fail(
            error,
            QStringLiteral("%1 cannot be hashed: it is not a regular file").arg(shown(path)));
    if (from > 0 && ::lseek(fd.get(), off_t(from), SEEK_SET) != off_t(from))
        return fail(
            error,
            QStringLiteral("%1 cannot be read: %2").arg(shown(path), SystemCalls::reason(errno)));
    qint64 done = 0;
    while (done < length) {
        const qint64 want = std::min<qint64>(ReadPieceBytes, length - done);
        const ssize_t n = ::read(fd.get(), buffer, size_t(want));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(error, QStringLiteral("%1 cannot be read: %2")
                                   .arg(shown(path), SystemCalls::reason(errno)));
        }
        if (n == 0)
            return fail(error, QStringLiteral("%1 is shorter than expected: it ends after %2 "
                                              "bytes, but its first %3 bytes were to be hashed")
                                   .arg(shown(path))
                                   .arg(done)
                                   .arg(length));
        done += n;
        if (!take(buffer, qsizetype(n)))
            return true;
    }
    return true;
}

} // namespace

// The thread and its queue. Everything under mutex is shared with the owner;
// the hash state, the buffer and what follows them belong to the thread alone.
struct FileHasher::Worker {
    enum class Kind { Bytes, File, Digest, Reset, SaveState, RestoreState };
    struct Result {
        QByteArray digest; // or the saved state
        QString error;
    };
    struct Job {
        Kind kind = Kind::Bytes;
        QByteArray bytes;       // Bytes (shared with the caller's, never copied)
        QString path;           // File
        qint64 length = 0;      // File
        qint64 from = 0;        // File
        quint64 token = 0;      // Digest, for digestReady
        quint64 generation = 0; // Reset: the generation from then on
        std::shared_ptr<std::promise<Result>> waiter; // Digest, for digestNow
    };

    explicit Worker(FileHasher* owner) : owner(owner), state(newState()) {
        thread = std::thread([this] { run(); });
    }
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            queue.clear();
        }
        // A file being read stops at its next piece.
        latestGeneration.fetch_add(1);
        wake.notify_all();
        thread.join();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    void push(Job job) {
        {
            const std::lock_guard lock(mutex);
            queue.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Drops every job waiting and makes generation the current one.
    void restart(quint64 generation) {
        {
            const std::lock_guard lock(mutex);
            queue.clear();
            latestGeneration.store(generation);
            Job job;
            job.kind = Kind::Reset;
            job.generation = generation;
            queue.push_back(std::move(job));
        }
        wake.notify_one();
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                if (stopping)
                    return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            handle(job);
        }
    }

    void handle(Job& job) {
        switch (job.kind) {
        case Kind::Reset:
            XXH3_128bits_reset(state.get());
            hashed = 0;
            failure.clear();
            generation = job.generation;
            break;
        case Kind::Bytes:
            if (failure.isEmpty())
                feed(job.bytes.constData(), job.bytes.size());
            break;
        case Kind::File:
            if (failure.isEmpty())
                hashFile(job.path, job.length, job.from);
            break;
        case Kind::SaveState: {
            Result result;
            if (failure.isEmpty())
                result.digest = savedState(*state, hashed);
            else
                result.error = failure;
            job.waiter->set_value(std::move(result));
            break;
        }
        case Kind::RestoreState: {
            // The state points at the library's default secret, whose address
            // is this process's own: the saved one is of another process.
            const unsigned char* const secret = state->extSecret;
            std::memcpy(static_cast<void*>(state.get()), job.bytes.constData() + StateHeaderBytes,
                        sizeof(XXH3_state_t));
            state->extSecret = secret;
            hashed = job.length;
            failure.clear();
            break;
        }
        case Kind::Digest: {
            Result result;
            if (failure.isEmpty())
                result.digest = canonical(XXH3_128bits_digest(state.get()));
            else
                result.error = failure;
            if (job.waiter) {
                job.waiter->set_value(std::move(result));
            } else {
                post([gen = generation, token = job.token, result](FileHasher* q) {
                    if (gen == q->m_generation)
                        emit q->digestReady(token, result.digest, result.error);
                });
            }
            break;
        }
        }
    }

    void hashFile(const QString& path, qint64 length, qint64 from) {
        if (!buffer)
            buffer = std::make_unique<char[]>(ReadPieceBytes);
        const auto take = [this](const char* data, qsizetype size) {
            feed(data, size);
            // A reset or the end of the hasher: the rest is not wanted.
            return latestGeneration.load() == generation;
        };
        QString error;
        if (!readPrefix(path, length, buffer.get(), take, &error, from))
            failure = error;
    }

    // Hashes the bytes, stopping at each multiple of CheckpointBytes to tell it.
    void feed(const char* data, qsizetype size) {
        while (size > 0) {
            const qint64 toCheckpoint = CheckpointBytes - hashed % CheckpointBytes;
            const qsizetype n = qsizetype(std::min<qint64>(size, toCheckpoint));
            XXH3_128bits_update(state.get(), data, size_t(n));
            hashed += n;
            data += n;
            size -= n;
            if (hashed % CheckpointBytes == 0) {
                post([gen = generation, bytes = hashed,
                      digest = canonical(XXH3_128bits_digest(state.get()))](FileHasher* q) {
                    if (gen == q->m_generation)
                        emit q->checkpoint(bytes, digest);
                });
            }
        }
    }

    // Runs what on the owner's thread, queued behind whatever was posted
    // before. The owner's destructor joins this thread before its QObject
    // part goes, and that removes what is still queued.
    template <typename F> void post(F what) {
        FileHasher* q = owner;
        QMetaObject::invokeMethod(
            q, [q, what = std::move(what)] { what(q); }, Qt::QueuedConnection);
    }

    FileHasher* const owner;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> queue; // under mutex
    bool stopping = false; // under mutex
    std::atomic<quint64> latestGeneration{0};

    // The thread's own.
    State state;
    qint64 hashed = 0;
    QString failure; // non-empty: the hash failed for this reason
    quint64 generation = 0;
    std::unique_ptr<char[]> buffer;

    std::thread thread; // last: it starts once everything above is made
};

FileHasher::FileHasher(QObject* parent)
    : QObject(parent), m_worker(std::make_unique<Worker>(this)) {}

FileHasher::~FileHasher() {
    m_worker.reset();
}

void FileHasher::reset() {
    m_given = 0;
    ++m_generation;
    m_worker->restart(m_generation);
}

void FileHasher::addFile(const QString& path, qint64 length, qint64 from) {
    m_given += std::max<qint64>(length, 0);
    Worker::Job job;
    job.kind = Worker::Kind::File;
    job.path = path;
    job.length = length;
    job.from = std::max<qint64>(from, 0);
    m_worker->push(std::move(job));
}

void FileHasher::add(const QByteArray& bytes) {
    if (bytes.isEmpty())
        return;
    m_given += bytes.size();
    Worker::Job job;
    job.kind = Worker::Kind::Bytes;
    job.bytes = bytes;
    m_worker->push(std::move(job));
}

quint64 FileHasher::requestDigest() {
    Worker::Job job;
    job.kind = Worker::Kind::Digest;
    job.token = m_nextToken++;
    const quint64 token = job.token;
    m_worker->push(std::move(job));
    return token;
}

QByteArray FileHasher::waitFor(int kind, QString* error) {
    Worker::Job job;
    job.kind = Worker::Kind(kind);
    job.waiter = std::make_shared<std::promise<Worker::Result>>();
    std::future<Worker::Result> done = job.waiter->get_future();
    m_worker->push(std::move(job));
    // Only this thread could drop the job (reset, the destructor), and it waits here.
    const Worker::Result result = done.get();
    if (!result.error.isEmpty())
        fail(error, result.error);
    return result.digest;
}

QByteArray FileHasher::digestNow(QString* error) {
    return waitFor(int(Worker::Kind::Digest), error);
}

QByteArray FileHasher::saveState(QString* error) {
    return waitFor(int(Worker::Kind::SaveState), error);
}

bool FileHasher::restoreState(const QByteArray& saved, qint64 length) {
    if (!isOwnState(saved, length))
        return false;
    Worker::Job job;
    job.kind = Worker::Kind::RestoreState;
    job.bytes = saved;
    job.length = length;
    m_worker->push(std::move(job));
    m_given = length;
    return true;
}

QByteArray FileHasher::digestOf(QByteArrayView bytes) {
    return canonical(XXH3_128bits(bytes.data(), size_t(bytes.size())));
}

bool FileHasher::digestOfFile(const QString& path, qint64 length, QByteArray* digest,
                              QString* error) {
    const State state = newState();
    const auto buffer = std::make_unique<char[]>(ReadPieceBytes);
    const auto take = [&state](const char* data, qsizetype size) {
        XXH3_128bits_update(state.get(), data, size_t(size));
        return true;
    };
    if (!readPrefix(path, length, buffer.get(), take, error))
        return false;
    if (digest)
        *digest = canonical(XXH3_128bits_digest(state.get()));
    return true;
}

struct RunningHash::State {
    ::State state = newState();
};

RunningHash::RunningHash() : m_state(std::make_unique<State>()) {}

RunningHash::~RunningHash() = default;

void RunningHash::reset() {
    XXH3_128bits_reset(m_state->state.get());
    m_hashed = 0;
}

void RunningHash::add(const char* data, qsizetype size) {
    if (size <= 0)
        return;
    XXH3_128bits_update(m_state->state.get(), data, size_t(size));
    m_hashed += size;
}

QByteArray RunningHash::digest() const {
    return canonical(XXH3_128bits_digest(m_state->state.get()));
}

QByteArray RunningHash::saveState() const {
    return savedState(*m_state->state, m_hashed);
}

bool RunningHash::restoreState(const QByteArray& saved, qint64 length) {
    if (!isOwnState(saved, length))
        return false;
    XXH3_state_t* const state = m_state->state.get();
    // The saved state points at another process's default secret.
    const unsigned char* const secret = state->extSecret;
    std::memcpy(static_cast<void*>(state), saved.constData() + StateHeaderBytes,
                sizeof(XXH3_state_t));
    state->extSecret = secret;
    m_hashed = length;
    return true;
}
