/*
 * Injects mouse, keyboard and display events through the headless backend and checks what windows
 * and threads see of them. Each test creates its own windows, queues input, pumps, and then
 * examines the pumped messages or the log kept by the window procedure. Windows on spawned threads
 * share that log, so a mutex guards it, and it is emptied before each test. The clock is virtual
 * unless a test switches it off, so gaps between clicks are exact.
 */
#include "platform/Input.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <mutex>
#include <vector>

#include "platform/Display.h"
#include "platform/FunctionTable.h"
#include "platform/HeadlessBackend.h"
#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"
#include "platform/testing/TestSupport.h"

namespace plat {
namespace {

// One message as the window procedure received it. The key state is stored along with it because
// it changes as later messages are taken and could not be asked for afterwards.
struct Seen {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    int16_t control;  // GetKeyState(kVkControl) when the message arrived
};
std::mutex g_mutex;
std::vector<Seen> g_seen;

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    {
        // The lock covers only the append. DefWindowProc may send more messages that re-enter this
        // procedure on the same thread, and holding a std::mutex across it would then deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        g_seen.push_back({w, m, wp, lp, GetKeyState(kVkControl)});
    }
    return DefWindowProc(w, m, wp, lp);
}

// Copies one window's entries under the lock, so the caller can walk them without holding it. An
// only of 0 selects every message. The caller must not hold g_mutex already.
std::vector<Seen> Seen_(WindowHandle w, uint32_t only = 0) {
    std::lock_guard<std::mutex> lock(g_mutex);
    std::vector<Seen> out;
    for (auto& s : g_seen) {
        if (s.window == w && (!only || s.message == only)) out.push_back(s);
    }
    return out;
}

// Runs f on a new thread. The thread entry takes a plain function and one pointer, so the callable
// is moved to the heap and the new thread deletes it after the call. The caller closes the
// returned handle, and must wait for the thread before anything f captured by reference goes out
// of scope.
Handle Spawn(std::function<void()> f) {
    auto* p = new std::function<void()>(std::move(f));
    return CreateThread(
        0,
        [](void* c) -> uint32_t {
            auto* fn = static_cast<std::function<void()>*>(c);
            (*fn)();
            delete fn;
            return 0;
        },
        p, 0, nullptr);
}

class InputTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseVirtualClock(true, 1000);
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_seen.clear();
        }
        WindowClass c{};
        c.proc = &Proc;
        c.className = "InputTestClass";
        RegisterClass(&c);
        // The record is reused, so the second class differs from the first only in its name, the
        // double click style and the hand cursor.
        c.style = kCsDblClks;
        c.className = "InputTestDblClass";
        c.cursor = LoadCursor(nullptr, kIdcHand);
        RegisterClass(&c);
        // Pointer position and clip belong to no single window and would carry over from one test
        // to the next.
        SetCursorPos(0, 0);
        ClipCursor(nullptr);
    }
    void TearDown() override {
        // Done here so that a test that stops at a failed assertion after removing functions still
        // leaves the table full for the next one.
        RestoreFunctions();
        UseVirtualClock(false);
    }
    static WindowHandle Make(int32_t x, int32_t y, int32_t w, int32_t h,
                             const char* cls = "InputTestClass", WindowHandle parent = nullptr,
                             uint32_t style = kWsPopup | kWsVisible) {
        return CreateWindowEx(0, cls, "input", style, x, y, w, h, parent, nullptr, nullptr,
                              nullptr);
    }
    static std::vector<Msg> Pump() { return testing::PumpMessages(); }
    // The strict lower bound drops mouse moves, so a click counts as exactly two entries, its
    // press and its release.
    static std::vector<uint32_t> Buttons(const std::vector<Msg>& msgs) {
        std::vector<uint32_t> out;
        for (auto& m : msgs) {
            if (m.message > kWmMouseMove && m.message <= kWmMouseLast) out.push_back(m.message);
        }
        return out;
    }
};

