// The free-block index behind the heap's search, held to a plain first-fit
// model: before every allocation the model walks the heap's own regions and
// free lists the slow way and says which block must come back and what the
// largest-free bound of every region walked becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "base/AxoHeap.h"
#include "base/AxoHeapIndex.h"
#include "base/AxoHeapInternal.h"

namespace {

using Region = AxoHeapRegion;
using Block = AxoHeapBlock;

char* PayloadOf(Block* b) {
    return reinterpret_cast<char*>(b) + 8;
}

Block* Next(Region* r, Block* b) {
    uint32_t next = reinterpret_cast<AxoHeapFreeLinks*>(PayloadOf(b))->next;
    return next ? reinterpret_cast<Block*>(reinterpret_cast<char*>(r) + next) : nullptr;
}

struct Prediction {
    void* payload = nullptr;  // null: no region has room, a new one is made
    std::vector<std::pair<Region*, uint32_t>> bounds;
};

// First fit over the regions in list order, each free list from its anchor,
// with the budget cut-off, for a request of s bytes (a multiple of 8).
Prediction Predict(AxoHeapHandle heap, uint32_t s) {
    Prediction out;
    for (Region* r = static_cast<Region*>(heap); r && r->firstFree; r = r->next) {
        if (r->largestFree < s) continue;
        int64_t budget = int64_t(r->freeBytes) - 32;
        if (budget < s) continue;
        int64_t largest = 0;
        for (Block* b = r->firstFree; b; b = Next(r, b)) {
            const uint32_t p = b->Payload();
            if (p >= s + (b->IsFirst() ? 32u : 8u)) {
                const bool split = b->IsFirst() || p >= s + 32;
                out.payload = split ? PayloadOf(b) + (p - 8 - s) + 8 : PayloadOf(b);
                return out;
            }
            largest = std::max<int64_t>(largest, p);
            budget -= p;
            if (budget < s) break;
        }
        const int64_t bound = std::min<int64_t>(r->largestFree, std::max(budget, largest));
        out.bounds.emplace_back(r, static_cast<uint32_t>(bound));
    }
    return out;
}

bool InAnyRegion(const std::vector<Region*>& regions, const void* p) {
    for (Region* r : regions) {
        const char* base = reinterpret_cast<const char*>(r);
        if (p >= base && p < base + r->size) return true;
    }
    return false;
}

// One step of a random sequence held to the model: op 0-4 allocates `size`
// (a large block where `large`, which no region serves) and checks the block
// and the bounds the model predicts; 5-7 frees live block `pick`, 8-9 moves
// it to `size` by reallocation.
void ModelStep(AxoHeapHandle h, uint32_t op, size_t size, bool large, size_t pick, uint8_t fill,
               int step, std::vector<void*>& live) {
    if (op < 5 || live.empty()) {
        const uint32_t s = static_cast<uint32_t>((size + 7) & ~size_t(7));
        std::vector<Region*> before;
        for (Region* r = static_cast<Region*>(h); r; r = r->next) before.push_back(r);
        const Prediction expected = large ? Prediction{} : Predict(h, s);
        void* p = axoHeapAllocate(h, size, 0);
        ASSERT_NE(p, nullptr);
        if (expected.payload) {
            ASSERT_EQ(p, expected.payload) << "step " << step << " size " << size;
        } else {
            ASSERT_FALSE(InAnyRegion(before, p)) << "step " << step;
        }
        for (const auto& [r, bound] : expected.bounds)
            ASSERT_EQ(r->largestFree, bound) << "step " << step;
        memset(p, fill, size);
        live.push_back(p);
    } else if (op < 8) {
        axoHeapFree(h, live[pick], 0);
        live[pick] = live.back();
        live.pop_back();
    } else {
        void* q = axoHeapReallocate(h, live[pick], size, 0);
        ASSERT_NE(q, nullptr);
        live[pick] = q;
    }
}

TEST(AxoHeapIndexTest, AllocationsPickTheBlockOfAPlainFirstFitWalk) {
    struct Shape {
        size_t initial, growth;
        uint32_t seed;
    } shapes[] = {{16384, 16384, 1}, {65536, 65536, 2}, {4096, 8192, 3}};
    int indexed = 0;  // heaps that searched through the index by half-time
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.seed);
        AxoHeapHandle h = axoHeapCreate(shape.initial, shape.growth, 0, nullptr);
        ASSERT_NE(h, nullptr);
        std::mt19937 rng(shape.seed);
        std::vector<void*> live;
        // Many small blocks, every other one freed: long free lists of
        // blocks that an equal request cannot take, so that the search soon
        // runs through the index.
        for (int i = 0; i < 3000; i++) live.push_back(axoHeapAllocate(h, 24, 0));
        for (size_t i = 0; i < live.size(); i += 2) axoHeapFree(h, live[i], 0);
        for (size_t i = 0, j = 1; j < live.size(); i++, j += 2) live[i] = live[j];
        live.resize(live.size() / 2);
        for (int step = 0; step < 6000; step++) {
            if (step == 3000) indexed += axoHeapIsIndexed(h) ? 1 : 0;
            const uint32_t op = rng() % 10;
            // Small sizes, a few below the large-block limit, now and then a
            // large block; the same sizes come back so that exact fits occur.
            const uint32_t kind = rng() % 20;
            size_t size = kind < 4    ? 24
                          : kind < 14 ? 1 + rng() % 200
                          : kind < 19 ? 200 + rng() % (shape.growth / 4)
                                      : shape.growth / 2 + rng() % 5000;
            const bool large = 2 * uint64_t((size + 7) & ~size_t(7)) >= shape.growth;
            const size_t pick = op < 5 || live.empty() ? 0 : rng() % live.size();
            ModelStep(h, op, size, large, pick, 0xC3, step, live);
            if (HasFatalFailure()) return;
            if (step % 16 == 0) {
                const char* fault = axoHeapCheckConsistency(h);
                ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
            }
        }
        for (void* p : live) axoHeapFree(h, p, 0);
        const char* fault = axoHeapCheckConsistency(h);
        EXPECT_EQ(fault, nullptr) << fault;
        axoHeapDestroy(h);
    }
    // Both ways of searching were held to the model.
    EXPECT_GT(indexed, 0);
    EXPECT_LT(indexed, 3);
}

