/*
 * Checks a filled rectangle sprite at three depths: the calls it makes on a draw context, the
 * areas it reports to its parent, and the pixels a real sprite server ends up with. For the first,
 * two operations of the draw context are replaced by recorders that write to globals of this file.
 * The other tests attach the sprite to a parent, change it and then look at the reports, the dirty
 * list or the buffer. Rectangle corners are inclusive and may come in either order.
 */
#include "sprite/EShapeSprite.h"

#include <gtest/gtest.h>

#include <cstring>

#include "sprite/tests/SpriteTestSupport.h"

using namespace sprite_test;

namespace {

// What the fill operations were asked.
struct Fill {
    ESpriteRect rect;
    uint32_t color;
    int32_t transparency;
    uint32_t flags;
};
// The recorders are plain functions without a user pointer, so what they see has to go into
// globals. Constructing a RenderContext empties both.
std::vector<Fill> g_fills;
int g_shapes = 0;

int32_t RecordFillRectangle(UvoDrawContext*, const UvoRect* r, uint32_t color, int32_t t,
                            uint32_t flags) {
    // The rectangle is copied, since the pointer is only known to be good during the call.
    g_fills.push_back(Fill{*r, color, t, flags});
    return 0;
}
int32_t RecordFillShape(UvoDrawContext*) {
    ++g_shapes;
    return 0;
}

struct RenderContext {
    RenderContext() : c(E3DRenderContext::Create()) {
        UvoDrawContext* dc = E3DRenderContext::GetDrawContext(c);
        // Only these two operations are replaced; the rest of the table stays as Create left it.
        dc->ops.FillRectangle = RecordFillRectangle;
        dc->ops.FillShape = RecordFillShape;
        g_fills.clear();
        g_shapes = 0;
    }
    ~RenderContext() { E3DRenderContext::Release(c); }
    E3DRenderContext* c;
};

}  // namespace

TEST(EShapeSpriteTest, StartsZeroFilledAndInvisible) {
    ERectangleSprite s;
    EXPECT_FALSE(s.IsVisible());
    EXPECT_EQ(s.GetColor(), 0u);
    EXPECT_EQ(s.GetTransparency(), 0u);
    EXPECT_EQ(s.GetFillFlags(), 0u);
    EXPECT_TRUE((s.GetShapeRectangle() == ESpriteRect{0, 0, 0, 0}));
    EXPECT_TRUE(s.IsKindOf("ESprite"));
    EXPECT_TRUE(s.IsKindOf("EShapeSprite"));
    EXPECT_STREQ(s.GetClassName(), "ERectangleSprite");
}

TEST(EShapeSpriteTest, DrawsTheRectangleWithItsColourTransparencyAndFlags) {
    RenderContext rc;
    ERectangleSprite s;
    s.SetRectangle({30, 20, 10, 5});  // reversed corners are filled all the same
    s.SetColor(0xFF000000);
    // 255 is the highest transparency that still shows; 256 hides the shape, as the next test
    // checks.
    s.SetTransparency(255);
    s.SetFillFlags(1);
    s.SetVisible(true);
    EXPECT_TRUE(s.IsVisible());
    s.Draw(rc.c);
    ASSERT_EQ(g_fills.size(), 1u);
    // The fill gets the corners just as they were set. Only GetRectangle puts them in order,
    // turning {30, 20, 10, 5} into {10, 5, 30, 20}.
    EXPECT_TRUE((g_fills[0].rect == ESpriteRect{30, 20, 10, 5}));
    EXPECT_EQ(g_fills[0].color, 0xFF000000u);
    EXPECT_EQ(g_fills[0].transparency, 255);
    EXPECT_EQ(g_fills[0].flags, 1u);
    EXPECT_EQ(g_shapes, 1);
    // The reported area has its corners in order, so the server takes it.
    ESpriteRect r;
    EXPECT_TRUE((*s.GetRectangle(&r) == ESpriteRect{10, 5, 30, 20}));
}

