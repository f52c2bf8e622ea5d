// libFuzzer target over the records of kept parts (KeptParts): the few
// "key=value" lines that say what a part of a cut receive holds.
//
// The input is read twice: whole, as a record found in the folder; and through
// FuzzedDataProvider, as the fields of a part this program records.
//
// Properties:
// - a record that reads keeps every rule (a sound name, 0 <= held <= size, a
//   peer of 32 bytes, a digest of 16 bytes unless nothing is held, a time in
//   UTC, a hash state within its bound); written again, it reads back as the
//   same part, and its bytes are then stable;
// - every part the store may write (any name it keeps, any size, anything held
//   up to it, any time of day from 1970 to 9999) reads back as itself: a
//   record it writes is never one it throws away when the folder is opened.

#include "FuzzCheck.h"

#include "core/transfer/KeptParts.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <optional>
#include <string>

namespace {

const QString Id = QStringLiteral("0123456789abcdef0123456789abcdef");

bool samePart(const KeptParts::Part& a, const KeptParts::Part& b) {
    return a.id == b.id && a.name == b.name && a.size == b.size && a.peer == b.peer &&
           a.held == b.held && a.digest == b.digest && a.when == b.when &&
           a.when.timeSpec() == b.when.timeSpec() && a.hashState == b.hashState;
}

void checkRead(const QByteArray& record) {
    const std::optional<KeptParts::Part> part = KeptParts::parseRecord(Id, record);
    if (!part)
        return;
    FUZZ_CHECK(part->id == Id);
    FUZZ_CHECK(KeptParts::isSoundName(part->name));
    FUZZ_CHECK(part->size >= 0 && part->held >= 0 && part->held <= part->size);
    FUZZ_CHECK(part->peer.size() == KeptParts::PeerBytes);
    FUZZ_CHECK(part->digest.size() == KeptParts::DigestBytes ||
               (part->digest.isEmpty() && part->held == 0));
    FUZZ_CHECK(part->when.isValid() && part->when.timeSpec() == Qt::UTC);
    FUZZ_CHECK(part->hashState.size() <= KeptParts::MaxHashStateBytes);

    const QByteArray written = KeptParts::recordText(*part);
    const std::optional<KeptParts::Part> back = KeptParts::parseRecord(Id, written);
    FUZZ_CHECK(back && samePart(*back, *part));
    FUZZ_CHECK(KeptParts::recordText(*back) == written);
}

QByteArray bytesOf(FuzzedDataProvider& fields, std::size_t n) {
    std::string bytes = fields.ConsumeBytesAsString(n);
    bytes.resize(n, '\0');
    return QByteArray(bytes.data(), qsizetype(bytes.size()));
}

void checkWritten(FuzzedDataProvider& fields) {
    KeptParts::Part part;
    part.id = Id;
    part.name = QString::fromStdString(fields.ConsumeRandomLengthString(300));
    part.size = fields.ConsumeIntegralInRange<qint64>(0, std::numeric_limits<qint64>::max());
    part.held = fields.ConsumeIntegralInRange<qint64>(0, part.size);
    part.peer = bytesOf(fields, KeptParts::PeerBytes);
    if (part.held > 0 || fields.ConsumeBool())
        part.digest = bytesOf(fields, KeptParts::DigestBytes);
    // 1970-01-01 to 9999-12-31, to the millisecond.
    part.when = QDateTime::fromMSecsSinceEpoch(
        fields.ConsumeIntegralInRange<qint64>(0, 253402300799999), Qt::UTC);
    part.hashState = bytesOf(
        fields, fields.ConsumeIntegralInRange<std::size_t>(0, KeptParts::MaxHashStateBytes));
    if (!KeptParts::isSoundName(part.name))
        return;
    const QByteArray record = KeptParts::recordText(part);
    const std::optional<KeptParts::Part> back = KeptParts::parseRecord(Id, record);
    if (!back || !samePart(*back, part))
        std::fprintf(stderr, "The record written:\n%s", record.constData());
    FUZZ_CHECK(back && samePart(*back, part));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkRead(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    FuzzedDataProvider fields(data, size);
    checkWritten(fields);
    return 0;
}
