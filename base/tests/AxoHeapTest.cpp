/*
 * Exercises the heap through its public calls and checks the results against the region and block
 * headers in memory. Each test gets heaps from the fixture, runs a short scripted sequence or a
 * seeded random one, then compares addresses, lengths, free-byte totals and the region list with
 * numbers worked out from the layout, and mostly ends in the heap's own consistency check. Page
 * commits, out-of-memory answers and dialogs come from process-wide hooks and counters, so the
 * fixture resets them before and after each test. The last tests cover the global heap, the stack
 * heap, random work and several threads on one heap.
 */
#include "base/AxoHeap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/AxoHeapInternal.h"
#include "platform/Dialog.h"
#include "platform/Memory.h"
#include "platform/testing/TestSupport.h"

namespace {

// A handle is the address of the heap's first region, so a cast reaches its header. A null handle,
// which the heap calls take to mean the global heap, stays null here and must not be dereferenced.
AxoHeapRegion* R(AxoHeapHandle h) {
    return static_cast<AxoHeapRegion*>(h);
}
char* C(void* p) {
    return static_cast<char*>(p);
}

// Returns the regions in list order, which is also the order in which the search tries them. The
// first entry is the handle's own region; tests compare the whole vector to see regions move, join
// or leave.
std::vector<AxoHeapRegion*> Regions(AxoHeapHandle h) {
    std::vector<AxoHeapRegion*> out;
    for (AxoHeapRegion* r = R(h); r; r = r->next) out.push_back(r);
    return out;
}

// A block's header is the 8 bytes right before its payload. The result is only meaningful for a
// pointer the heap handed out, or for one whose old header is known to be still in place.
AxoHeapBlock* HeaderOf(void* p) {
    return reinterpret_cast<AxoHeapBlock*>(C(p) - 8);
}
// Blocks lie back to back, so the next header starts where this payload ends: 8 bytes of header
// plus the payload. Must not be called on a region's last block, as the result would be the
// address of the region's end.
AxoHeapBlock* NextOf(AxoHeapBlock* b) {
    return reinterpret_cast<AxoHeapBlock*>(reinterpret_cast<char*>(b) + 8 + b->Payload());
}

// Everything that describes a heap's state, for "nothing changed" checks.
std::vector<uint64_t> Snapshot(AxoHeapHandle h) {
    std::vector<uint64_t> out;
    for (AxoHeapRegion* r : Regions(h)) {
        // The region's own address and its links go in as well, so a region that moves within the
        // list or is replaced by another shows up even when the byte counts agree.
        out.insert(out.end(),
                   {reinterpret_cast<uint64_t>(r), r->freeBytes, r->largestFree,
                    reinterpret_cast<uint64_t>(r->next), reinterpret_cast<uint64_t>(r->last),
                    reinterpret_cast<uint64_t>(r->firstFree)});
        // The loop has no end condition of its own: it relies on exactly one block carrying the
        // last mark, tested at the bottom before NextOf would step out of the region.
        for (AxoHeapBlock* b = r->FirstBlock();; b = NextOf(b)) {
            out.insert(out.end(), {b->word0, b->prevOffset});
            if (b->IsFree()) {
                // A free block keeps its list links in the first bytes of its payload, so they are
                // recorded only for free blocks. Payload bytes of blocks in use are left out, and
                // tests that care about them compare them separately.
                auto* l = reinterpret_cast<AxoHeapFreeLinks*>(b + 1);
                out.insert(out.end(), {l->prev, l->next});
            }
            if (b->IsLast()) break;
        }
    }
    return out;
}

// Reports a failed allocation but does not stop the test, so a caller may still receive null. A
// null handle goes to the global heap.
void* Alloc(AxoHeapHandle h, size_t size, uint32_t flags = 0) {
    void* p = axoHeapAllocate(h, size, flags);
    EXPECT_NE(p, nullptr) << size;
    return p;
}

// Uses up the anchor so that only freed blocks can serve requests. Pieces
// stay small enough never to be large blocks.
void ExhaustAnchor(AxoHeapHandle h) {
    // The anchor is the region's first block. It must keep 24 payload bytes and pay 8 for the new
    // header, so it serves s bytes only from s + 32 upward; at 24 it can no longer serve even the
    // smallest request of 8.
    for (uint32_t p; (p = R(h)->FirstBlock()->Payload()) > 24;) {
        // Payloads are multiples of 8, so the only value above 24 that this excludes is 32, from
        // which the step below would ask for 0 bytes and get a block the anchor cannot give.
        ASSERT_GE(p, 40u);
        // Taking p - 32 leaves exactly 24. When that is over 1024, the cap of p - 80 leaves at
        // least 72, so the loop never lands on 32. From 4008 the pieces are 1024, 1024, 1024 and
        // 880, leaving 2976, 1944, 912 and 24.
        size_t take = p - 32 <= 1024 ? p - 32 : std::min<size_t>(1024, p - 80);
        ASSERT_NE(Alloc(h, take), nullptr);
    }
}

// State shared between RecordingHook and the tests. The hook is a plain function without a context
// argument, so this has to be global; Reset clears it for each test.
int g_hookCalls = 0;
std::vector<int> g_hookRetries;
int g_hookAnswer = 0;
// Records which retry number the heap passes in and returns the answer the running test has
// chosen, which decides whether the heap tries again.
int RecordingHook(int retry) {
    g_hookCalls++;
    g_hookRetries.push_back(retry);
    return g_hookAnswer;
}

// Fixture that owns the heaps made through Heap() and brings the process-wide settings back to a
// known state around each test. A heap created directly with axoHeapCreate is not recorded and has
// to be destroyed by the test itself.
class AxoHeapTest : public ::testing::Test {
protected:
    void SetUp() override { Reset(); }
    // Heaps go in the order they were made, so a parent is destroyed before its child. That works
    // because each region of the child holds a reference that keeps the parent's memory until the
    // child has gone too.
    void TearDown() override {
        for (AxoHeapHandle h : heaps_) axoHeapDestroy(h);
        Reset();
    }
    // Clears the hook, the global flags, pending commit failures, queued dialog answers and the
    // shown dialogs. A test that stops early on a fatal failure would otherwise pass its leftovers
    // to the next one.
    static void Reset() {
        axoHeapHookNoMemory(nullptr);
        axoHeapSetGlobalFlag(0);
        plat::FailNextPageCommits(0);
        plat::ClearDialogAnswers();
        plat::TakeShownDialogs();
        g_hookCalls = 0;
        g_hookRetries.clear();
        g_hookAnswer = 0;
    }
    // Creates a heap and records it for TearDown, so the test must not destroy it as well. The
    // default of one 4096-byte region leaves 4008 payload bytes, the figure many tests start from.
    AxoHeapHandle Heap(size_t initial = 4096, size_t growth = 4096, uint32_t flags = 0,
                       AxoHeapHandle parent = nullptr) {
        AxoHeapHandle h = axoHeapCreate(initial, growth, flags, parent);
        EXPECT_NE(h, nullptr);
        heaps_.push_back(h);
        return h;
    }
    // Two separate checks: the first answers with a text naming the fault, or null, and the second
    // covers the region chain and answers 0 when it is intact.
    void ExpectConsistent(AxoHeapHandle h) {
        const char* fault = axoHeapCheckConsistency(h);
        EXPECT_EQ(fault, nullptr) << fault;
        EXPECT_EQ(axoVerifyHeapChain(h), 0);
    }

