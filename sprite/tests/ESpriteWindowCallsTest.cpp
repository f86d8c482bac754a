/*
 * Checks how a function is run on the thread that owns a window, and how a caller waits until that
 * thread has worked through its messages. CallsProc hands the call message to the fixture's call
 * object, and Answer notes the thread it ran on, so a test can tell where a call landed.
 * WindowThread supplies a second thread with its own window and loop. Time is virtual, so
 * time-outs pass only when a test advances the clock.
 */
#include "sprite/ESpriteWindowCalls.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace {

ESpriteWindowCalls* g_calls = nullptr;
std::atomic<int> g_handled{0};
plat::Handle g_hold = nullptr;  // a handler of kBusy waits for it

constexpr uint32_t kCount = plat::kWmUser + 5;
constexpr uint32_t kBusy = plat::kWmUser + 6;

// Runs on whichever thread owns the window, which is why the counters it touches are atomic.
// Without the first branch a call message would fall through to the default procedure and its
// function would never run.
plat::LResult CallsProc(plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp) {
    if (m == ESpriteWindowCalls::kCallMessage) return g_calls->RunCall(wp, lp);
    if (m == kCount) {
        ++g_handled;
        return 0;
    }
    if (m == kBusy) {
        plat::WaitForSingleObject(g_hold, plat::kInfinite);
        return 0;
    }
    return plat::DefWindowProc(w, m, wp, lp);
}

std::atomic<uint32_t> g_ranOn{0};
// The 40 sets the function's own result apart from the status codes 0 and 1: a parameter of 2
// gives 42.
uint32_t Answer(void* p) {
    g_ranOn = plat::GetCurrentThreadId();
    return 40 + static_cast<uint32_t>(reinterpret_cast<intptr_t>(p));
}

// A window on a helper thread that runs its loop until told to quit.
struct WindowThread {
    // Written by the helper thread and read by the test thread.
    std::atomic<plat::WindowHandle> window{nullptr};
    plat::Handle ready = plat::CreateEvent(true, false);
    plat::Handle thread = nullptr;
    uint32_t id = 0;

    static uint32_t Main(void* p) {
        auto* self = static_cast<WindowThread*>(p);
        // Created here and not in the constructor, because a window's messages go to the thread
        // that created it.
        self->window = plat::CreateWindowEx(0, "SpriteCallsTest", "calls", plat::kWsPopup, 0, 0,
                                            10, 10, nullptr, nullptr, nullptr, nullptr);
        // Set only after the window is stored, so the constructor cannot return while the helper
        // has yet to fill it in.
        plat::SetEvent(self->ready);
        plat::Msg m;
        while (plat::GetMessage(&m, nullptr, 0, 0) > 0) plat::DispatchMessage(&m);
        plat::DestroyWindow(self->window);
        return 0;
    }
    WindowThread() {
        thread = plat::CreateThread(0, &Main, this, 0, &id);
        plat::WaitForSingleObject(ready, plat::kInfinite);
    }
    ~WindowThread() {
        // Quit ends the loop, Main then destroys the window on its own thread, and the handles are
        // closed only once the thread is gone.
        plat::PostThreadMessage(id, plat::kWmQuit, 0, 0);
        plat::WaitForSingleObject(thread, plat::kInfinite);
        plat::CloseHandle(thread);
        plat::CloseHandle(ready);
    }
};

class ESpriteWindowCallsTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::UseVirtualClock(true, 1000);
        plat::WindowClass c{};
        c.proc = &CallsProc;
        c.className = "SpriteCallsTest";
        plat::RegisterClass(&c);
        // The window procedure is a plain function and reaches the current fixture through this
        // pointer. The counters are globals as well and would otherwise carry over from the test
        // before.
        g_calls = &calls;
        g_handled = 0;
        g_ranOn = 0;
        g_hold = plat::CreateEvent(true, false);
    }
    void TearDown() override {
        // A test's WindowThread is local to its body, so its loop has ended before the event is
        // closed.
        plat::CloseHandle(g_hold);
        plat::UseVirtualClock(false);
    }
    ESpriteWindowCalls calls;
};

}  // namespace