TEST_F(InputTest, DoubleClicksNeedTheClassStyleTheSameButtonAndCloseness) {
    WindowHandle dbl = Make(100, 100, 50, 50, "InputTestDblClass");
    WindowHandle plain = Make(200, 100, 50, 50);
    Pump();
    // Each case is two clicks, with the second varied. A gap of 100 ms still counts and 501 ms
    // does not, and a shift of 4 pixels in x is already too far.
    struct Case {
        const char* what;
        int32_t x2, y2;  // second press, screen
        uint32_t button2;
        uint32_t gapMs;
        uint32_t second;  // the message of the second press
    } cases[] = {
        {"double click", 110, 110, kVkLButton, 100, kWmLButtonDblClk},
        {"right double click", 110, 110, kVkRButton, 100, kWmRButtonDblClk},
        {"too slow", 110, 110, kVkLButton, 501, kWmLButtonDown},
        {"too far", 114, 110, kVkLButton, 100, kWmLButtonDown},
        {"other button", 110, 110, kVkRButton, 100, kWmRButtonDown},
        {"class without the style", 210, 110, kVkLButton, 100, kWmLButtonDown},
    };
    for (const Case& c : cases) {
        // Only the last case aims at the plain window, at x 210. Its first click has to land there
        // as well, or the two clicks would differ in window and not just in class style.
        const bool samePlain = c.x2 >= 200;
        // The first click uses the same button as the second, except in the "other button" case,
        // where a left click comes before the right one.
        const uint32_t first = c.button2 == kVkRButton && std::string(c.what) != "other button"
                                   ? kVkRButton
                                   : kVkLButton;
        AdvanceVirtualClock(1000);  // nothing left from the case before
        headless::Click(samePlain ? 210 : 110, 110, first);
        AdvanceVirtualClock(c.gapMs);
        headless::Click(c.x2, c.y2, c.button2);
        auto b = Buttons(Pump());
        ASSERT_EQ(b.size(), 4u) << c.what;
        // The four entries are press, release, press, release, so index 2 is the second press.
        EXPECT_EQ(b[2], c.second) << c.what;
    }
    // A third press starts again.
    AdvanceVirtualClock(1000);
    // The double click uses up the pair: the presses at indices 0, 2 and 4 are down, double click
    // and down, not two double clicks in a row.
    for (int i = 0; i < 3; i++) headless::Click(110, 110, kVkLButton);
    auto b = Buttons(Pump());
    ASSERT_EQ(b.size(), 6u);
    EXPECT_EQ(b[0], kWmLButtonDown);
    EXPECT_EQ(b[2], kWmLButtonDblClk);
    EXPECT_EQ(b[4], kWmLButtonDown);
    DestroyWindow(dbl);
    DestroyWindow(plain);
}

