/*
 * Prepares rectangles, ellipses, lines and polygons through a draw context's operation table and
 * checks what comes out. The work has two steps: a shape call leaves its clipped rows in the
 * context's spans, and FillShape or FrameShape then paints those rows on the destination. Context
 * exposes the rows between the two steps, so that rows and pixels can be checked against each
 * other. The later tests vary the processor types and the SIMD cap, and hold the fast span code to
 * fixed results or to its portable form.
 */
#include "graphics/UvoShapes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "base/ZykLibrary.h"
#include "graphics/tests/PixelTestSupport.h"

namespace {

using pixeltest::Cap;
using pixeltest::Image;
using pixeltest::Setting;

// Everything, no SSE, neither SSE nor MMX.
const uint32_t kSettings[] = {0, kZykProcessorSSE, kZykProcessorSSE | kZykProcessorMMX};

// Owns one draw context for the length of a scope. Without a destination the context stays bare,
// which the empty-shape test uses on purpose.
struct Context {
    UvoDrawContext* c = uvoCreateDrawContext();
    explicit Context(UvoImageBuffer* destination = nullptr, const UvoRect* clip = nullptr) {
        // A null clip leaves the whole image open: on a 20-pixel-wide image the wide polygon in
        // ShapeRows has to end at columns 0 and 19.
        if (destination) c->ops.SetDestination(c, destination, clip, nullptr);
    }
    ~Context() { c->ops.Release(c); }
    UvoDrawOperations& ops() { return c->ops; }
    // The prepared rows as (y, left, right).
    std::vector<std::array<int32_t, 3>> Rows() const {
        std::vector<std::array<int32_t, 3>> out;
        // INT32_MIN in first marks spans that hold no rows. It has to be tested before the loop,
        // which would otherwise start counting from that value.
        if (c->spans->first == INT32_MIN) return out;
        for (int32_t y = c->spans->first; y <= c->spans->last; y++) {
            // The row array starts at the shape's first row, not at image row 0. With first = 5,
            // row 7 is rows[2].
            const UvoSpanRow& r = c->spans->rows[y - c->spans->first];
            out.push_back({y, r.leftX, r.rightX});
        }
        return out;
    }
};

// The destination drawn as rows of '#' (pixel differs from the background)
// and '.'.
std::string Picture(const UvoImageBuffer* image, uint32_t background) {
    std::string s;
    // Any value other than the background counts as drawn, so a picture proves the outline but not
    // the colour.
    for (int32_t y = 0; y < image->height; y++) {
        for (int32_t x = 0; x < image->width; x++)
            s += uvoGetPixel(image, x, y) == background ? '.' : '#';
        s += '\n';
    }
    return s;
}

// Cuts one pattern down to the pixel size: 0x0B0C0D at 24 bits, 0x0C0D at 16, 0x0D at 8. 32 bits
// is handled apart because shifting a 32-bit value by 32 is undefined. At 1 bit the pattern would
// give 1, the same as the all-ones fill, so 0 is used and covered pixels stay distinguishable.
uint32_t Background(uint32_t bpp) {
    return bpp == 1 ? 0 : bpp == 4 ? 5 : 0x0A0B0C0D & ((bpp == 32) ? ~0u : (1u << bpp) - 1);
}

// Sets the image one pixel at a time, so it depends on none of the span code under test.
// FrameShapeDrawsTheOutline also uses it to wipe one outline before the next.
void FillWith(UvoImageBuffer* image, uint32_t value) {
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++) uvoSetPixel(image, x, y, value);
}

