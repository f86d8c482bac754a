/*
 * Checks desktop entries first as text and then as files. The text tests pin down the escaping
 * rules, and the folder tests reuse the same text builder to say what a written shortcut must
 * contain. Those run in a temporary tree that stands in for the user's menu and desktop folders,
 * reached through environment variables and a drive letter mapped to its root. The mapping and
 * variables have to be set before a shortcut is written, since they decide which folders are
 * accepted.
 */
#include "platform/Shortcut.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/File.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Exec values are escaped twice: first as a quoted argument, then as an entry value that doubles
// each backslash. So c:\x becomes c:\\x and then c:\\\\x, and $HOME becomes \$HOME and then
// \\$HOME. A percent sign is doubled once, in the first pass.
TEST(ShortcutTest, EntryTextQuotesEveryArgumentAndEscapesValues) {
    const std::string text = DesktopEntryText("My App", "/opt/my app/run", {"a b", "say \"hi\"", "100%", "$HOME", "c:\\x"},
                                              "/opt/my app");
    EXPECT_EQ(text,
              "[Desktop Entry]\n"
              "Type=Application\n"
              "Name=My App\n"
              "Comment=My App\n"
              "Exec=\"/opt/my app/run\" \"a b\" \"say \\\\\"hi\\\\\"\" \"100%%\" \"\\\\$HOME\" \"c:\\\\\\\\x\"\n"
              "Path=/opt/my app\n");
    // Values cannot break out of their line.
    EXPECT_EQ(EscapeEntryValue("a\nb\tc\\"), "a\\nb\\tc\\\\");
    // Only the leading blank needs \s; the one inside "My App" above stays as it is.
    EXPECT_EQ(EscapeEntryValue(" lead"), "\\slead");
    // This is the first pass alone, so each backquote has a single backslash.
    EXPECT_EQ(QuoteExecArgument("%f`x`"), "\"%%f\\`x\\`\"");
}

class ShortcutFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pel_shortcut_XXXXXX";
        // mkdtemp writes the final name into its argument, which is why the pattern is a local
        // array and not a literal.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        fs::create_directories(root_ + "/data/applications/Sub");
        fs::create_directories(root_ + "/other");
        fs::create_directories(root_ + "/config");
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        // The unnamed stream is destroyed at the end of the statement, so the file is complete
        // before anything reads it.
        std::ofstream(root_ + "/config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << root_ << "/desk\"\n";
        fs::create_directories(root_ + "/desk");
        const char* config = getenv("XDG_CONFIG_HOME");
        // Copied before the setenv below, which may invalidate the pointer from getenv.
        config_ = config ? config : "";
        setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
        SetDriveRoot('S', root_.c_str());
    }
    void TearDown() override {
        SetDriveRoot('S', nullptr);
        unsetenv("XDG_DATA_HOME");
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        fs::remove_all(root_);
    }
    // Gives an empty string when the file cannot be opened.
    std::string Read(const std::string& relative) {
        std::ifstream in(root_ + "/" + relative, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    std::string root_;
    std::string config_;
};

TEST_F(ShortcutFolderTest, WrittenInTheMenuAndDesktopFoldersOnly) {
    std::string text;
    // The entry's name is the link's file name without its extension, and its Path is the folder
    // of the target. The argument string is split with quotes respected: -v "x y" gives two
    // arguments.
    ASSERT_TRUE(WriteShortcut("S:\\data\\applications\\Sub\\Tool.desktop", "S:\\app\\tool", "-v \"x y\"", &text));
    const std::string expected = DesktopEntryText("Tool", root_ + "/app/tool", {"-v", "x y"}, root_ + "/app");
    EXPECT_EQ(text, expected);
    EXPECT_EQ(Read("data/applications/Sub/Tool.desktop"), expected);
    struct stat st;
    ASSERT_EQ(stat((root_ + "/data/applications/Sub/Tool.desktop").c_str(), &st), 0);
    // The mask keeps the set-id and sticky bits in the comparison, so the mode must be exactly
    // 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_TRUE(WriteShortcut("S:\\desk\\Tool.desktop", "S:\\app\\tool", "", nullptr));
    // Written again, it is replaced whole; no temporary file stays behind.
    EXPECT_TRUE(WriteShortcut("S:\\desk\\Tool.desktop", "S:\\app\\tool2", "", nullptr));
    EXPECT_NE(Read("desk/Tool.desktop").find("tool2"), std::string::npos);
    // Counting the directory entries exposes any leftover, whatever its name.
    EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/desk"), fs::directory_iterator()), 1);

    struct Case {
        const char* link;
    } refused[] = {
        {"S:\\other\\Tool.desktop"},                   // not a shell folder
        {"S:\\data\\Tool.desktop"},                    // above the menu folder
        {"S:\\data\\applications\\Tool.lnk"},          // not a desktop entry
        {"S:\\data\\applications\\.desktop"},          // no name
        {"S:\\data\\applications\\Missing\\T.desktop"},  // no such folder
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.link);
        EXPECT_FALSE(WriteShortcut(c.link, "S:\\app\\tool", "", nullptr));
    }
    EXPECT_TRUE(fs::is_empty(root_ + "/other"));
    // A link from the menu to another folder does not make that folder a menu.
    fs::create_directory_symlink(root_ + "/other", root_ + "/data/applications/Out");
    // The link's text lies below the menu folder, but the file would land in /other, so the real
    // location has to decide.
    EXPECT_FALSE(WriteShortcut("S:\\data\\applications\\Out\\T.desktop", "S:\\app\\tool", "", nullptr));
    EXPECT_TRUE(fs::is_empty(root_ + "/other"));
}

}  // namespace
}  // namespace plat
