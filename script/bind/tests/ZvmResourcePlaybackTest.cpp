#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/audio/TUKSoundStream.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/sound/EWaveMixingServer.h"
#include "script/bind/ZvmResource.h"
#include "script/bind/tests/BindTestSupport.h"
#include "script/runtime/ZvmRuntime.h"
#include "script/runtime/tests/RuntimeTestSupport.h"

using bind_test::Bytes;

namespace {

// A mono sound of 4000 samples, with a "rewind-point" tag when one is given.
Bytes Sound(int32_t rewindPoint = -1) {
    const uint32_t samples = 4000;
    OZASoundInfo info = tuk_test::LosslessInfo(1, 16);
    info.totalSamples = samples;
    std::vector<int16_t> pcm(samples, 100);
    tuk_test::SoundFileBuilder builder(info);
    if (rewindPoint >= 0) builder.SetRewindPoint(rewindPoint);
    builder.AddSoundRecords(tuk_test::EncodeRecords(info, pcm.data(), samples, 8192));
    return builder.Build();
}

// A MIDI file of one note.
Bytes MidiFile() {
    return Bytes{'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0x60, 'M', 'T', 'r', 'k', 0, 0, 0, 12,
                 0, 0x90, 0x3C, 0x40, 0x60, 0x80, 0x3C, 0x40, 0, 0xFF, 0x2F, 0};
}

// The stored play state as the saved record holds it.
struct PlayState {
    int32_t rewind;
    uint32_t loop;
};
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
    void OpenMixer() {
        mixer = zvmOpenSharedSound(500, 33, 44100, 2, 16);
        ASSERT_NE(mixer, nullptr);
        zvmSetSharedMixer(mixer);
    }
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
    EXPECT_EQ(sound.Play(false, 0, 1), 1);
    EXPECT_EQ(sound.GetVolumeGroup(), -1);
    EXPECT_EQ(sound.GetPlayingPosition(), 0);
    ASSERT_EQ(song.Play(false, 0, 3), 0);
    EXPECT_EQ(song.GetVolumeGroup(), 3);
    EXPECT_NE(zvmGetPlayingResources()->Find(&song), -1);
    EXPECT_EQ(song.Stop(), 0);
    EXPECT_EQ(song.GetVolumeGroup(), -1);
    EXPECT_EQ(zvmGetPlayingResources()->Find(&song), -1);
    ZvmResource empty;
    EXPECT_EQ(empty.Play(false, 0, 0), 1);
    EXPECT_EQ(empty.Stop(), 1);
}

TEST_F(ZvmResourcePlaybackMixerTest, TheRewindArgumentChoosesTheLoop) {
    OpenMixer();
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
        ASSERT_EQ(r.Play(false, c.rewind, c.group), 0) << c.rewind;
        if (c.loop) {
            EXPECT_TRUE(r.IsPlaying());
            EXPECT_EQ(r.GetVolumeGroup(), c.group);
        }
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
    ASSERT_EQ(a.Play(false, 0, 2), 0);
    ASSERT_EQ(b.Play(false, 0, 2), 0);
    ASSERT_EQ(other.Play(false, 0, 0), 0);
    ASSERT_EQ(ZvmResource::SetTotalVolume(2, 0.5f), 0);
    EXPECT_FLOAT_EQ(Left(a), 0.4f);
    EXPECT_FLOAT_EQ(Left(b), 0.5f);
    EXPECT_FLOAT_EQ(Left(other), 1.0f);
    ASSERT_EQ(later.Play(false, 0, 2), 0);
    EXPECT_FLOAT_EQ(Left(later), 0.5f);
    EXPECT_EQ(ZvmResource::GetTotalVolume(2), 0.5f);
    EXPECT_EQ(ZvmResource::SetTotalVolume(7, 0.3f), 1);
    EXPECT_EQ(ZvmResource::GetTotalVolume(7), 1.0f);
    // Stopped, a Resource only keeps its pair.
    a.Stop();
    a.SetVolume(0.2f, 0.2f);
    EXPECT_FLOAT_EQ(Left(a), 0.4f);
    ASSERT_EQ(ZvmResource::SetTotalVolume(2, 1.0f), 0);
    for (ZvmResource* r : {&b, &other, &later}) r->Stop();
}

}  // namespace
