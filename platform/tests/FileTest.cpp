/*
 * Runs the file layer against a real temporary folder: opening, sharing, seeking, path conversion,
 * drive letters, moving and searching. Requests go in through the plat functions, often with
 * backslashes and Shift-JIS names, while many results are checked on disk through the standard
 * library and stat, so that the layer does not merely confirm itself. The last error is read
 * directly after the call it belongs to, before another file call can replace it. Open handles,
 * share modes and the drive table belong to the process, so tests close what they open and the
 * fixture clears the one letter they map.
 */
#include "platform/File.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/testing/TestSupport.h"

namespace {

using plat::testing::Sjis;

// Each test gets a folder of its own. TearDown also unmaps Q, since the drive table outlives the
// fixture and would otherwise point later tests at a deleted folder.
class FileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "pel-file-XXXXXX").string();
        // mkdtemp replaces the X characters in the buffer itself, so root_ can be taken from
        // `pattern` only after this call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        plat::SetDriveRoot('Q', nullptr);
        std::filesystem::remove_all(root_);
    }

    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    void Put(const std::string& name, const std::string& content) const {
        // The temporary stream is destroyed at the end of the statement, so the content is flushed
        // and the file closed before the caller's next line opens it.
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    // An absent file and an empty one both give an empty string here; tests that must tell them
    // apart also ask Exists.
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Uses stat rather than plat::FileExists, so that the check does not rest on the code under
    // test. Folders count as existing too.
    bool Exists(const std::string& name) const {
        struct stat st;
        return stat(Path(name).c_str(), &st) == 0;
    }
    // Gives the names as they are stored on disk, in UTF-8, not in the engine's Shift-JIS.
    std::set<std::string> Entries(const std::string& folder) const {
        std::set<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(Path(folder))) {
            names.insert(e.path().filename().string());
        }
        return names;
    }

    std::string root_;
};

constexpr uint32_t kRW = plat::kFileAccessRead | plat::kFileAccessWrite;

TEST_F(FileTest, DispositionsOnMissingAndExistingFiles) {
    // Each row pairs a disposition with a file that is absent or holds "old". The last error is
    // checked on success too: kFileCreateAlways and kFileOpenAlways open an existing file and
    // still report kFileErrorAlreadyExists, which is how a caller learns that the file was there
    // before.
    struct Case {
        uint32_t disposition;
        bool exists;
        bool opens;
        uint32_t error;            // last error after the call
        const char* contentAfter;  // null: no file afterwards
    };
    const Case cases[] = {
        {plat::kFileCreateNew, false, true, plat::kFileErrorNone, ""},
        {plat::kFileCreateNew, true, false, plat::kFileErrorFileExists, "old"},
        {plat::kFileCreateAlways, false, true, plat::kFileErrorNone, ""},
        {plat::kFileCreateAlways, true, true, plat::kFileErrorAlreadyExists, ""},
        {plat::kFileOpenExisting, false, false, plat::kFileErrorFileNotFound, nullptr},
        {plat::kFileOpenExisting, true, true, plat::kFileErrorNone, "old"},
        {plat::kFileOpenAlways, false, true, plat::kFileErrorNone, ""},
        {plat::kFileOpenAlways, true, true, plat::kFileErrorAlreadyExists, "old"},
        {plat::kFileTruncateExisting, false, false, plat::kFileErrorFileNotFound, nullptr},
        {plat::kFileTruncateExisting, true, true, plat::kFileErrorNone, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "disposition " << c.disposition << " exists " << c.exists);
        // Clears what the previous row left, so that `exists` alone decides the starting state.
        std::filesystem::remove(Path("f.bin"));
        if (c.exists) Put("f.bin", "old");
        plat::FileHandle h = plat::CreateFile(Path("f.bin").c_str(), kRW, 0, c.disposition);
        EXPECT_EQ(h != plat::kInvalidFileHandle, c.opens);
        // Has to come before CloseFile, which could set an error of its own.
        EXPECT_EQ(plat::GetLastFileError(), c.error);
        if (h != plat::kInvalidFileHandle) {
            EXPECT_TRUE(plat::CloseFile(h));
        }
        EXPECT_EQ(Exists("f.bin"), c.contentAfter != nullptr);
        if (c.contentAfter) {
            EXPECT_EQ(Get("f.bin"), c.contentAfter);
        }
    }
}

