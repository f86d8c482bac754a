/*
 * Creates, clips, copies, fills, shows and releases raster images. A new image is one heap block
 * with a prefix, header, row table and palette, followed by the pixels unless the platform
 * supplies a bitmap for them. A clipped view describes part of another image's pixels, and a
 * sub-image either wraps such a view in a header of its own or converts it to 32 bits. References
 * are counted in the prefix, and the last release runs the callback before the bitmap and block go
 * back. The bitmap service pointer is state shared by all images and is read and replaced
 * atomically.
 */
#include "graphics/UvoImageBuffer.h"

#include <climits>
#include <cstring>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"
#include "graphics/UvoDibSurface.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/kernels/DrawKernels.h"

namespace {

// The prefix directly before a full record's header.
struct Prefix {
    // The address the heap returned. The record sits 16 to 31 bytes after it, so the block can be
    // freed only through this field.
    void* block;
    int32_t references;  // beyond the first
    uint32_t unused;
};
static_assert(sizeof(Prefix) == 16, "the prefix fills the 16 bytes before the header");

constexpr uint64_t Align16(uint64_t n) {
    return (n + 15) & ~uint64_t{15};
}

// Valid only for records built in a heap block by this code. A view has no prefix, so callers must
// check the form first.
Prefix* PrefixOf(UvoImageBuffer* image) {
    return reinterpret_cast<Prefix*>(reinterpret_cast<uint8_t*>(image) - sizeof(Prefix));
}

// 2^floor(log2(n + 1)) - 1.
uint32_t LowMask(int32_t n) {
    const uint64_t v = static_cast<uint64_t>(n) + 1;
    return static_cast<uint32_t>((uint64_t{1} << (63 - __builtin_clzll(v))) - 1);
}

// Guards the functions that touch the prefix. The alignment test rejects addresses that creation
// can't produce before the bytes in front of them are read as a count.
bool IsFullRecord(const UvoImageBuffer* image) {
    return image && (reinterpret_cast<uintptr_t>(image) & 15) == 0 &&
           image->headerSize >= kUvoImageFullHeader;
}

// Constant-initialised, so the platform's surfaces serve from the first
// static constructor on.
const UvoDibSurfaceService* g_dibService = &kUvoPlatformDibSurfaces;

// Stricter on the tag than IsFullRecord, which also takes larger values, but without the alignment
// test, since its callers use header fields and not the prefix.
bool IsExactlyFull(const UvoImageBuffer* image) {
    return image && image->headerSize == kUvoImageFullHeader;
}

// The table caches row addresses, so it has to be refilled after any change to pixels or stride.
void FillRowTable(UvoImageBuffer* image) {
    if (!image->rowTable) return;
    for (int32_t y = 0; y < image->height; y++) image->rowTable[y] = image->Row(y);
}

}  // namespace

