// Block arithmetic of the lossy coding.
#include <cmath>
#include <cstring>
#include <type_traits>

#include "base/ZykLibrary.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define PEL_LOSSY_SSE2 1
#endif

#include "graphics/kernels/DrawKernels.h"
#include "media/image/CosineTransforms.h"
#include "media/image/FloatKernels.h"
#include "media/image/OZAVELossy.h"

namespace oza_lossy {

const uint8_t kZigZag[64] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
    41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
    30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63,
};

constexpr int16_t kInverseMatrix[8][8] = {
    {16385, 16069, 15137, 13623, 11585, 9103, 6271, 3197},
    {16385, 13623, 6271, -3196, -11585, -16069, -15137, -9102},
    {16385, 9103, -6270, -16069, -11585, 3197, 15137, 13623},
    {16385, 3197, -15137, -9102, 11585, 13623, -6270, -16069},
    {16385, -3196, -15137, 9103, 11585, -13623, -6270, 16069},
    {16385, -9102, -6270, 16069, -11585, -3196, 15137, -13623},
    {16385, -13623, 6271, 3197, -11585, 16069, -15137, 9103},
    {16385, -16069, 15137, -13623, 11585, -9102, 6271, -3196},
};

uint16_t WeightOf(uint8_t q, int8_t p) {
    const int32_t e = (p >> 1) + 3;
    const bool odd = (p & 1) != 0;
    const uint64_t t = q + 1u;
    uint64_t v;
    if (e >= 0) {
        // Held modulo 2^16: past 2^40 nothing of the weight is left, and
        // no shift reaches the operand's width.
        const uint64_t s = e > 40 ? 0 : t << e;
        v = s + (odd ? s >> 1 : 0);
    } else {
        const uint64_t s = t + (odd ? t >> 1 : 0);
        v = -e >= 32 ? 0 : s >> -e;
    }
    return static_cast<uint16_t>(v);
}

void BuildWeights(uint16_t w[64], const uint8_t q[64], int8_t p) {
    for (int i = 0; i < 64; i++) w[i] = WeightOf(q[i], p);
}

void Dequantise(int16_t block[64], const int8_t* s, uint32_t step, const uint16_t w[64]) {
    for (int i = 0; i < 64; i++) {
        const int32_t product = static_cast<int32_t>(s[i * step]) * static_cast<int32_t>(w[i]);
        block[kZigZag[i]] = Sat16(product >> 3);
    }
}

uint16_t ShiftedWeightOf(uint8_t q, int8_t p) {
    const int32_t e = p >> 1 > 0 ? p >> 1 : 0;
    uint64_t t = e > 40 ? 0 : (q + 1ull) << e;
    if (p & 1) t *= 3;
    return static_cast<uint16_t>(t);
}

void BuildShiftedWeights(uint16_t w[64], int32_t* shift, const uint8_t q[64], int8_t p) {
    *shift = ShiftOf(p);
    for (int i = 0; i < 64; i++) w[i] = ShiftedWeightOf(q[i], p);
}

void DequantiseShifted(int16_t block[64], const int8_t* s, uint32_t step, const uint16_t w[64],
                       int32_t shift) {
    for (int i = 0; i < 64; i++) {
        // The product is kept in 16 bits: saturated, where the processor's
        // multiply would keep only its low half (the same while it fits).
        const int16_t product = Sat16(static_cast<int64_t>(s[i * step]) * w[i]);
        block[kZigZag[i]] = static_cast<int16_t>(product >> shift);
    }
}

void DequantiseShifted(int16_t block[64], const int8_t* s, uint32_t step, const uint8_t q[64],
                       int8_t p) {
    uint16_t w[64];
    int32_t shift;
    BuildShiftedWeights(w, &shift, q, p);
    DequantiseShifted(block, s, step, w, shift);
}

namespace {

// A 32-bit sum of 16-bit products, wrapping as the processor's adds do.
inline int32_t Dot(const int16_t* m, uint32_t mStep, const int32_t* f, uint32_t fStep, uint32_t n) {
    uint32_t acc = 0;
    for (uint32_t k = 0; k < n; k++)
        acc += static_cast<uint32_t>(static_cast<int32_t>(m[k * mStep]) * f[k * fStep]);
    return static_cast<int32_t>(acc);
}

}  // namespace

void InverseTransformIntegerPortable(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                     bool reduced) {
    const uint32_t n = reduced ? 4 : 8;
    int32_t f[64], h[64];
    for (int i = 0; i < 64; i++) f[i] = block[i];
    for (uint32_t r = 0; r < 8; r++)
        for (uint32_t x = 0; x < 8; x++)
            h[r * 8 + x] =
                r < n ? Sat16(Dot(&kInverseMatrix[x][0], 1, &f[r * 8], 1, n) >> firstShift) : 0;
    for (uint32_t y = 0; y < 8; y++)
        for (uint32_t x = 0; x < 8; x++)
            block[y * 8 + x] = Sat16(Dot(&kInverseMatrix[y][0], 1, &h[x], 8, n) >> secondShift);
}

#if defined(PEL_LOSSY_SSE2)
namespace {

// M's columns in pairs: kPairs[p][h] holds (M[x][2p], M[x][2p + 1]) for
// x = 4h .. 4h + 3, ready for the multiply-add of 16-bit pairs.
struct Pairs {
    alignas(16) int16_t v[4][2][8];
    // (M[y][2p], M[y][2p + 1]) four times, for the second pass.
    alignas(16) int16_t m[8][4][8];
    Pairs() {
        for (int y = 0; y < 8; y++)
            for (int p = 0; p < 4; p++)
                for (int k = 0; k < 4; k++) {
                    m[y][p][2 * k] = kInverseMatrix[y][2 * p];
                    m[y][p][2 * k + 1] = kInverseMatrix[y][2 * p + 1];
                }
        for (int p = 0; p < 4; p++)
            for (int h = 0; h < 2; h++)
                for (int k = 0; k < 4; k++) {
                    v[p][h][2 * k] = kInverseMatrix[4 * h + k][2 * p];
                    v[p][h][2 * k + 1] = kInverseMatrix[4 * h + k][2 * p + 1];
                }
    }
};
const Pairs kPairs;

// The rows (1 to 8) and column pairs (1 to 4) that hold the nonzero
// coefficients the transform reads; false when there are none, the block
// being then all zero once rows past `limit` are cleared.
inline bool Extents(int16_t block[64], int limit, int* rows, int* columnPairs) {
    const __m128i zero = _mm_setzero_si128();
    __m128i any = zero;
    uint32_t rowMask = 0;
    for (int r = 0; r < limit; r++) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(v, zero)) != 0xFFFF) rowMask |= 1u << r;
        any = _mm_or_si128(any, v);
    }
    if (rowMask == 0) {
        for (int r = limit; r < 8; r++)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), zero);
        return false;
    }
    *rows = 32 - __builtin_clz(rowMask);
    const uint32_t lanes =
        ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi16(any, zero))) & 0xFFFFu;
    const int columns = (31 - __builtin_clz(lanes)) / 2 + 1;
    *columnPairs = (columns + 1) / 2 < limit / 2 ? (columns + 1) / 2 : limit / 2;
    return true;
}

// A block whose only coefficient is the first: every sum is that
// coefficient times M[k][0], the same for all k, so the output is flat.
// False for any other block.
inline bool FlatBlock(int16_t block[64], int rows, uint32_t firstShift, uint32_t secondShift) {
    if (rows != 1) return false;
    const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    // Lanes 1 to 7 zero.
    if ((_mm_movemask_epi8(_mm_cmpeq_epi16(row, _mm_setzero_si128())) & 0xFFFC) != 0xFFFC)
        return false;
    const int32_t m = kInverseMatrix[0][0];
    const int16_t h = Sat16((m * block[0]) >> firstShift);
    const __m128i v = _mm_set1_epi16(Sat16((m * h) >> secondShift));
    for (int r = 0; r < 8; r++) _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * r), v);
    return true;
}

// Row y of the second pass with AVX2 as 32-bit sums, shifted: the rows of
// H interleaved in pairs (`hv`), times M[y]'s pairs.
template <int kRowPairs>
__attribute__((target("avx2"), always_inline)) inline __m256i SecondPassRow(const __m256i hv[],
                                                                            int y, __m128i s2) {
    __m256i sum = _mm256_setzero_si256();
    for (int p = 0; p < kRowPairs; p++)
        sum = _mm256_add_epi32(
            sum, _mm256_madd_epi16(hv[p], _mm256_broadcastsi128_si256(_mm_load_si128(
                                              reinterpret_cast<const __m128i*>(kPairs.m[y][p])))));
    return _mm256_sra_epi32(sum, s2);
}

// The same two passes with AVX2: eight 32-bit sums a multiply-add, the
// loops unrolled for each count of column pairs and of row pairs.
template <int kColumnPairs, int kRowPairs>
__attribute__((target("avx2"))) void PassesAvx2(int16_t block[64], __m128i s1, __m128i s2,
                                                int rows) {
    __m128i h[2 * kRowPairs];
    #pragma GCC unroll 8
    for (int r = 0; r < 2 * kRowPairs; r++) {
        if (r >= rows) {
            h[r] = _mm_setzero_si128();
            continue;
        }
        const __m256i row = _mm256_broadcastsi128_si256(
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r)));
        const __m256i f4[4] = {_mm256_shuffle_epi32(row, 0x00), _mm256_shuffle_epi32(row, 0x55),
                               _mm256_shuffle_epi32(row, 0xAA), _mm256_shuffle_epi32(row, 0xFF)};
        __m256i sum = _mm256_setzero_si256();
        for (int p = 0; p < kColumnPairs; p++)
            sum = _mm256_add_epi32(
                sum, _mm256_madd_epi16(
                         f4[p], _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPairs.v[p]))));
        sum = _mm256_sra_epi32(sum, s1);
        h[r] = _mm_packs_epi32(_mm256_castsi256_si128(sum), _mm256_extracti128_si256(sum, 1));
    }
    __m256i hv[kRowPairs];
    for (int p = 0; p < kRowPairs; p++)
        hv[p] = _mm256_set_m128i(_mm_unpackhi_epi16(h[2 * p], h[2 * p + 1]),
                                 _mm_unpacklo_epi16(h[2 * p], h[2 * p + 1]));
    // Output rows y and y + 1 packed together: the pack interleaves their
    // halves, which the permute puts back in order.
    #pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(block + 8 * y),
            _mm256_permute4x64_epi64(_mm256_packs_epi32(SecondPassRow<kRowPairs>(hv, y, s2),
                                                        SecondPassRow<kRowPairs>(hv, y + 1, s2)),
                                     0xD8));
}

