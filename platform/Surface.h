// Drawing surfaces: memory contexts over device-independent bitmaps, window
// contexts over a window's client pixels, copies between them, and the
// frame of a layered window.
//
// A drawing context (DcHandle) either is a memory context, which draws into
// the bitmap selected into it, or belongs to a window (GetDC, BeginPaint),
// whose client area is kept as 32-bit pixels (blue, green, red, alpha in
// memory order, rows top-down, width * 4 bytes apart). Releasing a window
// context (ReleaseDC, EndPaint) hands the touched part of the client area to
// the window backend.
//
// Code that writes pixels itself takes them with GetSurfacePixels and names
// what it changed with MarkSurfaceTouched; the copies below mark their
// destination themselves.
//
// Handles are identifiers that are never reused; every call given a stale or
// foreign handle fails.
#pragma once

#include <cstdint>

#include "platform/WindowTypes.h"

namespace plat {

struct Bitmap;
using BitmapHandle = Bitmap*;

// The header of a device-independent bitmap, field by field as the system
// lays it out (40 bytes). A positive height is a bottom-up bitmap (the last
// row at the lowest address), a negative one top-down. Rows are padded to
// 4 bytes. For 1, 4 and 8 bits per pixel a colour table of 32-bit entries
// 0x00RRGGBB follows the header: `colorsUsed` entries, or 2^bits when 0.
struct BitmapInfoHeader {
    uint32_t size;  // 40
    int32_t width;
    int32_t height;
    uint16_t planes;  // 1
    uint16_t bitCount;
    uint32_t compression;  // kBiRgb
    uint32_t sizeImage;
    int32_t xPelsPerMeter;
    int32_t yPelsPerMeter;
    uint32_t colorsUsed;
    uint32_t colorsImportant;
};
static_assert(sizeof(BitmapInfoHeader) == 40, "the header is 40 bytes");

constexpr uint32_t kBitmapInfoHeaderSize = 40;
constexpr uint32_t kBiRgb = 0;
constexpr uint32_t kDibRgbColors = 0;
// The only raster operation: the source replaces the destination.
constexpr uint32_t kSrcCopy = 0x00CC0020;
// What StretchDIBits answers on failure.
constexpr int kGdiError = -1;

// The bytes of one row of a bitmap: width * bits rounded up to 32 bits.
int32_t DibRowBytes(int32_t width, uint32_t bitCount);

// A memory context (the argument is only checked: null or a live context).
// Nothing is selected into it at first, so it draws nowhere.
DcHandle CreateCompatibleDC(DcHandle dc);
// Deletes a memory context; the bitmap selected into it stays.
bool DeleteDC(DcHandle dc);

// Makes a bitmap of 1, 4, 8, 16, 24 or 32 bits per pixel (kBiRgb only) from
// `info` and its colour table (`usage` kDibRgbColors). `*bits` receives its
// first byte (the lowest address), 16-byte aligned and zero-filled. Null
// (and `*bits` null) for a bad header or a size above 1 GiB.
BitmapHandle CreateDIBSection(DcHandle dc, const BitmapInfoHeader* info, uint32_t usage,
                              void** bits);
// For tests: while set, every CreateDIBSection fails as if memory ran out,
// so callers' fall-backs can be exercised.
void SetDibSectionsFailForTesting(bool fail);
// Selects a bitmap into a memory context and answers the one selected
// before (null for none; null too on failure). A bitmap lives in one
// context at a time.
BitmapHandle SelectObject(DcHandle dc, BitmapHandle bitmap);
// Deletes a bitmap; false while it is selected into a context.
bool DeleteObject(BitmapHandle bitmap);
// The colour table of the bitmap selected into the context (1, 4 and 8
// bits). Answer the number of entries set or read.
uint32_t SetDIBColorTable(DcHandle dc, uint32_t start, uint32_t count, const uint32_t* colors);
uint32_t GetDIBColorTable(DcHandle dc, uint32_t start, uint32_t count, uint32_t* colors);

// The context of a window's client area. One window context lives per
// GetDC; ReleaseDC ends it and passes what was touched to the backend
// (answers 1, or 0 for a context that is not the window's).
DcHandle GetDC(WindowHandle window);
int ReleaseDC(WindowHandle window, DcHandle dc);

// The pixels a context draws into. `top` is the first byte of row 0 (the
// top row) and `stride` the signed distance to the next row down, so a
// bottom-up bitmap has a negative stride. `bits` is the lowest address of
// the rows, `colors` the colour table (null above 8 bits).
struct SurfacePixels {
    uint8_t* top;
    int32_t stride;
    int32_t width;
    int32_t height;
    uint32_t bitCount;
    uint8_t* bits;
    const uint32_t* colors;
    uint32_t colorCount;
    WindowHandle window;  // null for a memory context
};
bool GetSurfacePixels(DcHandle dc, SurfacePixels* pixels);
// Notes that the caller changed this part of the context's pixels.
void MarkSurfaceTouched(DcHandle dc, const Rect& rect);

// Copies a rectangle between contexts (kSrcCopy). Pixels convert between
// depths through their colour (32 to 32 bits copies alpha too; into 8 bits
// or fewer the nearest colour of the table is taken). Both rectangles are
// clipped to their surfaces.
bool BitBlt(DcHandle dst, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle src,
            int32_t srcX, int32_t srcY, uint32_t rop);
// The same with scaling (nearest pixel); a negative destination size mirrors.
bool StretchBlt(DcHandle dst, int32_t x, int32_t y, int32_t width, int32_t height, DcHandle src,
                int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight, uint32_t rop);
// Draws bits described by a header (and its colour table) into a context.
// Source coordinates count from the bitmap's top-left pixel. Answers the
// number of source rows, or kGdiError.
int StretchDIBits(DcHandle dst, int32_t x, int32_t y, int32_t width, int32_t height,
                  int32_t srcX, int32_t srcY, int32_t srcWidth, int32_t srcHeight,
                  const void* bits, const BitmapInfoHeader* info, uint32_t usage, uint32_t rop);

// What GetDeviceCaps answers.
constexpr int kBitsPixel = 12;
constexpr int kPlanes = 14;
constexpr int kHorzRes = 8;
constexpr int kVertRes = 10;
// A null context is the screen.
int GetDeviceCaps(DcHandle dc, int index);

// Layered windows. The frame is taken from a 32-bit context as it stands
// (premultiplied alpha with kUlwAlpha) and handed to the backend without a
// copy, whatever the direction of its rows.
struct BlendFunction {
    uint8_t op;  // 0: source over
    uint8_t flags;
    uint8_t constantAlpha;
    uint8_t alphaFormat;  // kAcSrcAlpha: the pixels' own alpha counts
};
constexpr uint8_t kAcSrcOver = 0;
constexpr uint8_t kAcSrcAlpha = 1;
constexpr uint32_t kUlwColorKey = 0x1;
constexpr uint32_t kUlwAlpha = 0x2;
constexpr uint32_t kUlwOpaque = 0x4;
struct Size {
    int32_t cx;
    int32_t cy;
};
// Shows `size` pixels of `src` from `srcPos` (null: 0, 0) as the window's
// frame at `position` (null: where the window is; a new position or size
// moves or sizes the window). The window needs kWsExLayered. `dst` and
// `colorKey` are accepted and unused: keys are not drawn.
bool UpdateLayeredWindow(WindowHandle window, DcHandle dst, const Point* position,
                         const Size* size, DcHandle src, const Point* srcPos, uint32_t colorKey,
                         const BlendFunction* blend, uint32_t flags);

}  // namespace plat