extern "C" {

UvoImageBuffer* uvoCreateImageBuffer(uint32_t format, int32_t width, int32_t height,
                                     uint32_t bitsPerPixel, uint32_t flags) {
    if (width < 1) width = 1;
    if (height < 1) height = 1;
    // Rounds the row up to 128 bits, which is 16 bytes. Five pixels of 24 bits are 120 bits and
    // give a stride of 16; six are 144 bits and give 32.
    const uint64_t rowBits = static_cast<uint64_t>(width) * bitsPerPixel + 127;
    if (rowBits > UINT32_MAX) return nullptr;
    const uint64_t stride = (rowBits & ~uint64_t{127}) / 8;
    // The image size is a signed 32-bit word, so the pixels must fit in one.
    const uint64_t pixelBytes = stride * (static_cast<uint64_t>(height) + 1);
    if (pixelBytes > INT32_MAX) return nullptr;

    const uint64_t header = Align16(sizeof(UvoImageBuffer));
    const uint64_t rowTable = Align16(static_cast<uint64_t>(height) * sizeof(uint8_t*));
    // One entry for each value a pixel can hold: 2 at 1 bit, 16 at 4 bits, 256 at 8 bits. Deeper
    // images get no palette.
    const uint32_t paletteCount = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
    const uint64_t palette = Align16(uint64_t{paletteCount} * 4);

    // A bitmap when the platform can make one; otherwise, silently, a heap
    // buffer.
    void* deviceContext = nullptr;
    void* bitmap = nullptr;
    void* bits = nullptr;
    // Loaded once, so creation and the clean-up paths below use the same service even if another
    // is installed meanwhile.
    const UvoDibSurfaceService* service = __atomic_load_n(&g_dibService, __ATOMIC_ACQUIRE);
    if ((flags & kUvoImageDibSection) && service && bitsPerPixel && bitsPerPixel <= 32) {
        UvoBitmapHeader info{};
        info.size = sizeof info;
        // The padded width in pixels, so that the bitmap's own rows match the stride. At 24 bits a
        // stride of 32 gives 10 pixels, or 30 bytes, which a bitmap pads to a multiple of 4 and so
        // back to 32.
        info.width = static_cast<int32_t>(stride * 8 / bitsPerPixel);
        info.height = height + 1;  // bottom-up, holding the spare row
        info.planes = 1;
        info.bitCount = static_cast<uint16_t>(bitsPerPixel);
        info.imageSize = static_cast<uint32_t>(pixelBytes);
        // A bitmap whose bits aren't 16-byte aligned would break the row alignment kernels count
        // on, so it is dropped like a failed one.
        if (!service->createDibSection(&info, &deviceContext, &bitmap, &bits) ||
            (reinterpret_cast<uintptr_t>(bits) & 15)) {
            if (bitmap) service->deleteBitmap(bitmap);
            if (deviceContext) service->deleteDeviceContext(deviceContext);
            // Clearing bits makes dib false below, which adds the pixel bytes to the heap block
            // instead.
            deviceContext = bitmap = bits = nullptr;
        }
    }
    const bool dib = bits != nullptr;
    // The extra 32 bytes pay for moving the record up to an aligned address.
    const uint64_t total =
        sizeof(Prefix) + header + rowTable + palette + (dib ? 0 : pixelBytes) + 32;
    // No bitmap can be pending here. With one, the stride is at least 16, so the pixel limit keeps
    // the height below 2^27 and the row table within 2^30 bytes, well under this bound.
    if (total > INT32_MAX) return nullptr;

    AxoHeapHandle heap = zykGetImageGlobalHeap();
    // Zero filling matters: fields not set below, such as releaseCallback and userValue, must read
    // as empty later.
    uint8_t* block = static_cast<uint8_t*>(axoHeapAllocate(heap, total, kAxoHeapZeroFill));
    if (!block) {
        if (dib) {
            service->deleteDeviceContext(deviceContext);
            service->deleteBitmap(bitmap);
        }
        return nullptr;
    }

    // Adding 31 and rounding down leaves at least 16 bytes for the prefix. A block at 0x1008 puts
    // the record at 0x1020 and its prefix at 0x1010.
    uint8_t* at =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t{15});
    UvoImageBuffer* image = reinterpret_cast<UvoImageBuffer*>(at);
    Prefix* prefix = PrefixOf(image);
    prefix->block = block;
    prefix->references = 0;
    at += header;
    image->rowTable = reinterpret_cast<uint8_t**>(at);
    at += rowTable;

    image->headerSize = kUvoImageFullHeader;
    image->format = format;
    image->width = width;
    image->height = height;
    image->bitsPerPixel = bitsPerPixel;
    image->stride = static_cast<int32_t>(stride);
    image->imageSize = static_cast<int32_t>(pixelBytes);
    // Records the outcome, not the request, because uvoDeleteImage decides from this bit whether
    // there is a bitmap to release.
    image->flags = dib ? uint32_t{kUvoImageDibSection} : 0u;
    if (paletteCount) {
        image->palette = reinterpret_cast<uint32_t*>(at);
        image->paletteCount = paletteCount;
        // Each entry is the grey level equal to its index, not stretched to white: at 4 bits the
        // last one is 0x0F0F0F.
        for (uint32_t i = 0; i < paletteCount; i++) image->palette[i] = i * 0x010101u;
        at += palette;
    }
    if (dib) {
        // The bitmap's first memory row is the spare row.
        image->deviceContext = deviceContext;
        image->bitmap = bitmap;
        image->pixels = static_cast<uint8_t*>(bits) + stride;
        if (paletteCount) service->setColorTable(deviceContext, 0, paletteCount, image->palette);
    } else {
        image->pixels = at;
    }
    // Must come after pixels and stride are set, as the entries are computed from both.
    FillRowTable(image);
    image->widthMask = LowMask(width);
    image->heightMask = LowMask(height);
    return image;
}

