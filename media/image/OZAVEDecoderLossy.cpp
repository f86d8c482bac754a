// The lossy frames of the OZA image decoder: frame syntax, macroblock
// assembly, colour conversion and the restoring of difference frames.
#include <algorithm>
#include <cstring>
#include <new>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"
#include "graphics/kernels/DrawKernels.h"
#include "media/coder/HuffmanTree.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAVEDecoder.h"
#include "media/image/OZAVELossless.h"

#if defined(__SSE2__)
#include <immintrin.h>
#define PEL_LOSSY_OUTPUT_SSE2 1
#endif

// The compiler's own tuning of a function, where it takes one (clang
// ignores these with a warning).
#if defined(__clang__)
#define PEL_NO_LOOP_PATTERNS
#define PEL_UNROLL_LOOPS
#else
#define PEL_NO_LOOP_PATTERNS optimize("no-tree-loop-distribute-patterns"),
#define PEL_UNROLL_LOOPS optimize("unroll-loops"),
#endif

namespace {

using namespace oza_lossy;
using oza_lossless::NewArray;

constexpr uint32_t kHeaderTag = 0x28;
enum : uint32_t {
    kMotionData = 0x1,
    kMakeDisplayCopy = 0x4,
    kSmoothByMask = 0x8,
};
constexpr uint32_t kCarrySlots = 8;

uint64_t Magnitude(int32_t v) {
    return v < 0 ? -static_cast<int64_t>(v) : v;
}

inline uint8_t Clamp255(int32_t v) {
    return static_cast<uint8_t>(Saturate(v, 0, 255));
}

// Clears those of the first `count` blocks of a macroblock whose bits are
// set in `which`. By vector stores: at this
// size the start-up of a string store (which the compiler would make of the
// loop) costs more than the stores.
#if defined(PEL_LOSSY_OUTPUT_SSE2)
__attribute__((PEL_NO_LOOP_PATTERNS)) void ClearBlocks(
    int16_t (*blocks)[64], uint32_t count, uint32_t which) {
    for (which &= (1u << count) - 1; which; which &= which - 1) {
        __m128i* at = reinterpret_cast<__m128i*>(blocks[__builtin_ctz(which)]);
        #pragma GCC unroll 8
        for (uint32_t k = 0; k < 8; k++) _mm_storeu_si128(at + k, _mm_setzero_si128());
    }
}
#else
void ClearBlocks(int16_t (*blocks)[64], uint32_t count, uint32_t which) {
    for (uint32_t b = 0; b < count; b++)
        if (which & (1u << b)) memset(blocks[b], 0, sizeof blocks[b]);
}
#endif

// Clears the symbols of a macroblock, 64 for each of its blocks (an even
// number of them); `wide` with AVX2, `vector` with SSE2. By vector stores,
// as ClearBlocks.
#if defined(PEL_LOSSY_OUTPUT_SSE2)
__attribute__((target("avx2"))) void ClearSymbolsAvx2(int8_t* at, uint32_t blocks) {
    for (__m256i* v = reinterpret_cast<__m256i*>(at); blocks; blocks -= 2, v += 4) {
        #pragma GCC unroll 4
        for (uint32_t k = 0; k < 4; k++) _mm256_storeu_si256(v + k, _mm256_setzero_si256());
    }
}

__attribute__((PEL_NO_LOOP_PATTERNS always_inline)) inline void
ClearSymbolsOf(int8_t* at, uint32_t blocks, bool wide, bool vector) {
    if (wide) {
        ClearSymbolsAvx2(at, blocks);
    } else if (vector) {
        for (__m128i* v = reinterpret_cast<__m128i*>(at); blocks; blocks--, v += 4) {
            #pragma GCC unroll 4
            for (uint32_t k = 0; k < 4; k++) _mm_storeu_si128(v + k, _mm_setzero_si128());
        }
    } else {
        memset(at, 0, size_t{64} * blocks);
    }
}
#else
inline void ClearSymbolsOf(int8_t* at, uint32_t blocks, bool, bool) {
    memset(at, 0, size_t{64} * blocks);
}
#endif

// ---- lapped macroblocks ----

// The carry slots of block b of a lapped macroblock: two per channel, taken
// in block order (one for each colour-difference channel of 4:1:1).
struct CarrySlots {
    uint32_t row, column;
};
CarrySlots CarrySlotsOf(uint32_t b, bool full) {
    const oza_lossy::BlockPlace place = oza_lossy::PlaceOfBlock(b, full);
    const uint32_t channel = place.channel;
    const bool chroma = channel == 1 || channel == 2;
    uint32_t slot = 2 * channel;
    if (!full && channel == 2) slot = 3;
    if (!full && channel == 3) slot = 4;
    if (chroma && !full) return {slot, slot};
    return {slot + place.row, slot + place.column};
}

// The order in which the blocks of a lapped macroblock take the lapped
// stage. A block that uses a carry slot must follow every earlier block
// that uses it; blocks that share none may go in either order, so each step
// takes the first block left together with the first later one that shares
// no slot with any block left before it (or alone when there is none). The
// carry slots of each block are kept with the order.
struct LappedOrder {
    static constexpr uint8_t kAlone = 0xFF;
    uint8_t first[16], second[16];
    uint32_t steps;
    CarrySlots slots[16];
};

LappedOrder BuildLappedOrder(uint32_t blocks, bool full) {
    LappedOrder order = {};
    CarrySlots* const slots = order.slots;
    for (uint32_t b = 0; b < blocks; b++) slots[b] = CarrySlotsOf(b, full);
    auto share = [&](uint32_t a, uint32_t b) {
        return slots[a].row == slots[b].row || slots[a].column == slots[b].column;
    };
    uint32_t done = 0;
    for (uint32_t a = 0; a < blocks; a++) {
        if (done & (1u << a)) continue;
        uint32_t partner = LappedOrder::kAlone;
        for (uint32_t c = a + 1; c < blocks && partner == LappedOrder::kAlone; c++) {
            if (done & (1u << c)) continue;
            bool free = true;
            for (uint32_t d = a; d < c && free; d++)
                if (!(done & (1u << d)) && share(d, c)) free = false;
            if (free) partner = c;
        }
        done |= 1u << a;
        if (partner != LappedOrder::kAlone) done |= 1u << partner;
        order.first[order.steps] = static_cast<uint8_t>(a);
        order.second[order.steps] = static_cast<uint8_t>(partner);
        order.steps++;
    }
    return order;
}

// Of the four macroblock layouts: 6, 10 (4:1:1), 12 and 16 blocks (4:4:4).
const LappedOrder& LappedOrderOf(uint32_t blocks, bool full) {
    static const LappedOrder orders[4] = {BuildLappedOrder(6, false), BuildLappedOrder(10, false),
                                          BuildLappedOrder(12, true), BuildLappedOrder(16, true)};
    return orders[(full ? 2 : 0) + (blocks == 10 || blocks == 16 ? 1 : 0)];
}

}  // namespace

// Named in the decoder's header, which keeps the frame's table.
namespace oza_lossy {

// Where each symbol of a macroblock row's run goes: symbol i of block b,
// at i * nb + b, to natural position kZigZag[i] of block b, with weight i of
// its channel's table (1 for the colour-difference channels, else 0), and
// the row (bits 0 to 7) and column (bits 8 to 15) of that position.
struct ScatterTable {
    struct Entry {
        uint8_t block, natural, weight, table;
        uint16_t lines;
    };
    Entry entries[16 * 64];
    // The first symbols, 0 to nb - 1, a lane each. The plain transformation
    // codes the first symbol of each block of a channel of four blocks after
    // the channel's first as a difference from it: `from` is that block
    // (the block itself for the others); the lanes of -1 in `heads` are the
    // channels' first blocks, those in `coded` the blocks coded after them,
    // and those in `chroma` the blocks of the colour-difference table.
    alignas(16) uint8_t heads[16], coded[16];
    alignas(16) int16_t chroma[16];
    uint8_t from[16];
};

}  // namespace oza_lossy

namespace {

ScatterTable BuildScatterTable(uint32_t blocks, bool full) {
    ScatterTable table = {};
    for (uint32_t at = 0; at < blocks * 64; at++) {
        const uint32_t i = at / blocks, b = at % blocks;
        const uint32_t channel = oza_lossy::PlaceOfBlock(b, full).channel;
        const bool chroma = channel == 1 || channel == 2;
        const uint32_t z = kZigZag[i];
        table.entries[at] = {static_cast<uint8_t>(b), static_cast<uint8_t>(z),
                             static_cast<uint8_t>(i), static_cast<uint8_t>(chroma ? 1 : 0),
                             static_cast<uint16_t>(1u << (z >> 3) | 1u << (8 + (z & 7)))};
    }
    for (uint32_t b = 0; b < blocks; b++) {
        const uint32_t channel = oza_lossy::PlaceOfBlock(b, full).channel;
        const bool chroma = channel == 1 || channel == 2;
        uint32_t head = b;
        while (head > 0 && oza_lossy::PlaceOfBlock(head - 1, full).channel == channel) head--;
        const bool grouped = full || !chroma;
        table.from[b] = static_cast<uint8_t>(grouped ? head : b);
        table.heads[b] = grouped && head == b ? 0xFF : 0;
        table.coded[b] = grouped && head != b ? 0xFF : 0;
        table.chroma[b] = chroma ? -1 : 0;
    }
    return table;
}

// The number of bits set in each byte: without the processor's own count,
// which not every build may take, __builtin_popcount is a library call.
struct BitCounts {
    uint8_t of[256];
    constexpr BitCounts() : of() {
        for (uint32_t v = 1; v < 256; v++) of[v] = static_cast<uint8_t>(of[v >> 1] + (v & 1));
    }
    constexpr uint8_t operator[](uint32_t v) const { return of[v]; }
};
constexpr BitCounts kBitCount;

// Of the four macroblock layouts, as LappedOrderOf; in line in both
// macroblock decodes.
__attribute__((always_inline)) inline const ScatterTable& ScatterTableOf(uint32_t blocks,
                                                                         bool full) {
    static const ScatterTable tables[4] = {BuildScatterTable(6, false), BuildScatterTable(10, false),
                                           BuildScatterTable(12, true), BuildScatterTable(16, true)};
    return tables[(full ? 2 : 0) + (blocks == 10 || blocks == 16 ? 1 : 0)];
}

// ---- restore routines ----

#if defined(PEL_LOSSY_OUTPUT_SSE2)
// Sixteen pixels of one strip row to blue, green and red bytes.
inline void ConvertSixteen(const uint8_t* y, const uint8_t* u, const uint8_t* v, __m128i* b,
                           __m128i* g, __m128i* r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i yy = _mm_loadu_si128(reinterpret_cast<const __m128i*>(y));
    const __m128i uu = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u));
    const __m128i vv = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v));
    __m128i out[3][2];
    for (int h = 0; h < 2; h++) {
        const __m128i y16 = h ? _mm_unpackhi_epi8(yy, zero) : _mm_unpacklo_epi8(yy, zero);
        // Signed bytes into the top of words, then shifted down.
        const __m128i u16 =
            _mm_srai_epi16(h ? _mm_unpackhi_epi8(uu, uu) : _mm_unpacklo_epi8(uu, uu), 8);
        const __m128i v16 =
            _mm_srai_epi16(h ? _mm_unpackhi_epi8(vv, vv) : _mm_unpacklo_epi8(vv, vv), 8);
        const __m128i u3 = _mm_add_epi16(_mm_add_epi16(u16, u16), u16);
        const __m128i v3 = _mm_add_epi16(_mm_add_epi16(v16, v16), v16);
        const __m128i u7 = _mm_sub_epi16(_mm_slli_epi16(u16, 3), u16);
        out[0][h] = _mm_add_epi16(y16, _mm_srai_epi16(u7, 2));
        out[1][h] = _mm_sub_epi16(y16, _mm_srai_epi16(_mm_add_epi16(u3, _mm_add_epi16(v3, v3)), 3));
        out[2][h] = _mm_add_epi16(y16, _mm_srai_epi16(v3, 1));
    }
    *b = _mm_packus_epi16(out[0][0], out[0][1]);
    *g = _mm_packus_epi16(out[1][0], out[1][1]);
    *r = _mm_packus_epi16(out[2][0], out[2][1]);
}

