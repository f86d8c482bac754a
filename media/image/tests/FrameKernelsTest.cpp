/*
 * Checks the image kernels that copy, average, subtract, add, compare and smooth pictures. Most
 * tests build small images in several depths and in both row orders. Where the processor type can
 * matter, they pin it and either compare the variants byte for byte or spell out how they differ.
 * Smoothing is also compared with a reference assembled from the portable row and column filters,
 * and those filters are in turn compared with the vector ones.
 */
#include "media/image/FrameKernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "media/image/tests/ImageTestSupport.h"

namespace {

using image_test::Image;
using image_test::kMmx;
using image_test::kPlain;
using image_test::kSse;
using image_test::ProcessorType;
using Bytes = std::vector<uint8_t>;

// The plain variant comes first because the last test takes the first result as the reference for
// the others.
constexpr uint32_t kVariants[] = {kPlain, kMmx, kSse};

TEST(FrameKernelsTest, CopyBetweenDepthsKeepsTheFourthByte) {
    for (uint32_t variant : kVariants) {
        ProcessorType pin(variant);
        for (bool bottomUp : {false, true}) {
            Image src32(kUvoFormatRGBA, 5, 3, 32, bottomUp), dst24(kUvoFormatRGB, 5, 3, 24);
            src32.Noise(1);
            ASSERT_EQ(uvoCopyImage(dst24.get(), src32.get()), 0);
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 5; x++) EXPECT_EQ(memcmp(dst24.At(x, y), src32.At(x, y), 3), 0);

            // This image has the opposite row order to src32, so the comparison by position fails
            // if a copy follows memory order instead of picture order.
            Image dst32(kUvoFormatRGB, 5, 3, 32, !bottomUp);
            dst32.Fill(0xEE);
            ASSERT_EQ(uvoCopyImage(dst32.get(), dst24.get()), 0);
            for (int y = 0; y < 3; y++)
                for (int x = 0; x < 5; x++) {
                    EXPECT_EQ(memcmp(dst32.At(x, y), src32.At(x, y), 3), 0);
                    // The 24-bit source has no fourth byte to give, so the destination keeps its
                    // 0xEE.
                    EXPECT_EQ(dst32.At(x, y)[3], 0xEE);
                }

            // Equal depths copy every byte, in both row orders and every variant.
            Image same(kUvoFormatRGBA, 5, 3, 32);
            ASSERT_EQ(uvoCopyImage(same.get(), src32.get()), 0);
            // One image is top-down while the other may be bottom-up, so this relies on Bytes()
            // listing the rows in picture order.
            EXPECT_EQ(same.Bytes(), src32.Bytes());
        }
    }
}

TEST(FrameKernelsTest, CopyFromNoPixelsClearsTheSourceWidth) {
    Image dst(kUvoFormatRGB, 4, 2, 32);
    dst.Fill(0x77);
    // Zero initialisation leaves the pixel pointer null; the header still gives a size and depth,
    // which decide how much is cleared.
    UvoImageBuffer empty = {};
    empty.headerSize = kUvoImageViewHeader;
    empty.width = 4;
    empty.height = 2;
    empty.bitsPerPixel = 24;
    ASSERT_EQ(uvoCopyImage(dst.get(), &empty), 0);
    for (int y = 0; y < 2; y++) {
        // Four pixels at the source's 3 bytes make 12 cleared bytes. The destination row is 16
        // bytes long, so its last 4 keep 0x77.
        EXPECT_EQ(Bytes(dst->Row(y), dst->Row(y) + 12), Bytes(12, 0));
        EXPECT_EQ(Bytes(dst->Row(y) + 12, dst->Row(y) + 16), Bytes(4, 0x77));
    }
}

