/*
 * Draws a small image through a presenter onto a headless display and reads the resulting window
 * pixels back. Images travel by one of three routes: the window's own context, an off-screen
 * surface and the primary, or a back buffer that is flipped in full screen. Drawing calls answer 0
 * when they succeed or have nothing to draw, and 1 when they fail. Other tests follow the listener
 * calls, the stereo and Direct3D 9 queries, and the wait for the vertical blank over scripted scan
 * lines. Surfaces created by a test have to be released before it ends, because the fixture counts
 * the live ones.
 */
#include "graphics/UvoDrawImage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Display.h"
#include "platform/DisplaySurface.h"
#include "platform/HeadlessBackend.h"
#include "platform/Time.h"
#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Window.h"

namespace {

plat::LResult Proc(plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp) {
    return plat::DefWindowProc(w, m, wp, lp);
}

// Several recorders write to one log through a pointer, so a test can compare the order of calls
// across listeners. The log has to outlive them.
struct Recorder : UvoDrawImage::EListener {
    Recorder(std::vector<std::string>* log, std::string name) : log(log), name(std::move(name)) {}
    void OnReleaseDrawImage(UvoDrawImage* p) override {
        // The entry is written before the hook runs, so a hook that changes the listener list
        // cannot disturb the record of its own call.
        log->push_back(name + " release");
        if (onRelease) onRelease(p);
    }
    void OnCreateDrawImage(UvoDrawImage*) override { log->push_back(name + " create"); }
    std::vector<std::string>* log;
    std::string name;
    std::function<void(UvoDrawImage*)> onRelease;
};

class UvoDrawImageTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Display state is shared by the whole process, so it is reset before the window exists as
        // well as after the test.
        plat::ResetDisplaySurfaces();
        plat::ResetHeadlessDisplay();
        plat::WindowClass c{};
        c.proc = &Proc;
        c.className = "UvoDrawImageTest";
        plat::RegisterClass(&c);
        headless = plat::ActiveHeadlessBackend();
        ASSERT_NE(headless, nullptr);
        window = plat::CreateWindowEx(0, "UvoDrawImageTest", "t", plat::kWsPopup | plat::kWsVisible,
                                      0, 0, 8, 4, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        image = uvoCreateImageBuffer(kUvoFormatRGB, 2, 2, 32, 0);
        // The four pixels get distinct values: row 0 holds 0x11 and 0x12, row 1 holds 0x21 and
        // 0x22. The high digit tells the row and the low digit the column, so a wrong pixel shows
        // which way a draw was flipped or shifted.
        for (int32_t y = 0; y < 2; ++y)
            for (int32_t x = 0; x < 2; ++x) uvoSetPixel(image, x, y, 0x10 * (y + 1) + x + 1);
    }
    // A test's local presenters are destroyed before this runs, so the count of zero covers both
    // what they own and the surfaces the test had to release itself.
    void TearDown() override {
        uvoDeleteImage(image);
        plat::DestroyWindow(window);
        EXPECT_EQ(plat::LiveSurfaceCount(), 0u);
        plat::ResetDisplaySurfaces();
        plat::ResetHeadlessDisplay();
    }
    // Reads one pixel of the window's last frame, four bytes each in rows packed to the frame's
    // width. The top byte is masked off, so a real pixel can never equal 0xDEADBEEF, which
    // therefore always means that no frame was stored.
    uint32_t Shown(int32_t x, int32_t y) {
        plat::HeadlessBackend::StoredFrame f;
        if (!headless->GetLastWindowPixels(window, &f)) return 0xDEADBEEF;
        uint32_t v;
        std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
        return v & 0xFFFFFF;
    }
    plat::HeadlessBackend* headless = nullptr;
    plat::WindowHandle window = nullptr;
    UvoImageBuffer* image = nullptr;
};

}  // namespace