// Sixteen pixels as 48 bytes of blue, green, red.
inline void StoreSixteen24(uint8_t* d, __m128i b, __m128i g, __m128i r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bg[2] = {_mm_unpacklo_epi8(b, g), _mm_unpackhi_epi8(b, g)};
    const __m128i r0[2] = {_mm_unpacklo_epi8(r, zero), _mm_unpackhi_epi8(r, zero)};
    const __m128i low = _mm_set_epi32(0, -1, 0, -1);
    for (int q = 0; q < 4; q++) {
        // Four pixels of B G R 0, squeezed to 12 bytes: two pixels a half,
        // then the halves joined.
        const __m128i v = q & 1 ? _mm_unpackhi_epi16(bg[q >> 1], r0[q >> 1])
                                : _mm_unpacklo_epi16(bg[q >> 1], r0[q >> 1]);
        const __m128i t =
            _mm_or_si128(_mm_and_si128(v, low), _mm_srli_epi64(_mm_andnot_si128(low, v), 8));
        const __m128i out =
            _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
        if (q < 3) {
            // The four bytes past the twelve are written again by the next.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 12 * q), out);
        } else {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 36), out);
            const int32_t tail = _mm_cvtsi128_si32(_mm_srli_si128(out, 8));
            memcpy(d + 44, &tail, 4);
        }
    }
}

// Byte j of 48 bytes of blue, green, red from channel c: sample j / 3 when
// j % 3 == c, else none (0x80 gives zero).
struct InterleaveMasks {
    alignas(16) uint8_t m[3][3][16];  // [output vector][channel][byte]
    constexpr InterleaveMasks() : m() {
        for (int o = 0; o < 3; o++)
            for (int c = 0; c < 3; c++)
                for (int j = 0; j < 16; j++) {
                    const int at = 16 * o + j;
                    m[o][c][j] = static_cast<uint8_t>(at % 3 == c ? at / 3 : 0x80);
                }
    }
};
constexpr InterleaveMasks kInterleave;

// The vector steps of a 24-bit key row with SSSE3's byte shuffle: the
// pixels done.
__attribute__((PEL_UNROLL_LOOPS target("ssse3"))) uint32_t KeyRow24Ssse3(
    uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint32_t width) {
    const __m128i* m = reinterpret_cast<const __m128i*>(kInterleave.m);
    uint32_t x = 0;
    for (; x + 16 <= width; x += 16, d += 48) {
        __m128i b, g, r;
        ConvertSixteen(y + x, u + x, v + x, &b, &g, &r);
        for (int o = 0; o < 3; o++) {
            // Unrolled by the compiler: the masks are fixed.
            const __m128i out = _mm_or_si128(
                _mm_or_si128(_mm_shuffle_epi8(b, m[3 * o]), _mm_shuffle_epi8(g, m[3 * o + 1])),
                _mm_shuffle_epi8(r, m[3 * o + 2]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * o), out);
        }
    }
    return x;
}

// Byte j of 48 bytes of blue, green, red: the pixel it belongs to, and its
// channel.
struct TripleMasks {
    alignas(16) uint8_t pixel[3][16], channel[3][16];  // [output vector][byte]
    constexpr TripleMasks() : pixel(), channel() {
        for (int o = 0; o < 3; o++)
            for (int j = 0; j < 16; j++) {
                pixel[o][j] = static_cast<uint8_t>((16 * o + j) / 3);
                channel[o][j] = static_cast<uint8_t>((16 * o + j) % 3);
            }
    }
};
constexpr TripleMasks kTriple;

// The interleaving of 48 bytes of blue, green, red with AVX2 by one byte
// shuffle a channel: as 16 = 1 (mod 3), byte j of the three output vectors
// belongs to a different channel in each, so one shuffle of a channel can
// put each of its samples at its byte in whichever output takes it there
// (`pick`), and the outputs are then blends of the three shuffled vectors:
// byte j of output o from green where `green[o]` has its top bit, from red
// where `red[o]` has, else from blue.
// With `evenOdd` the samples of a channel come as the even pixels in bytes
// 0 to 7 and the odd ones in bytes 8 to 15.
struct PickMasks {
    alignas(16) uint8_t pick[3][16], green[3][16], red[3][16];  // [channel or output][byte]
    constexpr explicit PickMasks(bool evenOdd = false) : pick(), green(), red() {
        for (int o = 0; o < 3; o++)
            for (int j = 0; j < 16; j++) {
                const int c = (16 * o + j) % 3, p = (16 * o + j) / 3;
                pick[c][j] = static_cast<uint8_t>(!evenOdd ? p : p & 1 ? 8 + p / 2 : p / 2);
                green[o][j] = c == 1 ? 0x80 : 0;
                red[o][j] = c == 2 ? 0x80 : 0;
            }
    }
};
constexpr PickMasks kPick, kPickEvenOdd(true);

// Sixteen bytes of masks, the same in both halves.
__attribute__((target("avx2"))) inline __m256i BothHalves(const uint8_t* m) {
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m)));
}

// Three vectors of 32 bytes each as 96 bytes: the low halves, then the high,
// regrouped into three whole-vector stores.
__attribute__((target("avx2"))) inline void StoreHalves(uint8_t* d, const __m256i out[3]) {
    __m256i* at = reinterpret_cast<__m256i*>(d);
    _mm256_storeu_si256(at, _mm256_permute2x128_si256(out[0], out[1], 0x20));
    _mm256_storeu_si256(at + 1, _mm256_permute2x128_si256(out[2], out[0], 0x30));
    _mm256_storeu_si256(at + 2, _mm256_permute2x128_si256(out[1], out[2], 0x31));
}

// Thirty-two pixels with AVX2: sixteen in each half, each half interleaved
// by the masks of PickMasks (m: its picks, greens and reds). The colour
// differences go through byte-pair multiply-adds: with a pixel's U and V as
// the two signed bytes of a word, constant byte pairs give 7U, 3U + 6V and
// 3V in one step each, exactly (no sum leaves 16 bits). The pixels' Y come
// as words from yOf(h) and their U and V as those byte pairs from uvOf(h):
// h = 0 pixels 0-7 and 16-23, h = 1 pixels 8-15 and 24-31, unless the masks
// take the pixels of each half in the even-odd order of PickMasks, when
// h = 0 gives the even pixels and h = 1 the odd ones.
template <class YOf, class UvOf>
__attribute__((target("avx2"), always_inline)) inline void Convert32UvAvx2(uint8_t* d, YOf yOf,
                                                                           UvOf uvOf,
                                                                           const __m256i m[9]) {
    // Low byte of each pair multiplies U, high byte V.
    const __m256i blueOf = _mm256_set1_epi16(7), greenOf = _mm256_set1_epi16(3 | 6 << 8);
    const __m256i redOf = _mm256_set1_epi16(3 << 8);
    __m256i out[3][2];
    #pragma GCC unroll 2
    for (int h = 0; h < 2; h++) {
        const __m256i y16 = yOf(h);
        const __m256i uv = uvOf(h);
        out[0][h] = _mm256_add_epi16(y16, _mm256_srai_epi16(_mm256_maddubs_epi16(blueOf, uv), 2));
        out[1][h] = _mm256_sub_epi16(y16, _mm256_srai_epi16(_mm256_maddubs_epi16(greenOf, uv), 3));
        out[2][h] = _mm256_add_epi16(y16, _mm256_srai_epi16(_mm256_maddubs_epi16(redOf, uv), 1));
    }
    const __m256i b = _mm256_shuffle_epi8(_mm256_packus_epi16(out[0][0], out[0][1]), m[0]);
    const __m256i g = _mm256_shuffle_epi8(_mm256_packus_epi16(out[1][0], out[1][1]), m[1]);
    const __m256i r = _mm256_shuffle_epi8(_mm256_packus_epi16(out[2][0], out[2][1]), m[2]);
    __m256i bytes[3];
    #pragma GCC unroll 3
    for (int o = 0; o < 3; o++)
        bytes[o] = _mm256_blendv_epi8(_mm256_blendv_epi8(b, g, m[3 + o]), r, m[6 + o]);
    StoreHalves(d, bytes);
}

// The same from rows of U and V.
__attribute__((target("avx2"), always_inline)) inline void Convert32Avx2(
    uint8_t* d, const uint8_t* y, const uint8_t* u, const uint8_t* v, const __m256i m[9]) {
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    const __m256i uu = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u));
    const __m256i vv = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v));
    Convert32UvAvx2(
        d,
        [yy](int h) __attribute__((target("avx2"), always_inline)) {
            const __m256i zero = _mm256_setzero_si256();
            return h ? _mm256_unpackhi_epi8(yy, zero) : _mm256_unpacklo_epi8(yy, zero);
        },
        [uu, vv](int h) __attribute__((target("avx2"), always_inline)) {
            return h ? _mm256_unpackhi_epi8(uu, vv) : _mm256_unpacklo_epi8(uu, vv);
        },
        m);
}

// `count` times 32 pixels of a row where no pair is flat (every band of a
// lapped picture), by a loop that tests for none. It is a function of its
// own: in line, it changed the registers of the loop that does test, which
// then reloaded two more masks a pair.
__attribute__((target("avx2"), noinline)) void Convert32RunAvx2(uint8_t* d, const uint8_t* y,
                                                                const uint8_t* u, const uint8_t* v,
                                                                uint32_t count,
                                                                const __m256i masks[9]) {
    __m256i m[9];
    #pragma GCC unroll 9
    for (int k = 0; k < 9; k++) m[k] = _mm256_load_si256(masks + k);
    for (uint32_t k = 0; k < count; k++)
        Convert32Avx2(d + 96 * k, y + 32 * k, u + 32 * k, v + 32 * k, m);
}

// The blue, green and red offsets of colour differences u and v, as the
// parts above zero and below it: y plus an offset, held to a byte, is y
// plus the first part and minus the second, each saturating.
struct Offsets {
    uint32_t up, down;  // blue in the low byte, then green, red
};
inline Offsets OffsetsOf(int8_t u, int8_t v) {
    int32_t bgr[3];
    ConvertColour(0, u, v, bgr);
    Offsets o = {0, 0};
    for (int c = 0; c < 3; c++) {
        o.up |= static_cast<uint32_t>(bgr[c] > 0 ? bgr[c] : 0) << (8 * c);
        o.down |= static_cast<uint32_t>(bgr[c] < 0 ? -bgr[c] : 0) << (8 * c);
    }
    return o;
}

// The bytes that two macroblocks side by side, each of one colour
// difference value, add to and take from the Y of their pixels, in the
// order of the blue-green-red bytes of StoreHalves.
struct FlatPair {
    __m256i plus[3], minus[3];
};

__attribute__((target("avx2"))) inline FlatPair FlatPairOf(Offsets left, Offsets right) {
    const __m256i up = _mm256_set_m128i(_mm_cvtsi32_si128(static_cast<int>(right.up)),
                                        _mm_cvtsi32_si128(static_cast<int>(left.up)));
    const __m256i down = _mm256_set_m128i(_mm_cvtsi32_si128(static_cast<int>(right.down)),
                                          _mm_cvtsi32_si128(static_cast<int>(left.down)));
    FlatPair pair;
    #pragma GCC unroll 3
    for (int o = 0; o < 3; o++) {
        const __m256i channel = BothHalves(kTriple.channel[o]);
        pair.plus[o] = _mm256_shuffle_epi8(up, channel);
        pair.minus[o] = _mm256_shuffle_epi8(down, channel);
    }
    return pair;
}

