/*
 * Exercises the message queues of threads: posts, sends between threads, timers, paints, waits and
 * key translation. RecordingProc logs what each test window receives, with the id of the handling
 * thread, in g_seen, and the tests read that log under g_seenMutex. The fixture puts each test on
 * a virtual clock that starts at 5000, so timers and time-outs come due only when a test advances
 * it. Before it moves the clock for another thread, a test calls WaitForBlockedClockWaiters, so
 * that the thread is already waiting and its deadline is fixed.
 */
#include "platform/Message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"

namespace plat {
namespace {

// One call of RecordingProc. The thread field holds the thread that ran the procedure, not the one
// that posted or sent the message.
struct Seen {
    WindowHandle window;
    uint32_t message;
    WParam wParam;
    LParam lParam;
    uint32_t thread;
};

// Guards g_seen, which the window procedures of loop threads and of the test thread both append
// to.
std::mutex g_seenMutex;
std::vector<Seen> g_seen;

// Answers the messages a window received, in order of arrival. The value 0 for only means no
// filter, so message number 0 cannot be asked for by itself.
std::vector<uint32_t> SeenMessages(WindowHandle w, uint32_t only = 0) {
    std::lock_guard<std::mutex> lock(g_seenMutex);
    std::vector<uint32_t> out;
    for (auto& s : g_seen) {
        if (s.window == w && (only == 0 || s.message == only)) out.push_back(s.message);
    }
    return out;
}

constexpr uint32_t kAskBack = kWmUser + 10;  // sends kAnswer to the window in lParam
constexpr uint32_t kAnswer = kWmUser + 11;

// The log entry is written in its own block so that the lock is free before the SendMessage below.
// That send runs this procedure again for the other window, which takes the same mutex; holding it
// here would leave both threads waiting.
LResult RecordingProc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.push_back({w, m, wp, lp, GetCurrentThreadId()});
    }
    if (m == kAskBack) {
        // The answer is 100, so the first sender gets 101. That number can only come about if the
        // inner send was handled and its result carried back.
        return SendMessage(reinterpret_cast<WindowHandle>(lp), kAnswer, 0, 0) + 1;
    }
    if (m == kAnswer) return 100;
    return DefWindowProc(w, m, wp, lp);
}

class MessageTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseVirtualClock(true, 5000);
        {
            std::lock_guard<std::mutex> lock(g_seenMutex);
            g_seen.clear();
        }
        WindowClass c{};
        c.proc = &RecordingProc;
        c.className = "MessageTestClass";
        RegisterClass(&c);
    }
    // Later tests in the process get the real clock back.
    void TearDown() override { UseVirtualClock(false); }

    // Tests that check for an empty queue make a hidden window, since a visible one has a paint
    // waiting from its first showing.
    static WindowHandle MakeWindow(bool visible = true) {
        return CreateWindowEx(0, "MessageTestClass", "t", kWsPopup | (visible ? kWsVisible : 0), 10,
                              10, 100, 80, nullptr, nullptr, nullptr, nullptr);
    }

    // Takes every message that is there and dispatches it.
    static std::vector<Msg> Pump() {
        std::vector<Msg> out;
        Msg m;
        // A paint stays available until its window is validated, so this loop relies on the window
        // procedure to do that. If it does not, the limit ends the loop after 101 messages.
        while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) {
            out.push_back(m);
            DispatchMessage(&m);
            if (out.size() > 100) break;  // a message that never goes away
        }
        return out;
    }
};

