/*
 * Runs whole installations on a drive T: and checks the copied files, the status of each step and
 * the log of what was installed. A run is BeginInstall, then InstallNextFile and
 * WaitForCurrentCopy in turn until the list is used up, then EndInstall; the copying goes on in
 * another thread, so a result is final only after the wait. Most tests use one helper that drives
 * this loop and collects a status and a text for each file. Two special pieces, a source that
 * blocks in its first read and a context that opens it, let a test stop a copy at a known point.
 */
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "base/file/EMemoryFile.h"
#include "base/file/ERawFile.h"
#include "media/container/OZAVEArchive.h"
#include "platform/File.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Time.h"
#include "script/runtime/ZvmContext.h"
#include "script/system/ZvmSetup.h"
#include "script/system/tests/ZvmSetupTestSupport.h"

namespace {

namespace fs = std::filesystem;

std::string Narrow(const EWideString& s) {
    return EString(s.GetText()).GetText();
}

// The digest as upper-case text, the form in which the log keeps it.
std::string Md5(const std::string& bytes) {
    char out[33];
    ZvmSetup::MakeMD5Text(out, bytes.data(), static_cast<int32_t>(bytes.size()));
    return out;
}

// A source whose first read waits until the test opens the gate.
class GatedFile : public AxoFileObject {
public:
    // The handles are only borrowed. GatingContext closes them, so it must outlive the files it
    // opens.
    GatedFile(std::string bytes, plat::Handle reading, plat::Handle gate)
        : bytes_(std::move(bytes)), reading_(reading), gate_(gate) {}
    AxoFileObject* Duplicate() override { return nullptr; }
    uint32_t Read(void* buffer, uint32_t n) override {
        // Only the first read blocks. It first signals that the copy has arrived here and then
        // waits for the gate, so the test can act while a copy is certainly in progress.
        if (!waited_) {
            waited_ = true;
            plat::SetEvent(reading_);
            plat::WaitForSingleObject(gate_, plat::kInfinite);
        }
        // Never more than what is left, so a read at the end gives 0 bytes.
        const uint32_t k = static_cast<uint32_t>(std::min<size_t>(n, bytes_.size() - pos_));
        std::memcpy(buffer, bytes_.data() + pos_, k);
        pos_ += k;
        return k;
    }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    uint32_t GetLength() override { return static_cast<uint32_t>(bytes_.size()); }
    // Seeking moves nothing, so the source can only be read once from front to end.
    uint32_t Seek(int32_t, uint32_t) override { return 0; }
    uint32_t GetPosition() override { return static_cast<uint32_t>(pos_); }
    uint64_t GetLargeLength() override { return bytes_.size(); }

private:
    std::string bytes_;
    size_t pos_ = 0;
    bool waited_ = false;
    plat::Handle reading_;
    plat::Handle gate_;
};

// Opens "gated" through a GatedFile, everything else as a disk file.
class GatingContext : public ZvmContext {
public:
    // Both events stay set once signalled: a second gated file opened by the same context passes
    // the open gate without waiting.
    GatingContext() : reading(plat::CreateEvent(true, false)), gate(plat::CreateEvent(true, false)) {}
    ~GatingContext() override {
        plat::CloseHandle(reading);
        plat::CloseHandle(gate);
    }
    AxoFileObject* OpenFile(const WChar* name, uint32_t mode) override {
        // Counts sources and destinations alike, including attempts that fail, so a test can tell
        // how many files one step opened.
        opened++;
        // Three blocks of 65536 bytes and 5 more, so that a copy can be stopped between blocks.
        if (EWideString(name) == u"gated") return new GatedFile(std::string(3 * 65536 + 5, 'g'), reading, gate);
        auto* file = new ERawFile;
        if (file->Open(EString(name).GetText(), mode) == 0) return file;
        // A file that could not be opened is deleted here, and null tells the caller of the
        // failure.
        delete file;
        return nullptr;
    }
    plat::Handle reading;
    plat::Handle gate;
    int opened = 0;
};

class SetupRun : public SetupDriveTest {
protected:
    void SetUp() override {
        // The base class goes first, since Write needs its drive.
        SetupDriveTest::SetUp();
        Write("src/a.txt", "alpha");
        Write("src/empty.bin", "");
        // 70000 bytes are more than one block of 65536, while empty.bin covers a copy without any
        // bytes.
        Write("src/b.txt", std::string(70000, 'b'));
        Write("src/c.txt", "charlie");
    }
    bool Exists(const std::string& relative) const { return fs::exists(fs::path(root_) / relative); }
    // Every path below the drive other than the sources and the base.
    std::vector<std::string> Outside() const {
        std::vector<std::string> found;
        for (const auto& e : fs::recursive_directory_iterator(root_)) {
            const std::string r = fs::relative(e.path(), root_).string();
            // rfind with position 0 matches only at the start of the relative path.
            if (r.rfind("src", 0) == 0 || r.rfind("base", 0) == 0 || r.rfind("pack.bxd", 0) == 0) continue;
            found.push_back(r);
        }
        return found;
    }
    // Runs the whole list into T:\base; answers the status of each file.
    std::vector<std::pair<int, std::string>> RunAll(ZvmSetup& setup, ZvmContext* context = nullptr) {
        std::vector<std::pair<int, std::string>> results;
        EWideString initial;
        // The last message outlives a run, so the one present at the start is remembered.
        // Otherwise an old failure could be taken for a new one in the loop below.
        setup.GetLastErrorMsg(&initial);
        std::string last = Narrow(initial);
        EXPECT_EQ(setup.BeginInstall(u"T:\\base"), 0);
        // The guard ends the loop after 100 steps, so a cursor that does not move fails the test
        // and does not hang it.
        for (int guard = 0; guard < 100 && !setup.IsFinishedInstall(); guard++) {
            EWideString destination, source, message;
            if (setup.InstallNextFile(&destination, &source, context) != 0) {
                setup.GetLastErrorMsg(&message);
                // The last folders were left without a new failure.
                if (setup.IsFinishedInstall() && Narrow(message) == last) break;
                last = Narrow(message);
                // A file that could not be started is recorded with -1 and the error text in place
                // of a destination, and the run goes on with the next one.
                results.emplace_back(-1, Narrow(message));
                continue;
            }
            // The next file cannot start while a copy is in progress, and the status read below
            // belongs to this file only once its copy has ended.
            EXPECT_EQ(setup.WaitForCurrentCopy(plat::kInfinite, nullptr), 0);
            const int code = setup.GetLastErrorMsg(&message);
            last = Narrow(message);
            results.emplace_back(code, Narrow(destination));
        }
        EXPECT_EQ(setup.EndInstall(), 0);
        return results;
    }
    // T:\pack.bxd with b.txt (raw), img\a.png (compressed, scrambled under
    // "pw") and s.bin (scrambled under "pw").
    void WritePack() {
        ERawFile file;
        ASSERT_EQ(file.Open("T:\\pack.bxd", 5), 0);
        OZAVEArchive ar;
        OZAVEArchive::EDirectory top;
        // The three entries cover raw, only scrambled, and compressed with scrambling; only the
        // last two are put with a pass string.
        top.AddEntry("b.txt", 0, OZAVEArchive::kEncodeRaw);
        top.AddEntry("s.bin", 0, OZAVEArchive::kEncodeScrambled);
        top.AddEntry("img", OZAVEArchive::kAttributeDirectory, 0);
        ASSERT_EQ(ar.Open(&file, &top), 0);
        Put(ar, "b.txt", "bravo", nullptr);
        Put(ar, "s.bin", std::string(2000, 's'), "pw");
        OZAVEArchive::EDirectory img;
        img.AddEntry("a.png", 0, OZAVEArchive::kEncodeCompressedScrambled);
        ASSERT_EQ(ar.DescendDirectory("img", &img), 0);
        Put(ar, "a.png", std::string(9000, 'p'), "pw");
        ASSERT_EQ(ar.AscendDirectory(), 0);
        ar.Close();
        file.Close();
    }
};

TEST_F(SetupRun, CopiesFilesAndFoldersAndLogsThem) {
    ZvmSetup setup;
    ZvmSetup::EFileList& list = setup.GetInstallList();
    list.AddFile(u"app", u"T:\\src\\a.txt");
    list.AddFile(u"app", u"T:\\src\\empty.bin");
    list.AddFile(u"app\\sub", u"T:\\src\\b.txt");
    // Files are installed in the order of the list, so the run must come back from app\sub to app
    // for this one.
    list.AddFile(u"app", u"T:\\src\\c.txt");  // after the sub-folder
    const auto results = RunAll(setup);
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "T:\\base\\app\\a.txt"},
        {0, "T:\\base\\app\\empty.bin"},
        {0, "T:\\base\\app\\sub\\b.txt"},
        {0, "T:\\base\\app\\c.txt"},
    };
    EXPECT_EQ(results, expected);
    EXPECT_EQ(Read("base/app/a.txt"), "alpha");
    EXPECT_EQ(Read("base/app/empty.bin"), "");
    EXPECT_EQ(Read("base/app/sub/b.txt"), std::string(70000, 'b'));
    EXPECT_EQ(Read("base/app/c.txt"), "charlie");
    EXPECT_TRUE(Outside().empty());
    uint64_t total = 0;
    // The three files that are not empty add up to 70012 bytes, given both as the result and
    // through the pointer.
    EXPECT_EQ(setup.GetTotalCopiedBytes(&total), 5u + 70000u + 7u);
    EXPECT_EQ(total, 5u + 70000u + 7u);

    // The log: each folder made, each file with the digest of its bytes.
    ZvmSetup::EFileList& log = setup.GetInstalledLog();
    const struct {
        const WChar* folder;
        const char* name;
        std::string bytes;
    } files[] = {{u"T:\\base\\app\\", "a.txt", "alpha"},
                 {u"T:\\base\\app\\", "empty.bin", ""},
                 {u"T:\\base\\app\\sub\\", "b.txt", std::string(70000, 'b')},
                 {u"T:\\base\\app\\", "c.txt", "charlie"}};
    for (const auto& f : files) {
        // Used as a lookup: a logged file returns its node. A file missing from the log would be
        // added here without a digest and fail the comparison.
        EDescription* e = log.AddFile(f.folder, EWideString(f.name).GetText());
        EXPECT_EQ(Narrow(e->GetAttrString(u"md5", u"")), Md5(f.bytes)) << f.name;
    }
    ASSERT_NE(log.GetRoot(), nullptr);
    int folders = 0;
    for (uint32_t i = 0; i < log.GetRoot()->GetContentsCount(); i++) {
        const std::string p = Narrow(log.GetRoot()->GetContentAt(static_cast<int32_t>(i))->GetAttrString(u"path", u""));
        if (p == "app") folders++;
    }
    // The run enters app, leaves it for sub and comes back, but the folder is logged only once.
    EXPECT_EQ(folders, 1);

    // Written, read back into another object and written again: the same.
    EMemoryFile first, second;
    ASSERT_EQ(first.Create(0), 0);
    ASSERT_EQ(second.Create(0), 0);
    ASSERT_EQ(setup.WriteInstalledLog(&first), 0);
    // Writing leaves the position at the end, so the log is rewound before it is read.
    first.Seek(0, kAxoSeekBegin);
    ZvmSetup other;
    ASSERT_EQ(other.ReadInstalledLog(&first), 0);
    ASSERT_EQ(other.WriteInstalledLog(&second), 0);
    ASSERT_EQ(first.GetLength(), second.GetLength());
    std::string a(first.GetLength(), 0), b(second.GetLength(), 0);
    first.Seek(0, kAxoSeekBegin);
    second.Seek(0, kAxoSeekBegin);
    first.Read(a.data(), static_cast<uint32_t>(a.size()));
    second.Read(b.data(), static_cast<uint32_t>(b.size()));
    // Equal bytes show that reading the log loses nothing that writing puts out.
    EXPECT_EQ(a, b);
    EXPECT_NE(a.find(Md5("charlie")), std::string::npos);
}

