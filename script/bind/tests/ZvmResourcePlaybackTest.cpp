/*
 * Tests how a resource plays, loops, mixes its volume, resumes from a saved record and follows a
 * volume envelope. The mixer tests publish a shared mixer first, because sounds need one to play
 * while songs do not. The resume tests use a mixer that writes to a stream, so that positions
 * depend only on what the test mixes. The envelope tests run a background thread against a virtual
 * clock: they wait for the first point, advance the clock, then wait for the effect. Saved state
 * is checked by reading little-endian fields at fixed offsets in the serialized record.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/audio/TUKSoundStream.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/sound/EWaveMixingServer.h"
#include "platform/Time.h"
#include "script/bind/ZvmResource.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/bind/tests/ResourceTestSupport.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

using bind_test::Bytes;

namespace {

using resource_test::MidiFile;

// A sound of 4000 samples, with a "rewind-point" tag when one is given.
Bytes Sound(int32_t rewindPoint = -1) {
    return resource_test::TukSound(4000, 0, rewindPoint);
}

// The stored play state as the saved record holds it.
struct PlayState {
    int32_t rewind;
    uint32_t loop;
};
// Saves the resource into memory and picks two fields out of the record: the rewind argument at
// byte 12 and the loop flag at byte 24. Each byte is widened to uint32_t before its shift, so a
// high byte shifted by 24 cannot overflow a signed int. The cast to int32_t then brings back
// negative arguments such as -2.
PlayState State(ZvmResource& r) {
    EMemoryFile file;
    file.Create(0);
    r.Serialize(&file, nullptr);
    const Bytes b = bind_test::ReadAll(&file);
    auto at = [&](size_t i) {
        return uint32_t(b[i]) | uint32_t(b[i + 1]) << 8 | uint32_t(b[i + 2]) << 16 |
               uint32_t(b[i + 3]) << 24;
    };
    return {static_cast<int32_t>(at(12)), at(24)};
}

TEST(ZvmResourcePlaybackTest, TheRewindPointReader) {
    // The reader skips a leading space, takes an optional sign and stops at the first character
    // that is not a digit, so "3-4" gives 3 and "1 2" gives 1 2 cut to its first number only where
    // the text allows it. Text without digits gives INT_MIN, which keeps it apart from a real 0.
    const struct {
        const char16_t* text;
        int32_t value;
    } cases[] = {
        {u" 44100", 44100}, {u"-5", -5}, {u"12ab", 12},   {u"1 2", 12},
        {u"x", INT_MIN},    {u"+7", 7},  {u"-", INT_MIN}, {u"3-4", 3},
    };
    for (const auto& c : cases) EXPECT_EQ(ZvmResource::ReadRewindPoint(c.text), c.value);
}

class ZvmResourcePlaybackMixerTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        context.files[u"plain.tuk"] = Sound();
        context.files[u"tagged.tuk"] = Sound(1000);
        context.files[u"m.mid"] = MidiFile();
    }
    // Kept out of SetUp because some tests check behaviour without a mixer first; the master
    // volume test opens it halfway through.
    void OpenMixer() {
        mixer = zvmOpenSharedSound(500, 33, 44100, 2, 16);
        ASSERT_NE(mixer, nullptr);
        zvmSetSharedMixer(mixer);
    }
    // Reads the volume from the sound object itself, where the group factor is already applied: a
    // resource set to 0.8 in a group with factor 0.5 reads 0.4 here.
    static float Left(ZvmResource& r) {
        float left = 0, right = 0;
        CheckedCast<EWaveSound>(r.GetContent())->GetVolume(&left, &right);
        return left;
    }
    bind_test::MemoryContext context;
    EWaveMixingServer* mixer = nullptr;
};

TEST_F(ZvmResourcePlaybackMixerTest, WithoutAMixerSoundsDoNotPlayAndSongsDo) {
    ZvmResource sound, song;
    ASSERT_EQ(sound.LoadSound(u"plain.tuk", -1, &context), 0);
    ASSERT_EQ(song.LoadMidi(u"m.mid", &context), 0);
    // A refused Play must leave no trace, so the group stays -1 and the position 0.
    EXPECT_EQ(sound.Play(0, 1), 1);
    EXPECT_EQ(sound.GetVolumeGroup(), -1);
    EXPECT_EQ(sound.GetPlayingPosition(), 0);
    ASSERT_EQ(song.Play(0, 3), 0);
    EXPECT_EQ(song.GetVolumeGroup(), 3);
    // A playing song is entered in the global list of playing resources. Stop has to take it out
    // again and reset the group to -1.
    EXPECT_NE(zvmGetPlayingResources()->Find(&song), -1);
    EXPECT_EQ(song.Stop(), 0);
    EXPECT_EQ(song.GetVolumeGroup(), -1);
    EXPECT_EQ(zvmGetPlayingResources()->Find(&song), -1);
    ZvmResource empty;
    EXPECT_EQ(empty.Play(0, 0), 1);
    EXPECT_EQ(empty.Stop(), 1);
}

TEST_F(ZvmResourcePlaybackMixerTest, TheRewindArgumentChoosesTheLoop) {
    OpenMixer();
    // With -1 the file decides: the tagged sound loops and the plain one plays once. With -2 even
    // the tagged sound plays once. From 0 upwards the argument itself is the rewind point, so the
    // plain sound loops as well.
    const struct {
        const char16_t* file;
        int32_t rewind, group;
        uint32_t loop;
    } cases[] = {
        {u"tagged.tuk", -1, 0, 1}, {u"plain.tuk", -1, 0, 0},  {u"tagged.tuk", -2, 0, 0},
        {u"plain.tuk", 0, 0, 1},   {u"plain.tuk", 500, 1, 1},
    };
    for (const auto& c : cases) {
        ZvmResource r;
        ASSERT_EQ(r.LoadSound(c.file, -1, &context), 0);
        ASSERT_EQ(r.Play(c.rewind, c.group), 0) << c.rewind;
        // Only looping rows are checked for playing, since a sound of 4000 samples that plays once
        // may already have run out by this point.
        if (c.loop) {
            EXPECT_TRUE(r.IsPlaying());
            EXPECT_EQ(r.GetVolumeGroup(), c.group);
        }
        // The record keeps the argument as it was given, so a -1 is stored as -1 and not as the
        // tag's 1000.
        const PlayState s = State(r);
        EXPECT_EQ(s.rewind, c.rewind);
        EXPECT_EQ(s.loop, c.loop) << c.rewind;
        EXPECT_EQ(r.Stop(), 0);
        EXPECT_FALSE(r.IsPlaying());
    }
}

TEST_F(ZvmResourcePlaybackMixerTest, AGroupFactorReachesItsGroupOnly) {
    OpenMixer();
    ZvmResource a, b, other, later;
    for (ZvmResource* r : {&a, &b, &other, &later})
        ASSERT_EQ(r->LoadSound(u"plain.tuk", -1, &context), 0);
    a.SetVolume(0.8f, 0.8f);
    ASSERT_EQ(a.Play(0, 2), 0);
    ASSERT_EQ(b.Play(0, 2), 0);
    ASSERT_EQ(other.Play(0, 0), 0);
    // The factor multiplies each resource's own volume in group 2: a becomes 0.8 * 0.5 = 0.4 and b
    // becomes 1.0 * 0.5 = 0.5. The sound in group 0 keeps 1.0.
    ASSERT_EQ(ZvmResource::SetTotalVolume(2, 0.5f), 0);
    EXPECT_FLOAT_EQ(Left(a), 0.4f);
    EXPECT_FLOAT_EQ(Left(b), 0.5f);
    EXPECT_FLOAT_EQ(Left(other), 1.0f);
    // A sound that joins the group after the factor was set must pick it up on Play.
    ASSERT_EQ(later.Play(0, 2), 0);
    EXPECT_FLOAT_EQ(Left(later), 0.5f);
    EXPECT_EQ(ZvmResource::GetTotalVolume(2), 0.5f);
    EXPECT_EQ(ZvmResource::SetTotalVolume(7, 0.3f), 1);
    EXPECT_EQ(ZvmResource::GetTotalVolume(7), 1.0f);
    // Stopped, a Resource only keeps its pair.
    a.Stop();
    a.SetVolume(0.2f, 0.2f);
    // The sound still holds 0.4 from before the stop; had the new pair reached it, this would read
    // 0.2 * 0.5 = 0.1.
    EXPECT_FLOAT_EQ(Left(a), 0.4f);
    // Group factors belong to the class and outlive these resources, so the factor goes back to
    // 1.0 for the tests that follow.
    ASSERT_EQ(ZvmResource::SetTotalVolume(2, 1.0f), 0);
    for (ZvmResource* r : {&b, &other, &later}) r->Stop();
}

TEST_F(ZvmResourcePlaybackMixerTest, TheMasterVolumeIsTheMixers) {
    EXPECT_EQ(ZvmResource::GetTotalVolume(ZvmResource::kMasterGroup), 1.0f);  // no mixer
    EXPECT_EQ(ZvmResource::SetTotalVolume(ZvmResource::kMasterGroup, 0.5f), 1);
    OpenMixer();
    ASSERT_EQ(ZvmResource::SetTotalVolume(ZvmResource::kMasterGroup, 0.5f), 0);
    // A value between the ends comes back from the mixer only approximately, while 0.0 and 1.0
    // below must come back exactly.
    EXPECT_NEAR(ZvmResource::GetTotalVolume(ZvmResource::kMasterGroup), 0.5f, 1e-4f);
    ASSERT_EQ(ZvmResource::SetTotalVolume(ZvmResource::kMasterGroup, 0.0f), 0);
    EXPECT_EQ(ZvmResource::GetTotalVolume(ZvmResource::kMasterGroup), 0.0f);
    ASSERT_EQ(ZvmResource::SetTotalVolume(ZvmResource::kMasterGroup, 1.0f), 0);
    EXPECT_EQ(ZvmResource::GetTotalVolume(ZvmResource::kMasterGroup), 1.0f);
}

// A mixer that plays into a stream: positions move only as the test mixes.
class ZvmResourceResumeTest : public ZvmResourcePlaybackMixerTest {
protected:
    void SetUp() override {
        ZvmResourcePlaybackMixerTest::SetUp();
        ASSERT_EQ(streamMixer.OpenToStream(&output, 100, 33, 44100, 2, 16), 0);
        zvmSetSharedMixer(&streamMixer);
    }
    void TearDown() override {
        // The mixer is withdrawn before it is closed, so the shared pointer never refers to a
        // closed mixer while the base class tears down.
        zvmSetSharedMixer(nullptr);
        streamMixer.Close();
        ZvmResourcePlaybackMixerTest::TearDown();
    }
    EStreamBuffer output;
    EWaveMixingServer streamMixer;
};

TEST_F(ZvmResourceResumeTest, AOneShotSoundSavedMidPlayGoesOnWhereItWas) {
    ZvmResource sound;
    ASSERT_EQ(sound.LoadSound(u"plain.tuk", -1, &context), 0);
    ASSERT_EQ(sound.Play(-1, 1), 0);
    // Moves the sound on by a part of its length. The two bounds below make sure that it has
    // started and has not reached its end at 4000, otherwise there would be no middle position to
    // save.
    ASSERT_EQ(streamMixer.MixToStream(1000), 0);
    auto* stream = CheckedCast<TUKSoundStream>(sound.GetContent());
    ASSERT_NE(stream, nullptr);
    const uint32_t heard = stream->GetPlayPosition();
    ASSERT_GT(heard, 0u);
    ASSERT_LT(heard, 4000u);

    EMemoryFile file;
    file.Create(0);
    // Saved while still playing, since the record has to capture the current position; Stop
    // follows only after the record has been read.
    ASSERT_EQ(sound.Serialize(&file, &context), 0);
    const Bytes record = bind_test::ReadAll(&file);
    auto at = [&](size_t i) {
        return uint32_t(record[i]) | uint32_t(record[i + 1]) << 8 |
               uint32_t(record[i + 2]) << 16 | uint32_t(record[i + 3]) << 24;
    };
    EXPECT_EQ(static_cast<int32_t>(at(4)), 1);  // the volume group
    EXPECT_EQ(at(16), heard);                    // the start position
    EXPECT_EQ(at(24), 0u);                       // no loop
    sound.Stop();

    // The file position is at the end after writing and has to go back to the start. Playback is
    // checked only once both Deserialize and RestoreReferences have run.
    file.Seek(0, kAxoSeekBegin);
    ZvmResource loaded;
    ASSERT_EQ(loaded.Deserialize(&file, &context), 0);
    ASSERT_EQ(loaded.RestoreReferences(&context), 0);
    EXPECT_TRUE(loaded.IsPlaying());
    EXPECT_EQ(loaded.GetVolumeGroup(), 1);
    auto* resumed = CheckedCast<TUKSoundStream>(loaded.GetContent());
    ASSERT_NE(resumed, nullptr);
    EXPECT_EQ(resumed->GetPlayPosition(), heard);
    EXPECT_FALSE(resumed->IsLooping());
    loaded.Stop();
}

TEST_F(ZvmResourceResumeTest, ALoopingSoundKeepsItsStart) {
    ZvmResource sound;
    ASSERT_EQ(sound.LoadSound(u"tagged.tuk", -1, &context), 0);
    ASSERT_EQ(sound.Play(-1, 0), 0);
    // The sound has moved on by the time it is saved, so a start of 0 in the record shows that a
    // looping sound does not store its current position, unlike the one that plays once.
    ASSERT_EQ(streamMixer.MixToStream(1000), 0);
    EMemoryFile file;
    file.Create(0);
    ASSERT_EQ(sound.Serialize(&file, &context), 0);
    const Bytes record = bind_test::ReadAll(&file);
    EXPECT_EQ(record[16], 0);  // the start position stays 0
    EXPECT_EQ(record[24], 1);  // the loop flag
    sound.Stop();
}

// Envelopes on a song that does not play: the pair is only stored, so it
// shows each step. The envelope's timer runs on the virtual clock.
class ZvmResourceEnvelopeTest : public zvm_test::RuntimeTest {
protected:
    void SetUp() override {
        RuntimeTest::SetUp();
        // Set before any envelope starts, so that the whole envelope is timed by the virtual
        // clock.
        plat::UseVirtualClock(true, 1000);
        context.files[u"m.mid"] = MidiFile();
        ASSERT_EQ(song.LoadMidi(u"m.mid", &context), 0);
    }
    void TearDown() override {
        // The envelope's thread uses the virtual clock and the song, so it is ended before the
        // clock is switched back and the song is destroyed.
        song.CancelVolumeEnvelope();
        plat::UseVirtualClock(false);
        RuntimeTest::TearDown();
    }
    std::pair<float, float> Volume() {
        float l = 0, r = 0;
        song.GetVolume(&l, &r);
        return {l, r};
    }
    // Until the envelope's thread has got there (it answers on its own
    // time, not the test's clock).
    static bool Eventually(const std::function<bool()>& done) {
        for (int i = 0; i < 20000; i++) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return done();
    }
    bind_test::MemoryContext context;
    ZvmResource song;
};

TEST_F(ZvmResourceEnvelopeTest, FourPointsStartAtTheFirstAndEndExactlyOnTheLast) {
    // The array holds left and right pairs: the first point is (0, 0) and the fourth is (0.5,
    // 0.25). Both are exact in binary, so the end can be compared without tolerance.
    const float points[] = {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.25f};
    ASSERT_EQ(song.SetVolumeEnvelope(points, 4, 1000), 0);
    EXPECT_TRUE(song.IsPendingEnvelope());
    // A resource starts at 1.0 on both sides, so seeing (0, 0) proves that the thread has taken
    // its first step. Advancing the clock before that could let the time pass before the envelope
    // has begun.
    ASSERT_TRUE(Eventually([&] { return Volume() == std::make_pair(0.0f, 0.0f); }));
    plat::AdvanceVirtualClock(1000);
    ASSERT_TRUE(Eventually([&] { return !song.IsPendingEnvelope(); }));
    EXPECT_EQ(Volume(), std::make_pair(0.5f, 0.25f));
}

TEST_F(ZvmResourceEnvelopeTest, SevenPointsPassTheMiddlePointHalfway) {
    // The fourth of the seven points is (0.3, 0.9), due after 500 of 1000. Its two sides differ
    // widely, so a mix-up of left and right would show.
    const float points[] = {0.0f, 0.0f, 0.1f, 0.1f, 0.2f, 0.2f,  0.3f,
                            0.9f, 0.4f, 0.4f, 0.5f, 0.5f, 0.75f, 0.125f};
    ASSERT_EQ(song.SetVolumeEnvelope(points, 7, 1000), 0);
    ASSERT_TRUE(Eventually([&] { return Volume() == std::make_pair(0.0f, 0.0f); }));
    plat::AdvanceVirtualClock(500);
    // The virtual clock stands still between advances, so once the volume has left 0 it stays at
    // the middle point while both sides are read.
    ASSERT_TRUE(Eventually([&] { return Volume().first != 0.0f; }));
    EXPECT_FLOAT_EQ(Volume().first, 0.3f);
    EXPECT_FLOAT_EQ(Volume().second, 0.9f);
    EXPECT_TRUE(song.IsPendingEnvelope());
    plat::AdvanceVirtualClock(500);
    ASSERT_TRUE(Eventually([&] { return !song.IsPendingEnvelope(); }));
    EXPECT_EQ(Volume(), std::make_pair(0.75f, 0.125f));
}

TEST_F(ZvmResourceEnvelopeTest, ASaveOrACancelEndsARunningEnvelope) {
    const float points[] = {0.0f, 0.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.5f, 0.25f};
    ASSERT_EQ(song.SetVolumeEnvelope(points, 4, 1000), 0);
    ASSERT_TRUE(Eventually([&] { return Volume() == std::make_pair(0.0f, 0.0f); }));
    EMemoryFile file;
    file.Create(0);
    // The clock has not moved since the start, so the last point in the record can come only from
    // the save, which ends the envelope and takes its final volume. The pair lies at bytes 28 to
    // 35 as two floats.
    ASSERT_EQ(song.Serialize(&file, nullptr), 0);
    EXPECT_FALSE(song.IsPendingEnvelope());
    const Bytes record = bind_test::ReadAll(&file);
    float saved[2];
    std::memcpy(saved, record.data() + 28, 8);
    EXPECT_EQ(saved[0], 0.5f);
    EXPECT_EQ(saved[1], 0.25f);

    ASSERT_EQ(song.SetVolumeEnvelope(points, 4, 1000), 0);
    // The save left the pair at (0.5, 0.25), so (0, 0) shows that the second envelope is under
    // way.
    ASSERT_TRUE(Eventually([&] { return Volume() == std::make_pair(0.0f, 0.0f); }));
    EXPECT_EQ(song.CancelVolumeEnvelope(), 0);
    EXPECT_FALSE(song.IsPendingEnvelope());
    // Cancelling, unlike saving, leaves the volume where the envelope had brought it and does not
    // jump to the last point.
    EXPECT_EQ(Volume(), std::make_pair(0.0f, 0.0f));
}

}  // namespace
