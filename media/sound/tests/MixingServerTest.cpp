/*
 * Checks the mixing server end to end by comparing the exact samples it puts out. Most tests open
 * it to a memory stream, where MixToStream moves time by a given number of samples, so each event
 * falls on a known sample. Others run the server's threads against a null device under a virtual
 * clock, advancing it one small step at a time and waiting for the threads to go idle before the
 * next. Two of these play one scenario both ways and expect the same bytes. The clock and the null
 * device are global, so a test that changes them has to put them back.
 */
#include "media/sound/EWaveMixingServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <memory>

#include "base/file/EMemoryFile.h"
#include "media/sound/EWaveSound.h"
#include "media/sound/MixingChannel.h"
#include "media/sound/tests/SoundTestSupport.h"
#include "platform/Time.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace sound_test;

// 100 ms at 8000 Hz: mix buffers of 4096 samples, 512 ms each; one
// millisecond is eight samples, so times and sample positions meet exactly.
constexpr uint32_t kRate = 8000;
// 100 ms are only 800 samples, which the server rounds up to one block of 4096; at eight samples a
// millisecond that lasts 512 ms. SetUp checks this, because the expected positions below are built
// on it.
constexpr uint32_t kBuffer = 4096;

// Builds a wave file in memory and loads it. The file bytes and the memory file are gone when this
// returns, so the sound must not need them for playing. The samples are interleaved: with two
// channels, 2 * n values make n frames.
std::unique_ptr<EWaveSound> MakeSound(EWaveOutDevice* device, const std::vector<int16_t>& samples,
                                      uint32_t rate = kRate, uint16_t channels = 2) {
    auto sound = std::make_unique<EWaveSound>(device);
    const std::vector<uint8_t> file =
        WaveFileBuilder().Format(PcmFormat(rate, channels, 16)).Data(Bytes16(samples)).Build();
    EMemoryFile memory;
    memory.Attach(static_cast<const void*>(file.data()), uint32_t(file.size()));
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot be used in a function
    // that returns one.
    EXPECT_EQ(sound->ReadWaveFile(&memory), 0);
    return sound;
}

// Runs the server without a device. Run collects everything emitted since the start of the test,
// so an index into its result is a position in the whole output and not in the latest step.
class StreamServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::UseVirtualClock(true, 1000);
        ASSERT_EQ(server_.OpenToStream(&stream_, 100, 33, kRate, 2, 16), 0);
        ASSERT_EQ(server_.GetBufferSamples(), kBuffer);
    }
    void TearDown() override {
        // The server is closed while the virtual clock still runs, and only then does real time
        // come back.
        server_.Close();
        plat::UseVirtualClock(false);
    }
    // Mixes `frames` more and answers the left side of all emitted so far.
    std::vector<int16_t> Run(uint32_t frames) {
        server_.MixToStream(frames);
        Collect();
        return Left();
    }
    // Empties the stream into out_, which keeps both sides interleaved.
    void Collect() {
        std::vector<uint8_t> bytes(stream_.GetLength());
        stream_.Read(bytes.data(), uint32_t(bytes.size()));
        const std::vector<int16_t> s = Samples16(bytes);
        out_.insert(out_.end(), s.begin(), s.end());
    }
    std::vector<int16_t> Left() const {
        std::vector<int16_t> l;
        for (size_t i = 0; i < out_.size(); i += 2) l.push_back(out_[i]);
        return l;
    }

    EStreamBuffer stream_;
    EWaveMixingServer server_;
    std::vector<int16_t> out_;
};

std::vector<int16_t> Slice(const std::vector<int16_t>& v, size_t from, size_t to) {
    return std::vector<int16_t>(v.begin() + from, v.begin() + to);
}