TEST_F(SetupRun, ArchiveSourcesReuseTheOpenArchive) {
    WritePack();
    ZvmSetup setup;
    ZvmSetup::EFileList& list = setup.GetInstallList();
    // The pass string belongs to the single list entry, so two files from one archive can carry
    // different ones.
    list.AddFile(u"", u"T:\\pack.bxd#img\\a.png")->SetAttrString(u"password", u"pw");
    // The archive is named in upper case here and must still be taken for the one already open.
    list.AddFile(u"", u"T:\\PACK.BXD#b.txt");
    list.AddFile(u"", u"T:\\pack.bxd#s.bin")->SetAttrString(u"password", u"wrong");
    GatingContext context;
    ASSERT_EQ(setup.BeginInstall(u"T:\\base"), 0);
    EWideString destination, source, message;
    ASSERT_EQ(setup.InstallNextFile(&destination, &source, &context), 0);
    EXPECT_EQ(Narrow(source), "T:\\pack.bxd#img\\a.png");
    EXPECT_EQ(setup.WaitForCurrentCopy(plat::kInfinite, nullptr), 0);
    EXPECT_EQ(setup.GetLastErrorMsg(&message), 0);
    // The first step has opened the archive by now, so what the next step opens is counted from
    // here.
    const int opened = context.opened;
    ASSERT_EQ(setup.InstallNextFile(&destination, &source, &context), 0);
    EXPECT_EQ(context.opened, opened + 1);  // only the destination
    EXPECT_EQ(setup.WaitForCurrentCopy(plat::kInfinite, nullptr), 0);
    EXPECT_EQ(setup.GetLastErrorMsg(&message), 0);
    // Bytes descrambled under the wrong pass string fail their check value.
    ASSERT_EQ(setup.InstallNextFile(&destination, &source, &context), 0);
    EXPECT_EQ(setup.WaitForCurrentCopy(plat::kInfinite, nullptr), 0);
    EXPECT_EQ(setup.GetLastErrorMsg(&message), 2);
    EXPECT_EQ(Narrow(message), EString(u"ファイルのチェックサムが一致しません。").GetText());
    // The list is used up, so the call answers nonzero and the install counts as finished.
    EXPECT_NE(setup.InstallNextFile(&destination, &source, &context), 0);
    EXPECT_TRUE(setup.IsFinishedInstall());
    setup.EndInstall();
    EXPECT_EQ(Read("base/a.png"), std::string(9000, 'p'));
    EXPECT_EQ(Read("base/b.txt"), "bravo");
}

