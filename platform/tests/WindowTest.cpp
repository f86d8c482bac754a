/*
 * Exercises windows from creation to destruction on the headless backend: messages, geometry,
 * stacking, activation, keyboard, mouse and layered frames. Every window here uses a class whose
 * procedure, Proc, logs each message in g_seen before answering it. Messages sent directly show up
 * in that log at once, while posted input has to be taken from the queue with Pump, which also
 * dispatches it to Proc. The log and the two creation answers are globals, so SetUp resets them,
 * and tests clear the log again just before the step they measure.
 */
#include "platform/Window.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "platform/HeadlessBackend.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/WindowBackend.h"

namespace plat {
namespace {

struct Seen {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
};
std::vector<Seen> g_seen;
void* g_createParams = nullptr;
LResult g_ncCreateAnswer = 1;
LResult g_createAnswer = 0;

// Logs first, so even a message that refuses the window is on record. An answer of 1 to
// kWmNcCreate falls through to the default procedure, and any other value is returned at once.
// kWmCreate gets g_createAnswer, where 0 accepts the window and -1 refuses it.
LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    g_seen.push_back({w, m, wp, lp});
    if (m == kWmNcCreate) {
        g_createParams = reinterpret_cast<const CreateStruct*>(lp)->createParams;
        if (g_ncCreateAnswer != 1) return g_ncCreateAnswer;
    }
    if (m == kWmCreate) return g_createAnswer;
    return DefWindowProc(w, m, wp, lp);
}

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Virtual time starts at 0 and moves when a test advances it, so timers do not depend on
        // how fast the test runs.
        UseVirtualClock(true, 0);
        g_seen.clear();
        g_ncCreateAnswer = 1;
        g_createAnswer = 0;
        WindowClass c{};
        c.proc = &Proc;
        // Room for two pointers, at offsets 0 and sizeof(void*).
        c.windowExtra = 2 * sizeof(void*);
        c.className = "WindowTestClass";
        // The answer is ignored: no test removes the class, and registering a name that is already
        // taken returns 0.
        RegisterClass(&c);
    }
    void TearDown() override { UseVirtualClock(false); }

    static WindowHandle Make(int32_t x, int32_t y, int32_t w, int32_t h, uint32_t style = kWsPopup,
                             WindowHandle parent = nullptr, uint32_t exStyle = 0) {
        return CreateWindowEx(exStyle, "WindowTestClass", "w", style, x, y, w, h, parent, nullptr,
                              nullptr, nullptr);
    }
    static std::vector<uint32_t> Messages(WindowHandle w) {
        std::vector<uint32_t> out;
        for (auto& s : g_seen) {
            if (s.window == w) out.push_back(s.message);
        }
        return out;
    }
    // Searches from the newest entry back and returns null if the window never got the message.
    // The pointer leads into g_seen, so it is good only until the next message is logged or the
    // log is cleared.
    static const Seen* Last(WindowHandle w, uint32_t message) {
        for (auto it = g_seen.rbegin(); it != g_seen.rend(); ++it) {
            if (it->window == w && it->message == message) return &*it;
        }
        return nullptr;
    }
    static std::vector<Msg> Pump() {
        std::vector<Msg> out;
        Msg m;
        // The size limit ends the loop if handling messages keeps producing new ones.
        while (PeekMessage(&m, nullptr, 0, 0, kPmRemove) && out.size() < 100) {
            out.push_back(m);
            DispatchMessage(&m);
        }
        return out;
    }
};

TEST_F(WindowTest, TheBackendIsHeadlessInTests) {
    EXPECT_STREQ(ActiveBackend().Name(), "headless");
    // Later tests use this pointer without checking it.
    ASSERT_NE(ActiveHeadlessBackend(), nullptr);
}

