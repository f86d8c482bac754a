/*
 * Lays text out on a synthetic font with known metrics, so that every expected sprite position and
 * pixel can be computed by hand. LayoutText breaks text into lines within an area and returns how
 * many characters it placed, while DrawText spreads a single line over a given width; both append
 * one sprite per visible character. Sprites reads those back as Placed values, and Expected works
 * out the same list from the intended lines. Each image needs its m_font set before layout, and
 * the Face owning that font is declared first so that it outlives the image.
 */
#include "sprite/ERealFontImage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/CodePage.h"

namespace {

// The synthetic face at em 16: ASCII advances 8, others 16; boxes start a
// pixel right of the pen, 12 high with their top 12 above the baseline;
// descent 4. With a line height of 16 a glyph's top is the pen's y.
struct Face {
    // The negative height asks for an em size, as in a Windows LOGFONT, so -16 means em 16 and not
    // a cell height of 16.
    explicit Face(int32_t height = -16) {
        plat::LogFont lf{};
        lf.height = height;
        lf.charSet = plat::kDefaultCharset;
        std::strcpy(lf.faceName, plat::kTestFaceName);
        font = plat::CreateFontIndirect(&lf);
    }
    ~Face() { plat::DeleteFont(font); }
    plat::FontHandle font;
};

// Valid for em 16 only; the test with a Face of -20 works with its own numbers.
int32_t TestAdvance(char16_t c) { return c < 0x80 ? 8 : 16; }

// Where a sprite stands and the level of its top left pixel. That level depends on the character
// code, so a wrong glyph in the right place usually fails too.
struct Placed {
    int32_t x, y;
    uint8_t firstPixel;
    bool operator==(const Placed&) const = default;
};
// Makes a failed vector comparison print positions instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Placed& p) {
    return os << "(" << p.x << "," << p.y << " px " << int(p.firstPixel) << ")";
}

std::vector<Placed> Sprites(const ERealFontImage& image) {
    std::vector<Placed> out;
    for (uint32_t i = 0; i < image.GetCharacterCount(); ++i) {
        EImageSprite* s = image.GetCharacterSprite(i);
        SpriteParam p;
        s->GetParameter(&p);
        out.push_back({p.ptDstPos.x, p.ptDstPos.y, s->record->pixels[0]});
    }
    return out;
}

// The sprites a horizontal layout of these lines makes on the test face.
std::vector<Placed> Expected(const std::vector<std::u16string>& lines) {
    const uint8_t* table = ERealFontImage::GetGlyphLevelTable();
    std::vector<Placed> out;
    for (size_t row = 0; row < lines.size(); ++row) {
        int32_t pen = 0;
        for (char16_t c : lines[row]) {
            if (c != u' ' && c != u'\u3000')
                out.push_back({pen + 1, int32_t(row) * 16, table[c % 65]});
            pen += TestAdvance(c);
        }
    }
    return out;
}

}  // namespace

