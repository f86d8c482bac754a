/*
 * Checks image records from creation to release: row padding, row order, reference counts, views
 * and sub-images, pixel access, fills, duplicates and user data. A record's pixels come from the
 * heap or from a bitmap made through a replaceable table of surface functions, and a fake table in
 * plain memory stands in for the platform when bitmaps and blits are tested. Full records can be
 * counted, released and given callbacks, while views merely describe pixels owned elsewhere and
 * are refused by those calls. Setters and actions answer 0 on success and 1 on refusal, and
 * creation answers null.
 */
#include "graphics/UvoImageBuffer.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

#include "base/ZykLibrary.h"
#include "graphics/UvoDibSurface.h"

namespace {

// One creation request and the record it must give. The masks are the largest value of the form
// 2^n - 1 that does not exceed the kept size, so 100 gives 63, 7 gives 7 and 256 gives 255.
struct Geometry {
    int32_t width, height;
    uint32_t bpp;
    int32_t stride, imageSize;
    uint32_t paletteCount;
    int32_t keptWidth, keptHeight;
    uint32_t widthMask, heightMask;
};

TEST(UvoImageBufferTest, CreatedRecordsFollowTheStrideRule) {
    // A row is rounded up to whole 16-byte units: (width * bpp + 127) / 128 * 16. For 33 pixels of
    // 24 bits that is 919 / 128 = 7 units, or 112 bytes. The image size counts one row more than
    // the height, here 112 * 3 = 336.
    const Geometry cases[] = {
        {0, 0, 32, 16, 32, 0, 1, 1, 1, 1},       // clamped to 1x1, one spare row
        {5, 3, 24, 16, 64, 0, 5, 3, 3, 3},       // 15 bytes padded to 16
        {33, 2, 24, 112, 336, 0, 33, 2, 31, 1},  // 99 bytes padded to 112
        {256, 255, 8, 256, 65536, 256, 256, 255, 255, 255},
        {255, 1, 1, 32, 64, 2, 255, 1, 255, 1},  // 1 bit: two ramp entries
        {7, 7, 4, 16, 128, 16, 7, 7, 7, 7},
        {100, 60, 16, 208, 208 * 61, 0, 100, 60, 63, 31},
    };
    for (const Geometry& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << "x" << c.bpp);
        UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, c.width, c.height, c.bpp, 0);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image) & 15, 0u);
        EXPECT_EQ(image->headerSize, kUvoImageFullHeader);
        EXPECT_EQ(image->format, kUvoFormatRGB);
        EXPECT_EQ(image->reserved, 0u);
        EXPECT_EQ(image->width, c.keptWidth);
        EXPECT_EQ(image->height, c.keptHeight);
        EXPECT_EQ(image->bitsPerPixel, c.bpp);
        EXPECT_EQ(image->stride, c.stride);
        EXPECT_EQ(image->imageSize, c.imageSize);
        EXPECT_EQ(image->paletteCount, c.paletteCount);
        EXPECT_EQ(image->widthMask, c.widthMask);
        EXPECT_EQ(image->heightMask, c.heightMask);
        EXPECT_EQ(image->flags, 0u);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(image->pixels) & 15, 0u);
        // A new palette is a grey ramp in which entry i has i in each of its three colour bytes.
        // At 1 bit the entries are therefore 0 and 0x010101, not black and white.
        for (uint32_t i = 0; i < image->paletteCount; i++)
            EXPECT_EQ(image->palette[i], i * 0x010101u);
        if (!c.paletteCount) {
            EXPECT_EQ(image->palette, nullptr);
        }
        for (int32_t y = 0; y < image->height; y++) EXPECT_EQ(image->rowTable[y], image->Row(y));
        // Every byte up to the end of the spare row is the record's own and zero.
        for (int32_t i = 0; i < image->imageSize; i++) ASSERT_EQ(image->pixels[i], 0) << i;
        // Writing over the full size, spare row included, has to stay inside the record's own
        // memory, so that the delete below still finds an intact heap.
        memset(image->pixels, 0xA5, static_cast<size_t>(image->imageSize));
        EXPECT_EQ(uvoDeleteImage(image), 0);
    }
}

