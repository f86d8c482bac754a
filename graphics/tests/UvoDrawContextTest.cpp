/*
 * Exercises the draw context from end to end: a destination is set, PrepareDrawImage examines the
 * parameters and picks a routine, and Draw runs the routine picked. The tests read the routine,
 * the lookup tables and the destination pixels to see which way was taken and what it produced.
 * Several of them run once per entry of kSettings, since the enabled processor types can change
 * both the code used and its rounding. Order matters: Draw returns -1 before the first
 * preparation, and the tests prepare again after changing a parameter. Images are declared before
 * contexts, so a context is released while its images still exist.
 */
#include "graphics/UvoDrawContext.h"

#include <gtest/gtest.h>

#include <cstring>

#include "base/ZykLibrary.h"

namespace {

// The processor settings a test runs under: everything, no SSE, neither SSE
// nor MMX.
const uint32_t kSettings[] = {0, kZykProcessorSSE, kZykProcessorSSE | kZykProcessorMMX};

// Fixes the enabled processor types for one scope. Construction enables everything before it
// disables, so a setting does not build on what an earlier one left, and the destructor enables
// everything again for the code that follows. 0 means nothing to disable.
struct Setting {
    explicit Setting(uint32_t disable) {
        zykEnableProcessorType(0);
        if (disable) zykDisableProcessorType(disable);
    }
    ~Setting() { zykEnableProcessorType(0); }
};

struct Image {
    UvoImageBuffer* p;
    Image(uint32_t format, int32_t w, int32_t h, uint32_t bpp) : p(uvoCreateImageBuffer(format, w, h, bpp, 0)) {}
    ~Image() { uvoDeleteImage(p); }
    // A copy would delete the same buffer twice. Declaring this also removes the implicit move, so
    // helpers pass images by reference.
    Image(const Image&) = delete;
    UvoImageBuffer* operator->() const { return p; }
};

// Holds a context for one scope. The context is driven through the function pointers in ops, which
// take it as their first argument, and its release goes the same way.
struct Context {
    UvoDrawContext* c = uvoCreateDrawContext();
    ~Context() { c->ops.Release(c); }
    int32_t Prepare(const UvoDrawImageParam& p) { return c->ops.PrepareDrawImage(c, &p); }
};

UvoDrawImageParam Param(const UvoImageBuffer* source, uint32_t flags = 0, int32_t x = 0, int32_t y = 0) {
    // Zeroes every field first, so a draw built here is opaque, has no matrix and has no points
    // until the test sets them.
    UvoDrawImageParam p{};
    p.source = source;
    p.flags = flags;
    p.x = x;
    p.y = y;
    return p;
}

TEST(UvoDrawContextTest, PreparationChoosesTheRoutine) {
    // The first two matrices bracket the tolerance: entries off by 0.00001 still count as the
    // identity and are copied as rows, while a single entry off by 0.0001 sends the draw through
    // spans.
    const float nearIdentity[4] = {1.00001f, 0.00001f, 0, 1};
    const float notIdentity[4] = {1, 0.0001f, 0, 1};
    const float degenerate[4] = {0, 0, 0, 0};
    const float twoPoints[4] = {0, 0, 5, 5};
    struct Case {
        const char* what;
        uint32_t srcFormat, srcBpp, dstFormat, dstBpp;
        uint32_t flags;
        int32_t transparency;
        const float* matrix;
        int32_t pointCount;
        // 0 is accepted, even if nothing will be drawn; 1 is a refused combination and 3 a polygon
        // with too few points.
        int32_t result;
        UvoDrawRoutine routine;
    };
    // Transparency 256 is fully invisible and an all-zero matrix covers nothing, so both are
    // accepted and given the empty routine.
    const Case cases[] = {
        {"invisible", kUvoFormatRGBA, 32, kUvoFormatRGBA, 32, 0, 256, nullptr, 0, 0, kUvoRoutineEmpty},
        {"near identity", kUvoFormatRGB, 32, kUvoFormatRGB, 32, 0, 0, nearIdentity, 0, 0, kUvoRoutineFastRows},
        {"not identity", kUvoFormatRGB, 32, kUvoFormatRGB, 32, 0, 0, notIdentity, 0, 0, kUvoRoutineSpans},
        {"alpha onto no alpha", kUvoFormatRGBA, 32, kUvoFormatRGB, 32, 0, 0, nullptr, 0, 0, kUvoRoutineDirectRows},
        {"alpha onto alpha copies", kUvoFormatRGBA, 32, kUvoFormatRGBA, 32, 0, 0, nullptr, 0, 0, kUvoRoutineFastRows},
        {"alpha onto alpha with flag", kUvoFormatRGBA, 32, kUvoFormatRGBA, 32, 1, 0, nullptr, 0, 0,
         kUvoRoutineDirectRows},
        {"fade", kUvoFormatRGB, 24, kUvoFormatRGBA, 32, 0, 100, nullptr, 0, 0, kUvoRoutineRows},
        {"8 onto 16 converts", kUvoFormatRGB, 8, kUvoFormatRGB, 16, 0, 0, nullptr, 0, 0, kUvoRoutineFastRows},
        {"16 onto 24 fetches", kUvoFormatRGB, 16, kUvoFormatRGB, 24, 0, 0, nullptr, 0, 0, kUvoRoutineRows},
        {"4 onto 32 refused", kUvoFormatRGB, 4, kUvoFormatRGB, 32, 0, 0, nullptr, 0, 1, kUvoRoutineEmpty},
        {"degenerate matrix", kUvoFormatRGB, 32, kUvoFormatRGB, 32, 0, 0, degenerate, 0, 0, kUvoRoutineEmpty},
        {"polygon of two points", kUvoFormatRGB, 32, kUvoFormatRGB, 32, kUvoDrawPolygon, 0, nullptr, 2, 3,
         kUvoRoutineNotPrepared},
        {"combine onto 24", kUvoFormatRGB, 32, kUvoFormatRGB, 24, 0x01000000, 0, nullptr, 0, 1, kUvoRoutineEmpty},
        {"unknown combine", kUvoFormatRGB, 32, kUvoFormatRGB, 32, 0x07000000, 0, nullptr, 0, 1, kUvoRoutineEmpty},
        {"add", kUvoFormatRGB, 32, kUvoFormatRGB, 32, 0x80000000, 0, nullptr, 0, 0, kUvoRoutineRows},
        {"ramp of a 24-bit source", kUvoFormatRGB, 24, kUvoFormatRGB, 32, kUvoDrawRamp, 0, nullptr, 0, 1,
         kUvoRoutineEmpty},
    };
    for (uint32_t setting : kSettings) {
        Setting s(setting);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << ", disabled " << setting);
            Image src(c.srcFormat, 4, 3, c.srcBpp);
            Image dst(c.dstFormat, 8, 6, c.dstBpp);
            // A new context for each case, so the routine read below cannot be left over from the
            // case before.
            Context ctx;
            ASSERT_EQ(ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr), 0);
            UvoDrawImageParam p = Param(src.p, c.flags);
            p.transparency = c.transparency;
            p.matrix = c.matrix;
            p.pointCount = c.pointCount;
            p.points = c.pointCount ? twoPoints : nullptr;
            if (c.flags & kUvoDrawPolygon) p.points = twoPoints;
            EXPECT_EQ(ctx.Prepare(p), c.result);
            UvoDrawRoutine expected = c.routine;
            // 8 bits onto 16 is a conversion, which the fast table does not take.
            if (c.srcBpp == 8 && c.dstBpp == 16) expected = kUvoRoutineConversion;
            EXPECT_EQ(ctx.c->routine, expected);
            // Draw follows the routine and not the result of the preparation: a refused draw has
            // the empty routine and returns 0, while the two-point polygon leaves the context
            // unprepared and returns -1.
            EXPECT_EQ(ctx.c->ops.Draw(ctx.c), expected == kUvoRoutineNotPrepared ? -1 : 0);
        }
    }
}