// Takes the prepared rows as the truth about coverage and demands that the pixels agree with them
// at each depth. The rows themselves are held to the clip, whose edges are inclusive.
TEST(UvoShapesTest, ShapesAreOffsetClippedAndFilledAtEveryDepth) {
    const UvoPoint origin{3, 2};
    const UvoRect clip{4, 4, 12, 9};
    // Overhangs the clip on every side even after a shift by the origin, so the clip alone decides
    // which pixels this shape covers.
    const UvoRect rect{-5, -5, 30, 30};
    const UvoPoint centre{5, 4}, radii{4, 3};
    const UvoPoint polygon[3] = {{0, 0}, {12, 4}, {2, 9}};
    const uint32_t colour = 0xFFFFFFFF;
    for (uint32_t bpp : {32u, 24u, 16u, 8u, 4u, 1u}) {
        for (int shape = 0; shape < 4; shape++) {
            SCOPED_TRACE(testing::Message() << bpp << " bits, shape " << shape);
            Image d(kUvoFormatRGB, 17, 13, bpp);
            const uint32_t bg = Background(bpp);
            FillWith(d.p, bg);
            Context ctx(d.p, &clip);
            ctx.ops().SetOrigin(ctx.c, &origin);
            switch (shape) {
                case 0:
                    ctx.ops().FillRectangle(ctx.c, &rect, colour, 0, 0);
                    break;
                case 1:
                    ctx.ops().FillEllipse(ctx.c, &centre, &radii, colour, 0, 0);
                    break;
                case 2:
                    ctx.ops().DrawLine(ctx.c, -4, -2, 20, 12, colour, 0, 0);
                    break;
                default:
                    ctx.ops().FillPolygon(ctx.c, polygon, 3, colour, 0, 0);
                    break;
            }
            const auto rows = ctx.Rows();
            // With no rows, nothing would count as covered and an untouched image would pass the
            // pixel loop below.
            ASSERT_FALSE(rows.empty());
            EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
            // The fill is the low bits of the colour, 0xFFFF at 16 bits for example. The 32-bit
            // case again avoids a shift by the full width.
            const uint32_t fill = bpp == 32 ? colour : colour & ((1u << bpp) - 1);
            for (int32_t y = 0; y < 13; y++)
                for (int32_t x = 0; x < 17; x++) {
                    bool covered = false;
                    // Both ends of a row belong to it, hence x <= r[2].
                    for (const auto& r : rows) covered |= r[0] == y && x >= r[1] && x <= r[2];
                    if (covered) {
                        EXPECT_GE(x, clip.x0);
                        EXPECT_LE(x, clip.x1);
                        EXPECT_GE(y, clip.y0);
                        EXPECT_LE(y, clip.y1);
                    }
                    // A 4-bit destination is not filled.
                    const uint32_t expected = covered && bpp != 4 ? fill : bg;
                    // Looks at the whole image, not just the clip, so a stray write outside the
                    // shape fails as well.
                    ASSERT_EQ(uvoGetPixel(d.p, x, y), expected) << x << "," << y;
                }
        }
    }
}

