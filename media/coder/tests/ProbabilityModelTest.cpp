#include "media/coder/ProbabilityModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"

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
    // Set up without an index at once, a model holds what a fresh one does
    // up to the index.
    ProbabilityModel fresh, unindexed;
    fresh.InitializeModel();
    fresh.DropIndex();
    memset(static_cast<void*>(&unindexed), 0x5A, sizeof unindexed);
    unindexed.InitializeUnindexed();
    EXPECT_EQ(memcmp(&fresh, &unindexed, offsetof(ProbabilityModel, indexOf)), 0);
    EXPECT_EQ(unindexed.FindSymbol(77), 77);
}

// The running sums, worked out from the entries.
void ExpectSumsOfEntries(const ProbabilityModel& m) {
    uint32_t sum = 0;
    for (uint32_t b = 0; b < ProbabilityModel::kStartLanes; b++) {
        ASSERT_EQ(m.blockStart[b], sum) << "block " << b;
        if (b * ProbabilityModel::kBlockSize >= m.count) continue;  // blocks in use only
        for (uint32_t j = 0; j < ProbabilityModel::kBlockSize; j++) {
            const uint32_t i = b * ProbabilityModel::kBlockSize + j;
            if (i < m.count) sum += m.entry[i].frequency;
            ASSERT_EQ(m.runningSum[i], sum - m.blockStart[b]) << "entry " << i;
        }
    }
    ASSERT_EQ(sum, m.total);
}

// The plain table of the format: a counted entry passes the less frequent
// ones one by one.
struct Plain {
    std::vector<ProbabilityModel::Entry> entry;
    uint32_t total = 0;
    // The table of a model as it stands.
    static Plain Of(const ProbabilityModel& m) { return {{m.entry, m.entry + m.count}, m.total}; }
    void Increase(uint32_t i) {
        entry[i].frequency++;
        total++;
        for (; i > 0 && entry[i - 1].frequency < entry[i].frequency; i--) {
            std::swap(entry[i - 1], entry[i]);
        }
        if (total >= ProbabilityModel::kHalveTotal) {
            total = 0;
            for (auto& e : entry) total += e.frequency = static_cast<uint16_t>((e.frequency + 1) / 2);
        }
    }
};

// Counting a use moves the entry as the plain table of the format does,
// past the less frequent ones one by one, whether the place is found with
// vector compares or lane by lane: runs of equal entries within a block,
// reaching back over whole blocks, short and long moves, entries near the
// end of the table, halving and all.
TEST(ProbabilityModelTest, CountsMoveEntriesAsThePlainTableDoes) {
    for (const bool vector : {false, true}) {
        SCOPED_TRACE(vector ? "vector compares" : "lane by lane");
        zykEnableProcessorType(0);
        if (!vector) zykDisableProcessorType(kZykProcessorSSE2);
        std::mt19937 rng(7);
        ProbabilityModel m;
        m.InitializeModel();
        Plain plain = Plain::Of(m);
        for (int n = 0; n < 40000; n++) {
            // Mostly entries in the last blocks, which pass long runs of
            // equal ones, and some anywhere.
            const uint32_t i = rng() % 3 ? m.count - 1 - rng() % 24 : rng() % m.count;
            m.IncreaseSymbol(i);
            plain.Increase(i);
            ASSERT_EQ(memcmp(m.entry, plain.entry.data(), m.count * sizeof m.entry[0]), 0) << n;
            ASSERT_EQ(m.total, plain.total) << n;
            if (n % 1999 == 0) ExpectSumsOfEntries(m);
        }
        ExpectSumsOfEntries(m);
    }
    zykEnableProcessorType(0);
}

// A count in place, which adds to the running sums by halves, leaves the
// model as IncreaseSymbol does, sums and all, and a count it declines (a
// move or a halving ahead) leaves the model as it was: counts anywhere in a
// fresh model, whose equal entries it declines, and skewed ones that learn
// up to the halving.
TEST(ProbabilityModelTest, CountsInPlaceAreTheCountsThatStay) {
    std::mt19937 rng(11);
    ProbabilityModel m;
    m.InitializeModel();
    uint32_t inPlace = 0, declined = 0;
    for (int n = 0; n < 30000; n++) {
        // Mostly the first few entries, which leave the rest behind.
        const uint32_t i = rng() % 4 ? rng() % 6 : rng() % m.count;
        ProbabilityModel before = m, counted = m;
        const uint32_t at = counted.IncreaseSymbol(i);
        const bool stayed = m.IncreaseInPlace(i);
        const ProbabilityModel& expected = stayed ? counted : before;
        ASSERT_EQ(m.total, expected.total) << n;
        ASSERT_EQ(memcmp(m.entry, expected.entry, sizeof m.entry), 0) << n;
        ASSERT_EQ(memcmp(m.blockStart, expected.blockStart, sizeof m.blockStart), 0) << n;
        ASSERT_EQ(memcmp(m.runningSum, expected.runningSum, sizeof m.runningSum), 0) << n;
        if (stayed) {
            inPlace++;
            ASSERT_EQ(at, i) << n;
        } else {
            declined++;
            m = counted;
        }
        if (n % 997 == 0) ExpectSumsOfEntries(m);
    }
    ExpectSumsOfEntries(m);
    EXPECT_GT(inPlace, 10000u);
    EXPECT_GT(declined, 100u);
}

