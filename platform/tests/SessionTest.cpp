/*
 * Checks the session services: splitting command lines, starting files, disk queries, removing
 * files beneath given roots, deletions put off to a later start, and restart requests. The folder
 * fixture maps drive S: to a temporary directory and installs a launcher that records requests, so
 * paths go through the real drive mapping while no program is started. Tests build their files
 * with ordinary file system calls, run the service on S: paths, then look at the directory or the
 * recorded requests. Deferred deletions also pass through the registry, where each waiting file is
 * a value under one key.
 */
#include "platform/Session.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/File.h"
#include "platform/Registry.h"

namespace plat {
namespace {

namespace fs = std::filesystem;

// Reports success without starting anything. The requests are stored as copies, so they can be
// examined after the call that made them has returned.
class RecordingLauncher : public Launcher {
public:
    bool Launch(const LaunchRequest& request) override {
        requests.push_back(request);
        return true;
    }
    std::vector<LaunchRequest> requests;
};

TEST(SessionTest, CommandLinesSplitLikeProgramArguments) {
    struct Case {
        const char* line;
        std::vector<std::string> argv;
    } cases[] = {
        {"", {}},
        {"  a  b\tc ", {"a", "b", "c"}},
        {"\"a b\" c", {"a b", "c"}},
        {"a\\\\b \"c\\\"d\"", {"a\\\\b", "c\"d"}},
        {"\"x\\\\\" y", {"x\\", "y"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"a\"b c\"d", {"ab cd"}},
        {"; rm -rf / $(x) `y`", {";", "rm", "-rf", "/", "$(x)", "`y`"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(SplitCommandLine(c.line), c.argv);
    }
}

class SessionFolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/pel_session_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root_ = pattern;
        SetDriveRoot('S', root_.c_str());
        SetLauncher(&launcher_);
    }
    void TearDown() override {
        // The launcher is a member of this fixture and registered by address, so it must be
        // withdrawn before the object is destroyed.
        SetLauncher(nullptr);
        SetDriveRoot('S', nullptr);
        fs::remove_all(root_);
    }
    // Creates missing parent folders and replaces existing content. The temporary stream closes at
    // the end of its statement, so the bytes are in place on return.
    void Write(const std::string& relative, const std::string& bytes) {
        const fs::path p = fs::path(root_) / relative;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
    }
    // Looks at the entry itself and not at what a link points to, so a link counts as present even
    // when its target is gone.
    bool Exists(const std::string& relative) {
        return fs::exists(fs::symlink_status(fs::path(root_) / relative));
    }
    RecordingLauncher launcher_;
    std::string root_;
};

TEST_F(SessionFolderTest, FilesStartWithoutAShell) {
    Write("doc.txt", "x");
    Write("bin/tool", "#!/bin/true\n");
    // The execute permission is what tells the tool from the document: the one is started
    // directly, the other is handed to xdg-open.
    chmod((root_ + "/bin/tool").c_str(), 0755);
    ASSERT_TRUE(ShellExecute("open", "https://example.org/a?b=1&c", "ignored"));
    ASSERT_TRUE(ShellExecute("", "S:\\doc.txt", nullptr));
    // The parameters are split into separate arguments, with "b c" kept together and ;ls passed on
    // as plain text. The URL above gets no such arguments.
    ASSERT_TRUE(ShellExecute("open", "S:\\bin\\tool", "-a \"b c\" ;ls"));
    ASSERT_TRUE(ShellExecute("explore", "S:\\bin", nullptr));
    ASSERT_EQ(launcher_.requests.size(), 4u);
    EXPECT_EQ(launcher_.requests[0].program, "xdg-open");
    EXPECT_EQ(launcher_.requests[0].argv, (std::vector<std::string>{"xdg-open", "https://example.org/a?b=1&c"}));
    EXPECT_EQ(launcher_.requests[1].argv, (std::vector<std::string>{"xdg-open", root_ + "/doc.txt"}));
    EXPECT_EQ(launcher_.requests[2].program, root_ + "/bin/tool");
    EXPECT_EQ(launcher_.requests[2].argv, (std::vector<std::string>{root_ + "/bin/tool", "-a", "b c", ";ls"}));
    EXPECT_EQ(launcher_.requests[3].argv, (std::vector<std::string>{"xdg-open", root_ + "/bin"}));

    // Other verbs, missing files and names on no drive are refused.
    EXPECT_FALSE(ShellExecute("print", "S:\\doc.txt", nullptr));
    EXPECT_FALSE(ShellExecute("open", "S:\\missing", nullptr));
    EXPECT_FALSE(ShellExecute("open", "Q:\\doc.txt", nullptr));
    EXPECT_FALSE(ShellExecute("open", "", nullptr));
    EXPECT_EQ(launcher_.requests.size(), 4u);
}

TEST_F(SessionFolderTest, DiskQueriesAnswerFromTheFileSystem) {
    // Starts as a non-empty text so that the check below proves the call has overwritten it.
    std::string label = "x";
    uint32_t serial = 0;
    ASSERT_TRUE(GetVolumeInformation("S:\\", &label, &serial));
    EXPECT_EQ(label, "");
    EXPECT_FALSE(GetVolumeInformation("Q:\\", &label, &serial));
    DiskSpace space{};
    DiskClusters clusters{};
    ASSERT_TRUE(GetDiskFreeSpaceEx("S:\\", &space));
    ASSERT_TRUE(GetDiskFreeSpaceClusters("S:\\", &clusters));
    EXPECT_GT(space.totalBytes, 0u);
    EXPECT_LE(space.freeForCaller, space.totalFree);
    EXPECT_EQ(clusters.bytesPerSector, 512u);
    // The cluster figures have to multiply back to the byte total exactly, with no remainder lost
    // to rounding.
    EXPECT_EQ(clusters.totalClusters * clusters.sectorsPerCluster * 512, space.totalBytes);
    EXPECT_FALSE(GetDiskFreeSpaceEx("Q:\\", &space));
    EXPECT_NE(GetModuleFileName().find("SessionTest"), std::string::npos);
}

TEST_F(SessionFolderTest, RemovalStaysBeneathTheRootAndFollowsNoLink) {
    Write("base/a.txt", "a");
    Write("base/sub/b.txt", "b");
    Write("base/full/keep.txt", "k");
    Write("outside.txt", "o");
    fs::create_directories(root_ + "/base/empty");
    fs::create_symlink(root_ + "/outside.txt", root_ + "/base/link.txt");
    // The target doesn't exist yet, which a symbolic link allows; the Write on the next line
    // creates it.
    fs::create_directory_symlink(root_ + "/elsewhere", root_ + "/base/dirlink");
    Write("elsewhere/c.txt", "c");
    const std::vector<std::string> roots = {"S:\\base\\"};

    // The rows depend on their order. The second removal of a.txt finds nothing, and the folder
    // "sub" can go only because b.txt was removed from it before. Paths that leave the root by
    // "..", or that meet a link on the way or at the end, are kept.
    struct Case {
        const char* path;
        bool folder;
        RemoveResult result;
        const char* gone;  // relative path that no longer exists, or null
    } cases[] = {
        {"S:\\base\\a.txt", false, RemoveResult::kRemoved, "base/a.txt"},
        {"S:\\base\\a.txt", false, RemoveResult::kMissing, nullptr},
        {"S:\\base\\sub\\b.txt", false, RemoveResult::kRemoved, "base/sub/b.txt"},
        {"S:\\base\\link.txt", false, RemoveResult::kKept, nullptr},
        {"S:\\base\\dirlink\\c.txt", false, RemoveResult::kKept, nullptr},
        {"S:\\base\\..\\outside.txt", false, RemoveResult::kKept, nullptr},
        {"S:\\outside.txt", false, RemoveResult::kKept, nullptr},
        {"S:\\base\\sub", false, RemoveResult::kKept, nullptr},
        {"S:\\base\\full", true, RemoveResult::kKept, nullptr},
        {"S:\\base\\dirlink", true, RemoveResult::kKept, nullptr},
        {"S:\\base\\sub", true, RemoveResult::kRemoved, "base/sub"},
        {"S:\\base\\empty", true, RemoveResult::kRemoved, "base/empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const RemoveResult r = c.folder ? RemoveFolderBeneath(roots, c.path, false)
                                        : RemoveFileBeneath(roots, c.path, nullptr, nullptr);
        EXPECT_EQ(r, c.result);
        if (c.gone) {
            EXPECT_FALSE(Exists(c.gone));
        }
    }
    EXPECT_TRUE(Exists("outside.txt"));
    EXPECT_TRUE(Exists("elsewhere/c.txt"));
    EXPECT_TRUE(Exists("base/link.txt"));

    // A check that says no keeps the file; the root goes only when allowed.
    Write("base/d.txt", "d");
    auto no = [](int, void*) { return false; };
    EXPECT_EQ(RemoveFileBeneath(roots, "S:\\base\\d.txt", no, nullptr), RemoveResult::kKept);
    // Empties the folder by hand, so that the first refusal below is due to the flag alone and not
    // to remaining contents. Removing the links leaves their targets alone.
    fs::remove(root_ + "/base/d.txt");
    fs::remove(root_ + "/base/link.txt");
    fs::remove(root_ + "/base/dirlink");
    fs::remove_all(root_ + "/base/full");
    EXPECT_EQ(RemoveFolderBeneath(roots, "S:\\base", false), RemoveResult::kKept);
    EXPECT_EQ(RemoveFolderBeneath(roots, "S:\\base", true), RemoveResult::kRemoved);
    EXPECT_FALSE(Exists("base"));
}

TEST_F(SessionFolderTest, AFileInUseGoesAtTheNextStartWhileUnchanged) {
    Write("base/held.txt", "h");
    Write("base/changed.txt", "c");
    const std::vector<std::string> roots = {"S:\\base"};
    // This handle shares the file for reading only, which is what makes the removal below report
    // it as in use.
    FileHandle held = CreateFile("S:\\base\\held.txt", kFileAccessRead, kFileShareRead, kFileOpenExisting);
    ASSERT_NE(held, kInvalidFileHandle);
    EXPECT_EQ(RemoveFileBeneath(roots, "S:\\base\\held.txt", nullptr, nullptr), RemoveResult::kInUse);
    ASSERT_TRUE(SchedulePendingDeletion(roots, "S:\\base\\held.txt"));
    ASSERT_TRUE(SchedulePendingDeletion(roots, "S:\\base\\changed.txt"));
    EXPECT_FALSE(SchedulePendingDeletion(roots, "S:\\outside.txt"));
    // Still held: it stays, and so does its entry.
    EXPECT_EQ(RunPendingDeletions(), 1);  // the other one, unchanged, goes
    EXPECT_TRUE(Exists("base/held.txt"));
    EXPECT_FALSE(Exists("base/changed.txt"));

    Write("base/changed.txt", "c");
    ASSERT_TRUE(SchedulePendingDeletion(roots, "S:\\base\\changed.txt"));
    // The content goes from 1 byte to 13 after scheduling, so the file is no longer the one that
    // was meant to be deleted.
    Write("base/changed.txt", "changed since");
    CloseFile(held);
    // Counts files removed, not entries handled: the released file goes, while the changed one
    // stays and merely loses its entry.
    EXPECT_EQ(RunPendingDeletions(), 1);
    EXPECT_FALSE(Exists("base/held.txt"));
    EXPECT_TRUE(Exists("base/changed.txt"));
    // Every entry is done with.
    EXPECT_EQ(RunPendingDeletions(), 0);
    RegKey key;
    ASSERT_EQ(RegOpenKey(kRegCurrentUser, kPendingDeletionsKey, kKeyRead, &key), kErrorSuccess);
    // A starting value other than zero, so that a call that left it alone could not pass the
    // check.
    uint32_t values = 99;
    RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr);
    RegCloseKey(key);
    EXPECT_EQ(values, 0u);
}

TEST(SessionTest, HeadlessRestartRequestsAreRecorded) {
    // Drains requests left over from earlier in the process, because taking them returns the count
    // and resets it.
    TakeRebootRequests();
    EXPECT_TRUE(RequestReboot());
    EXPECT_EQ(TakeRebootRequests(), 1);
    EXPECT_EQ(TakeRebootRequests(), 0);
}

}  // namespace
}  // namespace plat
