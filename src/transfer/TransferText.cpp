/*
 * Builds the strings a file transfer shows or names files with: names taken from a path or an
 * offer, progress figures, questions and error texts. Names pass through a chain: the part after
 * the last separator, control characters out, then a cut by characters and a cut by encoded bytes,
 * while text meant for display takes a shorter route without the byte limit. Figures are formatted
 * in the caller's locale without grouping. The functions keep no state, so they can be called in
 * any order.
 */
#include "transfer/TransferText.h"

#include <QFile>

namespace TransferText {

namespace {

constexpr int kMaxNameLength = 200;
// File systems limit a name to 255 bytes as stored (UTF-8 here), and a safe
// save adds a few characters of its own for a temporary name beside it.
constexpr qsizetype kMaxStoredNameBytes = 200;

// True for C0 controls, DEL and the C1 range, so CR, LF and tab count as controls too.
bool isControl(QChar c) {
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

QString withoutControls(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        if (!isControl(c))
            out.append(c);
    }
    return out;
}

// Shortens a name to at most max characters, keeping a short ending such as ".txt".
QString shortened(const QString& name, int max) {
    if (name.size() <= max)
        return name;
    const qsizetype dot = name.lastIndexOf(u'.');
    const qsizetype endingLength = dot > 0 ? name.size() - dot : 0;
    // The ending counts towards max: 300 letters plus ".txt" at max 200 keep 196 letters and the 4
    // of the ending. An ending over 16 characters, or a dot in first place, earns no such care and
    // the name is simply cut. Each max passed in must stay above 16, or the length given to left()
    // could turn negative.
    if (endingLength > 0 && endingLength <= 16)
        return name.left(max - endingLength) + name.mid(dot);
    return name.left(max);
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
    // Encoded in full once; the loop then subtracts what each dropped character took. In UTF-8,
    // 120 two-byte letters plus ".txt" make 244 bytes, so 22 letters go and 200 bytes are left.
    qsizetype bytes = QFile::encodeName(stem + ending).size();
    while (!stem.isEmpty() && bytes > kMaxStoredNameBytes) {
        // Drop one character: both halves of a surrogate pair go together.
        const qsizetype cut = stem.size() >= 2 && stem.back().isLowSurrogate() ? 2 : 1;
        // Measured before chop(), while the character is still there to encode.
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
    // Thousands of bytes per second: 1500000 bytes in 2000 ms give 750.0. With no time elapsed the
    // result is 0.0 instead of a division by zero.
    const double kilobytes = seconds > 0 ? double(n) / seconds / 1000.0 : 0.0;
    return plain(locale).toString(kilobytes, 'f', 1);
}

} // namespace

QString ExtractFileName(const QString& strPath) {
    // Without a separator both searches give -1 and the path comes back whole; a path that ends in
    // one gives an empty string.
    const qsizetype cut = std::max(strPath.lastIndexOf(u'\\'), strPath.lastIndexOf(u'/'));
    return cut < 0 ? strPath : strPath.mid(cut + 1);
}

QString safeFileName(const QString& offered) {
    qsizetype cut = -1;
    // Both slashes and the colon count on whatever system this runs, since the name may come from
    // another one: "C:\docs\a.txt" gives "a.txt".
    for (const char16_t separator : {u'\\', u'/', u':'})
        cut = std::max(cut, offered.lastIndexOf(QChar(separator)));
    // Controls go before the trim and the checks below, so that a ".." with a control character
    // inside is still recognised.
    QString name = withoutControls(offered.mid(cut + 1)).trimmed();
    if (name.isEmpty() || name == u"." || name == u"..")
        return QString::fromLatin1(FallbackName);
    return fittingFileSystem(shortened(name, kMaxNameLength));
}

QString shownName(const QString& offered) {
    return shortened(withoutControls(offered), 260);
}

QString confirmSend(const QString& name, qint64 size) {
    // The name is joined with +, not passed to arg(), so a "%1" inside it stays as it is.
    return name + QStringLiteral(" (%1 bytes)").arg(size) +
           QStringLiteral("\r\nBegin the file transfer?");
}

QString offerQuestion(const QString& name, qint64 size) {
    return QStringLiteral("The remote computer wishes to send you this file:\r\n") + name +
           QStringLiteral(" (%1 bytes)").arg(size) + QStringLiteral("\r\n\r\nRecieve this file? ");
}

QString percent(qint64 n, qint64 size, const QLocale& locale) {
    // An empty file counts as complete, 100.0, which also avoids dividing by zero.
    const double value = size > 0 ? double(n) * 100.0 / double(size) : 100.0;
    QString text = plain(locale).toString(value, 'f', 1);
    // At least two figures before the separator: 5 gives "05.0".
    const QString digits = text.left(text.size() - 2);
    if (digits.size() < 2)
        text.prepend(locale.zeroDigit());
    return text;
}

QString received(qint64 n, qint64 size, qint64 elapsedMs, const QLocale& locale) {
    return QStringLiteral("Received %1 bytes (%2%) - %3 kbps")
        .arg(n)
        .arg(percent(n, size, locale), rate(n, elapsedMs, locale));
}

QString sent(qint64 n, qint64 size, qint64 elapsedMs, const QLocale& locale) {
    return QStringLiteral("Sent %1 bytes (%2%) - %3 kbps")
        .arg(n)
        .arg(percent(n, size, locale), rate(n, elapsedMs, locale));
}

QString interrupted(qint64 n, qint64 size) {
    return QStringLiteral("Transfer interrupted after %1 of %2 bytes").arg(n).arg(size);
}

QString cannotOpen(const QString& path, const QString& reason) {
    // Both values go in through one arg() call: chained calls would replace a "%2" that occurs in
    // the path.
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
    // The text is quoted without its CR and LF and at no more than 40 characters.
    return QStringLiteral("\r\n*** Refused a file offer with an invalid size \"%1\"")
        .arg(shortened(withoutControls(countText), 40));
}

QString savedTo(const QString& path) {
    return QStringLiteral("\r\n*** Saved the received file as %1").arg(path);
}

} // namespace TransferText
