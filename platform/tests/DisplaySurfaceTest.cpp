/*
 * Tests the DirectDraw-style surfaces against the headless backend, which keeps the last frame
 * shown in a window. The fixture makes one popup window and one version 7 object for each test,
 * and checks at the end that no surface is left alive. Fill writes pixels whose values tell their
 * position, so a test can follow them through copies, clipped output and flips by reading PixelAt
 * or Shown. Display mode, test switches and clock are shared state: the fixture resets the display
 * and the surfaces, and the clock test switches its clock back itself.
 */
#include "platform/DisplaySurface.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/Display.h"
#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Time.h"
#include "platform/Window.h"

using namespace plat;

namespace {

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    return DefWindowProc(w, m, wp, lp);
}

class DisplaySurfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ResetHeadlessDisplay();
        ResetDisplaySurfaces();
        WindowClass c{};
        c.proc = &Proc;
        c.className = "DisplaySurfaceTest";
        RegisterClass(&c);
        headless = ActiveHeadlessBackend();
        ASSERT_NE(headless, nullptr);
        // A popup without a border has its client area at the window's own corner, so (10, 20) is
        // also the origin for the clipper test.
        window = CreateWindowEx(0, "DisplaySurfaceTest", "t", kWsPopup | kWsVisible, 10, 20, 8, 4,
                                nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(DirectDrawCreate(7, &dd), kDdOk);
        ASSERT_EQ(dd->Initialize(nullptr), kDdOk);
    }
    void TearDown() override {
        // Released before the count below, which catches a surface that a test forgot to release.
        if (dd) dd->Release();
        DestroyWindow(window);
        EXPECT_EQ(LiveSurfaceCount(), 0u);
        ResetDisplaySurfaces();
        ResetHeadlessDisplay();
    }
    // The caller owns the surface and must release it. On failure the result is null, and the test
    // goes on.
    DdSurface* Offscreen(uint32_t w, uint32_t h) {
        DdSurfaceDesc d{};
        d.flags = kDdsdCaps | kDdsdWidth | kDdsdHeight;
        d.caps = kDdsCapsOffscreenPlain;
        d.width = w;
        d.height = h;
        DdSurface* s = nullptr;
        EXPECT_EQ(dd->CreateSurface(d, &s), kDdOk);
        return s;
    }
    // Pixel (x, y) becomes base + y * 16 + x: with base 0x500, (3, 2) holds 0x523. Values repeat
    // between rows once a surface is wider than 16 pixels.
    static void Fill(DdSurface* s, uint32_t base) {
        DdSurfaceDesc d{};
        ASSERT_EQ(s->Lock(nullptr, &d, kDdlockWait), kDdOk);
        for (uint32_t y = 0; y < d.height; ++y)
            for (uint32_t x = 0; x < d.width; ++x) {
                const uint32_t v = base + y * 16 + x;
                // Rows are found by the pitch, which is in bytes and need not equal width * 4.
                std::memcpy(static_cast<uint8_t*>(d.surface) + y * d.pitch + x * 4, &v, 4);
            }
        ASSERT_EQ(s->Unlock(nullptr), kDdOk);
    }
    uint32_t Shown(int32_t x, int32_t y) {
        HeadlessBackend::StoredFrame f;
        // Stands for "nothing shown yet"; it cannot match a real pixel, since those are masked to
        // 24 bits.
        if (!headless->GetLastWindowPixels(window, &f)) return 0xDEADBEEF;
        uint32_t v;
        std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
        return v & 0xFFFFFF;
    }
    HeadlessBackend* headless = nullptr;
    WindowHandle window = nullptr;
    DdDirectDraw* dd = nullptr;
};

}  // namespace