TEST(UvoImageBufferTest, SizesBeyondThirtyTwoBitsAreRefused) {
    // width * bpp + 127 does not fit in 32 bits.
    EXPECT_EQ(uvoCreateImageBuffer(kUvoFormatRGB, 0x7FFFFFFF, 1, 32, 0), nullptr);
    // The row fits, but the rows together overflow the signed image size.
    EXPECT_EQ(uvoCreateImageBuffer(kUvoFormatRGB, 65536, 65536, 32, 0), nullptr);
    // Here a row is just 16 bytes, but the spare row brings the count to 2^31, which no longer
    // fits a signed 32-bit number.
    EXPECT_EQ(uvoCreateImageBuffer(kUvoFormatRGB, 1, 0x7FFFFFFF, 8, 0), nullptr);
}

TEST(UvoImageBufferTest, ReversingTwiceRestoresTheRecord) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatGrey, 9, 5, 8, 0);
    ASSERT_NE(image, nullptr);
    uint8_t* const base = image->pixels;
    image->pixels[0] = 1;                  // row 0
    image->pixels[4 * image->stride] = 5;  // row 4
    uvoReverseImageRows(image);
    // Nine bytes are padded to a 16-byte row. Reversing moves the pixel pointer to the last row, 4
    // * 16 bytes on, and negates the stride, so no pixel is copied and row 0 is now the one that
    // held 5.
    EXPECT_EQ(image->pixels, base + 4 * 16);
    EXPECT_EQ(image->stride, -16);
    // The size turns negative with the stride and still counts the spare row.
    EXPECT_EQ(image->imageSize, -16 * 6);
    EXPECT_EQ(image->Row(0)[0], 5);
    EXPECT_EQ(image->Row(4)[0], 1);
    for (int32_t y = 0; y < 5; y++) EXPECT_EQ(image->rowTable[y], image->Row(y));

    // A view is turned the same way; it has no row table to rebuild.
    UvoImageBuffer view = *image;
    // The view starts as a copy of the reversed record, so turning it leads back to the base
    // address. The image's own fields are not touched by this.
    view.headerSize = kUvoImageViewHeader;
    view.rowTable = nullptr;
    uvoReverseImageRows(&view);
    EXPECT_EQ(view.pixels, base);
    EXPECT_EQ(view.stride, 16);

    uvoReverseImageRows(image);
    EXPECT_EQ(image->pixels, base);
    EXPECT_EQ(image->stride, 16);
    EXPECT_EQ(image->imageSize, 16 * 6);
    for (int32_t y = 0; y < 5; y++) EXPECT_EQ(image->rowTable[y], base + 16 * y);
    EXPECT_EQ(uvoDeleteImage(image), 0);
}

int g_calls = 0;
UvoImageBuffer* g_released = nullptr;
// Stands in as a release callback and checks that the last release passes code -1 and argument 0.
// It keeps the record's address for comparison and does not look into the record.
int32_t CountRelease(UvoImageBuffer* image, int32_t code, intptr_t argument) {
    g_calls++;
    g_released = image;
    EXPECT_EQ(code, -1);
    EXPECT_EQ(argument, 0);
    return 0;
}

TEST(UvoImageBufferTest, ReferencesDecideTheLastRelease) {
    // The counter is global, so it is cleared here in case the test runs more than once in a
    // process.
    g_calls = 0;
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 4, 4, 24, 0);
    ASSERT_NE(image, nullptr);
    image->releaseCallback = CountRelease;
    // The record now has two holders, so it takes two deletes to release it, and the callback must
    // stay silent until the second.
    EXPECT_EQ(uvoAddRefImage(image), 0);
    EXPECT_EQ(uvoDeleteImage(image), 0);
    EXPECT_EQ(g_calls, 0);  // only the count went down
    EXPECT_EQ(uvoDeleteImage(image), 0);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(g_released, image);
}

