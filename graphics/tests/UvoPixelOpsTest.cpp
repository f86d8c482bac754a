/*
 * Checks the pixel operations on small images: tone tables, blending, doubling, halving, and
 * joining and splitting alpha. The tests fill images with Fill or uvoSetPixel, call an operation,
 * then compare its return code and the resulting pixels with literals or with a formula worked out
 * here. Where the SSE variant differs from the plain one, a test loops over Setting and picks its
 * expectation by the same flag, so both sets of results are pinned. Byte, Average and RoundShift
 * redo the arithmetic apart from the library. Refused calls return 1, or 3 from the two resizing
 * functions.
 */
#include "graphics/UvoPixelOps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/ZykLibrary.h"
#include "graphics/kernels/DrawKernels.h"
#include "graphics/tests/PixelTestSupport.h"

namespace {

using pixeltest::Image;
using pixeltest::Cap;

// Runs with or without the SSE variant.
struct Setting : pixeltest::Setting {
    // The argument is inverted on its way to the base: the SSE bit goes in when sse is false, and
    // 0 when it is true.
    explicit Setting(bool sse) : pixeltest::Setting(sse ? 0u : uint32_t{kZykProcessorSSE}) {}
};

// The callback is a plain function pointer, so a lambda passed here cannot capture. Tests that
// need a value from their case table write the pixels in a loop of their own instead.
void Fill(UvoImageBuffer* image, uint32_t (*f)(int32_t, int32_t)) {
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++) uvoSetPixel(image, x, y, f(x, y));
}

// Channel 0 is the lowest byte and 3 the alpha: for 0xC0804020, k = 0 gives 0x20 and k = 3 gives
// 0xC0.
uint32_t Byte(uint32_t v, int k) {
    return (v >> (8 * k)) & 0xFF;
}

TEST(UvoPixelOpsTest, ToneTablesPerModeAndLevel) {
    struct Case {
        int32_t level, mode;
        int32_t in, out;
    };
    // Mode 0 scales towards black or white: level -128 takes 255 to 255 * 128 / 256 = 127, and
    // -300 behaves like -256. Mode 1 runs from the identity at -256, through a flat 127 at 0, to
    // the negative at 256, where 200 becomes 55. Mode 2 adds the level and clamps, so 250 + 10
    // stops at 255.
    const Case cases[] = {
        {-128, 0, 255, 127}, {-256, 0, 255, 0}, {-300, 0, 200, 0}, {256, 0, 0, 255},
        {300, 0, 10, 255},   {128, 0, 0, 127},  {0, 0, 77, 77},    {0, 1, 0, 127},
        {0, 1, 255, 127},    {-256, 1, 77, 77}, {256, 1, 0, 255},  {256, 1, 200, 55},
        {10, 2, 250, 255},   {-10, 2, 5, 0},    {0, 2, 9, 9},
    };
    for (const Case& k : cases) {
        // Both table builders are held to the same expected value, so a change to one has to be
        // matched in the other.
        uint8_t t[256], u[256];
        ASSERT_EQ(uvoMakeToneTable(t, k.level, k.mode), 0);
        ASSERT_EQ(uvoMakeToneTable2(u, k.level, k.mode), 0);
        EXPECT_EQ(t[k.in], k.out) << k.level << " " << k.mode;
        EXPECT_EQ(u[k.in], k.out);
    }
    uint8_t t[256];
    // The marker shows that an unknown mode is refused before the table is written.
    memset(t, 0x5A, sizeof t);
    EXPECT_EQ(uvoMakeToneTable(t, 10, 3), 1);
    EXPECT_EQ(t[0], 0x5A);
}

