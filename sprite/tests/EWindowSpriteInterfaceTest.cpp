/*
 * Checks the sprite tree's root that lives in a window: it paints its buffer, steps the sprites on
 * a timer, routes window messages into the tree and queues the sprites' notifications. The
 * fixture's Make joins a RoutingRoot, an EWindow and one moving rectangle; tests then send or post
 * messages, or advance the virtual clock and pump, and compare pixels and logs. Painting happens
 * on a pump, so a change must be followed by one before its pixels are read. The last tests put a
 * presenter or an image view between the buffer and the window.
 */
#include "sprite/EWindowSpriteInterface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/EWindow.h"
#include "base/input/EInputFilter.h"
#include "platform/DisplaySurface.h"
#include "platform/FunctionTable.h"
#include "platform/HeadlessBackend.h"
#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/testing/TestSupport.h"
#include "sprite/EShapeSprite.h"

namespace {

// The window has the size of the buffer, so without a view client and buffer points are equal. The
// window's offset from the screen's corner makes a forgotten screen-to-client step show up.
constexpr int32_t kWidth = 32;
constexpr int32_t kHeight = 24;
constexpr int32_t kLeft = 100;
constexpr int32_t kTop = 50;
constexpr uint32_t kColour = 0xFF2040C0;

// A rectangle that moves one pixel right per step and logs its steps.
class MovingRect : public ERectangleSprite {
public:
    MovingRect() {
        SetColor(kColour);
        SetRectangle({2, 3, 9, 8});
        SetVisible(true);
    }
    int32_t ProcessTime(uint32_t elapsed) override {
        steps.push_back(elapsed);
        // Replacing the rectangle is what reports a change to the root, so a step leads to a paint
        // without any further call.
        ESpriteRect r = GetShapeRectangle();
        SetRectangle({r.x0 + 1, r.y0, r.x1 + 1, r.y1});
        return 0;
    }
    std::vector<uint32_t> steps;
};

// What the window should show: clear back colour, the rectangle opaque. The
// root's buffer is a bottom-up bitmap: its row 0 is the frame's last line.
std::vector<uint8_t> Painter(const ESpriteRect& r) {
    std::vector<uint8_t> px(static_cast<size_t>(kWidth) * kHeight * 4, 0);
    for (int32_t y = r.y0; y <= r.y1; ++y)
        for (int32_t x = r.x0; x <= r.x1; ++x)
            std::memcpy(&px[(static_cast<size_t>(kHeight - 1 - y) * kWidth + x) * 4], &kColour, 4);
    return px;
}


constexpr uint32_t kLong = plat::kWmUser + 7;
constexpr uint32_t kMark = plat::kWmUser + 8;

// A root that logs what the window procedure routes into it.
class RoutingRoot : public EWindowSpriteInterface {
public:
    // Like the other mouse and cursor overrides it answers true, which marks the message as taken
    // by the tree and keeps it from what comes after.
    bool OnMouseMove(uint32_t, int32_t x, int32_t y) override { return Log("move", x, y); }
    bool OnMouseLeave(uint32_t, int32_t, int32_t) override { return Log("leave", 0, 0); }
    bool OnMouseWheel(uint32_t, int32_t delta, int32_t x, int32_t y) override {
        return Log("wheel " + std::to_string(delta), x, y);
    }
    bool OnSetCursor(int32_t, int32_t) override { return Log("cursor", 0, 0); }
    bool OnLButtonDown(uint32_t, int32_t x, int32_t y) override { return Log("down", x, y); }
    bool OnWindowMessage(plat::WindowHandle w, uint32_t m, plat::WParam wp,
                         plat::LParam lp) override {
        // keyTaken plays a focused widget that uses up the keys; while it is false they go to the
        // base class like other messages.
        if ((m == plat::kWmKeyDown || m == plat::kWmKeyUp) && keyTaken) return Log("key taken", 0, 0);
        if (m == kLong) {
            onLong();
            return true;
        }
        if (m == kMark) return Log("mark at depth " + std::to_string(pumpDepth), 0, 0);
        return EWindowSpriteInterface::OnWindowMessage(w, m, wp, lp);
    }
    plat::LResult WindowProc(EWindow* w, uint32_t m, plat::WParam wp, plat::LParam lp) override {
        // Counts how deeply kWmUser calls are nested. A message handled while one of them pumps
        // can then log the depth it was met at.
        if (m != plat::kWmUser) return EWindowSpriteInterface::WindowProc(w, m, wp, lp);
        ++pumpDepth;
        const plat::LResult r = EWindowSpriteInterface::WindowProc(w, m, wp, lp);
        --pumpDepth;
        return r;
    }
    bool Log(const std::string& what, int32_t x, int32_t y) {
        log.push_back(what + " " + std::to_string(x) + "," + std::to_string(y));
        return true;
    }
    std::vector<std::string> log;
    bool keyTaken = false;
    int pumpDepth = 0;
    std::function<void()> onLong;
};

size_t Count(const std::vector<plat::Msg>& ms, uint32_t message) {
    size_t n = 0;
    for (const plat::Msg& m : ms) n += m.message == message;
    return n;
}

class EWindowSpriteInterfaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Puts back functions a test may have removed, before any root looks them up.
        plat::RestoreFunctions();
        // Start is virtual, so a derived fixture can begin close to the counter's wrap.
        plat::UseVirtualClock(true, Start());
        EWindow::RegisterClass("SpriteRootTest", 0, nullptr, nullptr, nullptr, nullptr);
    }
    void TearDown() override {
        // The window refers to the root and therefore goes first. The rectangle is a member of the
        // fixture and is detached, so that the root does not go with it still attached. The pump
        // at the end clears messages that would reach the next test. Tests that never call Make
        // leave both pointers null.
        if (window) window->Destroy();
        delete window;
        if (root) root->DetachAllSprite();
        delete root;
        plat::testing::PumpMessages();
        plat::RestoreFunctions();
        plat::UseVirtualClock(false);
    }
    virtual uint32_t Start() { return 1000; }

    // The root with its 32-bit alpha buffer, the window and the sprite.
    void Make() {
        root = new RoutingRoot;
        // A failed ASSERT leaves only Make, not the test that called it, so a test would run on
        // with what was built so far.
        ASSERT_NE(root->Create(EWindowSpriteInterface::kAlphaFormat, kWidth, kHeight, 32,
                               kUvoImageDibSection),
                  nullptr);
        // A clear colour of 0 makes everything around the rectangle fully transparent, which is
        // the background Painter expects.
        root->SetBackColor(0, true);
        window = new EWindow(root);
        ASSERT_EQ(window->Create("SpriteRootTest", "root", plat::kWsPopup | plat::kWsVisible, 0, kLeft, kTop, kWidth,
                                 kHeight, nullptr, nullptr, nullptr),
                  kAxoSuccess);
        root->AddSprite(0, &rect);
    }
    std::vector<uint8_t> Frame() {
        plat::HeadlessBackend::StoredFrame f;
        EXPECT_TRUE(plat::ActiveHeadlessBackend()->GetLastLayeredFrame(window->GetHandle(), &f));
        EXPECT_EQ(f.position, (plat::Point{kLeft, kTop}));
        EXPECT_EQ(f.width, kWidth);
        EXPECT_EQ(f.height, kHeight);
        return f.pixels;
    }
    // Moves the clock first and then handles what became due; the returned messages let a test
    // count timers and paints.
    std::vector<plat::Msg> Advance(uint32_t ms) {
        plat::AdvanceVirtualClock(ms);
        return plat::testing::PumpMessages();
    }

    RoutingRoot* root = nullptr;
    EWindow* window = nullptr;
    MovingRect rect;
};

