#include "platform/CriticalSection.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace plat {
namespace {

// Runs `f` on a thread of its own and waits for it.
template <class F>
void OnOtherThread(F f) {
    std::thread t(f);
    t.join();
}

TEST(CriticalSectionTest, TheOwnerEntersAgainAndOthersWaitUntilItsLastLeave) {
    CriticalSection cs;
    cs.Enter();
    EXPECT_TRUE(cs.TryEnter());
    cs.Enter();
    bool got = true;
    OnOtherThread([&] { got = cs.TryEnter(); });
    EXPECT_FALSE(got);
    cs.Leave();
    cs.Leave();
    OnOtherThread([&] { got = cs.TryEnter(); });
    EXPECT_FALSE(got) << "one entry is still not left";
    cs.Leave();
    OnOtherThread([&] {
        got = cs.TryEnter();
        if (got) cs.Leave();
    });
    EXPECT_TRUE(got);
}

TEST(CriticalSectionTest, ALeaveByAThreadThatDoesNotHoldItChangesNothing) {
    CriticalSection cs;
    cs.Enter();
    OnOtherThread([&] { cs.Leave(); });
    bool got = true;
    OnOtherThread([&] { got = cs.TryEnter(); });
    EXPECT_FALSE(got);
    cs.Leave();
    cs.Leave();  // no longer held by anyone: ignored as well
    EXPECT_TRUE(cs.TryEnter());
    cs.Leave();
}

// Threads that contend for the lock, some of them entering it twice: no
// two are ever inside at once, and every sleeper is woken in the end.
TEST(CriticalSectionTest, ContendingThreadsTakeTurns) {
    CriticalSection cs;
    constexpr int kThreads = 8, kRounds = 20000;
    int inside = 0;
    long total = 0;
    std::atomic<bool> overlap{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRounds; i++) {
                CriticalSectionGuard outer(cs);
                if (++inside != 1) overlap = true;
                if ((i + t) % 3 == 0) {
                    CriticalSectionGuard inner(cs);
                    total++;
                }
                total++;
                inside--;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_FALSE(overlap);
    long expected = 0;
    for (int t = 0; t < kThreads; t++)
        for (int i = 0; i < kRounds; i++) expected += (i + t) % 3 == 0 ? 2 : 1;
    EXPECT_EQ(total, expected);
}

}  // namespace
}  // namespace plat
