// The TUK synthesis fast paths: the level choice, the SSE2 forms and the
// one-lane forms.
#include "media/audio/TUKKernels.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "base/ZykLibrary.h"
#include "media/audio/TUKTransforms.h"
#include "media/image/CosineTransforms.h"
#include "media/image/FloatKernels.h"
#include "platform/Cpu.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Gates the intrinsics below. Without it Detected() answers kPlain, so the AVX2 branches that
// stand outside these guards are not taken either and the one-lane loops do the whole count.
#define PEL_TUK_SSE2 1
#endif

namespace tuk_kernels {
// The AVX2 form of the inverse transform (TUKKernelsAvx2.cpp).
void InverseCosineInterleavedAvx2(float* y, const float* const* X, size_t stride,
                                  uint32_t channels, float* work, uint32_t degree);
// Whether that file was compiled for AVX2.
bool HasAvx2Form();
// The AVX2 forms of these, for counts that are whole multiples of 8 (the
// reciprocals) or 4.
void ReciprocalsAvx2(double* inverse, const float* v, size_t count);
void ScaleAvx2(float* x, const double* inverse, const int32_t* s, double base, size_t count);
void RotateAlternatingAvx2(float* a, float* b, float sine0, float cosine0, float sine1,
                           float cosine1, size_t count);
// Returns how many of the lowest groups it left undone, the count that AvxThenSse2 hands on to the
// SSE2 form.
uint32_t FirstStageAvx2(float* v, const float* sc, uint32_t groups);
void ScaleAndRotateAvx2(float* a, float* b, const double* inverse, const int32_t* sa,
                        const int32_t* sb, double base, float sine0, float cosine0, float sine1,
                        float cosine1, size_t count);
}  // namespace tuk_kernels

