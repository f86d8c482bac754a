/*
 * Checks how points and packed mouse messages are mapped between a window's client area and an
 * image buffer shown stretched in it, and when a view reports that it changed. The tests share no
 * state: each one builds its own views and hands the buffer's size to the mapping calls. Pack
 * makes the coordinate word that the message test feeds in and compares with.
 */
#include "sprite/ESpriteView.h"

#include <gtest/gtest.h>

namespace {

// Both halves pass through uint16_t so that a negative x cannot spread its sign bits over y:
// Pack(-10, -12) is 0xFFF4FFF6.
plat::LParam Pack(int16_t x, int16_t y) {
    return static_cast<plat::LParam>((static_cast<uint16_t>(x)) |
                                     (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16));
}

}  // namespace

TEST(ESpriteViewTest, AHalfSizeViewMapsBothWays) {
    ESpriteView view;
    ASSERT_TRUE(view.Set({30, 40}, {100, 50}));  // buffer 200 x 100
    ESpriteViewPoint p{30 + 10, 40 + 10};
    view.ClientToBuffer(&p, 200, 100);
    EXPECT_EQ(p.x, 20);
    EXPECT_EQ(p.y, 20);
    view.BufferToClient(&p, 200, 100);
    EXPECT_EQ(p.x, 40);
    EXPECT_EQ(p.y, 50);
    // Left of the view: the quotient truncates toward zero.
    p = {27, 40};
    // 27 lies 3 pixels left of the view's x of 30, which doubles to -6; y is on the view's top
    // edge and gives 0.
    view.ClientToBuffer(&p, 200, 100);
    EXPECT_EQ(p.x, -6);
    EXPECT_EQ(p.y, 0);
}

TEST(ESpriteViewTest, ChangesAreNotedOnlyWhenSomethingDiffers) {
    ESpriteView view;
    EXPECT_FALSE(view.Clear());
    EXPECT_TRUE(view.Set({1, 2}, {3, 4}));
    EXPECT_FALSE(view.Set({1, 2}, {3, 4}));
    EXPECT_TRUE(view.Set({1, 2}, {3, 5}));
    EXPECT_TRUE(view.Clear());
    EXPECT_FALSE(view.IsSet());
}

TEST(ESpriteViewTest, AViewWithoutAreaClearsTheView) {
    const ESpriteViewPoint sizes[] = {{0, 10}, {10, 0}, {-5, 10}, {10, -1}};
    for (const ESpriteViewPoint& size : sizes) {
        ESpriteView view;
        ASSERT_TRUE(view.Set({0, 0}, {10, 10}));
        // The view was set just before, so losing it counts as a change and Set answers true
        // although no view is left.
        EXPECT_TRUE(view.Set({0, 0}, size));
        EXPECT_FALSE(view.IsSet());
        ESpriteViewPoint p{7, 8};
        view.ClientToBuffer(&p, 100, 100);
        EXPECT_EQ(p.x, 7);
        EXPECT_EQ(p.y, 8);
    }
}

TEST(ESpriteViewTest, OnePixelBuffersAndUnsetViewsAreNeverMapped) {
    // One side of 1 is enough to leave both coordinates alone: in the 1 x 100 case y stays 25 too.
    // The last case has an ordinary buffer but no view.
    const struct {
        bool set;
        int32_t w, h;
    } cases[] = {{true, 1, 100}, {true, 100, 1}, {true, 0, 0}, {false, 100, 100}};
    for (const auto& c : cases) {
        ESpriteView view;
        if (c.set) view.Set({5, 5}, {50, 50});
        ESpriteViewPoint p{15, 25};
        view.ClientToBuffer(&p, c.w, c.h);
        EXPECT_EQ(p.x, 15);
        EXPECT_EQ(p.y, 25);
        view.BufferToClient(&p, c.w, c.h);
        EXPECT_EQ(p.x, 15);
        EXPECT_EQ(p.y, 25);
    }
}

TEST(ESpriteViewTest, MouseMessagesAreMappedButNotTheWheel) {
    ESpriteView view;
    view.Set({10, 10}, {50, 50});  // buffer 100 x 100
    // 0x200 and 0x209 map while their neighbours 0x1FF and 0x20A do not; an unmapped message must
    // leave lp as it was.
    const struct {
        uint32_t message;
        bool mapped;
    } cases[] = {{0x1FF, false}, {0x200, true}, {0x201, true},
                 {0x209, true},  {0x20A, false}, {0x20B, false}};
    for (const auto& c : cases) {
        plat::LParam lp = Pack(20, 15);
        EXPECT_EQ(view.MapMouseMessage(c.message, &lp, 100, 100), c.mapped) << c.message;
        EXPECT_EQ(lp, c.mapped ? Pack(20, 10) : Pack(20, 15)) << c.message;
    }
    // Points left of and above the view are signed.
    plat::LParam lp = Pack(5, 4);
    EXPECT_TRUE(view.MapMouseMessage(0x200, &lp, 100, 100));
    EXPECT_EQ(lp, Pack(-10, -12));
    ESpriteView unset;
    lp = Pack(5, 4);
    EXPECT_FALSE(unset.MapMouseMessage(0x200, &lp, 100, 100));
}
