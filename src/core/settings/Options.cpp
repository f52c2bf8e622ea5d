#include "core/settings/Options.h"

#include "core/platform/SpeechEngine.h"
#include "core/settings/SettingsFile.h"

namespace {

QString readValue(const QString& path, const char* key) {
    return SettingsFile::ReadSetting(QString::fromLatin1(SettingsFile::Section),
                                     QString::fromLatin1(key), path);
}

} // namespace

Options Options::load(const QString& path) {
    Options options;
    options.nickName = readValue(path, SettingsFile::KeyNickName);
    options.email = readValue(path, SettingsFile::KeyEmail);
    options.ttsVoice = readValue(path, SettingsFile::KeyTTSVoice);
    options.ttsSpeed = SettingsFile::speedFrom(readValue(path, SettingsFile::KeyTTSSpeed));
    options.msgAlert = SettingsFile::asNumber(readValue(path, SettingsFile::KeyMsgAlert)) == 1;
    options.ttsOn = SettingsFile::asNumber(readValue(path, SettingsFile::KeyTTSOn)) == 1;
    options.waveFile = readValue(path, SettingsFile::KeyWaveFile);
    return options;
}

SpeechSettings Options::speech(SpeechEngine& engine) const {
    int index = -1;
    if (!ttsVoice.isEmpty()) {
        const int voices = engine.voiceCount();
        // Voice n is entry n-1.
        for (int n = 1; n <= voices && index < 0; ++n)
            if (engine.voiceName(n) == ttsVoice)
                index = n - 1;
    }
    return {ttsOn, index, ttsSpeed};
}

AlertSettings Options::alert(const QString& programFolder) const {
    if (!waveFile.trimmed().isEmpty())
        return {msgAlert, waveFile};
    return {msgAlert, programFolder + QStringLiteral("/beep.wav")};
}

LiveOptions::LiveOptions(Options initial, QObject* parent)
    : QObject(parent), m_value(std::move(initial)) {}

void LiveOptions::set(const Options& value) {
    if (value == m_value)
        return;
    m_value = value;
    emit changed();
}

void LiveOptions::setNickName(const QString& nick) {
    Options next = m_value;
    next.nickName = nick;
    set(next);
}

void LiveOptions::setNickLocked(bool locked) {
    if (locked == m_nickLocked)
        return;
    m_nickLocked = locked;
    emit nickLockedChanged(locked);
}
