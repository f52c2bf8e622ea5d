#pragma once

#include <QString>

// The user's options between runs: "Settings.ini", one section "KorvelChat".
namespace SettingsFile {

inline constexpr char Section[] = "KorvelChat";
inline constexpr char FileName[] = "Settings.ini";

inline constexpr char KeyNickName[] = "NickName";
inline constexpr char KeyEmail[] = "Email";
inline constexpr char KeyTTSVoice[] = "TTSVoice";
inline constexpr char KeyTTSSpeed[] = "TTSSpeed";
inline constexpr char KeyMsgAlert[] = "MsgAlert";
inline constexpr char KeyTTSOn[] = "TTSOn";
inline constexpr char KeyWaveFile[] = "WaveFile";

// Speech speed positions; a stored value outside them loads as NormalSpeed.
inline constexpr int MinSpeed = 20;
inline constexpr int MaxSpeed = 200;
inline constexpr int NormalSpeed = 110;

// The folder that holds Settings.ini (and fonts.dat): the program's folder when
// it is writable, otherwise the user's configuration folder.
QString folderFor(const QString& programFolder);
// folder + "/Settings.ini"
QString pathIn(const QString& folder);

// One value of the file, whole; empty when the file, section or key is missing.
QString ReadSetting(const QString& section, const QString& key, const QString& path);

// Whether the file can be read as settings: true when it is missing, or holds
// the "KorvelChat" section, or is any other text in the profile file's rules.
// Otherwise false, with the reason, in lower case and without a final stop, in
// *reason: the system's reason when it cannot be opened or read, else why it is
// no settings file (binary data, NUL bytes, UTF-16, no line of a profile file).
// See ProfileFile::check.
bool check(const QString& path, QString* reason);

// The seven values as they are written, in this order.
struct Values {
    QString nickName;
    QString email;
    QString ttsVoice;
    int ttsSpeed = NormalSpeed;
    bool msgAlert = false;
    bool ttsOn = false;
    QString waveFile;
};

// Writes the seven keys in their order. On failure returns false and sets
// *error to a sentence naming the file and the system's reason.
bool save(const QString& path, const Values& values, QString* error);

// A stored number: the decimal number at the start of the text (blanks before it
// skipped), rounded to the nearest whole number, halves to even; 0 when the text
// does not begin with a number.
int asNumber(const QString& text);
// A stored speed: a whole number from MinSpeed to MaxSpeed, else NormalSpeed.
int speedFrom(const QString& text);

} // namespace SettingsFile
