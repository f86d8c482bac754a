/*
 * Checks glyph outlines, widths, metrics and family queries, mostly against the synthetic test
 * face, whose boxes and pixel levels follow simple formulas that can be worked out by hand. Each
 * rendering test describes a font, holds its handle in a guard and asks for a glyph twice: once
 * for the size, once to fill a buffer of that size. The last two tests use installed faces, so
 * they skip when none fits and check only loose bounds.
 */
#include "platform/font/Font.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/CodePage.h"

using namespace plat;

namespace {

// The zeroed struct supplies the terminator: at most 31 characters of the name are copied, so the
// last byte stays 0. A weight of 0 leaves the weight open.
LogFont Describe(const char* face, int32_t height, int32_t weight = 0) {
    LogFont lf{};
    lf.height = height;
    lf.weight = weight;
    lf.charSet = kDefaultCharset;
    std::strncpy(lf.faceName, face, sizeof lf.faceName - 1);
    return lf;
}

// Ties the handle to a scope, so it is released even when an ASSERT leaves the test early. A
// failed creation leaves h null, which DeleteFont answers with false.
struct FontGuard {
    explicit FontGuard(const LogFont& lf) : h(CreateFontIndirect(&lf)) {}
    ~FontGuard() { DeleteFont(h); }
    FontHandle h;
};

}  // namespace

TEST(FontTest, TestFaceMetricsFollowTheHeight) {
    struct Case {
        int32_t height, weight, ascent, descent, narrowAdvance, wideAdvance;
    } cases[] = {
        {-16, 400, 12, 4, 8, 16},
        {16, 400, 12, 4, 8, 16},
        {0, 400, 12, 4, 8, 16},
        {-20, 400, 15, 5, 10, 20},
        {-20, 700, 15, 5, 11, 21},  // synthesised bold: a pixel wider
    };
    // Ascent is three quarters of the height and descent the rest: 20 gives 15 and 5. Narrow codes
    // advance half the height and wide ones all of it, so 10 and 20, and bold adds one to both.
    for (const Case& c : cases) {
        FontGuard f(Describe(kTestFaceName, c.height, c.weight));
        ASSERT_NE(f.h, nullptr);
        TextMetrics tm{};
        ASSERT_TRUE(GetTextMetrics(f.h, &tm));
        EXPECT_EQ(tm.ascent, c.ascent) << c.height;
        EXPECT_EQ(tm.descent, c.descent) << c.height;
        int32_t w[2] = {};
        ASSERT_TRUE(GetCharWidthW(f.h, 'A', 'B', w));
        EXPECT_EQ(w[0], c.narrowAdvance);
        int32_t wide = 0;
        ASSERT_TRUE(GetCharWidthW(f.h, 0x3042, 0x3042, &wide));
        EXPECT_EQ(wide, c.wideAdvance);
        AbcWidth abc{};
        ASSERT_TRUE(GetCharABCWidthsW(f.h, 0x3042, 0x3042, &abc));
        EXPECT_EQ(abc.a, 1);
        EXPECT_EQ(abc.b, static_cast<uint32_t>(c.wideAdvance - 2));
        // One pixel stays free on each side of the box: at height 16 the wide glyph is 1 + 14 + 1
        // = 16.
        EXPECT_EQ(abc.a + static_cast<int32_t>(abc.b) + abc.c, c.wideAdvance);
    }
}