TEST_F(EWindowSpriteInterfaceTest, AnswersItsNameThenBothChains) {
    // It has no window and no buffer, so the name queries must work on a bare object.
    EWindowSpriteInterface i;
    EXPECT_STREQ(i.GetClassName(), "EWindowSpriteInterface");
    for (const char* name : {"EWindowSpriteInterface", "ESpriteInterface", "ESpriteServer", "ESprite", "UvoImage",
                             "EWindowInterface", "AxoObject"})
        EXPECT_TRUE(i.IsKindOf(name)) << name;
    EXPECT_FALSE(i.IsKindOf("EWindow"));
}

TEST_F(EWindowSpriteInterfaceTest, LayeredFramesFollowTheTimerStepByStep) {
    Make();
    ASSERT_EQ(root->EnableLayered(true), 0);
    EXPECT_TRUE(window->GetExStyle() & plat::kWsExLayered);
    EXPECT_EQ(root->GetBlendFunction().alphaFormat, plat::kAcSrcAlpha);
    // The first frame also needs a pump; switching the mode on does not draw at once as far as the
    // tests rely on it.
    plat::testing::PumpMessages();
    EXPECT_EQ(Frame(), Painter({2, 3, 9, 8}));

    // Each 16 ms: one timer message, one step, one paint.
    for (int i = 1; i <= 3; ++i) {
        auto ms = Advance(16);
        EXPECT_EQ(Count(ms, plat::kWmTimer), 1u) << i;
        EXPECT_EQ(Count(ms, plat::kWmPaint), 1u) << i;
        EXPECT_EQ(Frame(), Painter({2 + i, 3, 9 + i, 8})) << i;
    }
    EXPECT_EQ(rect.steps, (std::vector<uint32_t>{16, 16, 16}));

    // A timer message 8 ms after a tick advances nothing but moves the
    // reference: the tick 8 ms later is short as well.
    plat::AdvanceVirtualClock(8);
    // Sent by hand at 8 ms, too early for a step. Because it moves the reference, the regular
    // timer 8 ms later also sees only 8 ms, and the count of steps stays at 3.
    window->PostMessage(plat::kWmTimer, ESpriteFrameClock::kTimerId, 0);
    plat::testing::PumpMessages();
    EXPECT_EQ(root->GetFrameClock().GetPrevious(), plat::TickCount());
    auto ms = Advance(8);
    EXPECT_EQ(Count(ms, plat::kWmTimer), 1u);
    EXPECT_EQ(rect.steps.size(), 3u);

    // A long gap steps 10 s at most.
    Advance(15000);
    ASSERT_EQ(rect.steps.size(), 4u);
    // 15000 ms arrive as one step of 10000, so the rectangle moves a single pixel further, to {6,
    // 3, 13, 8}.
    EXPECT_EQ(rect.steps.back(), 10000u);
    EXPECT_EQ(Frame(), Painter({6, 3, 13, 8}));
}