TEST_F(SetupRun, WritesArchiveFolders) {
    ZvmSetup setup;
    ZvmSetup::EFileList& list = setup.GetInstallList();
    // A folder marked as an archive becomes one file, and what the list puts below it becomes its
    // entries. Their destinations read as archive, # and inner path.
    ASSERT_EQ(list.AddArchiveDirectory(u"out.bxd", "pw", OZAVEArchive::kEncodeCompressedScrambled), 0);
    list.AddFile(u"out.bxd", u"T:\\src\\a.txt");
    list.AddFile(u"out.bxd\\inner", u"T:\\src\\b.txt");
    list.AddFile(u"out.bxd", u"T:\\src\\c.txt");
    const auto results = RunAll(setup);
    const std::vector<std::pair<int, std::string>> expected = {
        {0, "T:\\base\\out.bxd#a.txt"},
        {0, "T:\\base\\out.bxd#inner\\b.txt"},
        {0, "T:\\base\\out.bxd#c.txt"},
    };
    EXPECT_EQ(results, expected);

    ERawFile file;
    ASSERT_EQ(file.Open("T:\\base\\out.bxd", 0x12), 0);
    OZAVEArchive ar;
    // Null in place of a directory table opens the archive that is already there, where a table
    // was passed to create one.
    ASSERT_EQ(ar.Open(&file, nullptr), 0);
    const struct {
        const char* path;
        std::string bytes;
    } entries[] = {{"a.txt", "alpha"}, {"inner\\b.txt", std::string(70000, 'b')}, {"c.txt", "charlie"}};
    for (const auto& e : entries) {
        ASSERT_EQ(ar.OpenFileByPath(e.path, "pw", 1), 0) << e.path;
        // The files in the list carry no encoding of their own; it comes from the archive folder,
        // also for the entry in inner.
        EXPECT_EQ(ar.GetOpenEntry()->encodeType, OZAVEArchive::kEncodeCompressedScrambled);
        // One byte more than expected is asked for, so a result of the exact size shows that the
        // entry ends there.
        std::string got(e.bytes.size() + 1, 0);
        EXPECT_EQ(ar.Read(got.data(), static_cast<uint32_t>(got.size())), e.bytes.size());
        got.resize(e.bytes.size());
        EXPECT_EQ(got, e.bytes);
        EXPECT_EQ(ar.AscendFile(), 0) << e.path;
    }
    ar.Close();
    file.Close();
    // The log knows the archive as one plain file, with the digest of its finished bytes, which
    // include what closing it wrote.
    EDescription* logged = setup.GetInstalledLog().AddFile(u"T:\\base\\", u"out.bxd");
    EXPECT_EQ(Narrow(logged->GetAttrString(u"md5", u"")), Md5(Read("base/out.bxd")));
}

