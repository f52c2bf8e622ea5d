/*
 * Builds messages as bytes and takes received ones apart. When building, field marks and then
 * encodes each text, and tagged sets the tag in front. When reading, split cuts off the tag,
 * classify identifies it, and readMessage, readNick or readSendFile takes the rest, cutting the
 * bytes before readField decodes each field by itself.
 */
#include "core/wire/Protocol.h"

#include "core/wire/TagMark.h"
#include "core/wire/TextCodec.h"

#include <limits>

namespace Protocol {

namespace {

QByteArray tagged(const char* tag, const QByteArray& rest = {}) {
    QByteArray out(tag);
    out.reserve(out.size() + 1 + rest.size());
    // Added even when rest is empty, because split recognises a tag only by the blank after it;
    // without one, classify would get an empty tag and return Tag::None.
    out.append(' ');
    out.append(rest);
    return out;
}

// A text field as sent: a known tag typed into it is marked, so that it
// stays text.
QByteArray field(const QString& text) {
    return TextCodec::encode(TagMark::mark(text));
}

QString readField(const QByteArray& bytes) {
    return TagMark::unmark(TextCodec::decode(bytes));
}

} // namespace

QByteArray textField(const QString& text) {
    return field(text);
}

QByteArray join(const QString& nick) {
    return tagged(TagJoin, field(nick));
}

QByteArray errNickInUse() {
    return tagged(TagErrNickInUse);
}

QByteArray message(const QString& nick, const QString& text) {
    // readMessage cuts at the first ':', so text may hold colons but nick must not: "a:b" with
    // "hi" reads back as "a" and "b:hi".
    return tagged(TagMessage, field(nick) + ':' + field(text));
}

QByteArray leave(const QString& nick) {
    return tagged(TagLeave, field(nick));
}

QByteArray sendFile(qint64 byteCount, const QString& fileName) {
    return tagged(TagSendFile, QByteArray::number(byteCount) + '_' + field(fileName));
}

QByteArray sendFileYes() {
    return tagged(TagSendFileYes);
}

QByteArray sendFileNo() {
    return tagged(TagSendFileNo);
}

Split split(const QByteArray& chunk) {
    const qsizetype blank = chunk.indexOf(' ');
    if (blank < 0)
        return {QByteArray(), chunk, false};
    return {chunk.left(blank), chunk.mid(blank + 1), true};
}

Tag classify(const QByteArray& tag) {
    for (const KnownTag& known : KnownTags) {
        if (tag == known.text)
            return known.tag;
    }
    return Tag::None;
}

QByteArray tagText(Tag tag) {
    for (const KnownTag& known : KnownTags) {
        if (known.tag == tag)
            return known.text;
    }
    return {};
}

Chat readMessage(const QByteArray& rest) {
    const qsizetype colon = rest.indexOf(':');
    if (colon < 0)
        return {readField(rest), QString(), false};
    return {readField(rest.left(colon)), readField(rest.mid(colon + 1)), true};
}

QString readNick(const QByteArray& rest) {
    return readField(rest);
}

qint64 parseCount(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 19)
        return -1;
    qint64 value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
        const int digit = c - '0';
        // Tested before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a final 7 gives exactly the maximum and passes, while a final 8
        // lowers the limit to 922337203685477579 and is refused.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return -1;
        value = value * 10 + digit;
    }
    return value;
}

Offer readSendFile(const QByteArray& rest) {
    Offer offer;
    const qsizetype underscore = rest.indexOf('_');
    if (underscore < 0) {
        // count stays -1 here, so valid() is false.
        offer.countText = rest;
        return offer;
    }
    offer.hasUnderscore = true;
    offer.countText = rest.left(underscore);
    offer.count = parseCount(offer.countText);
    offer.name = readField(rest.mid(underscore + 1));
    return offer;
}

} // namespace Protocol
