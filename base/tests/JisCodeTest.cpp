#include "base/JisCode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

uint32_t CountEntries(const uint16_t* const* rows, uint32_t firstRow, uint32_t lastRow) {
    uint32_t n = 0;
    for (uint32_t r = firstRow; r <= lastRow; r++) {
        if (!rows[r]) continue;
        for (uint32_t c = 0; c < 256; c++) n += rows[r][c] != 0;
    }
    return n;
}

TEST(JisCodeTest, CodeArithmetic) {
    struct Case {
        uint32_t (*convert)(uint32_t);
        uint32_t in;
        uint32_t out;
    } cases[] = {
        {ShiftJisToJis, 0x82A0, 0x2422}, {JisToShiftJis, 0x2422, 0x82A0},
        {ShiftJisToJis, 0x8140, 0x2121}, {JisToShiftJis, 0x2121, 0x8140},
        {ShiftJisToJis, 0x889F, 0x3021}, {JisToShiftJis, 0x7E7E, 0xEFFC},
        {ShiftJisToJis, 0xEFFC, 0x7E7E}, {ShiftJisToJis, 0x0041, 0x0041},
        {ShiftJisToJis, 0x00B1, 0x00B1}, {JisToShiftJis, 0x00B1, 0x00B1},
        {JisToEucJp, 0x2421, 0xA4A1},    {JisToEucJp, 0x00B1, 0x8EB1},
        {JisToEucJp, 0x0041, 0x0041},    {EucJpToJis, 0xA4A1, 0x2421},
        {EucJpToJis, 0x8EB1, 0x00B1},    {EucJpToJis, 0x0041, 0x0041},
    };
    for (const Case& c : cases) EXPECT_EQ(c.convert(c.in), c.out) << std::hex << c.in;
}

TEST(JisCodeTest, ShiftJisArithmeticInvertsOverAllJisX0208Codes) {
    for (uint32_t row = 0x21; row <= 0x7E; row++) {
        for (uint32_t cell = 0x21; cell <= 0x7E; cell++) {
            uint32_t jis = (row << 8) | cell;
            uint32_t sjis = JisToShiftJis(jis);
            uint32_t lead = sjis >> 8, trail = sjis & 0xFF;
            ASSERT_TRUE((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEF))
                << std::hex << jis;
            ASSERT_TRUE(trail >= 0x40 && trail <= 0xFC && trail != 0x7F) << std::hex << jis;
            ASSERT_EQ(ShiftJisToJis(sjis), jis) << std::hex << jis;
            ASSERT_EQ(EucJpToJis(JisToEucJp(jis)), jis) << std::hex << jis;
        }
    }
}

TEST(JisCodeTest, TableCounts) {
    EXPECT_EQ(CountEntries(kJisToUnicodeRows, 0, 255), 7345u);
    EXPECT_EQ(CountEntries(kUnicodeToJisRows, 0, 255), 13105u);
    // Row 0 is JIS X 0201: 95 roman and 63 katakana codes.
    EXPECT_EQ(CountEntries(kJisToUnicodeRows, 0, 0), 158u);
    for (uint32_t r = 1; r < 256; r++) {
        if (r >= 0x21 && r <= 0x74) continue;
        EXPECT_EQ(kJisToUnicodeRows[r], nullptr) << r;
    }
    // Rows holding no JIS X 0208 character take JIS X 0212's whole, and row
    // 0x4F's empty tail is filled from there too.
    struct RowCount {
        uint32_t row;
        uint32_t count;
    } rows[] = {{0x29, 27}, {0x2A, 86}, {0x2B, 85}, {0x4F, 94}, {0x2C, 0}, {0x2D, 0}};
    for (const RowCount& r : rows)
        EXPECT_EQ(CountEntries(kJisToUnicodeRows, r.row, r.row), r.count);

    // The JIS table is exactly inverted; what does not invert are the two
    // extra minus and wave-dash forms and the other JIS X 0212 characters.
    uint32_t inverted = 0;
    for (uint32_t code = 0; code <= 0xFFFF; code++) {
        const uint16_t* row = kJisToUnicodeRows[code >> 8];
        if (!row || !row[code & 0xFF]) continue;
        uint32_t u = row[code & 0xFF];
        const uint16_t* back = kUnicodeToJisRows[u >> 8];
        ASSERT_TRUE(back && back[u & 0xFF] == code) << std::hex << code;
        inverted++;
    }
    EXPECT_EQ(inverted, 7345u);
    EXPECT_EQ(CountEntries(kUnicodeToJisRows, 0, 255) - inverted, 2u + 5758u);
}