TEST_F(FileTest, MissingFolderAndBadArgumentsAreReported) {
    // An absent parent folder gives kFileErrorPathNotFound even for a disposition that creates
    // files, unlike an absent file in an existing folder, which gives kFileErrorFileNotFound.
    EXPECT_EQ(plat::CreateFile(Path("no/f.bin").c_str(), kRW, 0, plat::kFileCreateAlways),
              plat::kInvalidFileHandle);
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorPathNotFound);
    // 9 is not a known disposition, so the call is refused as a bad parameter.
    EXPECT_EQ(plat::CreateFile(Path("f.bin").c_str(), kRW, 0, 9), plat::kInvalidFileHandle);
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorInvalidParameter);
    EXPECT_EQ(plat::CreateFile("", kRW, 0, plat::kFileCreateAlways), plat::kInvalidFileHandle);
    EXPECT_EQ(plat::CreateFile(nullptr, kRW, 0, plat::kFileCreateAlways), plat::kInvalidFileHandle);
    // A folder is not a file.
    EXPECT_EQ(plat::CreateFile(root_.c_str(), plat::kFileAccessRead, 0, plat::kFileOpenExisting),
              plat::kInvalidFileHandle);
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorAccessDenied);
    // Truncation needs write access.
    Put("f.bin", "keep");
    EXPECT_EQ(plat::CreateFile(Path("f.bin").c_str(), plat::kFileAccessRead, 0,
                               plat::kFileTruncateExisting),
              plat::kInvalidFileHandle);
    EXPECT_EQ(Get("f.bin"), "keep");
    // Starts at 1 so that the final check shows ReadFile setting the count to 0 even when the
    // handle is invalid. A caller that looks only at the count then sees no data.
    uint32_t done = 1;
    char byte;
    EXPECT_FALSE(plat::ReadFile(12345, &byte, 1, &done));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorInvalidHandle);
    EXPECT_EQ(done, 0u);
}

// Two handles are open on one file at the same time, each with its own position. Writing "XY"
// through w at offset 0 does not move r, so r then reads from the start and gets "XYc".
TEST_F(FileTest, AccessRightsLimitTransfers) {
    Put("f.bin", "abc");
    plat::FileHandle r =
        plat::CreateFile(Path("f.bin").c_str(), plat::kFileAccessRead, 7, plat::kFileOpenExisting);
    plat::FileHandle w =
        plat::CreateFile(Path("f.bin").c_str(), plat::kFileAccessWrite, 7, plat::kFileOpenExisting);
    ASSERT_NE(r, plat::kInvalidFileHandle);
    ASSERT_NE(w, plat::kInvalidFileHandle);
    char buf[8];
    uint32_t done = 0;
    EXPECT_FALSE(plat::WriteFile(r, "x", 1, &done));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorAccessDenied);
    EXPECT_FALSE(plat::SetEndOfFile(r));
    EXPECT_FALSE(plat::ReadFile(w, buf, 1, &done));
    EXPECT_TRUE(plat::WriteFile(w, "XY", 2, &done));
    EXPECT_EQ(done, 2u);
    EXPECT_TRUE(plat::ReadFile(r, buf, sizeof buf, &done));
    EXPECT_EQ(std::string(buf, done), "XYc");
    EXPECT_TRUE(plat::ReadFile(r, buf, sizeof buf, &done));  // at the end: success, 0 bytes
    EXPECT_EQ(done, 0u);
    EXPECT_TRUE(plat::CloseFile(r));
    EXPECT_TRUE(plat::CloseFile(w));
    // A handle is valid for one close; the second attempt reports failure.
    EXPECT_FALSE(plat::CloseFile(w));
}

