// The engine's global heap against the C library's malloc and free, on one
// mixed workload: the same sizes in the same order of allocations and
// releases, drawn once from a fixed seed.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK(MixedWorkload<true>)->Name("heap/engine");
BENCHMARK(MixedWorkload<false>)->Name("heap/reference");
