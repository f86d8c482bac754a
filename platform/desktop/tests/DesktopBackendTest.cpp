/*
 * Tests the desktop backend from both of its sides. A test makes windows through the engine's
 * window functions, then acts as a second X client on its own connection: it reads back shapes,
 * pixels and properties, and fakes pointer and keyboard input. What the backend makes of that
 * input reaches RecordingProc, which stores it in g_messages for the test to search. The GTK
 * thread works asynchronously, so results are waited for, with WaitForX for the server's state and
 * PumpUntil for messages, instead of being read once.
 */
#include "platform/desktop/DesktopBackend.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework, whose names the X macros would take.
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/shape.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/XServer.h"

namespace plat::desktop {
namespace {

using testing::PumpUntil;
using testing::WaitForX;

// Filled by RecordingProc while a test pumps. SetUp empties it, and a test empties it again before
// a step whose messages it wants to see alone.
std::vector<Msg> g_messages;

// Records the input, paint and close messages the tests look for; the time and point of each
// record are left at zero. The other messages go to DefWindowProc without a trace.
LResult RecordingProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmKeyDown:
        case kWmKeyUp:
        case kWmSysKeyDown:
        case kWmSysKeyUp:
        case kWmLButtonDown:
        case kWmLButtonUp:
        case kWmMouseMove:
        case kWmMouseWheel:
        case kWmPaint:
        case kWmClose:
            g_messages.push_back(Msg{w, message, wParam, lParam, 0, {0, 0}});
            break;
        default:
            break;
    }
    // Kept from DefWindowProc so that a close request leaves the window standing, which
    // TheDesktopDeactivatesAndAsksToClose checks.
    if (message == kWmClose) return 0;  // the test decides
    if (message == kWmPaint) {
        PaintStruct ps;
        BeginPaint(w, &ps);
        EndPaint(w, &ps);
        return 0;
    }
    return DefWindowProc(w, message, wParam, lParam);
}