TEST(UvoDrawContextTest, DestinationsAndTheFirstDraw) {
    Image dst(kUvoFormatRGB, 8, 6, 32);
    Image wrongDepth(kUvoFormatRGB, 8, 5, 32);
    Context ctx;
    EXPECT_EQ(ctx.c->ops.Draw(ctx.c), -1);  // nothing prepared yet
    EXPECT_EQ(ctx.c->ops.FillShape(ctx.c), 1);
    EXPECT_EQ(ctx.c->ops.FrameShape(ctx.c), 1);
    // The last argument is 8 by 5 against a destination of 8 by 6. The call is refused as a whole:
    // the destination read back afterwards is still null.
    EXPECT_EQ(ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, wrongDepth.p), 1);
    UvoDrawDestination d;
    ctx.c->ops.GetDestination(ctx.c, &d);
    EXPECT_EQ(d.image, nullptr);
    const UvoRect clip{20, 4, -3, 1};  // corners swapped and beyond the image
    EXPECT_EQ(ctx.c->ops.SetDestination(ctx.c, dst.p, &clip, nullptr), 0);
    ctx.c->ops.GetDestination(ctx.c, &d);
    EXPECT_EQ(d.image, dst.p);
    // Sorted, the clip runs from -3 to 20 in x and from 1 to 4 in y. Held to the 8 by 6 image it
    // becomes 0 to 7 and 1 to 4, both ends included.
    EXPECT_EQ(d.x0, 0);
    EXPECT_EQ(d.y0, 1);
    EXPECT_EQ(d.x1, 7);
    EXPECT_EQ(d.y1, 4);
    // Of the eight bits passed in only 0x30 is kept, and the return value already shows the flags
    // after the change.
    EXPECT_EQ(ctx.c->ops.SetFlags(ctx.c, 0xFF), 0x30u);
    EXPECT_EQ(ctx.c->ops.GetFlags(ctx.c), 0x30u);
    const UvoPoint origin{3, -2};
    EXPECT_EQ(ctx.c->ops.SetOrigin(ctx.c, &origin), 3);
    UvoPoint o;
    EXPECT_EQ(ctx.c->ops.GetOrigin(ctx.c, &o), 3);
    EXPECT_EQ(o.y, -2);
}

