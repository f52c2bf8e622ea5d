#include "core/transfer/TransferText.h"

#include <algorithm>

#include <QFile>

namespace TransferText {

namespace {

constexpr int kMaxNameLength = 200;
// File systems limit a name to 255 bytes as stored (UTF-8 here), and a safe
// save adds a few characters of its own for a temporary name beside it.
constexpr qsizetype kMaxStoredNameBytes = 200;

// Whether a character is not drawn as itself: a control character, a line or
// paragraph separator, or a format character (Unicode's Cf). The format
// characters hold the direction marks, embeddings, overrides and isolates
// (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), which reorder what
// is shown, and the zero-width space, joiners, word joiner, byte order mark,
// soft hyphen and tag characters, which show nothing: with any of them a name
// can read otherwise than it is, its ending among it.
bool isHidden(char32_t u) {
    switch (QChar::category(u)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString withoutHidden(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        // Characters beyond the first plane (the tag characters among them)
        // are two halves of a surrogate pair.
        const bool pair =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate();
        const qsizetype length = pair ? 2 : 1;
        const char32_t u = pair ? QChar::surrogateToUcs4(text.at(i), text.at(i + 1))
                                : char32_t(text.at(i).unicode());
        if (!isHidden(u))
            out.append(QStringView(text).mid(i, length));
        i += length;
    }
    return out;
}

// The first n units of text, one fewer where the cut would part a surrogate pair.
QString leftWhole(const QString& text, qsizetype n) {
    if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n);
}

// Shortens a name to at most max characters, keeping a short ending such as ".txt".
QString shortened(const QString& name, int max) {
    if (name.size() <= max)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype endingLength = dot > 0 ? name.size() - dot : 0;
    if (endingLength > 0 && endingLength <= 16)
        return leftWhole(name, max - endingLength) + name.mid(dot);
    return leftWhole(name, max);
}

// The stem of a name cut short, whole characters only, until the name with
// its ending fits the file system.
QString fittingFileSystem(const QString& name) {
    if (QFile::encodeName(name).size() <= kMaxStoredNameBytes)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype endingLength = dot > 0 ? name.size() - dot : 0;
    const QString ending = endingLength > 0 && endingLength <= 16 ? name.mid(dot) : QString();
    QString stem = name.left(name.size() - ending.size());
    qsizetype bytes = QFile::encodeName(stem + ending).size();
    while (!stem.isEmpty() && bytes > kMaxStoredNameBytes) {
        // Drop one character: both halves of a surrogate pair go together.
        const qsizetype cut = stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1;
        bytes -= QFile::encodeName(stem.right(cut)).size();
        stem.chop(cut);
    }
    return stem + ending;
}

// Figures without group separators, with the locale's decimal separator.
QLocale plain(QLocale locale) {
    locale.setNumberOptions(locale.numberOptions() | QLocale::OmitGroupSeparator);
    return locale;
}

QString rate(qint64 n, qint64 elapsedMs, const QLocale& locale) {
    const double seconds = double(elapsedMs) / 1000.0;
    const double kilobytes = seconds > 0 ? double(n) / seconds / 1000.0 : 0.0;
    return plain(locale).toString(kilobytes, 'f', 1);
}

} // namespace

QString ExtractFileName(const QString& strPath) {
    const qsizetype cut = std::max(strPath.lastIndexOf(u'\\'), strPath.lastIndexOf(u'/'));
    return cut < 0 ? strPath : strPath.mid(cut + 1);
}

QString offeredName(const QString& offered) {
    return withoutHidden(offered);
}

QString safeFileName(const QString& offered) {
    const QString whole = offeredName(offered);
    qsizetype cut = -1;
    for (const char16_t separator : {u'\\', u'/', u':'})
        cut = std::max(cut, whole.lastIndexOf(QChar(separator)));
    QString name = whole.mid(cut + 1).trimmed();
    if (name.isEmpty() || name == u"." || name == u"..")
        return QString::fromLatin1(FallbackName);
    return fittingFileSystem(shortened(name, kMaxNameLength));
}

QString shownName(const QString& offered) {
    return shortened(offeredName(offered), 260);
}

QString confirmSend(const QString& name, qint64 size) {
    return name + QStringLiteral(" (%1 bytes)").arg(size) +
           QStringLiteral("\r\nBegin the file transfer?");
}

QString offerQuestion(const QString& name, qint64 size) {
    return QStringLiteral("The remote computer wishes to send you this file:\r\n") + name +
           QStringLiteral(" (%1 bytes)").arg(size) + QStringLiteral("\r\n\r\nRecieve this file? ");
}

QString percent(qint64 n, qint64 size, const QLocale& locale) {
    const double value = size > 0 ? double(n) * 100.0 / double(size) : 100.0;
    QString text = plain(locale).toString(value, 'f', 1);
    // At least two figures before the separator: 5 gives "05.0".
    const QString digits = text.left(text.size() - 2);
    if (digits.size() < 2)
        text.prepend(locale.zeroDigit());
    return text;
}

QString received(qint64 n, qint64 size, qint64 elapsedMs, const QLocale& locale, qint64 since) {
    return QStringLiteral("Received %1 bytes (%2%) - %3 kbps")
        .arg(n)
        .arg(percent(n, size, locale), rate(std::max<qint64>(n - since, 0), elapsedMs, locale));
}

QString sent(qint64 n, qint64 size, qint64 elapsedMs, const QLocale& locale, qint64 since) {
    return QStringLiteral("Sent %1 bytes (%2%) - %3 kbps")
        .arg(n)
        .arg(percent(n, size, locale), rate(std::max<qint64>(n - since, 0), elapsedMs, locale));
}

namespace {
QString dataSize(qint64 bytes, const QLocale& locale) {
    return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}
} // namespace

QString resumeQuestion(const QString& name, qint64 size, qint64 held, const QLocale& locale) {
    return QStringLiteral("The remote computer wishes to send you this file:\r\n") + name +
           QStringLiteral(" (%1 bytes)").arg(size) +
           QStringLiteral("\r\n\r\nPart of it was received before: continue from %1 of %2?")
               .arg(dataSize(held, locale), dataSize(size, locale));
}

QString keptForLater(const QString& name, qint64 held, qint64 size, const QLocale& locale) {
    return QStringLiteral("The %1 received of %2 are kept: if %3 is offered again, it "
                          "continues from there.")
        .arg(dataSize(held, locale), dataSize(size, locale), shownName(name));
}

QString keptDoesNotMatch(const QString& name) {
    return QStringLiteral("The part kept of %1 does not match the file offered: it is received "
                          "again from the start.")
        .arg(shownName(name));
}

QString heldDoesNotMatch(const QString& name) {
    return QStringLiteral("The part the other side holds of %1 does not match this file: it is "
                          "sent again from the start.")
        .arg(shownName(name));
}

QString checkFailed(const QString& name) {
    return QStringLiteral("The received file %1 is not the file that was sent (its check does "
                          "not match): it was not saved.")
        .arg(shownName(name));
}

QString interrupted(qint64 n, qint64 size) {
    return QStringLiteral("Transfer interrupted after %1 of %2 bytes").arg(n).arg(size);
}

QString cannotOpen(const QString& path, const QString& reason) {
    return QStringLiteral("Cannot open the file \"%1\": %2").arg(path, reason);
}

QString cannotRead(const QString& path, const QString& reason) {
    return QStringLiteral("The file \"%1\" could not be read: %2. The transfer was stopped.")
        .arg(path, reason);
}

QString cannotStore(const QString& reason) {
    return QStringLiteral("The received file could not be stored: %1").arg(reason);
}

QString cannotSave(const QString& path, const QString& reason) {
    return QStringLiteral("The file could not be saved as \"%1\": %2\r\nChoose another place.")
        .arg(path, reason);
}

QString invalidOffer(const QString& countText) {
    return QStringLiteral("Refused a file offer with an invalid size \"%1\"")
        .arg(shortened(withoutHidden(countText), 40));
}

QString queueProgress(int position, int count, qint64 handled, qint64 total,
                      const QLocale& locale) {
    const auto size = [&locale](qint64 bytes) {
        return locale.formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
    };
    return QStringLiteral("File %1 of %2, %3 of %4")
        .arg(position)
        .arg(count)
        .arg(size(handled), size(total));
}

QString cancelled(const QString& name) {
    return QStringLiteral("Sending %1 was cancelled; the connection was ended.")
        .arg(shownName(name));
}

QString queueLeft(int count) {
    return count == 1
               ? QStringLiteral("1 file waiting to be sent was not sent: the connection ended.")
               : QStringLiteral("%1 files waiting to be sent were not sent: the connection "
                                "ended.")
                     .arg(count);
}

QString refusedQueued(const QString& name) {
    return QStringLiteral("The other side refused %1.").arg(shownName(name));
}

} // namespace TransferText