TEST_F(EWindowSpriteInterfaceTest, TwoReportsBeforeThePaintPostOnePaint) {
    Make();
    ASSERT_EQ(root->EnableLayered(true), 0);
    plat::testing::PumpMessages();
    // The first report asks for a paint and the second finds one already pending, so the
    // rectangle's middle position is never shown.
    rect.SetRectangle({0, 0, 1, 1});
    rect.SetRectangle({4, 4, 5, 5});
    EXPECT_TRUE(root->IsPaintPending());
    auto ms = plat::testing::PumpMessages();
    EXPECT_EQ(Count(ms, plat::kWmPaint), 1u);
    EXPECT_FALSE(root->IsPaintPending());
    EXPECT_EQ(Frame(), Painter({4, 4, 5, 5}));
}

TEST_F(EWindowSpriteInterfaceTest, LayeredModeNeedsTheFunctionAndALiveWindow) {
    Make();
    plat::RemoveFunction("UpdateLayeredWindow");
    // Made after the removal, so its lookup finds nothing. The fixture's root looked the function
    // up before and keeps working.
    EWindowSpriteInterface without;
    without.Create(EWindowSpriteInterface::kAlphaFormat, 4, 4, 32, kUvoImageDibSection);
    EXPECT_EQ(without.EnableLayered(true), 1);  // no window
    // Gives it a living window, so that the second refusal can only come from the absent function.
    window->SetInterface(&without);
    EXPECT_EQ(without.EnableLayered(true), 1);  // no function
    EXPECT_FALSE(window->GetExStyle() & plat::kWsExLayered);
    // Goes back to the fixture's root before the local one is destroyed, since the window would
    // otherwise keep a pointer to it.
    window->SetInterface(root);
    EXPECT_EQ(root->EnableLayered(true), 0);  // looked up when it was made
    EXPECT_EQ(root->EnableLayered(false), 0);
    EXPECT_FALSE(window->GetExStyle() & plat::kWsExLayered);
}

TEST_F(EWindowSpriteInterfaceTest, AFailedLayeredUpdateIsTraced) {
    Make();
    ASSERT_EQ(root->EnableLayered(true), 0);
    plat::testing::PumpMessages();
    // Takes the style away behind the root's back to make the system call fail.
    plat::SetWindowLongPtr(window->GetHandle(), plat::kGwlExStyle, 0);  // no longer layered
    plat::testing::DebugCapture capture;
    // The result is 0 even so; the failure can be seen only in the debug output.
    EXPECT_EQ(root->UpdateLayered(), 0);
    EXPECT_NE(capture.All().find("UpdateLayeredWindow failed"), std::string::npos);
}