TEST(JisCodeTest, Lookups) {
    struct Case {
        int32_t (*lookup)(uint32_t);
        uint32_t in;
        int32_t out;
    } cases[] = {
        {JisToUnicode, 0x5C, 0x5C},     {JisToUnicode, 0x7E, 0x7E},
        {JisToUnicode, 0xA1, 0xFF61},   {JisToUnicode, 0xDF, 0xFF9F},
        {JisToUnicode, 0x80, -1},       {JisToUnicode, 0x2140, 0xFF3C},
        {JisToUnicode, 0x213D, 0x2014}, {JisToUnicode, 0x2141, 0xFF5E},
        {JisToUnicode, 0x215D, 0xFF0D}, {JisToUnicode, 0x2422, 0x3042},
        {JisToUnicode, 0x7521, -1},     {JisToUnicode, 0x12422, -1},
        {UnicodeToJis, 0x5C, 0x5C},     {UnicodeToJis, 0xFF3C, 0x2140},
        {UnicodeToJis, 0x00A5, 0x5C},   {UnicodeToJis, 0x203E, 0x7E},
        {UnicodeToJis, 0x2212, 0x215D}, {UnicodeToJis, 0xFF0D, 0x215D},
        {UnicodeToJis, 0x301C, 0x2141}, {UnicodeToJis, 0xFF5E, 0x2141},
        {UnicodeToJis, 0x2014, 0x213D}, {UnicodeToJis, 0x3042, 0x2422},
        {UnicodeToJis, 0xD83D, -1},     {UnicodeToJis, 0x1F600, -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.lookup(c.in), c.out) << std::hex << c.in;

    // Cells empty in JIS X 0208 that hold the JIS X 0212 character there.
    for (uint32_t u : {0x02D8u, 0x00A1u, 0x2122u, 0x2116u}) {
        int32_t jis = UnicodeToJis(u);
        ASSERT_GT(jis, 0x2120) << std::hex << u;
        EXPECT_EQ(JisToUnicode(static_cast<uint32_t>(jis)), static_cast<int32_t>(u));
    }
}

TEST(JisCodeTest, EveryMappedCharacterThroughShiftJisAndBack) {
    for (uint32_t jis = 0x2121; jis <= 0x747E; jis++) {
        int32_t u = JisToUnicode(jis);
        if (u < 0) continue;
        uint32_t sjis = JisToShiftJis(jis);
        const char bytes[2] = {static_cast<char>(sjis >> 8), static_cast<char>(sjis)};
        WChar unit = 0;
        ASSERT_EQ(ShiftJisToUnicode(bytes, 2, &unit, 1), 1) << std::hex << jis;
        ASSERT_EQ(unit, u) << std::hex << jis;
        char back[2] = {};
        ASSERT_EQ(UnicodeToShiftJis(&unit, 1, back, 2), 2) << std::hex << jis;
        ASSERT_EQ(memcmp(back, bytes, 2), 0) << std::hex << jis;
    }
}

TEST(JisCodeTest, ShiftJisTextToUnicode) {
    // "aあ" + half-width katakana + an unmapped single byte + terminator.
    const char text[] = "a\x82\xa0\xb1\xa0";
    EXPECT_EQ(ShiftJisToUnicode(text, -1, nullptr, 0), 5);
    WChar out[8];
    ASSERT_EQ(ShiftJisToUnicode(text, -1, out, 8), 5);
    EXPECT_EQ(std::u16string(out, 5), std::u16string(u"a\u3042\uFF71?\0", 5));
    // Stops at the capacity.
    EXPECT_EQ(ShiftJisToUnicode(text, -1, out, 2), 2);
    EXPECT_EQ(out[1], u'\u3042');
    // A double-byte code without a character (row 0x2D, which only the
    // system code page fills) gives one '?'.
    EXPECT_EQ(ShiftJisToUnicode("\x87\x40", 2, out, 8), 1);
    EXPECT_EQ(out[0], u'?');
    EXPECT_EQ(ShiftJisToUnicode(nullptr, -1, out, 8), 0);
}

TEST(JisCodeTest, TextEndingOnALeadByteReadsNothingPastItsCount) {
    // Exactly sized buffers without a terminator, so that any byte read past
    // the count is caught by the address sanitizer.
    auto exact = std::make_unique<char[]>(2);
    exact[0] = 'a';
    exact[1] = '\x82';
    WChar out[4];
    ASSERT_EQ(ShiftJisToUnicode(exact.get(), 2, out, 4), 2);
    EXPECT_EQ(out[0], u'a');
    EXPECT_EQ(out[1], u'?');
    // Counted to the terminator, a lead byte does not swallow it.
    ASSERT_EQ(ShiftJisToUnicode("\x82", -1, out, 4), 2);
    EXPECT_EQ(out[0], u'?');
    EXPECT_EQ(out[1], u'\0');

    // Every pair of bytes, and every first byte alone, in exact buffers.
    for (uint32_t b1 = 0; b1 < 256; b1++) {
        for (uint32_t b2 = 0; b2 < 256; b2++) {
            auto pair = std::make_unique<char[]>(2);
            pair[0] = static_cast<char>(b1);
            pair[1] = static_cast<char>(b2);
            int32_t n = ShiftJisToUnicode(pair.get(), 2, nullptr, 0);
            ASSERT_TRUE(n == 1 || n == 2);
            ASSERT_EQ(ShiftJisToUnicode(pair.get(), 2, out, 4), n);
            ASSERT_EQ(ShiftJisToUnicode(pair.get(), 1, out, 4), 1);
        }
    }
}

TEST(JisCodeTest, UnicodeTextToShiftJis) {
    const WChar text[] = u"a\u3042\uFF71\u301C\uFF5E\U0001F600";
    // a, あ, ｱ, two wave dashes, and the two halves of a pair as '?'.
    const char expected[] = "a\x82\xa0\xb1\x81\x60\x81\x60??";
    EXPECT_EQ(UnicodeToShiftJis(text, -1, nullptr, 0), 11);
    char out[16];
    ASSERT_EQ(UnicodeToShiftJis(text, -1, out, 16), 11);
    EXPECT_EQ(memcmp(out, expected, 11), 0);
    // A double-byte character that does not fit whole is not started.
    memset(out, 0, sizeof out);
    EXPECT_EQ(UnicodeToShiftJis(text, 2, out, 2), 1);
    EXPECT_EQ(out[1], 0);
    EXPECT_EQ(UnicodeToShiftJis(text, 2, out, 3), 3);
    EXPECT_EQ(UnicodeToShiftJis(nullptr, -1, out, 16), 0);
}

TEST(JisCodeTest, SystemCodePageConversions) {
    const char sjis[] = "\x93\xfa\x96\x7b";  // 日本
    EXPECT_EQ(MultiByteToWide(sjis, -1, nullptr, 0), 3);
    WChar wide[4];
    ASSERT_EQ(MultiByteToWide(sjis, -1, wide, 4), 3);
    EXPECT_EQ(std::u16string(wide, 3), std::u16string(u"日本\0", 3));
    EXPECT_EQ(WideToMultiByte(u"日本", -1, nullptr, 0), 5);
    char narrow[5];
    ASSERT_EQ(WideToMultiByte(u"日本", -1, narrow, 5), 5);
    EXPECT_STREQ(narrow, sjis);
    // Too small an output fails as a whole.
    EXPECT_EQ(WideToMultiByte(u"日本", -1, narrow, 2), 0);
    // A counted text ending on a lead byte.
    auto exact = std::make_unique<char[]>(3);
    memcpy(exact.get(), "a\x93\xfa", 3);
    ASSERT_EQ(MultiByteToWide(exact.get(), 2, wide, 4), 2);
    EXPECT_EQ(wide[0], u'a');
    EXPECT_EQ(wide[1], u'?');
}

}  // namespace