namespace {

#include "media/audio/kernels/TUKCosineRows.h"


// Upper bound on what Level() answers. It starts at the highest level, so detection decides until
// SetCap lowers it. Relaxed atomics are enough because no other data is published through it.
uint32_t g_cap = tuk_kernels::kAvx2;

// The CPU is probed once, on the first call, and the static keeps the answer; initialisation of a
// local static is thread-safe. AVX2 needs both the CPU feature and a kernel file built for it,
// otherwise its entry points must not be reached.
uint32_t Detected() {
    static const uint32_t level = [] {
#if defined(PEL_TUK_SSE2)
        const plat::CpuFeatures f = plat::DetectCpuFeatures();
        if (f.avx2 && tuk_kernels::HasAvx2Form()) return tuk_kernels::kAvx2;
        if (f.sse2) return tuk_kernels::kSse2;
#endif
        return tuk_kernels::kPlain;
    }();
    return level;
}

// Clamps after rounding, so 40000.0 gives 32767 where a bare narrowing cast would wrap to a
// negative sample.
int16_t ToInt16One(float v) {
    const int32_t r = RoundFloatToInt32(v);
    return static_cast<int16_t>(r < -32768 ? -32768 : r > 32767 ? 32767 : r);
}

#if defined(PEL_TUK_SSE2)
// The first stage of the inverse odd-index rotations: the eight odd entries
// of each 16, a group to a lane; every rotation rounds to floats as the
// plain form stores them.
uint32_t FirstStageSse2(float* v, const float* sc, uint32_t grp) {
    // Two groups to a chain, four independent chains a round.
    constexpr int kChains = 4;
    // Each round takes the highest eight remaining groups, 128 floats. With 20 groups it does 12
    // to 19, then 4 to 11, and returns 4; those lowest groups are left to the plain loop, as the
    // FirstStage contract asks.
    for (; grp >= 2 * kChains; grp -= 2 * kChains) {
        float* at = v + size_t{grp - 2 * kChains} * 16;
        // q keeps the loaded values until the write-back, which needs their even entries. d[u][i]
        // holds odd entry i of chain u's two groups, the lower group in the low lane.
        __m128 q[8 * kChains];
        __m128d d[kChains][8];
        for (int k = 0; k < 8 * kChains; k++) q[k] = _mm_loadu_ps(at + 4 * k);
        for (int u = 0; u < kChains; u++) {
            const __m128* r = q + 8 * u;
            // Odd entries of each group: 0-3 and 4-7.
            const __m128 e0 = _mm_shuffle_ps(r[0], r[1], _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 e1 = _mm_shuffle_ps(r[2], r[3], _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 f0 = _mm_shuffle_ps(r[4], r[5], _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 f1 = _mm_shuffle_ps(r[6], r[7], _MM_SHUFFLE(3, 1, 3, 1));
            // Interleaving the two groups puts the same odd entry of both side by side: l0 is
            // entry 0 of each, then entry 1 of each. Every half then widens to one register of
            // doubles.
            const __m128 l0 = _mm_unpacklo_ps(e0, f0), h0 = _mm_unpackhi_ps(e0, f0);
            const __m128 l1 = _mm_unpacklo_ps(e1, f1), h1 = _mm_unpackhi_ps(e1, f1);
            d[u][0] = _mm_cvtps_pd(l0);
            d[u][1] = _mm_cvtps_pd(_mm_movehl_ps(l0, l0));
            d[u][2] = _mm_cvtps_pd(h0);
            d[u][3] = _mm_cvtps_pd(_mm_movehl_ps(h0, h0));
            d[u][4] = _mm_cvtps_pd(l1);
            d[u][5] = _mm_cvtps_pd(_mm_movehl_ps(l1, l1));
            d[u][6] = _mm_cvtps_pd(h1);
            d[u][7] = _mm_cvtps_pd(_mm_movehl_ps(h1, h1));
        }
        __m128 out[kChains][8];
        // Runs downwards because neighbouring rotations share an entry: rotation i finishes entry
        // i + 1 and passes its new entry i to rotation i - 1. Ascending order would give a
        // different result. The chains do not depend on each other, so they advance in step.
        for (int i = 6; i >= 0; i--) {
            const __m128d s = _mm_set1_pd(sc[2 * i]), c = _mm_set1_pd(sc[2 * i + 1]);
            for (int u = 0; u < kChains; u++) {
                const __m128d a = d[u][i], b = d[u][i + 1];
                const __m128 na =
                    _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(a, c), _mm_mul_pd(b, s)));
                out[u][i + 1] =
                    _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(b, c), _mm_mul_pd(a, s)));
                // For i above 0 the next rotation overwrites this slot with the final value; the
                // store that lasts is the one at i = 0, where no further rotation touches entry 0.
                out[u][i] = na;
                // Goes back to double from the rounded float, not from the double result. Carrying
                // the extra precision on would make the next rotation differ in its last bits from
                // the plain loop, which rereads stored floats.
                d[u][i] = _mm_cvtps_pd(na);
            }
        }
        // Back to the odd places, the even entries kept.
        for (int u = 0; u < kChains; u++) {
            const __m128* o = out[u];
            // Undoes the pairing by group: p01 holds entry 0 of both groups, then entry 1 of both.
            // Picking the even lanes gives the lower group's odd entries and picking the odd lanes
            // the upper group's, so odd[0] and odd[1] belong to the first 16 values and odd[2] and
            // odd[3] to the next 16.
            const __m128 p01 = _mm_movelh_ps(o[0], o[1]), p23 = _mm_movelh_ps(o[2], o[3]);
            const __m128 p45 = _mm_movelh_ps(o[4], o[5]), p67 = _mm_movelh_ps(o[6], o[7]);
            const __m128 odd[4] = {_mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0)),
                                   _mm_shuffle_ps(p45, p67, _MM_SHUFFLE(2, 0, 2, 0)),
                                   _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1)),
                                   _mm_shuffle_ps(p45, p67, _MM_SHUFFLE(3, 1, 3, 1))};
            for (int k = 0; k < 4; k++) {
                const __m128* r = q + 8 * u + 2 * k;
                const __m128 even = _mm_shuffle_ps(r[0], r[1], _MM_SHUFFLE(2, 0, 2, 0));
                float* to = at + 32 * u + 8 * k;
                _mm_storeu_ps(to, _mm_unpacklo_ps(even, odd[k]));
                _mm_storeu_ps(to + 4, _mm_unpackhi_ps(even, odd[k]));
            }
        }
    }
    return grp;
}

// The AVX2 form for eight groups at a time, the SSE2 one for what is left.
uint32_t AvxThenSse2(float* v, const float* sc, uint32_t groups) {
    // The AVX2 call is the argument, so it runs first and takes groups from the top. The SSE2 form
    // continues downwards from the count it returns, and its own remainder goes back to the
    // caller.
    return FirstStageSse2(v, sc, tuk_kernels::FirstStageAvx2(v, sc, groups));
}
#endif

}  // namespace