TEST_F(EWindowSpriteInterfaceTest, PlainWindowsInvalidateTheWidenedReport) {
    Make();
    plat::testing::PumpMessages();
    // Throws away what creation and the first paint touched, so only the reports below count.
    plat::ActiveHeadlessBackend()->TakeTouchedRects(window->GetHandle());
    struct Case {
        const char* name;
        bool view;
        ESpriteRect report;
        plat::Rect touched;
    } cases[] = {
        {"natural size", false, {4, 5, 6, 7}, {4, 5, 8, 9}},
        // Buffer 32 x 24 shown at (2, 2) in 16 x 12: half size.
        {"view", true, {4, 6, 8, 10}, {3, 4, 9, 10}},
    };
    for (const Case& c : cases) {
        if (c.view) {
            ESpriteViewPoint at{2, 2}, size{kWidth / 2, kHeight / 2};
            root->SetViewRect(&at, &size);
            plat::testing::PumpMessages();
            plat::ActiveHeadlessBackend()->TakeTouchedRects(window->GetHandle());
            // Repeating a view must not invalidate, or an update rectangle would already stand
            // here before the report.
            root->SetViewRect(&at, &size);  // the same view again: nothing
            plat::Rect update{};
            EXPECT_FALSE(plat::GetUpdateRect(window->GetHandle(), &update, false)) << c.name;
        }
        ESpriteRect r = c.report;
        EXPECT_EQ(root->UpdateRect(&r), 1) << c.name;
        plat::Rect update{};
        ASSERT_TRUE(plat::GetUpdateRect(window->GetHandle(), &update, false)) << c.name;
        EXPECT_EQ(update, c.touched) << c.name;
        plat::testing::PumpMessages();
    }
}

TEST_F(EWindowSpriteInterfaceTest, AViewMapsMousePointsButNotTheWheel) {
    Make();
    ESpriteViewPoint at{2, 2}, size{kWidth / 2, kHeight / 2};
    root->SetViewRect(&at, &size);
    // 12 is 10 pixels into the view, which doubles to 20.
    window->SendMessage(plat::kWmLButtonDown, 0, (12 << 16) | 12);
    // Wheel messages carry a screen point, so the window's position is added; the delta of 120
    // sits in the high word of wParam.
    const plat::LParam screen = static_cast<plat::LParam>(((kTop + 12) << 16) | (kLeft + 12));
    window->SendMessage(plat::kWmMouseWheel, static_cast<plat::WParam>(120u << 16), screen);
    // The wheel's screen point goes to the client and then through the view.
    EXPECT_EQ(root->log, (std::vector<std::string>{"down 20,20", "wheel 120 20,20"}));
}

// A filter that only notes what it is offered.
class NotingFilter : public EInputFilter {
public:
    bool FilterMessage(const plat::Msg* m) override {
        offered.push_back(m->message);
        // False means that the filter did not use the message up, so it has no effect on the
        // routing.
        return false;
    }
    std::vector<uint32_t> offered;
};

TEST_F(EWindowSpriteInterfaceTest, TheInputFilterIsOfferedWhatTheTreeLeftAndKeyReleases) {
    Make();
    NotingFilter filter;
    root->SetInputFilter(&filter);
    // With the flag set the tree takes both key messages. Only the release still reaches the
    // filter, so a filter that tracks held keys sees them go up.
    root->keyTaken = true;
    window->SendMessage(plat::kWmKeyDown, 'A', 0);     // taken: not offered
    window->SendMessage(plat::kWmKeyUp, 'A', 0);       // taken, but a release: offered
    root->keyTaken = false;
    window->SendMessage(plat::kWmChar, 'a', 0);        // left: offered
    window->SendMessage(plat::kWmLButtonDown, 0, 0);   // taken: not offered
    // The tree takes the leave message as well, since OnMouseLeave answers true, yet the filter
    // gets it.
    window->SendMessage(plat::kWmMouseLeave, 0, 0);    // always offered
    window->SendMessage(kMark, 0, 0);                  // taken: not offered
    // The filter is local and must be unhooked before it goes. The character sent next shows that
    // no more messages are offered to it.
    root->SetInputFilter(nullptr);
    window->SendMessage(plat::kWmChar, 'b', 0);
    EXPECT_EQ(filter.offered,
              (std::vector<uint32_t>{plat::kWmKeyUp, plat::kWmChar, plat::kWmMouseLeave}));
}

