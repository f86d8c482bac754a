// Files the calling context resolves: URLs and members of mounted archives.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>

#include "base/file/EMemoryFile.h"
#include "base/file/ERawFile.h"
#include "media/container/OZAVEArchive.h"
#include "platform/File.h"
#include "platform/testing/LoopbackServer.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"
#include "script/system/ZvmFile.h"

namespace {

namespace fs = std::filesystem;

// Gives each test a private folder mapped to drive Q and a context whose environment resolves
// names relative to `Q:\app`.
class ZvmFileNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        zvmInitializeRuntime(0, nullptr);
        std::random_device seed;
        // `create_directory` returns false when the folder already exists, so another number is
        // drawn until this test has a folder to itself.
        do {
            root = fs::temp_directory_path() / ("pel-zfile-net-" + std::to_string(seed()));
        } while (!fs::create_directory(root));
        fs::create_directory(root / "app");
        plat::SetDriveRoot('Q', root.c_str());
        environment.SetBaseFolder("Q:\\app");
        context.SetEnvironment(&environment);
    }
    // Undoes `SetUp` in reverse: the context lets go of the environment and the drive mapping is
    // dropped before the folder beneath it disappears.
    void TearDown() override {
        context.SetEnvironment(nullptr);
        plat::SetDriveRoot('Q', nullptr);
        fs::remove_all(root);
        zvmCloseRuntime();
    }

    fs::path root;
    ZvmEnvironment environment;
    ZvmContext context;
};

TEST_F(ZvmFileNetworkTest, AUrlOpensThroughTheEnvironment) {
    // Serves a single connection. The request is matched with the space after the path, so a
    // longer path would get the 404.
    plat::testing::LoopbackServer server([](plat::testing::LoopbackListener& l) {
        auto c = l.Accept();
        if (!c) return;
        if (c->ReadRequest().rfind("GET /data/x ", 0) == 0) {
            c->Write("HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\nfirst\r\nlast");
        } else {
            c->Write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
        }
        // Keeps the connection open until the File closes its side, so the server does not end the
        // transfer first.
        c->WaitPeerClosed();
    });
    const std::string url = "http://127.0.0.1:" + std::to_string(server.Port()) + "/data/x";
    const std::u16string wide(url.begin(), url.end());
    {
        ZvmFile file;
        ASSERT_EQ(file.Open(wide.c_str(), 0x12, &context), kAxoSuccess);
        EXPECT_EQ(std::u16string(file.GetName().GetText().GetText()), wide);
        ZvmString line;
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(std::u16string(line.GetText().GetText()), u"first");
        // The last line has no line break, and it still reads as a complete line with success.
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(std::u16string(line.GetText().GetText()), u"last");
        // Everything was read, so the download has ended.
        EXPECT_EQ(file.GetCurrentDownloaded(), 11u);
        EXPECT_TRUE(file.IsFileDownloaded());
    }
    // Must stay outside the block above: leaving that block destroys the File and ends its
    // connection, which the server thread is waiting for.
    server.Join();
}

TEST_F(ZvmFileNetworkTest, AMemberOfAMountedArchiveOpensByName) {
    {
        // The block closes the archive and its file before the mount opens the same path.
        ERawFile out;
        ASSERT_EQ(out.Open("Q:\\app\\pack.bxd", kAxoFileCreate | kAxoFileRead | kAxoFileWrite), kAxoSuccess);
        OZAVEArchive::EDirectory list;
        // A folder's entries are declared before it is entered: this list is for the root, and the
        // one for `d` is handed over on descending. The names used later have to match the
        // entries.
        list.AddEntry("d", OZAVEArchive::kAttributeDirectory, OZAVEArchive::kEncodeRaw);
        OZAVEArchive archive;
        ASSERT_EQ(archive.Open(&out, &list), kAxoSuccess);
        OZAVEArchive::EDirectory folder;
        folder.AddEntry("m.txt", 0, OZAVEArchive::kEncodeCompressed);
        ASSERT_EQ(archive.DescendDirectory("d", &folder), kAxoSuccess);
        ASSERT_EQ(archive.DescendFile("m.txt", nullptr), kAxoSuccess);
        ASSERT_EQ(archive.Write("member\r\n", 8), 8u);
        ASSERT_EQ(archive.AscendFile(), kAxoSuccess);
        archive.Close();
    }
    ASSERT_EQ(environment.MountArchive(u"Q:\\app\\pack.bxd", nullptr), kAxoSuccess);
    ZvmFile file;
    ASSERT_EQ(file.Open(u"d\\m.txt", 0x12, &context), kAxoSuccess);
    // Existence is looked up through the context too, so it finds the member inside the archive,
    // and a name missing from the same folder is reported as absent.
    EXPECT_TRUE(ZvmFile::IsExisting(u"d\\m.txt", &context));
    EXPECT_FALSE(ZvmFile::IsExisting(u"d\\none.txt", &context));
    ZvmString line;
    ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
    EXPECT_EQ(std::u16string(line.GetText().GetText()), u"member");
    // All bits set means there is no download to count, the value a script sees as -1. Such a file
    // still counts as fully downloaded.
    EXPECT_EQ(file.GetCurrentDownloaded(), ~uint64_t(0));
    EXPECT_TRUE(file.IsFileDownloaded());
}

}  // namespace