TEST(UvoImageBufferTest, RecordsThatAreNotFullAreRefused) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 4, 4, 24, 0);
    ASSERT_NE(image, nullptr);
    // The copy is aligned to 16 bytes like a real record, so the header size is the one reason
    // left to refuse it.
    alignas(16) UvoImageBuffer view = *image;
    view.headerSize = kUvoImageViewHeader;
    EXPECT_EQ(uvoDeleteImage(&view), 1);
    EXPECT_EQ(uvoAddRefImage(&view), 1);
    EXPECT_EQ(uvoDeleteImage(nullptr), 1);
    // An address off the 16-byte grid is no full record either.
    alignas(16) unsigned char raw[sizeof(UvoImageBuffer) + 16] = {};
    UvoImageBuffer* skewed = reinterpret_cast<UvoImageBuffer*>(raw + 4);
    // The tag of a full record is written at the skewed address, so the refusal has to come from
    // the alignment and not from a wrong header.
    uint32_t tag = kUvoImageFullHeader;
    memcpy(raw + 4, &tag, sizeof tag);
    EXPECT_EQ(uvoDeleteImage(skewed), 1);
    EXPECT_EQ(uvoDeleteImage(image), 0);
}

}  // namespace

namespace {

// A stand-in for the platform's surfaces: bitmaps in plain memory, a target
// context that is a 32-bit picture, blits by nearest pixel.
struct FakeSurfaces {
    // Set by a test to make Create fail, which forces the record onto the heap.
    static inline bool fail = false;
    // A deleted context adds 1 and a deleted bitmap adds 10, so 11 means one of each.
    static inline int deleted = 0;
    static inline uint32_t colors[256];
    static inline UvoBitmapHeader lastHeader;
    // The context points at the bitmap's memory without owning it. DeleteDc frees this small
    // struct and DeleteBitmap frees the memory.
    struct Dc {
        void* bits;
        UvoBitmapHeader header;
    };
    // Rows are packed to the width, and width times height must not exceed the 64 pixels.
    struct Target {
        int32_t width, height;
        uint32_t pixels[64];
    };
    static bool Create(const UvoBitmapHeader* h, void** dc, void** bitmap, void** bits) {
        if (fail) return false;
        lastHeader = *h;
        // The size is rounded up because aligned_alloc expects a multiple of the alignment. The
        // same address serves as the bitmap handle and as its bits.
        void* memory = aligned_alloc(16, (h->imageSize + 15) & ~15u);
        memset(memory, 0, h->imageSize);
        *dc = new Dc{memory, *h};
        *bitmap = memory;
        *bits = memory;
        return true;
    }
    static void SetColors(void*, uint32_t start, uint32_t count, const uint32_t* c) {
        memcpy(colors + start, c, 4 * count);
    }
    static void DeleteDc(void* dc) {
        delete static_cast<Dc*>(dc);
        deleted++;
    }
    static void DeleteBitmap(void* bitmap) {
        free(bitmap);
        deleted += 10;
    }
    // Reads line (from the bottom) of a bottom-up 32-bit bitmap.
    static void Stretch(Target* t, int32_t x, int32_t y, int32_t w, int32_t h, const uint8_t* bits,
                        const UvoBitmapHeader& header, int32_t x0, int32_t y0, int32_t w0, int32_t h0) {
        const int32_t stride = header.width * 4;
        for (int32_t j = 0; j < h; j++)
            for (int32_t i = 0; i < w; i++) {
                const int32_t sx = x0 + i * w0 / w, line = y0 + h0 - 1 - j * h0 / h;
                uint32_t v;
                memcpy(&v, bits + line * stride + 4 * sx, 4);
                if (x + i < t->width && y + j < t->height) t->pixels[(y + j) * t->width + x + i] = v;
            }
    }
    static bool Blt(void* target, int32_t x, int32_t y, int32_t w, int32_t h, void* source, int32_t x0,
                    int32_t y0, int32_t w0, int32_t h0) {
        Dc* dc = static_cast<Dc*>(source);
        // Device coordinates run from the top line down.
        Stretch(static_cast<Target*>(target), x, y, w, h, static_cast<uint8_t*>(dc->bits), dc->header, x0,
                dc->header.height - (y0 + h0), w0, h0);
        return true;
    }
    // The source line already counts from the bottom here, so it is passed on unchanged. The
    // colours and the last argument are ignored, since Stretch reads 32-bit pixels.
    static bool DIBits(void* target, int32_t x, int32_t y, int32_t w, int32_t h, int32_t x0, int32_t y0, int32_t w0,
                       int32_t h0, const void* bits, const UvoBitmapHeader* header, const uint32_t*, uint32_t) {
        lastHeader = *header;
        Stretch(static_cast<Target*>(target), x, y, w, h, static_cast<const uint8_t*>(bits), *header, x0, y0, w0, h0);
        return true;
    }
    static const UvoDibSurfaceService* Service() {
        static const UvoDibSurfaceService s{Create, SetColors, DeleteDc, DeleteBitmap, Blt, DIBits};
        return &s;
    }
};

// Installs the fake table for the length of a scope and puts the former one back at its end.
// Records made under it are deleted within that scope, so the fake gets back what it handed out.
struct WithSurfaces {
    WithSurfaces() {
        FakeSurfaces::fail = false;
        FakeSurfaces::deleted = 0;
        uvoSetDibSurfaceService(FakeSurfaces::Service());
    }
    ~WithSurfaces() { uvoSetDibSurfaceService(previous); }
    // This initializer runs before the constructor's body, so it catches the former table before
    // the fake one replaces it.
    const UvoDibSurfaceService* previous = uvoGetDibSurfaceService();
};

TEST(UvoImageBufferTest, BitmapBuffersAndTheirFallBack) {
    WithSurfaces surfaces;
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, 3, 4, 32, kUvoImageDibSection);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->flags, kUvoImageDibSection);
    EXPECT_EQ(FakeSurfaces::lastHeader.size, 40u);
    // Three pixels take 12 bytes, padded to 16, which is four pixels of 32 bits. With the spare
    // row that makes 5 lines and 80 bytes.
    EXPECT_EQ(FakeSurfaces::lastHeader.width, 4);   // the padded row
    EXPECT_EQ(FakeSurfaces::lastHeader.height, 5);  // with the spare row
    EXPECT_EQ(FakeSurfaces::lastHeader.bitCount, 32);
    EXPECT_EQ(FakeSurfaces::lastHeader.imageSize, 80u);
    // Row 0 is the bitmap's second line from the bottom.
    EXPECT_EQ(image->pixels, static_cast<uint8_t*>(image->bitmap) + 16);
    EXPECT_EQ(uvoGetImageDC(image), image->deviceContext);
    EXPECT_NE(uvoGetImageDC(image), nullptr);
    EXPECT_EQ(uvoDeleteImage(image), 0);
    EXPECT_EQ(FakeSurfaces::deleted, 11);  // the context, then the bitmap

    UvoImageBuffer* grey = uvoCreateImageBuffer(kUvoFormatGrey, 2, 2, 8, kUvoImageDibSection);
    ASSERT_NE(grey, nullptr);
    // A grey record hands its ramp to the bitmap, whose last entry is 255 * 0x010101.
    EXPECT_EQ(FakeSurfaces::colors[255], 0xFFFFFFu);
    uvoDeleteImage(grey);

    FakeSurfaces::fail = true;
    UvoImageBuffer* heap = uvoCreateImageBuffer(kUvoFormatRGBA, 3, 4, 32, kUvoImageDibSection);
    ASSERT_NE(heap, nullptr);
    // A failed bitmap is not an error for the caller: the record falls back to the heap, loses the
    // bitmap flag and has no device context.
    EXPECT_EQ(heap->flags, 0u);
    EXPECT_EQ(uvoGetImageDC(heap), nullptr);
    uvoDeleteImage(heap);
}

