// libFuzzer target over the frames of an encrypted session and their codec:
// the frame reader, Frames::append, the Hello payload and the transfer's own
// payloads.
//
// The input (FuzzedDataProvider): its last byte chooses the reader's bound (0:
// the default, n: n - 1 bytes), the four before it the seed of the cuts in
// which the bytes are fed; the rest, from its front, is the stream received.
//
// Properties:
// - however the stream is cut, the reader gives what a plain reading of the
//   whole stream gives: the frames of the six known types, whole and in order,
//   the frames of other types counted and passed over, a length over the bound
//   as a failure after which nothing more is taken, and the bytes it holds of
//   the frame under way (never an unknown frame's payload);
// - the frames read, appended again, read back the same, none skipped;
//   a payload over the bound is refused and leaves the output as it was;
// - a Hello payload that decodes keeps every field's rules, and encodes again
//   to the bytes it was read from (the fields, the bytes after them left for
//   later versions; a nickname's leading U+FEFF is read as a byte order mark,
//   and dropped), which decode to the same Hello;
// - ResumeFrom and Starting payloads read exactly when they have their length,
//   and build again to the same bytes.

#include "FuzzCheck.h"

#include "core/wire/Frames.h"
#include "core/wire/TransferFrames.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <random>

namespace {

// The types this program knows, as the format lists them.
constexpr FrameType KnownTypes[] = {FrameType::Hello,    FrameType::Message,
                                    FrameType::FileData, FrameType::ResumeFrom,
                                    FrameType::Starting, FrameType::FileCheck};

bool isKnownType(quint8 type) {
    return std::any_of(std::begin(KnownTypes), std::end(KnownTypes),
                       [type](FrameType known) { return quint8(known) == type; });
}

struct Reading {
    QList<Frame> frames;
    quint64 skipped = 0;
    bool failed = false;
    qsizetype pending = 0; // bytes held of the frame under way (when not failed)
};

// The whole stream read in one go, as the format says, without FrameReader.
Reading readWhole(const QByteArray& stream, qsizetype bound) {
    Reading reading;
    qsizetype at = 0;
    while (stream.size() - at >= Frames::HeaderBytes) {
        const quint8 type = quint8(stream[at]);
        quint32 length = 0;
        for (int i = 1; i < Frames::HeaderBytes; ++i)
            length = (length << 8) | quint8(stream[at + i]);
        if (qint64(length) > qint64(bound)) {
            reading.failed = true;
            return reading;
        }
        const qsizetype left = stream.size() - at - Frames::HeaderBytes;
        if (left < qsizetype(length)) {
            reading.pending = Frames::HeaderBytes + (isKnownType(type) ? left : 0);
            return reading;
        }
        if (isKnownType(type))
            reading.frames.append(
                Frame{FrameType(type), stream.mid(at + Frames::HeaderBytes, length)});
        else
            ++reading.skipped;
        at += Frames::HeaderBytes + length;
    }
    reading.pending = stream.size() - at;
    return reading;
}

// The stream fed to a reader in pieces, their sizes drawn from seed.
Reading readInPieces(const QByteArray& stream, qsizetype bound, quint32 seed) {
    FrameReader reader(bound);
    Reading reading;
    std::minstd_rand random(seed);
    qsizetype at = 0;
    while (at < stream.size() && !reading.failed) {
        // Mostly short pieces, now and then a long one.
        const qsizetype most = random() % 4 == 0 ? stream.size() : 16;
        const qsizetype n = std::min<qsizetype>(1 + qsizetype(random() % most), stream.size() - at);
        QString error;
        reading.failed = !reader.feed(QByteArrayView(stream).sliced(at, n), &error);
        FUZZ_CHECK(reading.failed == !error.isEmpty());
        FUZZ_CHECK(reader.hasFailed() == reading.failed);
        FUZZ_CHECK(reader.pendingBytes() <= Frames::HeaderBytes + bound);
        at += n;
        Frame frame;
        while (reader.next(&frame))
            reading.frames.append(frame);
    }
    if (reading.failed) {
        QString error;
        FUZZ_CHECK(!reader.feed("x", &error) && !error.isEmpty());
        Frame frame;
        FUZZ_CHECK(!reader.next(&frame));
    } else {
        reading.pending = reader.pendingBytes();
    }
    reading.skipped = reader.skippedFrames();
    return reading;
}

bool sameFrames(const QList<Frame>& a, const QList<Frame>& b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Frame& x, const Frame& y) {
        return x.type == y.type && x.payload == y.payload;
    });
}

