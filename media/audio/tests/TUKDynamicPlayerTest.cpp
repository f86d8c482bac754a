// The dynamic player over OZA sound files built by the tests: the blocks it
// decodes, its wrap-around, its seeks, threaded and not.
#include "media/audio/TUKDynamicPlayer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "base/AxoError.h"
#include "base/file/EMemoryFile.h"
#include "media/audio/testing/TUKTestSupport.h"

namespace {

using tuk_test::Bytes;

// A memory file that counts its reads.
class CountingFile : public EMemoryFile {
public:
    // Attaches to its own copy of the bytes, so a temporary such as builder.Build() can be passed
    // in. bytes_ is initialised before the body runs, so data() and Size() are valid there.
    explicit CountingFile(const Bytes& bytes) : bytes_(bytes) { Attach(bytes_.data(), Size()); }
    // Counts calls, not bytes, so two runs have equal counts only if they read in the same number
    // of steps.
    uint32_t Read(void* buffer, uint32_t bytes) override {
        reads++;
        return EMemoryFile::Read(buffer, bytes);
    }
    uint32_t Size() const { return static_cast<uint32_t>(bytes_.size()); }
    int reads = 0;

private:
    Bytes bytes_;
};

// 16-bit stereo PCM: a tone with a ramp, so that every frame differs.
std::vector<int16_t> Pcm(uint32_t frames) {
    std::vector<int16_t> s(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; i++) {
        // The ramp repeats after 100 frames on the left and 77 on the right, out of step with each
        // other and with the tones, so a block taken from the wrong place does not match by
        // chance.
        s[2 * i] = static_cast<int16_t>(9000 * std::sin(i * 0.031) + (i % 100));
        s[2 * i + 1] = static_cast<int16_t>(7000 * std::cos(i * 0.017) - (i % 77));
    }
    return s;
}

// The file of the Part's example: records of 4096, 4096 and 1808 samples.
struct ThreeRecords {
    // The order of these members matters: file is built from info and pcm, which have to be
    // initialised first.
    std::vector<int16_t> pcm = Pcm(10000);
    OZASoundInfo info = tuk_test::LosslessInfo(2, 16);
    Bytes file = tuk_test::BuildSoundFile(info, pcm.data(), 10000, 4096);
    // Counts in frames of four bytes, two samples each: Slice(4096, 4096) copies 16384 bytes
    // starting at sample 8192. The range must lie within the 10000 frames.
    Bytes Slice(uint32_t from, uint32_t count) const {
        Bytes b(size_t{count} * 4);
        std::memcpy(b.data(), pcm.data() + size_t{from} * 2, b.size());
        return b;
    }
};

// A copy of one block, which stays valid after the player's buffer has been freed. While null is
// true the player returned no block, and bytes and skip keep their defaults.
struct Block {
    Bytes bytes;
    uint32_t skip = 0;
    bool null = true;
};

// Copies the block and gives the buffer back through the player that made it, so the tests never
// hold a player's buffer.
Block Take(TUKDynamicPlayer& player, void* p, uint32_t bytes, uint32_t skip = 0) {
    Block b;
    if (p) {
        b.bytes.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + bytes);
        b.null = false;
        b.skip = skip;
        player.FreeSoundBuffer(p);
    }
    return b;
}
Block Next(TUKDynamicPlayer& player) {
    uint32_t bytes = 0;
    void* p = player.DecodeNextBlock(&bytes);
    return Take(player, p, bytes);
}
Block At(TUKDynamicPlayer& player, uint32_t sample) {
    // skip is an offset in bytes, not samples, from the start of the block to the sample asked
    // for.
    uint32_t bytes = 0, skip = 0;
    void* p = player.DecodeBlockAt(sample, &bytes, &skip);
    return Take(player, p, bytes, skip);
}

// The parameter is Open's second argument: -1 decodes without a thread, 0 and 3 with one.
class TUKDynamicPlayerModes : public testing::TestWithParam<int32_t> {};

TEST_P(TUKDynamicPlayerModes, ThreeRecordsWrapAround) {
    ThreeRecords s;
    CountingFile file(s.file);
    TUKDynamicPlayer player;
    ASSERT_EQ(player.Open(&file, GetParam()), 0);
    EXPECT_EQ(player.GetChannelCount(), 2u);
    EXPECT_EQ(player.GetBitsPerSample(), 16u);
    EXPECT_EQ(player.GetFrequency(), 44100u);
    EXPECT_EQ(player.GetTotalSamples(), 10000u);
    Block b = At(player, 0);
    EXPECT_EQ(b.skip, 0u);
    EXPECT_EQ(b.bytes, s.Slice(0, 4096));
    EXPECT_EQ(Next(player).bytes, s.Slice(4096, 4096));
    // Two of three records are out. The end must not be reported early, even if a thread has
    // already read the last record.
    EXPECT_FALSE(player.IsEndOfStream());
    EXPECT_EQ(Next(player).bytes, s.Slice(8192, 1808));
    EXPECT_TRUE(player.IsEndOfStream());
    // The call after the last block starts over at the first record instead of returning null.
    EXPECT_EQ(Next(player).bytes, s.Slice(0, 4096));
    EXPECT_EQ(Next(player).bytes, s.Slice(4096, 4096));
}

