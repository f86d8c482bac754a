/*
 * Checks the building of 2 x 2 matrices with an offset, from scales and angles or from a pair of
 * triangles, along with the point transform and sine-cosine code used with them. The parameterised
 * tests go through the public functions with SSE left on or switched off. The last test calls the
 * two forms directly on the same random input and compares them.
 */
#include "graphics/UvoTransform2D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "base/ZykLibrary.h"
#include "graphics/tests/PixelTestSupport.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTiny = 1.0f / 65536;

// Runs with or without the SSE variant.
struct Setting : pixeltest::Setting {
    // The base class takes the types to switch off, so true passes 0 and false passes the SSE
    // flag.
    explicit Setting(bool sse) : pixeltest::Setting(sse ? 0u : uint32_t{kZykProcessorSSE}) {}
};

class UvoTransform2DTest : public testing::TestWithParam<bool> {
protected:
    // Built with the fixture, so the setting is in force before a test body runs.
    Setting setting{GetParam()};
};

// m[0], m[1] hold where the x axis goes and m[2], m[3] where the y axis goes. The second angle is
// measured from the turned x axis, and angles are degrees unless the radians flag is given.
TEST_P(UvoTransform2DTest, MatricesFromScalesAndAngles) {
    float m[4];
    int32_t origin[2] = {5, 6};
    ASSERT_EQ(uvoMakeAffineMatrix2D(m, origin, nullptr, 1, 1, 0, 90, 0), 0);
    EXPECT_NEAR(m[0], 1, kTiny);
    EXPECT_NEAR(m[3], 1, kTiny);
    EXPECT_LT(std::fabs(m[1]), kTiny);
    EXPECT_LT(std::fabs(m[2]), kTiny);
    EXPECT_EQ(origin[0], 5);

    // The x axis, scaled by 2 and turned 90 degrees, becomes (0, 2). The y axis lies another 90
    // degrees on, so scale 3 gives (-3, 0).
    ASSERT_EQ(uvoMakeAffineMatrix2D(m, origin, nullptr, 2, 3, kPi / 2, kPi / 2, kUvoAffineRadians),
              0);
    // The single-precision series is good to a few millionths at pi.
    EXPECT_NEAR(m[0], 0, 5e-5);
    EXPECT_NEAR(m[1], 2, 5e-5);
    EXPECT_NEAR(m[2], -3, 5e-5);
    EXPECT_NEAR(m[3], 0, 5e-5);

    // A shear: the y axis at 45 degrees.
    ASSERT_EQ(uvoMakeAffineMatrix2D(m, origin, nullptr, 1, 1, 0, 45, 0), 0);
    EXPECT_NEAR(m[2], std::sqrt(0.5f), 1e-5);
    EXPECT_NEAR(m[3], std::sqrt(0.5f), 1e-5);

    // The transformed pivot is subtracted from the origin: 100 - 10 = 90 without a turn. A half
    // turn sends the pivot to (-10, -20), so the origin becomes 110, 220.
    const int32_t pivot[2] = {10, 20};
    int32_t o[2] = {100, 200};
    uvoMakeAffineMatrix2D(m, o, pivot, 1, 1, 0, 90, 0);
    EXPECT_EQ(o[0], 90);
    EXPECT_EQ(o[1], 180);
    int32_t r[2] = {100, 200};
    uvoMakeAffineMatrix2D(m, r, pivot, 1, 1, 180, 90, 0);
    EXPECT_EQ(r[0], 110);
    EXPECT_EQ(r[1], 220);
}

TEST_P(UvoTransform2DTest, MatricesFromTriangles) {
    // Three points on one line fix no matrix. The call must return 1 and leave the outputs alone,
    // which the sevens reveal.
    const float collinear[6] = {0, 0, 1, 1, 2, 2};
    const float dst[6] = {3, 4, 10, 4, 3, 9};
    float m[4] = {7, 7, 7, 7}, offset[2] = {7, 7};
    EXPECT_EQ(uvoMakeAffineFromTriangles(m, offset, dst, collinear), 1);
    EXPECT_EQ(m[0], 7);
    EXPECT_EQ(offset[1], 7);

    ASSERT_EQ(uvoMakeAffineFromTriangles(m, offset, dst, dst), 0);
    EXPECT_NEAR(m[0], 1, 1e-6);
    EXPECT_NEAR(m[1], 0, 1e-6);
    EXPECT_NEAR(m[2], 0, 1e-6);
    EXPECT_NEAR(m[3], 1, 1e-6);
    EXPECT_NEAR(offset[0], 0, 1e-5);
    EXPECT_NEAR(offset[1], 0, 1e-5);

    // Round trip: the matrix made from src to dst must carry the corners of src back onto dst.
    const float src[6] = {1, 2, 5, 3, -2, 7};
    ASSERT_EQ(uvoMakeAffineFromTriangles(m, offset, dst, src), 0);
    float out[6];
    ASSERT_EQ(uvoTransformPoints2D(m, offset, out, src, 3), 0);
    for (int i = 0; i < 6; i++) EXPECT_NEAR(out[i], dst[i], 1e-4) << i;
}

