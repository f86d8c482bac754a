/*
 * Checks events, mutexes, thread handles and the waits on them. Timed behaviour runs on a virtual
 * clock: a helper thread blocks in a wait, the test moves the clock or signals an object, and the
 * helper records its result and end time. The clock may be moved only once the helper is known to
 * be blocked, and the record is final only after the helper has been joined. The remaining tests
 * use real threads without timeouts, and the last two repeat many rounds to provoke lost wakeups.
 */
#include "platform/Sync.h"

#include <gtest/gtest.h>

#include <atomic>

#include "platform/Thread.h"
#include "platform/Time.h"

namespace plat {
namespace {

class SyncVirtualClockTest : public ::testing::Test {
protected:
    // The clock starts at 1000, the base of the end times checked in these tests.
    void SetUp() override { UseVirtualClock(true, 1000); }
    void TearDown() override { UseVirtualClock(false); }
};

// Runs one wait on a helper thread so that the test can move the clock.
struct WaitJob {
    uint32_t count;
    Handle handles[4];
    bool waitAll;
    uint32_t timeout;
    // Holds a marker until the wait returns, so the test can tell a wait still running from a
    // finished one. Atomic because the test reads it while the helper may be writing.
    std::atomic<uint32_t> result{0xDEADu};
    std::atomic<uint32_t> endTick{0};
};

// Picks the single-object call for a count of 1, so both wait functions are covered. waitAll is
// ignored in that case.
uint32_t RunWait(void* p) {
    auto* job = static_cast<WaitJob*>(p);
    job->result = job->count == 1 ? WaitForSingleObject(job->handles[0], job->timeout)
                                  : WaitForMultipleObjects(job->count, job->handles, job->waitAll,
                                                           job->timeout);
    job->endTick = TickCount();
    return 0;
}

Handle StartWait(WaitJob* job) {
    Handle t = CreateThread(0, &RunWait, job, 0, nullptr);
    // Returns only when the helper is blocked. Moving the clock earlier could let the wait begin
    // at a later tick and end later than the test expects.
    WaitForBlockedClockWaiters(1);
    return t;
}

// Joining the helper makes both result and endTick final; the job lives on the test's stack, so
// this must come before the test returns.
void Finish(Handle t) {
    EXPECT_EQ(WaitForSingleObject(t, kInfinite), kWaitObject0);
    CloseHandle(t);
}

TEST_F(SyncVirtualClockTest, TimedWaitEndsWhenVirtualTimeHasPassed) {
    Handle e = CreateEvent(true, false);
    WaitJob job{1, {e}, false, 250};
    Handle t = StartWait(&job);
    AdvanceVirtualClock(249);
    EXPECT_EQ(job.result.load(), 0xDEADu);  // a timed-out wait would have ended by now
    // 249 + 1 reaches the timeout of 250, so the wait ends at tick 1000 + 250 = 1250.
    AdvanceVirtualClock(1);
    Finish(t);
    EXPECT_EQ(job.result.load(), kWaitTimeout);
    EXPECT_EQ(job.endTick.load(), 1250u);
    CloseHandle(e);
}

TEST_F(SyncVirtualClockTest, ZeroTimeoutPollsAndNeverBlocks) {
    Handle set = CreateEvent(true, true);
    Handle unset = CreateEvent(true, false);
    EXPECT_EQ(WaitForSingleObject(unset, 0), kWaitTimeout);
    EXPECT_EQ(WaitForSingleObject(set, 0), kWaitObject0);
    Handle both[2] = {unset, set};
    // The result carries the index of the signalled handle, here 1. Asking for all of them times
    // out, since the first is not set.
    EXPECT_EQ(WaitForMultipleObjects(2, both, false, 0), kWaitObject0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(2, both, true, 0), kWaitTimeout);
    CloseHandle(set);
    CloseHandle(unset);
}

TEST_F(SyncVirtualClockTest, SetEventWakesAWaiterBeforeItsTimeout) {
    Handle a = CreateEvent(false, false);
    Handle b = CreateEvent(false, false);
    WaitJob job{2, {a, b}, false, 5000};
    Handle t = StartWait(&job);
    AdvanceVirtualClock(10);
    SetEvent(b);
    Finish(t);
    EXPECT_EQ(job.result.load(), kWaitObject0 + 1);
    // Ends at 1000 + 10, when the event was set, long before the timeout at 6000.
    EXPECT_EQ(job.endTick.load(), 1010u);
    // The auto-reset event was taken by that wait.
    EXPECT_EQ(WaitForSingleObject(b, 0), kWaitTimeout);
    CloseHandle(a);
    CloseHandle(b);
}

TEST_F(SyncVirtualClockTest, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
    Handle a = CreateEvent(false, false);
    Handle b = CreateEvent(false, false);
    WaitJob job{2, {a, b}, true, kInfinite};
    Handle t = StartWait(&job);
    SetEvent(a);
    // The set may wake the helper for a moment; this waits until it is blocked again before its
    // result is checked.
    WaitForBlockedClockWaiters(1);
    EXPECT_EQ(job.result.load(), 0xDEADu);
    SetEvent(b);
    Finish(t);
    // A wait for all reports the plain success value, not an index. Both auto-reset events are
    // used up together, as the polls below show.
    EXPECT_EQ(job.result.load(), kWaitObject0);
    EXPECT_EQ(WaitForSingleObject(a, 0), kWaitTimeout);
    EXPECT_EQ(WaitForSingleObject(b, 0), kWaitTimeout);
    CloseHandle(a);
    CloseHandle(b);
}

TEST(SyncTest, EventKinds) {
    struct Case {
        bool manual;
        bool afterFirstWait;  // still signalled after one successful wait
    } cases[] = {{true, true}, {false, false}};
    for (const Case& c : cases) {
        Handle e = CreateEvent(c.manual, false);
        EXPECT_EQ(WaitForSingleObject(e, 0), kWaitTimeout);
        EXPECT_TRUE(SetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), kWaitObject0);
        // A manual event stays set after a wait, while an auto-reset one is cleared by the first
        // wait that succeeds.
        EXPECT_EQ(WaitForSingleObject(e, 0) == kWaitObject0, c.afterFirstWait) << c.manual;
        EXPECT_TRUE(SetEvent(e));
        EXPECT_TRUE(ResetEvent(e));
        EXPECT_EQ(WaitForSingleObject(e, 0), kWaitTimeout);
        CloseHandle(e);
    }
}

TEST(SyncTest, BadArgumentsFail) {
    Handle e = CreateEvent(true, true);
    Handle withNull[2] = {e, nullptr};
    EXPECT_EQ(WaitForSingleObject(nullptr, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(0, withNull, false, 0), kWaitFailed);
    EXPECT_EQ(WaitForMultipleObjects(2, withNull, false, 0), kWaitFailed);
    // The array has just two entries, so the count must be rejected before any handle is read.
    EXPECT_EQ(WaitForMultipleObjects(kMaximumWaitObjects + 1, withNull, false, 0), kWaitFailed);
    EXPECT_FALSE(SetEvent(nullptr));
    CloseHandle(e);
}

// Returns the wait's result as the exit code. When the wait succeeds, the thread ends still owning
// the mutex.
uint32_t TakeMutexAndEnd(void* p) {
    return WaitForSingleObject(static_cast<Handle>(p), 0);
}

uint32_t TryMutex(void* p) {
    return WaitForSingleObject(static_cast<Handle>(p), 0);
}

// Ownership is counted: created owned, then waited on once more, the mutex needs two releases
// before another thread can have it.
TEST(SyncTest, MutexIsRecursiveOwnedAndAbandonedWithItsThread) {
    Handle m = CreateMutex(true);
    EXPECT_EQ(WaitForSingleObject(m, 0), kWaitObject0);  // recursion
    EXPECT_TRUE(ReleaseMutex(m));
    uint32_t code = 0;
    Handle other = CreateThread(0, &TryMutex, m, 0, nullptr);
    WaitForSingleObject(other, kInfinite);
    GetExitCodeThread(other, &code);
    EXPECT_EQ(code, kWaitTimeout);  // still held once
    CloseHandle(other);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));  // no longer the owner

