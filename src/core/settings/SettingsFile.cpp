#include "core/settings/SettingsFile.h"

#include "core/platform/ProfileFile.h"

#include <QDir>
#include <QFileInfo>
#include <QList>
#include <QPair>
#include <QStandardPaths>

#include <algorithm>
#include <limits>

namespace {

struct Number {
    int value = 0;
    bool found = false; // at least one digit was read
    qsizetype end = 0;  // the position just after the number (or the blanks before it)
};

bool isBlank(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

bool isDigit(QChar c) {
    return c >= u'0' && c <= u'9';
}

// The decimal number at the start of the text, after blanks: an optional sign,
// digits, and an optional point with more digits. Rounded to the nearest whole
// number, halves to even; a number beyond the int range is clamped to it.
Number leadingNumber(const QString& text) {
    constexpr qint64 cap = qint64(std::numeric_limits<int>::max()) + 2; // saturates above
    Number number;
    qsizetype i = 0;
    const qsizetype n = text.size();
    while (i < n && isBlank(text[i]))
        ++i;
    number.end = i;
    bool negative = false;
    if (i < n && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    qint64 whole = 0;
    for (; i < n && isDigit(text[i]); ++i) {
        number.found = true;
        whole = std::min(cap, whole * 10 + (text[i].unicode() - u'0'));
    }
    // The fraction decides the rounding: its first digit, and whether anything
    // but zeros follows it.
    int firstFraction = -1;
    bool restNonZero = false;
    if (i < n && text[i] == u'.') {
        qsizetype j = i + 1;
        for (; j < n && isDigit(text[j]); ++j) {
            const int digit = text[j].unicode() - u'0';
            if (firstFraction < 0)
                firstFraction = digit;
            else if (digit != 0)
                restNonZero = true;
        }
        if (j > i + 1) {
            number.found = true;
            i = j;
        } else if (number.found) {
            i = j; // "12." is a number; a lone "." is not
        }
    }
    if (!number.found)
        return number;
    number.end = i;
    const bool up = firstFraction > 5 || (firstFraction == 5 && (restNonZero || whole % 2 == 1));
    if (up && whole < cap)
        ++whole;
    qint64 value = negative ? -whole : whole;
    value =
        std::clamp<qint64>(value, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
    number.value = int(value);
    return number;
}

// A folder we may create files in. QFileInfo asks the system (access()), so a
// read-only mount and access lists count, not only the permission bits.
bool canWriteIn(const QString& folder) {
    const QFileInfo info(folder);
    return info.isDir() && info.isWritable();
}

} // namespace

namespace SettingsFile {

QString folderFor(const QString& programFolder) {
    if (!programFolder.isEmpty() && canWriteIn(programFolder))
        return programFolder;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    if (config.isEmpty())
        return programFolder; // nowhere better: a save reports the failure
    QDir().mkpath(config);
    return config;
}

QString pathIn(const QString& folder) {
    return folder + u'/' + QLatin1StringView(FileName);
}

QString ReadSetting(const QString& section, const QString& key, const QString& path) {
    return ProfileFile::read(path, section, key);
}

bool check(const QString& path, QString* reason) {
    return ProfileFile::check(path, QLatin1StringView(Section), reason);
}

bool save(const QString& path, const Values& values, QString* error) {
    auto flag = [](bool on) {
        return on ? QStringLiteral("1") : QStringLiteral("0");
    };
    const QList<QPair<QString, QString>> keyValues = {
        {QLatin1StringView(KeyNickName), values.nickName},
        {QLatin1StringView(KeyEmail), values.email},
        {QLatin1StringView(KeyTTSVoice), values.ttsVoice},
        {QLatin1StringView(KeyTTSSpeed), QString::number(values.ttsSpeed)},
        {QLatin1StringView(KeyMsgAlert), flag(values.msgAlert)},
        {QLatin1StringView(KeyTTSOn), flag(values.ttsOn)},
        {QLatin1StringView(KeyWaveFile), values.waveFile},
    };
    QString reason;
    if (ProfileFile::write(path, QLatin1StringView(Section), keyValues, &reason))
        return true;
    if (error)
        *error = QStringLiteral("Could not save the settings to %1: %2")
                     .arg(QDir::toNativeSeparators(path), reason);
    return false;
}

int asNumber(const QString& text) {
    return leadingNumber(text).value;
}

int speedFrom(const QString& text) {
    // The whole text must be one number ("110.4" rounds to 110; "110 km" is no speed).
    const Number number = leadingNumber(text);
    if (!number.found)
        return NormalSpeed;
    for (qsizetype i = number.end; i < text.size(); ++i) {
        if (!isBlank(text[i]))
            return NormalSpeed;
    }
    if (number.value < MinSpeed || number.value > MaxSpeed)
        return NormalSpeed;
    return number.value;
}

} // namespace SettingsFile