TEST(ERealFontImageTest, DefaultsAndTables) {
    ERealFontImage image;
    EXPECT_STREQ(image.GetClassName(), "ERealFontImage");
    EXPECT_EQ(image.m_areaWidth, 640);
    EXPECT_EQ(image.m_areaHeight, 480);
    EXPECT_EQ(image.m_color, 0xFFFFFFu);
    EXPECT_EQ(image.m_lineHeight, 16);
    EXPECT_TRUE(image.m_wide);
    EXPECT_TRUE(image.m_smooth);
    // Wide and half-width punctuation, closing brackets and small kana must not begin a line.
    for (char16_t c : std::u16string(u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～"))
        EXPECT_TRUE(image.IsLineStartProhibited(c)) << int(c);
    EXPECT_FALSE(image.IsLineStartProhibited(u'あ'));
    const uint8_t* t = ERealFontImage::GetGlyphLevelTable();
    // The table has an entry for each level from 0 to 64, and the top two both give full 255.
    EXPECT_EQ(t[0], 0);
    EXPECT_EQ(t[32], 129);
    EXPECT_EQ(t[63], 255);
    EXPECT_EQ(t[64], 255);
    // Without any text there is no sprite 0, so the answer is null, and null text counts as empty.
    EXPECT_EQ(image.GetCharacterSprite(0), nullptr);
    EXPECT_EQ(image.LayoutText(nullptr), 0);
    EXPECT_EQ(image.GetTextWidth(nullptr), 0);
}

TEST(ERealFontImageTest, LayoutBreaksLines) {
    // Width 48 fits three wide characters, so 。 would begin line two and う goes down with it.
    // Pulling back stops after three tries: if the line would still begin with 。, the first break
    // is used again, as in the row with four of them. A split word gives up its last cell to the
    // hyphen: 40 fits five letters, hence abcd and a hyphen. Where the line has other text before
    // the word, the letters move down instead.
    struct Case {
        const char* name;
        std::u16string text;
        int32_t width;
        std::vector<std::u16string> lines;
    } cases[] = {
        {"prohibited pulls its predecessor down", u"あいう。", 48, {u"あい", u"う。"}},
        {"three pull-backs are made", u"あいう。。。う", 80, {u"あい", u"う。。。う"}},
        {"a fourth pull-back is not made", u"あい。。。。う", 80, {u"あい。。。", u"。う"}},
        {"a long word is hyphenated", u"abcdefghij", 40, {u"abcd-", u"efgh-", u"ij"}},
        {"two letters before the break move", u"ああabcdefghij", 48,
         {u"ああ", u"abcde-", u"fghij"}},
        {"a five-letter word moves whole", u"あabcde", 40, {u"あ", u"abcde"}},
        {"a word before a breaking space moves", u"あabcd efgh", 48, {u"あ", u"abcd ", u"efgh"}},
        {"a leading line feed makes an empty line", u"\nあ", 640, {u"", u"あ"}},
        {"a narrow area forces one character every other line", u"あい", 8,
         {u"", u"あ", u"", u"い"}},
    };
    Face face;
    for (const Case& c : cases) {
        ERealFontImage image;
        image.m_font = face.font;
        image.m_areaWidth = c.width;
        // The whole text was placed, and inserted hyphens are not counted.
        EXPECT_EQ(image.LayoutText(c.text.c_str()), int32_t(c.text.size())) << c.name;
        EXPECT_EQ(Sprites(image), Expected(c.lines)) << c.name;
        // The pen stays on the last line and does not move on to a new one after the text ends.
        EXPECT_EQ(image.m_penY, int32_t(c.lines.size() - 1) * 16) << c.name;
    }
}

TEST(ERealFontImageTest, LayoutStopsWhenTheAreaIsFull) {
    Face face;
    ERealFontImage image;
    image.m_font = face.font;
    image.m_areaWidth = 32;
    image.m_areaHeight = 16;  // lines at y 0 and 16; y 32 is outside
    // Two characters fit per line and two lines fit, so 4 is both the count and the index where a
    // next page would start.
    EXPECT_EQ(image.LayoutText(u"あいうえおかきく"), 4);
    EXPECT_EQ(image.GetCharacterCount(), 4u);
    // Another page continues where the last stopped.
    image.DeleteAllCharacters();
    EXPECT_EQ(image.GetCharacterCount(), 0u);
}

TEST(ERealFontImageTest, ContinuationIndentAndSpriteParameters) {
    Face face;
    ERealFontImage image;
    image.m_font = face.font;
    image.m_areaWidth = 32;
    // The indent applies to lines after the first. Two characters fill the width of 32, so the
    // third starts at 8, plus the one pixel its box lies right of the pen.
    image.m_indent = 8;
    image.m_color = 0x123456;
    image.m_transparency = 100;
    image.LayoutText(u"あいう");
    ASSERT_EQ(image.GetCharacterCount(), 3u);
    SpriteParam p;
    image.GetCharacterSprite(2)->GetParameter(&p);
    EXPECT_EQ(p.ptDstPos.x, 8 + 1);
    EXPECT_EQ(p.ptDstPos.y, 16);
    EXPECT_EQ(p.nFlags, 3u);
    // The text colour goes into both the dim and the light colour, so all grey levels of the glyph
    // get the same tint.
    EXPECT_EQ(p.rgbDimColor, 0x123456u);
    EXPECT_EQ(p.rgbLightColor, 0x123456u);
    EXPECT_EQ(p.nTransparency, 100u);
    EXPECT_FLOAT_EQ(p.rHorzUnit, 1.0f);
    EXPECT_FLOAT_EQ(p.rCrossingAngle, 90.0f);
    EXPECT_EQ(image.GetCharacterSprite(0)->record->format, uint32_t(kUvoFormatGrey));
}

TEST(ERealFontImageTest, DrawTextSpreadsOneLine) {
    Face face(-20);  // ASCII advances 10, ascent 15, descent 5
    ERealFontImage image;
    image.m_font = face.font;
    // A and B are 10 wide each, leaving 40 - 20 = 20 to share, or 10 per character. Half of that
    // goes in front, hence the 5, and B follows A at 10 + 10 = 20.
    EXPECT_EQ(image.DrawText(u"AB", 100, 50, 40), 0);
    std::vector<Placed> got = Sprites(image);
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].x, 100 + 5 + 1);  // pen 5 in, then the A width
    EXPECT_EQ(got[1].x - got[0].x, 20);
    // The baseline is at 50 + 16 - 5, the line height less the descent, and the glyph's top is the
    // ascent of 15 above it: 46.
    EXPECT_EQ(got[0].y, 50 + 16 - 15 - 5);
    // A full-width space takes its place but makes no sprite; a narrower
    // width gives negative spacing.
    image.DeleteAllCharacters();
    image.DrawText(u"A\u3000B", 0, 0, 10);
    got = Sprites(image);
    ASSERT_EQ(got.size(), 2u);
    // The text is 10 + 20 + 10 = 40 wide but has only 10, so each of the three characters gets (10
    // - 40) / 3 = -10. B therefore lands 30 - 20 = 10 right of A.
    EXPECT_EQ(got[1].x - got[0].x, 10 + 20 + 2 * ((10 - 40) / 3));
    EXPECT_EQ(image.GetTextWidth(u"A\u3000B"), 40);
}