namespace tuk_kernels {

// The lowest of three limits: the enabled processor type, the cap and the detected level. Type and
// cap are read on every call, so a change shows in the next answer but not in a level already
// obtained.
uint32_t Level() {
    const uint32_t type = zykGetEnabledProcessorType();
    // The vector form of the transform is the one the SSE bit selects.
    if (!(type & kZykProcessorSSE) || !(type & kZykProcessorSSE2)) return kPlain;
    const uint32_t cap = __atomic_load_n(&g_cap, __ATOMIC_RELAXED);
    const uint32_t have = Detected();
    return cap < have ? cap : have;
}

// Returns the previous cap so that a caller can put it back. A cap above what the CPU offers has
// no effect, since Level() takes the lower of the two.
uint32_t SetCap(uint32_t cap) {
    return __atomic_exchange_n(&g_cap, cap, __ATOMIC_RELAXED);
}

void InverseCosineInterleaved(float* y, const float* const* X, size_t stride, uint32_t channels,
                              float* work, uint32_t degree, uint32_t level) {
    // Arguments out of range leave y untouched. The transform shifts by degree - 2, and its SSE2
    // path gathers the channels in an array of two, so neither bound can be relaxed here alone.
    if (degree < 2 || degree > cosine_tables::kMaxDegree || channels < 1 || channels > 2) return;
#if defined(PEL_TUK_SSE2)
    // The level is the caller's number and may exceed what the machine has, so the AVX2 form is
    // also checked against Detected(). A refused request falls through to the SSE2 form.
    if (level >= kAvx2 && Detected() >= kAvx2) {
        InverseCosineInterleavedAvx2(y, X, stride, channels, work, degree);
        return;
    }
    if (level >= kSse2) {
        IdctInterleaved<Lane4>(y, X, stride, channels, work, degree);
        return;
    }
#endif
    (void)level;
    IdctInterleaved<Lane1>(y, X, stride, channels, work, degree);
}

// Writes sample i to d[i * stride] and leaves the places between alone, so a stride of 2 fills one
// channel of an interleaved pair.
void ToInt16(int16_t* d, size_t stride, const float* s, size_t count, uint32_t level) {
    size_t i = 0;
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        // Clamped first, in floats: the maximum gives the low bound for NaN,
        // and the bounds are whole, so rounding and clamping commute.
        const __m128 lo = _mm_set1_ps(-32768.0f), hi = _mm_set1_ps(32767.0f);
        for (; i + 8 <= count; i += 8) {
            const __m128 a = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(s + i), lo), hi);
            const __m128 b = _mm_min_ps(_mm_max_ps(_mm_loadu_ps(s + i + 4), lo), hi);
            // The earlier clamp matters for large values: converting 3e9 directly gives
            // 0x80000000, which the pack would saturate to -32768 instead of 32767.
            const __m128i w = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
            if (stride == 1) {
                _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), w);
            } else {
                alignas(16) int16_t t[8];
                _mm_store_si128(reinterpret_cast<__m128i*>(t), w);
                for (int k = 0; k < 8; k++) d[(i + k) * stride] = t[k];
            }
        }
    }
#endif
    (void)level;
    for (; i < count; i++) d[i * stride] = ToInt16One(s[i]);
}

// The widths hand over through i: at the AVX2 level a count of 15 is done as 8, then 4 by SSE2,
// then 3 singly. The shown loops divide in float and widen afterwards, so the double holds a
// float-rounded quotient; dividing in double would change the results.
void Reciprocals(double* inverse, const float* v, size_t count, uint32_t level) {
    size_t i = 0;
    if (level >= kAvx2 && Detected() >= kAvx2) {
        i = count & ~size_t{7};
        ReciprocalsAvx2(inverse, v, i);
    }
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        const __m128 one = _mm_set1_ps(1.0f);
        for (; i + 4 <= count; i += 4) {
            const __m128 r = _mm_div_ps(one, _mm_loadu_ps(v + i));
            _mm_storeu_pd(inverse + i, _mm_cvtps_pd(r));
            _mm_storeu_pd(inverse + i + 2, _mm_cvtps_pd(_mm_movehl_ps(r, r)));
        }
    }
#endif
    (void)level;
    for (; i < count; i++) inverse[i] = 1.0f / v[i];
}

