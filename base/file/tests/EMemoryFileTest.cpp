/*
 * Exercises the memory file in its two forms: an owned buffer from Create, which grows on writes
 * and on seeks past the end, and a borrowed one from Attach, which keeps the size it was given.
 * The tests move the shared read and write position with Seek and compare position, length,
 * capacity and bytes after each step. Since one position serves reads and writes, a test has to
 * seek back before it can read what it wrote.
 */
#include "base/file/EMemoryFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Moves the position, so a caller that needs the old one must save it. The final resize makes a
// short read show up as a shorter string instead of as trailing zeros.
std::string ReadAll(AxoFileObject& f) {
    f.Seek(0, kAxoSeekBegin);
    std::string s(f.GetLength(), '\0');
    uint32_t n = f.Read(s.data(), static_cast<uint32_t>(s.size()));
    s.resize(n);
    return s;
}

TEST(EMemoryFileTest, OwnedBufferGrowsByTheWriteSizeInPages) {
    EMemoryFile f;
    EXPECT_EQ(f.Create(0), kAxoSuccess);
    EXPECT_EQ(f.GetOpenMode(), 7u);
    std::vector<uint8_t> data(5000, 0x5A);
    EXPECT_EQ(f.Write(data.data(), 10), 10u);
    EXPECT_EQ(f.GetLength(), 10u);
    EXPECT_EQ(f.GetCapacity(), 4096u);
    EXPECT_EQ(f.Write(data.data(), 5000), 5000u);
    EXPECT_EQ(f.GetLength(), 5010u);
    // Growth follows the size of the write, not the size needed: 5000 rounds up to 8192 and is
    // added to the 4096 already there, giving 12288. Rounding the needed 5010 bytes alone would
    // give 8192.
    EXPECT_EQ(f.GetCapacity(), 12288u);
    EXPECT_EQ(f.GetPosition(), 5010u);

    // Overwriting inside the content does not grow it.
    f.Seek(2, kAxoSeekBegin);
    EXPECT_EQ(f.Write("abc", 3), 3u);
    EXPECT_EQ(f.GetLength(), 5010u);
    EXPECT_EQ(f.GetCapacity(), 12288u);
    f.Seek(0, kAxoSeekBegin);
    char head[6];
    EXPECT_EQ(f.Read(head, 6), 6u);
    // The literal is split because a hex escape takes as many hex digits as follow it, and a, b
    // and c are hex digits. The last byte, at index 5, shows that the overwrite stopped after
    // three bytes.
    EXPECT_EQ(std::string(head, 6), std::string("\x5A\x5A"
                                                "abc\x5A"));

    // Many small appends keep their bytes.
    EMemoryFile g;
    g.Create(16);
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        char c = static_cast<char>('a' + i % 26);
        g.Write(&c, 1);
        expected += c;
    }
    EXPECT_EQ(ReadAll(g), expected);
}

TEST(EMemoryFileTest, SeeksClampAndExtend) {
    // One seek on a fresh file of `content` bytes that starts at position 0. `position` is
    // expected both as the answer of Seek and from GetPosition; `length` shows whether the seek
    // extended the file.
    struct Case {
        bool owned;
        uint32_t content;
        int32_t offset;
        uint32_t origin;
        uint32_t position, length;
    };
    const Case cases[] = {
        {true, 100, -5, kAxoSeekBegin, 0, 100},
        {false, 100, -5, kAxoSeekBegin, 0, 100},
        {true, 100, -200, kAxoSeekEnd, 0, 100},
        {true, 100, 50, kAxoSeekEnd, 150, 150},      // a writable file extends
        {false, 100, 150, kAxoSeekBegin, 150, 100},  // a borrowed one does not
        {true, 100, 30, kAxoSeekCurrent, 30, 100},
        {true, 100, 30, 7, 0, 100},  // unknown origin: unchanged
    };
    std::vector<uint8_t> bytes(100, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.owned << " " << c.offset << " " << c.origin);
        EMemoryFile f;
        if (c.owned) {
            f.Create(0);
            f.Write(bytes.data(), c.content);
            // Writing left the position at 100. Without the rewind the relative case would land on
            // 130 and extend the file, and the unknown origin would answer 100.
            f.Seek(0, kAxoSeekBegin);
        } else {
            // The cast picks the Attach for const buffers, which gives a file that cannot be
            // written.
            f.Attach(static_cast<const void*>(bytes.data()), c.content);
        }
        EXPECT_EQ(f.Seek(c.offset, c.origin), c.position);
        EXPECT_EQ(f.GetPosition(), c.position);
        EXPECT_EQ(f.GetLength(), c.length);
    }
}