    std::vector<AxoHeapHandle> heaps_;
};

// The initial size rounds up to whole 4096-byte pages and 0 stands for 65536, while the growth
// size is kept as given: 4097 becomes 8192, but a growth of 5000 stays 5000.
TEST_F(AxoHeapTest, CreationSizesTheFirstRegion) {
    struct Case {
        size_t initial, growth;
        uint32_t size, growthKept;
    } cases[] = {
        {0, 0, 65536, 65536},
        {1, 5000, 4096, 5000},
        {4096, 0, 4096, 65536},
        {4097, 8192, 8192, 8192},
    };
    for (const Case& c : cases) {
        AxoHeapHandle h = Heap(c.initial, c.growth);
        AxoHeapRegion* r = R(h);
        EXPECT_EQ(r->size, c.size);
        EXPECT_EQ(r->growth, c.growthKept);
        // The 88 bytes are the 80-byte region header and the 8-byte header of the first block, so
        // a 4096-byte region starts with 4008 free bytes.
        EXPECT_EQ(r->FirstBlock()->Payload(), c.size - 88);
        EXPECT_EQ(r->freeBytes, c.size - 88);
        EXPECT_EQ(r->refCount, 1u);
        EXPECT_EQ(r->next, nullptr);
        EXPECT_EQ(r->last, nullptr);
        ExpectConsistent(h);
    }
    // An initial size of 2 GiB is refused with a null handle. Heap() expects success, so the call
    // is made directly.
    EXPECT_EQ(axoHeapCreate(size_t(1) << 31, 0, 0, nullptr), nullptr);
}

// Payloads are multiples of 8 with a minimum of 8, so a request for 0 bytes still yields a usable
// block. The length read back is the rounded one, and the test writes all of it to show that it
// belongs to the block.
TEST_F(AxoHeapTest, SizesRoundToEightAndLengthsReadBack) {
    AxoHeapHandle h = Heap();
    struct Case {
        size_t request;
        ptrdiff_t length;
    } cases[] = {{0, 8}, {1, 8}, {8, 8}, {9, 16}, {100, 104}, {1000, 1000}};
    for (const Case& c : cases) {
        void* p = Alloc(h, c.request);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 7, 0u);
        EXPECT_EQ(axoHeapGetLength(h, p), c.length) << c.request;
        memset(p, 0xEE, c.length);
    }
    ExpectConsistent(h);
    void* p = Alloc(h, 32);
    EXPECT_EQ(axoHeapGetLength(h, nullptr), -1);
    EXPECT_EQ(axoHeapGetLength(h, C(p) + 1), -1);
    EXPECT_EQ(axoHeapGetLength(h, C(p) + 4), -1);
    // For the pointer p + 8 the header would be the first 8 bytes of p's payload. Zeroing them
    // makes sure that no leftover bytes there look like a block header.
    memset(p, 0, 32);
    EXPECT_EQ(axoHeapGetLength(h, C(p) + 8), -1);
    axoHeapFree(h, p, 0);
    EXPECT_EQ(axoHeapGetLength(h, p), -1);
}

// New blocks are cut from the upper end, so the anchor keeps its place and only its payload
// shrinks. The first 16-byte block lies at 4096 - 16 and the next one 24 bytes lower, its payload
// plus one header.
TEST_F(AxoHeapTest, BlocksAreSplitFromTheTopOfTheFreeBlock) {
    AxoHeapHandle h = Heap();
    AxoHeapRegion* r = R(h);
    void* a = Alloc(h, 16);
    EXPECT_EQ(C(a), C(r) + 4096 - 16);
    // The last mark passes from the anchor to the first block cut off, since that block now ends
    // the region. Later cuts land below it and leave the mark alone.
    EXPECT_TRUE(HeaderOf(a)->IsLast());
    EXPECT_FALSE(r->FirstBlock()->IsLast());
    void* b = Alloc(h, 16);
    EXPECT_EQ(C(b), C(a) - 24);
    // Each header stores the offset of the block before it, counted from the region's start.
    // Cutting b between the anchor and a therefore has to update a's header, while b points to the
    // anchor at offset 80.
    EXPECT_EQ(HeaderOf(a)->prevOffset, C(HeaderOf(b)) - C(r));
    EXPECT_EQ(HeaderOf(b)->prevOffset, 80u);
    EXPECT_EQ(r->FirstBlock()->Payload(), 4008u - 48);
    EXPECT_EQ(r->freeBytes, 4008u - 48);
    ExpectConsistent(h);
}

// A freed block serves a request only when it is at least 8 bytes larger;
// up to 31 bytes larger it is handed out whole, else split.
TEST_F(AxoHeapTest, FreeBlockIsTakenWholeOrSplitByItsSurplus) {
    struct Case {
        size_t request;
        bool fromA;
        ptrdiff_t offsetInA;
        ptrdiff_t length;
    } cases[] = {
        {64, false, 0, 64}, {57, false, 0, 64}, {56, true, 0, 64}, {40, true, 0, 64},
        {33, true, 0, 64},  {32, true, 32, 32}, {8, true, 56, 8},
    };
    // With a payload of 64, a request of 56 just fits (56 + 8) and takes the block whole. A
    // request of 33 rounds to 40 and also takes it whole, as 40 + 32 is over 64. At 32 the block
    // is split and the upper 32 bytes are returned. A request of 57 rounds to 64, needs 72 and
    // goes on to spare.
    for (const Case& c : cases) {
        AxoHeapHandle h = Heap();
        void* spare = Alloc(h, 256);
        // The 8-byte blocks stay in use and keep a and spare from merging with each other or with
        // the anchor.
        Alloc(h, 8);
        void* a = Alloc(h, 64);
        Alloc(h, 8);
        ExhaustAnchor(h);
        // Free list: anchor, a, spare.
        axoHeapFree(h, spare, 0);
        axoHeapFree(h, a, 0);
        void* p = Alloc(h, c.request);
        if (c.fromA) {
            EXPECT_EQ(C(p) - C(a), c.offsetInA) << c.request;
        } else {
            // The request passed a by and was cut from the top of spare's 256 bytes: 64 bytes at
            // offset 192.
            EXPECT_EQ(C(p), C(spare) + 256 - c.length) << c.request;
            EXPECT_TRUE(HeaderOf(a)->IsFree());
        }
        EXPECT_EQ(axoHeapGetLength(h, p), c.length) << c.request;
        ExpectConsistent(h);
    }
}

// Frees the same two blocks in both orders, so that the only difference between the rounds is
// their order in the free list. A best-fit search would take the small block both times.
TEST_F(AxoHeapTest, FirstFitFollowsTheFreeListWhereFreedBlocksGoSecond) {
    for (bool bigFirst : {true, false}) {
        AxoHeapHandle h = Heap();
        void* big = Alloc(h, 128);
        Alloc(h, 8);
        void* small = Alloc(h, 64);
        Alloc(h, 8);
        ExhaustAnchor(h);
        axoHeapFree(h, bigFirst ? big : small, 0);
        axoHeapFree(h, bigFirst ? small : big, 0);
        // The block freed last sits right after the anchor and is tried first.
        void* p = Alloc(h, 48);
        // With small tried first, 64 is at least 48 + 8 but less than 48 + 32, so it is handed out
        // whole. With big tried first, 128 is split and the upper 48 bytes begin at offset 80.
        if (bigFirst) {
            EXPECT_EQ(p, small);
            EXPECT_EQ(axoHeapGetLength(h, p), 64);
        } else {
            EXPECT_EQ(C(p), C(big) + 80);
            EXPECT_EQ(axoHeapGetLength(h, p), 48);
        }
        ExpectConsistent(h);
    }
}

