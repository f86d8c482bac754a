/*
 * Exercises uvoConvertImageFormat over pairs of pixel formats and depths, together with the
 * per-pixel colour converters and two callers that depend on conversion: sub-images and draws onto
 * 16 bits. The tests fill a source through uvoSetPixel, convert it and read the result back,
 * expecting 0 for a conversion done and 1 for a pair refused. Images that borrow a palette from a
 * local vector have the pointer cleared before they are deleted. The choice of vector fast paths
 * is state outside the images, which Cap sets for a scope and then restores.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/ZykLibrary.h"
#include "graphics/UvoDrawContext.h"
#include "graphics/UvoPixelOps.h"
#include "graphics/tests/PixelTestSupport.h"

namespace {

using pixeltest::Cap;
using pixeltest::Image;

// Converts a single pixel through 1 by 1 images and returns what the destination then holds. An
// empty palette argument leaves the source with whatever palette its record was created with.
uint32_t Convert1(uint32_t dstFormat, uint32_t dstBpp, uint32_t srcFormat, uint32_t srcBpp,
                  uint32_t value, const std::vector<uint32_t>& palette = {}, uint32_t key = 0) {
    Image s(srcFormat, 1, 1, srcBpp), d(dstFormat, 1, 1, dstBpp);
    // A copy, because the record needs a pointer to writable entries. It is declared after the
    // images and so destroyed before them: without the reset of s->palette below, uvoDeleteImage
    // would run on a record that points at freed memory.
    std::vector<uint32_t> own = palette;
    if (!palette.empty()) {
        s->palette = own.data();
        s->paletteCount = static_cast<uint32_t>(own.size());
    }
    s->keyColor = key;
    uvoSetPixel(s.p, 0, 0, value);
    // No case expects this value or its low bytes, so a conversion that writes nothing shows up.
    uvoSetPixel(d.p, 0, 0, 0xDEADBEEF);
    EXPECT_EQ(uvoConvertImageFormat(d.p, s.p, 0), 0);
    const uint32_t out = uvoGetPixel(d.p, 0, 0);
    s->palette = nullptr;  // the record's own palette block is not ours
    return out;
}

TEST(UvoConvertTest, RulesPixelByPixel) {
    const std::vector<uint32_t> pal = {0x112233, 0x445566, 0x778899};
    struct Case {
        const char* what;
        uint32_t dstFormat, dstBpp, srcFormat, srcBpp, value;
        std::vector<uint32_t> palette;
        uint32_t key, expected;
    };
    // A keyed pixel becomes 0 in a 32-bit destination with alpha, but keeps its palette colour in
    // one without: index 2 gives 0x778899. Cases without this flag leave the key at 0.
    const uint32_t keyed = kUvoFormatRGB | kUvoFormatKeyColor;
    // Five-bit channels widen by repeating their top bits: in 0x4210 each is 16, and 16 << 3 | 16
    // >> 2 is 132, or 0x84. An index past the three palette entries gives 0, even in the alpha
    // byte. Going down to 16 bits, palette colour 0x445566 becomes 8, 10 and 12, packed as 0x214C.
    const Case cases[] = {
        // Grey of 24- and 32-bit colour.
        {"grey of green", kUvoFormatGrey, 8, kUvoFormatRGB, 32, 0x00FF00, {}, 0, 127},
        {"grey of white", kUvoFormatGrey, 8, kUvoFormatRGB, 24, 0xFFFFFF, {}, 0, 255},
        {"grey of red", kUvoFormatGrey, 8, kUvoFormatRGB, 24, 0xFF0000, {}, 0, 85},
        // 8 bits with a palette into 24 and 32.
        {"palette into alpha", kUvoFormatRGBA, 32, kUvoFormatRGB, 8, 1, pal, 0, 0xFF445566},
        {"palette into no alpha", kUvoFormatRGB, 32, kUvoFormatRGB, 8, 1, pal, 0, 0x445566},
        {"key into alpha", kUvoFormatRGBA, 32, keyed, 8, 2, pal, 2, 0},
        {"key into no alpha", kUvoFormatRGB, 32, keyed, 8, 2, pal, 2, 0x778899},
        {"palette into 24", kUvoFormatRGB, 24, kUvoFormatRGB, 8, 2, pal, 0, 0x778899},
        {"short palette", kUvoFormatRGBA, 32, kUvoFormatRGB, 8, 7, pal, 0, 0},
        {"short palette into 24", kUvoFormatRGB, 24, kUvoFormatRGB, 8, 200, pal, 0, 0},
        // x1R5G5B5 into 24 and 32.
        {"16 white", kUvoFormatRGB, 24, kUvoFormatRGB, 16, 0x7FFF, {}, 0, 0xFFFFFF},
        {"16 blue", kUvoFormatRGB, 24, kUvoFormatRGB, 16, 0x001F, {}, 0, 0x0000FF},
        {"16 into 32", kUvoFormatRGBA, 32, kUvoFormatRGB, 16, 0x4210, {}, 0, 0xFF848484},
        // Copies between 24 and 32.
        {"24 into 32", kUvoFormatRGBA, 32, kUvoFormatRGB, 24, 0x123456, {}, 0, 0xFF123456},
        {"32 without alpha", kUvoFormatRGBA, 32, kUvoFormatRGB, 32, 0x00123456, {}, 0, 0xFF123456},
        {"32 with alpha", kUvoFormatRGB, 32, kUvoFormatRGBA, 32, 0x80123456, {}, 0, 0x80123456},
        {"32 into 24", kUvoFormatRGB, 24, kUvoFormatRGBA, 32, 0x80123456, {}, 0, 0x123456},
        // Colour models.
        {"red into luma/chroma", kUvoFormatYCbCr, 24, kUvoFormatRGB, 24, 0xFF0000, {}, 0, 0xF8554A},
        {"luma/chroma back", kUvoFormatRGB, 32, kUvoFormatYCbCr, 32, 0x11F8554A, {}, 0, 0x11FE0000},
        {"red into lightness", kUvoFormatHLS, 32, kUvoFormatRGB, 32, 0x22FF0000, {}, 0, 0x2200FF80},
        {"lightness back", kUvoFormatRGB, 24, kUvoFormatHLS, 24, 0x00FF80, {}, 0, 0xFE0500},
        // Pixel by pixel: grey, 16-bit and paletted destinations.
        {"grey of a palette", kUvoFormatGrey, 8, kUvoFormatRGB, 8, 1, {0x00FF00, 0xFFFFFF}, 0, 255},
        {"grey of 16 bits", kUvoFormatGrey, 8, kUvoFormatRGB, 16, 0x03E0, {}, 0, 128},
        {"8 into 16", kUvoFormatRGB, 16, kUvoFormatRGB, 8, 1, pal, 0,
         (0x44 >> 3) << 10 | (0x55 >> 3) << 5 | (0x66 >> 3)},
        {"8 into 8", kUvoFormatRGB, 8, kUvoFormatGrey, 8, 1, {}, 0, 1},
        {"key into 8", kUvoFormatRGB, 8, keyed, 8, 2, pal, 2, 0},
        // 1- and 4-bit sources.
        {"4 into 32", kUvoFormatRGBA, 32, kUvoFormatRGB, 4, 2, pal, 0, 0xFF778899},
        {"4 into 32 without alpha", kUvoFormatRGB, 32, kUvoFormatRGB, 4, 2, pal, 0, 0x778899},
        {"1 into 8", kUvoFormatRGB, 8, kUvoFormatRGB, 1, 1, pal, 0, 1},
        {"4 key", kUvoFormatRGBA, 32, keyed, 4, 1, pal, 1, 0},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // In 32-bit copies the top byte follows the source format: without alpha 0x00123456
        // becomes 0xFF123456, and with alpha 0x80 stays 0x80 even if the destination has none. The
        // colour models carry the byte over as it is, 0x22 and 0x11 in the cases above.
        EXPECT_EQ(Convert1(k.dstFormat, k.dstBpp, k.srcFormat, k.srcBpp, k.value, k.palette, k.key),
                  k.expected);
    }
}

TEST(UvoConvertTest, RefusedPairs) {
    // The sizes must agree, so 4 by 4 into 5 by 4 is refused although the formats match.
    Image a(kUvoFormatRGB, 4, 4, 32), b(kUvoFormatRGB, 5, 4, 32);
    EXPECT_EQ(uvoConvertImageFormat(b.p, a.p, 0), 1);
    // One colour model does not go straight into the other, and the pair after this shows that
    // even the same model is refused when the depths differ, 32 against 24.
    Image y(kUvoFormatYCbCr, 4, 4, 32), h(kUvoFormatHLS, 4, 4, 24);
    EXPECT_EQ(uvoConvertImageFormat(h.p, y.p, 0), 1);
    Image y2(kUvoFormatYCbCr, 4, 4, 24);
    EXPECT_EQ(uvoConvertImageFormat(y2.p, y.p, 0), 1);
    // Other models are neither: their pixels are copied.
    Image odd(0x2005, 4, 4, 32);
    // The top byte 0x11 comes out as 0xFF, so a source of this kind is treated as having no alpha.
    uvoSetPixel(odd.p, 1, 1, 0x11223344);
    ASSERT_EQ(uvoConvertImageFormat(a.p, odd.p, 0), 0);
    EXPECT_EQ(uvoGetPixel(a.p, 1, 1), 0xFF223344u);
    // 8-, 4- and 1-bit sources into colour need a palette.
    for (uint32_t bpp : {8u, 4u, 1u}) {
        Image s(kUvoFormatRGB, 4, 4, bpp);
        // A new record may already have a palette, so it is taken away to reach the refusal.
        s->palette = nullptr;
        EXPECT_EQ(uvoConvertImageFormat(a.p, s.p, 0), 1) << bpp;
    }
}

// Writes the pixels row by row in hex, with at least four digits each. The space after the last
// pixel of a row is part of the text that the tests compare.
std::string Dump(const UvoImageBuffer* image) {
    std::string s;
    char buf[16];
    for (int32_t y = 0; y < image->height; y++) {
        for (int32_t x = 0; x < image->width; x++) {
            snprintf(buf, sizeof buf, "%04X ", uvoGetPixel(image, x, y));
            s += buf;
        }
        s += '\n';
    }
    return s;
}

TEST(UvoConvertTest, DitheredSixteenBitsAndPaletteMatching) {
    Image s(kUvoFormatRGB, 4, 4, 24);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            uvoSetPixel(s.p, x, y, (x * 60 + 3) << 16 | (y * 70 + 5) << 8 | (x * y * 13 + 6));
    Image d(kUvoFormatRGB, 4, 4, 16);
    ASSERT_EQ(uvoConvertImageFormat(d.p, s.p, 0), 0);
    const std::string first = Dump(d.p);
    // The first source pixel is red 3, green 5 and blue 6, all 0 when cut to five bits; 0x0021
    // shows green and blue raised to 1 and red left at 0.
    EXPECT_EQ(first,
              "0021 2001 4020 5C21 \n"
              "0141 2123 4124 5D25 \n"
              "0240 2244 3E47 5E4B \n"
              "0361 2366 436A 5F70 \n");
    // Every channel is its top five bits or one more; the generator restarts
    // at every call.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++) {
            const uint32_t v = uvoGetPixel(s.p, x, y), p = uvoGetPixel(d.p, x, y);
            for (int k = 0; k < 3; k++) {
                // Blue is lowest in both layouts, so k moves in steps of 8 bits through the source
                // and 5 bits through the result.
                const uint32_t c = (v >> (8 * k)) & 0xFF, c5 = (p >> (5 * k)) & 31;
                EXPECT_TRUE(c5 == (c >> 3) || c5 == (c >> 3) + 1);
            }
        }
    ASSERT_EQ(uvoConvertImageFormat(d.p, s.p, 0), 0);
    EXPECT_EQ(Dump(d.p), first);

    // Into a paletted destination: the nearest entry, or now and then the
    // second nearest.
    Image q(kUvoFormatRGB | kUvoFormatPalette, 4, 4, 8);
    std::vector<uint32_t> pal = {0x000000, 0xFFFFFF, 0xFF0000, 0x00FF00, 0x0000FF, 0x808080};
    q->palette = pal.data();
    q->paletteCount = static_cast<uint32_t>(pal.size());
    ASSERT_EQ(uvoConvertImageFormat(q.p, s.p, 0), 0);
    // Pixel (1, 1) is 63, 75, 19. Black is nearest with a squared distance of 9955, but the result
    // is entry 5, the grey at 18915, which is the second nearest.
    EXPECT_EQ(Dump(q.p),
              "0000 0000 0000 0002 \n"
              "0000 0005 0005 0005 \n"
              "0003 0005 0005 0005 \n"
              "0003 0003 0005 0005 \n");
    // pal was declared after q and is destroyed first, so q must not point at it any more when its
    // own destructor runs.
    q->palette = nullptr;
}

// The largest gap among the three colour bytes; a fourth byte is not looked at. The bytes are
// promoted to int before the subtraction, so a negative gap does not wrap.
int MaxDifference(const uint8_t* a, const uint8_t* b) {
    int m = 0;
    for (int k = 0; k < 3; k++) m = std::max(m, std::abs(a[k] - b[k]));
    return m;
}

TEST(UvoConvertTest, PixelConverters) {
    struct Vector {
        uint32_t rgb, ycbcr, hls;
    };
    // Bytes B, G, R in, Y, Cb, Cr and L, S, H out (as 0x00 b2 b1 b0).
    const Vector vectors[] = {
        {0x000000, 0x808000, 0x000000},  // black
        {0xFFFFFF, 0x8080FF, 0x0000FF},  // white: no hue
        {0xFF0000, 0xF8554A, 0x00FF80},  // red
        {0x00FF00, 0x1C2B94, 0x55FF80},  // green
        {0x0000FF, 0x6BFF1F, 0xABFF80},  // blue
        {0x808080, 0x808080, 0x160080},  // grey
    };
    // Hue goes round in one byte, with red at 0, green at 0x55 and blue at 0xAB, a third of 256
    // apart. The grey entry has saturation 0 and still a hue byte of 0x16, which is pinned along
    // with the rest.
    for (const Vector& v : vectors) {
        SCOPED_TRACE(testing::Message() << std::hex << v.rgb);
        uint8_t p[3] = {static_cast<uint8_t>(v.rgb), static_cast<uint8_t>(v.rgb >> 8),
                        static_cast<uint8_t>(v.rgb >> 16)};
        uint8_t q[3];
        // The converters overwrite their three bytes, so each one starts from a new copy of p.
        memcpy(q, p, 3);
        uvoRGBToYCbCrPixel(q);
        EXPECT_EQ(static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16), v.ycbcr);
        memcpy(q, p, 3);
        uvoRGBToHLSPixel(q);
        EXPECT_EQ(static_cast<uint32_t>(q[0] | q[1] << 8 | q[2] << 16), v.hls);
    }
    // Round trips over a colour grid.
    int worstY = 0, worstH = 0;
    // Steps of 15 reach both 0 and 255, which gives 18 values per channel and 5832 colours.
    for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
            for (int b = 0; b < 256; b += 15) {
                const uint8_t p[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(g),
                                      static_cast<uint8_t>(r)};
                uint8_t q[3] = {p[0], p[1], p[2]};
                uvoRGBToYCbCrPixel(q);
                uvoYCbCrToRGBPixel(q);
                worstY = std::max(worstY, MaxDifference(p, q));
                uint8_t h[3] = {p[0], p[1], p[2]};
                uvoRGBToHLSPixel(h);
                uvoHLSToRGBPixel(h);
                worstH = std::max(worstH, MaxDifference(p, h));
            }
    EXPECT_LE(worstY, 3);
    // The limit is wider than for luma and chroma because this model loses more on the way: pure
    // red comes back as 0xFE0500, already 5 off in green.
    EXPECT_LE(worstH, 8);
}

TEST(UvoConvertTest, InPlaceThroughAColourModelAndBack) {
    Image image(kUvoFormatRGBA, 9, 5, 32);
    // x * 28 ends at 224 and y * 60 at 240, so no channel spills into the next. Alpha is 0x80
    // throughout, which makes its survival easy to check.
    for (int32_t y = 0; y < 5; y++)
        for (int32_t x = 0; x < 9; x++)
            uvoSetPixel(image.p, x, y, 0x80000000u | (x * 28) << 16 | (y * 60) << 8 | 77);
    Image original(kUvoFormatRGBA, 9, 5, 32);
    ASSERT_EQ(uvoConvertImageFormat(original.p, image.p, 0), 0);
    for (uint32_t model : {kUvoFormatYCbCr, kUvoFormatHLS}) {
        // The view shares the pixels of image and is given another format, so source and
        // destination are the same memory in both directions. It is a plain local record and is
        // not passed to uvoDeleteImage.
        UvoImageBuffer view;
        const UvoViewRect all{0, 0, 9, 5};
        ASSERT_EQ(uvoGetClippedImageView(&view, image.p, &all), 0);
        view.format = model;
        ASSERT_EQ(uvoConvertImageFormat(&view, image.p, 0), 0);
        // Shows that the first conversion changed the shared pixels; one that did nothing would
        // otherwise pass the round trip.
        EXPECT_NE(uvoGetPixel(image.p, 4, 2), uvoGetPixel(original.p, 4, 2));
        ASSERT_EQ(uvoConvertImageFormat(image.p, &view, 0), 0);
        for (int32_t y = 0; y < 5; y++)
            for (int32_t x = 0; x < 9; x++) {
                const uint32_t a = uvoGetPixel(image.p, x, y), b = uvoGetPixel(original.p, x, y);
                EXPECT_EQ(a >> 24, 0x80u);
                uint8_t pa[3] = {static_cast<uint8_t>(a), static_cast<uint8_t>(a >> 8),
                                 static_cast<uint8_t>(a >> 16)};
                uint8_t pb[3] = {static_cast<uint8_t>(b), static_cast<uint8_t>(b >> 8),
                                 static_cast<uint8_t>(b >> 16)};
                EXPECT_LE(MaxDifference(pa, pb), 8);
            }
        // Lets the second model start from the exact colours and not from those rounded by the
        // first.
        ASSERT_EQ(uvoConvertImageFormat(image.p, original.p, 0), 0);
    }
}

TEST(UvoConvertTest, WholeImageFastPathsMatchThePortableForms) {
    // 37 is 32 + 5, so a row does not divide into whole vectors and the pixels left at its end are
    // tested too.
    const int32_t w = 37, h = 3;
    for (uint32_t bpp : {8u, 16u, 24u}) {
        Image s(kUvoFormatRGB, w, h, bpp);
        uint32_t x = 12345;
        for (int32_t yy = 0; yy < h; yy++)
            for (int32_t xx = 0; xx < w; xx++) {
                // A fixed sequence with unsigned wraparound, so the pixels are the same in every
                // run.
                x = x * 1103515245 + 12345;
                uvoSetPixel(s.p, xx, yy, x >> 8);
            }
        Image a(kUvoFormatRGBA, w, h, 32), b(kUvoFormatRGBA, w, h, 32);
        {
            // The portable result is the reference. The block ends here so that the cap is lifted
            // before the next one is set.
            Cap c(kUvoSimdNone);
            ASSERT_EQ(uvoConvertImageFormat(a.p, s.p, 0), 0);
        }
        for (uint32_t level : {kUvoSimdSse2, kUvoSimdSsse3, kUvoSimdAvx2}) {
            // A failed ASSERT returns from the test at once, and the destructor still puts the
            // previous cap back.
            Cap c(level);
            ASSERT_EQ(uvoConvertImageFormat(b.p, s.p, 0), 0);
            for (int32_t yy = 0; yy < h; yy++)
                for (int32_t xx = 0; xx < w; xx++)
                    ASSERT_EQ(uvoGetPixel(a.p, xx, yy), uvoGetPixel(b.p, xx, yy))
                        << bpp << " " << xx;
        }
        EXPECT_EQ(uvoGetPixel(a.p, 0, 0) >> 24, 0xFFu);
    }
}

TEST(UvoConvertTest, SubImagesOfShallowSourcesAreThirtyTwoBitCopies) {
    for (uint32_t bpp : {8u, 16u, 24u}) {
        SCOPED_TRACE(bpp);
        Image s(kUvoFormatRGB, 6, 5, bpp);
        // 0x7C00 is the top five-bit channel at 31, which widens to 255; index 200 is 0xC8 and
        // comes out as 0xC8C8C8.
        uvoSetPixel(s.p, 2, 1, bpp == 16 ? 0x7C00 : bpp == 8 ? 200 : 0xFF0000);
        // Both corners are included: columns 2 to 4 and rows 1 to 3 make 3 by 3. Source pixel (2,
        // 1) becomes pixel (0, 0) of the copy.
        const UvoRect r{2, 1, 4, 3};
        UvoImageBuffer* sub = uvoCreateSubImage(s.p, &r, 0);
        ASSERT_NE(sub, nullptr);
        EXPECT_EQ(sub->bitsPerPixel, 32u);
        EXPECT_EQ(sub->width, 3);
        EXPECT_EQ(sub->height, 3);
        EXPECT_NE(sub->pixels, s->pixels);
        // 8-bit records come with a grey ramp.
        EXPECT_EQ(uvoGetPixel(sub, 0, 0) & 0xFFFFFF, bpp == 8 ? 0xC8C8C8u : 0xFF0000u);
        uvoDeleteImage(sub);
    }
}

TEST(UvoConvertTest, DrawsOntoSixteenBitsGoByConversion) {
    Image s(kUvoFormatRGB, 4, 4, 24), d(kUvoFormatRGB, 6, 6, 16), expected(kUvoFormatRGB, 4, 4, 16);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++) uvoSetPixel(s.p, x, y, 0x102030 * (x + 1) + y);
    // The dither starts afresh at each conversion, so converting the source alone gives the
    // colours that the draw must place from (1, 2) on, whatever the offset.
    ASSERT_EQ(uvoConvertImageFormat(expected.p, s.p, 0), 0);
    UvoDrawContext* c = uvoCreateDrawContext();
    ASSERT_EQ(c->ops.SetDestination(c, d.p, nullptr, nullptr), 0);
    UvoDrawImageParam p{};
    p.source = s.p;
    p.x = 1;
    p.y = 2;
    ASSERT_EQ(c->ops.PrepareDrawImage(c, &p), 0);
    EXPECT_EQ(c->routine, kUvoRoutineConversion);
    EXPECT_EQ(c->ops.Draw(c), 0);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++)
            EXPECT_EQ(uvoGetPixel(d.p, x + 1, y + 2), uvoGetPixel(expected.p, x, y));
    EXPECT_EQ(uvoGetPixel(d.p, 0, 0), 0u);
    c->ops.Release(c);
}

}  // namespace
