// The arithmetic of the lossy OZA coding that the decoder (and later the
// encoder) share: zig-zag order, weights and dequantisation, the integer and
// float inverse block transforms, the lapped stage, and the colour
// conversion. Where the processor-type word changes a result, each form is a
// separate entry so tests can pin it.
#pragma once

#include <cstdint>

namespace oza_lossy {

constexpr uint32_t kSampling444 = 0x00040404;
constexpr uint32_t kSampling411 = 0x00040101;

// Natural position (row * 8 + column) of zig-zag index i.
extern const uint8_t kZigZag[64];
// M[k][u]: sample k, frequency u, scaled by 16384.
extern const int16_t kInverseMatrix[8][8];

// Weights of one table at parameter p: w[i] = the weight of zig-zag index i,
// held in 16 bits.
void BuildWeights(uint16_t w[64], const uint8_t q[64], int8_t p);
// One such weight, of table entry q.
uint16_t WeightOf(uint8_t q, int8_t p);
// Dequantises coefficient i of a block into natural order:
// c = sat16((s * w) >> 3).
void Dequantise(int16_t block[64], const int8_t* symbols, uint32_t step, const uint16_t w[64]);
// The form for 4:1:1 images of three channels on processors with MMX or SSE:
// weights (q + 1) * 2^max(p >> 1, 0), three times that for odd p, and the
// product saturated to 16 bits before its shift.
void DequantiseShifted(int16_t block[64], const int8_t* symbols, uint32_t step, const uint8_t q[64],
                       int8_t p);
// The same in two steps: the weights and shift of a table, then a block.
void BuildShiftedWeights(uint16_t w[64], int32_t* shift, const uint8_t q[64], int8_t p);
// One shifted weight, of table entry q, and the shift of parameter p (the
// latter inline: the decoder takes it for each macroblock).
uint16_t ShiftedWeightOf(uint8_t q, int8_t p);
inline int32_t ShiftOf(int8_t p) {
    const int32_t odd = p & 1;
    const int32_t s = p >= 0 ? odd : -(p >> 1) + odd;
    return s > 31 ? 31 : s;
}
void DequantiseShifted(int16_t block[64], const int8_t* symbols, uint32_t step,
                       const uint16_t w[64], int32_t shift);

// The integer inverse transform in place; `firstShift`, `secondShift` are
// 14 and 16 (plain) or 16 and 17 (lapped); `reduced` takes only the 4 x 4
// lowest frequencies.
void InverseTransformInteger(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                             bool reduced);
// Its two forms: portable, and with SSE2 (false when this build has none).
void InverseTransformIntegerPortable(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                     bool reduced);
bool InverseTransformIntegerVector(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                   bool reduced);
// And with AVX2, false when the processor or the SIMD cap has none; the
// processor-type word's SSE2 bit gates both vector forms.
bool InverseTransformIntegerAvx2(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                 bool reduced);
// The same told where the nonzero coefficients may be: bit r of `rowMask`
// and bit c of `columnMask` for each at row r, column c (more bits will do,
// none fewer). The AVX2 form then skips its scan of the block.
void InverseTransformIntegerMasked(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                   bool reduced, uint32_t rowMask, uint32_t columnMask);
bool InverseTransformIntegerAvx2Masked(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                       bool reduced, uint32_t rowMask, uint32_t columnMask);
// Whether the AVX2 forms serve a processor-type word: its SSE2 bit is set,
// and the build has the vector forms and the processor AVX2.
bool Avx2FormsServe(uint32_t processorType);
// The masked transform for a processor-type word, chosen once: the AVX2
// form where the word's SSE2 bit and the processor allow, else the entry
// above (which looks at the word again on each call).
using MaskedTransformFunction = void (*)(int16_t block[64], uint32_t firstShift,
                                         uint32_t secondShift, bool reduced, uint32_t rowMask,
                                         uint32_t columnMask);
MaskedTransformFunction SelectMaskedTransform(uint32_t processorType);
// The integer transform of a block whose nonzero coefficients all lie in
// its first two rows and columns, told those four coefficients: f00 and f01
// of row 0, f10 and f11 of row 1 (whole and 4 x 4 alike). The block is
// written in full and not read: the coefficients come in registers, not
// through memory just written. The portable form fills the block and takes
// the masked transform; the AVX2 one is chosen as the masked one is.
using LowTransformFunction = void (*)(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                      int16_t f00, int16_t f01, int16_t f10, int16_t f11);
void InverseTransformIntegerLow(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                int16_t f00, int16_t f01, int16_t f10, int16_t f11);
bool InverseTransformIntegerAvx2Low(int16_t block[64], uint32_t firstShift, uint32_t secondShift,
                                    int16_t f00, int16_t f01, int16_t f10, int16_t f11);
LowTransformFunction SelectLowTransform(uint32_t processorType);
// The same through the float transform: scaled by 1/4 (plain) or 1/32
// (lapped) and rounded to nearest.
void InverseTransformFloat(int16_t block[64], bool lapped);

// The lapped stage before the inverse transform, with the block's row-carry
// and column-carry slots (64 values each, row-major). `saturating` picks the
// processors with MMX; without, 32-bit arithmetic with the paired constants
// and stores that wrap.
void LappedStage(int16_t block[64], int16_t rowCarry[64], int16_t columnCarry[64], bool saturating);
// Its forms: portable (either arithmetic), and the saturating one with SSE2
// (false when this build has none).
void LappedStagePortable(int16_t block[64], int16_t rowCarry[64], int16_t columnCarry[64],
                         bool saturating);
bool LappedStageVector(int16_t block[64], int16_t rowCarry[64], int16_t columnCarry[64]);
// Two blocks that share no carry slot, through the stage together: the same
// as the first and then the second alone. The AVX2 form takes both at once
// (the saturating stage; false when the processor or the SIMD cap has none).
struct LappedBlock {
    int16_t* block;
    int16_t* row;
    int16_t* column;
};
void LappedStagePair(const LappedBlock& a, const LappedBlock& b, bool saturating);
bool LappedStagePairAvx2(const LappedBlock& a, const LappedBlock& b);
// The same stage (the row carries transposed) followed by the integer
// transform of both results at the lapped shifts, 16 and 17 (`reduced`: the
// 4 x 4 lowest frequencies), as InverseTransformInteger would make it, into
// resultA and resultB; the blocks, once read, are left all zero. Chosen
// once for a processor-type word, null where the word's SSE2 bit or the
// processor rules it out. Of the carries it writes only what a stage reads:
// the even rows of the column carry and the even columns of the row carry
// (the others keep their values).
using LappedPairTransformFunction = void (*)(const LappedBlock& a, const LappedBlock& b,
                                             bool reduced, int16_t* resultA, int16_t* resultB);
LappedPairTransformFunction SelectLappedPairTransform(uint32_t processorType);
// What becomes of each block of a pair of LappedSides once transformed:
// its samples held to unsigned or signed bytes, as 8 rows of 8, or (a
// 4:1:1 colour-difference block) raised to 16 x 16 signed bytes by
// repeating or interpolating, as UpsampleChroma does, or (kHalf) left at
// its size for the colour rows to raise: held to signed bytes and biased
// to 0 .. 255 (+ 128), rows 2q and 2q + 1 side by side in 16 bytes, the
// four such rows q `stride` bytes apart.
enum class SideOutput : uint8_t { kUnsigned, kSigned, kRepeated, kInterpolated, kHalf };
// The same step on pairs kept side by side, so that their loads and stores
// take whole vectors: the blocks as 8 rows of 16 values (row r of the
// first block, then row r of the second). Each block reads its carries
// where they were last written, as 4 lines 16 values apart (lines 0, 2, 4,
// 6 of the column carry; of the row carry, transposed, its columns 0, 2,
// 4, 6), and the pair writes the new lines of both blocks side by side, 16
// values each: line i of the second block is 8 values after that of the
// first. The column carries are given as offsets from those of the
// macroblock's column. A block may read what its pair then overwrites. The
// blocks, once read, are left all zero. The pairs go in turn, each after
// the carries of the one before are written. Each block's samples go to
// `out` plus its place, in rows `stride` bytes apart, as its output says;
// with `out` null they are not made.
struct LappedSides {
    int16_t* blocks;
    const int16_t* rowIn[2];
    int16_t* rowOut;
    uint32_t columnIn[2], columnOut;
    uint32_t place[2];
    SideOutput output[2];
};
using LappedSidesFunction = void (*)(const LappedSides* pairs, uint32_t count, int16_t* columns,
                                     uint8_t* out, uint32_t stride, bool reduced);
// Chosen as the step above, null where it is.
LappedSidesFunction SelectLappedSides(uint32_t processorType);
// Transposes a block of 64 values in place.
void TransposeBlock(int16_t block[64]);

// A 4:1:1 colour-difference block (8 x 8 samples) raised to 16 x 16 signed
// bytes, `step` bytes apart in rows `stride` bytes apart: each sample
// repeated, or (interpolate) rows and columns between samples averaged,
// rounding up.
void UpsampleChroma(const int16_t block[64], uint8_t* out, uint32_t step, uint32_t stride,
                    bool interpolate);
// Its AVX2 form for step 1, false when the processor or the SIMD cap has
// none; the processor-type word's SSE2 bit gates it with the SSE2 form.
bool UpsampleChromaAvx2(const int16_t block[64], uint8_t* out, uint32_t stride, bool interpolate);
// The step-1 form chosen once for a processor-type word: the AVX2 form
// where the word's SSE2 bit and the processor allow, else the entry above
// (which looks at the word again on each call).
using UpsampleChromaFunction = void (*)(const int16_t block[64], uint8_t* out, uint32_t stride,
                                        bool interpolate);
UpsampleChromaFunction SelectUpsampleChroma(uint32_t processorType);

// One pixel of the strip (Y, U, V signed except Y of key frames) to blue,
// green, red.
inline void ConvertColour(int32_t y, int32_t u, int32_t v, int32_t out[3]) {
    out[0] = y + ((7 * u) >> 2);
    out[1] = y - ((3 * u + 6 * v) >> 3);
    out[2] = y + ((3 * v) >> 1);
}

inline int32_t Saturate(int32_t v, int32_t low, int32_t high) {
    return v < low ? low : v > high ? high : v;
}
inline int16_t Sat16(int64_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : v > 32767 ? 32767 : v);
}
inline int16_t Wrap16(int64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v)));
}

}  // namespace oza_lossy

