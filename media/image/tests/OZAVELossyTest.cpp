#include "media/image/OZAVELossy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "graphics/kernels/DrawKernels.h"
#include "media/image/tests/ImageTestSupport.h"

namespace {

using namespace oza_lossy;

TEST(OZAVELossyTest, WeightsScaleTheStepByTheParameter) {
    uint8_t q[64];
    for (int i = 0; i < 64; i++) q[i] = static_cast<uint8_t>(i);
    struct Case {
        int8_t p;
        uint32_t numerator, denominator;  // weight = 8 (q + 1) * n / d
    };
    const Case cases[] = {{0, 1, 1}, {1, 3, 2}, {2, 2, 1}, {-2, 1, 2}, {-1, 3, 4}, {4, 4, 1}};
    for (const Case& c : cases) {
        uint16_t w[64];
        BuildWeights(w, q, c.p);
        for (int i = 0; i < 64; i++)
            EXPECT_EQ(w[i], 8u * (q[i] + 1) * c.numerator / c.denominator) << int(c.p) << " " << i;
    }
    // Weights are held in 16 bits, and no parameter overflows a shift.
    uint8_t top[64];
    memset(top, 255, sizeof top);
    uint16_t w[64];
    BuildWeights(w, top, 10);  // 256 * 2^8
    EXPECT_EQ(w[0], 0u);
    BuildWeights(w, top, 9);  // 1.5 * 256 * 2^7
    EXPECT_EQ(w[0], 49152u);
    for (int8_t p : {int8_t{58}, int8_t{127}, int8_t{-128}}) {
        BuildWeights(w, top, p);
        EXPECT_EQ(w[5], 0u) << int(p);
    }
}

TEST(OZAVELossyTest, DequantisationSaturatesAndFollowsTheZigZag) {
    uint16_t w[64];
    uint8_t q[64];
    memset(q, 255, sizeof q);
    BuildWeights(w, q, 6);  // 16384
    int8_t s[64 * 2] = {};
    s[0] = 127;       // 127 * 16384 / 8 saturates
    s[2 * 2] = -128;  // zig-zag index 2 is (1, 0)
    s[2 * 3] = 1;     // index 3 is (2, 0)
    int16_t block[64];
    Dequantise(block, s, 2, w);  // every other byte: a second block interleaved
    EXPECT_EQ(block[0], 32767);
    EXPECT_EQ(block[8], -32768);
    EXPECT_EQ(block[16], 2048);
    EXPECT_EQ(block[1], 0);
}

TEST(OZAVELossyTest, ShiftedDequantisationMatchesTheRuleFromParameterMinusSix) {
    std::mt19937 rng(3);
    uint8_t q[64];
    int8_t s[64];
    for (int i = 0; i < 64; i++) {
        // Even q + 1: at p = -5 the plain rule drops half of an odd q + 1.
        q[i] = static_cast<uint8_t>(rng() % 8 | 1);
        s[i] = static_cast<int8_t>(static_cast<int>(rng() % 61) - 30);
    }
    for (int p = -6; p <= 5; p++) {
        uint16_t w[64];
        BuildWeights(w, q, static_cast<int8_t>(p));
        int16_t a[64], b[64];
        Dequantise(a, s, 1, w);
        DequantiseShifted(b, s, 1, q, static_cast<int8_t>(p));
        EXPECT_EQ(memcmp(a, b, sizeof a), 0) << p;
    }
    // Below, the plain rule loses the low bits of the weight, the shifted
    // one keeps them: q + 1 = 1 at p = -8 gives weight 0 against 100 >> 4.
    uint8_t zero[64] = {};
    int8_t hundred[64];
    memset(hundred, 100, sizeof hundred);
    uint16_t w[64];
    BuildWeights(w, zero, -8);
    int16_t a[64], b[64];
    Dequantise(a, hundred, 1, w);
    DequantiseShifted(b, hundred, 1, zero, -8);
    EXPECT_EQ(a[0], 0);
    EXPECT_EQ(b[0], 6);
}

TEST(OZAVELossyTest, IntegerTransformAgainstTheMatrix) {
    struct Case {
        const char* name;
        int row, column;
        int16_t value;
        bool reduced;
        // Expected first row and first column of the output.
        int16_t firstRow[8], firstColumn[8];
    };
    const Case cases[] = {
        {"dc", 0, 0, 64, false, {16, 16, 16, 16, 16, 16, 16, 16}, {16, 16, 16, 16, 16, 16, 16, 16}},
        // Rounding is toward minus infinity, and M is not symmetric.
        {"horizontal",
         0,
         1,
         1000,
         false,
         {245, 207, 138, 48, -50, -140, -209, -246},
         {245, 245, 245, 245, 245, 245, 245, 245}},
        {"vertical",
         1,
         0,
         1000,
         false,
         {245, 245, 245, 245, 245, 245, 245, 245},
         {245, 207, 138, 48, -49, -139, -208, -246}},
        // The first pass saturates at 32767.
        {"saturated dc",
         0,
         0,
         32767,
         false,
         {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192},
         {8192, 8192, 8192, 8192, 8192, 8192, 8192, 8192}},
        // Reduced precision drops what lies outside the top-left 4 x 4.
        {"cut column", 0, 4, 1000, true, {}, {}},
        {"cut row", 4, 0, 1000, true, {}, {}},
        {"kept",
         0,
         1,
         1000,
         true,
         {245, 207, 138, 48, -50, -140, -209, -246},
         {245, 245, 245, 245, 245, 245, 245, 245}},
    };
    for (const Case& c : cases) {
        int16_t block[64] = {};
        block[c.row * 8 + c.column] = c.value;
        InverseTransformInteger(block, 14, 16, c.reduced);
        for (int i = 0; i < 8; i++) {
            EXPECT_EQ(block[i], c.firstRow[i]) << c.name << " " << i;
            EXPECT_EQ(block[i * 8], c.firstColumn[i]) << c.name << " " << i;
        }
    }
}

// Runs every form of the integer transform on `in`; false when this build
// has no vector form.
bool TransformFormsAgree(const int16_t in[64], bool lapped, bool reduced) {
    const uint32_t first = lapped ? 16 : 14, second = lapped ? 17 : 16;
    int16_t a[64], b[64], c[64];
    memcpy(a, in, sizeof a);
    memcpy(b, in, sizeof a);
    memcpy(c, in, sizeof a);
    InverseTransformIntegerPortable(a, first, second, reduced);
    if (!InverseTransformIntegerVector(b, first, second, reduced)) return false;
    EXPECT_EQ(memcmp(a, b, sizeof a), 0) << "SSE2 " << lapped << reduced;
    if (InverseTransformIntegerAvx2(c, first, second, reduced)) {
        EXPECT_EQ(memcmp(a, c, sizeof a), 0) << "AVX2 " << lapped << reduced;
    }
    return true;
}

TEST(OZAVELossyTest, IntegerTransformFormsAgreeBitForBit) {
    std::mt19937 rng(5);
    for (int trial = 0; trial < 300; trial++) {
        int16_t a[64];
        // Small values, full-range ones, and the extremes that wrap the sums.
        for (int i = 0; i < 64; i++) {
            const uint32_t r = rng();
            a[i] = static_cast<int16_t>(trial % 3 == 0   ? static_cast<int>(r % 801) - 400
                                        : trial % 3 == 1 ? static_cast<int16_t>(r)
                                                         : (r & 1 ? 32767 : -32768));
        }
        if (!TransformFormsAgree(a, trial % 2 != 0, trial % 5 == 0))
            GTEST_SKIP() << "no vector form in this build";
        ASSERT_FALSE(HasFailure()) << trial;
    }
}

// Kinds of block: 0 empty, 1 DC alone, 2 a lone coefficient anywhere, 3 a
// few scattered ones, 4 dense, 5 dense and full-range.
void SparseBlock(int16_t a[64], std::mt19937& rng, int kind) {
    if (kind == 1) a[0] = static_cast<int16_t>(rng());
    if (kind == 2) a[rng() % 64] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
    if (kind == 3)
        for (int k = 0; k < 5; k++)
            a[rng() % 64] = static_cast<int16_t>(k == 0 ? rng() : rng() % 301);
    if (kind == 4)
        for (int k = 0; k < 64; k++)
            a[k] = static_cast<int16_t>(static_cast<int>(rng() % 601) - 300);
    if (kind == 5)
        for (int k = 0; k < 64; k++) a[k] = static_cast<int16_t>(rng());
}

TEST(OZAVELossyTest, IntegerTransformFormsAgreeOnSparseBlocks) {
    // The vector form leaves out zero rows and column pairs: empty blocks,
    // DC alone, a lone coefficient anywhere, and a few scattered ones.
    std::mt19937 rng(21);
    for (int trial = 0; trial < 400; trial++) {
        int16_t a[64] = {};
        SparseBlock(a, rng, trial % 4);
        if (!TransformFormsAgree(a, trial % 2 != 0, trial % 3 == 0))
            GTEST_SKIP() << "no vector form in this build";
        ASSERT_FALSE(HasFailure()) << trial;
    }
}

TEST(OZAVELossyTest, MaskedIntegerTransformAgreesWithThePortableOne) {
    // Empty blocks, DC alone, a lone coefficient, a few scattered ones and
    // dense ones; masks exact, or with extra rows and columns; both shift
    // pairs, whole and 4 x 4.
    std::mt19937 rng(23);
    for (int trial = 0; trial < 600; trial++) {
        int16_t a[64] = {};
        SparseBlock(a, rng, trial % 5);
        uint32_t rows = 0, columns = 0;
        for (int k = 0; k < 64; k++)
            if (a[k]) {
                rows |= 1u << (k >> 3);
                columns |= 1u << (k & 7);
            }
        if (trial % 3 == 2) {
            rows |= rng() & 0xFF;
            columns |= rng() & 0xFF;
        }
        const bool reduced = trial % 7 == 0;
        const uint32_t first = trial % 2 ? 16 : 14, second = trial % 2 ? 17 : 16;
        int16_t expected[64], got[64], dispatched[64];
        memcpy(expected, a, sizeof a);
        memcpy(got, a, sizeof a);
        memcpy(dispatched, a, sizeof a);
        InverseTransformIntegerPortable(expected, first, second, reduced);
        {
            // Without SSE2 the masks are not used.
            image_test::ProcessorType type(kZykProcessorMMX | kZykProcessorSSE);
            InverseTransformIntegerMasked(dispatched, first, second, reduced, rows, columns);
        }
        ASSERT_EQ(memcmp(expected, dispatched, sizeof a), 0) << trial;
        // The form chosen once for a word, with and without its SSE2 bit.
        for (uint32_t type : {image_test::kMmx, image_test::kSse}) {
            int16_t chosen[64];
            memcpy(chosen, a, sizeof a);
            SelectMaskedTransform(type)(chosen, first, second, reduced, rows, columns);
            ASSERT_EQ(memcmp(expected, chosen, sizeof a), 0) << trial << " type " << type;
        }
        if (!InverseTransformIntegerAvx2Masked(got, first, second, reduced, rows, columns))
            GTEST_SKIP() << "no AVX2";
        ASSERT_EQ(memcmp(expected, got, sizeof a), 0) << trial;
    }
}

TEST(OZAVELossyTest, LowTransformIsTheTransformOfItsFourCoefficients) {
    // Small values, full-range ones, the extremes that saturate both passes,
    // and a row or column of the four left empty; both shift pairs. The
    // block is written in full whatever it held.
    std::mt19937 rng(29);
    for (int trial = 0; trial < 400; trial++) {
        int16_t f[4];
        for (int16_t& v : f) {
            const uint32_t r = rng();
            v = static_cast<int16_t>(trial % 3 == 0   ? static_cast<int>(r % 801) - 400
                                     : trial % 3 == 1 ? static_cast<int16_t>(r)
                                                      : (r & 1 ? 32767 : -32768));
        }
        if (trial % 4 == 1) f[2] = f[3] = 0;
        if (trial % 4 == 2) f[1] = f[3] = 0;
        const uint32_t first = trial % 2 ? 16 : 14, second = trial % 2 ? 17 : 16;
        int16_t expected[64] = {};
        expected[0] = f[0];
        expected[1] = f[1];
        expected[8] = f[2];
        expected[9] = f[3];
        InverseTransformIntegerPortable(expected, first, second, trial % 5 == 0);
        auto stale = [&](int16_t block[64]) {
            for (int k = 0; k < 64; k++) block[k] = static_cast<int16_t>(rng());
        };
        int16_t got[64];
        for (uint32_t type : {image_test::kPlain, image_test::kMmx, image_test::kSse}) {
            image_test::ProcessorType set(type);
            stale(got);
            InverseTransformIntegerLow(got, first, second, f[0], f[1], f[2], f[3]);
            ASSERT_EQ(memcmp(expected, got, sizeof got), 0) << trial << " type " << type;
            stale(got);
            SelectLowTransform(type)(got, first, second, f[0], f[1], f[2], f[3]);
            ASSERT_EQ(memcmp(expected, got, sizeof got), 0) << trial << " chosen " << type;
        }
        stale(got);
        if (!InverseTransformIntegerAvx2Low(got, first, second, f[0], f[1], f[2], f[3]))
            GTEST_SKIP() << "no AVX2";
        ASSERT_EQ(memcmp(expected, got, sizeof got), 0) << trial;
    }
}

TEST(OZAVELossyTest, ChromaFormsAgreeOnFullRangeBlocks) {
    // Portable, SSE2 alone, and every extension there is (AVX2 also called
    // directly), each also as chosen once for its word; rows 48 bytes apart,
    // so that a store past its 16 bytes would show.
    std::mt19937 rng(13);
    for (int trial = 0; trial < 100; trial++) {
        int16_t block[64];
        for (int16_t& v : block)
            v = static_cast<int16_t>(trial % 2 ? static_cast<int16_t>(rng())
                                               : static_cast<int>(rng() % 301) - 150);
        const bool interpolate = trial % 4 < 2;
        uint8_t planes[4][16 * 48], chosen[3][16 * 48];
        memset(planes, 0x77, sizeof planes);
        memset(chosen, 0x77, sizeof chosen);
        struct Run {
            uint32_t mask, cap;
        };
        const Run runs[] = {{kZykProcessorMMX | kZykProcessorSSE, kUvoSimdNone},
                            {image_test::kSse, kUvoSimdSse2},
                            {image_test::kSse, kUvoSimdAvx2}};
        for (int k = 0; k < 3; k++) {
            image_test::ProcessorType type(runs[k].mask);
            const uint32_t previous = uvoSetSimdCap(runs[k].cap);
            UpsampleChroma(block, planes[k], 1, 48, interpolate);
            SelectUpsampleChroma(runs[k].mask)(block, chosen[k], 48, interpolate);
            uvoSetSimdCap(previous);
        }
        for (int k = 0; k < 3; k++) {
            ASSERT_EQ(memcmp(planes[0], planes[k], sizeof planes[0]), 0) << trial << " " << k;
            ASSERT_EQ(memcmp(planes[0], chosen[k], sizeof planes[0]), 0) << trial << " " << k;
        }
        if (UpsampleChromaAvx2(block, planes[3], 48, interpolate)) {
            ASSERT_EQ(memcmp(planes[0], planes[3], sizeof planes[0]), 0) << trial;
        }
    }
}

TEST(OZAVELossyTest, OneWeightIsTheTablesEntry) {
    uint8_t q[64];
    for (int i = 0; i < 64; i++) q[i] = static_cast<uint8_t>(i * 4 + 3);
    for (int p = -128; p < 128; p++) {
        uint16_t w[64], sw[64];
        int32_t shift;
        BuildWeights(w, q, static_cast<int8_t>(p));
        BuildShiftedWeights(sw, &shift, q, static_cast<int8_t>(p));
        EXPECT_EQ(shift, ShiftOf(static_cast<int8_t>(p)));
        for (int i = 0; i < 64; i++) {
            ASSERT_EQ(w[i], WeightOf(q[i], static_cast<int8_t>(p))) << p << " " << i;
            ASSERT_EQ(sw[i], ShiftedWeightOf(q[i], static_cast<int8_t>(p))) << p << " " << i;
        }
    }
}

TEST(OZAVELossyTest, FloatTransformAgreesWithTheIntegerOne) {
    std::mt19937 rng(11);
    for (bool lapped : {false, true})
        for (uint32_t mask : {image_test::kPlain, image_test::kSse}) {
            image_test::ProcessorType type(mask);
            int worst = 0, twos = 0;
            for (int trial = 0; trial < 200; trial++) {
                int16_t a[64], b[64];
                for (int i = 0; i < 64; i++)
                    a[i] = static_cast<int16_t>(i < 20 ? static_cast<int>(rng() % 801) - 400 : 0);
                memcpy(b, a, sizeof a);
                InverseTransformInteger(a, lapped ? 16 : 14, lapped ? 17 : 16, false);
                InverseTransformFloat(b, lapped);
                for (int i = 0; i < 64; i++) {
                    worst = std::max(worst, std::abs(a[i] - b[i]));
                    if (std::abs(a[i] - b[i]) > 1) twos++;
                }
            }
            // The integer form rounds down twice; in the plain transform a
            // sample now and then lands two below the rounded float one.
            EXPECT_LE(worst, lapped ? 1 : 2) << "lapped " << lapped << " mask " << mask;
            EXPECT_LT(twos, 200 * 64 / 500) << "lapped " << lapped << " mask " << mask;
        }
}

TEST(OZAVELossyTest, LappedStageWrapsItsScaledTermsAndSaturatesOrWraps) {
    // 4 * 16384 wraps to 0 in both forms: the block passes as zeros.
    for (bool saturating : {true, false}) {
        int16_t block[64] = {}, row[64] = {}, column[64] = {};
        block[0] = 16384;
        block[24] = 4096;  // 16 * X[3] wraps too
        LappedStage(block, row, column, saturating);
        for (int i = 0; i < 64; i++) {
            EXPECT_EQ(block[i], 0) << saturating << " " << i;
            EXPECT_EQ(row[i], 0) << saturating << " " << i;
            EXPECT_EQ(column[i], 0) << saturating << " " << i;
        }
    }
    // 4 * 8192 wraps to -32768; 0 - (-32768) then saturates or wraps.
    struct Case {
        bool saturating;
        int16_t x00, x01, x10, x11;
    };
    const Case cases[] = {{true, -16384, 16383, 16383, -16384},
                          {false, -16384, 16384, -16384, 16384}};
    for (const Case& c : cases) {
        int16_t block[64] = {}, row[64] = {}, column[64] = {};
        block[0] = 8192;
        LappedStage(block, row, column, c.saturating);
        EXPECT_EQ(block[0], c.x00) << c.saturating;
        EXPECT_EQ(block[1], c.x01) << c.saturating;
        EXPECT_EQ(block[8], c.x10) << c.saturating;
        EXPECT_EQ(block[9], c.x11) << c.saturating;
        EXPECT_EQ(column[0], -32768);
        EXPECT_EQ(column[8], -32768);
        EXPECT_EQ(row[0], -32768);
    }
    // The carries link a block to the next: a second zero block receives the
    // first one's carried values.
    int16_t row[64] = {}, column[64] = {};
    int16_t first[64] = {}, second[64] = {};
    first[0] = 100;
    LappedStage(first, row, column, true);
    LappedStage(second, row, column, true);
    const int16_t zeros[64] = {};
    EXPECT_NE(memcmp(second, zeros, sizeof second), 0);
}

TEST(OZAVELossyTest, SaturatingLappedFormsAgreeBitForBit) {
    std::mt19937 rng(9);
    for (int trial = 0; trial < 300; trial++) {
        int16_t block[2][64], row[2][64], column[2][64];
        for (int i = 0; i < 64; i++) {
            const uint32_t r = rng();
            // Moderate values, and full-range ones that saturate and wrap.
            block[0][i] = static_cast<int16_t>(trial % 2 ? static_cast<int16_t>(r)
                                                         : static_cast<int>(r % 2001) - 1000);
            row[0][i] = static_cast<int16_t>(static_cast<int>(rng() % 4001) - 2000);
            column[0][i] = static_cast<int16_t>(trial % 3 ? static_cast<int16_t>(rng()) : 0);
        }
        memcpy(block[1], block[0], sizeof block[0]);
        memcpy(row[1], row[0], sizeof row[0]);
        memcpy(column[1], column[0], sizeof column[0]);
        LappedStagePortable(block[0], row[0], column[0], true);
        if (!LappedStageVector(block[1], row[1], column[1])) GTEST_SKIP() << "no vector form";
        ASSERT_EQ(memcmp(block[0], block[1], sizeof block[0]), 0) << trial;
        ASSERT_EQ(memcmp(row[0], row[1], sizeof row[0]), 0) << trial;
        ASSERT_EQ(memcmp(column[0], column[1], sizeof column[0]), 0) << trial;
    }
}

TEST(OZAVELossyTest, PairedLappedStageIsTheTwoStagesInTurn) {
    // Two blocks with carries of their own, through the pair (AVX2 when
    // there is one) and through the portable stage one after the other.
    std::mt19937 rng(21);
    for (int trial = 0; trial < 200; trial++) {
        int16_t data[2][6][64];  // [run][block a, row a, column a, block b, ...]
        for (int part = 0; part < 6; part++)
            for (int i = 0; i < 64; i++) {
                const uint32_t r = rng();
                // Full-range values saturate; moderate ones do not.
                data[0][part][i] = static_cast<int16_t>(
                    trial % 2 ? static_cast<int16_t>(r) : static_cast<int>(r % 3001) - 1500);
            }
        memcpy(data[1], data[0], sizeof data[0]);
        LappedStagePortable(data[0][0], data[0][1], data[0][2], true);
        LappedStagePortable(data[0][3], data[0][4], data[0][5], true);
        const LappedBlock a = {data[1][0], data[1][1], data[1][2]};
        const LappedBlock b = {data[1][3], data[1][4], data[1][5]};
        if (trial % 2) {
            if (!LappedStagePairAvx2(a, b)) GTEST_SKIP() << "no AVX2";
        } else {
            // Capped at SSE2: the pair goes block by block.
            image_test::ProcessorType type(image_test::kSse);
            const uint32_t previous = uvoSetSimdCap(kUvoSimdSse2);
            LappedStagePair(a, b, true);
            uvoSetSimdCap(previous);
        }
        ASSERT_EQ(memcmp(data[0], data[1], sizeof data[0]), 0) << trial;
    }
    // Without MMX the pair takes the wrapping stage, block by block.
    int16_t one[3][64], two[3][64];
    for (int part = 0; part < 3; part++)
        for (int i = 0; i < 64; i++) one[part][i] = two[part][i] = static_cast<int16_t>(rng());
    int16_t other[3][64] = {};
    LappedStagePortable(one[0], one[1], one[2], false);
    image_test::ProcessorType plain(image_test::kPlain);
    LappedStagePair({two[0], two[1], two[2]}, {other[0], other[1], other[2]}, false);
    EXPECT_EQ(memcmp(one, two, sizeof one), 0);
}

TEST(OZAVELossyTest, PairedStageAndTransformAreTheStageThenTheTransform) {
    // Blocks of each sparse kind and dense full-range ones, whose sums wrap
    // (the two of a pair apart, so that the results of one may reach rows
    // that the other's do not), with carries empty, moderate or full-range;
    // whole and 4 x 4. The results must be the
    // portable stage and then the portable transform of each block, the
    // blocks left all zero, and the carries' even rows (of the row carries,
    // columns) as the stage leaves them, the odd ones as they were.
    ASSERT_EQ(SelectLappedPairTransform(image_test::kMmx), nullptr);
    const LappedPairTransformFunction chosen = SelectLappedPairTransform(image_test::kSse);
    if (!chosen) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(37);
    for (int trial = 0; trial < 600; trial++) {
        // [expected, got][block a, row a, column a, block b, ...]
        int16_t data[2][6][64] = {};
        SparseBlock(data[0][0], rng, trial % 6);
        SparseBlock(data[0][3], rng, (trial / 6) % 6);
        const int carries = (trial / 36) % 3;
        if (carries != 0)
            for (int part : {1, 2, 4, 5})
                for (int i = 0; i < 64; i++) {
                    const uint32_t r = rng();
                    data[0][part][i] = static_cast<int16_t>(
                        carries == 2 ? static_cast<int16_t>(r) : static_cast<int>(r % 3001) - 1500);
                }
        const bool reduced = trial % 7 == 0;
        memcpy(data[1], data[0], sizeof data[0]);
        int16_t before[6][64];
        memcpy(before, data[0], sizeof before);
        for (int k = 0; k < 2; k++) {
            LappedStagePortable(data[0][3 * k], data[0][3 * k + 1], data[0][3 * k + 2], true);
            InverseTransformIntegerPortable(data[0][3 * k], 16, 17, reduced);
            for (int i = 0; i < 64; i++) {
                if (i & 1) data[0][3 * k + 1][i] = before[3 * k + 1][i];
                if (i & 8) data[0][3 * k + 2][i] = before[3 * k + 2][i];
            }
        }
        // The row carries held transposed, as the chosen form takes them.
        TransposeBlock(data[1][1]);
        TransposeBlock(data[1][4]);
        int16_t results[2][64];
        chosen({data[1][0], data[1][1], data[1][2]}, {data[1][3], data[1][4], data[1][5]}, reduced,
               results[0], results[1]);
        TransposeBlock(data[1][1]);
        TransposeBlock(data[1][4]);
        const int16_t zeros[64] = {};
        for (int k = 0; k < 2; k++) {
            ASSERT_EQ(memcmp(data[1][3 * k], zeros, sizeof zeros), 0) << trial;
            memcpy(data[1][3 * k], results[k], sizeof results[k]);
        }
        ASSERT_EQ(memcmp(data[0], data[1], sizeof data[0]), 0) << trial;
    }
}

TEST(OZAVELossyTest, PairedTransformOfEachExtentAtTheStagesFullRange) {
    // The stage's results reach -16384 .. 16383 at most. Empty blocks whose
    // full-range carries feed only rows 0-3 of the results (column carries
    // in rows 0-3, row carries in rows 0-3), only columns 0-3 (column
    // carries in columns 0-2, row carries in columns 0-3), or both, give the
    // reduced extents at that range; dense full-range blocks and carries
    // give the whole one, whose sums wrap. Each kind alone in a pair and
    // with each other kind; the results must be the portable stage and
    // transform of each block.
    const LappedPairTransformFunction chosen = SelectLappedPairTransform(image_test::kSse);
    if (!chosen) GTEST_SKIP() << "no AVX2";
    std::mt19937 rng(43);
    for (int trial = 0; trial < 320; trial++) {
        // [expected, got][block a, row a, column a, block b, ...]
        int16_t data[2][6][64] = {};
        for (int k = 0; k < 2; k++) {
            const int kind = (k ? trial / 4 : trial) % 4;  // bit 0: rows 0-3, bit 1: columns 0-3
            for (int i = 0; i < 64; i++) {
                const int r = i / 8, c = i % 8;
                const bool rows = (kind & 1) == 0 || r < 4;
                if (kind == 0) data[0][3 * k][i] = static_cast<int16_t>(rng());
                if (rows && ((kind & 2) == 0 || c < 4))
                    data[0][3 * k + 1][i] = static_cast<int16_t>(rng());
                if (rows && ((kind & 2) == 0 || c < 3))
                    data[0][3 * k + 2][i] = static_cast<int16_t>(rng());
            }
        }
        memcpy(data[1], data[0], sizeof data[0]);
        for (int k = 0; k < 2; k++) {
            LappedStagePortable(data[0][3 * k], data[0][3 * k + 1], data[0][3 * k + 2], true);
            InverseTransformIntegerPortable(data[0][3 * k], 16, 17, false);
        }
        TransposeBlock(data[1][1]);
        TransposeBlock(data[1][4]);
        int16_t results[2][64];
        chosen({data[1][0], data[1][1], data[1][2]}, {data[1][3], data[1][4], data[1][5]}, false,
               results[0], results[1]);
        for (int k = 0; k < 2; k++)
            ASSERT_EQ(memcmp(results[k], data[0][3 * k], sizeof results[k]), 0)
                << trial << " " << k;
    }
}

// Full-range values in rows and columns 0, 1, 2, 4 and 6 alone: the
// rotations of lines 1, 3, 5 and 7 then take their shortest form, on
// values whose scaled terms wrap.
void OddLinesSparse(int16_t a[64], std::mt19937& rng) {
    for (int r = 0; r < 8; r++)
        for (int c = 0; c < 8; c++)
            if (r != 3 && r != 5 && r != 7 && c != 3 && c != 5 && c != 7)
                a[8 * r + c] = static_cast<int16_t>(rng());
    if (rng() % 2) a[8] = -32768;
}

TEST(OZAVELossyTest, PairsSideBySideAreTheStageThenTheTransform) {
    // Blocks of each sparse kind, dense full-range ones and ones that take
    // the short rotations at full range; carries empty, moderate, full-range
    // or in the columns that keep the short horizontal rotations; whole and
    // 4 x 4; each output for each block. A block reads its carries from
    // lines 16 values apart (the half in between never read), once from the
    // very record the pair then writes. Expected: the portable stage and
    // then the portable transform of each block, its samples held to bytes,
    // raised, or held to signed bytes and biased at their size (rows 2q and
    // 2q + 1 side by side) where its place says and nowhere else, the new even lines
    // of both carries side by side, the blocks all zero; with no strip,
    // the carries alone. The paired form of LappedBlock gets the same
    // results.
    ASSERT_EQ(SelectLappedSides(image_test::kMmx), nullptr);
    const LappedSidesFunction chosen = SelectLappedSides(image_test::kSse);
    const LappedPairTransformFunction slots = SelectLappedPairTransform(image_test::kSse);
    if (!chosen || !slots) GTEST_SKIP() << "no AVX2";
    constexpr uint32_t kStride = 40;
    const SideOutput outputs[] = {SideOutput::kUnsigned, SideOutput::kSigned, SideOutput::kRepeated,
                                  SideOutput::kInterpolated, SideOutput::kHalf};
    std::mt19937 rng(41);
    for (int trial = 0; trial < 1260; trial++) {
        // [block, row carry, column carry] of each block, in the layout of
        // the portable stage.
        int16_t data[2][3][64] = {};
        for (int k = 0; k < 2; k++) {
            const int kind = (k ? trial / 7 : trial) % 7;
            if (kind < 6)
                SparseBlock(data[k][0], rng, kind);
            else
                OddLinesSparse(data[k][0], rng);
        }
        const int carries = (trial / 49) % 4;
        for (int k = 0; k < 2; k++)
            for (int part = 1; part < 3; part++)
                for (int i = 0; i < 64; i++) {
                    const uint32_t r = rng();
                    const int c = i & 7;
                    if (carries == 1)
                        data[k][part][i] = static_cast<int16_t>(static_cast<int>(r % 3001) - 1500);
                    if (carries == 2 || (carries == 3 && c != 3 && c != 5 && c != 7))
                        data[k][part][i] = static_cast<int16_t>(r);
                }
        const bool reduced = trial % 9 == 0;
        const bool own = trial % 2 == 1;
        const bool shown = trial % 11 != 0;
        // The lines each block reads, 16 values apart; the column carry of
        // the second block may come from the record the pair writes. The
        // column carries: those read by each block, then the written ones.
        int16_t rowIn[2][64], rowOut[64], columns[3][64];
        int16_t* const columnOut = columns[2];
        for (int16_t* line : {rowIn[0], rowIn[1], rowOut, columns[0], columns[1], columns[2]})
            for (int i = 0; i < 64; i++) line[i] = static_cast<int16_t>(rng());
        for (int k = 0; k < 2; k++)
            for (int m = 0; m < 4; m++)
                for (int j = 0; j < 8; j++) {
                    rowIn[k][16 * m + j] = data[k][1][8 * j + 2 * m];
                    columns[k][16 * m + j] = data[k][2][8 * (2 * m) + j];
                    if (own && k == 1) columnOut[16 * m + 8 + j] = data[k][2][8 * (2 * m) + j];
                }
        alignas(32) int16_t blocks[128];
        for (int r = 0; r < 8; r++)
            for (int k = 0; k < 2; k++) memcpy(blocks + 16 * r + 8 * k, data[k][0] + 8 * r, 16);
        // The first block's samples 16 columns in, the second's 2 rows down.
        const SideOutput output[2] = {outputs[trial % 5], outputs[(trial / 5) % 5]};
        const LappedSides pair = {blocks,
                                  {rowIn[0], rowIn[1]},
                                  rowOut,
                                  {0, own ? 136u : 64u},
                                  128,
                                  {16, 2 * kStride},
                                  {output[0], output[1]}};
        uint8_t strip[20 * kStride], expected[20 * kStride];
        memset(strip, 0x77, sizeof strip);
        memset(expected, 0x77, sizeof expected);
        // The same blocks through the paired form of LappedBlock, row carries
        // transposed.
        int16_t slotData[2][3][64];
        memcpy(slotData, data, sizeof data);
        TransposeBlock(slotData[0][1]);
        TransposeBlock(slotData[1][1]);
        int16_t slotResults[2][64];
        slots({slotData[0][0], slotData[0][1], slotData[0][2]},
              {slotData[1][0], slotData[1][1], slotData[1][2]}, reduced, slotResults[0],
              slotResults[1]);
        chosen(&pair, 1, columns[0], shown ? strip : nullptr, kStride, reduced);
        for (int k = 0; k < 2; k++) {
            LappedStagePortable(data[k][0], data[k][1], data[k][2], true);
            InverseTransformIntegerPortable(data[k][0], 16, 17, reduced);
            ASSERT_EQ(memcmp(slotResults[k], data[k][0], sizeof slotResults[k]), 0) << trial;
            for (int m = 0; m < 4; m++)
                for (int j = 0; j < 8; j++) {
                    ASSERT_EQ(rowOut[16 * m + 8 * k + j], data[k][1][8 * j + 2 * m]) << trial;
                    ASSERT_EQ(columnOut[16 * m + 8 * k + j], data[k][2][8 * (2 * m) + j]) << trial;
                }
            if (!shown) continue;
            uint8_t* const at = expected + pair.place[k];
            if (output[k] == SideOutput::kRepeated || output[k] == SideOutput::kInterpolated) {
                UpsampleChroma(data[k][0], at, 1, kStride, output[k] == SideOutput::kInterpolated);
                continue;
            }
            const bool toSigned = output[k] == SideOutput::kSigned;
            for (int i = 0; i < 64; i++) {
                const int32_t v = data[k][0][i];
                if (output[k] == SideOutput::kHalf)  // biased, rows 2q and 2q + 1 in row q
                    at[(i / 16) * kStride + i % 16] =
                        static_cast<uint8_t>(Saturate(v, -128, 127) + 128);
                else
                    at[(i / 8) * kStride + i % 8] = static_cast<uint8_t>(
                        Saturate(v, toSigned ? -128 : 0, toSigned ? 127 : 255));
            }
        }
        ASSERT_EQ(memcmp(strip, expected, sizeof strip), 0) << trial;
        const int16_t zeros[128] = {};
        ASSERT_EQ(memcmp(blocks, zeros, sizeof zeros), 0) << trial;
    }
}

TEST(OZAVELossyTest, ChromaIsRaisedByRepeatingOrInterpolating) {
    // Sample (r, c) = 10 r + c - 40; odd sums show the rounding up.
    int16_t block[64];
    for (int k = 0; k < 64; k++) block[k] = static_cast<int16_t>(10 * (k >> 3) + (k & 7) - 40);
    auto at = [&](int r, int c) { return 10 * r + c - 40; };
    uint8_t plane[16 * 16];
    auto out = [&](int j, int i) { return static_cast<int8_t>(plane[j * 16 + i]); };

    for (uint32_t mask : {image_test::kMmx, image_test::kSse}) {
        SCOPED_TRACE(mask);
        image_test::ProcessorType type(mask);
        UpsampleChroma(block, plane, 1, 16, false);
        for (int j = 0; j < 16; j++)
            for (int i = 0; i < 16; i++) ASSERT_EQ(out(j, i), at(j >> 1, i >> 1)) << j << " " << i;

        UpsampleChroma(block, plane, 1, 16, true);
        struct Case {
            int j, i, expected;
        };
        const Case cases[] = {
            {0, 0, at(0, 0)},
            {0, 1, at(0, 0)},  // column 1 repeats column 0
            {0, 2, at(0, 1)},
            {0, 3, (at(0, 0) + at(0, 1) + 1 + 256) / 2 - 128},  // columns 0 and 1, rounded up
            {1, 0, (at(0, 0) + at(1, 0) + 256) / 2 - 128},      // rows 0 and 1
            {14, 4, at(7, 2)},
            {15, 4, at(7, 2)},  // row 15 repeats row 7
            {15, 15, (at(7, 6) + at(7, 7) + 1 + 256) / 2 - 128},
        };
        for (const Case& c : cases) EXPECT_EQ(out(c.j, c.i), c.expected) << c.j << " " << c.i;
    }
}

TEST(OZAVELossyTest, ColourConversionValues) {
    struct Case {
        int32_t y, u, v;
        int32_t b, g, r;
    };
    const Case cases[] = {
        {255, 0, 0, 255, 255, 255},
        {0, 127, 0, 222, -47, 0},  // the key-frame writer saturates to 0 .. 255
        {100, -128, 127, -124, 53, 290},
        {-3, -1, -1, -5, -1, -5},  // shifts round toward minus infinity
    };
    for (const Case& c : cases) {
        int32_t out[3];
        ConvertColour(c.y, c.u, c.v, out);
        EXPECT_EQ(out[0], c.b) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(out[1], c.g) << c.y << " " << c.u << " " << c.v;
        EXPECT_EQ(out[2], c.r) << c.y << " " << c.u << " " << c.v;
    }
}

}  // namespace
