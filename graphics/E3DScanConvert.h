// Polygon scan conversion into span rows: for every covered destination row
// the left and right x in 16.16 with attributes and normals at both ends,
// clipped to a rectangle. Drawing through a matrix finds its destination
// pixels this way.
#pragma once

#include <cstdint>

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
