/*
 * Checks how EWaveSound reads wave files, cuts a play into blocks, loops, and reports its end.
 * Files are built in memory and read through ReadInto. Block tests use RecordingDevice, which
 * plays nothing, and pull the blocks themselves with GetNextBlock. Mixing tests open the server
 * onto a stream, so that output appears only when the test asks for it and can be compared sample
 * by sample. The last test instead lets a running server mix while another thread plays and stops
 * sounds.
 */
#include "media/sound/EWaveSound.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/sound/EWaveMixingServer.h"
#include "media/sound/tests/SoundTestSupport.h"
#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace sound_test;
using plat::testing::Sjis;

// The memory file is gone when this returns, and callers often pass a temporary vector, so the
// sound must have taken its data by then.
AxoError ReadInto(EWaveSound* sound, const std::vector<uint8_t>& file) {
    EMemoryFile memory;
    memory.Attach(static_cast<const void*>(file.data()), uint32_t(file.size()));
    return sound->ReadWaveFile(&memory);
}

// Success gives an empty string, so one comparison in the tests covers both good and bad files.
std::string TextOf(AxoError e) {
    return e == 0 ? std::string() : std::string(AxoErrorText(e));
}

TEST(WaveFileTest, ChunksAreFoundAndBadFilesNamed) {
    const WaveFormat f = PcmFormat(8000, 2, 16);
    const std::vector<uint8_t> samples = Bytes16(StereoRamp(10, 2, 2));
    const std::vector<uint8_t> odd = {1, 2, 3};
    std::vector<uint8_t> truncatedHeader = WaveFileBuilder().Format(f).Data(samples).Build();
    // Ten bytes end inside the 12-byte RIFF header.
    truncatedHeader.resize(10);
    std::vector<uint8_t> notWave = WaveFileBuilder().Format(f).Data(samples).Build();
    // Byte 8 is the first letter of the WAVE mark that follows the RIFF size.
    notWave[8] = 'X';
    // Chunks of odd length are normally followed by a pad byte. Passing false leaves it out, and
    // the reader must still find the format chunk after the three bytes.
    std::vector<uint8_t> withoutPad = WaveFileBuilder().Chunk("LIST", odd, false).Format(f).Data(samples).Build();
    std::vector<uint8_t> shortData = WaveFileBuilder().Format(f).Data(samples).Build();
    // The data chunk still declares its full length, but the last three bytes are missing.
    shortData.resize(shortData.size() - 3);
    // The large numbers in some rows are chunk sizes declared in the file, far beyond the bytes
    // that follow. Those rows must end in a named error.
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        const char* text;  // UTF-8, empty for success
    } cases[] = {
        {"plain", WaveFileBuilder().Format(f).Data(samples).Build(), ""},
        {"LIST before fmt", WaveFileBuilder().Chunk("LIST", {1, 2, 3, 4}).Format(f).Data(samples).Build(), ""},
        {"odd chunk with its pad", WaveFileBuilder().Chunk("LIST", odd).Format(f).Data(samples).Build(), ""},
        {"odd chunk without a pad", withoutPad, ""},
        {"odd chunk between fmt and data", WaveFileBuilder().Format(f).Chunk("fact", odd).Data(samples).Build(), ""},
        {"18-byte format", WaveFileBuilder().Format(f, 18).Data(samples).Build(), ""},
        {"data before fmt", WaveFileBuilder().Data(samples).Format(f).Build(), "無効な音声データヘッダです。"},
        {"ends in the header", truncatedHeader, "音声ヘッダの読みこみに失敗しました。"},
        {"not WAVE", notWave, "無効な音声ヘッダです。"},
        {"no fmt", WaveFileBuilder().Chunk("LIST", odd).Build(), "無効な音声ヘッダです。"},
        {"skip past the end", WaveFileBuilder().Chunk("LIST", {}, true, 0x7FFFFFF0).Format(f).Build(), "無効な音声ヘッダです。"},
        {"format larger than the file", WaveFileBuilder().Chunk("fmt ", {1, 0}, true, 0xFFFFFF00u).Build(), "音声フォーマットの読み込みに失敗しました。"},
        {"short data", shortData, "音声データの読み込みに失敗しました。"},
        {"data larger than the file", WaveFileBuilder().Format(f).Chunk("data", samples, true, 0xFFFFFFF0u).Build(), "音声データの読み込みに失敗しました。"},
    };
    for (const Case& c : cases) {
        EWaveSound sound;
        EXPECT_EQ(TextOf(ReadInto(&sound, c.file)), Sjis(c.text)) << c.name;
        // Only a file that was read has contents to compare; a failed row ends with its error
        // text.
        if (!*c.text) {
            ASSERT_EQ(sound.GetDataBytes(), samples.size()) << c.name;
            EXPECT_EQ(memcmp(sound.GetData(), samples.data(), samples.size()), 0) << c.name;
            EXPECT_EQ(sound.GetFormat()->samplesPerSec, 8000u) << c.name;
        }
    }
}

