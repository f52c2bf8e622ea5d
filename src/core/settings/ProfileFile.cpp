#include "core/settings/ProfileFile.h"

#include "core/platform/SafeFile.h"
#include "core/wire/TextCodec.h"

#include <algorithm>
#include <optional>

// One line of the file: its bytes without the line break, the break as it was
// found, and what the line is to us.
struct ProfileFile::Document::Line {
    enum class Kind { Other, Section, Key };
    QByteArray bytes;
    QByteArray end; // "\r\n", "\n" or "\r"; empty for a last line without one
    QString text;   // the bytes decoded, UTF-8 or else Windows-1252
    Kind kind = Kind::Other;
    QString name;      // the section's or key's name, blanks trimmed
    qsizetype eq = -1; // Key: the position of the first '=' in text
};

namespace {

using Line = ProfileFile::Document::Line;

const QByteArray Bom = QByteArrayLiteral("\xEF\xBB\xBF");
const QByteArray CrLf = QByteArrayLiteral("\r\n");

// The file as lines, and how to end a line we add: like most of its lines.
struct Profile {
    QByteArray bom;
    QList<Line> lines;
    QByteArray lineEnd = CrLf;
};

bool sameName(const QString& a, const QString& b) {
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

Line classify(QByteArray bytes, QByteArray end) {
    Line line;
    line.bytes = std::move(bytes);
    line.end = std::move(end);
    line.text = TextCodec::decode(line.bytes);
    const QString trimmed = line.text.trimmed();
    if (trimmed.startsWith(u'[')) {
        const qsizetype close = trimmed.lastIndexOf(u']');
        if (close > 0) {
            line.kind = Line::Kind::Section;
            line.name = trimmed.mid(1, close - 1).trimmed();
            return line;
        }
    }
    if (trimmed.isEmpty() || trimmed.startsWith(u';'))
        return line; // blank or comment
    const qsizetype eq = line.text.indexOf(u'=');
    if (eq < 0)
        return line;
    const QString name = line.text.left(eq).trimmed();
    if (name.isEmpty())
        return line;
    line.kind = Line::Kind::Key;
    line.name = name;
    line.eq = eq;
    return line;
}

// Splits the file's bytes into lines at CR LF, LF or a lone CR, keeping each
// break. Each line is decoded on its own (UTF-8 when valid, else Windows-1252),
// so a line added by hand in another encoding does not spoil the rest.
Profile parse(const QByteArray& bytes) {
    Profile profile;
    qsizetype start = 0;
    if (bytes.startsWith(Bom)) {
        profile.bom = Bom;
        start = Bom.size();
    }
    qsizetype crlf = 0;
    qsizetype lf = 0;
    qsizetype cr = 0;
    const qsizetype size = bytes.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        qsizetype next = end;
        if (end < size) {
            if (bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n') {
                next = end + 2;
                ++crlf;
            } else {
                next = end + 1;
                ++(bytes[end] == '\n' ? lf : cr);
            }
        }
        profile.lines.append(classify(bytes.mid(start, end - start), bytes.mid(end, next - end)));
        start = next;
    }
    // Ties, and a file without any line break, go to CR LF.
    if (lf > crlf && lf >= cr)
        profile.lineEnd = QByteArrayLiteral("\n");
    else if (cr > crlf && cr > lf)
        profile.lineEnd = QByteArrayLiteral("\r");
    return profile;
}

QByteArray bytesOf(const Profile& profile) {
    QByteArray bytes = profile.bom;
    for (const Line& line : profile.lines) {
        bytes += line.bytes;
        bytes += line.end;
    }
    return bytes;
}

QString valueOf(const Line& line) {
    QString value = line.text.mid(line.eq + 1).trimmed();
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == u'"' || first == u'\'') && value.back() == first)
            value = value.mid(1, value.size() - 2);
    }
    return value;
}

// The index of the first line of the given key within any section of that name.
std::optional<qsizetype> findKey(const QList<Line>& lines, const QString& section,
                                 const QString& key) {
    bool inSection = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const Line& line = lines[i];
        if (line.kind == Line::Kind::Section)
            inSection = sameName(line.name, section);
        else if (inSection && line.kind == Line::Kind::Key && sameName(line.name, key))
            return i;
    }
    return std::nullopt;
}

bool hasSection(const QList<Line>& lines, const QString& section) {
    return std::any_of(lines.begin(), lines.end(), [&](const Line& line) {
        return line.kind == Line::Kind::Section && sameName(line.name, section);
    });
}

// Where a new key of the section goes: after the last non-blank line of the
// section's first appearance. None when the file has no such section.
std::optional<qsizetype> insertionPoint(const QList<Line>& lines, const QString& section) {
    qsizetype i = 0;
    while (i < lines.size() &&
           !(lines[i].kind == Line::Kind::Section && sameName(lines[i].name, section)))
        ++i;
    if (i == lines.size())
        return std::nullopt;
    qsizetype lastFilled = i;
    for (++i; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i) {
        if (!lines[i].text.trimmed().isEmpty())
            lastFilled = i;
    }
    return lastFilled + 1;
}

// A line break inside a value would end its line early and turn the rest into
// a line of its own: each break (CR LF, CR or LF) becomes one blank.
QString oneLine(const QString& value) {
    QString text = value;
    text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    text.replace(u'\r', u' ');
    text.replace(u'\n', u' ');
    return text;
}

