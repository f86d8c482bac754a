// TUK sounds played through a mixing server that mixes into a stream, so
// that what is heard can be compared byte for byte.
#include "media/audio/TUKSoundStream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/AxoError.h"
#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/audio/testing/TUKTestSupport.h"
#include "media/sound/EWaveMixingServer.h"

namespace {

using tuk_test::Bytes;

// Plays TUK sounds into a memory stream and compares what was mixed with the PCM the sounds were
// made from. Pcm makes the samples, SoundFile encodes them losslessly into the bytes of a sound
// file, and the fixture's Sound opens a playable sound over those bytes. A test starts the play,
// calls Mix to move it on by a number of frames, then looks at the bytes heard, the end event and
// the playing state. Tests that play several times call Reopen before each play, since server and
// stream belong to the fixture.
constexpr uint32_t kRate = 8000;
constexpr uint32_t kFrames = 10000;

// Interleaved stereo. The left sample is the frame number plus 1, up to 10000, so no two frames
// are alike and none is silent: a lost, repeated or shifted frame shows up in the byte comparison.
std::vector<int16_t> Pcm(uint32_t frames) {
    std::vector<int16_t> s(size_t{frames} * 2);
    for (uint32_t i = 0; i < frames; i++) {
        s[2 * i] = static_cast<int16_t>(1 + i);
        s[2 * i + 1] = static_cast<int16_t>(5000 * std::sin(i * 0.01));
    }
    return s;
}

// The records hold 2000 frames each, so kFrames makes five of them. breakThirdRecord cuts the data
// of frames 4000 to 5999 down to 4 bytes and needs a PCM of at least three records.
Bytes SoundFile(const std::vector<int16_t>& pcm, int32_t rewindPoint = -1,
                bool breakThirdRecord = false) {
    OZASoundInfo info = tuk_test::LosslessInfo(2, 16);
    info.samplesPerSecond = kRate;
    info.totalSamples = static_cast<uint32_t>(pcm.size() / 2);
    auto records = tuk_test::EncodeRecords(info, pcm.data(), info.totalSamples, 2000);
    if (breakThirdRecord) records[2].data.resize(4);
    tuk_test::SoundFileBuilder builder(info);
    builder.SetRewindPoint(rewindPoint);
    builder.AddSoundRecords(records);
    return builder.Build();
}

// The frames of the PCM from `from`, `count` of them, as bytes.
Bytes Frames(const std::vector<int16_t>& pcm, uint32_t from, uint32_t count) {
    // A frame is two 16-bit samples, 4 bytes. The range is not checked: from + count must stay
    // within the PCM.
    Bytes b(size_t{count} * 4);
    std::memcpy(b.data(), pcm.data() + size_t{from} * 2, b.size());
    return b;
}

class TUKSoundStreamTest : public testing::Test {
protected:
    void SetUp() override { Reopen(); }
    // A fresh server, so that nothing of an earlier play is still mixed.
    void Reopen() {
        // The server is closed before the stream it mixes into is emptied, and only then opened on
        // it again.
        server_.Close();
        stream_.Delete();
        ASSERT_EQ(server_.OpenToStream(&stream_, 100, 33, kRate, 2, 16), 0);
    }

    // A sound over its own copy of the file's bytes.
    std::unique_ptr<TUKSoundStream> Sound(const Bytes& bytes, uint32_t mode) {
        // File bytes and memory files are kept by the fixture, as the returned sound may read from
        // them for as long as it plays. Each is held by pointer, so its address stays the same
        // when a later call makes the vectors grow.
        files_.push_back(std::make_unique<Bytes>(bytes));
        memories_.push_back(std::make_unique<EMemoryFile>());
        memories_.back()->Attach(static_cast<const void*>(files_.back()->data()),
                                 static_cast<uint32_t>(bytes.size()));
        auto s = std::make_unique<TUKSoundStream>(&server_);
        EXPECT_EQ(s->Open(memories_.back().get(), mode), 0);
        return s;
    }
    // At least `frames` frames: the server emits whole buffers.
    Bytes Mix(uint32_t frames) {
        // Rounds up to whole buffers: with buffers of 800 samples, 10100 frames become 13 buffers,
        // or 10400 frames. The result can therefore be longer than asked for, and callers compare
        // only the part they know.
        const uint32_t b = server_.GetBufferSamples();
        server_.MixToStream((frames + b - 1) / b * b);
        Bytes bytes(stream_.GetLength());
        stream_.Read(bytes.data(), static_cast<uint32_t>(bytes.size()));
        return bytes;
    }