// Pins the exact rows of simple shapes. One context serves them all, so each call must also
// replace the rows that the previous one left.
TEST(UvoShapesTest, ShapeRows) {
    Image d(kUvoFormatRGB, 20, 20, 32);
    Context ctx(d.p);
    // The corners come in reverse order and must be sorted. Both edges are inclusive, so 5 to 10
    // makes six rows of columns 5 to 10.
    const UvoRect swapped{10, 10, 5, 5};
    ctx.ops().FillRectangle(ctx.c, &swapped, 1, 0, 0);
    auto rows = ctx.Rows();
    ASSERT_EQ(rows.size(), 6u);
    EXPECT_EQ(rows.front(), (std::array<int32_t, 3>{5, 5, 10}));
    EXPECT_EQ(rows.back(), (std::array<int32_t, 3>{10, 5, 10}));

    // A horizontal line is one row holding the whole run, and drawing it from right to left must
    // give the same left and right ends.
    ctx.ops().DrawLine(ctx.c, 0, 3, 9, 3, 1, 0, 0);
    EXPECT_EQ(ctx.Rows(), (std::vector<std::array<int32_t, 3>>{{3, 0, 9}}));
    ctx.ops().DrawLine(ctx.c, 9, 3, 0, 3, 1, 0, 0);
    EXPECT_EQ(ctx.Rows(), (std::vector<std::array<int32_t, 3>>{{3, 0, 9}}));
    // Drawn upwards from row 4 to row 0, yet the rows are still listed from the top down.
    ctx.ops().DrawLine(ctx.c, 2, 4, 2, 0, 1, 0, 0);
    EXPECT_EQ(ctx.Rows(), (std::vector<std::array<int32_t, 3>>{
                              {0, 2, 2}, {1, 2, 2}, {2, 2, 2}, {3, 2, 2}, {4, 2, 2}}));

    // The zero vertical radius must give no rows, whereas radius 3 gives 2 * 3 + 1 = 7 rows, 7 to
    // 13 around centre row 10.
    const UvoPoint centre{10, 10}, flat{5, 0}, round{3, 3};
    ctx.ops().FillEllipse(ctx.c, &centre, &flat, 1, 0, 0);
    EXPECT_TRUE(ctx.Rows().empty());
    ctx.ops().FillEllipse(ctx.c, &centre, &round, 1, 0, 0);
    EXPECT_EQ(ctx.Rows(), (std::vector<std::array<int32_t, 3>>{{7, 8, 12},
                                                               {8, 7, 13},
                                                               {9, 7, 13},
                                                               {10, 7, 13},
                                                               {11, 7, 13},
                                                               {12, 7, 13},
                                                               {13, 8, 12}}));
    // A null centre must empty the spans. The round ellipse has just left seven rows there, so
    // stale ones would show.
    ctx.ops().FillEllipse(ctx.c, nullptr, &round, 1, 0, 0);
    EXPECT_TRUE(ctx.Rows().empty());

    // Polygon ends are whole pixels within the clip columns.
    const UvoPoint wide[4] = {{-10, 2}, {30, 2}, {30, 6}, {-10, 6}};
    ctx.ops().FillPolygon(ctx.c, wide, 4, 1, 0, 0);
    rows = ctx.Rows();
    ASSERT_FALSE(rows.empty());
    // The corners at columns -10 and 30 are cut to the first and last column of the 20-pixel
    // image.
    for (const auto& r : rows) {
        EXPECT_EQ(r[1], 0);
        EXPECT_EQ(r[2], 19);
    }
    // The spans also carry fractional ends, which Rows leaves out, so they are read directly here.
    for (int32_t y = ctx.c->spans->first; y <= ctx.c->spans->last; y++) {
        EXPECT_EQ(ctx.c->spans->rows[y - ctx.c->spans->first].leftFraction, 0);
        EXPECT_EQ(ctx.c->spans->rows[y - ctx.c->spans->first].rightFraction, 0);
    }
    // A polygon of no points is accepted as an empty shape, and filling it still reports 0.
    ctx.ops().FillPolygon(ctx.c, wide, 0, 1, 0, 0);
    EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
}

