/*
 * Tests the pixel helpers for layered windows on small hand-made pictures. Alpha is thresholded
 * into a mask of zeros and ones, the mask is broken into rectangles, and colours are converted out
 * of premultiplied form or scaled.
 */
#include "platform/desktop/LayeredPixels.h"

#include <gtest/gtest.h>

#include <string>

namespace plat::desktop {
namespace {

// Pixels from a picture of alpha values: '.' 0, 'h' 0x7F, 'H' 0x80, '#' 0xFF.
std::vector<uint8_t> FromAlpha(const std::vector<std::string>& rows, int32_t stride) {
    // 0xEE as alpha would pass both thresholds used below, so reading padding as pixels would show
    // up in the mask.
    std::vector<uint8_t> px(stride * rows.size(), 0xEE);  // padding must not count
    for (size_t y = 0; y < rows.size(); y++) {
        for (size_t x = 0; x < rows[y].size(); x++) {
            const char c = rows[y][x];
            px[y * stride + 4 * x + 3] = c == '#' ? 0xFF : c == 'H' ? 0x80 : c == 'h' ? 0x7F : 0;
        }
    }
    return px;
}

TEST(LayeredPixelsTest, MasksFollowTheThresholdAndSkipRowPadding) {
    const std::vector<std::string> rows = {".hH#", "#..h"};
    // Four pixels take 16 bytes; a stride of 20 leaves 4 bytes of padding per row.
    std::vector<uint8_t> px = FromAlpha(rows, 20);
    // The threshold is inclusive: at 0x80 the 'H' pixel still counts while 'h', one lower, drops
    // out.
    EXPECT_EQ(AlphaMask(px.data(), 4, 2, 20, 1), (std::vector<uint8_t>{0, 1, 1, 1, 1, 0, 0, 1}));
    EXPECT_EQ(AlphaMask(px.data(), 4, 2, 20, 0x80),
              (std::vector<uint8_t>{0, 0, 1, 1, 1, 0, 0, 0}));
}

TEST(LayeredPixelsTest, RectanglesCoverExactlyTheMask) {
    const std::vector<std::vector<std::string>> cases = {
        {"....", "...."},
        {"####", "####", "####"},
        {"#.#.", ".#.#", "#.#."},
        {"##..", "##..", "..##", "####"},
        {".###.", ".#.#.", ".###.", "#####"},
    };
    for (const auto& rows : cases) {
        const int32_t w = static_cast<int32_t>(rows[0].size());
        const int32_t h = static_cast<int32_t>(rows.size());
        std::vector<uint8_t> px = FromAlpha(rows, w * 4);
        std::vector<uint8_t> mask = AlphaMask(px.data(), w, h, w * 4, 1);
        // Counts how many rectangles cover each pixel. Comparing with the mask catches a gap as 0
        // against 1 and an overlap as 2 against 1.
        std::vector<int> covered(mask.size(), 0);
        for (const Rect& r : MaskRectangles(mask, w, h)) {
            ASSERT_FALSE(r.IsEmpty());
            for (int32_t y = r.top; y < r.bottom; y++) {
                for (int32_t x = r.left; x < r.right; x++) covered[y * w + x]++;
            }
        }
        for (size_t i = 0; i < mask.size(); i++) {
            EXPECT_EQ(covered[i], mask[i]) << rows[i / w] << " at " << i;
        }
    }
}

TEST(LayeredPixelsTest, RepeatedRunsMergeDownwards) {
    std::vector<uint8_t> mask(8 * 100, 0);
    for (int y = 0; y < 100; y++) {
        for (int x = 2; x < 6; x++) mask[y * 8 + x] = 1;
    }
    std::vector<Rect> r = MaskRectangles(mask, 8, 100);
    ASSERT_EQ(r.size(), 1u);
    // Right and bottom are exclusive: columns 2 to 5 in a hundred equal rows become a single
    // rectangle.
    EXPECT_EQ(r[0], (Rect{2, 0, 6, 100}));
}

TEST(LayeredPixelsTest, UnpremultiplyAndScale) {
    struct Case {
        uint8_t in[4];
        uint8_t out[4];
    };
    // The fourth byte is alpha. Colours are multiplied by 255 / alpha and rounded: 0x40 at alpha
    // 0x80 is 127.5, giving 0x80, and 2 at alpha 3 gives 170, or 0xAA.
    const Case cases[] = {
        {{0x40, 0x20, 0x00, 0x80}, {0x80, 0x40, 0x00, 0x80}},
        {{0x12, 0x34, 0x56, 0xFF}, {0x12, 0x34, 0x56, 0xFF}},
        {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}},
        {{0x05, 0x05, 0x05, 0x00}, {0x00, 0x00, 0x00, 0x00}},  // invalid input stays bounded
        {{0x03, 0x02, 0x01, 0x03}, {0xFF, 0xAA, 0x55, 0x03}},
    };
    for (const Case& c : cases) {
        uint8_t p[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        Unpremultiply(p, 1, 1, 4);
        EXPECT_EQ(std::vector<uint8_t>(p, p + 4), std::vector<uint8_t>(c.out, c.out + 4));
    }
    uint8_t p[8] = {0xFF, 0x80, 0x00, 0xFF, 0x10, 0x10, 0x10, 0x10};
    // All four bytes shrink by 128 / 255, alpha included, so the pixels stay premultiplied: 0x80
    // becomes 64.25, stored as 0x40.
    ScaleByAlpha(p, 2, 1, 8, 0x80);
    EXPECT_EQ(std::vector<uint8_t>(p, p + 8),
              (std::vector<uint8_t>{0x80, 0x40, 0x00, 0x80, 0x08, 0x08, 0x08, 0x08}));
}

}  // namespace
}  // namespace plat::desktop