TEST_F(EWindowSpriteInterfaceTest, ForgedCallMessageRunsNothing) {
    Make();
    // The number was never handed out for a registered call, so it must be refused without being
    // used as an address.
    EXPECT_EQ(window->SendMessage(ESpriteWindowCalls::kCallMessage, 0x1234, 1), 0);
    uint32_t result = 0;
    auto fn = [](void* p) -> uint32_t { return 7 + static_cast<uint32_t>(reinterpret_cast<intptr_t>(p)); };
    // Although posting is asked for, the result is already 7 + 2 when the call returns.
    EXPECT_EQ(root->CallInWindowThread(fn, reinterpret_cast<void*>(intptr_t{2}), &result, true), 0);
    EXPECT_EQ(result, 9u);  // on the window thread it runs at once
}

TEST_F(EWindowSpriteInterfaceTest, LeaveTrackingIsArmedOncePerLeave) {
    Make();
    plat::testing::PumpMessages();
    // The need stands from the start. The first move arms the tracking and clears it, and only a
    // leave sets it again.
    EXPECT_TRUE(root->IsLeaveTrackingNeeded());
    plat::headless::MoveMouse(kLeft + 3, kTop + 4);
    plat::headless::MoveMouse(kLeft + 5, kTop + 4);
    plat::testing::PumpMessages();
    EXPECT_FALSE(root->IsLeaveTrackingNeeded());
    plat::headless::MoveMouse(kLeft + 500, kTop + 400);  // off the window
    auto ms = plat::testing::PumpMessages();
    EXPECT_EQ(Count(ms, plat::kWmMouseLeave), 1u);
    EXPECT_TRUE(root->IsLeaveTrackingNeeded());
    // Moves may be merged and cursor queries come between; the leave is last.
    ASSERT_GE(root->log.size(), 2u);
    EXPECT_EQ(root->log[root->log.size() - 2], "move 5,4");
    EXPECT_EQ(root->log.back(), "leave 0,0");

    // Without the system function the need is cleared all the same.
    plat::RemoveFunction("TrackMouseEvent");
    // Made after the function was removed, because a root keeps what it looked up when it was
    // made.
    RoutingRoot bare;
    window->SetInterface(&bare);
    window->SendMessage(plat::kWmMouseMove, 0, 0);
    EXPECT_FALSE(bare.IsLeaveTrackingNeeded());
    // The local root goes out of scope next, so the window has to let go of it first.
    window->SetInterface(root);
}

TEST_F(EWindowSpriteInterfaceTest, WheelCursorAndDeactivationRouting) {
    Make();
    plat::testing::PumpMessages();
    // The screen point (107, 56) less the window's corner (100, 50) is the client point (7, 6).
    const plat::LParam screen = static_cast<plat::LParam>(((kTop + 6) << 16) | (kLeft + 7));
    window->SendMessage(plat::kWmMouseWheel, static_cast<plat::WParam>(120u << 16), screen);
    window->SendMessage(plat::kWmSetCursor, 0, plat::kHtClient);
    window->SendMessage(plat::kWmSetCursor, 0, 2);  // the caption: not for the tree
    EXPECT_EQ(root->log, (std::vector<std::string>{"wheel 120 7,6", "cursor 0,0"}));

    ESpriteInterface widget;
    root->AddSprite(1, &widget);
    widget.SetCapture(&widget);
    EXPECT_EQ(root->GetCaptureChild(), &widget);
    plat::testing::PumpMessages();
    // The tree knows its capturing widget at once, while the window's own capture is looked at
    // after a pump, both when taking it and when giving it up.
    EXPECT_EQ(plat::GetCapture(), window->GetHandle());
    // A window that loses activation must drop the capture in the tree too, or later mouse input
    // would still go to the widget.
    window->SendMessage(plat::kWmActivate, plat::kWaInactive, 0);
    EXPECT_EQ(root->GetCaptureChild(), nullptr);
    plat::testing::PumpMessages();
    EXPECT_EQ(plat::GetCapture(), nullptr);
    root->DetachAllSprite();  // the widget goes first
}

