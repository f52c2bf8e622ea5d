#pragma once

#include <QObject>

#include <csignal>
#include <iterator>

class QSocketNotifier;

// SIGTERM, SIGINT and SIGHUP, told on the event loop.
//
// A signal handler may do almost nothing safely, so the handler only writes the
// signal's number into a pipe to this process itself; the event loop reads it
// there and emits terminationRequested(), where the program can end the way it
// ends when its window is closed.
//
// Until an event loop runs there is no one to tell: a program that is still
// starting (reading its files, making its windows) is ended at once, by the
// signal's own default action, when it was made with EndAtOnce. The first time
// an event loop waits for events, or once loopIsNear() is called (before a box
// that may open while starting: its loop reads signals from the moment it is
// shown), signals are told on the event loop from then on.
//
// One at a time: while one is active a second one stays inactive. A signal that
// was ignored when the program started (nohup, a shell's background job) stays
// ignored. The dispositions found are put back on destruction.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    enum class BeforeTheLoop {
        Wait,      // a signal is kept until an event loop reads it
        EndAtOnce, // a signal ends the process at once until a loop has run
    };

    explicit TerminationSignals(BeforeTheLoop before = BeforeTheLoop::Wait,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // From now on signals wait for an event loop, which is about to run.
    void loopIsNear();

    // Whether this one owns the handlers.
    bool isActive() const { return m_readFd >= 0; }

signals:
    // Emitted on the event loop once for each signal that came.
    void terminationRequested(int signalNumber);

private:
    void readPending();

    static constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

    int m_readFd = -1;
    int m_writeFd = -1;
    QSocketNotifier* m_notifier = nullptr;
    struct sigaction m_previous[std::size(kSignals)] = {};
    bool m_installed[std::size(kSignals)] = {};
};