// Gives each position in these small images its own colour: x stands in the low byte and x + y in
// the next two, so (4, 1) is 0xFF050504. What y pushes into the top byte disappears in the 0xFF.
uint32_t Px(int32_t x, int32_t y) { return 0xFF000000u | static_cast<uint32_t>(y << 8 | x) * 0x010101u; }

// Writes Px at each position, so a drawn pixel tells which source position it came from.
Image& Fill(Image& image) {
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++) uvoSetPixel(image.p, x, y, Px(x, y));
    return image;
}

TEST(UvoDrawContextTest, PlacementRoundsAndClips) {
    for (uint32_t setting : kSettings) {
        Setting s(setting);
        Image src(kUvoFormatRGB, 5, 2, 32);
        Fill(src);
        Image dst(kUvoFormatRGB, 8, 4, 32);
        Context ctx;
        const UvoRect clip{2, 0, 7, 3};
        ctx.c->ops.SetDestination(ctx.c, dst.p, &clip, nullptr);
        // 0x18000 is 1.5, which rounds up to 2; hanging 3 over the left edge
        // of the clip starts 3 pixels into the source.
        UvoDrawImageParam p = Param(src.p, kUvoDrawFixedPoint, 0x18000 - (3 << 16), 1 << 16);
        // x is 1.5 - 3 = -1.5 and rounds up to -1. Column 2 of the destination therefore shows
        // source column 3, column 3 shows the last one, 4, and column 4 stays empty.
        ASSERT_EQ(ctx.Prepare(p), 0);
        ctx.c->ops.Draw(ctx.c);
        // Column 1 lies under the image but outside the clip, so it keeps its 0.
        EXPECT_EQ(uvoGetPixel(dst.p, 1, 1), 0u);
        EXPECT_EQ(uvoGetPixel(dst.p, 2, 1), Px(3, 0));
        EXPECT_EQ(uvoGetPixel(dst.p, 3, 2), Px(4, 1));
        EXPECT_EQ(uvoGetPixel(dst.p, 4, 1), 0u);
        // A fractional position with smoothing takes the transformed way.
        p.flags |= kUvoDrawSmooth;
        ASSERT_EQ(ctx.Prepare(p), 0);
        EXPECT_EQ(ctx.c->routine, kUvoRoutineSpans);
    }
}

