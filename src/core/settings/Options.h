#pragma once

#include <QObject>
#include <QString>

#include <optional>

class SpeechEngine;

// The speech options in force at one moment.
struct SpeechSettings {
    // The speed is the options window's slider position, from SlowestSpeed to
    // FastestSpeed; NormalSpeed is what a missing or unusable stored speed gives.
    static constexpr int SlowestSpeed = 20;
    static constexpr int FastestSpeed = 200;
    static constexpr int NormalSpeed = 110;

    bool on = false;          // the "Enable" switch is ticked
    int voiceIndex = -1;      // entry of the engine's voice list, from 0; -1 when none
    int speed = 0;            // the speed slider's position
    bool sayWho = false;      // "Say who wrote": "bob says: ..."
    bool statusLines = false; // "Read status lines": joins, leaves, connections, files
    QString output;           // the sound output's id; empty: the default output
};

// The alert options in force at one moment.
struct AlertSettings {
    bool on = false; // "Incoming Message Alert" is ticked
    QString sound;   // the file to play
};

// The user's options as a plain value: what Settings.ini stores, and the
// transcript's background colour of this run. Each stored field is a row of
// SettingsFile's table of keys, with its default there and here.
struct Options {
    QString nickName;
    QString email;
    QString ttsVoice; // the voice's name, as picked or typed
    int ttsSpeed = SpeechSettings::NormalSpeed;
    bool msgAlert = false;
    bool ttsOn = false;
    QString waveFile;                 // empty: the program's own beep.wav
    bool announce = true;             // "Announce me on the local network"
    bool ttsSayWho = false;           // speech names the writer of each message
    bool ttsStatus = false;           // speech reads the main status lines
    bool ttsSystem = false;           // speech through the system's speech service
    QString ttsDevice;                // the sound output's id; empty: the default
    bool encrypt = true;              // "Encrypt": a client opens TLS, never plain
    bool encryptedOnly = false;       // "Accept encrypted connections only" (a host)
    bool openPort = true;             // "Open the port on my router" while listening
    std::optional<quint32> backColor; // 0x00BBGGRR; never stored

    bool operator==(const Options&) const = default;

    // As read from the settings file at path (a missing file, section or key
    // gives the default; so does a file refused unread: a link, a FIFO, a
    // device, another user's file, one too large). backColor is never stored,
    // so it is unset.
    static Options load(const QString& path);

    // The speech options, the voice named by ttsVoice found among the engine's
    // voices (exactly, letter case included; -1 when it has none of that name).
    // While no voice is named, the engine's voice for the language of the
    // default locale, when it has one.
    SpeechSettings speech(SpeechEngine& engine) const;
    // The alert options; the sound is waveFile, or programFolder's beep.wav
    // while it is blank.
    AlertSettings alert(const QString& programFolder) const;
    // Puts into this value each field in which now differs from before (every
    // stored field of SettingsFile's table, and backColor).
    void takeChanges(const Options& before, const Options& now);

    // The transcript's background colour: backColor, or the system's window
    // background while none was chosen.
    quint32 transcriptBackColor() const;
};

// The options in force, saved or not: the application object holds them, the
// options window edits them live, and everything else reads them at each use,
// so that a change counts at the next message.
class LiveOptions : public QObject {
    Q_OBJECT
public:
    explicit LiveOptions(Options initial = {}, QObject* parent = nullptr);

    const Options& value() const { return m_value; }
    // Replaces the value; changed() is emitted when it differs.
    void set(const Options& value);
    void setNickName(const QString& nick);

    // While a conversation is under way the nickname stays as the peer knows it.
    bool nickLocked() const { return m_nickLocked; }
    void setNickLocked(bool locked);

signals:
    void changed();
    void nickLockedChanged(bool locked);

private:
    Options m_value;
    bool m_nickLocked = false;
};
