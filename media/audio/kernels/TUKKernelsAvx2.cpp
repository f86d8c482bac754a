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

void ReciprocalsAvx2([[maybe_unused]] double* inverse, [[maybe_unused]] const float* v,
                     [[maybe_unused]] size_t count) {
#if defined(__AVX2__)
    const __m256 one = _mm256_set1_ps(1.0f);
    for (size_t i = 0; i < count; i += 8) {
        const __m256 r = _mm256_div_ps(one, _mm256_loadu_ps(v + i));
        _mm256_storeu_pd(inverse + i, _mm256_cvtps_pd(_mm256_castps256_ps128(r)));
        _mm256_storeu_pd(inverse + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1)));
    }
#endif
}

void ScaleAvx2([[maybe_unused]] float* x, [[maybe_unused]] const double* inverse,
               [[maybe_unused]] const int32_t* s, [[maybe_unused]] double base,
               [[maybe_unused]] size_t count) {
#if defined(__AVX2__)
    const __m256d b = _mm256_set1_pd(base);
    for (size_t i = 0; i < count; i += 4) {
        const __m256d q =
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i)));
        _mm_storeu_ps(x + i,
                      _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(_mm256_loadu_pd(inverse + i), q), b)));
    }
#endif
}

void ScaleAndRotateAvx2([[maybe_unused]] float* a, [[maybe_unused]] float* b,
                        [[maybe_unused]] const double* inverse, [[maybe_unused]] const int32_t* sa,
                        [[maybe_unused]] const int32_t* sb, [[maybe_unused]] double base,
                        [[maybe_unused]] float sine0, [[maybe_unused]] float cosine0,
                        [[maybe_unused]] float sine1, [[maybe_unused]] float cosine1,
                        [[maybe_unused]] size_t count) {
#if defined(__AVX2__)
    const __m256d bv = _mm256_set1_pd(base);
    const __m256d sv = _mm256_set_pd(sine1, sine0, sine1, sine0);
    const __m256d cv = _mm256_set_pd(cosine1, cosine0, cosine1, cosine0);
    for (size_t i = 0; i < count; i += 4) {
        const __m256d inv = _mm256_loadu_pd(inverse + i);
        const __m256d qa = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sa + i)));
        const __m256d qb = _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sb + i)));
        // Each scaled value rounded to a float, as it is stored between the
        // two steps.
        const __m256d x = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(inv, qa), bv)));
        const __m256d y = _mm256_cvtps_pd(_mm256_cvtpd_ps(_mm256_mul_pd(_mm256_mul_pd(inv, qb), bv)));
        _mm_storeu_ps(a + i, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(x, cv), _mm256_mul_pd(y, sv))));
        _mm_storeu_ps(b + i, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(x, sv), _mm256_mul_pd(y, cv))));
    }
#endif
}

void RotateAlternatingAvx2([[maybe_unused]] float* a, [[maybe_unused]] float* b,
                           [[maybe_unused]] float sine0, [[maybe_unused]] float cosine0,
                           [[maybe_unused]] float sine1, [[maybe_unused]] float cosine1,
                           [[maybe_unused]] size_t count) {
#if defined(__AVX2__)
    const __m256d sv = _mm256_set_pd(sine1, sine0, sine1, sine0);
    const __m256d cv = _mm256_set_pd(cosine1, cosine0, cosine1, cosine0);
    for (size_t i = 0; i < count; i += 4) {
        const __m256d x = _mm256_cvtps_pd(_mm_loadu_ps(a + i));
        const __m256d y = _mm256_cvtps_pd(_mm_loadu_ps(b + i));
        _mm_storeu_ps(a + i, _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(x, cv), _mm256_mul_pd(y, sv))));
        _mm_storeu_ps(b + i, _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(x, sv), _mm256_mul_pd(y, cv))));
    }
#endif
}

}  // namespace tuk_kernels