// The count starts at 0 for the creator's reference, so one call here means two uvoDeleteImage
// calls are needed to free the record.
int32_t uvoAddRefImage(UvoImageBuffer* image) {
    if (!IsFullRecord(image)) return 1;
    __atomic_add_fetch(&PrefixOf(image)->references, 1, __ATOMIC_SEQ_CST);
    return 0;
}

int32_t uvoDeleteImage(UvoImageBuffer* image) {
    if (!IsFullRecord(image)) return 1;
    Prefix* prefix = PrefixOf(image);
    // The test uses the value before the subtraction. With one extra reference the first call sees
    // 1 and returns, and the second sees 0 and goes on to free.
    if (__atomic_fetch_sub(&prefix->references, 1, __ATOMIC_SEQ_CST) > 0) return 0;
    // Runs while the pixels, bitmap and header are still valid. Its result is ignored, so it can't
    // stop the release.
    if (image->releaseCallback) image->releaseCallback(image, -1, 0);
    if (image->flags & kUvoImageDibSection) {
        // The service that made the bitmap outlives it.
        const UvoDibSurfaceService* service = __atomic_load_n(&g_dibService, __ATOMIC_ACQUIRE);
        if (service) {
            service->deleteDeviceContext(image->deviceContext);
            service->deleteBitmap(image->bitmap);
        }
    }
    axoHeapFree(zykGetImageGlobalHeap(), prefix->block, 0);
    return 0;
}

int32_t uvoReverseImageRows(UvoImageBuffer* image) {
    if (!image) return 0;
    // Moves to the last row before the stride changes sign. With height 4 and stride 16, pixels
    // advances by 48 and the stride becomes -16; a second call moves back by 48 and restores the
    // record.
    image->pixels += static_cast<ptrdiff_t>(image->height - 1) * image->stride;
    image->stride = -image->stride;
    image->imageSize = -image->imageSize;
    // Views have no row table to refresh.
    if (image->headerSize == kUvoImageFullHeader) FillRowTable(image);
    return 0;
}

}  // extern "C"

// Passing null makes later creations use the heap. Bitmaps are released through the service
// installed at that time, so a replacement must be able to handle those still alive. The release
// store pairs with the acquire loads, so a reader of the pointer also sees the service's contents.
void uvoSetDibSurfaceService(const UvoDibSurfaceService* service) {
    __atomic_store_n(&g_dibService, service, __ATOMIC_RELEASE);
}

const UvoDibSurfaceService* uvoGetDibSurfaceService() {
    return __atomic_load_n(&g_dibService, __ATOMIC_ACQUIRE);
}

