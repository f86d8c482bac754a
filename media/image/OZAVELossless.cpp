#include "media/image/OZAVELossless.h"

#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

#include "base/ZykLibrary.h"
#include "graphics/kernels/DrawKernels.h"

namespace oza_lossless {

void BuildArrangementTables(uint32_t* const tables[4], uint32_t channels, uint32_t side) {
    const uint32_t area = side * side;
    uint32_t i = 0;
    for (uint32_t p = 0; p < channels * area; p++) tables[0][p] = p;
    for (uint32_t c = 0; c < channels; c++)
        for (uint32_t x = 0; x < side; x++)
            for (uint32_t y = 0; y < side; y++) tables[1][i++] = c * area + y * side + x;
    i = 0;
    for (uint32_t p = 0; p < area; p++)
        for (uint32_t c = 0; c < channels; c++) tables[2][i++] = c * area + p;
    i = 0;
    for (uint32_t x = 0; x < side; x++)
        for (uint32_t y = 0; y < side; y++)
            for (uint32_t c = 0; c < channels; c++) tables[3][i++] = c * area + y * side + x;
}

void ApplyColorOperation(uint8_t* planes, uint32_t area, uint32_t op, bool subtract) {
    const uint32_t source = (op >> 2) & 3;
    if (source == 0 || (op & 3) == 0) return;
    const uint32_t s = source - 1;
    // The two other planes, lower first.
    const uint32_t lower = s == 0 ? 1 : 0;
    const uint32_t higher = s == 2 ? 1 : 2;
    const uint8_t* from = planes + s * area;
    for (uint32_t target : {lower, higher}) {
        if (!(op & (target == lower ? 1u : 2u))) continue;
        uint8_t* to = planes + target * area;
        if (subtract) {
            for (uint32_t i = 0; i < area; i++) to[i] = static_cast<uint8_t>(to[i] - from[i]);
        } else {
            for (uint32_t i = 0; i < area; i++) to[i] = static_cast<uint8_t>(to[i] + from[i]);
        }
    }
}

void UndoPredictionsPortable(uint8_t* w, uint32_t channels, uint32_t b, uint32_t op,
                             uint8_t* left, uint8_t* top) {
    const uint32_t area = b * b;
    if (channels >= 3) ApplyColorOperation(w, area, op & 15, false);
    const uint32_t rows = channels * b;
    for (uint32_t r = 0; r < rows; r++) {
        uint8_t* row = w + r * b;
        if (op & 0x40) {
            row[0] = static_cast<uint8_t>(row[0] + left[r]);
            for (uint32_t x = 1; x < b; x++) row[x] = static_cast<uint8_t>(row[x] + row[x - 1]);
        }
        left[r] = row[b - 1];
    }
    if (op & 0x80) {
        for (uint32_t c = 0; c < channels; c++) {
            uint8_t* plane = w + c * area;
            uint8_t* above = top + c * b;
            for (uint32_t x = 0; x < b; x++) plane[x] = static_cast<uint8_t>(plane[x] + above[x]);
            for (uint32_t y = 1; y < b; y++)
                for (uint32_t x = 0; x < b; x++)
                    plane[y * b + x] =
                        static_cast<uint8_t>(plane[y * b + x] + plane[(y - 1) * b + x]);
            memcpy(above, plane + (b - 1) * b, b);
        }
    }
}

namespace {

// Eight samples in one word, the first in the lowest byte.
inline uint64_t Load8(const uint8_t* p) {
    uint64_t v;
    memcpy(&v, p, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    return v;
}

inline void Store8(uint8_t* p, uint64_t v) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    v = __builtin_bswap64(v);
#endif
    memcpy(p, &v, 8);
}

// Byte-wise sum modulo 256 of two words of eight samples.
inline uint64_t Add8(uint64_t a, uint64_t b) {
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    return ((a & kLow7) + (b & kLow7)) ^ ((a ^ b) & ~kLow7);
}

// Running sums of the eight samples, the first plus `carry`.
inline uint64_t RunningSum8(uint64_t v, uint8_t carry) {
    v = Add8(v, v << 8);
    v = Add8(v, v << 16);
    v = Add8(v, v << 32);
    return Add8(v, carry * 0x0101010101010101ull);
}

}  // namespace

namespace {

// The colour operation of `op` as the plane it adds from and a mask of the
// planes it adds to (0 for none).
inline uint32_t ColourTargets(uint32_t op, uint32_t* from) {
    const uint32_t source = (op >> 2) & 3;
    *from = 0;
    if (source == 0) return 0;
    *from = source - 1;
    const uint32_t lower = *from == 0 ? 1 : 0, higher = *from == 2 ? 1 : 2;
    return ((op & 1) ? 1u << lower : 0) | ((op & 2) ? 1u << higher : 0);
}

template <uint32_t kChannels>
void UndoRows(uint8_t* w, uint32_t b, uint32_t op, uint8_t* left, uint8_t* top) {
    const uint32_t area = b * b;
    uint32_t from = 0;
    const uint32_t addTo = kChannels >= 3 ? ColourTargets(op, &from) : 0;
    const bool horizontal = (op & 0x40) != 0, vertical = (op & 0x80) != 0;
    // Row by row across the planes: each sample's steps read only samples
    // at its own place in the other planes, before it in its row, or above
    // it in its plane, which are done by then.
    for (uint32_t y = 0; y < b; y++) {
        // The row's running sum so far in each plane, before the top
        // prediction is added.
        uint8_t carry[kChannels];
#pragma GCC unroll 4
        for (uint32_t c = 0; c < kChannels; c++) carry[c] = left[c * b + y];
        for (uint32_t x = 0; x < b; x += 8) {
            uint64_t v[kChannels];
#pragma GCC unroll 4
            for (uint32_t c = 0; c < kChannels; c++) v[c] = Load8(w + c * area + y * b + x);
            if constexpr (kChannels >= 3) {
                if (addTo) {
                    const uint64_t f = v[from];
#pragma GCC unroll 4
                    for (uint32_t c = 0; c < 3; c++)
                        if (addTo & (1u << c)) v[c] = Add8(v[c], f);
                }
            }
#pragma GCC unroll 4
            for (uint32_t c = 0; c < kChannels; c++) {
                uint8_t* row = w + c * area + y * b;
                uint64_t h = horizontal ? RunningSum8(v[c], carry[c]) : v[c];
                carry[c] = static_cast<uint8_t>(h >> 56);
                if (vertical) h = Add8(h, Load8(y == 0 ? top + c * b + x : row - b + x));
                Store8(row + x, h);
            }
        }
#pragma GCC unroll 4
        for (uint32_t c = 0; c < kChannels; c++) left[c * b + y] = carry[c];
    }
    if (vertical)
        for (uint32_t c = 0; c < kChannels; c++)
            memcpy(top + c * b, w + c * area + (b - 1) * b, b);
}

#if defined(__SSE2__)
// Blocks of side 8 two rows to a register: the row sums run within each
// 64-bit half, and the top prediction adds the row above across the halves.
template <uint32_t kChannels>
void UndoRowPairs(uint8_t* w, uint32_t op, uint8_t* left, uint8_t* top) {
    constexpr uint32_t kSide = 8, kArea = 64;
    uint32_t from = 0;
    const uint32_t addTo = kChannels >= 3 ? ColourTargets(op, &from) : 0;
    const bool horizontal = (op & 0x40) != 0, vertical = (op & 0x80) != 0;
    // The last row done in each plane, in both halves.
    __m128i above[kChannels];
#pragma GCC unroll 4
    for (uint32_t c = 0; c < kChannels; c++) {
        const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top + c * kSide));
        above[c] = _mm_unpacklo_epi64(t, t);
    }
    for (uint32_t y = 0; y < kSide; y += 2) {
        __m128i v[kChannels];
#pragma GCC unroll 4
        for (uint32_t c = 0; c < kChannels; c++)
            v[c] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + c * kArea + y * kSide));
        if constexpr (kChannels >= 3) {
            if (addTo) {
                const __m128i f = v[from];
#pragma GCC unroll 4
                for (uint32_t c = 0; c < 3; c++)
                    if (addTo & (1u << c)) v[c] = _mm_add_epi8(v[c], f);
            }
        }
