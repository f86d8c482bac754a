// The per-pixel kernels of the draw context.
//
// A draw runs up to three kernels per row: a fetch writes a row (or a
// transformed span) of the source into the line buffer as premultiplied
// 32-bit pixels, a line kernel rewrites the line buffer in place (the source
// operations and fading), and a combine kernel merges it into the destination
// row. Untransformed draws without operations use row kernels that go from
// source row to destination row directly.
//
// Each variant the processor-type word can pick (plain, MMX, SSE) has a
// portable form here. Where the variants compute the same thing they share
// one form. Fast paths run a portable form's arithmetic with SSE2, SSSE3 or
// AVX2 and give the same bytes; uvoFastest swaps a portable kernel for the
// best fast path allowed by the processor and the instruction-set cap.
#pragma once

#include <cstddef>
#include <cstdint>

// Everything the kernels read besides their rows; the draw context keeps one
// and fills it when it prepares a draw.
struct UvoKernelState {
    alignas(16) uint32_t table[256];  // ramp, or scaled palette of the blend
    alignas(16) uint8_t tone1[256];   // source share: (c * (256 - t)) >> 8
    alignas(16) uint8_t tone2[256];   // destination share: (c * t) >> 8
    alignas(16) uint8_t toneOp[256];  // fading by the source operations
    int32_t transparency;
    uint32_t depthValue;
    uint32_t parameter;  // source-operation colour or key
    // 8-bit sources.
    const uint32_t* palette;
    uint32_t paletteCount;
    uint32_t keyIndex;
    bool hasKey;
    // Fetches: OR 0xFF000000 into pixels of sources without alpha.
    uint32_t alphaForce;
    // Transformed fetches: 16.16 position, its step per pixel, the largest
    // column and row, the rows of the source.
    int32_t u, v, dudx, dvdx;
    int32_t maxX, maxY;
    uint8_t* const* rows;
};

typedef void (*UvoFetchKernel)(UvoKernelState* state, uint32_t* line, const uint8_t* source,
                               int32_t count);
typedef void (*UvoLineKernel)(UvoKernelState* state, uint32_t* line, int32_t count);
typedef void (*UvoCombineKernel)(UvoKernelState* state, uint8_t* destination, uint32_t* depth,
                                 const uint32_t* line, int32_t count);
typedef void (*UvoRowKernel)(UvoKernelState* state, uint8_t* destination, const uint8_t* source,
                             int32_t count);
// Fills a row of count 32-bit words (the pattern of the value), and may write
// up to the end of the row's padding at 16-byte granularity.
typedef void (*UvoFillKernel)(uint8_t* row, uint32_t value, int32_t count);

namespace uvok {

// 5-bit expansion and dodge tables.
extern const uint8_t kExpand5[32];
extern const uint16_t kDodge[256];

// Fetches, untransformed (source row given) and transformed (source null:
// the walk in the state is stepped).
void Fetch8Palette(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Fetch8Table(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Fetch16(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Fetch24(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Fetch32(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Walk8Palette(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Walk8Table(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Walk16(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Walk24(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Walk32(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);
void Walk32Bilinear(UvoKernelState*, uint32_t*, const uint8_t*, int32_t);

// Source operations, fading included when the transparency is above 0.
void AddColorPlain(UvoKernelState*, uint32_t*, int32_t);
void AddColorMmx(UvoKernelState*, uint32_t*, int32_t);
void MultiplyColorPlain(UvoKernelState*, uint32_t*, int32_t);
void MultiplyColorMmx(UvoKernelState*, uint32_t*, int32_t);
void Premultiply(UvoKernelState*, uint32_t*, int32_t);
void ColorKey(UvoKernelState*, uint32_t*, int32_t);
void FadeOnly(UvoKernelState*, uint32_t*, int32_t);  // no operation, then fading
void ScaleBlack(UvoKernelState*, uint32_t*, int32_t);
void ScaleWhite(UvoKernelState*, uint32_t*, int32_t);

// Combines without an operation.
void Copy32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Over32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Fade32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Depth32Unsigned(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Depth32Signed(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Copy24(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Over24(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Fade24(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Depth24(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void GreyOver8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);

// Combine operations; depth may be null (no test).
void Add32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Subtract32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Multiply32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Dodge32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Lighten32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Darken32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void CrossFade32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void KeepByAlpha32(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Add8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Subtract8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Multiply8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Dodge8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Lighten8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);
void Darken8(UvoKernelState*, uint8_t*, uint32_t*, const uint32_t*, int32_t);

// Row kernels of untransformed draws without operations.
void CopyBytes(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);  // count in bytes
void Copy8Key(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Expand8To24(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Expand8To32(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Expand8To24Key(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Expand8To32Key(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Blend8To24(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);  // key optional
void Blend8To32(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Copy32ForceAlpha(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Copy24To32(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void Copy32To24(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void RampAdd24(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void RampAdd32(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void RampOver24(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);
void RampOver32(UvoKernelState*, uint8_t*, const uint8_t*, int32_t);

// Fills: 32-bit words over the pixels (plain) or 16-byte non-temporal blocks
// over the whole padded row, which must be 16-byte aligned (SSE).
void FillWords(uint8_t*, uint32_t, int32_t);
void FillBlocks(uint8_t*, uint32_t, int32_t);

// Ends the non-temporal stores of a draw (a store fence where there is one).
void EndStreaming();

}  // namespace uvok

// Instruction sets of the fast paths, in order.
enum : uint32_t {
    kUvoSimdNone = 0,
    kUvoSimdSse2 = 1,
    kUvoSimdSsse3 = 2,
    kUvoSimdAvx2 = 3,
};

// What the processor offers, the cap (tests and benchmarks lower it; the
// default is no cap) and the level in force, the smaller of the two.
uint32_t uvoDetectSimdLevel();
uint32_t uvoSetSimdCap(uint32_t cap);  // returns the previous cap
uint32_t uvoGetSimdLevel();

enum UvoKernelKind : uint32_t { kUvoFetch, kUvoLine, kUvoCombine, kUvoRow, kUvoFill };

typedef void (*UvoAnyKernel)();
struct UvoFastPath {
    const char* name;
    UvoKernelKind kind;
    UvoAnyKernel portable;
    UvoAnyKernel simd[4];  // indexed by level; [0] unused
};
// The table of every fast path, ended by a null name.
const UvoFastPath* uvoFastPaths();
UvoAnyKernel uvoFastestKernel(UvoAnyKernel portable, uint32_t level);

template <class F>
F uvoFastest(F portable) {
    return reinterpret_cast<F>(
        uvoFastestKernel(reinterpret_cast<UvoAnyKernel>(portable), uvoGetSimdLevel()));
}
