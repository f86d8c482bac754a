// Polygon scan conversion into span rows: for every covered destination row
// the left and right x in 16.16 with attributes and normals at both ends,
// clipped to a rectangle. Drawing through a matrix finds its destination
// pixels this way.
#pragma once

#include <cstdint>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "base/ZykLibrary.h"
#include "graphics/UvoImageBuffer.h"

struct UvoSpanRow {
    int32_t leftX, leftFraction;  // integer part and 0..65535
    int32_t rightX, rightFraction;
    uint8_t leftAttributes[8];
    uint8_t rightAttributes[8];
    int16_t leftNormal[4];  // each component x 16384, saturated
    int16_t rightNormal[4];
};
static_assert(sizeof(UvoSpanRow) == 48, "span rows are 48 bytes");

// The buffer: the first and last row y, then one row per y. A buffer for a
// destination of height h takes 48 * h + 56 bytes.
struct UvoSpanRows {
    int32_t first, last;
    UvoSpanRow rows[1];
};
constexpr size_t UvoSpanRowsSize(int32_t height) { return 48 * static_cast<size_t>(height) + 56; }

// Converts a convex polygon of float (x, y) positions, with optional 8
// attribute bytes and four float normal components per vertex, clipped to
// the inclusive rectangle. Returns the buffer, or null for fewer than three
// vertices (before or after clipping), no buffer or clip, or no row covered.
// Normals are carried only where the processor-type word has SSE; the rows
// are the same either way.
UvoSpanRows* e3dScanConvertPolygon(UvoSpanRows* buffer, const UvoRect* clip, int32_t count,
                                   const float* positions, const uint8_t* attributes,
                                   const float* normals);

// The conversion's rounding steps, inline because they run twice per row
// end. Each gives exactly what its out-of-line form gives.

// RoundDoubleToInt64 (nearest, ties to even, clamped; NaN gives the lowest
// value). The processor's conversion rounds in the current mode as the
// library's nearbyint does, and answers the lowest value for NaN and for
// everything below the range; only the top needs a test.
inline int64_t e3dRoundToInt64(double value) {
#if defined(__x86_64__)
    if (value >= 9223372036854775808.0) return INT64_MAX;
    return _mm_cvtsd_si64(_mm_set_sd(value));
#else
    return RoundDoubleToInt64(value);
#endif
}

// floor(value) saturated to 0..255; NaN gives 0. Values from 2^63 up give
// 255: the former path converted floor(value) to a 64-bit integer, which is
// undefined there.
inline int32_t e3dFloorToByte(double value) {
    if (!(value >= 1.0)) return 0;
    if (value >= 256.0) return 255;
    return static_cast<int32_t>(value);  // truncation is floor for positive values
}

// A normal component x 16384, rounded as above and saturated to 16 bits.
inline int16_t e3dNormalComponent(double value) {
    const int64_t i = e3dRoundToInt64(value * 16384.0);
    return static_cast<int16_t>(i < -32768 ? -32768 : (i > 32767 ? 32767 : i));
}