// Each row breaks the frame size in one way: no channels, a 12-bit width, a zero alignment or zero
// bits. The file still reads without error, but the counts must come out as 0 and both ways of
// playing must be refused.
TEST(WaveFileTest, AFormatWithoutWholeSamplesCountsNothingAndDoesNotPlay) {
    // The stream is declared before the server, so it is destroyed after the server that was
    // opened on it.
    EStreamBuffer stream;
    EWaveMixingServer server;
    ASSERT_EQ(server.OpenToStream(&stream, 100, 33, 8000, 2, 16), 0);
    struct Case {
        uint16_t channels, bits, align;
    } cases[] = {{0, 16, 4}, {2, 12, 3}, {2, 16, 0}, {2, 0, 4}};
    // In the 12-bit row the alignment of 3 agrees with 2 * 12 / 8, so only the width is unusual
    // there.
    for (const Case& c : cases) {
        WaveFormat f = PcmFormat(8000, 2, 16);
        f.channels = c.channels;
        f.bitsPerSample = c.bits;
        f.blockAlign = c.align;
        EWaveSound sound(&server);
        ASSERT_EQ(ReadInto(&sound, WaveFileBuilder().Format(f).Data({1, 2, 3, 4, 5, 6, 7, 8}).Build()), 0);
        EXPECT_EQ(sound.SamplesToBytes(100), 0u);
        EXPECT_EQ(sound.BytesToSamples(100), 0u);
        EXPECT_EQ(sound.Play(false, nullptr), kAxoErrorGeneral);
        EXPECT_EQ(sound.PlayStreamed(0, -1, false, 0), kAxoErrorGeneral);
    }
    // Another coding has no converter here: the channel refuses it.
    WaveFormat coded = PcmFormat(8000, 2, 16);
    // The other fields stay valid, so this sound gets past the checks that stopped the rows above
    // and fails later with another error. It must not be left marked as playing.
    coded.formatTag = 2;
    EWaveSound sound(&server);
    ASSERT_EQ(ReadInto(&sound, WaveFileBuilder().Format(coded).Data({1, 2, 3, 4}).Build()), 0);
    EXPECT_EQ(TextOf(sound.Play(false, nullptr)), Sjis("ACM ストリームを開けませんでした。"));
    EXPECT_FALSE(sound.IsPlaying());
}

// A device that only records the blocks it is asked to make.
class RecordingDevice : public EWaveOutDevice {
public:
    RecordingDevice() { format_ = PcmFormat(44100, 2, 16); }
    // The block points straight into the sound's data, so a test can turn its address into a frame
    // number. The device owns each header through a unique_ptr, so the returned pointers stay
    // valid while the vector grows.
    WaveHeader* AllocateBuffer(uintptr_t user, const void* data, uint32_t bytes) override {
        blocks.push_back(std::make_unique<WaveHeader>());
        WaveHeader* b = blocks.back().get();
        *b = WaveHeader{};
        b->data = static_cast<uint8_t*>(const_cast<void*>(data));
        b->bufferLength = bytes;
        b->user = user;
        return b;
    }
    // Play and Reset report success and do nothing, which leaves the test in charge of when the
    // next block is asked for.
    AxoError Play(EWaveStreamBuffer*, WaveHeader*) override { return 0; }
    AxoError Reset(EWaveStreamBuffer*) override { return 0; }
    std::vector<std::unique_ptr<WaveHeader>> blocks;
    WaveFormat format_;
};

