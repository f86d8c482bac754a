// The engine's global heap against the C library's malloc and free: a mixed
// workload (the same sizes in the same order of allocations and releases,
// drawn once from a fixed seed), many small objects of one size, and strings
// that grow and shrink through reallocation. The mixed workload also runs
// against a floor: an allocator that does no more per call than the heap
// must (see FloorHeap), so that what the heap costs beyond its duties shows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "base/AxoHeap.h"
#include "platform/CriticalSection.h"
#include "platform/Memory.h"

namespace {

constexpr uint32_t kSlots = 2048;
constexpr int kSteps = 20000;

// Mostly small objects and strings, some buffers, a few large blocks.
uint32_t DrawSize(std::mt19937& rng) {
    uint32_t kind = rng() % 200;
    return kind < 140   ? 8 + rng() % 120
           : kind < 190 ? 128 + rng() % 1900
           : kind < 199 ? 2048 + rng() % 14000
                        : 32768 + rng() % 100000;
}

// Every slot starts live; each step releases one slot and fills it again
// with a new size, so each run leaves the live set as it found it and the
// timing shows the steady state of a long-running program.
struct Workload {
    std::vector<uint32_t> initial;  // size of each slot before the first run
    std::vector<uint32_t> slot;     // per step: the slot replaced
    std::vector<uint32_t> size;     // per step: its new size
};

const Workload& TheWorkload() {
    static const Workload w = [] {
        std::mt19937 rng(20240611);
        Workload out;
        for (uint32_t i = 0; i < kSlots; i++) out.initial.push_back(DrawSize(rng));
        for (int i = 0; i < kSteps; i++) {
            out.slot.push_back(rng() % kSlots);
            out.size.push_back(DrawSize(rng));
        }
        return out;
    }();
    return w;
}

template <bool kEngine>
void* Allocate(size_t size) {
    void* p = kEngine ? axoHeapAllocate(nullptr, size, 0) : malloc(size);
    static_cast<char*>(p)[0] = 1;
    return p;
}

template <bool kEngine>
void Release(void* p) {
    if (kEngine) {
        axoHeapFree(nullptr, p, 0);
    } else {
        free(p);
    }
}

template <bool kEngine>
void MixedWorkload(benchmark::State& state) {
    const Workload& w = TheWorkload();
    std::vector<void*> slots;
    for (uint32_t size : w.initial) slots.push_back(Allocate<kEngine>(size));
    for (auto _ : state) {
        for (int i = 0; i < kSteps; i++) {
            void*& p = slots[w.slot[i]];
            Release<kEngine>(p);
            p = Allocate<kEngine>(w.size[i]);
        }
        benchmark::ClobberMemory();
    }
    for (void* p : slots) Release<kEngine>(p);
    // One allocation and one release per step.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps * 2);
}

// What every call of the engine's heap has to do whatever its search, on the
// same 8-byte block headers and 64 KB growth size:
// - allocation and release enter and leave the heap's critical section;
// - a request of half the growth size or more gets a region of its own from
//   the system, whose region header and two block headers are written, and
//   its release gives the region back to the system at once;
// - any other allocation writes the new block's header (and, as a split
//   does, the header word of the block it comes from);
// - a release reads the block's own header, the preceding block's header
//   (to merge with it) and the following one's (to merge that), marks the
//   block free and links it into the free list right after the anchor (its
//   own links, the anchor's and the old first block's), as the data model
//   keeps free blocks; an allocation that takes a listed block whole unlinks
//   it (the links of its neighbours on the list).
// The search itself is left out: ordinary blocks are kept on exact-size
// stacks (a freed block is reused for the same rounded size only) and new
// ones are cut from the end of one arena, which never shrinks.
class FloorHeap {
public:
    FloorHeap() {
        arena_ = static_cast<char*>(plat::CommitPages(kArena));
        // A region header, then an anchor block of 8 bytes.
        last_ = arena_ + kRegionHeader;
        WriteHeader(last_, kFree | kFirst | (8 / 4), 0);
        top_ = last_ + 16;
        stacks_.resize(kGrowth / 2 / 8);
    }
    ~FloorHeap() { plat::ReleasePages(arena_, kArena); }