TEST(EShapeSpriteTest, ChangesReportTheAreasTheyTouch) {
    ReportingServer parent;
    ERectangleSprite s;
    s.SetRectangle({1, 1, 4, 4});
    s.SetVisible(true);
    parent.AddSprite(0, &s);

    // The cases share one sprite and depend on their order: the colour change that reports nothing
    // works on the shape hidden by the case before it, and setting transparency 0 shows it again.
    // A case moved elsewhere would need other expected numbers.
    struct Case {
        const char* what;
        void (*change)(ERectangleSprite&);
        size_t reports;
        bool visibleAfter;
    } cases[] = {
        {"colour", [](ERectangleSprite& x) { x.SetColor(5); }, 1, true},
        {"255 still shows", [](ERectangleSprite& x) { x.SetTransparency(255); }, 1, true},
        {"256 reports before it hides", [](ERectangleSprite& x) { x.SetTransparency(256); }, 1,
         false},
        {"hidden shapes report nothing", [](ERectangleSprite& x) { x.SetColor(6); }, 0, false},
        {"shown again", [](ERectangleSprite& x) { x.SetTransparency(0); }, 1, true},
        {"a move reports old and new",
         [](ERectangleSprite& x) {
             x.SetRectangle({8, 8, 9, 9});
         },
         2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        parent.reports.clear();
        c.change(s);
        EXPECT_EQ(parent.reports.size(), c.reports);
        EXPECT_EQ(s.IsVisible(), c.visibleAfter);
    }
    // The sprite is destroyed before the parent, so it is detached while both still exist.
    parent.DetachAllSprite();
}

TEST(EShapeSpriteTest, AServerRepaintsBothAreasOfAMove) {
    ESpriteServer server;
    ASSERT_NE(server.Create(kUvoFormatRGB, 50, 50, 32, 0), nullptr);
    server.UpdateBuffer();
    ERectangleSprite s;
    s.SetRectangle({1, 1, 4, 4});
    s.SetVisible(true);
    server.AddSprite(0, &s);
    // Brings the buffer up to date after the sprite was added, so that the dirty list below holds
    // the move alone: the old area first, then the new one.
    server.UpdateBuffer();
    s.SetRectangle({20, 22, 30, 32});
    ASSERT_EQ(server.GetDirtyList().size(), 2u);
    EXPECT_TRUE((server.GetDirtyList()[0] == ESpriteRect{1, 1, 4, 4}));
    EXPECT_TRUE((server.GetDirtyList()[1] == ESpriteRect{20, 22, 30, 32}));
    server.DetachAllSprite();
}

namespace {

uint32_t Pixel32(const UvoImageBuffer* image, int32_t x, int32_t y) {
    uint32_t v;
    // Works for images of 4 bytes per pixel and does no bounds check. Copying the bytes avoids any
    // demand on the alignment of the row.
    std::memcpy(&v, image->Row(y) + x * 4, 4);
    return v;
}

}  // namespace

TEST(EShapeSpriteTest, AServerFillsTheShapeOverItsBackColourAndRestoresTheOldArea) {
    constexpr uint32_t kBack = 0xFF102030, kShape = 0xFFC08040;
    ESpriteServer server;
    ASSERT_NE(server.Create(kUvoFormatRGB, 20, 16, 32, 0), nullptr);
    server.SetBackColor(kBack, true);
    ERectangleSprite s;
    s.SetRectangle({8, 9, 3, 4});  // corners in either order cover the same pixels
    s.SetColor(kShape);
    s.SetVisible(true);
    server.AddSprite(0, &s);
    // The first frame covers columns 3 to 8 and rows 4 to 9, 6 x 6 pixels with both corners
    // included. The second ends at row 15, the last of the 16, and must also give the first area
    // its back colour again.
    const struct {
        ESpriteRect to;  // where the shape goes before the frame, or null
        ESpriteRect covered;
    } frames[] = {{{8, 9, 3, 4}, {3, 4, 8, 9}}, {{12, 10, 18, 15}, {12, 10, 18, 15}}};
    for (const auto& f : frames) {
        s.SetRectangle(f.to);
        server.UpdateBuffer();
        // Comparing the whole buffer, not just the shape, catches stray pixels outside it and
        // remains of the previous frame.
        for (int32_t y = 0; y < 16; ++y)
            for (int32_t x = 0; x < 20; ++x) {
                const bool in = x >= f.covered.x0 && x <= f.covered.x1 && y >= f.covered.y0 &&
                                y <= f.covered.y1;
                ASSERT_EQ(Pixel32(server.record, x, y), in ? kShape : kBack) << x << "," << y;
            }
    }
    server.DetachAllSprite();
}
