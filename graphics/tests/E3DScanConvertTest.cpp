/*
 * Pins how e3dScanConvertPolygon turns a list of x, y vertices and a clip rectangle into one span
 * per pixel row, and how the small rounding helpers behave at their edges. The polygon tests pass
 * in a buffer of their own and read rows from first to last, where rows[0] belongs to row first
 * and not to row 0. One test compares the SSE and plain forms by switching processor types, which
 * is state outside the test and has to be enabled again afterwards. The rounding test does the
 * same with the floating-point rounding mode.
 */
#include "graphics/E3DScanConvert.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/ZykLibrary.h"

namespace {

// A byte buffer with space for 64 rows, which covers the tallest clip used here, rows 0 to 63. The
// vector starts zeroed, so a field the converter does not write reads as 0.
struct Rows {
    std::vector<uint8_t> storage = std::vector<uint8_t>(UvoSpanRowsSize(64));
    UvoSpanRows* get() { return reinterpret_cast<UvoSpanRows*>(storage.data()); }
};

TEST(E3DScanConvertTest, RowsStartBelowTheTopUnlessItIsTheClipsTopRow) {
    struct Case {
        float top;
        int32_t clipTop;
        int32_t first;
    };
    // A top at exactly 10.0 starts on row 11, yet with the clip's top at 10 the same triangle
    // starts on row 10.
    const Case cases[] = {{10.0f, 0, 11}, {10.25f, 0, 11}, {10.0f, 10, 10}, {9.75f, 10, 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.top << " clip " << c.clipTop);
        Rows rows;
        // Vertices are x, y pairs: the apex at (20, top) and a flat base on row 20, which still
        // belongs to the result.
        const float tri[6] = {20, c.top, 30, 20, 10, 20};
        const UvoRect clip{0, c.clipTop, 63, 63};
        UvoSpanRows* r = e3dScanConvertPolygon(rows.get(), &clip, 3, tri, nullptr, nullptr);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->first, c.first);
        EXPECT_EQ(r->last, 20);
        for (int32_t y = r->first; y <= r->last; y++) {
            const UvoSpanRow& s = r->rows[y - r->first];
            EXPECT_LE(s.leftX, s.rightX);
        }
    }
}

TEST(E3DScanConvertTest, EndsBeyondTheClipAreClamped) {
    Rows rows;
    const float big[8] = {-100, -100, 200, -100, 200, 200, -100, 200};
    const UvoRect clip{5, 6, 20, 30};
    UvoSpanRows* r = e3dScanConvertPolygon(rows.get(), &clip, 4, big, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->first, 6);
    EXPECT_EQ(r->last, 30);
    for (int32_t y = r->first; y <= r->last; y++) {
        const UvoSpanRow& s = r->rows[y - r->first];
        EXPECT_EQ(s.leftX, 5) << y;
        // A clamped left end is the very start of column 5 and a clamped right end the very end of
        // column 20, hence 0 and 65535, the two ends of a 16-bit fraction.
        EXPECT_EQ(s.leftFraction, 0) << y;
        EXPECT_EQ(s.rightX, 20) << y;
        EXPECT_EQ(s.rightFraction, 65535) << y;
    }
    // Two vertices, no buffer and no clip give nothing.
    EXPECT_EQ(e3dScanConvertPolygon(rows.get(), &clip, 2, big, nullptr, nullptr), nullptr);
    EXPECT_EQ(e3dScanConvertPolygon(nullptr, &clip, 4, big, nullptr, nullptr), nullptr);
    EXPECT_EQ(e3dScanConvertPolygon(rows.get(), nullptr, 4, big, nullptr, nullptr), nullptr);
    // Wholly outside.
    const float away[6] = {100, 100, 110, 100, 105, 110};
    EXPECT_EQ(e3dScanConvertPolygon(rows.get(), &clip, 3, away, nullptr, nullptr), nullptr);
}

