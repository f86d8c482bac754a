/*
 * Checks the play loop of an animation player on a virtual clock, so that draw times and waits
 * come out as exact numbers. A small lossless animation is written to memory and opened by a
 * player subclass, which records what is drawn and replaces waiting with a move of the clock. The
 * tests compare these records with the schedule, the window's pixels or the count of hook calls.
 * Records pile up over several loops on one player, so a test that loops again clears them or
 * allows for them. The last test feeds sound blocks to a device that keeps them.
 */
#include "media/image/OZAAnimationPlayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "media/image/OZAAnimationWriter.h"
#include "media/image/tests/ImageTestSupport.h"
#include "media/sound/EWaveOutDevice.h"
#include "platform/DisplaySurface.h"
#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace {

using image_test::Image;
using image_test::LosslessInfo;

// An animation of `count` frames lasting `totalTime` ms.
void WriteAnimation(EMemoryFile& memory, uint32_t count, uint32_t totalTime) {
    // A failed ASSERT leaves this helper and marks the test as failed, but the caller goes on.
    ASSERT_EQ(memory.Create(256), 0);
    OZAAnimationWriter writer;
    ASSERT_EQ(writer.Open(&memory, OZAAnimationWriter::kAnimation), 0);
    ASSERT_EQ(writer.BeginFileHeader(4, 1, 0), 0);
    ASSERT_EQ(writer.WriteImageInfo(LosslessInfo(kUvoFormatRGBA, 16, 8, 32, kOZAHuffmanCode)), 0);
    ASSERT_EQ(writer.EndFileHeader(), 0);
    ASSERT_EQ(writer.BeginStream(), 0);
    for (uint32_t i = 0; i < count; i++) {
        Image frame(kUvoFormatRGBA, 16, 8, 32);
        frame.Picture(i);
        ASSERT_EQ(writer.WriteImage(*frame.get(), 0), 0);
    }
    ASSERT_EQ(writer.EndStream(totalTime), 0);
    ASSERT_EQ(writer.Close(), 0);
    memory.Seek(0, kAxoSeekBegin);
}

// Records every drawn frame with the virtual time it was drawn at; waits
// move the virtual clock, and drawing takes `drawMs` of it.
class RecordingPlayer : public OZAAnimationPlayer {
public:
    // Notes the time before the clock moves, so `at` holds the moment drawing began. The base
    // class still does the drawing, which is what lets a test look at the window and the hook as
    // well.
    AxoError DrawFrame(plat::WindowHandle window, int32_t x, int32_t y, const UvoPoint* size,
                       UvoDrawImage* drawObject, const UvoImageBuffer* image,
                       uint32_t waitMs) override {
        drawn.push_back(GetCurrentFrameIndex());
        surfaces.push_back(GetSurface() ? GetSurface()->GetWidth() : 0);
        at.push_back(plat::TickCount() - start);
        EXPECT_EQ(image, GetCurrentFrameImage());
        if (drawMs) plat::AdvanceVirtualClock(drawMs);
        return OZAAnimationPlayer::DrawFrame(window, x, y, size, drawObject, image, waitMs);
    }
    // No real time passes here. `onWait` gets the number of waits so far, counted from 1, and runs
    // before the clock moves.
    AxoError Wait(uint32_t ms) override {
        waits.push_back(ms);
        if (onWait) onWait(static_cast<uint32_t>(waits.size()));
        plat::AdvanceVirtualClock(ms);
        return 0;
    }
    // Tick count at opening. Times in `at` are relative to it, because the virtual clock starts at
    // 5000 and runs on through a test.
    uint32_t start = 0;
    uint32_t drawMs = 0;
    std::vector<uint32_t> drawn, at, waits;
    std::vector<int32_t> surfaces;  // the widths of the surfaces drawn through, 0 for none
    std::function<void(uint32_t)> onWait;
};

