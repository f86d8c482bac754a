/*
 * Runs EWaveOutDevice against the platform's null output on a virtual clock and judges it by the
 * captured bytes, the counters and the reported positions. BlockSource stands in for a sound: a
 * test makes the first block with First and hands it to Play, and the device then pulls the others
 * through GetNextBlock and gives them back through NotifyBufferDone. Time moves only in Advance,
 * so positions can be compared exactly.
 */
#include "media/sound/EWaveOutDevice.h"

#include <gtest/gtest.h>

#include <vector>

#include "media/sound/EWaveStreamBuffer.h"
#include "media/sound/tests/SoundTestSupport.h"
#include "platform/Time.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace sound_test;

// Hands out its data in fixed blocks and records what the device reports.
class BlockSource : public EWaveStreamBuffer {
public:
    // The format is fixed at 8000 Hz, stereo, 16 bits: 4 bytes a frame and 8 frames a millisecond,
    // from which the sizes in the tests follow.
    BlockSource(std::vector<uint8_t> data, uint32_t blockBytes)
        : data_(std::move(data)), blockBytes_(blockBytes) {
        const WaveFormat f = PcmFormat(8000, 2, 16);
        SetFormat(&f);
    }
    // The last block is cut to what is left, and null then tells the device that the source has
    // run out.
    WaveHeader* GetNextBlock(EWaveOutDevice* device) override {
        if (next_ >= data_.size()) return nullptr;
        const uint32_t n = std::min<uint32_t>(blockBytes_, uint32_t(data_.size() - next_));
        WaveHeader* block = device->AllocateBuffer(0, data_.data() + next_, n);
        next_ += n;
        return block;
    }
    // The block goes back to the device that made it. device_ is set only in First, so a test must
    // get its first block from there.
    void NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes) override {
        done.push_back(bytes);
        device_->FreeBuffer(block);
    }
    WaveHeader* First(EWaveOutDevice* device) {
        device_ = device;
        return GetNextBlock(device);
    }
    std::vector<uint32_t> done;

private:
    std::vector<uint8_t> data_;
    uint32_t blockBytes_;
    size_t next_ = 0;
    EWaveOutDevice* device_ = nullptr;
};

// The null output and the clock are shared by the whole process, so they are reset before and
// after each test.
class WaveOutDeviceTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::nullsound::Reset();
        plat::UseVirtualClock(true, 100);
    }
    void TearDown() override {
        plat::UseVirtualClock(false);
        plat::nullsound::Reset();
    }
    // The device thread and, while open, the output's writer.
    void Advance(uint32_t ms, uint32_t threads) {
        // Ticks one millisecond at a time and waits for the given number of threads to go idle, so
        // that they have dealt with one tick before the next comes.
        for (uint32_t i = 0; i < ms; i++) {
            plat::AdvanceVirtualClock(1);
            plat::WaitForClockIdle(threads);
        }
    }
    const WaveFormat format_ = PcmFormat(8000, 2, 16);
};

// The packed volume holds the left side in the low word and the right side in the high word, so
// {0x1000, 0x2000} reads back as 0x20001000.
TEST_F(WaveOutDeviceTest, AVolumeSetBeforeOpenIsAppliedAndTheDevicesOwnRestoredAtClose) {
    plat::nullsound::SetDeviceVolume(0x80008000u);
    {
        EWaveOutDevice device;
        const uint32_t wanted[2] = {0x1000, 0x2000};
        ASSERT_EQ(device.SetVolume(wanted), 0);
        ASSERT_EQ(device.Open(&format_), 0);
        EXPECT_EQ(plat::nullsound::GetDeviceVolume(), 0x20001000u);
        device.Close();
        EXPECT_EQ(plat::nullsound::GetDeviceVolume(), 0x80008000u);
    }
    // No volume was set on this device before it opened, so it must take over the output's own and
    // leave it unchanged.
    EWaveOutDevice untouched;
    ASSERT_EQ(untouched.Open(&format_), 0);
    uint32_t volume[2];
    untouched.GetVolume(volume);
    EXPECT_EQ(volume[0], 0x8000u);
    EXPECT_EQ(volume[1], 0x8000u);
    EXPECT_EQ(plat::nullsound::GetDeviceVolume(), 0x80008000u);
}

TEST_F(WaveOutDeviceTest, RestartWithoutPauseAndAClosedDeviceAnswerQuietly) {
    EWaveOutDevice device;
    EXPECT_STREQ(AxoErrorText(device.Restart()),
                 plat::testing::Sjis("音声出力デバイスが開かれていません。").c_str());
    EXPECT_EQ(device.GetPosition(nullptr), 0u);
    EXPECT_EQ(device.AllocateBuffer(0, "x", 1), nullptr);
    ASSERT_EQ(device.Open(&format_), 0);
    EXPECT_EQ(device.Restart(), 0);
    EXPECT_STREQ(AxoErrorText(device.Play(nullptr, nullptr)),
                 plat::testing::Sjis("不正な音声バッファハンドルが指定されました。").c_str());
    // A header that this device did not allocate must be refused, not freed.
    WaveHeader stranger{};
    EXPECT_STREQ(AxoErrorText(device.FreeBuffer(&stranger)),
                 plat::testing::Sjis("不正な音声バッファハンドルが指定されました。").c_str());
    EXPECT_EQ(device.AllocateBuffer(0, nullptr, 4), nullptr);
}