TEST_F(MessageTest, PeekAnswersPostedMessagesInOrderAndHonoursFilters) {
    WindowHandle w = MakeWindow(false);
    PostMessage(w, kWmUser + 1, 1, 0);
    PostThreadMessage(GetCurrentThreadId(), kWmUser + 2, 2, 0);
    PostMessage(w, kWmUser + 3, 3, 0);
    PostQuitMessage(7);

    Msg m;
    // Peeked without removal, so the same message is found again further down, after the filtered
    // peeks have taken later ones.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmNoRemove));
    EXPECT_EQ(m.message, kWmUser + 1);
    // Takes the second message although the first is still waiting: messages posted to a window do
    // not match this filter.
    ASSERT_TRUE(PeekMessage(&m, ThreadMessagesOnly(), 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmUser + 2);
    EXPECT_EQ(m.window, nullptr);
    // The window and a range of one message pick the third post past the first.
    ASSERT_TRUE(PeekMessage(&m, w, kWmUser + 3, kWmUser + 3, kPmRemove));
    EXPECT_EQ(m.wParam, 3u);
    // The quit message comes after what was posted before it.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmUser + 1);
    // GetMessage answers 0 for the quit message, with the code given to PostQuitMessage in wParam.
    EXPECT_EQ(GetMessage(&m, nullptr, 0, 0), 0);
    EXPECT_EQ(m.message, kWmQuit);
    EXPECT_EQ(m.wParam, 7u);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    // A filter that names no existing window gives -1. Message loops therefore test for a result
    // above 0, as LoopThread does; a test for nonzero would go on after this failure.
    EXPECT_EQ(GetMessage(&m, reinterpret_cast<WindowHandle>(intptr_t{0x7770}), 0, 0), -1);
    DestroyWindow(w);
}

TEST_F(MessageTest, PostingToAnEndedThreadOrAMissingWindowFails) {
    WindowHandle w = MakeWindow(false);
    DestroyWindow(w);
    // The handle is stale here. A post reports failure, and a send comes back with 0 instead of
    // waiting for a window that is gone.
    EXPECT_FALSE(PostMessage(w, kWmUser, 0, 0));
    EXPECT_EQ(SendMessage(w, kWmUser, 0, 0), 0);
    EXPECT_FALSE(PostThreadMessage(0x7FFFFFF0u, kWmUser, 0, 0));
}

TEST_F(MessageTest, RegisteredNamesAnswerOneNumberWhateverTheCase) {
    uint32_t a = RegisterWindowMessage("MessageTest_Name");
    // Registered numbers start at kRegisteredMessageFirst, and 0 is the answer for a name that is
    // refused, such as an empty one.
    EXPECT_GE(a, kRegisteredMessageFirst);
    EXPECT_EQ(RegisterWindowMessage("messagetest_NAME"), a);
    EXPECT_NE(RegisterWindowMessage("MessageTest_Other"), a);
    EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

// The window of a helper thread that runs its loop until told to quit.
struct LoopThread {
    // Atomic because the loop thread stores it and other threads read it.
    std::atomic<WindowHandle> window{nullptr};
    Handle ready = CreateEvent(true, false);
    Handle thread = nullptr;
    uint32_t id = 0;

    // Creates the window on the new thread, so that its messages are handled here, and signals
    // ready only afterwards. The wParam of the quit message becomes the thread's exit code.
    static uint32_t Main(void* p) {
        auto* self = static_cast<LoopThread*>(p);
        self->window = CreateWindowEx(0, "MessageTestClass", "loop", kWsPopup, 0, 0, 10, 10,
                                      nullptr, nullptr, nullptr, nullptr);
        SetEvent(self->ready);
        Msg m;
        while (GetMessage(&m, nullptr, 0, 0) > 0) DispatchMessage(&m);
        return static_cast<uint32_t>(m.wParam);
    }
    // Returns once the window field is filled in. The thread works on this object by pointer, so
    // Stop must be called before the object goes out of scope.
    void Start() {
        thread = CreateThread(0, &Main, this, 0, &id);
        WaitForSingleObject(ready, kInfinite);
    }
    // Waits for the thread to end before it reads the exit code, which is 0 from the wParam posted
    // here. It closes both handles, so it may be called once only.
    uint32_t Stop() {
        PostThreadMessage(id, kWmQuit, 0, 0);
        PostMessage(window, kWmClose, 0, 0);
        WaitForSingleObject(thread, kInfinite);
        uint32_t code = 0;
        GetExitCodeThread(thread, &code);
        CloseHandle(thread);
        CloseHandle(ready);
        return code;
    }
};

TEST_F(MessageTest, MessagesPostedFromAnotherThreadArriveOnTheWindowsThread) {
    LoopThread loop;
    loop.Start();
    WindowHandle w = loop.window;
    // The loop number goes along as wParam, so the log can show the order of arrival: 0, 1, 2.
    for (int i = 0; i < 3; i++) EXPECT_TRUE(PostMessage(w, kWmUser + 5, i, 0));
    // A send waits for the window's thread to handle it.
    EXPECT_EQ(SendMessage(w, kAnswer, 0, 0), 100);
    // The quit message is taken after the messages posted before it.
    loop.Stop();
    Msg m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));  // nothing came here
    std::lock_guard<std::mutex> lock(g_seenMutex);
    std::vector<WParam> order;
    for (auto& s : g_seen) {
        // Leaves out messages below kWmUser, such as those of the window's creation. The sent
        // kAnswer passes this line, so its thread is checked too, but it does not enter the order.
        if (s.window != w || s.message < kWmUser) continue;
        EXPECT_EQ(s.thread, loop.id);
        if (s.message == kWmUser + 5) order.push_back(s.wParam);
    }
    EXPECT_EQ(order, (std::vector<WParam>{0, 1, 2}));
    EXPECT_FALSE(IsWindow(w));  // a thread's windows end with it
}