// Sounds a and b together reach 40000 and are held at 32767 for b's 500 frames; then a is alone at
// 20000 until frame 1000. Sound c has its factors set before it has a channel, and they must still
// apply when it plays.
TEST_F(StreamServerTest, SourcesAddWithSaturationAndTheirFactors) {
    auto a = MakeSound(&server_, Constant(2 * 1000, 20000));
    auto b = MakeSound(&server_, Constant(2 * 500, 20000));
    auto c = MakeSound(&server_, Constant(2 * 300, 20000));
    ASSERT_EQ(c->SetVolume(0.5f, 0.25f), 0);
    ASSERT_EQ(a->Play(false, nullptr), 0);
    ASSERT_EQ(b->Play(false, nullptr), 0);
    const std::vector<int16_t> left = Run(2 * kBuffer);
    EXPECT_EQ(Slice(left, 0, 500), Constant(500, 32767));
    EXPECT_EQ(Slice(left, 500, 1000), Constant(500, 20000));
    EXPECT_EQ(Slice(left, 1000, 2 * kBuffer), Constant(2 * kBuffer - 1000, 0));

    ASSERT_EQ(c->Play(false, nullptr), 0);
    Run(kBuffer);
    // Sound c starts after two whole buffers, so its first frame is frame 2 * kBuffer, at twice
    // that index in the interleaved output.
    EXPECT_EQ(out_[2 * 2 * kBuffer], 10000);     // left at 0.5
    EXPECT_EQ(out_[2 * 2 * kBuffer + 1], 5000);  // right at 0.25
}

// The 3000 frames are split by the pause: 1000 are heard, 1500 frames of silence follow, and the
// other 2000 run from output frame 2500 to 4500. A repeated or skipped frame would shift the ramp
// and fail the comparison.
TEST_F(StreamServerTest, PauseAndRestartNeitherRepeatNorSkip) {
    const std::vector<int16_t> ramp = StereoRamp(3000, 2, 2);
    auto sound = MakeSound(&server_, ramp);
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    Run(1000);
    ASSERT_EQ(sound->Pause(), 0);
    const uint64_t held = server_.GetPosition(sound.get());
    EXPECT_EQ(held, 1000u);
    Run(1500);
    EXPECT_EQ(server_.GetPosition(sound.get()), held);
    ASSERT_EQ(sound->Restart(), 0);
    // The three runs add up to exactly three buffers, 1000 + 1500 + 9788 = 12288 frames.
    const std::vector<int16_t> left = Run(3 * kBuffer - 2500);
    std::vector<int16_t> expected;
    for (uint32_t i = 0; i < 3000; i++) expected.push_back(ramp[2 * i]);
    EXPECT_EQ(Slice(left, 0, 1000), Slice(expected, 0, 1000));
    EXPECT_EQ(Slice(left, 1000, 2500), Constant(1500, 0));
    EXPECT_EQ(Slice(left, 2500, 4500), Slice(expected, 1000, 3000));
    EXPECT_EQ(Slice(left, 4500, 3 * kBuffer), Constant(3 * kBuffer - 4500, 0));
}

// The change comes at frame 100, inside a buffer that was mixed at full volume, and must be heard
// from that very frame.
TEST_F(StreamServerTest, VolumeChangesReachWhatIsAlreadyMixed) {
    auto sound = MakeSound(&server_, Constant(2 * 8000, 20000));
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    Run(100);
    ASSERT_EQ(sound->SetVolume(0.5f, 0.5f), 0);
    // If the factor were applied again to samples already scaled, they would fall to 5000.
    ASSERT_EQ(sound->SetVolume(0.5f, 0.5f), 0);  // the same again changes nothing
    const std::vector<int16_t> left = Run(kBuffer - 100);
    EXPECT_EQ(Slice(left, 0, 100), Constant(100, 20000));
    EXPECT_EQ(Slice(left, 100, kBuffer), Constant(kBuffer - 100, 10000));
}

// The sound has 8000 frames and is stopped after 104. The channel leaves at once, and the rest of
// both buffers must be silent although it was mixed beforehand.
TEST_F(StreamServerTest, StopTakesBackWhatWasMixedAhead) {
    auto sound = MakeSound(&server_, Constant(2 * 8000, 20000));
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    Run(104);
    ASSERT_EQ(sound->Stop(), 0);
    EXPECT_EQ(server_.GetChannelCount(), 0u);
    const std::vector<int16_t> left = Run(2 * kBuffer - 104);
    EXPECT_EQ(Slice(left, 0, 104), Constant(104, 20000));
    EXPECT_EQ(Slice(left, 104, 2 * kBuffer), Constant(2 * kBuffer - 104, 0));
}