TEST_F(WindowTest, CreationSendsItsMessagesWithTheCreationParameter) {
    int param = 0;
    // The class was registered as WindowTestClass; the lower-case spelling must find it too.
    WindowHandle w = CreateWindowEx(0, "windowtestclass", "title", kWsPopup, 1, 2, 30, 40, nullptr,
                                    nullptr, nullptr, &param);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(g_createParams, &param);
    EXPECT_EQ(Messages(w), (std::vector<uint32_t>{kWmNcCreate, kWmCreate, kWmSize, kWmMove}));
    EXPECT_EQ(Last(w, kWmSize)->lParam, MakeLParam(30, 40));
    EXPECT_EQ(Last(w, kWmMove)->lParam, MakeLParam(1, 2));
    char title[16];
    EXPECT_EQ(GetWindowText(w, title, sizeof title), 5);
    EXPECT_STREQ(title, "title");
    NativeWindowState native;
    ASSERT_TRUE(ActiveHeadlessBackend()->GetNativeState(w, &native));
    // A Rect holds edges, not a size: 1 + 30 = 31 on the right and 2 + 40 = 42 at the bottom.
    EXPECT_EQ(native.rect, (Rect{1, 2, 31, 42}));
    EXPECT_FALSE(native.visible);
    DestroyWindow(w);
    EXPECT_FALSE(ActiveHeadlessBackend()->GetNativeState(w, nullptr));
}

TEST_F(WindowTest, ACreationMessageCanRefuseTheWindow) {
    // Refusal at kWmNcCreate goes straight to kWmNcDestroy. Refusal at kWmCreate comes later, so
    // the window gets kWmDestroy as well.
    struct Case {
        LResult ncCreate;
        LResult create;
        std::vector<uint32_t> messages;
    } cases[] = {
        {0, 0, {kWmNcCreate, kWmNcDestroy}},
        {1, -1, {kWmNcCreate, kWmCreate, kWmDestroy, kWmNcDestroy}},
    };
    for (const Case& c : cases) {
        g_seen.clear();
        g_ncCreateAnswer = c.ncCreate;
        g_createAnswer = c.create;
        EXPECT_EQ(Make(0, 0, 10, 10), nullptr);
        ASSERT_FALSE(g_seen.empty());
        // Creation returned null, so the handle of the refused window can only be had from its
        // first logged message.
        WindowHandle w = g_seen.front().window;
        EXPECT_EQ(Messages(w), c.messages);
        EXPECT_FALSE(IsWindow(w));
    }
    EXPECT_EQ(
        CreateWindowEx(0, "NoSuchClass", "", 0, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr),
        nullptr);
}

TEST_F(WindowTest, ClassesAndWindowValues) {
    WindowClass again{};
    again.proc = &Proc;
    again.className = "WINDOWTESTCLASS";
    EXPECT_EQ(RegisterClass(&again), 0);  // names ignore case

    WindowHandle w = Make(0, 0, 10, 10);
    int a = 0, b = 0;
    // Extra bytes hold whole pointers.
    EXPECT_EQ(SetWindowLongPtr(w, 0, reinterpret_cast<intptr_t>(&a)), 0);
    EXPECT_EQ(SetWindowLongPtr(w, sizeof(void*), reinterpret_cast<intptr_t>(&b)), 0);
    EXPECT_EQ(GetWindowLongPtr(w, 0), reinterpret_cast<intptr_t>(&a));
    EXPECT_EQ(GetWindowLongPtr(w, sizeof(void*)), reinterpret_cast<intptr_t>(&b));
    EXPECT_EQ(GetWindowLongPtr(w, 2 * sizeof(void*)), 0);  // past the end
    // Setting a value returns the one it replaced: 0 the first time, then 77.
    EXPECT_EQ(SetWindowLongPtr(w, kGwlpUserData, 77), 0);
    EXPECT_EQ(SetWindowLongPtr(w, kGwlpUserData, 78), 77);
    EXPECT_EQ(GetWindowLongPtr(w, kGwlpWndProc), reinterpret_cast<intptr_t>(&Proc));
    EXPECT_EQ(static_cast<uint32_t>(GetWindowLongPtr(w, kGwlStyle)), kWsPopup);
    EXPECT_FALSE(UnregisterClass("WindowTestClass", nullptr));  // a window still uses it
    // The icon goes to the class and, through the default procedure, to the window.
    auto* icon = reinterpret_cast<IconHandle>(intptr_t{0x1230});
    SetClassLongPtr(w, kGclpHIcon, reinterpret_cast<intptr_t>(icon));
    EXPECT_EQ(GetClassLongPtr(w, kGclpHIcon), reinterpret_cast<intptr_t>(icon));
    SendMessage(w, kWmSetIcon, kIconBig, reinterpret_cast<LParam>(icon));
    EXPECT_EQ(SendMessage(w, kWmGetIcon, kIconBig, 0), reinterpret_cast<LParam>(icon));
    DestroyWindow(w);
    // A stale handle reaches nothing.
    EXPECT_EQ(GetWindowLongPtr(w, kGwlpUserData), 0);
    EXPECT_EQ(SetWindowLongPtr(w, kGwlpUserData, 1), 0);
    EXPECT_FALSE(DestroyWindow(w));
}

