// Little-endian fields and DIB row sizes, as the loaders' file formats
// store them.
#pragma once

#include <cstdint>

namespace uvo_loader {

inline uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t Le32(const uint8_t* p) {
    return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
inline void Put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    Put16(p, v);
    Put16(p + 2, v >> 16);
}
// Bytes of a DIB row: whole 32-bit words.
inline uint32_t DibStride(uint32_t bits, int32_t width) {
    return static_cast<uint32_t>((uint64_t{bits} * static_cast<uint32_t>(width) + 31) / 8) & ~3u;
}
inline void* IndexWord(uint32_t index) {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(index));
}

}  // namespace uvo_loader
