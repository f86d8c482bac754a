// Shortcuts: desktop entry files (Type=Application) in the user's program
// menu or desktop folder.
//
// A shortcut "<folder>\<name>.desktop" starts its target with the arguments
// split as command lines are split (SplitCommandLine, Session.h); Name and
// Comment are the name, Path the target's folder. The file is written
// atomically, mode 0644, and is not marked trusted. Only the shell folders
// "Programs" and "Desktop" (Shell.h) and folders below them take shortcuts.
#pragma once

#include <string>
#include <vector>

namespace plat {

constexpr const char* kShortcutExtension = ".desktop";

// One argument of an Exec value, quoted by the desktop entry rules: always
// in double quotes, '"', '`', '$' and '\' escaped with '\', '%' doubled.
std::string QuoteExecArgument(const std::string& argument);
// A value of type string: '\', newline, tab and carriage return escaped.
std::string EscapeEntryValue(const std::string& value);
// The whole text (UTF-8): title, target path (Linux), arguments and folder.
std::string DesktopEntryText(const std::string& title, const std::string& target,
                             const std::vector<std::string>& arguments, const std::string& folder);

// Whether the folder (engine path) is a shell folder that takes shortcuts,
// or lies below one.
bool IsShortcutFolder(const char* folder);

// Writes the shortcut file `linkPath` (engine path ending in ".desktop",
// whose folder IsShortcutFolder accepts) for the target and arguments
// (engine text); `text` receives what was written. False when refused or
// not written.
bool WriteShortcut(const char* linkPath, const char* target, const char* arguments,
                   std::string* text);

}  // namespace plat