// The four lines cover a steep and a shallow slope, one running to the left and one running
// upwards. Each must take one unbroken run per row, with neighbouring runs joined but not
// overlapping.
TEST(UvoShapesTest, DiagonalLinesHaveOneGapFreeSpanPerRow) {
    struct Case {
        int32_t x0, y0, x1, y1;
    };
    for (const Case& k :
         {Case{0, 0, 3, 9}, Case{0, 0, 9, 3}, Case{17, 1, 2, 5}, Case{3, 18, 1, 0}}) {
        Image d(kUvoFormatRGB, 20, 20, 32);
        Context ctx(d.p);
        ctx.ops().DrawLine(ctx.c, k.x0, k.y0, k.x1, k.y1, 0xFFFFFFFF, 0, 0);
        const auto rows = ctx.Rows();
        // A line touches |dy| + 1 rows: the one from (0, 0) to (9, 3) has 4.
        ASSERT_EQ(static_cast<int32_t>(rows.size()), std::abs(k.y1 - k.y0) + 1);
        // Rows run from the top down whichever way the line was drawn, so the first row belongs to
        // the end point with the smaller y. That point may be either end of its run, depending on
        // the slope.
        const bool down = k.y0 <= k.y1;
        EXPECT_TRUE(rows.front()[1] == (down ? k.x0 : k.x1) ||
                    rows.front()[2] == (down ? k.x0 : k.x1));
        EXPECT_TRUE(rows.back()[1] == (down ? k.x1 : k.x0) ||
                    rows.back()[2] == (down ? k.x1 : k.x0));
        for (size_t i = 1; i < rows.size(); i++) {
            // Touching the previous row diagonally or directly, never overlapping.
            const bool right = rows[i][1] == rows[i - 1][2] + 1 ||
                               (rows[i][1] == rows[i][2] && rows[i][1] == rows[i - 1][2]);
            const bool left = rows[i][2] == rows[i - 1][1] - 1 ||
                              (rows[i][1] == rows[i][2] && rows[i][1] == rows[i - 1][1]);
            EXPECT_TRUE(right || left) << i;
        }
        ctx.ops().FillShape(ctx.c);
        int32_t total = 0;
        for (int32_t y = 0; y < 20; y++) {
            // Counts the changes from unset to set along the row, so a gap inside a run would give
            // 2.
            int32_t runs = 0;
            bool in = false;
            for (int32_t x = 0; x < 20; x++) {
                const bool set = uvoGetPixel(d.p, x, y) != 0;
                runs += set && !in;
                in = set;
                total += set;
            }
            EXPECT_LE(runs, 1);
        }
        // A line has one pixel for each step along its longer axis, plus one: from (17, 1) to (2,
        // 5) that is 15 + 1 = 16 pixels over five rows. Overlapping runs would raise the total.
        EXPECT_EQ(total, std::max(std::abs(k.x1 - k.x0), std::abs(k.y1 - k.y0)) + 1);
    }
}

// FrameShape works from the same prepared rows as FillShape but leaves the interior at the
// background value.
TEST(UvoShapesTest, FrameShapeDrawsTheOutline) {
    Image d(kUvoFormatRGB, 12, 9, 8);
    Context ctx(d.p);
    const UvoRect rect{1, 1, 7, 5};
    ctx.ops().FillRectangle(ctx.c, &rect, 1, 0, 0);
    EXPECT_EQ(ctx.ops().FrameShape(ctx.c), 0);
    EXPECT_EQ(Picture(d.p, 0),
              "............\n"
              ".#######....\n"
              ".#.....#....\n"
              ".#.....#....\n"
              ".#.....#....\n"
              ".#######....\n"
              "............\n"
              "............\n"
              "............\n");

    // The previous outline has to go first, since Picture would show its leftovers as part of the
    // next shape.
    FillWith(d.p, 0);
    // Reaches from row 0 to row 8, the full height of the image, so the outline has to close on
    // the first and last rows.
    const UvoPoint centre{5, 4}, radii{4, 4};
    ctx.ops().FillEllipse(ctx.c, &centre, &radii, 1, 0, 0);
    ctx.ops().FrameShape(ctx.c);
    EXPECT_EQ(Picture(d.p, 0),
              "...#####....\n"
              "..#.....#...\n"
              ".#.......#..\n"
              ".#.......#..\n"
              ".#.......#..\n"
              ".#.......#..\n"
              ".#.......#..\n"
              "..#.....#...\n"
              "...#####....\n");

    FillWith(d.p, 0);
    // Row y spans columns 0 to y, so the frame sets just those two columns, while the bottom row
    // is drawn in full from 0 to 8.
    const UvoPoint triangle[3] = {{0, 0}, {8, 8}, {0, 8}};
    ctx.ops().FillPolygon(ctx.c, triangle, 3, 1, 0, 0);
    ctx.ops().FrameShape(ctx.c);
    // The top vertex lies on the clip's top row, which is produced too.
    EXPECT_EQ(Picture(d.p, 0),
              "#...........\n"
              "##..........\n"
              "#.#.........\n"
              "#..#........\n"
              "#...#.......\n"
              "#....#......\n"
              "#.....#.....\n"
              "#......#....\n"
              "#########...\n");
}

