/*
 * Drives the command queue from both ends: commands go in as a path, a notification and a
 * parameter, and come out oldest first. GetCommand fills an object of the caller's, WaitCommand
 * hands out one on the heap, and both answer 0 for a command and 4 when the wait ends without one.
 * Each test builds its own Queue, so no command passes from one test to the next. The last test
 * reads from a second thread under a virtual clock, so its waits do not depend on real time.
 */
#include "sprite/ESpriteCommandQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/Thread.h"
#include "platform/Time.h"
#include "sprite/ESpriteTreeLock.h"

namespace {

struct Queue {
    Queue() : queue(&lock) { lock.SetOwnerThread(plat::GetCurrentThreadId()); }
    // Declared before the queue that is given its address, so the lock is built first and
    // destroyed last.
    ESpriteTreeLock lock;
    ESpriteCommandQueue queue;
};

}  // namespace

TEST(ESpriteCommandQueueTest, TheIdIsThePathAfterItsLastSeparator) {
    const struct {
        const char16_t* path;
        const char16_t* id;
    } cases[] = {
        {u"main\\ok", u"ok"},       {u"main\\", u""},      {u"a/b\\c", u"c"},
        {u"a\\b/c", u"c"},          {u"alone", u"alone"}, {u"", u""},
        {u"page\\group\\x", u"x"},
    };
    for (const auto& c : cases) {
        Queue q;
        q.queue.QueueCommand(c.path, 0x10, 7);
        EWndSpriteCmd got;
        ASSERT_EQ(q.queue.GetCommand(&got, 0, true), 0);
        EXPECT_EQ(got.path, c.path);
        EXPECT_EQ(got.id, c.id);
        EXPECT_EQ(got.notification, 0x10u);
        EXPECT_EQ(got.parameter, 7u);
        // Queueing and fetching must leave the tree lock balanced; a hold left behind would show
        // as a count above 0.
        EXPECT_EQ(q.lock.GetHoldCount(), 0);
    }
    Queue q;
    // A null path still queues a command; path and id both arrive empty.
    q.queue.QueueCommand(nullptr, 1, 2);
    EWndSpriteCmd got;
    ASSERT_EQ(q.queue.GetCommand(&got, 0, true), 0);
    EXPECT_TRUE(got.path.empty());
    EXPECT_TRUE(got.id.empty());
    EXPECT_STREQ(got.GetClassName(), "EWndSpriteCmd");
}

TEST(ESpriteCommandQueueTest, GetWithoutRemoveAnswersTheSameCommandAgain) {
    Queue q;
    q.queue.QueueCommand(u"main\\ok", 1, 0);
    q.queue.QueueCommand(u"main\\cancel", 2, 0);
    EWndSpriteCmd a, b;
    ASSERT_EQ(q.queue.GetCommand(&a, 0, false), 0);
    ASSERT_EQ(q.queue.GetCommand(&b, 0, false), 0);
    EXPECT_EQ(a.path, u"main\\ok");
    EXPECT_EQ(b.path, u"main\\ok");
    EXPECT_EQ(q.queue.GetCount(), 2u);
    ASSERT_EQ(q.queue.GetCommand(&a, 0, true), 0);
    ASSERT_EQ(q.queue.GetCommand(&a, 0, true), 0);
    EXPECT_EQ(a.path, u"main\\cancel");
    // Empty: the event is down again and a zero wait times out.
    EXPECT_EQ(q.queue.GetCommand(&a, 0, true), 4);
}

TEST(ESpriteCommandQueueTest, WaitHandsOutOnlyCommandsItRemoves) {
    Queue q;
    // A junk value that is not null, so the check for null proves that a wait which timed out
    // wrote the pointer.
    EWndSpriteCmd* out = reinterpret_cast<EWndSpriteCmd*>(1);
    EXPECT_EQ(q.queue.WaitCommand(&out, 0, true), 4);
    EXPECT_EQ(out, nullptr);
    q.queue.QueueCommand(u"p\\x", 3, 4);
    EXPECT_EQ(q.queue.WaitCommand(&out, 0, false), 0);
    EXPECT_EQ(out, nullptr);  // still queued: not handed out
    EXPECT_EQ(q.queue.GetCount(), 1u);
    EXPECT_EQ(q.queue.WaitCommand(&out, 0, true), 0);
    // A removed command belongs to the caller, who must delete it.
    std::unique_ptr<EWndSpriteCmd> owned(out);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->id, u"x");
    EXPECT_EQ(q.queue.GetCount(), 0u);
}

TEST(ESpriteCommandQueueTest, FlushEmptiesTheQueueAndSetsTheFlag) {
    Queue q;
    EXPECT_FALSE(q.queue.IsEnabled());
    q.queue.EnableCommandQueue(true);
    q.queue.QueueCommand(u"a", 1, 1);
    q.queue.QueueCommand(u"b", 1, 1);
    q.queue.FlushCommandQueue(false);
    EXPECT_FALSE(q.queue.IsEnabled());
    EXPECT_EQ(q.queue.GetCount(), 0u);
    EWndSpriteCmd got;
    EXPECT_EQ(q.queue.GetCommand(&got, 0, true), 4);
    q.queue.FlushCommandQueue(true);
    EXPECT_TRUE(q.queue.IsEnabled());
}

TEST(ESpriteCommandQueueTest, AReaderOnAnotherThreadGetsWhatTheWindowThreadQueues) {
    plat::UseVirtualClock(true, 1000);
    {
        // The block destroys the queue before the virtual clock is switched off.
        Queue q;
        EWndSpriteCmd got;
        int32_t r = -1;
        std::thread reader([&] { r = q.queue.GetCommand(&got, plat::kInfinite, true); });
        // Waits for the reader to block first, so the command wakes a waiting reader instead of
        // being there already.
        plat::WaitForBlockedClockWaiters(1);
        q.queue.QueueCommand(u"main\\ok", 0x111, 9);
        reader.join();
        EXPECT_EQ(r, 0);
        EXPECT_EQ(got.id, u"ok");
        EXPECT_EQ(got.parameter, 9u);

        // A timed reader gives up when its time is over.
        std::thread clock([] {
            plat::WaitForBlockedClockWaiters(1);
            plat::AdvanceVirtualClock(30);
        });
        // r still holds 0 from the first read, so the 4 checked below can only come from this one.
        std::thread late([&] { r = q.queue.GetCommand(&got, 30, true); });
        late.join();
        clock.join();
        EXPECT_EQ(r, 4);
    }
    plat::UseVirtualClock(false);
}
