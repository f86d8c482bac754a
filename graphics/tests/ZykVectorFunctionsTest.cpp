/*
 * Runs the x87 and the SSE sets of vector and matrix functions through the same table type and
 * checks their results. BothSets holds the cases where the sets must agree, and the tests after it
 * pin where they differ: the fourth float of a matrix row, minus zero and NaN in bounds, and
 * rounding. The last two tests look at the published table and the start-up hooks, which are state
 * shared by the whole program.
 */
#include "graphics/ZykVectorFunctions.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "base/ZykLibrary.h"

namespace {

// Three rows of four floats. The operations work on the first three columns, and the fourth is
// tested on its own.
const ZykMatrix kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};

struct SetCase {
    const char* name;
    const ZykVectorTable* table;
};

// Hands each test one set directly, so both are exercised whatever the published table currently
// points to.
class BothSets : public testing::TestWithParam<SetCase> {
protected:
    const ZykVectorTable& t() const { return *GetParam().table; }
};

// Compares floats by representation. Under ==, minus zero equals plus zero and a NaN differs even
// from itself, so neither could be checked by value.
uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}

void ExpectVector(const ZykVector& v, float x, float y, float z) {
    EXPECT_FLOAT_EQ(v.x, x);
    EXPECT_FLOAT_EQ(v.y, y);
    EXPECT_FLOAT_EQ(v.z, z);
}

// Leaves out the fourth column on purpose, because the two sets do not treat it alike.
void ExpectMatrix(const ZykMatrix& m, const float (&want)[3][3]) {
    for (int r = 0; r < 3; r++)
        for (int c = 0; c < 3; c++) EXPECT_NEAR(m.m[r][c], want[r][c], 1e-6) << r << "," << c;
}

