// Fast paths of the main drawing kernels with SSE2, SSSE3 and AVX2, each
// giving the bytes of its portable form, and the table that maps a portable
// kernel to them.
#include <cstring>

#include "graphics/kernels/DrawKernels.h"
#include "platform/Cpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define PEL_SIMD 1
#endif

namespace {

uint32_t g_cap = kUvoSimdAvx2;

#ifdef PEL_SIMD

#define AVX2 __attribute__((target("avx2")))
#define SSSE3 __attribute__((target("ssse3")))

// Over on eight 16-bit lanes (two pixels): colour lanes sat(s + ((d * k) >> 8)),
// alpha lanes 255 - (((255 - dA) * k) >> 8), by flipping the alpha lane of d
// before and of the result after (255 - x is x XOR 255 for bytes).
inline __m128i OverHalf(__m128i s, __m128i d, __m128i k) {
    const __m128i alpha = _mm_set_epi16(0xFF, 0, 0, 0, 0xFF, 0, 0, 0);
    const __m128i y = _mm_srli_epi16(_mm_mullo_epi16(_mm_xor_si128(d, alpha), k), 8);
    return _mm_add_epi16(_mm_andnot_si128(alpha, s), y);
}

// 256 - alpha in every lane of its pixel.
inline __m128i KeepSse2(__m128i s16) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s16, 0xFF), 0xFF);
    return _mm_sub_epi16(_mm_set1_epi16(256), a);
}
SSSE3 inline __m128i KeepSsse3(__m128i s8, bool high) {
    const __m128i pick = high ? _mm_set_epi8(-1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11, -1, 11, -1, 11)
                              : _mm_set_epi8(-1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3, -1, 3);
    return _mm_sub_epi16(_mm_set1_epi16(256), _mm_shuffle_epi8(s8, pick));
}

inline __m128i ScaleBytes(__m128i s16, __m128i keep) {
    return _mm_srli_epi16(_mm_mullo_epi16(s16, keep), 8);
}

inline __m128i Over4Sse2(__m128i s, __m128i d) {
    const __m128i z = _mm_setzero_si128();
    const __m128i slo = _mm_unpacklo_epi8(s, z), shi = _mm_unpackhi_epi8(s, z);
    const __m128i lo = OverHalf(slo, _mm_unpacklo_epi8(d, z), KeepSse2(slo));
    const __m128i hi = OverHalf(shi, _mm_unpackhi_epi8(d, z), KeepSse2(shi));
    return _mm_xor_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

SSSE3 inline __m128i Over4Ssse3(__m128i s, __m128i d) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = OverHalf(_mm_unpacklo_epi8(s, z), _mm_unpacklo_epi8(d, z), KeepSsse3(s, false));
    const __m128i hi = OverHalf(_mm_unpackhi_epi8(s, z), _mm_unpackhi_epi8(d, z), KeepSsse3(s, true));
    return _mm_xor_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(static_cast<int>(0xFF000000u)));
}

// Faded source: every byte (c * (256 - t)) >> 8, as the source tone table.
inline __m128i Fade4(__m128i s, __m128i keep) {
    const __m128i z = _mm_setzero_si128();
    return _mm_packus_epi16(ScaleBytes(_mm_unpacklo_epi8(s, z), keep),
                            ScaleBytes(_mm_unpackhi_epi8(s, z), keep));
}

template <bool kFade, bool kSsse3>
inline void OverRowSse(UvoKernelState* st, uint8_t* d, const uint32_t* line, int32_t n) {
    const __m128i keep = _mm_set1_epi16(static_cast<short>(256 - st->transparency));
    const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i));
        if (kFade) s = Fade4(s, keep);
        const int zero = _mm_movemask_epi8(_mm_cmpeq_epi32(s, _mm_setzero_si128()));
        if (zero == 0xFFFF) continue;
        __m128i* dp = reinterpret_cast<__m128i*>(d + 4 * i);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(_mm_and_si128(s, opaque), opaque)) == 0xFFFF) {
            _mm_storeu_si128(dp, s);
            continue;
        }
        const __m128i dv = _mm_loadu_si128(dp);
        __m128i r;
        if constexpr (kSsse3) {
            r = Over4Ssse3(s, dv);
        } else {
            r = Over4Sse2(s, dv);
        }
        _mm_storeu_si128(dp, r);
    }
    for (; i < n; i++) {
        __m128i s = _mm_cvtsi32_si128(static_cast<int>(line[i]));
        if (kFade) s = Fade4(s, keep);
        uint32_t dv;
        memcpy(&dv, d + 4 * i, 4);
        const uint32_t r = static_cast<uint32_t>(_mm_cvtsi128_si32(Over4Sse2(s, _mm_cvtsi32_si128(static_cast<int>(dv)))));
        memcpy(d + 4 * i, &r, 4);
    }
}

