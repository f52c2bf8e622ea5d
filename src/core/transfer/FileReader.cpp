#include "core/transfer/FileReader.h"

#include "core/platform/SystemCalls.h"
#include "core/transfer/FileHasher.h"

#include <QList>
#include <QMetaObject>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

struct FileReader::Block {
    quint64 generation = 0;
    QList<QByteArray> pieces; // each pieceBytes long, the last one maybe shorter
};

// The thread and what it shares with the owner. Under mutex: the blocks read
// and the free ones, the generation and the file's parameters. The
// descriptor, the hash and the position belong to the thread.
struct FileReader::Worker {
    explicit Worker(FileReader* owner) : owner(owner) {
        thread = std::thread([this] { run(); });
    }
    ~Worker() {
        {
            const std::lock_guard lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        thread.join();
        if (fd >= 0)
            ::close(fd);
        if (nextFd >= 0)
            ::close(nextFd);
    }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    // Under mutex: the current file is given up; what was read of it goes.
    void dropLocked() {
        for (Block& block : ready)
            freeBlocks.push_back(std::move(block));
        ready.clear();
        if (nextFd >= 0)
            ::close(nextFd);
        nextFd = -1;
    }

    void run() {
        for (;;) {
            Block block;
            qint64 at = 0;
            qint64 end = 0;
            qsizetype pieceBytes = 0;
            quint64 gen = 0;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] {
                    return stopping || nextFd >= 0 ||
                           (fd >= 0 && position < size && int(ready.size()) < Blocks);
                });
                if (stopping)
                    return;
                if (nextFd >= 0) {
                    // A new file: the last one's descriptor goes.
                    if (fd >= 0)
                        ::close(fd);
                    fd = std::exchange(nextFd, -1);
                    ownGeneration = generation;
                    position = nextFrom;
                    size = nextSize;
                    pieces = nextPieceBytes;
                    hashing = nextHash;
                    hash.reset();
                    continue;
                }
                if (!freeBlocks.empty()) {
                    block = std::move(freeBlocks.back());
                    freeBlocks.pop_back();
                }
                at = position;
                end = std::min<qint64>(size, position + BlockBytes);
                pieceBytes = pieces;
                gen = ownGeneration;
            }
            QString error;
            if (!fill(&block, at, end, pieceBytes, &error)) {
                fail(gen, error);
                continue;
            }
            if (hashing)
                for (const QByteArray& piece : std::as_const(block.pieces))
                    hash.add(piece.constData(), piece.size());
            QByteArray digest;
            if (hashing && end == size)
                digest = hash.digest();
            block.generation = gen;
            const std::lock_guard lock(mutex);
            if (gen != generation || stopping) {
                freeBlocks.push_back(std::move(block));
                continue;
            }
            position = end;
            ready.push_back(std::move(block));
            if (wantReady) {
                wantReady = false;
                post([gen](FileReader* q) {
                    if (gen == q->m_generation)
                        emit q->ready();
                });
            }
            if (!digest.isEmpty()) {
                post([gen, digest](FileReader* q) {
                    if (gen == q->m_generation)
                        emit q->digestReady(digest);
                });
            }
        }
    }

    // Reads [at, end) into the block's pieces (made or cut to length here).
    bool fill(Block* block, qint64 at, qint64 end, qsizetype pieceBytes, QString* error) {
        const qsizetype count = qsizetype((end - at + pieceBytes - 1) / pieceBytes);
        block->pieces.resize(count);
        std::vector<iovec> io(static_cast<size_t>(count));
        for (qsizetype i = 0; i < count; ++i) {
            const qsizetype length =
                qsizetype(std::min<qint64>(pieceBytes, end - at - qint64(i) * pieceBytes));
            QByteArray& piece = block->pieces[i];
            // A piece another holder still shares is left to it. One it has let
            // go of is written only after all its reads: taking and dropping a
            // share is an ordered change of the count, so it comes after the
            // holder's release of its own (a relaxed look at the count alone
            // orders nothing).
            if (piece.isDetached()) {
                const QByteArray share = piece;
                Q_UNUSED(share);
            }
            if (!piece.isDetached() || piece.capacity() < length)
                piece = QByteArray(length, Qt::Uninitialized);
            else
                piece.resize(length);
            io[size_t(i)] = {piece.data(), size_t(length)};
        }
        qsizetype first = 0;
        while (at < end) {
            const ssize_t n = ::preadv(fd, io.data() + first,
                                       int(std::min<qsizetype>(count - first, IOV_MAX)), off_t(at));
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                return SystemCalls::fail(error, SystemCalls::reason(errno));
            if (n == 0)
                return SystemCalls::fail(error, QStringLiteral("the file has become shorter"));
            at += n;
            // What was read moves the vectors on.
            size_t left = size_t(n);
            while (left > 0 && first < count) {
                iovec& v = io[size_t(first)];
                const size_t take = std::min(left, v.iov_len);
                v.iov_base = static_cast<char*>(v.iov_base) + take;
                v.iov_len -= take;
                left -= take;
                if (v.iov_len == 0)
                    ++first;
            }
        }
        return true;
    }

    void fail(quint64 gen, const QString& reason) {
        const std::lock_guard lock(mutex);
        if (gen != generation)
            return;
        // Nothing more of this file is read.
        position = size;
        post([gen, reason](FileReader* q) {
            if (gen == q->m_generation)
                emit q->failed(reason);
        });
    }

    // Runs what on the owner's thread; the owner's destructor joins this
    // thread before its QObject part goes, and that removes what is queued.
    template <typename F> void post(F what) {
        FileReader* q = owner;
        QMetaObject::invokeMethod(
            q, [q, what = std::move(what)] { what(q); }, Qt::QueuedConnection);
    }

    FileReader* const owner;

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Block> ready;       // under mutex
    std::vector<Block> freeBlocks; // under mutex
    quint64 generation = 0;        // under mutex
    bool wantReady = false;        // under mutex
    bool stopping = false;         // under mutex
    // The next file, under mutex until the thread takes it.
    int nextFd = -1;
    qint64 nextFrom = 0;
    qint64 nextSize = 0;
    qsizetype nextPieceBytes = BlockBytes;
    bool nextHash = false;
    // The current file: position and size under mutex, the rest the thread's.
    quint64 ownGeneration = 0;
    qint64 position = 0;
    qint64 size = 0;
    qsizetype pieces = BlockBytes;
    bool hashing = false;
    int fd = -1;
    RunningHash hash;

    std::thread thread; // last: it starts once everything above is made
};