// The sound keeps working with the device pointer, so the device must outlive it. The read is
// checked with EXPECT because ASSERT cannot be used in a function that returns a value.
std::unique_ptr<EWaveSound> Sound44(EWaveOutDevice* device, uint32_t frames) {
    auto s = std::make_unique<EWaveSound>(device);
    EXPECT_EQ(ReadInto(s.get(), WaveFileBuilder()
                                    .Format(PcmFormat(44100, 2, 16))
                                    .Data(Bytes16(StereoRamp(frames, 0, 1)))
                                    .Build()),
              0);
    return s;
}

// The first block is the whole sound, 10000 frames or 40000 bytes. The loop then covers frames
// 1000 to 9999, and its 9000 frames are cut into 4096 + 4096 + 808.
TEST(WaveSoundTest, ALoopPlaysTheWholeSoundThenBlocksFromTheLoopStart) {
    RecordingDevice device;
    auto sound = Sound44(&device, 10000);
    ASSERT_EQ(sound->PlayEx(1000, true, nullptr, 33, 0), 0);
    ASSERT_EQ(device.blocks.size(), 1u);
    EXPECT_EQ(device.blocks[0]->bufferLength, 40000u);
    // The looped value counts the frames of the passes already finished: 10000 after the first,
    // then 9000 more each time, so 19000 and 28000.
    struct Expected {
        uint32_t firstFrame, frames;
        uint64_t looped;
    } expected[] = {{1000, 4096, 10000}, {5096, 4096, 10000}, {9192, 808, 10000},
                    {1000, 4096, 19000}, {5096, 4096, 19000}, {9192, 808, 19000},
                    {1000, 4096, 28000}};
    const uint8_t* base = sound->GetData();
    for (const Expected& e : expected) {
        WaveHeader* b = sound->GetNextBlock(&device);
        ASSERT_NE(b, nullptr);
        // The distance in bytes from the start of the data, divided by the 4 bytes of a frame,
        // gives the block's first frame.
        EXPECT_EQ(uint32_t(b->data - base) / 4, e.firstFrame);
        EXPECT_EQ(b->bufferLength / 4, e.frames);
        EXPECT_EQ(sound->GetLoopedSamples(), e.looped);
    }
}

// 44100 / 8 is 5512.5, cut to 5512. Eight such blocks hold 44096 frames, so a ninth block of 4
// frames must follow.
TEST(WaveSoundTest, StreamedPlayHandsOutEighthsOfASecond) {
    RecordingDevice device;
    auto sound = Sound44(&device, 44100);
    ASSERT_EQ(sound->PlayStreamed(0, -1, false, 0), 0);
    std::vector<uint32_t> frames = {device.blocks[0]->bufferLength / 4};
    while (WaveHeader* b = sound->GetNextBlock(&device)) frames.push_back(b->bufferLength / 4);
    std::vector<uint32_t> expected(8, 5512);
    expected.push_back(4);
    EXPECT_EQ(frames, expected);
}

// The server's output and the sounds made here share one format, 8000 Hz in 16-bit stereo, so
// samples come through without conversion and can be compared directly.
class StreamSoundTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(server_.OpenToStream(&stream_, 100, 33, 8000, 2, 16), 0); }
    std::unique_ptr<EWaveSound> Sound(const std::vector<int16_t>& samples) {
        auto s = std::make_unique<EWaveSound>(&server_);
        EXPECT_EQ(ReadInto(s.get(), WaveFileBuilder().Format(PcmFormat(8000, 2, 16)).Data(Bytes16(samples)).Build()), 0);
        return s;
    }
    // Mixes and then reads out all that the stream holds, so the next call sees only new output.
    // The samples are interleaved, and every second one is the left side.
    std::vector<int16_t> Left(uint32_t frames) {
        server_.MixToStream(frames);
        std::vector<uint8_t> bytes(stream_.GetLength());
        stream_.Read(bytes.data(), uint32_t(bytes.size()));
        const std::vector<int16_t> all = Samples16(bytes);
        std::vector<int16_t> left;
        for (size_t i = 0; i < all.size(); i += 2) left.push_back(all[i]);
        return left;
    }
    EStreamBuffer stream_;
    EWaveMixingServer server_;
};

