/*
 * Builds and parses the framed byte stream of a session, and the Hello payload that opens it. On
 * the way out, a payload is checked against a bound and put behind a five-byte header. On the way
 * in, feed() gathers bytes across calls into a header, then a payload, and queues whole frames
 * until next() takes them. The Hello encoder and decoder share the same field checks, so both
 * directions hold to the same limits. A length over the bound fails the reader for good, while an
 * unknown type is merely passed over.
 */
#include "core/wire/Frames.h"

#include "core/platform/SystemCalls.h"
#include "core/wire/NameKey.h"

#include <QStringDecoder>
#include <QtEndian>

#include <algorithm>

namespace {

using SystemCalls::fail;

// A plain range test, so it holds only while the FrameType values run without gaps from Hello to
// LastKnown.
bool isKnown(quint8 type) {
    return type >= quint8(FrameType::Hello) && type <= quint8(FrameType::LastKnown);
}

// Bytes from 0x80 up fail whether char is signed (they are negative) or unsigned (they exceed
// 0x7E). Empty text passes, so callers test for that themselves.
bool isPrintableAscii(QByteArrayView text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

bool isFeatureWord(QByteArrayView word) {
    return !word.isEmpty() && word.size() <= Frames::MaxFeatureBytes &&
           std::all_of(word.begin(), word.end(), [](char c) {
               return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
           });
}

// Takes the name in both forms because the size limit counts UTF-8 bytes while the character tests
// look at UTF-16 units. An "é" costs two of the 1024 bytes.
bool nicknameOk(const QString& nick, QByteArrayView utf8) {
    if (nick.isEmpty() || utf8.size() > Frames::MaxNicknameBytes)
        return false;
    // What cannot be seen would let it pass for another (NameKey).
    return std::none_of(nick.begin(), nick.end(),
                        [](QChar c) {
                            // The C0 controls, DEL, and the C1 controls 0x80 to 0x9F.
                            return c.unicode() < 0x20 || c.unicode() == 0x7F ||
                                   (c.unicode() >= 0x80 && c.unicode() < 0xA0);
                        }) &&
           !NameKey::hasHidden(nick);
}

// Reads fields off the front of a payload; each read fails once it is cut short.
class Cursor {
public:
    explicit Cursor(QByteArrayView bytes) : m_bytes(bytes) {}
    // Like the other reads, compares against what is left before moving, so a failed read changes
    // neither the position nor the output.
    bool u8(quint8* value) {
        if (m_bytes.size() - m_at < 1)
            return false;
        *value = quint8(m_bytes[m_at++]);
        return true;
    }
    bool u16(quint16* value) {
        if (m_bytes.size() - m_at < 2)
            return false;
        *value = qFromBigEndian<quint16>(m_bytes.data() + m_at);
        m_at += 2;
        return true;
    }
    // Hands out a view into the payload, not a copy: it is valid only as long as the bytes the
    // cursor was built on. A length of 0 succeeds with an empty view.
    bool bytes(qsizetype n, QByteArrayView* out) {
        if (m_bytes.size() - m_at < n)
            return false;
        *out = m_bytes.sliced(m_at, n);
        m_at += n;
        return true;
    }

private:
    QByteArrayView m_bytes;
    qsizetype m_at = 0;
};

} // namespace

bool Frames::append(FrameType type, QByteArrayView payload, QByteArray* out, QString* error,
                    qsizetype maxPayload) {
    // Checked before *out is touched. It is also why the result of appendHeader() below can be
    // ignored: the same bound has already been met.
    if (payload.size() > maxPayload)
        return fail(error, QStringLiteral("A frame of %1 bytes is longer than the %2 bytes allowed")
                               .arg(payload.size())
                               .arg(maxPayload));
    out->reserve(out->size() + HeaderBytes + payload.size());
    appendHeader(type, payload.size(), out, maxPayload);
    out->append(payload);
    return true;
}

bool Frames::appendHeader(FrameType type, qsizetype payloadBytes, QByteArray* out,
                          qsizetype maxPayload) {
    if (payloadBytes < 0 || payloadBytes > maxPayload)
        return false;
    char header[HeaderBytes];
    header[0] = char(type);
    // The length fills the four bytes after the type. A Message of 300 bytes gets the header 02 00
    // 00 01 2C.
    qToBigEndian(quint32(payloadBytes), header + 1);
    out->append(header, HeaderBytes);
    return true;
}

// Checks every field first and builds the bytes in a local array, so *payload is untouched on
// failure. Version "1.2", no features and nickname "Al" give 03 31 2E 32 00 00 02 41 6C.
bool Frames::encodeHello(const Hello& hello, QByteArray* payload, QString* error) {
    const QByteArray version = hello.version.toUtf8();
    if (version.isEmpty() || version.size() > MaxVersionBytes || !isPrintableAscii(version))
        return fail(error, QStringLiteral("The version must be 1 to %1 printable ASCII characters")
                               .arg(MaxVersionBytes));
    if (hello.features.size() > MaxFeatures)
        return fail(error, QStringLiteral("At most %1 features can be announced").arg(MaxFeatures));
    QList<QByteArray> features;
    for (const QString& feature : hello.features) {
        const QByteArray word = feature.toUtf8();
        if (!isFeatureWord(word))
            return fail(error, QStringLiteral("A feature must be 1 to %1 characters of a-z, 0-9 "
                                              "and '-'")
                                   .arg(MaxFeatureBytes));
        features.append(word);
    }
    const QByteArray nick = hello.nickname.toUtf8();
    if (!nicknameOk(hello.nickname, nick))
        return fail(error, QStringLiteral("The nickname must be 1 to %1 bytes without control, "
                                          "invisible or format characters")
                               .arg(MaxNicknameBytes));
    QByteArray bytes;
    // One byte is enough for the version length, the feature count and each word length, as their
    // limits are 64, 64 and 32. Raising one past 255 would need a wider field here and in
    // decodeHello(). The nickname, up to 1024 bytes, gets two.
    bytes.append(char(version.size()));
    bytes.append(version);
    bytes.append(char(features.size()));
    for (const QByteArray& word : features) {
        bytes.append(char(word.size()));
        bytes.append(word);
    }
    char length[2];
    qToBigEndian(quint16(nick.size()), length);
    bytes.append(length, 2);
    bytes.append(nick);
    *payload = std::move(bytes);
    return true;
}

bool Frames::isNickname(const QString& nick) {
    return nicknameOk(nick, nick.toUtf8());
}

// Reads the fields in the order encodeHello() writes them. *hello is assigned only after the last
// check, so a refused payload leaves it as it was.
bool Frames::decodeHello(QByteArrayView payload, Hello* hello, QString* error) {
    Cursor cursor(payload);
    const QString cut = QStringLiteral("The peer's opening message is cut short");
    quint8 versionLength = 0;
    QByteArrayView version;
    if (!cursor.u8(&versionLength) || !cursor.bytes(versionLength, &version))
        return fail(error, cut);
    if (version.isEmpty() || version.size() > MaxVersionBytes || !isPrintableAscii(version))
        return fail(error, QStringLiteral("The peer's version is not printable text"));
    quint8 count = 0;
    if (!cursor.u8(&count))
        return fail(error, cut);
    if (count > MaxFeatures)
        return fail(error,
                    QStringLiteral("The peer announces more than %1 features").arg(MaxFeatures));
    QStringList features;
    for (int i = 0; i < count; ++i) {
        quint8 length = 0;
        QByteArrayView word;
        if (!cursor.u8(&length) || !cursor.bytes(length, &word))
            return fail(error, cut);
        if (!isFeatureWord(word))
            return fail(error,
                        QStringLiteral("The peer announces a feature that is no short word"));
        features.append(QString::fromLatin1(word));
    }
    quint16 nickLength = 0;
    QByteArrayView nickBytes;
    if (!cursor.u16(&nickLength) || !cursor.bytes(nickLength, &nickBytes))
        return fail(error, cut);
    // Stateless makes a sequence cut off at the end an error instead of being kept for a later
    // call. Storing the result in a QString runs the conversion, which must happen before
    // hasError() is asked.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString nick = decoder.decode(nickBytes);
    if (decoder.hasError())
        return fail(error, QStringLiteral("The peer's nickname is not valid UTF-8"));
    if (!nicknameOk(nick, nickBytes))
        return fail(error, QStringLiteral("The peer's nickname is empty, too long or holds "
                                          "control, invisible or format characters"));
    // What follows belongs to later versions.
    hello->version = QString::fromLatin1(version);
    hello->features = features;
    hello->nickname = nick;
    return true;
}

FrameReader::FrameReader(qsizetype maxPayload) : m_maxPayload(maxPayload) {}

// Each pass of the loop moves one frame forward, and what is unfinished stays in the members for
// the next call. If a 3-byte frame arrives as 4 bytes and then 3, the first call holds part of the
// header; the second completes it and keeps 2 payload bytes, with 1 still awaited.
bool FrameReader::feed(QByteArrayView bytes, QString* error) {
    if (m_failed)
        return fail(error, QStringLiteral("The session's framing was already broken"));
    while (!bytes.isEmpty()) {
        if (m_header.size() < Frames::HeaderBytes) {
            const qsizetype take = std::min(Frames::HeaderBytes - m_header.size(), bytes.size());
            m_header.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (m_header.size() < Frames::HeaderBytes)
                break;
            m_length = qFromBigEndian<quint32>(m_header.constData() + 1);
            // Tested before the type is looked at, so unknown frames are bound by it too, and
            // before the reserve below, which thus never asks for more than m_maxPayload. Both
            // sides are widened so that a large unsigned length cannot turn negative.
            if (qint64(m_length) > qint64(m_maxPayload)) {
                m_failed = true;
                return fail(error, QStringLiteral("The peer sent a frame of %1 bytes; at most %2 "
                                                  "are allowed")
                                       .arg(m_length)
                                       .arg(m_maxPayload));
            }
            m_skipping = !isKnown(quint8(m_header[0]));
            m_toSkip = m_skipping ? qint64(m_length) : 0;
            // One allocation for the payload, however its bytes are cut.
            if (!m_skipping)
                m_payload.reserve(qsizetype(m_length));
        }
        // Reached even when the header used up the last byte fed, so a frame of length 0 is
        // finished now and does not wait for another call.
        if (m_skipping) {
            const qsizetype take = qsizetype(std::min<qint64>(m_toSkip, bytes.size()));
            m_toSkip -= take;
            bytes = bytes.sliced(take);
            if (m_toSkip > 0)
                break;
            // Counted once the whole frame has gone by, not when its header is seen.
            ++m_skipped;
        } else {
            // Takes no more than this frame lacks; the rest of bytes starts the next frame on the
            // following pass.
            const qsizetype take = std::min(qsizetype(m_length) - m_payload.size(), bytes.size());
            m_payload.append(bytes.first(take));
            bytes = bytes.sliced(take);
            if (m_payload.size() < qsizetype(m_length))
                break;
            m_ready.append(Frame{FrameType(quint8(m_header[0])), m_payload});
        }
        // The empty header is what makes the next pass read a new one. m_toSkip needs no reset: it
        // is already 0 here.
        m_header.clear();
        m_payload.clear();
        m_length = 0;
        m_skipping = false;
    }
    return true;
}

// Does not look at m_failed, so frames queued before a fault still come out. One feed() can queue
// several, so call this until it returns false.
bool FrameReader::next(Frame* frame) {
    if (m_ready.isEmpty())
        return false;
    *frame = m_ready.takeFirst();
    return true;
}
