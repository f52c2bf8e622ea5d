/*
 * Plays the sound by the settings just read, and notifies by the window being inactive, so either
 * can happen without the other.
 */
#include "app/IncomingAlert.h"

#include "platform/AlertSound.h"
#include "platform/Notifier.h"

#include <QWidget>

// The sound, notifier and window are held by reference and must outlive this object; an empty
// reader means no sound.
IncomingAlert::IncomingAlert(AlertSound& sound, Notifier& notifier, Reader read, QWidget& window)
    : m_sound(sound), m_notifier(notifier), m_read(std::move(read)), m_window(window) {}

void IncomingAlert::messageReceived(const QString& nick, const QString& text) {
    const AlertSettings settings = m_read ? m_read() : AlertSettings{};
    if (settings.on && !settings.sound.isEmpty())
        m_sound.play(settings.sound);

    if (m_window.isActiveWindow())
        return;
    const QString sender = shortened(nick, SummaryChars);
    // A nickname of blanks alone shortens to nothing.
    m_notifier.notify(sender.isEmpty() ? QStringLiteral("Korvel Chat") : sender,
                      shortened(text, BodyChars));
    m_notifier.requestAttention(m_window);
}

QString IncomingAlert::shortened(const QString& text, qsizetype chars) {
    QString line = text.simplified();
    if (line.size() <= chars)
        return line;
    // With chars 60, a longer line keeps 59 units, or 58 if the 59th opens a surrogate pair.
    qsizetype cut = chars - 1; // room for the ellipsis
    // Never split a character made of two UTF-16 units.
    if (cut > 0 && line.at(cut - 1).isHighSurrogate())
        --cut;
    line.truncate(cut);
    return line.trimmed() + QChar(0x2026);
}
