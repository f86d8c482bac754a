#include "graphics/UvoImageBuffer.h"

#include <climits>

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"

namespace {

// The prefix directly before a full record's header.
struct Prefix {
    void* block;
    int32_t references;  // beyond the first
    uint32_t unused;
};
static_assert(sizeof(Prefix) == 16, "the prefix fills the 16 bytes before the header");

constexpr uint64_t Align16(uint64_t n) {
    return (n + 15) & ~uint64_t{15};
}

Prefix* PrefixOf(UvoImageBuffer* image) {
    return reinterpret_cast<Prefix*>(reinterpret_cast<uint8_t*>(image) - sizeof(Prefix));
}

// 2^floor(log2(n + 1)) - 1.
uint32_t LowMask(int32_t n) {
    const uint64_t v = static_cast<uint64_t>(n) + 1;
    return static_cast<uint32_t>((uint64_t{1} << (63 - __builtin_clzll(v))) - 1);
}

bool IsFullRecord(const UvoImageBuffer* image) {
    return image && (reinterpret_cast<uintptr_t>(image) & 15) == 0 &&
           image->headerSize >= kUvoImageFullHeader;
}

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
    const uint64_t rowBits = static_cast<uint64_t>(width) * bitsPerPixel + 127;
    if (rowBits > UINT32_MAX) return nullptr;
    const uint64_t stride = (rowBits & ~uint64_t{127}) / 8;
    // The image size is a signed 32-bit word, so the pixels must fit in one.
    const uint64_t pixelBytes = stride * (static_cast<uint64_t>(height) + 1);
    if (pixelBytes > INT32_MAX) return nullptr;

    const bool dib = (flags & kUvoImageDibSection) != 0;
    const uint64_t header = Align16(sizeof(UvoImageBuffer));
    const uint64_t rowTable = Align16(static_cast<uint64_t>(height) * sizeof(uint8_t*));
    const uint32_t paletteCount = bitsPerPixel <= 8 ? 1u << bitsPerPixel : 0;
    const uint64_t palette = Align16(uint64_t{paletteCount} * 4);
    const uint64_t total =
        sizeof(Prefix) + header + rowTable + palette + (dib ? 0 : pixelBytes) + 32;
    if (total > INT32_MAX) return nullptr;

    AxoHeapHandle heap = zykGetImageGlobalHeap();
    uint8_t* block = static_cast<uint8_t*>(axoHeapAllocate(heap, total, kAxoHeapZeroFill));
    if (!block) return nullptr;
    uint8_t* bits = nullptr;
    if (dib) {
        bits = static_cast<uint8_t*>(axoHeapAllocate(heap, pixelBytes + 16, kAxoHeapZeroFill));
        if (!bits) {
            axoHeapFree(heap, block, 0);
            return nullptr;
        }
    }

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
    image->flags = flags & kUvoImageDibSection;
    if (paletteCount) {
        image->palette = reinterpret_cast<uint32_t*>(at);
        image->paletteCount = paletteCount;
        for (uint32_t i = 0; i < paletteCount; i++) image->palette[i] = i * 0x010101u;
        at += palette;
    }
    if (dib) {
        // The bitmap's first memory row is the spare row, as in a bottom-up
        // bitmap one row higher than the image.
        image->bitmap = bits;
        uint8_t* aligned = reinterpret_cast<uint8_t*>(Align16(reinterpret_cast<uintptr_t>(bits)));
        image->pixels = aligned + stride;
    } else {
        image->pixels = at;
    }
    FillRowTable(image);
    image->widthMask = LowMask(width);
    image->heightMask = LowMask(height);
    return image;
}

int32_t uvoAddRefImage(UvoImageBuffer* image) {
    if (!IsFullRecord(image)) return 1;
    __atomic_add_fetch(&PrefixOf(image)->references, 1, __ATOMIC_SEQ_CST);
    return 0;
}

int32_t uvoDeleteImage(UvoImageBuffer* image) {
    if (!IsFullRecord(image)) return 1;
    Prefix* prefix = PrefixOf(image);
    if (__atomic_fetch_sub(&prefix->references, 1, __ATOMIC_SEQ_CST) > 0) return 0;
    if (image->releaseCallback) image->releaseCallback(image, -1, 0);
    AxoHeapHandle heap = zykGetImageGlobalHeap();
    if ((image->flags & kUvoImageDibSection) && image->bitmap) axoHeapFree(heap, image->bitmap, 0);
    axoHeapFree(heap, prefix->block, 0);
    return 0;
}

int32_t uvoReverseImageRows(UvoImageBuffer* image) {
    if (!image) return 0;
    image->pixels += static_cast<ptrdiff_t>(image->height - 1) * image->stride;
    image->stride = -image->stride;
    image->imageSize = -image->imageSize;
    if (image->headerSize == kUvoImageFullHeader) FillRowTable(image);
    return 0;
}

}  // extern "C"