TEST_F(SetupRun, FailedElementsArePassedOver) {
    ZvmSetup setup;
    ZvmSetup::EFileList& list = setup.GetInstallList();
    list.AddFile(u"app", u"T:\\src\\missing.txt");
    list.AddFile(u"app", u"T:\\src\\a.txt");
    // The missing source gives a text that names it, and a.txt after it is still installed.
    const auto results = RunAll(setup);
    const std::vector<std::pair<int, std::string>> expected = {
        {-1, "T:\\src\\missing.txt" + std::string(EString(u" を開けませんでした。").GetText())},
        {0, "T:\\base\\app\\a.txt"},
    };
    EXPECT_EQ(results, expected);
}

TEST_F(SetupRun, ListWithoutRoot) {
    ZvmSetup setup;
    EXPECT_EQ(setup.BeginInstall(u"T:\\base"), 0);
    EXPECT_TRUE(setup.IsFinishedInstall());
    EWideString d, s, message;
    // The answer 1 comes without an error text: there is nothing to do, and that is no failure.
    EXPECT_EQ(setup.InstallNextFile(&d, &s, nullptr), 1);
    EXPECT_EQ(setup.GetLastErrorMsg(&message), 0);
    EXPECT_TRUE(message.IsEmpty());
    // The base folder is kept with a closing separator, even if it was given without one.
    EXPECT_EQ(Narrow(setup.GetBaseFolder()), "T:\\base\\");
    EXPECT_EQ(setup.EndInstall(), 0);
    uint64_t total = 9;
    // Here the total is set to 0 along with the answer 1, while the list's own method leaves it
    // unchanged when there is no root.
    EXPECT_EQ(setup.MeasureInstallSize(&total), 1);
    EXPECT_EQ(total, 0u);
}

