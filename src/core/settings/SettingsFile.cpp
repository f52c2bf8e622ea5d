#include "core/settings/SettingsFile.h"

#include "core/platform/Log.h"
#include "core/platform/ProfileFile.h"
#include "core/settings/Options.h"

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

QString ReadSetting(const QString& path, const QString& section, const QString& key) {
    return ProfileFile::read(path, section, key);
}

bool check(const QString& path, QString* reason) {
    return ProfileFile::check(path, QLatin1StringView(Section), reason);
}

bool save(const QString& path, const Options& options, QString* error) {
    auto flag = [](bool on) {
        return on ? QStringLiteral("1") : QStringLiteral("0");
    };
    QList<QPair<QString, QString>> keyValues = {
        {QLatin1StringView(KeyNickName), options.nickName},
        {QLatin1StringView(KeyEmail), options.email},
        {QLatin1StringView(KeyTTSVoice), options.ttsVoice},
        {QLatin1StringView(KeyTTSSpeed), QString::number(options.ttsSpeed)},
        {QLatin1StringView(KeyMsgAlert), flag(options.msgAlert)},
        {QLatin1StringView(KeyTTSOn), flag(options.ttsOn)},
        {QLatin1StringView(KeyWaveFile), options.waveFile},
        {QLatin1StringView(KeyAnnounce), flag(options.announce)},
    };
    // The speech keys added later: written when they differ from their default
    // or the file has a value for them, so an older copy's file stays as it was.
    const auto later = [&](const char* key, const QString& value, bool isDefault) {
        if (!isDefault ||
            !ReadSetting(path, QLatin1StringView(Section), QLatin1StringView(key)).isEmpty())
            keyValues.append({QLatin1StringView(key), value});
    };
    later(KeyTTSSayWho, flag(options.ttsSayWho), !options.ttsSayWho);
    later(KeyTTSStatus, flag(options.ttsStatus), !options.ttsStatus);
    later(KeyTTSSystem, flag(options.ttsSystem), !options.ttsSystem);
    later(KeyTTSDevice, options.ttsDevice, options.ttsDevice.isEmpty());
    later(KeyEncrypt, flag(options.encrypt), options.encrypt);
    later(KeyEncryptedOnly, flag(options.encryptedOnly), !options.encryptedOnly);
    const QString shown = QDir::toNativeSeparators(path);
    QString reason;
    if (ProfileFile::write(path, QLatin1StringView(Section), keyValues, &reason)) {
        qCDebug(lcSettings, "save %s: written", qUtf8Printable(shown));
        return true;
    }
    qCDebug(lcSettings, "save %s failed: %s", qUtf8Printable(shown), qUtf8Printable(reason));
    if (error)
        *error = QStringLiteral("Could not save the settings to %1: %2").arg(shown, reason);
    return false;
}

bool storeEncrypt(const QString& path, bool on, QString* error) {
    QString reason;
    const bool written = ProfileFile::write(
        path, QLatin1StringView(Section),
        {{QLatin1StringView(KeyEncrypt), on ? QStringLiteral("1") : QStringLiteral("0")}}, &reason);
    qCDebug(lcSettings, "save %s (%s): %s", qUtf8Printable(QDir::toNativeSeparators(path)),
            KeyEncrypt, written ? "written" : qUtf8Printable(reason));
    if (!written && error)
        *error = reason;
    return written;
}

int asNumber(const QString& text) {
    return leadingNumber(text).value;
}

int speedFrom(const QString& text) {
    // The whole text must be one number ("110.4" rounds to 110; "110 km" is no speed).
    constexpr int normal = SpeechSettings::NormalSpeed;
    const Number number = leadingNumber(text);
    if (!number.found)
        return normal;
    for (qsizetype i = number.end; i < text.size(); ++i) {
        if (!isBlank(text[i]))
            return normal;
    }
    if (number.value < SpeechSettings::SlowestSpeed || number.value > SpeechSettings::FastestSpeed)
        return normal;
    return number.value;
}

} // namespace SettingsFile