void Over32Sse2(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    OverRowSse<false, false>(st, d, line, n);
}
SSSE3 void Over32Ssse3(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    OverRowSse<false, true>(st, d, line, n);
}
void Fade32Sse2(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    OverRowSse<true, false>(st, d, line, n);
}
SSSE3 void Fade32Ssse3(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    OverRowSse<true, true>(st, d, line, n);
}

// AVX2: the same lanes, sixteen at a time; unpack and pack stay within each
// 128-bit half, so pixel order is kept.
AVX2 inline __m256i OverHalf8(__m256i s, __m256i d, __m256i k) {
    const __m256i alpha = _mm256_set_epi16(0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0, 0xFF, 0, 0, 0);
    const __m256i y = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_xor_si256(d, alpha), k), 8);
    return _mm256_add_epi16(_mm256_andnot_si256(alpha, s), y);
}

AVX2 inline __m256i Over8Avx2(__m256i s, __m256i d) {
    const __m256i z = _mm256_setzero_si256();
    const __m256i pickLo = _mm256_set_epi8(-1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3, -1, 3,
                                           -1, 7, -1, 7, -1, 7, -1, 7, -1, 3, -1, 3, -1, 3, -1, 3);
    const __m256i pickHi = _mm256_set_epi8(-1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11, -1, 11, -1, 11,
                                           -1, 15, -1, 15, -1, 15, -1, 15, -1, 11, -1, 11, -1, 11, -1, 11);
    const __m256i k256 = _mm256_set1_epi16(256);
    const __m256i klo = _mm256_sub_epi16(k256, _mm256_shuffle_epi8(s, pickLo));
    const __m256i khi = _mm256_sub_epi16(k256, _mm256_shuffle_epi8(s, pickHi));
    const __m256i lo = OverHalf8(_mm256_unpacklo_epi8(s, z), _mm256_unpacklo_epi8(d, z), klo);
    const __m256i hi = OverHalf8(_mm256_unpackhi_epi8(s, z), _mm256_unpackhi_epi8(d, z), khi);
    return _mm256_xor_si256(_mm256_packus_epi16(lo, hi), _mm256_set1_epi32(static_cast<int>(0xFF000000u)));
}

AVX2 inline __m256i Fade8(__m256i s, __m256i keep) {
    const __m256i z = _mm256_setzero_si256();
    return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(s, z), keep), 8),
                               _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(s, z), keep), 8));
}

// Blocks whose alpha bytes are all 255 are stored as they are, clear ones
// skipped; a last part of fewer than eight pixels goes through masked loads
// and stores, which touch only its own words.
template <bool kFade>
AVX2 inline void OverRowAvx2(UvoKernelState* st, uint8_t* d, const uint32_t* line, int32_t n) {
    const __m256i keep = _mm256_set1_epi16(static_cast<short>(256 - st->transparency));
    const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256i s = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + i));
        if (kFade) s = Fade8(s, keep);
        __m256i* dp = reinterpret_cast<__m256i*>(d + 4 * i);
        if (_mm256_testc_si256(s, opaque)) {
            _mm256_storeu_si256(dp, s);
            continue;
        }
        if (_mm256_testz_si256(s, s)) continue;
        _mm256_storeu_si256(dp, Over8Avx2(s, _mm256_loadu_si256(dp)));
    }
    if (i < n) {
        const __m256i mask = _mm256_cmpgt_epi32(_mm256_set1_epi32(n - i), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
        int* dp = reinterpret_cast<int*>(d + 4 * i);
        __m256i s = _mm256_maskload_epi32(reinterpret_cast<const int*>(line + i), mask);
        if (kFade) s = Fade8(s, keep);
        if (_mm256_testz_si256(s, s)) return;
        _mm256_maskstore_epi32(dp, mask, Over8Avx2(s, _mm256_maskload_epi32(dp, mask)));
    }
}

AVX2 void Over32Avx2(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    OverRowAvx2<false>(st, d, line, n);
}
AVX2 void Fade32Avx2(UvoKernelState* st, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    OverRowAvx2<true>(st, d, line, n);
}

// Copies: 16-byte non-temporal stores for runs of 128 pixels or more once the
// destination is aligned; the OR forces alpha (zero for a plain copy).
template <bool kForce>
inline void CopyRowSse2(uint8_t* d, const uint8_t* s, int32_t n) {
    const uint32_t orValue = kForce ? 0xFF000000u : 0;
    const __m128i force = _mm_set1_epi32(static_cast<int>(orValue));
    int32_t i = 0;
    if (n >= 128) {
        for (; i < n && (reinterpret_cast<uintptr_t>(d + 4 * i) & 15); i++) {
            uint32_t v;
            memcpy(&v, s + 4 * i, 4);
            v |= orValue;
            memcpy(d + 4 * i, &v, 4);
        }
        for (; i + 4 <= n; i += 4)
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                             _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), force));
    } else {
        for (; i + 4 <= n; i += 4)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 4 * i),
                             _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), force));
    }
    for (; i < n; i++) {
        uint32_t v;
        memcpy(&v, s + 4 * i, 4);
        v |= orValue;
        memcpy(d + 4 * i, &v, 4);
    }
}