TEST_F(EWindowSpriteInterfaceTest, TabMovesTheFocusOnlyWhenNoWidgetTookTheKey) {
    Make();
    ESpriteInterface first, second;
    // Both flags are needed for a widget to be a stop: it must accept the tab and be visible.
    for (ESpriteInterface* w : {&first, &second}) {
        w->SetFlags(ESpriteInterface::kTabStop);
        w->SetVisible(true);
    }
    root->AddSprite(1, &first);
    root->AddSprite(2, &second);
    window->SendMessage(plat::kWmKeyDown, plat::kVkTab, 0);
    EXPECT_EQ(root->GetFocus(), &first);
    root->keyTaken = true;
    window->SendMessage(plat::kWmKeyDown, plat::kVkTab, 0);
    // The focus would have gone on to the second widget if the key had not been used up.
    EXPECT_EQ(root->GetFocus(), &first);
    root->keyTaken = false;
    // Pressed through the simulated keyboard and pumped, so that the key state is in place when
    // the tab is handled.
    plat::headless::KeyDown(plat::kVkShift);
    plat::testing::PumpMessages();
    window->SendMessage(plat::kWmKeyDown, plat::kVkTab, 0);  // backward, wrapping
    EXPECT_EQ(root->GetFocus(), &second);
    plat::headless::KeyUp(plat::kVkShift);
    plat::testing::PumpMessages();
    // The widgets are locals and end before the fixture deletes the root.
    root->DetachAllSprite();
}

TEST_F(EWindowSpriteInterfaceTest, NotificationsAreQueuedWithThePathBelowTheRoot) {
    Make();
    ESpriteInterface page, ok, unnamed;
    root->AddNamedSprite(u"main", &page);
    page.AddNamedSprite(u"ok", &ok);
    page.AddSprite(1, &unnamed);
    // Switched on before the notifications, which are then read back in the order they were made.
    root->GetCommandQueue()->EnableCommandQueue(true);
    ok.OnCommand(&ok, 3, 4);
    unnamed.OnCommand(&unnamed, 5, 6);
    root->OnCommand(nullptr, 7, 8);  // no sender: nothing
    EWndSpriteCmd cmd;
    ASSERT_EQ(root->GetCommandQueue()->GetCommand(&cmd, 0, true), 0);
    EXPECT_EQ(cmd.path, u"main\\ok");
    EXPECT_EQ(cmd.id, u"ok");
    EXPECT_EQ(cmd.notification, 3u);
    EXPECT_EQ(cmd.parameter, 4u);
    ASSERT_EQ(root->GetCommandQueue()->GetCommand(&cmd, 0, true), 0);
    // The path keeps the separator after the last named parent, and the empty name follows it:
    // main, a backslash and nothing more.
    EXPECT_EQ(cmd.path, u"main\\");
    EXPECT_EQ(cmd.id, u"");
    // Two reads emptied the queue, so the call without a sender added no entry.
    EXPECT_EQ(root->GetCommandQueue()->GetCount(), 0u);
    // From the inside out, because the widgets are locals here and must not be left hanging in a
    // tree that outlives them.
    page.DetachAllSprite();
    root->DetachAllSprite();
}

TEST_F(EWindowSpriteInterfaceTest, AnotherThreadTimesOutDuringALongHandler) {
    Make();
    int32_t elsewhere = -1;
    // Runs inside the window procedure, which holds the tree lock meanwhile. Both threads are
    // joined in here, so the lock cannot come free before the other thread gives up.
    root->onLong = [&] {
        std::thread clock([] {
            // The clock moves only after the other thread is blocked in Lock; its 100 ms then run
            // out exactly and it gets 4.
            plat::WaitForBlockedClockWaiters(1);
            plat::AdvanceVirtualClock(100);
        });
        std::thread script([&] { elsewhere = root->Lock(100); });
        script.join();
        clock.join();
    };
    window->SendMessage(kLong, 0, 0);
    EXPECT_EQ(elsewhere, 4);
    // The window thread has given back its hold once the message is done.
    EXPECT_EQ(root->GetTreeLock()->GetHoldCount(), 0);
}

TEST_F(EWindowSpriteInterfaceTest, AWmUserDuringAPumpReturnsAtOnce) {
    Make();
    plat::testing::PumpMessages();
    // The outer call meets this one in the queue and then the mark. If the inner call pumped as
    // well, it would handle the mark itself and the log would say depth 2.
    window->PostMessage(plat::kWmUser, 10, 0);  // met inside the pump below
    window->PostMessage(kMark, 0, 0);
    window->SendMessage(plat::kWmUser, 10, 0);
    EXPECT_EQ(root->log, (std::vector<std::string>{"mark at depth 1 0,0"}));
}

