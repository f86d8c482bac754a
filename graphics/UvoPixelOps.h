// Whole-image operations that are not drawing: colour-model pixel
// converters, tone application, the premultiplied over of one pixel,
// doubling and halving, and joining or splitting colour and 8-bit alpha.
// uvoConvertImageFormat and uvoMakeToneTable are declared with the record.
//
// Colour models (low 24 bits of the format word): 1 RGB (bytes B, G, R, A),
// 2 grey, 4 luma/chroma (Y, Cb, Cr in the places of B, G, R), 6
// lightness/saturation/hue (L, S, H; H 0 red, 85 green, 170 blue).
//
// Destination and source may be views of the same pixels.
#pragma once

#include <cstdint>

#include "graphics/UvoImageBuffer.h"

enum : uint32_t {
    kUvoFormatYCbCr = 4,
    kUvoFormatHLS = 6,

    // uvoPackAlphaChannel flags.
    kUvoPackPremultiply = 0x1,
    kUvoPackOffset = 0x2,  // the alpha offset applies
    kUvoPackScale = 0x4,   // the alpha scale (16 = 1) applies
    // uvoSplitAlphaChannel: the source is premultiplied.
    kUvoSplitPremultiplied = 0x1,
};

extern "C" {

// One pixel of three bytes, converted in place. 0.
int32_t uvoRGBToYCbCrPixel(uint8_t* pixel);
int32_t uvoYCbCrToRGBPixel(uint8_t* pixel);
int32_t uvoRGBToHLSPixel(uint8_t* pixel);
int32_t uvoHLSToRGBPixel(uint8_t* pixel);

// The second entry point of uvoMakeToneTable.
int32_t uvoMakeToneTable2(uint8_t* table, int32_t level, int32_t mode);

// Every channel of the source through its table into the destination, which
// must have the source's size and depth (8, 24 or 32). 0, or 1.
int32_t uvoApplyToneTables(UvoImageBuffer* destination, const UvoImageBuffer* source,
                           const uint8_t* blue, const uint8_t* green, const uint8_t* red,
                           const uint8_t* alpha);
// The same with mode-0 tables made from the levels.
int32_t uvoApplyToneLevels(UvoImageBuffer* destination, const UvoImageBuffer* source, int32_t blue,
                           int32_t green, int32_t red, int32_t alpha);

// The premultiplied source pixel over the destination pixel.
uint32_t uvoBlendPixelOver(uint32_t destination, uint32_t source);

// 0, or 3 when the destination is not twice (2w or 2w - 1 wide and high) or
// half (w >> 1, h >> 1) the source or the depths differ; 1 for depths other
// than 8, 16, 24 and 32.
int32_t uvoEnlargeImage2x(UvoImageBuffer* destination, const UvoImageBuffer* source);
int32_t uvoReduceImageHalf(UvoImageBuffer* destination, const UvoImageBuffer* source);

// A 32-bit premultiplied destination from a colour image and an 8-bit alpha
// image (over the smallest of the three sizes), or, with either source null,
// the destination premultiplied in place. 0, or 1 for unsupported depths.
int32_t uvoPackAlphaChannel(UvoImageBuffer* destination, const UvoImageBuffer* color,
                            const UvoImageBuffer* alpha, uint32_t flags, int32_t alphaOffset,
                            int32_t alphaScale);
// The colour and the alpha of a 32-bit source, each destination optional.
// 0, or 1 for unsupported depths or sizes.
int32_t uvoSplitAlphaChannel(UvoImageBuffer* color, UvoImageBuffer* alpha,
                             const UvoImageBuffer* source, uint32_t flags);

}  // extern "C"