    // Members are destroyed from the last to the first: the server goes before the stream it
    // writes to, and the memory files before the bytes they are attached to.
    std::vector<std::unique_ptr<Bytes>> files_;
    std::vector<std::unique_ptr<EMemoryFile>> memories_;
    EStreamBuffer stream_;
    EWaveMixingServer server_;
};

TEST_F(TUKSoundStreamTest, EveryModeMixesTheSameBytes) {
    const auto pcm = Pcm(kFrames);
    const Bytes file = SoundFile(pcm);
    Bytes heard[3];
    for (uint32_t mode = 0; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        Reopen();
        auto sound = Sound(file, mode);
        EXPECT_EQ(sound->GetMode(), mode);
        EXPECT_EQ(sound->GetFormat()->samplesPerSec, kRate);
        EXPECT_EQ(sound->GetFormat()->blockAlign, 4u);
        plat::Handle ended = plat::CreateEvent(true, false);
        ASSERT_EQ(sound->Play(false, ended), 0);
        // The 4000 frames past the end give the last blocks time to come back, so that the end
        // event is set and silence follows the sound.
        heard[mode] = Mix(kFrames + 4000);
        // A timeout of 0 only polls: the event has to be set by the time Mix returns.
        EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
        EXPECT_FALSE(sound->IsPlaying());
        plat::CloseHandle(ended);
        // Stops here if too little was mixed, as the ranges below would run past the end of the
        // bytes.
        ASSERT_GE(heard[mode].size(), size_t{kFrames} * 4);
        EXPECT_TRUE(Bytes(heard[mode].begin(), heard[mode].begin() + kFrames * 4) ==
                    Frames(pcm, 0, kFrames));
        // Then silence.
        EXPECT_EQ(Bytes(heard[mode].begin() + kFrames * 4, heard[mode].end()),
                  Bytes(heard[mode].size() - kFrames * 4, 0));
    }
    EXPECT_EQ(heard[0], heard[1]);
    EXPECT_EQ(heard[1], heard[2]);
}

TEST_F(TUKSoundStreamTest, StaticSoundHoldsTheWholeDecodedSound) {
    const auto pcm = Pcm(kFrames);
    auto sound = Sound(SoundFile(pcm), 2);
    // 10000 frames of 4 bytes. The data is there after Open, without any play.
    ASSERT_EQ(sound->GetDataBytes(), 40000u);
    EXPECT_EQ(std::memcmp(sound->GetData(), pcm.data(), 40000), 0);
}

TEST_F(TUKSoundStreamTest, LoopsStartAtTheRewindPoint) {
    const auto pcm = Pcm(kFrames);
    struct Case {
        int32_t rewindItem;  // -1: no item
        uint32_t loopStart;
    };
    // Without a rewind item the loop goes back to frame 0. Only the streaming modes are run here.
    for (const Case& c : {Case{3000, 3000}, Case{-1, 0}})
        for (uint32_t mode : {0u, 1u}) {
            SCOPED_TRACE(testing::Message() << c.rewindItem << " mode " << mode);
            Reopen();
            auto sound = Sound(SoundFile(pcm, c.rewindItem), mode);
            EXPECT_EQ(sound->GetRewindPoint(), c.loopStart);
            ASSERT_EQ(sound->PlayEx(-1, true, nullptr, 33, 0), 0);
            // The first pass, two whole repeats and 500 frames of a third. From 3000 that is 10000
            // + 2 * 7000 + 500 = 24500 frames, so three joins between end and loop start are
            // heard.
            const uint32_t frames = kFrames + 2 * (kFrames - c.loopStart) + 500;
            const Bytes heard = Mix(frames);
            ASSERT_GE(heard.size(), size_t{frames} * 4);
            Bytes expected = Frames(pcm, 0, kFrames);
            // Three repeats are appended because the last 500 frames reach into the third; the
            // comparison below cuts off the rest.
            for (int pass = 0; pass < 3; pass++) {
                const Bytes again = Frames(pcm, c.loopStart, kFrames - c.loopStart);
                expected.insert(expected.end(), again.begin(), again.end());
            }
            EXPECT_TRUE(Bytes(heard.begin(), heard.begin() + frames * 4) ==
                        Bytes(expected.begin(), expected.begin() + frames * 4));
            // A looping sound has no end of its own, so it plays until Stop, after which no block
            // may still be counted as streamed.
            EXPECT_TRUE(sound->IsPlaying());
            EXPECT_EQ(sound->Stop(), 0);
            EXPECT_EQ(sound->GetStreamedBlockCount(), 0u);
        }
}

TEST_F(TUKSoundStreamTest, PlayStreamedStartsInsideARecord) {
    const auto pcm = Pcm(kFrames);
    for (uint32_t mode : {0u, 1u}) {
        Reopen();
        auto sound = Sound(SoundFile(pcm), mode);
        // Frame 5000 lies 1000 frames into the third record, which starts at 4000: the first half
        // of that record must be decoded but not heard.
        ASSERT_EQ(sound->PlayStreamed(5000, -1, false, 0), 0);
        const Bytes heard = Mix(kFrames);
        EXPECT_TRUE(Bytes(heard.begin(), heard.begin() + 5000 * 4) == Frames(pcm, 5000, 5000))
            << mode;
        // Only 5000 frames were left to play, so the other 5000 mixed give the sound time to end.
        EXPECT_FALSE(sound->IsPlaying());
    }
}

TEST_F(TUKSoundStreamTest, TheEndComesWhenTheLastCopyIsBack) {
    const auto pcm = Pcm(kFrames);
    auto sound = Sound(SoundFile(pcm), 1);
    plat::Handle ended = plat::CreateEvent(true, false);
    ASSERT_EQ(sound->Play(false, ended), 0);
    // Mix until every block has been handed out; copies are still at the
    // device, so nothing has ended.
    Mix(kFrames - 100);
    EXPECT_GT(sound->GetStreamedBlockCount(), 0u);
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitTimeout);
    EXPECT_TRUE(sound->IsPlaying());
    // The event must stay unset for as long as a block is still out, so it is polled before each
    // further step. The limit of 20 steps makes a block that never comes back fail the check below
    // instead of looping forever.
    for (int i = 0; i < 20 && sound->GetStreamedBlockCount() > 0; i++) {
        EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitTimeout);
        Mix(200);
    }
    EXPECT_EQ(sound->GetStreamedBlockCount(), 0u);
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
    EXPECT_FALSE(sound->IsPlaying());
    plat::CloseHandle(ended);
}

