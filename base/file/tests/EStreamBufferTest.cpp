/*
 * Tests a byte queue kept in blocks: writes append at the end, reads and releases consume from the
 * front, and GetBuffer and GetBufferAt give contiguous views, joining blocks only when a view
 * spans them. The data is a numbered pattern, so a check at a given stream offset reveals lost,
 * repeated or reordered bytes. Small file classes that limit writes or count reads drive the
 * transfers from and to files. Lengths are checked after each step because releases and merges
 * must keep them in line with the blocks.
 */
#include "base/file/EStreamBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/file/EMemoryFile.h"

namespace {

// Bytes 0, 1, 2, ... from `start`, wrapping at 251 so that block boundaries
// (multiples of 4096) never line up with the pattern.
std::vector<uint8_t> Pattern(uint32_t n, uint32_t start = 0) {
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>((start + i) % 251);
    return v;
}

// `start` is the stream offset that p[0] should have. Null fails even for n = 0, so a view that
// could not be made is reported as a mismatch instead of crashing the test.
bool MatchesPattern(const uint8_t* p, uint32_t n, uint32_t start) {
    if (!p) return false;
    for (uint32_t i = 0; i < n; ++i) {
        if (p[i] != static_cast<uint8_t>((start + i) % 251)) return false;
    }
    return true;
}

// A file that takes at most `limit` bytes in all.
class LimitedFile : public EMemoryFile {
public:
    explicit LimitedFile(uint32_t limit) : limit_(limit) { Create(0); }
    uint32_t Write(const void* buffer, uint32_t bytes) override {
        // The subtraction cannot wrap while the file is only appended to, because the length then
        // stays within the limit. Once the limit is reached the room is 0 and Write answers 0.
        uint32_t room = limit_ - GetLength();
        return EMemoryFile::Write(buffer, bytes < room ? bytes : room);
    }

private:
    uint32_t limit_;
};

// A file of `size` pattern bytes that counts its reads.
class CountingFile : public EMemoryFile {
public:
    explicit CountingFile(uint32_t size) {
        Create(size);
        auto bytes = Pattern(size);
        EMemoryFile::Write(bytes.data(), size);
        // Filling the file left the position at its end; without the rewind the first counted read
        // would find nothing.
        Seek(0, kAxoSeekBegin);
    }
    uint32_t Read(void* buffer, uint32_t bytes) override {
        ++reads;
        return EMemoryFile::Read(buffer, bytes);
    }
    int reads = 0;
};

TEST(EStreamBufferTest, WritesFillBlocksInWholePages) {
    EStreamBuffer b;
    auto data = Pattern(5000);
    EXPECT_EQ(b.Write(data.data(), 10), 10u);
    // Goes into the space left in the first block, so the count below stays at 1.
    EXPECT_EQ(b.Write(data.data() + 10, 10), 10u);
    EXPECT_EQ(b.GetLength(), 20u);
    EXPECT_EQ(b.GetBlockCount(), 1u);
    EXPECT_EQ(b.GetBlockCapacity(0), 4096u);

    EStreamBuffer big;
    big.Write(data.data(), 5000);
    EXPECT_EQ(big.GetBlockCount(), 1u);
    // 5000 bytes need two pages of 4096, and both are in one block.
    EXPECT_EQ(big.GetBlockCapacity(0), 8192u);

    // PutBuffer hands out room that the caller fills, and Flush makes it part of the content. The
    // block has 8192 - 5000 = 3192 bytes free, so the 100 bytes fit without a new block.
    uint8_t* p = big.PutBuffer(100);
    ASSERT_NE(p, nullptr);
    std::memset(p, 0xEE, 100);
    EXPECT_EQ(big.Flush(100), 5100u);
    EXPECT_EQ(big.GetBlockCount(), 1u);
    uint32_t count = 0;
    // A size of 0 asks for everything buffered; `count` receives how much the view holds.
    uint8_t* view = big.GetBuffer(0, &count);
    EXPECT_EQ(count, 5100u);
    EXPECT_TRUE(MatchesPattern(view, 5000, 0));
    EXPECT_EQ(view[5099], 0xEE);
}

TEST(EStreamBufferTest, GetBufferMergesOnlyWhenAViewSpansBlocks) {
    EStreamBuffer b;
    auto data = Pattern(6000);
    b.Write(data.data(), 3000);
    b.Write(data.data() + 3000, 3000);
    // The first block has 4096 - 3000 = 1096 bytes free, too few for the second write, so a second
    // block is made. The tests below use the same two writes to get a boundary at offset 3000.
    ASSERT_EQ(b.GetBlockCount(), 2u);

    uint32_t count = 0;
    uint8_t* first = b.GetBuffer(2000, &count);
    EXPECT_EQ(count, 2000u);
    EXPECT_EQ(b.GetBlockCount(), 2u);  // served from the first block
    EXPECT_TRUE(MatchesPattern(first, 2000, 0));

    // The first block holds 3000 bytes, so 1000 more must move over from the second. The 4000 fit
    // in its 4096, which is why its capacity does not change.
    uint8_t* merged = b.GetBuffer(4000, &count);
    EXPECT_EQ(count, 4000u);
    EXPECT_EQ(b.GetLength(), 6000u);
    EXPECT_EQ(b.GetBlockCapacity(0), 4096u);
    EXPECT_TRUE(MatchesPattern(merged, 4000, 0));

    // Consuming part of the view leaves the rest in order.
    b.Release(3500);
    // 500 bytes of the merged view and the 2000 still in the second block remain.
    EXPECT_EQ(b.GetLength(), 2500u);
    uint8_t rest[2500];
    EXPECT_EQ(b.Read(rest, sizeof rest), 2500u);
    EXPECT_TRUE(MatchesPattern(rest, 2500, 3500));
    EXPECT_EQ(b.GetLength(), 0u);
    // Blocks go away once they are read out, so an empty buffer has none and GetBuffer has nothing
    // to point to.
    EXPECT_EQ(b.GetBlockCount(), 0u);

    EXPECT_EQ(b.GetBuffer(0, &count), nullptr);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(b.Read(rest, 10), 0u);
}

TEST(EStreamBufferTest, ReleaseBeyondTheFirstBlockKeepsTheLengthTrue) {
    EStreamBuffer b;
    auto data = Pattern(6000);
    b.Write(data.data(), 3000);
    b.Write(data.data() + 3000, 3000);
    // More than the first block holds, without a merging GetBuffer first.
    b.Release(4000);
    // The release has to run on into the next block: 3000 bytes from the first and 1000 from the
    // second.
    EXPECT_EQ(b.GetLength(), 2000u);
    uint32_t count = 0;
    uint8_t* view = b.GetBuffer(0, &count);
    EXPECT_EQ(count, 2000u);
    EXPECT_TRUE(MatchesPattern(view, 2000, 4000));
    // Releasing more than is buffered empties the buffer; the length must stop at 0 and not wrap
    // around.
    b.Release(1000000);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetBuffer(0, &count), nullptr);
}