TEST_P(TUKDynamicPlayerModes, BlockAtSkipsIntoTheRecord) {
    ThreeRecords s;
    CountingFile file(s.file);
    TUKDynamicPlayer player;
    ASSERT_EQ(player.Open(&file, GetParam()), 0);
    Block b = At(player, 5000);
    ASSERT_FALSE(b.null);
    // Sample 5000 is in the second record, 904 frames in, so the skip is 904 * 4 = 3616 bytes. The
    // whole record is returned and the caller steps over the front.
    EXPECT_EQ(b.skip, (5000u - 4096u) * 4);
    EXPECT_EQ(b.bytes, s.Slice(4096, 4096));
    EXPECT_EQ(Next(player).bytes, s.Slice(8192, 1808));
    // Back to the start, and past the end of the stream.
    EXPECT_EQ(At(player, 100).bytes, s.Slice(0, 4096));
    EXPECT_EQ(At(player, 9999).bytes, s.Slice(8192, 1808));
    // 10000 is the first sample past the end and gives no block. The seek after it shows that the
    // player still works.
    EXPECT_TRUE(At(player, 10000).null);
    EXPECT_EQ(At(player, 4096).bytes, s.Slice(4096, 4096));
}

TEST_P(TUKDynamicPlayerModes, LossySeeksMatchTheWholeStream) {
    // Seek points every other record, so that seeks start from a point and
    // decode the records between.
    for (int32_t arch : {kOZAHuffmanCode, kOZAArithmeticCode}) {
        SCOPED_TRACE(arch);
        OZASoundInfo info = tuk_test::MakeInfo(0x105, arch, 2, 16, 9);
        const uint32_t frames = 12 * 1000;
        const auto pcm = Pcm(frames);
        // Set before the builder takes its copy of the information, so that the file states the
        // true length.
        info.totalSamples = frames;
        const auto records = tuk_test::EncodeRecords(info, pcm.data(), frames, 1000, 2);
        Bytes whole;
        // The whole stream decoded in one go is the reference, because a lossy block cannot be
        // compared with the input.
        ASSERT_EQ(tuk_test::DecodeRecords(info, records, &whole), 0u);
        tuk_test::SoundFileBuilder builder(info);
        builder.AddSoundRecords(records);
        CountingFile file(builder.Build());
        TUKDynamicPlayer player;
        ASSERT_EQ(player.Open(&file, GetParam()), 0);
        // With points at even records, 7500 lies in record 7 and needs record 6 decoded first. The
        // order mixes seeks back and forth, 6000 is itself a point, and 6001 asks for the same
        // record again.
        for (uint32_t sample : {7500u, 3999u, 11000u, 500u, 6000u, 6001u, 2000u}) {
            SCOPED_TRACE(sample);
            Block b = At(player, sample);
            ASSERT_FALSE(b.null);
            // Rounds down to the start of the record: 7500 gives 7000, and the skip is 500 * 4 =
            // 2000 bytes.
            const uint32_t start = sample / 1000 * 1000;
            EXPECT_EQ(b.skip, (sample - start) * 4);
            EXPECT_TRUE(b.bytes == Bytes(whole.begin() + start * 4, whole.begin() + start * 4 + 4000));
            const Block n = Next(player);
            // After the last record the stream wraps: 11000 + 1000 = 12000, which is 0 modulo
            // 12000.
            const uint32_t next = (start + 1000) % frames;
            EXPECT_TRUE(n.bytes == Bytes(whole.begin() + next * 4, whole.begin() + next * 4 + 4000));
        }
    }
}

