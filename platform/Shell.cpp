/*
 * Works out the user's application data, desktop and programs folders from the environment and the
 * XDG user-dirs file, as engine paths. ShellFolderValues gathers the system paths, lets
 * ParseUserDirs override the default desktop, and passes each through EnginePath, which drops
 * those the code page can't hold.
 */
#include "platform/Shell.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "platform/CodePage.h"
#include "platform/File.h"

namespace plat {

const char* const kShellFoldersKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

namespace {

// Bounds on what is taken from the user-dirs file: bytes read, entries kept and length of one
// path.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;
constexpr size_t kMaxEntries = 64;
constexpr size_t kMaxPath = 4096;

std::string Home() {
    const char* h = getenv("HOME");
    // Only an absolute HOME counts; otherwise the password database is asked, and "/" is the last
    // resort.
    if (h && h[0] == '/') return h;
    struct passwd* pw = getpwuid(getuid());
    return pw && pw->pw_dir ? pw->pw_dir : "/";
}

std::string XdgFolder(const char* variable, const char* fallback) {
    const char* v = getenv(variable);
    if (v && v[0] == '/') return v;
    return Home() + fallback;
}

// An absolute path as an engine path, or empty when the code page cannot
// hold it.
std::string EnginePath(const std::string& path) {
    const std::u16string wide = Utf8ToUtf16Lenient(path, kMaxPath);
    bool replaced = false, lossless = false;
    Utf8ToUtf16Lenient(path, kMaxPath, &replaced);
    Utf16ToSjis(wide, &lossless);
    // Both conversions run only for their flags; the result is built from the original path. A
    // path that would change on the way is refused, since its engine form would name a different
    // file.
    if (replaced || !lossless || path.empty()) return {};
    return SystemPathToEngine(path);
}

}  // namespace

std::vector<std::pair<std::string, std::string>> ParseUserDirs(const std::string& input,
                                                              const std::string& home) {
    std::vector<std::pair<std::string, std::string>> out;
    // Input beyond the limit is cut off, so a line crossing it is judged by what is left and
    // usually fails for want of a closing quote.
    const std::string text = input.substr(0, kMaxUserDirsBytes);
    size_t pos = 0;
    while (pos < text.size() && out.size() < kMaxEntries) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t i = line.find_first_not_of(" \t");
        if (i == std::string::npos || line[i] == '#') continue;
        line = line.substr(i);
        if (line.compare(0, 4, "XDG_") != 0) continue;
        const size_t eq = line.find('=');
        // "XDG_" and "_DIR" take 8 characters, so the equals sign can't come before position 9 if
        // a name is to remain. In "XDG_DESKTOP_DIR=" it is at 15, and the 15 - 8 = 7 characters
        // from position 4 are "DESKTOP".
        if (eq == std::string::npos || eq < 9 || line.compare(eq - 4, 4, "_DIR") != 0) continue;
        const std::string name = line.substr(4, eq - 8);
        if (name.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ_") != std::string::npos) continue;
        // The value is quoted; backslash escapes the next character.
        if (eq + 1 >= line.size() || line[eq + 1] != '"') continue;
        std::string value;
        bool closed = false;
        for (size_t k = eq + 2; k < line.size(); k++) {
            char c = line[k];
            if (c == '"') {
                closed = true;
                break;
            }
            // A backslash that ends the line has nothing to escape and is taken as it is.
            if (c == '\\' && k + 1 < line.size()) c = line[++k];
            value += c;
        }
        if (!closed) continue;
        if (value.compare(0, 6, "$HOME/") == 0 || value == "$HOME") {
            // Dropping the 5 characters of "$HOME" keeps the slash, so "$HOME/Desk" with home "/h"
            // gives "/h/Desk".
            value = home + value.substr(5);
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        if (value.size() > kMaxPath || value.find('\0') != std::string::npos) continue;
        while (value.size() > 1 && value.back() == '/') value.pop_back();
        out.emplace_back(name, value);
    }
    return out;
}

std::vector<std::pair<std::string, std::string>> ShellFolderValues() {
    const std::string home = Home();
    const std::string data = XdgFolder("XDG_DATA_HOME", "/.local/share");
    std::string desktop = home + "/Desktop";
    {
        std::ifstream in(XdgFolder("XDG_CONFIG_HOME", "/.config") + "/user-dirs.dirs",
                         std::ios::binary);
        if (in) {
            std::string text(kMaxUserDirsBytes, '\0');
            in.read(text.data(), static_cast<std::streamsize>(text.size()));
            // Shrinks the buffer to the bytes really read, or the parser would see trailing zeros.
            text.resize(static_cast<size_t>(in.gcount()));
            for (auto& [name, path] : ParseUserDirs(text, home)) {
                // Repeated entries are all returned by the parser in file order, so the last one
                // wins here.
                if (name == "DESKTOP") desktop = path;
            }
        }
    }
    std::vector<std::pair<std::string, std::string>> out;
    const std::pair<const char*, std::string> folders[] = {
        {"AppData", data}, {"Desktop", desktop}, {"Programs", data + "/applications"}};
    for (auto& [name, path] : folders) {
        std::string engine = EnginePath(path);
        if (!engine.empty()) out.emplace_back(name, engine);
    }
    return out;
}

}  // namespace plat
