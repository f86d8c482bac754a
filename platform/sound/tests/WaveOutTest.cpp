/*
 * Exercises the wave output from open through prepare, write, pause, restart, reset and close,
 * checking the order of done reports, the position, the volume and the captured samples. The
 * null-device tests run on a virtual clock that the fixture steps by hand, so a block's end falls
 * on an exact millisecond. Done blocks arrive through OnDone, which is handed the address of a
 * Done as its instance word and collects the headers there for the test thread to read. The last
 * test plays silence through ALSA in real time instead and is skipped if the open fails.
 */
#include "platform/sound/WaveOut.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "platform/Time.h"

namespace {

using namespace plat;

// One frame is 2 channels of 2 bytes, hence the 4. At 8000 Hz that makes 8 frames per millisecond,
// the figure behind the positions and sizes expected below.
WaveFormat Stereo16(uint32_t rate) {
    return WaveFormat{kWaveFormatPcm, 2, rate, rate * 4, 4, 16, 0};
}

// Shared by the writer thread, which appends, and the test thread, which reads, so the list is
// only touched under the mutex. It must outlive the handle that was opened with its address.
struct Done {
    std::mutex mutex;
    std::vector<WaveHeader*> headers;
    Handle event = CreateEvent(false, false);
    ~Done() { CloseHandle(event); }
};

void OnDone(WaveOutHandle, uint32_t message, uintptr_t instance, uintptr_t p1, uintptr_t) {
    if (message != kMmWomDone) return;
    Done* d = reinterpret_cast<Done*>(instance);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->headers.push_back(reinterpret_cast<WaveHeader*>(p1));
    }
    // Signalled after the header is stored and the mutex released, so a woken waiter finds the
    // list complete and the lock free.
    SetEvent(d->event);
}

class NullWaveOutTest : public ::testing::Test {
protected:
    // The variable has to be in place before a test opens its handle, since it decides which
    // output serves the open.
    void SetUp() override {
        setenv("PELLAMOR_SOUND", "null", 1);
        nullsound::Reset();
        UseVirtualClock(true, 0);
    }
    void TearDown() override {
        UseVirtualClock(false);
        nullsound::Reset();
        unsetenv("PELLAMOR_SOUND");
    }
    // Goes one millisecond at a time with a wait after each, rather than in one jump, so that the
    // device can act on every tick before the next.
    void Advance(uint32_t ms) {
        for (uint32_t i = 0; i < ms; i++) {
            AdvanceVirtualClock(1);
            WaitForClockIdle(1);
        }
    }
    std::vector<WaveHeader*> Reported() {
        std::lock_guard<std::mutex> lock(done_.mutex);
        return done_.headers;
    }
    // The header only points into the vector, which must neither be resized nor destroyed while
    // the block is queued.
    WaveHeader Block(std::vector<int16_t>& samples) {
        WaveHeader h{};
        h.data = reinterpret_cast<uint8_t*>(samples.data());
        h.bufferLength = uint32_t(samples.size() * 2);
        return h;
    }
    Done done_;
};

TEST_F(NullWaveOutTest, BlocksPlayAtTheFormatsRateOnTheClock) {
    const WaveFormat f = Stereo16(8000);
    WaveOutHandle h;
    ASSERT_EQ(WaveOutOpen(&h, kWaveMapper, &f, OnDone, uintptr_t(&done_), kCallbackFunction), 0u);
    WaitForClockIdle(1);
    // 80 frames last 10 ms and 40 frames 5 ms at this rate.
    std::vector<int16_t> a(2 * 80, 1000), b(2 * 40, -1000);
    WaveHeader ha = Block(a), hb = Block(b);
    ASSERT_EQ(WaveOutWrite(h, &ha), kWaveErrUnprepared);
    ASSERT_EQ(WaveOutPrepareHeader(h, &ha), 0u);
    ASSERT_EQ(WaveOutPrepareHeader(h, &hb), 0u);
    ASSERT_EQ(WaveOutWrite(h, &ha), 0u);
    ASSERT_EQ(WaveOutWrite(h, &hb), 0u);
    EXPECT_EQ(WaveOutUnprepareHeader(h, &ha), kWaveErrStillPlaying);
    Advance(9);
    uint64_t position = 0;
    WaveOutGetPosition(h, &position);
    // 9 ms at 8 frames each give 72, still 8 short of the first block's end; the next millisecond
    // completes it.
    EXPECT_EQ(position, 72u);
    EXPECT_TRUE(Reported().empty());
    Advance(1);
    EXPECT_EQ(Reported(), std::vector<WaveHeader*>{&ha});
    EXPECT_TRUE(ha.flags & kWhdrDone);
    ASSERT_EQ(WaveOutPause(h), 0u);
    Advance(20);
    WaveOutGetPosition(h, &position);
    // The 20 ms spent paused would have been enough to finish the second block, yet the position
    // stays at the first one's end.
    EXPECT_EQ(position, 80u);
    ASSERT_EQ(WaveOutRestart(h), 0u);
    Advance(5);
    EXPECT_EQ(Reported(), (std::vector<WaveHeader*>{&ha, &hb}));
    // A device that ran dry starts a new block when it comes, not before.
    Advance(100);
    std::vector<int16_t> c(2 * 8, 7);
    WaveHeader hc = Block(c);
    WaveOutPrepareHeader(h, &hc);
    WaveOutWrite(h, &hc);
    WaveOutGetPosition(h, &position);
    // Position counts frames played, not time passed: 80 + 40, with nothing added for the 100 ms
    // without a block.
    EXPECT_EQ(position, 120u);
    Advance(1);
    EXPECT_EQ(Reported().size(), 3u);
    const std::vector<uint8_t> captured = nullsound::TakeCaptured();
    ASSERT_EQ(captured.size(), (80u + 40u + 8u) * 4);
    EXPECT_EQ(WaveOutClose(h), 0u);
}