bool isPrintableAscii(const QByteArray& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

void checkHello(const QByteArray& payload) {
    Hello hello;
    QString error;
    if (!Frames::decodeHello(payload, &hello, &error)) {
        FUZZ_CHECK(!error.isEmpty());
        return;
    }
    const QByteArray version = hello.version.toUtf8();
    FUZZ_CHECK(!version.isEmpty() && version.size() <= Frames::MaxVersionBytes &&
               isPrintableAscii(version));
    FUZZ_CHECK(hello.features.size() <= Frames::MaxFeatures);
    for (const QString& feature : std::as_const(hello.features)) {
        FUZZ_CHECK(!feature.isEmpty() && feature.size() <= Frames::MaxFeatureBytes);
        FUZZ_CHECK(std::all_of(feature.begin(), feature.end(), [](QChar c) {
            return (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || c == u'-';
        }));
    }
    const QByteArray nick = hello.nickname.toUtf8();
    FUZZ_CHECK(!nick.isEmpty() && nick.size() <= Frames::MaxNicknameBytes);
    FUZZ_CHECK(std::none_of(hello.nickname.begin(), hello.nickname.end(), [](QChar c) {
        return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
    }));

    QByteArray encoded;
    FUZZ_CHECK(Frames::encodeHello(hello, &encoded, &error));
    if (!payload.startsWith(encoded)) {
        // The one difference a reading forgives: a nickname's leading U+FEFF,
        // read as a byte order mark. We never write it: it cannot be seen.
        Hello marked = hello;
        marked.nickname.prepend(QChar(0xFEFF));
        QByteArray withMark;
        FUZZ_CHECK(!Frames::encodeHello(marked, &withMark, &error));
        FUZZ_CHECK(payload.contains(QByteArray("\xEF\xBB\xBF") + nick));
    }
    Hello again;
    FUZZ_CHECK(Frames::decodeHello(encoded, &again, &error) && again == hello);
}

void checkTransferPayloads(const QByteArray& payload) {
    qint64 offset = 0;
    QByteArray digest;
    const bool resume = TransferFrames::readResumeFrom(payload, &offset, &digest);
    FUZZ_CHECK(resume == (payload.size() == Frames::OffsetBytes + Frames::DigestBytes));
    if (resume) {
        FUZZ_CHECK(digest.size() == Frames::DigestBytes);
        FUZZ_CHECK(TransferFrames::resumeFrom(offset, digest) == payload);
    }
    const bool starting = TransferFrames::readStarting(payload, &offset);
    FUZZ_CHECK(starting == (payload.size() == Frames::OffsetBytes));
    if (starting)
        FUZZ_CHECK(TransferFrames::starting(offset) == payload);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const quint8 boundByte = input.ConsumeIntegral<quint8>();
    const qsizetype bound = boundByte == 0 ? Frames::DefaultMaxPayload : boundByte - 1;
    const quint32 seed = input.ConsumeIntegral<quint32>();
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray stream(rest.data(), qsizetype(rest.size()));

    const Reading expected = readWhole(stream, bound);
    const Reading read = readInPieces(stream, bound, seed);
    FUZZ_CHECK(sameFrames(read.frames, expected.frames));
    FUZZ_CHECK(read.skipped == expected.skipped);
    FUZZ_CHECK(read.failed == expected.failed);
    FUZZ_CHECK(read.pending == expected.pending);

    QByteArray again;
    for (const Frame& frame : std::as_const(read.frames)) {
        FUZZ_CHECK(Frames::append(frame.type, frame.payload, &again, nullptr, bound));
        if (frame.type == FrameType::Hello)
            checkHello(frame.payload);
        if (frame.type == FrameType::ResumeFrom || frame.type == FrameType::Starting)
            checkTransferPayloads(frame.payload);
    }
    const Reading reread = readInPieces(again, bound, seed + 1);
    FUZZ_CHECK(sameFrames(reread.frames, read.frames));
    FUZZ_CHECK(reread.skipped == 0 && !reread.failed && reread.pending == 0);

    if (stream.size() > bound) {
        QByteArray out = "kept";
        QString error;
        FUZZ_CHECK(!Frames::append(FrameType::Message, stream, &out, &error, bound));
        FUZZ_CHECK(out == "kept" && !error.isEmpty());
    }
    // The whole input as one payload too: most inputs are no stream of frames.
    checkHello(stream);
    checkTransferPayloads(stream);
    return 0;
}