TEST(FontTest, TestFaceGreyAndMonoBitmapsArePaddedRows) {
    FontGuard f(Describe(kTestFaceName, -16));
    GlyphMetrics m{};
    uint32_t size = GetGlyphOutlineW(f.h, 'A', kGgoGray8Bitmap, &m, 0, nullptr);
    EXPECT_EQ(m.blackBoxX, 6u);
    EXPECT_EQ(m.blackBoxY, 12u);
    EXPECT_EQ(m.originX, 1);
    EXPECT_EQ(m.originY, 12);
    EXPECT_EQ(m.cellIncX, 8);
    ASSERT_EQ(size, 8u * 12u);  // 6 bytes padded to 8
    std::vector<uint8_t> grey(size);
    ASSERT_EQ(GetGlyphOutlineW(f.h, 'A', kGgoGray8Bitmap, &m, size, grey.data()), size);
    // 'A' is 65, so the level at the top left is 65 % 65 = 0 and its right neighbour has 73 % 65 =
    // 8. Columns 6 and 7 are padding and must be 0.
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            EXPECT_EQ(grey[y * 8 + x], x < 6 ? (8 * (x + y) + 'A') % 65 : 0) << x << "," << y;

    uint32_t monoSize = GetGlyphOutlineW(f.h, 'A', kGgoBitmap, &m, 0, nullptr);
    ASSERT_EQ(monoSize, 4u * 12u);
    std::vector<uint8_t> mono(monoSize);
    ASSERT_EQ(GetGlyphOutlineW(f.h, 'A', kGgoBitmap, &m, monoSize, mono.data()), monoSize);
    // The leftmost pixel is the highest bit of its byte. A bit is set from level 32 up: x + y = 3
    // gives 24 and stays clear, x + y = 4 gives 32 and is set.
    for (uint32_t y = 0; y < 12; ++y)
        for (uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ((mono[y * 4 + x / 8] >> (7 - x % 8)) & 1,
                      (8 * (x + y) + 'A') % 65 >= 32 ? 1 : 0);
    // One byte too few must fail outright instead of giving a partial glyph.
    EXPECT_EQ(GetGlyphOutlineW(f.h, 'A', kGgoBitmap, &m, monoSize - 1, mono.data()), kGdiFailure);
}

TEST(FontTest, MissingGlyphsAndBadCallsFail) {
    FontGuard f(Describe(kTestFaceName, -16));
    GlyphMetrics m{};
    EXPECT_EQ(GetGlyphOutlineW(f.h, 0xE000, kGgoGray8Bitmap, &m, 0, nullptr), kGdiFailure);
    EXPECT_EQ(GetGlyphOutlineW(f.h, 'A', 2, &m, 0, nullptr), kGdiFailure);
    EXPECT_EQ(GetGlyphOutlineW(nullptr, 'A', kGgoBitmap, &m, 0, nullptr), kGdiFailure);
    // A space is an empty glyph with a 1 x 1 box.
    EXPECT_EQ(GetGlyphOutlineW(f.h, 0x3000, kGgoGray8Bitmap, &m, 0, nullptr), 0u);
    EXPECT_EQ(m.blackBoxX, 1u);
    // The box is a placeholder, but the pen still moves by a full wide cell.
    EXPECT_EQ(m.cellIncX, 16);
    int32_t w = 0;
    EXPECT_FALSE(GetCharWidthW(nullptr, 'A', 'A', &w));
    // A range whose first code lies above its last is refused.
    EXPECT_FALSE(GetCharWidthW(f.h, 'B', 'A', &w));
    EXPECT_FALSE(DeleteFont(nullptr));
}

TEST(FontTest, NarrowFormsTakeShiftJisCodes) {
    FontGuard f(Describe(kTestFaceName, -16));
    std::string sjis = Utf8ToSjis("あ");
    ASSERT_EQ(sjis.size(), 2u);
    // The lead byte goes in the high half: 0x82 and 0xA0 give 0x82A0.
    uint32_t code = (uint8_t(sjis[0]) << 8) | uint8_t(sjis[1]);
    GlyphMetrics wm{}, nm{};
    uint32_t size = GetGlyphOutlineW(f.h, 0x3042, kGgoGray8Bitmap, &wm, 0, nullptr);
    ASSERT_EQ(GetGlyphOutlineA(f.h, code, kGgoGray8Bitmap, &nm, 0, nullptr), size);
    std::vector<uint8_t> a(size), b(size);
    GetGlyphOutlineW(f.h, 0x3042, kGgoGray8Bitmap, &wm, size, a.data());
    GetGlyphOutlineA(f.h, code, kGgoGray8Bitmap, &nm, size, b.data());
    EXPECT_EQ(a, b);
    // The struct has no padding (four 4-byte and two 2-byte fields), so comparing raw bytes
    // compares just the fields.
    EXPECT_EQ(std::memcmp(&wm, &nm, sizeof wm), 0);
    int32_t w = 0;
    ASSERT_TRUE(GetCharWidthA(f.h, code, code, &w));
    EXPECT_EQ(w, 16);
    AbcWidth abc{};
    ASSERT_TRUE(GetCharABCWidthsA(f.h, 'x', 'x', &abc));
    EXPECT_EQ(abc.b, 6u);
    // A lead byte alone is no character.
    EXPECT_EQ(GetGlyphOutlineA(f.h, 0x82, kGgoBitmap, &nm, 0, nullptr), kGdiFailure);
}

TEST(FontTest, FamilyQueriesAndPlatform) {
    EXPECT_TRUE(HasFontFamily(kTestFaceName, kShiftJisCharset));
    // The face has no bold variant of its own, although a bold weight still works on it through
    // synthesis.
    EXPECT_FALSE(HasBoldFace(kTestFaceName));
    EXPECT_FALSE(HasFontFamily("", kDefaultCharset));
    // Fontconfig matching offers a substitute for an unknown name, so this pins that a substitute
    // does not count as the family.
    EXPECT_FALSE(HasFontFamily("No Such Family 7f3a", kDefaultCharset));
    EXPECT_EQ(GetPlatformId(), 2u);
}

// The default Japanese face resolves through the alias to an installed
// gothic face, and a kanji renders with ink.
TEST(FontTest, DefaultJapaneseFaceRendersAKanji) {
    std::string face = Utf8ToSjis("ＭＳ Ｐゴシック");
    if (!HasFontFamily(face.c_str(), kShiftJisCharset))
        GTEST_SKIP() << "the Japanese gothic faces are not installed";
    EXPECT_TRUE(HasCharsetFamily(kShiftJisCharset));
    LogFont lf = Describe(face.c_str(), -24);
    lf.charSet = kShiftJisCharset;
    FontGuard f(lf);
    ASSERT_NE(f.h, nullptr);
    GlyphMetrics m{};
    uint32_t size = GetGlyphOutlineW(f.h, 0x6F22, kGgoGray8Bitmap, &m, 0, nullptr);  // 漢
    ASSERT_NE(size, kGdiFailure);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> grey(size);
    ASSERT_EQ(GetGlyphOutlineW(f.h, 0x6F22, kGgoGray8Bitmap, &m, size, grey.data()), size);
    int ink = 0;
    // 64 is the top grey level, not 255. Counting the non-zero bytes shows that something was
    // drawn, without depending on the exact shape.
    for (uint8_t v : grey) {
        EXPECT_LE(v, 64);
        ink += v != 0;
    }
    EXPECT_GT(ink, 20);
    TextMetrics tm{};
    ASSERT_TRUE(GetTextMetrics(f.h, &tm));
    EXPECT_GT(tm.descent, 0);
}

// A real face renders even without the Japanese fonts (fontconfig falls back).
TEST(FontTest, RealFaceRendersLatinWithSynthesisedBold) {
    FontGuard regular(Describe("DejaVu Sans", -20));
    FontGuard bold(Describe("DejaVu Sans", -20, 700));
    if (!regular.h) GTEST_SKIP() << "no face installed";
    ASSERT_NE(bold.h, nullptr);
    GlyphMetrics m{};
    uint32_t size = GetGlyphOutlineW(regular.h, 'H', kGgoBitmap, &m, 0, nullptr);
    ASSERT_NE(size, kGdiFailure);
    // Rows are rounded up to whole 32-bit words: a box 14 wide takes (14 + 31) / 32 = 1 word, or 4
    // bytes, per row.
    EXPECT_EQ(size, ((m.blackBoxX + 31) / 32) * 4 * m.blackBoxY);
    EXPECT_GT(m.blackBoxY, 5u);
}
