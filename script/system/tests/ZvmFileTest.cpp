/*
 * Checks the script File object against real files in a temporary folder, memory files, archives
 * nested in one another and a pipe on standard input. The fixture starts the script runtime and
 * makes a fresh folder before a test and removes the folder and closes the runtime afterwards, so
 * tests share nothing on disk. A test prepares content on disk or in a memory file, calls the
 * File, then compares its results, position and bytes with literal values. Many tests run a table
 * of cases under a trace that names the failing row.
 */
#include "script/system/ZvmFile.h"
#include "script/system/tests/ZvmFileTestSupport.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/text/TextEncoding.h"
#include "media/container/OZAVEArchive.h"
#include "script/runtime/ZvmArray.h"
#include "script/runtime/ZvmContext.h"
#include "script/runtime/ZvmEnvironment.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReal.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/ZvmString.h"

namespace {

using zvm_file_test::Contents;
using zvm_file_test::Fill;

std::u16string Text(ZvmString& s) { return std::u16string(s.GetText().GetText()); }

// An archive holding one entry `name` in folder "d" with the bytes.
std::string ArchiveOf(const char* name, const std::string& bytes, uint32_t encoding) {
    // The directory entries are filled in before Open and DescendDirectory receive them, so
    // DescendFile can then select the entry by name for writing. The result is plain bytes, which
    // lets one archive be passed in as the content of another.
    EMemoryFile file;
    file.Create(0);
    OZAVEArchive::EDirectory root;
    root.AddEntry("d", OZAVEArchive::kAttributeDirectory, OZAVEArchive::kEncodeRaw);
    OZAVEArchive archive;
    EXPECT_EQ(archive.Open(&file, &root), kAxoSuccess);
    OZAVEArchive::EDirectory folder;
    folder.AddEntry(name, 0, encoding);
    EXPECT_EQ(archive.DescendDirectory("d", &folder), kAxoSuccess);
    EXPECT_EQ(archive.DescendFile(name, nullptr), kAxoSuccess);
    EXPECT_EQ(archive.Write(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
    EXPECT_EQ(archive.AscendFile(), kAxoSuccess);
    archive.Close();
    // The bytes are taken only after Close, so anything the archive writes while closing is part
    // of the result.
    std::string out(file.GetLength(), '\0');
    file.Seek(0, 0);
    file.Read(out.data(), static_cast<uint32_t>(out.size()));
    return out;
}

class ZvmFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        zvmInitializeRuntime(0, nullptr);
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable string,
        // and it holds the real folder name afterwards.
        std::string pattern = (std::filesystem::temp_directory_path() / "pel-zfile-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
    }
    void TearDown() override {
        std::filesystem::remove_all(root_);
        zvmCloseRuntime();
    }
    std::string Path(const std::string& name) const { return root_ + "/" + name; }
    // Widens each byte to one UTF-16 unit, which gives the right path only while the folder and
    // the name are plain ASCII.
    std::u16string WPath(const std::string& name) const {
        std::string p = Path(name);
        return std::u16string(p.begin(), p.end());
    }
    void Put(const std::string& name, const std::string& content) const {
        // The unnamed stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test opens it.
        std::ofstream(Path(name), std::ios::binary) << content;
    }
    std::string Get(const std::string& name) const {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // A memory File holding the bytes, positioned at 0.

    std::string root_;
};

TEST_F(ZvmFileTest, OpeningAndTheLevelStack) {
    Put("a.txt", "abc");
    Put("b.txt", "de");
    ZvmFile file;
    // A File that was never opened already counts as being at its end.
    EXPECT_TRUE(file.IsEndOfFile());
    EXPECT_EQ(file.GetCodePage(), 0);

    struct Case {
        const char* path;
        uint32_t mode;
        AxoError result;
        bool named;
    } cases[] = {
        {"", 0x12, kAxoSuccess, false},
        {"", 4, kAxoSuccess, false},
        {"a.txt", 0x12, kAxoSuccess, true},
        {"missing.txt", 0x12, kAxoErrorGeneral, false},
    };
    // One File runs through all the rows, so each Open also meets the state the row before left.
    // The missing file comes right after a successful open: its failure must leave no current
    // file, an empty name and mode 0, not the values of "a.txt".
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // An empty path is passed on as it is; joined to the root it would name the temporary
        // folder instead.
        const std::u16string path = *c.path ? WPath(c.path) : u"";
        EXPECT_EQ(file.Open(path.c_str(), c.mode, nullptr), c.result);
        EXPECT_EQ(file.GetCurrentFile() != nullptr, c.result == kAxoSuccess);
        EXPECT_EQ(file.GetName().GetText().GetLength() != 0, c.named);
        EXPECT_EQ(file.GetMode(), c.result == kAxoSuccess ? c.mode : 0u);
    }

    // A second Open closes every level; the code page survives.
    file.SetCodePage(1);
    ASSERT_EQ(file.Open(WPath("a.txt").c_str(), 0x12, nullptr), kAxoSuccess);
    // The two files differ in length, 3 bytes against 2, so the length of 2 below proves that the
    // second is current, and the level count of 1 that the first is not kept beneath it.
    ASSERT_EQ(file.Open(WPath("b.txt").c_str(), 0x12, nullptr), kAxoSuccess);
    EXPECT_EQ(file.GetLevelCount(), 1);
    EXPECT_EQ(file.GetLength(), 2u);
    EXPECT_EQ(file.GetCodePage(), 1);
    // Archive operations on a plain file fail and change nothing.
    EXPECT_EQ(file.CloseArchive(), kAxoErrorGeneral);
    EXPECT_EQ(file.OpenArchiveFile("\\x", nullptr, false), kAxoErrorGeneral);
    EXPECT_EQ(file.CloseArchiveFile(), kAxoErrorGeneral);
    EXPECT_EQ(file.OpenArchive(), kAxoErrorGeneral);
    EXPECT_EQ(file.GetLevelCount(), 1);
    // A plain file reports all bits set as its downloaded count and counts as fully downloaded.
    EXPECT_EQ(file.GetCurrentDownloaded(), ~uint64_t(0));
    EXPECT_TRUE(file.IsFileDownloaded());

    file.Close();
    EXPECT_EQ(file.GetLevelCount(), 0);
    EXPECT_EQ(file.OpenArchive(), kAxoErrorGeneral);
    EXPECT_EQ(file.GetMode(), 0u);
}

TEST_F(ZvmFileTest, ArchiveLevelsNestAndUnwind) {
    // The archives are built from the inside out. The leaf is compressed, the inner archive is
    // stored raw in the middle one, and the middle one is compressed in the outer, so reading the
    // leaf passes through both encodings.
    const std::string inner = ArchiveOf("leaf.txt", "deep line\r\n", OZAVEArchive::kEncodeCompressed);
    const std::string middle = ArchiveOf("inner.bxd", inner, OZAVEArchive::kEncodeRaw);
    Put("outer.bxd", ArchiveOf("middle.bxd", middle, OZAVEArchive::kEncodeCompressed));

    ZvmFile file;
    ASSERT_EQ(file.Open(WPath("outer.bxd").c_str(), 0x12, nullptr), kAxoSuccess);
    const char* entries[] = {"\\d\\middle.bxd", "\\d\\inner.bxd", "\\d\\leaf.txt"};
    // Each pass opens the current file as an archive, which adds a level, then selects the entry
    // that is the current file for the next pass. The count starts at 1 for the outer file and
    // becomes 2, 3 and 4.
    for (int level = 0; level < 3; ++level) {
        SCOPED_TRACE(level);
        ASSERT_EQ(file.OpenArchive(), kAxoSuccess);
        EXPECT_EQ(file.GetLevelCount(), level + 2);
        // A failed lookup must leave the archive usable, because the real entry is opened from it
        // right after.
        EXPECT_EQ(file.OpenArchiveFile("\\d\\missing", nullptr, false), kAxoErrorGeneral);
        ASSERT_EQ(file.OpenArchiveFile(entries[level], nullptr, level == 1), kAxoSuccess);
    }
    ZvmString line;
    ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
    EXPECT_EQ(Text(line), u"deep line");
    // The leaf is closed on its own first; the level count falls only with CloseArchive.
    EXPECT_EQ(file.CloseArchiveFile(), kAxoSuccess);
    // Unwinding takes the count from 4 to 3, 2 and 1, each value being the loop variable of that
    // pass.
    for (int level = 3; level > 0; --level) {
        SCOPED_TRACE(level);
        EXPECT_EQ(file.CloseArchive(), kAxoSuccess);
        EXPECT_EQ(file.GetLevelCount(), level);
    }
    // The plain outer file is the last level, and CloseArchive does not remove it. Only Close or
    // another Open does.
    EXPECT_EQ(file.CloseArchive(), kAxoErrorGeneral);
    EXPECT_EQ(file.GetLevelCount(), 1);
    EXPECT_EQ(file.GetLength(), static_cast<uint64_t>(std::filesystem::file_size(Path("outer.bxd"))));

    // A second Open closes every level at once.
    file.Seek(0, 0);
    ASSERT_EQ(file.OpenArchive(), kAxoSuccess);
    ASSERT_EQ(file.OpenArchiveFile(entries[0], nullptr, false), kAxoSuccess);
    ASSERT_EQ(file.OpenArchive(), kAxoSuccess);
    // The three levels are the outer file, the archive opened on it and the one opened on its
    // entry.
    EXPECT_EQ(file.GetLevelCount(), 3);
    ASSERT_EQ(file.Open(WPath("outer.bxd").c_str(), 0x12, nullptr), kAxoSuccess);
    EXPECT_EQ(file.GetLevelCount(), 1);
    EXPECT_EQ(file.GetPosition(), 0u);
}

TEST_F(ZvmFileTest, DuplicateReadsOnAlone) {
    ZvmFile file;
    Fill(file, "a\r\nb\r\nc\r\n");
    ZvmString line;
    ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
    // The copy starts at the position of the original, 3 bytes in after "a\r\n", and moves on its
    // own from there. Both therefore read "b" next, and closing the copy first must not disturb
    // the original.
    ZvmObject* copy = file.Duplicate();
    auto* other = static_cast<ZvmFile*>(copy);
    EXPECT_EQ(other->GetPosition(), 3u);
    ASSERT_EQ(other->ReadText(&line), kAxoSuccess);
    EXPECT_EQ(Text(line), u"b");
    other->Close();
    ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
    EXPECT_EQ(Text(line), u"b");
    // The caller owns the duplicate and deletes it through the base pointer.
    delete copy;
}

TEST_F(ZvmFileTest, SavedStateRestoresAndAVanishedFileStaysClosed) {
    ZvmFile file;
    // The file does not exist yet, so this mode has to create it as well as allow writing.
    ASSERT_EQ(file.Open(WPath("s.txt").c_str(), 0x17, nullptr), kAxoSuccess);
    ZvmString digits(u"0123456789");
    // For a string, length 0 writes the whole text, here ten digits of one byte each.
    ASSERT_EQ(file.Write(&digits, 0), 10u);
    file.SetCodePage(3);
    // The position and code page set here differ from those of a new File, so finding them after
    // the restore shows that they came from the saved state.
    file.Seek(4, 0);
    EMemoryFile saved;
    saved.Create(0);
    ASSERT_EQ(file.Serialize(&saved, nullptr), kAxoSuccess);
    file.Close();

    // The pass that removes the file has to come last, because the other one needs it on disk.
    for (bool vanish : {false, true}) {
        SCOPED_TRACE(vanish);
        if (vanish) std::filesystem::remove(Path("s.txt"));
        // Both passes read the same saved bytes, so the memory file is rewound each time.
        saved.Seek(0, 0);
        ZvmFile restored;
        // Restoring succeeds even when the file is gone. The caller learns of it from the null
        // current file, not from the result.
        EXPECT_EQ(restored.Deserialize(&saved, nullptr), kAxoSuccess);
        EXPECT_EQ(restored.GetCurrentFile() == nullptr, vanish);
        EXPECT_EQ(restored.IsEndOfFile(), vanish);
        if (!vanish) {
            EXPECT_EQ(restored.GetPosition(), 4u);
            EXPECT_EQ(restored.GetCodePage(), 3);
            // The saved mode 0x17 comes back without its lowest bit, as 0x16, and the ten digits
            // are still on disk afterwards.
            EXPECT_EQ(restored.GetMode(), 0x16u);  // never re-created
            EXPECT_EQ(Get("s.txt"), "0123456789");
        }
    }
}

TEST_F(ZvmFileTest, ReadsLinesInEachForm) {
    // The positions are byte offsets after each line. "ab\r\n" takes 4 bytes in Shift_JIS and 8 in
    // UTF-16, and "cd" then ends at 6 or 12. The UTF-16 strings need an explicit length because
    // they hold zero bytes.
    struct Case {
        const char* name;
        int32_t codePage;
        std::string bytes;
        std::vector<uint64_t> positions;
    } cases[] = {
        {"shift_jis", 0, "ab\r\ncd", {4, 6}},
        {"utf-16", 4, std::string("a\0b\0\r\0\n\0c\0d\0", 12), {8, 12}},
        {"utf-16 raw", -1, std::string("a\0b\0\r\0\n\0c\0d\0", 12), {8, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZvmFile file;
        file.SetCodePage(c.codePage);
        Fill(file, c.bytes);
        EXPECT_FALSE(file.IsEndOfFile());
        ZvmString line;
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), u"ab");
        EXPECT_EQ(file.GetPosition(), c.positions[0]);
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), u"cd");
        EXPECT_EQ(file.GetPosition(), c.positions[1]);
        EXPECT_TRUE(file.IsEndOfFile());
        // Reading at the end still succeeds and gives an empty line, so a reading loop has to stop
        // on IsEndOfFile rather than on the result.
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), u"");
    }
}

