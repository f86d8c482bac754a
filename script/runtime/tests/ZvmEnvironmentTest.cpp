// The host environment: path variables, mounts, file opening, plug-ins.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "RuntimeTestSupport.h"
#include "ZvmAssembler.h"
#include "base/file/ERawFile.h"
#include "platform/File.h"
#include "platform/LoadableModule.h"
#include "platform/testing/LoopbackServer.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmExecutionImage.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmString.h"

namespace {

namespace fs = std::filesystem;
using Directory = OZAVEArchive::EDirectory;

// Reads until a call returns 0 and appends by count, so content with null bytes or longer than the
// buffer arrives whole.
std::string Read(AxoFileObject* file) {
    std::string out;
    char buffer[256];
    uint32_t n;
    while ((n = file->Read(buffer, sizeof buffer)) > 0) out.append(buffer, n);
    return out;
}

// Each test gets a fresh folder under the system's temporary one, reached by the runtime as drive
// Q, with Q:\app as the base folder. Tests prepare files through the host's paths and open them
// through the environment's.
class ZvmEnvironmentTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        do {
            // create_directory returns false when the folder is already there, so a taken name
            // leads to another random number instead of a shared folder.
            root = fs::temp_directory_path() / ("pel-environment-" + std::to_string(random()));
        } while (!fs::create_directory(root));
        fs::create_directory(root / "app");
        // The drive must be mapped before the environment is given paths on it.
        plat::SetDriveRoot('Q', root.c_str());
        environment.SetBaseFolder("Q:\\app");
    }
    void TearDown() override {
        plat::SetDriveRoot('Q', nullptr);
        // The environment is a member and is destroyed after this, so mounted archives may still
        // be open. POSIX allows open files to be removed.
        fs::remove_all(root);
    }
    void Put(const fs::path& path, const std::string& content) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // An archive with data\x, scrambled with a pass string.
    void PutArchive(const fs::path& path) {
        ERawFile file;
        // The archive is written through the runtime's file layer, so the host path is turned into
        // one on drive Q. The file object is declared before the archive and therefore outlives
        // it.
        ASSERT_EQ(file.Open((std::string("Q:\\") + fs::relative(path, root).string()).c_str(),
                            kAxoFileCreate | kAxoFileWrite | kAxoFileRead),
                  0);
        Directory rootList;
        // The entries of a directory are listed before it is opened for writing: the root names
        // data, then data names x. Levels are left in reverse order, file first, and Close comes
        // last.
        rootList.AddEntry("data", OZAVEArchive::kAttributeDirectory, OZAVEArchive::kEncodeRaw);
        OZAVEArchive archive;
        ASSERT_EQ(archive.Open(&file, &rootList), 0);
        Directory data;
        data.AddEntry("x", 0, OZAVEArchive::kEncodeScrambled);
        ASSERT_EQ(archive.DescendDirectory("data", &data), 0);
        // The pass string belongs to the file being written. Opening the archive and entering the
        // folder need none.
        ASSERT_EQ(archive.DescendFile("x", "pass"), 0);
        ASSERT_EQ(archive.Write("in the archive", 14), 14u);
        ASSERT_EQ(archive.AscendFile(), 0);
        ASSERT_EQ(archive.AscendDirectory(), 0);
        archive.Close();
    }
    fs::path root;
    ZvmEnvironment environment;
};

TEST_F(ZvmEnvironmentTest, ResolvePathExpandsDefinedVariables) {
    environment.SetPathVariable(u"data", u"Q:\\app\\data");
    environment.SetPathVariable(u"empty", u"");
    // An undefined name or a missing bracket leaves the text as it is, while a variable defined as
    // empty expands to nothing.
    const std::pair<const char16_t*, const char16_t*> cases[] = {
        {u"$(data)\\a.bmp", u"Q:\\app\\data\\a.bmp"},
        {u"x$(data)$(data)", u"xQ:\\app\\dataQ:\\app\\data"},
        {u"$(undefined)\\a.bmp", u"$(undefined)\\a.bmp"},
        {u"$(empty)a", u"a"},
        {u"$(data", u"$(data"},
        {u"$(DATA)", u"$(DATA)"},  // names compare by code unit
        {u"", u""},
    };
    for (const auto& [path, expected] : cases) {
        // Both sides become strings, because comparing the raw pointers would compare addresses.
        EXPECT_EQ(std::u16string(environment.ResolvePath(path).GetText()), std::u16string(expected));
    }
}

