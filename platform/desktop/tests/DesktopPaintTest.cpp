/*
 * Checks that a window covered by another window gets its pixels back when uncovered, without its
 * owner being asked to paint again. The window procedure fills the client area with one colour and
 * logs each paint in g_paints. The test waits for that colour, empties the message queue, then
 * covers and uncovers the window and expects the colour back with the log still empty. Pixels are
 * read from the X server and not from the window's surface, so the check is on what the screen
 * shows.
 */
#include <gtest/gtest.h>
// After the test framework, whose names the X macros would take.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/testing/XServer.h"

namespace plat::desktop {
namespace {

using testing::PumpUntil;
using testing::WaitForX;

constexpr uint32_t kColour = 0x336699;  // red 0x33, green 0x66, blue 0x99
std::vector<Rect> g_paints;             // the update rectangle of each paint
int g_paintWidth = 0;                   // how much of the client each paint fills

LResult PaintProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    if (message != kWmPaint) return DefWindowProc(w, message, wParam, lParam);
    PaintStruct ps;
    DcHandle dc = BeginPaint(w, &ps);
    g_paints.push_back(ps.paint);
    SurfacePixels px;
    // Rows are written as 32-bit values, so a surface of another depth is left alone and the
    // test's wait for the colour fails.
    if (GetSurfacePixels(dc, &px) && px.bitCount == 32) {
        const int width = std::min(g_paintWidth, px.width);
        for (int y = 0; y < px.height; y++) {
            auto* row = reinterpret_cast<uint32_t*>(px.top + static_cast<ptrdiff_t>(px.stride) * y);
            for (int x = 0; x < width; x++) row[x] = kColour;
        }
        // The pixels were written directly, so the changed area is reported before the paint ends.
        MarkSurfaceTouched(dc, Rect{0, 0, width, px.height});
    }
    EndPaint(w, &ps);
    return 0;
}

class DesktopPaintTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        dpy_ = testing::UseDesktop(&error);
        ASSERT_NE(dpy_, nullptr) << error;
    }

    // A failed read gives 0xFFFFFFFF, which no pixel masked to 24 bits can equal, so it counts as
    // a mismatch.
    uint32_t PixelAt(::Window x, int px, int py) {
        XImage* img = XGetImage(dpy_, x, px, py, 1, 1, AllPlanes, ZPixmap);
        if (!img) return 0xFFFFFFFFu;
        const uint32_t p = static_cast<uint32_t>(XGetPixel(img, 0, 0)) & 0xFFFFFF;
        XDestroyImage(img);
        return p;
    }

    // Another program's window over ours for a moment.
    void CoverAndUncover(int x, int y, int w, int h) {
        XSetWindowAttributes a{};
        // Keeps a window manager from moving or framing the cover, so it lands exactly where
        // asked.
        a.override_redirect = True;
        a.background_pixel = WhitePixel(dpy_, DefaultScreen(dpy_));
        ::Window cover = XCreateWindow(dpy_, DefaultRootWindow(dpy_), x, y, w, h, 0,
                                       CopyFromParent, InputOutput, CopyFromParent,
                                       CWOverrideRedirect | CWBackPixel, &a);
        XMapRaised(dpy_, cover);
        // Waits until the server has handled the mapping before the cover is taken away again.
        XSync(dpy_, False);
        XDestroyWindow(dpy_, cover);
        XSync(dpy_, False);
    }

    Display* dpy_ = nullptr;
};

TEST_F(DesktopPaintTest, ExposesShowTheKeptPixelsWithoutAskingForAPaint) {
    g_paints.clear();
    g_paintWidth = 80;
    WindowHandle w = testing::MakeWindow("PelPaintTest", PaintProc, kWsPopup | kWsVisible,
                                         Rect{50, 50, 130, 90});
    ASSERT_NE(w, nullptr);
    const ::Window x = NativeXWindow(w);
    ASSERT_TRUE(PumpUntil([&] {
        return !g_paints.empty() && PixelAt(x, 10, 10) == kColour && PixelAt(x, 70, 30) == kColour;
    }));
    // Paints left over from showing the window are handled now, so that they are not blamed on a
    // cover.
    Msg m;
    while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) DispatchMessage(&m);
    // Covered by another program's window and uncovered, as often as that
    // happens: the pixels come back and the program paints nothing.
    for (int i = 0; i < 3; i++) {
        g_paints.clear();
        // With the window's corner at 50,50 the pixel 10,10 is at 60,60 on the screen, inside each
        // cover (x from 40, 50 and 60, 60 wide). The pixel 70,30 is at 120,80, just outside them,
        // and must stay as it was.
        CoverAndUncover(40 + i * 10, 40, 60, 80);
        EXPECT_TRUE(WaitForX(dpy_, [&] {
            return PixelAt(x, 10, 10) == kColour && PixelAt(x, 70, 30) == kColour;
        }));
        while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) DispatchMessage(&m);
        // The queue was dispatched just before, so a paint message waiting there would have been
        // logged.
        EXPECT_TRUE(g_paints.empty());
    }
    DestroyWindow(w);
}

}  // namespace
}  // namespace plat::desktop