TEST_F(UvoDrawImageTest, TheDeviceReportsAbsentAndNoStereoModesExist) {
    UvoDrawImage p;
    EXPECT_STREQ(p.GetClassName(), "UvoDrawImage");
    // Before Initialize there are no display objects, so these calls fail with 1 or null instead
    // of crashing.
    EXPECT_EQ(p.Flip(), 1);
    EXPECT_EQ(p.WaitVerticalBlank(), 1);
    EXPECT_EQ(p.CreateOffscreenSurface(2, 2), nullptr);
    ASSERT_EQ(p.Initialize(nullptr), 0);
    EXPECT_NE(p.GetDirectDraw7(), nullptr);
    EXPECT_NE(p.GetPrimary(), nullptr);
    EXPECT_EQ(p.Flip(), 1);  // windowed
    EXPECT_FALSE(UvoDrawImage::IsD3D9Available());
    EXPECT_FALSE(p.IsStereoDisplayAvailable());
    plat::DdSurfaceDesc found{};
    EXPECT_FALSE(p.FindStereoDisplayMode(&found, 0, 0, 0, 0));
    EXPECT_EQ(p.ResetD3D9Device(), 1);
    EXPECT_EQ(p.CreateD3D9Device(window, 640, 480, 0), 1);
    EXPECT_EQ(p.GetDirectDraw(), nullptr);  // released on the way
    // Releasing succeeds even though the call above already dropped the display objects.
    EXPECT_EQ(p.ReleaseSurfaces(), 0);
}

TEST_F(UvoDrawImageTest, WithoutDisplayObjectsInitializeFails) {
    // The second switch makes Initialize fail; the first, used by the full-screen test, hides just
    // the version 7 interface.
    plat::SetDisplaySurfaceControl({false, true});
    UvoDrawImage p;
    EXPECT_EQ(p.Initialize(nullptr), 1);
    EXPECT_EQ(p.SetFullScreen(window, 640, 480, 0, 0, false), 1);
    EXPECT_EQ(p.CreatePrimary(), 1);
    // Straight through the window's context.
    ASSERT_EQ(p.DrawImageToWindow(window, image, 1, 1, nullptr, nullptr, 3), 0);
    // The draw succeeded without any display objects and despite its flags. Window pixel (1, 1) is
    // the image's top left as shown, which is column 0 of row 1.
    EXPECT_EQ(Shown(1, 1), 0x21u);
}

TEST_F(UvoDrawImageTest, ImagesReachTheWindowThroughItsContext) {
    UvoDrawImage p;
    ASSERT_EQ(p.DrawImageToWindow(window, image, 1, 1, nullptr, nullptr, 0), 0);
    // A plain record shows its row 0 at the bottom.
    EXPECT_EQ(Shown(1, 1), 0x21u);
    EXPECT_EQ(Shown(2, 2), 0x12u);
    // The right column, clamped from a rectangle past the image, doubled.
    const UvoRect right{1, -5, 9, 9};
    const UvoPoint size{2, 4};
    ASSERT_EQ(p.DrawImageToWindow(window, image, 4, 0, &size, &right, 0), 0);
    EXPECT_EQ(Shown(4, 0), 0x22u);
    EXPECT_EQ(Shown(5, 1), 0x22u);
    EXPECT_EQ(Shown(5, 3), 0x12u);
    EXPECT_EQ(Shown(6, 0), 0u);
}

TEST_F(UvoDrawImageTest, NothingToDrawAnswersZeroAndDrawsNothing) {
    UvoDrawImage p;
    // This first draw makes sure that a frame is stored. Without it Shown would answer 0xDEADBEEF
    // below and not the 0 of an untouched pixel.
    ASSERT_EQ(p.DrawImageToWindow(window, image, 0, 0, nullptr, nullptr, 0), 0);
    // One rectangle ends at column -1, left of the image, and the other has its right edge before
    // its left. Neither leaves a pixel after clamping.
    const UvoRect left{-4, 0, -1, 1};
    const UvoRect inverted{1, 1, 0, 0};
    for (const UvoRect* r : {&left, &inverted}) {
        EXPECT_EQ(p.DrawImageToWindow(window, image, 4, 0, nullptr, r, 0), 0);
        EXPECT_EQ(Shown(4, 0), 0u);
    }
    EXPECT_EQ(p.DrawImageToWindow(window, nullptr, 0, 0, nullptr, nullptr, 0), 0);
    // A missing image counts as nothing to draw, but a missing window is a failure.
    EXPECT_EQ(p.DrawImageToWindow(nullptr, image, 0, 0, nullptr, nullptr, 0), 1);
}

