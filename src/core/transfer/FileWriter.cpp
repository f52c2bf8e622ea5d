#include "core/transfer/FileWriter.h"

#include "core/platform/SystemCalls.h"
#include "core/transfer/FileHasher.h"

#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

QString reasonOf(int code) {
    return SystemCalls::reason(code);
}

} // namespace

// The thread and what it shares with the owner. Under mutex: the jobs, the
// free blocks, the generation and the count of blocks handed and not yet
// written. The file, the hash and what follows them belong to the thread.
struct FileWriter::Worker {
    enum class Kind { Begin, Block, End };
    struct Job {
        Kind kind = Kind::Block;
        quint64 generation = 0;
        QByteArray block; // Block: BlockBytes long, the first size bytes meant
        qsizetype size = 0;
        qint64 offset = 0;                          // Block: where it goes; Begin: from
        int fd = -1;                                // Begin (the thread's own, closed by it)
        bool hash = false;                          // Begin
        QByteArray savedState;                      // Begin
        std::shared_ptr<std::promise<Result>> done; // End
    };

    explicit Worker(FileWriter* owner) : owner(owner) {
        thread = std::thread([this] { run(); });
    }
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
            for (Job& job : jobs)
                closeJob(job);
            jobs.clear();
        }
        wake.notify_all();
        thread.join();
        closeFile();
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    static void closeJob(Job& job) {
        if (job.kind == Kind::Begin && job.fd >= 0)
            ::close(job.fd);
        if (job.done)
            job.done->set_value(Result{false, 0, {}, {}, QStringLiteral("the file was given up")});
    }

    void push(Job job) {
        {
            const std::lock_guard lock(mutex);
            if (job.kind == Kind::Block)
                ++inFlight;
            jobs.push_back(std::move(job));
        }
        wake.notify_one();
    }

    // Drops what waits of earlier generations; generation is the current one.
    void restart(quint64 next) {
        const std::lock_guard lock(mutex);
        generation = next;
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (it->generation < next) {
                if (it->kind == Kind::Block)
                    recycleLocked(std::move(it->block));
                closeJob(*it);
                it = jobs.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A block back to the free ones (under mutex).
    void recycleLocked(QByteArray block) {
        --inFlight;
        if (int(freeBlocks.size()) <= Blocks && block.isDetached() && block.size() == BlockBytes)
            freeBlocks.push_back(std::move(block));
        if (wantRoom && inFlight < Blocks) {
            wantRoom = false;
            post([](FileWriter* q) { emit q->room(); });
        }
    }

    QByteArray takeFree() {
        const std::lock_guard lock(mutex);
        if (freeBlocks.empty())
            return {};
        QByteArray block = std::move(freeBlocks.back());
        freeBlocks.pop_back();
        return block;
    }

    void run() {
        for (;;) {
            Job job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !jobs.empty(); });
                if (stopping)
                    return;
                job = std::move(jobs.front());
                jobs.pop_front();
                current = job.generation == generation;
            }
            handle(job);
        }
    }

    bool stillWanted() {
        const std::lock_guard lock(mutex);
        return ownGeneration == generation && !stopping;
    }

    void handle(Job& job) {
        switch (job.kind) {
        case Kind::Begin: {
            closeFile();
            fd = job.fd;
            job.fd = -1;
            ownGeneration = job.generation;
            failure.clear();
            written = job.offset;
            hashing = job.hash;
            lastCheckpoint = job.offset;
            // The first comes as soon as CheckpointBytes are written.
            lastCheckpointAt = std::chrono::steady_clock::time_point();
            if (!current)
                return;
            // Bytes after from (left by a receive cut there, or all of a part
            // that is received again) go; a device has none to cut.
            struct stat st {};
            if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size != off_t(job.offset) &&
                ::ftruncate(fd, off_t(job.offset)) != 0) {
                fail(QStringLiteral("the file cannot be cut to %1 bytes: %2")
                         .arg(job.offset)
                         .arg(reasonOf(errno)));
                return;
            }
            if (hashing) {
                hash.reset();
                if (job.offset > 0 && !hash.restoreState(job.savedState, job.offset))
                    hashHeld(job.offset);
            }
            return;
        }
        case Kind::Block: {
            if (current && job.generation == ownGeneration && failure.isEmpty())
                writeBlock(job);
            const std::lock_guard lock(mutex);
            recycleLocked(std::move(job.block));
            return;
        }
        case Kind::End: {
            Result result;
            result.written = written;
            if (job.generation != ownGeneration || !current) {
                result.error = QStringLiteral("the file was given up");
            } else if (!failure.isEmpty()) {
                result.error = failure;
            } else {
                result.ok = true;
                if (hashing) {
                    result.digest = hash.digest();
                    result.state = hash.saveState();
                }
            }
            closeFile();
            job.done->set_value(std::move(result));
            return;
        }
        }
    }

    // The bytes held before the file continues, read back and hashed at the
    // speed of the disk (only when no saved state could be taken up).
    void hashHeld(qint64 length) {
        if (!scratch)
            scratch = std::make_unique<char[]>(size_t(BlockBytes));
        qint64 at = 0;
        while (at < length) {
            if (!stillWanted())
                return;
            const ssize_t n = ::pread(fd, scratch.get(),
                                      size_t(std::min<qint64>(BlockBytes, length - at)), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fail(n < 0 ? QStringLiteral("the part held cannot be read: %1").arg(reasonOf(errno))
                           : QStringLiteral("the part held is shorter than its record says"));
                return;
            }
            hash.add(scratch.get(), n);
            at += n;
        }
    }

    void writeBlock(const Job& job) {
        const char* data = job.block.constData();
        qsizetype left = job.size;
        qint64 at = job.offset;
        while (left > 0) {
            const ssize_t n = ::pwrite(fd, data, size_t(left), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                fail(reasonOf(errno));
                return;
            }
            if (n == 0) {
                fail(reasonOf(ENOSPC));
                return;
            }
            data += n;
            left -= n;
            at += n;
        }
        if (hashing)
            hash.add(job.block.constData(), job.size);
        written = at;
        const auto now = std::chrono::steady_clock::now();
        if (hashing && written - lastCheckpoint >= CheckpointBytes &&
            now - lastCheckpointAt >= std::chrono::milliseconds(CheckpointMs)) {
            lastCheckpoint = written;
            lastCheckpointAt = now;
            post([gen = ownGeneration, bytes = written, digest = hash.digest(),
                  state = hash.saveState()](FileWriter* q) {
                if (gen == q->m_generation)
                    emit q->checkpoint(bytes, digest, state);
            });
        }
    }

    void fail(const QString& reason) {
        failure = reason;
        post([gen = ownGeneration, reason](FileWriter* q) {
            if (gen == q->m_generation)
                emit q->failed(reason);
        });
    }

    void closeFile() {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }

    // Runs what on the owner's thread; the owner's destructor joins this
    // thread before its QObject part goes, and that removes what is queued.
    template <typename F> void post(F what) {
        FileWriter* q = owner;
        QMetaObject::invokeMethod(
            q, [q, what = std::move(what)] { what(q); }, Qt::QueuedConnection);
    }

    FileWriter* const owner;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Job> jobs;               // under mutex
    std::vector<QByteArray> freeBlocks; // under mutex
    quint64 generation = 0;             // under mutex
    int inFlight = 0;                   // under mutex
    bool wantRoom = false;              // under mutex
    bool stopping = false;              // under mutex

    // The thread's own.
    bool current = false; // the job taken is of the current generation
    quint64 ownGeneration = 0;
    int fd = -1;
    qint64 written = 0;
    bool hashing = false;
    RunningHash hash;
    QString failure;
    qint64 lastCheckpoint = 0;
    std::chrono::steady_clock::time_point lastCheckpointAt;
    std::unique_ptr<char[]> scratch;

    std::thread thread; // last: it starts once everything above is made
};

