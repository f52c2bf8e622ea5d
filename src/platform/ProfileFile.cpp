#include "platform/ProfileFile.h"

#include "conversation/TextCodec.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <optional>

namespace {

// One line of the file, without its line break, and what it is to us.
struct Line {
    enum class Kind { Other, Section, Key };
    QString text;
    Kind kind = Kind::Other;
    QString name;      // the section's or key's name, blanks trimmed
    qsizetype eq = -1; // Key: the position of the first '='
};

bool sameName(const QString& a, const QString& b) {
    return a.trimmed().compare(b.trimmed(), Qt::CaseInsensitive) == 0;
}

Line classify(const QString& text) {
    Line line;
    line.text = text;
    const QString trimmed = text.trimmed();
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
    const qsizetype eq = text.indexOf(u'=');
    if (eq < 0)
        return line;
    const QString name = text.left(eq).trimmed();
    if (name.isEmpty())
        return line;
    line.kind = Line::Kind::Key;
    line.name = name;
    line.eq = eq;
    return line;
}

// Splits the file's bytes into lines at CR LF, LF or a lone CR. Each line is
// decoded on its own (UTF-8 when valid, else Windows-1252), so a line added by
// hand in another encoding does not spoil the rest of the file.
QList<Line> parse(QByteArray bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);
    QList<Line> lines;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        lines.append(classify(TextCodec::decode(bytes.mid(start, end - start))));
        if (end < size && bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    return lines;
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

} // namespace

namespace ProfileFile {

QString read(const QString& path, const QString& section, const QString& key) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QList<Line> lines = parse(file.readAll());
    const std::optional<qsizetype> at = findKey(lines, section, key);
    return at ? valueOf(lines[*at]) : QString();
}

bool write(const QString& path, const QString& section,
           const QList<QPair<QString, QString>>& keyValues, QString* error) {
    auto fail = [error](const QString& reason) {
        if (error)
            *error = reason;
        return false;
    };

    QList<Line> lines;
    if (QFileInfo::exists(path)) {
        // An existing file we cannot read would lose its other lines: stop instead.
        QFile old(path);
        if (!old.open(QIODevice::ReadOnly))
            return fail(old.errorString());
        lines = parse(old.readAll());
    }

    for (const auto& [key, rawValue] : keyValues) {
        const QString value = oneLine(rawValue);
        if (const std::optional<qsizetype> at = findKey(lines, section, key)) {
            Line& line = lines[*at];
            line.text = line.text.left(line.eq + 1) + value;
            continue;
        }
        Line line = classify(key.trimmed() + u'=' + value);
        if (const std::optional<qsizetype> at = insertionPoint(lines, section)) {
            lines.insert(*at, line);
        } else {
            lines.append(classify(u'[' + section.trimmed() + u']'));
            lines.append(line);
        }
    }

    QByteArray bytes;
    for (const Line& line : std::as_const(lines)) {
        bytes += TextCodec::encode(line.text);
        bytes += "\r\n";
    }

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return fail(reason);
    }
    if (!file.commit())
        return fail(file.errorString());
    return true;
}

} // namespace ProfileFile