TEST_F(InputTest, OneLeavePerArmAndAtOnceWhenTheMouseIsElsewhere) {
    WindowHandle a = Make(100, 100, 50, 50);
    WindowHandle b = Make(200, 100, 50, 50);
    headless::MoveMouse(110, 110);
    Pump();
    // This record is passed again further down to arm the same window, since each arming yields a
    // single leave.
    TrackMouseEventRecord t{sizeof t, kTmeLeave, a, 0};
    ASSERT_TRUE(TrackMouseEvent(&t));
    TrackMouseEventRecord q{sizeof q, kTmeQuery, a, 0};
    ASSERT_TRUE(TrackMouseEvent(&q));
    // A query writes the current arming into the record's flags. Nothing is armed or cancelled by
    // it.
    EXPECT_EQ(q.flags, kTmeLeave);
    headless::MoveMouse(120, 120);  // still inside
    Pump();
    EXPECT_TRUE(Seen_(a, kWmMouseLeave).empty());
    headless::MoveMouse(210, 110);
    headless::MoveMouse(110, 110);
    headless::MoveMouse(210, 110);  // left twice, armed once
    Pump();
    // The first move out uses up the arming, so the second one posts nothing.
    EXPECT_EQ(Seen_(a, kWmMouseLeave).size(), 1u);
    // Armed while the mouse is already outside: the leave comes at once.
    ASSERT_TRUE(TrackMouseEvent(&t));
    Pump();
    // The log is not cleared within a test, so the counts add up: one leave from before and one
    // from arming outside.
    EXPECT_EQ(Seen_(a, kWmMouseLeave).size(), 2u);
    // Cancelled: none.
    headless::MoveMouse(110, 110);
    Pump();
    ASSERT_TRUE(TrackMouseEvent(&t));
    TrackMouseEventRecord cancel{sizeof cancel, kTmeLeave | kTmeCancel, a, 0};
    ASSERT_TRUE(TrackMouseEvent(&cancel));
    headless::MoveMouse(210, 110);
    Pump();
    EXPECT_EQ(Seen_(a, kWmMouseLeave).size(), 2u);
    // A record whose size field is 8 is refused.
    TrackMouseEventRecord bad{8, kTmeLeave, a, 0};
    EXPECT_FALSE(TrackMouseEvent(&bad));
    DestroyWindow(a);
    DestroyWindow(b);
}

TEST_F(InputTest, SetCursorComesBeforeEachMouseMessageWithTheMessagePosition) {
    WindowHandle w = Make(100, 100, 50, 50, "InputTestDblClass");
    Pump();
    // Starting from the arrow makes sure that the hand found later was set while the mouse
    // messages were processed.
    SetCursor(LoadCursor(nullptr, kIdcArrow));
    headless::MoveMouse(130, 140);
    headless::MouseButton(kVkLButton, true);
    headless::MouseButton(kVkLButton, false);
    Pump();
    auto seen = Seen_(w);
    std::vector<uint32_t> order;
    for (auto& s : seen) {
        if (s.message == kWmSetCursor || (s.message >= kWmMouseFirst && s.message <= kWmMouseLast))
            order.push_back(s.message);
    }
    const std::vector<uint32_t> expected = {kWmSetCursor, kWmMouseMove,   kWmSetCursor,
                                            kWmLButtonDown, kWmSetCursor, kWmLButtonUp};
    EXPECT_EQ(order, expected);
    auto setCursor = Seen_(w, kWmSetCursor);
    ASSERT_FALSE(setCursor.empty());
    EXPECT_EQ(setCursor[0].wParam, reinterpret_cast<WParam>(w));
    // The low word of lParam holds the hit test result and the high word the mouse message that is
    // about to follow.
    EXPECT_EQ(LowWord(static_cast<uintptr_t>(setCursor[0].lParam)), kHtClient);
    EXPECT_EQ(HighWord(static_cast<uintptr_t>(setCursor[0].lParam)), kWmMouseMove);
    // The default processing showed the class cursor.
    EXPECT_EQ(GetCursor(), LoadCursor(nullptr, kIdcHand));
    EXPECT_EQ(ActiveHeadlessBackend()->Pointer().systemId, kIdcHand);
    const uint32_t pos = GetMessagePos();
    // The position packs x into the low half and y into the high half. The casts read each half as
    // signed, which matters for coordinates left of or above the origin.
    EXPECT_EQ(static_cast<int16_t>(pos & 0xFFFF), 130);
    EXPECT_EQ(static_cast<int16_t>(pos >> 16), 140);
    // A null cursor hides the pointer.
    SetCursor(nullptr);
    EXPECT_FALSE(ActiveHeadlessBackend()->Pointer().visible);
    SetCursor(LoadCursor(nullptr, kIdcArrow));
    // An id that names no system cursor gives null.
    EXPECT_EQ(LoadCursor(nullptr, 1), nullptr);
    DestroyWindow(w);
}