void Copy32Sse2(UvoKernelState*, uint8_t* d, uint32_t*, const uint32_t* line, int32_t n) {
    CopyRowSse2<false>(d, reinterpret_cast<const uint8_t*>(line), n);
}
void Copy32ForceAlphaSse2(UvoKernelState*, uint8_t* d, const uint8_t* s, int32_t n) {
    CopyRowSse2<true>(d, s, n);
}
// Stores start on a 32-byte boundary where the first four pixels bring the
// destination to one, and run two blocks a step.
AVX2 void Copy32ForceAlphaAvx2(UvoKernelState*, uint8_t* d, const uint8_t* s, int32_t n) {
    const __m256i force = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    int32_t i = 0;
    if (n >= 16 && (reinterpret_cast<uintptr_t>(d) & 31) == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d),
                         _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), _mm256_castsi256_si128(force)));
        i = 4;
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i + 32));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_or_si256(a, force));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i + 32), _mm256_or_si256(b, force));
    }
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i),
                            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)), force));
    CopyRowSse2<true>(d + 4 * i, s + 4 * i, n - i);
}

// Combine operation 0 without a depth test: saturated colour sums.
void Add32Sse2(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line, int32_t n) {
    if (depth) return uvok::Add32(st, d, depth, line, n);
    const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        __m128i* dp = reinterpret_cast<__m128i*>(d + 4 * i);
        const __m128i s = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(line + i)), colour);
        _mm_storeu_si128(dp, _mm_adds_epu8(_mm_loadu_si128(dp), s));
    }
    if (i < n) uvok::Add32(st, d + 4 * i, nullptr, line + i, n - i);
}
// Blocks whose colours are all black leave the destination as it is and
// are skipped.
AVX2 void Add32Avx2(UvoKernelState* st, uint8_t* d, uint32_t* depth, const uint32_t* line, int32_t n) {
    if (depth) return uvok::Add32(st, d, depth, line, n);
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    int32_t i = 0;
    if (n >= 16 && (reinterpret_cast<uintptr_t>(d) & 31) == 16) {
        // Four pixels bring the destination to a 32-byte boundary.
        Add32Sse2(st, d, nullptr, line, 4);
        i = 4;
    }
    for (; i + 16 <= n; i += 16) {
        const __m256i s0 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + i)), colour);
        const __m256i s1 = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + i + 8)), colour);
        const __m256i any = _mm256_or_si256(s0, s1);
        if (_mm256_testz_si256(any, any)) continue;
        __m256i* dp = reinterpret_cast<__m256i*>(d + 4 * i);
        _mm256_storeu_si256(dp, _mm256_adds_epu8(_mm256_loadu_si256(dp), s0));
        _mm256_storeu_si256(dp + 1, _mm256_adds_epu8(_mm256_loadu_si256(dp + 1), s1));
    }
    for (; i + 8 <= n; i += 8) {
        __m256i* dp = reinterpret_cast<__m256i*>(d + 4 * i);
        const __m256i s = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(line + i)), colour);
        if (_mm256_testz_si256(s, s)) continue;
        _mm256_storeu_si256(dp, _mm256_adds_epu8(_mm256_loadu_si256(dp), s));
    }
    if (i < n) Add32Sse2(st, d + 4 * i, nullptr, line + i, n - i);
}

// Fills: non-temporal blocks over the whole padded row.
void FillBlocksSse2(uint8_t* row, uint32_t value, int32_t blocks) {
    const __m128i v = _mm_set1_epi32(static_cast<int>(value));
    for (int32_t i = 0; i < blocks; i++) _mm_stream_si128(reinterpret_cast<__m128i*>(row + 16 * i), v);
}
// Rows that fit in the caches are faster with ordinary stores; the bytes
// are those of the non-temporal form.
AVX2 void FillBlocksAvx2(uint8_t* row, uint32_t value, int32_t blocks) {
    int32_t i = 0;
    if (blocks && (reinterpret_cast<uintptr_t>(row) & 31)) {
        _mm_store_si128(reinterpret_cast<__m128i*>(row), _mm_set1_epi32(static_cast<int>(value)));
        i = 1;
    }
    const __m256i v = _mm256_set1_epi32(static_cast<int>(value));
    for (; i + 2 <= blocks; i += 2) _mm256_store_si256(reinterpret_cast<__m256i*>(row + 16 * i), v);
    if (i < blocks) _mm_store_si128(reinterpret_cast<__m128i*>(row + 16 * i), _mm_set1_epi32(static_cast<int>(value)));
}