#pragma GCC unroll 4
        for (uint32_t c = 0; c < kChannels; c++) {
            uint8_t* l = left + c * kSide + y;
            __m128i h = v[c];
            if (horizontal) {
                h = _mm_add_epi8(h, _mm_slli_epi64(h, 8));
                h = _mm_add_epi8(h, _mm_slli_epi64(h, 16));
                h = _mm_add_epi8(h, _mm_slli_epi64(h, 32));
                const __m128i carry = _mm_set_epi64x(
                    static_cast<int64_t>(l[1] * 0x0101010101010101ull),
                    static_cast<int64_t>(l[0] * 0x0101010101010101ull));
                h = _mm_add_epi8(h, carry);
            }
            l[0] = static_cast<uint8_t>(_mm_extract_epi16(h, 3) >> 8);
            l[1] = static_cast<uint8_t>(_mm_extract_epi16(h, 7) >> 8);
            if (vertical) {
                h = _mm_add_epi8(h, _mm_slli_si128(h, 8));
                h = _mm_add_epi8(h, above[c]);
                above[c] = _mm_unpackhi_epi64(h, h);
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(w + c * kArea + y * kSide), h);
        }
    }
    if (vertical)
#pragma GCC unroll 4
        for (uint32_t c = 0; c < kChannels; c++)
            _mm_storel_epi64(reinterpret_cast<__m128i*>(top + c * kSide), above[c]);
}
#endif

}  // namespace