// Frame n of the ramp holds 2 + 2n. A start at 5000 lies past the 1000 frames, so play begins at
// frame 0, reaches 2000 at frame 999 and then falls silent. A start at 500 lies inside and gives
// 1002.
TEST_F(StreamSoundTest, PlayExFromPastTheEndStartsAtTheBeginning) {
    auto sound = Sound(StereoRamp(1000, 2, 2));
    ASSERT_EQ(sound->PlayEx(-1, false, nullptr, 33, 5000), 0);
    const std::vector<int16_t> left = Left(4096);
    EXPECT_EQ(left[0], 2);
    EXPECT_EQ(left[999], 2000);
    EXPECT_EQ(left[1000], 0);

    ASSERT_EQ(sound->PlayEx(-1, false, nullptr, 33, 500), 0);
    EXPECT_EQ(Left(4096)[0], 1002);
}

// Starting at frame 500, 1000 mixed frames bring the position to 1500. A pause must keep that
// value, while a stop takes it back to 0. The loop start of -1 means no loop.
TEST_F(StreamSoundTest, APlayTellsItsLoopAndTheSampleHeard) {
    auto sound = Sound(StereoRamp(3000, 2, 2));
    EXPECT_EQ(sound->GetPlayPosition(), 0u);
    ASSERT_EQ(sound->PlayEx(-1, false, nullptr, 33, 500), 0);
    EXPECT_FALSE(sound->IsLooping());
    server_.MixToStream(1000);
    EXPECT_EQ(sound->GetPlayPosition(), 1500u);
    ASSERT_EQ(sound->Pause(), 0);
    EXPECT_EQ(sound->GetPlayPosition(), 1500u);
    ASSERT_EQ(sound->Stop(), 0);
    EXPECT_EQ(sound->GetPlayPosition(), 0u);

    ASSERT_EQ(sound->PlayEx(1000, true, nullptr, 33, 0), 0);
    EXPECT_TRUE(sound->IsLooping());
    ASSERT_EQ(sound->Stop(), 0);
}

TEST_F(StreamSoundTest, ALoopRepeatsFromItsStart) {
    auto sound = Sound(StereoRamp(3000, 2, 2));
    ASSERT_EQ(sound->PlayEx(1000, true, nullptr, 33, 0), 0);
    const std::vector<int16_t> left = Left(3 * 4096);
    // The sound plays once through its 3000 frames and then repeats the 2000 from frame 1000 on.
    // Output frame 5000 is therefore frame 1000 + 2000 % 2000 = 1000 again, and the 12288 frames
    // mixed cover more than four passes.
    for (uint32_t i = 0; i < 3 * 4096; i++) {
        const uint32_t frame = i < 3000 ? i : 1000 + (i - 3000) % 2000;
        ASSERT_EQ(left[i], int16_t(2 + 2 * frame)) << i;
    }
    ASSERT_EQ(sound->Stop(), 0);
    // Stopping the loop must also take its channel out of the server.
    EXPECT_EQ(server_.GetChannelCount(), 0u);
}

TEST_F(StreamSoundTest, ALoopTooShortToMakeASampleAtItsRateMixesSilenceAndEnds) {
    // 64 looped frames at 10 MHz are not one frame at 8 kHz: mixing goes on
    // in silence instead of reading the loop for ever.
    auto sound = std::make_unique<EWaveSound>(&server_);
    ASSERT_EQ(ReadInto(sound.get(), WaveFileBuilder()
                                        .Format(PcmFormat(10'000'000, 1, 16))
                                        .Data(Bytes16(std::vector<int16_t>(80, 1000)))
                                        .Build()),
              0);
    // The loop runs from frame 16 to 80. Its 64 frames make 64 * 8000 / 10000000, about 0.05, of
    // an output frame.
    ASSERT_EQ(sound->PlayEx(16, true, nullptr, 33, 0), 0);
    const std::vector<int16_t> left = Left(2 * 4096);
    ASSERT_EQ(left.size(), 2 * 4096u);
    EXPECT_EQ(left.back(), 0);
    // Stop must still answer with success here.
    EXPECT_EQ(sound->Stop(), 0);
}

