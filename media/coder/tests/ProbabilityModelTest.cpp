#include "media/coder/ProbabilityModel.h"

#include <gtest/gtest.h>

#include <random>

namespace {

TEST(ProbabilityModelTest, IncreaseKeepsOrderAndHalvesAtTheLimit) {
    ProbabilityModel m;
    m.InitializeModel();
    EXPECT_EQ(m.total, 257u);
    EXPECT_EQ(m.entry[256].value, -1);
    EXPECT_EQ(m.IncreaseSymbol(static_cast<uint32_t>(m.FindSymbol(65))), 0u);
    EXPECT_EQ(m.entry[0].value, 65);
    EXPECT_EQ(m.entry[0].frequency, 2);
    EXPECT_EQ(m.total, 258u);
    for (int i = 1; i < 7935; i++) m.IncreaseSymbol(0);
    // 7935 uses take the total to 0x2000, which halves every frequency.
    EXPECT_EQ(m.entry[0].frequency, 3968);
    EXPECT_EQ(m.entry[1].frequency, 1);
    EXPECT_EQ(m.total, 3968u + 256);
    // A second symbol rises past the equal ones but stays behind 65.
    const uint32_t at = m.IncreaseSymbol(static_cast<uint32_t>(m.FindSymbol(9)));
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(m.entry[1].value, 9);
}

TEST(ProbabilityModelTest, EstimatesAndAdds) {
    ProbabilityModel m;
    m.InitializeModel();
    EXPECT_EQ(m.EstimateCodeLength(3), 9u);  // 1 doubled 9 times reaches 257
    for (int i = 0; i < 255; i++) m.IncreaseSymbol(static_cast<uint32_t>(m.FindSymbol(3)));
    EXPECT_EQ(m.EstimateCodeLength(3), 1u);  // 256 of 512
    EXPECT_EQ(m.CumulativeFrequency(1), 256u);
    EXPECT_EQ(m.EstimateCodeLength(1000), ProbabilityModel::kAbsentCost);
    EXPECT_FALSE(m.AddSymbol(1000));  // the table is full
    m.count = 3;
    EXPECT_TRUE(m.AddSymbol(1000));
    EXPECT_EQ(m.FindSymbol(1000), 3);
    m.child[5].counter = 9;
    m.HalfOccuredCount();
    EXPECT_EQ(m.child[5].counter, 4);
}

// A model without its value index learns the same entries and still finds
// every value, through a search.
TEST(ProbabilityModelTest, ModelWithoutIndexLearnsTheSameOrder) {
    ProbabilityModel kept, dropped;
    kept.InitializeModel();
    dropped.InitializeModel();
    dropped.DropIndex();
    std::mt19937 rng(4);
    for (int n = 0; n < 20000; n++) {
        // Skewed towards a few values, so entries keep moving past runs.
        const int32_t v = static_cast<int32_t>(rng() % (n % 3 == 0 ? 256 : 6)) - (n % 97 == 0);
        const int32_t a = kept.FindSymbol(v), b = dropped.FindSymbol(v);
        ASSERT_EQ(a, b) << n;
        kept.IncreaseSymbol(static_cast<uint32_t>(a));
        dropped.IncreaseSymbol(static_cast<uint32_t>(b));
    }
    ASSERT_EQ(kept.count, dropped.count);
    EXPECT_EQ(kept.total, dropped.total);
    for (uint32_t i = 0; i < kept.count; i++) {
        EXPECT_EQ(kept.entry[i].value, dropped.entry[i].value) << i;
        EXPECT_EQ(kept.entry[i].frequency, dropped.entry[i].frequency) << i;
    }
    for (int32_t v = -1; v < 256; v++)
        EXPECT_EQ(kept.EstimateCodeLength(v), dropped.EstimateCodeLength(v)) << v;
}

}  // namespace