// 8 -> 32 expansion through the prepared table, eight gathered at a time.
AVX2 void Expand8To32Avx2(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    const int* table = reinterpret_cast<const int*>(st->table);
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * i), _mm256_i32gather_epi32(table, idx, 4));
    }
    if (i < n) uvok::Expand8To32(st, d + 4 * i, s + i, n - i);
}

// 8 -> 32 blend: colour bytes entry + ((d * t) >> 8), the destination's alpha
// kept, the key index skipped.
inline __m128i BlendLanes(__m128i e, __m128i d, __m128i t) {
    const __m128i z = _mm_setzero_si128();
    const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, z), t), 8);
    const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, z), t), 8);
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    const __m128i sum = _mm_add_epi8(_mm_andnot_si128(alpha, e), _mm_packus_epi16(lo, hi));
    return _mm_or_si128(_mm_andnot_si128(alpha, sum), _mm_and_si128(alpha, d));
}

void Blend8To32Sse2(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    const __m128i t = _mm_set1_epi16(static_cast<short>(st->transparency));
    const __m128i key = _mm_set1_epi32(st->hasKey ? static_cast<int>(st->keyIndex) : -1);
    int32_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const __m128i idx = _mm_set_epi32(s[i + 3], s[i + 2], s[i + 1], s[i]);
        const __m128i e = _mm_set_epi32(static_cast<int>(st->table[s[i + 3]]), static_cast<int>(st->table[s[i + 2]]),
                                        static_cast<int>(st->table[s[i + 1]]), static_cast<int>(st->table[s[i]]));
        __m128i* dp = reinterpret_cast<__m128i*>(d + 4 * i);
        const __m128i dv = _mm_loadu_si128(dp);
        const __m128i skip = _mm_cmpeq_epi32(idx, key);
        const __m128i r = BlendLanes(e, dv, t);
        _mm_storeu_si128(dp, _mm_or_si128(_mm_and_si128(skip, dv), _mm_andnot_si128(skip, r)));
    }
    if (i < n) uvok::Blend8To32(st, d + 4 * i, s + i, n - i);
}

AVX2 void Blend8To32Avx2(UvoKernelState* st, uint8_t* d, const uint8_t* s, int32_t n) {
    const int* table = reinterpret_cast<const int*>(st->table);
    const __m256i t = _mm256_set1_epi16(static_cast<short>(st->transparency));
    const __m256i key = _mm256_set1_epi32(st->hasKey ? static_cast<int>(st->keyIndex) : -1);
    const __m256i alpha = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    const __m256i z = _mm256_setzero_si256();
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i idx = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(s + i)));
        const __m256i e = _mm256_i32gather_epi32(table, idx, 4);
        __m256i* dp = reinterpret_cast<__m256i*>(d + 4 * i);
        const __m256i dv = _mm256_loadu_si256(dp);
        const __m256i lo = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpacklo_epi8(dv, z), t), 8);
        const __m256i hi = _mm256_srli_epi16(_mm256_mullo_epi16(_mm256_unpackhi_epi8(dv, z), t), 8);
        const __m256i sum = _mm256_add_epi8(_mm256_andnot_si256(alpha, e), _mm256_packus_epi16(lo, hi));
        const __m256i r = _mm256_or_si256(_mm256_andnot_si256(alpha, sum), _mm256_and_si256(alpha, dv));
        const __m256i skip = _mm256_cmpeq_epi32(idx, key);
        _mm256_storeu_si256(dp, _mm256_blendv_epi8(r, dv, skip));
    }
    if (i < n) Blend8To32Sse2(st, d + 4 * i, s + i, n - i);
}

// Transformed fetches of 32-bit sources: the addresses are worked out per
// pixel as in the portable form, the arithmetic runs in lanes.
inline int32_t ClampTo(int32_t v, int32_t hi) { return v < 0 ? 0 : (v > hi ? hi : v); }

AVX2 void Walk32Avx2(UvoKernelState* st, uint32_t* line, const uint8_t* src, int32_t n) {
    // A row that stays on one source row (no rotation) gathers eight columns
    // at once; anything else takes the portable walk.
    if (st->dvdx != 0 || n < 8) return uvok::Walk32(st, line, src, n);
    const int* row = reinterpret_cast<const int*>(st->rows[ClampTo(st->v >> 16, st->maxY)]);
    const __m256i force = _mm256_set1_epi32(static_cast<int>(st->alphaForce));
    const __m256i maxX = _mm256_set1_epi32(st->maxX);
    const __m256i step = _mm256_set1_epi32(static_cast<int>(static_cast<uint32_t>(st->dudx) * 8));
    __m256i u = _mm256_add_epi32(_mm256_set1_epi32(st->u),
                                 _mm256_mullo_epi32(_mm256_set1_epi32(st->dudx), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256i x = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(u, 16), _mm256_setzero_si256()), maxX);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), _mm256_or_si256(_mm256_i32gather_epi32(row, x, 4), force));
        u = _mm256_add_epi32(u, step);
    }
    st->u = static_cast<int32_t>(static_cast<uint32_t>(st->u) + static_cast<uint32_t>(st->dudx) * static_cast<uint32_t>(i));
    if (i < n) uvok::Walk32(st, line + i, src, n - i);
}