TEST_F(UvoDrawImageTest, ListenersHearTheReleaseOnceEach) {
    std::vector<std::string> log;
    Recorder a(&log, "a"), b(&log, "b"), c(&log, "c");
    {
        UvoDrawImage p;
        p.AddListener(&a);
        p.AddListener(&a);  // kept once
        p.AddListener(&b);
        p.AddListener(&c);
        p.RemoveListener(&c);
        p.RemoveListener(&c);  // absent: nothing changes
        EXPECT_EQ(p.GetListenerCount(), 2u);
        p.AddListener(&c);
        // a removes b during the call: b is not called, c (moved down) is
        // beyond the count and is not called either.
        a.onRelease = [&](UvoDrawImage* presenter) { presenter->RemoveListener(&b); };
        // Dropping b from inside a's callback keeps b from being told, while c still hears the
        // release.
        EXPECT_EQ(p.Release(), 0);
        EXPECT_EQ(log, (std::vector<std::string>{"a release", "c release"}));
        a.onRelease = nullptr;
        log.clear();
        p.RemoveListener(&a);
        p.RemoveListener(&c);
    }
    EXPECT_TRUE(log.empty());  // the destructor's release has no one to tell
}

TEST_F(UvoDrawImageTest, ListenersHearTheCreationAfterAndTheReleaseBefore) {
    std::vector<std::string> log;
    Recorder a(&log, "a");
    bool surfacesAtRelease = false;
    a.onRelease = [&](UvoDrawImage* p) { surfacesAtRelease = p->GetPrimary() != nullptr; };
    UvoDrawImage p;
    p.AddListener(&a);
    // Initialize and SetFullScreen each report a creation, which is why the expected log holds two
    // create entries before the single release.
    ASSERT_EQ(p.Initialize(nullptr), 0);
    ASSERT_EQ(p.SetFullScreen(window, 640, 480, 0, 0, false), 0);
    EXPECT_EQ(p.Release(), 0);
    // The hook saw a primary that was not null, so listeners are told while the surfaces still
    // exist and can let go of what depends on them.
    EXPECT_TRUE(surfacesAtRelease);
    EXPECT_EQ(log, (std::vector<std::string>{"a create", "a create", "a release"}));
    p.RemoveListener(&a);
}

TEST_F(UvoDrawImageTest, WindowedImagesGoThroughTheSurfaceAndThePrimary) {
    UvoDrawImage p;
    ASSERT_EQ(p.Initialize(nullptr), 0);
    plat::DdSurface* surface = p.CreateOffscreenSurface(2, 2);
    ASSERT_NE(surface, nullptr);
    // Stretched: the surface takes the image, the primary shows it doubled.
    const UvoPoint size{4, 4};
    ASSERT_EQ(p.DrawImageToWindow(window, image, 1, 0, &size, nullptr, 1, surface), 0);
    EXPECT_EQ(surface->PixelAt(0, 0), 0x21u);  // row 0 of a plain record is at the bottom
    EXPECT_EQ(Shown(1, 0), 0x21u);
    // The 4x4 result starts at x = 1, so window pixel (4, 3) is its last column and line, which
    // comes from column 1 of row 0.
    EXPECT_EQ(Shown(4, 3), 0x12u);
    // Flag 2 at natural size waits for the blank (scripted at once) first.
    plat::ScriptScanLinesForTesting({-1});
    const UvoRect corner{1, 1, 1, 1};
    ASSERT_EQ(p.DrawImageToWindow(window, image, 6, 0, nullptr, &corner, 2, surface), 0);
    // The same pixel as the window's context shows for that rectangle.
    UvoDrawImage gdi;
    ASSERT_EQ(gdi.DrawImageToWindow(window, image, 7, 0, nullptr, &corner, 2), 0);
    EXPECT_EQ(Shown(6, 0), 0x12u);
    EXPECT_EQ(Shown(7, 0), 0x12u);
    // A lost primary and surface are restored on the way.
    plat::LoseAllSurfacesForTesting();
    ASSERT_EQ(p.DrawImageToWindow(window, image, 0, 0, &size, nullptr, 1, surface), 0);
    EXPECT_EQ(surface->IsLost(), plat::kDdOk);
    // The caller owns a surface from CreateOffscreenSurface and has to release it.
    surface->Release();
    // A lost primary is made again before a new surface.
    plat::LoseAllSurfacesForTesting();
    plat::DdSurface* before = p.GetPrimary();
    surface = p.CreateOffscreenSurface(1, 1);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(p.GetPrimary()->IsLost(), plat::kDdOk);
    (void)before;
    surface->Release();
}