using PassesFunction = void (*)(int16_t*, __m128i, __m128i, int);
template <int kColumnPairs>
constexpr PassesFunction kPassesRow[4] = {PassesAvx2<kColumnPairs, 1>, PassesAvx2<kColumnPairs, 2>,
                                          PassesAvx2<kColumnPairs, 3>, PassesAvx2<kColumnPairs, 4>};
constexpr const PassesFunction* kPasses[4] = {kPassesRow<1>, kPassesRow<2>, kPassesRow<3>,
                                              kPassesRow<4>};

__attribute__((target("avx2"))) void TransformAvx2(int16_t block[64], uint32_t firstShift,
                                                   uint32_t secondShift, bool reduced) {
    int rows, columnPairs;
    // Rows and column pairs past the last nonzero coefficient add nothing.
    if (!Extents(block, reduced ? 4 : 8, &rows, &columnPairs) ||
        FlatBlock(block, rows, firstShift, secondShift))
        return;
    kPasses[columnPairs - 1][(rows + 1) / 2 - 1](
        block, _mm_cvtsi32_si128(static_cast<int>(firstShift)),
        _mm_cvtsi32_si128(static_cast<int>(secondShift)), rows);
}

// The same when the caller knows which rows and columns may hold nonzero
// coefficients: no scan of the block. Rows at or past the limit and column
// pairs past it are left out as the scan leaves them out; extents larger
// than the coefficients' add only zero terms.
__attribute__((target("avx2"))) void TransformAvx2Masked(int16_t block[64], uint32_t firstShift,
                                                         uint32_t secondShift, bool reduced,
                                                         uint32_t rowMask, uint32_t columnMask) {
    const int limit = reduced ? 4 : 8;
    const uint32_t inside = rowMask & ((1u << limit) - 1);
    if (inside == 0) {
        // Nothing the transform reads: the block becomes zero.
        if (rowMask != 0) {
            const __m256i zero = _mm256_setzero_si256();
            for (int k = 0; k < 4; k++)
                _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * k), zero);
        }
        return;
    }
    const int rows = 32 - __builtin_clz(inside);
    if (rows == 1 && columnMask == 1) {
        const int32_t m = kInverseMatrix[0][0];
        const int16_t h = Sat16((m * block[0]) >> firstShift);
        const __m256i v = _mm256_set1_epi16(Sat16((m * h) >> secondShift));
        for (int k = 0; k < 4; k++)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * k), v);
        return;
    }
    const int columns = 32 - __builtin_clz(columnMask | 1);
    const int columnPairs = (columns + 1) / 2 < limit / 2 ? (columns + 1) / 2 : limit / 2;
    kPasses[columnPairs - 1][(rows + 1) / 2 - 1](
        block, _mm_cvtsi32_si128(static_cast<int>(firstShift)),
        _mm_cvtsi32_si128(static_cast<int>(secondShift)), rows);
}

// The low transform with AVX2: the two rows of H straight from the two
// coefficient pairs, each broadcast to every lane of a multiply-add with M's
// first two columns; then the second pass of PassesAvx2 with one row pair.
__attribute__((target("avx2"))) void TransformAvx2Low(int16_t block[64], uint32_t firstShift,
                                                      uint32_t secondShift, int16_t f00,
                                                      int16_t f01, int16_t f10, int16_t f11) {
    const __m128i s1 = _mm_cvtsi32_si128(static_cast<int>(firstShift));
    const __m128i s2 = _mm_cvtsi32_si128(static_cast<int>(secondShift));
    const __m256i m = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kPairs.v[0]));
    auto pairOf = [](int16_t a, int16_t b) {
        return static_cast<int>(static_cast<uint16_t>(a) |
                                static_cast<uint32_t>(static_cast<uint16_t>(b)) << 16);
    };
    const __m256i h0 =
        _mm256_sra_epi32(_mm256_madd_epi16(_mm256_set1_epi32(pairOf(f00, f01)), m), s1);
    const __m256i h1 =
        _mm256_sra_epi32(_mm256_madd_epi16(_mm256_set1_epi32(pairOf(f10, f11)), m), s1);
    // Each half holds four columns of both rows, saturated; interleaved,
    // they are the pairs (h0[x], h1[x]) that the second pass takes.
    const __m256i rows = _mm256_packs_epi32(h0, h1);
    const __m256i hv[1] = {_mm256_unpacklo_epi16(rows, _mm256_srli_si256(rows, 8))};
    #pragma GCC unroll 4
    for (int y = 0; y < 8; y += 2)
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(block + 8 * y),
            _mm256_permute4x64_epi64(
                _mm256_packs_epi32(SecondPassRow<1>(hv, y, s2), SecondPassRow<1>(hv, y + 1, s2)),
                0xD8));
}

}  // namespace
#endif

void InverseTransformIntegerLow(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                int16_t f00, int16_t f01, int16_t f10, int16_t f11) {
    memset(block, 0, 64 * sizeof block[0]);
    block[0] = f00;
    block[1] = f01;
    block[8] = f10;
    block[9] = f11;
    InverseTransformIntegerMasked(block, firstShift, secondShift, false, 3, 3);
}

bool InverseTransformIntegerAvx2Low([[maybe_unused]] int16_t block[64],
                                    [[maybe_unused]] uint32_t firstShift,
                                    [[maybe_unused]] uint32_t secondShift,
                                    [[maybe_unused]] int16_t f00, [[maybe_unused]] int16_t f01,
                                    [[maybe_unused]] int16_t f10, [[maybe_unused]] int16_t f11) {
#if defined(PEL_LOSSY_SSE2)
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) {
        TransformAvx2Low(block, firstShift, secondShift, f00, f01, f10, f11);
        return true;
    }
#endif
    return false;
}

LowTransformFunction SelectLowTransform([[maybe_unused]] uint32_t processorType) {
#if defined(PEL_LOSSY_SSE2)
    if (Avx2FormsServe(processorType)) return TransformAvx2Low;
#endif
    return InverseTransformIntegerLow;
}

bool InverseTransformIntegerAvx2Masked([[maybe_unused]] int16_t block[64],
                                       [[maybe_unused]] uint32_t firstShift,
                                       [[maybe_unused]] uint32_t secondShift,
                                       [[maybe_unused]] bool reduced,
                                       [[maybe_unused]] uint32_t rowMask,
                                       [[maybe_unused]] uint32_t columnMask) {
#if defined(PEL_LOSSY_SSE2)
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) {
        TransformAvx2Masked(block, firstShift, secondShift, reduced, rowMask, columnMask);
        return true;
    }
#endif
    return false;
}

bool Avx2FormsServe([[maybe_unused]] uint32_t processorType) {
#if defined(PEL_LOSSY_SSE2)
    return (processorType & kZykProcessorSSE2) && uvoGetSimdLevel() >= kUvoSimdAvx2;
#else
    return false;
#endif
}

MaskedTransformFunction SelectMaskedTransform([[maybe_unused]] uint32_t processorType) {
#if defined(PEL_LOSSY_SSE2)
    if (Avx2FormsServe(processorType)) return TransformAvx2Masked;
#endif
    return InverseTransformIntegerMasked;
}

void InverseTransformIntegerMasked(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                   bool reduced, uint32_t rowMask, uint32_t columnMask) {
    if ((zykGetEnabledProcessorType() & kZykProcessorSSE2) &&
        InverseTransformIntegerAvx2Masked(block, firstShift, secondShift, reduced, rowMask,
                                          columnMask))
        return;
    InverseTransformInteger(block, firstShift, secondShift, reduced);
}

bool InverseTransformIntegerVector(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                   bool reduced) {
#if defined(PEL_LOSSY_SSE2)
    int rows, columnPairs;
    // Rows and column pairs past the last nonzero coefficient add nothing to
    // the sums: they are left out.
    if (!Extents(block, reduced ? 4 : 8, &rows, &columnPairs) ||
        FlatBlock(block, rows, firstShift, secondShift))
        return true;
    const __m128i zero = _mm_setzero_si128();
    const __m128i s1 = _mm_cvtsi32_si128(static_cast<int>(firstShift));
    const __m128i s2 = _mm_cvtsi32_si128(static_cast<int>(secondShift));
    // First pass: row r of H is the sum over column pairs of F's pair times
    // M's columns; the 32-bit sums wrap like the processor's.
    __m128i h[8];
    for (int r = 0; r < 8; r++) {
        if (r >= rows) {
            h[r] = zero;
            continue;
        }
        __m128i lo = zero, hi = zero;
        const __m128i row = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
        // Each pair of the row in every lane.
        const __m128i f4[4] = {_mm_shuffle_epi32(row, 0x00), _mm_shuffle_epi32(row, 0x55),
                               _mm_shuffle_epi32(row, 0xAA), _mm_shuffle_epi32(row, 0xFF)};
        for (int p = 0; p < columnPairs; p++) {
            const __m128i f = f4[p];
            lo = _mm_add_epi32(
                lo, _mm_madd_epi16(
                        f, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.v[p][0]))));
            hi = _mm_add_epi32(
                hi, _mm_madd_epi16(
                        f, _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.v[p][1]))));
        }
        h[r] = _mm_packs_epi32(_mm_sra_epi32(lo, s1), _mm_sra_epi32(hi, s1));
    }
    const int pairs = (rows + 1) / 2;
    // Second pass: rows of H interleaved in pairs, times M[y]'s pairs.
    __m128i lo[4], hi[4];
    for (int p = 0; p < pairs; p++) {
        lo[p] = _mm_unpacklo_epi16(h[2 * p], h[2 * p + 1]);
        hi[p] = _mm_unpackhi_epi16(h[2 * p], h[2 * p + 1]);
    }
    for (int y = 0; y < 8; y++) {
        __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
        for (int p = 0; p < pairs; p++) {
            const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kPairs.m[y][p]));
            a = _mm_add_epi32(a, _mm_madd_epi16(lo[p], m));
            b = _mm_add_epi32(b, _mm_madd_epi16(hi[p], m));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 8 * y),
                         _mm_packs_epi32(_mm_sra_epi32(a, s2), _mm_sra_epi32(b, s2)));
    }
    return true;