    // A thread takes it and ends without releasing it.
    Handle taker = CreateThread(0, &TakeMutexAndEnd, m, 0, nullptr);
    WaitForSingleObject(taker, kInfinite);
    GetExitCodeThread(taker, &code);
    EXPECT_EQ(code, kWaitObject0);
    CloseHandle(taker);
    // Abandoned still means acquired: the caller is now the owner, which is why the release after
    // it succeeds.
    EXPECT_EQ(WaitForSingleObject(m, 0), kWaitAbandoned0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

uint32_t WaitThenAnswer(void* p) {
    WaitForSingleObject(static_cast<Handle>(p), kInfinite);
    return 42;
}

TEST(SyncTest, ThreadHandleIsSignalledAtItsEndWithTheExitCode) {
    Handle go = CreateEvent(true, false);
    uint32_t id = 0;
    // The first argument is the requested stack size in bytes.
    Handle t = CreateThread(64 * 1024, &WaitThenAnswer, go, 0, &id);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(t), id);
    uint32_t code = 0;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, kStillActive);
    // While the thread runs, its handle is unsignalled and its exit code reads as still active.
    EXPECT_EQ(WaitForSingleObject(t, 0), kWaitTimeout);
    SetEvent(go);
    EXPECT_EQ(WaitForSingleObject(t, kInfinite), kWaitObject0);
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 42u);
    CloseHandle(t);
    CloseHandle(go);
}