// Thirty-two pixels of such a pair: each output byte is the pixel's Y plus
// its channel's offset, which saturating byte adds give without widening.
__attribute__((target("avx2"), always_inline)) inline void FlatChroma32Avx2(
    uint8_t* d, const uint8_t* y, const FlatPair& pair, const __m256i pixel[3]) {
    const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
    __m256i out[3];
    #pragma GCC unroll 3
    for (int o = 0; o < 3; o++)
        out[o] = _mm256_subs_epu8(_mm256_adds_epu8(_mm256_shuffle_epi8(yy, pixel[o]), pair.plus[o]),
                                  pair.minus[o]);
    StoreHalves(d, out);
}

// The 24-bit key rows with AVX2, 32 pixels (two macroblocks) at a time;
// where `flatChroma` marks both macroblocks of a pair, by the flat form. The
// rows are written in order, a band of pairs at a time, whose offsets are
// made once for all the rows. A band of 64 pairs holds the whole row of most
// pictures: each row is then written in one run, which the processor's
// fetch of the lines written keeps up with better than with runs of a part
// of a row. The pixels done in each row.
__attribute__((target("avx2"))) uint32_t KeyRows24Avx2(const RowTarget& t) {
    __m256i m[9], pixel[3];
    for (int k = 0; k < 3; k++) {
        m[k] = BothHalves(kPick.pick[k]);
        m[3 + k] = BothHalves(kPick.green[k]);
        m[6 + k] = BothHalves(kPick.red[k]);
    }
    for (int o = 0; o < 3; o++) pixel[o] = BothHalves(kTriple.pixel[o]);
    constexpr uint32_t kBand = 64;
    FlatPair flat[kBand];
    const uint32_t pairs = t.width / 32;
    for (uint32_t first = 0; first < pairs; first += kBand) {
        const uint32_t count = pairs - first < kBand ? pairs - first : kBand;
        uint64_t flatPairs = 0;
        for (uint32_t k = 0; k < count; k++) {
            const uint32_t x = 32 * (first + k);
            if (!t.flatChroma || !t.flatChroma[x / 16] || !t.flatChroma[x / 16 + 1]) continue;
            const int8_t* u = reinterpret_cast<const int8_t*>(t.planes[1]) + x;
            const int8_t* v = reinterpret_cast<const int8_t*>(t.planes[2]) + x;
            flat[k] = FlatPairOf(OffsetsOf(u[0], v[0]), OffsetsOf(u[16], v[16]));
            flatPairs |= uint64_t{1} << k;
        }
        for (uint32_t j = 0; j < t.rows; j++) {
            const size_t at = static_cast<size_t>(j) * t.stripStride + 32 * first;
            const uint8_t *y = t.planes[0] + at, *u = t.planes[1] + at, *v = t.planes[2] + at;
            uint8_t* d = t.pixel + static_cast<intptr_t>(j) * t.stride + 96 * first;
            if (!flatPairs) {
                Convert32RunAvx2(d, y, u, v, count, m);
                continue;
            }
            for (uint32_t k = 0; k < count; k++, d += 96, y += 32, u += 32, v += 32) {
                if (flatPairs & (uint64_t{1} << k))
                    FlatChroma32Avx2(d, y, flat[k], pixel);
                else
                    Convert32Avx2(d, y, u, v, m);
            }
        }
    }
    return 32 * pairs;
}

// A bit for each nonzero symbol of the 64 from s on, with AVX2.
__attribute__((target("avx2"), always_inline)) inline uint64_t NonzeroMaskAvx2(const int8_t* s) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
    const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 32));
    const uint32_t za = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(a, zero)));
    const uint32_t zb = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b, zero)));
    return ~(static_cast<uint64_t>(zb) << 32 | za);
}

// The AVX2 form of NonzeroMasks (below). The runs after the first are
// mostly all zero (they hold the higher frequencies), so they are first
// tested together, by one sum of their bits.
__attribute__((target("avx2"))) uint32_t NonzeroMasksAvx2(const int8_t* s, uint32_t runs,
                                                          uint64_t* masks) {
    masks[0] = NonzeroMaskAvx2(s);
    __m256i any = _mm256_setzero_si256();
    const __m256i* const end = reinterpret_cast<const __m256i*>(s + 64 * runs);
    for (const __m256i* run = reinterpret_cast<const __m256i*>(s + 64); run < end; run += 2)
        any = _mm256_or_si256(any, _mm256_or_si256(_mm256_loadu_si256(run),
                                                    _mm256_loadu_si256(run + 1)));
    if (_mm256_testz_si256(any, any)) return 1;
    for (uint32_t k = 1; k < runs; k++) masks[k] = NonzeroMaskAvx2(s + 64 * k);
    return runs;
}
#endif

// For each run of 64 symbols, a bit for each nonzero one; `wide` and
// `sse2` choose the vector forms. The masks of the first n runs are made,
// and n answered: every symbol of the runs past them is zero.
__attribute__((always_inline)) inline uint32_t NonzeroMasks(const int8_t* s, uint32_t runs,
                                                            uint64_t* masks,
                                                            [[maybe_unused]] bool wide,
                                                            [[maybe_unused]] bool sse2) {
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    if (wide) return NonzeroMasksAvx2(s, runs, masks);
    if (sse2) {
        const __m128i zero = _mm_setzero_si128();
        for (uint32_t k = 0; k < runs; k++, s += 64) {
            uint64_t mask = 0;
            for (int q = 0; q < 4; q++) {
                const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16 * q));
                const uint32_t zeros =
                    static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)));
                mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << (16 * q);
            }
            masks[k] = mask;
        }
        return runs;
    }
#endif
    for (uint32_t k = 0; k < runs; k++, s += 64) {
        uint64_t mask = 0;
        for (uint32_t i = 0; i < 64; i++) mask |= static_cast<uint64_t>(s[i] != 0) << i;
        masks[k] = mask;
    }
    return runs;
}

// How a symbol becomes a coefficient under one table's parameter: times
// its weight, shifted down by `before`, saturated to 16 bits, then shifted
// down by `after`. The plain weights take (3, 0), the shifted ones (0, the
// parameter's shift): their product is saturated before its shift (see
// DequantiseShifted).
struct Scaling {
    uint32_t before, after;

    static Scaling Of(int8_t p, bool shifted) {
        if (!shifted) return {3, 0};
        return {0, static_cast<uint32_t>(ShiftOf(p))};
    }
    int16_t Apply(int8_t symbol, uint16_t weight) const {
        const int32_t product = (int32_t{symbol} * weight) >> before;
        return static_cast<int16_t>(std::clamp(product, -32768, 32767) >> after);
    }
};

// The scalings of a macroblock's two tables, with their weights.
struct Dequantiser {
    const uint16_t* weights[2];
    Scaling scalings[2];

    // Symbol i of a block of table t.
    int16_t Of(int8_t symbol, uint32_t t, uint32_t i) const {
        return scalings[t].Apply(symbol, weights[t][i]);
    }
};

#if defined(PEL_LOSSY_OUTPUT_SSE2)
// Eight symbols (sign-extended) as coefficients by Dequantiser::Of, each
// at the first weight of its table (`chroma` lanes of -1 for the second).
// The 32-bit products come from the 16-bit multiplies: the signed high
// half, plus the symbol where the weight has its top bit set (the
// multiply took it as negative).
inline __m128i DequantiseFirsts(__m128i symbols, __m128i chroma, const Dequantiser& d) {
    auto select = [&](__m128i luma, __m128i colour) {
        return _mm_or_si128(_mm_and_si128(chroma, colour), _mm_andnot_si128(chroma, luma));
    };
    const __m128i w = select(_mm_set1_epi16(static_cast<int16_t>(d.weights[0][0])),
                             _mm_set1_epi16(static_cast<int16_t>(d.weights[1][0])));
    const __m128i low = _mm_mullo_epi16(symbols, w);
    const __m128i high =
        _mm_add_epi16(_mm_mulhi_epi16(symbols, w), _mm_and_si128(symbols, _mm_srai_epi16(w, 15)));
    // Both tables shift by the same amount before the saturation.
    const __m128i before = _mm_cvtsi32_si128(static_cast<int>(d.scalings[0].before));
    const __m128i saturated = _mm_packs_epi32(_mm_sra_epi32(_mm_unpacklo_epi16(low, high), before),
                                              _mm_sra_epi32(_mm_unpackhi_epi16(low, high), before));
    return select(
        _mm_sra_epi16(saturated, _mm_cvtsi32_si128(static_cast<int>(d.scalings[0].after))),
        _mm_sra_epi16(saturated, _mm_cvtsi32_si128(static_cast<int>(d.scalings[1].after))));
}

// Sat16((m * Sat16((m * v) >> 14)) >> 16) for eight values, m being
// M[k][0] (below 2^15, so that a multiply-add of (v, 0) by (m, 0) is m * v).
inline __m128i FlatOfFirsts(__m128i v) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i m = _mm_set1_epi32(kInverseMatrix[0][0]);
    auto pass = [&](__m128i x, int shift) {
        return _mm_packs_epi32(
            _mm_srai_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, zero), m), shift),
            _mm_srai_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, zero), m), shift));
    };
    return pass(pass(v, 14), 16);
}

// Each of eight values as a row of eight, rows[0] to rows[7].
inline void SpreadToRows(__m128i v, int16_t (*rows)[8]) {
    const __m128i pairs[2] = {_mm_unpacklo_epi16(v, v), _mm_unpackhi_epi16(v, v)};
    for (int half = 0; half < 2; half++) {
        const __m128i quads[2] = {_mm_unpacklo_epi32(pairs[half], pairs[half]),
                                  _mm_unpackhi_epi32(pairs[half], pairs[half])};
        for (int q = 0; q < 2; q++) {
            int16_t(*const two)[8] = rows + 4 * half + 2 * q;
            _mm_storeu_si128(reinterpret_cast<__m128i*>(two[0]),
                             _mm_unpacklo_epi64(quads[q], quads[q]));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(two[1]),
                             _mm_unpackhi_epi64(quads[q], quads[q]));
        }
    }
}
#endif

// The first coefficients of a macroblock's nb blocks, from their first
// symbols (with `predict`, those coded as differences within a channel
// are added to the channel's first), and, with `flat`, the value each
// block would hold with its first coefficient alone through the plain
// integer transform (every sum is then that coefficient times M[k][0],
// the same for all k), as a row of eight in flat[b]; those of up to
// seven blocks past nb may be written too. Answers a bit for each nonzero first symbol. The
// symbols are read, not written: a vector load of bytes just written one
// by one would wait for them. `sse2`: eight blocks at a time. In line in
// both macroblock decodes, which give most of its flags as constants.
__attribute__((always_inline)) inline uint32_t FirstCoefficients(
    const int8_t* s, uint32_t nb, const ScatterTable& table, const Dequantiser& d, bool predict,
    [[maybe_unused]] bool sse2, int16_t first[16], int16_t (*flat)[8]) {
    const uint32_t all = (1u << nb) - 1;
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    if (sse2) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
        if (predict) {
            // Each channel's first symbol spread over the three lanes after it.
            const __m128i head =
                _mm_and_si128(v, _mm_load_si128(reinterpret_cast<const __m128i*>(table.heads)));
            const __m128i spread =
                _mm_or_si128(_mm_or_si128(head, _mm_slli_si128(head, 1)),
                             _mm_or_si128(_mm_slli_si128(head, 2), _mm_slli_si128(head, 3)));
            v = _mm_add_epi8(
                v, _mm_and_si128(spread,
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(table.coded))));
        }
        const uint32_t zeros =
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_setzero_si128())));
        for (uint32_t h = 0; 8 * h < nb; h++) {
            // Signed bytes into the top of words, then shifted down.
            const __m128i symbols =
                _mm_srai_epi16(h ? _mm_unpackhi_epi8(v, v) : _mm_unpacklo_epi8(v, v), 8);
            const __m128i chroma =
                _mm_load_si128(reinterpret_cast<const __m128i*>(table.chroma + 8 * h));
            const __m128i coefficients = DequantiseFirsts(symbols, chroma, d);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(first + 8 * h), coefficients);
            if (flat) SpreadToRows(FlatOfFirsts(coefficients), flat + 8 * h);
        }
        return ~zeros & all;
    }
