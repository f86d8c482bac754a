// The lapped-transform steps: rotation schedules, their inverse, the pair
// butterflies and rotations.
#include "media/audio/TUKTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

namespace {

// Checks the steps of the lapped transform one at a time on random input. The rotations are tested
// by undoing them and by comparing the pairs they visit with a schedule worked out independently
// here; the butterflies, lapping steps and pair rotations are tested against their formulas. The
// steps that work in place overwrite their data, so the tests keep a copy of the input to compare
// with. Each vector comes from a fixed seed, so a run can be repeated with the same numbers.
std::vector<float> RandomVector(size_t n, uint32_t seed) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-1000, 1000);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

TEST(TUKTransformsTest, OddRotationsInvertAndLeaveEvenEntries) {
    for (uint32_t degree = 5; degree <= 12; degree++) {
        SCOPED_TRACE(degree);
        const size_t n = size_t{1} << degree;
        float* table = CreateRotationTable(degree);
        ASSERT_NE(table, nullptr);
        const std::vector<float> input = RandomVector(n, degree);
        std::vector<float> v = input;
        ForwardOddRotations(v.data(), table, degree);
        size_t changed = 0;
        for (size_t i = 0; i < n; i++) {
            if (i % 2 == 0) {
                EXPECT_EQ(v[i], input[i]) << i;
            }
            // Even entries are expected to stay as they were, so this counts the odd ones. More
            // than n / 4 means over half of them moved, 9 or more of 16 at degree 5; without this,
            // rotations that do nothing would pass the inverse check too.
            changed += v[i] != input[i];
        }
        EXPECT_GT(changed, n / 4);
        InverseOddRotations(v.data(), table, degree);
        // Forward and inverse each round in float on values up to 1000, so the input comes back
        // only nearly.
        for (size_t i = 0; i < n; i++) EXPECT_NEAR(v[i], input[i], 0.05) << i;
        FreeRotationTable(table);
    }
}

