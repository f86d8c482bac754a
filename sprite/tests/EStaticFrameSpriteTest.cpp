/*
 * Checks the sprite that builds one frame image from nine part images: four corners, four edges
 * and a pane. Parts makes a style whose pixels carry their part number and position, so that a
 * part drawn in the wrong place shows up as a wrong value. The tests pass that style to Create
 * with a wanted size, then look at the frame's size, format and pixels.
 */
#include "sprite/EStaticFrameSprite.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct ImageDeleter {
    void operator()(UvoImageBuffer* b) const { uvoDeleteImage(b); }
};
using Image = std::unique_ptr<UvoImageBuffer, ImageDeleter>;

// A part whose every pixel tells the part and the place in it apart.
Image Part(int id, int32_t w, int32_t h, uint32_t format = kUvoFormatRGB) {
    // The part number sits in the red byte, x in green and y in blue: part 5 at (2, 1) is
    // 0xFF050201. This stays unique while the sides are below 256.
    Image b(uvoCreateImageBuffer(format, w, h, 32, 0));
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            uvoSetPixel(b.get(), x, y, 0xFF000000u | uint32_t(id) << 16 | uint32_t(x) << 8 | y);
    return b;
}

// Nine parts with corners c x c, edges c thick and a t x t pane; `skip`
// leaves parts out.
struct Parts {
    Parts(int32_t c, int32_t t, std::vector<int> skip = {}, uint32_t alphaPart = ~0u) {
        // Row by row from the upper left, in the order of the style's image slots. Upper and lower
        // edges are t wide and c high, side edges the other way round.
        const int32_t sizes[9][2] = {{c, c}, {t, c}, {c, c}, {c, t}, {t, t},
                                     {c, t}, {c, c}, {t, c}, {c, c}};
        for (int i = 0; i < 9; ++i) {
            bool skipped = false;
            for (int s : skip) skipped |= s == i;
            // The default alphaPart of ~0u equals no index, so then all parts are plain RGB. A
            // skipped part stays null.
            if (!skipped)
                images[i] = Part(i + 1, sizes[i][0], sizes[i][1],
                                 uint32_t(i) == alphaPart ? kUvoFormatRGBA : kUvoFormatRGB);
        }
        // The style holds bare pointers; the images array owns the buffers, so a Parts object has
        // to live until Create has returned.
        for (int i = 0; i < 9; ++i) style.images[i] = images[i].get();
    }
    Image images[9];
    EFrameStyle style{};
};

}  // namespace

