/*
 * Keeps a table of verified key fingerprints by nickname and mirrors it in a text file. load()
 * fills the table, and state() answers from it without touching the disk. A mark or a forget goes
 * through change(), which reads the file again, edits that copy, writes it and only then puts it
 * in place of the table. A failed read or parse ends the call before the write, so a file that
 * does not parse is not replaced.
 */
#include "core/crypto/VerifiedPeers.h"

#include "core/platform/PrivateFile.h"
#include "core/platform/SystemCalls.h"
#include "core/wire/NameKey.h"

#include <QCryptographicHash>
#include <QDir>
#include <QList>
#include <QStringDecoder>

#include <algorithm>

namespace {

using SystemCalls::fail;

constexpr qsizetype MaxFileBytes = 4 * 1024 * 1024;
const QByteArray Header = QByteArrayLiteral("[VerifiedPeers]");
const QByteArray Comment = QByteArrayLiteral(
    "; Korvel Chat: peers whose safety code was compared and found equal.\n"
    "; One line a peer: nickname (UTF-8, percent-encoded) = SHA-256 of the key.\n");

bool isHexDigits(const QByteArray& text, qsizetype count) {
    return text.size() == count && std::all_of(text.begin(), text.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The stored form of a nickname decoded; false when it is not one we write.
bool decodeNick(const QByteArray& stored, QString* nick) {
    if (stored.isEmpty())
        return false;
    for (qsizetype i = 0; i < stored.size(); ++i) {
        const char c = stored[i];
        const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                                (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' ||
                                c == '~';
        if (unreserved)
            continue;
        // The length is tested before the two digits are read, so an escape cut short is refused:
        // in "a%4" the size is 3, i is 1 and i + 2 reaches 3.
        if (c != '%' || i + 2 >= stored.size() || !isHex(stored[i + 1]) || !isHex(stored[i + 2]))
            return false;
        i += 2;
    }
    const QByteArray utf8 = QByteArray::fromPercentEncoding(stored);
    // Stateless makes a sequence that ends too early an error instead of keeping it for a next
    // call, so "%C3" alone is refused.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(utf8);
    if (decoder.hasError() || text.isEmpty())
        return false;
    *nick = text;
    return true;
}

} // namespace

VerifiedPeers::VerifiedPeers(const QString& path) : m_path(path) {}

QByteArray VerifiedPeers::fingerprint(const QByteArray& publicKeyDer) {
    return QCryptographicHash::hash(publicKeyDer, QCryptographicHash::Sha256).toHex();
}

// Levels case and compatibility forms but not look-alike letters of other scripts: "BOB" and "bob"
// share a spelling, while a Cyrillic "о" keeps its own. It is normalized again at the end because
// changing case can undo the first normalization.
QString VerifiedPeers::spelling(const QString& nick) {
    // Upper case first for the full mappings ("ß" is "SS", then "ss"), which
    // simple case folding lacks.
    return nick.normalized(QString::NormalizationForm_KC)
        .toUpper()
        .toCaseFolded()
        .normalized(QString::NormalizationForm_KC);
}

bool VerifiedPeers::load(QString* error) {
    // Emptied first, so after a failed read state() answers Unknown for everyone.
    m_entries.clear();
    m_exposed = false;
    QByteArray bytes;
    PrivateFile::Found found;
    if (!PrivateFile::read(m_path, MaxFileBytes, &bytes, &found, error))
        return false;
    Entries entries;
    if (found.exists && !parse(bytes, &entries, error))
        return false;
    m_entries = std::move(entries);
    m_exposed = found.exposed;
    return true;
}

VerifiedPeers::State VerifiedPeers::state(const QString& nick,
                                          const QByteArray& publicKeyDer) const {
    const QString key = NameKey::of(nick);
    const auto found = m_entries.constFind(key);
    if (key.isEmpty() || found == m_entries.constEnd() || found->isEmpty())
        return State::Unknown;
    const QList<Entry>& alike = *found;
    const QByteArray print = fingerprint(publicKeyDer);
    // A lone entry answers for each spelling that shares its NameKey; spelling matters only among
    // several.
    if (alike.size() == 1)
        return alike.first().fingerprint == print ? State::Verified : State::Changed;
    // Look-alikes an older file holds: only the one spelt so is this name.
    const QString spelt = spelling(nick);
    for (const Entry& entry : alike)
        if (spelling(entry.nick) == spelt)
            return entry.fingerprint == print ? State::Verified : State::Changed;
    // None is spelt this way, yet the name resembles verified ones, so the answer is not Unknown,
    // even if the key matches one of them.
    return State::Changed;
}

bool VerifiedPeers::mark(const QString& nick, const QByteArray& publicKeyDer, QString* error) {
    // Must be caught here: SHA-256 of no bytes still gives 64 digits, which change() would store
    // like any other fingerprint.
    if (publicKeyDer.isEmpty())
        return fail(error, QStringLiteral("There is no key to mark as verified"));
    return change(nick, fingerprint(publicKeyDer), error);
}

bool VerifiedPeers::forget(const QString& nick, QString* error) {
    return change(nick, QByteArray(), error);
}

bool VerifiedPeers::change(const QString& nick, const QByteArray& fingerprint, QString* error) {
    const QString key = NameKey::of(nick);
    if (key.isEmpty())
        return fail(error, QStringLiteral("A peer without a nickname cannot be remembered"));
    QByteArray bytes;
    PrivateFile::Found found;
    if (!PrivateFile::read(m_path, MaxFileBytes, &bytes, &found, error))
        return false;
    Entries entries;
    if (found.exists && !parse(bytes, &entries, error))
        return false;
    // In place of every look-alike.
    if (fingerprint.isEmpty())
        entries.remove(key);
    else
        entries.insert(key, {Entry{nick, fingerprint}});
    // Written before the table is replaced, so when the write fails state() still answers as
    // before.
    if (!PrivateFile::write(m_path, serialize(entries), error))
        return false;
    m_entries = std::move(entries);
    return true;
}

// On failure entries may hold the lines read so far; both callers pass a local table and discard
// it.
bool VerifiedPeers::parse(const QByteArray& bytes, Entries* entries, QString* error) const {
    const QString file = QDir::toNativeSeparators(m_path);
    const auto damaged = [&](qsizetype line, const QString& why) {
        return fail(error,
                    QStringLiteral("%1 is damaged: line %2 %3").arg(file).arg(line).arg(why));
    };
    if (bytes.contains('\0'))
        return fail(error, QStringLiteral("%1 is damaged: it is not a text file").arg(file));
    const QList<QByteArray> lines = bytes.split('\n');
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        const QByteArray trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(';'))
            continue;
        if (trimmed == Header) {
            if (inSection)
                return damaged(i + 1, QStringLiteral("repeats the section's header"));
            inSection = true;
            continue;
        }
        if (!inSection)
            return damaged(i + 1, QStringLiteral("comes before the [VerifiedPeers] header"));
        // The first '=' is the separator, since one inside a nickname is stored as %3D:
        // "a%3Db=..." splits after "a%3Db".
        const qsizetype eq = trimmed.indexOf('=');
        if (eq < 0)
            return damaged(i + 1, QStringLiteral("is not of the form nickname=fingerprint"));
        QString nick;
        if (!decodeNick(trimmed.left(eq).trimmed(), &nick))
            return damaged(i + 1, QStringLiteral("holds a nickname that is not encoded as this "
                                                 "program writes them"));
        const QByteArray print = trimmed.mid(eq + 1).trimmed().toLower();
        if (!isHexDigits(print, 64))
            return damaged(i + 1, QStringLiteral("holds a fingerprint that is not 64 "
                                                 "hexadecimal digits"));
        QList<Entry>& alike = (*entries)[NameKey::of(nick)];
        const QString spelt = spelling(nick);
        // Only an equal spelling is a duplicate: "bob" with "BOB" is refused, but "bob" with a
        // Cyrillic look-alike is kept.
        if (std::any_of(alike.cbegin(), alike.cend(),
                        [&](const Entry& entry) { return spelling(entry.nick) == spelt; }))
            return damaged(i + 1, QStringLiteral("names a peer a second time"));
        alike.append(Entry{nick, print});
    }
    // A file of nothing but blank lines and comments gets here without a header and holds nobody.
    return true;
}

QByteArray VerifiedPeers::serialize(const Entries& entries) const {
    // Sorted, so the file reads the same after each write.
    QList<QByteArray> lines;
    for (const QList<Entry>& alike : entries)
        for (const Entry& entry : alike)
            lines.append(entry.nick.toUtf8().toPercentEncoding() + '=' + entry.fingerprint + '\n');
    // QHash has no fixed order. The sort compares encoded bytes, so "Zed" comes before "bob".
    std::sort(lines.begin(), lines.end());
    // Only these fixed comment lines are written; others found in the file are skipped by parse()
    // and lost here.
    QByteArray bytes = Comment + Header + '\n';
    for (const QByteArray& line : lines)
        bytes += line;
    return bytes;
}
