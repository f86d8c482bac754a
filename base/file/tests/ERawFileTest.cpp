/*
 * Runs the disk file against a temporary folder: opening by mode, 64-bit seeks, duplication and
 * opening siblings by relative name. Files are prepared and checked with the standard library, so
 * what the class under test reports is compared with an independent view of the disk. Drive
 * letters are mapped to folders under the temporary root, which lets paths with a drive resolve
 * without touching the real system. Content is checked from disk only after the file is closed.
 */
#include "base/file/ERawFile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "platform/File.h"
#include "platform/testing/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using plat::testing::Sjis;

// Gives each test its own folder and removes it afterwards. Names passed to the helpers are
// relative to that folder.
class ERawFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::random_device random;
        // create_directory answers false when the folder already exists, so the loop draws another
        // number until the folder is new and thus empty.
        do {
            root_ = fs::temp_directory_path() / ("pel-rawfile-" + std::to_string(random()));
        } while (!fs::create_directory(root_));
    }
    void TearDown() override {
        // The drive roots live outside the fixture, so a mapping made by one test would otherwise
        // carry over to the next and point into a deleted folder.
        plat::SetDriveRoot('C', "/");
        plat::SetDriveRoot('D', nullptr);
        fs::remove_all(root_);
    }

    std::string Path(const std::string& name) const { return (root_ / name).string(); }
    void Put(const std::string& name, const std::string& content) const {
        // Lets names such as "c/a/sub/x.bin" work without preparing folders. The stream is a
        // temporary that closes at the end of its statement, so the content is written out before
        // the test goes on.
        fs::create_directories((root_ / name).parent_path());
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    // A file that cannot be opened reads as an empty string, so an expected empty content would
    // not prove that the file exists.
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Reads from the current position and advances it; the result is shorter than n at the end of
    // the file.
    static std::string ReadSome(AxoFileObject& f, uint32_t n) {
        std::string s(n, '\0');
        s.resize(f.Read(s.data(), n));
        return s;
    }

    fs::path root_;
};

TEST_F(ERawFileTest, OpenModesCreateTruncateAndRequireExistence) {
    ERawFile f;
    EXPECT_EQ(f.Open(Path("missing.bin").c_str(), kAxoFileRead), kAxoErrorGeneral);
    EXPECT_EQ(f.GetOpenMode(), 0u);

    Put("f.bin", "old content");
    ASSERT_EQ(f.Open(Path("f.bin").c_str(), kAxoFileRead), kAxoSuccess);
    EXPECT_EQ(f.GetLength(), 11u);
    EXPECT_EQ(f.Write("x", 1), 0u);  // not opened for writing
    EXPECT_EQ(std::string(f.GetPath().GetText()), Path("f.bin"));

    // Mode 7 replaces; the whole mode value is kept.
    ASSERT_EQ(f.Open(Path("f.bin").c_str(), 0x107), kAxoSuccess);
    EXPECT_EQ(f.GetOpenMode(), 0x107u);
    EXPECT_EQ(f.GetLength(), 0u);
    EXPECT_EQ(f.Write("new", 3), 3u);
    EXPECT_EQ(f.Seek(0, kAxoSeekBegin), 0u);
    EXPECT_EQ(ReadSome(f, 10), "new");
    f.Close();
    // The mode outlives Close, so a nonzero mode does not tell that the file is open. It was 0
    // above only because no open had succeeded yet.
    EXPECT_EQ(f.GetOpenMode(), 0x107u);
    EXPECT_EQ(f.Read(nullptr, 0), 0u);
    EXPECT_EQ(Get("f.bin"), "new");

    ASSERT_EQ(f.Open(Path("created.bin").c_str(), 7), kAxoSuccess);
    EXPECT_TRUE(fs::exists(Path("created.bin")));

    // Without share bits a second open is refused while the first is open.
    ERawFile g;
    EXPECT_EQ(g.Open(Path("created.bin").c_str(), kAxoFileRead), kAxoErrorGeneral);
    f.Close();
    EXPECT_EQ(g.Open(Path("created.bin").c_str(), kAxoFileRead), kAxoSuccess);
}

