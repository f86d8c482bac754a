// axoMoveMemory against the C library's memmove on the same buffers.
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

}  // namespace

BENCHMARK(MoveMemory<true>)->Name("move/engine")->Arg(64)->Arg(4096)->Arg(1 << 20);
BENCHMARK(MoveMemory<false>)->Name("move/reference")->Arg(64)->Arg(4096)->Arg(1 << 20);
