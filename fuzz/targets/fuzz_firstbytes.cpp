// libFuzzer target over the host's first-bytes rule (FirstBytes::classify):
// an encrypted client opens with a TLS handshake record, 0x16 then 0x03; any
// other start is a plain conversation.
//
// The input is the bytes a client sends first.
//
// Properties:
// - the kind is what the rule says, read without the code under test;
// - the first FirstBytes::Needed bytes decide: with that many, never NeedMore,
//   and what follows them never changes the kind;
// - once a prefix decides, every longer one gives the same kind (the host may
//   decide on the bytes seen so far, however they came in).

#include "FuzzCheck.h"

#include "core/platform/FirstBytes.h"

#include <QByteArrayView>

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace {

FirstBytes::Kind ruleFor(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return FirstBytes::Kind::NeedMore;
    if (data[0] != 0x16)
        return FirstBytes::Kind::Plain;
    if (size == 1)
        return FirstBytes::Kind::NeedMore;
    return data[1] == 0x03 ? FirstBytes::Kind::Tls : FirstBytes::Kind::Plain;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArrayView seen(data, qsizetype(size));
    const FirstBytes::Kind kind = FirstBytes::classify(seen);
    FUZZ_CHECK(kind == ruleFor(data, size));
    if (seen.size() >= FirstBytes::Needed) {
        FUZZ_CHECK(kind != FirstBytes::Kind::NeedMore);
        FUZZ_CHECK(FirstBytes::classify(seen.first(FirstBytes::Needed)) == kind);
    }
    bool decided = false;
    for (qsizetype n = 0; n <= std::min<qsizetype>(seen.size(), 2 * FirstBytes::Needed); ++n) {
        const FirstBytes::Kind prefix = FirstBytes::classify(seen.first(n));
        if (decided)
            FUZZ_CHECK(prefix == kind);
        decided = decided || prefix != FirstBytes::Kind::NeedMore;
        if (decided)
            FUZZ_CHECK(prefix == kind);
    }
    return 0;
}