TEST_F(StreamSoundTest, TheEndSignalsTheEventAndPostsTheMessage) {
    // The end message is posted to a window, so the test needs a real one whose queue it can look
    // into.
    plat::WindowClass wc{};
    wc.proc = plat::DefWindowProc;
    wc.className = "SoundEndTestWindow";
    plat::RegisterClass(&wc);
    plat::WindowHandle window = plat::CreateWindowEx(0, "SoundEndTestWindow", "", 0, 0, 0, 10, 10,
                                                     nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The sound is only 50 frames long, so the 100 frames mixed below run past its end.
    auto sound = Sound(Constant(2 * 50, 2));
    sound->SetEndMessage(window, plat::kWmApp + 5, 77);
    plat::Handle ended = plat::CreateEvent(true, false);
    Left(2 * 4096);  // past the two buffers of silence made at the open
    ASSERT_EQ(sound->Play(false, ended), 0);
    Left(100);  // heard: marked
    Left(8);    // then reported
    // The timeout of 0 does not wait: the event must already be set when the mixing calls have
    // returned.
    EXPECT_EQ(plat::WaitForSingleObject(ended, 0), plat::kWaitObject0);
    plat::Msg msg;
    ASSERT_TRUE(plat::PeekMessage(&msg, window, plat::kWmApp + 5, plat::kWmApp + 5, plat::kPmRemove));
    // The message carries the sound itself in wParam and the number given to SetEndMessage in
    // lParam, so one window can tell several sounds apart.
    EXPECT_EQ(msg.wParam, reinterpret_cast<plat::WParam>(sound.get()));
    EXPECT_EQ(msg.lParam, 77);
    EXPECT_FALSE(sound->IsPlaying());
    plat::CloseHandle(ended);
    plat::DestroyWindow(window);
}

// Three threads meet here: the ticker that moves the clock, the caller that plays and stops
// sounds, and the test itself, which only waits. What is checked is that nothing hangs and that no
// channel is left.
TEST(WaveSoundThreadsTest, PlayAndStopFromAnotherThreadWhileTheMixerRuns) {
    plat::nullsound::Reset();
    plat::UseVirtualClock(true, 0);
    EWaveMixingServer server;
    ASSERT_EQ(server.Open(100, 33, 8000, 2, 16), 0);
    std::atomic<bool> done{false};
    std::thread ticker([&] {
        while (!done) {
            plat::AdvanceVirtualClock(1);
            std::this_thread::yield();
        }
    });
    auto caller = std::async(std::launch::async, [&] {
        std::vector<std::unique_ptr<EWaveSound>> sounds;
        // The sounds are 100, 400 and 700 frames long, and the third has half the output rate, so
        // that it must be converted.
        for (int i = 0; i < 3; i++) {
            sounds.push_back(std::make_unique<EWaveSound>(&server));
            ReadInto(sounds.back().get(), WaveFileBuilder()
                                              .Format(PcmFormat(i == 2 ? 4000 : 8000, 2, 16))
                                              .Data(Bytes16(Constant(2 * (100 + 300 * i), 2)))
                                              .Build());
        }
        plat::Handle ended = plat::CreateEvent(false, false);
        // 3 and 5 share no factor, so every 15 rounds each sound meets each of the five actions
        // once; 300 rounds make that 20 times.
        for (int round = 0; round < 300; round++) {
            EWaveSound* s = sounds[round % 3].get();
            switch (round % 5) {
            case 0: s->Play(round % 2 == 0, ended); break;
            case 1: s->PlayStreamed(0, -1, false, 0); break;
            case 2: s->Pause(); s->SetVolume(0.5f, 1.0f); s->Restart(); break;
            case 3: s->Stop(); break;
            case 4: s->PlayEx(10, true, nullptr, 33, 20); break;
            }
            std::this_thread::yield();
        }
        // The sounds are stopped and destroyed before the event is closed, because a play that is
        // still active could signal it.
        for (auto& s : sounds) s->Stop();
        sounds.clear();
        plat::CloseHandle(ended);
        return server.GetChannelCount();
    });
    // A watchdog: a hang fails the test instead of stalling the suite.
    if (caller.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
        ADD_FAILURE() << "play and stop did not finish";
        // Returning is no way out: the future of std::async waits for its thread in its
        // destructor, so the test would hang there.
        std::abort();
    }
    EXPECT_EQ(caller.get(), 0u);
    server.Close();
    // The ticker is told to end only after Close, so time keeps moving while the server shuts
    // down.
    done = true;
    ticker.join();
    plat::UseVirtualClock(false);
}

}  // namespace
