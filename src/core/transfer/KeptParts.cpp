#include "core/transfer/KeptParts.h"

#include "core/platform/PrivateFile.h"
#include "core/platform/SystemCalls.h"
#include "core/transfer/TransferText.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using SystemCalls::fail;
using SystemCalls::shown;

// A record is a few short lines; anything larger is not one of ours.
constexpr qsizetype MaxRecordBytes = 8 * 1024;
// The longest name a record keeps, in UTF-8 bytes (percent-encoded it is at
// most three times as long, well inside MaxRecordBytes).
constexpr qsizetype MaxNameBytes = 1024;
// Four random 32-bit words make 16 bytes, which is 32 hex digits; create() and this length must
// change together.
constexpr qsizetype IdDigits = 32;
// A record written more than this far ahead of now was not written by a
// sound clock: it would never age out.
constexpr qint64 MaxAheadSeconds = 24 * 60 * 60;

const QString PartSuffix = QStringLiteral(".part");
const QString RecordSuffix = QStringLiteral(".record");

// True for empty text as well, so callers test the length themselves.
bool isLowerHex(QStringView text) {
    return std::all_of(text.begin(), text.end(), [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
    });
}

// Also the guard for paths: an id that passes holds no slash and no dot, so joined to the folder
// it cannot lead out of it.
bool isId(QStringView id) {
    return id.size() == IdDigits && isLowerHex(id);
}

// Lower-case hex of exactly bytes bytes; empty when text is not that.
QByteArray fromHex(QStringView text, qsizetype bytes) {
    // QByteArray::fromHex skips characters that are not hex instead of failing, so the text is
    // checked before it is converted. Empty can stand for failure because callers ask for 32 or 16
    // bytes, never 0.
    if (text.size() != 2 * bytes || !isLowerHex(text))
        return {};
    return QByteArray::fromHex(text.toLatin1());
}

// A count in plain decimal digits (no sign, no blank), 0 or more, as large as
// a qint64 holds (any size an offer may give); -1 when it is not one.
qint64 count(QStringView text) {
    if (text.isEmpty() || text.size() > 19)
        return -1;
    qint64 n = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return -1;
        const int digit = c.unicode() - u'0';
        if (n > (std::numeric_limits<qint64>::max() - digit) / 10)
            return -1;
        n = n * 10 + digit;
    }
    return n;
}

// Whether a name may be kept: what offeredName() gives (no control or format
// character), not empty, no path, not too long.
bool isSoundName(const QString& name) {
    // size() counts UTF-16 units, and a name never has fewer UTF-8 bytes than units, so this turns
    // away very long names before any conversion.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(u'\\') || name.size() > MaxNameBytes)
        return false;
    // The exact limit, in bytes: 600 letters "é" pass the test above but take 1200 bytes and are
    // refused here. A name that offeredName() would change is refused, not silently altered, so
    // what is kept equals what a later offer is compared with.
    return name.toUtf8().size() <= MaxNameBytes && TransferText::offeredName(name) == name;
}

// The change to UTC makes the text end in "Z", which parseRecord() insists on. The milliseconds
// keep parts written within the same second in order.
QString timeText(const QDateTime& when) {
    return when.toUTC().toString(Qt::ISODateWithMs);
}

// Each value is written in a form that cannot hold a newline (percent-encoding, digits, hex, ISO
// time), so one value can never run into the next line. An empty digest gives a bare "digest=",
// which parseRecord() takes only when held is 0.
QByteArray recordText(const KeptParts::Part& part) {
    QByteArray text;
    text += "name=" + part.name.toUtf8().toPercentEncoding() + '\n';
    text += "size=" + QByteArray::number(part.size) + '\n';
    text += "peer=" + part.peer.toHex() + '\n';
    text += "held=" + QByteArray::number(part.held) + '\n';
    text += "digest=" + part.digest.toHex() + '\n';
    text += "when=" + timeText(part.when).toUtf8() + '\n';
    if (!part.hashState.isEmpty())
        text += "state=" + part.hashState.toHex() + '\n';
    return text;
}

