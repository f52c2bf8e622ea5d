#include "core/settings/Options.h"

#include "core/platform/Log.h"
#include "core/platform/SpeechEngine.h"
#include "core/settings/SettingsFile.h"
#include "core/settings/Speech.h"

#include <QDir>
#include <QLocale>
#include <QStringList>

namespace {

// System colour 5: the window background, what the transcript shows unchanged.
constexpr quint32 SysWindowBackground = 0x80000005;

} // namespace

Options Options::load(const QString& path) {
    const SettingsFile::Loaded loaded = SettingsFile::load(path);
    if (lcSettings().isDebugEnabled()) {
        QStringList found; // the keys that hold a value; never the values themselves
        for (const SettingsFile::Key& key : SettingsFile::keys()) {
            const bool ofOptions =
                std::visit([](auto field) { return field != nullptr; }, key.field);
            if (ofOptions &&
                !loaded.file.document
                     .value(QLatin1StringView(SettingsFile::Section), QLatin1StringView(key.name))
                     .isEmpty())
                found << QLatin1StringView(key.name);
        }
        const QString keys = found.isEmpty() ? QStringLiteral("none") : found.join(u',');
        QString reason;
        if (!loaded.file.exists)
            reason = QStringLiteral("no such file, the defaults apply");
        else if (loaded.readable)
            reason = QStringLiteral("read");
        else
            reason = QStringLiteral("not a settings file: ") + loaded.reason;
        qCDebug(lcSettings, "load %s: %s; keys with a value: %s",
                qUtf8Printable(QDir::toNativeSeparators(path)), qUtf8Printable(reason),
                qUtf8Printable(keys));
    }
    // A file refused unread (a link, a FIFO, too large…) gives an empty
    // document: the options of a first start.
    return SettingsFile::optionsFrom(loaded.file.document);
}

SpeechSettings Options::speech(SpeechEngine& engine) const {
    int index = -1;
    if (!ttsVoice.isEmpty()) {
        const int voices = engine.voiceCount();
        // Voice n is entry n-1.
        for (int n = 1; n <= voices && index < 0; ++n)
            if (engine.voiceName(n) == ttsVoice)
                index = n - 1;
    } else {
        index = SpeechVoices::forLocale(engine, QLocale()) - 1;
    }
    return {ttsOn, index, ttsSpeed, ttsSayWho, ttsStatus, ttsDevice};
}

AlertSettings Options::alert(const QString& programFolder) const {
    if (!waveFile.trimmed().isEmpty())
        return {msgAlert, waveFile};
    return {msgAlert, programFolder + QStringLiteral("/beep.wav")};
}

void Options::takeChanges(const Options& before, const Options& now) {
    for (const SettingsFile::Key& key : SettingsFile::keys()) {
        std::visit(
            [&](auto field) {
                if (field && now.*field != before.*field)
                    this->*field = now.*field;
            },
            key.field);
    }
    if (now.backColor != before.backColor)
        backColor = now.backColor;
}

quint32 Options::transcriptBackColor() const {
    return backColor.value_or(SysWindowBackground);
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
