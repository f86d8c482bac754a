// The AVX2 form of the interleaved inverse cosine transform. This file is
// compiled for AVX2 (without fused multiply-add, which would round
// differently) and runs only where the processor has it.
#include <cstddef>
#include <cstdint>
#include <utility>

#include "media/image/CosineTransforms.h"

#if defined(__AVX2__)
#include <immintrin.h>

namespace {

#include "media/audio/kernels/TUKCosineRows.h"

struct Lane8 {
    using F = __m256;
    static constexpr uint32_t W = 8;
    static F Load(const float* p) { return _mm256_loadu_ps(p); }
    static void Store(float* p, F v) { _mm256_storeu_ps(p, v); }
    static F Set(float v) { return _mm256_set1_ps(v); }
    static F Add(F a, F b) { return _mm256_add_ps(a, b); }
    static F Sub(F a, F b) { return _mm256_sub_ps(a, b); }
    static F Mul(F a, F b) { return _mm256_mul_ps(a, b); }
};

}  // namespace
#endif

namespace tuk_kernels {

bool HasAvx2Form() {
#if defined(__AVX2__)
    return true;
#else
    return false;
#endif
}

void InverseCosineInterleavedAvx2([[maybe_unused]] float* y, [[maybe_unused]] const float* const* X,
                                  [[maybe_unused]] size_t stride,
                                  [[maybe_unused]] uint32_t channels,
                                  [[maybe_unused]] float* work, [[maybe_unused]] uint32_t degree) {
#if defined(__AVX2__)
    IdctInterleaved<Lane8>(y, X, stride, channels, work, degree);
#endif
}

}  // namespace tuk_kernels
