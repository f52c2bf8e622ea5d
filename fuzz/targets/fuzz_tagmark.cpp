// libFuzzer target over the typed-tag mark (TagMark): the no-break spaces that
// keep a tag typed into a text from being taken for a command.
//
// The input is a text in UTF-8 (FuzzedDataProvider: its front), and a point at
// which the text is cut as it arrives (its last two bytes).
//
// Properties:
// - unmark(mark(t)) is t, whatever t holds (tags, runs of no-break spaces);
// - mark(t) holds no known tag followed by an ASCII blank;
// - settledUpTo() keeps its word: the text before the settled point reads the
//   same whatever arrives after it, for a text as sent (marked) and for any text
//   received, cut anywhere.

#include "FuzzCheck.h"

#include "core/wire/Protocol.h"
#include "core/wire/TagMark.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>

namespace {

bool holdsTagWithBlank(const QString& text) {
    for (const Protocol::KnownTag& known : Protocol::KnownTags) {
        if (text.contains(QLatin1StringView(known.text) + u' '))
            return true;
    }
    return false;
}

// The text received in two pieces, head then more: what was settled in the
// head, unmarked, is the beginning of the whole text unmarked, and the rest
// is what is left unmarked after it.
void checkSettled(const QString& head, const QString& more) {
    const qsizetype settled = TagMark::settledUpTo(head);
    FUZZ_CHECK(settled >= 0 && settled <= head.size());
    FUZZ_CHECK(TagMark::unmark(head.left(settled)) + TagMark::unmark(head.mid(settled) + more) ==
               TagMark::unmark(head + more));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const quint16 cut = input.ConsumeIntegral<quint16>();
    const QString typed = QString::fromStdString(input.ConsumeRemainingBytesAsString());

    const QString sent = TagMark::mark(typed);
    FUZZ_CHECK(TagMark::unmark(sent) == typed);
    FUZZ_CHECK(!holdsTagWithBlank(sent));

    const qsizetype sentAt = cut % (sent.size() + 1);
    checkSettled(sent.left(sentAt), sent.mid(sentAt));
    const qsizetype typedAt = cut % (typed.size() + 1);
    checkSettled(typed.left(typedAt), typed.mid(typedAt));
    return 0;
}