// Runs through all six orders of freeing three adjacent blocks, so merging with the block above,
// the block below and both at once each occur.
TEST_F(AxoHeapTest, FreedNeighboursMergeInEveryOrder) {
    int orders[][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (auto& order : orders) {
        AxoHeapHandle h = Heap();
        AxoHeapRegion* r = R(h);
        void* blocks[3];
        for (void*& b : blocks) b = Alloc(h, 40);
        void* sep = Alloc(h, 8);  // keeps the three apart from the anchor
        uint32_t anchor = r->FirstBlock()->Payload();
        for (int i : order) {
            axoHeapFree(h, blocks[i], 0);
            ExpectConsistent(h);
        }
        // One free block of all three, where the lowest began.
        AxoHeapBlock* merged = HeaderOf(blocks[2]);
        EXPECT_TRUE(merged->IsFree());
        EXPECT_TRUE(merged->IsLast());
        EXPECT_EQ(merged->Payload(), 3u * 40 + 16);
        EXPECT_EQ(r->freeBytes, anchor + 3 * 40 + 16);
        for (void* b : blocks) {
            if (b != blocks[2]) {
                EXPECT_EQ(axoHeapGetLength(h, b), -1);
            }
        }
        // Freeing the separator joins the anchor below and the merged block above. The headers of
        // both the separator and the merged block turn into free bytes, and the region is back to
        // its initial 4008.
        axoHeapFree(h, sep, 0);
        EXPECT_TRUE(r->FirstBlock()->IsLast());
        EXPECT_EQ(r->FirstBlock()->Payload(), 4008u);
        EXPECT_EQ(r->freeBytes, 4008u);
        ExpectConsistent(h);
    }
}

// A request is large when twice its rounded size reaches the growth size. With a growth of 65536,
// 32761 rounds to 32768 and is large, while 32760 gives 65520 and is served from the first region.
TEST_F(AxoHeapTest, LargeBlocksLiveInTheirOwnRegion) {
    struct Case {
        size_t request;
        bool large;
        ptrdiff_t length;
    } cases[] = {
        {32768, true, 36864 - 128},
        {32761, true, 36864 - 128},
        {32760, false, 32760},
        {100000, true, 102400 - 128},
    };
    for (const Case& c : cases) {
        AxoHeapHandle h = Heap(0, 0);
        plat::PageCounters before = plat::GetPageCounters();
        void* p = Alloc(h, c.request);
        plat::PageCounters during = plat::GetPageCounters();
        // The own region is the request plus 128 bytes rounded up to pages, and the block gets all
        // of it: 32768 + 128 rounds to 36864, so the length is 36736.
        EXPECT_EQ(axoHeapGetLength(h, p), c.length) << c.request;
        if (c.large) {
            EXPECT_EQ(during.commits, before.commits + 1);
            AxoHeapRegion* own = R(h)->last;
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(C(p) - C(own), 128);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 15, 0u);
            // No free list means that the search never serves anything from this region. Its first
            // block is a 32-byte filler: 88 + 32 + 8 puts the payload at offset 128, which keeps
            // it on a 16-byte boundary.
            EXPECT_EQ(own->firstFree, nullptr);
            EXPECT_EQ(own->FirstBlock()->Payload(), 32u);
        } else {
            EXPECT_EQ(during.commits, before.commits);
            EXPECT_EQ(R(h)->next, nullptr);
        }
        memset(p, 0x11, c.length);
        ExpectConsistent(h);
        axoHeapFree(h, p, 0);
        plat::PageCounters after = plat::GetPageCounters();
        EXPECT_EQ(after.releases, before.releases + (c.large ? 1 : 0));
        // Releasing the large block gives its region straight back to the system; unlike an
        // emptied ordinary region, it is not kept for later use.
        EXPECT_EQ(after.bytesInUse, before.bytesInUse);
        EXPECT_EQ(R(h)->next, nullptr);
        EXPECT_EQ(R(h)->last, nullptr);
        ExpectConsistent(h);
    }
}

// The search stops at the first region without a free list, so an ordinary region behind a large
// one would never be searched. A new ordinary region therefore has to go in ahead of the large
// ones, even when they are older.
TEST_F(AxoHeapTest, LargeRegionsStayAtTheTailBehindOrdinaryOnes) {
    AxoHeapHandle h = Heap(4096, 4096);
    void* large1 = Alloc(h, 2048);
    void* large2 = Alloc(h, 3000);
    ExhaustAnchor(h);
    void* ordinary = Alloc(h, 1000);  // needs a further region
    std::vector<AxoHeapRegion*> list = Regions(h);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(C(ordinary) - C(list[1]), 4096 - 1000);
    EXPECT_EQ(C(large1) - C(list[2]), 128);
    EXPECT_EQ(C(large2) - C(list[3]), 128);
    EXPECT_EQ(R(h)->last, list[3]);
    ExpectConsistent(h);
    axoHeapFree(h, large1, 0);
    list = Regions(h);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(C(large2) - C(list[2]), 128);
    axoHeapFree(h, large2, 0);
    // With both large regions gone, the tail pointer has to fall back to the ordinary region.
    EXPECT_EQ(R(h)->last, list[1]);
    ExpectConsistent(h);
}

// Among many regions, every release finds the region of its block, in any
// order of release.
TEST_F(AxoHeapTest, ReleasesFindTheirRegionAmongMany) {
    AxoHeapHandle h = Heap(4096, 4096);
    std::vector<void*> blocks;
    // With a growth of 4096, each size from 2048 up is large, so every block brings a region of
    // its own: 40 of them besides the first.
    for (int i = 0; i < 40; i++) blocks.push_back(Alloc(h, 2048 + 8 * i));
    ExpectConsistent(h);
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(5));
    for (size_t i = 0; i < blocks.size(); i++) {
        const plat::PageCounters before = plat::GetPageCounters();
        axoHeapFree(h, blocks[i], 0);
        EXPECT_EQ(plat::GetPageCounters().releases, before.releases + 1) << i;
        // There were 41 regions before the first release, so after release number i, counted from
        // 0, there are 40 - i.
        EXPECT_EQ(Regions(h).size(), blocks.size() - i) << i;
    }
    ExpectConsistent(h);
}

// The region lookup halves the address index down to a window of ranges
// that it counts; the consistency check looks every region up, so it is
// run at every number of regions on the way up and down, where the window
// falls at each place in the index.
TEST_F(AxoHeapTest, EveryRegionIsFoundAtEveryNumberOfRegions) {
    AxoHeapHandle h = Heap(4096, 4096);
    std::vector<void*> blocks;
    for (int i = 0; i < 40; i++) {
        blocks.push_back(Alloc(h, 2048 + 8 * i));
        ExpectConsistent(h);
    }
    // The fixed seed makes the order of release the same in each run while still removing regions
    // from different places in the index.
    std::shuffle(blocks.begin(), blocks.end(), std::mt19937(9));
    for (void* p : blocks) {
        axoHeapFree(h, p, 0);
        ExpectConsistent(h);
    }
}

// The lookup remembers which regions meet each stretch of addresses, and
// obtaining or releasing a region must change what it remembers: a pointer
// into a released region is ignored (its memory is gone), and a region
// obtained where another was released (the system often hands out the same
// addresses again) is found.
TEST_F(AxoHeapTest, LookupsFollowRegionsObtainedAndReleased) {
    AxoHeapHandle h = Heap(4096, 4096);
    void* keep = Alloc(h, 3000);  // large: a region of its own, kept
    for (int round = 0; round < 8; round++) {
        char* p = C(Alloc(h, 3000));
        axoHeapFree(h, p + 16, 0);  // inside a block: looked up and ignored
        const plat::PageCounters before = plat::GetPageCounters();
        axoHeapFree(h, p, 0);
        EXPECT_EQ(plat::GetPageCounters().releases, before.releases + 1) << round;
        // Taken after the region has gone, so the calls below, which pass pointers into released
        // memory, must leave exactly this state behind.
        const std::vector<uint64_t> snapshot = Snapshot(h);
        axoHeapFree(h, p, 0);
        axoHeapFree(h, p + 16, 0);
        EXPECT_EQ(axoHeapReallocate(h, p, 100, 0), nullptr) << round;
        EXPECT_EQ(Snapshot(h), snapshot) << round;
        ExpectConsistent(h);
    }
    axoHeapFree(h, keep, 0);
    ExpectConsistent(h);
}