// Records whether the server still listed the sound's channel when its
// blocks were reported.
class WatchedSound : public EWaveSound {
public:
    explicit WatchedSound(EWaveMixingServer* server) : EWaveSound(server), server_(server) {}
    // One report made without a listed channel keeps listedAtReport false for good. The check has
    // to come before the call to the base class, which does the sound's own handling of the block.
    void NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes) override {
        reports++;
        listedAtReport = listedAtReport && server_->FindChannel(this) != nullptr;
        EWaveSound::NotifyBufferDone(block, data, bytes);
    }
    EWaveMixingServer* server_;
    int reports = 0;
    bool listedAtReport = true;
};

// The 200 values are 100 frames, so the first run after Play reaches the end exactly. The event,
// the report and the channel's removal come only with the next run, and the report must come while
// the channel can still be found.
TEST_F(StreamServerTest, AnEndIsReportedOneStepAfterItWasHeardBeforeTheChannelLeaves) {
    WatchedSound sound(&server_);
    const std::vector<uint8_t> file =
        WaveFileBuilder().Format(PcmFormat(kRate, 2, 16)).Data(Bytes16(Constant(200, 8))).Build();
    EMemoryFile memory;
    memory.Attach(static_cast<const void*>(file.data()), uint32_t(file.size()));
    ASSERT_EQ(sound.ReadWaveFile(&memory), 0);
    plat::Handle ended = plat::CreateEvent(true, false);
    // The two buffers of silence made at the open are mixed already; blocks
    // are looked at from the first buffer mixed after them.
    Run(2 * kBuffer);
    ASSERT_EQ(sound.Play(false, ended), 0);
    Run(100);  // the end is heard: its block is marked
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitTimeout);
    EXPECT_EQ(server_.GetChannelCount(), 1u);
    Run(8);  // the next step reports it
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
    EXPECT_EQ(sound.reports, 1);
    EXPECT_TRUE(sound.listedAtReport);
    EXPECT_EQ(server_.GetChannelCount(), 0u);
    EXPECT_FALSE(sound.IsPlaying());
    plat::CloseHandle(ended);
}

// The sound goes out of scope after 100 of its 9000 frames. Its destructor has to take the channel
// off the server and the mixed samples out of the buffers, for the server goes on mixing
// afterwards.
TEST_F(StreamServerTest, ASoundDestroyedWhilePlayingLeavesNothingBehind) {
    {
        WatchedSound sound(&server_);
        const std::vector<uint8_t> file =
            WaveFileBuilder().Format(PcmFormat(kRate, 2, 16)).Data(Bytes16(Constant(2 * 9000, 8))).Build();
        EMemoryFile memory;
        memory.Attach(static_cast<const void*>(file.data()), uint32_t(file.size()));
        ASSERT_EQ(sound.ReadWaveFile(&memory), 0);
        ASSERT_EQ(sound.Play(false, nullptr), 0);
        Run(100);
    }
    EXPECT_EQ(server_.GetChannelCount(), 0u);
    const std::vector<int16_t> left = Run(2 * kBuffer);
    EXPECT_EQ(Slice(left, 100, 2 * kBuffer), Constant(2 * kBuffer - 100, 0));
}

TEST_F(StreamServerTest, TheMasterVolumeReadsBackWithinItsRange) {
    // Starts from values other than the default, so the check shows that GetVolume really filled
    // both.
    uint32_t volume[2] = {1, 1};
    ASSERT_EQ(server_.GetVolume(volume), 0);
    EXPECT_EQ(volume[0], 0xFFFFu);
    EXPECT_EQ(volume[1], 0xFFFFu);
    // 70000 is beyond the range and is held at 65535; 1234 comes back unchanged.
    const uint32_t wanted[2] = {70000, 1234};
    ASSERT_EQ(server_.SetVolume(wanted), 0);
    ASSERT_EQ(server_.GetVolume(volume), 0);
    EXPECT_EQ(volume[0], 0xFFFFu);
    EXPECT_EQ(volume[1], 1234u);
}

// The 1234 samples put out at 8000 Hz are 617 of the source's at 4000 Hz. The 16 mixed before the
// play do not count, as a position starts with the channel.
TEST_F(StreamServerTest, PositionsCountInTheSourcesRate) {
    auto sound = MakeSound(&server_, Constant(2 * 4000, 2), 4000);
    EXPECT_EQ(server_.GetPosition(sound.get()), 0u);  // no channel yet
    Run(16);
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    Run(1234);
    EXPECT_EQ(server_.GetPosition(sound.get()), 617u);
}