void UndoPredictions(uint8_t* w, uint32_t channels, uint32_t b, uint32_t op, uint8_t* left,
                     uint8_t* top) {
#if defined(__SSE2__)
    if (b == 8 && channels == 3) return UndoRowPairs<3>(w, op, left, top);
    if (b == 8 && channels == 4) return UndoRowPairs<4>(w, op, left, top);
    if (b == 8 && channels == 1) return UndoRowPairs<1>(w, op, left, top);
#endif
    if (b >= 8 && channels == 3) {
        UndoRows<3>(w, b, op, left, top);
    } else if (b >= 8 && channels == 4) {
        UndoRows<4>(w, b, op, left, top);
    } else if (b >= 8 && channels == 1) {
        UndoRows<1>(w, b, op, left, top);
    } else {
        UndoPredictionsPortable(w, channels, b, op, left, top);
    }
}

void InterleavePixels3(uint8_t* out, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                       uint32_t count) {
    uint32_t x = 0;
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // Eight pixels at a time: widened to four bytes each, then packed into
    // three words of six-byte pairs.
    const __m128i zero = _mm_setzero_si128();
    for (; x + 8 <= count; x += 8, out += 24) {
        const __m128i a = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0 + x));
        const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1 + x));
        const __m128i c = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p2 + x));
        const __m128i ab = _mm_unpacklo_epi8(a, b), c0 = _mm_unpacklo_epi8(c, zero);
        const __m128i low = _mm_unpacklo_epi16(ab, c0), high = _mm_unpackhi_epi16(ab, c0);
        auto pair = [](uint64_t q) {  // two pixels of four bytes into six
            return (q & 0xFFFFFFull) | ((q >> 8) & 0xFFFFFF000000ull);
        };
        const uint64_t p01 = pair(static_cast<uint64_t>(_mm_cvtsi128_si64(low)));
        const uint64_t p23 = pair(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(low, low))));
        const uint64_t p45 = pair(static_cast<uint64_t>(_mm_cvtsi128_si64(high)));
        const uint64_t p67 = pair(static_cast<uint64_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(high, high))));
        // Word by word: one copy of the three would go through the stack.
        const uint64_t w0 = p01 | p23 << 48, w1 = p23 >> 16 | p45 << 32, w2 = p45 >> 32 | p67 << 16;
        memcpy(out, &w0, 8);
        memcpy(out + 8, &w1, 8);
        memcpy(out + 16, &w2, 8);
    }
#endif
    for (; x < count; x++, out += 3) {
        out[0] = p0[x];
        out[1] = p1[x];
        out[2] = p2[x];
    }
}

namespace {

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
// Byte j of output vector o of 48 bytes (16 pixels of three) comes from
// byte (16 o + j) / 3 of plane (16 o + j) % 3: the shuffle of plane c for
// vector o takes it there and gives zero (0x80) elsewhere.
struct ShuffleMasks {
    alignas(16) uint8_t m[3][3][16];  // [vector][plane][byte]
    constexpr ShuffleMasks() : m() {
        for (int o = 0; o < 3; o++)
            for (int c = 0; c < 3; c++)
                for (int j = 0; j < 16; j++)
                    m[o][c][j] = static_cast<uint8_t>((16 * o + j) % 3 == c ? (16 * o + j) / 3 : 0x80);
    }
};
constexpr ShuffleMasks kShuffleMasks;

}  // namespace

