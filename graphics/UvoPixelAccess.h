// Small pixel helpers shared by the whole-image operations.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/UvoImageBuffer.h"

namespace uvop {

inline uint8_t* Row(const UvoImageBuffer* image, int32_t y) {
    return image->pixels + static_cast<ptrdiff_t>(y) * image->stride;
}
inline uint32_t Model(const UvoImageBuffer* image) {
    return image->format & kUvoFormatModelMask;
}
inline bool HasAlpha(const UvoImageBuffer* image) {
    return (image->format & kUvoFormatAlpha) != 0;
}
inline bool HasKey(const UvoImageBuffer* image) {
    return (image->format & kUvoFormatKeyColor) != 0;
}

inline uint32_t Load32(const uint8_t* p) {
    uint32_t v;
    memcpy(&v, p, 4);
    return v;
}
inline void Store32(uint8_t* p, uint32_t v) {
    memcpy(p, &v, 4);
}
inline uint32_t Load24(const uint8_t* p) {
    return p[0] | p[1] << 8 | p[2] << 16;
}
inline void Store24(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
}

// x / 2^k rounded with halves up: the shift plus the last bit shifted out.
template <class T>
inline T RoundShift(T x, int k) {
    return (x >> k) + ((x >> (k - 1)) & 1);
}

}  // namespace uvop