// The pause is given before the sound has a channel, so the server must remember it by the sound.
// Play then adds a channel that stays silent for 200 frames, and the restart lets all 300 frames
// through from their beginning.
TEST_F(StreamServerTest, ASourcePlayedWhilePausedWaitsForItsRestart) {
    auto sound = MakeSound(&server_, Constant(2 * 300, 6));
    ASSERT_EQ(server_.PauseSound(sound.get()), 0);
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    EXPECT_EQ(server_.GetChannelCount(), 1u);
    Run(200);
    ASSERT_EQ(server_.RestartSound(sound.get()), 0);
    const std::vector<int16_t> left = Run(kBuffer - 200);
    EXPECT_EQ(Slice(left, 0, 200), Constant(200, 0));
    EXPECT_EQ(Slice(left, 200, 500), Constant(300, 6));
    EXPECT_EQ(left[500], 0);
}

// Only 10 frames were run, yet Close puts out both buffers in full: 2 buffers of 4096 frames with
// 2 values each. Frame 0 still has the sound, while frame 20 lies behind the stop and is silent.
TEST_F(StreamServerTest, CloseEmitsBothBuffersAndASecondCloseDoesNothing) {
    auto sound = MakeSound(&server_, Constant(2 * 8000, 4));
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    Run(10);
    server_.Close();
    EXPECT_FALSE(sound->IsPlaying());
    Collect();
    EXPECT_EQ(out_.size(), size_t(2 * 2 * kBuffer));
    EXPECT_EQ(out_[0], 4);
    EXPECT_EQ(out_[2 * 20], 0);  // stopped: the rest was taken back
    server_.Close();
    Collect();
    EXPECT_EQ(out_.size(), size_t(2 * 2 * kBuffer));
    EXPECT_FALSE(server_.IsOpen());
    // Playing on a closed server is refused with an error text. TearDown closes the server once
    // more after this.
    EXPECT_STREQ(AxoErrorText(server_.PlayAt(sound.get(), nullptr, 0)),
                 plat::testing::Sjis("音声出力デバイスが開かれていません。").c_str());
}

// A scenario of sound events at given milliseconds, played once into a
// stream (each event at the sample its 33 ms lead names) and once on the
// null device under the virtual clock. Samples are even and factors exact,
// so whatever was mixed before a change mixes the same as after it.
struct Step {
    uint32_t ms;
    enum What { kPlayA, kPlayB, kPauseA, kRestartA, kHalveA, kStopB } what;
};

// Sound a is a ramp of 750 ms and b a constant of 375 ms. Together they stay far below saturation,
// so a volume change scales each sample exactly. The steps must be in order of time, and totalMs
// has no default and must be set.
struct Scenario {
    std::vector<int16_t> a = StereoRamp(6000, 2, 2);
    std::vector<int16_t> b = Constant(2 * 3000, 1000);
    std::vector<Step> steps;
    uint32_t totalMs;
};

// A failed ASSERT leaves only this function; the scenario goes on with its next step.
void Apply(const Step& step, EWaveSound* a, EWaveSound* b) {
    switch (step.what) {
    case Step::kPlayA: ASSERT_EQ(a->Play(false, nullptr), 0); break;
    case Step::kPlayB: ASSERT_EQ(b->Play(false, nullptr), 0); break;
    case Step::kPauseA: ASSERT_EQ(a->Pause(), 0); break;
    case Step::kRestartA: ASSERT_EQ(a->Restart(), 0); break;
    case Step::kHalveA: ASSERT_EQ(a->SetVolume(0.5f, 0.5f), 0); break;
    case Step::kStopB: ASSERT_EQ(b->Stop(), 0); break;
    }
}

// Makes the expected bytes. Each step is applied once the stream has been mixed up to its sample:
// a step at 10 ms falls on (10 + 33) * 8 = 344.
std::vector<uint8_t> PlayIntoStream(const Scenario& s) {
    EStreamBuffer stream;
    EWaveMixingServer server;
    EXPECT_EQ(server.OpenToStream(&stream, 100, 33, kRate, 2, 16), 0);
    auto a = MakeSound(&server, s.a), b = MakeSound(&server, s.b);
    uint32_t at = 0;
    for (const Step& step : s.steps) {
        const uint32_t sample = (step.ms + 33) * kRate / 1000;
        // The difference is unsigned, so a step earlier than the one before it would wrap to a
        // huge count. The same holds for totalMs, which must not end before the last step's
        // sample.
        server.MixToStream(sample - at);
        at = sample;
        Apply(step, a.get(), b.get());
    }
    server.MixToStream(s.totalMs * kRate / 1000 - at);
    // Read while the server is still open, so nothing that closing puts out gets into the expected
    // bytes.
    std::vector<uint8_t> out(stream.GetLength());
    stream.Read(out.data(), uint32_t(out.size()));
    return out;
}

