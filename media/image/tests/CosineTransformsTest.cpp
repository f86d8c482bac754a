/*
 * Holds the fast cosine transforms to sums taken straight from the definition in double precision.
 * One loop drives both forms through a table of function pointers, from 4 to 4096 points, and
 * feeds each form's forward output to its own inverse. The other tests cover a constant input, the
 * form the dispatcher picks from the processor mask, and the cosine tables.
 */
#include "media/image/CosineTransforms.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

using Transform = void (*)(float*, size_t, float*, float*, uint32_t);
using Inverse = void (*)(float*, const float*, size_t, float*, uint32_t);

struct Form {
    const char* name;
    Transform forward;
    Inverse inverse;
};
const Form kForms[] = {{"extended", FastDCTExtended, FastIDCTExtended},
                       {"vector", FastDCTVector, FastIDCTVector}};

// The definitions, summed in double precision.
std::vector<double> NaiveDct(const std::vector<float>& x) {
    const size_t n = x.size();
    std::vector<double> out(n);
    for (size_t k = 0; k < n; k++) {
        double s = 0;
        for (size_t i = 0; i < n; i++) s += x[i] * std::cos(M_PI * (2 * i + 1) * k / (2.0 * n));
        // The zero term is halved so that the inverse can add it with weight one; forward then
        // inverse gives n / 2 times the input.
        out[k] = k == 0 ? s / 2 : s;
    }
    return out;
}

std::vector<double> NaiveIdct(const std::vector<float>& X) {
    const size_t n = X.size();
    std::vector<double> out(n);
    for (size_t i = 0; i < n; i++) {
        double s = X[0];
        for (size_t k = 1; k < n; k++) s += X[k] * std::cos(M_PI * (2 * i + 1) * k / (2.0 * n));
        out[i] = s;
    }
    return out;
}

TEST(CosineTransformsTest, BothFormsMatchTheDefinitionsForEveryDegree) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> value(-100, 100);
    for (const Form& f : kForms)
        for (uint32_t d = 2; d <= 12; d++) {
            SCOPED_TRACE(testing::Message() << f.name << " degree " << d);
            const size_t n = size_t{1} << d;
            // X has 2 * n slots because the coefficients are written two apart, and the inverse
            // reads them back with the same stride.
            std::vector<float> x(n), keep, work(n), X(2 * n, 0), y(n);
            for (float& v : x) v = value(rng);
            // The transforms take x through a non-const pointer and may overwrite it, so the
            // expected sums and the round trip use this copy.
            keep = x;
            const std::vector<double> expected = NaiveDct(keep);
            // Every other element: the output stride is honoured.
            f.forward(X.data(), 2, x.data(), work.data(), d);
            // Float rounding grows with the length and the sums' size.
            const double tolerance = 2e-5 * n * 100;
            std::vector<float> coefficients(n);
            for (size_t k = 0; k < n; k++) {
                ASSERT_NEAR(X[2 * k], expected[k], tolerance) << k;
                // The naive inverse gets the coefficients the fast forward produced, so forward
                // rounding does not count against the inverse.
                coefficients[k] = X[2 * k];
            }
            const std::vector<double> inverse = NaiveIdct(coefficients);
            f.inverse(y.data(), X.data(), 2, work.data(), d);
            for (size_t i = 0; i < n; i++) {
                ASSERT_NEAR(y[i], inverse[i], tolerance) << i;
                // The pair gives n / 2 times the input. The odd outputs come
                // from a running recurrence, so single-precision error grows
                // with the length.
                ASSERT_NEAR(y[i], keep[i] * (n / 2.0), 100 * (n / 2.0) * (n * 1.2e-7 + 1e-6)) << i;
            }
        }
}

TEST(CosineTransformsTest, ConstantVectorHasOnlyItsDcTerm) {
    for (const Form& f : kForms) {
        std::vector<float> x(64, 3.0f), work(64), X(64);
        f.forward(X.data(), 1, x.data(), work.data(), 6);
        // Three summed 64 times and halved is 96; for the other k the cosines cancel over the full
        // length.
        EXPECT_NEAR(X[0], 64 * 3.0 / 2, 1e-4) << f.name;
        for (size_t k = 1; k < 64; k++) EXPECT_NEAR(X[k], 0, 1e-4) << f.name << " " << k;
    }
}

TEST(CosineTransformsTest, DispatcherFollowsTheSseBitAndIgnoresOtherDegrees) {
    std::vector<float> x(16), work(16), a(16), b(16), out(16, 5.0f);
    for (size_t i = 0; i < 16; i++) x[i] = static_cast<float>(i * i % 7) * 0.3f + 0.1f;
    auto keep = x;
    for (uint32_t mask : {0x80000000u, uint32_t{kZykProcessorSSE}}) {
        zykEnableProcessorType(mask);
        x = keep;
        FastDCT(a.data(), 1, x.data(), work.data(), 4);
        x = keep;
        if (mask & kZykProcessorSSE)
            FastDCTVector(b.data(), 1, x.data(), work.data(), 4);
        else
            FastDCTExtended(b.data(), 1, x.data(), work.data(), 4);
        // Exact equality is meant: a tolerance could hide the wrong form being picked.
        EXPECT_EQ(a, b) << mask;
    }
    zykEnableProcessorType(0);
    // These degrees lie just outside 2 to 12. Both calls share out, so a write by either would
    // disturb its 5.0 filling.
    for (uint32_t d : {0u, 1u, 13u}) {
        FastDCT(out.data(), 1, x.data(), work.data(), d);
        FastIDCT(out.data(), x.data(), 1, work.data(), d);
        for (float v : out) EXPECT_EQ(v, 5.0f) << d;
    }
}

TEST(CosineTransformsTest, TablesHoldTheirCosines) {
    cosine_tables::Build();
    for (uint32_t k = 1; k <= 11; k++) {
        const float* t = cosine_tables::Twiddles(k);
        ASSERT_NE(t, nullptr);
        // The step grows with the table: k = 1 steps by 1 and checks both entries, k = 11 steps by
        // 257 and checks eight of 2048.
        for (uint32_t i = 0; i < (1u << k); i += 1 + (1u << k) / 8)
            EXPECT_NEAR(t[i], std::cos((2 * i + 1) * M_PI / (1u << (k + 2))), 1e-6)
                << k << " " << i;
    }
    EXPECT_EQ(cosine_tables::Twiddles(12), nullptr);
    EXPECT_FLOAT_EQ(cosine_tables::MatrixA()[0], 0.5f);
    EXPECT_NEAR(cosine_tables::MatrixA()[1 * 4 + 1], std::cos(3 * M_PI / 8), 1e-7);
    EXPECT_NEAR(cosine_tables::MatrixB()[1 * 4 + 2], std::cos(5 * M_PI / 8), 1e-7);
    // The library start-up builds them through its hook.
    EXPECT_EQ(zykStartupHooks()->buildCosineTables, &cosine_tables::Build);
}

}  // namespace
