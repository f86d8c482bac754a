/*
 * Builds progress bars from six single-coloured images and reads the composed pixels back to check
 * sizes, fill and limits. Skin makes the images and the style that points to them, Create
 * assembles a frame and a bar out of caps and repeated tiles, and SetRange and SetPos decide how
 * much of the bar shows over the frame. Since frame and bar have different colours, counting bar
 * pixels along the middle line gives the filled length. The range is set before the position,
 * which is clamped to it.
 */
#include "sprite/EProgressBarSprite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>

#include "sprite/tests/SpriteTestSupport.h"

namespace {

// Lets unique_ptr free a buffer through the image library's own function.
struct ImageDeleter {
    void operator()(UvoImageBuffer* b) const { uvoDeleteImage(b); }
};
using Image = std::unique_ptr<UvoImageBuffer, ImageDeleter>;

// Both colours are opaque and differ, and the tests compare pixels for exact equality, so drawing
// must carry them over unchanged.
constexpr uint32_t kFrame = 0xFF102030, kBar = 0xFFA0B0C0;

Image Solid(int32_t w, int32_t h, uint32_t colour) {
    Image b(uvoCreateImageBuffer(kUvoFormatRGBA, w, h, 32, 0));
    uvoFillImage(b.get(), colour);
    return b;
}

// Frame caps 4 and way 8 along the axis, 10 across; bar caps 3 and way 8
// along, 6 across, offset (2, 2).
struct Skin {
    // The style keeps raw pointers to buffers the Skin owns, so a Skin has to live at least as
    // long as its style is used; the tests declare it before the bar.
    explicit Skin(uint32_t orientation, int32_t length) {
        const bool v = orientation == EProgressBarSprite::kVertical;
        // Swaps the sides for a vertical bar, so one set of numbers, along by across, describes
        // both orientations.
        auto make = [v](int32_t along, int32_t across, uint32_t colour) {
            return v ? Solid(across, along, colour) : Solid(along, across, colour);
        };
        frameLeft = make(4, 10, kFrame);
        frameRight = make(4, 10, kFrame);
        frameWay = make(8, 10, kFrame);
        barLeft = make(3, 6, kBar);
        barRight = make(3, 6, kBar);
        barWay = make(8, 6, kBar);
        style.orientation = orientation;
        // What the form manager sets: the length along, the way image across.
        style.width = v ? 10 : length;
        style.height = v ? length : 10;
        style.barX = 2;
        style.barY = 2;
        style.frameLeft = frameLeft.get();
        style.frameRight = frameRight.get();
        style.frameWay = frameWay.get();
        style.barLeft = barLeft.get();
        style.barRight = barRight.get();
        style.barWay = barWay.get();
    }
    Image frameLeft, frameRight, frameWay, barLeft, barRight, barWay;
    EProgressBarStyle style{};
};

// Bar pixels along the bar's middle line.
int32_t BarPixels(const EProgressBarSprite& bar) {
    const UvoImageBuffer* img = bar.record;
    const bool v = bar.GetOrientation() == EProgressBarSprite::kVertical;
    int32_t n = 0;
    for (int32_t i = 0; i < (v ? img->height : img->width); ++i)
        n += uvoGetPixel(img, v ? 5 : i, v ? i : 5) == kBar;
    return n;
}

}  // namespace

TEST(EProgressBarSpriteTest, FrameAndBarSizes) {
    // Frame and bar use the same number of tiles: 5 tiles of 8 give 4 + 40 + 4 = 48 for the frame
    // and 3 + 40 + 3 = 46 for the bar. The length asked for is thus rounded down, 50 to 48. With
    // the minimum of one tile they are 16 and 14.
    struct Case {
        uint32_t orientation;
        int32_t length;
        int32_t frameW, frameH, barW, barH;
    } cases[] = {
        // (50 - 8) / 8 = 5 tiles.
        {EProgressBarSprite::kHorizontal, 50, 48, 10, 46, 6},
        {EProgressBarSprite::kVertical, 50, 10, 48, 6, 46},
        // Shorter than the two caps: still one tile.
        {EProgressBarSprite::kHorizontal, 5, 16, 10, 14, 6},
        {EProgressBarSprite::kVertical, 0, 10, 16, 6, 14},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.length);
        Skin skin(c.orientation, c.length);
        EProgressBarSprite bar;
        ASSERT_EQ(bar.Create(&skin.style), 0);
        EXPECT_EQ(bar.record->width, c.frameW);
        EXPECT_EQ(bar.record->height, c.frameH);
        EXPECT_EQ(bar.record->format, uint32_t(kUvoFormatRGBA));
        EXPECT_EQ(bar.GetFrameImage()->width, c.frameW);
        EXPECT_EQ(bar.GetBarImage()->width, c.barW);
        EXPECT_EQ(bar.GetBarImage()->height, c.barH);
        // The defaults after Create: no background colour, range 100 and position 0.
        EXPECT_FALSE(bar.IsBackColorEnabled());
        EXPECT_EQ(bar.GetRange(), 100);
        EXPECT_EQ(bar.GetPos(), 0);
    }
}