TEST_F(ZvmFileTest, LinesAcrossPieces) {
    // These lengths put the line break just before, at and just after a multiple of 64, and
    // further on. With 63 characters the break is the 64th byte and the next line starts at offset
    // 64.
    for (size_t n : {63u, 64u, 65u, 200u}) {
        SCOPED_TRACE(n);
        const std::string first(n, 'x');
        // The last line is exactly 64 long without a break, so only the end of the file can end
        // it. A lone "\n" ends the first line as "\r\n" does elsewhere.
        const std::string last(64, 'y');
        ZvmFile file;
        Fill(file, first + "\n" + last);
        ZvmString line;
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), std::u16string(n, u'x'));
        EXPECT_EQ(file.GetPosition(), n + 1);
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), std::u16string(64, u'y'));
        EXPECT_TRUE(file.IsEndOfFile());
    }
}

TEST_F(ZvmFileTest, JapaneseLineThroughEachCodePage) {
    const std::u16string japanese = u"日本語のテキスト";
    for (int32_t codePage : {0, 1, 2, 3, 4, -1}) {
        SCOPED_TRACE(codePage);
        ZvmFile file;
        file.SetCodePage(codePage);
        // The code page is set before the memory file is created and has to survive that, as it
        // does a second Open.
        file.CreateMemoryFile(0);
        ZvmString value(japanese.c_str());
        // The number of bytes depends on the code page, so only a count above zero is asked here.
        // The text read back is what proves the encoding.
        EXPECT_GT(file.WriteText(&value), 0u);
        file.Seek(0, 0);
        ZvmString line;
        ASSERT_EQ(file.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), japanese);
        EXPECT_TRUE(file.IsEndOfFile());
    }
}

