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
        if (near > 0) {
            ASSERT_EQ(Reciprocal::Divide(near - 1, d), (near - 1) / d) << d;
        }
        ASSERT_EQ(Reciprocal::Divide(near, d), near / d) << d;
    }
}

// The quotients of a scaled divisor, as the decoder takes them: y a range
// below 0x10000, c = d - 1 or none, and a up to the largest a whose a * y + c
// stays within the dividends, each side of the steps of the quotient.
TEST(ReciprocalTest, ScaledQuotientsEqualDivision) {
    std::mt19937 rng(2);
    const uint64_t top = Reciprocal::kMaxDividend;
    for (uint32_t d = 1; d < Reciprocal::kLimit; d++) {
        for (uint32_t y : {1u, 0x8000u, 0xFFFFu, 0x8000u + static_cast<uint32_t>(rng() & 0x7FFF)}) {
            const Reciprocal::Scaled plain = Reciprocal::Scale(y, 0, d);
            const Reciprocal::Scaled rounded = Reciprocal::Scale(y, d - 1, d);
            const uint32_t last = static_cast<uint32_t>((top - (d - 1)) / y);
            // The a whose a * y first reaches a multiple of d, and the last one.
            const uint32_t step = static_cast<uint32_t>((uint64_t{d} + y - 1) / y);
            for (uint32_t a : {0u, 1u, step - 1, step, step + 1, d, last - 1, last,
                               static_cast<uint32_t>(rng() % (uint64_t{last} + 1))}) {
                if (a > last) continue;
                const uint64_t x = uint64_t{a} * y;
                ASSERT_EQ(Reciprocal::DivideNoOffset(plain, a), x / d) << a << " * " << y << " / " << d;
                ASSERT_EQ(Reciprocal::Divide(rounded, a), (x + d - 1) / d)
                    << a << " * " << y << " / " << d;
            }
        }
    }
}

}  // namespace