// One display connection and one backend serve every test of the process, while the windows belong
// to a single test and go in TearDown.
class DesktopBackendTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // Comes before the backend is made, because it sets the $DISPLAY the backend connects to.
        dpy_ = testing::TestDisplay(&error);
        ASSERT_NE(dpy_, nullptr) << error;
        if (!backendInstalled_) {
            auto backend = CreateDesktopBackend();
            ASSERT_NE(backend, nullptr);
            UseBackend(std::move(backend));
            // Set only once the backend is in use, so after a failed start the next test tries
            // again.
            backendInstalled_ = true;
        }
        WindowClass wc{};
        wc.proc = RecordingProc;
        wc.className = "PelDesktopTest";
        RegisterClass(&wc);
        g_messages.clear();
    }

    void TearDown() override {
        for (WindowHandle w : windows_) DestroyWindow(w);
        FlushGtkThread();
    }

    // Turns the edges of `r` into a position and size, and notes the window for TearDown, so tests
    // do not destroy what they make here.
    WindowHandle Make(uint32_t exStyle, uint32_t style, Rect r, WindowHandle parent = nullptr) {
        WindowHandle w = CreateWindowEx(exStyle, "PelDesktopTest", "a title", style, r.left, r.top,
                                        r.Width(), r.Height(), parent, nullptr, nullptr, nullptr);
        windows_.push_back(w);
        return w;
    }

    ::Window XWindow(WindowHandle w) {
        ::Window x = NativeXWindow(w);
        EXPECT_NE(x, 0u);
        return x;
    }

    // Viewable means that the window and all its ancestors are mapped; a mapped window inside an
    // unmapped parent does not count.
    bool Viewable(::Window x) {
        XWindowAttributes a;
        return XGetWindowAttributes(dpy_, x, &a) && a.map_state == IsViewable;
    }

    // The shape rectangles of a window, as (x, y, w, h) quadruples.
    std::vector<int> Shape(::Window x, int kind) {
        int count = 0, ordering = 0;
        // The rectangles are kept in the order the server gives them, and the tests compare whole
        // lists, so their expectations are written row by row from the top, left to right.
        XRectangle* r = XShapeGetRectangles(dpy_, x, kind, &count, &ordering);
        std::vector<int> out;
        for (int i = 0; i < count; i++) {
            out.insert(out.end(), {r[i].x, r[i].y, r[i].width, r[i].height});
        }
        if (r) XFree(r);
        return out;
    }

    // The window's 32-bit pixels as stored, blue, green, red, alpha.
    std::vector<uint8_t> Pixels(Drawable d, int w, int h) {
        XImage* img = XGetImage(dpy_, d, 0, 0, w, h, AllPlanes, ZPixmap);
        std::vector<uint8_t> out;
        if (!img) return out;
        for (int y = 0; y < h; y++) {
            for (int x = 0; x < w; x++) {
                // The pixel value holds blue in its low byte, so shifting it down byte by byte
                // yields the order in which LayeredFrame data is written.
                unsigned long p = XGetPixel(img, x, y);
                out.insert(out.end(), {static_cast<uint8_t>(p), static_cast<uint8_t>(p >> 8),
                                       static_cast<uint8_t>(p >> 16),
                                       static_cast<uint8_t>(p >> 24)});
            }
        }
        XDestroyImage(img);
        return out;
    }

    // Activates the window and waits until the X server has given it the
    // focus, so that no later focus change can be overtaken by ours.
    bool Activate(WindowHandle w, ::Window x) {
        SetForegroundWindow(w);
        // The server's focus is awaited first, then the engine's own idea of the active window,
        // which needs this thread's messages served. The test connection cannot stand in for that
        // second wait.
        return WaitForX(dpy_, [&] {
                   ::Window focus;
                   int revert;
                   XGetInputFocus(dpy_, &focus, &revert);
                   return focus == x;
               }) &&
               PumpUntil([&] { return GetActiveWindow() == w; });
    }

    // Answers the first match since the list was last emptied. The pointer goes into g_messages,
    // so it is good only until the next pump or clear.
    const Msg* Find(uint32_t message) {
        for (const Msg& m : g_messages) {
            if (m.message == message) return &m;
        }
        return nullptr;
    }

    // A 4 x 2 frame: transparent, half, opaque white, opaque red; then a
    // row of semi-transparent blues and an opaque green.
    static std::vector<uint8_t> SmallFrame() {
        // The alphas are 00, 80, FF, FF in the first row and 30, 7F, A0, FF in the second. 7F and
        // 80 lie on either side of the limit for showing a pixel without a compositor, and 30 is
        // see-through but still takes input.
        return {0x00, 0x00, 0x00, 0x00, 0x40, 0x30, 0x20, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                0x00, 0x00, 0xFF, 0xFF, 0x30, 0x00, 0x00, 0x30, 0x7F, 0x00, 0x00, 0x7F,
                0xA0, 0x00, 0x00, 0xA0, 0x00, 0xFF, 0x00, 0xFF};
    }

    Display* dpy_ = nullptr;
    std::vector<WindowHandle> windows_;
    static bool backendInstalled_;
};

bool DesktopBackendTest::backendInstalled_ = false;

// With a compositor the premultiplied pixels have to arrive unchanged, alpha included. The
// expected input shape leaves out just the pixel at (0, 0): three pixels from x 1 in the first
// row, all four in the second.
TEST_F(DesktopBackendTest, LayeredFrameReadsBackByteForByteUnderACompositor) {
    testing::BecomeCompositor(dpy_);
    // GTK hears of the new compositor through its own connection, some time after BecomeCompositor
    // returns. The window is made only once GTK knows, and the question is asked on the GTK
    // thread, where GDK calls belong.
    ASSERT_TRUE(WaitForX(dpy_, [] {
        return CallOnGtk([] { return gdk_screen_is_composited(gdk_screen_get_default()); }) != 0;
    }));
    WindowHandle w = Make(kWsExLayered, kWsPopup | kWsVisible, Rect{40, 50, 44, 52});
    ::Window x = XWindow(w);
    std::vector<uint8_t> frame = SmallFrame();
    ASSERT_TRUE(ActiveBackend().PresentLayeredFrame(
        w, LayeredFrame{4, 2, 16, frame.data(), {40, 50}, 255}));
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(x); }));
    // Names the off-screen storage of the window, which exists only while the window is redirected
    // and viewable; hence the wait before it.
    Pixmap pixmap = XCompositeNameWindowPixmap(dpy_, x);
    std::vector<uint8_t> seen;
    // The window may be viewable before the frame is drawn, so the pixels are read again until
    // they agree. `seen` keeps the last reading for the comparison below, which prints the
    // difference.
    EXPECT_TRUE(WaitForX(dpy_, [&] {
        seen = Pixels(pixmap, 4, 2);
        return seen == frame;
    }));
    EXPECT_EQ(seen, frame);
    // Input goes only where a pixel is not fully transparent; a composited
    // screen needs no bounding shape.
    EXPECT_EQ(Shape(x, ShapeInput), (std::vector<int>{1, 0, 3, 1, 0, 1, 4, 1}));
    XFreePixmap(dpy_, pixmap);
}

