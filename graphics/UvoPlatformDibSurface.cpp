// The image buffers' bitmap service over the platform's drawing surfaces:
// memory contexts holding device-independent bitmaps, window contexts, and
// the copies between them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "graphics/UvoDibSurface.h"
#include "platform/Surface.h"

namespace {

static_assert(sizeof(UvoBitmapHeader) == sizeof(plat::BitmapInfoHeader));
static_assert(offsetof(UvoBitmapHeader, bitCount) == offsetof(plat::BitmapInfoHeader, bitCount));
static_assert(offsetof(UvoBitmapHeader, colorsImportant) ==
              offsetof(plat::BitmapInfoHeader, colorsImportant));

// A header with room for the longest colour table behind it, as the platform
// reads the table from the bytes that follow the header.
struct HeaderWithColors {
    plat::BitmapInfoHeader header;
    uint32_t colors[256];
};

void FillHeader(HeaderWithColors* out, const UvoBitmapHeader* header) {
    std::memset(out, 0, sizeof *out);
    std::memcpy(&out->header, header, sizeof out->header);
    out->header.size = plat::kBitmapInfoHeaderSize;
}

plat::DcHandle Dc(void* context) {
    return static_cast<plat::DcHandle>(context);
}

bool CreateDibSection(const UvoBitmapHeader* header, void** deviceContext, void** bitmap,
                      void** bits) {
    *deviceContext = *bitmap = *bits = nullptr;
    if (!header || header->size != sizeof(UvoBitmapHeader)) return false;
    HeaderWithColors info;
    FillHeader(&info, header);
    // The table starts black; the owner sets its own with setColorTable.
    info.header.colorsUsed = 0;
    plat::DcHandle dc = plat::CreateCompatibleDC(nullptr);
    if (!dc) return false;
    void* pixels = nullptr;
    plat::BitmapHandle bm = plat::CreateDIBSection(dc, &info.header, plat::kDibRgbColors, &pixels);
    if (!bm) {
        plat::DeleteDC(dc);
        return false;
    }
    plat::SelectObject(dc, bm);
    plat::SurfacePixels selected{};
    if (!plat::GetSurfacePixels(dc, &selected) || selected.bits != pixels ||
        (reinterpret_cast<uintptr_t>(pixels) & 15)) {
        plat::DeleteDC(dc);
        plat::DeleteObject(bm);
        return false;
    }
    *deviceContext = dc;
    *bitmap = bm;
    *bits = pixels;
    return true;
}

void SetColorTable(void* deviceContext, uint32_t start, uint32_t count, const uint32_t* colors) {
    plat::SetDIBColorTable(Dc(deviceContext), start, count, colors);
}

void DeleteDeviceContext(void* deviceContext) {
    plat::DeleteDC(Dc(deviceContext));
}

void DeleteBitmap(void* bitmap) {
    plat::DeleteObject(static_cast<plat::BitmapHandle>(bitmap));
}

bool StretchBlt(void* target, int32_t x, int32_t y, int32_t w, int32_t h, void* source,
                int32_t x0, int32_t y0, int32_t w0, int32_t h0) {
    return plat::StretchBlt(Dc(target), x, y, w, h, Dc(source), x0, y0, w0, h0, plat::kSrcCopy);
}

bool StretchDIBits(void* target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t x0,
                   int32_t y0, int32_t w0, int32_t h0, const void* bits,
                   const UvoBitmapHeader* header, const uint32_t* colors, uint32_t colorCount) {
    if (!header) return false;
    HeaderWithColors info;
    FillHeader(&info, header);
    if (header->bitCount <= 8) {
        const uint32_t full = 1u << header->bitCount;
        const uint32_t n = colors ? (colorCount < full ? colorCount : full) : 0;
        if (n) std::memcpy(info.colors, colors, n * 4);
        // Entries beyond the given ones are black.
        info.header.colorsUsed = 0;
    }
    // The caller counts y0 from the bitmap's bottom line, as bottom-up
    // bitmaps are addressed; the platform counts from the top line.
    int64_t top = y0;
    if (header->height > 0) top = int64_t{header->height} - (int64_t{y0} + h0);
    if (top < INT32_MIN || top > INT32_MAX) return false;
    return plat::StretchDIBits(Dc(target), x, y, w, h, x0, static_cast<int32_t>(top), w0, h0, bits, &info.header,
                               plat::kDibRgbColors, plat::kSrcCopy) != plat::kGdiError;
}

}  // namespace

const UvoDibSurfaceService kUvoPlatformDibSurfaces{CreateDibSection, SetColorTable,
                                                   DeleteDeviceContext, DeleteBitmap,
                                                   StretchBlt, StretchDIBits};