inline __m128i Lerp(__m128i a, __m128i b, __m128i f) {
    // a + floor((b - a) * f / 32768), exact on 16-bit lanes: mulhi gives
    // floor(x * y / 65536) and the difference is doubled.
    return _mm_add_epi16(a, _mm_mulhi_epi16(_mm_slli_epi16(_mm_sub_epi16(b, a), 1), f));
}

// The two columns of a pixel's neighbourhood on one row, as 64 bits.
inline __m128i Columns(const uint8_t* row, int32_t xs, int32_t maxX) {
    if (xs >= 0 && xs < maxX) return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * xs));
    const int32_t x0 = ClampTo(xs, maxX), x1 = ClampTo(xs + 1, maxX);
    uint32_t a, b;
    memcpy(&a, row + 4 * x0, 4);
    memcpy(&b, row + 4 * x1, 4);
    return _mm_set_epi32(0, 0, static_cast<int>(b), static_cast<int>(a));
}

void Walk32BilinearSse2(UvoKernelState* st, uint32_t* line, const uint8_t*, int32_t n) {
    uint32_t u = static_cast<uint32_t>(st->u), v = static_cast<uint32_t>(st->v);
    const uint32_t du = static_cast<uint32_t>(st->dudx), dv = static_cast<uint32_t>(st->dvdx);
    const __m128i z = _mm_setzero_si128();
    const __m128i force = _mm_set1_epi32(static_cast<int>(st->alphaForce));
    int32_t i = 0;
    for (; i + 2 <= n; i += 2) {
        const uint32_t ub = u + du, vb = v + dv;
        const int32_t ya = static_cast<int32_t>(v) >> 16, yb = static_cast<int32_t>(vb) >> 16;
        const int32_t xa = static_cast<int32_t>(u) >> 16, xb = static_cast<int32_t>(ub) >> 16;
        const __m128i q0a = Columns(st->rows[ClampTo(ya, st->maxY)], xa, st->maxX);
        const __m128i q1a = Columns(st->rows[ClampTo(ya + 1, st->maxY)], xa, st->maxX);
        const __m128i q0b = Columns(st->rows[ClampTo(yb, st->maxY)], xb, st->maxX);
        const __m128i q1b = Columns(st->rows[ClampTo(yb + 1, st->maxY)], xb, st->maxX);
        const __m128i t = _mm_unpacklo_epi32(q0a, q0b);  // p00a p00b p10a p10b
        const __m128i w = _mm_unpacklo_epi32(q1a, q1b);  // p01a p01b p11a p11b
        const __m128i left = _mm_unpacklo_epi64(t, w), right = _mm_unpackhi_epi64(t, w);
        const __m128i fu = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>((u & 0xFFFF) >> 1)),
                                              _mm_set1_epi16(static_cast<short>((ub & 0xFFFF) >> 1)));
        const __m128i fv = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>((v & 0xFFFF) >> 1)),
                                              _mm_set1_epi16(static_cast<short>((vb & 0xFFFF) >> 1)));
        // Columns first on both rows, then between the rows.
        const __m128i top = Lerp(_mm_unpacklo_epi8(left, z), _mm_unpacklo_epi8(right, z), fu);
        const __m128i bottom = Lerp(_mm_unpackhi_epi8(left, z), _mm_unpackhi_epi8(right, z), fu);
        const __m128i r = Lerp(top, bottom, fv);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + i), _mm_or_si128(_mm_packus_epi16(r, z), force));
        u += 2 * du;
        v += 2 * dv;
    }
    st->u = static_cast<int32_t>(u);
    st->v = static_cast<int32_t>(v);
    if (i < n) uvok::Walk32Bilinear(st, line + i, nullptr, n - i);
}

AVX2 inline __m256i Lerp8(__m256i a, __m256i b, __m256i f) {
    return _mm256_add_epi16(a, _mm256_mulhi_epi16(_mm256_slli_epi16(_mm256_sub_epi16(b, a), 1), f));
}

