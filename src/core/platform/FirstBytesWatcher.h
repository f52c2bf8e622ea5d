#pragma once

#include "core/platform/FirstBytes.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QSocketNotifier;

// Watches a connection the host has just accepted (its descriptor, before any
// QTcpSocket or QSslSocket has it) until its first bytes tell TLS from plain,
// without taking a byte. Then the descriptor is the caller's to hand on.
//
// It never spins: a lone 0x16 sets the socket's receive low-water mark to two
// bytes, so the system wakes it only when the second byte comes (or the peer
// ends), and the mark is set back to one byte before the decision is told.
// A client that says nothing within the time allowed, or a lone 0x16 followed
// by silence, is told as Silent.
class FirstBytesWatcher : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        Tls,    // a TLS handshake record: hand the descriptor to QSslSocket
        Plain,  // anything else (a lone 0x16 then the client's close too): hand it to
                // the plain path, bytes unchanged
        Ended,  // the client closed the connection without a byte
        Silent, // nothing that decides within the time allowed
        Failed, // the connection failed (the system's reason)
    };
    Q_ENUM(Outcome)

    // The host waits this long for a client's first bytes, as for a plain one.
    static constexpr int DefaultTimeoutMs = 10000;
    // Where the low-water mark cannot be set, a lone 0x16 is looked at again after this.
    static constexpr int RetryMs = 20;

    // Starts watching at once. The descriptor stays the caller's: it is never
    // closed here (delete the watcher before closing it).
    explicit FirstBytesWatcher(qintptr descriptor, int timeoutMs = DefaultTimeoutMs,
                               QObject* parent = nullptr);
    ~FirstBytesWatcher() override;

    qintptr descriptor() const { return m_descriptor; }
    // How often the bytes were looked at so far.
    int peeks() const { return m_peeks; }

signals:
    // Emitted once; the watcher is idle afterwards. reason: for Failed, the
    // system's; empty otherwise.
    void finished(FirstBytesWatcher::Outcome outcome, const QString& reason);

private:
    void look();
    void finish(Outcome outcome, const QString& reason = QString());
    bool setLowWaterMark(int bytes);

    const qintptr m_descriptor;
    QSocketNotifier* m_notifier = nullptr;
    QTimer m_timeout;
    int m_lowWaterMark = 1;
    int m_peeks = 0;
    bool m_done = false;
};