// Sets the key's line to the value. The bytes up to and including the '=' stay
// as they are, unless they are not UTF-8: then they are re-encoded, so that the
// line, with its new UTF-8 value, reads back as written.
void replaceValue(Line& line, const QString& value) {
    QByteArray head = line.bytes.left(line.bytes.indexOf('=') + 1);
    if (!TextCodec::isValidUtf8(head))
        head = TextCodec::encode(TextCodec::decode(head));
    line = classify(head + TextCodec::encode(value), line.end);
}

// Puts a line we add at the index; the line before it, when it was the file's
// last and had no line break, gets one.
void insertLine(Profile& profile, qsizetype at, const QString& text) {
    if (at > 0 && profile.lines[at - 1].end.isEmpty())
        profile.lines[at - 1].end = profile.lineEnd;
    profile.lines.insert(at, classify(TextCodec::encode(text), profile.lineEnd));
}

bool isControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b < 0x20 && b != '\t' && b != '\n' && b != '\r' && b != '\f' && b != 0x1A) || b == 0x7F;
}

} // namespace

namespace ProfileFile {

Document::Document() : m_lineEnd(CrLf) {}

Document::Document(const QByteArray& bytes) {
    Profile profile = parse(bytes);
    m_bom = std::move(profile.bom);
    m_lines = std::move(profile.lines);
    m_lineEnd = std::move(profile.lineEnd);
}

Document::~Document() = default;
Document::Document(const Document&) = default;
Document& Document::operator=(const Document&) = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

QString Document::value(const QString& section, const QString& key) const {
    const std::optional<qsizetype> at = findKey(m_lines, section, key);
    return at ? valueOf(m_lines[*at]) : QString();
}

void Document::set(const QString& section, const QString& key, const QString& rawValue) {
    Profile profile{m_bom, std::move(m_lines), m_lineEnd};
    const QString value = oneLine(rawValue);
    if (const std::optional<qsizetype> at = findKey(profile.lines, section, key)) {
        replaceValue(profile.lines[*at], value);
    } else {
        const QString line = key.trimmed() + u'=' + value;
        if (const std::optional<qsizetype> point = insertionPoint(profile.lines, section)) {
            insertLine(profile, *point, line);
        } else {
            insertLine(profile, profile.lines.size(), u'[' + section.trimmed() + u']');
            insertLine(profile, profile.lines.size(), line);
        }
    }
    m_lines = std::move(profile.lines);
}

QByteArray Document::bytes() const {
    return bytesOf(Profile{m_bom, m_lines, m_lineEnd});
}

bool Document::readable(const QString& section, QString* reason) const {
    auto fail = [reason](QString why) {
        if (reason)
            *reason = std::move(why);
        return false;
    };
    if (hasSection(m_lines, section))
        return true;
    const QByteArray bytes = this->bytes();
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return fail(QStringLiteral("it is written in UTF-16, not in UTF-8 or Windows-1252"));
    if (bytes.contains('\0'))
        return fail(QStringLiteral("it is not a text file (it holds NUL bytes)"));
    const qsizetype controls = std::count_if(bytes.begin(), bytes.end(), isControl);
    if (controls * 10 > bytes.size()) // more than one byte in ten
        return fail(QStringLiteral("it is not a text file (it holds binary data)"));

    bool anyFilled = false;
    for (const Line& line : m_lines) {
        const QString trimmed = line.text.trimmed();
        if (trimmed.isEmpty())
            continue;
        if (line.kind != Line::Kind::Other || trimmed.startsWith(u';') || trimmed.startsWith(u'#'))
            return true;
        anyFilled = true;
    }
    if (anyFilled)
        return fail(QStringLiteral("none of its lines is a [section] header, a key=value line "
                                   "or a comment"));
    return true;
}

Loaded load(const QString& path) {
    Loaded loaded;
    QByteArray bytes;
    switch (SafeFile::read(path, MaxBytes, &bytes, &loaded.reason)) {
    case SafeFile::Found::Missing:
        break;
    case SafeFile::Found::Read:
        loaded.exists = true;
        loaded.document = Document(bytes);
        break;
    case SafeFile::Found::Refused:
        loaded.exists = true;
        loaded.refused = true;
        loaded.reason.prepend(QStringLiteral("it "));
        break;
    }
    return loaded;
}

bool save(const QString& path, const Document& document, QString* error) {
    QString reason;
    if (SafeFile::write(path, document.bytes(), SafeFile::Access::Kept, &reason))
        return true;
    if (error)
        *error = QStringLiteral("it ") + reason;
    return false;
}

QString read(const QString& path, const QString& section, const QString& key) {
    return load(path).document.value(section, key);
}

bool write(const QString& path, const QString& section,
           const QList<QPair<QString, QString>>& keyValues, QString* error) {
    // An existing file we cannot read would lose its other lines: stop instead.
    Loaded loaded = load(path);
    if (loaded.refused) {
        if (error)
            *error = loaded.reason;
        return false;
    }
    for (const auto& [key, value] : keyValues)
        loaded.document.set(section, key, value);
    return save(path, loaded.document, error);
}

bool check(const QString& path, const QString& section, QString* reason) {
    const Loaded loaded = load(path);
    if (loaded.refused) {
        if (reason)
            *reason = loaded.reason;
        return false;
    }
    return loaded.document.readable(section, reason);
}

QString readFrom(const QByteArray& bytes, const QString& section, const QString& key) {
    return Document(bytes).value(section, key);
}

QByteArray written(const QByteArray& bytes, const QString& section,
                   const QList<QPair<QString, QString>>& keyValues) {
    Document document(bytes);
    for (const auto& [key, value] : keyValues)
        document.set(section, key, value);
    return document.bytes();
}

bool checkBytes(const QByteArray& bytes, const QString& section, QString* reason) {
    return Document(bytes).readable(section, reason);
}

} // namespace ProfileFile