TEST(FrameKernelsTest, MismatchedImagesAreRefused) {
    Image a(kUvoFormatRGB, 4, 4, 24), wide(kUvoFormatRGB, 5, 4, 24), tall(kUvoFormatRGB, 4, 5, 24);
    Image b32(kUvoFormatRGB, 4, 4, 32), grey(kUvoFormatGrey, 4, 4, 8);
    EXPECT_EQ(uvoCopyImage(a.get(), wide.get()), 1);
    EXPECT_EQ(uvoCopyImage(a.get(), grey.get()), 1);
    EXPECT_EQ(uvoAverageImages(a.get(), a.get(), tall.get()), 1);
    EXPECT_EQ(uvoAverageImages(a.get(), grey.get(), a.get()), 1);
    EXPECT_EQ(uvoSubtractImage(a.get(), b32.get()), 1);  // depths must agree
    EXPECT_EQ(uvoAddImage(grey.get(), grey.get()), 1);
    // The refusal value cannot be mistaken for a step: byte differences run from -255 to 255, so
    // two of them are at most 510 apart.
    EXPECT_EQ(uvoMakeHalfDifferenceImage(a.get(), wide.get()), 512);
    EXPECT_EQ(uvoSumAbsDifference(a.get(), tall.get()), 0x7FFFFFFFu);
    EXPECT_EQ(uvoSumAbsDifference(grey.get(), grey.get()), 0x7FFFFFFFu);
}

TEST(FrameKernelsTest, AveragesRoundDown) {
    Image a(kUvoFormatRGBA, 2, 1, 32), b(kUvoFormatRGBA, 2, 1, 32), d(kUvoFormatRGBA, 2, 1, 32);
    // Several pairs have an odd sum, where the rounding shows: 255 and 0 give 127, 200 and 255
    // give 227. The SSE byte average rounds up and would give 128 and 228 if used alone.
    const uint8_t pa[8] = {255, 1, 0, 200, 7, 8, 9, 10}, pb[8] = {0, 2, 0, 255, 9, 8, 200, 11};
    memcpy(a->pixels, pa, 8);
    memcpy(b->pixels, pb, 8);
    ASSERT_EQ(uvoAverageImages(d.get(), a.get(), b.get()), 0);
    EXPECT_EQ(Bytes(d->pixels, d->pixels + 8), (Bytes{127, 1, 0, 227, 8, 8, 104, 10}));
    // In place into one of the inputs.
    ASSERT_EQ(uvoAverageImages(a.get(), a.get(), b.get()), 0);
    EXPECT_EQ(a.Bytes(), d.Bytes());

    // A 24-bit input: colour bytes only, the destination's fourth byte stays.
    Image c(kUvoFormatRGB, 2, 1, 24);
    const uint8_t pc[6] = {1, 2, 3, 4, 5, 6};
    memcpy(c->pixels, pc, 6);
    d.Fill(0x5A);
    // The third bytes of the two pixels average to (0 + 3) / 2 = 1 and (200 + 6) / 2 = 103. The
    // fourth byte of b is ignored because c has none to pair with it.
    ASSERT_EQ(uvoAverageImages(d.get(), b.get(), c.get()), 0);
    EXPECT_EQ(Bytes(d->pixels, d->pixels + 8), (Bytes{0, 2, 1, 0x5A, 6, 6, 103, 0x5A}));
}

TEST(FrameKernelsTest, AddingTheDifferenceRestoresTheFrame) {
    for (uint32_t bpp : {24u, 32u}) {
        // The reference is bottom-up and the frame top-down, so both kernels must walk the two
        // images in opposite directions.
        Image frame(kUvoFormatRGB, 7, 5, bpp), reference(kUvoFormatRGB, 7, 5, bpp, true);
        frame.Noise(bpp);
        reference.Noise(bpp + 1);
        const Bytes original = frame.Bytes();
        ASSERT_EQ(uvoSubtractImage(frame.get(), reference.get()), 0);
        // The subtraction wraps modulo 256, which is why adding the reference back loses nothing:
        // 10 - 20 is stored as 246, and 246 + 20 wraps to 10. The index picks the middle byte of
        // pixel (3, 2) in tightly packed rows, offset 52 at 24 bits and 69 at 32.
        EXPECT_EQ(frame.At(3, 2)[1],
                  static_cast<uint8_t>(original[2 * 7 * bpp / 8 + 3 * bpp / 8 + 1] -
                                       reference.At(3, 2)[1]));
        ASSERT_EQ(uvoAddImage(frame.get(), reference.get()), 0);
        EXPECT_EQ(frame.Bytes(), original);
    }
}