TEST_P(TUKDynamicPlayerModes, ThreadedAndUnthreadedAgree) {
    ThreeRecords s;
    std::vector<Block> blocks[2];
    // Mode 0 is the reference without a thread and mode 1 uses the parameter.
    for (int mode = 0; mode < 2; mode++) {
        CountingFile file(s.file);
        TUKDynamicPlayer player;
        ASSERT_EQ(player.Open(&file, mode ? GetParam() : -1), 0);
        blocks[mode].push_back(At(player, 4500));
        // From the second record, five more blocks run through the end of the stream twice, so
        // both ways of playing have to wrap alike.
        for (int i = 0; i < 5; i++) blocks[mode].push_back(Next(player));
        blocks[mode].push_back(At(player, 9000));
        for (int i = 0; i < 2; i++) blocks[mode].push_back(Next(player));
    }
    // The loop below indexes both lists by the length of the first.
    ASSERT_EQ(blocks[0].size(), blocks[1].size());
    for (size_t i = 0; i < blocks[0].size(); i++) {
        EXPECT_FALSE(blocks[0][i].null) << i;
        EXPECT_EQ(blocks[0][i].bytes, blocks[1][i].bytes) << i;
        EXPECT_EQ(blocks[0][i].skip, blocks[1][i].skip) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Queues, TUKDynamicPlayerModes, testing::Values(-1, 0, 3),
                         [](const testing::TestParamInfo<int32_t>& p) {
                             // Test names may not contain a minus sign, so -1 gets a word of its
                             // own.
                             return p.param < 0 ? std::string("Unthreaded")
                                                : "Queue" + std::to_string(p.param);
                         });

TEST(TUKDynamicPlayerTest, StreamWithoutRecords) {
    tuk_test::SoundFileBuilder builder(tuk_test::LosslessInfo(1, 8));
    builder.AddRecord("ImageFrm", Bytes(20, 1));
    builder.AddRecord(kOZATagSoundStream, Bytes(5, 0));  // shorter than its head
    const Bytes bytes = builder.Build();
    {
        CountingFile file(bytes);
        TUKDynamicPlayer player;
        // Without a thread Open succeeds, and the lack of sound records shows only when a block is
        // asked for.
        ASSERT_EQ(player.Open(&file, -1), 0);
        EXPECT_TRUE(Next(player).null);
        EXPECT_TRUE(At(player, 0).null);
        // End of stream means that the last block was handed out, so a stream with no blocks never
        // reaches it.
        EXPECT_FALSE(player.IsEndOfStream());
    }
    {
        CountingFile file(bytes);
        TUKDynamicPlayer player;
        // With a thread the same file makes Open itself return 1.
        EXPECT_EQ(player.Open(&file, 0), 1);
        EXPECT_TRUE(Next(player).null);
        EXPECT_FALSE(player.IsEndOfStream());
    }
}

TEST(TUKDynamicPlayerTest, OpenFailures) {
    TUKDynamicPlayer player;
    CountingFile junk(Bytes(100, 7));
    AxoError e = player.Open(&junk, -1);
    // Codes above 1 have a text to look up, which the next line needs. A plain 1 does not tell
    // which failure it was.
    ASSERT_GT(e, 1);
    EXPECT_STREQ(AxoErrorText(e), PLAT_SJIS(u8"OZA ファイルを開けませんでした。"));
    // Sound information of a kind the decoder refuses.
    OZASoundInfo bad = tuk_test::LosslessInfo(3, 16);
    tuk_test::SoundFileBuilder builder(bad);
    CountingFile refused(builder.Build());
    e = player.Open(&refused, -1);
    ASSERT_GT(e, 1);
    EXPECT_STREQ(AxoErrorText(e), PLAT_SJIS(u8"TUK デコーダの初期化に失敗しました。"));
    EXPECT_TRUE(Next(player).null);
    // refused is declared after player and so is destroyed first.
    player.Close();  // it holds the file until then
}

TEST(TUKDynamicPlayerTest, SeekInsideTheQueueReadsNothingMore) {
    ThreeRecords s;
    // Opened without a thread below, so that reads happen only inside the calls and the counts are
    // the same on each run.
    CountingFile file(s.file);
    TUKDynamicPlayer player;
    ASSERT_EQ(player.Open(&file, -1), 0);
    // After the first block the queue holds the second record; the third is
    // read when the queue is topped up. A seek into the queued record reads
    // no more than that top-up.
    EXPECT_EQ(Next(player).bytes, s.Slice(0, 4096));
    int before = file.reads;
    EXPECT_EQ(Next(player).bytes, s.Slice(4096, 4096));
    const int topUp = file.reads - before;
    // Guards the comparison at the end, which would mean little if both counts were zero.
    EXPECT_GT(topUp, 0);
    CountingFile again(s.file);
    // A second player brought to the same state, so that a seek and a plain step can be compared
    // from equal queues.
    TUKDynamicPlayer seeker;
    ASSERT_EQ(seeker.Open(&again, -1), 0);
    EXPECT_EQ(Next(seeker).bytes, s.Slice(0, 4096));
    before = again.reads;
    // Sample 4100 is four frames into the second record, which is already queued. Going back to
    // the file for it would add reads to the top-up.
    EXPECT_EQ(At(seeker, 4100).bytes, s.Slice(4096, 4096));
    EXPECT_EQ(again.reads - before, topUp);
}

}  // namespace