TEST_F(DisplaySurfaceTest, TestSwitchesHideTheInterfaces) {
    DdDirectDraw* other = nullptr;
    DdDirectDraw* seven = nullptr;
    // The first switch hides version 7 alone, both when created directly and when asked for
    // through a version 1 object.
    SetDisplaySurfaceControl({true, false});
    EXPECT_EQ(DirectDrawCreate(7, &other), kDdErrNoInterface);
    ASSERT_EQ(DirectDrawCreate(1, &other), kDdOk);
    EXPECT_EQ(other->GetVersion(), 1u);
    EXPECT_EQ(other->QueryDirectDraw7(&seven), kDdErrNoInterface);
    EXPECT_EQ(seven, nullptr);
    other->Release();
    // The second switch makes creation fail for version 1 as well, and the out pointer has to come
    // back null.
    SetDisplaySurfaceControl({false, true});
    EXPECT_NE(DirectDrawCreate(1, &other), kDdOk);
    EXPECT_EQ(other, nullptr);
    // An unknown display device is refused.
    SetDisplaySurfaceControl({});
    ASSERT_EQ(DirectDrawCreate(7, &other), kDdOk);
    const uint8_t guid[16] = {1, 2, 3};
    EXPECT_NE(other->Initialize(guid), kDdOk);
    other->Release();
}

TEST_F(DisplaySurfaceTest, LockContextsAndStretchedCopies) {
    DdSurface* a = Offscreen(2, 2);
    DdSurface* b = Offscreen(4, 4);
    ASSERT_TRUE(a && b);
    Fill(a, 0x100);
    DdSurfaceDesc d{};
    ASSERT_EQ(a->Lock(nullptr, &d, 0), kDdOk);
    // Two pixels of 4 bytes each.
    EXPECT_EQ(d.pitch, 8);
    EXPECT_EQ(d.bitCount, 32u);
    DcHandle dc = nullptr;
    EXPECT_NE(a->GetDC(&dc), kDdOk);  // locked
    // A lock is exclusive: until Unlock, neither a context nor a second lock is given, and a
    // second Unlock fails too.
    EXPECT_NE(a->Lock(nullptr, &d, 0), kDdOk);
    ASSERT_EQ(a->Unlock(nullptr), kDdOk);
    EXPECT_NE(a->Unlock(nullptr), kDdOk);
    // The context draws into the surface's pixels.
    ASSERT_EQ(a->GetDC(&dc), kDdOk);
    SurfacePixels px{};
    ASSERT_TRUE(GetSurfacePixels(dc, &px));
    EXPECT_EQ(px.width, 2);
    const uint32_t v = 0x777;
    // One stride below the top is the first pixel of the second row, (0, 1).
    std::memcpy(px.top + px.stride, &v, 4);
    ASSERT_EQ(a->ReleaseDC(dc), kDdOk);
    EXPECT_EQ(a->PixelAt(0, 1), 0x777u);
    // The rest of the surface keeps what Fill wrote: 0x100 + 1 at (1, 0).
    EXPECT_EQ(a->PixelAt(1, 0), 0x101u);
    // Doubled by nearest pixel, then a plain copy of one pixel.
    const Rect all{0, 0, 4, 4};
    // Each source pixel covers a block of 2 x 2: (1, 1) comes from (0, 0), (3, 0) from (1, 0), and
    // (0, 3) from (0, 1), where the context wrote 0x777.
    ASSERT_EQ(b->Blt(&all, a, nullptr, kDdbltRop | kDdbltWait, kSrcCopy), kDdOk);
    EXPECT_EQ(b->PixelAt(1, 1), 0x100u);
    EXPECT_EQ(b->PixelAt(3, 0), 0x101u);
    EXPECT_EQ(b->PixelAt(0, 3), 0x777u);
    const Rect one{1, 0, 2, 1}, to{0, 0, 1, 1};
    ASSERT_EQ(b->Blt(&to, a, &one, kDdbltRop, kSrcCopy), kDdOk);
    EXPECT_EQ(b->PixelAt(0, 0), 0x101u);
    // Only source copies, and source rectangles inside the source.
    EXPECT_NE(b->Blt(&to, a, &one, kDdbltRop, 0x00EE0086), kDdOk);
    // Reaches to 3 in a source 2 pixels wide and high; it is refused, not trimmed.
    const Rect outside{1, 1, 3, 3};
    EXPECT_NE(b->Blt(&to, a, &outside, kDdbltRop, kSrcCopy), kDdOk);
    a->Release();
    b->Release();
}