// Needs a display whose compositor role is free. Since BecomeCompositor holds the role for as long
// as the test connection lives, this cannot follow a test that took it in the same process.
TEST_F(DesktopBackendTest, WithoutACompositorTheShapeAndPixelsFollowAlpha) {
    WindowHandle w = Make(kWsExLayered, kWsPopup | kWsVisible, Rect{10, 10, 14, 12});
    ::Window x = XWindow(w);
    std::vector<uint8_t> frame = SmallFrame();
    ASSERT_TRUE(ActiveBackend().PresentLayeredFrame(
        w, LayeredFrame{4, 2, 16, frame.data(), {10, 10}, 255}));
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(x) && !Shape(x, ShapeBounding).empty(); }));
    // Pixels of alpha 0x80 and more show; colours undo the premultiplication.
    std::vector<int> bounding;
    // Alpha 80 and up leaves x 1 to 3 in the first row and x 2 to 3 in the second, where 30 and 7F
    // fall away. The runs differ in their left edge, so they stay two rectangles.
    ASSERT_TRUE(WaitForX(dpy_, [&] {
        bounding = Shape(x, ShapeBounding);
        return bounding == std::vector<int>{1, 0, 3, 1, 2, 1, 2, 1};
    })) << ::testing::PrintToString(bounding);
    // The half transparent pixel 40 30 20 becomes 80 60 40: 0x30 * 255 / 0x80 is 95.6, rounded to
    // 0x60. Opaque pixels stay as they are.
    const std::vector<uint8_t> shown = {0x80, 0x60, 0x40, 0x80, 0xFF, 0xFF, 0xFF, 0xFF,
                                        0x00, 0x00, 0xFF, 0xFF};
    std::vector<uint8_t> seen;
    EXPECT_TRUE(WaitForX(dpy_, [&] {
        std::vector<uint8_t> all = Pixels(x, 4, 2);
        // Bytes 4 to 15 are pixels 1 to 3 of the first row. Pixel 0 lies outside the bounding
        // shape, so its content is not the window's and is not compared.
        seen.assign(all.begin() + 4, all.begin() + 16);
        return seen == shown;
    })) << ::testing::PrintToString(seen);
}

// The left half of the 40 x 20 frame is transparent and the right half opaque, so the input shape
// must be the single rectangle from x 20. Clicks are sent only after the server has that shape.
TEST_F(DesktopBackendTest, AClickOnATransparentPixelMissesTheWindow) {
    WindowHandle w = Make(kWsExLayered, kWsPopup | kWsVisible, Rect{100, 100, 140, 120});
    ::Window x = XWindow(w);
    std::vector<uint8_t> frame(40 * 20 * 4, 0);
    for (int y = 0; y < 20; y++) {
        for (int i = 20; i < 40; i++) memset(&frame[(y * 40 + i) * 4], 0xFF, 4);
    }
    ASSERT_TRUE(ActiveBackend().PresentLayeredFrame(
        w, LayeredFrame{40, 20, 160, frame.data(), {100, 100}, 255}));
    ASSERT_TRUE(WaitForX(dpy_, [&] {
        return Viewable(x) && Shape(x, ShapeInput) == std::vector<int>{20, 0, 20, 20};
    }));
    // The pointer moves over the opaque half until the window hears of it:
    // then its events flow.
    bool heard = false;
    // The position alternates between 128 and 129 because a move to where the pointer already is
    // gives no event. 300 tries of 200 ms make up to a minute.
    for (int i = 0; i < 300 && !heard; i++) {
        XTestFakeMotionEvent(dpy_, -1, 128 + i % 2, 110, CurrentTime);
        XFlush(dpy_);
        heard = PumpUntil([&] { return Find(kWmMouseMove) != nullptr; }, 200);
    }
    ASSERT_TRUE(heard);
    g_messages.clear();
    // The first click is at client x 5, in the transparent half, the second at 30, in the opaque
    // one. They are sent in this order so that, once the second has arrived, a wrongly delivered
    // first would be in the list too.
    for (int px : {105, 130}) {
        XTestFakeMotionEvent(dpy_, -1, px, 110, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, True, CurrentTime);
        XTestFakeButtonEvent(dpy_, 1, False, CurrentTime);
    }
    XFlush(dpy_);
    ASSERT_TRUE(PumpUntil([&] { return Find(kWmLButtonUp) != nullptr; }));
    const Msg* down = Find(kWmLButtonDown);
    ASSERT_NE(down, nullptr);
    EXPECT_EQ(XFromLParam(down->lParam), 30);  // the click at 130, in client coordinates
    EXPECT_EQ(YFromLParam(down->lParam), 10);
    int downs = 0;
    for (const Msg& m : g_messages) downs += m.message == kWmLButtonDown;
    EXPECT_EQ(downs, 1);
}