TEST_F(ZvmFileTest, ReadTextIntoNumbersAndOtherTypes) {
    ZvmFile file;
    Fill(file, "-17\r\n2.5\r\n");
    ZvmInteger integer(0, kZvmMaskInt32);
    ZvmReal real;
    ZvmArray array;
    ASSERT_EQ(file.ReadText(&integer), kAxoSuccess);
    EXPECT_EQ(integer.GetValue(), -17);
    // An array cannot take a line, and the refusal must not consume one. The position stays at 5,
    // just after "-17\r\n", so the real number can still read "2.5".
    EXPECT_NE(file.ReadText(&array), kAxoSuccess);
    EXPECT_EQ(file.GetPosition(), 5u);
    ASSERT_EQ(file.ReadText(&real), kAxoSuccess);
    EXPECT_DOUBLE_EQ(real.GetValue(), 2.5);

    ZvmFile closed;
    ZvmString line;
    // Without an opened file the read fails, unlike a read at the end of an open file, which
    // succeeds with an empty line.
    EXPECT_EQ(closed.ReadText(&line), kAxoErrorGeneral);
}

TEST_F(ZvmFileTest, WriteTextFormsAreByteExact) {
    ZvmInteger minus(-42);
    ZvmReal three(3.0), half(2.5), small(0.05), huge(1e300), negative(-0.125);
    ZvmString text(u"ab");
    ZvmArray array;
    // Each value is followed by a line break that is part of the returned count, so "-42\r\n"
    // gives 5. A whole real keeps its point without digits after it, as "3.", and an array writes
    // nothing, not even the break.
    struct Case {
        ZvmObject* value;
        std::string bytes;
    } cases[] = {
        {&minus, "-42\r\n"}, {&three, "3.\r\n"},   {&half, "2.5\r\n"},
        {&small, "0.05\r\n"}, {&huge, "0.0\r\n"},  {&negative, "-0.125\r\n"},
        {&text, "ab\r\n"},   {&array, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        ZvmFile file;
        file.CreateMemoryFile(0);
        EXPECT_EQ(file.WriteText(c.value), c.bytes.size());
        EXPECT_EQ(Contents(file), c.bytes);
    }
    // Not writable: nothing.
    ZvmFile file;
    Put("r.txt", "");
    ASSERT_EQ(file.Open(WPath("r.txt").c_str(), 0x12, nullptr), kAxoSuccess);
    // The text is one that was written without trouble above, so the 0 comes from the read-only
    // mode.
    EXPECT_EQ(file.WriteText(&text), 0u);
}

TEST_F(ZvmFileTest, BinaryValues) {
    // Bytes are little-endian. Two bytes FF FF give 65535 without sign extension, while four under
    // the 32-bit mask give -1. Length 0 reads 4 bytes, and 12 is cut to 8, which leaves the ninth
    // byte unread.
    struct IntCase {
        std::string bytes;
        int32_t length;
        uint64_t mask;
        int64_t value;
        int32_t read;
    } ints[] = {
        {"\xFF\xFF", 2, kZvmMaskInt32, 65535, 2},
        {"\xFF\xFF\xFF\xFF", 4, kZvmMaskInt32, -1, 4},
        {"\xFF\xFF\xFF\xFF", 0, ~uint64_t(0), 0xFFFFFFFF, 4},
        {"\x01\x02\x03\x04\x05\x06\x07\x08\x09", 12, ~uint64_t(0), 0x0807060504030201, 8},
    };
    for (const IntCase& c : ints) {
        SCOPED_TRACE(c.length);
        ZvmFile file;
        Fill(file, c.bytes);
        // The mask belongs to the target, not to the read: the same four FF bytes give -1 with the
        // 32-bit mask and 4294967295 with all bits set.
        ZvmInteger target(0, c.mask);
        EXPECT_EQ(file.Read(&target, c.length), c.read);
        EXPECT_EQ(target.GetValue(), c.value);
        // The same value written back gives the same bytes.
        ZvmFile out;
        out.CreateMemoryFile(0);
        EXPECT_EQ(out.Write(&target, c.length), static_cast<uint32_t>(c.read));
        EXPECT_EQ(Contents(out), c.bytes.substr(0, static_cast<size_t>(c.read)));
    }

    // Reals exist in 4 and 8 bytes, and length 0 means 8. Any other width, such as 2, transfers
    // nothing.
    struct RealCase {
        int32_t length;
        uint32_t bytes;
    } reals[] = {{2, 0}, {4, 4}, {8, 8}, {0, 8}};
    for (const RealCase& c : reals) {
        SCOPED_TRACE(c.length);
        ZvmFile out;
        out.CreateMemoryFile(0);
        // 1.5 is exact in 4 bytes as well as in 8, so the value must come back unchanged from
        // both.
        ZvmReal value(1.5);
        EXPECT_EQ(out.Write(&value, c.length), c.bytes);
        out.Seek(0, 0);
        ZvmReal back;
        EXPECT_EQ(out.Read(&back, c.length), static_cast<int32_t>(c.bytes));
        // With length 2 nothing was written and nothing is read, so the new real keeps its 0.0.
        EXPECT_DOUBLE_EQ(back.GetValue(), c.bytes ? 1.5 : 0.0);
    }
}

TEST_F(ZvmFileTest, StringReadsAndWrites) {
    ZvmString s;
    {
        ZvmFile file;
        file.SetCodePage(4);
        Fill(file, std::string("a\0b\0c", 5));
        EXPECT_EQ(file.Read(&s, 5), 5);
        // The odd byte is the low half of a unit whose high half is zero.
        EXPECT_EQ(Text(s), u"abc");
    }
    {
        ZvmFile file;
        Fill(file, "abc");
        s.SetText(u"old");
        // A negative length reads nothing but still clears the old text.
        EXPECT_EQ(file.Read(&s, -3), 0);
        EXPECT_EQ(Text(s), u"");
        EXPECT_EQ(file.Read(&s, 0), 0);
        EXPECT_EQ(file.GetPosition(), 0u);
        // A length far beyond the file reads what there is.
        EXPECT_EQ(file.Read(&s, 0x7FFFFFFF), 3);
        EXPECT_EQ(Text(s), u"abc");
    }
    ZvmString abc(u"abc");
    ZvmFile file;
    file.CreateMemoryFile(0);
    // A length beyond the text is cut to the text, without padding, and a shorter one writes only
    // the start.
    EXPECT_EQ(file.Write(&abc, 10), 3u);
    EXPECT_EQ(file.Write(&abc, 2), 2u);
    EXPECT_EQ(Contents(file), "abcab");
}

TEST_F(ZvmFileTest, FileToFileCopies) {
    std::string data(100000, '\0');
    // The factor 7 is odd, so 256 bytes in a row hold each byte value once, and a lost or shifted
    // piece shows up unless it is a multiple of 256 long.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7);
    // Between files, length 0 copies nothing and -1 copies up to the end, whereas 0 writes a
    // string whole.
    struct Case {
        int32_t length;
        size_t copied;
    } cases[] = {{0, 0}, {100000, 100000}, {-1, 100000}, {1000, 1000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ZvmFile source, target;
        Fill(source, data);
        target.CreateMemoryFile(0);
        // Read moves data from this File into its argument, and Write below moves it from the
        // argument into this File.
        EXPECT_EQ(source.Read(&target, c.length), static_cast<int32_t>(c.copied));
        EXPECT_EQ(Contents(target), data.substr(0, c.copied));
        ZvmFile back;
        back.CreateMemoryFile(0);
        // The copy left the target positioned after its last byte, and Contents puts that position
        // back, so it has to be rewound before it can serve as a source.
        target.Seek(0, 0);
        EXPECT_EQ(back.Write(&target, c.length), c.copied);
        EXPECT_EQ(Contents(back), data.substr(0, c.copied));
    }
}

TEST_F(ZvmFileTest, PositionLengthAndTruncation) {
    ZvmFile file;
    Fill(file, "0123456789");
    // The second argument picks the origin: 0 is the start, 1 the current position, 2 the end.
    // From 10, a move of -4 gives 6, and SetEndOfFile cuts the file there.
    EXPECT_EQ(file.Seek(0, 2), 10u);
    EXPECT_TRUE(file.IsEndOfFile());
    EXPECT_EQ(file.Seek(-4, 1), 6u);
    file.SetEndOfFile();
    EXPECT_EQ(file.GetLength(), 6u);
    EXPECT_TRUE(file.IsEndOfFile());
    // Names match in any case and are reported in lower case.
    EXPECT_EQ(file.SetCharacterEncoding("EUC-JP"), kAxoSuccess);
    EXPECT_STREQ(file.GetCharacterEncoding(), "euc-jp");
    // An unknown name does not keep EUC-JP but puts the code page back to 0.
    file.SetCharacterEncoding("unknown");
    EXPECT_EQ(file.GetCodePage(), 0);
    file.SetCodePage(-1);
    // Code page -1 has no encoding name, so the pointer is null.
    EXPECT_EQ(file.GetCharacterEncoding(), nullptr);

    Put("t.txt", "0123456789");
    ZvmFile read;
    ASSERT_EQ(read.Open(WPath("t.txt").c_str(), 0x12, nullptr), kAxoSuccess);
    read.Seek(3, 0);
    read.SetEndOfFile();  // read only: untouched
    EXPECT_EQ(read.GetLength(), 10u);
}

TEST_F(ZvmFileTest, PipeOnStandardInputIsReadLineByLine) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // Standard input is replaced for the whole process, so a duplicate is kept to put back at the
    // end.
    const int saved = dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(dup2(fds[0], 0), 0);
    close(fds[0]);
    const std::string text = "one\r\ntwo\nthree";
    ASSERT_EQ(write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
    // Once the write end is closed, the reader sees the end of the pipe after "three". With it
    // open, reading that line, which has no break, would wait forever. The 14 bytes fit in the
    // pipe, so writing them before anyone reads does not block.
    close(fds[1]);
    {
        ZvmFile first, second;
        // An empty path in this mode opens standard input.
        ASSERT_EQ(first.Open(u"", 0x12, nullptr), kAxoSuccess);
        ASSERT_EQ(second.Open(u"", 0x12, nullptr), kAxoSuccess);
        ZvmString line;
        // Two readers share the pipe: what one reads past its line would be
        // lost to the other.
        ASSERT_EQ(first.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), u"one");
        ASSERT_EQ(second.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), u"two");
        ASSERT_EQ(first.ReadText(&line), kAxoSuccess);
        EXPECT_EQ(Text(line), u"three");
    }
    dup2(saved, 0);
    close(saved);
}