#else
    (void)block;
    (void)firstShift;
    (void)secondShift;
    (void)reduced;
    return false;
#endif
}

bool InverseTransformIntegerAvx2([[maybe_unused]] int16_t block[64],
                                 [[maybe_unused]] uint32_t firstShift,
                                 [[maybe_unused]] uint32_t secondShift,
                                 [[maybe_unused]] bool reduced) {
#if defined(PEL_LOSSY_SSE2)
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) {
        TransformAvx2(block, firstShift, secondShift, reduced);
        return true;
    }
#endif
    return false;
}

void InverseTransformInteger(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                             bool reduced) {
    if ((zykGetEnabledProcessorType() & kZykProcessorSSE2) &&
        InverseTransformIntegerAvx2(block, firstShift, secondShift, reduced))
        return;
    if ((zykGetEnabledProcessorType() & kZykProcessorSSE2) &&
        InverseTransformIntegerVector(block, firstShift, secondShift, reduced))
        return;
    InverseTransformIntegerPortable(block, firstShift, secondShift, reduced);
}

void InverseTransformFloat(int16_t block[64], bool lapped) {
    float in[64], columns[64], out[64], w[8];
    for (int i = 0; i < 64; i++) in[i] = block[i];
    // Down each column (vertical frequencies), then along each row.
    for (int c = 0; c < 8; c++) {
        float column[8];
        FastIDCT(column, in + c, 8, w, 3);
        for (int y = 0; y < 8; y++) columns[y * 8 + c] = column[y];
    }
    for (int y = 0; y < 8; y++) FastIDCT(out + 8 * y, columns + 8 * y, 1, w, 3);
    ScaleFloats(out, lapped ? 1.0f / 32 : 0.25f, 64);
    FloatToInt16(block, 1, out, 64);
}

#if defined(PEL_LOSSY_SSE2)
namespace {

// Two vectors of rows (2k and 2k + 1, then 2k + 2 and 2k + 3) as bytes
// biased to 0 .. 255, as below.
__attribute__((target("avx2"), always_inline)) inline __m256i BiasedRows(__m256i first,
                                                                         __m256i second) {
    return _mm256_xor_si256(_mm256_packs_epi16(first, second),
                            _mm256_set1_epi8(static_cast<char>(0x80)));
}

// Rows 2k and 2k + 1 of a block with rows 2k + 2 and 2k + 3 as bytes biased
// to 0 .. 255: the 64-bit quarters of the vector are rows 2k, 2k + 2,
// 2k + 1, 2k + 3.
__attribute__((target("avx2"))) inline __m256i BiasedRows(const int16_t* rows) {
    const __m256i* at = reinterpret_cast<const __m256i*>(rows);
    return BiasedRows(_mm256_loadu_si256(at), _mm256_loadu_si256(at + 1));
}

// Output rows `first`, first + 2, first + 4 and first + 6 from four rows
// held as BiasedRows holds them: each value followed by itself, or (when
// interpolating) by its average with the value before it in its row.
template <bool kInterpolate>
__attribute__((target("avx2"))) inline void RaisedRows(__m256i v, uint8_t* out, uint32_t stride) {
    // Each value's neighbour before it in its row, the first standing in
    // for its own.
    const __m256i before = _mm256_setr_epi8(0, 0, 1, 2, 3, 4, 5, 6, 8, 8, 9, 10, 11, 12, 13, 14, 0,
                                            0, 1, 2, 3, 4, 5, 6, 8, 8, 9, 10, 11, 12, 13, 14);
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i odd = kInterpolate ? _mm256_avg_epu8(_mm256_shuffle_epi8(v, before), v) : v;
    const __m256i lo = _mm256_xor_si256(_mm256_unpacklo_epi8(v, odd), bias);
    const __m256i hi = _mm256_xor_si256(_mm256_unpackhi_epi8(v, odd), bias);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * stride), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * stride), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 6 * stride), _mm256_extracti128_si256(hi, 1));
}

// A block raised with AVX2 from its sample rows as BiasedRows holds them,
// four a vector (top: rows 0, 2, 1, 3; bottom: 4, 6, 5, 7); the rows between
// samples (when interpolating, the averages of each sample row with the
// next, the last its own) are made four at a time in the same order.
template <bool kInterpolate>
__attribute__((target("avx2"), always_inline)) inline void RaiseBiasedRowsAvx2(__m256i top,
                                                                               __m256i bottom,
                                                                               uint8_t* out,
                                                                               uint32_t stride) {
    __m256i between[2] = {top, bottom};
    if (kInterpolate) {
        // The rows below those: 1, 3, 2, 4 (the last from the bottom
        // vector) and 5, 7, 6, 7.
        const __m256i belowTop =
            _mm256_permute2x128_si256(top, _mm256_alignr_epi8(bottom, top, 8), 0x21);
        const __m256i belowBottom = _mm256_permute4x64_epi64(bottom, 0xDE);
        between[0] = _mm256_avg_epu8(top, belowTop);
        between[1] = _mm256_avg_epu8(bottom, belowBottom);
    }
    RaisedRows<kInterpolate>(top, out, stride);
    RaisedRows<kInterpolate>(between[0], out + stride, stride);
    RaisedRows<kInterpolate>(bottom, out + 8 * stride, stride);
    RaisedRows<kInterpolate>(between[1], out + 9 * stride, stride);
}

// The block raised with AVX2 from its rows in memory.
template <bool kInterpolate>
__attribute__((target("avx2"))) void RaiseChromaRowsAvx2(const int16_t block[64], uint8_t* out,
                                                         uint32_t stride) {
    RaiseBiasedRowsAvx2<kInterpolate>(BiasedRows(block), BiasedRows(block + 32), out, stride);
}

void RaiseChromaAvx2(const int16_t block[64], uint8_t* out, uint32_t stride, bool interpolate) {
    if (interpolate)
        RaiseChromaRowsAvx2<true>(block, out, stride);
    else
        RaiseChromaRowsAvx2<false>(block, out, stride);
}

}  // namespace
#endif

bool UpsampleChromaAvx2([[maybe_unused]] const int16_t block[64], [[maybe_unused]] uint8_t* out,
                        [[maybe_unused]] uint32_t stride, [[maybe_unused]] bool interpolate) {
#if defined(PEL_LOSSY_SSE2)
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) {
        RaiseChromaAvx2(block, out, stride, interpolate);
        return true;
    }
#endif
    return false;
}

namespace {

void UpsampleChromaStepOne(const int16_t block[64], uint8_t* out, uint32_t stride,
                           bool interpolate) {
    UpsampleChroma(block, out, 1, stride, interpolate);
}

}  // namespace

UpsampleChromaFunction SelectUpsampleChroma([[maybe_unused]] uint32_t processorType) {
#if defined(PEL_LOSSY_SSE2)
    if (Avx2FormsServe(processorType)) return RaiseChromaAvx2;
#endif
    return UpsampleChromaStepOne;
}

void UpsampleChroma(const int16_t block[64], uint8_t* out, uint32_t step, uint32_t stride,
                    bool interpolate) {
    // The averages work on the values biased to 0 .. 255.
#if defined(PEL_LOSSY_SSE2)
    if (step == 1 && (zykGetEnabledProcessorType() & kZykProcessorSSE2)) {
        if (UpsampleChromaAvx2(block, out, stride, interpolate)) return;
        const __m128i bias = _mm_set1_epi8(static_cast<char>(0x80));
        __m128i rows[8];
        for (int r = 0; r < 8; r++) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 8 * r));
            rows[r] = _mm_xor_si128(_mm_packs_epi16(v, v), bias);
        }
        const __m128i first = _mm_cvtsi32_si128(0xFF);
        for (uint32_t j = 0; j < 16; j++) {
            const uint32_t r = j >> 1;
            __m128i v = rows[r];
            if (interpolate && j % 2 != 0 && j != 15) v = _mm_avg_epu8(v, rows[r + 1]);
            __m128i odd = v;
            if (interpolate) {
                // v[k - 1], with v[0] standing in for v[-1].
                const __m128i before = _mm_or_si128(_mm_slli_si128(v, 1), _mm_and_si128(v, first));
                odd = _mm_avg_epu8(before, v);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * stride),
                             _mm_xor_si128(_mm_unpacklo_epi8(v, odd), bias));
        }
        return;
    }
#endif
    uint8_t u[8][8];
    for (int k = 0; k < 64; k++)
        u[k >> 3][k & 7] = static_cast<uint8_t>(Saturate(block[k], -128, 127) + 128);
    for (uint32_t j = 0; j < 16; j++) {
        const uint32_t r = j >> 1;
        int32_t v[8];
        for (int c = 0; c < 8; c++)
            v[c] =
                !interpolate || j % 2 == 0 || j == 15 ? u[r][c] : (u[r][c] + u[r + 1][c] + 1) >> 1;
        uint8_t* o = out + j * stride;
        for (uint32_t k = 0; k < 8; k++) {
            const int32_t odd = !interpolate ? v[k] : (v[k == 0 ? 0 : k - 1] + v[k] + 1) >> 1;
            o[(2 * k) * step] = static_cast<uint8_t>(v[k] - 128);
            o[(2 * k + 1) * step] = static_cast<uint8_t>(odd - 128);
        }
    }
}