TEST(UvoDrawContextTest, QuarterTurnMapsEveryPixel) {
    for (uint32_t setting : kSettings) {
        Setting s(setting);
        Image src(kUvoFormatRGB, 3, 2, 32);
        Fill(src);
        Image dst(kUvoFormatRGB, 4, 4, 32);
        Context ctx;
        ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
        const float turn[4] = {0, 1, -1, 0};  // x = -v, y = u
        UvoDrawImageParam p = Param(src.p, 0, 2, 0);
        p.matrix = turn;
        ASSERT_EQ(ctx.Prepare(p), 0);
        EXPECT_EQ(ctx.c->routine, kUvoRoutineSpans);
        ctx.c->ops.Draw(ctx.c);
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 4; x++) {
                // With the offset of 2, source row 0 lands in column 2 and row 1 in column 1,
                // while the source column becomes the destination row. Row 3 and the outer columns
                // must stay 0.
                uint32_t expected = 0;
                if (y < 3 && x == 2) expected = Px(y, 0);
                if (y < 3 && x == 1) expected = Px(y, 1);
                EXPECT_EQ(uvoGetPixel(dst.p, x, y), expected) << x << "," << y << " disabled " << setting;
            }
    }
}

TEST(UvoDrawContextTest, PolygonDestinationCoversItsRows) {
    Image src(kUvoFormatRGB, 4, 4, 32);
    Fill(src);
    Image dst(kUvoFormatRGB, 8, 8, 32);
    Context ctx;
    ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
    // The far edges at 3 belong to the polygon, so 4 by 4 pixels are drawn, which is the whole
    // source.
    const float square[8] = {0, 0, 3, 0, 3, 3, 0, 3};
    UvoDrawImageParam p = Param(src.p, kUvoDrawPolygon);
    p.points = square;
    // Counts vertices, not floats: the eight values are four x, y pairs.
    p.pointCount = 4;
    ASSERT_EQ(ctx.Prepare(p), 0);
    ctx.c->ops.Draw(ctx.c);
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 8; x++)
            EXPECT_EQ(uvoGetPixel(dst.p, x, y), x <= 3 && y <= 3 ? Px(x, y) : 0u) << x << "," << y;
}

TEST(UvoDrawContextTest, SmoothDrawWithoutMmxSamplesNearest) {
    Image src(kUvoFormatRGB, 4, 4, 32);
    // A checkerboard of black and white. Nearest sampling can only repeat these two colours, so
    // blending shows up as a difference.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 4; x++) uvoSetPixel(src.p, x, y, (x + y) & 1 ? 0xFFFFFFFF : 0xFF000000);
    const float scale[4] = {1.5f, 0, 0, 1.5f};
    // The setting lives inside the lambda, so it covers one draw and is undone before the next.
    auto draw = [&](uint32_t disable, uint32_t flags, Image& dst) {
        Setting s(disable);
        Context ctx;
        ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
        UvoDrawImageParam p = Param(src.p, flags);
        p.matrix = scale;
        ASSERT_EQ(ctx.Prepare(p), 0);
        ctx.c->ops.Draw(ctx.c);
    };
    Image nearest(kUvoFormatRGB, 8, 8, 32), smoothNoMmx(kUvoFormatRGB, 8, 8, 32),
        smooth(kUvoFormatRGB, 8, 8, 32);
    // With both flags set kUvoDrawNoSmooth wins, which makes this image the nearest-sampled
    // reference.
    draw(0, kUvoDrawSmooth | kUvoDrawNoSmooth, nearest);
    draw(kZykProcessorMMX | kZykProcessorSSE, kUvoDrawSmooth, smoothNoMmx);
    draw(0, kUvoDrawSmooth, smooth);
    const size_t bytes = static_cast<size_t>(nearest->stride) * 8;
    EXPECT_EQ(memcmp(nearest->pixels, smoothNoMmx->pixels, bytes), 0);
    EXPECT_NE(memcmp(nearest->pixels, smooth->pixels, bytes), 0);
}