TEST_F(InputTest, QueuedCtrlCSeesCtrlDownWhenItsKeyIsTaken) {
    WindowHandle w = Make(0, 0, 10, 10);
    Pump();
    ASSERT_EQ(GetFocus(), w);
    headless::KeyDown(kVkControl);
    headless::PressKey('C');
    headless::KeyUp(kVkControl);
    // All of it is queued before the thread looks: the asynchronous state
    // is up already, the thread's is not.
    EXPECT_EQ(GetAsyncKeyState(kVkControl) & 0x8000, 0);
    // The thread's own state is up as well, but for another reason: it has not taken the Ctrl
    // press from its queue yet.
    EXPECT_EQ(GetKeyState(kVkControl) & 0x8000, 0);
    Msg m;
    std::vector<WParam> chars;
    // Taking the messages one at a time moves the thread's key state along with them. When the 'C'
    // press is dispatched, the Ctrl press has been taken and its release has not.
    while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
        TranslateMessage(&m);
        DispatchMessage(&m);
        if (m.message == kWmChar) chars.push_back(m.wParam);
    }
    auto downs = Seen_(w, kWmKeyDown);
    // The two presses are Ctrl itself and then 'C', so index 1 is the letter.
    ASSERT_EQ(downs.size(), 2u);
    EXPECT_LT(downs[1].control, 0);  // 'C' down: Ctrl down
    ASSERT_EQ(chars.size(), 1u);
    // With Ctrl held, a letter gives its place in the alphabet, and C is the third.
    EXPECT_EQ(chars[0], 3u);  // Ctrl+C
    EXPECT_EQ(GetKeyState(kVkControl) & 0x8000, 0);  // after the last key up
    DestroyWindow(w);
}

TEST_F(InputTest, FocusActiveWindowAndCaptureBelongToEachThread) {
    WindowHandle mine = Make(0, 0, 10, 10);
    Pump();
    ASSERT_EQ(GetFocus(), mine);
    std::atomic<WindowHandle> theirs{nullptr};
    std::atomic<bool> done{false};
    // Both variables start as a non-null dummy, so a null capture found later must have been
    // written by the thread.
    WindowHandle seenFocus = reinterpret_cast<WindowHandle>(1);
    WindowHandle seenCapture = reinterpret_cast<WindowHandle>(1);
    bool foreignFocusRefused = false;
    Handle thread = Spawn([&] {
        WindowHandle t = Make(20, 0, 10, 10);
        theirs = t;
        seenFocus = GetFocus();
        seenCapture = GetCapture();
        foreignFocusRefused = SetFocus(mine) == nullptr && GetFocus() == t;
        SetCapture(t);
        // Set last on purpose. The main thread polls this atomic, and the store makes the plain
        // variables written above it visible there.
        done = true;
        Msg m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(t);
    });
    while (!done) SleepMs(0);
    // Each thread sees its own focus; the other thread's window leaves
    // ours alone.
    EXPECT_EQ(seenFocus, theirs.load());
    EXPECT_EQ(seenCapture, nullptr);
    EXPECT_TRUE(foreignFocusRefused);
    EXPECT_EQ(GetFocus(), mine);
    EXPECT_EQ(GetActiveWindow(), mine);
    EXPECT_EQ(GetCapture(), nullptr);
    // Focus, active window and capture are kept for each thread, but the foreground window is
    // shared, so it is the one created last.
    EXPECT_EQ(GetForegroundWindow(), theirs.load());
    EXPECT_EQ(SetCapture(theirs), nullptr);  // not this thread's window
    PostThreadMessage(GetThreadId(thread), kWmQuit, 0, 0);
    // The quit message ends the loop and the thread destroys its own window. The wait must come
    // before this function returns, because the lambda refers to its locals.
    WaitForSingleObject(thread, kInfinite);
    CloseHandle(thread);
    DestroyWindow(mine);
}