// The part a record describes, or nothing when it breaks a rule.
std::optional<KeptParts::Part> parseRecord(const QString& id, const QByteArray& bytes) {
    // Stateless makes a sequence cut off at the end of the bytes an error; otherwise the decoder
    // would wait for the rest of it in another call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder does its work when its result becomes a QString, so the type is spelled out
    // here: hasError() means something only after that.
    const QString text = utf8(bytes);
    if (utf8.hasError())
        return std::nullopt;
    QHash<QString, QString> values;
    const QStringList lines = text.split(u'\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line.isEmpty() && i == lines.size() - 1)
            break; // the newline that ends the last line
        const qsizetype eq = line.indexOf(u'=');
        // Refuses a line without "=" and one with an empty key. A blank line anywhere but at the
        // end fails here too, as indexOf gives -1.
        if (eq <= 0)
            return std::nullopt;
        const QString key = line.left(eq);
        // A repeated key breaks the whole record, so there is never a choice to make between two
        // values.
        if (values.contains(key))
            return std::nullopt;
        values.insert(key, line.mid(eq + 1));
    }
    // Every key of ours, once each; a key a later version adds is let be.
    static const char* const keys[] = {"name", "size", "peer", "held", "digest", "when"};
    // "state" is not among these keys, because a part can be continued without it.
    for (const char* key : keys) {
        if (!values.contains(QLatin1String(key)))
            return std::nullopt;
    }

    KeptParts::Part part;
    part.id = id;
    const QString encoded = values.value(QStringLiteral("name"));
    // Percent-encoding leaves only these: anything else is not ours.
    for (const QChar c : encoded) {
        // Only 0x21 to 0x7e pass, so the toLatin1() below loses nothing.
        if (c.unicode() > 0x7e || c.unicode() <= 0x20)
            return std::nullopt;
    }
    const QByteArray nameBytes = QByteArray::fromPercentEncoding(encoded.toLatin1());
    QStringDecoder nameUtf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    part.name = nameUtf8(nameBytes);
    // The name is judged after decoding, since escapes can hide what the raw text does not show:
    // "a%2Fb" becomes "a/b" and is refused for its slash.
    if (nameUtf8.hasError() || !isSoundName(part.name))
        return std::nullopt;
    part.size = count(values.value(QStringLiteral("size")));
    part.held = count(values.value(QStringLiteral("held")));
    // count() gives -1 for bad text, so this catches unreadable numbers as well as more bytes held
    // than the file has.
    if (part.size < 0 || part.held < 0 || part.held > part.size)
        return std::nullopt;
    part.peer = fromHex(values.value(QStringLiteral("peer")), KeptParts::PeerBytes);
    if (part.peer.isEmpty())
        return std::nullopt;
    const QString digest = values.value(QStringLiteral("digest"));
    if (!digest.isEmpty()) {
        part.digest = fromHex(digest, KeptParts::DigestBytes);
        if (part.digest.isEmpty())
            return std::nullopt;
    } else if (part.held > 0) {
        return std::nullopt; // bytes held without their digest
    }
    // A state that cannot be read is only a state less: the held bytes are
    // then read again when the part continues.
    const QString state = values.value(QStringLiteral("state"));
    if (!state.isEmpty() && state.size() <= 2 * KeptParts::MaxHashStateBytes &&
        state.size() % 2 == 0)
        part.hashState = QByteArray::fromHex(state.toLatin1());
    const QString when = values.value(QStringLiteral("when"));
    part.when = QDateTime::fromString(when, Qt::ISODateWithMs);
    // A time without "Z" is read as local time, which would shift the part's age by the zone's
    // offset, so only UTC is taken.
    if (!part.when.isValid() || part.when.timeSpec() != Qt::UTC)
        return std::nullopt;
    return part;
}

// lstat: false when there is no such entry (or it cannot be looked at).
bool entryStat(const QString& path, struct stat* st) {
    // lstat looks at a link itself, not at what it points to, so isOwnRegularFile() then refuses
    // links. st is filled only when this returns true.
    return ::lstat(QFile::encodeName(path).constData(), st) == 0;
}

bool isOwnRegularFile(const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// A file already gone counts as removed, so a removal that stopped halfway can simply be run
// again.
bool removeEntry(const QString& path, QString* error = nullptr) {
    if (::unlink(QFile::encodeName(path).constData()) == 0 || errno == ENOENT)
        return true;
    return fail(
        error,
        QStringLiteral("%1 cannot be removed: %2").arg(shown(path), SystemCalls::reason(errno)));
}

// The names are gathered in full before they are returned, so callers can remove files while they
// walk the list. A folder that cannot be read gives the same empty list as an empty one.
QStringList entriesOf(const QString& folder) {
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = QFile::decodeName(entry->d_name);
        if (name != u"." && name != u"..")
            names.append(name);
    }
    ::closedir(dir);
    names.sort();
    return names;
}

