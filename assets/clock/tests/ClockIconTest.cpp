#include "assets/clock/ClockIcon.h"

#include <gtest/gtest.h>

namespace {

// The pixel's bytes B, G, R, A.
const uint8_t* At(const plat::IconImage& icon, int x, int y) {
    return icon.pixels + (size_t(y) * icon.width + x) * 4;
}

TEST(ClockIconTest, TheBuiltInIconIsARoundFaceWithPremultipliedPixels) {
    const plat::IconImage& icon = pel_assets::ClockIcon();
    ASSERT_EQ(icon.width, 128);
    ASSERT_EQ(icon.height, 128);
    ASSERT_NE(icon.pixels, nullptr);
    EXPECT_EQ(At(icon, 0, 0)[3], 0) << "the corners are clear";
    EXPECT_EQ(At(icon, 127, 127)[3], 0);
    EXPECT_EQ(At(icon, 64, 80)[3], 255) << "the face is opaque";
    for (int y = 0; y < 128; y++)
        for (int x = 0; x < 128; x++) {
            const uint8_t* p = At(icon, x, y);
            ASSERT_LE(p[0], p[3]);
            ASSERT_LE(p[1], p[3]);
            ASSERT_LE(p[2], p[3]) << x << "," << y;
        }
}

}  // namespace