#endif
    uint32_t nonzero = 0;
    const int32_t m = kInverseMatrix[0][0];
    for (uint32_t b = 0; b < nb; b++) {
        const uint8_t from = table.from[b];
        const int8_t symbol =
            predict && from != b
                ? static_cast<int8_t>(static_cast<uint8_t>(s[b]) + static_cast<uint8_t>(s[from]))
                : s[b];
        nonzero |= static_cast<uint32_t>(symbol != 0) << b;
        first[b] = d.Of(symbol, table.chroma[b] ? 1 : 0, 0);
        if (flat) {
            const int16_t value = Sat16((m * Sat16((m * first[b]) >> 14)) >> 16);
            for (uint32_t k = 0; k < 8; k++) flat[b][k] = value;
        }
    }
    return nonzero;
}

// The rows of a block as StoreMacroblock reads them: `step` values apart,
// 0 for a flat block whose one row stands for all eight.
struct BlockRows {
    const int16_t* row0;
    uint32_t step;
};

// Two blocks side by side as eight plane rows of 16 bytes, `stride` apart,
// held to unsigned or (kSigned) signed bytes; `vector` with SSE2. kStep,
// when not 0, is known to be both blocks' step: neither is flat.
template <bool kSigned, uint32_t kStep>
void StorePair(BlockRows left, BlockRows right, uint8_t* out, uint32_t stride,
               [[maybe_unused]] bool vector) {
    if (kStep) left.step = right.step = kStep;
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    if (vector) {
        #pragma GCC unroll 8
        for (uint32_t j = 0; j < 8; j++, left.row0 += left.step, right.row0 += right.step) {
            const __m128i l = _mm_loadu_si128(reinterpret_cast<const __m128i*>(left.row0));
            const __m128i r = _mm_loadu_si128(reinterpret_cast<const __m128i*>(right.row0));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * stride),
                             kSigned ? _mm_packs_epi16(l, r) : _mm_packus_epi16(l, r));
        }
        return;
    }
#endif
    const int32_t low = kSigned ? -128 : 0, high = kSigned ? 127 : 255;
    for (uint32_t j = 0; j < 8; j++, left.row0 += left.step, right.row0 += right.step)
        for (uint32_t i = 0; i < 8; i++) {
            out[j * stride + i] = static_cast<uint8_t>(Saturate(left.row0[i], low, high));
            out[j * stride + 8 + i] = static_cast<uint8_t>(Saturate(right.row0[i], low, high));
        }
}

// Sixteen plane rows of 16 bytes of one value; `vector` with SSE2.
void FillPlane(uint8_t* out, uint32_t stride, uint8_t value, [[maybe_unused]] bool vector) {
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    if (vector) {
        const __m128i v = _mm_set1_epi8(static_cast<char>(value));
        #pragma GCC unroll 16
        for (uint32_t j = 0; j < 16; j++)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + j * stride), v);
        return;
    }
#endif
    for (uint32_t j = 0; j < 16; j++) memset(out + j * stride, value, 16);
}

template <bool kAlpha>
void KeyRows(const RowTarget& t) {
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    const bool vector = (zykGetEnabledProcessorType() & kZykProcessorSSE2) != 0;
    const uint32_t level = vector && !kAlpha && t.bytesPerPixel == 3 ? uvoGetSimdLevel() : 0;
    const bool shuffle = level >= kUvoSimdSsse3, wide = level >= kUvoSimdAvx2;
#endif
    // With AVX2 the first pixels of every row are done at once.
    uint32_t done = 0;
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    if (wide) done = KeyRows24Avx2(t);
#endif
    for (uint32_t j = 0; j < t.rows; j++) {
        uint8_t* row = t.pixel + static_cast<intptr_t>(j) * t.stride;
        const size_t at = static_cast<size_t>(j) * t.stripStride;
        const uint8_t* y = t.planes[0] + at;
        const uint8_t* u = t.planes[1] + at;
        const uint8_t* v = t.planes[2] + at;
        const uint8_t* a = t.planes[3] + at;
        uint32_t x = done;
#if defined(PEL_LOSSY_OUTPUT_SSE2)
        if (shuffle)
            x += KeyRow24Ssse3(row + static_cast<size_t>(x) * 3, y + x, u + x, v + x, t.width - x);
        if (vector) {
            for (; x + 16 <= t.width; x += 16) {
                __m128i b, g, r;
                ConvertSixteen(y + x, u + x, v + x, &b, &g, &r);
                uint8_t* d = row + static_cast<size_t>(x) * t.bytesPerPixel;
                if (kAlpha) {
                    const __m128i al = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + x));
                    const __m128i bg[2] = {_mm_unpacklo_epi8(b, g), _mm_unpackhi_epi8(b, g)};
                    const __m128i ra[2] = {_mm_unpacklo_epi8(r, al), _mm_unpackhi_epi8(r, al)};
                    for (int h = 0; h < 2; h++) {
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32 * h),
                                         _mm_unpacklo_epi16(bg[h], ra[h]));
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 32 * h + 16),
                                         _mm_unpackhi_epi16(bg[h], ra[h]));
                    }
                } else if (t.bytesPerPixel == 3) {
                    StoreSixteen24(d, b, g, r);
                } else {
                    alignas(16) uint8_t bb[16], gg[16], rr[16];
                    _mm_store_si128(reinterpret_cast<__m128i*>(bb), b);
                    _mm_store_si128(reinterpret_cast<__m128i*>(gg), g);
                    _mm_store_si128(reinterpret_cast<__m128i*>(rr), r);
                    for (int k = 0; k < 16; k++, d += t.bytesPerPixel) {
                        d[0] = bb[k];
                        d[1] = gg[k];
                        d[2] = rr[k];
                    }
                }
            }
        }
#endif
        uint8_t* d = row + static_cast<size_t>(x) * t.bytesPerPixel;
        for (; x < t.width; x++, d += t.bytesPerPixel) {
            int32_t bgr[3];
            ConvertColour(y[x], static_cast<int8_t>(u[x]), static_cast<int8_t>(v[x]), bgr);
            d[0] = Clamp255(bgr[0]);
            d[1] = Clamp255(bgr[1]);
            d[2] = Clamp255(bgr[2]);
            if (kAlpha) d[3] = a[x];
        }
    }
}

// ---- 24-bit key rows of 4:1:1 colour differences at their size ----
//
// The strip's U and V planes then hold each macroblock's block as
// SideOutput::kHalf leaves it: 16 bytes of the macroblock's column in rows
// 0 to 3, sample rows 2q and 2q + 1 in row q, biased to 0 .. 255. Output
// row j of a band takes sample row j / 2, or for odd j below 15 its average
// with the next; each sample then stands for two pixels, the second the
// average with the sample before it (the first sample its own), as
// UpsampleChroma raises them.

// Sample (r, c) of the biased block of the macroblock at pixel x.
inline uint32_t HalfSample(const uint8_t* plane, uint32_t stripStride, uint32_t x, uint32_t r,
                           uint32_t c) {
    return plane[(r >> 1) * stripStride + (x & ~15u) + 8 * (r & 1) + c];
}

// Pixels `from` to the row's end of output row j, one by one.
void HalfRowPixels(const RowTarget& t, uint32_t j, uint32_t from) {
    const uint32_t r = j >> 1;
    const bool between = (j & 1) != 0 && j != 15;
    const uint8_t* y = t.planes[0] + static_cast<size_t>(j) * t.stripStride;
    uint8_t* d = t.pixel + static_cast<intptr_t>(j) * t.stride + static_cast<size_t>(from) * 3;
    auto column = [&](const uint8_t* plane, uint32_t x, uint32_t c) {
        const uint32_t v = HalfSample(plane, t.stripStride, x, r, c);
        return between ? (v + HalfSample(plane, t.stripStride, x, r + 1, c) + 1) >> 1 : v;
    };
    auto value = [&](const uint8_t* plane, uint32_t x) {
        const uint32_t c = (x & 15) >> 1;
        uint32_t v = column(plane, x, c);
        if (x & 1) v = (column(plane, x, c ? c - 1 : 0) + v + 1) >> 1;
        return static_cast<int32_t>(v) - 128;
    };
    for (uint32_t x = from; x < t.width; x++, d += 3) {
        int32_t bgr[3];
        ConvertColour(y[x], value(t.planes[1], x), value(t.planes[2], x), bgr);
        d[0] = Clamp255(bgr[0]);
        d[1] = Clamp255(bgr[1]);
        d[2] = Clamp255(bgr[2]);
    }
}

#if defined(PEL_LOSSY_OUTPUT_SSE2)
// Output row j with AVX2, 32 pixels (two macroblocks) at a time: a load of
// U and of V takes both macroblocks' row of blocks, each in its half, and
// their interleave the samples of a sample row as byte pairs, which the
// averages take as they are. kOdd: the sample row is odd (the high eight
// bytes); kBetween: it is averaged with the next. The pixels done.
template <bool kOdd, bool kBetween>
__attribute__((target("avx2"))) uint32_t HalfRowAvx2(const RowTarget& t, uint32_t j,
                                                     const __m256i m[9]) {
    // Each pair's neighbour before it in its half, the first standing in
    // for its own.
    const __m256i before = _mm256_setr_epi8(0, 1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 0,
                                            1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13);
    const __m256i bias = _mm256_set1_epi8(static_cast<char>(0x80));
    const uint32_t r = j >> 1;
    const size_t at = static_cast<size_t>(r >> 1) * t.stripStride;
    const size_t next = static_cast<size_t>((r + 1) >> 1) * t.stripStride;
    const uint8_t* y = t.planes[0] + static_cast<size_t>(j) * t.stripStride;
    uint8_t* d = t.pixel + static_cast<intptr_t>(j) * t.stride;
    const uint32_t pairs = t.width / 32;
    const __m256i* const u0 = reinterpret_cast<const __m256i*>(t.planes[1] + at);
    const __m256i* const v0 = reinterpret_cast<const __m256i*>(t.planes[2] + at);
    const __m256i* const u1 = reinterpret_cast<const __m256i*>(t.planes[1] + next);
    const __m256i* const v1 = reinterpret_cast<const __m256i*>(t.planes[2] + next);
    for (uint32_t k = 0; k < pairs; k++, y += 32, d += 96) {
        const __m256i u = _mm256_loadu_si256(u0 + k), v = _mm256_loadu_si256(v0 + k);
        __m256i w = kOdd ? _mm256_unpackhi_epi8(u, v) : _mm256_unpacklo_epi8(u, v);
        if (kBetween) {
            // The next sample row: the high bytes of the same loads, or the
            // low ones of the next row of blocks.
            const __m256i below =
                kOdd ? _mm256_unpacklo_epi8(_mm256_loadu_si256(u1 + k), _mm256_loadu_si256(v1 + k))
                     : _mm256_unpackhi_epi8(u, v);
            w = _mm256_avg_epu8(w, below);
        }
        // Each half's samples are the even pixels of its macroblock, their
        // averages with the samples before them the odd ones: the two go
        // through the conversion apart, and the masks put them in order.
        const __m256i odd = _mm256_avg_epu8(_mm256_shuffle_epi8(w, before), w);
        const __m256i yy = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(y));
        Convert32UvAvx2(
            d,
            [yy](int h) __attribute__((target("avx2"), always_inline)) {
                return h ? _mm256_srli_epi16(yy, 8) : _mm256_and_si256(yy, _mm256_set1_epi16(0xFF));
            },
            [w, odd, bias](int h) __attribute__((target("avx2"), always_inline)) {
                return _mm256_xor_si256(h ? odd : w, bias);
            },
            m);
    }
    return 32 * pairs;
}

