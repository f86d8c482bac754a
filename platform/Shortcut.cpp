/*
 * Builds the text of a desktop entry and puts it as a file into the user's program menu or desktop
 * folder. WriteShortcut converts its engine paths to system paths, splits the link into folder and
 * title, and goes on only if the folder, with symbolic links resolved, is one of those two or lies
 * below one. The text passes two layers in DesktopEntryText: QuoteExecArgument for each word of
 * the command, then EscapeEntryValue for the whole value.
 */
#include "platform/Shortcut.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/File.h"
#include "platform/Session.h"
#include "platform/Shell.h"

namespace plat {

namespace {

std::string RealFolder(const std::string& path) {
    char buffer[PATH_MAX];
    if (!realpath(path.c_str(), buffer)) return std::string();
    return buffer;
}

// Both paths must already be resolved and carry no trailing slash. The slash added to the prefix
// keeps "/a/bc" from counting as below "/a/b"; the root already ends in one.
bool IsSameOrBelow(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.empty()) return false;
    if (path == folder) return true;
    const std::string prefix = folder == "/" ? folder : folder + "/";
    return path.compare(0, prefix.size(), prefix) == 0;
}

bool EndsWith(const std::string& s, const char* suffix) {
    const size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as failure, since trying again could loop forever.
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

std::string QuoteExecArgument(const std::string& argument) {
    std::string out = "\"";
    for (const char c : argument) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
        if (c == '%') out += '%';
        out += c;
    }
    out += '"';
    return out;
}

std::string EscapeEntryValue(const std::string& value) {
    std::string out;
    for (const char c : value) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '\r': out += "\\r"; break;
            default: out += c;
        }
    }
    // A leading blank would be taken for the space after '='.
    if (!out.empty() && out[0] == ' ') out = "\\s" + out.substr(1);
    return out;
}

std::string DesktopEntryText(const std::string& title, const std::string& target,
                             const std::vector<std::string>& arguments, const std::string& folder) {
    std::string exec = QuoteExecArgument(target);
    for (const std::string& a : arguments) exec += " " + QuoteExecArgument(a);
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + EscapeEntryValue(title) + "\n";
    text += "Comment=" + EscapeEntryValue(title) + "\n";
    // The order matters: a reader undoes the value escapes first and the quoting second. The
    // argument a\b is quoted as "a\\b" and then stands in the file as "a\\\\b".
    text += "Exec=" + EscapeEntryValue(exec) + "\n";
    text += "Path=" + EscapeEntryValue(folder) + "\n";
    return text;
}

namespace {

bool IsShortcutSystemFolder(const std::string& system) {
    const std::string real = RealFolder(system);
    // realpath fails for a folder that does not exist, so such a folder is refused.
    if (real.empty()) return false;
    for (const auto& [name, path] : ShellFolderValues()) {
        if (name != "Programs" && name != "Desktop") continue;
        std::string shell;
        if (!ToSystemPath(path.c_str(), &shell)) continue;
        if (IsSameOrBelow(real, RealFolder(shell))) return true;
    }
    return false;
}

}  // namespace

bool IsShortcutFolder(const char* folder) {
    std::string system;
    return folder && ToSystemPath(folder, &system) && IsShortcutSystemFolder(system);
}

bool WriteShortcut(const char* linkPath, const char* target, const char* arguments, std::string* text) {
    std::string link, targetPath;
    if (!linkPath || !target || !ToSystemPath(linkPath, &link) || !ToSystemPath(target, &targetPath)) return false;
    if (!EndsWith(link, kShortcutExtension)) return false;
    const size_t slash = link.rfind('/');
    // A slash at index 0 is the root itself and is kept; otherwise "/m/Game.desktop" gives the
    // folder "/m" and, below, the title "Game".
    const std::string folder = link.substr(0, slash == 0 ? 1 : slash);
    const std::string name = link.substr(slash + 1);
    const std::string title = name.substr(0, name.size() - std::strlen(kShortcutExtension));
    if (title.empty() || title == "." || title == "..") return false;
    if (!IsShortcutSystemFolder(folder)) return false;

    const size_t targetSlash = targetPath.rfind('/');
    const std::string targetFolder = targetSlash == 0 ? "/" : targetPath.substr(0, targetSlash);
    const std::string body =
        DesktopEntryText(title, targetPath, SplitCommandLine(arguments ? arguments : ""), targetFolder);

    // Written beside its final name, then moved over it in one step.
    std::string temporary = folder + "/.pellamor-shortcut-XXXXXX";
    // mkostemp fills in the X's in place and creates the file with mode 0600, hence the fchmod.
    // fsync comes before the rename so that the final name does not come to stand for unwritten
    // data.
    const int fd = mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, body) && fchmod(fd, 0644) == 0 && fsync(fd) == 0;
    // close stands first so that it runs even after a failed step; its own error also counts.
    ok = close(fd) == 0 && ok;
    if (ok) ok = rename(temporary.c_str(), link.c_str()) == 0;
    if (!ok) {
        unlink(temporary.c_str());
        return false;
    }
    if (text) *text = body;
    return true;
}

}  // namespace plat