namespace oza_lossy {

// Where block b of a macroblock sits: its channel (0 Y, 1 U, 2 V, 3 A) and
// its row and column in the channel's 2 x 2 arrangement. `full` is 4:4:4
// (four blocks a channel); otherwise U and V have one block each.
struct BlockPlace {
    uint32_t channel, row, column;
};
inline BlockPlace PlaceOfBlock(uint32_t b, bool full) {
    if (b < 4) return {0, b >> 1, b & 1};
    if (full) return {b / 4, (b & 3) >> 1, b & 1};
    if (b < 6) return {b - 3, 0, 0};
    return {3, (b - 6) >> 1, (b - 6) & 1};
}

// A reference picture as the prediction reads it: rows from `row0` on,
// `stride` bytes apart, of the picture's width and height.
struct Reference {
    const uint8_t* row0;
    intptr_t stride;
    uint32_t bytesPerPixel;
    int32_t width, height;

    // The byte of channel c at (x, y); reads past an edge repeat the edge.
    uint8_t At(int32_t x, int32_t y, uint32_t c) const {
        x = x < 0 ? 0 : x >= width ? width - 1 : x;
        y = y < 0 ? 0 : y >= height ? height - 1 : y;
        return row0[y * stride + static_cast<intptr_t>(x) * bytesPerPixel + c];
    }
};

// Where a macroblock of a difference frame is predicted from.
struct Prediction {
    enum : uint8_t { kFirst = 1, kSecond = 2 };
    uint8_t sources;  // kFirst | kSecond
    uint8_t half[2];  // bit 0 horizontal, bit 1 vertical half pixel
    int32_t x[2], y[2];
};

// How difference rows are restored: as specified (SSE), with truncating
// averages (MMX), or whole-pixel prediction and differences held to a byte.
enum class DifferenceForm { kFull, kTruncating, kGeneral };

// One output macroblock row of a lossy frame.
struct RowTarget {
    uint8_t* pixel;  // first pixel of the first row
    intptr_t stride;
    uint32_t bytesPerPixel;
    uint32_t width;  // pixels a row
    uint32_t rows;
    int32_t top;  // picture row of the first row
    // The strip's Y, U, V and A planes, `stripStride` bytes a row; Y and A
    // unsigned in key frames, all signed in difference frames.
    const uint8_t* planes[4];
    uint32_t stripStride;
    // Key frames: one entry per macroblock of the row, nonzero where the U
    // and V planes each hold one value over the macroblock (null: none said
    // so). The planes are written in full either way.
    const uint8_t* flatChroma;
    // Difference frames: one entry per macroblock of the row.
    const Prediction* predictions;
    const Reference* references[2];
    DifferenceForm form;
    bool wholePixels;  // half-pixel flags ignored
};

}  // namespace oza_lossy