namespace {

// The constants of one form of the lapped stage: each rotation has a pair
// for its first output and one for its second.
struct Rotations {
    int32_t a1, b1, a2, b2;  // u1 = a1 x5 + b1 x7; x7 = -a2 x5 + b2 x7
    int32_t c1, d1, c2, d2;  // x5 = -c2 x3 + c1 u1; u2 = c1 x3 + d1 u1
    int32_t e1, f1, e2, f2;  // x1 = e1 x1 + f1 u2; x3 = -e2 x1 + f2 u2
};
constexpr Rotations kSaturating = {7931,  31795, 31794, 7931,  15103, 29081,
                                   29080, 15103, 22237, 24069, 24068, 22237};
constexpr Rotations kPlain = {7931,  31794, 31794, 7931,  15103, 29080,
                              29080, 15103, 22236, 24068, 24068, 22236};

template <bool kSat>
inline int16_t Store(int64_t v) {
    return kSat ? Sat16(v) : Wrap16(v);
}

template <bool kSat>
void Lapped(int16_t* b, int16_t* row, int16_t* column) {
    const Rotations& k = kSat ? kSaturating : kPlain;
    // 1. Vertical rotations of the odd rows. 16 * X[3] and 16 * X[1] are
    //    formed in 16 bits.
    for (int c = 0; c < 8; c++) {
        int16_t* x1 = &b[8 + c];
        int16_t* x3 = &b[24 + c];
        int16_t* x5 = &b[40 + c];
        int16_t* x7 = &b[56 + c];
        const int32_t old5 = *x5, old7 = *x7;
        const int32_t u1 = Store<kSat>((k.a1 * old5 + k.b1 * old7) >> 11);
        *x7 = Store<kSat>((-k.a2 * old5 + k.b2 * old7) >> 13);
        const int32_t s3 = Wrap16(16 * *x3);
        *x5 = Store<kSat>((-k.c2 * s3 + k.c1 * u1) >> 17);
        const int32_t u2 = Store<kSat>((k.c1 * s3 + k.d1 * u1) >> 15);
        const int32_t s1 = Wrap16(16 * *x1);
        *x3 = Store<kSat>((-k.e2 * s1 + k.f2 * u2) >> 17);
        *x1 = Store<kSat>((k.e1 * s1 + k.f1 * u2) >> 17);
    }
    // 2. Vertical butterflies with the column carry; 4 * X[2i] in 16 bits.
    for (int i = 0; i < 4; i++)
        for (int c = 0; c < 8; c++) {
            int16_t& even = b[(2 * i) * 8 + c];
            int16_t& odd = b[(2 * i + 1) * 8 + c];
            const int32_t four = Wrap16(4 * even);
            const int16_t s = Store<kSat>(four + odd), d = Store<kSat>(four - odd);
            const int32_t p = column[(2 * i) * 8 + c];
            column[(2 * i) * 8 + c] = s;
            column[(2 * i + 1) * 8 + c] = d;
            even = Store<kSat>(p + d);
            odd = Store<kSat>(p - d);
        }
    // 3. Horizontal rotations of the odd columns.
    for (int r = 0; r < 8; r++) {
        int16_t* x = &b[r * 8];
        const int32_t x1 = x[1], x3 = x[3], x5 = x[5], x7 = x[7];
        const int32_t u1 = Store<kSat>((k.a1 * x5 + k.b1 * x7) >> 15);
        x[7] = Store<kSat>((-k.a2 * x5 + k.b2 * x7) >> 15);
        x[5] = Store<kSat>((-k.c2 * x3 + k.c1 * u1) >> 15);
        const int32_t u2 = Store<kSat>((k.c1 * x3 + k.d1 * u1) >> 15);
        x[1] = Store<kSat>((k.e1 * x1 + k.f1 * u2) >> 15);
        x[3] = Store<kSat>((-k.e2 * x1 + k.f2 * u2) >> 15);
    }
    // 4. Horizontal butterflies with the row carry.
    for (int r = 0; r < 8; r++)
        for (int m = 0; m < 4; m++) {
            int16_t* x = &b[r * 8];
            const int16_t s = Store<kSat>(x[2 * m] + x[2 * m + 1]);
            const int16_t d = Store<kSat>(x[2 * m] - x[2 * m + 1]);
            const int32_t p = row[r * 8 + 2 * m];
            row[r * 8 + 2 * m] = s;
            row[r * 8 + 2 * m + 1] = d;
            // Saturated before the shift, or shifted in 32 bits and wrapped.
            x[2 * m] = kSat ? static_cast<int16_t>(Sat16(p + d) >> 1) : Wrap16((p + d) >> 1);
            x[2 * m + 1] = kSat ? static_cast<int16_t>(Sat16(p - d) >> 1) : Wrap16((p - d) >> 1);
        }
}

}  // namespace

#if defined(PEL_LOSSY_SSE2)
namespace {

inline __m128i Load(const int16_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline void Store(int16_t* p, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// (a * ka + b * kb) >> shift for eight lanes, saturated to 16 bits.
inline __m128i Rotate(__m128i a, __m128i b, int32_t ka, int32_t kb, int shift) {
    const __m128i k = _mm_set1_epi32(static_cast<int32_t>(
        static_cast<uint16_t>(ka) | static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m128i lo = _mm_sra_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(a, b), k), count);
    const __m128i hi = _mm_sra_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(a, b), k), count);
    return _mm_packs_epi32(lo, hi);
}

inline __attribute__((always_inline)) void Transpose(__m128i r[8]) {
    const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
    const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
    const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
    const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    r[0] = _mm_unpacklo_epi64(b0, b4);
    r[1] = _mm_unpackhi_epi64(b0, b4);
    r[2] = _mm_unpacklo_epi64(b1, b5);
    r[3] = _mm_unpackhi_epi64(b1, b5);
    r[4] = _mm_unpacklo_epi64(b2, b6);
    r[5] = _mm_unpackhi_epi64(b2, b6);
    r[6] = _mm_unpacklo_epi64(b3, b7);
    r[7] = _mm_unpackhi_epi64(b3, b7);
}

// The saturating stage on rows held as vectors: steps 1 and 2 work down the
// columns directly, steps 3 and 4 on the transposed block and row carry.
void LappedVector(int16_t* block, int16_t* rowCarry, int16_t* columnCarry) {
    const Rotations& k = kSaturating;
    __m128i x[8], c[8];
    for (int r = 0; r < 8; r++) x[r] = Load(block + 8 * r);
    {
        const __m128i u1 = Rotate(x[5], x[7], k.a1, k.b1, 11);
        x[7] = Rotate(x[5], x[7], -k.a2, k.b2, 13);
        const __m128i s3 = _mm_slli_epi16(x[3], 4), s1 = _mm_slli_epi16(x[1], 4);
        x[5] = Rotate(s3, u1, -k.c2, k.c1, 17);
        const __m128i u2 = Rotate(s3, u1, k.c1, k.d1, 15);
        x[3] = Rotate(s1, u2, -k.e2, k.f2, 17);
        x[1] = Rotate(s1, u2, k.e1, k.f1, 17);
    }
    for (int i = 0; i < 4; i++) {
        const __m128i four = _mm_slli_epi16(x[2 * i], 2);
        const __m128i sum = _mm_adds_epi16(four, x[2 * i + 1]);
        const __m128i dif = _mm_subs_epi16(four, x[2 * i + 1]);
        const __m128i p = Load(columnCarry + 16 * i);
        Store(columnCarry + 16 * i, sum);
        Store(columnCarry + 16 * i + 8, dif);
        x[2 * i] = _mm_adds_epi16(p, dif);
        x[2 * i + 1] = _mm_subs_epi16(p, dif);
    }
    Transpose(x);
    {
        const __m128i u1 = Rotate(x[5], x[7], k.a1, k.b1, 15);
        x[7] = Rotate(x[5], x[7], -k.a2, k.b2, 15);
        x[5] = Rotate(x[3], u1, -k.c2, k.c1, 15);
        const __m128i u2 = Rotate(x[3], u1, k.c1, k.d1, 15);
        const __m128i x1 = x[1];
        x[1] = Rotate(x1, u2, k.e1, k.f1, 15);
        x[3] = Rotate(x1, u2, -k.e2, k.f2, 15);
    }
    for (int r = 0; r < 8; r++) c[r] = Load(rowCarry + 8 * r);
    Transpose(c);
    for (int m = 0; m < 4; m++) {
        const __m128i sum = _mm_adds_epi16(x[2 * m], x[2 * m + 1]);
        const __m128i dif = _mm_subs_epi16(x[2 * m], x[2 * m + 1]);
        const __m128i p = c[2 * m];
        c[2 * m] = sum;
        c[2 * m + 1] = dif;
        x[2 * m] = _mm_srai_epi16(_mm_adds_epi16(p, dif), 1);
        x[2 * m + 1] = _mm_srai_epi16(_mm_subs_epi16(p, dif), 1);
    }
    Transpose(x);
    Transpose(c);
    for (int r = 0; r < 8; r++) {
        Store(block + 8 * r, x[r]);
        Store(rowCarry + 8 * r, c[r]);
    }
}

// Two blocks at once with AVX2: the first in the low 128 bits of each
// vector, the second in the high ones. Every instruction works within its
// half, so each half runs exactly the steps of LappedVector.
__attribute__((target("avx2"))) inline __m256i Load2(const int16_t* a, const int16_t* b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(Load(a)), Load(b), 1);
}
__attribute__((target("avx2"))) inline void Store2(int16_t* a, int16_t* b, __m256i v) {
    Store(a, _mm256_castsi256_si128(v));
    Store(b, _mm256_extracti128_si256(v, 1));
}

__attribute__((target("avx2"))) inline __m256i Rotate2(__m256i a, __m256i b, int32_t ka, int32_t kb,
                                                       int shift) {
    const __m256i k = _mm256_set1_epi32(static_cast<int32_t>(
        static_cast<uint16_t>(ka) | static_cast<uint32_t>(static_cast<uint16_t>(kb)) << 16));
    const __m128i count = _mm_cvtsi32_si128(shift);
    const __m256i lo = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), k), count);
    const __m256i hi = _mm256_sra_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), k), count);
    return _mm256_packs_epi32(lo, hi);
}

