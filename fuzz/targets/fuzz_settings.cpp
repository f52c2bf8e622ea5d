// libFuzzer target over the settings file: Settings.ini read, checked and
// written with the profile file's rules (ProfileFile on bytes), and the
// numbers stored in it (SettingsFile::asNumber, speedFrom).
//
// The input (FuzzedDataProvider): from its end, which key to set, which other
// key to read and a number;
// from its front, the value to store (up to a backslash), then the file's bytes.
//
// Properties:
// - a write that sets nothing gives the file's bytes back, byte for byte;
// - after a write of a key, the key reads back as the value stored (a value
//   without line breaks, blanks at its ends or enclosing quotes reads back
//   whole; any value reads back on one line), another key of the program (the
//   input says which) reads as before, a second write of the same value changes no byte, and the
//   file is then one the program reads as its settings;
// - a stored number reads back as itself, rounding halves to even; a speed is
//   always one the options window can show.

#include "FuzzCheck.h"

#include "core/settings/Options.h"
#include "core/settings/ProfileFile.h"
#include "core/settings/SettingsFile.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fuzzer/FuzzedDataProvider.h>
#include <iterator>
#include <string>

namespace {

const QString Section = QLatin1StringView(SettingsFile::Section);

const QString Keys[] = {
    QLatin1StringView(SettingsFile::KeyNickName),
    QLatin1StringView(SettingsFile::KeyEmail),
    QLatin1StringView(SettingsFile::KeyTTSVoice),
    QLatin1StringView(SettingsFile::KeyTTSSpeed),
    QLatin1StringView(SettingsFile::KeyMsgAlert),
    QLatin1StringView(SettingsFile::KeyTTSOn),
    QLatin1StringView(SettingsFile::KeyWaveFile),
    QLatin1StringView(SettingsFile::KeyTTSSayWho),
    QLatin1StringView(SettingsFile::KeyTTSStatus),
    QLatin1StringView(SettingsFile::KeyTTSDevice),
    QLatin1StringView(SettingsFile::KeyAnnounce),
    QLatin1StringView(SettingsFile::KeyEncrypt),
    QLatin1StringView(SettingsFile::KeyEncryptedOnly),
};
constexpr int KeyCount = int(std::size(Keys));

// A value that the reading gives back whole: no line break, no blank at its
// ends (they are trimmed), no pair of quotes around it (they are removed).
bool readsBackWhole(const QString& value) {
    if (value.contains(u'\r') || value.contains(u'\n'))
        return false;
    if (!value.isEmpty() && (value.front().isSpace() || value.back().isSpace()))
        return false;
    return !(value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') &&
             value.back() == value.front());
}

void checkWrite(const QByteArray& file, const QString& key, const QString& value,
                const QString& other) {
    const QString otherBefore = ProfileFile::readFrom(file, Section, other);
    const QList<QPair<QString, QString>> set = {{key, value}};
    const QByteArray out = ProfileFile::written(file, Section, set);
    const QString stored = ProfileFile::readFrom(out, Section, key);
    if (readsBackWhole(value))
        FUZZ_CHECK(stored == value);
    FUZZ_CHECK(!stored.contains(u'\r') && !stored.contains(u'\n'));
    if (other.compare(key, Qt::CaseInsensitive) != 0)
        FUZZ_CHECK(ProfileFile::readFrom(out, Section, other) == otherBefore);
    FUZZ_CHECK(ProfileFile::written(out, Section, set) == out);
    QString reason;
    FUZZ_CHECK(ProfileFile::checkBytes(out, Section, &reason));
}

void checkNumbers(FuzzedDataProvider& input, const QString& value) {
    const int speed = SettingsFile::speedFrom(value);
    FUZZ_CHECK(speed >= SpeechSettings::SlowestSpeed && speed <= SpeechSettings::FastestSpeed);

    const int n = input.ConsumeIntegralInRange<int>(-(1 << 30), 1 << 30);
    const QString number = QString::number(n);
    FUZZ_CHECK(SettingsFile::asNumber(number) == n);
    FUZZ_CHECK(
        SettingsFile::asNumber(QStringLiteral(" \t") + number + QStringLiteral("; ") + value) == n);
    const int even = (std::abs(n) % 2 == 1) ? n + (n < 0 ? -1 : 1) : n;
    FUZZ_CHECK(SettingsFile::asNumber(number + QStringLiteral(".5")) == even);
    FUZZ_CHECK(SettingsFile::asNumber(number + QStringLiteral(".50001")) == n + (n < 0 ? -1 : 1));
    FUZZ_CHECK(SettingsFile::asNumber(number + QStringLiteral(".4999")) == n);
    const bool inRange = n >= SpeechSettings::SlowestSpeed && n <= SpeechSettings::FastestSpeed;
    FUZZ_CHECK(SettingsFile::speedFrom(number + u' ') ==
               (inRange ? n : SpeechSettings::NormalSpeed));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    QString key = Keys[input.ConsumeIntegralInRange<int>(0, KeyCount - 1)];
    if (input.ConsumeBool())
        key = key.toLower(); // keys are matched without regard to case
    const QString& other = Keys[input.ConsumeIntegralInRange<int>(0, KeyCount - 1)];
    const QString value = QString::fromStdString(input.ConsumeRandomLengthString(256));
    checkNumbers(input, value);
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const QByteArray file(rest.data(), qsizetype(rest.size()));

    QString reason;
    if (!ProfileFile::checkBytes(file, Section, &reason))
        FUZZ_CHECK(!reason.isEmpty());
    FUZZ_CHECK(ProfileFile::written(file, Section, {}) == file);
    checkWrite(file, key, value, other);
    return 0;
}