TEST_F(AxoHeapTest, EmptiedRegionsMoveToTheFrontAndOnlyOneIsKept) {
    AxoHeapHandle h = Heap(4096, 4096);
    // 1500-byte blocks: two fit a 4096-byte region.
    void* a[2] = {Alloc(h, 1500), Alloc(h, 1500)};
    // 1500 rounds to 1504 and costs 1512 with its header. Two such blocks bring 4008 down to 984,
    // and a third does not fit, so each pair opens a new region.
    void* b[2] = {Alloc(h, 1500), Alloc(h, 1500)};
    void* c[2] = {Alloc(h, 1500), Alloc(h, 1500)};
    std::vector<AxoHeapRegion*> list = Regions(h);
    ASSERT_EQ(list.size(), 3u);
    AxoHeapRegion* regionC = list[1];  // newer regions go right after the first
    AxoHeapRegion* regionB = list[2];
    EXPECT_EQ(R(h)->last, regionB);
    ExpectConsistent(h);

    // A region with more free bytes than its predecessor moves one step ahead.
    axoHeapFree(h, b[0], 0);
    EXPECT_EQ(Regions(h), (std::vector<AxoHeapRegion*>{R(h), regionB, regionC}));
    EXPECT_EQ(R(h)->last, regionC);

    plat::PageCounters before = plat::GetPageCounters();
    axoHeapFree(h, b[1], 0);
    EXPECT_EQ(Regions(h), (std::vector<AxoHeapRegion*>{R(h), regionB, regionC}));
    // An emptied further region is kept, so that the next need for a region can be met without
    // asking the system for pages.
    EXPECT_EQ(plat::GetPageCounters().releases, before.releases);
    ExpectConsistent(h);

    // When a second region empties, the one kept before is released.
    axoHeapFree(h, c[0], 0);
    axoHeapFree(h, c[1], 0);
    // Freeing c[0] leaves C with fewer free bytes than the empty B, so the order holds. Freeing
    // c[1] empties C as well, and then B is the one to be released.
    EXPECT_EQ(Regions(h), (std::vector<AxoHeapRegion*>{R(h), regionC}));
    EXPECT_EQ(R(h)->last, regionC);
    EXPECT_EQ(plat::GetPageCounters().releases, before.releases + 1);
    ExpectConsistent(h);

    // The first region stays however empty it gets.
    axoHeapFree(h, a[0], 0);
    axoHeapFree(h, a[1], 0);
    EXPECT_EQ(Regions(h).size(), 2u);
    EXPECT_EQ(R(h)->freeBytes, 4008u);
    ExpectConsistent(h);
}

TEST_F(AxoHeapTest, ChildHeapsDrawRegionsFromTheirParent) {
    plat::PageCounters start = plat::GetPageCounters();
    // Both heaps are made directly, not through Heap(), because the test destroys them itself and
    // TearDown would otherwise do so a second time.
    AxoHeapHandle parent = axoHeapCreate(65536, 65536, 0, nullptr);
    ASSERT_NE(parent, nullptr);
    plat::PageCounters afterParent = plat::GetPageCounters();
    AxoHeapHandle child = axoHeapCreate(4096, 4096, 0, parent);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(plat::GetPageCounters().commits, afterParent.commits);
    // One reference is the parent's own and one belongs to the child's first region, which lives
    // in a block of the parent.
    EXPECT_EQ(R(parent)->refCount, 2u);
    EXPECT_EQ(R(child)->parent, R(parent));
    void* block = R(child)->parentBlock;
    // The parent's blocks are only 8-aligned, so the child's region starts at the next 16-byte
    // boundary inside its block. The extra 16 bytes requested leave room for that shift, and
    // parentBlock keeps the address that has to be freed.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(child),
              (reinterpret_cast<uintptr_t>(block) + 15) & ~uintptr_t(15));
    EXPECT_GE(axoHeapGetLength(parent, block), 4096 + 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(child) & 15, 0u);

    // Further regions come from the parent too, one reference each; a child
    // never makes a region of its own for a large request.
    std::vector<void*> live;
    for (int i = 0; i < 5; i++) live.push_back(Alloc(child, 1500));
    live.push_back(Alloc(child, 3000));
    EXPECT_EQ(plat::GetPageCounters().commits, afterParent.commits);
    // Five 1500-byte blocks fill two regions and half of a third, which has 2496 bytes left. The
    // 3000-byte request needs 3032, so it opens a fourth region instead of a large one.
    size_t regions = Regions(child).size();
    EXPECT_EQ(regions, 4u);
    EXPECT_EQ(R(parent)->refCount, 1u + regions);
    ExpectConsistent(child);
    ExpectConsistent(parent);

    for (void* p : live) axoHeapFree(child, p, 0);
    // One emptied further region is kept.
    EXPECT_EQ(Regions(child).size(), 2u);
    EXPECT_EQ(R(parent)->refCount, 3u);
    ExpectConsistent(child);
    ExpectConsistent(parent);

    // The parent outlives its last child.
    axoHeapDestroy(parent);
    // Destroying the parent only drops its own reference; the child's two regions still hold one
    // each. The parent's header therefore stays readable here, and the child can go on working.
    EXPECT_EQ(R(parent)->refCount, 2u);
    void* p = Alloc(child, 100);
    axoHeapFree(child, p, 0);
    axoHeapDestroy(child);
    plat::PageCounters end = plat::GetPageCounters();
    EXPECT_EQ(end.bytesInUse, start.bytesInUse);
    // Every page range committed since the start is released with the last child, the parent's
    // included.
    EXPECT_EQ(end.releases - start.releases, end.commits - start.commits);
}

// Blocks x (top, last of the region) and y below it; y grows into x when
// x is free.
TEST_F(AxoHeapTest, ReallocationGrowsInPlaceIntoAFreeNeighbour) {
    struct Case {
        size_t xSize, grow;
        uint32_t flags;
        ptrdiff_t length;  // y's payload afterwards
        int nextPayload;   // the free neighbour's payload afterwards, -1 when absorbed
    } cases[] = {
        {64, 96, 0, 136, -1},          // need 32 >= half of 64: absorb
        {64, 72, 0, 72, 56},           // need 8: the neighbour's header moves up
        {256, 100, 1, 104, 256 - 40},  // zero-filled growth
        {64, 128, 1, 136, -1},
    };
    // The growth needed is compared with half of the neighbour. From 64 to 96 needs 32, half of
    // 64, so the whole neighbour goes in: 64 + 8 + 64 = 136. From 64 to 72 needs only 8, so the
    // neighbour keeps 56. In the third case 40 is below half of 256, and 216 remain.
    for (const Case& c : cases) {
        AxoHeapHandle h = Heap();
        void* x = Alloc(h, c.xSize);
        void* y = Alloc(h, 64);
        // The neighbour is filled with a nonzero pattern so that growth without zeroing would be
        // seen. The zeroed range starts at y's old end, so it also covers bytes that were the
        // neighbour's header.
        memset(x, 0xCD, c.xSize);
        memset(y, 0xAB, 64);
        axoHeapFree(h, x, 0);
        void* q = axoHeapReallocate(h, y, c.grow, c.flags);
        EXPECT_EQ(q, y) << c.grow;
        EXPECT_EQ(axoHeapGetLength(h, q), c.length) << c.grow;
        for (int i = 0; i < 64; i++) ASSERT_EQ(C(q)[i], char(0xAB));
        if (c.flags & kAxoHeapZeroFill) {
            for (ptrdiff_t i = 64; i < c.length; i++) ASSERT_EQ(C(q)[i], 0) << i;
        }
        if (c.nextPayload < 0) {
            EXPECT_TRUE(HeaderOf(q)->IsLast());
        } else {
            AxoHeapBlock* next = NextOf(HeaderOf(q));
            EXPECT_TRUE(next->IsFree());
            EXPECT_EQ(next->Payload(), uint32_t(c.nextPayload));
        }
        ExpectConsistent(h);
    }
}