TEST_F(ESpriteWindowCallsTest, OnTheWindowThreadTheFunctionRunsAtOnceEvenWhenPosting) {
    plat::WindowHandle w = plat::CreateWindowEx(0, "SpriteCallsTest", "here", plat::kWsPopup, 0,
                                                0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(w, nullptr);
    // Posting makes no difference on the window's own thread: both rounds deliver 40 + 2 by the
    // time the call returns.
    for (bool post : {false, true}) {
        uint32_t result = 0;
        g_ranOn = 0;
        EXPECT_EQ(calls.CallInWindowThread(w, &Answer, reinterpret_cast<void*>(2), &result, post),
                  0);
        EXPECT_EQ(result, 42u);
        EXPECT_EQ(g_ranOn, plat::GetCurrentThreadId());
    }
    EXPECT_EQ(calls.GetPendingCount(), 0u);
    EXPECT_EQ(calls.CallInWindowThread(nullptr, &Answer, nullptr, nullptr, false), 1);
    EXPECT_EQ(calls.CallInWindowThread(w, nullptr, nullptr, nullptr, false), 1);
    plat::DestroyWindow(w);
}

TEST_F(ESpriteWindowCallsTest, ACrossThreadSendReturnsTheValueAndAPostRunsLater) {
    WindowThread wt;
    uint32_t result = 0;
    EXPECT_EQ(calls.CallInWindowThread(wt.window, &Answer, reinterpret_cast<void*>(5), &result,
                                       false),
              0);
    EXPECT_EQ(result, 45u);
    EXPECT_EQ(g_ranOn, wt.id);
    EXPECT_EQ(calls.GetPendingCount(), 0u);

    // Cleared so that the thread id found after the wait can only come from the posted call.
    g_ranOn = 0;
    EXPECT_EQ(calls.CallInWindowThread(wt.window, &Answer, nullptr, &result, true), 0);
    // Answer would return 40 for a null parameter, so a 1 shows that its value is not what a
    // posted call delivers.
    EXPECT_EQ(result, 1u);  // the post's result
    calls.WaitWindowThread(wt.window, 1, plat::kInfinite);
    EXPECT_EQ(g_ranOn, wt.id);
    EXPECT_EQ(calls.GetPendingCount(), 0u);
}

TEST_F(ESpriteWindowCallsTest, AForgedCallMessageCallsNothing) {
    WindowThread wt;
    // A function's address, or a number, where a registered record belongs.
    const plat::WParam forged[] = {reinterpret_cast<plat::WParam>(&Answer), 0, 1};
    for (plat::WParam wp : forged) {
        // SendMessage returns after the window thread has handled the message, so g_ranOn can be
        // checked without a further wait.
        EXPECT_EQ(plat::SendMessage(wt.window, ESpriteWindowCalls::kCallMessage, wp, 1), 0);
    }
    EXPECT_EQ(g_ranOn, 0u);
}

TEST_F(ESpriteWindowCallsTest, WaitWindowThreadReturnsOnceThePendingMessagesAreHandled) {
    WindowThread wt;
    for (int i = 0; i < 3; ++i) plat::PostMessage(wt.window, kCount, 0, 0);
    calls.WaitWindowThread(wt.window, 10, plat::kInfinite);
    // Checked straight after the wait: the three messages were posted before it, so they must be
    // done when it returns.
    EXPECT_EQ(g_handled, 3);
    EXPECT_EQ(calls.GetPendingCount(), 0u);
}

TEST_F(ESpriteWindowCallsTest, AfterItsTimeOutWaitWindowThreadStillWaitsForThePump) {
    WindowThread wt;
    plat::PostMessage(wt.window, kBusy, 0, 0);  // the window thread is held in there
    std::atomic<bool> released{false};
    std::thread helper([&] {
        // The busy handler and the waiting caller.
        plat::WaitForBlockedClockWaiters(2);
        plat::AdvanceVirtualClock(50);
        // Stored before the event is set. A caller that goes on only because the busy handler was
        // let go must therefore see true, while one that left at the time-out could still see
        // false.
        released = true;
        plat::SetEvent(g_hold);
    });
    calls.WaitWindowThread(wt.window, 5, 50);
    EXPECT_TRUE(released);
    EXPECT_EQ(plat::TickCount(), 1050u);
    // The helper uses a local by reference and must be over before the test leaves.
    helper.join();
    EXPECT_EQ(calls.GetPendingCount(), 0u);
}