TEST(EStaticFrameSpriteTest, SizeFollowsWholeTiles) {
    // The corners come off first and whole tiles fill the rest. For 100 x 50 with corners of 8 and
    // tiles of 16, 84 / 16 gives 5 tiles and a width of 16 + 80 = 96, and 34 / 16 gives 2 and a
    // height of 48. With upper_left and left both gone the left column is 0 wide: 92 / 16 is still
    // 5, so the width is 8 + 80 = 88, even though under_left is there.
    struct Case {
        const char* what;
        int32_t corner, tile;
        std::vector<int> skip;
        int32_t width, height;
        int32_t frameW, frameH, tilesX, tilesY;
    } cases[] = {
        {"remainders are left off", 8, 16, {}, 100, 50, 96, 48, 5, 2},
        {"exact fit", 8, 16, {}, 48, 32, 48, 32, 2, 1},
        {"smaller than the corners", 8, 16, {}, 10, 10, 16, 16, 0, 0},
        // Without corners the column and row come from the edges.
        {"no upper_left", 8, 16, {kFrameUpperLeft}, 100, 50, 96, 48, 5, 2},
        {"no upper_left, no left", 8, 16, {kFrameUpperLeft, kFrameLeft}, 100, 50, 88, 48, 5, 2},
        {"no under_right, no right, no under",
         8,
         16,
         {kFrameUnderRight, kFrameRight, kFrameUnder},
         100,
         50,
         88,
         40,
         5,
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Parts parts(c.corner, c.tile, c.skip);
        EStaticFrameSprite frame;
        ASSERT_EQ(frame.Create(&parts.style, c.width, c.height), 0);
        ASSERT_NE(frame.record, nullptr);
        EXPECT_EQ(frame.record->width, c.frameW);
        EXPECT_EQ(frame.record->height, c.frameH);
        EXPECT_EQ(frame.GetTileCountX(), c.tilesX);
        EXPECT_EQ(frame.GetTileCountY(), c.tilesY);
        EXPECT_EQ(frame.record, frame.GetFrameImage());
    }
}

// The pane gives the tile size; without it Create answers 1 and leaves no image behind.
TEST(EStaticFrameSpriteTest, NoPaneNoFrame) {
    Parts parts(8, 16, {kFramePane});
    EStaticFrameSprite frame;
    EXPECT_EQ(frame.Create(&parts.style, 100, 50), 1);
    EXPECT_EQ(frame.record, nullptr);
}

TEST(EStaticFrameSpriteTest, AlphaOnlyWhenAPartHasIt) {
    // A single part with alpha is enough to turn the whole frame into RGBA.
    for (uint32_t alphaPart : {~0u, uint32_t(kFrameUnder)}) {
        Parts parts(4, 8, {}, alphaPart);
        EStaticFrameSprite frame;
        ASSERT_EQ(frame.Create(&parts.style, 40, 40), 0);
        EXPECT_EQ(frame.record->format,
                  alphaPart == ~0u ? uint32_t(kUvoFormatRGB) : uint32_t(kUvoFormatRGBA));
        EXPECT_EQ(frame.record->bitsPerPixel, 32u);
    }
}

// Every pixel of the frame against a painter that places the parts itself.
TEST(EStaticFrameSpriteTest, PixelsAreThePartsInPlace) {
    // Corner and tile differ so that swapping them would show in the pixels.
    const int32_t c = 3, t = 4;
    Parts parts(c, t, {kFrameUnderLeft});
    EStaticFrameSprite frame;
    // Asks for 16 x 19: two tiles across and three down with a remainder of 2 and 1, which is
    // dropped to give 14 x 18.
    ASSERT_EQ(frame.Create(&parts.style, 3 + 2 * 4 + 3 + 2, 3 + 3 * 4 + 3 + 1), 0);
    const UvoImageBuffer* out = frame.record;
    ASSERT_EQ(out->width, 14);
    ASSERT_EQ(out->height, 18);

    // Starts at 0 because the missing under_left corner must leave its 3 x 3 area at 0 in the
    // frame.
    std::vector<uint32_t> expected(size_t(out->width) * out->height, 0);
    const int32_t xs[4] = {0, c, c + t, c + 2 * t}, ys[5] = {0, c, c + t, c + 2 * t, c + 3 * t};
    for (int row = 0; row < 5; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Rows 1 to 3 all repeat the middle band and columns 1 and 2 the middle slot, so band
            // * 3 + slot is the part's index.
            const int band = row == 0 ? 0 : (row < 4 ? 1 : 2);
            const int slot = column == 0 ? 0 : (column < 3 ? 1 : 2);
            const UvoImageBuffer* p = parts.images[band * 3 + slot].get();
            if (!p) continue;
            for (int32_t y = 0; y < p->height; ++y)
                for (int32_t x = 0; x < p->width; ++x)
                    expected[size_t(ys[row] + y) * out->width + xs[column] + x] =
                        uvoGetPixel(p, x, y);
        }
    }
    // Counts all wrong pixels but prints the first five; the counter moves only when a pixel
    // differs.
    int wrong = 0;
    for (int32_t y = 0; y < out->height; ++y)
        for (int32_t x = 0; x < out->width; ++x)
            if (uvoGetPixel(out, x, y) != expected[size_t(y) * out->width + x] && wrong++ < 5)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex
                              << uvoGetPixel(out, x, y) << " not "
                              << expected[size_t(y) * out->width + x];
    EXPECT_EQ(wrong, 0);
}

// The parts are the frame's own: the style's images may go.
TEST(EStaticFrameSpriteTest, KeepsCopiesOfTheParts) {
    // Held by pointer so that the style and its images can be destroyed in the middle of the test,
    // while the frame lives on.
    auto parts = std::make_unique<Parts>(2, 2);
    EStaticFrameSprite frame;
    ASSERT_EQ(frame.Create(&parts->style, 8, 8), 0);
    const uint32_t corner = uvoGetPixel(frame.record, 0, 0);
    parts.reset();
    EXPECT_EQ(uvoGetPixel(frame.record, 0, 0), corner);
    EXPECT_STREQ(frame.GetClassName(), "EStaticFrameSprite");
    EXPECT_TRUE(frame.IsKindOf("ESpriteInterface"));
}