TEST_F(MessageTest, CrossThreadSendServesTheSendersIncomingSends) {
    // This window belongs to the test thread. The answer can therefore be handled only if
    // SendMessage serves incoming sends while it waits; otherwise each thread would wait for the
    // other for ever.
    WindowHandle mine = MakeWindow(false);
    LoopThread loop;
    loop.Start();
    // The other thread's procedure sends back to this thread's window while
    // this thread waits in its own send.
    EXPECT_EQ(SendMessage(loop.window, kAskBack, 0, reinterpret_cast<LParam>(mine)), 101);
    auto answers = SeenMessages(mine, kAnswer);
    EXPECT_EQ(answers.size(), 1u);
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        // The answer must have been handled on this thread, from inside its own waiting send, and
        // not on the loop thread that sent it.
        for (auto& s : g_seen) {
            if (s.message == kAnswer) {
                EXPECT_EQ(s.thread, GetCurrentThreadId());
            }
        }
    }
    loop.Stop();
    DestroyWindow(mine);
}

TEST_F(MessageTest, TimersComeDueOnTheVirtualClockAndCoalesce) {
    WindowHandle w = MakeWindow(false);
    // Set at 5000 with an interval of 16 ms: nothing at 5015, due at 5016.
    ASSERT_NE(SetTimer(w, 1, 16, nullptr), 0u);
    Msg m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    AdvanceVirtualClock(15);
    EXPECT_FALSE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    AdvanceVirtualClock(1);
    ASSERT_TRUE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    EXPECT_EQ(m.window, w);
    EXPECT_EQ(m.wParam, 1u);
    // Ten intervals pass unseen: one timer message waits, not ten.
    AdvanceVirtualClock(160);
    ASSERT_TRUE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    EXPECT_FALSE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    // The next interval counts from when the message was taken.
    AdvanceVirtualClock(16);
    // The waiting message was taken at 5176, so this one is due at 5192.
    EXPECT_TRUE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    // A killed timer stays silent however far the clock moves, and killing it a second time
    // reports that there was none.
    EXPECT_TRUE(KillTimer(w, 1));
    AdvanceVirtualClock(100);
    EXPECT_FALSE(PeekMessage(&m, nullptr, kWmTimer, kWmTimer, kPmRemove));
    EXPECT_FALSE(KillTimer(w, 1));
    DestroyWindow(w);
}

std::atomic<int> g_timerCalls{0};
// Called with the timer's message number, which it checks before counting. The count is atomic and
// is set to 0 by the test that uses it.
void CountingTimer(WindowHandle, uint32_t message, uintptr_t, uint32_t) {
    if (message == kWmTimer) g_timerCalls++;
}

TEST_F(MessageTest, ThreadTimerProcedureRunsThroughDispatch) {
    g_timerCalls = 0;
    // Without a window the id is chosen by SetTimer and returned. The interval of 5 ms is raised
    // to 10: nothing is there after 9 ms, and the message comes at 10.
    uintptr_t id = SetTimer(nullptr, 0, 5, &CountingTimer);  // below the minimum
    ASSERT_NE(id, 0u);
    AdvanceVirtualClock(9);
    Msg m;
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    AdvanceVirtualClock(1);
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmTimer);
    EXPECT_EQ(m.wParam, id);
    // Taking the message and running the procedure are separate steps; it is dispatch that calls
    // the procedure given to SetTimer.
    DispatchMessage(&m);
    EXPECT_EQ(g_timerCalls.load(), 1);
    KillTimer(nullptr, id);
}

// Counts its timer's messages straight from the loop, with no window or procedure. The second one
// posts a quit message to its own queue, which makes GetMessage answer 0 and ends the thread.
uint32_t LoopWithTimer(void* p) {
    auto* ticks = static_cast<std::atomic<int>*>(p);
    SetTimer(nullptr, 0, 100, nullptr);
    Msg m;
    while (GetMessage(&m, nullptr, 0, 0) > 0) {
        if (m.message == kWmTimer && ++*ticks == 2) PostQuitMessage(0);
    }
    return 0;
}