TEST(FrameKernelsTest, HalfDifferenceAndItsStep) {
    struct Case {
        uint8_t a, b, half;
    };
    // Halving truncates toward zero: 10 - 13 = -3 becomes -1, stored as 0xFF, where an arithmetic
    // shift would give -2. Likewise -255 becomes -127, stored as 0x81.
    const Case cases[] = {{0, 255, 0x81}, {255, 0, 127}, {10, 13, 0xFF}, {13, 10, 1}, {9, 9, 0}};
    for (const Case& c : cases) {
        Image a(kUvoFormatRGB, 1, 1, 24), b(kUvoFormatRGB, 1, 1, 24);
        a.Fill(c.a);
        b.Fill(c.b);
        const int32_t step = uvoMakeHalfDifferenceImage(a.get(), b.get());
        EXPECT_EQ(a->pixels[0], c.half) << int(c.a) << " " << int(c.b);
        EXPECT_EQ(step, std::abs(c.a - c.b));  // against d = 0 before the first pixel
    }

    Image a(kUvoFormatRGB, 4, 3, 32), b(kUvoFormatRGB, 4, 3, 32);
    a.Noise(5);
    memcpy(b->pixels, a->pixels, static_cast<size_t>(a->imageSize));
    Image same(kUvoFormatRGB, 4, 3, 32);
    // Equal pictures give differences of zero everywhere. The image named same is never written,
    // so the comparison relies on a new Image starting out as zeros.
    EXPECT_EQ(uvoMakeHalfDifferenceImage(a.get(), b.get()), 0);
    EXPECT_EQ(a.Bytes(), same.Bytes());

    // One blue difference of 100 in an otherwise equal picture.
    a.Fill(50);
    b.Fill(50);
    a.At(1, 2)[0] = 150;
    // The step is the largest change of the unhalved difference from one pixel to the next, here 0
    // to 100 and back, while the stored byte is halved to 50.
    EXPECT_EQ(uvoMakeHalfDifferenceImage(a.get(), b.get()), 100);
    EXPECT_EQ(a.At(1, 2)[0], 50);

    // The pixel before the first of a row is the last of the row above.
    // A ramp of 20 a pixel ends row 0 at 60 and row 1 stays at 60: starting
    // row 1 from zero would measure 60.
    a.Fill(60);
    b.Fill(0);
    for (int x = 0; x < 4; x++) a.At(x, 0)[1] = static_cast<uint8_t>(20 * x);
    // The ramp goes into all three colour bytes, since a byte left at 60 would add a first step of
    // 60 and hide the 20 being tested.
    for (int x = 0; x < 4; x++) a.At(x, 0)[0] = a.At(x, 0)[2] = a.At(x, 0)[1];
    EXPECT_EQ(uvoMakeHalfDifferenceImage(a.get(), b.get()), 20);

    // The fourth byte is halved always but measured only in alpha images.
    for (uint32_t format : {uint32_t{kUvoFormatRGB}, uint32_t{kUvoFormatRGBA}}) {
        Image p(format, 2, 1, 32), q(format, 2, 1, 32);
        p.Fill(0);
        q.Fill(0);
        p.At(1, 0)[3] = 200;
        // The first pixel's difference is 0 and the second's fourth byte differs by 200, so an
        // alpha image reports 200 and a plain one 0.
        EXPECT_EQ(uvoMakeHalfDifferenceImage(p.get(), q.get()), format == kUvoFormatRGBA ? 200 : 0);
        EXPECT_EQ(p.At(1, 0)[3], 100);
    }
}

TEST(FrameKernelsTest, SumOfAbsoluteDifferencesCountsAlphaOnlyWithSse) {
    // The sum is for one row; the check multiplies it by the three rows.
    struct Case {
        uint32_t variant, format;
        int32_t width;
        uint32_t sum;
    };
    // Each pixel differs by 1 in every colour byte and by 10 in the fourth.
    const Case cases[] = {
        {kPlain, kUvoFormatRGBA, 4, 4 * 3}, {kMmx, kUvoFormatRGBA, 4, 4 * 3},
        {kSse, kUvoFormatRGBA, 4, 4 * 13},  {kSse, kUvoFormatRGB, 4, 4 * 3},
        {kSse, kUvoFormatRGBA, 5, 5 * 3},   // 20 bytes a row: not a multiple of 8
        {kSse, kUvoFormatRGBA, 6, 6 * 13},  // one 16-byte step and 8 bytes
        {kSse, kUvoFormatRGB, 10, 10 * 3},
    };
    for (const Case& c : cases) {
        ProcessorType pin(c.variant);
        Image a(c.format, c.width, 3, 32), b(c.format, c.width, 3, 32, true);
        for (int y = 0; y < 3; y++)
            for (int x = 0; x < c.width; x++) {
                // The colour bytes differ in both directions, so a sum of signed differences would
                // come out wrong. With the fourth byte a pixel adds 1 + 1 + 1 + 10 = 13, without
                // it 3.
                const uint8_t pa[4] = {10, 20, 30, 40}, pb[4] = {11, 19, 31, 50};
                memcpy(a.At(x, y), pa, 4);
                memcpy(b.At(x, y), pb, 4);
            }
        EXPECT_EQ(uvoSumAbsDifference(a.get(), b.get()), c.sum * 3) << c.variant << " " << c.width;
    }
    // Mixed depths step each image by its own pixel size.
    ProcessorType pin(kSse);
    Image a(kUvoFormatRGB, 3, 2, 24), b(kUvoFormatRGBA, 3, 2, 32);
    a.Fill(5);
    b.Fill(9);
    // Six pixels with three colour bytes, each 4 apart, make 72; the fourth byte of the 32-bit
    // image has no partner and adds nothing.
    EXPECT_EQ(uvoSumAbsDifference(a.get(), b.get()), 3u * 2 * 3 * 4);
}

