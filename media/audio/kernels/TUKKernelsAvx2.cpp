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

// Gives IdctInterleaved eight floats a lane; W must stay the number of floats in F. Load and Store
// take unaligned addresses.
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

// Tells what this build holds, not what the processor can do. Where it is false, the void
// functions below leave their outputs untouched and FirstStageAvx2 hands back its whole count.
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

// The first stage of the inverse odd-index rotations (see FirstStageSse2):
// a group to a lane of four doubles, two chains a round.
uint32_t FirstStageAvx2([[maybe_unused]] float* v, [[maybe_unused]] const float* sc,
                        uint32_t grp) {
#if defined(__AVX2__)
    constexpr int kChains = 2;
    // Groups are taken from the top of v downwards, eight a round, and the 0 to 7 left at the
    // bottom are the caller's to finish. With 20 groups the rounds handle 12-19, then 4-11, and 4
    // is returned.
    for (; grp >= 4 * kChains; grp -= 4 * kChains) {
        float* at = v + size_t{grp - 4 * kChains} * 16;
        __m256d d[kChains][8];
        for (int u = 0; u < kChains; u++) {
            // Odd entries 0-3 and 4-7 of groups g..g+3, then one entry of
            // the four groups to a register.
            __m128 lo[4], hi[4];
            for (int g = 0; g < 4; g++) {
                const float* p = at + 64 * u + 16 * g;
                lo[g] = _mm_shuffle_ps(_mm_loadu_ps(p), _mm_loadu_ps(p + 4), _MM_SHUFFLE(3, 1, 3, 1));
                hi[g] = _mm_shuffle_ps(_mm_loadu_ps(p + 8), _mm_loadu_ps(p + 12),
                                       _MM_SHUFFLE(3, 1, 3, 1));
            }
            // After the transposes lo[i] holds odd entry i of four groups and hi[i] entry 4 + i,
            // so one register steps four independent chains.
            _MM_TRANSPOSE4_PS(lo[0], lo[1], lo[2], lo[3]);
            _MM_TRANSPOSE4_PS(hi[0], hi[1], hi[2], hi[3]);
            for (int i = 0; i < 4; i++) {
                d[u][i] = _mm256_cvtps_pd(lo[i]);
                d[u][4 + i] = _mm256_cvtps_pd(hi[i]);
            }
        }
        __m128 out[kChains][8];
        // Rotation i changes entry i, which rotation i - 1 then reads, so the steps must run from
        // 6 down to 0. Entry i + 1 is final after its step.
        for (int i = 6; i >= 0; i--) {
            const __m256d s = _mm256_set1_pd(sc[2 * i]), c = _mm256_set1_pd(sc[2 * i + 1]);
            for (int u = 0; u < kChains; u++) {
                const __m256d a = d[u][i], b = d[u][i + 1];
                const __m128 na =
                    _mm256_cvtpd_ps(_mm256_add_pd(_mm256_mul_pd(a, c), _mm256_mul_pd(b, s)));
                out[u][i + 1] =
                    _mm256_cvtpd_ps(_mm256_sub_pd(_mm256_mul_pd(b, c), _mm256_mul_pd(a, s)));
                out[u][i] = na;
                // The running value passes through a float because the plain loop stores v[e] as a
                // float before the next rotation reads it. Keeping the wider double could change
                // the low bits.
                d[u][i] = _mm256_cvtps_pd(na);
            }
        }
        for (int u = 0; u < kChains; u++) {
            __m128* o = out[u];
            _MM_TRANSPOSE4_PS(o[0], o[1], o[2], o[3]);
            _MM_TRANSPOSE4_PS(o[4], o[5], o[6], o[7]);
            for (int g = 0; g < 4; g++) {
                float* p = at + 64 * u + 16 * g;
                const __m128 odd[2] = {o[g], o[4 + g]};
                for (int k = 0; k < 2; k++) {
                    const __m128 x0 = _mm_loadu_ps(p + 8 * k), x1 = _mm_loadu_ps(p + 8 * k + 4);
                    // Only odd entries were rotated. The even ones are read again from v and
                    // interleaved with the new odd ones, so they go back unchanged.
                    const __m128 even = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
                    _mm_storeu_ps(p + 8 * k, _mm_unpacklo_ps(even, odd[k]));
                    _mm_storeu_ps(p + 8 * k + 4, _mm_unpackhi_ps(even, odd[k]));
                }
            }
        }
    }
#endif
    return grp;
}

// The division is done in single precision and only its result is widened, so each double holds a
// reciprocal already rounded to a float.
void ReciprocalsAvx2([[maybe_unused]] double* inverse, [[maybe_unused]] const float* v,
                     [[maybe_unused]] size_t count) {
#if defined(__AVX2__)
    const __m256 one = _mm256_set1_ps(1.0f);
    // Works in whole eights, so both arrays need room up to the next multiple of eight: a count of
    // 10 reads v[0] to v[15] and writes sixteen doubles.
    for (size_t i = 0; i < count; i += 8) {
        const __m256 r = _mm256_div_ps(one, _mm256_loadu_ps(v + i));
        _mm256_storeu_pd(inverse + i, _mm256_cvtps_pd(_mm256_castps256_ps128(r)));
        _mm256_storeu_pd(inverse + i + 4, _mm256_cvtps_pd(_mm256_extractf128_ps(r, 1)));
    }
#endif
}

// Each output is inverse times s, then times base, rounded to a float once at the end; regrouping
// the product could change the last bit. Inverse 0.5, s 6 and base 0.25 give 0.75. The last four
// are handled whole even when count ends inside them.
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

// Gives what ScaleAvx2 on each row followed by RotateAlternatingAvx2 would give, but in one pass
// over the rows.
void ScaleAndRotateAvx2([[maybe_unused]] float* a, [[maybe_unused]] float* b,
                        [[maybe_unused]] const double* inverse, [[maybe_unused]] const int32_t* sa,
                        [[maybe_unused]] const int32_t* sb, [[maybe_unused]] double base,
                        [[maybe_unused]] float sine0, [[maybe_unused]] float cosine0,
                        [[maybe_unused]] float sine1, [[maybe_unused]] float cosine1,
                        [[maybe_unused]] size_t count) {
#if defined(__AVX2__)
    const __m256d bv = _mm256_set1_pd(base);
    // _mm256_set_pd lists its lanes from the highest down, so lanes 0 and 2 get the first sine and
    // lanes 1 and 3 the second. As i moves in fours, even indices use sine0 and odd ones sine1.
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

// Matches two RotatePairs calls of stride 2: one on the even entries with the first sine and
// cosine, one on the odd entries with the second.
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
