#pragma once

#include <QString>

#include <functional>

class SpeechEngine;

// The speech options in force at one moment, as the options window holds them.
struct SpeechSettings {
    bool on = false;     // the "Enable" switch is ticked
    int voiceIndex = -1; // selected entry of the voice list, from 0; -1 when none
    int speed = 0;       // the speed slider's position
};

// Reads a received chat message aloud. The options are read afresh for every
// message, so a change takes effect at the next one, saved or not. Nothing here
// ever reports a failure: speech that cannot happen stays silent.
class Speech {
public:
    using Reader = std::function<SpeechSettings()>;

    Speech(SpeechEngine& engine, Reader read);

    // The text of a message from the peer, without its nickname.
    void messageReceived(const QString& text);

private:
    SpeechEngine& m_engine;
    Reader m_read;
};