TEST_F(ERawFileTest, BadNamesAndMissingDrivesFailBeforeAnyOpen) {
    ERawFile f;
    // Compared as a difference, since earlier tests have opened files too. An unchanged count
    // shows that the names were turned down before the platform was asked to open anything.
    uint64_t opens = plat::GetFileOpenCount();
    EXPECT_EQ(f.Open("Q:\\file.bin", kAxoFileRead), kAxoErrorGeneral);
    EXPECT_EQ(f.Open("", kAxoFileRead), kAxoErrorGeneral);
    EXPECT_EQ(f.Open(nullptr, kAxoFileRead), kAxoErrorGeneral);
    EXPECT_EQ(plat::GetFileOpenCount(), opens);
    EXPECT_EQ(f.GetOpenMode(), 0u);
}

TEST_F(ERawFileTest, SeeksAreSixtyFourBitAndNegativeOnesAreRefused) {
    ERawFile f;
    ASSERT_EQ(f.Open(Path("big.bin").c_str(), 7), kAxoSuccess);
    f.Write("0123456789", 10);
    EXPECT_EQ(f.Seek(4, kAxoSeekBegin), 4u);
    // A refused seek answers 0, which is also a valid position; only GetPosition, still 4, tells
    // the two apart.
    EXPECT_EQ(f.Seek(-1, kAxoSeekBegin), 0u);
    EXPECT_EQ(f.GetPosition(), 4u);
    EXPECT_EQ(f.Seek(-3, kAxoSeekEnd), 7u);

    const uint64_t far = (uint64_t{4} << 30) + 100;  // past 4 GiB on a sparse file
    EXPECT_EQ(f.SeekLarge(static_cast<int64_t>(far), kAxoSeekBegin), far);
    EXPECT_EQ(f.Write("end", 3), 3u);
    EXPECT_EQ(f.GetLargeLength(), far + 3);
    // The length is 4 GiB + 103, and cutting it to 32 bits drops the 4 GiB. Callers that may meet
    // large files need GetLargeLength.
    EXPECT_EQ(f.GetLength(), 103u);  // the low 32 bits
    EXPECT_EQ(f.GetLargePosition(), far + 3);
    EXPECT_EQ(f.SeekLarge(-3, kAxoSeekCurrent), far);
    EXPECT_EQ(ReadSome(f, 8), "end");
    // The 32-bit seek sign-extends its offset.
    EXPECT_EQ(f.Seek(-103, kAxoSeekEnd), 0u);
    // The end is at 4 GiB + 103, so going back 103 lands on exactly 4 GiB. Its low 32 bits are 0,
    // so the 0 answered by the seek above is a real position here and not a refusal.
    EXPECT_EQ(f.GetLargePosition(), uint64_t{4} << 30);

    EXPECT_EQ(f.SeekLarge(10, kAxoSeekBegin), 10u);
    // Cuts at the current position, so the seek to 10 has to come first.
    EXPECT_EQ(f.SetEndOfFile(), kAxoSuccess);
    EXPECT_EQ(f.GetLargeLength(), 10u);
}

