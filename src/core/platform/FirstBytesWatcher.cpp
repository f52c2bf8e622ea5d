#include "core/platform/FirstBytesWatcher.h"

#include <QSocketNotifier>

#include <sys/socket.h>

FirstBytesWatcher::FirstBytesWatcher(qintptr descriptor, int timeoutMs, QObject* parent)
    : QObject(parent), m_descriptor(descriptor) {
    m_notifier = new QSocketNotifier(descriptor, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &FirstBytesWatcher::look);
    m_timeout.setSingleShot(true);
    connect(&m_timeout, &QTimer::timeout, this, [this] { finish(Outcome::Silent); });
    m_timeout.start(timeoutMs);
    // Bytes that came before the notifier was made are looked at right away.
    QTimer::singleShot(0, this, &FirstBytesWatcher::look);
}

FirstBytesWatcher::~FirstBytesWatcher() {
    // The descriptor goes on without the watcher: it must wake its next owner
    // on every byte.
    setLowWaterMark(1);
}

void FirstBytesWatcher::look() {
    if (m_done)
        return;
    ++m_peeks;
    QByteArray bytes;
    bool ended = false;
    QString error;
    if (!FirstBytes::peek(m_descriptor, FirstBytes::Needed, &bytes, &ended, &error)) {
        finish(Outcome::Failed, error);
        return;
    }
    if (ended && bytes.isEmpty()) {
        finish(Outcome::Ended);
        return;
    }
    switch (FirstBytes::classify(bytes)) {
    case FirstBytes::Kind::Tls:
        finish(Outcome::Tls);
        break;
    case FirstBytes::Kind::Plain:
        finish(Outcome::Plain);
        break;
    case FirstBytes::Kind::NeedMore:
        // A lone 0x16 and the client's side closed: no handshake can follow,
        // and the byte goes to the plain path as it always has.
        if (ended) {
            finish(Outcome::Plain);
            break;
        }
        // A lone 0x16: woken again only when a second byte is there. Where
        // the system will not have that, it is looked at again a little later
        // instead of at every turn of the event loop.
        if (!bytes.isEmpty() && !setLowWaterMark(2)) {
            m_notifier->setEnabled(false);
            QTimer::singleShot(RetryMs, this, [this] {
                if (!m_done)
                    m_notifier->setEnabled(true);
            });
        }
        break;
    }
}

void FirstBytesWatcher::finish(Outcome outcome, const QString& reason) {
    if (m_done)
        return;
    m_done = true;
    m_timeout.stop();
    m_notifier->setEnabled(false);
    setLowWaterMark(1);
    emit finished(outcome, reason);
}

bool FirstBytesWatcher::setLowWaterMark(int bytes) {
    if (m_lowWaterMark == bytes)
        return true;
    if (::setsockopt(int(m_descriptor), SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes) != 0)
        return false;
    m_lowWaterMark = bytes;
    return true;
}
