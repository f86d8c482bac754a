/*
 * Drives a scroll bar sprite lying on a page sprite and checks where its thumb stands, which
 * images it shows and what it reports. The fixture builds the bar from a drawn skin, adds it to
 * the page and then feeds mouse events to the page, or calls the bar directly. Notifications come
 * back through the page's OnCommand and pile up in one log string, so a test clears the log before
 * it looks at a new action. Range must be set before position, because positions are clamped to
 * the current range.
 */
#include "sprite/EScrollBarSprite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/EDescription.h"
#include "platform/CodePage.h"
#include "platform/Time.h"
#include "sprite/tests/WidgetTestSupport.h"

namespace {

// The page the bar lies on; it logs the notifications that reach it.
class Page : public ESpriteInterface {
public:
    Page() {
        Create(kUvoFormatRGBA, 200, 200, 32, 0);
        SetVisible(true);
    }
    void OnCommand(ESpriteInterface*, uint32_t code, uint32_t parameter) override {
        // Entries read code/parameter with a space between, so the whole history compares as one
        // string. In these tests the parameter is the new position: "4/50 4/51" is two
        // notifications with code 4.
        log += (log.empty() ? "" : " ") + std::to_string(code) + "/" + std::to_string(parameter);
    }
    std::string log;
};

// A sprite with scroll slots in both directions.
class Target : public ESpriteInterface {
public:
    int32_t GetVertScrollPos() override { return vpos; }
    void SetVertScrollPos(int32_t p) override { vpos = p; }
    int32_t GetVertScrollRange() override { return vrange; }
    void SetVertScrollRange(int32_t r) override { vrange = r; }
    int32_t GetHorzScrollPos() override { return hpos; }
    void SetHorzScrollPos(int32_t p) override { hpos = p; }
    int32_t GetHorzScrollRange() override { return hrange; }
    void SetHorzScrollRange(int32_t r) override { hrange = r; }
    int32_t vpos = 0, vrange = 0, hpos = 0, hrange = 0;
};

UvoImageBuffer* Solid(int32_t w, int32_t h, uint32_t colour) {
    UvoImageBuffer* i = uvoCreateImageBuffer(kUvoFormatRGBA, w, h, 32, 0);
    uvoFillImage(i, colour);
    return i;
}

// A bar 10 across and 140 along: arrows of 10 x 10 at both ends, a track
// of 120 and a thumb of 20, so that the thumb travels 100 pixels.
struct Skin {
    // Swaps the two axes for a horizontal bar, so both orientations have the same lengths along
    // the bar.
    explicit Skin(uint32_t orientation) {
        const bool v = orientation == kBarVertical;
        arrow = Solid(10, 10, 0xFF0000FFu);
        column = Solid(v ? 10 : 8, v ? 8 : 10, 0xFF00FF00u);
        // One separate image per state lets the tests tell states apart by comparing pointers.
        for (uint32_t k = 0; k < kScrollStateCount; ++k)
            bars[k] = Solid(v ? 10 : 20, v ? 20 : 10, 0xFF000000u | (0x10u * (k + 1)));
        // Zeroing first leaves the image slots that are not filled below null, such as the columns
        // after the first.
        std::memset(&style, 0, sizeof style);
        style.orientation = orientation;
        style.width = v ? 10 : 140;
        style.height = v ? 140 : 10;
        for (EButtonStyle* b : {&style.upButton, &style.downButton}) {
            b->kind = 1;
            b->width = b->height = 10;
            b->images[0] = arrow;
        }
        style.downPosition = v ? UvoPoint{0, 130} : UvoPoint{130, 0};
        style.thumbOffset = v ? UvoPoint{0, 10} : UvoPoint{10, 0};
        style.trackLength = 120;
        style.columns[0] = column;
        for (uint32_t k = 0; k < kScrollStateCount; ++k) style.bars[k] = bars[k];
    }
    // The style holds plain pointers to these images, so a bar using the style must not outlive
    // the skin. The deletion goes through the skin's own members, which is why a test may null
    // entries in the style without leaking an image.
    ~Skin() {
        uvoDeleteImage(arrow);
        uvoDeleteImage(column);
        for (UvoImageBuffer* b : bars) uvoDeleteImage(b);
    }
    UvoImageBuffer* arrow;
    UvoImageBuffer* column;
    UvoImageBuffer* bars[kScrollStateCount];
    EScrollBarStyle style;
};

class EScrollBarSpriteTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(bar.SetScrollBarStyle(&skin.style), nullptr);
        // At the page's origin the coordinates of a mouse event on the page are also coordinates
        // on the bar.
        bar.MovePosition(0, 0);
        page.AddNamedSprite(u"bar", &bar);
        bar.SetVisible(true);
    }
    // The page is destroyed before the bar, so the bar is taken off it first. Resetting the clock
    // here covers tests that end early on a failed ASSERT and keeps virtual time out of the next
    // test.
    void TearDown() override {
        page.DetachAllSprite();
        plat::UseVirtualClock(false);
    }
    // The position is relative to the bar, so the thumb's resting place is 10, just below the
    // upper arrow.
    int32_t ThumbY() {
        UvoPoint p{};
        bar.GetThumb()->GetPosition(&p);
        return p.y;
    }
    UvoImageBuffer* ThumbImage() { return bar.GetThumb()->record; }

    // Members are destroyed in reverse order: page, bar, then skin, so the images outlive the bar.
    Skin skin{kBarVertical};
    EScrollBarSprite bar;
    Page page;
};

}  // namespace