TEST(UvoPixelOpsTest, ToneApplication) {
    // Three easily told apart tables, so a channel sent through the wrong one shows up in the
    // result.
    uint8_t negative[256], identity[256], half[256];
    uvoMakeToneTable(negative, 256, 1);
    uvoMakeToneTable(identity, 0, 0);
    uvoMakeToneTable(half, -128, 0);
    Image s32(kUvoFormatRGBA, 3, 2, 32), d32(kUvoFormatRGBA, 3, 2, 32);
    Fill(s32.p,
         [](int32_t x, int32_t y) { return 0xC0804020u + static_cast<uint32_t>(x + 4 * y); });
    ASSERT_EQ(uvoApplyToneTables(d32.p, s32.p, negative, identity, half, negative), 0);
    // The source here is 0xC0804025. From the low byte up, 0x25 is negated to 0xDA, 0x40 is kept,
    // 0x80 is halved to 0x40 and 0xC0 is negated to 0x3F, which fixes the table arguments in the
    // order of bytes 0 to 3.
    EXPECT_EQ(uvoGetPixel(d32.p, 1, 1), 0x3F4040DAu);

    // Levels: mode-0 tables per channel; alpha only where the depth has it.
    ASSERT_EQ(uvoApplyToneLevels(d32.p, s32.p, -128, 0, 256, -256), 0);
    // Level -128 halves 0x20 to 0x10, 0 keeps 0x40, 256 lifts 0x80 to 0xFF and -256 clears the
    // alpha.
    EXPECT_EQ(uvoGetPixel(d32.p, 0, 0), 0x00FF4010u);
    Image s24(kUvoFormatRGB, 3, 2, 24);
    Fill(s24.p, [](int32_t, int32_t) { return 0x804020u; });
    ASSERT_EQ(uvoApplyToneLevels(s24.p, s24.p, -128, 0, 256, -256), 0);  // in place
    EXPECT_EQ(uvoGetPixel(s24.p, 2, 1), 0xFF4010u);
    Image s8(kUvoFormatGrey, 3, 2, 8);
    Fill(s8.p, [](int32_t x, int32_t) { return static_cast<uint32_t>(x * 100); });
    // A grey pixel has one channel, so the first table is enough and the other three may be null.
    // At x = 2 the value 200 becomes 255 - 200 = 55.
    ASSERT_EQ(uvoApplyToneTables(s8.p, s8.p, negative, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(uvoGetPixel(s8.p, 2, 0), 55u);

    // A destination of another depth or size, or a 16-bit source, is refused
    // and left alone.
    Image d24(kUvoFormatRGB, 3, 2, 24), d8(kUvoFormatGrey, 3, 2, 8),
        small(kUvoFormatRGBA, 2, 2, 32);
    Image s16(kUvoFormatRGB, 3, 2, 16);
    // A known value in the refused destination, read back at the end of the test.
    Fill(d8.p, [](int32_t, int32_t) { return 9u; });
    EXPECT_EQ(uvoApplyToneTables(d8.p, s32.p, negative, negative, negative, negative), 1);
    EXPECT_EQ(uvoApplyToneLevels(d24.p, s32.p, 1, 1, 1, 1), 1);
    EXPECT_EQ(uvoApplyToneLevels(small.p, s32.p, 1, 1, 1, 1), 1);
    // Source and destination are the same image here, so the depth alone is the ground for
    // refusal.
    EXPECT_EQ(uvoApplyToneLevels(s16.p, s16.p, 1, 1, 1, 1), 1);
    for (int32_t x = 0; x < 3; x++) EXPECT_EQ(uvoGetPixel(d8.p, x, 1), 9u);
}

TEST(UvoPixelOpsTest, BlendPixelOver) {
    struct Case {
        uint32_t d, s, out;
    };
    // The source is already premultiplied: it is added to the destination after that is scaled by
    // 255 minus the source alpha. In the first case white keeps 127 of 255, and 0x40 + 0x7F =
    // 0xBF, while the alpha gives 0x80 + 0x7F = 0xFF.
    const Case cases[] = {
        {0xFFFFFFFF, 0x80404040, 0xFFBFBFBF},  // half-covered over white
        {0x80808080, 0x00000000, 0x80808080},  // clear keeps the destination
        {0x12345678, 0xFF102030, 0xFF102030},  // opaque replaces it
        {0xFFFFFFFF, 0x00FFFFFF, 0xFFFFFFFF},  // light saturates
        {0x00000000, 0x40102030, 0x41102030},  // the alpha rounds up through the share of 191
    };
    for (const Case& k : cases)
        EXPECT_EQ(uvoBlendPixelOver(k.d, k.s), k.out) << std::hex << k.d << " " << k.s;
}

// Averages channel by channel with halves rounded up, so 1 and 2 give 2. Working on separate bytes
// keeps a carry out of the next channel.
uint32_t Average(uint32_t a, uint32_t b) {
    uint32_t out = 0;
    for (int k = 0; k < 4; k++) out |= ((Byte(a, k) + Byte(b, k) + 1) >> 1) << (8 * k);
    return out;
}

TEST(UvoPixelOpsTest, DoublingAtOddSizesInBothVariants) {
    Image s(kUvoFormatRGBA, 6, 3, 32);
    // Every term stays within its own byte (at most 200, 0x20 and 10), so neighbours differ
    // without carries between channels.
    Fill(s.p, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(x * 40 + y * 0x1000 + 0x10000 * (x * y));
    });
    for (bool sse : {false, true}) {
        // A source of 6 by 3 may be doubled to the full 12 by 6 or to one less in either
        // direction. The odd sizes drop the last repeated column or row.
        for (int32_t dw : {12, 11}) {
            for (int32_t dh : {6, 5}) {
                SCOPED_TRACE(testing::Message() << sse << " " << dw << "x" << dh);
                Setting setting(sse);
                Image d(kUvoFormatRGBA, dw, dh, 32);
                ASSERT_EQ(uvoEnlargeImage2x(d.p, s.p), 0);
                // The filled rows, then the rows between.
                std::vector<uint32_t> even(dw);
                for (int32_t y = 0; y < dh; y++) {
                    for (int32_t x = 0; x < dw; x++) {
                        uint32_t expected;
                        if (y % 2 == 0) {
                            const int32_t sx = x / 2;
                            // Interpolated where a block of four has its right neighbour.
                            expected = sse && x % 2 && sx < 4
                                           ? Average(uvoGetPixel(s.p, sx, y / 2),
                                                     uvoGetPixel(s.p, sx + 1, y / 2))
                                           : uvoGetPixel(s.p, sx, y / 2);
                        } else if (sse && y + 1 < dh && x < 8) {
                            expected =
                                Average(uvoGetPixel(d.p, x, y - 1), uvoGetPixel(d.p, x, y + 1));
                        } else {
                            expected = uvoGetPixel(d.p, x, y - 1);
                        }
                        ASSERT_EQ(uvoGetPixel(d.p, x, y), expected) << x << "," << y;
                    }
                }
            }
        }
    }
    Image s24(kUvoFormatRGB, 3, 2, 24), d24(kUvoFormatRGB, 5, 4, 24);
    Fill(s24.p,
         [](int32_t x, int32_t y) { return static_cast<uint32_t>(0x10203 * (x + 3 * y + 1)); });
    ASSERT_EQ(uvoEnlargeImage2x(d24.p, s24.p), 0);
    // At 24 bits pixels are repeated: column 3, row 3 comes from 3 / 2 = 1 in both directions.
    EXPECT_EQ(uvoGetPixel(d24.p, 3, 3), uvoGetPixel(s24.p, 1, 1));
    EXPECT_EQ(uvoGetPixel(d24.p, 4, 0), uvoGetPixel(s24.p, 2, 0));
    // A source 3 wide allows a destination of 6 or 5, so 7 is refused, as is a destination of
    // another depth.
    Image wrong(kUvoFormatRGB, 7, 4, 24), other(kUvoFormatRGB, 6, 4, 32);
    EXPECT_EQ(uvoEnlargeImage2x(wrong.p, s24.p), 3);
    EXPECT_EQ(uvoEnlargeImage2x(other.p, s24.p), 3);
}

TEST(UvoPixelOpsTest, HalvingInBothVariants) {
    Image s(kUvoFormatRGBA, 5, 5, 32);
    // The largest value is 4 * 10 + 4 * 50 = 240, so the multiplication by 0x01010101 puts the
    // same byte in each channel without overflow.
    Fill(s.p,
         [](int32_t x, int32_t y) { return 0x01010101u * static_cast<uint32_t>(x * 10 + y * 50); });
    // Halving 5 by 5 rounds down to 2 by 2, which leaves the last source row and column unused.
    Image d(kUvoFormatRGBA, 2, 2, 32);
    for (bool sse : {false, true}) {
        Setting setting(sse);
        ASSERT_EQ(uvoReduceImageHalf(d.p, s.p), 0);
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 2; x++) {
                // The plain variant takes the block's top left pixel. With SSE the four are
                // averaged: the offsets 0, 10, 50 and 60 have a mean of 30.
                const uint32_t v = (2 * x * 10 + 2 * y * 50) +
                                   (sse ? 30 : 0);  // the block's mean is 30 above its corner
                EXPECT_EQ(uvoGetPixel(d.p, x, y), 0x01010101u * v) << sse;
            }
        // Such a source is never averaged.
        s->format = 0x2005;
        ASSERT_EQ(uvoReduceImageHalf(d.p, s.p), 0);
        // Source pixel (2, 2) holds 2 * 10 + 2 * 50 = 120, and it comes through unaveraged in both
        // variants.
        EXPECT_EQ(uvoGetPixel(d.p, 1, 1), 0x01010101u * 120);
        // The source is shared by both passes and by the refusal checks below, so its format has
        // to be put back.
        s->format = kUvoFormatRGBA;
    }
    Image s16(kUvoFormatRGB, 5, 4, 16), d16(kUvoFormatRGB, 2, 2, 16);
    Fill(s16.p, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x + 10 * y); });
    ASSERT_EQ(uvoReduceImageHalf(d16.p, s16.p), 0);
    EXPECT_EQ(uvoGetPixel(d16.p, 1, 1), 22u);
    Image wrong(kUvoFormatRGBA, 3, 2, 32);
    EXPECT_EQ(uvoReduceImageHalf(wrong.p, s.p), 3);
    EXPECT_EQ(uvoReduceImageHalf(d16.p, s.p), 3);
}