FileWriter::FileWriter(QObject* parent)
    : QObject(parent), m_worker(std::make_unique<Worker>(this)) {
    m_flushTimer.setSingleShot(true);
    m_flushTimer.setInterval(0);
    connect(&m_flushTimer, &QTimer::timeout, this, &FileWriter::flush);
}

FileWriter::~FileWriter() {
    m_worker.reset();
}

bool FileWriter::begin(int fd, qint64 from, bool hash, const QByteArray& savedState,
                       QString* error) {
    cancel();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return SystemCalls::fail(error, reasonOf(errno));
    ++m_generation;
    m_worker->restart(m_generation);
    Worker::Job job;
    job.kind = Worker::Kind::Begin;
    job.generation = m_generation;
    job.fd = own;
    job.offset = from;
    job.hash = hash;
    job.savedState = savedState;
    m_worker->push(std::move(job));
    m_offset = from;
    m_used = 0;
    m_active = true;
    return true;
}

void FileWriter::append(const char* data, qsizetype size) {
    if (!m_active || size <= 0)
        return;
    while (size > 0) {
        if (m_block.isNull()) {
            m_block = m_worker->takeFree();
            if (m_block.isNull())
                m_block = QByteArray(BlockBytes, Qt::Uninitialized);
            m_used = 0;
        }
        const qsizetype n = std::min(size, BlockBytes - m_used);
        std::memcpy(m_block.data() + m_used, data, size_t(n));
        m_used += n;
        data += n;
        size -= n;
        if (m_used == BlockBytes)
            hand();
    }
    if (m_used > 0 && !m_flushTimer.isActive())
        m_flushTimer.start();
}

void FileWriter::hand() {
    if (m_block.isNull() || m_used == 0)
        return;
    Worker::Job job;
    job.kind = Worker::Kind::Block;
    job.generation = m_generation;
    job.block = std::move(m_block);
    job.size = m_used;
    job.offset = m_offset;
    m_offset += m_used;
    m_block = QByteArray();
    m_used = 0;
    m_worker->push(std::move(job));
}

void FileWriter::flush() {
    if (m_active)
        hand();
}

bool FileWriter::full() const {
    const std::lock_guard lock(m_worker->mutex);
    if (m_worker->inFlight < Blocks)
        return false;
    m_worker->wantRoom = true;
    return true;
}

FileWriter::Result FileWriter::finish() {
    if (!m_active)
        return Result{false, 0, {}, {}, QStringLiteral("no file is being written")};
    hand();
    m_flushTimer.stop();
    Worker::Job job;
    job.kind = Worker::Kind::End;
    job.generation = m_generation;
    job.done = std::make_shared<std::promise<Result>>();
    std::future<Result> done = job.done->get_future();
    m_worker->push(std::move(job));
    m_active = false;
    // Only this thread could drop the job (begin, cancel, the destructor), and it waits here.
    Result result = done.get();
    // The result tells all there is of this file: a checkpoint or failure the
    // thread posted before it is not told after it.
    ++m_generation;
    m_worker->restart(m_generation);
    return result;
}

void FileWriter::cancel() {
    m_flushTimer.stop();
    if (!m_block.isNull()) {
        // Unwritten bytes of a file given up: the block itself is kept.
        const std::lock_guard lock(m_worker->mutex);
        if (int(m_worker->freeBlocks.size()) <= Blocks)
            m_worker->freeBlocks.push_back(std::move(m_block));
        m_block = QByteArray();
    }
    m_used = 0;
    if (!m_active)
        return;
    m_active = false;
    ++m_generation;
    m_worker->restart(m_generation);
}