    void* Allocate(size_t size) {
        plat::CriticalSectionGuard guard(lock_);
        const uint32_t s = size ? static_cast<uint32_t>((size + 7) & ~size_t(7)) : 8;
        if (2 * s >= kGrowth) {
            const size_t bytes = (s + kLargeOffset + 4095) & ~size_t(4095);
            char* r = static_cast<char*>(plat::CommitPages(bytes));
            if (!r) return nullptr;
            uint32_t header[20] = {};
            header[16] = static_cast<uint32_t>(bytes);
            memcpy(r, header, sizeof header);
            const uint32_t payload = static_cast<uint32_t>(bytes - kLargeOffset);
            WriteHeader(r + kRegionHeader, kFree | kFirst | (32 / 4), 0);
            WriteHeader(r + kLargeOffset - 8, kLast | (payload / 4), kRegionHeader);
            return r + kLargeOffset;
        }
        std::vector<char*>& stack = stacks_[s / 8];
        char* b;
        if (!stack.empty()) {
            b = stack.back();
            stack.pop_back();
            Unlink(b);
            uint32_t word0;
            memcpy(&word0, b, 4);
            word0 &= ~kFree;
            memcpy(b, &word0, 4);
        } else {
            if (top_ + 8 + s + 8 > arena_ + kArena) return nullptr;
            b = top_;
            WriteHeader(b, s / 4, static_cast<uint32_t>(last_ - arena_));
            last_ = b;
            top_ += 8 + s;
            // The rest of the arena is a free block with a new size, as
            // the free block that a split cuts from.
            WriteHeader(top_, kFree | 2, static_cast<uint32_t>(last_ - arena_));
        }
        return b + 8;
    }

    void Release(void* p) {
        char* b = static_cast<char*>(p) - 8;
        uint32_t word0;
        memcpy(&word0, b, 4);
        if ((word0 & (kSignature | kFirst | kFree)) != kSignature) return;
        plat::CriticalSectionGuard guard(lock_);
        const uint32_t payload = (word0 & 0x0FFFFFFF) * 4;
        uint32_t prevOffset;
        memcpy(&prevOffset, b + 4, 4);
        if (2 * payload >= kGrowth) {
            char* r = b + 8 - kLargeOffset;
            uint32_t first;
            memcpy(&first, r + kRegionHeader, 4);
            merges_ += (first & kFree) != 0;
            plat::ReleasePages(r, payload + kLargeOffset);
            return;
        }
        uint32_t before, after;
        memcpy(&before, arena_ + prevOffset, 4);
        memcpy(&after, b + 8 + payload, 4);
        merges_ += ((before & kFree) != 0) + ((after & kFree) != 0);
        word0 |= kFree;
        memcpy(b, &word0, 4);
        LinkAfterAnchor(b);
        stacks_[payload / 8].push_back(b);
    }

    uint64_t Merges() const { return merges_; }

private:
    static constexpr uint32_t kSignature = 1u << 28, kFirst = 1u << 29, kLast = 1u << 30,
                              kFree = 1u << 31;
    static constexpr uint32_t kGrowth = 65536;
    static constexpr size_t kRegionHeader = 80, kLargeOffset = 128;
    static constexpr size_t kArena = size_t(256) << 20;

    static void WriteHeader(char* at, uint32_t word0, uint32_t prevOffset) {
        const uint32_t words[2] = {word0 | kSignature, prevOffset};
        memcpy(at, words, 8);
    }

    // The free list's links, as arena offsets of the previous and next
    // block headers, in the first two words of a free payload; the anchor
    // begins the list (fresh pages hold its null links).
    void LinkAfterAnchor(char* b) {
        char* anchor = arena_ + kRegionHeader;
        uint32_t first;
        memcpy(&first, anchor + 12, 4);
        const uint32_t self = static_cast<uint32_t>(b - arena_);
        const uint32_t links[2] = {static_cast<uint32_t>(kRegionHeader), first};
        memcpy(b + 8, links, 8);
        if (first) memcpy(arena_ + first + 8, &self, 4);
        memcpy(anchor + 12, &self, 4);
    }
    void Unlink(char* b) {
        uint32_t links[2];
        memcpy(links, b + 8, 8);
        memcpy(arena_ + links[0] + 12, &links[1], 4);
        if (links[1]) memcpy(arena_ + links[1] + 8, &links[0], 4);
    }