class EWindowSpriteInterfaceWrapTest : public EWindowSpriteInterfaceTest {
protected:
    // Eight below the wrap of the 32-bit counter, so a step of 16 ms ends at 8. Only an unsigned
    // difference still gives 16.
    uint32_t Start() override { return 0xFFFFFFF8u; }
};

TEST_F(EWindowSpriteInterfaceWrapTest, ATickAcrossTheCounterWrapStepsRight) {
    Make();
    Advance(16);
    EXPECT_EQ(rect.steps, (std::vector<uint32_t>{16}));
}

}  // namespace

// An image view that logs its calls; DrawBuffer answers `g_drawResult`.
namespace {
std::vector<std::string> g_viewLog;
int32_t g_drawResult = 0;
std::vector<E3DViewBuffer> g_viewBuffers;

I3DImageView MakeLoggingView() {
    // The view is a table of function pointers. The lambdas capture nothing so that they convert
    // to them, and therefore log to the globals above.
    I3DImageView v{};
    v.BeginDraw = [](I3DImageView*) {
        g_viewLog.push_back("begin");
        return 0;
    };
    v.EndDraw = [](I3DImageView*) {
        g_viewLog.push_back("end");
        return 0;
    };
    v.DrawBuffer = [](I3DImageView*, uint32_t mode, int32_t x, int32_t y,
                      const E3DViewBuffer* const* buffers, uint32_t count) {
        g_viewLog.push_back("draw " + std::to_string(mode) + " " + std::to_string(x) + "," +
                            std::to_string(y) + " " + std::to_string(count));
        // Keeps a copy of the first buffer's description only; the count in the log tells whether
        // a second one came.
        g_viewBuffers.assign(buffers[0], buffers[0] + 1);
        return g_drawResult;
    };
    v.PrepareView = [](I3DImageView*) {
        g_viewLog.push_back("prepare");
        return 0;
    };
    v.ShowView = [](I3DImageView*, uint32_t flags) {
        g_viewLog.push_back("show " + std::to_string(flags));
        return 0;
    };
    v.SetViewRect = [](I3DImageView*, int32_t x, int32_t y, int32_t w, int32_t h) {
        g_viewLog.push_back("rect " + std::to_string(x) + "," + std::to_string(y) + " " +
                            std::to_string(w) + "x" + std::to_string(h));
        return 0;
    };
    return v;
}

// The colour without its alpha byte. The value for a window with no stored pixels is wider than 24
// bits and can equal no real colour.
uint32_t ShownAt(EWindow* window, int32_t x, int32_t y) {
    plat::HeadlessBackend::StoredFrame f;
    if (!plat::ActiveHeadlessBackend()->GetLastWindowPixels(window->GetHandle(), &f))
        return 0xDEADBEEF;
    uint32_t v;
    std::memcpy(&v, f.pixels.data() + (static_cast<size_t>(y) * f.width + x) * 4, 4);
    return v & 0xFFFFFF;
}
}  // namespace

TEST_F(EWindowSpriteInterfaceTest, AStretchedViewGoesThroughThePresentersSurface) {
    Make();
    UvoDrawImage presenter;
    ASSERT_EQ(presenter.Initialize(nullptr), 0);
    root->SetDrawImage(&presenter);
    // The root registers with the presenter, which is how it learns that its surface is about to
    // go.
    EXPECT_EQ(presenter.GetListenerCount(), 1u);
    ESpriteViewPoint at{0, 0}, size{kWidth / 2, kHeight / 2};
    root->SetViewRect(&at, &size);
    plat::DdSurface* surface = root->GetViewSurface();
    ASSERT_NE(surface, nullptr);
    // The surface holds the buffer at full size; the stretching happens on the way from it to the
    // window.
    EXPECT_EQ(surface->GetWidth(), kWidth);
    plat::testing::PumpMessages();
    // The rectangle (2, 3)-(9, 8) of the bottom-up buffer shows on lines
    // 15 to 20, here at half size.
    EXPECT_EQ(surface->PixelAt(4, 17) & 0xFFFFFF, kColour & 0xFFFFFF);
    EXPECT_EQ(ShownAt(window, 2, 9), kColour & 0xFFFFFF);
    EXPECT_EQ(ShownAt(window, 4, 17), 0u);
    // The presenter's release takes the surface first.
    presenter.Release();
    EXPECT_EQ(root->GetViewSurface(), nullptr);
    // Unregisters from the presenter, a local that is gone before the fixture deletes the root.
    root->SetDrawImage(nullptr);
    EXPECT_EQ(presenter.GetListenerCount(), 0u);
}