extern "C" {

int32_t uvoGetClippedImageView(UvoImageBuffer* view, const UvoImageBuffer* source,
                               const UvoViewRect* rect) {
    if (!source || !rect) return 1;
    // 64-bit arithmetic keeps x + w and y + h from overflowing for extreme rectangles.
    int64_t x = rect->x, y = rect->y, w = rect->width, h = rect->height;
    if (x < 0) {
        // Cutting off the left part shortens the width by the same amount: x = -10 with width 50
        // becomes x = 0 with width 40.
        w += x;
        x = 0;
    }
    if (y < 0) {
        h += y;
        y = 0;
    }
    // In a source 100 wide, x = 80 with width 50 is cut to 20. A start at x = 120 gives -20, which
    // the test below rejects.
    if (x + w > source->width) w = source->width - x;
    if (y + h > source->height) h = source->height - y;
    if (w < 1 || h < 1) return 1;
    // Leaves the fields of the full form null or zero. The view must not be the source itself,
    // whose fields are read after this. On the failing returns above, the view stays untouched.
    memset(view, 0, sizeof *view);
    view->headerSize = kUvoImageViewHeader;
    view->format = source->format;
    view->reserved = source->reserved;
    view->palette = source->palette;
    view->paletteCount = source->paletteCount;
    view->bitsPerPixel = source->bitsPerPixel;
    view->stride = source->stride;
    view->keyColor = source->keyColor;
    // The signed stride makes this work for either row order: row y is above or below row 0 in
    // memory as the source dictates.
    view->pixels = source->pixels + static_cast<ptrdiff_t>(y) * source->stride +
                   static_cast<ptrdiff_t>(x * source->bitsPerPixel / 8);
    view->width = static_cast<int32_t>(w);
    view->height = static_cast<int32_t>(h);
    // Takes the sign of the stride, keeping the rule that the two are negated together.
    view->imageSize = static_cast<int32_t>(h * source->stride);
    return 0;
}

UvoImageBuffer* uvoCreateSubImage(const UvoImageBuffer* source, const UvoRect* rect,
                                  uint32_t flags) {
    if (!source) return nullptr;
    // Corners are inclusive, hence the -1 here and the +1 in the sizes below.
    const UvoRect r = rect ? *rect : UvoRect{0, 0, source->width - 1, source->height - 1};
    const UvoViewRect vr{r.x0, r.y0, static_cast<int32_t>(int64_t{r.x1} - r.x0 + 1),
                         static_cast<int32_t>(int64_t{r.y1} - r.y0 + 1)};
    if (int64_t{r.x1} - r.x0 + 1 < 1 || int64_t{r.y1} - r.y0 + 1 < 1) return nullptr;
    UvoImageBuffer view;
    if (uvoGetClippedImageView(&view, source, &vr)) return nullptr;

    // A 32-bit source is shared even without the flag; other depths are converted unless the flag
    // is given.
    if (source->bitsPerPixel != 32 && !(flags & kUvoSubImageShare)) {
        // A key colour also asks for an alpha format, not only an alpha channel in the source.
        const uint32_t format =
            source->format & (kUvoFormatKeyColor | kUvoFormatAlpha) ? kUvoFormatRGBA : kUvoFormatRGB;
        UvoImageBuffer* copy = uvoCreateImageBuffer(format, view.width, view.height, 32, flags);
        if (copy && uvoConvertImageFormat(copy, &view, 0) != 0) {
            uvoDeleteImage(copy);
            return nullptr;
        }
        return copy;
    }

    // A header over the source's own pixels: prefix, header and row table.
    const uint64_t header = Align16(sizeof(UvoImageBuffer));
    const uint64_t rowTable = Align16(static_cast<uint64_t>(view.height) * sizeof(uint8_t*));
    uint8_t* block = static_cast<uint8_t*>(axoHeapAllocate(
        zykGetImageGlobalHeap(), sizeof(Prefix) + header + rowTable + 32, kAxoHeapZeroFill));
    if (!block) return nullptr;
    uint8_t* at =
        reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(block) + 31) & ~uintptr_t{15});
    UvoImageBuffer* image = reinterpret_cast<UvoImageBuffer*>(at);
    // The reference count stays at the zero-filled 0, so the caller holds the one reference.
    PrefixOf(image)->block = block;
    // The view was cleared before filling, so the source's callback and user data aren't
    // inherited. The pixel and palette pointers still belong to the source.
    memcpy(image, &view, sizeof view);
    image->headerSize = kUvoImageFullHeader;
    // Without the bitmap bit, deleting this record leaves a bitmap owned by the source alone.
    image->flags = 0;
    image->rowTable = reinterpret_cast<uint8_t**>(at + header);
    FillRowTable(image);
    image->widthMask = LowMask(image->width);
    image->heightMask = LowMask(image->height);
    return image;
}