// Thread entry that passes the result of DestroyWindow out as the exit code, 0 meaning refused.
uint32_t TryDestroy(void* w) {
    return DestroyWindow(static_cast<WindowHandle>(w)) ? 1 : 0;
}

TEST_F(WindowTest, DestructionOrderChildrenAndOwnership) {
    WindowHandle parent = Make(0, 0, 100, 100);
    WindowHandle child = Make(5, 5, 10, 10, kWsChild, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(GetParent(child), parent);
    // The timer and the message are left pending on purpose. The period is 10 and the clock later
    // advances by 50, so a surviving timer would be due and show up in Pump.
    SetTimer(parent, 3, 10, nullptr);
    PostMessage(parent, kWmUser, 0, 0);

    // Only the window's own thread may destroy it.
    Handle t = CreateThread(0, &TryDestroy, parent, 0, nullptr);
    WaitForSingleObject(t, kInfinite);
    // Starts at a value the thread cannot return, so the 0 expected below must come from the
    // thread.
    uint32_t code = 9;
    GetExitCodeThread(t, &code);
    CloseHandle(t);
    EXPECT_EQ(code, 0u);
    EXPECT_TRUE(IsWindow(parent));

    g_seen.clear();
    EXPECT_TRUE(DestroyWindow(parent));
    std::vector<std::pair<WindowHandle, uint32_t>> order;
    for (auto& s : g_seen) order.push_back({s.window, s.message});
    // The parent hears kWmDestroy first, while its child still exists. The child is then finished
    // completely before the parent gets kWmNcDestroy, its last message.
    EXPECT_EQ(order, (std::vector<std::pair<WindowHandle, uint32_t>>{{parent, kWmDestroy},
                                                                     {child, kWmDestroy},
                                                                     {child, kWmNcDestroy},
                                                                     {parent, kWmNcDestroy}}));
    EXPECT_FALSE(IsWindow(child));
    // Its posted messages and timers went with it.
    AdvanceVirtualClock(50);
    EXPECT_TRUE(Pump().empty());
}

TEST_F(WindowTest, GeometryPlacementAndMapping) {
    WindowHandle top = Make(100, 200, 300, 200);
    WindowHandle child = Make(5, 6, 50, 40, kWsChild | kWsVisible, top);
    Rect r;
    ASSERT_TRUE(GetWindowRect(child, &r));
    // A child's position is relative to its parent: 100 + 5 = 105 and 200 + 6 = 206, then 50 by 40
    // added for the far edges.
    EXPECT_EQ(r, (Rect{105, 206, 155, 246}));
    ASSERT_TRUE(GetClientRect(child, &r));
    EXPECT_EQ(r, (Rect{0, 0, 50, 40}));
    Point p{1, 1};
    ClientToScreen(child, &p);
    // Child to screen adds (105, 206), giving (106, 207); screen to the parent subtracts (100,
    // 200), giving (6, 7).
    EXPECT_EQ(p, (Point{106, 207}));
    ScreenToClient(top, &p);
    EXPECT_EQ(p, (Point{6, 7}));

    g_seen.clear();
    EXPECT_TRUE(MoveWindow(top, -20, 10, 320, 210, true));
    EXPECT_EQ(Last(top, kWmMove)->lParam, MakeLParam(-20, 10));
    EXPECT_EQ(Last(top, kWmSize)->lParam, MakeLParam(320, 210));
    EXPECT_EQ(Last(top, kWmActivate), nullptr);  // moving does not activate

    ShowWindow(top, kSwShowMaximized);
    EXPECT_TRUE(IsZoomed(top));
    GetWindowRect(top, &r);
    EXPECT_EQ(r, GetWorkArea());
    EXPECT_EQ(Last(top, kWmSize)->wParam, kSizeMaximized);
    WindowPlacement wp{};
    ASSERT_TRUE(GetWindowPlacement(top, &wp));
    EXPECT_EQ(wp.showCmd, static_cast<uint32_t>(kSwShowMaximized));
    // While maximized, the placement still reports the rectangle to restore to, not the work area:
    // -20 + 320 = 300 and 10 + 210 = 220.
    EXPECT_EQ(wp.normalPosition, (Rect{-20, 10, 300, 220}));
    ShowWindow(top, kSwRestore);
    GetWindowRect(top, &r);
    EXPECT_EQ(r, (Rect{-20, 10, 300, 220}));
    wp.showCmd = kSwShowNormal;
    wp.normalPosition = Rect{1, 2, 3, 4};
    // The saved placement is reused with a new rectangle, whose four numbers are again edges.
    SetWindowPlacement(top, &wp);
    GetWindowRect(top, &r);
    EXPECT_EQ(r, (Rect{1, 2, 3, 4}));
    DestroyWindow(top);
}

TEST_F(WindowTest, ZOrderDecidesWhichWindowIsUnderThePoint) {
    WindowHandle back = Make(0, 0, 100, 100, kWsPopup | kWsVisible);
    WindowHandle front = Make(50, 50, 100, 100, kWsPopup | kWsVisible);
    // The point (60, 60) lies in both windows, so stacking decides, and the newer window is in
    // front. (10, 10) lies in the first one only.
    EXPECT_EQ(WindowFromPoint({60, 60}), front);
    EXPECT_EQ(WindowFromPoint({10, 10}), back);
    // The flags keep position, size and activation as they are, so the zeros are ignored and only
    // the stacking changes.
    SetWindowPos(back, HwndTop(), 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate);
    EXPECT_EQ(WindowFromPoint({60, 60}), back);
    SetWindowPos(front, HwndTopmost(), 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate);
    EXPECT_TRUE(GetWindowLongPtr(front, kGwlExStyle) & kWsExTopmost);
    // A plain window brought to the top stays behind a topmost one.
    SetWindowPos(back, HwndTop(), 0, 0, 0, 0, kSwpNoMove | kSwpNoSize | kSwpNoActivate);
    EXPECT_EQ(WindowFromPoint({60, 60}), front);
    // The next window is the one directly below in the stack.
    EXPECT_EQ(GetWindow(front, kGwHwndNext), back);
    ShowWindow(front, kSwHide);
    // A hidden window is passed over, even a topmost one.
    EXPECT_EQ(WindowFromPoint({60, 60}), back);
    EXPECT_EQ(WindowFromPoint({500, 500}), nullptr);
    DestroyWindow(back);
    DestroyWindow(front);
}

TEST_F(WindowTest, ActivationAndFocusMessages) {
    WindowHandle a = Make(0, 0, 10, 10, kWsPopup | kWsVisible);
    EXPECT_EQ(GetActiveWindow(), a);
    EXPECT_EQ(GetFocus(), a);
    // Created without kWsVisible, so it does not take the activation from the first window before
    // the log is cleared.
    WindowHandle b = Make(20, 0, 10, 10, kWsPopup);
    g_seen.clear();
    SetActiveWindow(b);
    std::vector<std::pair<WindowHandle, uint32_t>> order;
    for (auto& s : g_seen) order.push_back({s.window, s.message});
    // The old window is fully deactivated before the new one is activated, and the focus moves
    // last.
    EXPECT_EQ(order, (std::vector<std::pair<WindowHandle, uint32_t>>{{a, kWmNcActivate},
                                                                     {a, kWmActivate},
                                                                     {b, kWmNcActivate},
                                                                     {b, kWmActivate},
                                                                     {a, kWmKillFocus},
                                                                     {b, kWmSetFocus}}));
    EXPECT_EQ(LowWord(Last(a, kWmActivate)->wParam), kWaInactive);
    // Activation and focus messages name the other window involved: the one losing it is told who
    // gains, and the one gaining is told who lost.
    EXPECT_EQ(Last(a, kWmActivate)->lParam, reinterpret_cast<LParam>(b));
    EXPECT_EQ(LowWord(Last(b, kWmActivate)->wParam), kWaActive);
    EXPECT_EQ(Last(b, kWmSetFocus)->wParam, reinterpret_cast<WParam>(a));
    DestroyWindow(b);
    // Destroying the active window does not hand activation or focus back to the window that had
    // them before.
    EXPECT_EQ(GetActiveWindow(), nullptr);
    EXPECT_EQ(GetFocus(), nullptr);
    DestroyWindow(a);
}

TEST_F(WindowTest, KeysGoToTheFocusWindowWithThePlatformsPacking) {
    WindowHandle w = Make(0, 0, 10, 10, kWsPopup | kWsVisible);
    Pump();
    DeliverKey('A', 0x1E, true);
    DeliverKey('A', 0x1E, true);  // held: repeats
    DeliverKey('A', 0x1E, false);
    DeliverKey(kVkMenu, 0x38, true);
    DeliverKey(kVkF1, 0x3B, true);
    DeliverKey(kVkF1, 0x3B, false);
    DeliverKey(kVkMenu, 0x38, false);
    // The low word of lParam is the repeat count, 1 here, and the scan code starts at bit 16, so
    // 0x1E gives 0x001E0001. Bit 30 says the key was already down, giving 0x401E0001 for the
    // repeat; a release sets bits 30 and 31, giving 0xC01E0001. Bit 29 says Alt is held, so F1
    // gives 0x203B0001. When Alt itself is released bit 29 is clear, though the message is still a
    // system one.
    struct Expected {
        uint32_t message;
        uint32_t vk;
        uint32_t lParam;
    } expected[] = {
        {kWmKeyDown, 'A', 0x001E0001u},      {kWmKeyDown, 'A', 0x401E0001u},
        {kWmKeyUp, 'A', 0xC01E0001u},        {kWmSysKeyDown, kVkMenu, 0x20380001u},
        {kWmSysKeyDown, kVkF1, 0x203B0001u}, {kWmSysKeyUp, kVkF1, 0xE03B0001u},
        {kWmSysKeyUp, kVkMenu, 0xC0380001u},
    };
    std::vector<Msg> keys;
    for (const Msg& m : Pump()) {
        if (m.message >= kWmKeyFirst && m.message <= kWmKeyLast) keys.push_back(m);
    }
    ASSERT_EQ(keys.size(), std::size(expected));
    for (size_t i = 0; i < keys.size(); i++) {
        EXPECT_EQ(keys[i].window, w) << i;
        EXPECT_EQ(keys[i].message, expected[i].message) << i;
        EXPECT_EQ(keys[i].wParam, expected[i].vk) << i;
        // Compared at 64 bits to show that the upper half is zero: a sign-extended 0xC01E0001
        // would not match.
        EXPECT_EQ(static_cast<uint64_t>(keys[i].lParam), expected[i].lParam) << i;
    }
    DeliverKey(kVkCapital, 0, true);
    DeliverKey(kVkCapital, 0, false);
    Pump();  // the key state is the thread's as of the input it took
    // The low bit is the toggle, on after one press and release. The 0x8000 bit means held down,
    // and Alt was released.
    EXPECT_EQ(GetKeyState(kVkCapital) & 1, 1);
    EXPECT_EQ(GetKeyState(kVkMenu) & 0x8000, 0);
    DestroyWindow(w);
}

TEST_F(WindowTest, MouseMessagesCarrySigned16BitClientCoordinates) {
    WindowHandle w = Make(100, 100, 50, 50, kWsPopup | kWsVisible);
    Pump();
    ASSERT_TRUE(headless::MoveMouse(110, 120));
    ASSERT_TRUE(headless::MoveMouse(111, 121));  // merged with the move before
    auto taken = Pump();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].message, kWmMouseMove);
    // Only the later position survives the merge: 111 - 100 = 11 and 121 - 100 = 21.
    EXPECT_EQ(taken[0].lParam, MakeLParam(11, 21));

    // Outside the window only the capture brings the mouse to it; left of
    // and above it the coordinates are negative.
    EXPECT_FALSE(headless::MoveMouse(60, 90));
    SetCapture(w);
    ASSERT_TRUE(headless::Click(60, 90, kVkLButton));
    taken = Pump();
    ASSERT_EQ(taken.size(), 3u);
    EXPECT_EQ(taken[1].message, kWmLButtonDown);
    EXPECT_EQ(taken[1].wParam, kMkLButton);
    // As 16-bit values -40 is 0xFFD8 in the low word and -10 is 0xFFF6 in the high word. The upper
    // 32 bits stay zero, so each half has to be sign-extended by itself, as XFromLParam and
    // YFromLParam do.
    EXPECT_EQ(static_cast<uint64_t>(taken[1].lParam), 0xFFF6FFD8u);  // -40, -10
    EXPECT_EQ(XFromLParam(taken[1].lParam), -40);
    EXPECT_EQ(YFromLParam(taken[1].lParam), -10);
    EXPECT_EQ(taken[2].message, kWmLButtonUp);
    // The button state is that after the event, so a release no longer counts its own button.
    EXPECT_EQ(taken[2].wParam, 0u);

    ASSERT_TRUE(headless::MouseButton(kVkXButton2, true));
    ASSERT_TRUE(headless::Wheel(-kWheelDelta));
    taken = Pump();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, kWmXButtonDown);
    // The low word holds the buttons that are down, the high word tells which X button changed.
    EXPECT_EQ(taken[0].wParam, MakeWParam(kMkXButton2, kXButton2));
    EXPECT_EQ(taken[1].message, kWmMouseWheel);
    EXPECT_EQ(WheelDeltaFromWParam(taken[1].wParam), -kWheelDelta);
    EXPECT_EQ(taken[1].lParam, MakeLParam(60, 90));  // the wheel's point is on the screen
    // Lets go of the button pressed above, so it is not left held.
    headless::MouseButton(kVkXButton2, false);

    // Losing the capture is told to the window that had it.
    WindowHandle other = Make(0, 0, 5, 5);
    g_seen.clear();
    SetCapture(other);
    ASSERT_NE(Last(w, kWmCaptureChanged), nullptr);
    // The message names the window that takes the capture, and carries 0 when the capture is
    // simply released.
    EXPECT_EQ(Last(w, kWmCaptureChanged)->lParam, reinterpret_cast<LParam>(other));
    ReleaseCapture();
    EXPECT_EQ(Last(other, kWmCaptureChanged)->lParam, 0);
    DestroyWindow(other);
    DestroyWindow(w);
}

