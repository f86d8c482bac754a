/*
 * Checks the static queries and actions of ZvmSetup, and the shortcuts a ZvmSetup object logs,
 * against a temporary drive T: and a data folder inside it. Process launches and folder choosers
 * are replaced: a recording launcher keeps the arguments, and queued answers stand in for the
 * user. A small Window substitute shows in which thread a chooser runs. These replacements are
 * shared by the whole process, so tests clear or restore them around their use.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/ERegistryKey.h"
#include "platform/Chooser.h"
#include "platform/FunctionTable.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "platform/Shortcut.h"
#include "script/bind/ZvmWindowCalls.h"
#include "script/system/ZvmSetup.h"
#include "script/system/tests/ZvmSetupTestSupport.h"

namespace {

namespace fs = std::filesystem;

// The result is a copy, made before the temporary EString is destroyed.
std::string Narrow(const EWideString& s) { return EString(s.GetText()).GetText(); }

class RecordingLauncher : public plat::Launcher {
public:
    // Starts nothing and reports success; each request overwrites the arguments of the one before.
    bool Launch(const plat::LaunchRequest& request) override {
        argv = request.argv;
        return true;
    }
    std::vector<std::string> argv;
};

// A script Window stand-in without a window: it runs what it is given on a
// thread of its own, or refuses.
class ThreadWindow : public ZvmObject, public ZvmWindowCalls {
public:
    explicit ThreadWindow(bool accepts) : accepts_(accepts) {}
    // Destroying a std::thread that is still joinable ends the program, so it is joined first.
    ~ThreadWindow() override {
        if (thread_.joinable()) thread_.join();
    }
    const WChar* GetTypeName() const override { return u"Window"; }
    ZvmObject* Duplicate() override { return nullptr; }
    // The interface is the second base and may lie at another address than the object. The cast
    // must therefore come before the conversion to void*, or the caller would get a wrong pointer.
    void* DynamicCast(const char* name) override {
        if (std::strcmp(name, kZvmWindowCallsName) == 0) return static_cast<ZvmWindowCalls*>(this);
        return ZvmObject::DynamicCast(name);
    }
    EWindow* GetWindowObject() override { return nullptr; }
    // Gives 0 as soon as the thread is started, not when the function is done, so the caller must
    // keep the parameter alive and wait by itself. The result pointer and the flag are ignored.
    int32_t CallInWindowThread(uint32_t (*function)(void*), void* parameter, uint32_t*, bool) override {
        // A second call before the join is refused too, since assigning over a joinable thread
        // would end the program.
        if (!accepts_ || thread_.joinable()) return 1;
        thread_ = std::thread([this, function, parameter] {
            ranOn_ = std::this_thread::get_id();
            function(parameter);
        });
        return 0;
    }
    // Joins before reading, so the id is complete and there is no race with the thread that writes
    // it.
    std::thread::id RanOn() {
        if (thread_.joinable()) thread_.join();
        return ranOn_;
    }

private:
    bool accepts_;
    std::thread thread_;
    std::thread::id ranOn_;
};

// The drive T: and the user's data folder (with the program menu) inside it.
class SetupShellTest : public SetupDriveTest {
protected:
    // The base must run first, as it provides root_.
    void SetUp() override {
        SetupDriveTest::SetUp();
        fs::create_directories(root_ + "/data/applications");
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        SetupDriveTest::TearDown();
    }
};

TEST_F(SetupShellTest, FoldersAndSystemQueries) {
    EXPECT_EQ(Narrow(ZvmSetup::GetAppDataDirectory()), root_ + "/data");
    EXPECT_EQ(Narrow(ZvmSetup::GetStartMenuDirectory()), root_ + "/data/applications");
    EXPECT_FALSE(ZvmSetup::GetDesktopDirectory().IsEmpty());
    EXPECT_EQ(Narrow(ZvmSetup::GetWindowsDirectory()), root_ + "/data/pellamor/windows");
    EXPECT_TRUE(fs::is_directory(root_ + "/data/pellamor/windows"));
    EXPECT_NE(Narrow(ZvmSetup::GetCurrentModulePath()).find("ZvmSetupShellTest"), std::string::npos);

    // The product id is the store's own value, empty until set.
    EXPECT_TRUE(ZvmSetup::GetWindowsProductId().IsEmpty());
    ERegistryKey key;
    ASSERT_EQ(key.Create(plat::kRegLocalMachine, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", plat::kKeyAllAccess),
              0);
    key.SetString("ProductId", "12345-OEM");
    key.Close();
    EXPECT_EQ(Narrow(ZvmSetup::GetWindowsProductId()), "12345-OEM");
}

TEST_F(SetupShellTest, DiskRootsAndBothFreeSpaceForms) {
    // The different start values matter: if neither call wrote its output, 1 and 2 would not
    // compare equal.
    uint32_t plain = 1, slashed = 2;
    EWideString label(u"x");
    ASSERT_EQ(ZvmSetup::GetDiskSerialNumber(u"T:", &plain), 0);
    ASSERT_EQ(ZvmSetup::GetDiskSerialNumber(u"T:\\", &slashed), 0);
    EXPECT_EQ(plain, slashed);
    ASSERT_EQ(ZvmSetup::GetDiskVolumeName(u"T:", &label), 0);
    EXPECT_TRUE(label.IsEmpty());
    // An unknown drive and an empty root both give 1 and must leave the output alone.
    label = u"unchanged";
    EXPECT_EQ(ZvmSetup::GetDiskVolumeName(u"Q:", &label), 1);
    EXPECT_EQ(ZvmSetup::GetDiskVolumeName(u"", &label), 1);
    EXPECT_EQ(label, u"unchanged");

    uint64_t caller = 0, total = 0, totalFree = 0;
    ASSERT_EQ(ZvmSetup::GetDiskFreeSpace(u"T:", &caller, &total, &totalFree), 0);
    EXPECT_GT(total, 0u);
    EXPECT_LE(caller, totalFree);
    // With this function gone, the free space has to be worked out from cluster counts.
    plat::RemoveFunction("GetDiskFreeSpaceExA");
    uint64_t c2 = 0, t2 = 0, f2 = 1;
    const int clusters = ZvmSetup::GetDiskFreeSpace(u"T:", &c2, &t2, &f2);
    // Restored before the assertion, because a failing ASSERT leaves the test at once and later
    // tests would miss the function.
    plat::RestoreFunctions();
    ASSERT_EQ(clusters, 0);
    // The outputs start as 0 and 1, so they match only if they were written.
    EXPECT_EQ(c2, f2);  // both free outputs from the free clusters
    EXPECT_EQ(t2, total);
    EXPECT_EQ(ZvmSetup::GetDiskFreeSpace(u"Q:", &c2, &t2, &f2), 1);
}

TEST_F(SetupShellTest, ShellExecuteSplitsTheParameters) {
    RecordingLauncher launcher;
    plat::SetLauncher(&launcher);
    Write("tool", "#!/bin/true\n");
    fs::permissions(root_ + "/tool", fs::perms::owner_all);
    EXPECT_EQ(ZvmSetup::ShellExecute(u"open", u"T:\\tool", u"\"a b\" c"), 0);
    // The quotes group a b into one argument and are dropped, and the T: path becomes the real
    // path as the first argument.
    EXPECT_EQ(launcher.argv, (std::vector<std::string>{root_ + "/tool", "a b", "c"}));
    EXPECT_EQ(ZvmSetup::ShellExecute(u"runas", u"T:\\tool", u""), 1);
    // The launcher is a local, so its pointer must be taken back before the test ends. The checks
    // above are EXPECTs, which let this line run even after a failure.
    plat::SetLauncher(nullptr);
}

TEST_F(SetupShellTest, BrowseForFolderPreselectsAndKeepsThePathWithoutAChoice) {
    plat::ClearChooserAnswers();
    // The result is dropped on purpose: taking the records empties them, so the count below covers
    // this test alone.
    plat::TakeShownChoosers();
    EWideString path(u"T:\\start");
    // No answer is queued, which acts as a cancelled chooser: 2, with the path kept.
    EXPECT_EQ(ZvmSetup::BrowseForFolder(&path, u"Pick", nullptr, nullptr), 2);
    EXPECT_EQ(path, u"T:\\start");
    plat::PushChooserAnswer(root_ + "/data");
    EXPECT_EQ(ZvmSetup::BrowseForFolder(&path, u"Pick", nullptr, nullptr), 0);
    EXPECT_EQ(Narrow(path), root_ + "/data");
    // Taken before the Window calls, hence two records. The first shows the initial folder exactly
    // as passed in, still with T:.
    const auto shown = plat::TakeShownChoosers();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0].folder);
    EXPECT_EQ(shown[0].title, "Pick");
    EXPECT_EQ(shown[0].initial, "T:\\start");

    // With a Window the chooser runs in the Window's thread while the caller
    // waits; a Window that cannot run it gives 1.
    ThreadWindow window(true);
    plat::PushChooserAnswer(root_ + "/start");
    EXPECT_EQ(ZvmSetup::BrowseForFolder(&path, u"Pick", &window, nullptr), 0);
    EXPECT_EQ(Narrow(path), root_ + "/start");
    EXPECT_NE(window.RanOn(), std::this_thread::get_id());
    ThreadWindow refusing(false);
    EXPECT_EQ(ZvmSetup::BrowseForFolder(&path, u"Pick", &refusing, nullptr), 1);
    // The refused call leaves the path from the call before.
    EXPECT_EQ(Narrow(path), root_ + "/start");
    plat::ClearChooserAnswers();
}

TEST_F(SetupShellTest, ShortcutsAreWrittenAndLoggedWithTheirDigest) {
    Write("base/app", "x");
    ZvmSetup setup;
    const EWideString menu = ZvmSetup::GetStartMenuDirectory();
    EXPECT_EQ(setup.InstallCreateShortcutFile(menu.GetText(), u"App", "T:\\base\\app", "--go \"50%\""), 0);
    const std::string text = Read("data/applications/App.desktop");
    // The last argument is the working folder, here the one that holds the target.
    EXPECT_EQ(text, plat::DesktopEntryText("App", root_ + "/base/app", {"--go", "50%"}, root_ + "/base"));
    // A percent sign starts a field code in an Exec line, so 50% is written as 50%%.
    EXPECT_NE(text.find("Exec=\"" + root_ + "/base/app\" \"--go\" \"50%%\"\n"), std::string::npos);

    // Holds the folder by value, so the text passed in the loop stays valid.
    struct Case {
        EWideString folder;
        const WChar* name;
    } refused[] = {
        {menu, u"..\\App2"},
        {menu, u"a/b"},
        {menu, u""},
        {EWideString(u"T:\\base"), u"App3"},  // not a shell folder
    };
    for (const Case& c : refused) {
        EXPECT_EQ(setup.InstallCreateShortcutFile(c.folder.GetText(), c.name, "T:\\base\\app", ""), 1);
    }
    EXPECT_FALSE(fs::exists(root_ + "/base/App3.desktop"));

    // Every link is in the log; only the one written has a digest.
    char digest[33];
    // MD5 as hex takes 32 characters plus the closing zero, which fills the buffer of 33.
    ZvmSetup::MakeMD5Text(digest, text.data(), static_cast<int32_t>(text.size()));
    int logged = 0, withDigest = 0;
    // A std::function rather than auto, since the lambda calls itself by name to reach entries at
    // any depth.
    std::function<void(const EDescription*)> walk = [&](const EDescription* e) {
        for (uint32_t i = 0; i < e->GetContentsCount(); i++) {
            const EDescription* child = e->GetContentAt(static_cast<int32_t>(i));
            if (child->m_tag == u"file") {
                logged++;
                if (child->FindAttribute(u"md5") >= 0) {
                    withDigest++;
                    EXPECT_EQ(Narrow(child->GetAttrString(u"md5", u"")), digest);
                    // The log joins folder and name with a backslash, even though the menu path
                    // uses slashes.
                    EXPECT_EQ(Narrow(child->GetAttrString(u"path", u"")), Narrow(menu) + "\\App.desktop");
                }
            }
            walk(child);
        }
    };
    walk(setup.GetInstalledLog().GetRoot());
    // One written link plus the four refused ones.
    EXPECT_EQ(logged, 5);
    EXPECT_EQ(withDigest, 1);
}

}  // namespace