TEST_F(EScrollBarSpriteTest, BuildsArrowsTrackAndThumbDisabledUntilARangeIsSet) {
    EXPECT_STREQ(bar.GetClassName(), "EScrollBarSprite");
    EXPECT_EQ(bar.GetTravel(), 100);
    ASSERT_EQ(bar.GetSpriteCount(), 4u);
    EXPECT_EQ(bar.FindSpriteByName(u"ID_PREV", false), bar.GetPrevButton());
    EXPECT_EQ(bar.FindSpriteByName(u"ID_NEXT", false), bar.GetNextButton());
    EXPECT_EQ(bar.GetPrevButton()->GetPriority(), 0);
    EXPECT_EQ(bar.GetNextButton()->GetPriority(), 16);
    EXPECT_EQ(bar.GetThumb()->GetPriority(), 16);
    EXPECT_EQ(bar.GetTrack()->GetPriority(), 17);
    // The track is the column tiled over the track length.
    ASSERT_NE(bar.GetTrack()->record, nullptr);
    EXPECT_EQ(bar.GetTrack()->record->height, 120);
    // The column is 8 pixels high and the track 120, so 15 copies fill it. Row 119 is the last one
    // and proves that the tiling reaches the end.
    EXPECT_EQ(uvoGetPixel(bar.GetTrack()->record, 5, 119), 0xFF00FF00u);

    EXPECT_FALSE(bar.GetPrevButton()->IsEnabled());
    EXPECT_FALSE(bar.GetNextButton()->IsEnabled());
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollDisabled));
    // With a range of 0 the only possible position is 0, so the request is clamped and the thumb
    // stays put.
    bar.SetScrollPos(5);
    EXPECT_EQ(bar.GetScrollPos(), 0);
    EXPECT_EQ(ThumbY(), 10);

    bar.SetScrollRange(10);
    EXPECT_TRUE(bar.GetNextButton()->IsEnabled());
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollNormal));
    bar.Enable(false);
    EXPECT_FALSE(bar.GetPrevButton()->IsEnabled());
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollDisabled));
    // The range of 10 survived the disabling, so enabling alone brings back the buttons and the
    // normal thumb.
    bar.Enable(true);
    EXPECT_TRUE(bar.GetPrevButton()->IsEnabled());
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollNormal));
}

TEST_F(EScrollBarSpriteTest, PositionsAreClampedAndPlaceTheThumb) {
    bar.SetScrollRange(10);
    // The thumb stands at 10 + position * 100 / range. With a range of 10, position 3 gives 10 +
    // 30 = 40, and 20 is first clamped to 10, giving 110.
    const struct {
        int32_t asked, position, thumbY;
    } rows[] = {{-5, 0, 10}, {20, 10, 110}, {5, 5, 60}, {3, 3, 40}};
    for (const auto& r : rows) {
        bar.SetScrollPos(r.asked);
        EXPECT_EQ(bar.GetScrollPos(), r.position) << r.asked;
        EXPECT_EQ(ThumbY(), r.thumbY) << r.asked;
    }
    // Shrinking the range keeps a position that still fits, here 3 of 4. A negative range counts
    // as 0 and pulls the position down with it.
    bar.SetScrollRange(4);
    EXPECT_EQ(bar.GetScrollPos(), 3);
    bar.SetScrollRange(-1);
    EXPECT_EQ(bar.GetScrollRange(), 0);
    EXPECT_EQ(bar.GetScrollPos(), 0);
    EXPECT_EQ(ThumbY(), 10);
}