TEST_F(InputTest, OwnedWindowsHideAndDieWithTheirOwner) {
    WindowHandle owner = Make(0, 0, 100, 100);
    WindowHandle child = Make(10, 10, 20, 20, "InputTestClass", owner, kWsChild | kWsVisible);
    // The owner passed in is the child window, which lets the next check show that ownership moves
    // up to its root.
    WindowHandle owned = Make(300, 300, 50, 50, "InputTestClass", child);
    Pump();
    EXPECT_EQ(GetWindow(owned, kGwOwner), owner);  // the root of the window given
    // The owner is reported by GetWindow and not by GetParent, which answers null for this popup.
    EXPECT_EQ(GetParent(owned), nullptr);
    // Minimizing and hiding the owner both hide the owned window, and restoring or showing the
    // owner brings it back.
    ShowWindow(owner, kSwMinimize);
    EXPECT_FALSE(IsWindowVisible(owned));
    ShowWindow(owner, kSwRestore);
    EXPECT_TRUE(IsWindowVisible(owned));
    ShowWindow(owner, kSwHide);
    EXPECT_FALSE(IsWindowVisible(owned));
    ShowWindow(owner, kSwShow);
    EXPECT_TRUE(IsWindowVisible(owned));
    DestroyWindow(owner);
    EXPECT_FALSE(IsWindow(owned));
    // The log outlives the windows, so their entries can still be found by handle after
    // destruction.
    auto owned_ = Seen_(owned);
    auto owner_ = Seen_(owner);
    ASSERT_FALSE(owned_.empty());
    EXPECT_EQ(owned_.back().message, kWmNcDestroy);
    // The owned window went first.
    std::lock_guard<std::mutex> lock(g_mutex);
    // Positions in the log stand for time, so the smaller index was destroyed first.
    size_t ownedGone = 0, ownerGone = 0;
    for (size_t i = 0; i < g_seen.size(); i++) {
        if (g_seen[i].message != kWmDestroy) continue;
        if (g_seen[i].window == owned) ownedGone = i;
        if (g_seen[i].window == owner) ownerGone = i;
    }
    EXPECT_LT(ownedGone, ownerGone);
}

TEST_F(InputTest, CursorClipHoldsThePointerInside) {
    Rect clip{100, 100, 200, 150};
    ASSERT_TRUE(ClipCursor(&clip));
    Point p;
    GetCursorPos(&p);
    // Setting the clip moves the pointer inside at once, here from (0, 0) to the nearest corner.
    EXPECT_EQ(p, (Point{100, 100}));
    headless::MoveMouse(500, 10);
    GetCursorPos(&p);
    // Right and bottom edges are exclusive. The move to (500, 10) is held at x = 200 - 1 = 199 and
    // y = 100.
    EXPECT_EQ(p, (Point{199, 100}));
    Rect r;
    GetClipCursor(&r);
    EXPECT_EQ(r, clip);
    EXPECT_TRUE(ActiveHeadlessBackend()->Pointer().clipped);
    Rect outside{5000, 5000, 5100, 5100};
    // A rectangle wholly off the screen is refused.
    EXPECT_FALSE(ClipCursor(&outside));
    ClipCursor(nullptr);
    headless::MoveMouse(500, 10);
    GetCursorPos(&p);
    EXPECT_EQ(p, (Point{500, 10}));
    EXPECT_FALSE(ActiveHeadlessBackend()->Pointer().clipped);
    Pump();
}

