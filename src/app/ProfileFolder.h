#pragma once

#include <QString>

// Where a copy of the program keeps its profile: Settings.ini, fonts.dat,
// Identity.pem, VerifiedPeers.ini and the Unfinished folder.
//
// In order:
// 1. the folder the user names (--profile DIR, or the environment variable
//    KORVELCHAT_PROFILE), made when missing: so two copies on one machine
//    each have their own;
// 2. for a copy in a build folder (one holding BuildMark beside the program,
//    which the build writes there), the user's data folder
//    ($XDG_DATA_HOME/KorvelChat, by default ~/.local/share/KorvelChat), which
//    rebuilding or deleting the build folder leaves alone;
// 3. for a copy installed by a package (InstalledMark beside it), the user's
//    configuration folder ($XDG_CONFIG_HOME/KorvelChat, by default
//    ~/.config/KorvelChat), even for root, who could write beside it;
// 4. otherwise, a portable copy: its own folder when it can write there,
//    else the configuration folder, as SettingsFile::folderFor says.
namespace ProfileFolder {

inline constexpr char BuildMark[] = "korvelchat.build-folder";
inline constexpr char InstalledMark[] = "korvelchat.installed";
inline constexpr char EnvironmentVariable[] = "KORVELCHAT_PROFILE";

// chosen: the folder the user named, or empty. Empty when no folder could be
// made, with the system's reason in *error.
QString choose(const QString& programFolder, const QString& chosen, QString* error = nullptr);

// A build folder's copy started before its profile moved out of the build
// folder kept it beside itself: moves those files to folder, when folder holds
// none of them yet. Files already in folder are never overwritten. False, with
// the reason in *error, when one could not be moved (it then stays where it
// was).
bool moveOldProfile(const QString& programFolder, const QString& folder, QString* error = nullptr);

} // namespace ProfileFolder