// The walk's short cuts, without the index: sizes around the payloads from
// which free blocks are also listed by size (56 and 256 bytes), so that
// blocks cross them when they are carved, merged and moved by reallocation,
// and requests that no block of a region can serve, whose end of walk is
// worked out from the tail of the free list. Every allocation is held to the
// model and the heap to its consistency check after every step.
TEST(AxoHeapIndexTest, ShortCutsPickTheBlockOfAPlainFirstFitWalk) {
    struct Shape {
        uint32_t smallest, spread;  // request sizes: smallest + rng() % spread
        uint32_t seed;
    } shapes[] = {{1, 140, 11}, {40, 60, 12}, {8, 400, 13}, {56, 16, 14}, {200, 120, 15},
                  {240, 24, 16}};
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.seed);
        AxoHeapHandle h = axoHeapCreate(8192, 8192, 0, nullptr);
        ASSERT_NE(h, nullptr);
        std::mt19937 rng(shape.seed);
        std::vector<void*> live;
        for (int step = 0; step < 4000; step++) {
            const uint32_t op = rng() % 10;
            const size_t size = shape.smallest + rng() % shape.spread;
            const size_t pick = op < 5 || live.empty() ? 0 : rng() % live.size();
            ModelStep(h, op, size, false, pick, 0x5C, step, live);
            if (HasFatalFailure()) return;
            const char* fault = axoHeapCheckConsistency(h);
            ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
        }
        EXPECT_FALSE(axoHeapIsIndexed(h));
        for (void* p : live) axoHeapFree(h, p, 0);
        const char* fault = axoHeapCheckConsistency(h);
        EXPECT_EQ(fault, nullptr) << fault;
        axoHeapDestroy(h);
    }
}

// A region whose free table runs to many hundreds of entries, so that the
// search passes runs of chunks at once and a walk without a fit crosses
// whole chunks it does not reach: small free blocks of growing sizes between
// live ones, then requests around and beyond their sizes. Every allocation
// is held to the model, without the index.
TEST(AxoHeapIndexTest, LongTablesPickTheBlockOfAPlainFirstFitWalk) {
    AxoHeapHandle h = axoHeapCreate(131072, 131072, 0, nullptr);
    ASSERT_NE(h, nullptr);
    std::mt19937 rng(31);
    std::vector<void*> live, freed;
    for (int i = 0; i < 700; i++) {
        live.push_back(axoHeapAllocate(h, 16, 0));
        freed.push_back(axoHeapAllocate(h, 16 + 8 * (i % 24), 0));
    }
    for (void* p : freed) axoHeapFree(h, p, 0);
    ASSERT_EQ(axoHeapCheckConsistency(h), nullptr);
    for (int step = 0; step < 2000; step++) {
        const uint32_t op = rng() % 10;
        const size_t size = rng() % 32 == 0 ? 200 + rng() % 3000 : 1 + rng() % 220;
        const size_t pick = op < 5 || live.empty() ? 0 : rng() % live.size();
        ModelStep(h, op, size, false, pick, 0x3C, step, live);
        if (HasFatalFailure()) return;
        if (step % 16 == 0) {
            const char* fault = axoHeapCheckConsistency(h);
            ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
        }
    }
    EXPECT_FALSE(axoHeapIsIndexed(h));
    for (void* p : live) axoHeapFree(h, p, 0);
    const char* fault = axoHeapCheckConsistency(h);
    EXPECT_EQ(fault, nullptr) << fault;
    axoHeapDestroy(h);
}