// Divides by 2 to the k and rounds halves up by adding the highest bit shifted out; k must be at
// least 1. With x = v * m * 257 and k = 16 it stands in for v * m / 255: 128 * 144 gives 72.
uint32_t RoundShift(uint32_t x, int k) {
    return (x >> k) + ((x >> (k - 1)) & 1);
}

TEST(UvoPixelOpsTest, PackingMismatchedSizesUnderEveryFlag) {
    struct Case {
        const char* what;
        uint32_t colorFormat, colorBpp, flags;
        int32_t offset, scale;
        uint32_t colour, m;
        uint32_t exact, packed;  // without and with SSE
    };
    // Flag 1 premultiplies, 2 adds the offset to the alpha and 4 scales it in sixteenths; an
    // argument whose flag is clear is ignored, as the 99s show. In "scale", 0x81 * 8 / 16 is 64.5
    // and rounds to 0x41. In "premultiply 32" the variants part: a colour byte of 1 under alpha
    // 0x90 rounds to 1, but (1 * 145) >> 8 is 0.
    const Case cases[] = {
        {"plain join", kUvoFormatRGB, 32, 0, 0, 0, 0x00102030, 0x80, 0x80102030, 0x80102030},
        {"premultiply clear", kUvoFormatRGB, 32, 1, 0, 0, 0x00102030, 0, 0, 0},
        {"premultiply opaque", kUvoFormatRGB, 24, 1, 0, 0, 0x102030, 255, 0xFF102030, 0xFF102030},
        {"premultiply 24", kUvoFormatRGB, 24, 1, 0, 0, 0xFF8001, 0x90, 0x90904801, 0x90904801},
        {"premultiply 32", kUvoFormatRGB, 32, 1, 0, 0, 0x00FF8001, 0x90, 0x90904801, 0x90904800},
        {"offset", kUvoFormatRGB, 32, 2, 16, 99, 0x00FF8040, 0x70, 0x80804020, 0x80804020},
        {"scale", kUvoFormatRGB, 24, 4, 99, 8, 0xFF8040, 0x81, 0x41412110, 0x41412110},
        {"offset to opaque", kUvoFormatRGB, 24, 6, 200, 16, 0x102030, 0x80, 0xFF102030, 0xFF102030},
        {"scale to clear", kUvoFormatRGB, 32, 4, 0, 0, 0x00102030, 0xFF, 0, 0},
        {"colour with alpha", kUvoFormatRGBA, 32, 0, 0, 0, 0x80804020, 0x80, 0x40402010,
         0x40402010},
        {"colour with alpha, opaque", kUvoFormatRGBA, 32, 0, 0, 0, 0x80804020, 0xFF, 0x80804020,
         0x80804020},
        {"24-bit colour with alpha", kUvoFormatRGBA, 24, 0, 0, 0, 0x804020, 0x40, 0x40201008,
         0x40201008},
    };
    for (const Case& k : cases) {
        for (bool sse : {false, true}) {
            SCOPED_TRACE(testing::Message() << k.what << (sse ? ", SSE" : ""));
            Setting setting(sse);
            // The three sizes overlap in 8 by 2 pixels, and that is the area to be written. The
            // destination starts as kUvoFormatRGB and is expected to be relabelled once it holds
            // alpha.
            Image colour(k.colorFormat, 10, 3, k.colorBpp), alpha(kUvoFormatGrey, 8, 4, 8),
                d(kUvoFormatRGB, 16, 2, 32);
            Fill(colour.p, [](int32_t, int32_t) { return 0u; });
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 10; x++) uvoSetPixel(colour.p, x, y, k.colour);
            for (int32_t y = 0; y < 4; y++)
                for (int32_t x = 0; x < 8; x++) uvoSetPixel(alpha.p, x, y, k.m);
            Fill(d.p, [](int32_t, int32_t) { return 0x5A5A5A5Au; });
            ASSERT_EQ(uvoPackAlphaChannel(d.p, colour.p, alpha.p, k.flags, k.offset, k.scale), 0);
            EXPECT_EQ(d->format, kUvoFormatRGBA);
            for (int32_t y = 0; y < 2; y++)
                for (int32_t x = 0; x < 16; x++)
                    ASSERT_EQ(uvoGetPixel(d.p, x, y),
                              x < 8 ? (sse ? k.packed : k.exact) : 0x5A5A5A5Au)
                        << x;
        }
    }
    Image d(kUvoFormatRGB, 4, 4, 24), c(kUvoFormatRGB, 4, 4, 16), a(kUvoFormatGrey, 4, 4, 8),
        d32(kUvoFormatRGB, 4, 4, 32);
    // In turn: a 24-bit destination, a 16-bit colour image and a 32-bit alpha image.
    EXPECT_EQ(uvoPackAlphaChannel(d.p, d32.p, a.p, 0, 0, 0), 1);
    EXPECT_EQ(uvoPackAlphaChannel(d32.p, c.p, a.p, 0, 0, 0), 1);
    EXPECT_EQ(uvoPackAlphaChannel(d32.p, d32.p, d32.p, 0, 0, 0), 1);
}