TEST_F(ZvmEnvironmentTest, MountingTwiceKeepsOneEntry) {
    PutArchive(root / "app" / "pack.zav");
    EXPECT_EQ(environment.MountArchive(u"Q:\\app\\pack.zav", "pass"), 0);
    // Differs from the first call in letter case and pass string. It still counts as the same
    // archive, and the first pass string is kept.
    EXPECT_EQ(environment.MountArchive(u"q:\\APP\\pack.zav", "other"), 0);
    ASSERT_EQ(environment.GetMountCount(), 1u);
    EXPECT_STREQ(environment.GetMount(0)->m_passString.GetText(), "pass");
}

TEST_F(ZvmEnvironmentTest, FilesComeFromMountsBeforeTheDisk) {
    // The same relative name exists on the disk and in the archive with different content, so the
    // text read tells which source answered.
    Put(root / "app" / "data" / "x", "on the disk");
    Put(root / "app" / "only-disk", "disk only");
    PutArchive(root / "app" / "pack.zav");
    ASSERT_EQ(environment.MountArchive(u"Q:\\app\\pack.zav", "pass"), 0);
    std::unique_ptr<AxoFileObject> inside(environment.OpenFile("data\\x", kAxoFileRead));
    ASSERT_TRUE(inside);
    EXPECT_EQ(Read(inside.get()), "in the archive");
    // An opened member names its archive as parent, which here is the mount itself.
    EXPECT_EQ(inside->GetParentFile(), environment.GetMount(0));
    // A leading slash and forward slashes name the same member as the backslash form.
    std::unique_ptr<AxoFileObject> again(environment.OpenFile("/data/x", kAxoFileRead));
    ASSERT_TRUE(again);
    EXPECT_EQ(Read(again.get()), "in the archive");
    std::unique_ptr<AxoFileObject> disk(environment.OpenFile("only-disk", kAxoFileRead));
    ASSERT_TRUE(disk);
    EXPECT_EQ(Read(disk.get()), "disk only");
    EXPECT_EQ(environment.OpenFile("missing", kAxoFileRead), nullptr);
}

TEST_F(ZvmEnvironmentTest, WrongPassStringFindsNothingInTheArchive) {
    PutArchive(root / "app" / "pack.zav");
    // Mounting reports success even with a wrong pass string, so its result does not vouch for the
    // string. The mismatch shows when a member is opened: there is no such file on the disk
    // either, and the answer is null.
    ASSERT_EQ(environment.MountArchive(u"Q:\\app\\pack.zav", "wrong"), 0);
    std::unique_ptr<AxoFileObject> file(environment.OpenFile("data\\x", kAxoFileRead));
    EXPECT_EQ(file, nullptr);
}

TEST_F(ZvmEnvironmentTest, MountThatFailsStaysAndOpensLater) {
    // The 1 reports a failure, yet the entry stays in the list, closed, and a later lookup tries
    // again.
    EXPECT_EQ(environment.MountArchive(u"Q:\\app\\late.zav", ""), 1);
    ASSERT_EQ(environment.GetMountCount(), 1u);
    EXPECT_FALSE(environment.GetMount(0)->IsOpen());
    PutArchive(root / "app" / "late.zav");
    // A URL never reaches the mounts: the archive stays closed.
    plat::testing::RefusingPort port;
    for (const char* scheme : {"http", "ftp"}) {
        const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(port.Port()) + "/data/x";
        EXPECT_EQ(environment.OpenFile(url.c_str(), kAxoFileRead), nullptr) << url;
    }
    EXPECT_FALSE(environment.GetMount(0)->IsOpen());
    // What matters is that the lookup opens the archive. The result may be null, which delete
    // accepts.
    delete environment.OpenFile("data\\x", kAxoFileRead);
    EXPECT_TRUE(environment.GetMount(0)->IsOpen());
}

