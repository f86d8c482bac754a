/*
 * Checks packed colours: halving truncates 255 to 127, sums clamp each byte at 255.
 */
#include "script/bind/ZvmActivation.h"

#include <gtest/gtest.h>

TEST(EPackedColorTest, WeightAndSaturatingSum) {
    EXPECT_EQ((EPackedColor(0xFF804000u) * 0.5).value, 0x7F402000u);
    EXPECT_EQ((EPackedColor(0x80FF0102u) + EPackedColor(0x90020304u)).value, 0xFFFF0406u);
}