UvoImageBuffer* uvoDuplicateImage(const UvoImageBuffer* source, uint32_t flags) {
    if (!source) return nullptr;
    UvoImageBuffer* copy = uvoCreateImageBuffer(source->format, source->width, source->height,
                                                source->bitsPerPixel, flags);
    if (!copy) return nullptr;
    // Done before drawing, so that the copy gets the source's row direction and its row table fits
    // it.
    if (source->stride < 0) uvoReverseImageRows(copy);
    // The key names a pixel value, so the copy keeps it with the format.
    copy->keyColor = source->keyColor;
    if ((source->format & kUvoFormatPalette) && source->palette && copy->palette) {
        // The smaller count bounds the copy, so neither palette is overrun. Entries beyond it keep
        // the grey ramp.
        const uint32_t n =
            source->paletteCount < copy->paletteCount ? source->paletteCount : copy->paletteCount;
        memcpy(copy->palette, source->palette, 4 * static_cast<size_t>(n));
        // Creation gave the bitmap the grey ramp, so the copied palette has to be sent to it
        // again.
        const UvoDibSurfaceService* service = uvoGetDibSurfaceService();
        if ((copy->flags & kUvoImageDibSection) && service)
            service->setColorTable(copy->deviceContext, 0, copy->paletteCount, copy->palette);
    }
    UvoDrawContext* context = uvoCreateDrawContext();
    if (!context) {
        uvoDeleteImage(copy);
        return nullptr;
    }
    UvoDrawImageParam param{};
    param.source = source;
    // Each step runs only if the one before returned 0. The context is released in either case,
    // before the result decides whether the copy is kept.
    int32_t result = context->ops.SetDestination(context, copy, nullptr, nullptr);
    if (result == 0) result = context->ops.PrepareDrawImage(context, &param);
    if (result == 0) context->ops.Draw(context);
    context->ops.Release(context);
    if (result != 0) {
        uvoDeleteImage(copy);
        return nullptr;
    }
    return copy;
}

void* uvoGetImageDC(const UvoImageBuffer* image) {
    if (!IsExactlyFull(image) || !(image->flags & kUvoImageDibSection)) return nullptr;
    return image->deviceContext;
}

int32_t uvoBlitImageToDC(void* deviceContext, const UvoImageBuffer* image, int32_t x, int32_t y,
                         const UvoPoint* size, const UvoRect* rect) {
    if (!image || !image->bitsPerPixel || image->bitsPerPixel > 32) return 1;
    const UvoRect r = rect ? *rect : UvoRect{0, 0, image->width - 1, image->height - 1};
    const int64_t w64 = int64_t{r.x1} - r.x0 + 1, h64 = int64_t{r.y1} - r.y0 + 1;
    // An empty rectangle counts as success with nothing drawn, even when no service is installed.
    if (w64 < 1 || h64 < 1) return 0;
    const int32_t w = static_cast<int32_t>(w64), h = static_cast<int32_t>(h64);
    const int32_t dw = size ? size->x : w, dh = size ? size->y : h;
    const UvoDibSurfaceService* service = uvoGetDibSurfaceService();
    if (!service) return 1;
    // A record in a bitmap is shown through its own device context. Others need a bitmap header
    // describing their memory, built below.
    if (IsExactlyFull(image) && (image->flags & kUvoImageDibSection))
        return service->stretchBlt(deviceContext, x, y, dw, dh, image->deviceContext, r.x0, r.y0, w, h) ? 0 : 1;

    UvoBitmapHeader info{};
    // Widened before negation, since the lowest 32-bit value has no positive counterpart.
    const uint32_t stride = static_cast<uint32_t>(image->stride < 0 ? -int64_t{image->stride} : image->stride);
    info.size = sizeof info;
    // The padded width again, so that the row length derived from the header matches the stride.
    info.width = static_cast<int32_t>(uint64_t{stride} * 8 / image->bitsPerPixel);
    info.height = image->height;
    info.planes = 1;
    info.bitCount = static_cast<uint16_t>(image->bitsPerPixel);
    info.imageSize = static_cast<uint32_t>(uint64_t{stride} * static_cast<uint32_t>(image->height));
    uint32_t colors = 0;
    if (image->palette) colors = image->paletteCount < 256 ? image->paletteCount : 256;
    // The lowest-addressed row is the bitmap's bottom line, so a record with
    // a negative stride shows row 0 at the top.
    const uint8_t* bits = image->stride < 0
                              ? image->pixels + static_cast<ptrdiff_t>(image->height - 1) * image->stride
                              : image->pixels;
    // The rectangle counts lines from the top as shown, the bitmap from its bottom. With height
    // 100, y0 = 10 and h = 20, the source line is 70.
    return service->stretchDIBits(deviceContext, x, y, dw, dh, r.x0, image->height - (r.y0 + h), w, h, bits,
                                  &info, colors ? image->palette : nullptr, colors)
               ? 0
               : 1;
}