__attribute__((target("avx2"), always_inline)) inline void Transpose2(__m256i r[8]) {
    const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
    const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
    const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
    const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
    const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
    const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
    const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
    const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
    r[0] = _mm256_unpacklo_epi64(b0, b4);
    r[1] = _mm256_unpackhi_epi64(b0, b4);
    r[2] = _mm256_unpacklo_epi64(b1, b5);
    r[3] = _mm256_unpackhi_epi64(b1, b5);
    r[4] = _mm256_unpacklo_epi64(b2, b6);
    r[5] = _mm256_unpackhi_epi64(b2, b6);
    r[6] = _mm256_unpacklo_epi64(b3, b7);
    r[7] = _mm256_unpackhi_epi64(b3, b7);
}

// floor(k * v / 2^15) lane by lane, for a factor k of 2^14 to 2^15 in size
// (the result then always fits): the high half of the product with
// m = 2k -+ 2^16, which fits in 16 bits, is floor(k * v / 2^15) -+ v, so
// one multiply and an add or a subtract of v.
template <int32_t kFactor>
__attribute__((target("avx2"), always_inline)) inline __m256i ScaleDown15(__m256i v) {
    static_assert(kFactor > -32768 && kFactor < 32768 && (kFactor >= 16384 || kFactor < -16384),
                  "2k -+ 2^16 must fit in 16 bits");
    constexpr int32_t m = kFactor > 0 ? 2 * kFactor - 65536 : 2 * kFactor + 65536;
    const __m256i high = _mm256_mulhi_epi16(v, _mm256_set1_epi16(static_cast<int16_t>(m)));
    return kFactor > 0 ? _mm256_add_epi16(high, v) : _mm256_sub_epi16(high, v);
}

// The rotations of the odd rows (kVertical: shifts 11, 13, 17, 15, 17 and
// 17, after 16 * X[3] and 16 * X[1]) or of the odd columns (all 15,
// unscaled), on the pair's lines in x. Where lines 3, 5 and 7 of both
// blocks are empty, as they mostly are, u1, u2 and the new lines 5 and 7
// are zero and lines 1 and 3 are line 1 times e1 and -e2, shifted: two
// multiplies instead of six rotations. Neither product can pass 16 bits.
// Each road then runs `then` with std::true_type where it was the short one
// (lines 5 and 7 left zero), std::false_type where not, so that the steps
// after it can leave out the terms of those lines.
template <bool kVertical, class Then>
__attribute__((target("avx2"), always_inline)) inline void OddRotations(__m256i x[8], Then then) {
    const Rotations& k = kSaturating;
    const __m256i high = _mm256_or_si256(_mm256_or_si256(x[3], x[5]), x[7]);
    if (_mm256_testz_si256(high, high)) {
        if constexpr (kVertical) {
            // (k * 16 X[1]) >> 17: 16 X[1] is even, so the high half of
            // its half times k is the same, and one halving serves both.
            const __m256i half = _mm256_srai_epi16(_mm256_slli_epi16(x[1], 4), 1);
            x[1] = _mm256_mulhi_epi16(half, _mm256_set1_epi16(k.e1));
            x[3] = _mm256_mulhi_epi16(half, _mm256_set1_epi16(static_cast<int16_t>(-k.e2)));
        } else {
            const __m256i x1 = x[1];
            x[1] = ScaleDown15<kSaturating.e1>(x1);
            x[3] = ScaleDown15<-kSaturating.e2>(x1);
        }
        then(std::true_type{});
        return;
    }
    if constexpr (kVertical) {
        const __m256i u1 = Rotate2(x[5], x[7], k.a1, k.b1, 11);
        x[7] = Rotate2(x[5], x[7], -k.a2, k.b2, 13);
        const __m256i s3 = _mm256_slli_epi16(x[3], 4), s1 = _mm256_slli_epi16(x[1], 4);
        x[5] = Rotate2(s3, u1, -k.c2, k.c1, 17);
        const __m256i u2 = Rotate2(s3, u1, k.c1, k.d1, 15);
        x[3] = Rotate2(s1, u2, -k.e2, k.f2, 17);
        x[1] = Rotate2(s1, u2, k.e1, k.f1, 17);
    } else {
        const __m256i u1 = Rotate2(x[5], x[7], k.a1, k.b1, 15);
        x[7] = Rotate2(x[5], x[7], -k.a2, k.b2, 15);
        x[5] = Rotate2(x[3], u1, -k.c2, k.c1, 15);
        const __m256i u2 = Rotate2(x[3], u1, k.c1, k.d1, 15);
        const __m256i x1 = x[1];
        x[1] = Rotate2(x1, u2, k.e1, k.f1, 15);
        x[3] = Rotate2(x1, u2, -k.e2, k.f2, 15);
    }
    then(std::false_type{});
}

// The carries of a pair in the slots of LappedBlock: line 2i of each
// block's slot (a row of the column carry, or a column of a transposed row
// carry) is 16 * i values on; the sum goes in its place and, with
// kDifferences, the difference in the line after it.
template <bool kDifferences>
struct SlotCarries {
    int16_t* a;
    int16_t* b;
    __attribute__((target("avx2"), always_inline)) __m256i Exchange(int i, __m256i sum,
                                                                    __m256i dif) const {
        const __m256i p = Load2(a + 16 * i, b + 16 * i);
        Store2(a + 16 * i, b + 16 * i, sum);
        if (kDifferences) Store2(a + 16 * i + 8, b + 16 * i + 8, dif);
        return p;
    }
};

// The carries of a pair as LappedSides keeps them: read from where each
// block's was last written, the sums of both written side by side.
struct SideCarries {
    const int16_t* in[2];
    int16_t* out;
    __attribute__((target("avx2"), always_inline)) __m256i Exchange(int i, __m256i sum,
                                                                    __m256i) const {
        const __m256i p = Load2(in[0] + 16 * i, in[1] + 16 * i);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * i), sum);
        return p;
    }
};

// The horizontal steps of LappedPairSteps on the pair's columns in x; with
// kShort, columns 5 and 7 are zero.
template <bool kTransposed, bool kShort, class Rows>
__attribute__((target("avx2"), always_inline)) inline void HorizontalSteps(const Rows rows,
                                                                           __m256i x[8]) {
    // The horizontal steps, the carry of pair m exchanged for its sum and
    // difference by `exchange`.
    auto horizontal = [&x](auto exchange) __attribute__((target("avx2"), always_inline)) {
        #pragma GCC unroll 8
        for (int m = 0; m < 4; m++) {
            const bool empty = kShort && m >= 2;
            const __m256i sum = empty ? x[2 * m] : _mm256_adds_epi16(x[2 * m], x[2 * m + 1]);
            const __m256i dif = empty ? x[2 * m] : _mm256_subs_epi16(x[2 * m], x[2 * m + 1]);
            const __m256i p = exchange(m, sum, dif);
            x[2 * m] = _mm256_srai_epi16(_mm256_adds_epi16(p, dif), 1);
            x[2 * m + 1] = _mm256_srai_epi16(_mm256_subs_epi16(p, dif), 1);
        }
    };
    if constexpr (kTransposed) {
        horizontal([rows](int m, __m256i sum, __m256i dif)
                       __attribute__((target("avx2"), always_inline)) {
                           return rows.Exchange(m, sum, dif);
                       });
    } else {
        int16_t* const rowA = rows.a;
        int16_t* const rowB = rows.b;
        __m256i c[8];
        #pragma GCC unroll 8
        for (int r = 0; r < 8; r++) c[r] = Load2(rowA + 8 * r, rowB + 8 * r);
        Transpose2(c);
        horizontal([&c](int m, __m256i sum, __m256i dif)
                       __attribute__((target("avx2"), always_inline)) {
                           const __m256i p = c[2 * m];
                           c[2 * m] = sum;
                           c[2 * m + 1] = dif;
                           return p;
                       });
        Transpose2(x);
        Transpose2(c);
        #pragma GCC unroll 8
        for (int r = 0; r < 8; r++) Store2(rowA + 8 * r, rowB + 8 * r, c[r]);
    }
}

// The pair's steps on its rows in x (the first block in the low halves),
// leaving the new rows there for the caller to store. With kTransposed the
// row carries are held transposed (value (r, c) at c * 8 + r), which the
// horizontal steps read and write as they stand, and x is left transposed
// too: x[c] holds the blocks' new column c. The carries are taken by value:
// vector stores may alias any memory, and pointers read through a reference
// would be read again after each store.
template <bool kTransposed, class Columns, class Rows>
__attribute__((target("avx2"), always_inline)) inline void LappedPairSteps(const Columns columns,
                                                                           const Rows rows,
                                                                           __m256i x[8]) {
    // Lines 5 and 7 are zero after a short road: the butterflies of pairs
    // 2 and 3 then take four times the even line as their sum and their
    // difference (in the horizontal steps, the even line itself).
    auto vertical = [&](auto shortRoad) __attribute__((target("avx2"), always_inline)) {
        constexpr bool kShort = decltype(shortRoad)::value;
        #pragma GCC unroll 8
        for (int i = 0; i < 4; i++) {
            const __m256i four = _mm256_slli_epi16(x[2 * i], 2);
            const bool empty = kShort && i >= 2;
            const __m256i sum = empty ? four : _mm256_adds_epi16(four, x[2 * i + 1]);
            const __m256i dif = empty ? four : _mm256_subs_epi16(four, x[2 * i + 1]);
            const __m256i p = columns.Exchange(i, sum, dif);
            x[2 * i] = _mm256_adds_epi16(p, dif);
            x[2 * i + 1] = _mm256_subs_epi16(p, dif);
        }
    };
    auto horizontal = [&](auto shortRoad) __attribute__((target("avx2"), always_inline)) {
        HorizontalSteps<kTransposed, decltype(shortRoad)::value>(rows, x);
    };
    OddRotations<true>(x, vertical);
    Transpose2(x);
    OddRotations<false>(x, horizontal);
}

// The rows of two blocks of LappedBlock, the first in the low halves.
__attribute__((target("avx2"), always_inline)) inline void LoadPair(const LappedBlock& a,
                                                                    const LappedBlock& b,
                                                                    __m256i x[8]) {
    #pragma GCC unroll 8
    for (int r = 0; r < 8; r++) x[r] = Load2(a.block + 8 * r, b.block + 8 * r);
}

