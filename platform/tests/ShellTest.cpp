/*
 * Checks folder lookup at two levels. The parser is handed user-dirs text directly, while the
 * registry key is tried end to end with environment variables, a user-dirs.dirs file on disk and
 * the registry's own file. Variables and files must be in place before a lookup, because the
 * answer follows what they hold at that moment.
 */
#include "platform/Shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/Registry.h"

namespace plat {
namespace {

// Results keep the order of the lines. Leading blanks are allowed, a trailing slash is dropped,
// and an escaped quote inside the value becomes a plain one.
TEST(ShellTest, UserDirsLinesAreReadAndTheRestSkipped) {
    const std::string text =
        "# written by a tool\n"
        "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
        "  XDG_MUSIC_DIR=\"/srv/music/\"\n"
        "XDG_PICTURES_DIR=\"relative/pictures\"\n"  // neither absolute nor $HOME
        "XDG_BROKEN_DIR=\"$HOME/no end\n"
        "XDG_lower_DIR=\"/x\"\n"
        "XDG_ESCAPED_DIR=\"$HOME/a\\\"b\"\n"
        "XDG_HOME_DIR=\"$HOME\"\n"
        "NOT_XDG=\"/y\"\n"
        "XDG_TEMPLATES_DIR=/unquoted\n";
    auto dirs = ParseUserDirs(text, "/home/u");
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"DESKTOP", "/home/u/Schreibtisch"},
        {"MUSIC", "/srv/music"},
        {"ESCAPED", "/home/u/a\"b"},
        {"HOME", "/home/u"},
    };
    EXPECT_EQ(dirs, expected);
    // Bounded: a flood of lines gives at most 64 entries.
    std::string flood;
    for (int i = 0; i < 1000; i++) flood += "XDG_A_DIR=\"/a\"\n";
    EXPECT_EQ(ParseUserDirs(flood, "/h").size(), 64u);
}

// Opens and closes the key on each call, so no handle is carried from one lookup to the next. The
// two failures return different marker texts, which keeps a missing key apart from a missing
// value.
std::string Query(const char* name) {
    RegKey key;
    if (RegOpenKey(kRegCurrentUser, kShellFoldersKey, kKeyRead, &key) != kErrorSuccess)
        return "<no key>";
    char data[512];
    uint32_t size = sizeof data, type = 0;
    int32_t e = RegQueryValue(key, name, &type, data, &size);
    RegCloseKey(key);
    if (e != kErrorSuccess) return "<none>";
    EXPECT_EQ(type, kRegSz);
    return std::string(data);
}

TEST(ShellTest, ShellFolderKeyAnswersTheXdgFoldersAndNeverStoresThem) {
    const std::string base = RegistryFolder() + "-shell";
    mkdir(base.c_str(), 0700);
    mkdir((base + "/config").c_str(), 0700);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    {
        std::ofstream f(base + "/config/user-dirs.dirs");
        f << "XDG_DESKTOP_DIR=\"/srv/desk\"\n";
    }
    EXPECT_EQ(Query("AppData"), base + "/data");
    EXPECT_EQ(Query("Desktop"), "/srv/desk");
    EXPECT_EQ(Query("Programs"), base + "/data/applications");
    // Computed at each read.
    setenv("XDG_DATA_HOME", "/srv/\xE6\x97\xA5", 1);
    // The UTF-8 bytes E6 97 A5 come back as the CP932 pair 93 FA.
    EXPECT_EQ(Query("AppData"), "/srv/\x93\xfa");
    setenv("XDG_DATA_HOME", "/srv/\xE2\x98\x83", 1);  // no CP932 form: left out
    EXPECT_EQ(Query("AppData"), "<none>");
    // A folder that cannot be converted drops only its own value.
    EXPECT_EQ(Query("Desktop"), "/srv/desk");

    // A value of our own in the key is stored; the computed ones are not,
    // even when written.
    RegKey key;
    ASSERT_EQ(RegCreateKey(kRegCurrentUser, kShellFoldersKey, kKeyAllAccess, &key, nullptr),
              kErrorSuccess);
    // The size counts the terminating zero, so one letter makes 2 bytes.
    ASSERT_EQ(RegSetValue(key, "Mine", kRegSz, "v", 2), kErrorSuccess);
    // Writing a computed name reports success, yet the later lookup still gives the folder from
    // user-dirs.dirs.
    ASSERT_EQ(RegSetValue(key, "Desktop", kRegSz, "w", 2), kErrorSuccess);
    RegCloseKey(key);
    std::ifstream in(RegistryFolder() + "/current-user.reg");
    std::stringstream file;
    file << in.rdbuf();
    EXPECT_NE(file.str().find("\"Mine\""), std::string::npos);
    EXPECT_EQ(file.str().find("Desktop"), std::string::npos);
    EXPECT_EQ(file.str().find("AppData"), std::string::npos);
    EXPECT_EQ(Query("Desktop"), "/srv/desk");
    unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace plat
