#include "core/settings/SettingsFile.h"

#include "core/platform/Log.h"
#include "core/settings/Options.h"
#include "core/settings/ProfileFile.h"
#include "core/settings/ViewSettings.h"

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

using SettingsFile::Key;
using SettingsFile::Written;
constexpr int NormalSpeed = SpeechSettings::NormalSpeed;

// Every key of Settings.ini. A new option is one row here.
// clang-format off
const Key Keys[] = {
    // key                           field                    default      written
    {SettingsFile::KeyNickName,      &Options::nickName,       QString(),   Written::Always},
    {SettingsFile::KeyEmail,         &Options::email,          QString(),   Written::Always},
    {SettingsFile::KeyTTSVoice,      &Options::ttsVoice,       QString(),   Written::Always},
    {SettingsFile::KeyTTSSpeed,      &Options::ttsSpeed,       NormalSpeed, Written::Always},
    {SettingsFile::KeyMsgAlert,      &Options::msgAlert,       false,       Written::Always},
    {SettingsFile::KeyTTSOn,         &Options::ttsOn,          false,       Written::Always},
    {SettingsFile::KeyWaveFile,      &Options::waveFile,       QString(),   Written::Always},
    {SettingsFile::KeyAnnounce,      &Options::announce,       true,        Written::Always},
    {SettingsFile::KeyTTSSayWho,     &Options::ttsSayWho,      false,       Written::WhenSet},
    {SettingsFile::KeyTTSStatus,     &Options::ttsStatus,      false,       Written::WhenSet},
    {SettingsFile::KeyTTSSystem,     &Options::ttsSystem,      false,       Written::WhenSet},
    {SettingsFile::KeyTTSDevice,     &Options::ttsDevice,      QString(),   Written::WhenSet},
    {SettingsFile::KeyEncrypt,       &Options::encrypt,        true,        Written::WhenSet},
    {SettingsFile::KeyEncryptedOnly, &Options::encryptedOnly,  false,       Written::WhenSet},
    {SettingsFile::KeyOpenPort,      &Options::openPort,       true,        Written::WhenSet},
    {ViewSettings::KeySimpleMode,    {},                       false,       Written::Alone},
};
// clang-format on

QLatin1StringView section() {
    return QLatin1StringView(SettingsFile::Section);
}

// The stored text, read into the field by its type (nothing for a row without
// a field of the options).
void readInto(Options& options, const Key& key, const QString& text) {
    std::visit(
        [&](auto field) {
            using T = std::remove_cvref_t<decltype(options.*field)>;
            if (!field)
                return;
            if constexpr (std::is_same_v<T, QString>) {
                options.*field = text.isEmpty() ? std::get<QString>(key.fallback) : text;
            } else if constexpr (std::is_same_v<T, int>) {
                options.*field = SettingsFile::speedFrom(text);
            } else if (std::get<bool>(key.fallback)) {
                // Off only when stored as 0; missing or anything else: on.
                options.*field = !(QStringView(text).trimmed().startsWith(u'0') &&
                                   SettingsFile::asNumber(text) == 0);
            } else {
                options.*field = SettingsFile::asNumber(text) == 1;
            }
        },
        key.field);
}

// The field as stored, and whether it holds its default.
QString textOf(const Options& options, const Key& key, bool* isDefault) {
    return std::visit(
        [&](auto field) -> QString {
            using T = std::remove_cvref_t<decltype(options.*field)>;
            if (!field) {
                *isDefault = true;
                return {};
            }
            const T& value = options.*field;
            *isDefault = value == std::get<T>(key.fallback);
            if constexpr (std::is_same_v<T, QString>)
                return value;
            else if constexpr (std::is_same_v<T, int>)
                return QString::number(value);
            else
                return value ? QStringLiteral("1") : QStringLiteral("0");
        },
        key.field);
}

// The one writer of Settings.ini: the file read once, the values set, and the
// whole written back by SafeFile (a new file renamed over the old one). On
// failure, the reason in *error and the file as it was.
template <typename Edit> bool rewrite(const QString& path, Edit edit, QString* error) {
    ProfileFile::Loaded loaded = ProfileFile::load(path);
    if (loaded.refused) {
        // An existing file we cannot read would lose its other lines, and
        // what is not a file of ours is never written through: stop instead.
        if (error)
            *error = loaded.reason;
        return false;
    }
    edit(loaded.document);
    return ProfileFile::save(path, loaded.document, error);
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

std::span<const Key> keys() {
    return Keys;
}

Loaded load(const QString& path) {
    Loaded loaded{ProfileFile::load(path), true, {}};
    if (loaded.file.refused) {
        loaded.readable = false;
        loaded.reason = loaded.file.reason;
    } else {
        loaded.readable = loaded.file.document.readable(section(), &loaded.reason);
    }
    return loaded;
}

Options optionsFrom(const ProfileFile::Document& document) {
    Options options;
    for (const Key& key : Keys)
        readInto(options, key, document.value(section(), QLatin1StringView(key.name)));
    return options;
}

bool save(const QString& path, const Options& options, QString* error) {
    const QString shown = QDir::toNativeSeparators(path);
    QString reason;
    const bool written = rewrite(
        path,
        [&](ProfileFile::Document& document) {
            for (const Key& key : Keys) {
                bool isDefault = false;
                const QString value = textOf(options, key, &isDefault);
                const QLatin1StringView name(key.name);
                if (key.written == Written::Always ||
                    (key.written == Written::WhenSet &&
                     (!isDefault || !document.value(section(), name).isEmpty())))
                    document.set(section(), name, value);
            }
        },
        &reason);
    if (written) {
        qCDebug(lcSettings, "save %s: written", qUtf8Printable(shown));
        return true;
    }
    qCDebug(lcSettings, "save %s failed: %s", qUtf8Printable(shown), qUtf8Printable(reason));
    if (error)
        *error = QStringLiteral("Could not save the settings to %1: %2").arg(shown, reason);
    return false;
}

bool storeValue(const QString& path, const char* key, const QString& value, QString* error) {
    QString reason;
    const bool written = rewrite(
        path,
        [&](ProfileFile::Document& document) {
            document.set(section(), QLatin1StringView(key), value);
        },
        &reason);
    if (written)
        qCDebug(lcSettings, "save %s (%s): written", qUtf8Printable(QDir::toNativeSeparators(path)),
                key);
    else
        qCDebug(lcSettings, "save %s (%s) failed: %s",
                qUtf8Printable(QDir::toNativeSeparators(path)), key, qUtf8Printable(reason));
    if (!written && error)
        *error = reason;
    return written;
}

bool storeEncrypt(const QString& path, bool on, QString* error) {
    return storeValue(path, KeyEncrypt, on ? QStringLiteral("1") : QStringLiteral("0"), error);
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