TEST_F(DisplaySurfaceTest, LostSurfacesRefuseUntilRestored) {
    DdSurface* a = Offscreen(1, 1);
    DdSurface* b = Offscreen(1, 1);
    // Affects surfaces that already exist, so both are created first.
    LoseAllSurfacesForTesting();
    DdSurfaceDesc d{};
    DcHandle dc = nullptr;
    EXPECT_EQ(a->IsLost(), kDdErrSurfaceLost);
    EXPECT_EQ(a->Lock(nullptr, &d, 0), kDdErrSurfaceLost);
    EXPECT_EQ(a->GetDC(&dc), kDdErrSurfaceLost);
    EXPECT_EQ(b->Blt(nullptr, a, nullptr, kDdbltRop, kSrcCopy), kDdErrSurfaceLost);
    a->Restore();
    b->Restore();
    EXPECT_EQ(a->IsLost(), kDdOk);
    // Both surfaces had to be restored for this: the copy reads one and writes the other.
    EXPECT_EQ(b->Blt(nullptr, a, nullptr, kDdbltRop, kSrcCopy), kDdOk);
    a->Release();
    b->Release();
}

TEST_F(DisplaySurfaceTest, ThePrimaryShowsInTheClippersWindow) {
    ASSERT_EQ(dd->SetCooperativeLevel(nullptr, kDdsclNormal), kDdOk);
    DdSurfaceDesc d{};
    d.flags = kDdsdCaps;
    d.caps = kDdsCapsPrimarySurface;
    DdSurface* primary = nullptr;
    ASSERT_EQ(dd->CreateSurface(d, &primary), kDdOk);
    DdSurface* src = Offscreen(2, 2);
    Fill(src, 0x300);
    // Screen coordinates: the window's client area starts at (10, 20).
    const Rect at{11, 21, 13, 23};
    // Without a clipper the primary has no window to show in.
    EXPECT_EQ(primary->Blt(&at, src, nullptr, kDdbltRop, kSrcCopy), kDdErrNoClipper);
    DdClipper* clipper = nullptr;
    ASSERT_EQ(dd->CreateClipper(&clipper), kDdOk);
    ASSERT_EQ(clipper->SetHWnd(0, window), kDdOk);
    primary->SetClipper(clipper);
    // The primary keeps a reference of its own, so the copy below still finds the clipper after
    // this release.
    clipper->Release();
    ASSERT_EQ(primary->Blt(&at, src, nullptr, kDdbltRop, kSrcCopy), kDdOk);
    EXPECT_EQ(Shown(1, 1), 0x300u);
    // (11, 21) on the screen is (1, 1) in the window, so source pixel (1, 1), 0x300 + 16 + 1,
    // lands on (2, 2). Window pixel (0, 0) lies outside the target and stays 0.
    EXPECT_EQ(Shown(2, 2), 0x311u);
    EXPECT_EQ(Shown(0, 0), 0u);
    DdSurfaceDesc lockDesc{};
    EXPECT_NE(primary->Lock(nullptr, &lockDesc, 0), kDdOk);  // no pixels of its own
    src->Release();
    primary->Release();
}