TEST(UvoDrawContextTest, EightBitSources) {
    for (uint32_t setting : kSettings) {
        Setting s(setting);
        Image src(kUvoFormatRGB | kUvoFormatPalette, 3, 1, 8);
        src->palette[0] = 0x112233;
        src->palette[1] = 0x445566;
        src->paletteCount = 2;  // index 2 lies beyond the palette
        // The three pixels hold indices 0, 1 and 2: the possible key, an ordinary entry and one
        // past the end.
        for (int32_t x = 0; x < 3; x++) uvoSetPixel(src.p, x, 0, static_cast<uint32_t>(x));
        for (uint32_t bpp : {24u, 32u}) {
            for (int transformed = 0; transformed < 2; transformed++) {
                for (int key = 0; key < 2; key++) {
                    SCOPED_TRACE(testing::Message() << bpp << " transformed " << transformed << " key " << key
                                                    << " disabled " << setting);
                    // The flag changes on the source itself, so each round prepares its draw in a
                    // new context.
                    src->format = kUvoFormatRGB | kUvoFormatPalette | (key ? uint32_t{kUvoFormatKeyColor} : 0u);
                    src->keyColor = 0;
                    Image dst(kUvoFormatRGB, 3, 1, bpp);
                    // Neither palette entry has this colour, so a skipped pixel can be told from a
                    // drawn one.
                    uvoFillImage(dst.p, 0xFF777777);
                    Context ctx;
                    ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
                    ASSERT_EQ(ctx.Prepare(Param(src.p, kUvoDrawAlpha | (transformed ? uint32_t{kUvoDrawTransformed} : 0u))), 0);
                    ctx.c->ops.Draw(ctx.c);
                    // A 24-bit pixel has no top byte, so that byte is left out of the comparison
                    // there.
                    const uint32_t mask = bpp == 24 ? 0xFFFFFF : 0xFFFFFFFF;
                    // Index 0 is the key when the flag is set.
                    EXPECT_EQ(uvoGetPixel(dst.p, 0, 0) & mask, (key ? 0xFF777777u : 0xFF112233u) & mask);
                    // The keyed expansion stores the entry whole, top byte and all.
                    EXPECT_EQ(uvoGetPixel(dst.p, 1, 0) & mask, (key && !transformed ? 0x00445566u : 0xFF445566u) & mask);
                    // Beyond the palette: 0, which the composite of the
                    // transformed way skips.
                    EXPECT_EQ(uvoGetPixel(dst.p, 2, 0) & mask, transformed ? 0xFF777777u & mask : 0u);
                }
            }
        }
        // Without a palette an 8-bit source cannot be drawn in colour.
        Image bare(kUvoFormatGrey, 3, 1, 8);
        bare->palette = nullptr;
        Image dst(kUvoFormatRGB, 3, 1, 32);
        Context ctx;
        ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
        EXPECT_EQ(ctx.Prepare(Param(bare.p)), 1);
        // The refused preparation leaves the empty routine behind, so Draw still returns 0.
        EXPECT_EQ(ctx.c->ops.Draw(ctx.c), 0);
    }
}