// A model without its index moves its entries as the plain table does,
// counted through IncreaseSymbol, whose short moves take their own course
// there, and through the in-line form, with vector compares and lane by
// lane: flat models, whose equal runs the entries mostly pass, skewed ones,
// and entries at the end of the table, where a short move's vectors would
// reach past it.
TEST(ProbabilityModelTest, ModelsWithoutIndexMoveEntriesAsThePlainTableDoes) {
    enum Form { kCall, kInlineVector, kInlineLanes };
    struct Case {
        const char* name;
        Form form;
        uint32_t seed;
        uint32_t near;  // when not 0, most counts go to the last `near` entries
    };
    const Case kCases[] = {
        {"call, flat", kCall, 1, 0},
        {"in line, vectors, flat", kInlineVector, 2, 0},
        {"in line, lanes, flat", kInlineLanes, 3, 0},
        {"call, near the end", kCall, 4, 24},
        {"in line, vectors, near the end", kInlineVector, 5, 24},
        {"in line, lanes, near the end", kInlineLanes, 6, 24},
        {"in line, vectors, the last entries", kInlineVector, 7, 3},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        zykEnableProcessorType(0);
        std::mt19937 rng(c.seed);
        ProbabilityModel m;
        m.InitializeUnindexed();
        Plain plain = Plain::Of(m);
        for (int n = 0; n < 40000; n++) {
            const uint32_t i = c.near && rng() % 3 ? m.count - 1 - rng() % c.near : rng() % m.count;
            uint32_t at = 0;
            switch (c.form) {
                case kCall: at = m.IncreaseSymbol(i); break;
                case kInlineVector: at = m.IncreaseUnindexed<true>(i); break;
                case kInlineLanes: at = m.IncreaseUnindexed<false>(i); break;
            }
            const ProbabilityModel::Entry counted = plain.entry[i];
            plain.Increase(i);
            ASSERT_EQ(memcmp(m.entry, plain.entry.data(), m.count * sizeof m.entry[0]), 0) << n;
            ASSERT_EQ(m.total, plain.total) << n;
            ASSERT_EQ(m.entry[at].value, counted.value) << n;
            if (n % 1999 == 0) ExpectSumsOfEntries(m);
        }
        ExpectSumsOfEntries(m);
    }
    zykEnableProcessorType(0);
}

// The search through the running sums, in vectors, lane by lane and after a
// check of the first entry, finds the entry and the sum before it that the
// scaled search from the first entry finds, for codes all over the range
// and at the edges of entries, while the models learn: fresh ones whose
// entries span every block, ones set up from a learnt model with room to
// add, halving and all.
TEST(ProbabilityModelTest, SearchesThroughTheSumsAgreeWithTheScaledSearch) {
    struct Case {
        const char* name;
        uint32_t seed;
        uint32_t alphabet;  // values drawn below this, skewed to small ones
        bool derived;       // set up from a learnt model, adding what it lacks
    };
    const Case kCases[] = {
        {"fresh, flat", 1, 257, false},
        {"fresh, skewed", 2, 24, false},
        {"derived, adding", 3, 257, true},
        {"derived, few", 4, 6, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        std::mt19937 rng(c.seed);
        ProbabilityModel m;
        m.InitializeModel();
        if (c.derived) {
            ProbabilityModel learnt;
            learnt.InitializeModel();
            for (int n = 0; n < 6000; n++) learnt.IncreaseSymbol(rng() % 40 % learnt.count);
            m.InitializeFrom(learnt);
        }
        ExpectSumsOfEntries(m);
        for (int n = 0; n < 60000; n++) {
            const uint32_t range = 0x8000 + rng() % 0x8000;
            uint32_t code = rng() % range;
            if (n % 3 == 0) {
                // Just at or below the first code of an entry.
                const uint32_t k = rng() % (m.count + 1);
                const uint32_t c0 = (m.CumulativeFrequency(k) * range + m.total - 1) / m.total;
                code = std::min(range - 1, c0 - (c0 > 0 && rng() % 2));
            }
            const uint32_t scaled = code * m.total;
            uint32_t before = 0, vectorBefore = 0, laneBefore = 0;
            const uint32_t i = m.FindScaled(scaled, range, &before);
            ASSERT_EQ(m.FindScaledInSums<true>(scaled, range, &vectorBefore), i) << n;
            ASSERT_EQ(m.FindScaledInSums<false>(scaled, range, &laneBefore), i) << n;
            ASSERT_EQ(m.FirstHolds(scaled, range), i == 0) << n;
            ASSERT_LT(i, m.count);
            ASSERT_EQ(vectorBefore, before) << n;
            ASSERT_EQ(laneBefore, before) << n;
            ASSERT_EQ(before, m.CumulativeFrequency(i));
            // Learn from a drawn value rather than the found entry, so that
            // the entries keep moving.
            const int32_t v = static_cast<int32_t>(rng() % (rng() % 4 ? c.alphabet : 257)) - 1;
            int32_t at = m.FindSymbol(v);
            if (at < 0 && m.AddSymbol(v)) at = m.FindSymbol(v);
            if (at >= 0) m.IncreaseSymbol(static_cast<uint32_t>(at));
            if (n % 997 == 0) ExpectSumsOfEntries(m);
        }
        ExpectSumsOfEntries(m);
    }
}

// Codes at or beyond the range lie past every entry for both searches.
TEST(ProbabilityModelTest, SearchesThroughTheSumsFindNothingPastTheTotal) {
    ProbabilityModel m;
    m.InitializeModel();
    for (uint32_t range : {0x8000u, 0xFFFFu}) {
        uint32_t before;
        EXPECT_EQ(m.FindScaled(uint64_t{range} * m.total, range, &before), m.count);
        // FindScaledInSums takes codes below the range only; the last one
        // still holds the escape.
        EXPECT_EQ(m.FindScaledInSums<true>((range - 1) * m.total, range, &before), 256u);
        EXPECT_EQ(before, 256u);
        EXPECT_EQ(m.FindScaledInSums<false>((range - 1) * m.total, range, &before), 256u);
    }
}

}  // namespace