TEST_F(EWindowSpriteInterfaceTest, ThePaintHandsTheBufferToTheImageView) {
    Make();
    I3DImageView view = MakeLoggingView();
    // Set before the first pump. A paint without the view would have put the rectangle into the
    // window already, and the first case looks for it there.
    root->SetImageView(&view);
    // A draw result of 0 lets the view show the buffer itself, and the window's pixels stay
    // untouched. With 1 nothing is prepared or shown and the root copies the buffer to the window.
    // The order matters: after the second case the rectangle stays in the stored pixels. EndDraw
    // closes the drawing either way.
    struct Case {
        int32_t drawResult;
        std::vector<std::string> log;
        bool blitted;
    } cases[] = {
        {0, {"begin", "draw 3 0,0 1", "prepare", "show 0", "end"}, false},
        {1, {"begin", "draw 3 0,0 1", "end"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.drawResult);
        g_viewLog.clear();
        g_drawResult = c.drawResult;
        plat::InvalidateRect(window->GetHandle(), nullptr, false);
        plat::testing::PumpMessages();
        EXPECT_EQ(g_viewLog, c.log);
        EXPECT_EQ(ShownAt(window, 4, 17) == (kColour & 0xFFFFFF), c.blitted);
        ASSERT_EQ(g_viewBuffers.size(), 1u);
        // The view gets the root's own pixels, not a copy.
        EXPECT_EQ(g_viewBuffers[0].pixels, root->record->pixels);
    }
    // With a second-eye buffer both buffers go.
    ASSERT_EQ(root->CreateStereoBuffer(nullptr), 0);
    g_viewLog.clear();
    g_drawResult = 0;
    plat::InvalidateRect(window->GetHandle(), nullptr, false);
    plat::testing::PumpMessages();
    EXPECT_EQ(g_viewLog,
              (std::vector<std::string>{"begin", "draw 3 0,0 2", "prepare", "show 0", "end"}));
    root->DeleteStereoBuffer();
    // The view hears the rectangle, and the buffer's when it is cleared.
    g_viewLog.clear();
    ESpriteViewPoint at{1, 2}, size{8, 6};
    root->SetViewRect(&at, &size);
    // Clearing the view is told as the whole buffer's rectangle, so the image view never has to
    // deal with an absent one.
    root->SetViewRect(nullptr, nullptr);
    EXPECT_EQ(g_viewLog, (std::vector<std::string>{"rect 1,2 8x6", "rect 0,0 32x24"}));
    // The logging view is a local and must be let go before the test returns.
    root->SetImageView(nullptr);
}

TEST_F(EWindowSpriteInterfaceTest, ImageViewBufferDescribesTheWholeImage) {
    Make();
    E3DViewBuffer d{};
    // A DIB-section image has a device context and a bitmap, so both come with their flags. The
    // part described is the whole image.
    EWindowSpriteInterface::MakeImageViewBuffer(&d, root->record);
    EXPECT_EQ(d.flags, kViewBufferPixels | kViewBufferSubRect | kViewBufferDC | kViewBufferBitmap);
    EXPECT_EQ(d.deviceContext, uvoGetImageDC(root->record));
    EXPECT_EQ(d.bitmap, root->record->bitmap);
    EXPECT_EQ(d.width, kWidth);
    EXPECT_EQ(d.height, kHeight);
    EXPECT_EQ(d.bitsPerPixel, 32u);
    EXPECT_EQ(d.stride, root->record->stride);
    EXPECT_EQ(d.pixels, root->record->pixels);
    EXPECT_EQ(d.subX, 0);
    EXPECT_EQ(d.subWidth, kWidth);
    EXPECT_EQ(d.subHeight, kHeight);
    EXPECT_EQ(d.surface, nullptr);
    UvoImageBuffer* plain = uvoCreateImageBuffer(kUvoFormatRGB, 3, 2, 32, 0);
    // Reuses the filled description on purpose: an image without a device context must clear the
    // old one, not just drop its flag.
    EWindowSpriteInterface::MakeImageViewBuffer(&d, plain);
    EXPECT_EQ(d.flags, kViewBufferPixels | kViewBufferSubRect);
    EXPECT_EQ(d.deviceContext, nullptr);
    uvoDeleteImage(plain);
}
