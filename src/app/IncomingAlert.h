#pragma once

#include <QString>

#include <functional>

class AlertSound;
class Notifier;
class QWidget;

// The alert options in force at one moment, as the options window holds them.
struct AlertSettings {
    bool on = false; // "Incoming Message Alert" is ticked
    QString sound;   // the file to play
};

// Makes sure a message from the peer is noticed: the alert sound, when it is
// switched on, and, while the main window is not the active one, a desktop
// notification with the sender and the start of the text, and the taskbar
// entry asking for attention. The options are read afresh for every message.
class IncomingAlert {
public:
    using Reader = std::function<AlertSettings()>;

    // The longest nickname and text shown in a notification, in characters.
    static constexpr qsizetype SummaryChars = 60;
    static constexpr qsizetype BodyChars = 120;

    IncomingAlert(AlertSound& sound, Notifier& notifier, Reader read, QWidget& window);

    // A chat message from the peer, already in the transcript.
    void messageReceived(const QString& nick, const QString& text);

    // text on one line, its blanks run together, cut to at most chars characters
    // with an ellipsis at the cut.
    static QString shortened(const QString& text, qsizetype chars);

private:
    AlertSound& m_sound;
    Notifier& m_notifier;
    Reader m_read;
    QWidget& m_window;
};