// Pixels k and k + 1 of a row as 64 bits, the lower one first.
inline __m128i Pair64(const uint8_t* row, int32_t x) {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(row + 4 * x));
}
// The pairs at columns x0 and x1 side by side.
inline __m128i TwoPairs(const uint8_t* row, int32_t x0, int32_t x1) {
    return _mm_castpd_si128(
        _mm_loadh_pd(_mm_castsi128_pd(Pair64(row, x0)), reinterpret_cast<const double*>(row + 4 * x1)));
}

AVX2 inline __m256i FourPairs(const uint8_t* row, const int32_t* x) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(TwoPairs(row, x[0], x[1])), TwoPairs(row, x[2], x[3]), 1);
}

// Words 0 2 (0x88) or 1 3 (0xDD) of each half of lo, then of hi.
template <int kSelect>
AVX2 inline __m256i EvenWords(__m256i lo, __m256i hi) {
    return _mm256_castps_si256(_mm256_shuffle_ps(_mm256_castsi256_ps(lo), _mm256_castsi256_ps(hi), kSelect));
}

// The bilinear arithmetic of eight pixels given their four neighbours (a b
// on the upper row, e f on the lower) and fu in both 16-bit halves of each
// pixel's word: columns first on both rows, then between the rows, on two
// sets of 16-bit lanes (blue and red, green and alpha).
AVX2 inline __m256i Bilinear8(__m256i a, __m256i b, __m256i e, __m256i f, __m256i fu, __m256i fv) {
    const __m256i lowBytes = _mm256_set1_epi16(0xFF);
    const __m256i even = Lerp8(Lerp8(_mm256_and_si256(a, lowBytes), _mm256_and_si256(b, lowBytes), fu),
                               Lerp8(_mm256_and_si256(e, lowBytes), _mm256_and_si256(f, lowBytes), fu), fv);
    const __m256i odd = Lerp8(Lerp8(_mm256_srli_epi16(a, 8), _mm256_srli_epi16(b, 8), fu),
                              Lerp8(_mm256_srli_epi16(e, 8), _mm256_srli_epi16(f, 8), fu), fv);
    return _mm256_or_si256(even, _mm256_slli_epi16(odd, 8));
}

// The pixels of two loaded runs of eight (lo: 0-7, hi: 8-15) at the
// indices, which lie in 0..15.
AVX2 inline __m256i Pick16(__m256i lo, __m256i hi, __m256i index) {
    const __m256i high = _mm256_cmpgt_epi32(index, _mm256_set1_epi32(7));
    return _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(lo, index), _mm256_permutevar8x32_epi32(hi, index), high);
}

// Up to eight pixels of an unrotated span from u on, between rows r0 and
// r1: eight whose columns all lie inside the row load each pixel's pair on
// its own, others take the two-pixel form. Kept out of line, so that the
// loop over loaded runs below keeps its values in registers.
AVX2 __attribute__((noinline)) void BilinearPairs(UvoKernelState* st, uint32_t* line, uint32_t u, int32_t count,
                                                  const uint8_t* r0, const uint8_t* r1) {
    const uint32_t du = static_cast<uint32_t>(st->dudx);
    const __m256i uv = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                                        _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(du)),
                                                           _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    const __m256i xs = _mm256_srai_epi32(uv, 16);
    const __m256i out = _mm256_or_si256(_mm256_cmpgt_epi32(_mm256_setzero_si256(), xs),
                                        _mm256_cmpgt_epi32(xs, _mm256_set1_epi32(st->maxX - 1)));
    if (count < 8 || !_mm256_testz_si256(out, out)) {
        st->u = static_cast<int32_t>(u);
        Walk32BilinearSse2(st, line, nullptr, count);
        return;
    }
    // The columns in scalar registers: cheaper than taking them out of the
    // vector (the empty asm keeps the compiler from vectorising).
    int32_t x[8];
    uint32_t uk = u;
    for (int k = 0; k < 8; k++) {
        x[k] = static_cast<int32_t>(uk) >> 16;
        uk += du;
        asm("" : "+r"(uk));
    }
    // Pairs 0 1 | 2 3 and 4 5 | 6 7, then the left and right columns; the
    // lanes hold the pixels in the order 0 1 4 5 | 2 3 6 7 until the end,
    // and this index list goes both ways.
    const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7);
    const __m256i t03 = FourPairs(r0, x), t47 = FourPairs(r0, x + 4);
    const __m256i b03 = FourPairs(r1, x), b47 = FourPairs(r1, x + 4);
    const __m256i a = EvenWords<0x88>(t03, t47), b = EvenWords<0xDD>(t03, t47);
    const __m256i e = EvenWords<0x88>(b03, b47), f = EvenWords<0xDD>(b03, b47);
    __m256i fu = _mm256_permutevar8x32_epi32(_mm256_srli_epi32(_mm256_and_si256(uv, _mm256_set1_epi32(0xFFFF)), 1), order);
    fu = _mm256_or_si256(fu, _mm256_slli_epi32(fu, 16));
    const __m256i fv = _mm256_set1_epi16(static_cast<short>((static_cast<uint32_t>(st->v) & 0xFFFF) >> 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line),
                        _mm256_or_si256(_mm256_permutevar8x32_epi32(Bilinear8(a, b, e, f, fu, fv), order),
                                        _mm256_set1_epi32(static_cast<int>(st->alphaForce))));
}

