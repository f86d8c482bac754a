// Rounding and fixed-point steps the sprite tree shares.
#pragma once

#include <cstdint>

#include "base/ZykLibrary.h"

namespace sprite_math {

// Nearest, ties to even, clamped to 32 bits.
inline int32_t Round(double v) {
    int64_t r = RoundDoubleToInt64(v);
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(r);
}
// a + b held to 32 bits: points and rectangles of far-off or hugely scaled
// sprites stay at the edge instead of wrapping.
inline int32_t AddClamped(int64_t a, int64_t b) {
    const int64_t r = a + b;
    if (r > INT32_MAX) return INT32_MAX;
    if (r < INT32_MIN) return INT32_MIN;
    return static_cast<int32_t>(r);
}
// Whole-pixel floor and ceiling of a 16.16 value.
inline int32_t FixedFloor(int32_t v) {
    return v >> 16;
}
inline int32_t FixedCeil(int32_t v) {
    return static_cast<int32_t>((static_cast<int64_t>(v) + 0xFFFF) >> 16);
}
inline int32_t ToFixed(int32_t v) {
    return static_cast<int32_t>(static_cast<uint32_t>(v) << 16);
}

}  // namespace sprite_math
