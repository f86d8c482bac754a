/*
 * Drives EImageSprite through its parameter block and checks what comes out: the draw block, the
 * rectangles, the flags and the change reports. A test usually reads the block with GetParameter,
 * changes some fields and writes it back with SetParameter, which works out the draw block from
 * position, rotation centre, scale, angle and Z. Buffers passed to Attach belong to an Image
 * helper declared before the sprite, so they outlive it. Positions are whole pixels unless flag
 * 0x40 is set, while the draw block holds 16.16 fixed point either way.
 */
#include "sprite/EImageSprite.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

#include "base/file/EMemoryFile.h"
#include "sprite/tests/SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// One pixel in 16.16 fixed point; kFix / 2 is the half pixel used by the rounding cases.
constexpr int32_t kFix = 65536;

// Owns one pixel buffer for the length of a test. It is handed on by its raw pointer p, because a
// copied Image would delete the same buffer a second time.
struct Image {
    Image(uint32_t format, int32_t w, int32_t h, uint32_t bits)
        : p(uvoCreateImageBuffer(format, w, h, bits, 0)) {}
    ~Image() { uvoDeleteImage(p); }
    UvoImageBuffer* p;
};

// The const_cast lets a const sprite be passed in. The sprites the tests hand over are not const
// objects themselves, which keeps the cast well defined.
ESpriteRect Rect(const EImageSprite& s) {
    ESpriteRect r;
    const_cast<EImageSprite&>(s).GetRectangle(&r);
    return r;
}

}  // namespace

TEST(EImageSpriteTest, AnswersBothClassChainsWithTheMatchingPart) {
    EImageSprite* s = new EImageSprite;
    for (const char* name : {"EImageSprite", "ESprite", "UvoImage", "AxoObject"})
        EXPECT_TRUE(s->IsKindOf(name)) << name;
    EXPECT_FALSE(s->IsKindOf("ESpriteServer"));
    // The cast to the base comes before the cast to void*, because with two bases the parts can
    // lie at different addresses. A plain cast of s to void* would compare against the wrong one
    // for at least one base.
    EXPECT_EQ(s->DynamicCast("ESprite"), static_cast<void*>(static_cast<ESprite*>(s)));
    EXPECT_EQ(s->DynamicCast("UvoImage"), static_cast<void*>(static_cast<UvoImage*>(s)));
    EXPECT_EQ(s->DynamicCast("EImageSprite"), static_cast<void*>(s));
    // From here the calls start at the UvoImage part, so they must dispatch virtually and even
    // reach across to the ESprite part.
    UvoImage* image = s;
    EXPECT_STREQ(image->GetClassName(), "EImageSprite");
    EXPECT_TRUE(image->IsKindOf("ESprite"));
    EXPECT_EQ(image->DynamicCast("ESprite"), static_cast<void*>(static_cast<ESprite*>(s)));
    delete image;  // the image part's destructor is the sprite's
}

TEST(EImageSpriteTest, StartsWithTheDefaultParameterBlock) {
    EImageSprite s;
    SpriteParam p;
    s.GetParameter(&p);
    // Pins the memory layout, not a value: a field added or resized ahead of rZScale would move it
    // off byte 56.
    EXPECT_EQ(offsetof(SpriteParam, rZScale), 56u);
    EXPECT_EQ(p.nFlags, 0u);
    EXPECT_EQ(p.rHorzUnit, 1.0f);
    EXPECT_EQ(p.rVertUnit, 1.0f);
    EXPECT_EQ(p.rCrossingAngle, 90.0f);
    EXPECT_EQ(p.rgbLightColor, 0xFFFFFFu);
    EXPECT_EQ(p.rgbColorParam1, 0u);
    EXPECT_EQ(p.rZScale, 0.0f);
    EXPECT_EQ(s.GetDrawParam().pointCount, 0);
    EXPECT_EQ(s.GetDrawParam().points, nullptr);
    // A new sprite is hidden, so tests that depend on visibility call SetVisible(true) first.
    EXPECT_FALSE(s.IsVisible());
}

