// Whole-image pixel operations on 24- and 32-bit frames: copying, averaging,
// byte-wise difference and sum, the halved difference with its step measure,
// the sum of absolute differences and a three-tap smoothing filter.
//
// The images are records of equal width and height (views will do); rows run
// in each record's own order, so a view turned upside down with a negative
// stride is processed from its first row. The processor-type word picks the
// variant at each call; the results are the same except where noted.
#pragma once

#include <cstdint>

#include "graphics/UvoImageBuffer.h"

extern "C" {

// A source without pixel memory clears each destination row (width times the
// source's bytes per pixel). Between depths only the three colour bytes are
// copied and a 32-bit destination keeps its fourth byte. 0, or 1 when refused.
int32_t uvoCopyImage(UvoImageBuffer* destination, const UvoImageBuffer* source);
// Floor average per colour byte (every byte when all three are 32-bit). The
// destination may be one of the inputs. 0 or 1.
int32_t uvoAverageImages(UvoImageBuffer* destination, const UvoImageBuffer* a,
                         const UvoImageBuffer* b);
// destination = destination - source, or + source, byte by byte modulo 256,
// over every byte of each pixel. Width, height and depth must agree. 0 or 1.
int32_t uvoSubtractImage(UvoImageBuffer* destination, const UvoImageBuffer* source);
int32_t uvoAddImage(UvoImageBuffer* destination, const UvoImageBuffer* source);
// a = (a - b) / 2 truncated toward zero, as signed bytes. Answers the largest
// change of the difference between a pixel and the one before it in row-major
// order (0 to 510; the alpha byte counts for 32-bit alpha images), or 512
// when refused.
int32_t uvoMakeHalfDifferenceImage(UvoImageBuffer* a, const UvoImageBuffer* b);
// Sum of |a - b| over the colour bytes; with SSE on rows of a multiple of 8
// bytes the alpha bytes of 32-bit alpha images count too. 0x7FFFFFFF when
// refused.
uint32_t uvoSumAbsDifference(const UvoImageBuffer* a, const UvoImageBuffer* b);
// Smooths a 32-bit picture with the three-tap filter (1 2 1)/4 made of two
// averages, across and then down. Without a mask the whole source goes into
// the destination (null source: in place). With a mask (one byte per 16x16
// block, row by row) every run of zero blocks of a block row is smoothed in
// place and the other blocks are untouched. The SSE variant rounds its
// averages up, the others down; pictures of odd width always round down.
// The block size argument is ignored (blocks are 16x16).
void uvoSmoothImageBlocks(UvoImageBuffer* destination, const UvoImageBuffer* source,
                          const uint8_t* mask, uint32_t blockSize);

}  // extern "C"

// The arithmetic of the smoothing, exposed so tests can hold each SIMD form
// against its portable form. A row pass reads `width` pixels of 4 bytes and
// writes them to `out`; a column pass writes average(mid, average(up, down)).
namespace frame_kernels {

enum class Rounding { kDown, kUp };

void SmoothRowPortable(uint8_t* out, const uint8_t* row, uint32_t width, Rounding rounding);
void SmoothColumnPortable(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                          uint32_t bytes, Rounding rounding);
// The vector forms; false when this build has none.
bool SmoothRowVector(uint8_t* out, const uint8_t* row, uint32_t width, Rounding rounding);
bool SmoothColumnVector(uint8_t* out, const uint8_t* up, const uint8_t* mid, const uint8_t* down,
                        uint32_t bytes, Rounding rounding);

}  // namespace frame_kernels
