// What image buffers need of the platform's drawing surfaces: memory device
// contexts over device-independent bitmaps, and blits from them or from
// plain bits onto a target context.
//
// The platform's drawing surfaces fill these operations
// (kUvoPlatformDibSurfaces), installed from the start of the process. A test
// may install its own table, or none: without one (or when a creation fails)
// a buffer asked to sit in a bitmap silently becomes a heap buffer, and blits
// answer failure.
#pragma once

#include <cstdint>

// The 40-byte header of a device-independent bitmap, field for field. A
// positive height is a bottom-up bitmap: the lowest address holds the bottom
// line.
struct UvoBitmapHeader {
    uint32_t size;  // 40
    int32_t width;
    int32_t height;
    uint16_t planes;    // 1
    uint16_t bitCount;  // 1, 4, 8, 16, 24 or 32
    uint32_t compression;  // 0: plain rows
    uint32_t imageSize;
    int32_t xPixelsPerMeter;
    int32_t yPixelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
static_assert(sizeof(UvoBitmapHeader) == 40, "the bitmap header is 40 bytes");

struct UvoDibSurfaceService {
    // A memory context holding a new bitmap of the header's shape, the bitmap
    // selected into it; bits receives its 16-byte aligned first memory row.
    // Returns false, with nothing left behind, when either cannot be made.
    bool (*createDibSection)(const UvoBitmapHeader* header, void** deviceContext, void** bitmap,
                             void** bits);
    // Sets count colour-table entries (0x00RRGGBB) of the selected bitmap.
    void (*setColorTable)(void* deviceContext, uint32_t start, uint32_t count,
                          const uint32_t* colors);
    void (*deleteDeviceContext)(void* deviceContext);
    void (*deleteBitmap)(void* bitmap);
    // Copies (w, h) from (x0, y0) of the source context to (x, y) of the
    // target, stretched by nearest pixel when the sizes differ. True on
    // success.
    bool (*stretchBlt)(void* target, int32_t x, int32_t y, int32_t w, int32_t h, void* source,
                       int32_t x0, int32_t y0, int32_t w0, int32_t h0);
    // Draws (w0, h0) from (x0, y0) of a bitmap given by its header, colour
    // table and bits (y0 counted from the bottom line) into (x, y, w, h) of
    // the target. True on success.
    bool (*stretchDIBits)(void* target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t x0,
                          int32_t y0, int32_t w0, int32_t h0, const void* bits,
                          const UvoBitmapHeader* header, const uint32_t* colors,
                          uint32_t colorCount);
};

// The operations over the platform's memory and window device contexts: the
// service installed at start.
extern const UvoDibSurfaceService kUvoPlatformDibSurfaces;

// Installs the service (null removes it). The table must outlive its use.
void uvoSetDibSurfaceService(const UvoDibSurfaceService* service);
const UvoDibSurfaceService* uvoGetDibSurfaceService();