TEST_F(EScrollBarSpriteTest, ThumbToPosRoundsToNearestWithHalvesUp) {
    bar.SetScrollRange(3);
    // The result is along * 3 / 100, rounded: 50 gives 1.5 and becomes 2, 49 gives 1.47 and
    // becomes 1. Halves go up for negative values too, so -50 gives -1.5 and becomes -1. Places
    // beyond the travel are not clamped here, hence -1 and 5 outside the range 0 to 3.
    const struct {
        int32_t along, position;
    } rows[] = {{50, 2}, {49, 1}, {0, 0}, {100, 3}, {17, 1}, {16, 0}, {-50, -1}, {150, 5}};
    for (const auto& r : rows) EXPECT_EQ(bar.ThumbToPos(0, 10 + r.along), r.position) << r.along;
    // Large ranges do not overflow.
    bar.SetScrollRange(2000000000);
    // The product 50 * 2000000000 is 100000000000, far beyond 32 bits.
    EXPECT_EQ(bar.ThumbToPos(0, 10 + 50), 1000000000);
    EXPECT_EQ(bar.PosToThumb(1000000000).y, 60);
}

TEST_F(EScrollBarSpriteTest, WheelNotchesStepByThirtyTwo) {
    bar.SetScrollRange(100);
    bar.SetScrollPos(50);
    // The rows run in sequence, each from the position the last one left. A delta of 120 moves 32
    // back, so 60 moves 16: 100 becomes 84. A delta of 3 would be 0.8 of a position, which moves
    // nothing and sends nothing. 0xFF88 is -120 as a signed 16-bit value, so 84 + 32 is clamped to
    // 100.
    const struct {
        int32_t delta, position;
        const char* log;
    } rows[] = {{120, 18, "0/18"}, {-120, 50, "0/50"}, {-240, 100, "0/100"},
                {60, 84, "0/84"},  {3, 84, ""},        {0xFF88, 100, "0/100"}};
    for (const auto& r : rows) {
        page.log.clear();
        bar.OnMouseWheel(0, r.delta, 5, 50);
        EXPECT_EQ(bar.GetScrollPos(), r.position) << r.delta;
        EXPECT_EQ(page.log, r.log) << r.delta;
    }
}

TEST_F(EScrollBarSpriteTest, HoldingAnArrowStepsAfterTheDelayThenEachInterval) {
    plat::UseVirtualClock(true, 100);
    bar.SetScrollRange(1000);
    page.OnMouseMove(0, 5, 135);
    page.OnLButtonDown(1, 5, 135);
    // Collects the times at which the log grew while the button was held. These are two of the
    // three notifications expected below; the other belongs to the press or the release itself.
    const std::vector<uint32_t> at =
        widget_test::NotifyingTicks(page, 1500, 20, [&] { return page.log.size(); });
    EXPECT_EQ(at, (std::vector<uint32_t>{1200, 1400}));
    page.OnLButtonUp(0, 5, 135);
    EXPECT_EQ(page.log, "1/32 1/64 1/96");
    // The previous arrow steps back.
    page.log.clear();
    page.OnMouseMove(0, 5, 5);
    page.OnLButtonDown(1, 5, 5);
    page.OnLButtonUp(0, 5, 5);
    // One step back from 96 is 64. No ticks run between press and release, so there is no repeat.
    EXPECT_EQ(page.log, "1/64");
}

TEST_F(EScrollBarSpriteTest, ATrackClickCentresTheThumb) {
    bar.SetScrollRange(100);
    // The thumb covers 10 to 29, so 80 hits the bare track. Centring puts the thumb's top at 70,
    // which is 60 along, and with a range of 100 over 100 pixels that is position 60.
    page.OnLButtonDown(1, 5, 80);
    EXPECT_EQ(page.log, "3/60");
    EXPECT_EQ(bar.GetScrollPos(), 60);
    EXPECT_EQ(ThumbY() + 10, 80);
    page.OnLButtonUp(0, 5, 80);
    EXPECT_EQ(page.log, "3/60");
}

TEST_F(EScrollBarSpriteTest, DraggingTheThumbNotifiesWhileMovingAndAtTheEnd) {
    bar.SetScrollRange(100);
    page.OnMouseMove(0, 5, 15);
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollFocus));
    // The press is 5 pixels below the thumb's top, and the drag keeps that distance: the pointer
    // at 65 puts the top at 60, which is position 50.
    page.OnLButtonDown(1, 5, 15);
    EXPECT_EQ(bar.GetThumbState(), EScrollBarSprite::kThumbTracking);
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollTracking));
    EXPECT_EQ(page.GetCaptureChild(), &bar);
    page.OnMouseMove(1, 5, 65);
    page.OnMouseMove(1, 5, 66);
    // Only x changes, so the position stays 51 and no notification is added.
    page.OnMouseMove(1, 150, 66);  // off the bar: the capture keeps it
    EXPECT_EQ(page.log, "4/50 4/51");
    page.OnLButtonUp(0, 150, 66);
    EXPECT_EQ(page.log, "4/50 4/51 5/51");
    EXPECT_EQ(bar.GetThumbState(), EScrollBarSprite::kThumbNormal);
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollNormal));
    EXPECT_EQ(page.GetCaptureChild(), nullptr);

    // Cancelled, a drag ends without a word.
    page.log.clear();
    // The thumb now covers 61 to 80, so this press lands on it and starts a new drag.
    page.OnLButtonDown(1, 5, 70);
    ASSERT_EQ(bar.GetThumbState(), EScrollBarSprite::kThumbTracking);
    page.ReleaseCapture(nullptr);
    EXPECT_EQ(bar.GetThumbState(), EScrollBarSprite::kThumbNormal);
    EXPECT_EQ(ThumbImage(), bar.GetThumbImage(kScrollNormal));
    page.OnMouseMove(0, 5, 100);
    EXPECT_EQ(page.log, "");
}