// The band's rows with AVX2, the pixels past the last 32 one by one.
__attribute__((target("avx2"))) void HalfRowsAvx2(const RowTarget& t) {
    __m256i m[9];
    for (int k = 0; k < 3; k++) {
        m[k] = BothHalves(kPickEvenOdd.pick[k]);
        m[3 + k] = BothHalves(kPick.green[k]);
        m[6 + k] = BothHalves(kPick.red[k]);
    }
    for (uint32_t j = 0; j < t.rows; j++) {
        const bool odd = (j >> 1) & 1, between = (j & 1) != 0 && j != 15;
        const uint32_t done =
            odd ? (between ? HalfRowAvx2<true, true>(t, j, m) : HalfRowAvx2<true, false>(t, j, m))
                : (between ? HalfRowAvx2<false, true>(t, j, m)
                           : HalfRowAvx2<false, false>(t, j, m));
        HalfRowPixels(t, j, done);
    }
}
#endif

// The restore routine of such rows (chosen only where the processor has
// AVX2 and the processor-type word SSE2, as the pairs that write them).
void KeyRows24Half(const RowTarget& t) {
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    HalfRowsAvx2(t);
#else
    for (uint32_t j = 0; j < t.rows; j++) HalfRowPixels(t, j, 0);
#endif
}

inline uint8_t Average(uint32_t a, uint32_t b, DifferenceForm form) {
    if (form == DifferenceForm::kTruncating) return static_cast<uint8_t>((a >> 1) + (b >> 1));
    return static_cast<uint8_t>((a + b + 1) >> 1);
}

// One predicted byte from one reference at source position (x, y).
inline uint8_t Interpolate(const Reference& r, int32_t x, int32_t y, uint32_t c, uint32_t half,
                           DifferenceForm form) {
    const uint8_t p = r.At(x, y, c);
    switch (half) {
        case 1:
            return Average(p, r.At(x + 1, y, c), form);
        case 2:
            return Average(p, r.At(x, y + 1, c), form);
        case 3:
            if (form == DifferenceForm::kTruncating) return Average(p, r.At(x, y + 1, c), form);
            return Average(Average(p, r.At(x + 1, y, c), form),
                           Average(r.At(x, y + 1, c), r.At(x + 1, y + 1, c), form), form);
        default:
            return p;
    }
}

template <bool kAlpha>
void DifferencePixel(const RowTarget& t, uint8_t* row, size_t at, int32_t py, uint32_t x) {
    constexpr uint32_t kChannels = kAlpha ? 4 : 3;
    const DifferenceForm form = t.form;
    const Prediction& p = t.predictions[x / 16];
    const int32_t dx = static_cast<int32_t>(x % 16), dy = py % 16;
    uint8_t* d = row + static_cast<size_t>(x) * t.bytesPerPixel;
    // The prediction.
    uint8_t predicted[4] = {0, 0, 0, 0};
    const bool two = p.sources == (Prediction::kFirst | Prediction::kSecond);
    for (uint32_t c = 0; c < kChannels; c++) {
        uint32_t value = 0;
        for (uint32_t k = 0; k < 2; k++) {
            if (!(p.sources & (1u << k))) continue;
            // Pairs are averaged at whole pixels except in the full form.
            const bool whole = t.wholePixels || form == DifferenceForm::kGeneral ||
                               (two && form == DifferenceForm::kTruncating);
            const uint8_t v = Interpolate(*t.references[k], p.x[k] + dx, p.y[k] + dy, c,
                                          whole ? 0 : p.half[k], form);
            if (k == 1 && (p.sources & Prediction::kFirst)) {
                value =
                    form == DifferenceForm::kGeneral ? (value + v) >> 1 : Average(value, v, form);
            } else {
                value = v;
            }
        }
        predicted[c] = static_cast<uint8_t>(value);
    }
    // The difference, added twice with saturation.
    int32_t dif[4];
    ConvertColour(static_cast<int8_t>(t.planes[0][at + x]),
                  static_cast<int8_t>(t.planes[1][at + x]),
                  static_cast<int8_t>(t.planes[2][at + x]), dif);
    dif[3] = static_cast<int8_t>(t.planes[3][at + x]);
    for (uint32_t c = 0; c < kChannels; c++) {
        int32_t v = static_cast<int16_t>(dif[c]);
        if (form == DifferenceForm::kGeneral) v = Saturate(v, -128, 127);
        d[c] = Clamp255(predicted[c] + 2 * v);
    }
}

#if defined(PEL_LOSSY_OUTPUT_SSE2)
inline __m128i Load16(const uint8_t* p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Sixteen pixels of one source row, interpolated, as 64 bytes; false when a
// read would leave the picture (the caller then takes the edge-repeating
// path).
bool PredictSixteen(const Reference& r, int32_t x, int32_t y, uint32_t half, __m128i out[4]) {
    if (((half & 1) && x + 16 >= r.width) || ((half & 2) && y + 1 >= r.height)) return false;
    const uint8_t* p = r.row0 + y * r.stride + static_cast<intptr_t>(x) * 4;
    for (int q = 0; q < 4; q++) {
        const uint8_t* s = p + 16 * q;
        __m128i v = Load16(s);
        switch (half) {
            case 1:
                v = _mm_avg_epu8(v, Load16(s + 4));
                break;
            case 2:
                v = _mm_avg_epu8(v, Load16(s + r.stride));
                break;
            case 3:
                v = _mm_avg_epu8(_mm_avg_epu8(v, Load16(s + 4)),
                                 _mm_avg_epu8(Load16(s + r.stride), Load16(s + r.stride + 4)));
                break;
            default:
                break;
        }
        out[q] = v;
    }
    return true;
}

// The full form on sixteen 32-bit pixels of one row: prediction rounded up,
// then twice the converted difference added with saturation. False when the
// prediction must repeat an edge.
template <bool kAlpha>
bool DifferenceSixteen(const RowTarget& t, uint8_t* d, size_t at, int32_t dy, const Prediction& p,
                       int32_t dx) {
    __m128i predicted[4] = {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(),
                            _mm_setzero_si128()};
    bool first = true;
    for (uint32_t k = 0; k < 2; k++) {
        if (!(p.sources & (1u << k))) continue;
        __m128i v[4];
        if (!PredictSixteen(*t.references[k], p.x[k] + dx, p.y[k] + dy,
                            t.wholePixels ? 0 : p.half[k], v))
            return false;
        for (int q = 0; q < 4; q++) predicted[q] = first ? v[q] : _mm_avg_epu8(predicted[q], v[q]);
        first = false;
    }
    const __m128i zero = _mm_setzero_si128();
    const __m128i yy = Load16(t.planes[0] + at), uu = Load16(t.planes[1] + at);
    const __m128i vv = Load16(t.planes[2] + at), aa = Load16(t.planes[3] + at);
    for (int h = 0; h < 2; h++) {
        auto widen = [&](__m128i b) {
            return _mm_srai_epi16(h ? _mm_unpackhi_epi8(b, b) : _mm_unpacklo_epi8(b, b), 8);
        };
        const __m128i y16 = widen(yy), u16 = widen(uu), v16 = widen(vv);
        const __m128i a16 = kAlpha ? widen(aa) : zero;
        const __m128i u3 = _mm_add_epi16(_mm_add_epi16(u16, u16), u16);
        const __m128i v3 = _mm_add_epi16(_mm_add_epi16(v16, v16), v16);
        const __m128i u7 = _mm_sub_epi16(_mm_slli_epi16(u16, 3), u16);
        const __m128i b = _mm_add_epi16(y16, _mm_srai_epi16(u7, 2));
        const __m128i g =
            _mm_sub_epi16(y16, _mm_srai_epi16(_mm_add_epi16(u3, _mm_add_epi16(v3, v3)), 3));
        const __m128i r = _mm_add_epi16(y16, _mm_srai_epi16(v3, 1));
        // Per pixel B, G, R, A words, two pixels a vector.
        const __m128i bg[2] = {_mm_unpacklo_epi16(b, g), _mm_unpackhi_epi16(b, g)};
        const __m128i ra[2] = {_mm_unpacklo_epi16(r, a16), _mm_unpackhi_epi16(r, a16)};
        for (int q = 0; q < 2; q++) {
            const __m128i pred = predicted[2 * h + q];
            __m128i sum[2];
            for (int e = 0; e < 2; e++) {
                const __m128i dif =
                    e ? _mm_unpackhi_epi32(bg[q], ra[q]) : _mm_unpacklo_epi32(bg[q], ra[q]);
                const __m128i base =
                    e ? _mm_unpackhi_epi8(pred, zero) : _mm_unpacklo_epi8(pred, zero);
                sum[e] = _mm_add_epi16(base, _mm_add_epi16(dif, dif));
            }
            __m128i out = _mm_packus_epi16(sum[0], sum[1]);
            uint8_t* at16 = d + 16 * (2 * h + q);
            if (!kAlpha) {
                // Destinations without alpha keep their fourth byte.
                const __m128i keep = _mm_set1_epi32(static_cast<int32_t>(0xFF000000u));
                out = _mm_or_si128(_mm_andnot_si128(keep, out), _mm_and_si128(keep, Load16(at16)));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at16), out);
        }
    }
    return true;
}
#endif

template <bool kAlpha>
void DifferenceRows(const RowTarget& t) {
#if defined(PEL_LOSSY_OUTPUT_SSE2)
    const bool vector = t.form == DifferenceForm::kFull && t.bytesPerPixel == 4 &&
                        (zykGetEnabledProcessorType() & kZykProcessorSSE2);
#endif
    for (uint32_t j = 0; j < t.rows; j++) {
        uint8_t* row = t.pixel + static_cast<intptr_t>(j) * t.stride;
        const size_t at = static_cast<size_t>(j) * t.stripStride;
        const int32_t py = t.top + static_cast<int32_t>(j);
        for (uint32_t x = 0; x < t.width; x += 16) {
            const uint32_t end = t.width - x < 16 ? t.width : x + 16;
#if defined(PEL_LOSSY_OUTPUT_SSE2)
            if (vector && end == x + 16 &&
                DifferenceSixteen<kAlpha>(t, row + static_cast<size_t>(x) * 4, at + x, py % 16,
                                          t.predictions[x / 16], 0))
                continue;
#endif
            for (uint32_t i = x; i < end; i++) DifferencePixel<kAlpha>(t, row, at, py, i);
        }
    }
}

// A view of `image` in the row order the destination is written in.
UvoImageBuffer Turned(const UvoImageBuffer& image, bool turn) {
    UvoImageBuffer view = image;
    if (turn) uvoReverseImageRows(&view);
    return view;
}

Reference ReferenceOf(const UvoImageBuffer& image, int32_t width, int32_t height) {
    return {image.pixels, image.stride, image.bitsPerPixel / 8, width, height};
}

// Whether two images share pixel memory.
bool Overlap(const UvoImageBuffer& a, const UvoImageBuffer& b) {
    auto span = [](const UvoImageBuffer& i, uintptr_t* lo, uintptr_t* hi) {
        const uintptr_t p = reinterpret_cast<uintptr_t>(i.pixels);
        const intptr_t last = static_cast<intptr_t>(i.height - 1) * i.stride;
        const uintptr_t end = p + static_cast<uintptr_t>(last);
        *lo = last < 0 ? end : p;
        *hi = (last < 0 ? p : end) + static_cast<uintptr_t>(i.width) * i.bitsPerPixel / 8;
    };
    uintptr_t alo, ahi, blo, bhi;
    span(a, &alo, &ahi);
    span(b, &blo, &bhi);
    return alo < bhi && blo < ahi;
}

}  // namespace