__attribute__((target("avx2"))) void LappedPairAvx2(const LappedBlock& first,
                                                    const LappedBlock& second) {
    // Copies: the pointers are then not read again after each store.
    const LappedBlock a = first, b = second;
    __m256i x[8];
    LoadPair(a, b, x);
    LappedPairSteps<false>(SlotCarries<true>{a.column, b.column}, SlotCarries<true>{a.row, b.row},
                           x);
    for (int r = 0; r < 8; r++) Store2(a.block + 8 * r, b.block + 8 * r, x[r]);
}

// Whether rows x and 7 - x of M have the same weights in the even columns.
constexpr bool EvenWeightsMirror() {
    for (int x = 0; x < 4; x++)
        for (int k = 0; k < 8; k += 2)
            if (kInverseMatrix[x][k] != kInverseMatrix[7 - x][k]) return false;
    return true;
}
static_assert(EvenWeightsMirror(), "the even-odd passes share the even part of x and 7 - x");

// Whether the odd weights of row 7 - x of M are minus those of row x plus
// 0 or 1: plus 1 on inputs 5 and 7 for x = 0, 3 and 7 for x = 1, 1 and 5
// for x = 2, 1 and 3 for x = 3 (kOddPlusOne's pairs).
constexpr int kOddPlusOne[4][2] = {{5, 7}, {3, 7}, {1, 5}, {1, 3}};
constexpr bool OddWeightsMirror() {
    for (int x = 0; x < 4; x++)
        for (int k = 1; k < 8; k += 2) {
            const int plus = k == kOddPlusOne[x][0] || k == kOddPlusOne[x][1];
            if (kInverseMatrix[7 - x][k] != -kInverseMatrix[x][k] + plus) return false;
        }
    return true;
}
static_assert(OddWeightsMirror(), "the odd part of 7 - x is a sum of two inputs less that of x");
static_assert(kOddPlusOne[0][0] > 3 && kOddPlusOne[0][1] > 3,
              "of inputs 1 and 3, the odd part of output 7 is minus that of output 0");

// Whether the weights of inputs 0 and 4 of rows 3 and 2 are those of rows 0
// and 1.
constexpr bool EvenOuterWeightsRepeat() {
    return kInverseMatrix[3][0] == kInverseMatrix[0][0] &&
           kInverseMatrix[3][4] == kInverseMatrix[0][4] &&
           kInverseMatrix[2][0] == kInverseMatrix[1][0] &&
           kInverseMatrix[2][4] == kInverseMatrix[1][4];
}
static_assert(EvenOuterWeightsRepeat(), "two sums of inputs 0 and 4 serve the four even rows");

// The matrix's weights as the pair passes below take them, each pair the
// same in every 32-bit lane: even[x][q] holds (M[x][4q], M[x][4q + 2]) and
// odd[x][q] (M[x][4q + 1], M[x][4q + 3]). Outputs x and 7 - x have the same
// even weights, so the even part of a sum serves both: the sums wrap
// modulo 2^32, where the order of the terms changes no bit. A pass of
// eight inputs pairs its even inputs as (0, 4) and (2, 6) instead: outer[j]
// holds (M[j][0], M[j][4]) (j = 0 for rows 0 and 3, 1 for rows 1 and 2)
// and inner[x] (M[x][2], M[x][6]).
struct EvenOddWeights {
    alignas(32) int16_t even[4][2][16] = {};
    alignas(32) int16_t odd[8][2][16] = {};
    alignas(32) int16_t outer[2][16] = {};
    alignas(32) int16_t inner[4][16] = {};
    constexpr EvenOddWeights() {
        for (int x = 0; x < 8; x++)
            for (int q = 0; q < 2; q++)
                for (int k = 0; k < 16; k += 2) {
                    if (x < 4) {
                        even[x][q][k] = kInverseMatrix[x][4 * q];
                        even[x][q][k + 1] = kInverseMatrix[x][4 * q + 2];
                    }
                    odd[x][q][k] = kInverseMatrix[x][4 * q + 1];
                    odd[x][q][k + 1] = kInverseMatrix[x][4 * q + 3];
                }
        for (int k = 0; k < 16; k += 2) {
            for (int j = 0; j < 2; j++) {
                outer[j][k] = kInverseMatrix[j][0];
                outer[j][k + 1] = kInverseMatrix[j][4];
            }
            for (int x = 0; x < 4; x++) {
                inner[x][k] = kInverseMatrix[x][2];
                inner[x][k + 1] = kInverseMatrix[x][6];
            }
        }
    }
};
// Built at compile time, so that the multiply-adds read their weights
// where they stand rather than having them loaded (and spilled) up front.
constexpr EvenOddWeights kEvenOdd;

// The products of the 16-bit pairs with the weights, added pair by pair.
__attribute__((target("avx2"))) inline __m256i Products(__m256i pairs, const int16_t* weights) {
    return _mm256_madd_epi16(pairs, _mm256_load_si256(reinterpret_cast<const __m256i*>(weights)));
}

// sum plus the products of the 16-bit pairs with the weights, pair by pair.
__attribute__((target("avx2"))) inline __m256i AddProducts(__m256i sum, __m256i pairs,
                                                           const int16_t* weights) {
    const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(weights));
    return _mm256_add_epi32(sum, _mm256_madd_epi16(pairs, w));
}

// v >> kShift, v itself where kShift is 0.
template <int kShift>
__attribute__((target("avx2"), always_inline)) inline __m256i Shifted(__m256i v) {
    return kShift ? _mm256_srai_epi32(v, kShift) : v;
}

// The inputs of a pass of the integer transform on two blocks at once (one
// in each half), as its multiply-adds take them: odd[q][h] holds inputs
// 4q + 1 and 4q + 3 interleaved, lanes 0-3 (h = 0) or 4-7 (h = 1) of the
// line; even[q][h] inputs 4q and 4q + 2 in a pass of four inputs, and in a
// pass of eight inputs 0 and 4 (q = 0) or 2 and 6 (q = 1).
struct PassPairs {
    __m256i even[2][2], odd[2][2];
};

// The pairs of kInputs inputs, lanes 0-3 alone unless kUpper.
template <int kInputs, bool kUpper>
__attribute__((target("avx2"), always_inline)) inline PassPairs PairsOf(const __m256i in[8]) {
    PassPairs p;
    #pragma GCC unroll 2
    for (int q = 0; q < kInputs / 4; q++) {
        const int e0 = kInputs == 8 ? 2 * q : 4 * q, e1 = e0 + (kInputs == 8 ? 4 : 2);
        p.even[q][0] = _mm256_unpacklo_epi16(in[e0], in[e1]);
        p.odd[q][0] = _mm256_unpacklo_epi16(in[4 * q + 1], in[4 * q + 3]);
        if (kUpper) {
            p.even[q][1] = _mm256_unpackhi_epi16(in[e0], in[e1]);
            p.odd[q][1] = _mm256_unpackhi_epi16(in[4 * q + 1], in[4 * q + 3]);
        }
    }
    return p;
}

// One pass of the integer transform on two blocks at once (one in each
// half), from its inputs' pairs: the sums of outputs x and 7 - x, (sum of
// M[x][k] in[k] over k < kInputs) >> kShift in 32 bits, wrapping as the
// portable form's sums do (not shifted where kShift is 0), go to take(x,
// low, high) as they are made: low[h] (output x) and high[h] (output 7 - x)
// for lanes 4h to 4h + 3 of the line.
// The lanes of a vector are one line of the block and its registers the
// other; with kUpper false the upper four lanes of every input are zero (or
// not read) and only low[0] and high[0] are made.
// Of eight inputs, the odd part of 7 - x is the sum of the two inputs
// kOddPlusOne names less the odd part of x, and the even parts of all four
// rows take two sums of inputs 0 and 4: 16 multiply-adds a half where 24
// stood, and a few adds. Those sums of two inputs come from the odd pairs:
// minus 1 + 3 and 5 + 7 by multiply-adds with (-1, -1), 3 + 7 by shifts
// that take the high inputs, and 1 + 5 as the first two less 3 + 7.
template <int kInputs, bool kUpper, int kShift, class Take>
__attribute__((target("avx2"), always_inline)) inline void EvenOddSumsAvx2(const PassPairs& p,
                                                                           Take take) {
    constexpr int kQuads = kInputs / 4, kHalves = kUpper ? 2 : 1;
    if constexpr (kInputs == 8) {
        // (-1, -1): its vector needs no constant.
        const __m256i minus = _mm256_set1_epi32(-1);
        const __m256i outer0 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kEvenOdd.outer[0]));
        const __m256i outer1 =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(kEvenOdd.outer[1]));
        __m256i outer[2][2], minus03[2], plus1[2];
        #pragma GCC unroll 2
        for (int h = 0; h < kHalves; h++) {
            outer[0][h] = _mm256_madd_epi16(p.even[0][h], outer0);
            outer[1][h] = _mm256_madd_epi16(p.even[0][h], outer1);
        }
        // Rows in the order 0, 3, 1, 2, each sum of two inputs made where
        // it is first needed.
        #pragma GCC unroll 4
        for (int k = 0; k < 4; k++) {
            const int x = k == 0 ? 0 : k == 1 ? 3 : k == 2 ? 1 : 2;
            __m256i low[2] = {}, high[2] = {};
            #pragma GCC unroll 2
            for (int h = 0; h < kHalves; h++) {
                const __m256i e = AddProducts(outer[x == 0 || x == 3 ? 0 : 1][h], p.even[1][h],
                                              kEvenOdd.inner[x]);
                const __m256i o = AddProducts(Products(p.odd[0][h], kEvenOdd.odd[x][0]),
                                              p.odd[1][h], kEvenOdd.odd[x][1]);
                // Outputs x and 7 - x: e + o and e - o plus 0 and two inputs.
                const __m256i d = _mm256_sub_epi32(e, o);
                __m256i h7;
                if (x == 0) {
                    const __m256i m57 = _mm256_madd_epi16(p.odd[1][h], minus);
                    minus03[h] = m57;
                    h7 = _mm256_sub_epi32(d, m57);
                } else if (x == 3) {
                    const __m256i m13 = _mm256_madd_epi16(p.odd[0][h], minus);
                    minus03[h] = _mm256_add_epi32(minus03[h], m13);
                    h7 = _mm256_sub_epi32(d, m13);
                } else if (x == 1) {
                    plus1[h] = _mm256_add_epi32(_mm256_srai_epi32(p.odd[0][h], 16),
                                                _mm256_srai_epi32(p.odd[1][h], 16));
                    h7 = _mm256_add_epi32(d, plus1[h]);
                } else {
                    // 1 + 5 = (1 + 3) + (5 + 7) - (3 + 7).
                    h7 = _mm256_sub_epi32(d, _mm256_add_epi32(minus03[h], plus1[h]));
                }
                low[h] = Shifted<kShift>(_mm256_add_epi32(e, o));
                high[h] = Shifted<kShift>(h7);
            }
            take(x, low, high);
        }
    } else {
        #pragma GCC unroll 4
        for (int x = 0; x < 4; x++) {
            __m256i low[2] = {}, high[2] = {};
            #pragma GCC unroll 2
            for (int h = 0; h < kHalves; h++) {
                // Outputs x and 7 - x share their even part; of inputs 1
                // and 3, the odd weights of row 7 are minus those of row 0.
                __m256i e = _mm256_setzero_si256(), o = e, o7 = e;
                #pragma GCC unroll 2
                for (int q = 0; q < kQuads; q++) {
                    e = AddProducts(e, p.even[q][h], kEvenOdd.even[x][q]);
                    o = AddProducts(o, p.odd[q][h], kEvenOdd.odd[x][q]);
                    if (x != 0) o7 = AddProducts(o7, p.odd[q][h], kEvenOdd.odd[7 - x][q]);
                }
                low[h] = Shifted<kShift>(_mm256_add_epi32(e, o));
                high[h] =
                    Shifted<kShift>(x == 0 ? _mm256_sub_epi32(e, o) : _mm256_add_epi32(e, o7));
            }
            take(x, low, high);
        }
    }
}