TEST_F(ZvmFileTest, RenameDeleteAndFind) {
    Put("a.txt", "a");
    Put("c.txt", "c");
    Put("d.dat", "d");
    // A folder whose name matches "*.txt" shows that FindFile lists files only.
    std::filesystem::create_directory(Path("b.txt"));
    const std::u16string a = WPath("a.txt"), c = WPath("c.txt"), e = WPath("e.txt");
    // Renaming onto an existing file fails and leaves its content alone.
    EXPECT_EQ(ZvmFile::Rename(a.c_str(), c.c_str(), nullptr), kAxoErrorGeneral);
    EXPECT_EQ(Get("c.txt"), "c");
    EXPECT_EQ(ZvmFile::Rename(c.c_str(), e.c_str(), nullptr), kAxoSuccess);
    EXPECT_TRUE(ZvmFile::IsExisting(e.c_str(), nullptr));
    EXPECT_FALSE(ZvmFile::IsExisting(c.c_str(), nullptr));
    // An empty new name deletes the file.
    EXPECT_EQ(ZvmFile::Rename(e.c_str(), u"", nullptr), kAxoSuccess);
    EXPECT_FALSE(ZvmFile::IsExisting(e.c_str(), nullptr));

    // By now only "a.txt", "d.dat" and the folder are left. Patterns ignore case, and one that
    // matches nothing still succeeds with an empty array.
    struct Case {
        const char* pattern;
        std::vector<std::u16string> names;
    } cases[] = {
        {"*.txt", {u"a.txt"}},
        {"*.TXT", {u"a.txt"}},
        {"?.dat", {u"d.dat"}},
        {"nothing*", {}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.pattern);
        ZvmArray array;
        const std::u16string pattern = WPath(k.pattern);
        EXPECT_EQ(ZvmFile::FindFile(&array, pattern.c_str(), nullptr), kAxoSuccess);
        std::vector<std::u16string> names;
        for (uint32_t i = 0; i < array.GetElements().GetLength(); ++i) {
            names.push_back(Text(*static_cast<ZvmString*>(array.GetElements().GetAt(i))));
        }
        EXPECT_EQ(names, k.names);
    }
    ZvmArray all;
    ZvmFile::FindFile(&all, WPath("*.*").c_str(), nullptr);
    EXPECT_EQ(all.GetElements().GetLength(), 2u);
}