TEST_F(FileTest, ShareModesConflictInsideTheProcess) {
    const uint32_t R = plat::kFileAccessRead, W = plat::kFileAccessWrite;
    const uint32_t SR = plat::kFileShareRead, SW = plat::kFileShareWrite;
    // Two opens can coexist only if each one's access is covered by the other's share mode, so the
    // check runs in both directions. In the row W/SR with R/SW, the first shares the reading that
    // the second wants and the second shares the writing that the first has, so both open. With
    // R/SR as the second open, the first's writing is not covered and the open fails.
    struct Case {
        uint32_t access1, share1, access2, share2;
        bool secondOpens;
    };
    const Case cases[] = {
        {R, SR, R, SR, true},       // readers sharing reading
        {R, 0, R, SR, false},       // first allows nobody
        {R, SR, R, 0, false},       // second would exclude the reading first
        {R, SR, R | W, SR, false},  // first does not share writing
        {R, SR | SW, W, SR, true},  // a writer joins a reader that shares writing
        {R | W, SR | SW, R, SR | SW, true},
        {W, SR, R, SW, true},   // each shares what the other does
        {W, SR, R, SR, false},  // second does not share the first's writing
    };
    Put("f.bin", "data");
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(index);
        bool expected = c.secondOpens;
        ++index;
        plat::FileHandle a =
            plat::CreateFile(Path("f.bin").c_str(), c.access1, c.share1, plat::kFileOpenExisting);
        ASSERT_NE(a, plat::kInvalidFileHandle);
        plat::FileHandle b =
            plat::CreateFile(Path("f.bin").c_str(), c.access2, c.share2, plat::kFileOpenExisting);
        EXPECT_EQ(b != plat::kInvalidFileHandle, expected);
        if (b == plat::kInvalidFileHandle) {
            EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorSharingViolation);
        } else {
            plat::CloseFile(b);
        }
        // Without this close the handle would still take part in the check for the next row, whose
        // first open must succeed.
        plat::CloseFile(a);
    }
    // A refused replacement leaves the content; after the close it succeeds.
    plat::FileHandle a = plat::CreateFile(Path("f.bin").c_str(), R, SR, plat::kFileOpenExisting);
    // The request wants write access, which `a` does not share. The refusal has to come before the
    // truncation that kFileCreateAlways implies, or the content would already be lost.
    EXPECT_EQ(plat::CreateFile(Path("f.bin").c_str(), R | W, SR, plat::kFileCreateAlways),
              plat::kInvalidFileHandle);
    EXPECT_EQ(Get("f.bin"), "data");
    // Deleting needs every open handle to share deletion.
    EXPECT_FALSE(plat::DeleteFile(Path("f.bin").c_str()));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorSharingViolation);
    plat::CloseFile(a);
    a = plat::CreateFile(Path("f.bin").c_str(), R, SR | plat::kFileShareDelete,
                         plat::kFileOpenExisting);
    // The name disappears at once although `a` is still open; the handle itself is closed
    // afterwards as usual. A second delete then finds no file.
    EXPECT_TRUE(plat::DeleteFile(Path("f.bin").c_str()));
    EXPECT_FALSE(plat::FileExists(Path("f.bin").c_str()));
    plat::CloseFile(a);
    EXPECT_FALSE(plat::DeleteFile(Path("f.bin").c_str()));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorFileNotFound);
}

TEST_F(FileTest, PositionsPastFourGigabytesOnASparseFile) {
    plat::FileHandle h = plat::CreateFile(Path("big.bin").c_str(), kRW, 0, plat::kFileCreateAlways);
    ASSERT_NE(h, plat::kInvalidFileHandle);
    // 5 * 2^30 + 3 is 5368709123, which does not fit in 32 bits. Cut to its low 32 bits it would
    // be 1073741827, so a narrowed offset anywhere on the way shows up in the checks below.
    const uint64_t far = (uint64_t{5} << 30) + 3;
    uint64_t pos = 0;
    ASSERT_TRUE(plat::SeekFile(h, static_cast<int64_t>(far), plat::kFileBegin, &pos));
    EXPECT_EQ(pos, far);
    uint32_t done = 0;
    // Writing past the end extends the file to far + 4 bytes. On a file system with sparse files
    // the gap takes up no real space, which keeps the test cheap.
    ASSERT_TRUE(plat::WriteFile(h, "tail", 4, &done));
    uint64_t size = 0;
    ASSERT_TRUE(plat::GetFileSize(h, &size));
    EXPECT_EQ(size, far + 4);
    ASSERT_TRUE(plat::SeekFile(h, -4, plat::kFileEnd, &pos));
    EXPECT_EQ(pos, far);
    char buf[4];
    ASSERT_TRUE(plat::ReadFile(h, buf, 4, &done));
    EXPECT_EQ(std::string(buf, 4), "tail");
    // A negative result is refused and the position stays.
    EXPECT_FALSE(plat::SeekFile(h, -static_cast<int64_t>(far) - 10, plat::kFileCurrent, &pos));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorNegativeSeek);
    ASSERT_TRUE(plat::SeekFile(h, 0, plat::kFileCurrent, &pos));
    EXPECT_EQ(pos, far + 4);
    // Truncating at a 64-bit position.
    ASSERT_TRUE(plat::SeekFile(h, int64_t{1} << 32, plat::kFileBegin, &pos));
    ASSERT_TRUE(plat::SetEndOfFile(h));
    ASSERT_TRUE(plat::GetFileSize(h, &size));
    EXPECT_EQ(size, uint64_t{1} << 32);
    plat::CloseFile(h);
}