// Computes inverse * s * base in double, multiplying in that order, and rounds to float once at
// the end. The SSE2 and plain loops share the order, which keeps their results equal; regrouping
// the factors could change the last bit.
void Scale(float* x, const double* inverse, const int32_t* s, double base, size_t count,
           uint32_t level) {
    size_t i = 0;
    if (level >= kAvx2 && Detected() >= kAvx2) {
        i = count & ~size_t{3};
        ScaleAvx2(x, inverse, s, base, i);
    }
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        const __m128d b = _mm_set1_pd(base);
        for (; i + 4 <= count; i += 4) {
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
            const __m128d lo = _mm_mul_pd(_mm_mul_pd(_mm_loadu_pd(inverse + i), _mm_cvtepi32_pd(q)), b);
            // The conversion reads the two low integers, so the byte shift by 8 first brings
            // integers 2 and 3 down.
            const __m128d hi = _mm_mul_pd(
                _mm_mul_pd(_mm_loadu_pd(inverse + i + 2), _mm_cvtepi32_pd(_mm_srli_si128(q, 8))), b);
            _mm_storeu_ps(x + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
        }
    }
#endif
    (void)level;
    for (; i < count; i++) x[i] = static_cast<float>(inverse[i] * s[i] * base);
}

// Rotates each pair (a[i], b[i]) in place, with sine0 and cosine0 at even i and sine1 and cosine1
// at odd i. With sine 0.6 and cosine 0.8 the pair (1, 0) becomes (0.8, 0.6).
void RotateAlternating(float* a, float* b, float sine0, float cosine0, float sine1,
                       float cosine1, size_t count, uint32_t level) {
    size_t i = 0;
    if (level >= kAvx2 && Detected() >= kAvx2) {
        i = count & ~size_t{3};
        RotateAlternatingAvx2(a, b, sine0, cosine0, sine1, cosine1, i);
    }
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        // _mm_set_pd takes the high lane first, so the low lane gets the angle for even i. This
        // holds because i enters the loop as a multiple of 4 and advances by 2.
        const __m128d sv = _mm_set_pd(sine1, sine0), cv = _mm_set_pd(cosine1, cosine0);
        for (; i + 2 <= count; i += 2) {
            const __m128d x = _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a + i))));
            const __m128d y = _mm_cvtps_pd(
                _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(b + i))));
            const __m128 na = _mm_cvtpd_ps(_mm_sub_pd(_mm_mul_pd(x, cv), _mm_mul_pd(y, sv)));
            const __m128 nb = _mm_cvtpd_ps(_mm_add_pd(_mm_mul_pd(x, sv), _mm_mul_pd(y, cv)));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(a + i), _mm_castps_si128(na));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(b + i), _mm_castps_si128(nb));
        }
    }
#endif
    (void)level;
    for (; i < count; i++) {
        const double s = i % 2 ? sine1 : sine0, c = i % 2 ? cosine1 : cosine0;
        const double x = a[i], y = b[i];
        a[i] = static_cast<float>(x * c - y * s);
        b[i] = static_cast<float>(x * s + y * c);
    }
}

// Scales both channels by the same reciprocals, then rotates them against each other. The vector
// part ends at a multiple of 4, so the tail starts at an even index and RotateAlternating, which
// counts from 0 again, still picks the right angle. For a count of 7, index 4 becomes its index 0.
void ScaleAndRotate(float* a, float* b, const double* inverse, const int32_t* sa,
                    const int32_t* sb, double base, float sine0, float cosine0, float sine1,
                    float cosine1, size_t count, uint32_t level) {
    size_t i = 0;
    if (level >= kAvx2 && Detected() >= kAvx2) {
        i = count & ~size_t{3};
        ScaleAndRotateAvx2(a, b, inverse, sa, sb, base, sine0, cosine0, sine1, cosine1, i);
    }
    // Without the AVX2 form i is 0 and these three calls do the whole count. Both scalings must
    // come before the rotation, which mixes a and b.
    Scale(a + i, inverse + i, sa + i, base, count - i, level);
    Scale(b + i, inverse + i, sb + i, base, count - i, level);
    RotateAlternating(a + i, b + i, sine0, cosine0, sine1, cosine1, count - i, level);
}