// The 800 frames last 100 ms and make four blocks of 25 ms. After 60 ms the position is 60 * 8 =
// 480 frames; 50 ms more run past the end, so all four blocks have come back.
TEST_F(WaveOutDeviceTest, BlocksPlayInOrderTwoAtATimeAndComeBackDone) {
    std::vector<uint8_t> data(4 * 800);  // 100 ms
    // The blocks start at the values 0, 224, 192 and 160, so blocks played out of order would show
    // in the comparison of the captured bytes.
    for (size_t i = 0; i < data.size(); i++) data[i] = uint8_t(i * 7);
    BlockSource source(data, 4 * 200);
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format_), 0);
    plat::WaitForClockIdle(2);
    ASSERT_EQ(device.Play(&source, source.First(&device)), 0);
    Advance(60, 2);
    EXPECT_EQ(device.GetPosition(&source), 480u);
    Advance(50, 2);
    EXPECT_EQ(source.done, (std::vector<uint32_t>{800, 800, 800, 800}));
    EXPECT_EQ(plat::nullsound::TakeCaptured(), data);
}

// The single block is 80 frames, exactly the 10 ms that are played, and the next request to the
// source gives null.
TEST_F(WaveOutDeviceTest, ASourceWithoutASecondBlockQueuesOnlyTheFirst) {
    BlockSource source(std::vector<uint8_t>(4 * 80, 1), 4 * 80);
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format_), 0);
    plat::WaitForClockIdle(2);
    ASSERT_EQ(device.Play(&source, source.First(&device)), 0);
    Advance(10, 2);
    EXPECT_EQ(source.done, (std::vector<uint32_t>{320}));
    EXPECT_EQ(plat::nullsound::TakeCaptured().size(), 320u);
}

// Each of the two blocks lasts half a second, so both are still unfinished when the device closes
// after 5 ms.
TEST_F(WaveOutDeviceTest, CloseWithQueuedBlocksResetsThenFreesThem) {
    BlockSource source(std::vector<uint8_t>(4 * 8000, 3), 4 * 4000);
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format_), 0);
    ASSERT_EQ(device.Play(&source, source.First(&device)), 0);
    Advance(5, 2);
    device.Close();
    EXPECT_EQ(plat::nullsound::OpenHandles(), 0u);
    EXPECT_FALSE(device.IsOpen());
    // 5 ms are 40 frames of 4 bytes; more would mean that Close had let queued sound through.
    EXPECT_LE(plat::nullsound::TakeCaptured().size(), 4u * 40);
}

TEST_F(WaveOutDeviceTest, OpenTriesTheMapperTheDevicesAndTheModesWithoutCallbacks) {
    struct Case {
        uint32_t refused;
        bool failVolume;
        bool opens;
        uint32_t successfulOpens;
    } cases[] = {
        {0, false, true, 1},
        {1, false, true, 1},   // the mapper refuses, device 0 opens
        {2, false, false, 0},  // nothing opens
        {0, true, true, 4},    // no volume: reopened in every mode, the last kept
    };
    for (const Case& c : cases) {
        // Each case counts its own opens, so the counters must start again from zero.
        plat::nullsound::Reset();
        plat::nullsound::RefuseOpens(c.refused);
        plat::nullsound::FailVolumeReads(c.failVolume);
        EWaveOutDevice device;
        const AxoError e = device.Open(&format_);
        if (c.opens) {
            EXPECT_EQ(e, 0);
        } else {
            EXPECT_STREQ(AxoErrorText(e),
                         plat::testing::Sjis("音声出力デバイスを開けませんでした。").c_str());
        }
        EXPECT_EQ(device.IsOpen(), c.opens);
        EXPECT_EQ(plat::nullsound::OpenCount(), c.successfulOpens);
        // Even after four successful opens only the last handle may remain, and Close must release
        // that one too.
        EXPECT_EQ(plat::nullsound::OpenHandles(), c.opens ? 1u : 0u);
        device.Close();
        EXPECT_EQ(plat::nullsound::OpenHandles(), 0u);
    }
}

// 20 ms give 160 frames, the 30 ms of pause add nothing, and 10 ms more give 240. The source lasts
// 100 ms, so it cannot run out during the test.
TEST_F(WaveOutDeviceTest, PausedDeviceHoldsItsPosition) {
    BlockSource source(std::vector<uint8_t>(4 * 800, 5), 4 * 800);
    EWaveOutDevice device;
    ASSERT_EQ(device.Open(&format_), 0);
    plat::WaitForClockIdle(2);
    ASSERT_EQ(device.Play(&source, source.First(&device)), 0);
    Advance(20, 2);
    ASSERT_EQ(device.PauseSound(&source), 0);
    EXPECT_EQ(source.m_paused, 1u);
    Advance(30, 2);
    EXPECT_EQ(device.GetPosition(&source), 160u);
    ASSERT_EQ(device.RestartSound(&source), 0);
    Advance(10, 2);
    EXPECT_EQ(device.GetPosition(&source), 240u);
}

}  // namespace
