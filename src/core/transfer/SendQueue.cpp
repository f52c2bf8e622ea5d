/*
 * Keeps the files to send as a list and works out where the queue stands by scanning it on each
 * call, so there is no running index or total to keep in step. Callers name an entry by its index,
 * which shifts when remove() or clearEnded() takes out an earlier one, so it must be looked up
 * again after either. changed() is emitted after the list has been altered; a call that alters
 * nothing emits nothing.
 */
#include "core/transfer/SendQueue.h"

void SendQueue::add(const Entry& entry) {
    m_entries.append(entry);
    // Whatever state the caller's entry carries, it joins as waiting, so nextWaiting() can find
    // it.
    m_entries.last().state = State::Waiting;
    emit changed();
}

bool SendQueue::remove(int index) {
    if (index < 0 || index >= size() || m_entries[index].state != State::Waiting)
        return false;
    m_entries.removeAt(index);
    emit changed();
    return true;
}

void SendQueue::clearEnded() {
    const qsizetype removed =
        m_entries.removeIf([](const Entry& entry) { return ended(entry.state); });
    if (removed > 0)
        emit changed();
}

int SendQueue::current() const {
    for (int i = 0; i < size(); ++i)
        if (m_entries[i].state == State::Offered || m_entries[i].state == State::Sending)
            return i;
    return -1;
}

int SendQueue::nextWaiting() const {
    for (int i = 0; i < size(); ++i)
        if (m_entries[i].state == State::Waiting)
            return i;
    return -1;
}

void SendQueue::setState(int index, State state) {
    if (index < 0 || index >= size() || m_entries[index].state == state)
        return;
    m_entries[index].state = state;
    emit changed();
}

void SendQueue::setSize(int index, qint64 size) {
    if (index < 0 || index >= int(m_entries.size()) || m_entries[index].size == size)
        return;
    m_entries[index].size = size;
    emit changed();
}

// The signal comes once, after the loop, so slots see the whole result and can alter the list
// without disturbing the iteration.
int SendQueue::failWaiting() {
    int failed = 0;
    for (Entry& entry : m_entries)
        if (entry.state == State::Waiting) {
            entry.state = State::Failed;
            ++failed;
        }
    if (failed > 0)
        emit changed();
    return failed;
}

qint64 SendQueue::totalBytes() const {
    qint64 total = 0;
    for (const Entry& entry : m_entries)
        total += entry.size;
    return total;
}

// Refused, failed and cancelled files count in full, so the figure can reach totalBytes(): 100
// done, 50 refused and 200 sending with 80 sent give 230. An offered file adds nothing yet.
qint64 SendQueue::handledBytes(qint64 sentOfCurrent) const {
    qint64 handled = 0;
    for (const Entry& entry : m_entries) {
        if (ended(entry.state))
            handled += entry.size;
        else if (entry.state == State::Sending)
            handled += qBound<qint64>(0, sentOfCurrent, entry.size);
    }
    return handled;
}

// With nothing going, entries done, failed, waiting give 2; before any has ended it is 0.
int SendQueue::position() const {
    const int going = current();
    if (going >= 0)
        return going + 1;
    int last = 0;
    for (int i = 0; i < size(); ++i)
        if (ended(m_entries[i].state))
            last = i + 1;
    return last;
}

bool SendQueue::ended(State state) {
    return state == State::Done || state == State::Refused || state == State::Failed ||
           state == State::Cancelled;
}

QString SendQueue::stateText(State state) {
    switch (state) {
    case State::Waiting:
        return QStringLiteral("waiting");
    case State::Offered:
        return QStringLiteral("offered");
    case State::Sending:
        return QStringLiteral("sending");
    case State::Done:
        return QStringLiteral("done");
    case State::Refused:
        return QStringLiteral("refused");
    case State::Failed:
        return QStringLiteral("failed");
    case State::Cancelled:
        return QStringLiteral("cancelled");
    }
    return {};
}
