// Pieces of the lossless block coding that the encoder and the decoder share:
// the symbol orders of a block and the colour operations between its planes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/AxoHeap.h"
#include "graphics/UvoImageBuffer.h"

namespace oza_lossless {

// The four arrangement tables of a block of `channels` planes of `side`
// squared samples: entry i is the planar position (c * side^2 + y * side + x)
// of the i-th symbol of the stream.
//   0: plane after plane, each row by row;
//   1: plane after plane, each column by column;
//   2: row by row, the planes interleaved per sample;
//   3: column by column, the planes interleaved per sample.
void BuildArrangementTables(uint32_t* const tables[4], uint32_t channels, uint32_t side);

// Colour operation `op` (0-15) on planes 0-2 of `area` samples each, modulo
// 256. Bits 2-3 name the source plane plus one; bit 0 adds it to the lower of
// the two other planes, bit 1 to the higher. `subtract` applies the inverse.
void ApplyColorOperation(uint8_t* planes, uint32_t area, uint32_t op, bool subtract);

// Undoes the predictions of a decoded block whose `channels` planes of
// `side` squared samples stand in `planes`, in place: colour operation
// op & 15 (three planes or more), then for every row the left prediction
// (op & 0x40) from left[c * side + y], which is left holding the row's last
// sample, then per plane the top prediction (op & 0x80) from the `side`
// samples of `top` + c * side, which are left holding the plane's last row.
void UndoPredictions(uint8_t* planes, uint32_t channels, uint32_t side, uint32_t op,
                     uint8_t* left, uint8_t* top);
// The same, sample by sample as the steps read above; UndoPredictions gives
// these bytes eight columns to a word, or two rows of a side-8 block to a
// vector register where the processor has them.
void UndoPredictionsPortable(uint8_t* planes, uint32_t channels, uint32_t side, uint32_t op,
                             uint8_t* left, uint8_t* top);

// Writes `count` pixels of three bytes from three planes: pixel x is p0[x],
// p1[x], p2[x]. Nothing past the last pixel is written.
void InterleavePixels3(uint8_t* out, const uint8_t* p0, const uint8_t* p1, const uint8_t* p2,
                       uint32_t count);

// The three planes of a block of side 8 (64 samples apart) into `height`
// rows of eight three-byte pixels, `stride` apart, as InterleavePixels3 puts
// them, two rows at a time by byte shuffles; only where InterleaveShuffles
// says so.
void InterleaveBlock8x3Shuffled(uint8_t* out, ptrdiff_t stride, const uint8_t* planes,
                                uint32_t height);
// The samples of a block of side 8 and one or three planes, coded in order
// 1, 2 or 3 (see BuildArrangementTables), from `symbols` to plane after
// plane, row by row, at `out`, as the order's table puts them (out[t[i]] =
// symbols[i]), by vector transposes and byte shuffles; only where
// InterleaveShuffles says so.
void UnarrangeBlock8Shuffled(uint8_t* out, const uint8_t* symbols, uint32_t channels,
                             uint32_t order);
// Whether the processor has the shuffles (SSSE3) and the processor-type
// word lets them be used (its SSE2 bit).
bool InterleaveShuffles();

// Planes of an image of this format and depth: 1 for grey and palette
// images, 3 for RGB, 4 for RGB with alpha; 0 for an unknown colour model.
inline uint32_t ChannelsOf(uint32_t format, uint32_t bpp) {
    switch (format & kUvoFormatModelMask) {
        case kUvoFormatRGB:
            if (bpp <= 8) return 1;
            return (format & kUvoFormatAlpha) ? 4 : 3;
        case kUvoFormatGrey:
            return 1;
        default:
            return 0;
    }
}

// Work arrays of the coders, from the global heap; null for an empty or
// oversized request.
template <class T>
T* NewArray(uint64_t count) {
    if (count == 0 || count * sizeof(T) > 0x7FFFFFFF) return nullptr;
    return static_cast<T*>(axoHeapAllocate(0, count * sizeof(T), 0));
}

inline void Free(void* p) {
    if (p) axoHeapFree(0, p, 0);
}

// Frees each work array and clears its pointer.
template <class... T>
void FreeAll(T*&... arrays) {
    ((Free(arrays), arrays = nullptr), ...);
}

}  // namespace oza_lossless