// The ten digits show whose position moves: h reads "012", d goes on with "345", and after h is
// closed d reads "678". Asking for read and write on a duplicate of a read-only handle is refused.
TEST_F(FileTest, DuplicateSharesThePositionAndCannotWiden) {
    Put("f.bin", "0123456789");
    plat::FileHandle h =
        plat::CreateFile(Path("f.bin").c_str(), plat::kFileAccessRead, 0, plat::kFileOpenExisting);
    plat::FileHandle d = plat::DuplicateFile(h, plat::kFileAccessRead);
    ASSERT_NE(d, plat::kInvalidFileHandle);
    char buf[3];
    uint32_t done;
    ASSERT_TRUE(plat::ReadFile(h, buf, 3, &done));
    ASSERT_TRUE(plat::ReadFile(d, buf, 3, &done));
    EXPECT_EQ(std::string(buf, 3), "345");
    EXPECT_EQ(plat::DuplicateFile(h, kRW), plat::kInvalidFileHandle);
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorAccessDenied);
    EXPECT_EQ(plat::DuplicateFile(4242, plat::kFileAccessRead), plat::kInvalidFileHandle);
    plat::CloseFile(h);
    // The duplicate outlives the original.
    ASSERT_TRUE(plat::ReadFile(d, buf, 3, &done));
    EXPECT_EQ(std::string(buf, 3), "678");
    plat::CloseFile(d);
}

// Builds a path in the engine's form, Shift-JIS with backslashes, and follows it to disk and back.
// The folder name starts with the awkward character, and the file name has it right before the
// extension; ソ ends in the same byte, so the file name holds two of them.
TEST_F(FileTest, JapaneseNamesConvertBothWays) {
    // "表" ends in the byte of a backslash in Shift-JIS; it must not split.
    const std::string folderUtf8 = "表示フォルダ";
    const std::string fileUtf8 = "ソース表.txt";
    const std::string engine = Sjis((root_ + "\\" + folderUtf8 + "\\" + fileUtf8).c_str());
    ASSERT_TRUE(std::filesystem::create_directory(Path(folderUtf8)));
    plat::FileHandle h = plat::CreateFile(engine.c_str(), kRW, 0, plat::kFileCreateNew);
    ASSERT_NE(h, plat::kInvalidFileHandle);
    plat::CloseFile(h);
    // Exactly one entry with the UTF-8 name shows that the name was converted and not split at one
    // of those bytes.
    EXPECT_EQ(Entries(folderUtf8), std::set<std::string>{fileUtf8});

    std::string system;
    ASSERT_TRUE(plat::ToSystemPath(engine.c_str(), &system));
    EXPECT_EQ(system, Path(folderUtf8 + "/" + fileUtf8));
    // Converting back changes the encoding but leaves the forward slashes, so the result is not
    // byte for byte the path that went in.
    EXPECT_EQ(plat::SystemPathToEngine(system),
              Sjis((root_ + "/" + folderUtf8 + "/" + fileUtf8).c_str()));
    EXPECT_EQ(plat::GetFullPathName(engine.c_str()),
              Sjis((root_ + "/" + folderUtf8 + "/" + fileUtf8).c_str()));
    EXPECT_TRUE(plat::FileExists(engine.c_str()));
    EXPECT_TRUE(plat::DeleteFile(engine.c_str()));
    EXPECT_TRUE(Entries(folderUtf8).empty());
}