TEST_F(TUKSoundStreamTest, AttachSharesTheBytes) {
    const auto pcm = Pcm(kFrames);
    const Bytes file = SoundFile(pcm, 1000);
    for (uint32_t mode : {0u, 1u, 2u}) {
        SCOPED_TRACE(mode);
        Reopen();
        auto first = Sound(file, mode);
        // Declared after the first sound and so destroyed before it, which mode 2 needs, as the
        // decoded data belongs to the first.
        TUKSoundStream second(&server_);
        ASSERT_EQ(second.Attach(first.get()), 0);
        EXPECT_EQ(second.GetMode(), mode);
        if (mode == 2) {
            // The same pointer, not just equal bytes: the decoded data is shared, not copied.
            EXPECT_EQ(second.GetData(), first->GetData());
        }
        // A streaming sound may go first: the second keeps the bytes it
        // reads. (Decoded data shared in mode 2 stays the first's.)
        if (mode != 2) first.reset();
        ASSERT_EQ(second.Play(false, nullptr), 0);
        const Bytes heard = Mix(kFrames);
        EXPECT_TRUE(Bytes(heard.begin(), heard.begin() + kFrames * 4) == Frames(pcm, 0, kFrames));
        second.Close();
    }
}

TEST_F(TUKSoundStreamTest, AFailingRecordEndsTheSupply) {
    const auto pcm = Pcm(kFrames);
    for (uint32_t mode : {0u, 1u}) {
        SCOPED_TRACE(mode);
        Reopen();
        // In these modes the damaged file still opens without an error, which Sound checks; the
        // bad record is met only during the play.
        auto sound = Sound(SoundFile(pcm, -1, true), mode);
        plat::Handle ended = plat::CreateEvent(true, false);
        // The play is asked to loop, yet it has to end at the bad record and set the event, not go
        // back to the start.
        ASSERT_EQ(sound->PlayEx(-1, true, ended, 33, 0), 0);
        const Bytes heard = Mix(kFrames);
        // Two records of 2000 frames, then silence.
        EXPECT_TRUE(Bytes(heard.begin(), heard.begin() + 4000 * 4) == Frames(pcm, 0, 4000));
        EXPECT_EQ(Bytes(heard.begin() + 4000 * 4, heard.end()), Bytes(heard.size() - 16000, 0));
        EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
        EXPECT_FALSE(sound->IsPlaying());
        plat::CloseHandle(ended);
    }
}

TEST_F(TUKSoundStreamTest, FilesThatAreNotTUKSounds) {
    const Bytes junk(200, 3);
    for (uint32_t mode : {0u, 1u, 2u}) {
        EMemoryFile file;
        file.Attach(static_cast<const void*>(junk.data()), 200);
        TUKSoundStream sound(&server_);
        const AxoError e = sound.Open(&file, mode);
        // Above 1, so not the plain 1 that Play returns below: this error carries a text of its
        // own.
        ASSERT_GT(e, 1);
        EXPECT_STREQ(AxoErrorText(e), PLAT_SJIS(u8"TUK ファイルを開けませんでした。"));
        // After a failed Open the mode reads 2, whichever mode was asked for, and Play refuses
        // with 1.
        EXPECT_EQ(sound.GetMode(), 2u);
        EXPECT_EQ(sound.Play(false, nullptr), 1);
    }
}

}  // namespace