// Eight pixels at a time along a span that stays between the same two
// source rows (no rotation). Where the eight pixels' clamped columns lie
// within sixteen source pixels of the row, the neighbours are picked out of
// whole loaded runs; the others go through BilinearPairs. Rotated spans take
// the two-pixel form.
AVX2 void Walk32BilinearAvx2(UvoKernelState* st, uint32_t* line, const uint8_t* src, int32_t n) {
    if (st->dvdx != 0 || n < 8) return Walk32BilinearSse2(st, line, src, n);
    const uint32_t v = static_cast<uint32_t>(st->v), du = static_cast<uint32_t>(st->dudx);
    const int32_t ys = static_cast<int32_t>(v) >> 16;
    const uint8_t* r0 = st->rows[ClampTo(ys, st->maxY)];
    const uint8_t* r1 = st->rows[ClampTo(ys + 1, st->maxY)];
    const __m256i fv = _mm256_set1_epi16(static_cast<short>((v & 0xFFFF) >> 1));
    const __m256i z = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i force = _mm256_set1_epi32(static_cast<int>(st->alphaForce));
    const __m256i low16 = _mm256_set1_epi32(0xFFFF);
    // Words above 15 (negative ones included), and above 7.
    const __m256i past15 = _mm256_set1_epi32(~15), past7 = _mm256_set1_epi32(~7);
    const __m256i maxX = _mm256_set1_epi32(st->maxX);
    const __m256i step = _mm256_set1_epi32(static_cast<int>(du * 8));
    const int32_t lastRun = st->maxX - 15;  // the last start of sixteen pixels
    uint32_t u = static_cast<uint32_t>(st->u);
    const uint32_t end = u + du * static_cast<uint32_t>(n);
    __m256i uv = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(u)),
                                  _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int>(du)),
                                                     _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7)));
    for (int32_t i = 0; i < n; i += 8, u += 8 * du, uv = _mm256_add_epi32(uv, step)) {
        if (lastRun >= 0) {
            // The clamped columns, counted from a run of sixteen inside the
            // row that starts at or before the first.
            const __m256i xs = _mm256_srai_epi32(uv, 16);
            const int32_t base = ClampTo(static_cast<int32_t>(u) >> 16, lastRun);
            const __m256i from = _mm256_set1_epi32(base);
            const __m256i left = _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(xs, z), maxX), from);
            const __m256i right =
                _mm256_sub_epi32(_mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(xs, one), z), maxX), from);
            if (_mm256_testz_si256(_mm256_or_si256(left, right), past15)) {
                const __m256i* p0 = reinterpret_cast<const __m256i*>(r0 + 4 * base);
                const __m256i* p1 = reinterpret_cast<const __m256i*>(r1 + 4 * base);
                const __m256i t0 = _mm256_loadu_si256(p0), b0 = _mm256_loadu_si256(p1);
                __m256i a, b, e, f;
                if (_mm256_testz_si256(right, past7)) {
                    // All within the first eight (enlarging).
                    a = _mm256_permutevar8x32_epi32(t0, left);
                    b = _mm256_permutevar8x32_epi32(t0, right);
                    e = _mm256_permutevar8x32_epi32(b0, left);
                    f = _mm256_permutevar8x32_epi32(b0, right);
                } else {
                    const __m256i t1 = _mm256_loadu_si256(p0 + 1), b1 = _mm256_loadu_si256(p1 + 1);
                    a = Pick16(t0, t1, left);
                    b = Pick16(t0, t1, right);
                    e = Pick16(b0, b1, left);
                    f = Pick16(b0, b1, right);
                }
                __m256i r = _mm256_or_si256(_mm256_or_si256(a, b), _mm256_or_si256(e, f));
                // Clear neighbours give clear pixels.
                if (!_mm256_testz_si256(r, r)) {
                    __m256i fu = _mm256_srli_epi32(_mm256_and_si256(uv, low16), 1);
                    fu = _mm256_or_si256(fu, _mm256_slli_epi32(fu, 16));
                    r = Bilinear8(a, b, e, f, fu, fv);
                }
                r = _mm256_or_si256(r, force);
                if (n - i >= 8) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i), r);
                } else {
                    // The last pixels of the span, from a whole block.
                    alignas(32) uint32_t last[8];
                    _mm256_store_si256(reinterpret_cast<__m256i*>(last), r);
                    memcpy(line + i, last, 4 * static_cast<size_t>(n - i));
                }
                continue;
            }
        }
        BilinearPairs(st, line + i, u, n - i < 8 ? n - i : 8, r0, r1);
    }
    st->u = static_cast<int32_t>(end);
}