TEST_F(ZvmFileTest, ConfinedPathsStayInTheBaseFolder) {
    std::filesystem::create_directory(Path("base"));
    Put("base/x.txt", "x");
    Put("outside.txt", "o");
    ZvmEnvironment environment;
    // With a context, paths are resolved against this folder; the calls with a null context above
    // take theirs as given.
    environment.SetBaseFolder(Path("base").c_str());
    ZvmContext context;
    context.SetEnvironment(&environment);

    // Both the old and the new name are held to the base folder, so neither a delete nor a move
    // can cross it.
    EXPECT_EQ(ZvmFile::Rename(u"..\\outside.txt", u"", &context), kAxoErrorGeneral);
    EXPECT_EQ(ZvmFile::Rename(u"x.txt", u"..\\moved.txt", &context), kAxoErrorGeneral);
    EXPECT_EQ(Get("outside.txt"), "o");
    ZvmArray array;
    // A search that leaves the base folder is no error; it just finds nothing, although
    // "outside.txt" would match.
    EXPECT_EQ(ZvmFile::FindFile(&array, u"..\\*.txt", &context), kAxoSuccess);
    EXPECT_EQ(array.GetElements().GetLength(), 0u);
    // A rooted path is cut to its name and lands in the base folder.
    const std::u16string rooted = WPath("base/x.txt");
    EXPECT_EQ(ZvmFile::Rename(u"\\somewhere\\x.txt", u"y.txt", &context), kAxoSuccess);
    EXPECT_EQ(Get("base/y.txt"), "x");
    (void)rooted;
    ZvmFile::FindFile(&array, u"*.txt", &context);
    // The rename left "y.txt" as the only file in the base folder.
    EXPECT_EQ(array.GetElements().GetLength(), 1u);
}

}  // namespace