TEST(SyncTest, SuspendedThreadsAreRefused) {
    EXPECT_EQ(CreateThread(0, &TryMutex, nullptr, kCreateSuspended, nullptr), nullptr);
}

// Two threads hand a turn back and forth through auto-reset events, each set
// landing while the other side is about to wait, is waiting, or has not yet
// counted itself a waiter: no set may be lost. The ponger's waits name a
// second event that is never set.
struct PingPong {
    Handle ping;
    Handle pong;
    Handle idle;  // a second object of the waits, never set
    int rounds;
};

// Expects index 1 each time, since idle sits at index 0 and is never set. Any other result ends
// the thread with 1, which the test sees as its exit code.
uint32_t Ponger(void* p) {
    auto* game = static_cast<PingPong*>(p);
    Handle handles[2] = {game->idle, game->ping};
    for (int i = 0; i < game->rounds; i++) {
        if (WaitForMultipleObjects(2, handles, false, kInfinite) != kWaitObject0 + 1) return 1;
        SetEvent(game->pong);
    }
    return 0;
}

TEST(SyncTest, SetsHandedBackAndForthAreNeverLost) {
    PingPong game{CreateEvent(false, false), CreateEvent(false, false), CreateEvent(true, false),
                  3000};
    Handle t = CreateThread(0, &Ponger, &game, 0, nullptr);
    ASSERT_NE(t, nullptr);
    for (int i = 0; i < game.rounds; i++) {
        SetEvent(game.ping);
        // One ping is answered by one pong, so each auto-reset event holds at most one pending
        // set. A lost set would leave both sides waiting forever, so it shows up as a hang rather
        // than a failed check.
        ASSERT_EQ(WaitForSingleObject(game.pong, kInfinite), kWaitObject0) << i;
    }
    EXPECT_EQ(WaitForSingleObject(t, kInfinite), kWaitObject0);
    // Starts at 99 so that a call that left it untouched could not pass for success.
    uint32_t code = 99;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
    for (Handle h : {game.ping, game.pong, game.idle}) CloseHandle(h);
}

// Takes an array of three handles: waits for the first two together, then sets the third as its
// answer.
uint32_t WaitForBothThenSet(void* p) {
    auto* h = static_cast<Handle*>(p);
    if (WaitForMultipleObjects(2, h, true, kInfinite) != kWaitObject0) return 1;
    SetEvent(h[2]);
    return 0;
}

TEST(SyncTest, WaitForAllWakesWhenTheLastObjectComesEvenIfAnEventWasSetBefore) {
    // The event is set (and set again) before the mutex is free; the wait
    // for both must still notice the release.
    for (int round = 0; round < 200; round++) {
        // The mutex starts out owned by the test thread, so the helper cannot finish its wait
        // before the release below.
        Handle h[3] = {CreateEvent(true, false), CreateMutex(true), CreateEvent(true, false)};
        Handle t = CreateThread(0, &WaitForBothThenSet, h, 0, nullptr);
        ASSERT_NE(t, nullptr);
        SetEvent(h[0]);
        SetEvent(h[0]);
        EXPECT_TRUE(ReleaseMutex(h[1]));
        EXPECT_EQ(WaitForSingleObject(h[2], kInfinite), kWaitObject0) << round;
        // The helper reads h, which lives in this loop body, so it must have ended before the
        // round does.
        EXPECT_EQ(WaitForSingleObject(t, kInfinite), kWaitObject0);
        CloseHandle(t);
        for (Handle x : h) CloseHandle(x);
    }
}

}  // namespace
}  // namespace plat
