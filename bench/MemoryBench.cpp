// axoMoveMemory and axoFillMemory against the C library's memmove and
// memset on the same buffers, from 64 bytes to far beyond the caches.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

template <bool kEngine>
void MoveMemory(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> src(n + 64, 0x5A), dst(n + 64);
    for (auto _ : state) {
        // Offset by one byte so that both aligned and unaligned paths run.
        if (kEngine) {
            axoMoveMemory(dst.data() + 1, src.data(), n);
        } else {
            memmove(dst.data() + 1, src.data(), n);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

template <bool kEngine>
void FillMemory(benchmark::State& state) {
    size_t n = static_cast<size_t>(state.range(0));
    std::vector<unsigned char> dst(n + 64, 1);
    for (auto _ : state) {
        if (kEngine) {
            axoFillMemory(dst.data() + 1, 0xA5, n);
        } else {
            memset(dst.data() + 1, 0xA5, n);
        }
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * n));
}

void Sizes(benchmark::internal::Benchmark* b) {
    b->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(64 << 20);
}

}  // namespace

BENCHMARK(MoveMemory<true>)->Name("move/engine")->Apply(Sizes);
BENCHMARK(MoveMemory<false>)->Name("move/reference")->Apply(Sizes);
BENCHMARK(FillMemory<true>)->Name("fill/engine")->Apply(Sizes);
BENCHMARK(FillMemory<false>)->Name("fill/reference")->Apply(Sizes);