    plat::CriticalSection lock_;
    char* arena_;
    char* top_;
    char* last_;
    std::vector<std::vector<char*>> stacks_;
    uint64_t merges_ = 0;
};

// The mixed workload on the floor, with the same touch of every block.
void MixedWorkloadFloor(benchmark::State& state) {
    const Workload& w = TheWorkload();
    FloorHeap heap;
    auto allocate = [&heap](size_t size) {
        void* p = heap.Allocate(size);
        static_cast<char*>(p)[0] = 1;
        return p;
    };
    std::vector<void*> slots;
    for (uint32_t size : w.initial) slots.push_back(allocate(size));
    for (auto _ : state) {
        for (int i = 0; i < kSteps; i++) {
            void*& p = slots[w.slot[i]];
            heap.Release(p);
            p = allocate(w.size[i]);
        }
        benchmark::ClobberMemory();
    }
    for (void* p : slots) heap.Release(p);
    uint64_t merges = heap.Merges();
    benchmark::DoNotOptimize(merges);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps * 2);
}

// Many objects of one small size, released in an order that mixes them
// (every other one, then the rest), as lists and trees of nodes are.
template <bool kEngine>
void SmallObjects(benchmark::State& state) {
    constexpr int kCount = 20000;
    std::vector<void*> objects(kCount);
    for (auto _ : state) {
        for (int i = 0; i < kCount; i++) objects[i] = Allocate<kEngine>(24);
        for (int i = 0; i < kCount; i += 2) Release<kEngine>(objects[i]);
        for (int i = 0; i < kCount; i += 2) objects[i] = Allocate<kEngine>(24);
        for (int i = kCount - 1; i >= 0; i--) Release<kEngine>(objects[i]);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kCount * 4);
}

template <bool kEngine>
void* Resize(void* p, size_t size) {
    void* q = kEngine ? axoHeapReallocate(nullptr, p, size, 0) : realloc(p, size);
    static_cast<char*>(q)[size - 1] = 1;
    return q;
}

// Strings built by appending a few bytes at a time up to a few kilobytes,
// then cut back, among other live strings; the lengths come from a fixed
// seed.
template <bool kEngine>
void GrowingStrings(benchmark::State& state) {
    constexpr int kStrings = 256;
    constexpr int kSteps = 20000;
    static const std::vector<uint32_t> steps = [] {
        std::mt19937 rng(777);
        std::vector<uint32_t> out;
        for (int i = 0; i < kSteps; i++) out.push_back(rng());
        return out;
    }();
    std::vector<void*> strings(kStrings);
    std::vector<size_t> lengths(kStrings, 16);
    for (auto& s : strings) s = Allocate<kEngine>(16);
    for (auto _ : state) {
        for (uint32_t r : steps) {
            const int i = static_cast<int>(r % kStrings);
            size_t& n = lengths[i];
            // Mostly appends of 1-64 bytes; one step in eight cuts the string.
            n = (r >> 8) % 8 == 0 ? 1 + n / 4 : std::min<size_t>(n + 1 + (r >> 16) % 64, 8192);
            strings[i] = Resize<kEngine>(strings[i], n);
        }
        benchmark::ClobberMemory();
    }
    for (void* s : strings) Release<kEngine>(s);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kSteps);
}

}  // namespace

BENCHMARK(MixedWorkload<true>)->Name("heap/engine");
BENCHMARK(MixedWorkload<false>)->Name("heap/reference");
// The engine's heap against the floor of its duties (ratio engine / floor).
BENCHMARK(MixedWorkload<true>)->Name("heap-floor/engine");
BENCHMARK(MixedWorkloadFloor)->Name("heap-floor/reference");
BENCHMARK(SmallObjects<true>)->Name("heap-small/engine");
BENCHMARK(SmallObjects<false>)->Name("heap-small/reference");
BENCHMARK(GrowingStrings<true>)->Name("heap-strings/engine");
BENCHMARK(GrowingStrings<false>)->Name("heap-strings/reference");