TEST(UvoImageBufferTest, BlitsShowRowZeroAtTheTopForNegativeStrides) {
    WithSurfaces surfaces;
    // Both kinds of buffer must show the same picture, whether the pixels lie on the heap or in a
    // bitmap with a context.
    for (uint32_t flags : {0u, uint32_t{kUvoImageDibSection}}) {
        SCOPED_TRACE(flags);
        UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 3, 2, 32, flags);
        ASSERT_NE(image, nullptr);
        uvoReverseImageRows(image);  // as bitmaps and decoders leave them
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++) uvoSetPixel(image, x, y, static_cast<uint32_t>(10 * y + x));
        FakeSurfaces::Target target{3, 2, {}};
        EXPECT_EQ(uvoBlitImageToDC(&target, image, 0, 0, nullptr, nullptr), 0);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++) EXPECT_EQ(target.pixels[y * 3 + x], static_cast<uint32_t>(10 * y + x));
        // A part of it, stretched twice as wide.
        FakeSurfaces::Target wide{4, 1, {}};
        // Inclusive edges again: columns 1 to 2 of row 1, which hold 11 and 12. Stretched to four
        // pixels they become 11, 11, 12, 12.
        const UvoRect part{1, 1, 2, 1};
        const UvoPoint size{4, 1};
        EXPECT_EQ(uvoBlitImageToDC(&wide, image, 0, 0, &size, &part), 0);
        EXPECT_EQ(wide.pixels[0], 11u);
        EXPECT_EQ(wide.pixels[3], 12u);
        const UvoRect empty{2, 0, 1, 1};
        // An inverted rectangle is nothing to draw and therefore counts as success.
        EXPECT_EQ(uvoBlitImageToDC(&wide, image, 0, 0, nullptr, &empty), 0);
        uvoDeleteImage(image);
    }
    uvoSetDibSurfaceService(nullptr);
    // A heap record can be created without a surface table, but it cannot be blitted.
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 3, 2, 32, 0);
    FakeSurfaces::Target target{3, 2, {}};
    EXPECT_EQ(uvoBlitImageToDC(&target, image, 0, 0, nullptr, nullptr), 1);  // no surfaces
    uvoDeleteImage(image);
    uvoSetDibSurfaceService(&kUvoPlatformDibSurfaces);
}