TEST(EImageSpriteTest, UntransformedRectanglesFollowThePosition) {
    Image img(kUvoFormatRGB, 20, 10, 32);
    struct Case {
        const char* what;
        uint32_t flags;
        UvoPoint pos;
        UvoPoint centre;
        // Right and bottom are exclusive. At x 10.5 and width 20 the smooth image spans 10.5 to
        // 30.5, so the rectangle widens to 10 and 31; snapped, it is 10 and 30.
        ESpriteRect destination;
        // Right and bottom are inclusive here, and only fully covered pixels count: a span of 10.5
        // to 30.5 gives 11 to 29, since pixels 10 and 30 are half covered.
        ESpriteRect opaque;
    } cases[] = {
        {"16.16 at 10.5, smooth",
         0x50,
         {10 * kFix + kFix / 2, 5 * kFix},
         {0, 0},
         {10, 5, 31, 15},
         {11, 5, 29, 14}},
        {"16.16 at 10.5, snapped",
         0x40,
         {10 * kFix + kFix / 2, 5 * kFix},
         {0, 0},
         {10, 5, 30, 15},
         {10, 5, 29, 14}},
        {"whole pixels", 0, {3, 4}, {0, 0}, {3, 4, 23, 14}, {3, 4, 22, 13}},
        {"rotation centre lands on the position",
         0,
         {10, 10},
         {5, 5},
         {5, 5, 25, 15},
         {5, 5, 24, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EImageSprite s;
        s.Attach(img.p);
        s.SetVisible(true);
        SpriteParam p;
        s.GetParameter(&p);
        p.nFlags = c.flags;
        p.ptDstPos = c.pos;
        p.ptRevCenter = c.centre;
        s.SetParameter(&p);
        // Rotation 0 with crossing 90 counts as untransformed.
        EXPECT_EQ(s.GetDrawParam().matrix, nullptr);
        // Holds even for rows whose nFlags is 0, as whole-pixel positions are turned into 16.16
        // for the draw block.
        EXPECT_TRUE(s.GetDrawParam().flags & kUvoDrawFixedPoint);
        EXPECT_TRUE(Rect(s) == c.destination);
        ESpriteRect o;
        ASSERT_TRUE(s.GetOpaqueRectangle(&o));
        EXPECT_TRUE(o == c.opaque);
        s.Release();
    }
}

// The scale is rZScale / rZOrder and also shrinks the distance to the viewer point. With Z 4 it is
// 2 / 4 = 0.5, so x 70 lands at 50 + (70 - 50) * 0.5 = 60 and y 60 at 40 + (60 - 40) * 0.5 = 50. Z
// 0.5 would divide to 4, but the sprite is hidden with scale 0 instead.
TEST(EImageSpriteTest, PerspectiveScalesByZScaleOverZAboutTheViewerPoint) {
    Image img(kUvoFormatRGB, 8, 8, 32);
    ESpriteServer parent;
    const float viewer[3] = {50.0f, 40.0f, 100.0f};
    parent.SetScreenPosition(viewer);
    struct Case {
        float z;
        uint32_t fixed;
        bool visible;
        float scale;
        UvoPoint landed;  // whole pixels, where the rotation centre lands
    } cases[] = {
        {0.5f, 0, false, 0.0f, {0, 0}},
        {2.0f, 0, true, 1.0f, {70, 60}},
        {4.0f, 0, true, 0.5f, {60, 50}},
        {4.0f, 0x40, true, 0.5f, {60, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.z);
        EImageSprite* s = new EImageSprite;
        s->Attach(img.p);
        s->SetVisible(true);
        // The viewer point is the parent's, so the sprite joins it before SetParameter works out
        // the position.
        parent.AddSprite(0, s);
        SpriteParam p;
        s->GetParameter(&p);
        p.nFlags = kSpritePerspective | c.fixed;
        p.rZScale = 2.0f;
        p.rZOrder = c.z;
        // The same place in the unit the flag selects; both Z 4 rows must land on the same pixel.
        p.ptDstPos = c.fixed ? UvoPoint{70 * kFix, 60 * kFix} : UvoPoint{70, 60};
        s->SetParameter(&p);
        EXPECT_EQ(s->IsVisible(), c.visible);
        EXPECT_FLOAT_EQ(s->GetMatrix()[0], c.scale);
        EXPECT_NEAR(s->GetMatrix()[3], c.scale, 1e-6);
        // Flags that concern only the sprite must not leak into the block used for drawing.
        EXPECT_EQ(s->GetDrawParam().flags & kSpriteOwnFlagsMask, 0u);
        if (c.visible) {
            EXPECT_EQ(s->GetDrawParam().x, c.landed.x * kFix);
            EXPECT_EQ(s->GetDrawParam().y, c.landed.y * kFix);
        }
        // The parent disposes of the sprite, so no delete follows. The buffer has to survive this,
        // as the next row attaches it again.
        parent.DeleteSprite(s);
    }
}

TEST(EImageSpriteTest, ScreenToImageInvertsTransformPoint) {
    Image img(kUvoFormatRGB, 40, 30, 32);
    EImageSprite s;
    s.Attach(img.p);
    SpriteParam p;
    s.GetParameter(&p);
    p.ptDstPos = {100, 80};
    p.ptRevCenter = {4, 3};
    p.rHorzUnit = 2.0f;
    p.rVertUnit = 1.5f;
    p.rRevAngle = 30.0f;
    s.SetParameter(&p);
    ASSERT_NE(s.GetDrawParam().matrix, nullptr);
    // The rotation centre itself lands on the position.
    UvoPoint centre = EImageSprite::TransformPoint(4, 3, s.GetDrawParam());
    EXPECT_NEAR(centre.x, 100, 1);
    EXPECT_NEAR(centre.y, 80, 1);
    for (UvoPoint q : {UvoPoint{0, 0}, UvoPoint{39, 0}, UvoPoint{17, 29}, UvoPoint{4, 3}}) {
        const UvoPoint screen = EImageSprite::TransformPoint(q.x, q.y, s.GetDrawParam());
        UvoPoint back;
        s.ScreenToImage(&back, screen.x, screen.y);
        // One pixel of tolerance covers the rounding to whole pixels on the way out and on the way
        // back.
        EXPECT_NEAR(back.x, q.x, 1) << q.x << "," << q.y;
        EXPECT_NEAR(back.y, q.y, 1) << q.x << "," << q.y;
        // The destination rectangle holds every mapped point.
        const ESpriteRect r = Rect(s);
        // Strict on all four sides, so the rectangle must leave some slack around the mapped
        // corners, not just touch them.
        EXPECT_TRUE(screen.x > r.x0 && screen.x < r.x1 && screen.y > r.y0 && screen.y < r.y1);
    }
    s.Release();
}

// Far-off positions and huge scales from a script's parameter block keep
// their rectangles at the edge of the coordinate range instead of wrapping.
TEST(EImageSpriteTest, ExtremeParametersHoldTheRectangleToTheRange) {
    Image img(kUvoFormatRGB, 40, 30, 32);
    struct Case {
        int32_t x, y, cx, cy;
        float unit, angle;
    };
    // Each row overflows 32 bits somewhere: INT32_MIN minus a centre of INT32_MAX, for example, or
    // 40 pixels times 1e30. A wrapped edge could end up left of or above its opposite, which the
    // two order checks would catch.
    const Case cases[] = {
        {INT32_MAX, INT32_MAX, 0, 0, 1.0f, 30.0f},
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, 1.0f, 45.0f},
        {0, 0, 0, 0, 1e30f, 10.0f},
        {INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX, 3e9f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.x);
        EImageSprite s;
        s.Attach(img.p);
        SpriteParam p;
        s.GetParameter(&p);
        p.ptDstPos = {c.x, c.y};
        p.ptRevCenter = {c.cx, c.cy};
        p.rHorzUnit = p.rVertUnit = c.unit;
        p.rRevAngle = c.angle;
        s.SetParameter(&p);
        const ESpriteRect r = Rect(s);
        EXPECT_LE(r.x0, r.x1);
        EXPECT_LE(r.y0, r.y1);
        UvoPoint back;
        // The answer is not checked; the inverse mapping just has to cope with a corner of the
        // coordinate range.
        s.ScreenToImage(&back, INT32_MAX, INT32_MIN);
        s.Release();
    }
}

TEST(EImageSpriteTest, TransparencyAndVisibilityReports) {
    Image img(kUvoFormatRGB, 4, 4, 32);
    ReportingServer parent;
    EImageSprite* s = new EImageSprite;
    s->Attach(img.p);
    s->SetVisible(true);
    parent.AddSprite(0, s);
    // The rows share one sprite, so their order matters. 256 and above hides it: going from 128 to
    // 256 is reported, 256 to 300 is not because it was hidden already, and 0 brings it back with
    // a report. The value is stored unclamped, 300 included.
    struct Case {
        uint32_t t;
        size_t reports;
        bool visible;
    } cases[] = {{128, 1, true}, {256, 1, false}, {300, 0, false}, {0, 1, true}};
    for (const Case& c : cases) {
        // Adding the sprite and the earlier rows may have reported too, so the count starts from
        // nothing.
        parent.reports.clear();
        s->SetTransparency(c.t);
        EXPECT_EQ(parent.reports.size(), c.reports) << c.t;
        EXPECT_EQ(s->IsVisible(), c.visible) << c.t;
        EXPECT_EQ(s->GetDrawParam().transparency, static_cast<int32_t>(c.t));
    }
    ESpriteRect o;
    EXPECT_TRUE(s->GetOpaqueRectangle(&o));
    s->SetTransparency(1);
    // The slightest transparency is enough to leave no opaque area.
    EXPECT_FALSE(s->GetOpaqueRectangle(&o));
    // Detached first, so the parent no longer holds the sprite when the test deletes it.
    parent.DetachSprite(s);
    s->Release();
    delete s;
}

TEST(EImageSpriteTest, ImageOperationsSetTheDrawFlagsByFormat) {
    Image grey(kUvoFormatGrey, 6, 5, 8);
    Image alpha(kUvoFormatRGBA, 6, 5, 32);
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 6; ++x) uvoSetPixel(grey.p, x, y, static_cast<uint32_t>(x * 40));

    // Attach adjusts the low flag bits and leaves 0x10 and the colours alone. From 0x12, grey gets
    // bits 1 and 2 and becomes 0x13; alpha gets bit 1, loses bit 2 and becomes 0x11.
    struct Case {
        const char* what;
        UvoImageBuffer* image;
        uint32_t flagsAfterAttach;
    } cases[] = {{"grey", grey.p, 0x13}, {"alpha", alpha.p, 0x11}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EImageSprite s;
        SpriteParam p;
        s.GetParameter(&p);
        p.nFlags = 0x12;
        s.SetParameter(&p);
        s.Attach(c.image);
        s.GetParameter(&p);
        EXPECT_EQ(p.nFlags, c.flagsAfterAttach);
        EXPECT_EQ(p.rgbDimColor, 0u);
        EXPECT_EQ(p.rgbLightColor, 0xFFFFFFu);
        s.Release();
    }

    // Loaded, the grey image gets flags 3 and white for both colours.
    UvoImage saver;
    saver.Attach(grey.p);
    EMemoryFile file;
    ASSERT_EQ(file.Create(256), 0);
    ASSERT_EQ(saver.SaveAsOZA(&file, 0, 0, nullptr), 0);
    saver.Attach(nullptr);
    // Saving moved the file position, so the load has to start from the beginning again.
    file.Seek(0, kAxoSeekBegin);
    EImageSprite loaded;
    SpriteParam p;
    loaded.GetParameter(&p);
    // Loading replaces the flags outright: 0x10 is gone afterwards, where Attach would have kept
    // it.
    p.nFlags = 0x12;
    loaded.SetParameter(&p);
    ASSERT_EQ(loaded.LoadImage(&file), 0);
    ASSERT_NE(loaded.record, nullptr);
    EXPECT_EQ(loaded.record->format, kUvoFormatGrey);
    loaded.GetParameter(&p);
    EXPECT_EQ(p.nFlags, 3u);
    EXPECT_EQ(p.rgbDimColor, 0xFFFFFFu);
    EXPECT_EQ(p.rgbLightColor, 0xFFFFFFu);
    // The inner parentheses are needed because the preprocessor would split the macro argument at
    // the commas inside the braces.
    EXPECT_TRUE((Rect(loaded) == ESpriteRect{0, 0, 6, 5}));

    // A failed load keeps the flags.
    EMemoryFile empty;
    ASSERT_EQ(empty.Create(16), 0);
    EXPECT_NE(loaded.LoadImage(&empty), 0);
    loaded.GetParameter(&p);
    EXPECT_EQ(p.nFlags, 3u);
}

TEST(EImageSpriteTest, StereoBlockShiftsByTheParallax) {
    Image img(kUvoFormatRGB, 4, 4, 32);
    EStereoViewInfo view{512.0, 5.0, 0.0, 0, 0};
    // The view and a Z of 1024 give a shift of 2.5 pixels. Without 0x40 the sum 12.5 is cut to 12,
    // with it the half pixel stays.
    struct Case {
        uint32_t flags;
        int32_t x;
        int32_t shifted;
    } cases[] = {
        {0, 10, 12 * kFix},                       // 10 + 2.5, snapped
        {0x40, 10 * kFix, 12 * kFix + kFix / 2},  // kept in 16.16
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.flags);
        EImageSprite s;
        s.Attach(img.p);
        SpriteParam p;
        s.GetParameter(&p);
        p.nFlags = c.flags;
        p.ptDstPos = {c.x, 0};
        p.rZOrder = 1024.0f;
        s.SetParameter(&p);
        UvoDrawImageParam block;
        s.GetStereoDrawParam(&block, &view);
        EXPECT_EQ(block.x, c.shifted);
        ESpriteRect r;
        s.GetStereoRectangle(&r, &view);
        // The left edge rounds down and the right edge up before the width is added: 12.5 gives 12
        // and 13 + 4 = 17, while 12 gives 12 and 16.
        EXPECT_TRUE((r == ESpriteRect{block.x >> 16, 0, ((block.x + 0xFFFF) >> 16) + 4, 4}));
        s.Release();
    }
    EImageSprite none;
    ESpriteRect r;
    none.GetStereoRectangle(&r, &view);
    // Without an image the answer is an empty rectangle whose right and bottom lie before its
    // origin.
    EXPECT_TRUE((r == ESpriteRect{0, 0, -1, -1}));
    none.Draw(nullptr);  // nothing to draw, the context is not touched
}