// Plays the scenario against the clock and returns what the null device captured. With
// withholdDone the device does not report finished buffers, and the server has to find out by
// itself; doneMode receives the way it settled on.
std::vector<uint8_t> PlayOnNullDevice(const Scenario& s, bool withholdDone,
                                      int32_t* doneMode) {
    plat::nullsound::Reset();
    plat::nullsound::WithholdDone(withholdDone);
    plat::UseVirtualClock(true, 5000);
    std::vector<uint8_t> captured;
    {
        EWaveMixingServer server;
        EXPECT_EQ(server.Open(100, 33, kRate, 2, 16), 0);
        auto a = MakeSound(&server, s.a), b = MakeSound(&server, s.b);
        // The mixer thread and the device's writer.
        plat::WaitForClockIdle(2);
        size_t next = 0;
        // The steps due at a millisecond are applied before the clock leaves it, while both
        // threads are idle. Each is matched by equality, so a step out of order would never come
        // due and would hold up those behind it.
        for (uint32_t ms = 0; ms < s.totalMs; ms++) {
            while (next < s.steps.size() && s.steps[next].ms == ms) Apply(s.steps[next++], a.get(), b.get());
            plat::AdvanceVirtualClock(1);
            // Without this wait the clock could run ahead of the threads, and the samples at which
            // events take effect would vary from run to run.
            plat::WaitForClockIdle(2);
        }
        // Taken before the sounds and the server are closed, so their end is not part of the
        // comparison.
        captured = plat::nullsound::TakeCaptured();
        *doneMode = server.GetDoneMode();
        // Close waits for the mix buffers; in polling mode only the timer
        // brings them back, so the clock keeps moving meanwhile.
        std::atomic<bool> closed{false};
        // Starts before the sounds are released and stops only after Close has returned. It must
        // be joined before the block ends, as it uses closed by reference and a running
        // std::thread may not be destroyed.
        std::thread ticker([&] {
            while (!closed) {
                plat::AdvanceVirtualClock(1);
                std::this_thread::yield();
            }
        });
        a.reset();
        b.reset();
        server.Close();
        closed = true;
        ticker.join();
    }
    plat::UseVirtualClock(false);
    plat::nullsound::Reset();
    return captured;
}

// Sound a is halved while it is paused, and the stop of b at 700 ms comes after b has run out,
// about 375 ms after its start. Both must succeed and sound alike on either path.
TEST(MixingServerTest, TheWaveDeviceHearsWhatTheStreamGets) {
    Scenario s;
    s.steps = {{10, Step::kPlayA},   {40, Step::kPlayB},    {200, Step::kPauseA},
               {330, Step::kHalveA}, {400, Step::kRestartA}, {700, Step::kStopB}};
    s.totalMs = 4 * 512;
    const std::vector<uint8_t> expected = PlayIntoStream(s);
    // Four buffers of 4096 frames with 4 bytes each, 65536 bytes, matching the 2048 ms of the
    // scenario.
    ASSERT_EQ(expected.size(), size_t(4 * kBuffer * 4));
    int32_t doneMode = 0;
    const std::vector<uint8_t> heard = PlayOnNullDevice(s, false, &doneMode);
    EXPECT_EQ(doneMode, 1);
    ASSERT_GE(heard.size(), expected.size());
    // The device may have captured more than the scenario, so only the length of the expected
    // bytes is compared.
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), heard.begin()));
}