// Whether a name is one this store gives its files: "<id>.part",
// "<id>.record", or a record's temporary name while it is replaced
// (".<id>.record.XXXXXX", see PrivateFile::write).
enum class Name { Part, Record, Temporary, Other };
// Sets id only when the result is not Other. The exact lengths are tested first: 37 characters for
// a part, 39 for a record, and 1 + 32 + 7 + 7 = 47 for a temporary name, where the last 7 are a
// dot and six characters that are not checked.
Name kindOf(const QString& name, QString* id) {
    if (name.size() == IdDigits + PartSuffix.size() && name.endsWith(PartSuffix) &&
        isId(QStringView(name).left(IdDigits))) {
        *id = name.left(IdDigits);
        return Name::Part;
    }
    if (name.size() == IdDigits + RecordSuffix.size() && name.endsWith(RecordSuffix) &&
        isId(QStringView(name).left(IdDigits))) {
        *id = name.left(IdDigits);
        return Name::Record;
    }
    if (name.size() == 1 + IdDigits + RecordSuffix.size() + 7 && name.startsWith(u'.') &&
        isId(QStringView(name).mid(1, IdDigits)) &&
        QStringView(name).mid(1 + IdDigits, RecordSuffix.size() + 1) == RecordSuffix + u'.') {
        *id = name.mid(1, IdDigits);
        return Name::Temporary;
    }
    return Name::Other;
}

} // namespace

KeptParts::KeptParts(QString folder, Now now) : m_folder(std::move(folder)), m_now(std::move(now)) {
    // An empty function is replaced here, so the other methods can call m_now without testing it.
    if (!m_now)
        m_now = [] {
            return QDateTime::currentDateTimeUtc();
        };
}

bool KeptParts::open(QString* error) {
    // Cleared first, so that opening again and failing leaves the store closed instead of still
    // open from before.
    m_open = false;
    if (m_folder.isEmpty())
        return fail(error, QStringLiteral("No folder was given for the kept parts of files"));
    const QByteArray path = QFile::encodeName(m_folder);
    struct stat st {};
    if (::lstat(path.constData(), &st) != 0) {
        if (errno != ENOENT)
            return fail(error, QStringLiteral("The folder %1 cannot be opened: %2")
                                   .arg(shown(m_folder), SystemCalls::reason(errno)));
        const QString parent = QFileInfo(m_folder).absolutePath();
        // mkpath makes only the parents. The folder itself is left to mkdir, which gives it its
        // private mode from the start.
        if (!QDir().mkpath(parent))
            return fail(error, QStringLiteral("The folder %1 cannot be made").arg(shown(parent)));
        // EEXIST is let through because another process may have made the folder since the first
        // lstat. The lstat after it then reads what is really there, and the tests below judge it
        // like any folder that existed before.
        if (::mkdir(path.constData(), S_IRWXU) != 0 && errno != EEXIST)
            return fail(error, QStringLiteral("The folder %1 cannot be made: %2")
                                   .arg(shown(m_folder), SystemCalls::reason(errno)));
        if (::lstat(path.constData(), &st) != 0)
            return fail(error, QStringLiteral("The folder %1 cannot be opened: %2")
                                   .arg(shown(m_folder), SystemCalls::reason(errno)));
    }
    if (S_ISLNK(st.st_mode))
        return fail(error,
                    QStringLiteral("%1 is a link, not a folder of its own").arg(shown(m_folder)));
    if (!S_ISDIR(st.st_mode))
        return fail(error, QStringLiteral("%1 is not a folder").arg(shown(m_folder)));
    if (st.st_uid != ::geteuid())
        return fail(error,
                    QStringLiteral("The folder %1 belongs to another user").arg(shown(m_folder)));
    // The mask takes in the set-id and sticky bits, so 0755 and 02700 are both set to 0700. chmod
    // follows links, so this has to come after the link test.
    if ((st.st_mode & 07777) != S_IRWXU && ::chmod(path.constData(), S_IRWXU) != 0)
        return fail(error, QStringLiteral("The folder %1 cannot be made private: %2")
                               .arg(shown(m_folder), SystemCalls::reason(errno)));
    // Set before the clean-up, because prune() and list() return at once while the store is not
    // open.
    m_open = true;
    tidy();
    prune();
    return true;
}