TEST(UvoPixelOpsTest, PremultiplyInPlace) {
    Image image(kUvoFormatRGBA, 37, 3, 32);
    // Alpha runs from 0 to 36 * 7 + 2 = 254 without overflowing its byte, over colour bytes 0xFF,
    // 0x80 and 0x01. A width of 37 is no multiple of a vector size, so leftover pixels at the row
    // end are covered too.
    Fill(image.p,
         [](int32_t x, int32_t y) { return (static_cast<uint32_t>(x * 7 + y) << 24) | 0xFF8001u; });
    for (bool sse : {false, true}) {
        // The cap must not change the result, so the expectation below depends on sse alone.
        for (uint32_t cap : {kUvoSimdNone, kUvoSimdAvx2}) {
            Setting setting(sse);
            Cap c(cap);
            Image d(kUvoFormatRGBA, 37, 3, 32);
            const UvoViewRect all{0, 0, 37, 3};
            UvoImageBuffer view;
            uvoGetClippedImageView(&view, image.p, &all);
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 37; x++) uvoSetPixel(d.p, x, y, uvoGetPixel(image.p, x, y));
            // With no colour image the destination's own colours are multiplied; they were copied
            // from the image that supplies the alpha.
            ASSERT_EQ(uvoPackAlphaChannel(d.p, nullptr, image.p, 0, 0, 0), 0);
            for (int32_t y = 0; y < 3; y++)
                for (int32_t x = 0; x < 37; x++) {
                    const uint32_t p = uvoGetPixel(image.p, x, y), m = p >> 24;
                    uint32_t expected = p & 0xFF000000u;
                    // The plain variant rounds v * m / 255, while SSE truncates v * (m + 1) / 256.
                    // The alpha byte itself is kept.
                    for (int k = 0; k < 3; k++)
                        expected |= (sse ? (Byte(p, k) * (m + 1)) >> 8
                                         : RoundShift(Byte(p, k) * m * 257, 16))
                                    << (8 * k);
                    ASSERT_EQ(uvoGetPixel(d.p, x, y), expected) << x << " " << sse;
                }
        }
    }
    Image plain(kUvoFormatRGB, 4, 4, 32);
    EXPECT_EQ(uvoPackAlphaChannel(plain.p, nullptr, nullptr, 0, 0, 0), 1);
}

