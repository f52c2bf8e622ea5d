#pragma once

#include "core/channel/FramedChannel.h"
#include "core/channel/Receiver.h"
#include "core/session/Finding.h"

#include <QObject>
#include <QTimer>

#include <functional>
#include <optional>

class Clock;
class Stream;

// Reading what the peer sends: the stream's bytes go to the plain receiver
// (its quiet time following the link's round trip, as the kernel sees it)
// or, in an encrypted session, to the framed channel, and what they find is
// handed on to wait its turn. While what came earlier waits to be shown, or
// the user to answer about a changed key, the bytes stay unread with the
// stream: its bounded buffer holds the peer back.
class StreamReading : public QObject, private Receiver::Sink {
    Q_OBJECT
public:
    struct Hooks {
        std::function<bool()> connected;    // bytes may be read now
        std::function<bool()> waiting;      // what came earlier waits to be shown, or held
        std::function<void(Finding)> found; // waits its turn
        std::function<void()> due;          // a turn is due for what was found
        std::function<void()> quiet;        // the line went quiet: a turn writes what it ended
        std::function<bool(qint64)> countsFileBytes; // an encrypted session counts them itself
        std::function<void()> broken;                // the framing broke
    };
    StreamReading(Stream& stream, Clock& clock, Hooks hooks);

    // A new connection: nothing of the last one's is held.
    void reset();
    // The bytes from here on are framed (an encrypted session), or plain again.
    void beginFramed();
    void endPlainOrFramed();
    bool framed() const { return m_framed.has_value(); }
    // The peer closed: nothing after its last frame is read.
    void endFramed();

    // The stream has bytes: read now, or once what waits is shown.
    void dataArrived();
    // Reads what the stream holds.
    void read();
    // Reads the bytes that waited, if the connection is still up.
    void readUnread();
    // What came before an end is read, and the message the receiver holds ended.
    void readToEnd();
    void stopQuiet() { m_quietTimer.stop(); }
    // What the quiet timer runs: ends the message the receiver holds when the
    // line has been quiet long enough by the clock.
    void checkQuiet();
    // Bytes have come that wait unread until what waits is shown.
    bool unreadWaiting() const { return m_unread; }
    // What waited to be shown is forgotten, and with it the bytes' wait.
    void forgetUnread() { m_unread = false; }

    Receiver& receiver() { return m_receiver; }

private:
    void onMessage(Protocol::Tag tag, const QByteArray& rest) override;
    void onContinued(const QByteArray& bytes) override;
    void onFileData(const QByteArray& bytes) override;
    void onIgnored(qint64 byteCount) override;
    void onCutShort(qint64 byteCount) override;
    void onHello(const QByteArray& payload) override;
    void onTransferFrame(FrameType type, const QByteArray& payload) override;
    void onBroken(const QString& error) override;
    void feedWaiting() override;
    bool countsFileBytes(qint64 count) override;
    void scheduleQuiet();

    Stream& m_stream;
    Clock& m_clock;
    Hooks m_hooks;
    Receiver m_receiver;
    std::optional<FramedChannel> m_framed;
    QTimer m_quietTimer;
    bool m_unread = false;
};