// Paths are worked out from their text alone, so none of them has to exist. With a drive letter
// the result has an upper-case letter and backslashes; without one it has forward slashes, and a
// relative path is put after the current folder. A ".." at the root is dropped, doubled separators
// collapse, and a trailing one is kept. "C:rel\f" is taken from the root of the drive.
TEST_F(FileTest, FullPathsAreLexical) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
        {"c:/a//b/", "C:\\a\\b\\"},
        {"C:\\..\\..\\x", "C:\\x"},
        {"C:", "C:\\"},
        {"C:rel\\f", "C:\\rel\\f"},
        {"/a/b/../c", "/a/c"},
        {"\\x\\y", "/x/y"},
        {"rel\\..\\f.txt", cwd + "/f.txt"},
        {Sjis("表\\示"), Sjis((cwd + "/表/示").c_str())},
    };
    // In the last row the bytes hold two backslash values in a row: the first belongs to 表 and
    // only the second separates.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(plat::GetFullPathName(c.in.c_str()), c.out);
    }
    EXPECT_EQ(plat::GetFullPathName(""), "");
    EXPECT_EQ(plat::GetFullPathName(nullptr), "");
}

TEST_F(FileTest, DriveTableMapsLettersAndUnknownDrivesHaveNoRoot) {
    // Set with a lower-case letter and queried in both cases, since letters are matched without
    // regard to case. GetDriveType accepts only a drive's root, with or without the backslash;
    // "Q:\sub" is unknown.
    plat::SetDriveRoot('q', root_.c_str(), plat::kDriveRemovable);
    EXPECT_EQ(plat::GetDriveType("Q:\\"), plat::kDriveRemovable);
    EXPECT_EQ(plat::GetDriveType("q:"), plat::kDriveRemovable);
    EXPECT_EQ(plat::GetDriveType("C:\\"), plat::kDriveFixed);
    EXPECT_EQ(plat::GetDriveType("/"), plat::kDriveFixed);
    EXPECT_EQ(plat::GetDriveType(nullptr), plat::kDriveUnknown);
    EXPECT_EQ(plat::GetDriveType("Q:\\sub"), plat::kDriveUnknown);

    // ".." never leaves the drive's folder.
    plat::FileHandle h = plat::CreateFile("Q:\\..\\..\\f.txt", kRW, 0, plat::kFileCreateAlways);
    ASSERT_NE(h, plat::kInvalidFileHandle);
    plat::CloseFile(h);
    EXPECT_TRUE(Exists("f.txt"));
    EXPECT_TRUE(plat::FileExists("q:/f.txt"));

    // A null folder removes the mapping. Paths on the letter then fail with kFileErrorPathNotFound
    // rather than kFileErrorFileNotFound, since it is the drive that is absent.
    plat::SetDriveRoot('Q', nullptr);
    EXPECT_EQ(plat::GetDriveType("Q:\\"), plat::kDriveNoRootDir);
    EXPECT_EQ(plat::CreateFile("Q:\\f.txt", kRW, 0, plat::kFileOpenExisting),
              plat::kInvalidFileHandle);
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorPathNotFound);
    EXPECT_FALSE(plat::FileExists("Q:\\f.txt"));
    // A letter whose folder is gone has no root either.
    plat::SetDriveRoot('Q', Path("gone").c_str());
    EXPECT_EQ(plat::GetDriveType("Q:"), plat::kDriveNoRootDir);
}

