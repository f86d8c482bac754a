/*
 * Tests the pointer from the X server's side: where it may go and what it looks like. Motion is
 * faked through XTest and the resulting position is queried back, while the cursor image is read
 * through XFixes. Requests and their effects are not simultaneous, so the checks poll with
 * WaitForX until the server shows the expected state. FlushGtkThread stands between a clip or
 * capture change and the motion that tests it.
 */
#include <gtest/gtest.h>
// After the test framework, whose names the X macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

#include <string>
#include <vector>

#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/testing/XServer.h"

namespace plat::desktop {
namespace {

using testing::WaitForX;

class DesktopCursorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        dpy_ = testing::UseDesktop(&error);
        ASSERT_NE(dpy_, nullptr) << error;
        window_ = testing::MakeWindow("PelCursorTest", DefWindowProc, kWsPopup | kWsVisible,
                                         Rect{300, 300, 400, 400});
        ASSERT_NE(window_, nullptr);
        const ::Window x = NativeXWindow(window_);
        // Mapping takes effect some time after the window is made. Until the window is viewable
        // the pointer cannot be over it.
        ASSERT_TRUE(WaitForX(dpy_, [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(dpy_, x, &a) && a.map_state == IsViewable;
        }));
    }
    void TearDown() override {
        // TearDown runs even when an assertion ended the test early, so a clip does not outlast
        // its test.
        ClipCursor(nullptr);
        DestroyWindow(window_);
    }

    // The position in root window coordinates, the same terms as the clip and the faked motion.
    Point Pointer() {
        ::Window root, child;
        int x, y, wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, DefaultRootWindow(dpy_), &root, &child, &x, &y, &wx, &wy, &mask);
        return Point{x, y};
    }
    // Moves the pointer and waits until the server has placed it.
    bool MoveAndLand(int x, int y, Point expected) {
        XTestFakeMotionEvent(dpy_, -1, x, y, CurrentTime);
        XFlush(dpy_);
        return WaitForX(dpy_, [&] { return Pointer() == expected; });
    }

    Display* dpy_ = nullptr;
    WindowHandle window_ = nullptr;
};

TEST_F(DesktopCursorTest, TheClipConfinesThePointerWithAndWithoutCapture) {
    // The right and bottom edges are outside the clip: a move to (500, 500) stops at (199, 149).
    // Each axis is held separately, so (900, 10) ends at (199, 100).
    const Rect clip{100, 100, 200, 150};
    ASSERT_TRUE(ClipCursor(&clip));
    FlushGtkThread();
    EXPECT_TRUE(MoveAndLand(500, 500, Point{199, 149}));
    EXPECT_TRUE(MoveAndLand(150, 120, Point{150, 120}));
    // Capture and clip share the grab: taking and giving up the capture
    // keeps the pointer inside.
    SetCapture(window_);
    FlushGtkThread();
    EXPECT_TRUE(MoveAndLand(10, 10, Point{100, 100}));
    ReleaseCapture();
    FlushGtkThread();
    EXPECT_TRUE(MoveAndLand(900, 10, Point{199, 100}));
    ASSERT_TRUE(ClipCursor(nullptr));
    FlushGtkThread();
    EXPECT_TRUE(MoveAndLand(700, 600, Point{700, 600}));
}

TEST_F(DesktopCursorTest, ShapesAndTheHiddenPointerShowOverTheWindows) {
    // The window covers 300 to 399 on both axes, so this puts the pointer over it; the cursor
    // image read below is the one shown there.
    ASSERT_TRUE(MoveAndLand(350, 350, Point{350, 350}));
    XFixesSelectCursorInput(dpy_, DefaultRootWindow(dpy_), XFixesDisplayCursorNotifyMask);
    auto image = [&](std::vector<uint32_t>* pixels, int* w, int* h, int* hx, int* hy) {
        XFixesCursorImage* c = XFixesGetCursorImage(dpy_);
        if (!c) return false;
        *w = c->width;
        *h = c->height;
        *hx = c->xhot;
        *hy = c->yhot;
        // XFixes gives one unsigned long per pixel with the ARGB value in its low 32 bits, so the
        // pixels are converted one by one and cannot be copied as a block.
        pixels->assign(c->pixels, c->pixels + c->width * c->height);
        XFree(c);
        return true;
    };
    std::vector<uint32_t> pixels;
    int w = 0, h = 0, hx = 0, hy = 0;

    // Three by two, opaque red, the hot spot at (2, 1).
    std::vector<uint8_t> red(3 * 2 * 4);
    // The bytes of a pixel run blue, green, red, alpha. Setting the third and fourth gives
    // 0xFFFF0000 when read back as ARGB.
    for (size_t i = 0; i < red.size(); i += 4) red[i + 2] = red[i + 3] = 0xFF;
    NativeCursorShape shape{0, 3, 2, Point{2, 1}, red.data()};
    ActiveBackend().SetNativeCursorShape(&shape);
    EXPECT_TRUE(WaitForX(dpy_, [&] {
        return image(&pixels, &w, &h, &hx, &hy) && w == 3 && h == 2 && hx == 2 && hy == 1 &&
               pixels[0] == 0xFFFF0000u;
    }));

    // Hidden: nothing of the pointer shows.
    ActiveBackend().SetNativeCursorShape(nullptr);
    // Hidden means that every pixel has zero alpha, whatever the size of the image. A failed read
    // counts as not yet hidden and is tried again.
    EXPECT_TRUE(WaitForX(dpy_, [&] {
        if (!image(&pixels, &w, &h, &hx, &hy)) return false;
        for (uint32_t p : pixels) {
            if (p >> 24) return false;
        }
        return true;
    }));
}

}  // namespace
}  // namespace plat::desktop