TEST(TUKTransformsTest, SchedulesTouchThePairsOfEachLength) {
    struct Case {
        uint32_t degree;
        // A full group is 8 entries, one stride apart, rotated as a chain of 7 neighbouring pairs.
        std::vector<uint32_t> groups;  // full groups per level
        // The pairs of the last level, where 2, 4 or 8 entries are left in all, giving 1, 3 or 7
        // pairs.
        std::vector<std::pair<uint32_t, uint32_t>> partial;
    };
    const Case cases[] = {
        {6, {4}, {{15, 31}, {31, 47}, {47, 63}}},
        {7, {8}, {{15, 31}, {31, 47}, {47, 63}, {63, 79}, {79, 95}, {95, 111}, {111, 127}}},
        {8, {16, 2}, {{127, 255}}},
        {9, {32, 4}, {{127, 255}, {255, 383}, {383, 511}}},
        {10, {64, 8}, {{127, 255}, {255, 383}, {383, 511}, {511, 639}, {639, 767}, {767, 895},
                       {895, 1023}}},
        {11, {128, 16, 2}, {{1023, 2047}}},
        {12, {256, 32, 4}, {{1023, 2047}, {2047, 3071}, {3071, 4095}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.degree);
        std::vector<std::pair<uint32_t, uint32_t>> expected;
        uint32_t stride = 2;
        for (uint32_t groups : c.groups) {
            for (uint32_t g = 0; g < groups; g++)
                for (uint32_t i = 0; i < 7; i++) {
                    // At stride 16, group 1 starts at 15 + 8 * 16 = 143 with the pair (143, 159).
                    // No pair joins one group to the next.
                    const uint32_t e = stride - 1 + (g * 8 + i) * stride;
                    expected.emplace_back(e, e + stride);
                }
            // The last entry of each group goes on to the next level: at stride 2 the first group
            // ends at entry 15, which is where stride 16 starts.
            stride *= 8;
        }
        expected.insert(expected.end(), c.partial.begin(), c.partial.end());
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        uint32_t lastStage = 0;
        tuk_transforms::ForEachOddRotation(c.degree, [&](uint32_t e, uint32_t f, uint32_t stage,
                                                          uint32_t entry) {
            seen.emplace_back(e, f);
            EXPECT_LT(entry, 7u);
            lastStage = stage;
        });
        // Compares the order as well as the pairs. Neighbouring pairs share an entry, such as 31
        // in (15, 31) and (31, 47), so another order would give other results.
        EXPECT_EQ(seen, expected);
        EXPECT_EQ(lastStage + 1, RotationStageCount(c.degree));
    }
}

TEST(TUKTransformsTest, RotationTableStagesFollowTheLength) {
    // One more stage for every three degrees, as a level leaves one entry in 8: the count is (d +
    // 1) / 3 rounded down, so 2 at degree 7 and 3 at degree 8.
    const uint32_t stages[] = {0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4};
    for (uint32_t d = 0; d <= 12; d++) EXPECT_EQ(RotationStageCount(d), stages[d]) << d;
    // Every entry is a unit vector.
    float* table = CreateRotationTable(11);
    // Degree 11 has 4 stages of 7 entries, each entry two floats.
    for (uint32_t i = 0; i < 4 * 7; i++)
        EXPECT_NEAR(std::hypot(table[2 * i], table[2 * i + 1]), 1.0, 1e-6) << i;
    FreeRotationTable(table);
    // Degree 12 is the largest used here; for 13 there is no table, and so nothing to free.
    EXPECT_EQ(CreateRotationTable(13), nullptr);
}

TEST(TUKTransformsTest, ButterfliesAndLappingSteps) {
    const uint32_t degree = 6;
    const std::vector<float> input = RandomVector(64, 1);
    std::vector<float> v = input;
    ButterflyPairs(v.data(), degree);
    EXPECT_FLOAT_EQ(v[0], input[0] + input[1]);
    EXPECT_FLOAT_EQ(v[1], input[0] - input[1]);
    // Sum and difference taken again would give twice the input; the half version also halves, and
    // so undoes ButterflyPairs.
    HalfButterflyPairs(v.data(), degree);
    for (size_t i = 0; i < 64; i++) EXPECT_NEAR(v[i], input[i], 1e-3) << i;

    const std::vector<float> p = RandomVector(64, 2), x = RandomVector(64, 3);
    std::vector<float> y(64), back(64), half(64);
    LappedSplit(y.data(), p.data(), x.data(), degree);
    EXPECT_FLOAT_EQ(y[0], (p[1] + x[0]) * 0.5f);
    EXPECT_FLOAT_EQ(y[1], (x[0] - p[1]) * 0.5f);
    // The merge is given x, not the y made by the split: each step is checked by its own formula,
    // not as a round trip.
    LappedMerge(back.data(), p.data(), x.data(), degree);
    EXPECT_FLOAT_EQ(back[0], x[1] + p[0]);
    EXPECT_FLOAT_EQ(back[1], p[0] - x[1]);
}

TEST(TUKTransformsTest, RotatePairs) {
    std::vector<float> a = RandomVector(16, 4), b = RandomVector(16, 5);
    const std::vector<float> a0 = a, b0 = b;
    // Sine 0 and cosine 1 make no turn, so the values must come back exactly.
    RotatePairs(a.data(), b.data(), 0.0f, 1.0f, 1, 16);
    EXPECT_EQ(a, a0);
    EXPECT_EQ(b, b0);
    // A quarter turn at stride 2 moves (a, b) to (-b, a) on the even
    // entries only.
    RotatePairs(a.data(), b.data(), 1.0f, 0.0f, 2, 8);
    // Eight pairs at stride 2 cover entries 0 to 14; the odd ones between them must be left alone.
    for (size_t i = 0; i < 16; i++) {
        EXPECT_EQ(a[i], i % 2 ? a0[i] : -b0[i]) << i;
        EXPECT_EQ(b[i], i % 2 ? b0[i] : a0[i]) << i;
    }
}

}  // namespace