TEST_F(WindowTest, TheLastLayeredFrameCanBeReadBack) {
    WindowHandle w = Make(0, 0, 2, 2, kWsPopup | kWsVisible, nullptr, kWsExLayered);
    HeadlessBackend* headless = ActiveHeadlessBackend();
    // Until something is presented there is no frame to read, visible window or not.
    EXPECT_FALSE(headless->GetLastLayeredFrame(w, nullptr));
    // Two rows of two pixels at four bytes each: 8 bytes of picture, then 4 of padding, which
    // makes the row step 12.
    const uint8_t pixels[2 * 12] = {1, 2,  3,  4,  5,  6,  7,  8,  0, 0, 0, 0,
                                    9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 0};
    ASSERT_TRUE(headless->PresentLayeredFrame(w, LayeredFrame{2, 2, 12, pixels, {7, 8}, 255}));
    HeadlessBackend::StoredFrame f;
    ASSERT_TRUE(headless->GetLastLayeredFrame(w, &f));
    EXPECT_EQ(f.position, (Point{7, 8}));
    // The stored copy drops the padding, leaving 2 * 8 = 16 bytes.
    EXPECT_EQ(f.pixels,
              (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    // A row step of 4 cannot hold the 8 bytes of a row, so the frame is refused.
    EXPECT_FALSE(headless->PresentLayeredFrame(w, LayeredFrame{2, 2, 4, pixels, {0, 0}, 255}));
    DestroyWindow(w);
}

}  // namespace
}  // namespace plat