TEST(EMemoryFileTest, ReadsAfterASeekPastTheEndStayInsideTheBuffer) {
    // Borrowed: the position may lie beyond the end; reads give nothing.
    std::vector<uint8_t> bytes(100, 7);
    EMemoryFile a;
    a.Attach(static_cast<const void*>(bytes.data()), 100);
    EXPECT_EQ(a.Seek(150, kAxoSeekBegin), 150u);
    uint8_t out[64];
    EXPECT_EQ(a.Read(out, sizeof out), 0u);
    // 150 - 10 = 140: the position past the end was kept as it was, not pulled back to 100.
    EXPECT_EQ(a.Seek(-10, kAxoSeekCurrent), 140u);
    EXPECT_EQ(a.Read(out, sizeof out), 0u);
    EXPECT_EQ(a.Seek(-50, kAxoSeekCurrent), 90u);
    // From 90 only 10 of the 100 bytes are left, so the request for 64 is cut short.
    EXPECT_EQ(a.Read(out, sizeof out), 10u);
    // Ending the file beyond a borrowed buffer cannot make it longer.
    a.Seek(150, kAxoSeekBegin);
    EXPECT_EQ(a.SetEndOfFile(), kAxoSuccess);
    EXPECT_EQ(a.GetLength(), 100u);

    // Owned: the gap is storage that reads as zeros, far past the capacity.
    EMemoryFile f;
    f.Create(0);
    f.Write("xyz", 3);
    EXPECT_EQ(f.Seek(100000, kAxoSeekBegin), 100000u);
    EXPECT_EQ(f.GetLength(), 100000u);
    EXPECT_GE(f.GetCapacity(), 100000u);
    f.Seek(-64, kAxoSeekEnd);
    // Filled with ones first, so the zeros checked below must come from the read and not from the
    // array's earlier content.
    std::memset(out, 0xFF, sizeof out);
    EXPECT_EQ(f.Read(out, sizeof out), 64u);
    EXPECT_EQ(std::vector<uint8_t>(out, out + 64), std::vector<uint8_t>(64, 0));
    f.Seek(0, kAxoSeekBegin);
    EXPECT_EQ(f.Read(out, 4), 4u);
    // The explicit length keeps the terminating zero in the expected string; that fourth byte is
    // the first one of the gap.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 4), std::string("xyz\0", 4));
}

TEST(EMemoryFileTest, SetEndOfFileCutsAtThePosition) {
    EMemoryFile f;
    f.Create(0);
    std::string text(100, 'q');
    f.Write(text.data(), 100);
    f.Seek(20, kAxoSeekBegin);
    EXPECT_EQ(f.SetEndOfFile(), kAxoSuccess);
    EXPECT_EQ(f.GetLength(), 20u);
    // Content past the cut does not come back when the file grows again.
    f.Seek(40, kAxoSeekBegin);
    // The seek to 40 extends the file over bytes that held 'q' before the cut, so 20 to 39 have to
    // be cleared when the file grows, not merely counted in again.
    EXPECT_EQ(ReadAll(f), std::string(20, 'q') + std::string(20, '\0'));
}