int32_t uvoFillImage(UvoImageBuffer* image, uint32_t value) {
    if (!IsExactlyFull(image)) return 1;
    const uint32_t bpp = image->bitsPerPixel;
    if (bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return 1;
    // A 3-byte pixel doesn't repeat within a 32-bit word, so this depth is written byte by byte,
    // lowest byte first.
    if (bpp == 24) {
        for (int32_t y = 0; y < image->height; y++) {
            uint8_t* row = image->Row(y);
            for (int32_t x = 0; x < image->width; x++) {
                row[3 * x] = static_cast<uint8_t>(value);
                row[3 * x + 1] = static_cast<uint8_t>(value >> 8);
                row[3 * x + 2] = static_cast<uint8_t>(value >> 16);
            }
        }
        return 0;
    }
    // Repeats the pixel across a word so the word and block fills serve these depths: 0x7F becomes
    // 0x7F7F7F7F, and 0x1234 at 16 bits becomes 0x12341234.
    if (bpp == 8) value = (value & 0xFF) * 0x01010101u;
    if (bpp == 16) value = (value & 0xFFFF) * 0x00010001u;
    const int32_t stride = image->stride < 0 ? -image->stride : image->stride;
    // Both the first row and the stride must be multiples of 16, so that every row starts on a
    // block boundary. A 32-bit sub-image starting at x = 1 of an aligned source is 4 bytes off and
    // takes the word path.
    const bool blocks = (zykGetEnabledProcessorType() & kZykProcessorSSE) &&
                        !(reinterpret_cast<uintptr_t>(image->pixels) & 15) && !(stride & 15);
    if (blocks) {
        const UvoFillKernel fill = uvoFastest<UvoFillKernel>(uvok::FillBlocks);
        // Whole padded rows lie end to end, so together they are one run
        // from the lowest row: filled in one call, the same bytes.
        const int64_t all = int64_t{stride / 16} * image->height;
        // Above this bound rows are filled one at a time, which keeps the block count passed to
        // the kernel small.
        if (all <= INT32_MAX / 4) {
            uint8_t* lowest = image->stride < 0 ? image->Row(image->height - 1) : image->pixels;
            fill(lowest, value, static_cast<int32_t>(all));
        } else {
            for (int32_t y = 0; y < image->height; y++) fill(image->Row(y), value, stride / 16);
        }
        uvok::EndStreaming();
    } else {
        // Rounds up to whole words: five 8-bit pixels are 40 bits and take 2 words. The excess of
        // up to 3 bytes falls in the row padding of a created image.
        const int32_t words = static_cast<int32_t>((int64_t{image->width} * bpp + 31) / 32);
        for (int32_t y = 0; y < image->height; y++) uvok::FillWords(image->Row(y), value, words);
    }
    return 0;
}

int32_t uvoSetImageReleaseCallback(UvoImageBuffer* image, UvoImageCallback callback) {
    if (!IsExactlyFull(image)) return 1;
    image->releaseCallback = callback;
    return 0;
}

// A result of 1 is ambiguous, since the callback itself may return it.
int32_t uvoInvokeImageCallback(UvoImageBuffer* image, int32_t code, intptr_t argument) {
    if (!IsExactlyFull(image) || !image->releaseCallback) return 1;
    return image->releaseCallback(image, code, argument);
}

uintptr_t uvoGetImageCallbackData(const UvoImageBuffer* image) {
    return IsExactlyFull(image) ? image->callbackData : 0;
}

int32_t uvoSetImageCallbackData(UvoImageBuffer* image, uintptr_t data) {
    if (!IsExactlyFull(image)) return 1;
    image->callbackData = data;
    return 0;
}

uintptr_t uvoGetImageUserData(const UvoImageBuffer* image, uint32_t key) {
    return IsExactlyFull(image) && image->userKey == key ? image->userValue : 0;
}

// There is one slot, so storing under a new key discards the earlier value, and a lookup with the
// old key then gives 0.
int32_t uvoSetImageUserData(UvoImageBuffer* image, uintptr_t value, uint32_t key) {
    if (!IsExactlyFull(image)) return 1;
    image->userValue = value;
    image->userKey = key;
    return 0;
}

}  // extern "C"