TEST_F(ZvmEnvironmentTest, WebUrlReadsTheServersReply) {
    plat::testing::LoopbackServer server([](plat::testing::LoopbackListener& l) {
        auto c = l.Accept();
        // Accepting may yield no connection; the handler then ends and Join can return.
        if (!c) return;
        // rfind with position 0 tests just the start of the request, so the reply depends on the
        // exact path /data/x.
        if (c->ReadRequest().rfind("GET /data/x ", 0) == 0) {
            c->Write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello");
        } else {
            c->Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
        // Keeps the connection up until the client closes it, so the client ends the exchange and
        // not the server.
        c->WaitPeerClosed();
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/data/x";
    std::unique_ptr<AxoFileObject> file(environment.OpenFile(url.c_str(), kAxoFileRead));
    ASSERT_TRUE(file) << url;
    // Zeroed and longer than the five bytes of the body, so the text is terminated for the
    // comparison.
    char text[8] = {};
    EXPECT_EQ(file->Read(text, sizeof text), 5u);
    EXPECT_STREQ(text, "hello");
    // The handler waits for the client to close, so the file must go first. Joining before that
    // would wait for a handler that is itself waiting.
    file.reset();
    server.Join();
}

TEST_F(ZvmEnvironmentTest, WritingCreatesFoldersUnderTheBase) {
    // The create flag makes the missing folders as well. The second open below has the write flag
    // alone and fails on a missing folder.
    std::unique_ptr<AxoFileObject> file(
        environment.OpenFile("saves\\slot\\one.dat", kAxoFileCreate | kAxoFileWrite));
    ASSERT_TRUE(file);
    EXPECT_EQ(file->Write("abc", 3), 3u);
    file.reset();
    EXPECT_TRUE(fs::is_regular_file(root / "app" / "saves" / "slot" / "one.dat"));
    EXPECT_EQ(environment.OpenFile("nowhere\\two.dat", kAxoFileWrite), nullptr);
}

TEST_F(ZvmEnvironmentTest, CreateDirectoriesLeavesTheFileName) {
    // The last part of the path is taken as a file name, so folders are made for the parts before
    // it and nothing is made for file.txt.
    environment.CreateDirectories("Q:\\one\\two\\file.txt");
    EXPECT_TRUE(fs::is_directory(root / "one" / "two"));
    EXPECT_FALSE(fs::exists(root / "one" / "two" / "file.txt"));
}

TEST_F(ZvmEnvironmentTest, CursorsByName) {
    // The two integers serve just as distinct addresses. The environment hands back the pointer it
    // was given, and names are case-sensitive.
    int a = 0, b = 0;
    environment.AddCursor(u"hand", &a);
    environment.AddCursor(u"wait", &b);
    EXPECT_EQ(environment.GetCursor(u"wait"), &b);
    EXPECT_EQ(environment.GetCursor(u"hand"), &a);
    EXPECT_EQ(environment.GetCursor(u"Hand"), nullptr);
}

class ZvmEnvironmentPluginTest : public ZvmEnvironmentTest {
protected:
    void SetUp() override {
        // The base fixture creates the folder that the plug-in is copied into, so it runs first.
        ZvmEnvironmentTest::SetUp();
        PutPlugin(root / "app" / "plugins" / "test.so");
    }
    void PutPlugin(const fs::path& path, fs::perms perms = fs::perms(0755)) {
        fs::create_directories(path.parent_path());
        fs::copy_file(ZVM_TEST_PLUGIN, path, fs::copy_options::overwrite_existing);
        // Set after the copy, so the file ends with exactly these permissions whatever the source
        // file had.
        fs::permissions(path, perms);
    }
};

TEST_F(ZvmEnvironmentPluginTest, LoadsOnceFromTheBaseFolder) {
    EXPECT_EQ(environment.LoadPlugin(u"plugins\\test.so", nullptr), 0);
    // The folder name in capitals is recognised as the same plug-in: the call succeeds and adds no
    // second record.
    EXPECT_EQ(environment.LoadPlugin(u"PLUGINS\\test.so", nullptr), 0);
    ASSERT_EQ(environment.GetPluginCount(), 1u);
    ZvmPluginRecord* record = environment.GetPlugin(0);
    EXPECT_NE(record->descriptor, nullptr);
    auto twice = reinterpret_cast<int (*)(int)>(plat::FindModuleSymbol(record->module, "TestPluginTwice"));
    ASSERT_NE(twice, nullptr);
    // Calling into the module shows that it is really loaded and not merely recorded.
    EXPECT_EQ(twice(21), 42);
    // libc defines getpid and the plug-in uses it; it is still not the plug-in's.
    EXPECT_EQ(plat::FindModuleSymbol(record->module, "getpid"), nullptr);
    EXPECT_EQ(plat::FindModuleSymbol(record->module, "system"), nullptr);
}

TEST_F(ZvmEnvironmentPluginTest, RefusesNamesOutsideTheBaseFolder) {
    // Copies of the working plug-in are put in the refused places, so a refusal there comes from
    // the place or the permissions and not from a missing or broken file. Mode 0757 lets others
    // write and 0775 lets the group write.
    PutPlugin(root / "outside.so");
    PutPlugin(root / "app" / "open.so", fs::perms(0757));
    PutPlugin(root / "app" / "group.so", fs::perms(0775));
    PutPlugin(root / "app" / "temp" / "downloaded.so");
    fs::create_symlink(root / "outside.so", root / "app" / "link.so");
    // The variable expands to the parent folder, so the check has to look at the path after
    // expansion.
    environment.SetPathVariable(u"up", u"..");
    const char16_t* names[] = {
        u"..\\outside.so",         u"plugins\\..\\..\\outside.so", u"Q:\\outside.so",
        u"\\outside.so",           u"$(up)\\outside.so",           u"http://127.0.0.1/test.so",
        u"file:///tmp/test.so",    u"open.so",                     u"group.so",
        u"temp\\downloaded.so",    u"link.so",                     u"plugins",
        u"plugins\\missing.so",    u"",
    };
    // The list mixes paths that climb out, absolute paths outside the base, URLs, a link to an
    // outside file, a folder, a missing file and an empty name. All give the same result, 1.
    for (const char16_t* name : names) {
        EXPECT_EQ(environment.LoadPlugin(name, nullptr), 1) << EString(name).GetText();
    }
    // A refused plug-in leaves no record, unlike a failed mount, which stays in its list.
    EXPECT_EQ(environment.GetPluginCount(), 0u);
    EXPECT_EQ(plat::LoadModule("relative.so"), nullptr);
}

TEST_F(ZvmEnvironmentPluginTest, AbsoluteNameInsideTheBaseFolderLoads) {
    // An absolute path is accepted when it lies inside the base folder, so the refusal of
    // Q:\outside.so above is due to where it points.
    EXPECT_EQ(environment.LoadPlugin(u"Q:\\app\\plugins\\test.so", nullptr), 0);
    EXPECT_EQ(environment.GetPluginCount(), 1u);
}

// The built-in functions reach the environment.
class ZvmEnvironmentFunctionTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // The context is initialised with an image, so a program of a single Return is enough; the
        // tests call native functions directly.
        zvm_test::Assembler code;
        code.Return(1);
        code.EmitInto(image);
        context.SetEnvironment(&environment);
        ASSERT_EQ(context.Initialize(&image, false), kAxoSuccess);
    }
    void TearDown() override {
        context.Terminate(true);
        RuntimeTest::TearDown();
    }
    // Arguments go in as the number first, then the texts, behind whatever the test has already
    // put in the list. A negative number means none. The answer is the Integer the function
    // pushed, or -999 if it pushed nothing or something else.
    int64_t Call(const char16_t* name, std::initializer_list<const char16_t*> texts, int32_t number = -1) {
        if (number >= 0) context.GetArgumentList().Append(new ZvmInteger(number));
        for (const char16_t* t : texts) context.GetArgumentList().Append(new ZvmString(t));
        // Comparing the depth before and after keeps a function that pushes nothing from having an
        // older object taken as its result.
        const uint32_t depth = context.GetObjectStack().GetLength();
        EXPECT_EQ(context.CallNativeFunction(name), kAxoSuccess);
        // Empties the list for the next call, including arguments the test added itself.
        context.ClearArguments();
        if (context.GetObjectStack().GetLength() <= depth) return -999;
        std::unique_ptr<ZvmObject> result(context.PopObject());
        return result->GetTypeCode() == kZvmTypeInteger ? static_cast<ZvmInteger*>(result.get())->GetValue()
                                                         : -999;
    }
    ZvmEnvironment environment;  // outlives the context
    ZvmExecutionImage image;
    ZvmContext context;
};

TEST_F(ZvmEnvironmentFunctionTest, ModulesArchivesAndThePerformanceFlag) {
    EXPECT_EQ(Call(u"AddModule", {u"missing.so"}), 1);
    EXPECT_EQ(Call(u"OpenToAddArchiveFile", {u"missing.zav", u"pass"}), 1);
    // The script function reports the failed open with 1 and still leaves the mount in the list
    // with its pass string. Left out, the pass string is empty.
    ASSERT_EQ(environment.GetMountCount(), 1u);
    EXPECT_STREQ(environment.GetMount(0)->m_passString.GetText(), "pass");
    EXPECT_EQ(Call(u"OpenToAddArchiveFile", {u"other.zav"}), 1);
    EXPECT_STREQ(environment.GetMount(1)->m_passString.GetText(), "");
    // The function takes two numbers and Call adds one, so the first is put in the list by hand:
    // the call receives 2 and then 5.
    context.GetArgumentList().Append(new ZvmInteger(2));
    EXPECT_EQ(Call(u"SetSystemPerformance", {}, 5), 5);
    // The function answers with the 5 it was given, but the flag behind selector 2 is kept as 1,
    // and reading it back gives that 1.
    EXPECT_EQ(environment.GetRelativePathFlag(), 1);
    EXPECT_EQ(Call(u"GetSystemPerformance", {}, 2), 1);
}

}  // namespace