TEST_F(EScrollBarSpriteTest, ATargetIsMirroredBothWays) {
    for (uint32_t orientation : {kBarVertical, kBarHorizontal}) {
        SCOPED_TRACE(orientation);
        Skin s(orientation);
        EScrollBarSprite b;
        ASSERT_EQ(b.SetScrollBarStyle(&s.style), nullptr);
        // The target is destroyed before the bar, being declared after it, so it has to be cleared
        // before the loop body ends.
        Target t;
        (orientation == kBarVertical ? t.vrange : t.hrange) = 40;
        (orientation == kBarVertical ? t.vpos : t.hpos) = 7;
        // Setting a target copies its range and position into the bar. From then on changes to the
        // bar are written back, and only to the slots of its own direction.
        b.SetScrollTarget(&t);
        EXPECT_EQ(b.GetScrollRange(), 40);
        EXPECT_EQ(b.GetScrollPos(), 7);
        b.SetScrollPos(9);
        b.SetScrollRange(20);
        EXPECT_EQ(orientation == kBarVertical ? t.vpos : t.hpos, 9);
        EXPECT_EQ(orientation == kBarVertical ? t.vrange : t.hrange, 20);
        EXPECT_EQ(orientation == kBarVertical ? t.hrange : t.vrange, 0);
        // Either scroll slot of the bar itself drives it.
        b.SetHorzScrollPos(3);
        EXPECT_EQ(b.GetVertScrollPos(), 3);
        b.SetScrollTarget(nullptr);
        b.SetScrollPos(5);
        EXPECT_EQ(orientation == kBarVertical ? t.vpos : t.hpos, 3);
    }
}

TEST_F(EScrollBarSpriteTest, CommandBarSetsRangeThenPosition) {
    EDescription command;
    EDescription* e = command.GetOrCreateContent(0, u"BAR");
    // The position of 60 ends up as 50 because the range is applied first. Applied the other way
    // round, the position would be clamped to 0 against the initial range. Tag names match in
    // either case, and a missing range counts as 0.
    e->SetAttrInteger(u"range", 50);
    e->SetAttrInteger(u"pos", 60);
    EXPECT_EQ(bar.SendCommand(&command, 0), 0);
    EXPECT_EQ(bar.GetScrollRange(), 50);
    EXPECT_EQ(bar.GetScrollPos(), 50);
    EDescription empty;
    empty.GetOrCreateContent(0, u"bar");
    bar.SendCommand(&empty, 0);
    EXPECT_EQ(bar.GetScrollRange(), 0);
}

TEST_F(EScrollBarSpriteTest, StylesWithoutThumbOrArrows) {
    Skin s(kBarVertical);
    for (UvoImageBuffer*& b : s.style.bars) b = nullptr;
    EScrollBarSprite noThumb;
    EXPECT_STREQ(noThumb.SetScrollBarStyle(&s.style),
                 PLAT_SJIS("つまみ画像が指定されていません。"));

    Skin plain(kBarVertical);
    plain.style.upButton.kind = kButtonKindAbsent;
    plain.style.downButton.kind = kButtonKindAbsent;
    plain.style.columns[0] = nullptr;
    EScrollBarSprite b;
    ASSERT_EQ(b.SetScrollBarStyle(&plain.style), nullptr);
    // Without arrows just the thumb and the track remain as children.
    EXPECT_EQ(b.GetSpriteCount(), 2u);
    EXPECT_EQ(b.FindSpriteByName(u"ID_PREV", false), nullptr);
    // Without a column the track is an empty image as wide as the bar.
    ASSERT_NE(b.GetTrack()->record, nullptr);
    EXPECT_EQ(b.GetTrack()->record->width, 10);
    EXPECT_EQ(b.GetTrack()->record->height, 120);
    EXPECT_EQ(uvoGetPixel(b.GetTrack()->record, 0, 0), 0u);
}
