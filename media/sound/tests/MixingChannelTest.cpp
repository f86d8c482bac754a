/*
 * Drives a MixingChannel directly and checks what it hands to the mixer: which samples ReadSamples
 * returns, how it crosses from one block to the next, and where it records that a block ended. The
 * first two tests feed it blocks from a scripted source and play the caller's part, freeing the
 * blocks it reports finished. The last goes through a whole EWaveSound, since only its stop and
 * second play reuse a channel. A server opened to a stream supplies buffers and the output format,
 * so no device takes part.
 */
#include "media/sound/MixingChannel.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/sound/EWaveMixingServer.h"
#include "media/sound/EWaveSound.h"
#include "media/sound/tests/SoundTestSupport.h"

namespace {

using namespace sound_test;

// Serves a list of blocks one after the other.
class ListSource : public EWaveStreamBuffer {
public:
    ListSource(uint32_t rate, std::vector<std::vector<int16_t>> blocks) : blocks_(std::move(blocks)) {
        const WaveFormat f = PcmFormat(rate, 2, 16);
        SetFormat(&f);
        for (auto& b : blocks_) bytes_.push_back(Bytes16(b));
    }
    // Returns null once the list is used up, which is how the channel learns that the source has
    // ended.
    WaveHeader* GetNextBlock(EWaveOutDevice* device) override {
        if (next_ >= bytes_.size()) return nullptr;
        const std::vector<uint8_t>& b = bytes_[next_++];
        return device->AllocateBuffer(0, b.data(), uint32_t(b.size()));
    }

private:
    std::vector<std::vector<int16_t>> blocks_;
    std::vector<std::vector<uint8_t>> bytes_;
    size_t next_ = 0;
};

std::vector<int16_t> Stereo3() {
    return {0, 0, 100, -100, 300, -300};
}

class MixingChannelTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server_.OpenToStream(&stream_, 100, 33, 8000, 2, 16), 0); }
    // Samples are interleaved, so frame i has its left value at index 2 * i.
    std::vector<int16_t> LeftOf(const uint8_t* data, uint32_t frames) {
        std::vector<int16_t> left;
        const int16_t* s = reinterpret_cast<const int16_t*>(data);
        for (uint32_t i = 0; i < frames; i++) left.push_back(s[2 * i]);
        return left;
    }
    EStreamBuffer stream_;
    EWaveMixingServer server_;
};

TEST_F(MixingChannelTest, ABlockEndingInsideAReadIsFinishedAndTheNextContinues) {
    ListSource source(8000, {StereoRamp(100, 0, 1), StereoRamp(100, 100, 1), StereoRamp(100, 200, 1)});
    MixingChannel channel;
    // The caller fetches the first block itself; ReadSamples then asks the source for the second
    // and third.
    ASSERT_EQ(channel.Initialize(&server_, &source, source.GetNextBlock(&server_)), 0);
    uint32_t count = 250;
    const uint8_t* data = channel.ReadSamples(0, 10, &count, server_.GetFormat());
    ASSERT_NE(data, nullptr);
    ASSERT_EQ(count, 250u);
    const std::vector<int16_t> left = LeftOf(data, count);
    for (uint32_t i = 0; i < count; i++) ASSERT_EQ(left[i], int16_t(i)) << i;
    // Reading 250 from position 0 uses up the blocks ending at 100 and 200 and leaves 50 samples
    // of the third.
    ASSERT_EQ(channel.m_finished.GetLength(), 2u);
    EXPECT_EQ(channel.m_finished.GetAt(0)->endPosition, 100u);
    EXPECT_EQ(channel.m_finished.GetAt(1)->endPosition, 200u);
    // The write end is the second argument plus the count: 10 + 250.
    EXPECT_EQ(channel.m_writeEnd[0], 260u);

    count = 100;  // the source runs out: fewer come
    channel.ReadSamples(0, 260, &count, server_.GetFormat());
    EXPECT_EQ(count, 50u);
    EXPECT_EQ(channel.m_current, nullptr);
    // Finished blocks stay in the list until the caller frees them, and each must go back to the
    // server before its entry is removed.
    while (channel.m_finished.GetLength() > 0) {
        server_.FreeBuffer(channel.m_finished.GetAt(0));
        channel.m_finished.RemoveAt(0);
    }
}

TEST_F(MixingChannelTest, TheLastSamplesOfABlockMakeOneFewerAtAnotherRate) {
    // 4000 Hz doubled to 8000: three samples left would make six, and give
    // five; the next block goes on in the same read.
    ListSource source(4000, {Stereo3(), StereoRamp(50, 1000, 2)});
    MixingChannel channel;
    ASSERT_EQ(channel.Initialize(&server_, &source, source.GetNextBlock(&server_)), 0);
    uint32_t count = 20;
    const uint8_t* data = channel.ReadSamples(0, 0, &count, server_.GetFormat());
    ASSERT_EQ(count, 20u);
    const std::vector<int16_t> left = LeftOf(data, count);
    // The sixth value is already the first sample of the second block.
    EXPECT_EQ(std::vector<int16_t>(left.begin(), left.begin() + 6),
              (std::vector<int16_t>{0, 50, 100, 150, 300, 1000}));
    ASSERT_GE(channel.m_finished.GetLength(), 1u);
    // Five samples at 8000 Hz are 2.5 at 4000 Hz, and the fraction is dropped.
    EXPECT_EQ(channel.m_finished.GetAt(0)->endPosition, 2u);  // 5 output samples in 4000 Hz
    server_.FreeBuffer(channel.m_finished.GetAt(0));
    channel.m_finished.RemoveAt(0);
    // The second block is only partly read after 20 samples, so it is still the current one and
    // has to be freed here.
    server_.FreeBuffer(channel.m_current);
}

TEST_F(MixingChannelTest, AKeptRecordReusedAfterAStopHoldsNothingOld) {
    EWaveSound sound(&server_);
    const std::vector<uint8_t> file =
        WaveFileBuilder().Format(PcmFormat(8000, 2, 16)).Data(Bytes16(StereoRamp(3000, 2, 2))).Build();
    EMemoryFile memory;
    memory.Attach(static_cast<const void*>(file.data()), uint32_t(file.size()));
    ASSERT_EQ(sound.ReadWaveFile(&memory), 0);
    ASSERT_EQ(sound.Play(false, nullptr), 0);
    // Remembered before the stop, so that the second play can be shown to get the same record.
    MixingChannel* kept = sound.m_channel;
    server_.MixToStream(500);
    ASSERT_EQ(sound.Stop(), 0);
    EXPECT_EQ(kept->m_finished.GetLength(), 0u);
    EXPECT_EQ(kept->m_queued.GetLength(), 0u);
    ASSERT_EQ(sound.PlayEx(-1, false, nullptr, 33, 2000), 0);
    EXPECT_EQ(sound.m_channel, kept);
    // The stream stands at 500 when the second play starts, so only samples mixed from there on
    // count as produced.
    EXPECT_EQ(kept->m_produced, kept->m_writeEnd[0] - 500u);
    const int16_t* mixed = reinterpret_cast<const int16_t*>(kept->m_buffers[0]);
    // The ramp holds 2 + 2 * i at frame i; starting at frame 2000, the sample at 500 must be 4002.
    EXPECT_EQ(mixed[2 * 500], 2 + 2 * 2000);  // the new start, nothing of the first play
    EXPECT_EQ(kept->m_readAhead.GetLength() % 4, 0u);
    sound.Stop();
}

}  // namespace