TEST_P(UvoTransform2DTest, PointsAndSines) {
    // Stored by columns: x' = 2x - y + 10 and y' = 0.5x + 3y - 4. The point (2.5, -3) goes to (18,
    // -11.75).
    const float m[4] = {2, 0.5f, -1, 3}, offset[2] = {10, -4};
    const float in[10] = {0, 0, 1, 0, 0, 1, 2.5f, -3, -1, 7};
    float out[10];
    ASSERT_EQ(uvoTransformPoints2D(m, offset, out, in, 5), 0);
    for (int i = 0; i < 5; i++) {
        EXPECT_FLOAT_EQ(out[2 * i], 2 * in[2 * i] - in[2 * i + 1] + 10);
        EXPECT_FLOAT_EQ(out[2 * i + 1], 0.5f * in[2 * i] + 3 * in[2 * i + 1] - 4);
    }
    float a[2], b[2];
    // The cosine comes first and the sine second, and the call returns its output pointer. A whole
    // extra turn must make no real difference.
    EXPECT_EQ(uvoSinCos(a, 1.5f * kPi + 2 * kPi), a);
    uvoSinCos(b, 1.5f * kPi);
    EXPECT_NEAR(a[0], b[0], 2e-6);
    EXPECT_NEAR(a[1], b[1], 2e-6);
    EXPECT_NEAR(b[1], -1, 1e-6);
    for (float angle : {0.0f, 0.3f, -2.0f, 3.1f, 7.0f, -20.0f}) {
        uvoSinCos(a, angle);
        EXPECT_NEAR(a[0], std::cos(angle), 1e-5) << angle;
        EXPECT_NEAR(a[1], std::sin(angle), 1e-5) << angle;
    }
}

INSTANTIATE_TEST_SUITE_P(BothForms, UvoTransform2DTest, testing::Values(false, true));

TEST(UvoTransform2DFormsTest, TheFormsAgreeWithinSinglePrecision) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> angle(-720, 720), scale(-4, 4), coordinate(-500, 500);
    for (int i = 0; i < 200; i++) {
        const float sx = scale(rng), sy = scale(rng), a = angle(rng), b = angle(rng);
        const int32_t pivot[2] = {static_cast<int32_t>(coordinate(rng)),
                                  static_cast<int32_t>(coordinate(rng))};
        float m1[4], m2[4];
        int32_t o1[2] = {40, 50}, o2[2] = {40, 50};
        uvot::MakeAffineMatrixExtended(m1, o1, pivot, sx, sy, a, b, 0);
        uvot::MakeAffineMatrixSingle(m2, o2, pivot, sx, sy, a, b, 0);
        for (int k = 0; k < 4; k++) ASSERT_NEAR(m1[k], m2[k], 1e-4) << i;
        // Origins are integers, so a tiny difference before rounding can put the two forms one
        // apart.
        EXPECT_LE(std::abs(o1[0] - o2[0]), 1);
        EXPECT_LE(std::abs(o1[1] - o2[1]), 1);

        float s[6], d[6];
        for (float& v : s) v = coordinate(rng);
        for (float& v : d) v = coordinate(rng);
        float n1[4], n2[4], f1[2], f2[2];
        const int32_t r1 = uvot::FromTrianglesExtended(n1, f1, d, s),
                      r2 = uvot::FromTrianglesSingle(n2, f2, d, s);
        // Both forms must agree on which triangles are unusable. The matrices are read only after
        // success, since a refused call leaves them unset.
        ASSERT_EQ(r1, r2);
        if (r1 == 0) {
            float p1[6], p2[6];
            uvot::TransformExtended(n1, f1, p1, s, 3);
            uvot::TransformSingle(n2, f2, p2, s, 3);
            for (int k = 0; k < 6; k++) {
                EXPECT_NEAR(p1[k], d[k], 1e-2);
                EXPECT_NEAR(p2[k], d[k], 5e-2);
            }
        }
        float c1[2], c2[2];
        // Here the value is taken as radians, so a / 10 spans about eleven turns either way.
        uvot::SinCosExtended(c1, a / 10);
        uvot::SinCosSingle(c2, a / 10);
        EXPECT_NEAR(c1[0], c2[0], 1e-5);
        EXPECT_NEAR(c1[1], c2[1], 1e-5);
    }
}

}  // namespace
