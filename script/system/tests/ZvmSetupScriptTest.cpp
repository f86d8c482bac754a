// Compiled scripts drive Setup: one installs through the dialog, makes a
// shortcut and registers; another removes it all.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "base/ERegistryKey.h"
#include "platform/CodePage.h"
#include "platform/DialogForm.h"
#include "platform/Registry.h"
#include "platform/Session.h"
#include "script/compiler/ZvmCompiler.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/system/ZvmSetup.h"
#include "script/system/tests/ZvmSetupTestSupport.h"

namespace {

namespace fs = std::filesystem;

// Turns an error into something readable in a gtest message: text errors are held in Shift-JIS and
// converted to UTF-8, others are shown as their decimal number.
std::string Text(AxoError e) { return AxoErrorIsText(e) ? plat::SjisToUtf8(AxoErrorText(e)) : std::to_string(e); }

// Compiles and runs one script module in its own context.
class Script {
public:
    // Ends the context in the destructor body, while the image and compiler are still alive.
    ~Script() { context.Terminate(true); }
    std::string Run(const std::string& body) {
        const std::string source = "DeclareType Setup\n" + body;
        compiler.Initialize(&image, "setup.scr");
        ZvmSourceStream stream;
        stream = source.c_str();
        // The prefix tells a script that did not compile from one that failed while running.
        if (AxoError c = compiler.CompileSource(&stream, "setup.scr")) return "compile: " + Text(c);
        compiler.FinishSource();
        // Initializing the context also runs the top-level statements, so the globals hold their
        // results once this returns.
        const AxoError e = context.Initialize(&image, true);
        return e ? Text(e) : "";
    }
    // Gives 12345 when the global is no Integer. No test expects that value, so a wrong name
    // cannot pass as the 0 that means success.
    int64_t Integer(const char16_t* name) {
        auto* v = CheckedCast<ZvmInteger>(ZvmObject::Dereference(image.FindGlobalVariable(name)));
        return v ? v->GetValue() : 12345;
    }
    std::u16string String(const char16_t* name) {
        auto* v = CheckedCast<ZvmString>(ZvmObject::Dereference(image.FindGlobalVariable(name)));
        if (!v) return u"<none>";
        return std::u16string(v->GetText().GetText(), v->GetText().GetLength());
    }
    // Declared first and so destroyed last: the compiler and the context are both given a pointer
    // to it.
    ZvmExecutionImage image;
    ZvmCompiler compiler;
    ZvmContext context;
};

class SetupScriptTest : public SetupDriveTest {
protected:
    // The base comes first because root_ is needed for the data folder. Dialog steps and records
    // are cleared so that nothing left by an earlier test is replayed.
    void SetUp() override {
        SetupDriveTest::SetUp();
        fs::create_directories(root_ + "/data/applications");
        setenv("XDG_DATA_HOME", (root_ + "/data").c_str(), 1);
        zvmInitializeRuntime(0, nullptr);
        plat::ClearDialogUserSteps();
        plat::ClearRecordedDialogs();
    }
    // Undoes SetUp in reverse. Scripts must be gone by now, which is why the test keeps each one
    // in a block of its own.
    void TearDown() override {
        zvmCloseRuntime();
        unsetenv("XDG_DATA_HOME");
        SetupDriveTest::TearDown();
    }
    // Looks at the entry itself without following links, so a dangling link still counts as
    // present.
    bool Exists(const std::string& relative) { return fs::exists(fs::symlink_status(fs::path(root_) / relative)); }
};

// The dialog replaces dest, and all later paths build on it. The loop counts only the rounds in
// which InstallNextFile gives 0, and waits for each copy before asking for the next. The log is
// written after the files, folder and shortcut exist, since the uninstaller works from it.
const char kInstaller[] =
    "Structure UninstallInfo\n"
    "String strDisplayName\n"
    "String strUninstallCmdLine\n"
    "EndStruct\n"
    "Setup s\n"
    "UninstallInfo info\n"
    "String dest := \"T:/elsewhere\", dst, src, menu\n"
    "Integer options := 0, shown, started, copied, link, folder, registered, logged\n"
    "Function Main()\n"
    "shown := s.CreateInstallationDialog(dest, options, \"Clock\")\n"
    "s.AddInstallFile(\"app\", \"T:/src/clock.txt\")\n"
    "s.AddInstallFile(\"app/face\", \"T:/src/face.txt\")\n"
    "started := s.BeginInstall(dest)\n"
    "While s.IsFinishedInstall() == 0\n"
    "If s.InstallNextFile(dst, src) == 0\n"
    "s.SetInstallationDialogFileText(dst)\n"
    "s.WaitForCurrentCopy(-1)\n"
    "copied += 1\n"
    "EndIf\n"
    "EndWhile\n"
    "s.EndInstall()\n"
    "menu := s.GetStartMenuDirectory() + \"/Clock\"\n"
    "folder := s.InstallCreateDirectory(menu)\n"
    "link := s.InstallCreateShortcutFile(menu, \"Clock\", dest + \"/app/clock.txt\", \"--face \\\"big one\\\"\")\n"
    "info.strDisplayName := \"Clock\"\n"
    "info.strUninstallCmdLine := dest + \"/uninstall\"\n"
    "registered := s.RegisterUninstall(\"Clock\", info)\n"
    "logged := s.WriteInstalledLog(\"T:/install.log\")\n"
    "s.CloseInstallationDialog()\n"
    "EndFunc\n"
    "Main()\n";

// The structure declares no strPublisher, yet the script reads it. Because publisher starts as
// "none", an empty result shows that the assignment really took place. The log has to be read
// before Uninstall.
const char kUninstaller[] =
    "Structure UninstallInfo\n"
    "String strDisplayName\n"
    "EndStruct\n"
    "Setup s\n"
    "UninstallInfo info\n"
    "String name, publisher := \"none\"\n"
    "Integer queried, read, removed, unregistered, reboot, again\n"
    "queried := s.GetUninstallInfo(\"Clock\", info)\n"
    "name := info.strDisplayName\n"
    "publisher := info.strPublisher\n"
    "read := s.ReadInstalledLog(\"T:/install.log\")\n"
    "removed := s.Uninstall(\"T:/base\")\n"
    "unregistered := s.UnRegisterUninstall(\"Clock\")\n"
    "reboot := s.IsNecessaryRebootToDelete()\n"
    "again := s.UnRegisterUninstall(\"Clock\")\n";

TEST_F(SetupScriptTest, OneScriptInstallsAndAnotherRemovesItAll) {
    Write("src/clock.txt", "tick");
    Write("src/face.txt", "face");
    // Queued before the script runs, because the dialog takes its input during the run. The path
    // is typed first, then OK is clicked.
    plat::PushDialogUserStep({plat::DialogUserStep::kType, 1000, "T:/base"});
    plat::PushDialogUserStep({plat::DialogUserStep::kClick, plat::kIdOk});
    {
        // The block destroys this script before the next starts, so the uninstaller has only the
        // log file, the disk and the registry to go by.
        Script installer;
        ASSERT_EQ(installer.Run(kInstaller), "");
        EXPECT_EQ(installer.Integer(u"shown"), 0);
        EXPECT_EQ(installer.Integer(u"started"), 0);
        EXPECT_EQ(installer.Integer(u"copied"), 2);
        EXPECT_EQ(installer.Integer(u"folder"), 0);
        EXPECT_EQ(installer.Integer(u"link"), 0);
        EXPECT_EQ(installer.Integer(u"registered"), 0);
        EXPECT_EQ(installer.Integer(u"logged"), 0);
    }
    EXPECT_EQ(Read("base/app/clock.txt"), "tick");
    // The target is the folder given to AddInstallFile plus the bare file name: app/face and
    // T:/src/face.txt give app/face/face.txt.
    EXPECT_EQ(Read("base/app/face/face.txt"), "face");
    const std::string link = Read("data/applications/Clock/Clock.desktop");
    // The script passes --face "big one", which is split into two arguments, each quoted again in
    // the entry. The T: path appears as the real path below root_.
    EXPECT_NE(link.find("Exec=\"" + root_ + "/base/app/clock.txt\" \"--face\" \"big one\"\n"), std::string::npos);
    ERegistryKey key;
    ASSERT_EQ(key.Open(plat::kRegLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clock",
                       plat::kKeyRead),
              0);
    EXPECT_STREQ(key.QueryString("DisplayName", "").GetText(), "Clock");
    // Unlike the shortcut target, the command line is stored as given, with its T: path.
    EXPECT_STREQ(key.QueryString("UninstallString", "").GetText(), "T:/base/uninstall");
    key.Close();

    {
        Script uninstaller;
        ASSERT_EQ(uninstaller.Run(kUninstaller), "");
        EXPECT_EQ(uninstaller.Integer(u"queried"), 0);
        EXPECT_EQ(uninstaller.String(u"name"), u"Clock");
        EXPECT_EQ(uninstaller.String(u"publisher"), u"");  // made by the member
        EXPECT_EQ(uninstaller.Integer(u"read"), 0);
        EXPECT_EQ(uninstaller.Integer(u"removed"), 0);
        EXPECT_EQ(uninstaller.Integer(u"unregistered"), 0);
        EXPECT_EQ(uninstaller.Integer(u"reboot"), 0);
        // The first call already removed the entry, so repeating it gives 1.
        EXPECT_EQ(uninstaller.Integer(u"again"), 1);
    }
    EXPECT_FALSE(Exists("base"));
    EXPECT_FALSE(Exists("data/applications/Clock"));
    // Only the Clock folder was made by the installer; the menu folder that held it was there
    // before and must stay.
    EXPECT_TRUE(Exists("data/applications"));
    EXPECT_TRUE(Exists("src/clock.txt"));
    EXPECT_NE(key.Open(plat::kRegLocalMachine, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Clock",
                       plat::kKeyRead),
              0);
}

}  // namespace