TEST_F(ERawFileTest, DuplicatesReopenByPathOrShareTheHandle) {
    Put("f.bin", "abcdefghij");
    // Shared reading: the copy is a fresh open at position 0.
    ERawFile shared;
    ASSERT_EQ(shared.Open(Path("f.bin").c_str(), kAxoFileRead | kAxoFileShareRead), kAxoSuccess);
    EXPECT_EQ(ReadSome(shared, 3), "abc");
    std::unique_ptr<AxoFileObject> own(shared.Duplicate());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->IsKindOf("ERawFile"));
    EXPECT_EQ(own->GetPosition(), 0u);
    EXPECT_EQ(ReadSome(*own, 2), "ab");
    // The source goes on at 3 although the copy has read two bytes: separate opens keep separate
    // positions.
    EXPECT_EQ(ReadSome(shared, 2), "de");

    // Without sharing the fresh open is refused, so the handle is shared.
    ERawFile exclusive;
    ASSERT_EQ(exclusive.Open(Path("g.bin").c_str(), 7), kAxoSuccess);
    exclusive.Write("0123456789", 10);
    exclusive.Seek(2, kAxoSeekBegin);
    std::unique_ptr<AxoFileObject> same(exclusive.Duplicate());
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->GetPosition(), 2u);
    EXPECT_EQ(ReadSome(*same, 3), "234");
    // The copy read three bytes from position 2, and that moved this file to 5 as well. Code that
    // duplicates an unshared file must expect either one to move the other.
    EXPECT_EQ(exclusive.GetPosition(), 5u);

    // An attached handle has no path: its copy shares the position too.
    plat::FileHandle h = plat::CreateFile(Path("f.bin").c_str(), plat::kFileAccessRead,
                                          plat::kFileShareRead, plat::kFileOpenExisting);
    ASSERT_NE(h, plat::kInvalidFileHandle);
    ERawFile attached;
    ASSERT_EQ(attached.AttachHandle(h, kAxoFileRead), kAxoSuccess);
    EXPECT_TRUE(attached.GetPath().IsEmpty());
    // The reads below still work after this, so AttachHandle must keep a handle of its own. The
    // caller remains responsible for closing the one it passed in.
    plat::CloseFile(h);  // the caller's handle stays the caller's
    EXPECT_EQ(ReadSome(attached, 4), "abcd");
    std::unique_ptr<AxoFileObject> copy(attached.Duplicate());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(ReadSome(*copy, 2), "ef");
    EXPECT_EQ(ReadSome(attached, 2), "gh");

    // A copy that could not get a handle is reported, not handed out empty.
    ERawFile closed;
    EXPECT_EQ(closed.Duplicate(), nullptr);
    EXPECT_EQ(closed.AttachHandle(plat::kInvalidFileHandle, kAxoFileRead), kAxoErrorGeneral);
    EXPECT_EQ(closed.GetOpenMode(), 0u);
}

TEST_F(ERawFileTest, OpenFileNamesSiblingsRelativeToTheFile) {
    // With these roots "C:\a\b.dat" means c/a/b.dat in the test folder, and "D:\y" means d/y.
    plat::SetDriveRoot('C', Path("c").c_str());
    plat::SetDriveRoot('D', Path("d").c_str());
    Put("c/a/b.dat", "base");
    Put("c/a/sub/x.bin", "sub");
    Put("c/x.bin", "root");
    Put("d/y", "other drive");
    // In Shift-JIS the second byte of 表 is 0x5C, the code of the backslash. Path code that looks
    // for separators byte by byte would split the name in the middle of this character.
    Put("c/a/表示/データ.txt", "japanese");

    ERawFile base;
    ASSERT_EQ(base.Open("C:\\a\\b.dat", kAxoFileRead | kAxoFileShareRead), kAxoSuccess);
    EXPECT_STREQ(base.GetPath().GetText(), "C:\\a\\b.dat");
    struct Case {
        const WChar* name;
        const char* content;  // null: no file
    };
    // Names resolve from the folder of the base file, C:\a. A leading backslash restarts at the
    // root of the same drive and "..\" climbs to it, so both reach C:\x.bin; a drive letter
    // replaces the base altogether.
    const Case cases[] = {
        {u"sub\\x.bin", "sub"},
        {u"sub/x.bin", "sub"},
        {u"\\x.bin", "root"},
        {u"D:\\y", "other drive"},
        {u"..\\x.bin", "root"},
        {u"b.dat", "base"},
        {u"表示\\データ.txt", "japanese"},
        {u"nothing.bin", nullptr},
        {u"Q:\\y", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EString(c.name).GetText());
        std::unique_ptr<AxoFileObject> f(base.OpenFile(c.name, kAxoFileRead | kAxoFileShareRead));
        EXPECT_EQ(f != nullptr, c.content != nullptr);
        if (f) {
            EXPECT_EQ(ReadSome(*f, 32), c.content);
        }
    }
    std::unique_ptr<AxoFileObject> sub(base.OpenFile(u"表示\\データ.txt", kAxoFileRead));
    ASSERT_NE(sub, nullptr);
    // The stored path keeps the drive form of the base, not the folder that the drive is mapped
    // to, and is in Shift-JIS although the name came in as UTF-16.
    EXPECT_EQ(std::string(static_cast<ERawFile*>(sub.get())->GetPath().GetText()),
              Sjis("C:\\a\\表示\\データ.txt"));
}

}  // namespace