TEST(UvoPixelOpsTest, SplittingPremultipliedPixelsBack) {
    struct Case {
        uint32_t pixel;
        uint32_t colour, straight;  // colour bytes with and without the premultiplied flag
    };
    // Undoing the premultiplication computes v * 255 / alpha, rounded and clamped: 0x40 under 0x80
    // gives 127.5, hence 0x80, and under alpha 0x10 the byte 0xFF stays at 0xFF while 1 becomes
    // 16. Alpha 0 would divide by zero, so those colours pass unchanged.
    const Case cases[] = {
        {0xFF102030, 0x102030, 0x102030},
        {0x80404040, 0x808080, 0x404040},
        {0x00102030, 0x102030, 0x102030},
        {0x10FF0801, 0xFF8010, 0xFF0801},
    };
    for (const Case& k : cases) {
        Image s(kUvoFormatRGBA, 3, 2, 32), c24(kUvoFormatRGB, 3, 2, 24),
            c32(kUvoFormatRGB, 3, 2, 32), a(kUvoFormatGrey, 3, 2, 8);
        Fill(s.p, [](int32_t, int32_t) { return 0u; });
        for (int32_t y = 0; y < 2; y++)
            for (int32_t x = 0; x < 3; x++) {
                uvoSetPixel(s.p, x, y, k.pixel);
                uvoSetPixel(c32.p, x, y, 0x77000000);
            }
        ASSERT_EQ(uvoSplitAlphaChannel(c24.p, a.p, s.p, kUvoSplitPremultiplied), 0);
        EXPECT_EQ(uvoGetPixel(c24.p, 2, 1), k.colour);
        EXPECT_EQ(uvoGetPixel(a.p, 2, 1), k.pixel >> 24);
        ASSERT_EQ(uvoSplitAlphaChannel(c32.p, nullptr, s.p, 0), 0);
        EXPECT_EQ(uvoGetPixel(c32.p, 1, 0), 0x77000000u | k.straight);  // its own alpha kept
        Image only(kUvoFormatGrey, 3, 2, 8);
        // Either output may be null. The premultiplied flag concerns colours and leaves the
        // extracted alpha as it was.
        ASSERT_EQ(uvoSplitAlphaChannel(nullptr, only.p, s.p, kUvoSplitPremultiplied), 0);
        EXPECT_EQ(uvoGetPixel(only.p, 0, 0), k.pixel >> 24);
    }
    Image s24(kUvoFormatRGB, 3, 2, 24), s32(kUvoFormatRGBA, 3, 2, 32), a32(kUvoFormatRGB, 3, 2, 32),
        small(kUvoFormatGrey, 2, 2, 8), c16(kUvoFormatRGB, 3, 2, 16);
    // In turn: a source without 32 bits, an alpha output that is not 8-bit, one of another size,
    // and a 16-bit colour output.
    EXPECT_EQ(uvoSplitAlphaChannel(nullptr, nullptr, s24.p, 0), 1);
    EXPECT_EQ(uvoSplitAlphaChannel(nullptr, a32.p, s32.p, 0), 1);
    EXPECT_EQ(uvoSplitAlphaChannel(nullptr, small.p, s32.p, 0), 1);
    EXPECT_EQ(uvoSplitAlphaChannel(c16.p, nullptr, s32.p, 0), 1);
}

}  // namespace
