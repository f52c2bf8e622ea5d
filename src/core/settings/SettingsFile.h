#pragma once

#include "core/settings/ProfileFile.h"

#include <QString>

#include <span>
#include <variant>

struct Options;

// The user's options between runs: "Settings.ini", one section "KorvelChat".
//
// Every key is one row of the table in SettingsFile.cpp: its name, the Options
// field it holds, what a missing or unusable value gives, and when it is
// written. The file is parsed once per load (load()), and written by one writer
// that keeps the bytes of every line it does not set. Adding an option is a
// field in Options and a row in the table (and its control in the options
// window).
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
inline constexpr char KeyOpenPort[] = "OpenPort";           // 1 or 0; missing: 1

// When "Save Options" writes a key.
enum class Written {
    Always,  // at every save
    WhenSet, // when it is not its default or the file holds a value for it, so
             // that an older copy's file stays as it was
    Alone,   // never: only its own control stores it, alone (the view's keys)
};

// What a key holds, read and written by the type of the field:
// - text: the value whole;
// - a flag whose default is off: on when the stored number is 1; written 1 or 0;
// - a flag whose default is on: off only when stored as 0;
// - a number: a speech speed (see speedFrom); written in decimal.
using Field = std::variant<QString Options::*, bool Options::*, int Options::*>;
using Value = std::variant<QString, bool, int>;

struct Key {
    const char* name;
    Field field;    // none for a key of the view (ViewSettings), kept beside the options
    Value fallback; // what a missing or unusable value gives
    Written written;
};

// Every key of the section, in the order a save writes them.
std::span<const Key> keys();

// The file at path, parsed once: its document, and whether it reads as a
// settings file (see check) with the reason when it does not.
struct Loaded {
    ProfileFile::Loaded file;
    bool readable = true;
    QString reason;
};
Loaded load(const QString& path);

// The options a document holds: each key of the table, its fallback when it is
// missing or unusable (backColor is never stored, so it is unset).
Options optionsFrom(const ProfileFile::Document& document);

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

// Writes the keys of the table in its order, each as its row says (backColor
// is never stored). On failure returns false and sets *error, when given, to a
// sentence naming the file and the reason (the system's, or what is under the
// name: a link, another user's file); the file is then left as it was.
bool save(const QString& path, const Options& options, QString* error = nullptr);

// Stores one key alone, whatever its row says, leaving the file's other lines
// as they are: the main window's Encrypt tick box, the view's choices. On
// failure returns false with the reason in *error.
bool storeValue(const QString& path, const char* key, const QString& value,
                QString* error = nullptr);
// Stores Encrypt alone ("1" or "0"), as the main window's tick box changes it.
bool storeEncrypt(const QString& path, bool on, QString* error = nullptr);

// A stored number: the decimal number at the start of the text (blanks before it
// skipped), rounded to the nearest whole number, halves to even; 0 when the text
// does not begin with a number.
int asNumber(const QString& text);
// A stored speed: a whole number from SpeechSettings::SlowestSpeed to
// FastestSpeed, else SpeechSettings::NormalSpeed.
int speedFrom(const QString& text);

} // namespace SettingsFile