// Reads at most 1024 units of 4 bytes. A window without the property gives an empty string, as
// does a failed request, which also leaves `type` untouched.
std::string Property(Display* dpy, ::Window x, const char* name, Atom* type = nullptr) {
    Atom actual;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, x, XInternAtom(dpy, name, False), 0, 1024, False,
                           AnyPropertyType, &actual, &format, &count, &after, &data) != Success) {
        return "";
    }
    std::string out;
    if (data) {
        // Xlib hands out items of format 32 as longs, 8 bytes each on a 64-bit system, so the size
        // follows the type and not the format. Format 8 counts single bytes and format 16 pairs.
        out.assign(reinterpret_cast<char*>(data), count * (format / 8 == 4 ? sizeof(long) : format / 8));
        XFree(data);
    }
    if (type) *type = actual;
    return out;
}

// Walks the raw property one long at a time, matching how Property stores format 32 items, and
// copies each value out because the string's bytes need not be aligned for a long. A missing
// property gives an empty list.
std::vector<std::string> AtomList(Display* dpy, ::Window x, const char* name) {
    std::string raw = Property(dpy, x, name);
    std::vector<std::string> out;
    for (size_t i = 0; i + sizeof(long) <= raw.size(); i += sizeof(long)) {
        long a;
        memcpy(&a, raw.data() + i, sizeof a);
        char* n = XGetAtomName(dpy, static_cast<Atom>(a));
        out.push_back(n);
        XFree(n);
    }
    return out;
}