// Destinations that would leave the base are refused like unopenable ones.
TEST_F(SetupRun, RefusesDestinationsOutsideTheBase) {
    // Sets the path directly on a new node, so that it reaches the run as written and is not first
    // sorted in by AddDirectory.
    const auto element = [](EDescription* parent, const WChar* tag, const WChar* path) {
        EDescription* e = parent->CreateDescription();
        e->SetTag(tag);
        e->SetAttrString(u"path", path);
        parent->AddContent(e);
        return e;
    };
    const struct {
        const WChar* top;
        const WChar* nested;  // null: the file goes in the top folder
        const WChar* file;
    } cases[] = {
        {u"..\\out", nullptr, u"T:\\src\\a.txt"},
        {u"T:\\other", nullptr, u"T:\\src\\a.txt"},
        {u"T:\\basement", nullptr, u"T:\\src\\a.txt"},
        {u"\\tmp", nullptr, u"T:\\src\\a.txt"},
        {u"ok", u"..\\..", u"T:\\src\\a.txt"},
        {u"ok", u"T:\\x", u"T:\\src\\a.txt"},
        {u"ok", u"\\x", u"T:\\src\\a.txt"},
        {u"ok", u"a\\.\\b", u"T:\\src\\a.txt"},
        {u"ok", nullptr, u"T:\\src\\"},
        {u"ok", nullptr, u"T:\\src\\.."},
    };
    // T:\basement shares only its first letters with T:\base. The nested ..\.. climbs from base\ok
    // out of the base, and a\.\b is refused for its dot although it would stay inside. The last
    // two sources have no usable file name: one ends in a separator, the other in two dots.
    for (const auto& c : cases) {
        // A new object for each case, so no message or log entry carries over.
        ZvmSetup setup;
        EDescription* root = setup.GetInstallList().GetOrCreateContent(0, u"setup");
        EDescription* folder = element(root, u"directory", c.top);
        if (c.nested) folder = element(folder, u"directory", c.nested);
        element(folder, u"file", c.file);
        const auto results = RunAll(setup);
        ASSERT_EQ(results.size(), 1u) << EString(c.top).GetText();
        EXPECT_EQ(results[0].first, -1) << results[0].second << " " << EString(c.top).GetText();
        EXPECT_NE(results[0].second.find(EString(u" を開けませんでした。").GetText()), std::string::npos);
        // The text after << is evaluated only on failure, so the first element is not read from an
        // empty list.
        EXPECT_TRUE(Outside().empty()) << Outside()[0];
    }
    // Inside the base, written as an absolute path.
    ZvmSetup setup;
    // An absolute folder is accepted when it lies below the base, and the comparison ignores case.
    setup.GetInstallList().AddFile(u"T:\\BASE\\in", u"T:\\src\\a.txt");
    const auto results = RunAll(setup);
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].first, 0);
    EXPECT_EQ(Read("base/in/a.txt"), "alpha");
    EXPECT_EQ(setup.InstallCreateDirectory(u"..\\up"), 1);
    // Both levels are made in one call, below the base.
    EXPECT_EQ(setup.InstallCreateDirectory(u"menu\\items"), 0);
    EXPECT_TRUE(Exists("base/menu/items"));
    EXPECT_TRUE(Outside().empty());
}