uint32_t OZAVEDecoder::InitializeLossy(const OZAImageInfo& info) {
    if (info.architecture != kOZAGammaCode && info.architecture != kOZAHuffmanCode &&
        info.architecture != kOZAArithmeticCode)
        return 1;
    channels_ = oza_lossless::ChannelsOf(info.format, info.bitsPerPixel);
    // One-channel images would need an output stage of their own, which the
    // coding does not have: they are refused.
    if (channels_ < 3) return 1;
    if (info.blockingDegree != 3) return 1;
    if (info.sampling != kSampling444 && info.sampling != kSampling411) return 1;
    const uint64_t width = info.width, height = Magnitude(info.height);
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return 1;
    const bool full = info.sampling == kSampling444;
    blocksPerMacroblock_ = channels_ == 3 ? (full ? 12 : 6) : (full ? 16 : 10);
    degree_ = 3;
    blockSize_ = 8;
    blockArea_ = 64;
    const uint32_t extra = info.transformation == kOZALossyLappedCoding ? 1 : 0;
    blocksAcross_ = static_cast<uint32_t>((width + 15) / 16) + extra;
    blocksDown_ = static_cast<uint32_t>((height + 15) / 16) + extra;
    void* p = axoHeapAllocate(0, sizeof(HuffmanTree), 0);
    if (!p) return 1;
    opTree_ = new (p) HuffmanTree;
    ready_ = true;
    return 0;
}

bool OZAVEDecoder::MakeLossyArrays(uint64_t width, uint64_t height) {
    if (parameters_ && lossyWidth_ == width && lossyHeight_ == height) return true;
    oza_lossless::FreeAll(parameters_, rowSymbols_, rowNonzero_, columnCarry_, strip_, flatChroma_,
                          types_, vectors_, predictions_, ownCopy_);
    const uint64_t across = (width + 15) / 16, down = (height + 15) / 16;
    const uint64_t codedAcross = across + 1, codedDown = down + 1;
    const uint64_t macroblocks = across * down;
    const uint64_t rowBytes = uint64_t{blocksPerMacroblock_} * 64 * codedAcross;
    parameters_ = NewArray<uint8_t>(2 * codedAcross * codedDown);
    rowSymbols_ = NewArray<int8_t>(rowBytes);
    rowNonzero_ = NewArray<uint32_t>(rowBytes + 1);
    columnCarry_ = NewArray<int16_t>(codedAcross * kCarrySlots * 64);
    strip_ = NewArray<uint8_t>(16 * codedAcross * 16 * 4);
    flatChroma_ = NewArray<uint8_t>(codedAcross);
    types_ = NewArray<uint8_t>(macroblocks);
    vectors_ = NewArray<int8_t>(4 * macroblocks);
    predictions_ = NewArray<Prediction>(macroblocks);
    if (!parameters_ || !rowSymbols_ || !rowNonzero_ || !columnCarry_ || !strip_ || !flatChroma_ ||
        !types_ || !vectors_ || !predictions_) {
        oza_lossless::FreeAll(parameters_, rowSymbols_, rowNonzero_, columnCarry_, strip_,
                              flatChroma_, types_, vectors_, predictions_);
        return false;
    }
    memset(types_, 0, macroblocks);
    // The rows of symbols are decoded into a buffer that is zero wherever
    // their bytes are.
    memset(rowSymbols_, 0, rowBytes);
    rowLength_ = rowCleared_ = 0;
    lossyWidth_ = width;
    lossyHeight_ = height;
    return true;
}

OZAVEDecoder::LossyRestoreFunction OZAVEDecoder::GetLossyRestoreFunction(uint32_t format,
                                                                         uint32_t bitsPerPixel,
                                                                         uint32_t flags) {
    const bool difference = (flags & kDifferenceFrame) != 0;
    switch (bitsPerPixel) {
        case 24:
            return difference ? DifferenceRows<false> : KeyRows<false>;
        case 32:
            // Other 32-bit formats keep their fourth byte.
            if (format == kUvoFormatRGBA) return difference ? DifferenceRows<true> : KeyRows<true>;
            return difference ? DifferenceRows<false> : KeyRows<false>;
        default:
            return nullptr;
    }
}

void OZAVEDecoder::SetPostFilterImage(UvoImageBuffer* image) {
    postGiven_ = image;
    if (image) post_ = *image;
}

void OZAVEDecoder::BuildPredictions(const UvoImageBuffer& view) {
    const uint32_t w = static_cast<uint32_t>(view.width), h = static_cast<uint32_t>(view.height);
    const uint32_t across = (w + 15) / 16, down = (h + 15) / 16;
    // Vectors are coded as differences from the macroblock above, then from
    // the one to the left.
    auto vector = [&](uint32_t row, uint32_t column) {
        return vectors_ + 4 * (static_cast<size_t>(row) * across + column);
    };
    for (uint32_t r = 1; r < down; r++)
        for (uint32_t c = 0; c < across; c++)
            for (int k = 0; k < 4; k++)
                vector(r, c)[k] = static_cast<int8_t>(vector(r, c)[k] + vector(r - 1, c)[k]);
    for (uint32_t r = 0; r < down; r++)
        for (uint32_t c = 1; c < across; c++)
            for (int k = 0; k < 4; k++)
                vector(r, c)[k] = static_cast<int8_t>(vector(r, c)[k] + vector(r, c - 1)[k]);

    const bool second = haveSecond_;
    for (uint32_t r = 0; r < down; r++)
        for (uint32_t c = 0; c < across; c++) {
            const size_t i = static_cast<size_t>(r) * across + c;
            const int8_t type = static_cast<int8_t>(types_[i]);
            const int8_t* v = vector(r, c);
            Prediction& p = predictions_[i];
            p = {};
            const int32_t x0 = static_cast<int32_t>(16 * c), y0 = static_cast<int32_t>(16 * r);
            auto source = [&](uint32_t k, int8_t vx, int8_t vy) {
                int32_t x = x0 + (vx >> 1), y = y0 + (vy >> 1);
                uint8_t half = static_cast<uint8_t>((vx & 1) | (vy & 1) << 1);
                // A vector that would read outside the picture is dropped.
                if (x < 0 || y < 0 || x + 16 > static_cast<int32_t>(w) ||
                    y + 16 > static_cast<int32_t>(h)) {
                    x = x0;
                    y = y0;
                    half = 0;
                }
                p.sources |= static_cast<uint8_t>(1u << k);
                p.x[k] = x;
                p.y[k] = y;
                p.half[k] = half;
            };
            if (type == 1 || type == 2) source(0, v[0], v[1]);
            if (second && (type == -1 || type == 2)) source(1, v[2], v[3]);
        }
}

namespace {

// The 64 weights of table q at parameter p, plain or shifted; kept out of
// line, so that the look-up of weights already made stays small.
__attribute__((noinline)) void BuildTableWeights(uint16_t w[64], const uint8_t q[64], int8_t p,
                                                 bool shifted) {
    for (uint32_t i = 0; i < 64; i++) w[i] = shifted ? ShiftedWeightOf(q[i], p) : WeightOf(q[i], p);
}

}  // namespace

inline const uint16_t* OZAVEDecoder::WeightsFor(uint32_t table, int8_t p, bool shifted) {
    const uint32_t slot = static_cast<uint8_t>(p) & 15;
    const uint16_t tag = static_cast<uint16_t>(0x100 | static_cast<uint8_t>(p));
    uint16_t* const w = weights_[table][slot];
    if (weightsTag_[table][slot] != tag) {
        BuildTableWeights(w, quant_ + 64 * table, p, shifted);
        weightsTag_[table][slot] = tag;
    }
    return w;
}

inline void OZAVEDecoder::ClearSymbols(uint32_t x) {
    const uint32_t length = blocksPerMacroblock_ * 64;
    ClearSymbolsOf(rowSymbols_ + static_cast<size_t>(x) * length, blocksPerMacroblock_, wideScan_,
                   (frameType_ & kZykProcessorSSE2) != 0);
    rowCleared_ = (x + 1) * length;
}

void OZAVEDecoder::DecodeMacroblock(uint32_t x, uint32_t y, uint32_t across, bool lapped,
                                    uint32_t flags) {
    const uint32_t nb = blocksPerMacroblock_;
    const bool full = info_.sampling == kSampling444;
    const int8_t* const s = rowSymbols_ + static_cast<size_t>(x) * nb * 64;
    const size_t at = 2 * (static_cast<size_t>(y) * across + x);
    const int8_t pY = static_cast<int8_t>(parameters_[at]),
                 pC = static_cast<int8_t>(parameters_[at + 1]);
    const uint32_t type = frameType_;
    const bool vector = (type & (kZykProcessorMMX | kZykProcessorSSE)) != 0;
    const bool reduced = (flags & kNotForDisplay) != 0;
    // Only blocks that a transform or the lapped stage has written since
    // they were last cleared need clearing.
    if (dirtyBlocks_) ClearBlocks(blocks_, nb, dirtyBlocks_);
    dirtyBlocks_ = 0;
    // Dequantised from the nonzero symbols alone: a zero symbol gives a zero
    // coefficient in every form. Symbol i of block b is s[i * nb + b]; the
    // table holds, for each symbol, its block, natural position and weight.
    const ScatterTable& table = *scatterTable_;
    // 4:1:1 images of three channels on processors with MMX or SSE take the
    // shifted weights, the others the plain ones.
    const bool shifted = vector && nb == 6;
    const Dequantiser dequantiser = {{WeightsFor(0, pY, shifted), WeightsFor(1, pC, shifted)},
                                     {Scaling::Of(pY, shifted), Scaling::Of(pC, shifted)}};
    const bool sse2 = (type & kZykProcessorSSE2) != 0;
    uint64_t* const masks = symbolMasks_;
    const uint32_t runs = NonzeroMasks(s, nb, masks, wideScan_, sse2);
    // The first symbols of the blocks, symbols 0 to nb - 1, are taken
    // together (bit b of `firsts` when block b's is nonzero); here the
    // others, which also tell the blocks that hold more than a first
    // coefficient.
    const uint32_t all = (1u << nb) - 1;
    int16_t first[16];
    const uint32_t firsts = FirstCoefficients(s, nb, table, dequantiser, !lapped, sse2, first,
                                              lapped ? nullptr : flatRows_);
    masks[0] &= ~uint64_t{all};
    // The rows and columns of each block that hold a coefficient, for the
    // plain transform.
    uint16_t lines[16] = {};
    uint32_t more = 0;
    for (uint32_t k = 0; k < runs; k++)
        for (uint64_t mask = masks[k]; mask; mask &= mask - 1) {
            const uint32_t i = 64 * k + static_cast<uint32_t>(__builtin_ctzll(mask));
            const ScatterTable::Entry e = table.entries[i];
            blocks_[e.block][e.natural] = dequantiser.Of(s[i], e.table, e.weight);
            lines[e.block] = static_cast<uint16_t>(lines[e.block] | e.lines);
            more |= 1u << e.block;
        }
    ClearSymbols(x);
    flatBlocks_ = 0;
    apartBlocks_ = 0;
    if (!lapped) {
        // A block without coefficients transforms to zero in every form, and
        // one with a first coefficient alone to a single value in the integer
        // ones: such blocks are not expanded, but held as that value (made
        // with the first coefficients for every block; zero for a block
        // without any).
        flatBlocks_ = all & ~more & (vector ? all : ~firsts);
        const MaskedTransformFunction masked = maskedTransform_;
        const LowTransformFunction low = lowTransform_;
        for (uint32_t left = all & ~flatBlocks_; left; left &= left - 1) {
            const uint32_t b = static_cast<uint32_t>(__builtin_ctz(left));
            int16_t* const block = blocks_[b];
            const uint32_t firstBit = firsts >> b & 1;
            const uint32_t rows = (lines[b] & 0xFF) | firstBit,
                           columns = (lines[b] >> 8) | firstBit;
            if (vector && (rows | columns) < 4) {
                // Most blocks that are not flat: coefficients in the first
                // two rows and columns alone, read one by one, which the
                // scatter's stores pass straight to (a vector load of their
                // row would wait for those stores to land). The result goes
                // to the block's own slot, and the block is left clear for
                // the next macroblock: the scatter wrote no more than these.
                low(results_[b], 14, 16, first[b], block[1], block[8], block[9]);
                block[1] = block[8] = block[9] = 0;
                apartBlocks_ |= 1u << b;
                continue;
            }
            dirtyBlocks_ |= 1u << b;
            block[0] = first[b];
            if (vector)
                masked(block, 14, 16, reduced, rows, columns);
            else
                InverseTransformFloat(block, false);
        }
        return;
    }
    // The first coefficients go in together, well before a pair's loads
    // read them: a load of a row just written in part waits for the write
    // to land.
    for (uint32_t b = 0; b < nb; b++) blocks_[b][0] = first[b];
    int16_t* const columnSlots = columnCarry_ + static_cast<size_t>(x) * kCarrySlots * 64;
    const bool saturating = (type & kZykProcessorMMX) != 0;
    const LappedOrder& order = LappedOrderOf(nb, full);
    auto carried = [&](uint32_t b) {
        const CarrySlots slots = order.slots[b];
        return oza_lossy::LappedBlock{blocks_[b], rowCarry_[slots.row],
                                      columnSlots + slots.column * 64};
    };
    auto transform = [&](uint32_t b) {
        if (vector)
            InverseTransformInteger(blocks_[b], 16, 17, reduced);
        else
            InverseTransformFloat(blocks_[b], true);
    };
    // Otherwise the pairs go by the paired form as they come, when there is
    // one, and the other steps work in place, their blocks cleared before
    // the next macroblock.
    const LappedPairTransformFunction paired = lappedPair_;
    for (uint32_t k = 0; k < order.steps; k++) {
        const uint32_t a = order.first[k], b = order.second[k];
        if (b == LappedOrder::kAlone) {
            const oza_lossy::LappedBlock one = carried(a);
            if (paired) TransposeBlock(one.row);
            LappedStage(one.block, one.row, one.column, saturating);
            if (paired) TransposeBlock(one.row);
            transform(a);
            dirtyBlocks_ |= 1u << a;
        } else if (paired) {
            paired(carried(a), carried(b), reduced, results_[a], results_[b]);
            apartBlocks_ |= 1u << a | 1u << b;
        } else {
            LappedStagePair(carried(a), carried(b), saturating);
            transform(b);
            transform(a);
            dirtyBlocks_ |= 1u << a | 1u << b;
        }
    }
}