// Does HalfButterflyPairs on x and LappedMerge with p in one pass, then leaves the halved pairs in
// p, where the next call with the same p merges against them. With x = (6, 2) and p[0] = 10, even
// is 4 and odd is 2, so x becomes (12, 8) and p becomes (4, 2). The odd entries of p are not read.
void HalvedMerge(float* x, float* p, size_t n, uint32_t level) {
    size_t j = 0;
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        const __m128 half = _mm_set1_ps(0.5f);
        for (; j + 8 <= n; j += 8) {
            const __m128 x0 = _mm_loadu_ps(x + j), x1 = _mm_loadu_ps(x + j + 4);
            const __m128 a = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 b = _mm_shuffle_ps(x0, x1, _MM_SHUFFLE(3, 1, 3, 1));
            const __m128 even = _mm_mul_ps(_mm_add_ps(a, b), half);
            const __m128 odd = _mm_mul_ps(_mm_sub_ps(a, b), half);
            const __m128 pe = _mm_shuffle_ps(_mm_loadu_ps(p + j), _mm_loadu_ps(p + j + 4),
                                             _MM_SHUFFLE(2, 0, 2, 0));
            const __m128 y0 = _mm_add_ps(odd, pe), y1 = _mm_sub_ps(pe, odd);
            _mm_storeu_ps(x + j, _mm_unpacklo_ps(y0, y1));
            _mm_storeu_ps(x + j + 4, _mm_unpackhi_ps(y0, y1));
            _mm_storeu_ps(p + j, _mm_unpacklo_ps(even, odd));
            _mm_storeu_ps(p + j + 4, _mm_unpackhi_ps(even, odd));
        }
    }
#endif
    (void)level;
    for (; j + 1 < n; j += 2) {
        const float a = x[j], b = x[j + 1];
        const float even = (a + b) * 0.5f, odd = (a - b) * 0.5f;
        // Must be read before p[j] is overwritten below, since the merge uses the value left by
        // the earlier pass.
        const float pe = p[j];
        x[j] = odd + pe;
        x[j + 1] = pe - odd;
        p[j] = even;
        p[j + 1] = odd;
    }
}

// The level decides who is offered the first stage's groups; groups a vector form leaves over go
// to the plain loop. A null function sends all of them there.
void InverseOddRotations(float* v, const float* table, uint32_t degree, uint32_t level) {
#if defined(PEL_TUK_SSE2)
    if (level >= kAvx2 && Detected() >= kAvx2) {
        tuk_transforms::InverseOddRotationsWith(v, table, degree, &AvxThenSse2);
        return;
    }
    if (level >= kSse2) {
        tuk_transforms::InverseOddRotationsWith(v, table, degree, &FirstStageSse2);
        return;
    }
#endif
    (void)level;
    tuk_transforms::InverseOddRotationsWith(v, table, degree, nullptr);
}

// Joins separate planes of low and high bytes into signed 16-bit values. The high byte is stored
// inverted when the low byte's top bit is set, so small negative numbers have a zero high byte:
// low 0xFE with high 0x00 gives 0xFFFE, which is -2, while 200 is stored as low 0xC8 with high
// 0xFF.
void PlaneWords(int32_t* out, const uint8_t* high, const uint8_t* low, size_t count,
                uint32_t level) {
    size_t i = 0;
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        const __m128i zero = _mm_setzero_si128();
        for (; i + 16 <= count; i += 16) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + i));
            const __m128i h = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high + i)),
                                            _mm_cmpgt_epi8(zero, l));
            const __m128i w0 = _mm_unpacklo_epi8(l, h), w1 = _mm_unpackhi_epi8(l, h);
            __m128i* to = reinterpret_cast<__m128i*>(out + i);
            // Doubling each word and shifting right arithmetically by 16 extends its sign: 0xFFFE
            // becomes 0xFFFEFFFE and then -2.
            _mm_storeu_si128(to, _mm_srai_epi32(_mm_unpacklo_epi16(w0, w0), 16));
            _mm_storeu_si128(to + 1, _mm_srai_epi32(_mm_unpackhi_epi16(w0, w0), 16));
            _mm_storeu_si128(to + 2, _mm_srai_epi32(_mm_unpacklo_epi16(w1, w1), 16));
            _mm_storeu_si128(to + 3, _mm_srai_epi32(_mm_unpackhi_epi16(w1, w1), 16));
        }
    }
#endif
    (void)level;
    for (; i < count; i++) {
        const uint8_t h = high[i] ^ ((low[i] & 0x80) ? 0xFF : 0x00);
        out[i] = static_cast<int16_t>(static_cast<uint16_t>(low[i] | (h << 8)));
    }
}