namespace {

// The leftmost pixel is the highest bit: x = 10 reads byte 1, shifted right by 5.
uint32_t Get1(const uint8_t* row, int32_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }
// Even x is the high half of the byte, odd x the low half, so x = 3 reads the low half of byte 1.
uint32_t Get4(const uint8_t* row, int32_t x) { return (row[x >> 1] >> (x & 1 ? 0 : 4)) & 15; }
uint32_t Get8(const uint8_t* row, int32_t x) { return row[x]; }
uint32_t Get16(const uint8_t* row, int32_t x) { return row[2 * x] | row[2 * x + 1] << 8; }
uint32_t Get24(const uint8_t* row, int32_t x) {
    return row[3 * x] | row[3 * x + 1] << 8 | row[3 * x + 2] << 16;
}
// Copying the bytes avoids an unaligned 32-bit access and reads them in the machine's byte order.
uint32_t Get32(const uint8_t* row, int32_t x) {
    uint32_t v;
    memcpy(&v, row + 4 * x, 4);
    return v;
}
// Changes one bit and keeps the other seven, which belong to neighbouring pixels. Bits of v above
// the lowest are ignored.
void Set1(uint8_t* row, int32_t x, uint32_t v) {
    const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    row[x >> 3] = static_cast<uint8_t>(v & 1 ? row[x >> 3] | bit : row[x >> 3] & ~bit);
}
void Set4(uint8_t* row, int32_t x, uint32_t v) {
    uint8_t& b = row[x >> 1];
    // The half belonging to the neighbouring pixel is masked out of b and put back unchanged.
    b = static_cast<uint8_t>(x & 1 ? (b & 0xF0) | (v & 15) : (b & 0x0F) | (v & 15) << 4);
}
void Set8(uint8_t* row, int32_t x, uint32_t v) { row[x] = static_cast<uint8_t>(v); }
void Set16(uint8_t* row, int32_t x, uint32_t v) {
    row[2 * x] = static_cast<uint8_t>(v);
    row[2 * x + 1] = static_cast<uint8_t>(v >> 8);
}
void Set24(uint8_t* row, int32_t x, uint32_t v) {
    row[3 * x] = static_cast<uint8_t>(v);
    row[3 * x + 1] = static_cast<uint8_t>(v >> 8);
    row[3 * x + 2] = static_cast<uint8_t>(v >> 16);
}
void Set32(uint8_t* row, int32_t x, uint32_t v) { memcpy(row + 4 * x, &v, 4); }

// Pairs the reader and writer of one depth, so both pixel functions share a single lookup and the
// same bounds check.
struct PixelAccess {
    uint32_t (*get)(const uint8_t*, int32_t);
    void (*set)(uint8_t*, int32_t, uint32_t);
};

// Indexed by bits per pixel; empty entries reject.
const PixelAccess* AccessFor(const UvoImageBuffer* image, int32_t x, int32_t y) {
    static const PixelAccess table[33] = {
        {}, {Get1, Set1}, {}, {}, {Get4, Set4}, {}, {}, {}, {Get8, Set8}, {}, {}, {}, {}, {}, {}, {},
        {Get16, Set16}, {}, {}, {}, {}, {}, {}, {}, {Get24, Set24}, {}, {}, {}, {}, {}, {}, {},
        {Get32, Set32}};
    // The unsigned casts turn negative coordinates into huge values, so one comparison covers both
    // ends: -1 becomes 4294967295. The depth test keeps the index within the 33 entries.
    if (!image || static_cast<uint32_t>(x) >= static_cast<uint32_t>(image->width) ||
        static_cast<uint32_t>(y) >= static_cast<uint32_t>(image->height) || image->bitsPerPixel > 32)
        return nullptr;
    const PixelAccess* a = &table[image->bitsPerPixel];
    return a->get ? a : nullptr;
}

}  // namespace

extern "C" {

// Returns the stored bits as they are, so at 8 bits or less this is a palette index, not a colour.
// A result of 0 may also be a real pixel.
uint32_t uvoGetPixel(const UvoImageBuffer* image, int32_t x, int32_t y) {
    const PixelAccess* a = AccessFor(image, x, y);
    return a ? a->get(image->Row(y), x) : 0;
}

// Bits of the value above the pixel's depth are dropped. The palette isn't consulted, so a colour
// isn't matched to an index.
int32_t uvoSetPixel(UvoImageBuffer* image, int32_t x, int32_t y, uint32_t value) {
    const PixelAccess* a = AccessFor(image, x, y);
    if (!a) return 1;
    a->set(image->Row(y), x, value);
    return 0;
}

}  // extern "C"
