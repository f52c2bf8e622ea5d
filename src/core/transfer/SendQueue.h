#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QtGlobal>

// The files waiting to be offered to the peer, in the order they were added,
// with where each stands. It holds no file and sends nothing: FileTransfer
// offers its entries one after another, each as an ordinary offer, and tells
// it how each ends.
class SendQueue : public QObject {
    Q_OBJECT
public:
    enum class State { Waiting, Offered, Sending, Done, Refused, Failed, Cancelled };

    struct Entry {
        QString path;
        QString name; // as offered: the path's last part
        qint64 size = 0;
        State state = State::Waiting;
    };

    explicit SendQueue(QObject* parent = nullptr) : QObject(parent) {}

    void add(const Entry& entry);
    // Takes out a waiting entry; false for one offered, going or ended.
    bool remove(int index);
    // Entries that have ended (done, refused, failed, cancelled) are taken out.
    void clearEnded();

    const QList<Entry>& entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    bool isEmpty() const { return m_entries.isEmpty(); }

    // The entry offered or being sent, or -1.
    int current() const;
    // The first waiting entry, or -1.
    int nextWaiting() const;
    void setState(int index, State state);
    // The size found when the file is opened to be offered.
    void setSize(int index, qint64 size);
    // Every waiting entry becomes failed; returns how many.
    int failWaiting();

    // Bytes of the queue's files: all of them, and those that have ended plus
    // sentOfCurrent of the one going.
    qint64 totalBytes() const;
    qint64 handledBytes(qint64 sentOfCurrent) const;
    // The place (from 1) of the one going, or of the last ended when none is.
    int position() const;

    static bool ended(State state);
    // "waiting", "offered", "sending", "done", "refused", "failed", "cancelled".
    static QString stateText(State state);

signals:
    // An entry was added, removed or changed its state.
    void changed();

private:
    QList<Entry> m_entries;
};