TEST_F(AxoHeapTest, ReallocationMovesWhenItCannotGrowInPlace) {
    AxoHeapHandle h = Heap();
    void* x = Alloc(h, 64);
    void* y = Alloc(h, 64);
    for (int i = 0; i < 64; i++) C(y)[i] = char(i);
    // The block above y is in use, so y cannot grow in place. The contents are copied to a new
    // block, the rest of the new payload is zeroed and the old block is freed.
    void* q = axoHeapReallocate(h, y, 200, kAxoHeapZeroFill);
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, y);
    EXPECT_EQ(axoHeapGetLength(h, q), 200);
    for (int i = 0; i < 64; i++) ASSERT_EQ(C(q)[i], char(i));
    for (int i = 64; i < 200; i++) ASSERT_EQ(C(q)[i], 0);
    EXPECT_EQ(axoHeapGetLength(h, y), -1);  // the old block is gone
    EXPECT_EQ(axoHeapGetLength(h, x), 64);
    ExpectConsistent(h);

    // Reallocating a null pointer is a plain allocation, and a size of 0 gives the minimum payload
    // of 8.
    EXPECT_EQ(axoHeapGetLength(h, axoHeapReallocate(h, nullptr, 0, 0)), 8);
    EXPECT_EQ(axoHeapReallocate(h, C(q) + 8, 16, 0), nullptr);
    EXPECT_EQ(axoHeapReallocate(h, C(q) + 3, 16, 0), nullptr);
    EXPECT_EQ(axoHeapReallocate(h, q, 197, 0), q);  // same rounded size
}

// A shrinking block gives its tail to a free block above it. With a block in use above, it stays
// and keeps its full length. As the last block of its region it moves to a smaller block unless
// the new size is above both 256 and growth / 16, which is 4096 here: 5000 stays, while 264 moves
// despite being over 256.
TEST_F(AxoHeapTest, ReallocationShrinksByItsNeighbourAndPosition) {
    // y below x; x free, in use, or y is the region's last block.
    enum Neighbour { kFree, kInUse, kNone };
    struct Case {
        Neighbour neighbour;
        size_t ySize, shrink;
        bool moves;
        ptrdiff_t length;
    } cases[] = {
        {kFree, 64, 16, false, 16},       {kInUse, 64, 16, false, 64},
        {kNone, 8192, 5000, false, 8192},  // above 256 and growth / 16
        {kNone, 8192, 4096, true, 4096},  {kNone, 8192, 256, true, 256},
        {kNone, 300, 264, true, 264},
    };
    for (const Case& c : cases) {
        AxoHeapHandle h = Heap(65536, 65536);
        void* x = c.neighbour == kNone ? nullptr : Alloc(h, 64);
        void* y = Alloc(h, c.ySize);
        for (size_t i = 0; i < c.ySize; i++) C(y)[i] = char(i * 7);
        if (c.neighbour == kFree) axoHeapFree(h, x, 0);
        void* q = axoHeapReallocate(h, y, c.shrink, kAxoHeapZeroFill);
        ASSERT_NE(q, nullptr);
        EXPECT_EQ(q != y, c.moves) << c.shrink;
        EXPECT_EQ(axoHeapGetLength(h, q), c.length) << c.shrink;
        for (size_t i = 0; i < c.shrink; i++) ASSERT_EQ(C(q)[i], char(i * 7)) << i;
        // Only blocks that keep a payload longer than the request have bytes to check here. With
        // zero fill, the part cut off by the shrink is cleared as well: 16 to 64 in the second
        // case and 5000 to 8192 in the third.
        for (ptrdiff_t i = c.shrink; i < c.length; i++) ASSERT_EQ(C(q)[i], 0) << i;
        if (c.neighbour == kFree) {
            AxoHeapBlock* next = NextOf(HeaderOf(q));
            EXPECT_TRUE(next->IsFree());
            // The neighbour's header moves down by the 48 bytes given up, so its 64 bytes become
            // 112.
            EXPECT_EQ(next->Payload(), 64u + 48);
        }
        ExpectConsistent(h);
    }
}

TEST_F(AxoHeapTest, FailedOrRefusedReallocationKeepsTheOldBlock) {
    AxoHeapHandle h = Heap(4096, 4096, kAxoHeapNoDialog);
    // x lies directly above y and stays in use, so y cannot grow in place and must ask for new
    // memory.
    void* x = Alloc(h, 1000);
    void* y = Alloc(h, 1000);
    (void)x;
    memset(y, 0x5C, 1000);
    std::vector<uint64_t> before = Snapshot(h);
    // The 3000-byte request is large for this growth size and needs a commit, which fails. The two
    // requests after it are refused for their size alone. In each case null means that the old
    // block is still valid and still belongs to the caller.
    plat::FailNextPageCommits(1);
    EXPECT_EQ(axoHeapReallocate(h, y, 3000, 0), nullptr);
    EXPECT_EQ(axoHeapReallocate(h, y, SIZE_MAX, 0), nullptr);
    EXPECT_EQ(axoHeapReallocate(h, y, kAxoMaxPayload + 1, 0), nullptr);
    EXPECT_EQ(Snapshot(h), before);
    EXPECT_EQ(axoHeapGetLength(h, y), 1000);
    for (int i = 0; i < 1000; i++) ASSERT_EQ(C(y)[i], 0x5C);
    EXPECT_TRUE(plat::TakeShownDialogs().empty());
    ExpectConsistent(h);
}

TEST_F(AxoHeapTest, BadPointersNeverAlterTheHeap) {
    AxoHeapHandle h = Heap();
    AxoHeapHandle other = Heap();
    // Layout from the top: keep, isolated, keep2, mergedDown (freed after its
    // lower neighbour), lower, spare.
    void* keep = Alloc(h, 64);
    void* isolated = Alloc(h, 64);
    void* keep2 = Alloc(h, 64);
    void* mergedDown = Alloc(h, 64);
    void* lower = Alloc(h, 64);
    void* spare = Alloc(h, 64);
    void* foreign = Alloc(other, 64);
    axoHeapFree(h, isolated, 0);
    axoHeapFree(h, lower, 0);
    axoHeapFree(h, mergedDown, 0);  // merges into `lower`
    // A forged header inside a live payload, claiming `keep` precedes it.
    auto* forged = reinterpret_cast<uint32_t*>(C(keep2) + 16);
    forged[0] = kAxoBlockSignature | (8 / 4);
    forged[1] = static_cast<uint32_t>(C(HeaderOf(keep2)) - C(R(h)));
    int local = 0;
    ASSERT_EQ(axoHeapCheckConsistency(h), nullptr);

    // The list covers freed blocks, one with its header swallowed by a merge, places inside live
    // payloads, a block of another heap, a stack address, the region header, the anchor's free
    // payload at offset 88, and two misaligned pointers.
    void* bad[] = {
        isolated, mergedDown, lower,       C(keep2) + 24, C(keep) + 8, C(spare) + 16,
        foreign,  &local,     C(R(h)) + 8, C(R(h)) + 88,  C(keep) + 4, C(keep) + 1,
    };
    std::vector<uint64_t> before = Snapshot(h);
    for (void* p : bad) {
        axoHeapFree(h, p, 0);
        EXPECT_EQ(axoHeapReallocate(h, p, 200, 0), nullptr);
        EXPECT_EQ(Snapshot(h), before);
    }
    EXPECT_EQ(axoHeapGetLength(h, isolated), -1);
    EXPECT_EQ(axoHeapGetLength(h, mergedDown), -1);
    EXPECT_EQ(axoHeapGetLength(other, foreign), 64);
    ExpectConsistent(h);
    ExpectConsistent(other);
}