TEST_F(MessageTest, GetMessageWakesForATimerWhenTheClockMoves) {
    std::atomic<int> ticks{0};
    Handle t = CreateThread(0, &LoopWithTimer, &ticks, 0, nullptr);
    // The thread must already be blocked in GetMessage. If the clock moved before its SetTimer
    // call, the timer would start at 5100 and the first tick would not come with this advance.
    WaitForBlockedClockWaiters(1);
    AdvanceVirtualClock(100);
    while (ticks.load() < 1) WaitForBlockedClockWaiters(1);
    // The next interval counts from when the first tick was taken, so the thread has to be waiting
    // again before the second advance.
    WaitForBlockedClockWaiters(1);
    AdvanceVirtualClock(100);
    EXPECT_EQ(WaitForSingleObject(t, kInfinite), kWaitObject0);
    EXPECT_EQ(ticks.load(), 2);
    CloseHandle(t);
}

TEST_F(MessageTest, InvalidationsMakeOnePaintUntilValidated) {
    WindowHandle w = MakeWindow(true);
    Pump();  // the paint of the first showing
    {
        std::lock_guard<std::mutex> lock(g_seenMutex);
        g_seen.clear();
    }
    // The paint area is the smallest rectangle around both: (0,0,10,10) and (20,30,40,50) give
    // (0,0,40,50). The third call repeats the first and adds nothing.
    Rect a{0, 0, 10, 10}, b{20, 30, 40, 50};
    InvalidateRect(w, &a, false);
    InvalidateRect(w, &b, false);
    InvalidateRect(w, &a, false);
    Msg m;
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmPaint);
    // A paint message stays until the window is validated.
    ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    EXPECT_EQ(m.message, kWmPaint);
    PaintStruct ps;
    // BeginPaint hands out the collected area and validates the window, so the peek after EndPaint
    // finds no paint.
    ASSERT_NE(BeginPaint(w, &ps), nullptr);
    EXPECT_EQ(ps.paint, (Rect{0, 0, 40, 50}));
    EndPaint(w, &ps);
    EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));

    // Posted messages come first; the default procedure validates.
    InvalidateRect(w, nullptr, true);
    // Posted after the invalidation, and still taken before the paint.
    PostMessage(w, kWmUser, 0, 0);
    auto taken = Pump();
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].message, kWmUser);
    EXPECT_EQ(taken[1].message, kWmPaint);
    // The log was cleared before the first paint, so this count covers both. The earlier
    // invalidations asked for no erase; only the last one did.
    EXPECT_EQ(SeenMessages(w, kWmEraseBkgnd).size(), 1u);

    // A hidden window is not painted; its update waits for the showing.
    ShowWindow(w, kSwHide);
    InvalidateRect(w, nullptr, false);
    // Filtered to paints, so other messages that hiding and showing may have queued do not matter.
    EXPECT_FALSE(PeekMessage(&m, nullptr, kWmPaint, kWmPaint, kPmRemove));
    ShowWindow(w, kSwShowNa);
    EXPECT_TRUE(PeekMessage(&m, nullptr, kWmPaint, kWmPaint, kPmRemove));
    DestroyWindow(w);
}

TEST_F(MessageTest, MsgWaitEndsForObjectsMessagesOrTheTimeout) {
    // The only object has index 0. A result of kWaitObject0 therefore means the event, and
    // kWaitObject0 + 1, one past the handles, means a message.
    Handle e = CreateEvent(true, false);
    // Nothing there and no time-out: answers at once.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, false, 0, kQsAllInput), kWaitTimeout);
    // A message already in the queue ends the wait at once.
    PostThreadMessage(GetCurrentThreadId(), kWmUser, 0, 0);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, false, kInfinite, kQsAllInput), kWaitObject0 + 1);
    // ...unless its kind is not asked for.
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, false, 0, kQsKey), kWaitTimeout);
    Msg m;
    // The queue is emptied first, so the wait that follows can end only for the event.
    PeekMessage(&m, nullptr, 0, 0, kPmRemove);
    SetEvent(e);
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &e, false, kInfinite, kQsAllInput), kWaitObject0);
    CloseHandle(e);
}