TEST_F(InputTest, IconsFromPixelsReachTheWindowsFrame) {
    // Two by two pixels at four bytes each, 16 bytes in all.
    std::vector<uint8_t> px(2 * 2 * 4, 0x80);
    IconHandle icon = CreateIconFromPixels(2, 2, px.data());
    ASSERT_NE(icon, nullptr);
    // A width of 0 and a width of 257 are both refused with null.
    EXPECT_EQ(CreateIconFromPixels(0, 2, px.data()), nullptr);
    EXPECT_EQ(CreateIconFromPixels(257, 2, px.data()), nullptr);
    WindowHandle w = Make(0, 0, 10, 10);
    SendMessage(w, kWmSetIcon, kIconBig, reinterpret_cast<LParam>(icon));
    int32_t iw = 0, ih = 0;
    ASSERT_TRUE(ActiveHeadlessBackend()->GetNativeIconSize(w, &iw, &ih));
    EXPECT_EQ(iw, 2);
    CursorHandle c = CreateCursorFromIcon(icon, 1, 1);
    ASSERT_NE(c, nullptr);
    SetCursor(c);
    EXPECT_EQ(ActiveHeadlessBackend()->Pointer().imageWidth, 2);
    // The image cursor and the window's icon are both replaced before the icon is destroyed, so
    // neither is still in use by then.
    SetCursor(LoadCursor(nullptr, kIdcArrow));
    SendMessage(w, kWmSetIcon, kIconBig, 0);
    EXPECT_TRUE(DestroyIcon(icon));
    // A handle that has been destroyed is refused the second time.
    EXPECT_FALSE(DestroyIcon(icon));
    DestroyWindow(w);
    Pump();
}