TEST(E3DScanConvertTest, PlainAndSseFormsGiveTheSameRows) {
    const float quad[8] = {3.3f, 2.7f, 40.1f, 9.5f, 33.8f, 50.2f, 1.2f, 30.9f};
    uint8_t attributes[32];
    // Eight attribute bytes and four normal floats go with each vertex. i * 37 wraps at 256, so i
    // = 7 gives 259 - 256 = 3.
    for (int i = 0; i < 32; i++) attributes[i] = static_cast<uint8_t>(i * 37);
    const float normals[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 1, 1, 1};
    const UvoRect clip{2, 3, 38, 47};
    Rows sse, plain;
    zykEnableProcessorType(0);
    // Read before SSE is disabled: it records whether the first conversion had SSE, which decides
    // below if normals are expected.
    const bool haveSse = (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
    UvoSpanRows* a = e3dScanConvertPolygon(sse.get(), &clip, 4, quad, attributes, normals);
    zykDisableProcessorType(kZykProcessorSSE);
    UvoSpanRows* b = e3dScanConvertPolygon(plain.get(), &clip, 4, quad, attributes, normals);
    zykEnableProcessorType(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(a->first, b->first);
    ASSERT_EQ(a->last, b->last);
    EXPECT_EQ(a->first, 3);
    EXPECT_EQ(a->last, 47);
    bool normalsCarried = false;
    for (int32_t y = a->first; y <= a->last; y++) {
        const UvoSpanRow& p = a->rows[y - a->first];
        const UvoSpanRow& q = b->rows[y - b->first];
        EXPECT_EQ(memcmp(&p, &q, 32), 0) << y;  // positions and attributes
        for (int k = 0; k < 4; k++) {
            // The plain form leaves the normals at 0, so they are kept out of the byte comparison
            // above and looked at separately.
            EXPECT_EQ(q.leftNormal[k], 0);
            if (p.leftNormal[k]) normalsCarried = true;
        }
    }
    EXPECT_EQ(normalsCarried, haveSse);
}

// The inline rounding steps against the expressions they replace, over the
// edges: signs, halves, the ends of each range, infinities and NaN.
TEST(E3DScanConvertTest, InlineRoundingMatchesTheLibraryForms) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // 0.49999999999999994 is the largest double below 0.5, where adding 0.5 and truncating would
    // give 1. 4503599627370495.5 is the largest double that still has a fraction, and
    // 9223372036854774784 the last one below 2^63.
    const double values[] = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994,
                             -0.49999999999999994, 0.9999999, 1.0, 254.99999, 255.0, 255.5, 256.0,
                             256.5, -1e-300, 1e-300, 4503599627370495.5, -4503599627370495.5,
                             4503599627370497.0, 32767.49 / 16384.0, 32767.5 / 16384.0,
                             -32768.5 / 16384.0, -32769.0 / 16384.0, 2.0, -2.0, 1e18, -1e18,
                             9223372036854774784.0, -9223372036854775808.0, 9223372036854775808.0,
                             -9223372036854777856.0, 1e300, -1e300, inf, -inf, nan, -nan};
    for (const double v : values) {
        SCOPED_TRACE(testing::Message() << std::hexfloat << v);
        EXPECT_EQ(e3dRoundToInt64(v), RoundDoubleToInt64(v));
        const int64_t n = RoundDoubleToInt64(v * 16384.0);
        // The component is v times 16384, rounded and held to 16 bits: 2.0 gives 32768 and is cut
        // to 32767, while -2.0 gives -32768 and just fits.
        EXPECT_EQ(e3dNormalComponent(v), static_cast<int16_t>(n < -32768 ? -32768 : (n > 32767 ? 32767 : n)));
        // floor() then a conversion that is defined only inside the range;
        // beyond it (and for NaN) the byte saturates.
        const double f = std::floor(v);
        // NaN fails both comparisons and so takes the else branch. -2^63 lands there too because
        // the lower test is strict; being negative, it expects 0.
        if (f > -9223372036854775808.0 && f < 9223372036854775808.0) {
            const int64_t i = static_cast<int64_t>(f);
            EXPECT_EQ(e3dFloorToByte(v), i < 0 ? 0 : (i > 255 ? 255 : static_cast<int32_t>(i)));
        } else {
            EXPECT_EQ(e3dFloorToByte(v), std::isnan(v) || v < 0 ? 0 : 255);
        }
    }
    // The processor's rounding mode is honoured as the library's is.
    const int modes[] = {FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO, FE_TONEAREST};
    for (const int mode : modes) {
        std::fesetround(mode);
        for (const double c : {2.5, -2.5, 0.25, -0.75}) {
            const volatile double v = c;  // not folded at compile time, in the default mode
            // 2.5 gives 2 downward and 3 upward, so a helper with a fixed mode would differ in at
            // least one pass.
            EXPECT_EQ(e3dRoundToInt64(v), RoundDoubleToInt64(v)) << mode << " " << v;
        }
    }
    // The mode would carry over into later tests. The checks above are EXPECT, which does not
    // return early, so this line is reached after a failure as well.
    std::fesetround(FE_TONEAREST);
}

}  // namespace