// Compares a plain window with a topmost tool popup that it owns. Each hint is checked on both, so
// one that the backend set on every window would fail too.
TEST_F(DesktopBackendTest, StylesBecomeWindowManagerHints) {
    WindowHandle owner = Make(0, kWsOverlappedWindow | kWsVisible, Rect{0, 0, 200, 100});
    WindowHandle tool = Make(kWsExTopmost | kWsExToolWindow, kWsPopup | kWsVisible,
                             Rect{20, 20, 60, 60}, owner);
    ::Window xo = XWindow(owner), xt = XWindow(tool);
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(xo) && Viewable(xt); }));

    XClassHint hint;
    ASSERT_TRUE(XGetClassHint(dpy_, xt, &hint));
    EXPECT_STREQ(hint.res_name, "PelDesktopTest");
    EXPECT_STREQ(hint.res_class, "PelDesktopTest");
    // Xlib allocated both strings for the caller, who frees them one by one.
    XFree(hint.res_name);
    XFree(hint.res_class);

    std::vector<std::string> state = AtomList(dpy_, xt, "_NET_WM_STATE");
    // Holds `state` by reference, so after the list is read anew for the owner the same lambda
    // answers for that window.
    auto has = [&](const char* a) {
        return std::find(state.begin(), state.end(), a) != state.end();
    };
    EXPECT_TRUE(has("_NET_WM_STATE_ABOVE"));
    EXPECT_TRUE(has("_NET_WM_STATE_SKIP_TASKBAR"));
    state = AtomList(dpy_, xo, "_NET_WM_STATE");
    EXPECT_FALSE(has("_NET_WM_STATE_ABOVE"));
    EXPECT_FALSE(has("_NET_WM_STATE_SKIP_TASKBAR"));

    ::Window transient = 0;
    ASSERT_TRUE(XGetTransientForHint(dpy_, xt, &transient));
    EXPECT_EQ(transient, xo);
    EXPECT_FALSE(XGetTransientForHint(dpy_, xo, &transient));

    // The popup asks for no decorations (the motif hints' decorations word).
    std::string motif = Property(dpy_, xt, "_MOTIF_WM_HINTS");
    ASSERT_GE(motif.size(), 3 * sizeof(long));
    long words[3];
    memcpy(words, motif.data(), sizeof words);
    // Bit 2 of the first word says that the third, the decorations, counts; 0 there asks for none.
    EXPECT_TRUE(words[0] & 2);
    EXPECT_EQ(words[2], 0);
    motif = Property(dpy_, xo, "_MOTIF_WM_HINTS");
    // The ordinary window may carry no such hint at all, which leaves its decorations to the
    // window manager. Only a hint that counts and asks for none would be wrong.
    if (motif.size() >= 3 * sizeof(long)) {
        memcpy(words, motif.data(), sizeof words);
        EXPECT_TRUE(!(words[0] & 2) || words[2] != 0);
    }

    char* name = nullptr;
    ASSERT_TRUE(XFetchName(dpy_, xo, &name));
    EXPECT_STREQ(name, "a title");
    XFree(name);
}

// Sends real key presses through the server's keymap, so the keysym and keycode lookups are tested
// together with the message built from them. The window needs the focus first, because the server
// sends key events to the window that holds it.
TEST_F(DesktopBackendTest, KeysGiveVirtualKeysAndScanCodes) {
    WindowHandle w = Make(0, kWsPopup | kWsVisible, Rect{0, 0, 100, 100});
    ::Window x = XWindow(w);
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(x); }));
    ASSERT_TRUE(Activate(w, x));
    const struct {
        KeySym keysym;
        uint32_t vk;
        uint32_t scan;
        bool extended;
    } cases[] = {
        {XK_a, 'A', 0x1E, false},       {XK_5, '5', 0x06, false},
        {XK_Return, kVkReturn, 0x1C, false}, {XK_Right, kVkRight, 0x4D, true},
        {XK_Delete, kVkDelete, 0x53, true},  {XK_F5, kVkF1 + 4, 0x3F, false},
        {XK_Shift_L, kVkShift, 0x2A, false}, {XK_Control_R, kVkControl, 0x1D, true},
    };
    for (const auto& c : cases) {
        g_messages.clear();
        // The expected scan codes rest on the evdev numbering: F5 is keycode 71, so key 63, which
        // is 0x3F. A keycode of 0 means the keymap has no such key.
        KeyCode code = XKeysymToKeycode(dpy_, c.keysym);
        ASSERT_NE(code, 0);
        XTestFakeKeyEvent(dpy_, code, True, CurrentTime);
        // Released in the same case, so that a shift or control is not still held when the next
        // key is pressed.
        XTestFakeKeyEvent(dpy_, code, False, CurrentTime);
        XFlush(dpy_);
        ASSERT_TRUE(PumpUntil([&] { return Find(kWmKeyUp) != nullptr; })) << c.keysym;
        const Msg* down = Find(kWmKeyDown);
        ASSERT_NE(down, nullptr) << c.keysym;
        EXPECT_EQ(down->wParam, c.vk) << c.keysym;
        // The scan code sits in bits 16 to 23 and the extended flag in bit 24. Bit 31 marks a
        // release and bit 30 a key that was down before, so a first press has bit 31 clear and its
        // release has both set, hence 3.
        const uint32_t l = static_cast<uint32_t>(down->lParam);
        EXPECT_EQ((l >> 16) & 0xFF, c.scan) << c.keysym;
        EXPECT_EQ(((l >> 24) & 1) != 0, c.extended) << c.keysym;
        EXPECT_EQ(l >> 31, 0u);
        EXPECT_EQ(static_cast<uint32_t>(Find(kWmKeyUp)->lParam) >> 30, 3u);
    }
}