// The functions work in place: each case starts from its own vector, changes it once and is
// compared with the wanted one.
TEST_P(BothSets, VectorOperations) {
    struct Case {
        const char* name;
        std::function<void(const ZykVectorTable&, ZykVector&)> run;
        ZykVector start, want;
    };
    const ZykVector w{0.5f, -2, 4};
    // Subtract takes w away from v, giving (0.5, 4, -1), and the cross product is v x y, so x with
    // y gives +z. Normalizing leaves the zero vector alone, and also one of length 1e-20, which is
    // not stretched to unit length.
    const Case cases[] = {
        {"negate", [](auto& t, ZykVector& v) { t.Negate(&v); }, {1, -2, 0}, {-1, 2, -0.0f}},
        {"add", [&](auto& t, ZykVector& v) { t.Add(&v, &w); }, {1, 2, 3}, {1.5f, 0, 7}},
        {"subtract", [&](auto& t, ZykVector& v) { t.Subtract(&v, &w); }, {1, 2, 3}, {0.5f, 4, -1}},
        {"scale", [](auto& t, ZykVector& v) { t.Scale(&v, 3); }, {1, 2, 3}, {3, 6, 9}},
        {"divide", [](auto& t, ZykVector& v) { t.Divide(&v, 4); }, {1, 2, 3}, {0.25f, 0.5f, 0.75f}},
        {"cross x y", [](auto& t, ZykVector& v) {
             const ZykVector y{0, 1, 0};
             t.Cross(&v, &y);
         }, {1, 0, 0}, {0, 0, 1}},
        {"normalize", [](auto& t, ZykVector& v) { t.Normalize(&v); }, {3, 0, 4}, {0.6f, 0, 0.8f}},
        {"normalize zero", [](auto& t, ZykVector& v) { t.Normalize(&v); }, {0, 0, 0}, {0, 0, 0}},
        {"normalize tiny", [](auto& t, ZykVector& v) { t.Normalize(&v); }, {1e-20f, 0, 0}, {1e-20f, 0, 0}},
        {"transform", [](auto& t, ZykVector& v) {
             // Each result is a matrix row times the vector: 1 * 2, 2 * 1 and 3 * 3 give (2, 2,
             // 9). The nines in the fourth column must add nothing.
             const ZykMatrix m = {{{0, 1, 0, 9}, {2, 0, 0, 9}, {0, 0, 3, 9}}};
             t.MatrixTransformVector(&m, &v);
         }, {1, 2, 3}, {2, 2, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZykVector v = c.start;
        c.run(t(), v);
        ExpectVector(v, c.want.x, c.want.y, c.want.z);
    }
    float out = 0;
    // The length is the root of 4 + 9 + 36 = 49, which is 7. The scalar results go to the first
    // argument, with the vectors after it.
    const ZykVector v{2, 3, 6};
    t().Length(&out, &v);
    EXPECT_FLOAT_EQ(out, 7);
    t().Dot(&out, &v, &w);
    EXPECT_FLOAT_EQ(out, 1 - 6 + 24);
}

TEST_P(BothSets, MatrixOperations) {
    struct Case {
        const char* name;
        std::function<void(const ZykVectorTable&, ZykMatrix&)> run;
        float want[3][3];
    };
    // Easy to check by hand: its determinant is 1 * 1 * 2 = 2, and its inverse turns the
    // off-diagonal 2 into -2 and the lower 2 into 0.5.
    const ZykMatrix a = {{{1, 2, 0, 0}, {0, 1, 0, 0}, {0, 0, 2, 0}}};
    // Each case starts from the identity unless it sets m itself. The arguments 1 and 0 make the
    // rotations quarter turns; the minus sign lands above the diagonal for z, and below it for x
    // and y.
    const Case cases[] = {
        {"rotate z", [](auto& t, ZykMatrix& m) { t.MatrixRotateZ(&m, 1, 0); },
         {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}},
        {"rotate x", [](auto& t, ZykMatrix& m) { t.MatrixRotateX(&m, 1, 0); },
         {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}}},
        {"rotate y", [](auto& t, ZykMatrix& m) { t.MatrixRotateY(&m, 1, 0); },
         {{0, 0, 1}, {0, 1, 0}, {-1, 0, 0}}},
        {"aim at z", [](auto& t, ZykMatrix& m) {
             // Aiming along z is the neutral direction, so the matrix must come through unchanged.
             const ZykVector v{0, 0, 1};
             t.MatrixAimAt(&m, &v);
         }, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"aim back z", [](auto& t, ZykMatrix& m) {
             const ZykVector v{0, 0, 1};
             t.MatrixAimBack(&m, &v);
         }, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"aim at then back", [](auto& t, ZykMatrix& m) {
             // For the same direction the two aims undo each other. A direction off all three axes
             // makes every component take part.
             const ZykVector v{1, 2, 3};
             t.MatrixAimBack(&m, &v);
             t.MatrixAimAt(&m, &v);
         }, {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}},
        {"scale columns", [](auto& t, ZykMatrix& m) {
             const ZykVector v{2, 3, 4};
             t.MatrixScaleColumns(&m, &v);
         }, {{2, 0, 0}, {0, 3, 0}, {0, 0, 4}}},
        {"multiply", [&](auto& t, ZykMatrix& m) {
             m = a;
             // Multiplying by b from the right swaps the first two columns of a, so row (1, 2, 0)
             // becomes (2, 1, 0). The opposite order would swap rows instead.
             const ZykMatrix b = {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
             t.MatrixMultiply(&m, &b);
         }, {{2, 1, 0}, {1, 0, 0}, {0, 0, 2}}},
        {"premultiply", [&](auto& t, ZykMatrix& m) {
             m = {{{0, 1, 0, 0}, {1, 0, 0, 0}, {0, 0, 1, 0}}};
             // Here the result goes into the second argument, and a still stands on the left, so
             // the product is the same as in the multiply case.
             t.MatrixPremultiply(&a, &m);
         }, {{2, 1, 0}, {1, 0, 0}, {0, 0, 2}}},
        {"inverse", [&](auto& t, ZykMatrix& m) { t.MatrixInverse(&m, &a); },
         {{1, -2, 0}, {0, 1, 0}, {0, 0, 0.5f}}},
        {"add", [&](auto& t, ZykMatrix& m) { t.MatrixAdd(&m, &a); }, {{2, 2, 0}, {0, 2, 0}, {0, 0, 3}}},
        {"subtract", [&](auto& t, ZykMatrix& m) { t.MatrixSubtract(&m, &a); },
         {{0, -2, 0}, {0, 0, 0}, {0, 0, -1}}},
        {"scale", [](auto& t, ZykMatrix& m) { t.MatrixScale(&m, -2); },
         {{-2, 0, 0}, {0, -2, 0}, {0, 0, -2}}},
        {"negate", [](auto& t, ZykMatrix& m) { t.MatrixNegate(&m); },
         {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZykMatrix m = kIdentity;
        c.run(t(), m);
        ExpectMatrix(m, c.want);
    }
    float det = 0;
    t().MatrixDeterminant(&det, &a);
    EXPECT_FLOAT_EQ(det, 2);
}

// Each output is a matrix row times the point, plus the offset. For the first point x = -2 + 10 =
// 8, y = 1 + 20 = 21 and z = 6 + 30 = 36.
TEST_P(BothSets, TransformPointsAddsTheOffsetAndClearsW) {
    const ZykMatrix m = {{{0, -1, 0, 0}, {1, 0, 0, 0}, {0, 0, 2, 0}}};
    // The 7 in w shows that the fourth float is cleared, not carried over from the input.
    const ZykPoint in[2] = {{1, 2, 3, 7}, {-1, 0, 0.5f, 7}};
    ZykPoint out[2];
    const ZykVector offset{10, 20, 30};
    t().TransformPoints(&m, out, in, &offset, 2);
    EXPECT_EQ(out[0].x, 8);
    EXPECT_EQ(out[0].y, 21);
    EXPECT_EQ(out[0].z, 36);
    EXPECT_EQ(out[1].y, 19);
    EXPECT_EQ(out[0].w, 0);
    // A null offset means nothing is added, so x is the bare -2.
    t().TransformPoints(&m, out, in, nullptr, 1);
    EXPECT_EQ(out[0].x, -2);
}

TEST_P(BothSets, BoundsOfFinitePointsAndNoPoints) {
    const ZykPoint p[3] = {{1, -5, 2, 9}, {-3, 4, 2.5f, 9}, {0, 0, -1, 9}};
    ZykPoint out{7, 7, 7, 7};
    // With no points there are no bounds, so the output keeps its earlier contents, w included.
    t().BoundsMin(&out, p, 0);
    EXPECT_EQ(out.x, 7);
    EXPECT_EQ(out.w, 7);
    // Each axis is settled on its own: the minimum takes x from the second point, y from the first
    // and z from the third. The 9 in w plays no part, and w comes out as 0.
    t().BoundsMin(&out, p, 3);
    EXPECT_EQ(out.x, -3);
    EXPECT_EQ(out.y, -5);
    EXPECT_EQ(out.z, -1);
    EXPECT_EQ(out.w, 0);
    t().BoundsMax(&out, p, 3);
    EXPECT_EQ(out.x, 1);
    EXPECT_EQ(out.y, 4);
    EXPECT_EQ(out.z, 2.5f);
}

INSTANTIATE_TEST_SUITE_P(Sets, BothSets,
                         testing::Values(SetCase{"x87", &zykVectorFunctionsX87()},
                                         SetCase{"sse", &zykVectorFunctionsSSE()}),
                         [](const auto& info) { return std::string(info.param.name); });

// The 3 x 3 part behaves alike in both sets, but the fourth float does not: x87 leaves it as it
// was, while some SSE functions compute on the full row of four.
TEST(ZykVectorFunctionsTest, OnlyTheSingleSetTouchesTheFourthFloat) {
    const auto& x87 = zykVectorFunctionsX87();
    const auto& sse = zykVectorFunctionsSSE();
    const ZykMatrix n = {{{1, 1, 1, 2}, {1, 1, 1, 2}, {1, 1, 1, 2}}};
    struct Case {
        const char* name;
        std::function<void(const ZykVectorTable&, ZykMatrix&)> run;
        float sseFourth;  // what the single set leaves there (the other keeps 5)
    };
    // The fourth floats start at 5 in m and are 2 in n, so adding gives 7, subtracting 3 and
    // doubling 10. Scaling columns and inverting leave 0, while multiplying and rotating keep the
    // 5.
    const Case cases[] = {
        {"add", [&](auto& t, ZykMatrix& m) { t.MatrixAdd(&m, &n); }, 7},
        {"subtract", [&](auto& t, ZykMatrix& m) { t.MatrixSubtract(&m, &n); }, 3},
        {"scale", [](auto& t, ZykMatrix& m) { t.MatrixScale(&m, 2); }, 10},
        {"scale columns", [](auto& t, ZykMatrix& m) {
             const ZykVector v{1, 1, 1};
             t.MatrixScaleColumns(&m, &v);
         }, 0},
        {"inverse", [](auto& t, ZykMatrix& m) {
             // Source and destination would otherwise be the same matrix, so the inverse reads
             // from a copy.
             const ZykMatrix s = m;
             t.MatrixInverse(&m, &s);
         }, 0},
        {"multiply", [&](auto& t, ZykMatrix& m) { t.MatrixMultiply(&m, &n); }, 5},
        {"rotate", [](auto& t, ZykMatrix& m) { t.MatrixRotateZ(&m, 1, 0); }, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZykMatrix a = {{{1, 0, 0, 5}, {0, 1, 0, 5}, {0, 0, 1, 5}}};
        ZykMatrix b = a;
        c.run(x87, a);
        c.run(sse, b);
        for (int r = 0; r < 3; r++) {
            EXPECT_EQ(a.m[r][3], 5);
            EXPECT_EQ(b.m[r][3], c.sseFourth);
        }
    }
}

// The x87 set orders the values by their bits as integers, so the value decides. In these cases
// the SSE set returns the second point's x, so the order of the points decides.
TEST(ZykVectorFunctionsTest, BoundsOrderMinusZeroAndNaNEachTheirOwnWay) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float negNan = -nan;
    struct Case {
        const char* name;
        float a, b;
        bool max;
        uint32_t x87, sse;  // bit patterns of the result
    };
    const Case cases[] = {
        // Equal as integers: the first is kept. The single set keeps the later.
        {"-0 then +0 min", -0.0f, 0.0f, false, Bits(-0.0f), Bits(0.0f)},
        {"+0 then -0 max", 0.0f, -0.0f, true, Bits(0.0f), Bits(-0.0f)},
        // A positive NaN orders above everything as an integer.
        {"NaN then 1 max", nan, 1.0f, true, Bits(nan), Bits(1.0f)},
        {"1 then NaN max", 1.0f, nan, true, Bits(nan), Bits(nan)},
        {"1 then NaN min", 1.0f, nan, false, Bits(1.0f), Bits(nan)},
        // A negative NaN orders below everything.
        {"1 then -NaN min", 1.0f, negNan, false, Bits(negNan), Bits(negNan)},
        {"-NaN then 1 min", negNan, 1.0f, false, Bits(negNan), Bits(1.0f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ZykPoint p[2] = {{c.a, 0, 0, 0}, {c.b, 0, 0, 0}};
        ZykPoint a{}, b{};
        (c.max ? zykVectorFunctionsX87().BoundsMax : zykVectorFunctionsX87().BoundsMin)(&a, p, 2);
        (c.max ? zykVectorFunctionsSSE().BoundsMax : zykVectorFunctionsSSE().BoundsMin)(&b, p, 2);
        // Compared as bits, since == could neither match a NaN nor tell the two zeros apart.
        EXPECT_EQ(Bits(a.x), c.x87);
        EXPECT_EQ(Bits(b.x), c.sse);
    }
}

TEST(ZykVectorFunctionsTest, ExtendedSetKeepsPrecisionTheSingleSetRounds) {
    // 1 + 2^-24 - 1: lost in single precision after the first addition,
    // exact in the wider unit until the result is stored.
    const ZykVector v{1.0f, 0x1p-24f, -1.0f}, ones{1, 1, 1};
    float a = 0, b = 0;
    zykVectorFunctionsX87().Dot(&a, &v, &ones);
    zykVectorFunctionsSSE().Dot(&b, &v, &ones);
    EXPECT_EQ(a, 0x1p-24f);
    EXPECT_EQ(b, 0.0f);
}

TEST(ZykVectorFunctionsTest, DisablingSSESwitchesEntryOneThroughTheHook) {
    zykEnableProcessorType(0);
    // Whether SSE is on at this point depends on the machine, so the first expectation is chosen
    // from the reported flags.
    const bool sse = zykGetEnabledProcessorType() & kZykProcessorSSE;
    // Table entries are atomic, so each is loaded before its function pointer is compared.
    EXPECT_EQ(zykVectorFunctions.Add.load(), (sse ? zykVectorFunctionsSSE() : zykVectorFunctionsX87()).Add.load());
    zykDisableProcessorType(kZykProcessorSSE);
    EXPECT_EQ(zykVectorFunctions.Add.load(), zykVectorFunctionsX87().Add.load());
    EXPECT_EQ(zykVectorFunctions.BoundsMax.load(), zykVectorFunctionsX87().BoundsMax.load());
    // Negate still equals the SSE set's entry with SSE switched off, unlike Add and BoundsMax. A
    // switch therefore need not change every entry.
    EXPECT_EQ(zykVectorFunctions.Negate.load(), zykVectorFunctionsSSE().Negate.load());
    zykEnableProcessorType(kZykProcessorSSE);
    EXPECT_EQ(zykVectorFunctions.Add.load(), zykVectorFunctionsSSE().Add.load());
    // Repeats the opening call, because the enabled types and the published table outlive this
    // test.
    zykEnableProcessorType(0);
}

TEST(ZykVectorFunctionsTest, TheHooksAreInstalledBeforeAnyStartUp) {
    // The test sets neither hook itself, so both must already be in place. The first must be one
    // particular function, while the second only has to be present.
    EXPECT_EQ(zykStartupHooks()->selectVectorFunctions, &zykSelectVectorFunctionsNow);
    EXPECT_NE(zykStartupHooks()->createRenderContext, nullptr);
}

}  // namespace