// A region whose free table is gone (as when it could get no memory) walks
// its free list instead, beside regions made later that keep tables; both
// pick the model's blocks and bounds, and the heap stays consistent.
TEST(AxoHeapIndexTest, RegionsWithoutTablesPickTheBlockOfAPlainFirstFitWalk) {
    AxoHeapHandle h = axoHeapCreate(8192, 8192, 0, nullptr);
    ASSERT_NE(h, nullptr);
    std::mt19937 rng(21);
    std::vector<void*> live;
    for (int step = 0; step < 4000; step++) {
        // Twice: the first time every region, the second time the first
        // region and those made since.
        if (step == 1000 || step == 2500) axoHeapDropFreeTables(h);
        const uint32_t op = rng() % 10;
        const size_t size = rng() % 16 == 0 ? 1000 + rng() % 2000 : 1 + rng() % 300;
        const size_t pick = op < 5 || live.empty() ? 0 : rng() % live.size();
        ModelStep(h, op, size, false, pick, 0xA5, step, live);
        if (HasFatalFailure()) return;
        const char* fault = axoHeapCheckConsistency(h);
        ASSERT_EQ(fault, nullptr) << fault << " at step " << step;
    }
    for (void* p : live) axoHeapFree(h, p, 0);
    const char* fault = axoHeapCheckConsistency(h);
    EXPECT_EQ(fault, nullptr) << fault;
    axoHeapDestroy(h);
}

// The index on its own: blocks join at the front of a list, leave, change
// size, move and trade places with a neighbour, and every answer matches a
// scan of a plain list.
TEST(AxoHeapIndexTest, AnswersMatchAScanOfTheList) {
    struct Entry {
        uintptr_t block;
        uint32_t payload;
    };
    AxoFreeIndex index;
    uint32_t root = 0;
    std::vector<Entry> list;  // list order
    std::mt19937 rng(99);
    uintptr_t nextAddress = 0x10000;
    auto pointer = [](uintptr_t a) { return reinterpret_cast<void*>(a); };
    for (int step = 0; step < 20000; step++) {
        const uint32_t op = rng() % 8;
        if (op < 3 || list.empty()) {
            const Entry e{nextAddress += 8 * (1 + rng() % 4), static_cast<uint32_t>(8 * (1 + rng() % 300))};
            index.Insert(&root, pointer(e.block), e.payload);
            list.insert(list.begin(), e);
        } else if (op < 5) {
            const size_t i = rng() % list.size();
            index.Remove(&root, pointer(list[i].block));
            list.erase(list.begin() + static_cast<long>(i));
        } else if (op < 6) {
            const size_t i = rng() % list.size();
            list[i].payload = 8 * (1 + rng() % 300);
            index.Resize(&root, pointer(list[i].block), list[i].payload);
        } else if (op < 7 && list.size() > 1 && rng() % 2) {
            const size_t i = rng() % (list.size() - 1);
            index.Exchange(&root, pointer(list[i].block), list[i].payload,
                           pointer(list[i + 1].block), list[i + 1].payload);
            std::swap(list[i], list[i + 1]);
        } else if (op < 7) {
            const size_t i = rng() % list.size();
            const uintptr_t to = nextAddress += 8;
            list[i].payload = 8 * (1 + rng() % 300);
            index.Move(&root, pointer(list[i].block), pointer(to), list[i].payload);
            list[i].block = to;
        } else {
            const uint32_t need = 8 * (1 + rng() % 320);
            uint64_t before = 0, sum = 0;
            void* fit = index.FirstFit(root, need, &before);
            const Entry* expected = nullptr;
            for (const Entry& e : list) {
                if (e.payload >= need) {
                    expected = &e;
                    break;
                }
                sum += e.payload;
            }
            ASSERT_EQ(fit, expected ? pointer(expected->block) : nullptr) << step;
            ASSERT_EQ(before, sum) << step;

            const size_t from = rng() % list.size();
            expected = nullptr;
            for (size_t j = from + 1; j < list.size() && !expected; j++)
                if (list[j].payload >= need) expected = &list[j];
            ASSERT_EQ(index.FirstFitAfter(root, need, pointer(list[from].block)),
                      expected ? pointer(expected->block) : nullptr)
                << step;

            const uint64_t limit = rng() % 20000;
            uint64_t walked = 0, walkedExpected = 0;
            uint32_t largest = 0, largestExpected = 0;
            index.Walk(root, limit, &walked, &largest);
            for (const Entry& e : list) {
                walkedExpected += e.payload;
                largestExpected = std::max(largestExpected, e.payload);
                if (walkedExpected > limit) break;
            }
            ASSERT_EQ(walked, walkedExpected) << step;
            ASSERT_EQ(largest, largestExpected) << step;
        }
        ASSERT_TRUE(index.Enabled());
        ASSERT_EQ(index.Count(), list.size());
    }
    size_t at = 0;
    struct Cursor {
        const std::vector<Entry>* list;
        size_t* at;
    } cursor{&list, &at};
    EXPECT_TRUE(index.Visit(
        root,
        [](void* context, const void* block, uint32_t payload) {
            auto* c = static_cast<Cursor*>(context);
            const Entry& e = (*c->list)[(*c->at)++];
            return reinterpret_cast<uintptr_t>(block) == e.block && payload == e.payload;
        },
        &cursor));
    EXPECT_EQ(at, list.size());
}

}  // namespace