TEST_F(SetupRun, CopyInProgressKeepsTheCursorAndEndCancels) {
    ZvmSetup setup;
    ZvmSetup::EFileList& list = setup.GetInstallList();
    list.AddFile(u"", u"gated");
    list.AddFile(u"", u"T:\\src\\a.txt");
    GatingContext context;
    ASSERT_EQ(setup.BeginInstall(u"T:\\base"), 0);
    EWideString destination, source, message;
    ASSERT_EQ(setup.InstallNextFile(&destination, &source, &context), 0);
    // From here the copy stands in its first read, so the checks up to the opening of the gate do
    // not depend on timing.
    ASSERT_EQ(plat::WaitForSingleObject(context.reading, plat::kInfinite), plat::kWaitObject0);
    // The status 5 stands for a copy still in progress.
    EXPECT_EQ(setup.GetLastErrorMsg(&message), 5);
    // The call is refused and the cursor stays, so a.txt is not lost and the install is not
    // finished.
    EXPECT_EQ(setup.InstallNextFile(&destination, &source, &context), 1);
    EXPECT_FALSE(setup.IsFinishedInstall());
    // The stop request is queued before the first block completes.
    ASSERT_TRUE(plat::PostThreadMessage(setup.GetThreadId(), ZvmSetup::kMessageStop, 0, 0));
    plat::SetEvent(context.gate);
    // Ends the copy before it returns, so the status, counts and log read below no longer change.
    EXPECT_EQ(setup.EndInstall(), 0);
    EXPECT_EQ(setup.GetLastErrorMsg(&message), 2);
    EXPECT_EQ(Narrow(message), EString(u"キャンセルしました。").GetText());
    uint64_t length = 0;
    // The block being read when the stop was queued is still written, and then the copy ends:
    // 65536 of 196613 bytes.
    EXPECT_EQ(setup.GetCurrentCopiedBytes(&length), 65536u);
    EXPECT_EQ(length, 3u * 65536u + 5u);
    // The log holds the digest of what was written.
    EDescription* logged = setup.GetInstalledLog().AddFile(u"T:\\base\\", u"gated");
    EXPECT_EQ(Narrow(logged->GetAttrString(u"md5", u"")), Md5(std::string(65536, 'g')));

    // The object is idle again: a new run, the totals going on.
    const auto results = RunAll(setup, &context);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[1], std::make_pair(0, std::string("T:\\base\\a.txt")));
    // The totals are not reset by a new run: 65536 from the cancelled copy, 196613 from the full
    // one and 5 from a.txt make 262154. Null is accepted when only the result is wanted.
    EXPECT_EQ(setup.GetTotalCopiedBytes(nullptr), 65536u + 3u * 65536u + 5u + 5u);
}

