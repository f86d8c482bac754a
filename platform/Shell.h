// Shell folders from the XDG base and user directories.
//
// The current user's key
// "Software\Microsoft\Windows\CurrentVersion\Explorer\Shell Folders"
// answers "AppData", "Desktop" and "Programs" as engine paths (system code
// page). They are computed at each read of the key, never
// stored: "AppData" is $XDG_DATA_HOME (else ~/.local/share), "Programs" its
// "applications" folder, "Desktop" the XDG_DESKTOP_DIR of user-dirs.dirs in
// $XDG_CONFIG_HOME (else ~/.config), else ~/Desktop. A folder whose path the
// system code page cannot hold is left out.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace plat {

// The key, below the current user's root.
extern const char* const kShellFoldersKey;

// Reads the text of a user-dirs.dirs file: lines XDG_NAME_DIR="value", the
// value either absolute or starting with $HOME/; other lines are skipped.
// Answers the absolute paths by name (e.g. "DESKTOP"), at most 64 of them,
// each at most 4096 bytes; the file is read only up to 64 KiB.
std::vector<std::pair<std::string, std::string>> ParseUserDirs(const std::string& text,
                                                              const std::string& home);

// The shell folders as they are now: value name and engine path.
std::vector<std::pair<std::string, std::string>> ShellFolderValues();

}  // namespace plat
