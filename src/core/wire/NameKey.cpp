#include "core/wire/NameKey.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/uspoof.h>

#include <memory>

namespace {

constexpr char32_t ZeroWidthJoiner = 0x200D;
constexpr char32_t TextSelector = 0xFE0E;
constexpr char32_t EmojiSelector = 0xFE0F;
constexpr char32_t CombiningKeycap = 0x20E3;
constexpr char32_t BlackFlag = 0x1F3F4;
constexpr char32_t CancelTag = 0xE007F;

const UChar* icuText(QStringView text) {
    return reinterpret_cast<const UChar*>(text.data());
}

// The code point that begins at i (a lone surrogate is itself); 0 past the end.
char32_t pointAt(QStringView text, qsizetype i, qsizetype* length = nullptr) {
    if (i < 0 || i >= text.size())
        return 0;
    const QChar c = text.at(i);
    if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
        if (length)
            *length = 2;
        return QChar::surrogateToUcs4(c, text.at(i + 1));
    }
    if (length)
        *length = 1;
    return c.unicode();
}

// Where the code point that ends just before i begins; -1 at the start.
qsizetype startBefore(QStringView text, qsizetype i) {
    if (i <= 0)
        return -1;
    if (i >= 2 && text.at(i - 1).isLowSurrogate() && text.at(i - 2).isHighSurrogate())
        return i - 2;
    return i - 1;
}

qsizetype startAfter(QStringView text, qsizetype i) {
    qsizetype length = 1;
    pointAt(text, i, &length);
    return i + length;
}

bool has(char32_t c, UProperty property) {
    return c != 0 && u_hasBinaryProperty(UChar32(c), property);
}

bool isTag(char32_t c) {
    return c >= 0xE0020 && c <= 0xE007E;
}

bool isInvisible(char32_t c) {
    return has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_charType(UChar32(c)) == U_FORMAT_CHAR;
}

// The emoji a joiner follows: skin tones and a selector belong to it.
bool emojiBefore(QStringView text, qsizetype at) {
    qsizetype i = startBefore(text, at);
    if (pointAt(text, i) == EmojiSelector)
        i = startBefore(text, i);
    if (has(pointAt(text, i), UCHAR_EMOJI_MODIFIER))
        i = startBefore(text, i);
    return has(pointAt(text, i), UCHAR_EXTENDED_PICTOGRAPHIC);
}

// A joiner, selector or tag that is part of an emoji sequence.
bool holdsEmoji(QStringView text, qsizetype at) {
    const char32_t c = pointAt(text, at);
    const qsizetype next = startAfter(text, at);
    const char32_t after = pointAt(text, next);
    const char32_t before = pointAt(text, startBefore(text, at));
    if (c == ZeroWidthJoiner)
        return emojiBefore(text, at) && after >= 0x80 &&
               (has(after, UCHAR_EXTENDED_PICTOGRAPHIC) || has(after, UCHAR_EMOJI));
    if (c == TextSelector || c == EmojiSelector) {
        // A digit, '#' or '*' is an emoji only as a keycap.
        if (before < 0x80)
            return has(before, UCHAR_EMOJI) && after == CombiningKeycap;
        return has(before, UCHAR_EMOJI);
    }
    if (isTag(c) || c == CancelTag) {
        // A subdivision flag: the black flag, tags, the cancel tag.
        qsizetype first = at;
        for (qsizetype i = startBefore(text, at); isTag(pointAt(text, i)); i = startBefore(text, i))
            first = i;
        if (pointAt(text, startBefore(text, first)) != BlackFlag)
            return false;
        if (c == CancelTag)
            return first != at;
        qsizetype i = next;
        while (isTag(pointAt(text, i)))
            i = startAfter(text, i);
        return pointAt(text, i) == CancelTag;
    }
    return false;
}

// An ICU transformation of the text; the text itself where ICU fails.
template <typename Call> QString icuCall(const QString& text, Call call) {
    QString out(text.size() * 2 + 8, Qt::Uninitialized);
    UErrorCode status = U_ZERO_ERROR;
    int32_t length = call(icuText(text), int32_t(text.size()), reinterpret_cast<UChar*>(out.data()),
                          int32_t(out.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        status = U_ZERO_ERROR;
        out.resize(length);
        length = call(icuText(text), int32_t(text.size()), reinterpret_cast<UChar*>(out.data()),
                      int32_t(out.size()), &status);
    }
    if (U_FAILURE(status))
        return text;
    out.resize(length);
    return out;
}

struct SpoofClose {
    void operator()(USpoofChecker* checker) const { uspoof_close(checker); }
};

} // namespace

namespace NameKey {

bool hiddenAt(QStringView text, qsizetype at) {
    const char32_t c = pointAt(text, at);
    return c != 0 && isInvisible(c) && !holdsEmoji(text, at);
}

bool hasHidden(QStringView text) {
    for (qsizetype i = 0; i < text.size(); i = startAfter(text, i))
        if (hiddenAt(text, i))
            return true;
    return false;
}

QString of(QStringView nick) {
    // What shows nothing goes first, in an emoji sequence too: a family and
    // its members side by side are one name.
    QString seen;
    seen.reserve(nick.size());
    for (qsizetype i = 0; i < nick.size();) {
        qsizetype length = 1;
        if (!isInvisible(pointAt(nick, i, &length)))
            seen.append(nick.mid(i, length));
        i += length;
    }
    if (seen.isEmpty())
        return {};
    UErrorCode status = U_ZERO_ERROR;
    const UNormalizer2* fold = unorm2_getNFKCCasefoldInstance(&status);
    const std::unique_ptr<USpoofChecker, SpoofClose> checker(uspoof_open(&status));
    if (U_FAILURE(status)) {
        // ICU's data missing: Qt's forms are the nearest.
        return seen.normalized(QString::NormalizationForm_KC)
            .toUpper()
            .toCaseFolded()
            .normalized(QString::NormalizationForm_KC);
    }
    const auto skeleton = [&](const QString& text) {
        return icuCall(
            text, [&](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* error) {
                return uspoof_getSkeleton(checker.get(), 0, in, n, out, room, error);
            });
    };
    const auto folded = [&](const QString& text) {
        return icuCall(
            text, [&](const UChar* in, int32_t n, UChar* out, int32_t room, UErrorCode* error) {
                return unorm2_normalize(fold, in, n, out, room, error);
            });
    };
    // Look-alikes among capitals ("I" for "l", a Cyrillic "В" for "B") show in
    // a skeleton of capitals, those among small letters ("rn" for "m") in one
    // of small letters: both are taken, folded in between.
    return skeleton(folded(skeleton(seen.normalized(QString::NormalizationForm_KC).toUpper())));
}

bool same(QStringView a, QStringView b) {
    const QString key = of(a);
    return !key.isEmpty() && key == of(b);
}

} // namespace NameKey