TEST_F(DisplaySurfaceTest, FullScreenFlipsShowTheBackBufferAndRestoreTheMode) {
    // The mode can be changed only after the exclusive level has been set.
    EXPECT_EQ(dd->SetDisplayMode(800, 600, 32, 0, 0), kDdErrNoExclusiveMode);
    ASSERT_EQ(dd->SetCooperativeLevel(window, kDdsclExclusive | kDdsclFullScreen), kDdOk);
    ASSERT_EQ(dd->SetDisplayMode(800, 600, 32, 0, 0), kDdOk);
    DisplayMode m{};
    m.size = kDisplayModeRecordSize;
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumCurrentSettings, &m));
    EXPECT_EQ(m.width, 800u);
    DdSurfaceDesc d{};
    d.flags = kDdsdCaps | kDdsdBackBufferCount;
    d.caps = kDdsCapsPrimarySurface | kDdsCapsFlip | kDdsCapsComplex;
    d.backBufferCount = 1;
    d.caps2 = kDdsCaps2StereoSurfaceLeft;
    DdSurface* front = nullptr;
    EXPECT_NE(dd->CreateSurface(d, &front), kDdOk);  // no stereo pairs
    d.caps2 = 0;
    ASSERT_EQ(dd->CreateSurface(d, &front), kDdOk);
    DdSurface* back = nullptr;
    DdSurface* left = nullptr;
    EXPECT_EQ(front->GetAttachedSurface(0, kDdsCaps2StereoSurfaceLeft, &left), kDdErrNotFound);
    ASSERT_EQ(front->GetAttachedSurface(kDdsCapsBackBuffer, 0, &back), kDdOk);
    // The surfaces take their size from the display mode, since the description gives none.
    EXPECT_EQ(back->GetWidth(), 800);
    Fill(back, 0x500);
    // A stereo flip is refused, and so is a flip asked of the back buffer. Neither may swap
    // anything, or the frame checked below would be the wrong one.
    EXPECT_EQ(front->Flip(nullptr, kDdflipWait | kDdflipStereo), kDdErrNotFlippable);
    EXPECT_EQ(back->Flip(nullptr, kDdflipWait), kDdErrNotFlippable);
    ASSERT_EQ(front->Flip(nullptr, kDdflipWait), kDdOk);
    EXPECT_EQ(Shown(3, 2), 0x523u);
    // The flip exchanges the pixels, not the objects: `front` now holds what was drawn into
    // `back`, and `back` the untouched zeros.
    EXPECT_EQ(front->PixelAt(3, 2), 0x523u);
    EXPECT_EQ(back->PixelAt(3, 2), 0u);  // the old front
    back->Release();
    front->Release();
    ASSERT_EQ(dd->RestoreDisplayMode(), kDdOk);
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumCurrentSettings, &m));
    // The desktop's mode from before the change to 800 x 600.
    EXPECT_EQ(m.width, 1920u);
}

TEST_F(DisplaySurfaceTest, ModesCarryNoStereoCapability) {
    int count = 0;
    bool stereo = false;
    dd->EnumDisplayModes(0, [&](const DdSurfaceDesc& mode) {
        ++count;
        stereo |= (mode.caps2 & kDdsCaps2StereoSurfaceLeft) != 0;
        // Without kDdedmRefreshRates the rate is reported as 0, and modes that differ in nothing
        // else are listed once.
        EXPECT_EQ(mode.refreshRate, 0u);
        return true;
    });
    EXPECT_EQ(count, 8);  // the two 1024 x 768 x 32 modes differ in refresh rate only
    int withRates = 0;
    // Returning false ends the listing: the third call yields 3 < 3, so the count stops there.
    dd->EnumDisplayModes(kDdedmRefreshRates, [&](const DdSurfaceDesc&) { return ++withRates < 3; });
    EXPECT_EQ(withRates, 3);
    EXPECT_FALSE(stereo);
}

TEST_F(DisplaySurfaceTest, TheScanLineFollowsTheClockOrTheScript) {
    UseVirtualClock(true, 0);
    uint32_t line = 99;
    // 1920 x 1080 at 60 Hz: 1125 lines a frame, 67.5 lines a millisecond.
    const struct {
        uint32_t advance;
        int32_t result;
        uint32_t line;
    } cases[] = {{0, kDdOk, 0}, {8, kDdOk, 540}, {8, kDdErrVerticalBlankInProgress, 0},
                 {1, kDdOk, 22}};
    for (const auto& c : cases) {
        AdvanceVirtualClock(c.advance);
        line = 0;
        EXPECT_EQ(dd->GetScanLine(&line), c.result);
        EXPECT_EQ(line, c.line);
    }
    ScriptScanLinesForTesting({7, -1});
    EXPECT_EQ(dd->GetScanLine(&line), kDdOk);
    EXPECT_EQ(line, 7u);
    EXPECT_EQ(dd->GetScanLine(&line), kDdErrVerticalBlankInProgress);
    EXPECT_EQ(dd->GetScanLine(&line), kDdOk);
    EXPECT_EQ(line, 22u);
    // Back to the real clock, or later tests would run with time standing still.
    UseVirtualClock(false);
}