// One context through draws of differing transparencies, source and combine
// operations, and shape fills that write the same tables: after every
// preparation its tone tables, and the pixels it draws, are those of a new
// context given the same draw.
TEST(UvoDrawContextTest, ToneTablesFollowEveryDraw) {
    Image src(kUvoFormatRGBA, 16, 4, 32);
    // x * 16 + y gives 64 different alpha values from 0 to 243, so the draws use many entries of
    // the tone tables.
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 16; x++)
            uvoSetPixel(src.p, x, y, static_cast<uint32_t>(x * 16 + y) << 24 | 0x0A1420 * (x & 3));
    Image dst(kUvoFormatRGB, 16, 4, 32), fresh(kUvoFormatRGB, 16, 4, 32);
    Context shared;
    shared.c->ops.SetDestination(shared.c, dst.p, nullptr, nullptr);
    struct Step {
        uint32_t flags;
        int32_t transparency;
        uint32_t shapeFlags;  // a shape fill before the draw, or 0
    };
    // The list returns to 77 after 0, repeats 77 with a shape fill in between, and keeps 77 while
    // the flags change. Tables kept only because the transparency is the same as before would be
    // stale in such steps.
    const Step steps[] = {
        {kUvoDrawAlpha, 77, 0},          {kUvoDrawAlpha, 0, 0},
        {kUvoDrawAlpha, 77, 0},          {kUvoDrawAlpha, 77, kUvoFillBlend},
        {kUvoDrawAlpha, 77, kUvoFillTone}, {0x080000, 77, 0},
        {kUvoDrawAlpha, 77, 0},          {0x02000000, 130, 0},
        {0x02000000, 77, 0},             {kUvoDrawAlpha, 130, 0},
    };
    for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
        SCOPED_TRACE(i);
        const Step& step = steps[i];
        uvoFillImage(dst.p, 0xFF808080);
        if (step.shapeFlags) {
            const UvoRect all{0, 0, 15, 3};
            // Runs on the shared context only and covers the whole 16 by 4 image.
            ASSERT_EQ(shared.c->ops.FillRectangle(shared.c, &all, 0x80402010, 33, step.shapeFlags), 0);
            shared.c->ops.FillShape(shared.c);
        }
        // Copied after the shape fill, so both draws start from the same background.
        memcpy(fresh->pixels, dst->pixels, static_cast<size_t>(dst->imageSize));
        // New in each step, so its tables come from this draw alone.
        Context alone;
        alone.c->ops.SetDestination(alone.c, fresh.p, nullptr, nullptr);
        UvoDrawImageParam p = Param(src.p, step.flags);
        p.transparency = step.transparency;
        ASSERT_EQ(shared.Prepare(p), 0);
        ASSERT_EQ(alone.Prepare(p), 0);
        // The tables are compared as well as the pixels, since a wrong entry that no source pixel
        // uses would not show in the image.
        EXPECT_EQ(memcmp(shared.c->state.tone1, alone.c->state.tone1, 256), 0);
        EXPECT_EQ(memcmp(shared.c->state.tone2, alone.c->state.tone2, 256), 0);
        EXPECT_EQ(memcmp(shared.c->state.toneOp, alone.c->state.toneOp, 256), 0);
        shared.c->ops.Draw(shared.c);
        alone.c->ops.Draw(alone.c);
        EXPECT_EQ(memcmp(dst->pixels, fresh->pixels, static_cast<size_t>(dst->imageSize)), 0);
    }
}

TEST(UvoDrawContextTest, FadesAndRampsAgreeAcrossSettings) {
    // The same fade must give the same bytes under every setting; the ramp
    // table rounds each way and is pinned per setting.
    Image src(kUvoFormatRGBA, 16, 4, 32);
    for (int32_t y = 0; y < 4; y++)
        for (int32_t x = 0; x < 16; x++) uvoSetPixel(src.p, x, y, static_cast<uint32_t>(x * 16) << 24 | 0x102030 * (x & 1));
    Image mask(kUvoFormatGrey, 16, 1, 8);
    // 15 * 17 is 255, so the row spans the full range from 0 to 255.
    for (int32_t x = 0; x < 16; x++) uvoSetPixel(mask.p, x, 0, static_cast<uint32_t>(x * 17));
    std::vector<uint32_t> first;
    for (uint32_t setting : kSettings) {
        Setting s(setting);
        Image dst(kUvoFormatRGB, 16, 4, 32);
        uvoFillImage(dst.p, 0xFF808080);
        Context ctx;
        ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
        UvoDrawImageParam p = Param(src.p, kUvoDrawAlpha);
        p.transparency = 77;
        ASSERT_EQ(ctx.Prepare(p), 0);
        ctx.c->ops.Draw(ctx.c);
        std::vector<uint32_t> got;
        for (int32_t y = 0; y < 4; y++)
            for (int32_t x = 0; x < 16; x++) got.push_back(uvoGetPixel(dst.p, x, y));
        // The first setting, with nothing disabled, supplies the reference that the later ones
        // must match.
        if (first.empty()) {
            first = got;
        } else {
            EXPECT_EQ(got, first) << "disabled " << setting;
        }

        // This draw is only prepared and never run: the preparation has already built the table,
        // which is then read directly.
        UvoDrawImageParam r = Param(mask.p, kUvoDrawRamp);
        r.color1 = 0x000000;
        r.color2 = 0xFFFFFF;
        ASSERT_EQ(ctx.Prepare(r), 0);
        // Asked while the setting is in force, so the answer reflects what is enabled for this
        // pass.
        const bool mmx = (zykGetEnabledProcessorType() & kZykProcessorMMX) != 0;
        // Entry 255: with MMX the channel is (256 * 255) >> 8 = 255 and the
        // product 255 * 255 * 256 >> 16 truncated, 254; without, the channel
        // is (255 * 255) >> 8 = 254 and the product rounded, 253.
        EXPECT_EQ(ctx.c->state.table[255], mmx ? 0xFFFEFEFEu : 0xFFFDFDFDu);
        // Both ways meet at entry 128. With MMX the channel is 128 and 128 * 128 / 256 is 64;
        // without, it is 127 and 127 * 128 / 256 is 63.5, rounded to 64, or 0x40.
        EXPECT_EQ(ctx.c->state.table[128], 0x80404040u);
    }
}

}  // namespace