TEST(UvoImageBufferTest, ViewsAndSubImages) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGBA, 8, 6, 32, 0);
    ASSERT_NE(image, nullptr);
    UvoImageBuffer view;
    // A view rectangle is a position and a size, unlike UvoRect with its inclusive edges. From x =
    // -3 a width of 10 ends before column 7, so 7 columns remain after clipping.
    const UvoViewRect hanging{-3, 2, 10, 3};
    ASSERT_EQ(uvoGetClippedImageView(&view, image, &hanging), 0);
    EXPECT_EQ(view.headerSize, kUvoImageViewHeader);
    EXPECT_EQ(view.width, 7);
    EXPECT_EQ(view.height, 3);
    EXPECT_EQ(view.pixels, image->Row(2));
    // A view's size covers just its own rows, without a spare one.
    EXPECT_EQ(view.imageSize, 3 * image->stride);
    const UvoViewRect outside{8, 0, 4, 4};
    EXPECT_EQ(uvoGetClippedImageView(&view, image, &outside), 1);
    EXPECT_EQ(uvoGetClippedImageView(&view, nullptr, &hanging), 1);

    // A 32-bit sub-image shares the pixels.
    const UvoRect r{2, 1, 4, 3};
    UvoImageBuffer* sub = uvoCreateSubImage(image, &r, 0);
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->headerSize, kUvoImageFullHeader);
    EXPECT_EQ(sub->width, 3);
    EXPECT_EQ(sub->height, 3);
    EXPECT_EQ(sub->widthMask, 3u);
    uvoSetPixel(sub, 0, 0, 0x12345678);
    EXPECT_EQ(uvoGetPixel(image, 2, 1), 0x12345678u);
    // Row 2 of the part is row 1 + 2 = 3 of the image, and its first pixel lies 2 * 4 = 8 bytes
    // into that row.
    EXPECT_EQ(sub->rowTable[2], image->Row(3) + 8);
    // The sub-image goes first, because its pixels belong to the image, which stays usable
    // afterwards.
    EXPECT_EQ(uvoDeleteImage(sub), 0);
    const UvoRect beyond{8, 0, 9, 1}, empty{3, 3, 2, 4};
    EXPECT_EQ(uvoCreateSubImage(image, &beyond, 0), nullptr);
    EXPECT_EQ(uvoCreateSubImage(image, &empty, 0), nullptr);

    // An 8-bit source shares only when asked; otherwise it gives a 32-bit copy.
    UvoImageBuffer* grey = uvoCreateImageBuffer(kUvoFormatGrey, 4, 4, 8, 0);
    UvoImageBuffer* copy = uvoCreateSubImage(grey, nullptr, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->bitsPerPixel, 32u);
    uvoDeleteImage(copy);
    UvoImageBuffer* shared = uvoCreateSubImage(grey, &r, kUvoSubImageShare);
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(shared->bitsPerPixel, 8u);
    EXPECT_EQ(shared->pixels, grey->Row(1) + 2);
    uvoDeleteImage(shared);
    uvoDeleteImage(grey);
    uvoDeleteImage(image);
}