// Sizes over the limit must be refused before any memory is sought: no commit, no hook call and no
// dialog. The list includes values that would wrap when rounded up to 8, and 2^32 + 16, which
// would pass as 16 if cut to 32 bits.
TEST_F(AxoHeapTest, RequestsBeyondTheSizeFieldFail) {
    axoHeapHookNoMemory(&RecordingHook);
    g_hookAnswer = 1;
    AxoHeapHandle h = Heap(0, 0);
    // The inner Heap() call makes the parent first, so both are recorded. The child is included
    // because it gets its regions by allocating from another heap.
    AxoHeapHandle child = Heap(4096, 4096, 0, Heap(0, 0));
    size_t sizes[] = {kAxoMaxPayload + 1, size_t(1) << 30, (size_t(1) << 30) - 64,
                      SIZE_MAX,           SIZE_MAX - 7,    (size_t(1) << 32) + 16};
    plat::PageCounters before = plat::GetPageCounters();
    for (AxoHeapHandle heap : {h, child}) {
        std::vector<uint64_t> snapshot = Snapshot(heap);
        for (size_t s : sizes) EXPECT_EQ(axoHeapAllocate(heap, s, 0), nullptr) << s;
        EXPECT_EQ(Snapshot(heap), snapshot);
    }
    EXPECT_EQ(plat::GetPageCounters().commits, before.commits);
    EXPECT_EQ(g_hookCalls, 0);
    EXPECT_TRUE(plat::TakeShownDialogs().empty());
}

// Answers 0 and 6 make the heap try again, 1 and 7 make it give up. The hook gets the number of
// retries so far: with answer 0 and three failures it sees 0, 1 and 2, and the fourth attempt
// succeeds.
TEST_F(AxoHeapTest, NoMemoryHookDecidesRetries) {
    struct Case {
        int answer;
        int failures;
        bool succeeds;
        std::vector<int> retries;
    } cases[] = {
        {0, 3, true, {0, 1, 2}},
        {6, 2, true, {0, 1}},
        {1, 2, false, {0}},
        {7, 1, false, {0}},
    };
    for (const Case& c : cases) {
        axoHeapHookNoMemory(&RecordingHook);
        g_hookAnswer = c.answer;
        // Creating a heap, a further region and a large block's region all
        // take the same path.
        for (int what = 0; what < 3; what++) {
            g_hookRetries.clear();
            AxoHeapHandle h = what == 0 ? nullptr : Heap(4096, 4096);
            // Without room in the first region, the 100-byte request has to commit a further one.
            // The 3000-byte request commits in any case, being large for a growth of 4096.
            if (what == 1) ExhaustAnchor(h);
            std::vector<uint64_t> before = h ? Snapshot(h) : std::vector<uint64_t>{};
            plat::FailNextPageCommits(c.failures);
            void* result = what == 0 ? axoHeapCreate(0, 0, 0, nullptr)
                                     : axoHeapAllocate(h, what == 1 ? 100 : 3000, 0);
            // Giving up early leaves some failures unused. They must be cleared before the next
            // round creates its heap.
            plat::FailNextPageCommits(0);
            EXPECT_EQ(result != nullptr, c.succeeds) << c.answer << " " << what;
            EXPECT_EQ(g_hookRetries, c.retries) << c.answer << " " << what;
            if (what == 0 && result) axoHeapDestroy(result);
            if (h && !result) {
                EXPECT_EQ(Snapshot(h), before);
            }
            if (h) ExpectConsistent(h);
        }
    }
    EXPECT_TRUE(plat::TakeShownDialogs().empty());
}

TEST_F(AxoHeapTest, WithoutAHookTheUserIsAskedUnlessFlagFourSaysNo) {
    const std::string caption = plat::testing::Sjis("◆ Axo メモリアロケーション ◆");
    const std::string text = plat::testing::Sjis(
        "メモリ確保に失敗しました。\n他のアプリケーションで使用しているメモリを解放してください。\n"
        "メモリ確保を再実行しますか？");
    AxoHeapHandle h = Heap(4096, 4096);
    AxoHeapHandle quiet = Heap(4096, 4096, kAxoHeapNoDialog);

    // Yes retries; the headless default answers No.
    plat::PushDialogAnswer(plat::kIdYes);
    plat::FailNextPageCommits(2);
    // Two failures bring two dialogs: the queued Yes leads to a second attempt, and the default No
    // ends it with null.
    EXPECT_EQ(axoHeapAllocate(h, 3000, 0), nullptr);
    std::vector<plat::ShownDialog> shown = plat::TakeShownDialogs();
    ASSERT_EQ(shown.size(), 2u);
    for (const plat::ShownDialog& d : shown) {
        EXPECT_EQ(d.caption, caption);
        EXPECT_EQ(d.text, text);
        EXPECT_EQ(d.style, plat::kMbYesNo);
    }
    EXPECT_EQ(shown[0].answer, plat::kIdYes);
    EXPECT_EQ(shown[1].answer, plat::kIdNo);

    plat::PushDialogAnswer(plat::kIdYes);
    plat::FailNextPageCommits(1);
    EXPECT_NE(axoHeapAllocate(h, 3000, 0), nullptr);
    EXPECT_EQ(plat::TakeShownDialogs().size(), 1u);

    // Flag 4 in the call, the heap or the global flags gives up at once.
    for (int where = 0; where < 3; where++) {
        // The global flags apply to all heaps, so they are set only for the last round and cleared
        // again after the loop.
        if (where == 2) axoHeapSetGlobalFlag(kAxoHeapNoDialog);
        plat::FailNextPageCommits(1);
        void* p = axoHeapAllocate(where == 1 ? quiet : h, 3000,
                                  where == 0 ? uint32_t(kAxoHeapNoDialog) : 0u);
        plat::FailNextPageCommits(0);
        EXPECT_EQ(p, nullptr) << where;
        EXPECT_TRUE(plat::TakeShownDialogs().empty()) << where;
    }
    axoHeapSetGlobalFlag(0);
    ExpectConsistent(h);
}

TEST_F(AxoHeapTest, ZeroFillComesFromTheHeapTheCallOrTheGlobalFlags) {
    struct Case {
        uint32_t heapFlags, callFlags, globalFlags;
        bool zeroed;
    } cases[] = {
        {0, 0, 0, false},
        {kAxoHeapZeroFill, 0, 0, true},
        {0, kAxoHeapZeroFill, 0, true},
        {0, 0, kAxoHeapZeroFill, true},
    };
    for (const Case& c : cases) {
        AxoHeapHandle h = Heap(4096, 4096, c.heapFlags);
        void* dirty = Alloc(h, 200);
        // The 0xFF bytes show whether the memory was cleared. The block merges back into the
        // anchor when freed, and the next request of the same size is cut from the same place at
        // the top.
        memset(dirty, 0xFF, 200);
        axoHeapFree(h, dirty, 0);
        EXPECT_EQ(axoHeapSetGlobalFlag(c.globalFlags), c.globalFlags);
        EXPECT_EQ(axoHeapGetGlobalFlag(), c.globalFlags);
        void* p = Alloc(h, 200, c.callFlags);
        // Cleared before the assertion below, which may end the test early.
        axoHeapSetGlobalFlag(0);
        ASSERT_EQ(p, dirty);  // the same memory again
        bool zeroed = true;
        for (int i = 0; i < 200; i++) zeroed &= C(p)[i] == 0;
        EXPECT_EQ(zeroed, c.zeroed);
    }
}

