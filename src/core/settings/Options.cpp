/*
 * Turns the stored settings into an Options value, derives from it what speech, alerts and the
 * transcript need, and holds the value in force for the running program. load reads strings key by
 * key and converts them, with a different rule for switches that are off by default and those that
 * are on. speech, alert and transcriptBackColor work out their fallbacks at each call, so the
 * stored fields keep exactly what the user chose. LiveOptions passes value changes through set,
 * the one place that emits changed().
 */
#include "core/settings/Options.h"

#include "core/platform/Log.h"
#include "core/platform/SpeechEngine.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/Speech.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QStringList>

namespace {

// Copies into to each field in which now differs from before.
template <typename... Field>
void carryChanges(Options& to, const Options& before, const Options& now,
                  Field Options::*... fields) {
    ((now.*fields != before.*fields ? void(to.*fields = now.*fields) : void()), ...);
}

// System colour 5: the window background, what the transcript shows unchanged.
constexpr quint32 SysWindowBackground = 0x80000005;

} // namespace

Options Options::load(const QString& path) {
    QStringList found; // the keys that hold a value; never the values themselves
    auto read = [&](const char* key) {
        const QString value = SettingsFile::ReadSetting(
            path, QLatin1StringView(SettingsFile::Section), QLatin1StringView(key));
        // Kept for the debug line below; the options themselves do not depend on it.
        if (!value.isEmpty())
            found << QLatin1StringView(key);
        return value;
    };
    Options options;
    options.nickName = read(SettingsFile::KeyNickName);
    options.email = read(SettingsFile::KeyEmail);
    options.ttsVoice = read(SettingsFile::KeyTTSVoice);
    options.ttsSpeed = SettingsFile::speedFrom(read(SettingsFile::KeyTTSSpeed));
    // Only the number 1 switches this on: a missing key, 0 or 2 all leave it off.
    options.msgAlert = SettingsFile::asNumber(read(SettingsFile::KeyMsgAlert)) == 1;
    options.ttsOn = SettingsFile::asNumber(read(SettingsFile::KeyTTSOn)) == 1;
    options.waveFile = read(SettingsFile::KeyWaveFile);
    options.ttsSayWho = SettingsFile::asNumber(read(SettingsFile::KeyTTSSayWho)) == 1;
    options.ttsStatus = SettingsFile::asNumber(read(SettingsFile::KeyTTSStatus)) == 1;
    options.ttsSystem = SettingsFile::asNumber(read(SettingsFile::KeyTTSSystem)) == 1;
    options.ttsDevice = read(SettingsFile::KeyTTSDevice);
    // Off only when stored as 0; missing or anything else: on.
    const auto onUnlessZero = [](const QString& value) {
        // Both tests are needed. The leading 0 keeps empty or wordy values from counting as off,
        // whatever number they convert to; the number keeps a value such as 01 on. So " 0" is off,
        // while an empty value and 1 are on.
        return !(QStringView(value).trimmed().startsWith(u'0') &&
                 SettingsFile::asNumber(value) == 0);
    };
    options.announce = onUnlessZero(read(SettingsFile::KeyAnnounce));
    options.encrypt = onUnlessZero(read(SettingsFile::KeyEncrypt));
    options.encryptedOnly = SettingsFile::asNumber(read(SettingsFile::KeyEncryptedOnly)) == 1;

    // The file is checked a second time just to word the log line, so that work is skipped when
    // debug output is off.
    if (lcSettings().isDebugEnabled()) {
        const QString keys = found.isEmpty() ? QStringLiteral("none") : found.join(u',');
        QString reason;
        if (!QFileInfo::exists(path))
            reason = QStringLiteral("no such file, the defaults apply");
        else if (SettingsFile::check(path, &reason))
            reason = QStringLiteral("read");
        else
            reason = QStringLiteral("not a settings file: ") + reason;
        qCDebug(lcSettings, "load %s: %s; keys with a value: %s",
                qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(reason),
                qUtf8Printable(keys));
    }
    return options;
}

SpeechSettings Options::speech(SpeechEngine& engine) const {
    // Stays -1 when a voice is named but the engine lacks it; the locale's voice is not put in its
    // place.
    int index = -1;
    if (!ttsVoice.isEmpty()) {
        const int voices = engine.voiceCount();
        // Voice n is entry n-1.
        for (int n = 1; n <= voices && index < 0; ++n)
            if (engine.voiceName(n) == ttsVoice)
                index = n - 1;
    } else {
        // forLocale counts voices from 1 as well, so a result of 0 becomes -1, no voice.
        index = SpeechVoices::forLocale(engine, QLocale()) - 1;
    }
    return {ttsOn, index, ttsSpeed, ttsSayWho, ttsStatus, ttsDevice};
}

AlertSettings Options::alert(const QString& programFolder) const {
    // Trimmed for the test only: a path that is not blank is handed on as it was stored.
    if (!waveFile.trimmed().isEmpty())
        return {msgAlert, waveFile};
    return {msgAlert, programFolder + QStringLiteral("/beep.wav")};
}

// Merges an edit into a value that may have moved on since. With a speed of 90 here and 110 in
// before, a now of 110 leaves 90 alone, while a now of 150 sets 150.
void Options::takeChanges(const Options& before, const Options& now) {
    carryChanges(*this, before, now, &Options::nickName, &Options::email, &Options::ttsVoice,
                 &Options::ttsSpeed, &Options::msgAlert, &Options::ttsOn, &Options::waveFile,
                 &Options::backColor, &Options::announce, &Options::ttsSayWho, &Options::ttsStatus,
                 &Options::ttsSystem, &Options::ttsDevice, &Options::encrypt,
                 &Options::encryptedOnly);
}

quint32 Options::transcriptBackColor() const {
    // Tests whether a colour was set, not its value, so a chosen black (0) is kept.
    return backColor.value_or(SysWindowBackground);
}

LiveOptions::LiveOptions(Options initial, QObject* parent)
    : QObject(parent), m_value(std::move(initial)) {}

void LiveOptions::set(const Options& value) {
    // Setting an equal value emits nothing, which also stops a listener that sets the same value
    // back from looping.
    if (value == m_value)
        return;
    // Stored before the signal, so slots that read value() see the new options.
    m_value = value;
    emit changed();
}

void LiveOptions::setNickName(const QString& nick) {
    Options next = m_value;
    next.nickName = nick;
    set(next);
}

// Records and announces the lock; set and setNickName do not consult it.
void LiveOptions::setNickLocked(bool locked) {
    if (locked == m_nickLocked)
        return;
    m_nickLocked = locked;
    emit nickLockedChanged(locked);
}