TEST(UvoImageBufferTest, PixelsAtEveryDepth) {
    struct Case {
        uint32_t bpp, value, stored;
    };
    // Bits above the depth are dropped on writing: 0x1A keeps its low four bits, 0xA, and 24-bit
    // pixels lose the top byte.
    const Case cases[] = {{1, 3, 1}, {4, 0x1A, 0xA}, {8, 0x1AB, 0xAB}, {16, 0x12345, 0x2345},
                          {24, 0xAB123456, 0x123456}, {32, 0xAB123456, 0xAB123456}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bpp);
        UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 9, 3, c.bpp, 0);
        ASSERT_NE(image, nullptr);
        // At 1 bit, columns 0 and 1 share a byte and column 8 starts the next one. At 4 bits,
        // columns 0 and 1 are the two halves of one byte.
        for (int32_t x : {0, 1, 8}) {
            EXPECT_EQ(uvoSetPixel(image, x, 2, c.value), 0);
            EXPECT_EQ(uvoGetPixel(image, x, 2), c.stored);
        }
        // Neighbours keep their bits.
        EXPECT_EQ(uvoGetPixel(image, 2, 2), 0u);
        EXPECT_EQ(uvoGetPixel(image, 7, 2), 0u);
        EXPECT_EQ(uvoGetPixel(image, 1, 1), 0u);
        // Each pair lies one step outside the 9 by 3 image. Reading gives 0, which a stored pixel
        // may also hold, so the setter's 1 is the clearer sign of a bad position.
        for (auto [x, y] : {std::pair{-1, 0}, {9, 0}, {0, -1}, {0, 3}}) {
            EXPECT_EQ(uvoGetPixel(image, x, y), 0u);
            EXPECT_EQ(uvoSetPixel(image, x, y, 1), 1);
        }
        uvoDeleteImage(image);
    }
    UvoImageBuffer* odd = uvoCreateImageBuffer(kUvoFormatRGB, 2, 2, 2, 0);
    // Two bits per pixel is not a depth the setter can write.
    EXPECT_EQ(uvoSetPixel(odd, 0, 0, 1), 1);
    uvoDeleteImage(odd);
}

TEST(UvoImageBufferTest, FillsWithAndWithoutBlocks) {
    struct Case {
        uint32_t bpp, value, pixel;
    };
    const Case cases[] = {{8, 0x1234AB, 0xAB}, {16, 0xFF1234, 0x1234}, {24, 0xFF123456, 0x123456},
                          {32, 0x80123456, 0x80123456}};
    // The fill runs once with the processor's SSE support as found and once with it disabled, and
    // both ways must give the same pixels.
    for (uint32_t disable : {0u, uint32_t{kZykProcessorSSE}}) {
        zykEnableProcessorType(0);
        if (disable) zykDisableProcessorType(disable);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.bpp << " disabled " << disable);
            // Ten pixels take 10, 20, 30 or 40 bytes at the four depths, none a multiple of 16, so
            // the end of a row does not fall on a block boundary.
            UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 10, 3, c.bpp, 0);
            ASSERT_NE(image, nullptr);
            uvoReverseImageRows(image);
            EXPECT_EQ(uvoFillImage(image, c.value), 0);
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 10; x++) ASSERT_EQ(uvoGetPixel(image, x, y), c.pixel) << x << "," << y;
            uvoDeleteImage(image);
        }
    }
    // The processor setting is global, so it is put back before anything else runs.
    zykEnableProcessorType(0);
    UvoImageBuffer* four = uvoCreateImageBuffer(kUvoFormatRGB, 10, 3, 4, 0);
    EXPECT_EQ(uvoFillImage(four, 1), 1);
    uvoDeleteImage(four);
}

