#include "core/wire/TagMark.h"

#include "core/wire/Protocol.h"

namespace {

constexpr char16_t kNoBreakSpace = 0x00A0;

// The length of the known tag text ("[LEAVE]", without its blank) at pos, or 0.
qsizetype tagTextAt(const QString& text, qsizetype pos) {
    if (text.at(pos) != u'[')
        return 0;
    for (const Protocol::KnownTag& known : Protocol::KnownTags) {
        const QLatin1StringView tag(known.text);
        if (QStringView(text).mid(pos).startsWith(tag))
            return tag.size();
    }
    return 0;
}

// True when the text from pos to its end is the beginning of a known tag text.
bool tagBeginsAt(const QString& text, qsizetype pos) {
    const QStringView rest = QStringView(text).mid(pos);
    for (const Protocol::KnownTag& known : Protocol::KnownTags) {
        const QLatin1StringView tag(known.text);
        if (rest.size() < tag.size() && tag.startsWith(rest))
            return true;
    }
    return false;
}

qsizetype noBreakRun(const QString& text, qsizetype from) {
    qsizetype end = from;
    while (end < text.size() && text.at(end) == QChar(kNoBreakSpace))
        ++end;
    return end - from;
}

} // namespace

namespace TagMark {

QString mark(const QString& typed) {
    if (!typed.contains(u'['))
        return typed;
    QString out;
    out.reserve(typed.size() + 8);
    qsizetype i = 0;
    while (i < typed.size()) {
        const qsizetype tag = tagTextAt(typed, i);
        if (tag == 0) {
            out.append(typed.at(i++));
            continue;
        }
        out.append(QStringView(typed).mid(i, tag));
        i += tag;
        const bool blank = i < typed.size() && typed.at(i) == u' ';
        const qsizetype k = noBreakRun(typed, blank ? i + 1 : i);
        if (!blank && k == 0)
            continue;
        out.append(QString(2 * k + (blank ? 1 : 0), QChar(kNoBreakSpace)));
        i += k + (blank ? 1 : 0);
    }
    return out;
}

QString unmark(const QString& received) {
    if (!received.contains(QChar(kNoBreakSpace)))
        return received;
    QString out;
    out.reserve(received.size());
    qsizetype i = 0;
    while (i < received.size()) {
        const qsizetype tag = tagTextAt(received, i);
        if (tag == 0) {
            out.append(received.at(i++));
            continue;
        }
        out.append(QStringView(received).mid(i, tag));
        i += tag;
        const qsizetype n = noBreakRun(received, i);
        if (n % 2 == 1)
            out.append(u' ');
        out.append(QString(n / 2, QChar(kNoBreakSpace)));
        i += n;
    }
    return out;
}

qsizetype settledUpTo(const QString& text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1) == QChar(kNoBreakSpace))
        --end;
    // A known tag just before the run (or at the very end): what follows it decides.
    for (qsizetype start = std::max<qsizetype>(0, end - 16); start < end; ++start) {
        if (tagTextAt(text, start) == end - start)
            return start;
    }
    if (end < text.size())
        return text.size(); // no-break spaces after no tag are plain text
    // The beginning of a tag at the very end.
    for (qsizetype start = std::max<qsizetype>(0, end - 16); start < end; ++start) {
        if (text.at(start) == u'[' && tagBeginsAt(text, start))
            return start;
    }
    return text.size();
}

} // namespace TagMark