TEST(EImageSpriteTest, CreateCopyAndDuplicateSetTheFlagsOfTheirImage) {
    Image grey(kUvoFormatGrey, 6, 5, 8);
    struct Case {
        const char* what;
        uint32_t format;
        uint32_t bits;
        uint32_t flags;
        uint32_t dim;
    } cases[] = {
        {"alpha", kUvoFormatRGBA, 32, 1, 0},
        {"grey", kUvoFormatGrey, 8, 3, 0xFFFFFF},
        {"rgb", kUvoFormatRGB, 32, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EImageSprite made, copied;
        SpriteParam p;
        // Both sprites start from 0x12, so a leftover 0x10 would show that the flags were merged
        // and not replaced.
        for (EImageSprite* s : {&made, &copied}) {
            s->GetParameter(&p);
            p.nFlags = 0x12;
            s->SetParameter(&p);
        }
        ASSERT_NE(made.Create(c.format, 7, 3, c.bits, 0), nullptr);
        ASSERT_NE(copied.Copy(made.record, 0), nullptr);
        for (EImageSprite* s : {&made, &copied}) {
            s->GetParameter(&p);
            EXPECT_EQ(p.nFlags, c.flags);
            EXPECT_EQ(p.rgbDimColor, c.dim);
            EXPECT_TRUE((Rect(*s) == ESpriteRect{0, 0, 7, 3}));
        }
    }
    // A duplicated grey view gets flags 3 but keeps its colours.
    EImageSprite view;
    // The 3 by 3 part starts at (1, 1) in the source, yet the sprite's rectangle starts at 0,
    // because it follows the sprite's position and not the part's offset.
    UvoRect part{1, 1, 3, 3};
    view.Duplicate(grey.p, &part);
    SpriteParam p;
    view.GetParameter(&p);
    EXPECT_EQ(p.nFlags, 3u);
    EXPECT_EQ(p.rgbDimColor, 0u);
    // A null record only updates the transform: the view stays held.
    UvoImageBuffer* held = view.record;
    view.Attach(nullptr);
    EXPECT_EQ(view.record, held);
    EXPECT_TRUE((Rect(view) == ESpriteRect{0, 0, 3, 3}));
}