// Two rows of a side-8 block are 16 samples of each plane, 48 bytes of
// pixels: the first row takes bytes 0-23, the second 24-47.
__attribute__((target("ssse3"))) void InterleaveBlock8x3Shuffled(uint8_t* out, ptrdiff_t stride,
                                                                  const uint8_t* planes,
                                                                  uint32_t height) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kShuffleMasks.m);
    uint32_t y = 0;
    for (; y + 2 <= height; y += 2, out += 2 * stride) {
        const __m128i p0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 8 * y));
        const __m128i p1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 64 + 8 * y));
        const __m128i p2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(planes + 128 + 8 * y));
        // Written out: a loop over the three vectors goes through the stack.
        const __m128i v0 = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(p0, m[0]), _mm_shuffle_epi8(p1, m[1])),
            _mm_shuffle_epi8(p2, m[2]));
        const __m128i v1 = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(p0, m[3]), _mm_shuffle_epi8(p1, m[4])),
            _mm_shuffle_epi8(p2, m[5]));
        const __m128i v2 = _mm_or_si128(
            _mm_or_si128(_mm_shuffle_epi8(p0, m[6]), _mm_shuffle_epi8(p1, m[7])),
            _mm_shuffle_epi8(p2, m[8]));
        uint8_t* second = out + stride;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), v0);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + 16), v1);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(second), _mm_unpackhi_epi64(v1, v1));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(second + 8), v2);
    }
    if (y < height) {
        const uint8_t* q = planes + 8 * y;
        InterleavePixels3(out, q, q + 64, q + 128, 8);
    }
}
#endif

#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
namespace {

// Byte j of plane c among 16 three-byte pixels (48 bytes in three vectors)
// is byte 3 j + c: the shuffle of vector o for plane c takes it from there
// and gives zero (0x80) for the bytes of the other vectors.
struct SplitMasks {
    alignas(16) uint8_t m[3][3][16];  // [plane][vector][byte]
    constexpr SplitMasks() : m() {
        for (int c = 0; c < 3; c++)
            for (int o = 0; o < 3; o++)
                for (int j = 0; j < 16; j++)
                    m[c][o][j] = static_cast<uint8_t>((3 * j + c) / 16 == o ? (3 * j + c) % 16 : 0x80);
    }
};
constexpr SplitMasks kSplitMasks;

// The 8x8 samples at `in`, row by row, to `out` column by column.
inline void Transpose8x8(uint8_t* out, const uint8_t* in) {
    auto row = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + 8 * i)); };
    const __m128i t0 = _mm_unpacklo_epi8(row(0), row(1)), t1 = _mm_unpacklo_epi8(row(2), row(3));
    const __m128i t2 = _mm_unpacklo_epi8(row(4), row(5)), t3 = _mm_unpacklo_epi8(row(6), row(7));
    const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
    const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
    __m128i* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o, _mm_unpacklo_epi32(u0, u2));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi32(u0, u2));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi32(u1, u3));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi32(u1, u3));
}

// The 64 three-byte pixels at `in` into three planes of 64 at `out`.
__attribute__((target("ssse3"))) inline void Split64x3(uint8_t* out, const uint8_t* in) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kSplitMasks.m);
    for (uint32_t k = 0; k < 64; k += 16, in += 48) {
        const __m128i q0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        const __m128i q1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16));
        const __m128i q2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 32));
        for (uint32_t c = 0; c < 3; c++) {
            const __m128i v = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(q0, m[3 * c]), _mm_shuffle_epi8(q1, m[3 * c + 1])),
                _mm_shuffle_epi8(q2, m[3 * c + 2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 64 * c + k), v);
        }
    }
}

}  // namespace

__attribute__((target("ssse3"))) void UnarrangeBlock8Shuffled(uint8_t* out,
                                                              const uint8_t* symbols,
                                                              uint32_t channels, uint32_t order) {
    if (channels == 1) {
        if (order == 2)
            memcpy(out, symbols, 64);
        else
            Transpose8x8(out, symbols);
        return;
    }
    // Three planes: interleaved ones are split first, and those coded
    // column by column turned after.
    alignas(16) uint8_t split[3 * 64];
    const uint8_t* planes = symbols;
    if (order != 1) {
        Split64x3(order == 2 ? out : split, symbols);
        if (order == 2) return;
        planes = split;
    }
    for (uint32_t c = 0; c < 3; c++) Transpose8x8(out + 64 * c, planes + 64 * c);
}
#else
// Never chosen: InterleaveShuffles says no.
void UnarrangeBlock8Shuffled(uint8_t*, const uint8_t*, uint32_t, uint32_t) {}
#endif

bool InterleaveShuffles() {
#if defined(__SSE2__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    return (zykGetEnabledProcessorType() & kZykProcessorSSE2) &&
           uvoGetSimdLevel() >= kUvoSimdSsse3;
#else
    return false;
#endif
}

}  // namespace oza_lossless