TEST(EStreamBufferTest, GetBufferAtCountsFromTheReadPositionAcrossBlocks) {
    EStreamBuffer b;
    auto data = Pattern(6000);
    b.Write(data.data(), 3000);
    b.Write(data.data() + 3000, 3000);
    // Consumes 100 bytes so that offsets and pattern numbers differ: offset 0 is now byte 100 of
    // the pattern.
    uint8_t skip[100];
    b.Read(skip, 100);

    EXPECT_TRUE(MatchesPattern(b.GetBufferAt(0, 10), 10, 100));
    // Spanning the boundary between the blocks: made contiguous in place.
    uint8_t* across = b.GetBufferAt(2890, 20);
    // Offset 2890 is byte 2990 of the stream, so ten bytes lie on each side of the boundary at
    // 3000.
    EXPECT_TRUE(MatchesPattern(across, 20, 2990));
    EXPECT_EQ(b.GetLength(), 5900u);
    // In the second block's remainder, after the partial merge.
    EXPECT_TRUE(MatchesPattern(b.GetBufferAt(5000, 900), 900, 5100));
    // 5890 + 20 = 5910 exceeds the 5900 bytes left. The request gets null rather than a shorter
    // view, and the length stays as it was.
    EXPECT_EQ(b.GetBufferAt(5890, 20), nullptr);
    EXPECT_EQ(b.GetBufferAt(5900, 1), nullptr);
    EXPECT_EQ(b.GetLength(), 5900u);

    // Everything still reads back in order.
    std::vector<uint8_t> all(5900);
    EXPECT_EQ(b.Read(all.data(), 5900), 5900u);
    EXPECT_TRUE(MatchesPattern(all.data(), 5900, 100));
}

