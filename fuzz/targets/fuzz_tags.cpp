// libFuzzer target over the plain wire's tags: building a line, splitting it
// at its blank, telling its tag and reading its rest.
//
// The input is read twice: whole, as a line received from a peer; and through
// FuzzedDataProvider, as the fields of lines this program builds.
//
// Properties:
// - a split gives back the line (tag, blank, rest) and never a tag with a blank;
//   the tag is known exactly when it is one of the known tags' texts;
// - what is read from a rest and sent again reads the same (nickname and text,
//   nickname, offer; a leading U+FEFF aside, see below), and an offer's count is a plain decimal of
//   at most 19 digits that fits 63 bits, as an independent reading of it says;
// - a line built from any fields holds no known tag with its blank but its
//   first (the peer's receiver takes it for one line), and reads back as the
//   fields it was built from (a nickname with ':' aside: the wire cannot say it;
//   and a field's leading U+FEFF is read as a byte order mark, and dropped).

#include "FuzzCheck.h"

#include "core/wire/Protocol.h"

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <fuzzer/FuzzedDataProvider.h>
#include <limits>
#include <string>

namespace {

using namespace Protocol;

// A field as the peer reads it: the text decoding takes a leading U+FEFF for a
// byte order mark.
QString asRead(const QString& field) {
    return field.startsWith(QChar(0xFEFF)) ? field.mid(1) : field;
}

// A plain decimal count as the wire allows it, read without the code under test.
qint64 countOf(const QByteArray& text) {
    if (text.isEmpty() || text.size() > 19)
        return -1;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return -1;
    }
    qint64 value = 0;
    const auto [end, ec] = std::from_chars(text.constData(), text.constData() + text.size(), value);
    return ec == std::errc() && end == text.constData() + text.size() ? value : -1;
}

// True when no known tag with its blank begins anywhere after the line's first byte.
bool onlyLeadingTag(const QByteArray& line) {
    for (const KnownTag& known : KnownTags) {
        if (line.indexOf(QByteArray(known.text) + ' ', 1) >= 0)
            return false;
    }
    return true;
}

void checkReceived(const QByteArray& line) {
    const Split split = Protocol::split(line);
    if (split.hasBlank) {
        FUZZ_CHECK(split.tag + ' ' + split.rest == line);
        FUZZ_CHECK(!split.tag.contains(' '));
    } else {
        FUZZ_CHECK(split.tag.isEmpty() && split.rest == line && !line.contains(' '));
    }
    bool known = false;
    for (const KnownTag& knownTag : KnownTags)
        known = known || split.tag == knownTag.text;
    const Tag tag = classify(split.tag);
    FUZZ_CHECK(known == (tag != Tag::None));
    FUZZ_CHECK(tag == Tag::None || tagText(tag) == split.tag);

    const QByteArray& rest = split.rest;
    const Chat chat = readMessage(rest);
    FUZZ_CHECK(chat.hasColon == rest.contains(':'));
    FUZZ_CHECK(!chat.nick.contains(u':'));
    if (chat.hasColon) {
        const Chat again = readMessage(Protocol::split(message(chat.nick, chat.text)).rest);
        FUZZ_CHECK(again.hasColon && again.nick == asRead(chat.nick) &&
                   again.text == asRead(chat.text));
    }
    const QString nick = readNick(rest);
    FUZZ_CHECK(readNick(Protocol::split(join(nick)).rest) == asRead(nick));

    const Offer offer = readSendFile(rest);
    FUZZ_CHECK(offer.hasUnderscore == rest.contains('_'));
    FUZZ_CHECK(offer.countText == (offer.hasUnderscore ? rest.left(rest.indexOf('_')) : rest));
    FUZZ_CHECK(offer.count == (offer.hasUnderscore ? countOf(offer.countText) : -1));
    if (offer.valid()) {
        const Offer again = readSendFile(Protocol::split(sendFile(offer.count, offer.name)).rest);
        FUZZ_CHECK(again.valid() && again.count == offer.count && again.name == asRead(offer.name));
    }
    FUZZ_CHECK(parseCount(rest) == countOf(rest));
}

// A line as this program sends it: its tag, one blank, and a rest with no other tag.
QByteArray restOf(const QByteArray& line, Tag tag) {
    const Split split = Protocol::split(line);
    FUZZ_CHECK(split.hasBlank && classify(split.tag) == tag);
    FUZZ_CHECK(onlyLeadingTag(line));
    return split.rest;
}

void checkBuilt(FuzzedDataProvider& fields) {
    const QString nick = QString::fromStdString(fields.ConsumeRandomLengthString(64));
    const QString text = QString::fromStdString(fields.ConsumeRandomLengthString(512));
    const qint64 count =
        fields.ConsumeIntegralInRange<qint64>(0, std::numeric_limits<qint64>::max());

    const Chat chat = readMessage(restOf(message(nick, text), Tag::Message));
    FUZZ_CHECK(chat.hasColon);
    if (!nick.contains(u':'))
        FUZZ_CHECK(chat.nick == asRead(nick) && chat.text == asRead(text));

    FUZZ_CHECK(readNick(restOf(join(nick), Tag::Join)) == asRead(nick));
    FUZZ_CHECK(readNick(restOf(leave(nick), Tag::Leave)) == asRead(nick));

    const Offer offer = readSendFile(restOf(sendFile(count, text), Tag::SendFile));
    FUZZ_CHECK(offer.valid() && offer.count == count && offer.name == asRead(text));
    FUZZ_CHECK(parseCount(QByteArray::number(count)) == count);

    FUZZ_CHECK(restOf(errNickInUse(), Tag::ErrNickInUse).isEmpty());
    FUZZ_CHECK(restOf(sendFileYes(), Tag::SendFileYes).isEmpty());
    FUZZ_CHECK(restOf(sendFileNo(), Tag::SendFileNo).isEmpty());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    checkReceived(QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    FuzzedDataProvider fields(data, size);
    checkBuilt(fields);
    return 0;
}
