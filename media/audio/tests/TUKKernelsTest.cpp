// The synthesis fast paths held against the plain forms they replace, at
// every level this processor has: the same bits for the same input.
#include "media/audio/TUKKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"
#include "media/audio/TUKFormat.h"
#include "media/audio/TUKTransforms.h"
#include "media/image/CosineTransforms.h"
#include "media/image/FloatKernels.h"

namespace {

using tuk_kernels::kAvx2;
using tuk_kernels::kPlain;
using tuk_kernels::kSse2;

// The plain level is in the list too, so the kernels' own plain branch is held to the reference
// functions and not only the vector ones.
const uint32_t kLevels[] = {kPlain, kSse2, kAvx2};

// The seed fixes the values, so a failure repeats on the next run and two calls with one seed give
// equal inputs.
std::vector<float> RandomVector(size_t n, uint32_t seed, float range) {
    std::mt19937 g(seed);
    std::uniform_real_distribution<float> d(-range, range);
    std::vector<float> v(n);
    for (float& x : v) x = d(g);
    return v;
}

// Equal bits, or both NaN.
bool Same(float a, float b) {
    // NaNs are matched by kind because their payload bits may depend on the order of operands.
    if (std::isnan(a) && std::isnan(b)) return true;
    uint32_t x, y;
    // Comparing bits tells 0.0 from -0.0, which == would call equal.
    std::memcpy(&x, &a, 4);
    std::memcpy(&y, &b, 4);
    return x == y;
}

TEST(TUKKernelsTest, InterleavedInverseTransformIsTheVectorForm) {
    zykInitializeLibrary();
    const float inf = std::numeric_limits<float>::infinity();
    for (uint32_t degree = 2; degree <= 12; degree++)
        for (uint32_t channels : {1u, 2u})
            for (size_t stride : {size_t{1}, size_t{3}})
                for (uint32_t level : kLevels) {
                    SCOPED_TRACE(testing::Message() << "degree " << degree << " channels "
                                                    << channels << " stride " << stride
                                                    << " level " << level);
                    // Lengths run from 4 to 4096, so the smallest transforms are shorter than or
                    // just as long as one vector.
                    const size_t n = size_t{1} << degree;
                    std::vector<std::vector<float>> X;
                    for (uint32_t c = 0; c < channels; c++) {
                        X.push_back(RandomVector(n * stride, degree * 7 + c, 3000));
                        // A few values past the usual range, and an infinity.
                        X[c][0] = 1e30f;
                        // One channel only, so that an infinity leaking into the other channel's
                        // output would show.
                        if (degree == 9 && c == 1) X[c][5 * stride] = inf;
                    }
                    // With a single channel back() is the first vector again, so the second
                    // pointer is valid and never null.
                    const float* pointers[2] = {X[0].data(), X.back().data()};
                    // Filled with -1 so that an output the kernel leaves out differs from the
                    // reference.
                    std::vector<float> y(n * channels, -1), work(n * channels);
                    tuk_kernels::InverseCosineInterleaved(y.data(), pointers, stride, channels,
                                                          work.data(), degree, level);
                    for (uint32_t c = 0; c < channels; c++) {
                        std::vector<float> expected(n), w(n);
                        // The reference transforms one channel at a time into a compact row, and
                        // the kernel's sample i of channel c is at i * channels + c.
                        FastIDCTVector(expected.data(), X[c].data(), stride, w.data(), degree);
                        // Counts the differences, so that a broken kernel gives one failure for a
                        // channel and not up to 4096.
                        size_t differ = 0;
                        for (size_t i = 0; i < n; i++)
                            differ += !Same(y[i * channels + c], expected[i]);
                        EXPECT_EQ(differ, 0u) << "channel " << c;
                    }
                }
    zykCloseLibrary();
}

TEST(TUKKernelsTest, ConversionRoundsAndClampsAsTheFloatKernel) {
    zykInitializeLibrary();
    std::vector<float> s = RandomVector(1000, 3, 40000);
    // Halves test rounding of ties, values about 32767.5 and -32768.5 the edges of the clamp, and
    // 3e9 and above lie outside int32_t, where a vector conversion alone would give the wrong sign
    // for large positive input.
    const float specials[] = {0.5f,     1.5f,     2.5f,      -0.5f,    -1.5f,     32766.5f,
                              32767.4f, 32767.5f, 32768.0f,  -32768.4f, -32768.5f, -32769.0f,
                              -0.0f,    1e20f,    -1e20f,    3e9f,     -3e9f,
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              std::numeric_limits<float>::quiet_NaN()};
    // A spacing of 7 moves each special value to a different lane of an eight-wide vector: 0, 7,
    // 14 and 21 fall in lanes 0, 7, 6 and 5.
    for (size_t i = 0; i < std::size(specials); i++) s[i * 7] = specials[i];
    for (size_t stride : {size_t{1}, size_t{2}})
        for (size_t count : {size_t{0}, size_t{5}, size_t{8}, size_t{13}, size_t{1000}})
            for (uint32_t level : kLevels) {
                SCOPED_TRACE(testing::Message()
                             << "stride " << stride << " count " << count << " level " << level);
                // One element more than needed, and 77 throughout, so a write past the end or into
                // the gaps of stride 2 shows up. The counts cover no input, a tail alone, one full
                // group of eight, and a group with a tail.
                std::vector<int16_t> expected(count * stride + 1, 77), got = expected;
                FloatToInt16(expected.data(), stride, s.data(), count);
                tuk_kernels::ToInt16(got.data(), stride, s.data(), count, level);
                EXPECT_EQ(got, expected);
            }
    zykCloseLibrary();
}

TEST(TUKKernelsTest, DequantisingStepsKeepTheirPrecision) {
    // 2051 is 2048 + 3, which leaves a tail for the vector forms.
    const size_t n = 2051;
    std::vector<float> v = RandomVector(n, 5, 40);
    // Keeps the weights positive and at least 0.001, so that the zero set below is the only one.
    for (float& x : v) x = std::fabs(x) + 1e-3f;
    v[17] = 0;  // a zero weight gives an infinite reciprocal
    std::vector<int32_t> s(n);
    std::mt19937 g(9);
    // Covers the whole 16-bit range, from -32768 to 32767.
    for (auto& q : s) q = static_cast<int32_t>(g() % 65536) - 32768;
    // Zero times the infinite reciprocal is NaN, which is why the results go through Same and not
    // ==.
    s[17] = 0;
    // A negative value times a base of 0.0 is -0.0, so the sign of zero is checked as well.
    s[18] = -5;
    for (uint32_t level : kLevels) {
        SCOPED_TRACE(level);
        std::vector<double> inverse(n);
        tuk_kernels::Reciprocals(inverse.data(), v.data(), n, level);
        // The division is done in float and then widened. Dividing in double would keep more
        // digits: for a weight of 3 the two differ from about the eighth digit on.
        for (size_t i = 0; i < n; i++) EXPECT_EQ(inverse[i], double(1.0f / v[i])) << i;
        for (double base : {0.0, 0.0312, 2048.5}) {
            std::vector<float> x(n);
            tuk_kernels::Scale(x.data(), inverse.data(), s.data(), base, n, level);
            size_t differ = 0;
            // Both products are taken in double, from left to right, and rounded to float once at
            // the end. Another order or an early rounding can change the last bit.
            for (size_t i = 0; i < n; i++)
                differ += !Same(x[i], static_cast<float>(inverse[i] * s[i] * base));
            EXPECT_EQ(differ, 0u) << base;
        }
    }
}

TEST(TUKKernelsTest, ScaleAndRotateIsTheTwoSteps) {
    // Even, because the rotation takes elements two by two, but no multiple of four, so a tail
    // remains.
    const size_t n = 2048 + 6;
    std::vector<float> v = RandomVector(n, 11, 40);
    for (float& x : v) x = std::fabs(x) + 1e-3f;
    std::vector<double> inverse(n);
    tuk_kernels::Reciprocals(inverse.data(), v.data(), n, kPlain);
    std::vector<int32_t> sa(n), sb(n);
    std::mt19937 g(4);
    for (size_t i = 0; i < n; i++) {
        sa[i] = static_cast<int32_t>(g() % 65536) - 32768;
        sb[i] = static_cast<int32_t>(g() % 4096) - 2048;
    }
    // Even elements turn by 0.3927, about pi / 8, and odd ones by 1.1781, about 3 pi / 8.
    // Different angles catch a kernel that swaps the two.
    const float s0 = std::sin(0.3927f), c0 = std::cos(0.3927f);
    const float s1 = std::sin(1.1781f), c1 = std::cos(1.1781f);
    std::vector<float> ea(n), eb(n);
    // The reference scales both rows first and then rotates them in place, at the plain level
    // throughout.
    tuk_kernels::Scale(ea.data(), inverse.data(), sa.data(), 0.0625, n, kPlain);
    tuk_kernels::Scale(eb.data(), inverse.data(), sb.data(), 0.0625, n, kPlain);
    RotatePairs(ea.data(), eb.data(), s0, c0, 2, n / 2);
    // Starting one element in with a step of 2 reaches the odd elements only.
    RotatePairs(ea.data() + 1, eb.data() + 1, s1, c1, 2, n / 2);
    for (uint32_t level : kLevels) {
        SCOPED_TRACE(level);
        std::vector<float> a(n), b(n);
        tuk_kernels::ScaleAndRotate(a.data(), b.data(), inverse.data(), sa.data(), sb.data(), 0.0625,
                                    s0, c0, s1, c1, n, level);
        EXPECT_EQ(a, ea);
        EXPECT_EQ(b, eb);
    }
}

TEST(TUKKernelsTest, AlternatingRotationIsTwoPairRotations) {
    const size_t n = 2048;
    float s0, c0, s1, c1;
    // Steps of pi / 8 from 0 to 3 pi / 8. Step 0 has sine 0 and cosine 1, which must leave the
    // values as they were.
    for (uint32_t even = 0; even < 4; even++)
        for (uint32_t odd : {0u, 1u, 3u})
            for (uint32_t level : kLevels) {
                SCOPED_TRACE(testing::Message() << even << " " << odd << " level " << level);
                s0 = std::sin(even * 0.3927f), c0 = std::cos(even * 0.3927f);
                s1 = std::sin(odd * 0.3927f), c1 = std::cos(odd * 0.3927f);
                std::vector<float> a = RandomVector(n, even * 5 + odd, 900),
                                   b = RandomVector(n, even * 5 + odd + 100, 900);
                // Both forms work in place, so the reference needs its own copies taken before
                // either runs.
                std::vector<float> ea = a, eb = b;
                RotatePairs(ea.data(), eb.data(), s0, c0, 2, n / 2);
                RotatePairs(ea.data() + 1, eb.data() + 1, s1, c1, 2, n / 2);
                tuk_kernels::RotateAlternating(a.data(), b.data(), s0, c0, s1, c1, n, level);
                EXPECT_EQ(a, ea);
                EXPECT_EQ(b, eb);
            }
}

TEST(TUKKernelsTest, HalvedMergeIsTheButterflyAndTheLappingStep) {
    for (uint32_t degree : {6u, 11u})
        for (uint32_t level : kLevels) {
            SCOPED_TRACE(testing::Message() << degree << " level " << level);
            const size_t n = size_t{1} << degree;
            std::vector<float> x = RandomVector(n, degree, 5000), p = RandomVector(n, degree + 1, 5000);
            // The kernel overwrites both rows, so the inputs are copied for the plain steps first.
            std::vector<float> ex = x, ep = p, y(n);
            HalfButterflyPairs(ex.data(), degree);
            LappedMerge(y.data(), ep.data(), ex.data(), degree);
            // The kernel returns its results in its inputs: p gets the butterflied x and x gets
            // the merged row. The plain results are moved to the same places for comparing.
            ep = ex;
            ex = y;
            tuk_kernels::HalvedMerge(x.data(), p.data(), n, level);
            EXPECT_EQ(x, ex);
            EXPECT_EQ(p, ep);
        }
}

TEST(TUKKernelsTest, InverseOddRotationsAreThePlainOnes) {
    for (uint32_t degree = 4; degree <= 12; degree++) {
        // One table serves all levels of a degree and is freed after the last of them.
        float* table = CreateRotationTable(degree);
        ASSERT_NE(table, nullptr);
        for (uint32_t level : kLevels) {
            SCOPED_TRACE(testing::Message() << degree << " level " << level);
            const size_t n = size_t{1} << degree;
            std::vector<float> v = RandomVector(n, degree * 3, 20000);
            std::vector<float> expected = v;
            InverseOddRotations(expected.data(), table, degree);
            tuk_kernels::InverseOddRotations(v.data(), table, degree, level);
            EXPECT_EQ(v, expected);
        }
        FreeRotationTable(table);
    }
}

TEST(TUKKernelsTest, WordsOfBytePlanesAndWidening) {
    // Every pair of bytes once, then a tail shorter than a vector.
    const size_t n = 65536 + 7;
    std::vector<uint8_t> high(n), low(n);
    std::vector<int16_t> words(n);
    for (size_t i = 0; i < n; i++) {
        // Together with i * 7 below this gives each pair of bytes once: within one high byte i
        // runs through 256 values, and a factor of 7, being odd, maps them to 256 different low
        // bytes.
        high[i] = static_cast<uint8_t>(i >> 8);
        low[i] = static_cast<uint8_t>(i * 7);
        // The factor is odd, so the first 65536 products cover each 16-bit word once.
        words[i] = static_cast<int16_t>(i * 40503u);
    }
    for (uint32_t level : kLevels) {
        SCOPED_TRACE(level);
        std::vector<int32_t> out(n), wide(n);
        tuk_kernels::PlaneWords(out.data(), high.data(), low.data(), n, level);
        tuk_kernels::WidenWords(wide.data(), words.data(), n, level);
        size_t differ = 0;
        for (size_t i = 0; i < n; i++) {
            // The high byte is stored inverted when the low byte has its top bit set, so small
            // words of either sign have a high byte of 0. For example, high 0 and low 0xFB give
            // 0xFFFB, which is -5, and high 0 and low 5 give 5.
            const uint8_t h = high[i] ^ ((low[i] & 0x80) ? 0xFF : 0);
            differ += out[i] != static_cast<int16_t>(low[i] | (h << 8));
            differ += wide[i] != words[i];
        }
        EXPECT_EQ(differ, 0u);
        // Four rows laid out column by column, read back row by row.
        const uint32_t rowLength = static_cast<uint32_t>(n / 4) & ~3u;
        std::vector<int32_t> rows(size_t{rowLength} * 4);
        tuk_kernels::PlaneWordsOfFourRows(rows.data(), high.data(), low.data(), rowLength, level);
        // Checked against out, which was just verified. Source word 5 is row 1 of column 1, so it
        // belongs at rowLength + 1 in rows.
        differ = 0;
        for (uint32_t column = 0; column < rowLength; column++)
            for (uint32_t r = 0; r < 4; r++)
                differ += rows[size_t{r} * rowLength + column] != out[size_t{column} * 4 + r];
        EXPECT_EQ(differ, 0u);
    }
}

TEST(TUKKernelsTest, WeightCurveIsTheBandInterpolation) {
    // A flat curve first, then two with steep jumps between neighbouring bands, such as 0.3 to
    // 181, where an interpolation that took the wrong band would be far off.
    const double weights[][7] = {{1, 1, 1, 1, 1, 1, 1},
                                 {0.0625, 2.8, 0.3, 181.0, 0.7, 1.41421356, 1},
                                 {11.3, 0.01, 7.7, 0.125, 3.3, 0.05, 1}};
    for (uint32_t degree = 6; degree <= 12; degree++)
        for (const auto& r : weights)
            for (uint32_t level : kLevels) {
                SCOPED_TRACE(testing::Message() << degree << " level " << level);
                const uint32_t n = 1u << degree;
                tuk::BandTable bands;
                // The bands depend on the transform length, so the table is built anew for each n.
                bands.Build(n);
                // The weights are positive, so an entry left at -1 was never written.
                std::vector<float> expected(n), got(n, -1);
                tuk::BuildWeightCurve(expected.data(), r, bands, n);
                // Takes only the mid values of the bands, where the plain form gets the whole
                // table.
                tuk_kernels::WeightCurve(got.data(), r, bands.mid, n, level);
                EXPECT_EQ(got, expected);
            }
}

}  // namespace