// Does not check the id. Callers pass one that went through isId() or that create() has just made.
QString KeptParts::pathOf(const QString& id, const QString& suffix) const {
    return m_folder + u'/' + id + suffix;
}

// Judges the record first and then the bytes file against it; the first rule broken ends it with
// nothing. It changes no file, except to take back access that others have to the bytes file. Age
// is left to prune().
std::optional<KeptParts::Part> KeptParts::read(const QString& id) const {
    if (!isId(id))
        return std::nullopt;
    const QString recordPath = pathOf(id, RecordSuffix);
    struct stat st {};
    if (!entryStat(recordPath, &st) || !isOwnRegularFile(st) || st.st_size > MaxRecordBytes)
        return std::nullopt;
    QByteArray bytes;
    PrivateFile::Found found;
    if (!PrivateFile::read(recordPath, MaxRecordBytes, &bytes, &found) || !found.exists)
        return std::nullopt;
    std::optional<Part> part = parseRecord(id, bytes);
    if (!part)
        return std::nullopt;
    // A stamp slightly ahead is let be, as clocks get corrected. One that is nearly a day ahead
    // makes its part last almost 8 days from now instead of 7.
    if (part->when > m_now().addSecs(MaxAheadSeconds))
        return std::nullopt;
    // The bytes: a file of ours holding at least what the record says, and
    // never more than the whole file.
    const QString bytesPath = pathOf(id, PartSuffix);
    // With held 4096 and size 10000, a file of 4096 to 10000 bytes passes. More than held is
    // normal, since bytes may be written after the last record; trim() cuts them off before the
    // receive goes on.
    if (!entryStat(bytesPath, &st) || !isOwnRegularFile(st) || st.st_size < part->held ||
        st.st_size > part->size)
        return std::nullopt;
    if ((st.st_mode & 077) != 0 && ::chmod(QFile::encodeName(bytesPath).constData(), 0600) != 0)
        return std::nullopt;
    return part;
}

void KeptParts::tidy() {
    const QStringList names = entriesOf(m_folder);
    QSet<QString> sound;
    for (const QString& name : names) {
        QString id;
        const Name kind = kindOf(name, &id);
        if (kind == Name::Other)
            continue; // not a name of ours: left as it is
        const QString path = m_folder + u'/' + name;
        if (kind == Name::Temporary) {
            removeEntry(path);
            continue;
        }
        // A record is judged with its part; its part is judged by its record.
        if (sound.contains(id))
            continue;
        // A part that can never be continued (nothing held: a receive ended
        // before its first record said more, or all of it held) goes too.
        if (const std::optional<Part> part = read(id);
            part && part->held > 0 && part->held < part->size) {
            sound.insert(id);
            continue;
        }
        // Links and other users' files go too: removing a name never touches
        // what a link points at.
        removeEntry(pathOf(id, PartSuffix));
        removeEntry(pathOf(id, RecordSuffix));
    }
}

QList<KeptParts::Part> KeptParts::list() const {
    QList<Part> parts;
    if (!m_open)
        return parts;
    // Going by records alone gives each pair once.
    for (const QString& name : entriesOf(m_folder)) {
        QString id;
        if (kindOf(name, &id) != Name::Record)
            continue;
        if (std::optional<Part> part = read(id))
            parts.append(std::move(*part));
    }
    // Equal times are ordered by id, so the order is the same at each call. prune() and find()
    // both depend on newest first.
    std::sort(parts.begin(), parts.end(), [](const Part& a, const Part& b) {
        return a.when != b.when ? a.when > b.when : a.id < b.id;
    });
    return parts;
}

std::optional<KeptParts::Part> KeptParts::find(const QString& name, qint64 size,
                                               const QByteArray& peer) const {
    for (const Part& part : list()) {
        // The bounds on held match what the sending side accepts: OutgoingTransfer::resumeAsked()
        // ends the connection when asked to continue from 0 or less, or from the file's size or
        // beyond.
        if (part.name == name && part.size == size && part.peer == peer && part.held > 0 &&
            part.held < part.size)
            return part;
    }
    return std::nullopt;
}