TEST_F(NullWaveOutTest, ResetReturnsEveryQueuedBlockAndVolumeScalesWhatPlays) {
    const WaveFormat f = Stereo16(8000);
    WaveOutHandle h;
    ASSERT_EQ(WaveOutOpen(&h, 0, &f, OnDone, uintptr_t(&done_), kCallbackFunction), 0u);
    // Low word 0xFFFF leaves the left side unchanged; high word 0x4000 cuts the right to about a
    // quarter.
    ASSERT_EQ(WaveOutSetVolume(h, 0x4000FFFFu), 0u);
    uint32_t volume = 0;
    ASSERT_EQ(WaveOutGetVolume(h, &volume), 0u);
    EXPECT_EQ(volume, 0x4000FFFFu);
    std::vector<int16_t> a(2 * 80, 1000), b(2 * 80, 1000);
    WaveHeader ha = Block(a), hb = Block(b);
    WaveOutPrepareHeader(h, &ha);
    WaveOutPrepareHeader(h, &hb);
    WaveOutWrite(h, &ha);
    WaveOutWrite(h, &hb);
    Advance(1);
    ASSERT_EQ(WaveOutReset(h), 0u);
    // The clock has not moved since the reset, so both callbacks must have run by the time
    // WaveOutReset returns, even for the block that never started.
    EXPECT_EQ(Reported(), (std::vector<WaveHeader*>{&ha, &hb}));
    // Starts at a nonzero value so that reading 0 proves the call stored it.
    uint64_t position = 1;
    WaveOutGetPosition(h, &position);
    EXPECT_EQ(position, 0u);
    const std::vector<uint8_t> captured = nullsound::TakeCaptured();
    ASSERT_EQ(captured.size(), 8u * 4);
    const int16_t* s = reinterpret_cast<const int16_t*>(captured.data());
    EXPECT_EQ(s[0], 1000);
    // 1000 * 16384 / 65535 is 250 in integer division.
    EXPECT_EQ(s[1], 1000 * 0x4000 / 0xFFFF);
    EXPECT_EQ(WaveOutClose(h), 0u);
}

TEST_F(NullWaveOutTest, TheTestControlsRefuseWithholdAndFail) {
    const WaveFormat f = Stereo16(8000);
    WaveFormat bad = f;
    bad.bitsPerSample = 24;
    WaveOutHandle h = nullptr;
    EXPECT_EQ(WaveOutOpen(&h, kWaveMapper, &bad, nullptr, 0, 0), kWaveErrBadFormat);
    EXPECT_EQ(WaveOutOpen(&h, 5, &f, nullptr, 0, 0), kMmSysErrBadDeviceId);
    nullsound::RefuseOpens(1);
    EXPECT_NE(WaveOutOpen(&h, kWaveMapper, &f, nullptr, 0, 0), 0u);
    EXPECT_EQ(h, nullptr);
    nullsound::FailVolumeReads(true);
    nullsound::WithholdDone(true);
    ASSERT_EQ(WaveOutOpen(&h, kWaveMapper, &f, OnDone, uintptr_t(&done_), kCallbackFunction), 0u);
    uint32_t volume;
    EXPECT_NE(WaveOutGetVolume(h, &volume), 0u);
    std::vector<int16_t> a(2 * 8, 1);
    WaveHeader ha = Block(a);
    WaveOutPrepareHeader(h, &ha);
    WaveOutWrite(h, &ha);
    Advance(2);
    EXPECT_TRUE(ha.flags & kWhdrDone);  // marked, never told
    EXPECT_TRUE(Reported().empty());
    EXPECT_EQ(nullsound::OpenHandles(), 1u);
    EXPECT_EQ(WaveOutClose(h), 0u);
    EXPECT_EQ(nullsound::OpenHandles(), 0u);
}

// The only test that touches the real output: a short silence must play
// and come back done. Real sound plays on the real clock.
TEST(AlsaWaveOutTest, SmokeTestOfTheDefaultDevice) {
    setenv("PELLAMOR_SOUND", "alsa", 1);
    const WaveFormat f = Stereo16(44100);
    Done done;
    WaveOutHandle h = nullptr;
    const uint32_t r = WaveOutOpen(&h, kWaveMapper, &f, OnDone, uintptr_t(&done), kCallbackFunction);
    // Cleared before the skip, which leaves the test, so the setting cannot reach later tests.
    unsetenv("PELLAMOR_SOUND");
    if (r != 0) GTEST_SKIP() << "no ALSA output device opens here (error " << r << ")";
    // 2205 frames at 44100 Hz are 50 ms of sound, far below the 5 second wait.
    std::vector<int16_t> silence(2 * 2205, 0);
    WaveHeader hdr{};
    hdr.data = reinterpret_cast<uint8_t*>(silence.data());
    hdr.bufferLength = uint32_t(silence.size() * 2);
    WaveOutPrepareHeader(h, &hdr);
    ASSERT_EQ(WaveOutWrite(h, &hdr), 0u);
    EXPECT_EQ(WaitForSingleObject(done.event, 5000), kWaitObject0);
    EXPECT_EQ(WaveOutClose(h), 0u);
}

}  // namespace
