/*
 * Checks how EFontObject keeps a LogFont record, cuts face names to fit it and manages the font
 * made from it. The setters change the record, and CreateFont then makes a font handle from it.
 * GetFont is null on a new object, so the tests set the name and size first and create the font
 * after that.
 */
#include "graphics/EFontObject.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/CodePage.h"

TEST(EFontObjectTest, DefaultsAreZeroWithTheDefaultCharacterSet) {
    EFontObject f;
    EXPECT_TRUE(f.IsKindOf("EFontObject"));
    EXPECT_STREQ(f.GetClassName(), "EFontObject");
    const plat::LogFont& lf = f.GetLogFont();
    EXPECT_EQ(lf.charSet, 1);
    EXPECT_EQ(lf.height, 0);
    EXPECT_EQ(lf.weight, 0);
    EXPECT_EQ(lf.faceName[0], '\0');
    EXPECT_EQ(f.GetFont(), nullptr);
}

TEST(EFontObjectTest, FourteenValuesAndSizes) {
    // Height comes first and width second; weight is the fifth value, italic the sixth and the
    // character set the ninth.
    EFontObject f(-16, 7, 0, 0, 700, 1, 0, 0, 128, 0, 0, 0, 0, plat::kTestFaceName);
    int32_t w = 0;
    EXPECT_EQ(f.GetSize(&w), -16);
    EXPECT_EQ(w, 7);
    EXPECT_EQ(f.GetWeight(), 700);
    EXPECT_EQ(f.GetLogFont().italic, 1);
    EXPECT_EQ(f.GetLogFont().charSet, 128);
    EXPECT_STREQ(f.GetLogFont().faceName, plat::kTestFaceName);
    f.SetSize(20, 0);
    EXPECT_EQ(f.GetSize(), 20);
    EFontObject copy(f.GetLogFont());
    // The whole record is compared, including the bytes after the face name's terminator.
    EXPECT_EQ(std::memcmp(&copy.GetLogFont(), &f.GetLogFont(), sizeof(plat::LogFont)), 0);
}

TEST(EFontObjectTest, CreateFontReplacesThePreviousFont) {
    EFontObject f;
    f.SetFaceName(plat::kTestFaceName);
    f.SetSize(-16, 0);
    plat::FontHandle first = f.CreateFont();
    ASSERT_NE(first, nullptr);
    f.SetSize(-24, 0);
    plat::FontHandle second = f.CreateFont();
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(f.GetFont(), second);
    plat::TextMetrics tm{};
    ASSERT_TRUE(plat::GetTextMetrics(second, &tm));
    EXPECT_EQ(tm.ascent + tm.descent, 24);
    // A new font may receive the handle value of the deleted one, and then this query would reach
    // the live font.
    if (first != second) {
        EXPECT_FALSE(plat::GetTextMetrics(first, &tm));  // deleted
    }
}

// A long name is cut at a character boundary to 31 bytes and a terminator.
TEST(EFontObjectTest, SetFaceNameCutsLongNamesAtACharacterBoundary) {
    struct Case {
        std::string name;
        // In bytes, not characters: 30 letters and a two-byte character make 32, one too many, so
        // the whole character goes.
        size_t expected;
    } cases[] = {
        {std::string(40, 'a'), 31},
        {std::string(31, 'a'), 31},
        {std::string(30, 'a') + plat::Utf8ToSjis("あ"), 30},  // the lead byte would be byte 31
        {std::string(29, 'a') + plat::Utf8ToSjis("あ"), 31},
        {"", 0},
    };
    for (const Case& c : cases) {
        EFontObject f;
        f.SetFaceName(c.name.c_str());
        const char* field = f.GetLogFont().faceName;
        EXPECT_EQ(strnlen(field, 32), c.expected) << c.name;
        EXPECT_EQ(std::memcmp(field, c.name.data(), c.expected), 0);
    }
    EFontObject f;
    f.SetFaceName("x");
    f.SetFaceName(nullptr);
    // A null name clears all 32 bytes, not just the first.
    for (char b : f.GetLogFont().faceName) EXPECT_EQ(b, 0);
}
