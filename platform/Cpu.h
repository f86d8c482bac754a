// Processor identification.
#pragma once

namespace plat {

struct CpuFeatures {
    bool mmx;
    bool sse;
    bool sse2;
    bool sse3;
    // Outside the processor-type word: only kernels' fast paths use them.
    bool ssse3;
    bool avx2;
};

// Reads the processor's identification and reports each vector extension
// only when both the processor and the system support it.
CpuFeatures DetectCpuFeatures();

}  // namespace plat