// Separates two outcomes: 1 while no shape has been prepared, and 0 once a shape call was made,
// even if it left nothing to paint.
TEST(UvoShapesTest, FillShapeBeforeAndAfterEmptyShapes) {
    Image d(kUvoFormatRGB, 8, 8, 32);
    Context ctx(d.p);
    EXPECT_EQ(ctx.ops().FillShape(ctx.c), 1);
    EXPECT_EQ(ctx.ops().FrameShape(ctx.c), 1);
    const UvoRect outside{10, 10, 12, 12};
    ctx.ops().FillRectangle(ctx.c, &outside, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
    EXPECT_EQ(ctx.ops().FrameShape(ctx.c), 0);
    // A null rectangle is treated like one outside the image: no pixels change and FillShape
    // reports 0.
    ctx.ops().FillRectangle(ctx.c, nullptr, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
    // The line lies wholly above the image, in rows -5 to -1.
    ctx.ops().DrawLine(ctx.c, 0, -5, 5, -1, 0xFFFFFFFF, 0, 0);
    EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 8; x++) ASSERT_EQ(uvoGetPixel(d.p, x, y), 0u);
    // A new destination forgets the shape made for the old one.
    const UvoRect all{0, 0, 7, 7};
    // Prepares a real, visible shape first, since forgetting an empty one would prove nothing.
    ctx.ops().FillRectangle(ctx.c, &all, 0xFFFFFFFF, 0, 0);
    Image shallow(kUvoFormatRGB, 2, 2, 8);
    // Rows kept from the 8 x 8 image would reach past this 2 x 2 one, and at another pixel size.
    // The fills after the change report 0 with nothing painted, not the 1 of a context that has
    // had no shape yet.
    ctx.ops().SetDestination(ctx.c, shallow.p, nullptr, nullptr);
    EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
    EXPECT_EQ(ctx.ops().FrameShape(ctx.c), 0);
    EXPECT_EQ(uvoGetPixel(shallow.p, 1, 1), 0u);
    // A context without a destination prepares nothing.
    Context bare;
    bare.ops().FillRectangle(bare.c, &outside, 1, 0, 0);
    EXPECT_EQ(bare.ops().FillShape(bare.c), 0);
}

// Runs each case under each processor setting and two SIMD caps. The cap must not alter a result,
// while the setting picks one of two expected values.
TEST(UvoShapesTest, BlendAndToneFills) {
    struct Case {
        const char* what;
        uint32_t format, bpp, colour;
        // Fades the colour further: 0 leaves it at full strength, 128 halves it, and 300 leaves
        // the destination as it was.
        int32_t transparency;
        uint32_t flags, before;
        uint32_t plain, packed;  // the result without and with MMX or SSE
    };
    // A blend adds the colour to the destination scaled by what its alpha leaves: 0x40 + 0x7F =
    // 0xBF over white with alpha 0x80. Faded by 128, the colour halves to 0x20 and alpha to 0x40,
    // giving 0x20 + 0xBF = 0xDF. A tone channel of 0xFF inverts, so 0x10 becomes 0xEF, and a
    // channel of 0 gives 0x7F. Only the first case differs between the two forms, in the top byte
    // of an image without alpha.
    const Case cases[] = {
        {"blend, no alpha", kUvoFormatRGB, 32, 0x80404040, 0, kUvoFillBlend, 0xFFFFFFFF, 0xFFBFBFBF,
         0x7FBFBFBF},
        {"blend, alpha", kUvoFormatRGBA, 32, 0x80404040, 0, kUvoFillBlend, 0xFFFFFFFF, 0xFFBFBFBF,
         0xFFBFBFBF},
        {"blend onto clear", kUvoFormatRGBA, 32, 0x80404040, 0, kUvoFillBlend, 0x00000000,
         0x80404040, 0x80404040},
        {"blend faded", kUvoFormatRGBA, 32, 0x80404040, 128, kUvoFillBlend, 0xFFFFFFFF, 0xFFDFDFDF,
         0xFFDFDFDF},
        {"blend invisible", kUvoFormatRGBA, 32, 0x80404040, 300, kUvoFillBlend, 0x12345678,
         0x12345678, 0x12345678},
        {"blend, 24 bits", kUvoFormatRGB, 24, 0x80404040, 0, kUvoFillBlend, 0xFFFFFF, 0xBFBFBF,
         0xBFBFBF},
        {"blend on 16 bits is solid", kUvoFormatRGB, 16, 0x80404040, 0, kUvoFillBlend, 0x7FFF,
         0x4040, 0x4040},
        {"tone negative", kUvoFormatRGB, 32, 0xFFFFFF, 0, kUvoFillTone, 0x80102030, 0x80EFDFCF,
         0x80EFDFCF},
        {"tone grey", kUvoFormatRGB, 24, 0x000000, 0, kUvoFillTone, 0x102030, 0x7F7F7F, 0x7F7F7F},
        {"tone per channel", kUvoFormatRGBA, 32, 0xFF0000, 0, kUvoFillTone, 0xFF102030, 0xFFEF7F7F,
         0xFFEF7F7F},
        {"tone on 16 bits", kUvoFormatRGB, 16, 0xFFFFFF, 0, kUvoFillTone, 0x1234, 0x1234, 0x1234},
    };
    for (const Case& k : cases) {
        for (uint32_t setting : kSettings) {
            for (uint32_t cap : {kUvoSimdNone, kUvoSimdAvx2}) {
                SCOPED_TRACE(testing::Message()
                             << k.what << ", setting " << setting << ", cap " << cap);
                // Setting and cap are put in force before the context exists, so its creation,
                // preparation and fill all run under them.
                Setting s(setting);
                Cap c(cap);
                Image d(k.format, 7, 3, k.bpp);
                FillWith(d.p, k.before);
                Context ctx(d.p);
                // Covers rows 0 and 1 of three, which leaves row 2 to show any write below the
                // shape.
                const UvoRect r{0, 0, 6, 1};
                ctx.ops().FillRectangle(ctx.c, &r, k.colour, k.transparency, k.flags);
                EXPECT_EQ(ctx.ops().FillShape(ctx.c), 0);
                // A setting lists the processor types that are switched off. The plain result is
                // therefore due only when both are off; with SSE alone off, the packed result
                // still holds.
                const uint32_t expected =
                    setting == (kZykProcessorSSE | kZykProcessorMMX) ? k.plain : k.packed;
                for (int32_t x = 0; x < 7; x++) {
                    EXPECT_EQ(uvoGetPixel(d.p, x, 0), expected) << x;
                    EXPECT_EQ(uvoGetPixel(d.p, x, 2), k.before) << x;
                }
            }
        }
    }
}

// Solid 32-bit fills of whole rows, on a destination whose rows follow each
// other and on one with padding, each way the span kernel can be chosen:
// exactly the rectangle's pixels change, the padding and the rows around it
// keep theirs, and a second destination the context moves to (larger than
// the first) is filled over its whole height.
TEST(UvoShapesTest, WholeRowFillsChangeOnlyTheRectangle) {
    for (uint32_t cap : {kUvoSimdNone, kUvoSimdSse2, kUvoSimdAvx2}) {
        Cap level(cap);
        for (int32_t width : {16, 13, 40}) {
            SCOPED_TRACE(testing::Message() << "cap " << cap << " width " << width);
            Image small(kUvoFormatRGBA, width, 3, 32), d(kUvoFormatRGBA, width, 9, 32);
            Context ctx(small.p);
            // Overhangs both images, so the destination's own size decides how many rows are
            // filled: three on small, nine on d.
            const UvoRect all{-5, -5, width + 5, 20};
            ASSERT_EQ(ctx.ops().FillRectangle(ctx.c, &all, 0x11223344, 0, 0), 0);
            // Gives the context a past on the three-row image, so that the move to the nine-row
            // one tests whether anything sized for the old height survives.
            ctx.ops().FillShape(ctx.c);
            ASSERT_EQ(ctx.ops().SetDestination(ctx.c, d.p, nullptr, nullptr), 0);
            const size_t words = static_cast<size_t>(d->stride) / 4 * static_cast<size_t>(d->height + 1);
            uint32_t* pixels = reinterpret_cast<uint32_t*>(d->pixels);
            // Each word gets its own value, so a changed word is noticed in the padding as well as
            // among the pixels.
            for (size_t i = 0; i < words; i++) pixels[i] = 0x0A0B0C0D ^ static_cast<uint32_t>(i);
            std::vector<uint32_t> expected(pixels, pixels + words);
            const UvoRect rows{0, 2, width - 1, 6};
            ASSERT_EQ(ctx.ops().FillRectangle(ctx.c, &rows, 0xFF204060, 0, 0), 0);
            ctx.ops().FillShape(ctx.c);
            const size_t stride = static_cast<size_t>(d->stride) / 4;
            // Only these words may change: five rows of width pixels, 65 at width 13. Rows are a
            // stride apart, not a width, so padding keeps its pattern in the expected copy.
            for (int32_t y = 2; y <= 6; y++)
                for (int32_t x = 0; x < width; x++) expected[y * stride + static_cast<size_t>(x)] = 0xFF204060;
            ASSERT_EQ(std::vector<uint32_t>(pixels, pixels + words), expected);
            // Uses the rectangle that gave three rows on the first image. It must now reach all
            // nine.
            ASSERT_EQ(ctx.ops().FillRectangle(ctx.c, &all, 0x01020304, 0, 0), 0);
            ctx.ops().FillShape(ctx.c);
            for (int32_t y = 0; y < 9; y++)
                for (int32_t x = 0; x < width; x++) ASSERT_EQ(uvoGetPixel(d.p, x, y), 0x01020304u) << x << " " << y;
        }
    }
}

// Runs the portable and the SIMD span functions on equal random data and demands bit-identical
// results, not merely close ones.
TEST(UvoShapesTest, SpanFastPathsMatchTheirPortableForms) {
    for (uint32_t cap : {kUvoSimdSse2, kUvoSimdAvx2}) {
        Cap level(cap);
        // The fixed seed repeats the same data on each run and for each cap, so a failure can be
        // reproduced.
        std::mt19937 rng(7);
        // Includes the empty span and lengths just below, at and above 4 and 8 pixels, which fill
        // 16 and 32 bytes.
        for (int32_t count : {0, 1, 3, 4, 5, 7, 8, 17, 40, 64, 133}) {
            for (int32_t offset = 0; offset < 8; offset++) {  // every start within 32 bytes
                // Eight spare words leave room for the largest offset, 7. With count 5 and offset
                // 2 there are 13 words, two before the span and six after it.
                std::vector<uint32_t> a(count + 8), b;
                for (uint32_t& v : a) v = rng();
                const uint32_t colour = rng();
                for (int32_t mode = 0; mode < 3; mode++) {
                    // Both copies restart from the same data for each mode, so one mode's output
                    // does not become the next one's input.
                    b = a;
                    std::vector<uint32_t> c = a;
                    uvos::BlendSpan32(b.data() + offset, colour, mode, count);
                    uvos::BlendSpan32Simd(c.data() + offset, colour, mode, count);
                    // Compares the whole vectors, so a write just outside the span fails too.
                    ASSERT_EQ(b, c) << count << " " << mode;
                }
                b = a;
                std::vector<uint32_t> c = a;
                uvos::SolidSpan32(b.data() + offset, colour, count);
                uvos::SolidSpan32Simd(c.data() + offset, colour, count);
                ASSERT_EQ(b, c) << count;
            }
        }
    }
}

}  // namespace