// The first pass of the integer transform on two blocks at once, its
// outputs sorted straight into the second pass's pairs with no transpose.
// Output x of line k (the rows) is the second pass's input k at its lane
// x. Shifted by 16, a 32-bit sum always fits in 16 bits, so that the
// output, saturated, is the sum's high half: byte shuffles take those of
// output x to where the second pass's pairs want them and a blend or an or
// joins two; shifts and packs would take the shuffle units, which bound
// the pair's steps, twice as often. Then a transpose of 32-bit lanes in
// fours gives the pairs.
// With four lines (not kUpper), a shuffle in each half takes those of
// output x, lines (0, 2) and then (1, 3), to its low 64 bits, another those
// of 7 - x to its high 64 bits: four lanes a[x] = (even x, odd x, even
// 7 - x, odd 7 - x). The pairs of lanes 0-3 are the first two of a[0] to
// a[3], those of lanes 4-7 the last two of a[3] to a[0].
// With eight, the second pass pairs lines (0, 4) and (2, 6): output x,
// lines 0-3 from low[0] and 4-7 from low[1], gives four lanes b[x] =
// ((0, 4), (2, 6), (1, 3), (5, 7)), and output 7 - x, from high, b[7 - x].
// The pairs of lanes 0-3 are those of b[0] to b[3], those of lanes 4-7 of
// b[4] to b[7].
template <int kInputs, bool kUpper>
__attribute__((target("avx2"), always_inline)) inline PassPairs FirstPassAvx2(const __m256i in[8]) {
    PassPairs p;
    if constexpr (kUpper) {
        const __m256i fromFirst =
            _mm256_setr_epi8(2, 3, -1, -1, 10, 11, -1, -1, 6, 7, 14, 15, -1, -1, -1, -1, 2, 3, -1,
                             -1, 10, 11, -1, -1, 6, 7, 14, 15, -1, -1, -1, -1);
        const __m256i fromLast =
            _mm256_setr_epi8(-1, -1, 2, 3, -1, -1, 10, 11, -1, -1, -1, -1, 6, 7, 14, 15, -1, -1, 2,
                             3, -1, -1, 10, 11, -1, -1, -1, -1, 6, 7, 14, 15);
        __m256i b[8];
        EvenOddSumsAvx2<kInputs, true, 0>(
            PairsOf<kInputs, true>(in),
            [&b, fromFirst, fromLast](int x, const __m256i low[2], const __m256i high[2])
                __attribute__((target("avx2"), always_inline)) {
                    b[x] = _mm256_or_si256(_mm256_shuffle_epi8(low[0], fromFirst),
                                           _mm256_shuffle_epi8(low[1], fromLast));
                    b[7 - x] = _mm256_or_si256(_mm256_shuffle_epi8(high[0], fromFirst),
                                               _mm256_shuffle_epi8(high[1], fromLast));
                });
        #pragma GCC unroll 2
        for (int h = 0; h < 2; h++) {
            const __m256i* const c = b + 4 * h;
            const __m256i even01 = _mm256_unpacklo_epi32(c[0], c[1]);
            const __m256i even23 = _mm256_unpacklo_epi32(c[2], c[3]);
            const __m256i odd01 = _mm256_unpackhi_epi32(c[0], c[1]);
            const __m256i odd23 = _mm256_unpackhi_epi32(c[2], c[3]);
            p.even[0][h] = _mm256_unpacklo_epi64(even01, even23);
            p.even[1][h] = _mm256_unpackhi_epi64(even01, even23);
            p.odd[0][h] = _mm256_unpacklo_epi64(odd01, odd23);
            p.odd[1][h] = _mm256_unpackhi_epi64(odd01, odd23);
        }
    } else {
        const __m256i toLow =
            _mm256_setr_epi8(2, 3, 10, 11, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 10,
                             11, 6, 7, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1);
        const __m256i toHigh =
            _mm256_setr_epi8(-1, -1, -1, -1, -1, -1, -1, -1, 2, 3, 10, 11, 6, 7, 14, 15, -1, -1, -1,
                             -1, -1, -1, -1, -1, 2, 3, 10, 11, 6, 7, 14, 15);
        __m256i a[4];
        EvenOddSumsAvx2<kInputs, false, 0>(
            PairsOf<kInputs, false>(in),
            [&a, toLow, toHigh](int x, const __m256i low[2], const __m256i high[2])
                __attribute__((target("avx2"), always_inline)) {
                    a[x] = _mm256_blend_epi32(_mm256_shuffle_epi8(low[0], toLow),
                                              _mm256_shuffle_epi8(high[0], toHigh), 0xCC);
                });
        const __m256i first01 = _mm256_unpacklo_epi32(a[0], a[1]);
        const __m256i first23 = _mm256_unpacklo_epi32(a[2], a[3]);
        const __m256i last32 = _mm256_unpackhi_epi32(a[3], a[2]);
        const __m256i last10 = _mm256_unpackhi_epi32(a[1], a[0]);
        p.even[0][0] = _mm256_unpacklo_epi64(first01, first23);
        p.odd[0][0] = _mm256_unpackhi_epi64(first01, first23);
        p.even[0][1] = _mm256_unpacklo_epi64(last32, last10);
        p.odd[0][1] = _mm256_unpackhi_epi64(last32, last10);
    }
    return p;
}

// The integer transform at the lapped shifts (16 and 17) of two blocks at
// once, their columns in x as LappedPairSteps leaves them, into rows y (the
// first block in the low halves): the pass along the rows on the columns'
// registers, its outputs sorted into the pairs of the pass down the
// columns, and that pass. It reads the first kColumns columns and, with
// kRows4 true, the first four rows alone: the others must be zero, or not
// read (those outside the 4 x 4 transform).
template <int kColumns, bool kRows4>
__attribute__((target("avx2"), always_inline)) inline void PairPassesAvx2(const __m256i x[8],
                                                                          __m256i y[8]) {
    EvenOddSumsAvx2<kRows4 ? 4 : 8, true, 17>(
        FirstPassAvx2<kColumns, !kRows4>(x),
        [y](int r, const __m256i low[2], const __m256i high[2])
            __attribute__((target("avx2"), always_inline)) {
                y[r] = _mm256_packs_epi32(low[0], low[1]);
                y[7 - r] = _mm256_packs_epi32(high[0], high[1]);
            });
}

// The transform of a pair's stage results in x. It takes every row, or
// the first four alone where the last four of both results are zero
// (lanes 4-7 of every column), and every column or the first four alone
// where the last four are (x[4] to x[7]): after the stage most results
// hold no more than their first four rows and columns, and two tests that
// the processor mostly foresees cost less than the work they save. One
// choice for each extent of rows and columns would cost more in
// mispredicted calls than it saves.
__attribute__((target("avx2"), always_inline)) inline void PairTransform(const __m256i x[8],
                                                                         bool reduced,
                                                                         __m256i y[8]) {
    const __m256i left = _mm256_or_si256(_mm256_or_si256(x[0], x[1]), _mm256_or_si256(x[2], x[3]));
    const __m256i right = _mm256_or_si256(_mm256_or_si256(x[4], x[5]), _mm256_or_si256(x[6], x[7]));
    const __m256i upperLanes = _mm256_set_epi64x(-1, 0, -1, 0);
    const bool rows4 = _mm256_testz_si256(_mm256_or_si256(left, right), upperLanes);
    const bool columns4 = _mm256_testz_si256(right, right);
    if (reduced || (rows4 && columns4))
        PairPassesAvx2<4, true>(x, y);
    else if (rows4)
        PairPassesAvx2<8, true>(x, y);
    else if (columns4)
        PairPassesAvx2<4, false>(x, y);
    else
        PairPassesAvx2<8, false>(x, y);
}