// Needs a file system that tells case apart: otherwise a.txt and A.txt would be one file and the
// second Put would overwrite "lower". The fallback applies to folder names as well as file names,
// and an exact match goes first, so each of the two files stays reachable.
TEST_F(FileTest, NamesDifferingInCaseFallBackToTheEntryOnDisk) {
    ASSERT_TRUE(std::filesystem::create_directory(Path("Data")));
    Put("Data/Skin.PNG", "png");
    Put("Data/a.txt", "lower");
    Put("Data/A.txt", "upper");
    plat::SetDriveRoot('Q', root_.c_str());
    struct Case {
        const char* engine;
        const char* content;  // null: does not open
    };
    const Case cases[] = {
        {"Q:\\data\\skin.png", "png"},     {"Q:\\DATA\\SKIN.png", "png"},
        {"Q:\\Data\\a.txt", "lower"},  // exact names win
        {"Q:\\Data\\A.txt", "upper"},      {"Q:\\data\\missing.png", nullptr},
        {"Q:\\nodata\\skin.png", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.engine);
        plat::FileHandle h =
            plat::CreateFile(c.engine, plat::kFileAccessRead, 0, plat::kFileOpenExisting);
        EXPECT_EQ(h != plat::kInvalidFileHandle, c.content != nullptr);
        // For rows that must not open there is nothing to read or close.
        if (h == plat::kInvalidFileHandle) continue;
        char buf[16];
        uint32_t done = 0;
        plat::ReadFile(h, buf, sizeof buf, &done);
        EXPECT_EQ(std::string(buf, done), c.content);
        plat::CloseFile(h);
    }
    // A new file goes into the folder found, under the name as written.
    plat::FileHandle h = plat::CreateFile("Q:\\DATA\\New.txt", kRW, 0, plat::kFileCreateNew);
    ASSERT_NE(h, plat::kInvalidFileHandle);
    plat::CloseFile(h);
    EXPECT_TRUE(Exists("Data/New.txt"));
    // Creating "exclusively" under another case finds the existing file.
    EXPECT_EQ(plat::CreateFile("Q:\\data\\new.TXT", kRW, 0, plat::kFileCreateNew),
              plat::kInvalidFileHandle);
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorFileExists);
}

TEST_F(FileTest, TemporaryFilesAreCreatedExclusivelyAndPrivately) {
    const std::string prefix = Sjis("一時");
    std::string first, second;
    // Both calls use the same folder and prefix while the first file is still open, so the names
    // have to differ.
    plat::FileHandle a = plat::CreateTemporaryFile(root_.c_str(), prefix.c_str(), &first);
    plat::FileHandle b = plat::CreateTemporaryFile(root_.c_str(), prefix.c_str(), &second);
    ASSERT_NE(a, plat::kInvalidFileHandle);
    ASSERT_NE(b, plat::kInvalidFileHandle);
    EXPECT_NE(first, second);
    // rfind with position 0 only tests for a match at the start. The returned name is in engine
    // form, joined with a backslash, and for that reason it is converted with ToSystemPath before
    // stat sees it.
    EXPECT_EQ(first.rfind(root_ + "\\" + prefix, 0), 0u);
    EXPECT_TRUE(plat::FileExists(first.c_str()));
    std::string system;
    ASSERT_TRUE(plat::ToSystemPath(first.c_str(), &system));
    struct stat st;
    ASSERT_EQ(stat(system.c_str(), &st), 0);
    // Read and write for the owner and nothing for others; the mask drops the file type bits.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    // Opened without sharing.
    EXPECT_EQ(plat::CreateFile(first.c_str(), plat::kFileAccessRead, 7, plat::kFileOpenExisting),
              plat::kInvalidFileHandle);
    uint32_t done;
    EXPECT_TRUE(plat::WriteFile(a, "t", 1, &done));
    plat::CloseFile(a);
    plat::CloseFile(b);
    // The folder has to exist already; it is not created on the way.
    EXPECT_EQ(plat::CreateTemporaryFile(Path("gone").c_str(), "x", &first),
              plat::kInvalidFileHandle);
}