// `memory` is declared before `player`, so the player is destroyed first, while the file it reads
// still exists.
class OZAAnimationPlayerTest : public testing::Test {
protected:
    void SetUp() override { plat::UseVirtualClock(true, 5000); }
    void TearDown() override { plat::UseVirtualClock(false); }
    // The player is closed first because replacing `memory` destroys the file it may still be
    // reading. The recorded vectors are kept.
    void Open(uint32_t count, uint32_t totalTime, int32_t prefetch = 0) {
        player.Close();
        memory = std::make_unique<EMemoryFile>();
        WriteAnimation(*memory, count, totalTime);
        ASSERT_EQ(player.Open(memory.get(), nullptr, prefetch, 0), 0);
        player.start = plat::TickCount();
    }
    std::unique_ptr<EMemoryFile> memory;
    RecordingPlayer player;
};

TEST_F(OZAAnimationPlayerTest, AOneFrameAnimationIsDrawnOnce) {
    Open(1, 100);
    EXPECT_EQ(player.PlayLoop(nullptr, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(player.drawn, (std::vector<uint32_t>{0}));
}

// Eight frames over 800 ms are due 100 ms apart. Frame 0 has no wait, so frame 1 is also drawn at
// 0 and waits until 100; frame 7 is drawn at 600 and its wait ends at 700. That makes eight draws
// but seven waits.
TEST_F(OZAAnimationPlayerTest, WithoutSoundEachFrameIsDrawnAtItsTimeOnTheTickCount) {
    for (int32_t prefetch : {0, 3}) {
        SCOPED_TRACE(prefetch);
        player.drawn.clear();
        player.at.clear();
        player.waits.clear();
        Open(8, 800, prefetch);
        EXPECT_EQ(player.PlayLoop(nullptr, 0, 0, nullptr, 0, nullptr), 0);
        EXPECT_EQ(player.drawn, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7}));
        // A frame is drawn when it has been decoded; its wait then runs to
        // its due time, which is when the next one is drawn.
        EXPECT_EQ(player.at, (std::vector<uint32_t>{0, 0, 100, 200, 300, 400, 500, 600}));
        EXPECT_EQ(player.waits, (std::vector<uint32_t>{100, 100, 100, 100, 100, 100, 100}));
    }
}

// Which frames are left out stays open. The test asks for the first and the last frame, fewer than
// twelve draws, and strictly rising indices, so nothing is repeated or shown out of order.
TEST_F(OZAAnimationPlayerTest, ALatePlayerSkipsButDrawsTheLastFrame) {
    Open(12, 1200);
    player.drawMs = 250;  // each frame takes two and a half frame times to draw
    EXPECT_EQ(player.PlayLoop(nullptr, 0, 0, nullptr, 0, nullptr), 0);
    ASSERT_GE(player.drawn.size(), 2u);
    EXPECT_LT(player.drawn.size(), 12u);
    EXPECT_EQ(player.drawn.front(), 0u);
    EXPECT_EQ(player.drawn.back(), 11u);
    for (size_t i = 1; i < player.drawn.size(); i++) EXPECT_GT(player.drawn[i], player.drawn[i - 1]);
}