template <uint32_t kBlocks>
void OZAVEDecoder::DecodeSideMacroblock(uint32_t x, uint32_t y, uint32_t across, uint32_t flags) {
    const uint32_t nb = kBlocks ? kBlocks : blocksPerMacroblock_;
    int8_t* const symbols = rowSymbols_ + static_cast<size_t>(x) * nb * 64;
    const int8_t* const s = symbols;
    const size_t at = 2 * (static_cast<size_t>(y) * across + x);
    const int8_t pY = static_cast<int8_t>(parameters_[at]),
                 pC = static_cast<int8_t>(parameters_[at + 1]);
    const ScatterTable& table = *scatterTable_;
    // The pairs' form has MMX and SSE2: 4:1:1 images of three channels take
    // the shifted weights.
    const bool shifted = nb == 6;
    const Dequantiser dequantiser = {{WeightsFor(0, pY, shifted), WeightsFor(1, pC, shifted)},
                                     {Scaling::Of(pY, shifted), Scaling::Of(pC, shifted)}};
    int16_t first[16];
    const uint32_t firsts =
        FirstCoefficients(s, nb, table, dequantiser, false, true, first, nullptr);
    // Each symbol after the first ones to its block's rows, 16 values
    // apart, then the first coefficients, well before a pair's loads read
    // them (a load of a row just written in part waits for the write to
    // land). The row's nonzero symbols are listed in turn where the context
    // could list them; else they are found here.
    auto put = [&](uint32_t i) {
        const ScatterTable::Entry e = table.entries[i];
        sideBlocks_[sideOf_[i]] = dequantiser.Of(s[i], e.table, e.weight);
    };
    // The same with the shifted weights, whose scaling has no shift before
    // its saturation.
    const uint32_t after[2] = {dequantiser.scalings[0].after, dequantiser.scalings[1].after};
    auto putShifted = [&](uint32_t i) {
        const ScatterTable::Entry e = table.entries[i];
        const int32_t product = int32_t{s[i]} * dequantiser.weights[e.table][e.weight];
        sideBlocks_[sideOf_[i]] =
            static_cast<int16_t>(std::clamp(product, -32768, 32767) >> after[e.table]);
    };
    auto scatter = [&](auto place) __attribute__((always_inline)) {
        if (rowListed_ != OZAVEDecodeContext::kNoList) {
            // The macroblock's part of the list begins with its nonzero first
            // symbols, taken already; the list ends in an index past the row.
            const uint32_t base = x * nb * 64, end = base + nb * 64;
            const uint32_t* const listed = rowNonzero_;
            uint32_t k = rowCursor_ + kBitCount[firsts & 0xFF] + kBitCount[firsts >> 8];
            for (; listed[k] < end; k++) {
                const uint32_t i = listed[k] - base;
                place(i);
                // The listed symbols are all the nonzero ones: each is
                // cleared once read, the first ones below.
                symbols[i] = 0;
            }
            rowCursor_ = k;
        } else {
            uint64_t* const masks = symbolMasks_;
            const uint32_t runs = NonzeroMasks(s, nb, masks, wideScan_, true);
            masks[0] &= ~uint64_t{(1u << nb) - 1};
            for (uint32_t k = 0; k < runs; k++)
                for (uint64_t mask = masks[k]; mask; mask &= mask - 1)
                    place(64 * k + static_cast<uint32_t>(__builtin_ctzll(mask)));
        }
    };
    if (shifted)
        scatter(putShifted);
    else
        scatter(put);
    // The 4:1:1 layout of three channels, the one that pairs all its
    // blocks, in line.
    if (nb == 6) {
        #pragma GCC unroll 6
        for (uint32_t b = 0; b < 6; b++) sideBlocks_[sideOf_[b]] = first[b];
    } else {
        for (uint32_t b = 0; b < nb; b++) sideBlocks_[sideOf_[b]] = first[b];
    }
    if (rowListed_ != OZAVEDecodeContext::kNoList) {
        // The first symbols (up to 16, one for each block) by one store: the
        // others among the first 16 are zero or cleared already.
        memset(symbols, 0, 16);
        rowCleared_ = (x + 1) * nb * 64;
    } else {
        ClearSymbols(x);
    }
    // Under the lapped transform the picture lags one macroblock: the
    // samples go to the strip's macroblock x - 1, and none are made in the
    // first coded row and column.
    const uint32_t stride = static_cast<uint32_t>((lossyWidth_ + 15) / 16 * 16);
    uint8_t* const out = x > 0 && y > 0 ? strip_ + size_t{16} * (x - 1) : nullptr;
    lappedSides_(pairedSteps_, pairedStepCount_,
                 columnCarry_ + static_cast<size_t>(x) * kCarrySlots * 64, out, stride,
                 (flags & kNotForDisplay) != 0);
}

void OZAVEDecoder::MakePairedSteps(bool full, bool difference, bool interpolate, bool half) {
    const LappedOrder& order = LappedOrderOf(blocksPerMacroblock_, full);
    pairedStepCount_ = 0;
    for (uint32_t k = 0; k < order.steps; k++)
        if (order.second[k] == LappedOrder::kAlone) return;
    // The step and side (2k + side) that last writes each slot: what a
    // macroblock's first reader of a slot reads, from the macroblock before
    // (or above). That writer is the slot's last user, so it comes after
    // every reader that needs its record of the macroblock before; later
    // readers in the same macroblock read the writes made before them.
    const uint32_t nb = blocksPerMacroblock_;
    const uint32_t stride = static_cast<uint32_t>((lossyWidth_ + 15) / 16 * 16);
    uint32_t rowWriter[kCarrySlots] = {}, columnWriter[kCarrySlots] = {};
    for (uint32_t k = 0; k < order.steps; k++)
        for (uint32_t side = 0; side < 2; side++) {
            const CarrySlots slots = order.slots[side ? order.second[k] : order.first[k]];
            rowWriter[slots.row] = columnWriter[slots.column] = 2 * k + side;
        }
    for (uint32_t k = 0; k < order.steps; k++) {
        oza_lossy::LappedSides& step = pairedSteps_[k];
        step = {};
        step.blocks = sideBlocks_ + 128 * k;
        step.rowOut = rowCarry_[k];
        step.columnOut = 64 * k;
        const uint32_t blocks[2] = {order.first[k], order.second[k]};
        for (uint32_t side = 0; side < 2; side++) {
            const CarrySlots slots = order.slots[blocks[side]];
            const uint32_t row = rowWriter[slots.row], column = columnWriter[slots.column];
            step.rowIn[side] = rowCarry_[row >> 1] + 8 * (row & 1);
            step.columnIn[side] = 64 * (column >> 1) + 8 * (column & 1);
            // Symbol i of the run, coefficient i / nb of block i % nb, goes to
            // the natural place of its zig-zag index in the block's rows.
            for (uint32_t i = blocks[side]; i < 64 * nb; i += nb) {
                const uint32_t z = kZigZag[i / nb];
                sideOf_[i] = static_cast<uint16_t>(128 * k + 8 * side + 16 * (z >> 3) + (z & 7));
            }
            // Its place in the macroblock's planes of the strip (Y, U, V, A,
            // each 16 rows), and how its samples get there: Y and A as the
            // frame takes them, U and V signed, or raised under 4:1:1.
            const BlockPlace place = PlaceOfBlock(blocks[side], full);
            step.place[side] = stride * (16 * place.channel + 8 * place.row) + 8 * place.column;
            using oza_lossy::SideOutput;
            const bool colour = place.channel == 1 || place.channel == 2;
            step.output[side] = !colour ? (difference ? SideOutput::kSigned : SideOutput::kUnsigned)
                                : full  ? SideOutput::kSigned
                                : half  ? SideOutput::kHalf
                                : interpolate ? SideOutput::kInterpolated
                                              : SideOutput::kRepeated;
        }
        // The two blocks of a pair share no slot: both read before the
        // pair writes.
        for (uint32_t side = 0; side < 2; side++) {
            const CarrySlots slots = order.slots[blocks[side]];
            rowWriter[slots.row] = columnWriter[slots.column] = 2 * k + side;
        }
    }
    pairedStepCount_ = order.steps;
}

void OZAVEDecoder::StoreMacroblock(uint32_t position, bool difference, bool interpolate,
                                   bool alphaRead) {
    const uint32_t stride = static_cast<uint32_t>((lossyWidth_ + 15) / 16 * 16);
    uint8_t* planes[4];
    for (uint32_t c = 0; c < 4; c++)
        planes[c] =
            strip_ + static_cast<size_t>(16 * c) * stride + static_cast<size_t>(position) * 16;
    const bool vector = (frameType_ & kZykProcessorSSE2) != 0;
    auto rowsOf = [&](uint32_t b) {
        if (flatBlocks_ & (1u << b)) return BlockRows{flatRows_[b], 0};
        return BlockRows{ResultOf(b), 8};
    };
    // Four blocks into a 16 x 16 plane, held to unsigned or signed bytes.
    auto plane = [&](uint32_t first, uint8_t* out, bool toSigned) {
        const bool whole = (flatBlocks_ >> first & 0xF) == 0;
        const auto store = toSigned ? (whole ? StorePair<true, 8> : StorePair<true, 0>)
                                    : (whole ? StorePair<false, 8> : StorePair<false, 0>);
        for (uint32_t half = 0; half < 2; half++)
            store(rowsOf(first + 2 * half), rowsOf(first + 2 * half + 1), out + half * 8 * stride,
                  stride, vector);
    };
    plane(0, planes[0], difference);
    const bool full = info_.sampling == kSampling444;
    if (full) {
        flatChroma_[position] = 0;
        plane(4, planes[1], true);
        plane(8, planes[2], true);
    } else {
        flatChroma_[position] = (flatBlocks_ & 0x30) == 0x30;
        for (uint32_t channel = 1; channel <= 2; channel++) {
            const uint32_t b = 3 + channel;
            if (flatBlocks_ & (1u << b)) {
                // Repeated or averaged, a single value stays itself.
                FillPlane(planes[channel], stride,
                          static_cast<uint8_t>(Saturate(flatRows_[b][0], -128, 127)), vector);
            } else {
                raiseChroma_(ResultOf(b), planes[channel], stride, interpolate);
            }
        }
    }
    if (channels_ == 4) {
        plane(full ? 12 : 6, planes[3], difference);
    } else if (alphaRead) {
        // Without alpha the picture is opaque, and a difference leaves it so.
        FillPlane(planes[3], stride, difference ? 0 : 255, vector);
    }
}