int32_t Echo(UvoImageBuffer*, int32_t code, intptr_t argument) { return code + static_cast<int32_t>(argument); }

TEST(UvoImageBufferTest, CallbackAndUserWords) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 2, 2, 32, 0);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(uvoInvokeImageCallback(image, 5, 6), 1);  // none yet
    EXPECT_EQ(uvoSetImageReleaseCallback(image, Echo), 0);
    EXPECT_EQ(uvoInvokeImageCallback(image, 5, 6), 11);
    EXPECT_EQ(uvoSetImageCallbackData(image, 77), 0);
    EXPECT_EQ(uvoGetImageCallbackData(image), 77u);
    EXPECT_EQ(uvoSetImageUserData(image, 99, 0x4B4559), 0);
    // The word comes back under the key it was stored with; a different key gives 0.
    EXPECT_EQ(uvoGetImageUserData(image, 0x4B4559), 99u);
    EXPECT_EQ(uvoGetImageUserData(image, 1), 0u);
    UvoImageBuffer view = *image;
    view.headerSize = kUvoImageViewHeader;
    // On a view the setters refuse with 1 and the getter gives 0, although the copied fields still
    // hold the image's values.
    EXPECT_EQ(uvoSetImageReleaseCallback(&view, Echo), 1);
    EXPECT_EQ(uvoGetImageCallbackData(&view), 0u);
    EXPECT_EQ(uvoSetImageUserData(&view, 1, 1), 1);
    // The callback is removed first, since the last delete would otherwise call Echo.
    uvoSetImageReleaseCallback(image, nullptr);
    uvoDeleteImage(image);
}

TEST(UvoImageBufferTest, DuplicatesKeepRowOrderPaletteAndPixels) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 5, 3, 32, 0);
    ASSERT_NE(image, nullptr);
    uvoReverseImageRows(image);
    // The factor x + 5 * y runs from 0 to 14, so all fifteen pixels differ and a swapped row or
    // column would show.
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 5; x++) uvoSetPixel(image, x, y, static_cast<uint32_t>(0x010203 * (x + 5 * y)));
    UvoImageBuffer* copy = uvoDuplicateImage(image, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_LT(copy->stride, 0);
    for (int32_t y = 0; y < 3; y++)
        for (int32_t x = 0; x < 5; x++) EXPECT_EQ(uvoGetPixel(copy, x, y), uvoGetPixel(image, x, y));
    uvoDeleteImage(copy);
    uvoDeleteImage(image);

    UvoImageBuffer* indexed = uvoCreateImageBuffer(kUvoFormatRGB | kUvoFormatPalette, 4, 2, 8, 0);
    // This entry is moved off the grey ramp, so a twin with a freshly made palette would be
    // noticed. The pixel itself keeps the index 7 and is not turned into a colour.
    indexed->palette[7] = 0xABCDEF;
    uvoSetPixel(indexed, 3, 1, 7);
    UvoImageBuffer* twin = uvoDuplicateImage(indexed, 0);
    ASSERT_NE(twin, nullptr);
    EXPECT_EQ(twin->palette[7], 0xABCDEFu);
    EXPECT_EQ(uvoGetPixel(twin, 3, 1), 7u);
    uvoDeleteImage(twin);
    uvoDeleteImage(indexed);
}

}  // namespace
