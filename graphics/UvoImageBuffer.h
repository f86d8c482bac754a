// The raster record of the engine.
//
// A record comes in two forms, told apart by its header-size word: a view
// (48) describes pixels it does not own, a full record (88) is made by
// uvoCreateImageBuffer and owns its block. The numbers are the sizes the
// headers have on a 32-bit build; here they are tags, and the structure is
// larger because its addresses are pointer-sized. Codecs and kernels read
// only the first twelve fields, which a view also has.
//
// A full record lives in one block of the image heap, 16-byte aligned, with a
// 16-byte prefix before it (the block's address and the reference count), then
// the row table, the palette for 8 bits per pixel or less, and the pixels.
// Rows are padded to 16 bytes and a spare row follows the last one, so
// kernels may read and write whole 16-byte blocks up to a row's padded end.
#pragma once

#include <cstddef>
#include <cstdint>

struct UvoImageBuffer;

// Called as callback(record, code, argument); the last release passes
// code -1 and argument 0.
typedef int32_t (*UvoImageCallback)(UvoImageBuffer* image, int32_t code, intptr_t argument);

enum : uint32_t {
    // Header sizes, used as the form tag.
    kUvoImageViewHeader = 48,
    kUvoImageFullHeader = 88,

    // Format word: colour model in the low 24 bits, flags above.
    kUvoFormatRGB = 1,
    kUvoFormatGrey = 2,
    kUvoFormatModelMask = 0x00FFFFFF,
    kUvoFormatPalette = 0x01000000,
    kUvoFormatKeyColor = 0x02000000,
    kUvoFormatAlpha = 0x04000000,
    kUvoFormatRGBA = 0x04000001,

    // Creation flags and the record's flags word.
    kUvoImageDibSection = 0x1,
    // uvoCreateSubImage: share the source's pixels whatever its depth.
    kUvoSubImageShare = 0x10,
};

// Inclusive corners.
struct UvoRect {
    int32_t x0, y0, x1, y1;
};
struct UvoPoint {
    int32_t x, y;
};
// A rectangle by its corner and size, as the clipped view takes it.
struct UvoViewRect {
    int32_t x, y, width, height;
};

struct UvoImageBuffer {
    // The twelve words of both forms.
    uint32_t headerSize;
    uint32_t format;
    uint32_t reserved;
    uint8_t* pixels;    // row 0
    uint32_t* palette;  // 0x00RRGGBB entries, or null
    uint32_t paletteCount;
    int32_t width;
    int32_t height;
    uint32_t bitsPerPixel;
    int32_t stride;     // signed distance from row y to row y + 1
    int32_t imageSize;  // negated together with the stride
    uint32_t keyColor;

    // Full form only.
    uintptr_t userValue;
    uint32_t userKey;
    UvoImageCallback releaseCallback;
    uintptr_t callbackData;
    uint32_t flags;
    void* deviceContext;
    void* bitmap;
    uint8_t** rowTable;  // height entries: pixels + y * stride
    uint32_t widthMask;  // 2^k - 1 not above the width
    uint32_t heightMask;

    uint8_t* Row(int32_t y) const { return pixels + static_cast<ptrdiff_t>(y) * stride; }
};

extern "C" {

// A new full record holding one reference, or null. Width and height below 1
// become 1. Rows are padded to 16 bytes; 8 bits per pixel or less get a grey
// ramp palette. Flag kUvoImageDibSection lays the pixels out as a bottom-up
// device-independent bitmap of the installed bitmap service (the spare row
// first in memory); when none can be made the pixels come from the image heap
// and the flag stays clear.
UvoImageBuffer* uvoCreateImageBuffer(uint32_t format, int32_t width, int32_t height,
                                     uint32_t bitsPerPixel, uint32_t flags);
// 0, or 1 for a record that is not a full one.
int32_t uvoAddRefImage(UvoImageBuffer* image);
// Releases one reference; the last runs the release callback and frees the
// block. 0, or 1 for a record that is not a full one.
int32_t uvoDeleteImage(UvoImageBuffer* image);
// Makes the record describe the same pixels in the opposite row order. 0.
int32_t uvoReverseImageRows(UvoImageBuffer* image);

// A full record of a rectangle (null: all) of the source. 32-bit sources, or
// flag kUvoSubImageShare, give a header-only record over the source's own
// pixels, holding no reference: the source must outlive it. Others give a
// converted 32-bit copy made with the given creation flags. Null for an empty
// or outside rectangle or when the copy cannot be made.
UvoImageBuffer* uvoCreateSubImage(const UvoImageBuffer* source, const UvoRect* rect,
                                  uint32_t flags);
// A new record of the source's format, size, depth, row direction, palette
// and pixels, made with the given creation flags; null on failure.
UvoImageBuffer* uvoDuplicateImage(const UvoImageBuffer* source, uint32_t flags);
// Shows a rectangle (null: all; inclusive) of the record at (x, y) of a
// device context, stretched to size (null: unscaled). 0, or 1 on failure.
int32_t uvoBlitImageToDC(void* deviceContext, const UvoImageBuffer* image, int32_t x, int32_t y,
                         const UvoPoint* size, const UvoRect* rect);
// The memory device context of a full record in a bitmap, else null.
void* uvoGetImageDC(const UvoImageBuffer* image);
// Sets every pixel (8, 16, 24 or 32 bits). 0, or 1.
int32_t uvoFillImage(UvoImageBuffer* image, uint32_t value);
int32_t uvoSetImageReleaseCallback(UvoImageBuffer* image, UvoImageCallback callback);
// The callback's result; 1 without a full record or a callback.
int32_t uvoInvokeImageCallback(UvoImageBuffer* image, int32_t code, intptr_t argument);
uintptr_t uvoGetImageCallbackData(const UvoImageBuffer* image);
int32_t uvoSetImageCallbackData(UvoImageBuffer* image, uintptr_t data);
// The user value when it was stored under this key, else 0.
uintptr_t uvoGetImageUserData(const UvoImageBuffer* image, uint32_t key);
int32_t uvoSetImageUserData(UvoImageBuffer* image, uintptr_t value, uint32_t key);
// Fills a view of the rectangle's part inside the source. 0, or 1 when the
// source is null or nothing is left.
int32_t uvoGetClippedImageView(UvoImageBuffer* view, const UvoImageBuffer* source,
                               const UvoViewRect* rect);
// 0 outside the record or for an unsupported depth.
uint32_t uvoGetPixel(const UvoImageBuffer* image, int32_t x, int32_t y);
// 0, or 1 outside the record or for an unsupported depth.
int32_t uvoSetPixel(UvoImageBuffer* image, int32_t x, int32_t y, uint32_t value);

// Converts the source's pixels into the destination's format (UvoConvert.cpp):
// 0 on success, 1 for a pair of formats no rule converts.
int32_t uvoConvertImageFormat(UvoImageBuffer* destination, const UvoImageBuffer* source,
                              uint32_t reserved);
// Fills a 256-byte tone table: mode 0 scales toward black (level < 0) or
// white (level > 0), mode 1 runs through grey to the negative, mode 2 adds an
// offset. 0, or 1 for an unknown mode (the table is left alone).
int32_t uvoMakeToneTable(uint8_t* table, int32_t level, int32_t mode);

}  // extern "C"