TEST_F(OZAAnimationPlayerTest, AStopFromAnotherThreadEndsTheLoopAfterTheCurrentFrame) {
    Open(10, 1000);
    // The thread is joined inside the wait, so the stop is set before the wait returns and the
    // result doesn't depend on scheduling. `waits` is not cleared, so the second loop counts on
    // from 4 and raises no further stop.
    player.onWait = [this](uint32_t n) {
        if (n == 3) std::thread([this] { player.RequestStop(); }).join();
    };
    EXPECT_EQ(player.PlayLoop(nullptr, 0, 0, nullptr, 0, nullptr), OZAAnimationPlayer::kStopped);
    EXPECT_EQ(player.drawn, (std::vector<uint32_t>{0, 1, 2, 3}));  // the third wait is frame 3's
    // The next loop starts afresh from where it stopped.
    EXPECT_EQ(player.PlayLoop(nullptr, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(player.drawn.back(), 9u);
}

// At namespace scope because the hook is a plain function pointer and carries no state of its own.
int g_hookCalls = 0;
void CountingHook(plat::WindowHandle, const UvoImageBuffer*, int32_t, int32_t, const UvoPoint*) {
    g_hookCalls++;
}
plat::LResult PlainProc(plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp) {
    return plat::DefWindowProc(w, m, wp, lp);
}

// Shows the same two frames in three ways: a presenter with display objects, one without, and
// none, where the hook has to do it. The 16 by 8 frame drawn at (2, 1) ends at (18, 9), inside the
// 20 by 10 window.
TEST_F(OZAAnimationPlayerTest, APresenterShowsTheFramesInsteadOfThePresentationHook) {
    plat::WindowClass c{};
    c.proc = &PlainProc;
    c.className = "OZAAnimationPlayerTest";
    plat::RegisterClass(&c);
    plat::HeadlessBackend* headless = plat::ActiveHeadlessBackend();
    ASSERT_NE(headless, nullptr);
    plat::WindowHandle window = plat::CreateWindowEx(
        0, "OZAAnimationPlayerTest", "t", plat::kWsPopup | plat::kWsVisible, 0, 0, 20, 10,
        nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window, nullptr);
    // The hook is a global, so its former value is put back at the end for the tests that follow.
    const OZAPresentImageHook saved = g_ozaPresentImage;
    g_ozaPresentImage = &CountingHook;
    UvoDrawImage presenter;
    // With display objects the frames go through an off-screen surface of
    // the frame's size, kept while the loop runs.
    UvoDrawImage withSurfaces;
    ASSERT_EQ(withSurfaces.Initialize(nullptr), 0);
    for (UvoDrawImage* drawObject :
         {&withSurfaces, &presenter, static_cast<UvoDrawImage*>(nullptr)}) {
        SCOPED_TRACE(drawObject ? "presenter" : "hook");
        g_hookCalls = 0;
        Open(2, 200);
        plat::ScriptScanLinesForTesting({-1, -1});  // the blank at once, twice
        EXPECT_EQ(player.PlayLoop(window, 2, 1, nullptr, 0, drawObject), 0);
        EXPECT_EQ(player.drawn, (std::vector<uint32_t>{0, 1}));
        player.drawn.clear();
        ASSERT_EQ(player.surfaces.size(), 2u);
        const int32_t width = drawObject == &withSurfaces ? player.GetCurrentFrameImage()->width : 0;
        EXPECT_EQ(player.surfaces, (std::vector<int32_t>{width, width}));
        player.surfaces.clear();
        EXPECT_EQ(player.GetSurface(), nullptr);
        // `withSurfaces` outlives the loop, so its primary surface is counted in the other two
        // passes as well.
        EXPECT_EQ(plat::LiveSurfaceCount(), 1u);  // the primary only
        EXPECT_EQ(g_hookCalls, drawObject ? 0 : 2);
        if (!drawObject) continue;
        plat::HeadlessBackend::StoredFrame shown;
        ASSERT_TRUE(headless->GetLastWindowPixels(window, &shown));
        // The last frame, at (2, 1) of the client area.
        const UvoImageBuffer* last = player.GetCurrentFrameImage();
        for (int32_t y = 0; y < last->height; y++)
            for (int32_t x = 0; x < last->width; x++) {
                uint32_t v;
                // The draw position adds 1 to the row and 2 to the column, at 4 bytes a pixel. In
                // a stored frame 20 pixels wide, picture pixel (0, 0) is at byte (20 + 2) * 4 =
                // 88.
                std::memcpy(&v, shown.pixels.data() + (static_cast<size_t>(y + 1) * shown.width + x + 2) * 4, 4);
                ASSERT_EQ(v & 0xFFFFFF, uvoGetPixel(last, x, y) & 0xFFFFFF) << x << "," << y;
            }
    }
    g_ozaPresentImage = saved;
    plat::ScriptScanLinesForTesting({});
    plat::DestroyWindow(window);
}

TEST_F(OZAAnimationPlayerTest, NoCurrentImageGivesOne) {
    EXPECT_EQ(player.PlayLoop(nullptr, 0, 0, nullptr, 0, nullptr), 1);
    EXPECT_TRUE(player.drawn.empty());
    EXPECT_TRUE(player.IsKindOf("OZAAnimation"));
    EXPECT_TRUE(player.IsKindOf("EWaveStreamBuffer"));
    // The named cast must give the address of the base part, which can differ from the player's
    // own. The inner static_cast makes that adjustment before the type is lost in void*.
    EXPECT_EQ(player.DynamicCast("EWaveStreamBuffer"),
              static_cast<void*>(static_cast<EWaveStreamBuffer*>(&player)));
}

// A device that keeps the blocks it is given to play.
class RecordingDevice : public EWaveOutDevice {
public:
    // The block points at the caller's data without copying it, so FreeBuffer deletes the header
    // alone.
    WaveHeader* AllocateBuffer(uintptr_t user, const void* data, uint32_t bytes) override {
        auto* block = new WaveHeader{};
        block->data = static_cast<uint8_t*>(const_cast<void*>(data));
        block->bufferLength = bytes;
        block->user = user;
        return block;
    }
    AxoError FreeBuffer(WaveHeader* block) override {
        delete block;
        return 0;
    }
    // Blocks don't finish by themselves; they stay in `playing` until Reset hands them back.
    AxoError Play(EWaveStreamBuffer*, WaveHeader* block) override {
        played.push_back(block->bufferLength);
        playing.push_back(block);
        return 0;
    }
    AxoError Reset(EWaveStreamBuffer* source) override {
        for (WaveHeader* block : playing) source->NotifyBufferDone(block, block->data, 0);
        playing.clear();
        return 0;
    }
    uint64_t GetPosition(EWaveStreamBuffer*) override { return position; }
    std::vector<uint32_t> played;
    std::vector<WaveHeader*> playing;
    uint64_t position = 0;
};

TEST_F(OZAAnimationPlayerTest, SoundBlocksStartTheDeviceAndRestartItOnceTwoWaitAfterItRanDry) {
    RecordingDevice device;
    WriteAnimation(*(memory = std::make_unique<EMemoryFile>()), 2, 200);
    ASSERT_EQ(player.Open(memory.get(), &device, 0, 0), 0);
    // The animation has no sound records, so the output is opened by hand. One 16-bit channel
    // takes 2 bytes a sample, hence 16000 bytes a second.
    ASSERT_TRUE(player.OpenSoundOutput(1, 8000, 16));
    ASSERT_NE(player.GetFormat(), nullptr);
    EXPECT_EQ(player.GetFormat()->blockAlign, 2);
    EXPECT_EQ(player.GetFormat()->avgBytesPerSec, 16000u);
    auto block = [&](uint32_t bytes) {
        player.OutputSoundBuffer(player.AllocateSoundBuffer(bytes), bytes);
    };
    player.Play();        // nothing queued: nothing starts
    block(100);           // the device counts as started: the block waits
    EXPECT_TRUE(device.played.empty());
    WaveHeader* next = player.GetNextBlock(&device);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->bufferLength, 100u);
    // Reports 100 bytes as played, which is 50 samples; the clock check below counts them.
    player.NotifyBufferDone(next, next->data, next->bufferLength);
    EXPECT_EQ(player.GetNextBlock(&device), nullptr);  // run dry
    block(200);
    EXPECT_TRUE(device.played.empty());  // one block waits
    block(300);
    EXPECT_EQ(device.played, (std::vector<uint32_t>{200}));  // two: the first plays
    // The clock is the device's position once it reports one.
    device.position = 800;
    // 850 * 1000 / 8000 is 106.25, so 106 ms. Without the 50 earlier samples the clock would show
    // 100.
    EXPECT_EQ(player.ElapsedTime(), (50u + 800u) * 1000 / 8000);  // 50 samples before the restart
    player.Stop();
    EXPECT_TRUE(device.playing.empty());
    player.CloseSoundOutput();  // the device goes first
}

}  // namespace