TEST_F(AxoHeapTest, DumpListsAllocatedBlocksWithTheirFirstBytes) {
    AxoHeapHandle h = Heap();
    {
        plat::testing::DebugCapture capture;
        axoHeapDump(h, 100);
        EXPECT_TRUE(capture.Lines().empty());
    }
    void* top = Alloc(h, 8);  // last block: only 8 bytes before the region ends
    void* mid = Alloc(h, 16);
    for (int i = 0; i < 8; i++) C(top)[i] = char(0xF0 + i);
    for (int i = 0; i < 16; i++) C(mid)[i] = char(i);
    // This block is freed again at once, so the dump has to leave it out.
    void* gone = Alloc(h, 24);
    axoHeapFree(h, gone, 0);
    char midLine[200], topLine[200];
    snprintf(midLine, sizeof midLine,
             "block %08llXH (16 bytes) : 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(mid)));
    snprintf(topLine, sizeof topLine, "block %08llXH (8 bytes) : F0 F1 F2 F3 F4 F5 F6 F7\n",
             static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(top)));
    const std::string header =
        plat::testing::Sjis("Axo の解放されていないメモリブロックがあります\n");
    // The lines follow the blocks by address, so mid comes before top although it was allocated
    // later. The limit counts blocks and not the header line; with a limit of 0 not even the
    // header appears.
    struct Case {
        int max;
        std::vector<std::string> lines;
    } cases[] = {
        {100, {header, midLine, topLine}},
        {1, {header, midLine}},
        {0, {}},
    };
    for (const Case& c : cases) {
        plat::testing::DebugCapture capture;
        axoHeapDump(h, c.max);
        EXPECT_EQ(capture.Lines(), c.lines) << c.max;
    }
}

TEST_F(AxoHeapTest, ChainCheckFindsBrokenLinksWithoutStopping) {
    AxoHeapHandle h = Heap(4096, 4096);
    // Two 1500-byte blocks fit a region, so six of them make three regions, and the large block
    // adds a fourth at the tail.
    for (int i = 0; i < 6; i++) Alloc(h, 1500);
    Alloc(h, 3000);
    std::vector<AxoHeapRegion*> list = Regions(h);
    ASSERT_EQ(list.size(), 4u);
    EXPECT_EQ(axoVerifyHeapChain(h), 0);
    int local = 0;
    struct Case {
        AxoHeapRegion** field;
        AxoHeapRegion* wrong;
    } cases[] = {
        {&list[2]->prev, list[0]}, {&list[0]->last, list[2]},
        {&list[1]->next, list[3]}, {&list[2]->next, reinterpret_cast<AxoHeapRegion*>(&local)},
        {&list[3]->prev, nullptr},
    };
    // One link is broken at a time and put back before the next round. Restoring it matters beyond
    // the check, since destroying the heap in TearDown depends on intact links.
    for (const Case& c : cases) {
        AxoHeapRegion* kept = *c.field;
        *c.field = c.wrong;
        EXPECT_EQ(axoVerifyHeapChain(h), 1);
        *c.field = kept;
        EXPECT_EQ(axoVerifyHeapChain(h), 0);
    }
    ExpectConsistent(h);
}

TEST_F(AxoHeapTest, GlobalHeapIsMadeOnDemandAndDumpedWhenFreed) {
    AxoHeapHandle g = axoGetGlobalHeap();
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(axoGetGlobalHeap(), g);
    void* p = Alloc(nullptr, 40);
    EXPECT_EQ(axoHeapCheckConsistency(g), nullptr);
    EXPECT_EQ(axoHeapGetLength(nullptr, p), 40);
    axoHeapLock(nullptr);
    // The lock is already held here, so the calls carry the flag that tells them not to take it
    // themselves.
    void* q = Alloc(nullptr, 16, kAxoHeapNoLock);
    axoHeapFree(nullptr, q, kAxoHeapNoLock);
    axoHeapUnlock(nullptr);
    {
        plat::testing::DebugCapture capture;
        axoFreeGlobalHeap();
        // Only p is still allocated, as q was freed under the lock. The dump is therefore the
        // header line and a single block line.
        ASSERT_EQ(capture.Lines().size(), 2u);
        EXPECT_EQ(capture.Lines()[1].rfind("block ", 0), 0u);
        EXPECT_NE(capture.Lines()[1].find("(40 bytes)"), std::string::npos);
    }
    // Without a global heap, freeing through it is ignored and nothing is made.
    axoHeapFree(nullptr, p, 0);
    axoHeapUnlock(nullptr);
    EXPECT_EQ(axoVerifyHeapChain(nullptr), 0);
    g = axoGetGlobalHeap();
    ASSERT_NE(g, nullptr);
    // Destroying the global heap through its own handle must also make the library forget it, so
    // that the next request makes a new one instead of returning the old address.
    axoHeapDestroy(g);
    AxoHeapHandle again = axoGetGlobalHeap();
    EXPECT_NE(again, nullptr);
    ExpectConsistent(again);
    axoFreeGlobalHeap();
}

TEST_F(AxoHeapTest, StackHeapBumpsAndLeavesWithinItsCurrentSegment) {
    plat::PageCounters start = plat::GetPageCounters();
    AxoStackHeapHandle s = axoStackHeapCreate(0, 0);
    ASSERT_NE(s, nullptr);
    // Sizes of 0 stand for a segment of 65536 bytes. The handle is the start of that first
    // segment, whose 32-byte header comes before the first block.
    EXPECT_EQ(plat::GetPageCounters().bytesInUse - start.bytesInUse, 65536);
    // Sizes round up to 16: the 1-byte block takes 16 bytes and the 20-byte block 32.
    char* p1 = static_cast<char*>(axoStackHeapAllocate(s, 1));
    char* p2 = static_cast<char*>(axoStackHeapAllocate(s, 20));
    char* p3 = static_cast<char*>(axoStackHeapAllocate(s, 16));
    EXPECT_EQ(p1, static_cast<char*>(s) + 32);
    EXPECT_EQ(p2, p1 + 16);
    EXPECT_EQ(p3, p2 + 32);
    int local = 0;
    // Not 16-aligned, beyond the used part, or outside: nothing changes.
    for (void* bad : {static_cast<void*>(p2 + 8), static_cast<void*>(p3 + 16),
                      static_cast<void*>(&local), static_cast<void*>(nullptr)}) {
        axoStackHeapLeave(s, bad);
    }
    EXPECT_EQ(axoStackHeapAllocate(s, 16), p3 + 16);
    // Leaving at p2 releases p2 and everything allocated after it, so the next allocation returns
    // p2 again.
    axoStackHeapLeave(s, p2);
    EXPECT_EQ(axoStackHeapAllocate(s, 16), p2);

    // A request beyond the growth size gets a segment of its own size.
    int64_t inUse = plat::GetPageCounters().bytesInUse;
    char* big = static_cast<char*>(axoStackHeapAllocate(s, 70000));
    ASSERT_NE(big, nullptr);
    // 70000 bytes and the 32-byte header round up to 18 pages, 73728 bytes. This leaves 3696 bytes
    // behind the block, from which the next 16 are served.
    EXPECT_EQ(plat::GetPageCounters().bytesInUse - inUse, 73728);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(big) & 15, 0u);
    memset(big, 1, 70000);
    axoStackHeapLeave(s, p1);  // an earlier segment is never rolled back
    char* after = static_cast<char*>(axoStackHeapAllocate(s, 16));
    EXPECT_EQ(after, big + 70000);
    // A request that does not fit the rest gets a segment of the growth size.
    inUse = plat::GetPageCounters().bytesInUse;
    ASSERT_NE(axoStackHeapAllocate(s, 4000), nullptr);
    EXPECT_EQ(plat::GetPageCounters().bytesInUse - inUse, 65536);

    // Without memory for a segment the allocation fails and the heap goes on.
    plat::FailNextPageCommits(1);
    EXPECT_EQ(axoStackHeapAllocate(s, 70000), nullptr);
    EXPECT_NE(axoStackHeapAllocate(s, 16), nullptr);
    EXPECT_EQ(axoStackHeapAllocate(s, SIZE_MAX), nullptr);

    axoStackHeapFree(s);
    // Freeing keeps the first segment and gives back the others, so allocation starts again at p1.
    // Destroying releases the first one too.
    EXPECT_EQ(plat::GetPageCounters().bytesInUse - start.bytesInUse, 65536);
    EXPECT_EQ(axoStackHeapAllocate(s, 16), p1);
    axoStackHeapDestroy(s);
    axoStackHeapDestroy(nullptr);
    EXPECT_EQ(plat::GetPageCounters().bytesInUse, start.bytesInUse);

    AxoStackHeapHandle sized = axoStackHeapCreate(5000, 100);
    ASSERT_NE(sized, nullptr);
    EXPECT_EQ(plat::GetPageCounters().bytesInUse - start.bytesInUse, 8192);
    axoStackHeapDestroy(sized);
}