namespace {

TEST(UvoDrawContextTest, ExtremeMatricesStayWithinRange) {
    // An inverse far beyond 32 bits is clamped, not wrapped; the draw stays
    // inside the destination.
    Image src(kUvoFormatRGB, 4, 4, 32);
    Fill(src);
    Image dst(kUvoFormatRGB, 8, 8, 32);
    Context ctx;
    ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
    // The inverse of 1e-10 is 1e10, past INT32_MAX before any scaling. The determinant is about
    // 1e-4 and not 0, so unlike an all-zero matrix this one does have an inverse.
    const float tall[4] = {1e-10f, 0, 0, 1e6f};
    UvoDrawImageParam p = Param(src.p, 0, 1, 1);
    p.matrix = tall;
    ASSERT_EQ(ctx.Prepare(p), 0);
    EXPECT_EQ(ctx.c->dudx, INT32_MAX);
    ctx.c->ops.Draw(ctx.c);
    // The same with the axes exchanged, so that the clamp is reached in dvdy.
    const float wide[4] = {1e6f, 0, 0, 1e-10f};
    p.matrix = wide;
    ASSERT_EQ(ctx.Prepare(p), 0);
    EXPECT_EQ(ctx.c->dvdy, INT32_MAX);
    ctx.c->ops.Draw(ctx.c);
}

}  // namespace

namespace {

TEST(UvoDrawContextTest, NearestFetchServesWideSources) {
    // A source wider than 32768 has clamp limits that do not fit the packed
    // 16-bit fetch; its columns are still sampled where they are.
    Image src(kUvoFormatRGB, 40000, 1, 32);
    // Each pixel written holds its own column number, so a wrong column can be read off a failure:
    // column 31995 is 0xFF007CFB.
    for (int32_t x = 31990; x < 32010; x++) uvoSetPixel(src.p, x, 0, 0xFF000000u | static_cast<uint32_t>(x));
    for (uint32_t setting : kSettings) {
        Setting s(setting);
        Image dst(kUvoFormatRGB, 8, 1, 32);
        Context ctx;
        ctx.c->ops.SetDestination(ctx.c, dst.p, nullptr, nullptr);
        // An offset of -31995 brings source column 31995 to destination column 0. The flag asks
        // for the transformed way although no matrix is given.
        ASSERT_EQ(ctx.Prepare(Param(src.p, kUvoDrawTransformed, -31995, 0)), 0);
        ctx.c->ops.Draw(ctx.c);
        for (int32_t x = 0; x < 4; x++)
            EXPECT_EQ(uvoGetPixel(dst.p, x, 0), 0xFF000000u | static_cast<uint32_t>(31995 + x)) << x;
    }
}

}  // namespace