TEST_F(InputTest, SystemMetricsPutFramesOutsideTheClientArea) {
    const Rect screen = GetScreenRect();
    // Frames, caption and border all measure 0, so code that adds them to a client size gets the
    // same size back. An index that is not known also answers 0.
    struct Case {
        int index;
        int value;
    } cases[] = {
        {kSmCxScreen, screen.Width()}, {kSmCyScreen, screen.Height()},
        {kSmCxFixedFrame, 0},          {kSmCyFixedFrame, 0},
        {kSmCyCaption, 0},             {kSmCxBorder, 0},
        {kSmCxDoubleClk, 4},           {kSmCxIcon, 32},
        {kSmCMonitors, 1},             {9999, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GetSystemMetrics(c.index), c.value) << c.index;
}

TEST_F(InputTest, FindWindowMatchesClassAndTitle) {
    WindowHandle w = CreateWindowEx(0, "InputTestClass", "Pellamor Clock", kWsPopup, 0, 0, 10, 10,
                                    nullptr, nullptr, nullptr, nullptr);
    // Class names match without regard to case. The window was created without kWsVisible, so
    // hidden windows are found too.
    EXPECT_EQ(FindWindow("inputtestclass", "Pellamor Clock"), w);
    // A null class name matches any class, leaving the title to decide.
    EXPECT_EQ(FindWindow(nullptr, "Pellamor Clock"), w);
    EXPECT_EQ(FindWindow("InputTestClass", "Other"), nullptr);
    EXPECT_EQ(FindWindow("NoSuchClass", nullptr), nullptr);
    DestroyWindow(w);
    EXPECT_EQ(FindWindow(nullptr, "Pellamor Clock"), nullptr);
}

TEST_F(InputTest, SendMessageTimeoutGivesUpOnABusyThread) {
    // The 20 ms timeout below has to run out by itself, while virtual time moves only when a test
    // advances it.
    UseVirtualClock(false);
    std::atomic<WindowHandle> theirs{nullptr};
    Handle release = CreateEvent(true, false);
    Handle thread = Spawn([&] {
        // Published before the thread blocks, so the main thread can send to a window whose owner
        // is not taking messages.
        theirs = Make(0, 0, 10, 10);
        WaitForSingleObject(release, kInfinite);  // busy: takes no messages
        Msg m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        DestroyWindow(theirs);
    });
    while (!theirs) SleepMs(1);
    uintptr_t result = 99;
    // Cleared first, so the timeout code read below was set by this call.
    SetLastError(0);
    EXPECT_EQ(SendMessageTimeout(theirs, kWmGetTextLength, 0, 0, kSmtoNormal, 20, &result), 0);
    EXPECT_EQ(GetLastError(), kErrorTimeout);
    // A timeout leaves the result untouched, so it still holds its starting value.
    EXPECT_EQ(result, 99u);
    SetEvent(release);
    // This call may start before the thread reaches its message loop. The infinite timeout lets it
    // wait until the thread takes the message.
    EXPECT_NE(SendMessageTimeout(theirs, kWmGetTextLength, 0, 0, kSmtoNormal, kInfinite, &result),
              0);
    EXPECT_EQ(result, 5u);  // "input"
    EXPECT_EQ(SendMessageTimeout(nullptr, kWmNull, 0, 0, 0, 10, &result), 0);
    PostThreadMessage(GetThreadId(thread), kWmQuit, 0, 0);
    WaitForSingleObject(thread, kInfinite);
    CloseHandle(thread);
    CloseHandle(release);
}

TEST_F(InputTest, FunctionTableCanBeEmptiedForTheAbsencePaths) {
    // The second entry is spelled in capitals to show that module names are matched without regard
    // to case.
    const struct {
        const char* module;
        const char* name;
    } entries[] = {{"user32.dll", "TrackMouseEvent"},
                   {"USER32.DLL", "UpdateLayeredWindow"},
                   {"imm32.dll", "ImmGetCompositionStringW"}};
    for (auto& e : entries) EXPECT_NE(GetProcAddress(e.module, e.name), nullptr) << e.name;
    EXPECT_EQ(GetProcAddress("user32.dll", "NoSuchFunction"), nullptr);
    // A name is found only under its own module, even though it exists in another.
    EXPECT_EQ(GetProcAddress("imm32.dll", "TrackMouseEvent"), nullptr);
    auto track = reinterpret_cast<TrackMouseEventFunction>(
        GetProcAddress("user32.dll", "TrackMouseEvent"));
    // The table hands out the address of the real function, so calls through the pointer and
    // direct calls are the same.
    EXPECT_EQ(track, &TrackMouseEvent);
    RemoveFunction("UpdateLayeredWindow");
    EXPECT_EQ(GetProcAddress("user32.dll", "UpdateLayeredWindow"), nullptr);
    EXPECT_NE(GetProcAddress("user32.dll", "TrackMouseEvent"), nullptr);
    // A null name empties the whole table, where a given name removes a single function.
    RemoveFunction(nullptr);
    for (auto& e : entries) EXPECT_EQ(GetProcAddress(e.module, e.name), nullptr) << e.name;
    RestoreFunctions();
    for (auto& e : entries) EXPECT_NE(GetProcAddress(e.module, e.name), nullptr) << e.name;
}

TEST_F(InputTest, DisplayChangeReachesEveryTopLevelWindow) {
    WindowHandle a = Make(0, 0, 10, 10);
    WindowHandle b = Make(20, 0, 10, 10);
    WindowHandle child = Make(0, 0, 5, 5, "InputTestClass", a, kWsChild | kWsVisible);
    Pump();
    DisplayMode mode{kDisplayModeRecordSize, kDmPelsWidth | kDmPelsHeight, 0, 800, 600, 0, 0};
    // With the test flag the mode is only checked, so no window is told of a change.
    ASSERT_EQ(ChangeDisplaySettings(&mode, kCdsTest), kDispChangeSuccessful);
    Pump();
    EXPECT_TRUE(Seen_(a, kWmDisplayChange).empty());  // a test changes nothing
    DeliverDisplayChange();
    Pump();
    const Rect s = GetScreenRect();
    for (WindowHandle w : {a, b}) {
        auto d = Seen_(w, kWmDisplayChange);
        ASSERT_EQ(d.size(), 1u);
        // Width goes into the low half of lParam and height into the high half, taken from the
        // current screen.
        EXPECT_EQ(d[0].lParam, MakeLParam(s.Width(), s.Height()));
    }
    // The message goes to top-level windows, so the child of a gets none.
    EXPECT_TRUE(Seen_(child, kWmDisplayChange).empty());
    DestroyWindow(a);
    DestroyWindow(b);
}

}  // namespace
}  // namespace plat
