// The engine's global heap against the C library's malloc and free: a mixed
// workload (the same sizes in the same order of allocations and releases,
// drawn once from a fixed seed), many small objects of one size, and strings
// that grow and shrink through reallocation.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "base/AxoHeap.h"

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
BENCHMARK(SmallObjects<true>)->Name("heap-small/engine");
BENCHMARK(SmallObjects<false>)->Name("heap-small/reference");
BENCHMARK(GrowingStrings<true>)->Name("heap-strings/engine");
BENCHMARK(GrowingStrings<false>)->Name("heap-strings/reference");