// An empty text answers 0 without dividing by its count.
TEST(ERealFontImageTest, DrawTextOfAnEmptyTextMakesNothing) {
    Face face;
    ERealFontImage image;
    image.m_font = face.font;
    EXPECT_EQ(image.DrawText(u"", 0, 0, 100), 0);
    EXPECT_EQ(image.DrawText(nullptr, 0, 0, 100), 0);
    EXPECT_EQ(image.GetCharacterCount(), 0u);
}

TEST(ERealFontImageTest, NarrowFunctionsGiveTheSameSprites) {
    Face face;
    for (const std::u16string text : {u"あいう。", u"ああabcdefghij"}) {
        ERealFontImage wide, narrow;
        wide.m_font = narrow.m_font = face.font;
        wide.m_areaWidth = narrow.m_areaWidth = 48;
        narrow.m_wide = false;
        // The set is given after m_wide is cleared, so it is stored for the narrow functions,
        // whose codes are Shift-JIS with the lead byte in the high half.
        narrow.SetLineStartProhibited(
            u",.!?;:)]，．、。！？；：」】）〕｝〉》』ぁぃぅぇぉっゃゅょァィゥェォッャュョー～");
        std::string sjis = plat::Utf8ToSjis("。");
        EXPECT_TRUE(narrow.IsLineStartProhibited((uint8_t(sjis[0]) << 8) | uint8_t(sjis[1])));
        // Both count characters, not bytes, although a kana takes two bytes in Shift-JIS.
        EXPECT_EQ(narrow.LayoutText(text.c_str()), wide.LayoutText(text.c_str()));
        ASSERT_EQ(narrow.GetCharacterCount(), wide.GetCharacterCount());
        for (uint32_t i = 0; i < wide.GetCharacterCount(); ++i) {
            UvoImageBuffer* a = wide.GetCharacterSprite(i)->record;
            UvoImageBuffer* b = narrow.GetCharacterSprite(i)->record;
            ASSERT_EQ(a->width, b->width);
            ASSERT_EQ(a->height, b->height);
            // Rows are compared one by one and only over their width, because the padding up to
            // the stride may differ.
            for (int32_t y = 0; y < a->height; ++y)
                EXPECT_EQ(std::memcmp(a->pixels + y * a->stride, b->pixels + y * b->stride,
                                      size_t(a->width)),
                          0);
        }
        EXPECT_EQ(Sprites(narrow), Sprites(wide));
    }
}

TEST(ERealFontImageTest, SmoothSwitchOffGivesOneBitGlyphs) {
    Face face;
    // The switch is static and affects every image. It goes back on right after the drawing and
    // before the first ASSERT, which could leave the test early and keep it off for the tests that
    // follow.
    ERealFontImage::s_smoothGlyphs = 0;
    ERealFontImage image;
    image.m_font = face.font;
    image.DrawText(u"あ", 0, 0, 16);
    ERealFontImage::s_smoothGlyphs = 1;
    ASSERT_EQ(image.GetCharacterCount(), 1u);
    UvoImageBuffer* img = image.GetCharacterSprite(0)->record;
    ASSERT_EQ(img->width, 14);
    ASSERT_EQ(img->height, 12);
    for (int32_t y = 0; y < img->height; ++y)
        for (int32_t x = 0; x < img->width; ++x)
            EXPECT_EQ(img->pixels[y * img->stride + x], (8 * (x + y) + 0x3042) % 65 >= 32 ? 255 : 0);
}

TEST(ERealFontImageTest, VerticalWritingTurnsGlyphsAndMovesLeft) {
    Face face;
    ERealFontImage image;
    image.m_font = face.font;
    image.m_vertical = true;
    image.m_areaHeight = 16;  // one character per line
    image.m_penX = 16;
    // Lines start at x 16, 0 and -16, each one line height further left.
    EXPECT_EQ(image.LayoutText(u"あいうえ"), 3);  // the fourth line would start at x -32
    std::vector<Placed> got = Sprites(image);
    ASSERT_EQ(got.size(), 3u);
    for (int i = 0; i < 3; ++i) {
        // The sprite's x is the line's pen plus the descent of 4: 20, 4 and -12.
        EXPECT_EQ(got[i].x, 16 - 16 * i + 12 - 12 + 4) << i;
        EXPECT_EQ(got[i].y, 1) << i;
    }
    UvoImageBuffer* img = image.GetCharacterSprite(0)->record;
    // Width and height are swapped against the upright glyph, which is 14 by 12.
    EXPECT_EQ(img->width, 12);
    EXPECT_EQ(img->height, 14);
    // Source column x is row x, the source's bottom pixel first.
    const uint8_t* table = ERealFontImage::GetGlyphLevelTable();
    // This is a quarter turn clockwise: the source's left column becomes the top row, read from
    // the bottom up. The first stored pixel is thus source (0, 11), with level (88 + 0x3042) % 65
    // = 27.
    for (int32_t x = 0; x < 14; ++x)
        for (int32_t y = 0; y < 12; ++y)
            EXPECT_EQ(img->pixels[x * img->stride + (11 - y)], table[(8 * (x + y) + 0x3042) % 65]);
}
