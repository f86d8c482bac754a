/*
 * Checks how ETagInfo splits tag text into keyed items, reads numbers from their values and writes
 * the items back as text. The first two tests only parse; the third adds items, formats them and
 * parses the result, so the doubling of # at a line's start has to agree in both directions.
 */
#include "media/container/ETagInfo.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A missing key must differ from an empty value, which the round trip below expects for
// reference-file.
std::u16string Value(const ETagInfo& tags, const char16_t* key) {
    const WChar* v = tags.FindValue(key);
    return v ? std::u16string(v) : std::u16string(u"<none>");
}

// In the doubled # case, ##1 is a value line standing for #1 and not a second key, hence one item.
TEST(ETagInfoTest, ParsesKeysAndValues) {
    struct Case {
        const char* name;
        const char16_t* text;
        const char16_t* key;
        const char16_t* value;
        uint32_t items;
    } cases[] = {
        {"hot spot", u"#hot-spot\r\n12,34\r\n", u"hot-spot", u"12,34", 1},
        {"no leading #", u"just words\r\nand more  ", u"comment", u"just words\r\nand more  ", 1},
        {"doubled #", u"#title\r\n##1\r\n", u"title", u"#1", 1},
        {"spaces before the key", u"#  \t genre rest of line\r\npop", u"genre", u"pop", 1},
        {"trailing white space", u"#words\r\nla la  \r\n\r\n \r\n", u"words", u"la la", 1},
        {"lone LF stays in the line", u"#title\nx\r\ny", u"title", u"y", 1},
        {"two lines", u"#comment\r\none\r\ntwo\r\n#track\r\n3", u"comment", u"one\r\ntwo", 2},
        {"first of two equal keys", u"#title\r\nA\r\n#title\r\nB\r\n", u"title", u"A", 2},
        {"case matters", u"#Title\r\nA\r\n", u"title", u"<none>", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ETagInfo tags;
        tags.Parse(c.text);
        EXPECT_EQ(tags.GetLength(), c.items);
        EXPECT_EQ(Value(tags, c.key), c.value);
    }
    ETagInfo tags;
    tags.Parse(u"#title\r\nA");
    // Parsing null has to empty the list, not keep the title from before.
    tags.Parse(nullptr);
    EXPECT_EQ(tags.GetLength(), 0u);
}

// A missing tag, or a missing second number as in a lone 12, has to give 0; spaces around the
// numbers are skipped.
TEST(ETagInfoTest, NumbersFromValues) {
    struct Case {
        const char16_t* text;
        int32_t x, y, resolution, rewind;
    } cases[] = {
        {u"#hot-spot\r\n12,34\r\n", 12, 34, 0, 0},
        {u"#hot-spot\r\n12\r\n", 12, 0, 0, 0},
        {u"#hot-spot\r\n -3 , 16\r\n#resolution\r\n72\r\n#rewind-point\r\n44100", -3, 16, 72,
         44100},
        {u"#title\r\nnothing", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ETagInfo tags;
        tags.Parse(c.text);
        const plat::Point p = tags.GetHotSpot();
        EXPECT_EQ(p.x, c.x);
        EXPECT_EQ(p.y, c.y);
        EXPECT_EQ(tags.GetResolution(), c.resolution);
        EXPECT_EQ(tags.GetRewindPoint(), c.rewind);
    }
}

TEST(ETagInfoTest, FormatThenParseGivesTheItemsBack) {
    ETagInfo tags;
    ASSERT_TRUE(tags.AddKnownItem(ETagInfo::kHotSpot, u"3,4"));
    ASSERT_TRUE(tags.AddKnownItem(ETagInfo::kComment, u"#not a key\r\nsecond\r\n##twice"));
    ASSERT_TRUE(tags.AddKnownItem(ETagInfo::kReferenceFile, u""));
    ASSERT_TRUE(tags.AddKnownItem(ETagInfo::kTitle, u"ends with CR LF\r\n"));
    // This index has to be refused and, as the formatted text shows, add nothing.
    EXPECT_FALSE(tags.AddKnownItem(ETagInfo::kKnownKeyCount, u"x"));
    EWideString text;
    tags.Format(text);
    // A line end is added only where the value lacks one: the title keeps its single CR LF, and
    // the empty value adds no blank line.
    EXPECT_EQ(std::u16string(text.GetText()),
              u"\uFEFF#hot-spot\r\n3,4\r\n#comment\r\n##not a key\r\nsecond\r\n###twice\r\n"
              u"#reference-file\r\n#title\r\nends with CR LF\r\n");
    ETagInfo back;
    // Steps over the byte order mark that Format puts first, so that the parsed text starts with
    // #.
    back.Parse(text.GetText() + 1);
    ASSERT_EQ(back.GetLength(), 4u);
    for (uint32_t i = 0; i < 4; i++) {
        EXPECT_EQ(std::u16string(back.GetItem(i)->key.GetText()), tags.GetItem(i)->key.GetText());
    }
    EXPECT_EQ(Value(back, u"comment"), u"#not a key\r\nsecond\r\n##twice");
    EXPECT_EQ(Value(back, u"title"), u"ends with CR LF");  // trailing white space is lost
    EXPECT_EQ(Value(back, u"reference-file"), u"");
    EXPECT_EQ(std::u16string(back.GetKnownValue(ETagInfo::kHotSpot)), u"3,4");
}

}  // namespace
