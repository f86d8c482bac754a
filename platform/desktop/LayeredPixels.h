// Pixel work of layered frames: shape masks and their rectangles, and the
// un-premultiplied pixels a screen without a compositor shows.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/WindowTypes.h"

namespace plat::desktop {

// One byte per pixel, 1 where the alpha (the last byte of each 4-byte
// pixel, rows `stride` bytes apart) is at least `threshold`.
std::vector<uint8_t> AlphaMask(const uint8_t* pixels, int32_t width, int32_t height,
                               int32_t stride, uint8_t threshold);

// The mask as rectangles, one per run of set pixels in a row, with runs
// that repeat on the rows below merged into one rectangle.
std::vector<Rect> MaskRectangles(const std::vector<uint8_t>& mask, int32_t width, int32_t height);

// Undoes the premultiplication of packed blue, green, red, alpha pixels in
// place; a pixel with alpha 0 becomes 0.
void Unpremultiply(uint8_t* pixels, int32_t width, int32_t height, int32_t stride);

// Multiplies every channel of premultiplied pixels by alpha / 255.
void ScaleByAlpha(uint8_t* pixels, int32_t width, int32_t height, int32_t stride, uint8_t alpha);

}  // namespace plat::desktop