// Decodes bytes as PlaneWords does, but the input runs column by column, four rows to a column,
// and the output row by row. With a row length of 8, input 14 is column 3, row 2 and goes to
// out[19]. Both planes and the output hold 4 * rowLength entries.
void PlaneWordsOfFourRows(int32_t* out, const uint8_t* high, const uint8_t* low,
                          uint32_t rowLength, uint32_t level) {
    uint32_t column = 0;
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        const __m128i zero = _mm_setzero_si128();
        for (; column + 4 <= rowLength; column += 4) {
            const size_t t = size_t{column} * 4;
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(low + t));
            const __m128i h = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(high + t)),
                                            _mm_cmpgt_epi8(zero, l));
            const __m128i w0 = _mm_unpacklo_epi8(l, h), w1 = _mm_unpackhi_epi8(l, h);
            // One column's four rows to a register, then turned to rows.
            __m128 c0 = _mm_castsi128_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w0, w0), 16));
            __m128 c1 = _mm_castsi128_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w0, w0), 16));
            __m128 c2 = _mm_castsi128_ps(_mm_srai_epi32(_mm_unpacklo_epi16(w1, w1), 16));
            __m128 c3 = _mm_castsi128_ps(_mm_srai_epi32(_mm_unpackhi_epi16(w1, w1), 16));
            // The registers are typed as floats just for the transpose, which moves the lanes
            // without arithmetic, so the integer bits survive.
            _MM_TRANSPOSE4_PS(c0, c1, c2, c3);
            const __m128 rows[4] = {c0, c1, c2, c3};
            for (uint32_t r = 0; r < 4; r++)
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{r} * rowLength + column),
                                 _mm_castps_si128(rows[r]));
        }
    }
#endif
    (void)level;
    for (; column < rowLength; column++)
        for (uint32_t r = 0; r < 4; r++) {
            const size_t t = size_t{column} * 4 + r;
            const uint8_t h = high[t] ^ ((low[t] & 0x80) ? 0xFF : 0x00);
            out[size_t{r} * rowLength + column] =
                static_cast<int16_t>(static_cast<uint16_t>(low[t] | (h << 8)));
        }
}

void WidenWords(int32_t* out, const int16_t* in, size_t count, uint32_t level) {
    size_t i = 0;
#if defined(PEL_TUK_SSE2)
    if (level >= kSse2) {
        for (; i + 8 <= count; i += 8) {
            const __m128i w = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i* to = reinterpret_cast<__m128i*>(out + i);
            _mm_storeu_si128(to, _mm_srai_epi32(_mm_unpacklo_epi16(w, w), 16));
            _mm_storeu_si128(to + 1, _mm_srai_epi32(_mm_unpackhi_epi16(w, w), 16));
        }
    }
#endif
    (void)level;
    for (; i < count; i++) out[i] = in[i];
}

// Builds a piecewise linear curve through the points (mid[k], r[k]): flat at r[0] before mid[0],
// 1.0 from mid[6] on. Between mid 10 and 20 with r going from 1 to 3, entry 15 is 5 * 2 / 10 + 1 =
// 2. The positions in mid are expected in ascending order.
void WeightCurve(float* v, const double r[7], const uint32_t mid[7], uint32_t n, uint32_t level) {
    uint32_t i = 0;
    for (; i < mid[0] && i < n; i++) v[i] = static_cast<float>(r[0]);
    for (int k = 1; k < 7; k++) {
        const double m0 = mid[k - 1], span = mid[k] - mid[k - 1];
        const double rise = r[k] - r[k - 1], floor = r[k - 1];
        // Cuts the segment at n, so short vectors stop partway along the curve. Two equal
        // neighbours in mid give an empty segment, and the division by their zero span is not
        // reached.
        const uint32_t end = mid[k] < n ? mid[k] : n;
#if defined(PEL_TUK_SSE2)
        if (level >= kSse2) {
            const __m128d m = _mm_set1_pd(m0), sp = _mm_set1_pd(span), ri = _mm_set1_pd(rise),
                          fl = _mm_set1_pd(floor);
            for (; i + 4 <= end; i += 4) {
                // Holds positions i and i + 1; the second pair adds 2. The operations follow the
                // order of the plain loop: subtract, multiply, divide, add.
                const __m128d at = _mm_set_pd(i + 1.0, i + 0.0);
                const __m128d lo = _mm_add_pd(
                    _mm_div_pd(_mm_mul_pd(_mm_sub_pd(at, m), ri), sp), fl);
                const __m128d hi = _mm_add_pd(
                    _mm_div_pd(_mm_mul_pd(_mm_sub_pd(_mm_add_pd(at, _mm_set1_pd(2.0)), m), ri), sp),
                    fl);
                _mm_storeu_ps(v + i, _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi)));
            }
        }
#endif
        for (; i < end; i++) v[i] = static_cast<float>((i - m0) * rise / span + floor);
    }
    (void)level;
    for (; i < n; i++) v[i] = 1.0f;
}

}  // namespace tuk_kernels