// One row of 32-bit pixels whose every byte is the given value.
Bytes SmoothedRow(const std::vector<uint8_t>& values, uint32_t variant) {
    ProcessorType pin(variant);
    const int32_t w = static_cast<int32_t>(values.size());
    // Two rows are the fewest that get smoothed, and both are edge rows, which are filtered only
    // across. The result therefore shows the horizontal filter alone.
    Image img(kUvoFormatRGBA, w, 2, 32);
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < w; x++) memset(img.At(x, y), values[x], 4);
    // A null source smooths the image in place, and a null mask treats the whole picture as one
    // region.
    uvoSmoothImageBlocks(img.get(), nullptr, nullptr, 16);
    Bytes out;
    for (int x = 0; x < w; x++) out.push_back(img.At(x, 0)[2]);
    return out;
}

TEST(FrameKernelsTest, SmoothingRoundsByVariant) {
    struct Case {
        std::vector<uint8_t> row;
        uint32_t variant;
        std::vector<uint8_t> smoothed;
    };
    // Each inner pixel becomes half itself plus a quarter of each neighbour, and the end pixels
    // stay. Around 255 the exact values are 127.5 and 63.75, which give 127 and 63 rounded down or
    // 128 and 64 rounded up.
    const Case cases[] = {
        {{0, 255, 0, 0}, kPlain, {0, 127, 63, 0}},
        {{0, 255, 0, 0}, kMmx, {0, 127, 63, 0}},
        {{0, 255, 0, 0}, kSse, {0, 128, 64, 0}},
        {{10, 20, 30, 40}, kSse, {10, 20, 30, 40}},  // linear values stay
        {{10, 20, 30, 40}, kPlain, {10, 20, 30, 40}},
        {{0, 255, 0, 0, 0}, kSse, {0, 127, 63, 0, 0}},  // odd widths always round down
    };
    for (const Case& c : cases) EXPECT_EQ(SmoothedRow(c.row, c.variant), c.smoothed) << c.variant;

    // Down the picture: the middle row between two others.
    ProcessorType pin(kSse);
    Image img(kUvoFormatRGBA, 2, 3, 32);
    img.Fill(0);
    memset(img->Row(1), 255, 8);
    uvoSmoothImageBlocks(img.get(), nullptr, nullptr, 16);
    // With only two pixels across, both are ends and stay 255, so the vertical pass alone makes
    // 127.5, rounded up to 128 for SSE and an even width.
    EXPECT_EQ(img.At(0, 1)[0], 128);
    EXPECT_EQ(img.At(1, 0)[0], 0);  // first and last rows only across
}

TEST(FrameKernelsTest, SmoothingNarrowPicturesOnlyCopies) {
    // One pixel across, one row, and a depth other than 32 bits: each stops the filter, yet the
    // destination must still receive the source.
    for (auto [w, h, bpp] : {std::tuple{1, 5, 32u}, std::tuple{6, 1, 32u}, std::tuple{4, 4, 24u}}) {
        Image src(kUvoFormatRGB, w, h, bpp), dst(kUvoFormatRGB, w, h, bpp);
        src.Noise(7);
        uvoSmoothImageBlocks(dst.get(), src.get(), nullptr, 16);
        EXPECT_EQ(dst.Bytes(), src.Bytes());
    }
}