// Two rows of eight bytes, the low and the high half of `rows`, at out and
// `stride` after it.
__attribute__((target("avx2"), always_inline)) inline void PutRowPair(uint8_t* out,
                                                                      uint32_t stride,
                                                                      __m128i rows) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out), rows);
    _mm_storeh_pi(reinterpret_cast<__m64*>(out + stride), _mm_castsi128_ps(rows));
}

// The sides of a pair's transformed rows y as bytes, held to 0 .. 255 or
// (kSigned) -128 .. 127, eight a row at rows `stride` apart: the first side
// at `first` where kSides has bit 0, the second at `second` where it has
// bit 1. Both sides come from one set of packs.
template <bool kSigned, int kSides>
__attribute__((target("avx2"), always_inline)) inline void SidesBytes(const __m256i y[8],
                                                                      uint8_t* first,
                                                                      uint8_t* second,
                                                                      uint32_t stride) {
    #pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        // Rows r and r + 1 of both sides: the low eight bytes of each half
        // are row r, the high eight row r + 1.
        const __m256i both =
            kSigned ? _mm256_packs_epi16(y[r], y[r + 1]) : _mm256_packus_epi16(y[r], y[r + 1]);
        if (kSides & 1) PutRowPair(first + r * stride, stride, _mm256_castsi256_si128(both));
        if (kSides & 2)
            PutRowPair(second + r * stride, stride, _mm256_extracti128_si256(both, 1));
    }
}

// One side of a pair's transformed rows y as bytes, as SidesBytes.
template <int kSide, bool kSigned>
__attribute__((target("avx2"), always_inline)) inline void SideBytes(const __m256i y[8],
                                                                     uint8_t* out,
                                                                     uint32_t stride) {
    SidesBytes<kSigned, kSide ? 2 : 1>(y, out, out, stride);
}

// Rows r and r + 1 of one side of a pair's rows y, in turn, as BiasedRows
// takes them.
template <int kSide>
__attribute__((target("avx2"), always_inline)) inline __m256i SideRows(const __m256i y[8], int r) {
    return _mm256_permute2x128_si256(y[r], y[r + 1], kSide ? 0x31 : 0x20);
}

// One side of a pair's transformed rows y, a colour-difference block,
// raised to 16 x 16 bytes.
template <int kSide, bool kInterpolate>
__attribute__((target("avx2"), always_inline)) inline void SideRaised(const __m256i y[8],
                                                                      uint8_t* out,
                                                                      uint32_t stride) {
    RaiseBiasedRowsAvx2<kInterpolate>(BiasedRows(SideRows<kSide>(y, 0), SideRows<kSide>(y, 2)),
                                      BiasedRows(SideRows<kSide>(y, 4), SideRows<kSide>(y, 6)), out,
                                      stride);
}

// One side of a pair's transformed rows y, a colour-difference block, as
// SideOutput::kHalf holds it: rows r and r + 1 of a side are the half of
// one pack that holds that side.
template <int kSide>
__attribute__((target("avx2"), always_inline)) inline void SideHalf(const __m256i y[8],
                                                                    uint8_t* out, uint32_t stride) {
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    #pragma GCC unroll 4
    for (int r = 0; r < 8; r += 2) {
        const __m256i both = _mm256_xor_si256(_mm256_packs_epi16(y[r], y[r + 1]), bias);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + (r / 2) * stride),
                         kSide ? _mm256_extracti128_si256(both, 1) : _mm256_castsi256_si128(both));
    }
}

template <int kSide>
__attribute__((target("avx2"), always_inline)) inline void PutSide(const __m256i y[8],
                                                                   SideOutput output, uint8_t* out,
                                                                   uint32_t stride) {
    switch (output) {
        case SideOutput::kUnsigned:
            SideBytes<kSide, false>(y, out, stride);
            break;
        case SideOutput::kSigned:
            SideBytes<kSide, true>(y, out, stride);
            break;
        case SideOutput::kRepeated:
            SideRaised<kSide, false>(y, out, stride);
            break;
        case SideOutput::kInterpolated:
            SideRaised<kSide, true>(y, out, stride);
            break;
        case SideOutput::kHalf:
            SideHalf<kSide>(y, out, stride);
            break;
    }
}

// Sets the 64 values of a block to zero.
__attribute__((target("avx2"))) inline void ClearBlockAvx2(int16_t* block) {
    #pragma GCC unroll 4
    for (int k = 0; k < 4; k++)
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(block + 16 * k), _mm256_setzero_si256());
}

// The pair's stage (row carries transposed, their differences not stored)
// and then the transform of both results, from the registers, into
// resultA and resultB; the blocks, once read, are cleared (four stores
// each, which the caller would otherwise make by eight).
__attribute__((target("avx2"))) void LappedPairTransformAvx2(const LappedBlock& first,
                                                             const LappedBlock& second,
                                                             bool reduced, int16_t* resultA,
                                                             int16_t* resultB) {
    // Copies: the pointers are then not read again after each store.
    const LappedBlock a = first, b = second;
    __m256i x[8];
    LoadPair(a, b, x);
    LappedPairSteps<true>(SlotCarries<false>{a.column, b.column}, SlotCarries<false>{a.row, b.row},
                          x);
    ClearBlockAvx2(a.block);
    ClearBlockAvx2(b.block);
    __m256i y[8];
    PairTransform(x, reduced, y);
    #pragma GCC unroll 8
    for (int r = 0; r < 8; r++) Store2(resultA + 8 * r, resultB + 8 * r, y[r]);
}

// The same on pairs kept side by side (LappedSides): whole-vector loads of
// their rows and their carries' sums, one store less in two, and the
// samples written where they go in the strip straight from the registers.
__attribute__((target("avx2"))) void LappedSidesAvx2(const LappedSides* pairs, uint32_t count,
                                                     int16_t* columns, uint8_t* out,
                                                     uint32_t stride, bool reduced) {
    for (uint32_t k = 0; k < count; k++) {
        const LappedSides p = pairs[k];
        __m256i x[8];
        #pragma GCC unroll 8
        for (int r = 0; r < 8; r++)
            x[r] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p.blocks + 16 * r));
        LappedPairSteps<true>(
            SideCarries{{columns + p.columnIn[0], columns + p.columnIn[1]}, columns + p.columnOut},
            SideCarries{{p.rowIn[0], p.rowIn[1]}, p.rowOut}, x);
        #pragma GCC unroll 8
        for (int r = 0; r < 8; r++)
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(p.blocks + 16 * r),
                                _mm256_setzero_si256());
        // The first coded row and column of a lapped picture show nothing.
        if (!out) continue;
        __m256i y[8];
        PairTransform(x, reduced, y);
        // Where both blocks of a pair take the same output (two blocks of
        // one plane), one choice serves the pair.
        uint8_t* const first = out + p.place[0];
        uint8_t* const second = out + p.place[1];
        if (p.output[0] != p.output[1]) {
            PutSide<0>(y, p.output[0], first, stride);
            PutSide<1>(y, p.output[1], second, stride);
            continue;
        }
        switch (p.output[0]) {
            case SideOutput::kUnsigned:
                SidesBytes<false, 3>(y, first, second, stride);
                break;
            case SideOutput::kSigned:
                SidesBytes<true, 3>(y, first, second, stride);
                break;
            case SideOutput::kRepeated:
                SideRaised<0, false>(y, first, stride);
                SideRaised<1, false>(y, second, stride);
                break;
            case SideOutput::kInterpolated:
                SideRaised<0, true>(y, first, stride);
                SideRaised<1, true>(y, second, stride);
                break;
            case SideOutput::kHalf:
                SideHalf<0>(y, first, stride);
                SideHalf<1>(y, second, stride);
                break;
        }
    }
}

}  // namespace
#endif

void TransposeBlock(int16_t block[64]) {
    for (int r = 0; r < 8; r++)
        for (int c = r + 1; c < 8; c++) {
            const int16_t t = block[r * 8 + c];
            block[r * 8 + c] = block[c * 8 + r];
            block[c * 8 + r] = t;
        }
}

void LappedStagePortable(int16_t block[64], int16_t rowCarry[64], int16_t columnCarry[64],
                         bool saturating) {
    if (saturating)
        Lapped<true>(block, rowCarry, columnCarry);
    else
        Lapped<false>(block, rowCarry, columnCarry);
}

bool LappedStageVector(int16_t block[64], int16_t rowCarry[64], int16_t columnCarry[64]) {
#if defined(PEL_LOSSY_SSE2)
    LappedVector(block, rowCarry, columnCarry);
    return true;
#else
    (void)block;
    (void)rowCarry;
    (void)columnCarry;
    return false;
#endif
}

void LappedStage(int16_t block[64], int16_t rowCarry[64], int16_t columnCarry[64],
                 bool saturating) {
    if (saturating && (zykGetEnabledProcessorType() & kZykProcessorSSE2) &&
        LappedStageVector(block, rowCarry, columnCarry))
        return;
    LappedStagePortable(block, rowCarry, columnCarry, saturating);
}

bool LappedStagePairAvx2([[maybe_unused]] const LappedBlock& a,
                         [[maybe_unused]] const LappedBlock& b) {
#if defined(PEL_LOSSY_SSE2)
    if (uvoGetSimdLevel() >= kUvoSimdAvx2) {
        LappedPairAvx2(a, b);
        return true;
    }
#endif
    return false;
}

LappedPairTransformFunction SelectLappedPairTransform([[maybe_unused]] uint32_t processorType) {
#if defined(PEL_LOSSY_SSE2)
    if (Avx2FormsServe(processorType)) return LappedPairTransformAvx2;
#endif
    return nullptr;
}

LappedSidesFunction SelectLappedSides([[maybe_unused]] uint32_t processorType) {
#if defined(PEL_LOSSY_SSE2)
    if (Avx2FormsServe(processorType)) return LappedSidesAvx2;
#endif
    return nullptr;
}

void LappedStagePair(const LappedBlock& a, const LappedBlock& b, bool saturating) {
    if (saturating && (zykGetEnabledProcessorType() & kZykProcessorSSE2) &&
        LappedStagePairAvx2(a, b))
        return;
    LappedStage(a.block, a.row, a.column, saturating);
    LappedStage(b.block, b.row, b.column, saturating);
}

}  // namespace oza_lossy