FileReader::FileReader(QObject* parent)
    : QObject(parent), m_worker(std::make_unique<Worker>(this)) {}

FileReader::~FileReader() {
    m_worker.reset();
}

bool FileReader::begin(int fd, qint64 from, qint64 size, qsizetype pieceBytes, bool hash,
                       QString* error) {
    cancel();
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0)
        return SystemCalls::fail(error, SystemCalls::reason(errno));
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->nextFd = own;
        m_worker->nextFrom = from;
        m_worker->nextSize = size;
        m_worker->nextPieceBytes = std::clamp<qsizetype>(pieceBytes, 1, BlockBytes);
        m_worker->nextHash = hash;
        // Nothing of the last file is read on meanwhile.
        m_worker->position = m_worker->size;
    }
    m_worker->wake.notify_one();
    return true;
}

const QByteArray* FileReader::peek() {
    while (!m_taken || m_next >= m_taken->pieces.size()) {
        if (m_taken)
            pop();
        const std::lock_guard lock(m_worker->mutex);
        if (m_worker->ready.empty() || m_worker->ready.front().generation != m_generation) {
            m_worker->wantReady = true;
            return nullptr;
        }
        m_taken = std::make_unique<Block>(std::move(m_worker->ready.front()));
        m_worker->ready.pop_front();
        m_next = 0;
    }
    return &m_taken->pieces[m_next];
}

void FileReader::pop() {
    if (!m_taken)
        return;
    ++m_next;
    if (m_next < m_taken->pieces.size())
        return;
    {
        const std::lock_guard lock(m_worker->mutex);
        m_worker->freeBlocks.push_back(std::move(*m_taken));
    }
    m_taken.reset();
    m_next = 0;
    m_worker->wake.notify_one();
}

void FileReader::cancel() {
    {
        const std::lock_guard lock(m_worker->mutex);
        ++m_generation;
        m_worker->generation = m_generation;
        m_worker->dropLocked();
        m_worker->position = m_worker->size;
        m_worker->wantReady = false;
        if (m_taken)
            m_worker->freeBlocks.push_back(std::move(*m_taken));
    }
    m_taken.reset();
    m_next = 0;
}