TEST(EMemoryFileTest, AttachedBuffersAreWrittenInPlaceAndNeverGrown) {
    char buffer[8] = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'};
    EMemoryFile f;
    // Attaches 6 of the 8 bytes, so 'g' and 'h' serve as guards that reveal a write past the
    // attached length.
    EXPECT_EQ(f.Attach(buffer, 6), kAxoSuccess);
    EXPECT_EQ(f.GetOpenMode(), 2u);
    EXPECT_EQ(f.GetCapacity(), 6u);
    f.Seek(4, kAxoSeekBegin);
    // Only the two bytes inside the attached length are taken.
    EXPECT_EQ(f.Write("XYZ", 3), 2u);
    EXPECT_EQ(std::string(buffer, 8), "abcdXYgh");
    // The position is now 6, the end of the buffer, so there is no room even for one byte.
    EXPECT_EQ(f.Write("Q", 1), 0u);
    EXPECT_EQ(f.GetLength(), 6u);
    f.Seek(0, kAxoSeekBegin);
    EXPECT_EQ(f.Write("A", 1), 1u);
    EXPECT_EQ(buffer[0], 'A');
    // Releasing leaves the caller's buffer alone.
    f.Release();
    EXPECT_EQ(f.GetOpenMode(), 0u);
    EXPECT_EQ(std::string(buffer, 8), "AbcdXYgh");

    // A const buffer is only read.
    static const char kConst[] = "constant";
    EMemoryFile c;
    c.Attach(static_cast<const void*>(kConst), 8);
    EXPECT_EQ(c.Write("Z", 1), 0u);
    EXPECT_EQ(ReadAll(c), "constant");
}

TEST(EMemoryFileTest, DuplicateCopiesTheContent) {
    EMemoryFile f;
    f.Create(0);
    std::string text = "0123456789012345678901234567890123456789";
    f.Write(text.data(), static_cast<uint32_t>(text.size()));
    // The source stands at 30 when it is copied, which shows that the copy starts at 0 and does
    // not take over the position. The writes below then land at 0 in the copy and at 30 in the
    // source, and neither may appear in the other.
    f.Seek(30, kAxoSeekBegin);
    std::unique_ptr<AxoFileObject> d(f.Duplicate());
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(d->IsKindOf("EMemoryFile"));
    EXPECT_EQ(d->GetPosition(), 0u);
    EXPECT_EQ(d->GetLength(), text.size());
    d->Write("AB", 2);
    f.Write("xy", 2);
    EXPECT_EQ(ReadAll(*d), "AB" + text.substr(2));
    EXPECT_EQ(ReadAll(f), text.substr(0, 30) + "xy" + text.substr(32));

    // A borrowed file duplicates into an owned, writable copy.
    char borrowed[4] = {'w', 'x', 'y', 'z'};
    EMemoryFile a;
    a.Attach(borrowed, 4);
    std::unique_ptr<AxoFileObject> ad(a.Duplicate());
    ASSERT_NE(ad, nullptr);
    EXPECT_EQ(ad->GetOpenMode(), 7u);
    ad->Write("W", 1);
    EXPECT_EQ(borrowed[0], 'w');

    EMemoryFile empty;
    empty.Create(0);
    std::unique_ptr<AxoFileObject> ed(empty.Duplicate());
    // An empty source still gives a file, so null stays reserved for failure.
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->GetLength(), 0u);
}

TEST(EMemoryFileTest, ClosedFilesMoveNothingAndLargeFormsFollowTheSmallOnes) {
    EMemoryFile f;
    char byte = 0;
    // Neither Create nor Attach has been called yet, so there is no buffer to move bytes to or
    // from.
    EXPECT_EQ(f.Read(&byte, 1), 0u);
    EXPECT_EQ(f.Write("a", 1), 0u);
    EXPECT_EQ(f.GetOpenMode(), 0u);

    f.Create(0);
    f.Write("abcdef", 6);
    EXPECT_EQ(f.GetLargeLength(), 6u);
    // The large seek passes the low 32 bits of its offset.
    EXPECT_EQ(f.SeekLarge((int64_t{1} << 32) + 2, kAxoSeekBegin), 2u);
    EXPECT_EQ(f.GetLargePosition(), 2u);
    EXPECT_EQ(f.OpenFile(u"x", kAxoFileRead), nullptr);
}

}  // namespace