TEST_F(UvoDrawImageTest, FullScreenFlipsAndRestoresTheMode) {
    // Both passes must behave alike, whether the version 7 interface is there or the presenter has
    // to do with the older one.
    for (bool hide7 : {false, true}) {
        SCOPED_TRACE(hide7);
        plat::SetDisplaySurfaceControl({hide7, false});
        UvoDrawImage p;
        ASSERT_EQ(p.Initialize(nullptr), 0);
        EXPECT_EQ(p.GetDirectDraw7() == nullptr, hide7);
        // Stereo asked without stereo modes: the mode and plain flipping buffers.
        ASSERT_EQ(p.SetFullScreen(window, 800, 600, 0, 0, true), 0);
        EXPECT_TRUE(p.IsFullScreen());
        EXPECT_FALSE(p.IsStereoFlipping());
        EXPECT_EQ(p.GetLeftBackBuffer7(), nullptr);
        ASSERT_NE(p.GetBackBuffer(), nullptr);
        plat::DisplayMode m{};
        // The record's size has to be filled in before the settings are queried.
        m.size = plat::kDisplayModeRecordSize;
        ASSERT_TRUE(plat::EnumDisplaySettings(nullptr, plat::kEnumCurrentSettings, &m));
        EXPECT_EQ(m.width, 800u);
        EXPECT_EQ(m.bitsPerPixel, 32u);
        // Drawn into the back buffer, then flipped to the window.
        ASSERT_EQ(p.DrawImageToWindow(window, image, 2, 1, nullptr, nullptr, 2), 0);
        EXPECT_EQ(Shown(2, 1), 0x21u);
        EXPECT_EQ(Shown(3, 2), 0x12u);
        // Stretched through a surface.
        plat::DdSurface* surface = p.CreateOffscreenSurface(2, 2);
        ASSERT_NE(surface, nullptr);
        const UvoPoint size{4, 2};
        ASSERT_EQ(p.DrawImageToWindow(window, image, 0, 0, &size, nullptr, 2, surface), 0);
        // The width doubles and the height stays, so window columns 0 and 1 show image column 0,
        // and columns 2 and 3 show column 1.
        EXPECT_EQ(Shown(1, 0), 0x21u);
        EXPECT_EQ(Shown(3, 1), 0x12u);
        surface->Release();
        EXPECT_EQ(p.Flip(), 0);
        EXPECT_EQ(p.ReleaseSurfaces(), 0);
        EXPECT_FALSE(p.IsFullScreen());
        ASSERT_TRUE(plat::EnumDisplaySettings(nullptr, plat::kEnumCurrentSettings, &m));
        // Releasing the surfaces also leaves full screen and brings back the desktop's width.
        EXPECT_EQ(m.width, 1920u);
    }
}