// The same kind of comparison with a device that never reports its buffers done. A mode of -1
// shows that the server has gone over to polling.
TEST(MixingServerTest, WithoutDoneNotificationsTheTimerPollsTheBuffers) {
    Scenario s;
    s.steps = {{0, Step::kPlayA}, {20, Step::kPlayB}, {100, Step::kPauseA},
               {180, Step::kRestartA}, {300, Step::kHalveA}};
    s.totalMs = 4 * 512;
    const std::vector<uint8_t> expected = PlayIntoStream(s);
    int32_t doneMode = 0;
    const std::vector<uint8_t> heard = PlayOnNullDevice(s, true, &doneMode);
    EXPECT_EQ(doneMode, -1);
    // The device ran dry once while the server found out; what it played
    // is the same sound.
    ASSERT_GE(heard.size(), 3 * kBuffer * 4);
    // Here the heard bytes may be fewer, at least three buffers out of four, so the comparison
    // runs over their length.
    EXPECT_TRUE(std::equal(heard.begin(), heard.end(), expected.begin()));
}

TEST(MixingServerTest, WithoutADevicePositionsFollowTheClock) {
    plat::UseVirtualClock(true, 0);
    EWaveMixingServer server;
    ASSERT_EQ(server.OpenWithoutDevice(100, 33, kRate, 2, 16), 0);
    // Only the server's own thread has to go idle, as there is no device writer here.
    plat::WaitForClockIdle(1);
    auto sound = MakeSound(&server, Constant(2 * 4000, 2));  // 500 ms
    plat::Handle ended = plat::CreateEvent(true, false);
    ASSERT_EQ(sound->Play(false, ended), 0);
    for (int i = 0; i < 10; i++) {
        plat::AdvanceVirtualClock(30);
        plat::WaitForClockIdle(1);
    }
    // Ten steps of 30 ms make 300 ms, or 2400 samples.
    EXPECT_EQ(server.GetPosition(sound.get()), 300u * kRate / 1000);
    // Allows up to 600 ms more for a sound with 200 ms left, and stops at the first step that
    // finds the event set. The check after the loop waits on it again, so the event has to stay
    // set after a successful wait.
    for (int i = 0; i < 20 && plat::WaitForSingleObject(ended, 0) != plat::kWaitObject0; i++) {
        plat::AdvanceVirtualClock(30);
        plat::WaitForClockIdle(1);
    }
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
    sound.reset();
    server.Close();
    plat::CloseHandle(ended);
    plat::UseVirtualClock(false);
}

// Separate-buffer output on the null device: the server's thread, the
// software mixer's and the device's writer.
class SoundBufferServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::nullsound::Reset();
        plat::UseVirtualClock(true, 0);
        ASSERT_EQ(server_.OpenDirectSound(100, 33, kRate, 2, 16), 0);
        plat::WaitForClockIdle(3);
    }
    void TearDown() override {
        server_.Close();
        plat::UseVirtualClock(false);
        plat::nullsound::Reset();
    }
    // Moves in single milliseconds and lets all three threads finish each one, so that none sees
    // time jump past its work.
    void Advance(uint32_t ms) {
        for (uint32_t i = 0; i < ms; i++) {
            plat::AdvanceVirtualClock(1);
            plat::WaitForClockIdle(3);
        }
    }
    // Left and right sides of what the device played.
    std::vector<int16_t> Heard() { return Samples16(plat::nullsound::TakeCaptured()); }
    EWaveMixingServer server_;
};

// The louder side sets the buffer's volume and the balance of the two sets its pan, both in
// hundredths of a decibel. Full left and silent right give volume 0 and pan -10000.
TEST_F(SoundBufferServerTest, VolumeAndPanReachTheOutput) {
    auto sound = MakeSound(&server_, Constant(2 * 8000, 16000));
    ASSERT_EQ(sound->SetVolume(1.0f, 0.0f), 0);
    ASSERT_EQ(sound->Play(false, nullptr), 0);
    ASSERT_NE(sound->m_channel->m_soundBuffer, nullptr);
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetVolume(), 0);
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetPan(), -10000);
    Advance(50);
    std::vector<int16_t> heard = Heard();
    // 50 ms are 400 frames of two values. Frame 160, looked at below, lies 20 ms in.
    ASSERT_EQ(heard.size(), 2u * 400);
    EXPECT_EQ(heard[0], 0);             // the two blocks made before the first play
    EXPECT_EQ(heard[2 * 160], 16000);   // left at full
    EXPECT_EQ(heard[2 * 160 + 1], 0);   // right panned away

    ASSERT_EQ(sound->SetVolume(0.5f, 0.5f), 0);
    // Half the amplitude is 20 * log10(0.5) = -6.02 dB, and equal sides leave the pan at 0.
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetVolume(), -602);
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetPan(), 0);
    Advance(30);
    heard = Heard();
    // -602 is a rounded value and gives about 8000.5 for 16000, hence the tolerance of 1.
    EXPECT_NEAR(heard[heard.size() - 2], 8000, 1);
    EXPECT_NEAR(heard[heard.size() - 1], 8000, 1);

    ASSERT_EQ(sound->SetVolume(0.0f, 1.0f), 0);
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetPan(), 10000);
    // With both sides silent there is no balance to express, so the volume goes to its lowest
    // value and the pan returns to the middle.
    ASSERT_EQ(sound->SetVolume(0.0f, 0.0f), 0);
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetVolume(), -10000);
    EXPECT_EQ(sound->m_channel->m_soundBuffer->GetPan(), 0);
}