inline void OZAVEDecoder::StoreSideAlpha(uint32_t position, bool difference, bool alphaRead) {
    // Without alpha the picture is opaque, and a difference leaves it so.
    if (channels_ == 4 || !alphaRead) return;
    const uint32_t stride = static_cast<uint32_t>((lossyWidth_ + 15) / 16 * 16);
    FillPlane(strip_ + size_t{48} * stride + size_t{16} * position, stride, difference ? 0 : 255,
              (frameType_ & kZykProcessorSSE2) != 0);
}

uint32_t OZAVEDecoder::DecodeLossy(UvoImageBuffer& view, OZAVEDecodeContext& context,
                                   uint32_t flags) {
    const uint64_t width = info_.width, height = Magnitude(info_.height);
    // The display copy is released unless this frame makes it.
    UvoImageBuffer* const postWanted = postGiven_;
    postGiven_ = nullptr;

    context.FlushBuffer();
    const uint32_t h0 = context.GetNBits(8), h1 = context.GetNBits(8);
    const uint32_t h2 = context.GetNBits(8);
    context.GetNBits(8);
    if (flags & kForDisplay) flags &= ~kNotForDisplay;
    // Header byte 2 = 1 codes this one frame with the plain transform.
    const bool lapped = h2 != 1 && info_.transformation == kOZALossyLappedCoding;
    const bool difference = (flags & kDifferenceFrame) != 0;
    LossyRestoreFunction restore = GetLossyRestoreFunction(view.format, view.bitsPerPixel, flags);
    if (!restore || !CanWrite(view, flags & ~kPixelPerBlock)) return 1;

    // References and the display copy must be shaped like the destination.
    auto matches = [&](const UvoImageBuffer& i) {
        return i.pixels && i.width == view.width && i.height == view.height &&
               i.bitsPerPixel == view.bitsPerPixel &&
               Magnitude(i.stride) >= static_cast<uint64_t>(i.width) * i.bitsPerPixel / 8;
    };
    if (difference && ((haveFirst_ && !matches(first_)) || (haveSecond_ && !matches(second_))))
        return 1;
    if (postWanted && !matches(post_)) return 1;
    if (!MakeLossyArrays(width, height)) return 1;

    UvoImageBuffer picture = view;
    picture.width = static_cast<int32_t>(width);
    picture.height = static_cast<int32_t>(height);
    const uint32_t bpp = view.bitsPerPixel / 8;
    const bool turn = ((flags & kTurnOver) != 0) != (info_.height < 0);
    const int32_t w = picture.width, h = picture.height;
    if (difference) {
        const UvoImageBuffer first = haveFirst_ ? Turned(first_, turn) : UvoImageBuffer{};
        const UvoImageBuffer second = haveSecond_ ? Turned(second_, turn) : UvoImageBuffer{};
        const bool ownFirst = !haveFirst_ || Overlap(first, view);
        const bool ownSecond = haveSecond_ && Overlap(second, view);
        if (ownFirst || ownSecond) {
            // Predicted from a copy taken now, before any row is written.
            if (!ownCopy_) {
                ownCopy_ = NewArray<uint8_t>(width * height * 4);
                if (!ownCopy_) return 1;
            }
            const size_t rowBytes = static_cast<size_t>(width) * bpp;
            for (int32_t y = 0; y < h; y++)
                memcpy(ownCopy_ + static_cast<size_t>(y) * rowBytes, picture.Row(y), rowBytes);
        }
        const Reference own = {ownCopy_, static_cast<intptr_t>(width) * bpp, bpp, w, h};
        references_[0] = ownFirst ? own : ReferenceOf(first, w, h);
        references_[1] = ownSecond ? own : ReferenceOf(second, w, h);
    }

    if (context.GetABit() != 0 || h0 != kHeaderTag) return 1;
    // The quantisation tables (the weights made of the last ones go).
    memset(weightsTag_, 0, sizeof weightsTag_);
    opTree_->Initialize();
    if (context.PrepareToDecodeHuffmanCode(0)) return 1;
    for (uint32_t i = 0; i < 128; i++) {
        const uint32_t v = context.GetHuffmanCode(opTree_);
        if (v > 0xFF) return 1;
        quant_[i] = static_cast<uint8_t>(v);
    }
    const uint32_t across = static_cast<uint32_t>((width + 15) / 16) + (lapped ? 1 : 0);
    const uint32_t down = static_cast<uint32_t>((height + 15) / 16) + (lapped ? 1 : 0);
    const uint64_t parameterBytes = 2 * uint64_t{across} * down;
    if (parameterBytes > 0xFFFFFFFFu) return 1;
    context.InitGammaContext();
    if (context.DecodeGammaPairBytes(parameters_, static_cast<uint32_t>(parameterBytes)) !=
        parameterBytes)
        return 1;

    // Motion data, or the smoothing mask of a key frame.
    const uint32_t pictureAcross = static_cast<uint32_t>((width + 15) / 16);
    const uint64_t macroblocks = uint64_t{pictureAcross} * ((height + 15) / 16);
    if (4 * macroblocks > 0xFFFFFFFFu) return 1;
    const uint32_t m = static_cast<uint32_t>(macroblocks);
    if (h1 & kMotionData) {
        context.InitGammaContext();
        if (context.DecodeGammaCodeBytes(types_, m) != m) return 1;
        context.InitGammaContext();
        if (context.DecodeGammaCodeBytes(vectors_, 4 * m) != 4 * m) return 1;
    } else {
        // A key frame without motion data smooths by an empty mask, never by
        // what an earlier frame left.
        memset(types_, difference ? 1 : 0, m);
        memset(vectors_, 0, 4 * size_t{m});
    }
    if (difference) BuildPredictions(picture);

    const uint32_t type = zykGetEnabledProcessorType();
    const bool interpolate = (type & kZykProcessorSSE) && !(flags & kNotForDisplay);
    DifferenceForm form = DifferenceForm::kGeneral;
    if (bpp == 4 && width % 16 == 0) {
        if (type & kZykProcessorSSE)
            form = DifferenceForm::kFull;
        else if (type & kZykProcessorMMX)
            form = DifferenceForm::kTruncating;
    }
    const uint32_t nb = blocksPerMacroblock_;
    const uint32_t stripStride = pictureAcross * 16;
    // Only destinations with alpha read the strip's alpha plane.
    const bool alphaRead = view.bitsPerPixel == 32 && view.format == kUvoFormatRGBA;
    if (lapped) memset(columnCarry_, 0, uint64_t{across} * kCarrySlots * 64 * sizeof(int16_t));
    // The paired lapped stage of the saturating form and its transforms with
    // AVX2, for the whole frame: the row carries are then held transposed.
    // Where every step of the layout is a pair, the pairs go side by side.
    const bool saturating = lapped && (type & kZykProcessorMMX);
    lappedPair_ = saturating ? oza_lossy::SelectLappedPairTransform(type) : nullptr;
    lappedSides_ = saturating ? oza_lossy::SelectLappedSides(type) : nullptr;
    // 24-bit key frames of 4:1:1 and three channels leave their colour
    // differences at their size in the strip, raised as the rows are made:
    // the pairs then write a quarter of the bytes, and the strip is smaller.
    const bool half = lappedSides_ && !difference && interpolate && nb == 6 &&
                      info_.sampling != kSampling444 && restore == KeyRows<false> &&
                      view.bitsPerPixel == 24;
    if (lappedSides_)
        MakePairedSteps(info_.sampling == kSampling444, difference, interpolate, half);
    else
        pairedStepCount_ = 0;
    if (half && pairedStepCount_) restore = KeyRows24Half;
    frameType_ = type;
    wideScan_ = oza_lossy::Avx2FormsServe(type);
    maskedTransform_ = oza_lossy::SelectMaskedTransform(type);
    lowTransform_ = oza_lossy::SelectLowTransform(type);
    raiseChroma_ = oza_lossy::SelectUpsampleChroma(type);
    scatterTable_ = &ScatterTableOf(nb, info_.sampling == kSampling444);
    const OZAVEBlockRect zeros = {0, 0, 0, 0};
    for (uint32_t y = 0; y < down; y++) {
        if (lapped) memset(rowCarry_, 0, sizeof rowCarry_);
        // The row's symbols, mostly zero, into a buffer left zero by the row
        // before: only the nonzero ones are written where the context can,
        // and listed. Each macroblock clears its own once read; what a
        // frame that ended early left is cleared here.
        const uint32_t count = across * nb * 64;
        if (rowCleared_ < rowLength_)
            memset(rowSymbols_ + rowCleared_, 0, rowLength_ - rowCleared_);
        rowLength_ = count;
        rowCleared_ = 0;
        const uint32_t got = context.DecodeSparseSymbolBytes(
            reinterpret_cast<uint8_t*>(rowSymbols_), count, rowNonzero_, &rowListed_);
        if (got != count) return 1;
        if (rowListed_ != OZAVEDecodeContext::kNoList) rowNonzero_[rowListed_] = ~0u;
        rowCursor_ = 0;
        for (uint32_t x = 0; x < across; x++) {
            // The 4:1:1 layout of three channels by a form of its own.
            if (pairedStepCount_ && nb == 6)
                DecodeSideMacroblock<6>(x, y, across, flags);
            else if (pairedStepCount_)
                DecodeSideMacroblock<0>(x, y, across, flags);
            else
                DecodeMacroblock(x, y, across, lapped, flags);
            // Under the lapped transform the picture lags one macroblock.
            if (!lapped)
                StoreMacroblock(x, difference, interpolate, alphaRead);
            else if (x > 0 && y > 0 && pairedStepCount_)
                StoreSideAlpha(x - 1, difference, alphaRead);
            else if (x > 0 && y > 0)
                StoreMacroblock(x - 1, difference, interpolate, alphaRead);
            if (const uint32_t r = OnDecodedBlock(y, x, &zeros)) return r;
        }
        if (lapped && y == 0) continue;
        const uint32_t r = lapped ? y - 1 : y;
        const uint64_t top = 16 * uint64_t{r};
        oza_lossy::RowTarget target;
        target.pixel = picture.Row(static_cast<int32_t>(top));
        target.stride = picture.stride;
        target.bytesPerPixel = bpp;
        target.width = static_cast<uint32_t>(width);
        target.rows = static_cast<uint32_t>(height - top < 16 ? height - top : 16);
        target.top = static_cast<int32_t>(top);
        for (uint32_t c = 0; c < 4; c++) target.planes[c] = strip_ + size_t{16} * c * stripStride;
        target.stripStride = stripStride;
        // Under the lapped transform no block is held flat.
        target.flatChroma = difference || lapped ? nullptr : flatChroma_;
        target.predictions = predictions_ + static_cast<size_t>(r) * pictureAcross;
        target.references[0] = &references_[0];
        target.references[1] = &references_[1];
        target.form = form;
        target.wholePixels = (flags & kNotForDisplay) != 0;
        restore(target);
    }

    // The post filter.
    if (flags & (kNotForDisplay | kNoPostFilter)) return 0;
    if ((h1 & kMakeDisplayCopy) || (flags & kDisplayCopy)) {
        if (postWanted) {
            UvoImageBuffer copy = Turned(post_, turn);
            copy.width = w;
            copy.height = h;
            uvoSmoothImageBlocks(&copy, &picture, nullptr, 16);
            postGiven_ = postWanted;
        }
    } else if (h1 & kSmoothByMask) {
        uvoSmoothImageBlocks(&picture, &picture, types_, 16);
    }
    return 0;
}
