#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The wire protocol: a tag in square brackets, one blank, and a rest; file bytes
// travel raw after an accepted offer. Messages are bytes; text fields are
// encoded with TextCodec. File bytes are never decoded.
namespace Protocol {

inline constexpr char TagMessage[] = "[MESSAGE]";
inline constexpr char TagJoin[] = "[JOIN]";
inline constexpr char TagLeave[] = "[LEAVE]";
inline constexpr char TagErrNickInUse[] = "[ERR_NICKINUSE]";
inline constexpr char TagSendFile[] = "[SENDFILE]";
inline constexpr char TagSendFileYes[] = "[SENDFILE_Y]";
inline constexpr char TagSendFileNo[] = "[SENDFILE_N]";

enum class Tag { Message, Join, Leave, ErrNickInUse, SendFile, SendFileYes, SendFileNo, None };

// The known tags, in the order a received tag is compared with them.
// carriesText: the message tells something with a text of its own (a
// nickname, a file name), so it is bounded and never continued once acted on
// (see Receiver); a chat message's text may grow, an answer has none.
struct KnownTag {
    const char* text;
    Tag tag;
    bool carriesText = false;
};
inline constexpr KnownTag KnownTags[] = {
    {TagMessage, Tag::Message},         {TagJoin, Tag::Join, true},
    {TagLeave, Tag::Leave, true},       {TagErrNickInUse, Tag::ErrNickInUse, true},
    {TagSendFile, Tag::SendFile, true}, {TagSendFileYes, Tag::SendFileYes},
    {TagSendFileNo, Tag::SendFileNo},
};

// Building: each result is handed to the socket in one send, nothing appended.
// Text fields (nicknames, chat text, file names) are sent with any known tag
// in them marked (TagMark), and read back unmarked.
QByteArray join(const QString& nick);
QByteArray errNickInUse();
QByteArray message(const QString& nick, const QString& text);
QByteArray leave(const QString& nick);
QByteArray sendFile(qint64 byteCount, const QString& fileName);
QByteArray sendFileYes();
QByteArray sendFileNo();

// Splitting a chunk at its first blank. Without a blank, hasBlank is false, the
// tag is empty and the rest is the whole chunk.
struct Split {
    QByteArray tag;
    QByteArray rest;
    bool hasBlank = false;
};
Split split(const QByteArray& chunk);

// Whole-string, case-sensitive comparison with the known tags.
Tag classify(const QByteArray& tag);
QByteArray tagText(Tag tag); // "[MESSAGE]" etc.; empty for Tag::None

// A text field as it is sent (known tags in it marked, UTF-8): in "[JOIN] "
// after the blank, in "[MESSAGE] " before the ':'.
QByteArray textField(const QString& text);

// "[MESSAGE]" rest: nickname before the first ':', text after it.
struct Chat {
    QString nick;
    QString text;
    bool hasColon = false; // false: no ':' at all, nick holds the whole rest
};
Chat readMessage(const QByteArray& rest);

// "[JOIN]" and "[LEAVE]" rest: the whole rest is the nickname.
QString readNick(const QByteArray& rest);

// "[SENDFILE]" rest: the count before the first '_', the name after it.
struct Offer {
    QByteArray countText; // as received
    qint64 count = -1;    // -1 when countText is not a plain decimal that fits 63 bits
    QString name;
    bool hasUnderscore = false;
    bool valid() const { return hasUnderscore && count >= 0; }
};
Offer readSendFile(const QByteArray& rest);

// A plain decimal count: digits only, 1 to 19 of them, no sign or blank, fitting
// in 63 bits. Returns -1 otherwise.
qint64 parseCount(const QByteArray& text);

} // namespace Protocol