// Pauses a 250 ms ramp after 73 ms, holds it for 61 ms and lets it run out. The position must not
// move during the pause, and what is heard must be the whole ramp in order.
TEST_F(SoundBufferServerTest, PauseAndRestartContinueAtTheCursor) {
    const std::vector<int16_t> ramp = StereoRamp(2000, 2, 2);
    auto sound = MakeSound(&server_, ramp);
    plat::Handle ended = plat::CreateEvent(true, false);
    ASSERT_EQ(sound->Play(false, ended), 0);
    Advance(73);
    ASSERT_EQ(sound->Pause(), 0);
    const uint64_t held = server_.GetPosition(sound.get());
    Advance(61);
    EXPECT_EQ(server_.GetPosition(sound.get()), held);
    ASSERT_EQ(sound->Restart(), 0);
    Advance(2 * 512 + 600);
    std::vector<int16_t> left;
    const std::vector<int16_t> heard = Heard();
    // The ramp's left side starts at 2 and rises, so it holds no zero, and dropping zeros removes
    // only the silence before, between and after.
    for (size_t i = 0; i < heard.size(); i += 2)
        if (heard[i] != 0) left.push_back(heard[i]);
    std::vector<int16_t> expected;
    for (size_t i = 0; i < ramp.size(); i += 2) expected.push_back(ramp[i]);
    EXPECT_EQ(left, expected);
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
    EXPECT_EQ(server_.GetChannelCount(), 0u);
    plat::CloseHandle(ended);
}

// The null device is told to refuse one open. The server must report that and stay closed, and the
// last Reset keeps the setting from reaching later tests.
TEST(MixingServerTest, SeparateBuffersNeedAnOutput) {
    plat::nullsound::Reset();
    plat::nullsound::RefuseOpens(1);
    EWaveMixingServer server;
    EXPECT_STREQ(AxoErrorText(server.OpenDirectSound(200, 33, 44100, 2, 16)),
                 plat::testing::Sjis("DirectSound の生成に失敗しました。").c_str());
    EXPECT_FALSE(server.IsOpen());
    plat::nullsound::Reset();
}

TEST(MixingServerTest, BufferSizesRoundUpToWholeBlocksOf4096) {
    struct Case {
        uint32_t ms, rate, samples;
    } cases[] = {{500, 44100, 24576}, {200, 44100, 12288}, {93, 44100, 8192}, {100, 8000, 4096}};
    for (const Case& c : cases) {
        EStreamBuffer stream;
        EWaveMixingServer server;
        ASSERT_EQ(server.OpenToStream(&stream, c.ms, 33, c.rate, 2, 16), 0);
        EXPECT_EQ(server.GetBufferSamples(), c.samples) << c.ms;
    }
}

// Three channels and 24 bits are each turned down with a text of their own, and the open count of
// 0 shows that the format is checked before the device is tried.
TEST(MixingServerTest, RefusedFormatsNeverReachADevice) {
    plat::nullsound::Reset();
    EWaveMixingServer server;
    EXPECT_STREQ(AxoErrorText(server.Open(500, 33, 44100, 3, 16)),
                 plat::testing::Sjis("無効なチャネル数を指定しています。").c_str());
    EXPECT_STREQ(AxoErrorText(server.Open(500, 33, 44100, 2, 24)),
                 plat::testing::Sjis("無効なビット分解能を指定しています。").c_str());
    EXPECT_EQ(plat::nullsound::OpenCount(), 0u);
    EXPECT_FALSE(server.IsOpen());
}

}  // namespace