// The window's corner is at (200, 150), so the pointer at (210, 170) must be reported as (10, 20).
TEST_F(DesktopBackendTest, MouseInRootCoordinatesWheelAndCapture) {
    WindowHandle w = Make(0, kWsPopup | kWsVisible, Rect{200, 150, 300, 250});
    ::Window x = XWindow(w);
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(x); }));
    XTestFakeMotionEvent(dpy_, -1, 210, 170, CurrentTime);
    // X reports the wheel as buttons 4 (up) and 5 (down). Each press and release pair must give
    // one step, of 120 or -120.
    XTestFakeButtonEvent(dpy_, 4, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 4, False, CurrentTime);
    XTestFakeButtonEvent(dpy_, 5, True, CurrentTime);
    XTestFakeButtonEvent(dpy_, 5, False, CurrentTime);
    XFlush(dpy_);
    std::vector<int> wheel;
    ASSERT_TRUE(PumpUntil([&] {
        // Counted afresh on each look, since the predicate runs many times over the same growing
        // list.
        wheel.clear();
        for (const Msg& m : g_messages) {
            if (m.message == kWmMouseWheel) wheel.push_back(WheelDeltaFromWParam(m.wParam));
        }
        return wheel.size() == 2;
    }));
    EXPECT_EQ(wheel, (std::vector<int>{120, -120}));
    const Msg* move = Find(kWmMouseMove);
    ASSERT_NE(move, nullptr);
    EXPECT_EQ(XFromLParam(move->lParam), 10);
    EXPECT_EQ(YFromLParam(move->lParam), 20);

    // Held by the capture, moves outside the window still come, in client
    // coordinates off its area.
    SetCapture(w);
    // The faked motion travels on another connection than GTK's, and X keeps no order between
    // connections, so the capture has to be in place before the pointer moves.
    FlushGtkThread();
    g_messages.clear();
    XTestFakeMotionEvent(dpy_, -1, 50, 60, CurrentTime);
    XFlush(dpy_);
    ASSERT_TRUE(PumpUntil([&] {
        const Msg* m = Find(kWmMouseMove);
        // 50 - 200 = -150 across, and 60 - 150 = -90 down. Negative values show that the
        // coordinates keep their sign on the way through lParam.
        return m && XFromLParam(m->lParam) == -150;
    }));
    EXPECT_EQ(YFromLParam(Find(kWmMouseMove)->lParam), -90);
    ReleaseCapture();
}

// Covers two things that come from outside the program: losing the focus to another client, and a
// request to close, which must arrive as a message and leave the decision to the window procedure.
TEST_F(DesktopBackendTest, TheDesktopDeactivatesAndAsksToClose) {
    WindowHandle w = Make(0, kWsOverlappedWindow | kWsVisible, Rect{0, 0, 100, 100});
    ::Window x = XWindow(w);
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(x); }));
    ASSERT_TRUE(Activate(w, x));

    // Another program takes the focus.
    ::Window other = XCreateSimpleWindow(dpy_, DefaultRootWindow(dpy_), 300, 300, 10, 10, 0, 0, 0);
    XMapWindow(dpy_, other);
    // The server refuses the focus to a window that is not viewable, so the mapping is awaited
    // first.
    ASSERT_TRUE(WaitForX(dpy_, [&] { return Viewable(other); }));
    XSetInputFocus(dpy_, other, RevertToParent, CurrentTime);
    XFlush(dpy_);
    ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == nullptr; }));

    // The window manager's close button.
    XEvent e{};
    // Built as a window manager would send it: message type WM_PROTOCOLS, the wanted protocol in
    // the first data word and a time in the second.
    e.xclient.type = ClientMessage;
    e.xclient.window = x;
    e.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window, which here is GTK's connection.
    XSendEvent(dpy_, x, False, NoEventMask, &e);
    XFlush(dpy_);
    ASSERT_TRUE(PumpUntil([&] { return Find(kWmClose) != nullptr; }));
    EXPECT_TRUE(IsWindow(w));
    // Made directly on the test connection, so TearDown does not know of it.
    XDestroyWindow(dpy_, other);
}

}  // namespace
}  // namespace plat::desktop