// The filter of one region, from the portable forms alone.
void ReferenceRegion(Image& img, uint32_t left, uint32_t top, uint32_t w, uint32_t h,
                     frame_kernels::Rounding r) {
    // All rows are filtered across into a side buffer first, so the vertical pass reads neighbours
    // that it has not already changed.
    std::vector<Bytes> across(h, Bytes(4 * w));
    for (uint32_t y = 0; y < h; y++)
        frame_kernels::SmoothRowPortable(across[y].data(), img.At(left, top + y), w, r);
    for (uint32_t y = 0; y < h; y++) {
        uint8_t* out = img.At(left, top + y);
        if (y == 0 || y == h - 1)
            memcpy(out, across[y].data(), 4 * w);
        else
            frame_kernels::SmoothColumnPortable(out, across[y - 1].data(), across[y].data(),
                                                across[y + 1].data(), 4 * w, r);
    }
}

TEST(FrameKernelsTest, MaskedSmoothingWorksOnRunsOfClearBlocks) {
    using frame_kernels::Rounding;
    struct Case {
        uint32_t variant;
        int32_t width, height;
    };
    const Case cases[] = {{kSse, 40, 35}, {kPlain, 40, 35}, {kMmx, 33, 17}, {kSse, 33, 33}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.variant << " " << c.width << "x" << c.height);
        ProcessorType pin(c.variant);
        // Rounding follows the width of the whole picture, not of the region: SSE rounds up at 40
        // pixels and down at 33.
        const Rounding r = c.variant == kSse && c.width % 2 == 0 ? Rounding::kUp : Rounding::kDown;
        // Partial blocks at the right and bottom count as blocks: 40 by 35 pixels make 3 by 3, and
        // 33 by 17 make 3 by 2.
        const uint32_t across = (c.width + 15) / 16, down = (c.height + 15) / 16;

        Image img(kUvoFormatRGBA, c.width, c.height, 32, true),
            expected(kUvoFormatRGBA, c.width, c.height, 32);
        img.Noise(11);
        const Bytes original = img.Bytes();

        // Every block set: nothing changes.
        std::vector<uint8_t> mask(across * down, 1);
        uvoSmoothImageBlocks(img.get(), nullptr, mask.data(), 8);
        EXPECT_EQ(img.Bytes(), original);

        // Blocks clear in a pattern; each clear run of a block row is a region.
        for (uint32_t i = 0; i < mask.size(); i++) mask[i] = (i % 3 == 1);
        // The expected image starts as a copy, so set blocks and regions too small to filter keep
        // their pixels. All cases are three blocks across, so the pattern sets the middle block of
        // each row and leaves two separate runs.
        uvoCopyImage(expected.get(), img.get());
        for (uint32_t by = 0; by < down; by++)
            for (uint32_t bx = 0; bx < across;) {
                if (mask[by * across + bx]) {
                    bx++;
                    continue;
                }
                uint32_t end = bx;
                while (end < across && !mask[by * across + end]) end++;
                const uint32_t left = 16 * bx, top = 16 * by;
                // The last run is cut at the picture's edge: 8 pixels remain at width 40, but only
                // 1 at width 33.
                const uint32_t w = std::min<uint32_t>(16 * (end - bx), c.width - left);
                const uint32_t h = std::min<uint32_t>(16, c.height - top);
                // A region one pixel wide or high is left alone, as with the last column at width
                // 33 and the last block row at height 17.
                if (w >= 2 && h >= 2) ReferenceRegion(expected, left, top, w, h, r);
                bx = end;
            }
        uvoSmoothImageBlocks(img.get(), nullptr, mask.data(), 16);
        EXPECT_EQ(img.Bytes(), expected.Bytes());

        // Without a mask, from a separate source: one region, the source unchanged.
        Image src(kUvoFormatRGBA, c.width, c.height, 32);
        src.Noise(12);
        const Bytes before = src.Bytes();
        uvoCopyImage(expected.get(), src.get());
        // The region spans the whole picture, so unlike in the masked pass no block border acts as
        // an edge.
        ReferenceRegion(expected, 0, 0, c.width, c.height, r);
        uvoSmoothImageBlocks(img.get(), src.get(), nullptr, 16);
        EXPECT_EQ(img.Bytes(), expected.Bytes());
        EXPECT_EQ(src.Bytes(), before);
    }
}

