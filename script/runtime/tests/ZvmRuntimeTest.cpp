/*
 * Checks the process-wide script runtime: counted opening and closing, name registries, choice of
 * heap, thread contexts, classes registered late, hooks for shared services and the global lock.
 * This state is shared by all the tests, so each one that opens the runtime also closes it as
 * often, and the next starts from a count of zero. The first opening decides the heap and builds
 * the registries; later ones just raise the count, and the last close tears everything down. The
 * lock tests run without opening the runtime.
 */
#include "script/runtime/ZvmRuntime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/AxoHeap.h"
#include "platform/testing/TestSupport.h"
#include "script/runtime/ZvmInteger.h"
#include "script/runtime/ZvmReference.h"
#include "script/runtime/ZvmString.h"
#include "script/runtime/ZvmStrTagArray.h"

namespace {

// Holds the addresses of the registry pointers, not their values, so the same table shows them
// filled after opening and null after closing. The order must match sizes in the test below.
ZvmStrTagArray* const* RuntimeRows[] = {
    &zvmSystemFunctionRegistry, &zvmReferenceRegistry, &zvmIntegerRegistry, &zvmRealRegistry,
    &zvmStringRegistry,         &zvmArrayRegistry,     &zvmHashRegistry,
};

TEST(ZvmRuntime, StartsOnceAndClosesOnTheMatchingLastClose) {
    ASSERT_EQ(zvmGetStartCount(), 0);
    EXPECT_EQ(zvmReferenceRegistry, nullptr);
    EXPECT_EQ(zvmGetPlayingResources(), nullptr);

    zvmInitializeRuntime(0, nullptr);
    ZvmStrTagArray* reference = zvmReferenceRegistry;
    EPtrArray* playing = zvmGetPlayingResources();
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(playing, nullptr);
    // One length per entry of RuntimeRows. The last name of a registry sits at its length minus 1:
    // 9 system functions put Exit at 8, and 37 String members put Call at 36.
    const uint32_t sizes[] = {9, 5, 10, 11, 37, 10, 8};
    for (size_t i = 0; i < 7; i++) {
        ASSERT_NE(*RuntimeRows[i], nullptr) << "row " << i;
        EXPECT_EQ((*RuntimeRows[i])->GetLength(), sizes[i]) << "row " << i;
    }
    EXPECT_EQ(zvmSystemFunctionRegistry->FindTag(u"Exit"), 8);
    EXPECT_EQ(zvmStringRegistry->FindTag(u"Call"), 36);

    zvmInitializeRuntime(2, nullptr);  // only counts
    EXPECT_EQ(zvmGetStartCount(), 2);
    EXPECT_EQ(zvmReferenceRegistry, reference);
    EXPECT_EQ(zvmGetPlayingResources(), playing);
    // Null stands for the global heap. As a first opening, (2, null) would have made a heap of its
    // own, but the choice made by (0, null) stays in force.
    EXPECT_EQ(zvmGetRuntimeHeap(), nullptr);

    zvmCloseRuntime();
    EXPECT_EQ(zvmGetStartCount(), 1);
    EXPECT_EQ(zvmReferenceRegistry, reference);
    zvmCloseRuntime();
    EXPECT_EQ(zvmGetStartCount(), 0);
    for (auto* row : RuntimeRows) EXPECT_EQ(*row, nullptr);
    EXPECT_EQ(zvmGetPlayingResources(), nullptr);

    zvmCloseRuntime();  // unmatched: nothing changes
    EXPECT_EQ(zvmGetStartCount(), 0);
}

TEST(ZvmRuntime, OwnsOnlyTheHeapItMakes) {
    // (0, null): the global heap, never destroyed.
    zvmInitializeRuntime(0, nullptr);
    EXPECT_EQ(zvmGetRuntimeHeap(), nullptr);
    zvmCloseRuntime();
    void* p = axoHeapAllocate(0, 16, 0);
    EXPECT_NE(p, nullptr);
    axoHeapFree(0, p, 0);

    // A heap handed in stays the caller's.
    AxoHeapHandle mine = axoHeapCreate(0, 0, 0, nullptr);
    ASSERT_NE(mine, nullptr);
    zvmInitializeRuntime(2, mine);
    // The given heap is used even though the first argument is 2, which makes a new heap only when
    // none is passed.
    EXPECT_EQ(zvmGetRuntimeHeap(), mine);
    zvmCloseRuntime();
    // Allocating after the close shows that the runtime did not destroy the heap; that is left to
    // the caller below.
    p = axoHeapAllocate(mine, 16, 0);
    EXPECT_NE(p, nullptr);
    axoHeapFree(mine, p, 0);
    axoHeapDestroy(mine);

    // (2, null): a heap of its own, reported and destroyed at the close.
    plat::testing::DebugCapture debug;
    // The capture has to exist before the close, which is when blocks still allocated are
    // reported.
    zvmInitializeRuntime(2, nullptr);
    AxoHeapHandle own = zvmGetRuntimeHeap();
    ASSERT_NE(own, nullptr);
    EXPECT_NE(own, axoGetGlobalHeap());
    // Left allocated on purpose: its 24 bytes must turn up in the report. Destroying the heap
    // reclaims the block, so it must not be freed afterwards.
    void* left = zvmHeapAllocate(24);  // still allocated at the close
    ASSERT_NE(left, nullptr);
    EXPECT_EQ(axoHeapGetLength(own, left), 24);
    zvmCloseRuntime();
    EXPECT_EQ(zvmGetRuntimeHeap(), nullptr);
    EXPECT_NE(debug.All().find("(24 bytes)"), std::string::npos);
}

TEST(ZvmRuntime, TwoThreadsStartingTogetherBothFindItReady) {
    for (int round = 0; round < 50; round++) {
        // A starting gate: each thread counts itself in and spins until both have arrived, so the
        // two openings overlap as closely as possible. The outcome depends on timing, hence the 50
        // rounds.
        std::atomic<int> waiting{2};
        std::atomic<bool> ready[2] = {false, false};
        auto start = [&](int who) {
            waiting.fetch_sub(1);
            while (waiting.load() > 0) {
            }
            zvmInitializeRuntime(2, nullptr);
            // Whoever returns second must not see a half-built runtime.
            ready[who] = zvmStringRegistry && zvmStringRegistry->GetLength() == 37 &&
                         zvmHashRegistry && zvmGetPlayingResources() && zvmGetRuntimeHeap();
        };
        std::thread a(start, 0);
        std::thread b(start, 1);
        a.join();
        b.join();
        EXPECT_TRUE(ready[0] && ready[1]) << "round " << round;
        EXPECT_EQ(zvmGetStartCount(), 2);
        // The closes race as well. Whichever comes second does the teardown, and both must be
        // joined before the state is read.
        std::thread c(zvmCloseRuntime);
        std::thread d(zvmCloseRuntime);
        c.join();
        d.join();
        // Ends the test at once, since a wrong count would spoil the start of every later round.
        ASSERT_EQ(zvmGetStartCount(), 0);
        EXPECT_EQ(zvmStringRegistry, nullptr);
    }
}

TEST(ZvmRuntime, StringsMadeOnTwoThreadsKeepTheNoLockHeapSound) {
    zvmInitializeRuntime(2, nullptr);
    AxoHeapHandle heap = zvmGetRuntimeHeap();
    ASSERT_NE(heap, nullptr);
    // Each worker keeps about 40 strings alive while creating, growing and freeing others, so
    // blocks of different sizes from both threads mix in one heap. Strings are deleted by the
    // thread that made them.
    auto work = [](int seed) {
        std::vector<ZvmString*> live;
        for (int i = 0; i < 3000; i++) {
            ZvmString* s = new ZvmString(u"text");
            // Appends 0 to 6 pieces of 16 characters, so a text ends up between 4 and 100
            // characters long. The seeds 1 and 4 keep the two threads out of step.
            for (int k = 0; k < (i + seed) % 7; k++) s->GetText() += u"-grow-the-buffer";
            ZvmSourceStream* copy = s->GetText().Duplicate();
            delete copy;
            live.push_back(s);
            if (live.size() > 40) {
                // Delete and erase must compute the same index, which holds because the vector
                // keeps its size between them. With seed 1, the first removal is at i = 40 with 41
                // strings: 41 % 41 = 0, the oldest.
                delete live[size_t(i + seed) % live.size()];
                live.erase(live.begin() + long(size_t(i + seed) % live.size()));
            }
        }
        for (ZvmString* s : live) delete s;
    };
    std::thread a(work, 1);
    std::thread b(work, 4);
    a.join();
    b.join();
    // Must come before the close, which destroys this heap.
    EXPECT_EQ(axoVerifyHeapChain(heap), 0);
    // Every block came back: the close finds nothing left to report.
    plat::testing::DebugCapture debug;
    zvmCloseRuntime();
    EXPECT_EQ(debug.All(), "");
}

TEST(ZvmRuntime, ThreadContextBelongsToTheThreadAndTheOpening) {
    // An address that is merely stored and compared here, so no real context is needed.
    auto* fake = reinterpret_cast<ZvmContext*>(uintptr_t(0x1000));
    zvmSetThreadContext(fake);  // closed: ignored
    EXPECT_EQ(zvmGetThreadContext(), nullptr);
    zvmInitializeRuntime(0, nullptr);
    EXPECT_EQ(zvmGetThreadContext(), nullptr);
    zvmSetThreadContext(fake);
    EXPECT_EQ(zvmGetThreadContext(), fake);
    // Starts out as fake, so null can only come from the new thread's own read.
    ZvmContext* other = fake;
    std::thread([&] { other = zvmGetThreadContext(); }).join();
    EXPECT_EQ(other, nullptr);
    zvmCloseRuntime();
    zvmInitializeRuntime(0, nullptr);
    EXPECT_EQ(zvmGetThreadContext(), nullptr);  // set before the close
    EXPECT_EQ(zvmGetRuntimeObject(), nullptr);
    zvmCloseRuntime();
}

// The runtime keeps the address of this pointer and writes to it at every start and close, so it
// and the names must outlive the test. The list of names ends at the null, which is not counted.
ZvmStrTagArray* g_lateRegistry = nullptr;
const WChar* const kLateNames[] = {u"One", u"Two", nullptr};

TEST(ZvmRuntime, RegisteredRowsAreBuiltWhileOpen) {
    zvmInitializeRuntime(0, nullptr);
    ASSERT_TRUE(zvmRegisterClass(&g_lateRegistry, kLateNames));
    ASSERT_NE(g_lateRegistry, nullptr);  // open already: built at once
    EXPECT_EQ(g_lateRegistry->FindTag(u"Two"), 1);
    EXPECT_TRUE(zvmRegisterClass(&g_lateRegistry, kLateNames));  // once only
    zvmCloseRuntime();
    EXPECT_EQ(g_lateRegistry, nullptr);
    zvmInitializeRuntime(0, nullptr);
    ASSERT_NE(g_lateRegistry, nullptr);  // rebuilt by the next start-up
    EXPECT_EQ(g_lateRegistry->GetLength(), 2u);
    zvmCloseRuntime();
}

int g_started = 0;
UvoDrawImage* g_display = reinterpret_cast<UvoDrawImage*>(uintptr_t(0x2000));
int g_opened = 0;
int g_released = 0;
EWaveMixingServer* g_mixer = reinterpret_cast<EWaveMixingServer*>(uintptr_t(0x3000));
int g_mixersOpened = 0;
int g_mixersClosed = 0;

TEST(ZvmRuntime, SharedServicesAnswerNullUntilTheirHooksAreInstalled) {
    zvmInitializeRuntime(0, nullptr);
    EXPECT_EQ(zvmOpenSharedSound(100, 10, 44100, 2, 16), nullptr);
    EXPECT_EQ(zvmOpenSharedSoundDirect(100, 10, 44100, 2, 16), nullptr);
    zvmOpenDrawImage();
    EXPECT_EQ(zvmGetDrawImage(), nullptr);
    zvmCloseRuntime();

    // Hooks are installed while the runtime is closed. The image service is started by the opening
    // itself, whereas display and sound wait until they are first asked for.
    zvmSetImageServiceHooks({[] { g_started++; }, [] { g_started--; }});
    zvmSetDisplayHooks({[] {
                            g_opened++;
                            return g_display;
                        },
                        [](UvoDrawImage* d) { g_released += d == g_display; }});
    // The first entry, the opener for direct sound, is left null. The second succeeds only at
    // 44100, which lets the test provoke a failed opening.
    zvmSetSoundHooks({nullptr,
                      [](uint32_t, uint32_t, uint32_t rate, uint32_t, uint32_t) {
                          g_mixersOpened++;
                          return rate == 44100 ? g_mixer : nullptr;
                      },
                      [](EWaveMixingServer* m) { g_mixersClosed += m == g_mixer; }});
    zvmInitializeRuntime(0, nullptr);
    EXPECT_EQ(g_started, 1);
    EXPECT_EQ(zvmOpenSharedSoundDirect(100, 10, 44100, 2, 16), nullptr);  // no direct opener
    EXPECT_EQ(zvmOpenSharedSound(100, 10, 22050, 2, 16), nullptr);  // the opener failed
    EXPECT_EQ(zvmOpenSharedSound(100, 10, 44100, 2, 16), g_mixer);
    EXPECT_EQ(zvmOpenSharedSoundDirect(100, 10, 44100, 2, 16), g_mixer);  // the one output
    // The failed attempt at 22050 and the good one at 44100. A failure is not remembered, and the
    // direct request after it got the existing mixer without calling an opener.
    EXPECT_EQ(g_mixersOpened, 2);
    EXPECT_EQ(zvmGetSharedMixer(), g_mixer);
    zvmOpenDrawImage();
    zvmOpenDrawImage();
    EXPECT_EQ(g_opened, 1);
    EXPECT_EQ(zvmGetDrawImage(), g_display);
    EXPECT_EQ(zvmGetPublishedDrawImage(), g_display);
    zvmCloseRuntime();
    EXPECT_EQ(g_released, 1);
    EXPECT_EQ(g_mixersClosed, 1);
    EXPECT_EQ(zvmGetSharedMixer(), nullptr);
    EXPECT_EQ(g_started, 0);
    EXPECT_EQ(zvmGetDrawImage(), nullptr);
    // Hooks outlast a close, so they are cleared to keep later openings in this process from
    // calling them.
    zvmSetImageServiceHooks({});
    zvmSetDisplayHooks({});
    zvmSetSoundHooks({});
}

TEST(ZvmRuntime, TheGlobalLockNestsAndExcludesOtherThreads) {
    // A plain counter, changed only under the lock: four threads, each also
    // entering the lock again while holding it and linking References to
    // one shared target.
    int64_t counter = 0;
    ZvmInteger target(1);
    constexpr int kThreads = 4;
    constexpr int kRounds = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&] {
            for (int i = 0; i < kRounds; i++) {
                zvmLockGlobal();
                zvmLockGlobal();
                counter++;
                zvmUnlockGlobal();
                // Still needs the lock: the inner unlock must give up one level, not the whole
                // lock.
                counter++;
                zvmUnlockGlobal();
                // Done outside the explicit lock, so linking and unlinking have to protect the
                // target's list themselves. r leaves the list by SetReference, s by its
                // destructor.
                ZvmReference r(&target);
                ZvmReference s(&target);
                r.SetReference(nullptr, nullptr);
            }
        });
    }
    for (std::thread& t : threads) t.join();
    // 4 threads * 2000 rounds * 2 increments = 16000; a lost update would make it smaller.
    EXPECT_EQ(counter, int64_t(kThreads) * kRounds * 2);
    EXPECT_EQ(target.GetReferenceList(), nullptr);
}

TEST(ZvmRuntime, AThreadWaitingForTheGlobalLockEntersAfterItsHolderLeaves) {
    std::atomic<bool> waiting{false};
    int value = 0;  // written under the lock by the holder
    zvmLockGlobal();
    std::thread waiter([&] {
        // Set before the lock is requested, so it says that the thread runs, not that it already
        // waits. The yields below give it time to get there.
        waiting.store(true);
        zvmLockGlobal();
        EXPECT_EQ(value, 42);
        value = 43;
        zvmUnlockGlobal();
    });
    while (!waiting.load()) std::this_thread::yield();
    // Whether the waiter is spinning, yielding or asleep by now, it cannot
    // be inside.
    for (int i = 0; i < 1000; i++) std::this_thread::yield();
    // Written as late as possible: a waiter that got in early would still find 0.
    value = 42;
    zvmUnlockGlobal();
    waiter.join();
    // After the join nobody competes for the lock, so entering again shows that the waiter
    // released it.
    zvmLockGlobal();
    EXPECT_EQ(value, 43);
    zvmUnlockGlobal();
}

}  // namespace
