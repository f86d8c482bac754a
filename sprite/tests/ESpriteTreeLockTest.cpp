#include "sprite/ESpriteTreeLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

// The test's thread plays the window thread, on the virtual clock.
class ESpriteTreeLockTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::UseVirtualClock(true, 1000);
        lock.SetOwnerThread(plat::GetCurrentThreadId());
    }
    void TearDown() override { plat::UseVirtualClock(false); }

    // Lock (timeout) from another thread; its result, and the lock let go
    // again when it was taken.
    int32_t LockElsewhere(uint32_t timeoutMs) {
        int32_t r = -1;
        std::thread t([&] {
            r = lock.Lock(timeoutMs);
            if (r == 0) lock.Unlock();
        });
        t.join();
        return r;
    }

    ESpriteTreeLock lock;
};

uint32_t LockAndEnd(void* p) {
    return static_cast<uint32_t>(static_cast<ESpriteTreeLock*>(p)->Lock(0));
}

}  // namespace

TEST_F(ESpriteTreeLockTest, AnotherThreadTimesOutWhileTheWindowThreadHolds) {
    ASSERT_EQ(lock.Lock(plat::kInfinite), 0);
    std::thread clock([] {
        plat::WaitForBlockedClockWaiters(1);
        plat::AdvanceVirtualClock(100);
    });
    EXPECT_EQ(LockElsewhere(100), 4);
    clock.join();
    EXPECT_EQ(lock.GetHoldCount(), 1);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(lock.GetHoldCount(), 0);
    EXPECT_EQ(LockElsewhere(0), 0);
}

TEST_F(ESpriteTreeLockTest, OnlyTheWindowThreadsHoldsAreCounted) {
    std::thread other([&] {
        EXPECT_FALSE(lock.IsWindowThread());
        EXPECT_EQ(lock.Lock(0), 0);
        EXPECT_EQ(lock.Lock(0), 0);
        EXPECT_EQ(lock.GetHoldCount(), 0);
        lock.SuspendLock();  // not the window thread: nothing
        EXPECT_FALSE(lock.IsSuspended());
        EXPECT_EQ(lock.Unlock(), 0);
        EXPECT_EQ(lock.Unlock(), 0);
        EXPECT_EQ(lock.Unlock(), 1);  // not held any more
    });
    other.join();
    EXPECT_EQ(lock.Lock(0), 0);
    EXPECT_EQ(lock.Lock(0), 0);
    EXPECT_EQ(lock.GetHoldCount(), 2);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(lock.Unlock(), 1);
    EXPECT_EQ(lock.GetHoldCount(), 0);
}

TEST_F(ESpriteTreeLockTest, SuspensionLetsOthersInAndTheNextLockResumesTheHolds) {
    ASSERT_EQ(lock.Lock(0), 0);
    ASSERT_EQ(lock.Lock(0), 0);
    lock.SuspendLock();
    EXPECT_TRUE(lock.IsSuspended());
    EXPECT_EQ(lock.GetHoldCount(), 2);
    EXPECT_EQ(LockElsewhere(0), 0);

    EXPECT_EQ(lock.Lock(0), 0);  // resumes both holds, then takes a third
    EXPECT_FALSE(lock.IsSuspended());
    EXPECT_EQ(lock.GetHoldCount(), 3);
    EXPECT_EQ(LockElsewhere(0), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(LockElsewhere(0), 0);
}

TEST_F(ESpriteTreeLockTest, UnlockWhileSuspendedOnlyCountsDownAndEndsTheSuspension) {
    ASSERT_EQ(lock.Lock(0), 0);
    ASSERT_EQ(lock.Lock(0), 0);
    lock.SuspendLock();
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_TRUE(lock.IsSuspended());
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_FALSE(lock.IsSuspended());
    EXPECT_EQ(lock.GetHoldCount(), 0);
    EXPECT_EQ(LockElsewhere(0), 0);  // nothing was left held
    lock.ResumeLock();               // not suspended: nothing
    EXPECT_EQ(LockElsewhere(0), 0);
}

TEST_F(ESpriteTreeLockTest, AnAbandonedLockIsHeldByTheNextTaker) {
    plat::Handle t = plat::CreateThread(0, &LockAndEnd, &lock, 0, nullptr);
    ASSERT_NE(t, nullptr);
    plat::WaitForSingleObject(t, plat::kInfinite);
    uint32_t code = 99;
    plat::GetExitCodeThread(t, &code);
    plat::CloseHandle(t);
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(lock.Lock(0), 0);
    EXPECT_EQ(lock.GetHoldCount(), 1);
    EXPECT_EQ(lock.Unlock(), 0);
    EXPECT_EQ(LockElsewhere(0), 0);
}

TEST_F(ESpriteTreeLockTest, ASyncingThreadRunsOncePerFrameBetweenSignalAndRelease) {
    std::atomic<int> frames{0};
    std::atomic<bool> stop{false};
    std::atomic<int> inFrame{0};
    std::atomic<int> acked{0};
    std::thread script([&] {
        while (lock.SyncTimePaint(plat::kInfinite) == 0) {
            if (stop) {
                lock.AsyncTimePaint();
                break;
            }
            inFrame = frames + 1;  // the window thread waits while this runs
            ++frames;
            lock.AsyncTimePaint();
            // The next SyncTimePaint resets the release: not before the
            // window thread has seen it. (Spinning, not waiting, keeps the
            // count of blocked clock waits true.)
            while (acked < frames) std::this_thread::yield();
        }
    });
    for (int i = 1; i <= 3; ++i) {
        // The script thread must be waiting before the frame is met, or it
        // would reset the signal of this very frame.
        plat::WaitForBlockedClockWaiters(1);
        lock.MeetFrame();
        EXPECT_EQ(frames, i);
        EXPECT_EQ(inFrame, i);
        acked = i;
    }
    stop = true;
    plat::WaitForBlockedClockWaiters(1);
    lock.MeetFrame();
    script.join();
    EXPECT_EQ(frames, 3);
}

TEST_F(ESpriteTreeLockTest, TheWindowThreadWaitsForAStalledScriptAtMost100Ms) {
    std::atomic<bool> signalled{false};
    std::thread script([&] { signalled = lock.SyncTimePaint(plat::kInfinite) == 0; });
    plat::WaitForBlockedClockWaiters(1);
    std::thread clock([&] {
        // The script has been signalled and is gone; the window thread waits
        // for the release that never comes.
        script.join();
        plat::WaitForBlockedClockWaiters(1);
        plat::AdvanceVirtualClock(ESpriteTreeLock::kFrameWaitMs);
    });
    lock.MeetFrame();
    clock.join();
    EXPECT_TRUE(signalled);
    EXPECT_EQ(plat::TickCount(), 1100u);
}

TEST_F(ESpriteTreeLockTest, SyncTimePaintTimesOutWithoutAFrame) {
    std::thread clock([] {
        plat::WaitForBlockedClockWaiters(1);
        plat::AdvanceVirtualClock(50);
    });
    EXPECT_EQ(lock.SyncTimePaint(50), 4);
    clock.join();
    // Without a syncing thread the release stays set after AsyncTimePaint and
    // frames pass without waiting.
    lock.AsyncTimePaint();
    lock.MeetFrame();
    EXPECT_EQ(plat::TickCount(), 1050u);
}