TEST(FrameKernelsTest, VectorSmoothingMatchesThePortableForm) {
    using frame_kernels::Rounding;
    std::mt19937 rng(3);
    for (Rounding r : {Rounding::kDown, Rounding::kUp}) {
        // The widths cover rows with no inner pixel, rows shorter than one vector step, and longer
        // ones with and without a remainder.
        for (uint32_t width : {1u, 2u, 3u, 4u, 5u, 6u, 8u, 9u, 16u, 17u, 31u, 64u}) {
            Bytes up(4 * width), mid(4 * width), down(4 * width);
            for (Bytes* b : {&up, &mid, &down})
                for (uint8_t& v : *b) v = static_cast<uint8_t>(rng());
            Bytes want(4 * width), got(4 * width, 0xCC);
            frame_kernels::SmoothRowPortable(want.data(), mid.data(), width, r);
            // A false return means the vector form is not available here, and then there is
            // nothing to compare.
            if (!frame_kernels::SmoothRowVector(got.data(), mid.data(), width, r)) GTEST_SKIP();
            EXPECT_EQ(got, want) << width;
            // The column filter works byte by byte and takes its length in bytes, 4 * width,
            // whereas the row filter takes pixels.
            frame_kernels::SmoothColumnPortable(want.data(), up.data(), mid.data(), down.data(),
                                                4 * width, r);
            frame_kernels::SmoothColumnVector(got.data(), up.data(), mid.data(), down.data(),
                                              4 * width, r);
            EXPECT_EQ(got, want) << width;
        }
    }
}

}  // namespace

namespace {

TEST(FrameKernelsTest, VectorAveragesSumsAndCopiesGiveThePortableBytes) {
    // Widths with and without a tail past the sixteen-byte steps; top-down
    // and bottom-up views; every pair of depths the averages take.
    struct Case {
        // Bits per pixel of the destination and the two inputs.
        uint32_t destination, a, b;
    };
    const Case cases[] = {{24, 24, 24}, {32, 32, 32}, {32, 24, 32}, {24, 32, 24}};
    for (int32_t width : {1, 5, 16, 37})
        for (const Case& c : cases)
            for (bool bottomUp : {false, true}) {
                SCOPED_TRACE(testing::Message()
                             << width << " " << c.destination << c.a << c.b << " " << bottomUp);
                // One list for each operation, in the order average, subtract, add, copy; each
                // list gains one entry per variant.
                std::vector<Bytes> results[4];
                for (uint32_t variant : kVariants) {
                    ProcessorType type(variant);
                    Image a(kUvoFormatRGBA, width, 3, c.a),
                        b(kUvoFormatRGBA, width, 3, c.b, bottomUp);
                    Image d(kUvoFormatRGBA, width, 3, c.destination);
                    // The seeds depend on width and depth but not on the variant, so every variant
                    // starts from the same bytes.
                    a.Noise(width + c.a);
                    b.Noise(width + c.b + 7);
                    // A known filling makes the fourth bytes comparable when a 24-bit input leaves
                    // them untouched in the destination.
                    d.Fill(0x5A);
                    ASSERT_EQ(uvoAverageImages(d.get(), a.get(), b.get()), 0);
                    results[0].push_back(d.Bytes());
                    // Averaged in place into an input.
                    if (c.a == c.destination) {
                        ASSERT_EQ(uvoAverageImages(a.get(), a.get(), b.get()), 0);
                        EXPECT_EQ(a.Bytes(), d.Bytes());
                    }
                    // Subtracting and adding need equal depths, so mixed cases stop after the
                    // average and leave the other three lists empty.
                    if (c.a != c.b) continue;
                    Image s(kUvoFormatRGBA, width, 3, c.a, bottomUp);
                    s.Noise(width + 3);
                    // By now a holds the average from the in-place call, so the subtraction and
                    // the addition after it build on earlier results, and a difference between
                    // variants carries forward.
                    ASSERT_EQ(uvoSubtractImage(a.get(), s.get()), 0);
                    results[1].push_back(a.Bytes());
                    ASSERT_EQ(uvoAddImage(a.get(), b.get()), 0);
                    results[2].push_back(a.Bytes());
                    ASSERT_EQ(uvoCopyImage(d.get(), b.get()), 0);
                    results[3].push_back(d.Bytes());
                }
                // Entry 0 is the plain variant. For an empty list the inner loop does not run, so
                // r[0] is not read.
                for (const std::vector<Bytes>& r : results)
                    for (size_t k = 1; k < r.size(); k++) EXPECT_EQ(r[0], r[k]) << k;
            }
}

}  // namespace
