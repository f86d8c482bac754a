#include "graphics/UvoImageBuffer.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct Geometry {
    int32_t width, height;
    uint32_t bpp;
    int32_t stride, imageSize;
    uint32_t paletteCount;
    int32_t keptWidth, keptHeight;
    uint32_t widthMask, heightMask;
};

TEST(UvoImageBufferTest, CreatedRecordsFollowTheStrideRule) {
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
        for (uint32_t i = 0; i < image->paletteCount; i++)
            EXPECT_EQ(image->palette[i], i * 0x010101u);
        if (!c.paletteCount) {
            EXPECT_EQ(image->palette, nullptr);
        }
        for (int32_t y = 0; y < image->height; y++) EXPECT_EQ(image->rowTable[y], image->Row(y));
        // Every byte up to the end of the spare row is the record's own and zero.
        for (int32_t i = 0; i < image->imageSize; i++) ASSERT_EQ(image->pixels[i], 0) << i;
        memset(image->pixels, 0xA5, static_cast<size_t>(image->imageSize));
        EXPECT_EQ(uvoDeleteImage(image), 0);
    }
}

TEST(UvoImageBufferTest, SizesBeyondThirtyTwoBitsAreRefused) {
    // width * bpp + 127 does not fit in 32 bits.
    EXPECT_EQ(uvoCreateImageBuffer(kUvoFormatRGB, 0x7FFFFFFF, 1, 32, 0), nullptr);
    // The row fits, but the rows together overflow the signed image size.
    EXPECT_EQ(uvoCreateImageBuffer(kUvoFormatRGB, 65536, 65536, 32, 0), nullptr);
    EXPECT_EQ(uvoCreateImageBuffer(kUvoFormatRGB, 1, 0x7FFFFFFF, 8, 0), nullptr);
}

TEST(UvoImageBufferTest, ReversingTwiceRestoresTheRecord) {
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatGrey, 9, 5, 8, 0);
    ASSERT_NE(image, nullptr);
    uint8_t* const base = image->pixels;
    image->pixels[0] = 1;                  // row 0
    image->pixels[4 * image->stride] = 5;  // row 4
    uvoReverseImageRows(image);
    EXPECT_EQ(image->pixels, base + 4 * 16);
    EXPECT_EQ(image->stride, -16);
    EXPECT_EQ(image->imageSize, -16 * 6);
    EXPECT_EQ(image->Row(0)[0], 5);
    EXPECT_EQ(image->Row(4)[0], 1);
    for (int32_t y = 0; y < 5; y++) EXPECT_EQ(image->rowTable[y], image->Row(y));

    // A view is turned the same way; it has no row table to rebuild.
    UvoImageBuffer view = *image;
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
int32_t CountRelease(UvoImageBuffer* image, int32_t code, intptr_t argument) {
    g_calls++;
    g_released = image;
    EXPECT_EQ(code, -1);
    EXPECT_EQ(argument, 0);
    return 0;
}

TEST(UvoImageBufferTest, ReferencesDecideTheLastRelease) {
    g_calls = 0;
    UvoImageBuffer* image = uvoCreateImageBuffer(kUvoFormatRGB, 4, 4, 24, 0);
    ASSERT_NE(image, nullptr);
    image->releaseCallback = CountRelease;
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
    alignas(16) UvoImageBuffer view = *image;
    view.headerSize = kUvoImageViewHeader;
    EXPECT_EQ(uvoDeleteImage(&view), 1);
    EXPECT_EQ(uvoAddRefImage(&view), 1);
    EXPECT_EQ(uvoDeleteImage(nullptr), 1);
    // An address off the 16-byte grid is no full record either.
    alignas(16) unsigned char raw[sizeof(UvoImageBuffer) + 16] = {};
    UvoImageBuffer* skewed = reinterpret_cast<UvoImageBuffer*>(raw + 4);
    uint32_t tag = kUvoImageFullHeader;
    memcpy(raw + 4, &tag, sizeof tag);
    EXPECT_EQ(uvoDeleteImage(skewed), 1);
    EXPECT_EQ(uvoDeleteImage(image), 0);
}

}  // namespace