TEST_F(FileTest, StandardHandlesAndSeekability) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Descriptor 0 belongs to the whole test process, so the original is kept here and put back
    // once the handle has been made.
    const int saved = dup(0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    plat::FileHandle in = plat::GetStandardHandle(0);
    dup2(saved, 0);
    close(saved);
    // From here on neither descriptor 0 nor fds[0] refers to the pipe, so the reads below work
    // only if GetStandardHandle keeps a descriptor of its own.
    close(fds[0]);
    ASSERT_NE(in, plat::kInvalidFileHandle);
    EXPECT_FALSE(plat::IsSeekableFile(in));
    uint32_t done = 0;
    ASSERT_EQ(write(fds[1], "hi", 2), 2);
    // With the write end closed, a read that asks for 4 bytes and gets 2 meets the end of the data
    // instead of waiting for more.
    close(fds[1]);
    char buffer[4] = {};
    EXPECT_TRUE(plat::ReadFile(in, buffer, sizeof buffer, &done));
    EXPECT_EQ(std::string(buffer, done), "hi");
    EXPECT_TRUE(plat::CloseFile(in));
    EXPECT_EQ(plat::GetStandardHandle(2), plat::kInvalidFileHandle);

    Put("s.txt", "abc");
    plat::FileHandle disk = plat::CreateFile(Path("s.txt").c_str(), plat::kFileAccessRead, 1,
                                             plat::kFileOpenExisting);
    ASSERT_NE(disk, plat::kInvalidFileHandle);
    EXPECT_TRUE(plat::IsSeekableFile(disk));
    plat::CloseFile(disk);
}

TEST_F(FileTest, MovingNeverReplacesAnExistingName) {
    Put("a.txt", "a");
    Put("b.txt", "b");
    // A plain POSIX rename would silently replace b.txt, so MoveFile has to refuse an existing
    // target. The source stays in place as well, as the successful move to c.txt shows.
    EXPECT_FALSE(plat::MoveFile(Path("a.txt").c_str(), Path("b.txt").c_str()));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorAlreadyExists);
    EXPECT_EQ(Get("b.txt"), "b");
    EXPECT_TRUE(plat::MoveFile(Path("a.txt").c_str(), Path("c.txt").c_str()));
    EXPECT_EQ(Get("c.txt"), "a");
    EXPECT_FALSE(plat::FileExists(Path("a.txt").c_str()));
    EXPECT_FALSE(plat::MoveFile(Path("missing").c_str(), Path("d.txt").c_str()));
}

TEST_F(FileTest, FoldersAreCreatedOneLevelAtATime) {
    EXPECT_TRUE(plat::CreateDirectory(Path("one").c_str()));
    EXPECT_TRUE(plat::FileExists(Path("one").c_str()));
    EXPECT_FALSE(plat::CreateDirectory(Path("one").c_str()));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorAlreadyExists);
    // The parent "two" does not exist and is not created along with "three". Under "one", which
    // does exist, the same name succeeds.
    EXPECT_FALSE(plat::CreateDirectory(Path("two\\three").c_str()));
    EXPECT_EQ(plat::GetLastFileError(), plat::kFileErrorPathNotFound);
    EXPECT_TRUE(plat::CreateDirectory(Path("one\\three").c_str()));
}

TEST_F(FileTest, FindingFilesByPattern) {
    Put("one.txt", std::string(5, 'x'));
    Put("Two.TXT", "");
    Put("three.dat", "");
    // On disk the backslash here is an ordinary character of the name. An engine path would read
    // it as a separator, so no pattern below is expected to return this file.
    Put("back\\slash.txt", "");
    Put("日本.txt", "");
    std::filesystem::create_directory(Path("dir.txt"));
    struct Case {
        const char* pattern;
        std::set<std::string> names;
    } cases[] = {
        {"*.txt", {"one.txt", "Two.TXT", "dir.txt", Sjis("日本.txt")}},
        {"?wo.*", {"Two.TXT"}},
        {"*.*", {"one.txt", "Two.TXT", "three.dat", "dir.txt", Sjis("日本.txt")}},
        {"t*e.DAT", {"three.dat"}},
        {"none*", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        std::vector<plat::FoundFile> found;
        // Also holds for "none*": a pattern without matches in an existing folder is a success
        // with an empty list. Only the absent folder at the end makes the call fail.
        ASSERT_TRUE(plat::FindFiles((root_ + "\\" + c.pattern).c_str(), &found));
        std::set<std::string> names;
        for (const auto& f : found) {
            names.insert(f.name);
            EXPECT_EQ(f.attributes, f.name == "dir.txt" ? plat::kFileAttributeFolder : 0u);
            if (f.name == "one.txt") {
                EXPECT_EQ(f.size, 5u);
            }
        }
        EXPECT_EQ(names, c.names);
    }
    std::vector<plat::FoundFile> found;
    EXPECT_FALSE(plat::FindFiles(Path("missing\\*").c_str(), &found));
}

}  // namespace