TEST_F(SetupRun, WaitWithoutRun) {
    ZvmSetup setup;
    GatingContext context;
    // No copy was started in either call; only the context decides between the answers 4 and 1.
    EXPECT_EQ(setup.WaitForCurrentCopy(0, &context), 4);
    EXPECT_EQ(setup.WaitForCurrentCopy(0, nullptr), 1);
}

// Endless spaces, as a log file that never ends.
class EndlessFile : public AxoFileObject {
public:
    AxoFileObject* Duplicate() override { return nullptr; }
    // Fills whatever is asked for and so never signals an end; a reader must stop by a limit of
    // its own.
    uint32_t Read(void* buffer, uint32_t n) override {
        std::memset(buffer, ' ', n);
        return n;
    }
    uint32_t Write(const void*, uint32_t) override { return 0; }
    uint32_t GetLength() override { return 0xFFFFFFFFu; }
    uint32_t Seek(int32_t, uint32_t) override { return 0; }
    uint32_t GetPosition() override { return 0; }
};

TEST_F(SetupRun, RefusesOversizedLog) {
    ZvmSetup setup;
    setup.GetInstallList().AddFile(u"app", u"T:\\src\\a.txt");
    // A real run first, so that there is a log that the refused read could destroy.
    RunAll(setup);
    EndlessFile endless;
    EXPECT_EQ(setup.ReadInstalledLog(&endless), 1);
    EXPECT_NE(setup.GetInstalledLog().GetRoot(), nullptr);  // the log stays
}

// A second thread polls progress and the log while a run goes on.
TEST_F(SetupRun, PolledFromAnotherThread) {
    // Five full blocks and 3 bytes give the poller time to look in the middle of a copy.
    Write("src/big.bin", std::string(5 * 65536 + 3, 'x'));
    ZvmSetup setup;
    for (const char* name : {"a.txt", "big.bin", "b.txt", "c.txt"}) {
        // The joined string is a temporary that lives to the end of this statement, so its text
        // stays valid during the call.
        setup.GetInstallList().AddFile(u"p", (u"T:\\src\\" + EWideString(name)).GetText());
    }
    std::atomic<bool> stop{false};
    std::thread poller([&] {
        while (!stop) {
            uint64_t length = 0, total = 0;
            const uint64_t copied = setup.GetCurrentCopiedBytes(&length);
            // Both numbers must come from the same file; a count from one file with the length of
            // the next could break this.
            EXPECT_LE(copied, length);
            setup.GetTotalCopiedBytes(&total);
            EWideString message;
            setup.GetLastErrorMsg(&message);
            EMemoryFile out;
            out.Create(0);
            // Writes the log out while the run may be adding to it.
            setup.WriteInstalledLog(&out);
        }
    });
    const auto results = RunAll(setup);
    stop = true;
    // Joined before the ASSERT, which may leave the test early: destroying a thread that is still
    // joinable ends the program. It also ends the polling before setup is destroyed.
    poller.join();
    ASSERT_EQ(results.size(), 4u);
    for (const auto& r : results) EXPECT_EQ(r.first, 0) << r.second;
    EXPECT_EQ(Read("base/p/big.bin").size(), 5u * 65536u + 3u);
}

}  // namespace