// Shared by pointer with the waiting thread. The test must set timeout, which has no default,
// before the thread starts, and reads the results only after the thread has ended.
struct MsgWaitJob {
    uint32_t result = 0;
    uint32_t endTick = 0;
    Handle ready = CreateEvent(true, false);
    uint32_t timeout;
};

uint32_t RunMsgWait(void* p) {
    auto* job = static_cast<MsgWaitJob*>(p);
    Msg m;
    // On Windows a thread gets its message queue with its first message call. The peek comes
    // before ready is signalled, so a post by the test finds a thread that has already looked at
    // its queue.
    PeekMessage(&m, nullptr, 0, 0, kPmNoRemove);
    SetEvent(job->ready);
    // Stays unsignalled, which leaves a posted message or the time-out as the only ways for the
    // wait to end.
    Handle never = CreateEvent(true, false);
    job->result = MsgWaitForMultipleObjects(1, &never, false, job->timeout, kQsPostMessage);
    job->endTick = TickCount();
    CloseHandle(never);
    return 0;
}

TEST_F(MessageTest, MsgWaitWakesForAPostFromAnotherThreadOrTimesOut) {
    // A post ends the wait without the clock moving, so the end tick is still 5000; the time-out
    // of 40 ms ends it at 5040.
    struct Case {
        bool post;
        uint32_t expected;
        uint32_t endTick;
    } cases[] = {{true, kWaitObject0 + 1, 5000}, {false, kWaitTimeout, 5040}};
    for (const Case& c : cases) {
        UseVirtualClock(true, 5000);
        MsgWaitJob job;
        job.timeout = 40;
        uint32_t id = 0;
        Handle t = CreateThread(0, &RunMsgWait, &job, 0, &id);
        WaitForSingleObject(job.ready, kInfinite);
        // Without this the clock could move before the wait begins. The deadline would then be
        // 5080, and with nobody advancing the clock again the thread would never end. In the post
        // case it makes sure that the post wakes a wait already in progress.
        WaitForBlockedClockWaiters(1);
        if (c.post) {
            PostThreadMessage(id, kWmUser, 0, 0);
        } else {
            AdvanceVirtualClock(40);
        }
        WaitForSingleObject(t, kInfinite);
        EXPECT_EQ(job.result, c.expected) << c.post;
        EXPECT_EQ(job.endTick, c.endTick) << c.post;
        CloseHandle(t);
        CloseHandle(job.ready);
    }
}

TEST_F(MessageTest, TranslateMakesCharactersOfKeys) {
    WindowHandle w = MakeWindow(false);
    struct Case {
        uint32_t vk;
        bool shift;
        WParam ch;  // 0: none
    } cases[] = {{'A', false, 'a'},
                 {'A', true, 'A'},
                 {'7', false, '7'},
                 {kVkReturn, false, 0x0D},
                 {kVkLeft, false, 0}};
    // Delivered keys name no window, so they go to the one with the focus.
    SetFocus(w);
    Msg m;
    for (const Case& c : cases) {
        // The shift state is what the thread's last input message taken
        // left it.
        if (c.shift) {
            // Delivering the key only queues it. The peek must take it before the translation, or
            // the letter would come out as 'a' instead of 'A'.
            DeliverKey(kVkShift, 0, true);
            ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
        }
        // Built by hand and never queued, so translation can add a character while no key message
        // is left to take.
        Msg key{w, kWmKeyDown, c.vk, 1, 0, {0, 0}};
        EXPECT_EQ(TranslateMessage(&key), c.ch != 0) << c.vk;
        // Queued after the character, so the peeks below find kWmChar first and kWmKeyUp second.
        // Taking the release also clears the shift state, which the next case, '7' without shift,
        // depends on.
        if (c.shift) DeliverKey(kVkShift, 0, false);
        if (c.ch) {
            ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
            EXPECT_EQ(m.message, kWmChar);
            EXPECT_EQ(m.wParam, c.ch);
            EXPECT_EQ(m.window, w);
        }
        if (c.shift) {
            ASSERT_TRUE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
            EXPECT_EQ(m.message, kWmKeyUp);
        }
        // Each case must leave an empty queue. This also shows that kVkLeft produced no character.
        EXPECT_FALSE(PeekMessage(&m, nullptr, 0, 0, kPmRemove));
    }
    DestroyWindow(w);
}

}  // namespace
}  // namespace plat
