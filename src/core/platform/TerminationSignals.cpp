#include "core/platform/TerminationSignals.h"

#include <QAbstractEventDispatcher>
#include <QPointer>
#include <QSocketNotifier>
#include <QVarLengthArray>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

namespace {

// The writing end of the pipe, for the handler: a handler can reach nothing but
// a variable of this kind, so this is the one file-wide variable of the program.
// -1 while no handler is installed; the descriptor while signals are told on
// the event loop; EndingNow while no loop can tell them yet, and a signal ends
// the process at once.
std::atomic<int> s_writeFd{-1};
constexpr int EndingNow = -2;
static_assert(std::atomic<int>::is_always_lock_free, "the handler may only touch lock-free data");

// Runs in whatever the process was doing: only async-signal-safe calls here.
void onTerminationSignal(int signalNumber) {
    const int savedErrno = errno;
    const int fd = s_writeFd.load(std::memory_order_relaxed);
    if (fd == EndingNow) {
        // No loop to tell yet: the default action, once this handler returns
        // (the signal is blocked while it runs).
        std::signal(signalNumber, SIG_DFL);
        std::raise(signalNumber);
    } else if (fd >= 0) {
        const auto number = static_cast<unsigned char>(signalNumber);
        // A full pipe already holds requests enough: this one may be lost.
        [[maybe_unused]] const ssize_t sent = ::send(fd, &number, 1, MSG_DONTWAIT | MSG_NOSIGNAL);
    }
    errno = savedErrno;
}

} // namespace

TerminationSignals::TerminationSignals(BeforeTheLoop before, QObject* parent) : QObject(parent) {
    if (s_writeFd.load() != -1) {
        qWarning("TerminationSignals: another one owns the signal handlers");
        return;
    }
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
        qWarning("TerminationSignals: no pipe for the signal handlers: %s", strerror(errno));
        return;
    }
    m_readFd = fds[0];
    m_writeFd = fds[1];
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (before == BeforeTheLoop::EndAtOnce && dispatcher) {
        s_writeFd.store(EndingNow);
        connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this,
                &TerminationSignals::loopIsNear);
    } else {
        s_writeFd.store(m_writeFd);
    }
    m_notifier = new QSocketNotifier(m_readFd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);

    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        struct sigaction current = {};
        if (::sigaction(kSignals[i], nullptr, &current) != 0)
            continue;
        if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN)
            continue; // ignored by whoever started the program: it stays so
        struct sigaction action = {};
        action.sa_handler = onTerminationSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        m_installed[i] = ::sigaction(kSignals[i], &action, &m_previous[i]) == 0;
    }
}

TerminationSignals::~TerminationSignals() {
    if (!isActive())
        return;
    for (std::size_t i = 0; i < std::size(kSignals); ++i) {
        if (m_installed[i])
            ::sigaction(kSignals[i], &m_previous[i], nullptr);
    }
    s_writeFd.store(-1);
    delete m_notifier;
    ::close(m_writeFd);
    ::close(m_readFd);
}

void TerminationSignals::loopIsNear() {
    if (!isActive())
        return;
    disconnect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, this,
               &TerminationSignals::loopIsNear);
    s_writeFd.store(m_writeFd);
}

void TerminationSignals::readPending() {
    QVarLengthArray<unsigned char, 16> numbers;
    for (;;) {
        unsigned char chunk[64];
        const ssize_t got = ::read(m_readFd, chunk, sizeof chunk);
        if (got > 0) {
            numbers.append(chunk, got);
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all is read (the writing end stays open while this lives)
    }
    // A receiver may end the program, and this object with it.
    const QPointer<TerminationSignals> self(this);
    for (const unsigned char number : numbers) {
        if (!self)
            return;
        emit terminationRequested(int(number));
    }
}