TEST_F(UvoDrawImageTest, SurfaceBlitsAndPresentation) {
    UvoDrawImage p;
    ASSERT_EQ(p.Initialize(nullptr), 0);
    plat::DdSurface* a = p.CreateOffscreenSurface(2, 2);
    plat::DdSurface* b = p.CreateOffscreenSurface(4, 4);
    ASSERT_TRUE(a && b);
    plat::DcHandle dc = nullptr;
    ASSERT_EQ(a->GetDC(&dc), plat::kDdOk);
    uvoBlitImageToDC(dc, image, 0, 0, nullptr, nullptr);
    // The context is given back before the surface is used as a blit source. Its top line now
    // holds 0x21 and 0x22, the bottom one 0x11 and 0x12.
    a->ReleaseDC(dc);
    EXPECT_EQ(p.BltSurface(b, a, 0, 0, nullptr, nullptr, false), 1);  // no size
    const UvoRect right{1, 0, 1, 1};
    const UvoPoint twice{2, 4};
    ASSERT_EQ(p.BltSurface(b, a, 2, 0, &twice, &right, true), 0);
    EXPECT_EQ(b->PixelAt(3, 0), 0x22u);
    EXPECT_EQ(b->PixelAt(2, 3), 0x12u);
    EXPECT_EQ(b->PixelAt(1, 0), 0u);
    // Presenting: an inverted rectangle shows nothing, no rectangle needs a size.
    const UvoRect inverted{1, 1, 0, 0};
    EXPECT_EQ(p.PresentSurfaces(window, nullptr, b, 0, 0, nullptr, &inverted), 0);
    EXPECT_EQ(p.PresentSurfaces(window, nullptr, b, 0, 0, nullptr, nullptr), 1);
    plat::ScriptScanLinesForTesting({-1});
    const UvoPoint all{4, 4};
    ASSERT_EQ(p.PresentSurfaces(window, a, b, 1, 0, &all, nullptr), 0);
    // Surface b is shown from x = 1, so window column 4 is its column 3, and window column 1 is
    // its empty column 0.
    EXPECT_EQ(Shown(4, 0), 0x22u);
    EXPECT_EQ(Shown(1, 0), 0u);
    a->Release();
    b->Release();
}

TEST_F(UvoDrawImageTest, WaitVerticalBlankOverScriptedScanLines) {
    plat::UseVirtualClock(true, 0);
    UvoDrawImage p;
    ASSERT_EQ(p.Initialize(nullptr), 0);
    // The cases share one presenter, so the lowest bottom line carries over: it starts at the
    // largest value, drops to 500, ignores the wrap from 300, drops to 450 and stays there.
    // Reordering the cases would change the expected values.
    const struct {
        std::vector<int32_t> lines;
        int32_t result;
        uint32_t lowest;
    } cases[] = {
        {{-1}, 0, 0xFFFFFFFFu},                  // in the blank already
        {{100, 500, 10}, 1, 500},                // wrapped below 500
        {{300, 20}, 1, 500},                     // wrapped from 400 or less: not a bottom
        {{450, 20}, 1, 450},
        {{600, 700, -1}, 0, 450},
        {std::vector<int32_t>(16, 5), 0, 450},   // sixteen polls without a wrap
    };
    for (const auto& c : cases) {
        plat::ScriptScanLinesForTesting(c.lines);
        std::atomic<bool> done{false};
        int32_t result = -1;
        // The wait runs on a second thread so that this one can keep the virtual clock moving. The
        // result is a plain integer, read after the join, which makes the waiter's write visible
        // here.
        std::thread waiter([&] {
            result = p.WaitVerticalBlank();
            done = true;
        });
        while (!done) {
            plat::AdvanceVirtualClock(1);
            std::this_thread::yield();
        }
        waiter.join();
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(p.GetLowestBottomLine(), c.lowest);
    }
    // The script and the virtual clock are global, so both are put back for the tests that follow.
    plat::ScriptScanLinesForTesting({});
    plat::UseVirtualClock(false);
}
