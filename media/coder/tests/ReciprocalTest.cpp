#include "media/coder/Reciprocal.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// Every divisor, at the dividends where a quotient steps (each side of a
// multiple) and at the ends of the range; random ones between.
TEST(ReciprocalTest, EqualsDivisionForEveryDivisor) {
    std::mt19937 rng(1);
    const uint32_t top = Reciprocal::kMaxDividend;
    for (uint32_t d = 1; d < Reciprocal::kLimit; d++) {
        const uint32_t last = top / d * d;
        for (uint32_t x : {0u, d - 1, d, 2 * d - 1, 2 * d, last - 1, last, top,
                           static_cast<uint32_t>(rng() & top)}) {
            ASSERT_EQ(Reciprocal::Divide(x, d), x / d) << x << " / " << d;
        }
        // The multiple nearest a random dividend.
        const uint32_t near = static_cast<uint32_t>(rng() & top) / d * d;
        if (near > 0) ASSERT_EQ(Reciprocal::Divide(near - 1, d), (near - 1) / d) << d;
        ASSERT_EQ(Reciprocal::Divide(near, d), near / d) << d;
    }
}

}  // namespace