TEST(EStreamBufferTest, ManyWritesAndReadsAcrossBoundariesKeepOrder) {
    EStreamBuffer b;
    auto data = Pattern(100000);
    uint32_t written = 0, read = 0;
    std::vector<uint8_t> out(100000);
    // The sizes lie on and next to the page size of 4096. With 7 write sizes and 5 read sizes the
    // pairs repeat only after 35 rounds, so the boundaries meet in many ways.
    const uint32_t writes[] = {1, 4095, 4096, 4097, 777, 9000, 13};
    const uint32_t reads[] = {3, 5000, 1, 8191, 600};
    int i = 0;
    while (read < data.size()) {
        uint32_t w = writes[i % 7];
        // Trims the last write to the data that is left; after that w is 0 and the remaining
        // rounds only drain the buffer.
        if (written + w > data.size()) w = static_cast<uint32_t>(data.size()) - written;
        written += b.Write(data.data() + written, w);
        uint32_t r = reads[i % 5];
        // A read may ask for more than is buffered. Adding the answer instead of r keeps `read` at
        // or below `written`, so `out` is not overrun.
        read += b.Read(out.data() + read, r);
        ASSERT_EQ(b.GetLength(), written - read);
        ++i;
    }
    EXPECT_EQ(out, data);
}

TEST(EStreamBufferTest, FileTransfersInPieces) {
    CountingFile exact(8192);
    EStreamBuffer b;
    EXPECT_EQ(b.ReadFromFile(&exact), kAxoSuccess);
    EXPECT_EQ(exact.reads, 2);
    EXPECT_EQ(b.GetLength(), 8192u);

    CountingFile larger(20000);
    EXPECT_EQ(b.ReadFromFile(&larger), kAxoSuccess);
    // The second file is appended to the 8192 bytes still buffered: 8192 + 20000 = 28192.
    EXPECT_EQ(b.GetLength(), 28192u);

    EMemoryFile sink;
    sink.Create(0);
    EXPECT_EQ(b.WriteToFile(&sink), kAxoSuccess);
    EXPECT_EQ(b.GetLength(), 0u);
    ASSERT_EQ(sink.GetLength(), 28192u);
    std::vector<uint8_t> got(28192);
    sink.Seek(0, kAxoSeekBegin);
    sink.Read(got.data(), 28192);
    // Each source file starts its pattern at 0, so the two parts are checked separately.
    EXPECT_TRUE(MatchesPattern(got.data(), 8192, 0));
    EXPECT_TRUE(MatchesPattern(got.data() + 8192, 20000, 0));

    // A file that takes only part keeps the rest buffered.
    auto data = Pattern(10000);
    b.Write(data.data(), 10000);
    LimitedFile half(5000);
    EXPECT_EQ(b.WriteToFile(&half), kAxoErrorGeneral);
    // The bytes that were taken are released although the call fails, so a later attempt goes on
    // at byte 5000 and does not send the first half twice.
    EXPECT_EQ(b.GetLength(), 5000u);
    uint32_t count = 0;
    EXPECT_TRUE(MatchesPattern(b.GetBuffer(0, &count), 5000, 5000));
    EXPECT_EQ(count, 5000u);

    EStreamBuffer empty;
    // The target is already full, but with nothing to move the call succeeds without needing room.
    EXPECT_EQ(empty.WriteToFile(&half), kAxoSuccess);
}

TEST(EStreamBufferTest, DeleteEmptiesAndTheBufferStaysUsable) {
    EStreamBuffer b;
    auto data = Pattern(9000);
    b.Write(data.data(), 9000);
    b.Delete();
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_EQ(b.GetBlockCount(), 0u);
    b.Write(data.data(), 5);
    uint8_t out[5];
    EXPECT_EQ(b.Read(out, 5), 5u);
    EXPECT_TRUE(MatchesPattern(out, 5, 0));
    EXPECT_TRUE(b.IsKindOf("EStreamBuffer"));
    EXPECT_TRUE(b.IsKindOf("AxoObject"));
}

}  // namespace