TEST(EProgressBarSpriteTest, FillFollowsThePosition) {
    // Bar 46 long with caps 3 + 3: 40 to fill.
    struct Case {
        uint32_t orientation;
        int32_t range, pos;
        // The fill is 40 * pos / range, rounded down, plus the start cap of 3, and a horizontal
        // bar shows one column more. Position 2 of 3 gives 26 + 3 + 1 = 30 across but 29 upright.
        // The ends are special: position 0 shows nothing, not even the cap, and a full bar shows
        // all 46 with its end cap.
        int32_t shown;
    } cases[] = {
        {EProgressBarSprite::kHorizontal, 100, 0, 0},
        // Columns 0 to start cap + fill, both ends included.
        {EProgressBarSprite::kHorizontal, 100, 50, 40 * 50 / 100 + 3 + 1},
        {EProgressBarSprite::kHorizontal, 100, 1, 0 + 3 + 1},
        {EProgressBarSprite::kHorizontal, 100, 100, 46},
        {EProgressBarSprite::kHorizontal, 3, 2, 40 * 2 / 3 + 3 + 1},
        // 40 x position does not fit 32 bits.
        {EProgressBarSprite::kHorizontal, 1 << 30, 1 << 29, 40 / 2 + 3 + 1},
        {EProgressBarSprite::kVertical, INT32_MAX, INT32_MAX - 1, 39 + 3},
        {EProgressBarSprite::kVertical, 100, 0, 0},
        {EProgressBarSprite::kVertical, 100, 50, 40 * 50 / 100 + 3},
        {EProgressBarSprite::kVertical, 100, 100, 46},
        {EProgressBarSprite::kVertical, 3, 2, 40 * 2 / 3 + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.orientation << " " << c.range << " " << c.pos);
        Skin skin(c.orientation, 50);
        EProgressBarSprite bar;
        ASSERT_EQ(bar.Create(&skin.style), 0);
        // Has to come before SetPos: under the default range of 100, a position such as 1 << 29
        // would be cut to 100.
        bar.SetRange(c.range);
        bar.SetPos(c.pos);
        EXPECT_EQ(BarPixels(bar), c.shown);
        const UvoImageBuffer* img = bar.record;
        // The edge checks below need at least one bar pixel to look at.
        if (c.shown == 0) continue;
        if (c.orientation == EProgressBarSprite::kHorizontal) {
            // Grows from the left at the bar's offset.
            EXPECT_EQ(uvoGetPixel(img, 1, 5), kFrame);
            EXPECT_EQ(uvoGetPixel(img, 2, 5), kBar);
            EXPECT_EQ(uvoGetPixel(img, 2 + c.shown - 1, 5), kBar);
            // Only tested for not being bar colour, because for a full bar x is 2 + 46 = 48, one
            // past the last column of the 48 wide image.
            EXPECT_NE(uvoGetPixel(img, 2 + c.shown, 5), kBar);
        } else {
            // Rises from the bottom of the bar.
            EXPECT_NE(uvoGetPixel(img, 5, 2 + 46), kBar);
            EXPECT_EQ(uvoGetPixel(img, 5, 2 + 45), kBar);
            EXPECT_EQ(uvoGetPixel(img, 5, 2 + 46 - c.shown), kBar);
            // Even a full bar leaves row 2 + 46 - 46 - 1 = 1, which is frame.
            EXPECT_EQ(uvoGetPixel(img, 5, 2 + 46 - c.shown - 1), kFrame);
        }
    }
}

// The steps build on each other: positions are clamped to 0 and the range, and a smaller range
// pulls the position down with it.
TEST(EProgressBarSpriteTest, RangeAndPositionLimits) {
    Skin skin(EProgressBarSprite::kHorizontal, 50);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.Create(&skin.style), 0);
    bar.SetPos(500);
    EXPECT_EQ(bar.GetPos(), 100);
    bar.SetPos(-3);
    EXPECT_EQ(bar.GetPos(), 0);
    bar.SetPos(80);
    bar.SetRange(40);
    EXPECT_EQ(bar.GetRange(), 40);
    EXPECT_EQ(bar.GetPos(), 40);
    // Position 80 was cut to the new range of 40, so the bar has to be redrawn as full.
    EXPECT_EQ(BarPixels(bar), 46);
    // A negative range becomes 0. The fill formula would then divide by zero, so this must end as
    // an empty bar, and later positions stay at 0.
    bar.SetRange(-5);
    EXPECT_EQ(bar.GetRange(), 0);
    EXPECT_EQ(bar.GetPos(), 0);
    EXPECT_EQ(BarPixels(bar), 0);
    bar.SetPos(10);
    EXPECT_EQ(bar.GetPos(), 0);
}