// Untransformed 32-bit fetch: a copy that forces alpha where the source has
// none.
void Fetch32Sse2(UvoKernelState* st, uint32_t* line, const uint8_t* s, int32_t n) {
    const __m128i force = _mm_set1_epi32(static_cast<int>(st->alphaForce));
    int32_t i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i),
                        _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * i)), force));
    if (i < n) uvok::Fetch32(st, line + i, s + 4 * i, n - i);
}
AVX2 void Fetch32Avx2(UvoKernelState* st, uint32_t* line, const uint8_t* s, int32_t n) {
    const __m256i force = _mm256_set1_epi32(static_cast<int>(st->alphaForce));
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(line + i),
                            _mm256_or_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * i)), force));
    if (i < n) uvok::Fetch32(st, line + i, s + 4 * i, n - i);
}

#endif  // PEL_SIMD

template <class F>
UvoAnyKernel Any(F f) {
    return reinterpret_cast<UvoAnyKernel>(f);
}

const UvoFastPath* Table() {
#ifdef PEL_SIMD
    static const UvoFastPath table[] = {
        {"over32", kUvoCombine, Any(uvok::Over32), {nullptr, Any(Over32Sse2), Any(Over32Ssse3), Any(Over32Avx2)}},
        {"fade32", kUvoCombine, Any(uvok::Fade32), {nullptr, Any(Fade32Sse2), Any(Fade32Ssse3), Any(Fade32Avx2)}},
        {"copy32", kUvoCombine, Any(uvok::Copy32), {nullptr, Any(Copy32Sse2), nullptr, nullptr}},
        {"add32", kUvoCombine, Any(uvok::Add32), {nullptr, Any(Add32Sse2), nullptr, Any(Add32Avx2)}},
        {"copy32-force-alpha", kUvoRow, Any(uvok::Copy32ForceAlpha),
         {nullptr, Any(Copy32ForceAlphaSse2), nullptr, Any(Copy32ForceAlphaAvx2)}},
        {"expand8to32", kUvoRow, Any(uvok::Expand8To32), {nullptr, nullptr, nullptr, Any(Expand8To32Avx2)}},
        {"blend8to32", kUvoRow, Any(uvok::Blend8To32), {nullptr, Any(Blend8To32Sse2), nullptr, Any(Blend8To32Avx2)}},
        {"fetch32", kUvoFetch, Any(uvok::Fetch32), {nullptr, Any(Fetch32Sse2), nullptr, Any(Fetch32Avx2)}},
        {"walk32", kUvoFetch, Any(uvok::Walk32), {nullptr, nullptr, nullptr, Any(Walk32Avx2)}},
        {"walk32-bilinear", kUvoFetch, Any(uvok::Walk32Bilinear), {nullptr, Any(Walk32BilinearSse2), nullptr, Any(Walk32BilinearAvx2)}},
        {"fill-blocks", kUvoFill, Any(uvok::FillBlocks), {nullptr, Any(FillBlocksSse2), nullptr, Any(FillBlocksAvx2)}},
        {nullptr, kUvoFetch, nullptr, {}},
    };
#else
    static const UvoFastPath table[] = {{nullptr, kUvoFetch, nullptr, {}}};
#endif
    return table;
}

}  // namespace

uint32_t uvoDetectSimdLevel() {
    static const uint32_t level = [] {
        const plat::CpuFeatures f = plat::DetectCpuFeatures();
        if (f.avx2) return kUvoSimdAvx2;
        if (f.ssse3) return kUvoSimdSsse3;
        if (f.sse2) return kUvoSimdSse2;
        return kUvoSimdNone;
    }();
    return level;
}

uint32_t uvoSetSimdCap(uint32_t cap) {
    return __atomic_exchange_n(&g_cap, cap, __ATOMIC_RELAXED);
}

uint32_t uvoGetSimdLevel() {
    const uint32_t cap = __atomic_load_n(&g_cap, __ATOMIC_RELAXED);
    const uint32_t have = uvoDetectSimdLevel();
    return cap < have ? cap : have;
}

const UvoFastPath* uvoFastPaths() { return Table(); }

UvoAnyKernel uvoFastestKernel(UvoAnyKernel portable, uint32_t level) {
    for (const UvoFastPath* p = Table(); p->name; p++) {
        if (p->portable != portable) continue;
        for (uint32_t l = level > kUvoSimdAvx2 ? kUvoSimdAvx2 : level; l >= 1; l--)
            if (p->simd[l]) return p->simd[l];
        break;
    }
    return portable;
}
