#pragma once

#include <QString>

struct Options;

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
inline constexpr char KeyTTSSayWho[] = "TTSSayWho"; // 1: speech says who wrote
inline constexpr char KeyTTSStatus[] = "TTSStatus"; // 1: speech reads status lines
inline constexpr char KeyTTSSystem[] = "TTSSystem"; // 1: speech through the system speech service
inline constexpr char KeyTTSDevice[] = "TTSDevice"; // the sound output's id; empty: default
inline constexpr char KeyAnnounce[] = "Announce";   // 1 or 0; missing: 1
inline constexpr char KeyEncrypt[] = "Encrypt";     // 1 or 0; missing: 1
inline constexpr char KeyEncryptedOnly[] = "EncryptedOnly"; // 1 or 0; missing: 0

// The folder that holds Settings.ini (and fonts.dat): the program's folder when
// it is writable, otherwise the user's configuration folder.
QString folderFor(const QString& programFolder);
// folder + "/Settings.ini"
QString pathIn(const QString& folder);

// One value of the file, whole; empty when the file, section or key is missing.
// The arguments go in ProfileFile::read's order.
QString ReadSetting(const QString& path, const QString& section, const QString& key);

// Whether the file can be read as settings: true when it is missing, or holds
// the "KorvelChat" section, or is any other text in the profile file's rules.
// Otherwise false, with the reason, in lower case and without a final stop, in
// *reason: the system's reason when it cannot be opened or read, else why it is
// no settings file (binary data, NUL bytes, UTF-16, no line of a profile file).
// See ProfileFile::check.
bool check(const QString& path, QString* reason);

// Writes the stored values in this order: NickName, Email, TTSVoice, TTSSpeed,
// MsgAlert, TTSOn, WaveFile, Announce (backColor is never stored), then
// TTSSayWho, TTSStatus, TTSDevice, Encrypt and EncryptedOnly, each only when it
// is not its default or the file holds a value for it (a missing key gives the
// default). On failure returns false and sets *error, when given, to a sentence
// naming the file and the system's reason.
bool save(const QString& path, const Options& options, QString* error = nullptr);

// Stores Encrypt alone ("1" or "0"), as the main window's tick box changes it,
// leaving the file's other lines as they are. On failure returns false with
// the system's reason in *error.
bool storeEncrypt(const QString& path, bool on, QString* error = nullptr);

// A stored number: the decimal number at the start of the text (blanks before it
// skipped), rounded to the nearest whole number, halves to even; 0 when the text
// does not begin with a number.
int asNumber(const QString& text);
// A stored speed: a whole number from SpeechSettings::SlowestSpeed to
// FastestSpeed, else SpeechSettings::NormalSpeed.
int speedFrom(const QString& text);

} // namespace SettingsFile
