#pragma once

// The far end of an encrypted session, written by hand: frames as this
// program sends them, and the frames a side has sent, read back.

#include "core/platform/MemoryStream.h"
#include "core/wire/Frames.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

namespace Framed {

inline QByteArray frame(FrameType type, const QByteArray& payload) {
    QByteArray out;
    Frames::append(type, payload, &out);
    return out;
}

inline QByteArray hello(const QString& nick, const QStringList& features = {"file-data"}) {
    QByteArray payload;
    Frames::encodeHello({QStringLiteral("0.1.0"), features, nick}, &payload);
    return frame(FrameType::Hello, payload);
}

// The same, written by hand as a hostile peer would: the nickname is not
// checked on the way out.
inline QByteArray helloAsWritten(const QString& nick) {
    const QByteArray name = nick.toUtf8();
    QByteArray payload("\x05"
                       "0.1.0"
                       "\x01"
                       "\x09"
                       "file-data");
    payload += char(name.size() >> 8);
    payload += char(name.size() & 0xFF);
    return frame(FrameType::Hello, payload + name);
}

inline QByteArray message(const QByteArray& protocolMessage) {
    return frame(FrameType::Message, protocolMessage);
}

inline QByteArray fileData(const QByteArray& bytes) {
    return frame(FrameType::FileData, bytes);
}

// Every whole frame in bytes, in order; *rest gets what follows the last
// whole one (nothing, when all were whole).
inline QList<Frame> read(const QByteArray& bytes, qsizetype* rest = nullptr) {
    FrameReader reader;
    reader.feed(bytes);
    QList<Frame> frames;
    Frame f;
    while (reader.next(&f))
        frames.append(f);
    if (rest)
        *rest = reader.pendingBytes();
    return frames;
}

// The protocol messages among the frames, in order.
inline QList<QByteArray> messages(const QList<Frame>& frames) {
    QList<QByteArray> out;
    for (const Frame& f : frames)
        if (f.type == FrameType::Message)
            out.append(f.payload);
    return out;
}

// Joins two streams in memory, as a connection between them: what one sends
// the other receives, from the event loop, as a socket would.
class MemoryLink final : public QObject {
public:
    MemoryLink(MemoryStream& a, MemoryStream& b) : m_a(&a) {
        wire(a, b);
        wire(b, a);
    }
    // Everything each side sent, as the other received it.
    QByteArray fromA, fromB;
    // Stops carrying what a sends (a man in the middle who drops it).
    bool carryFromA = true;
    // The connection is cut once this many more bytes of b's have arrived
    // (b's program killed there): a gets them, then sees the end; nothing
    // more is carried either way. Negative: never.
    qint64 cutFromBAfter = -1;
    bool cut() const { return m_cut; }

    // from has closed its end: what it sent last still arrives, then the close.
    void closedBy(MemoryStream& from, MemoryStream& to) {
        const QByteArray bytes = from.takeSent();
        const bool isA = &from == m_a;
        (isA ? fromA : fromB) += bytes;
        if (!isA || carryFromA)
            to.receive(bytes);
        to.closeByPeer();
    }

private:
    void wire(MemoryStream& from, MemoryStream& to) {
        connect(&from, &Stream::sendProgress, this, [this, &from, &to] {
            QByteArray bytes = from.takeSent();
            if (m_cut)
                return;
            const bool isA = &from == m_a;
            const bool cutting = !isA && cutFromBAfter >= 0 && bytes.size() >= cutFromBAfter;
            if (cutting)
                bytes.truncate(cutFromBAfter);
            else if (!isA && cutFromBAfter >= 0)
                cutFromBAfter -= bytes.size();
            (isA ? fromA : fromB) += bytes;
            if (!isA || carryFromA)
                to.receive(bytes);
            if (cutting) {
                m_cut = true;
                to.closeByPeer();
            }
        });
    }
    const MemoryStream* m_a;
    bool m_cut = false;
};

} // namespace Framed