// Many steps of allocate, free and reallocate against a record of what each
// block must hold, checking the whole heap after every step.
TEST_F(AxoHeapTest, RandomWorkKeepsContentsAndConsistency) {
    AxoHeapHandle h = Heap(4096, 8192);
    std::mt19937 rng(12345);
    struct Live {
        unsigned char* p;
        size_t size;
        unsigned char tag;
    };
    std::vector<Live> live;
    auto fill = [](Live& l) { memset(l.p, l.tag, l.size); };
    auto intact = [](const Live& l) {
        for (size_t i = 0; i < l.size; i++)
            if (l.p[i] != l.tag) return false;
        return true;
    };
    for (int step = 0; step < 3000; step++) {
        int op = rng() % 10;
        // One size in eight lies between 4000 and 9999. With a growth of 8192 those that round to
        // 4096 or more are large, so blocks also move between shared and own regions.
        size_t size = rng() % 8 == 0 ? 4000 + rng() % 6000 : rng() % 600;
        if (op < 5 || live.empty()) {
            Live l{static_cast<unsigned char*>(axoHeapAllocate(h, size, 0)), size,
                   static_cast<unsigned char>(step)};
            ASSERT_NE(l.p, nullptr);
            ASSERT_GE(axoHeapGetLength(h, l.p), static_cast<ptrdiff_t>(size));
            fill(l);
            live.push_back(l);
        } else {
            size_t i = rng() % live.size();
            ASSERT_TRUE(intact(live[i])) << step;
            if (op < 8) {
                axoHeapFree(h, live[i].p, 0);
                live[i] = live.back();
                live.pop_back();
            } else {
                bool zero = op == 9;
                // The old payload may be longer than the size asked for, and the test never wrote
                // those extra bytes. The check for zeros therefore cannot start at the old
                // requested size.
                size_t oldLength = static_cast<size_t>(axoHeapGetLength(h, live[i].p));
                auto* q = static_cast<unsigned char*>(
                    axoHeapReallocate(h, live[i].p, size, zero ? uint32_t(kAxoHeapZeroFill) : 0u));
                ASSERT_NE(q, nullptr);
                ASSERT_GE(axoHeapGetLength(h, q), static_cast<ptrdiff_t>(size));
                size_t kept = std::min(size, live[i].size);
                for (size_t k = 0; k < kept; k++) ASSERT_EQ(q[k], live[i].tag) << step;
                // Zeros start where the old payload ended.
                for (size_t k = std::max(kept, oldLength); zero && k < size; k++)
                    ASSERT_EQ(q[k], 0) << step;
                live[i].p = q;
                live[i].size = size;
                fill(live[i]);
            }
        }
        const char* fault = axoHeapCheckConsistency(h);
        ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
    }
    for (const Live& l : live) {
        ASSERT_TRUE(intact(l));
        axoHeapFree(h, l.p, 0);
    }
    ExpectConsistent(h);
    // With all blocks freed, what remains is the first region and at most one emptied region kept
    // behind it.
    EXPECT_LE(Regions(h).size(), 2u);
    EXPECT_EQ(R(h)->freeBytes, 4008u);
}

// Each thread fills its own blocks with its number plus one and checks them before freeing or
// reallocating, so memory handed to two threads at once shows up as a foreign byte.
TEST_F(AxoHeapTest, ThreadsShareOneLockedHeap) {
    AxoHeapHandle h = Heap(4096, 16384);
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, and the totals are read after all threads are
    // joined, so the counts need no lock.
    std::vector<int> faults(kThreads, 0);
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([h, t, &faults] {
            std::mt19937 rng(t);
            std::vector<std::pair<unsigned char*, size_t>> mine;
            for (int i = 0; i < 2000; i++) {
                if (mine.size() < 50 && rng() % 3 != 0) {
                    // One size in sixteen may reach 9000. Those over 8184 round to at least half
                    // of the growth size and get a region of their own, so regions come and go
                    // while other threads search.
                    size_t size = 1 + rng() % (rng() % 16 == 0 ? 9000 : 300);
                    void* p;
                    if (i % 7 == 0) {
                        // Several operations under one hold of the lock.
                        axoHeapLock(h);
                        p = axoHeapAllocate(h, size, kAxoHeapNoLock);
                        axoHeapUnlock(h);
                    } else {
                        p = axoHeapAllocate(h, size, 0);
                    }
                    if (!p) {
                        faults[t]++;
                        continue;
                    }
                    memset(p, t + 1, size);
                    mine.emplace_back(static_cast<unsigned char*>(p), size);
                } else if (!mine.empty()) {
                    size_t k = rng() % mine.size();
                    for (size_t b = 0; b < mine[k].second; b++)
                        if (mine[k].first[b] != t + 1) faults[t]++;
                    if (rng() % 4 == 0) {
                        size_t size = 1 + rng() % 500;
                        auto* q = static_cast<unsigned char*>(
                            axoHeapReallocate(h, mine[k].first, size, 0));
                        // A failed reallocation leaves the old block valid, so it stays in the
                        // list and is still freed at the end.
                        if (!q) {
                            faults[t]++;
                            continue;
                        }
                        memset(q, t + 1, size);
                        mine[k] = {q, size};
                    } else {
                        axoHeapFree(h, mine[k].first, 0);
                        mine[k] = mine.back();
                        mine.pop_back();
                    }
                }
            }
            for (auto& [p, size] : mine) axoHeapFree(h, p, 0);
        });
    }
    for (std::thread& t : threads) t.join();
    for (int t = 0; t < kThreads; t++) EXPECT_EQ(faults[t], 0) << t;
    ExpectConsistent(h);
    // With every thread's blocks freed, the first region must have merged back into one free block
    // of 4008 bytes.
    EXPECT_EQ(R(h)->freeBytes, 4008u);
}

}  // namespace
