/*
 * Runs an install with ZvmSetup, reloads its log into a second ZvmSetup and uninstalls from that,
 * then checks on the real file system what went and what stayed. Further tests cover a file held
 * open, whose deletion waits for the next start, the values kept under the Uninstall registry key,
 * and the restart asked for by a script call. The fixture points the user data folder into the
 * temporary drive, so shortcuts land there as well. Reboot requests are counted for the whole
 * process, so they are taken once before a test starts.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/ERegistryKey.h"
#include "base/file/EMemoryFile.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/tests/RuntimeTestSupport.h"
#include "script/system/ZvmSetup.h"
#include "script/system/tests/ZvmSetupTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Ends with a separator, so a test appends the bare key name, such as "Clock".
constexpr char kUninstallRoot[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

class SetupUninstallTest : public SetupDriveTest {
protected:
    void SetUp() override {
        SetupDriveTest::SetUp();
        fs::create_directories(root_ + "/data/applications");
        // The environment belongs to the whole process, so TearDown has to unset this before the
        // folder it names is removed.
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        plat::TakeRebootRequests();
    }
    void TearDown() override {
        unsetenv("XDG_DATA_HOME");
        SetupDriveTest::TearDown();
    }
    // symlink_status looks at the link itself, so a link counts as present even when its target is
    // gone.
    bool Exists(const std::string& relative) { return fs::exists(fs::symlink_status(fs::path(root_) / relative)); }

    // Installs the sources into T:\base with the copy thread.
    void Install(ZvmSetup& setup, const std::vector<std::pair<const WChar*, const WChar*>>& files) {
        // The list is filled before BeginInstall. An ASSERT in this helper ends the helper and not
        // the test that called it.
        for (const auto& [folder, source] : files) ASSERT_NE(setup.GetInstallList().AddFile(folder, source), nullptr);
        ASSERT_EQ(setup.BeginInstall(u"T:\\base"), 0);
        while (!setup.IsFinishedInstall()) {
            EWideString d, s;
            // A result of 0 means that a copy was started, and it is waited out before the next
            // file is asked for. After another result the loop just asks IsFinishedInstall again.
            if (setup.InstallNextFile(&d, &s, nullptr) == 0) {
                ASSERT_EQ(setup.WaitForCurrentCopy(0xFFFFFFFFu, nullptr), 0);
            }
        }
        setup.EndInstall();
    }

    // The log written out and read back, as an uninstaller gets it.
    static void ReloadLog(ZvmSetup& from, ZvmSetup& into) {
        EMemoryFile file;
        ASSERT_EQ(file.Create(0), 0);
        ASSERT_EQ(from.WriteInstalledLog(&file), 0);
        // Writing leaves the position at the end of the log, so it goes back to the start before
        // the read.
        file.Seek(0, 0);
        ASSERT_EQ(into.ReadInstalledLog(&file), 0);
    }
};

// Sets up one entry for each reason to keep a file: changed content, a link in the file's place, a
// file that is not in the log, and an entry outside the base. The untouched files and the shortcut
// must go.
TEST_F(SetupUninstallTest, RemovesOnlyWhatTheLogListsUnchanged) {
    Write("src/a.txt", "alpha");
    Write("src/b.txt", "beta");
    Write("src/c.txt", "gamma");
    Write("src/d.txt", "delta");
    Write("outside.txt", "outside");
    ZvmSetup installer;
    Install(installer, {{u"app", u"T:\\src\\a.txt"},
                        {u"app\\sub", u"T:\\src\\b.txt"},
                        {u"data", u"T:\\src\\c.txt"},
                        {u"data", u"T:\\src\\d.txt"}});
    ASSERT_TRUE(Exists("base/app/sub/b.txt"));
    const EWideString menu = ZvmSetup::GetStartMenuDirectory();
    const EWideString menuFolder = menu + u"\\Tool";
    ASSERT_EQ(installer.InstallCreateDirectory(menuFolder.GetText()), 0);
    ASSERT_EQ(installer.InstallCreateShortcutFile(menuFolder.GetText(), u"Tool", "T:\\base\\app\\a.txt", ""), 0);
    {
        // An entry outside the base, with the right digest all the same.
        plat::CriticalSectionGuard guard(installer.GetLock());
        EDescription* outside = installer.GetInstalledLog().AddFile(u"T:\\", u"outside.txt");
        // 32 hexadecimal digits and the terminating zero.
        char digest[33];
        ZvmSetup::MakeMD5Text(digest, "outside", 7);
        // The digest matches the seven bytes of outside.txt, so its place outside T:\base is what
        // must keep the file.
        outside->SetAttrString(u"md5", EWideString(digest).GetText());
    }
    // The log still has the digest of "gamma", which no longer fits the content.
    Write("base/data/c.txt", "changed");
    fs::remove(root_ + "/base/data/d.txt");
    // The link stands where d.txt was installed and leads to outside.txt, so the later checks want
    // both the link and its target untouched.
    fs::create_symlink(root_ + "/outside.txt", root_ + "/base/data/d.txt");
    Write("base/data/foreign.txt", "not ours");

    ZvmSetup uninstaller;
    ReloadLog(installer, uninstaller);
    EXPECT_EQ(uninstaller.Uninstall(u"T:\\base"), 0);
    // Files that are kept on purpose do not count as deletions waiting for a restart.
    EXPECT_FALSE(uninstaller.IsNecessaryRebootToDelete());
    // With a.txt and b.txt gone, app\sub and then app are empty, so both folders go.
    EXPECT_FALSE(Exists("base/app"));
    EXPECT_FALSE(Exists("data/applications/Tool"));
    // SetUp made this folder before the install, so it has to outlive the shortcut folder inside
    // it.
    EXPECT_TRUE(Exists("data/applications"));
    EXPECT_EQ(Read("base/data/c.txt"), "changed");
    EXPECT_TRUE(fs::is_symlink(root_ + "/base/data/d.txt"));
    EXPECT_TRUE(Exists("base/data/foreign.txt"));
    EXPECT_EQ(Read("outside.txt"), "outside");

    // Once the user has taken what was kept, the folders go, the base too.
    for (const char* kept : {"foreign.txt", "c.txt", "d.txt"}) fs::remove(root_ + "/base/data/" + kept);
    // The same log is used again, though most of its files are gone by now, and the base is given
    // with a trailing backslash this time.
    EXPECT_EQ(uninstaller.Uninstall(u"T:\\base\\"), 0);
    EXPECT_FALSE(Exists("base"));
    EXPECT_FALSE(uninstaller.IsNecessaryRebootToDelete());
}

TEST_F(SetupUninstallTest, AHeldFileGoesAtTheNextStart) {
    Write("src/held.txt", "held");
    ZvmSetup installer;
    Install(installer, {{u"k", u"T:\\src\\held.txt"}});
    ZvmSetup uninstaller;
    ReloadLog(installer, uninstaller);
    // The handle shares reading but not deletion, which is what makes the uninstaller put the
    // deletion off.
    plat::FileHandle held = plat::CreateFile("T:\\base\\k\\held.txt", plat::kFileAccessRead, plat::kFileShareRead,
                                             plat::kFileOpenExisting);
    ASSERT_NE(held, plat::kInvalidFileHandle);
    uninstaller.Uninstall(u"T:\\base");
    EXPECT_TRUE(uninstaller.IsNecessaryRebootToDelete());
    EXPECT_TRUE(Exists("base/k/held.txt"));
    plat::CloseFile(held);
    // Counts the deletions carried out: the one file, now that its handle is closed.
    EXPECT_EQ(plat::RunPendingDeletions(), 1);
    EXPECT_FALSE(Exists("base/k/held.txt"));

    // Gone already: no restart is needed for it, and the flag starts clear.
    uninstaller.Uninstall(u"T:\\base");
    EXPECT_FALSE(uninstaller.IsNecessaryRebootToDelete());
    // No such file exists, and a missing file must not raise the flag.
    uninstaller.DeleteInstalledFile("T:\\base\\never.txt");
    EXPECT_FALSE(uninstaller.IsNecessaryRebootToDelete());
    // The direct member deletes what it is given.
    Write("loose.txt", "x");
    uninstaller.DeleteInstalledFile("T:\\loose.txt");
    EXPECT_FALSE(Exists("loose.txt"));
}

// Works through one key, "Clock": it is registered, extended, read back by type, then removed. A
// result of 1 is the failure expected here, while the getters answer with the default passed to
// them.
TEST_F(SetupUninstallTest, UninstallKeyValues) {
    ZvmSetup::UninstallInfoRecord record;
    record.displayName = u"Clock";
    record.uninstallString = u"T:\\base\\uninstall";
    ASSERT_EQ(ZvmSetup::RegisterUninstall(u"Clock", record), 0);
    {
        ERegistryKey key;
        ASSERT_EQ(key.Open(plat::kRegLocalMachine, (std::string(kUninstallRoot) + "Clock").c_str(), plat::kKeyRead), 0);
        EXPECT_EQ(std::string(key.QueryString("DisplayName", "-").GetText()), "Clock");
        EXPECT_EQ(std::string(key.QueryString("UninstallString", "-").GetText()), "T:\\base\\uninstall");
        // The default "-" comes back because a field left empty in the record is not written as a
        // value at all.
        EXPECT_EQ(std::string(key.QueryString("Publisher", "-").GetText()), "-");
        EXPECT_EQ(std::string(key.QueryString("VersionMajor", "-").GetText()), "-");
    }
    // Empty fields leave what was written before.
    ZvmSetup::UninstallInfoRecord more;
    more.publisher = u"Maker";
    ASSERT_EQ(ZvmSetup::RegisterUninstall(u"Clock", more), 0);
    ZvmSetup::UninstallInfoRecord read;
    ASSERT_EQ(ZvmSetup::GetUninstallInfo(u"Clock", &read), 0);
    EXPECT_EQ(read.displayName, u"Clock");
    EXPECT_EQ(read.publisher, u"Maker");
    EXPECT_TRUE(read.installLocation.IsEmpty());

    EXPECT_EQ(ZvmSetup::GetRegUninstallInteger32(u"Clock", u"Size", 7), 7u);
    ASSERT_EQ(ZvmSetup::SetRegUninstallInteger32(u"Clock", u"Size", 0xFFFFFFFFu), 0);
    // The full 32 bits come back unsigned: 4294967295 and not -1.
    EXPECT_EQ(ZvmSetup::GetRegUninstallInteger32(u"Clock", u"Size", 7), 4294967295u);
    // Needs more than 32 bits, so a value cut to its lower half would be noticed.
    ASSERT_EQ(ZvmSetup::SetRegUninstallInteger64(u"Clock", u"Big", 0x123456789ABCull), 0);
    EXPECT_EQ(ZvmSetup::GetRegUninstallInteger64(u"Clock", u"Big", -1), 0x123456789ABCll);
    EXPECT_EQ(ZvmSetup::GetRegUninstallInteger64(u"Clock", u"None", -1), -1);
    ASSERT_EQ(ZvmSetup::SetRegUninstallString(u"Clock", u"Note", u"日本"), 0);
    EXPECT_EQ(ZvmSetup::GetRegUninstallString(u"Clock", u"Note", u"d"), u"日本");
    EXPECT_EQ(ZvmSetup::GetRegUninstallString(u"Clock", u"None", u"d"), u"d");

    // Setters never create a key.
    EXPECT_EQ(ZvmSetup::SetRegUninstallString(u"Missing", u"Note", u"x"), 1);
    ERegistryKey missing;
    EXPECT_NE(missing.Open(plat::kRegLocalMachine, (std::string(kUninstallRoot) + "Missing").c_str(), plat::kKeyRead), 0);
    EXPECT_EQ(ZvmSetup::GetUninstallInfo(u"Missing", &read), 1);

    // Names that would reach another key are refused by every operation.
    for (const WChar* name : {u"", u"Clock\\..", u"a\\b"}) {
        SCOPED_TRACE(EString(name).GetText());
        EXPECT_EQ(ZvmSetup::RegisterUninstall(name, record), 1);
        EXPECT_EQ(ZvmSetup::GetUninstallInfo(name, &read), 1);
        EXPECT_EQ(ZvmSetup::SetRegUninstallInteger32(name, u"v", 1), 1);
        EXPECT_EQ(ZvmSetup::SetRegUninstallInteger64(name, u"v", 1), 1);
        EXPECT_EQ(ZvmSetup::SetRegUninstallString(name, u"v", u"x"), 1);
        // Size exists under "Clock" with another value, so the default 3 shows that no key was
        // reached through the name.
        EXPECT_EQ(ZvmSetup::GetRegUninstallInteger32(name, u"Size", 3), 3u);
        EXPECT_EQ(ZvmSetup::GetRegUninstallString(name, u"DisplayName", u"d"), u"d");
        EXPECT_EQ(ZvmSetup::UnRegisterUninstall(name), 1);
    }
    EXPECT_EQ(ZvmSetup::UnRegisterUninstall(u"Clock"), 0);
    // The key went with the first call, so the second one reports failure.
    EXPECT_EQ(ZvmSetup::UnRegisterUninstall(u"Clock"), 1);
    EXPECT_EQ(ZvmSetup::GetUninstallInfo(u"Clock", &read), 1);
}

TEST_F(SetupUninstallTest, RestartOnlyWhenADeletionWasDeferred) {
    zvmInitializeRuntime(0, nullptr);
    {
    // The call helper and the setup object live in this inner block so that they are destroyed
    // before zvmCloseRuntime.
    zvm_test::MemberCall call;
    ZvmSetup setup;
    ASSERT_EQ(call(&setup, u"RebootWindows"), kAxoSuccess);
    // The call returns 0 here and again after the deferred deletion, so the count of reboot
    // requests is what tells the two cases apart.
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(plat::TakeRebootRequests(), 0);

    Write("held.txt", "h");
    // Opened without any sharing, so the deletion below has to be deferred.
    plat::FileHandle held = plat::CreateFile("T:\\held.txt", plat::kFileAccessRead, 0, plat::kFileOpenExisting);
    ASSERT_EQ(call(&setup, u"DeleteInstalledFile", {new ZvmString(u"T:\\held.txt")}), kAxoSuccess);
    ASSERT_EQ(call(&setup, u"IsNecessaryRebootToDelete"), kAxoSuccess);
    // Scripts get -1 for true.
    EXPECT_EQ(call.Integer(), -1);
    ASSERT_EQ(call(&setup, u"RebootWindows"), kAxoSuccess);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(plat::TakeRebootRequests(), 1);
    plat::CloseFile(held);
    plat::RunPendingDeletions();
    EXPECT_FALSE(Exists("held.txt"));
    }
    zvmCloseRuntime();
}

}  // namespace