// Both kinds of scroll bar drive it.
TEST(EProgressBarSpriteTest, ScrollOperationsDriveIt) {
    Skin skin(EProgressBarSprite::kVertical, 50);
    EProgressBarSprite bar;
    ASSERT_EQ(bar.Create(&skin.style), 0);
    ESpriteInterface& widget = bar;
    // Range and position are stored once, so what one direction sets the other reads back; the
    // calls are mixed on purpose.
    widget.SetVertScrollRange(10);
    widget.SetHorzScrollPos(5);
    EXPECT_EQ(widget.GetHorzScrollRange(), 10);
    EXPECT_EQ(widget.GetVertScrollPos(), 5);
    widget.SetHorzScrollRange(20);
    widget.SetVertScrollPos(20);
    EXPECT_EQ(widget.GetVertScrollRange(), 20);
    EXPECT_EQ(widget.GetHorzScrollPos(), 20);
}

TEST(EProgressBarSpriteTest, BarCommand) {
    // A null attribute is left off the command and counts as 0, so the first row ends at range 0
    // and position 0. The range is applied first: 150 is kept under 200, which the old range of
    // 100 would not allow, but is cut to 10 under 10. The suffix h marks a hexadecimal number, so
    // 14h is 20.
    struct Case {
        const char16_t* range;
        const char16_t* pos;
        int32_t wantRange, wantPos;
    } cases[] = {
        {nullptr, nullptr, 0, 0},
        {u"200", u"150", 200, 150},
        {u"10", u"150", 10, 10},
        {u"14h", u"-2", 20, 0},
    };
    for (const Case& c : cases) {
        Skin skin(EProgressBarSprite::kHorizontal, 50);
        EProgressBarSprite bar;
        ASSERT_EQ(bar.Create(&skin.style), 0);
        // A position other than 0 shows that a command without the attribute resets it.
        bar.SetPos(30);
        EDescription command;
        auto* child = new EDescription;
        child->SetTag(u"bar");
        if (c.range) child->SetAttrString(u"range", c.range);
        if (c.pos) child->SetAttrString(u"pos", c.pos);
        ASSERT_TRUE(command.AddContent(child));
        auto* flags = new EDescription;
        flags->SetTag(u"basic_flag");
        flags->SetAttrString(u"hit_transparency", u"true");
        ASSERT_TRUE(command.AddContent(flags));
        EXPECT_EQ(bar.SendCommand(&command, 0), 0);
        EXPECT_EQ(bar.GetRange(), c.wantRange);
        EXPECT_EQ(bar.GetPos(), c.wantPos);
        // The widget base reads the rest.
        EXPECT_TRUE(bar.GetFlags() & ESpriteInterface::kHitTransparency);
    }
}

// A change redraws the whole sprite; no change reports nothing.
TEST(EProgressBarSpriteTest, ChangesAreReported) {
    Skin skin(EProgressBarSprite::kHorizontal, 50);
    sprite_test::ReportingServer parent;
    auto* bar = new EProgressBarSprite;
    ASSERT_EQ(bar->Create(&skin.style), 0);
    bar->SetVisible(true);
    parent.AddSprite(0, bar);
    // Whatever showing and adding the bar reported is dropped, so only the changes below count.
    parent.reports.clear();
    // Both values are the ones Create has set, so neither call may trigger a redraw.
    bar->SetPos(0);
    bar->SetRange(100);
    EXPECT_TRUE(parent.reports.empty());
    bar->SetPos(7);
    ASSERT_EQ(parent.reports.size(), 1u);
    EXPECT_TRUE(parent.reports[0].whole);
    // Position 7 still fits the range of 50, so this one call adds one report even though it
    // changes the fill.
    bar->SetRange(50);
    EXPECT_EQ(parent.reports.size(), 2u);
}

TEST(EProgressBarSpriteTest, EveryImageIsNeeded) {
    // Each pass clears one of the six pointers in a fresh Skin, so exactly one image is absent at
    // a time, and Create must answer 1 whichever it is.
    for (int missing = 0; missing < 6; ++missing) {
        Skin skin(EProgressBarSprite::kHorizontal, 50);
        UvoImageBuffer** slot[6] = {&skin.style.frameLeft, &skin.style.frameRight,
                                    &skin.style.frameWay,  &skin.style.barLeft,
                                    &skin.style.barRight,  &skin.style.barWay};
        *slot[missing] = nullptr;
        EProgressBarSprite bar;
        EXPECT_EQ(bar.Create(&skin.style), 1) << missing;
    }
    EProgressBarSprite bar;
    EXPECT_STREQ(bar.GetClassName(), "EProgressBarSprite");
}
