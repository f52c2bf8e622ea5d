#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The framing inside an encrypted session, where both ends are this program.
// Each frame is a type byte, its payload's length (4 bytes, big-endian) and
// the payload:
//
//   type (1) | length (4, big-endian) | payload (length bytes)
//
// No quiet time and no guessing decide where a message ends. Types:
//   Hello     the opening exchange: version, features, nickname (see Hello)
//   Message   one message of the plain protocol, its tags inside unchanged
//   FileData  a piece of the file being sent, so chat goes on between pieces
//   ResumeFrom  the receiver's yes to an offer of which it keeps a part: send
//             from this offset; the bytes before it hash to this digest
//             (u64 offset, big-endian | 16-byte digest); "resume" feature
//   Starting  the sender's reply to ResumeFrom: where its FileData begins, the
//             offset asked when the digests match, 0 when they do not (u64)
//   FileCheck the digest of the whole file, after its last FileData frame
//             (16 bytes); "file-check" feature
// A frame of a type this program does not know is skipped whole (its payload
// is never held): a later version may add types, announced in its Hello
// features, without breaking this one. A frame longer than the reader's bound
// is an error, told before any of its payload is held.
enum class FrameType : quint8 {
    Hello = 1,
    Message = 2,
    FileData = 3,
    ResumeFrom = 4,
    Starting = 5,
    FileCheck = 6,
    // A new type goes above and becomes the last known one here.
    LastKnown = FileCheck,
};

struct Frame {
    FrameType type = FrameType::Message;
    QByteArray payload;
};

// What each side says first, in its Hello frame.
struct Hello {
    QString version;      // the program's version, printable ASCII, 1..64 bytes
    QStringList features; // short words: a-z, 0-9 and '-', 1..32 bytes; at most 64
    QString nickname;     // UTF-8, 1..1024 bytes, nothing hidden (Frames::isNickname)

    bool operator==(const Hello&) const = default;
};

class Frames {
public:
    static constexpr qsizetype HeaderBytes = 5;
    // The bound on a payload: a chat message's limit (1 MiB) with room to spare.
    static constexpr qsizetype DefaultMaxPayload = 2 * 1024 * 1024;
    // A file's piece in one FileData frame: large enough that a frame's cost
    // (its header, its record, its hand-over) is lost in its bytes, small
    // enough that a chat message between two of them waits little. Any
    // FileData frame up to DefaultMaxPayload is read whole by every version.
    static constexpr qsizetype FileChunkBytes = 256 * 1024;

    static constexpr qsizetype MaxVersionBytes = 64;
    static constexpr qsizetype MaxFeatures = 64;
    static constexpr qsizetype MaxFeatureBytes = 32;
    static constexpr qsizetype MaxNicknameBytes = 1024;
    // A file's digest in ResumeFrom and FileCheck (XXH3-128).
    static constexpr qsizetype DigestBytes = 16;
    static constexpr qsizetype OffsetBytes = 8;

    // Appends one frame to *out. False, with the reason, when the payload is
    // longer than maxPayload (then *out is unchanged).
    static bool append(FrameType type, QByteArrayView payload, QByteArray* out,
                       QString* error = nullptr, qsizetype maxPayload = DefaultMaxPayload);
    // Appends the header of a frame whose payload of payloadBytes follows
    // separately. False when that is longer than maxPayload (then *out is
    // unchanged).
    static bool appendHeader(FrameType type, qsizetype payloadBytes, QByteArray* out,
                             qsizetype maxPayload = DefaultMaxPayload);

    // The Hello payload:
    //   u8 length, version | u8 count, count x (u8 length, word) | u16 length (big-endian),
    //   nickname
    // Bytes after these fields are left for later versions and ignored.
    static bool encodeHello(const Hello& hello, QByteArray* payload, QString* error = nullptr);
    // False, with the reason, when the payload is cut short or a field breaks
    // its rules; hostile bytes are refused, never trusted.
    static bool decodeHello(QByteArrayView payload, Hello* hello, QString* error = nullptr);
    // A nickname a Hello may carry, and a rename may choose: 1 to
    // MaxNicknameBytes of UTF-8 without control characters or characters
    // that show nothing (NameKey::hasHidden; an emoji sequence's joiners are
    // seen).
    static bool isNickname(const QString& nick);
};

static_assert(Frames::FileChunkBytes <= Frames::DefaultMaxPayload,
              "a file's frame must stay within what every peer reads");

// Reads frames from bytes fed in any cuts.
class FrameReader {
public:
    explicit FrameReader(qsizetype maxPayload = Frames::DefaultMaxPayload);

    // Takes the bytes in. False, with the reason, when they break the framing
    // (a length over the bound); the reader then stays failed and takes no more
    // (the connection is to be ended). Whole frames read before the fault can
    // still be taken.
    bool feed(QByteArrayView bytes, QString* error = nullptr);
    // The next whole frame of a known type, oldest first; false when none.
    bool next(Frame* frame);

    bool hasFailed() const { return m_failed; }
    // Frames of unknown types passed over so far.
    quint64 skippedFrames() const { return m_skipped; }
    // Bytes held of the frame under way (its header or payload so far).
    qsizetype pendingBytes() const { return m_header.size() + m_payload.size(); }

private:
    const qsizetype m_maxPayload;
    QByteArray m_header;     // of the frame under way, up to HeaderBytes
    QByteArray m_payload;    // of the frame under way
    quint32 m_length = 0;    // its payload's length, once the header is whole
    qint64 m_toSkip = 0;     // payload bytes of an unknown frame still to pass over
    bool m_skipping = false; // the frame under way is of an unknown type
    QList<Frame> m_ready;
    quint64 m_skipped = 0;
    bool m_failed = false;
};
