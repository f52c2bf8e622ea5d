/*
 * Turns system facts the caller has already gathered into a plain-text block of labelled lines,
 * querying nothing itself.
 */
#include "core/platform/SystemInfo.h"

#include <QDir>
#include <QStringList>

namespace SystemInfo {

namespace {
// Blanks alone count as missing, but a value with any text comes back untrimmed.
QString orNone(const QString& value) {
    return value.trimmed().isEmpty() ? QStringLiteral("none") : value;
}
} // namespace

QString text(const Facts& facts) {
    // A count of 1 gives "(1 voice)", while 0 gives "(0 voices)"; without an engine the count is
    // not shown.
    const QString speech =
        facts.speechEngine.trimmed().isEmpty()
            ? QStringLiteral("none")
            : QStringLiteral("%1 (%2 %3)")
                  .arg(facts.speechEngine)
                  .arg(facts.voiceCount)
                  .arg(facts.voiceCount == 1 ? QStringLiteral("voice") : QStringLiteral("voices"));
    const QStringList lines{
        QStringLiteral("Operating system: ") + orNone(facts.operatingSystem),
        QStringLiteral("Qt version: ") + orNone(facts.qtVersion),
        QStringLiteral("Speech engine: ") + speech,
        QStringLiteral("Audio output: ") + orNone(facts.audioOutput),
        QStringLiteral("Settings folder: ") +
            orNone(QDir::toNativeSeparators(facts.settingsFolder)),
    };
    return lines.join(u'\n');
}

} // namespace SystemInfo