// Empty when the id is not sound, so callers must test the result before opening it.
QString KeptParts::partPath(const Part& part) const {
    return isId(part.id) ? pathOf(part.id, PartSuffix) : QString();
}

// Makes the bytes file first and the record second. If the program stops between the two, a part
// without a record is left, which tidy() removes at the next open().
bool KeptParts::create(const QString& name, qint64 size, const QByteArray& peer, Part* part,
                       QString* error) {
    if (!m_open)
        return fail(error, QStringLiteral("The folder of kept parts is not open"));
    if (!isSoundName(name))
        return fail(error,
                    QStringLiteral("A part of \"%1\" cannot be kept: the name is empty, too long "
                                   "or holds a path or characters not drawn as themselves")
                        .arg(TransferText::shownName(name)));
    if (size < 0)
        return fail(error, QStringLiteral("A part of \"%1\" cannot be kept: its size (%2) is "
                                          "negative")
                               .arg(name)
                               .arg(size));
    if (peer.size() != PeerBytes)
        return fail(error, QStringLiteral("A part of \"%1\" cannot be kept: the sender is not "
                                          "known by its key")
                               .arg(name));
    Part made;
    QString bytesPath;
    int fd = -1;
    // A clash of 128 random bits does not happen; O_EXCL makes sure of it.
    for (int attempt = 0; attempt < 4 && fd < 0; ++attempt) {
        quint32 words[4];
        QRandomGenerator::system()->fillRange(words);
        // toHex() gives lower-case digits, the only ones isId() accepts.
        made.id = QString::fromLatin1(
            QByteArray(reinterpret_cast<const char*>(words), sizeof(words)).toHex());
        bytesPath = pathOf(made.id, PartSuffix);
        // O_EXCL makes the open fail if the name is taken, even by a link, so an existing file is
        // never reused. Only that failure is worth another id; other errors would come again.
        fd = ::open(QFile::encodeName(bytesPath).constData(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
        if (fd < 0 && errno != EEXIST)
            break;
    }
    if (fd < 0)
        return fail(error, QStringLiteral("A part of \"%1\" cannot be kept: %2")
                               .arg(name, SystemCalls::reason(errno)));
    // The umask can only take bits away; 0600 is set again in case it took the user's own.
    const bool privateMode = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
    // Taken before close(), which may change errno.
    const int code = errno;
    ::close(fd);
    if (!privateMode) {
        removeEntry(bytesPath);
        return fail(error, QStringLiteral("A part of \"%1\" cannot be kept: %2")
                               .arg(name, SystemCalls::reason(code)));
    }
    made.name = name;
    made.size = size;
    made.peer = peer;
    made.when = m_now().toUTC();
    // When the record cannot be written, the empty bytes file goes too, so a failed create()
    // leaves no half of a pair.
    if (!PrivateFile::write(pathOf(made.id, RecordSuffix), recordText(made), error)) {
        removeEntry(bytesPath);
        return false;
    }
    if (part)
        *part = made;
    // The new part is the newest: only others make room for it.
    prune();
    return true;
}

// The caller must have written the held bytes to the file already. Their number is not compared
// with the file's length here, and a record that claims more than the file holds makes read()
// refuse the pair, which the next open() then removes.
bool KeptParts::update(Part* part, qint64 held, const QByteArray& digest, QString* error,
                       const QByteArray& hashState) {
    if (!m_open)
        return fail(error, QStringLiteral("The folder of kept parts is not open"));
    if (!isId(part->id))
        return fail(error, QStringLiteral("\"%1\" is not the name of a kept part").arg(part->id));
    if (held < 0 || held > part->size)
        return fail(error, QStringLiteral("The kept part of \"%1\" cannot hold %2 bytes: the "
                                          "file has %3")
                               .arg(part->name)
                               .arg(held)
                               .arg(part->size));
    // Only a part with nothing held may lack a digest, the same rule parseRecord() applies when
    // the record is read back.
    if (digest.size() != DigestBytes && !(held == 0 && digest.isEmpty()))
        return fail(error, QStringLiteral("The kept part of \"%1\" cannot be recorded without "
                                          "the digest of its bytes")
                               .arg(part->name));
    struct stat st {};
    if (!entryStat(pathOf(part->id, PartSuffix), &st) || !isOwnRegularFile(st))
        return fail(error, QStringLiteral("The kept part of \"%1\" is gone from %2")
                               .arg(part->name, shown(m_folder)));
    Part next = *part;
    next.held = held;
    next.digest = digest;
    // A state that is too long is dropped, not refused, as it only saves reading the held bytes
    // again. The limit also keeps the record readable: 2048 bytes are 4096 hex digits, and with
    // the longest name (3072 characters encoded) and the other lines that comes to under 7400
    // bytes, within MaxRecordBytes.
    next.hashState = hashState.size() <= MaxHashStateBytes ? hashState : QByteArray();
    next.when = m_now().toUTC();
    // The caller's part is changed only after the record is written, so on failure it still agrees
    // with the disk.
    if (!PrivateFile::write(pathOf(part->id, RecordSuffix), recordText(next), error))
        return false;
    *part = next;
    return true;
}

// Brings the file back to the point its record describes, so that new bytes follow exactly those
// the digest covers. With held 5000, a file of 5600 bytes is cut to 5000, one of 5000 is left
// alone and one of 4900 is an error.
bool KeptParts::trim(const Part& part, QString* error) {
    if (!isId(part.id))
        return fail(error, QStringLiteral("\"%1\" is not the name of a kept part").arg(part.id));
    const QString path = pathOf(part.id, PartSuffix);
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return fail(
            error,
            QStringLiteral("%1 cannot be opened: %2").arg(shown(path), SystemCalls::reason(errno)));
    struct stat st {};
    bool ok = false;
    // Asks the open descriptor, not the path, so the file examined is the one that is cut. Each
    // failure leaves ok false and still reaches the close below.
    if (::fstat(fd, &st) != 0) {
        fail(error,
             QStringLiteral("%1 cannot be read: %2").arg(shown(path), SystemCalls::reason(errno)));
    } else if (!S_ISREG(st.st_mode)) {
        fail(error, QStringLiteral("%1 is not a regular file").arg(shown(path)));
    } else if (st.st_size < part.held) {
        fail(error, QStringLiteral("%1 is shorter than its record says: %2 bytes, %3 expected")
                        .arg(shown(path))
                        .arg(qint64(st.st_size))
                        .arg(part.held));
    } else if (st.st_size > part.held && ::ftruncate(fd, off_t(part.held)) != 0) {
        fail(error, QStringLiteral("%1 cannot be cut short: %2")
                        .arg(shown(path), SystemCalls::reason(errno)));
    } else {
        ok = true;
    }
    ::close(fd);
    return ok;
}

bool KeptParts::discard(const QString& id, QString* error) {
    if (!isId(id))
        return fail(error, QStringLiteral("\"%1\" is not the name of a kept part").arg(id));
    // The record first: a part without its record is never taken for one.
    return removeEntry(pathOf(id, RecordSuffix), error) &&
           removeEntry(pathOf(id, PartSuffix), error);
}

// Walks the list from newest to oldest, so the places go to the newest parts and the rest are
// dropped whatever their age.
int KeptParts::prune() {
    if (!m_open)
        return 0;
    const QDateTime oldest = m_now().toUTC().addDays(-MaxAgeDays);
    int removed = 0;
    int kept = 0;
    for (const Part& part : list()) {
        // A part exactly MaxAgeDays old is still kept. With 70 parts, none too old, the first 64
        // stay and the last 6 are removed.
        if (part.when >= oldest && kept < MaxParts) {
            ++kept;
            continue;
        }
        // A part that cannot be removed is not counted, and the walk goes on with the others.
        if (discard(part.id))
            ++removed;
    }
    return removed;
}

// SHA-256 gives 32 bytes, the PeerBytes that create() and parseRecord() require. The bytes are
// hashed as given, so one key must come in the same encoding each time for find() to match it.
QByteArray KeptParts::peerOf(const QByteArray& publicKeyDer) {
    return QCryptographicHash::hash(publicKeyDer, QCryptographicHash::Sha256);
}

QByteArray KeptParts::recordText(const Part& part) {
    return ::recordText(part);
}

std::optional<KeptParts::Part> KeptParts::parseRecord(const QString& id, const QByteArray& bytes) {
    return ::parseRecord(id, bytes);
}

bool KeptParts::isSoundName(const QString& name) {
    return ::isSoundName(name);
}
