/*
 * Checks the sprite that lays out a styled text, draws it into an image and shows a scrollable
 * part of that image. Created covers the whole sprite, Layout stops after the glyphs are placed,
 * and Draws records the draw calls made for them. Expected positions follow from the synthetic
 * test face, whose glyph sizes are fixed. The style command tests build small element trees and
 * send them to a finished sprite.
 */
#include "sprite/EStaticTextSprite.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/text/EDescription.h"
#include "graphics/EFontObject.h"
#include "platform/CodePage.h"
#include "sprite/ERealFontImage.h"

namespace {

// The synthetic face at em 16: ASCII advances 8, a glyph's box starts a
// pixel right of the pen, is 6 wide and 12 high, its top at the pen's y
// with a line height of 16.
ETextStyle Style(uint32_t align = kTextAlignLeft, UvoRect area = {0, 0, 99, 31}) {
    // Everything not set here stays zero, among it the font weight, which the style command test
    // relies on. The area's right and bottom are inclusive, so 0 to 99 fills a width of 100. A
    // shadow transparency of 256 means that no shadow is drawn.
    ETextStyle s{};
    s.align = align;
    s.font.height = 16;
    s.font.charSet = plat::kDefaultCharset;
    std::strcpy(s.font.faceName, plat::kTestFaceName);
    s.area = area;
    s.lineHeight = 16;
    s.shadowTransparency = 256;
    s.borderTransparency = 256;
    return s;
}

struct Created {
    explicit Created(std::u16string text, ETextStyle style = Style(), int32_t w = 100,
                     int32_t h = 32) {
        // The pointer is good only until the constructor ends, since text is a by-value parameter.
        // Tests that read the text later depend on the sprite's own copy.
        style.text = text.c_str();
        result = sprite.Create(&style, w, h);
    }
    EStaticTextSprite sprite;
    AxoError result;
};

// Ten lines "A" to "J".
std::u16string TenLines() {
    std::u16string t;
    for (char16_t c = u'A'; c <= u'J'; ++c) {
        // The break goes before each letter but the first, so there is no empty eleventh line.
        if (!t.empty()) t += u'\n';
        t += c;
    }
    return t;
}

// A font image with the text laid out in the style.
struct Layout {
    Layout(const std::u16string& text, ETextStyle style) {
        style.text = text.c_str();
        result = EStaticTextSprite::LayoutTextStyle(&font, &image, &style, &w, &h);
    }
    EFontObject font;
    ERealFontImage image;
    int32_t w = 0, h = 0;
    int32_t result;
};

// One draw a context was asked to prepare.
struct DrawCall {
    int32_t x, y;
    uint32_t colour;
    int32_t transparency;
    uint32_t flags;
};
// The hook below is a plain function pointer and can carry no state, so the list to fill and the
// function to pass on to are kept here.
thread_local std::vector<DrawCall>* g_calls;
thread_local int32_t (*g_prepare)(UvoDrawContext*, const UvoDrawImageParam*);

// Notes the draw and then lets the real function do its work, so the code under test behaves as
// usual. Both colours must agree, as the text is drawn in one colour.
int32_t RecordingPrepare(UvoDrawContext* c, const UvoDrawImageParam* p) {
    g_calls->push_back({p->x, p->y, p->color1, p->transparency, p->flags});
    EXPECT_EQ(p->color1, p->color2);
    return g_prepare(c, p);
}

// The draws of one DrawTextStyle of the text in the style.
std::vector<DrawCall> Draws(const std::u16string& text, ETextStyle style, uint32_t* glyphs) {
    Layout layout(text, style);
    ERealFontImage& image = layout.image;
    *glyphs = image.GetCharacterCount();
    // Exactly as large as the laid-out text.
    UvoImageBuffer* target = uvoCreateImageBuffer(kUvoFormatRGBA, layout.w, layout.h, 32, 0);
    UvoDrawContext* dc = uvoCreateDrawContext();
    dc->ops.SetDestination(dc, target, nullptr, nullptr);
    std::vector<DrawCall> calls;
    g_calls = &calls;
    // The original has to be saved before it is replaced, or RecordingPrepare would have nothing
    // to pass the draw on to.
    g_prepare = dc->ops.PrepareDrawImage;
    dc->ops.PrepareDrawImage = RecordingPrepare;
    // Layout set the pointer in its own copy of the style; this one still lacks the text.
    style.text = text.c_str();
    EXPECT_EQ(EStaticTextSprite::DrawTextStyle(dc, &image, &style), 0);
    // The context goes before its destination image. It also takes the hook with it, so nothing
    // writes to calls after the return.
    dc->ops.Release(dc);
    uvoDeleteImage(target);
    return calls;
}

// Returns the new element, so calls can be nested to build a path such as style, then arrange.
EDescription* Child(EDescription* parent, const char16_t* tag) {
    auto* e = new EDescription;
    e->SetTag(tag);
    parent->AddContent(e);
    return e;
}

}  // namespace

TEST(EStaticTextSpriteTest, TallTextScrollsByRows) {
    Created t(TenLines());
    ASSERT_EQ(t.result, 0);
    EStaticTextSprite& s = t.sprite;
    // The last line's glyph reaches row 9 * 16 + 12; one row more is kept.
    const UvoImageBuffer* text = s.GetTextImage();
    ASSERT_NE(text, nullptr);
    // 9 * 16 + 13 is 157 rows, which leaves a range of 157 - 32 = 125.
    EXPECT_EQ(text->height, 9 * 16 + 13);
    EXPECT_EQ(text->width, 100);
    EXPECT_EQ(text->format, uint32_t(kUvoFormatRGBA));
    EXPECT_EQ(s.GetVertScrollRange(), text->height - 32);
    EXPECT_EQ(s.GetVertScrollPos(), 0);

    // Too large a position is cut to the range, so 1000 becomes 125, but a negative one is kept.
    struct Case {
        int32_t asked, position;
    } cases[] = {{5, 5}, {0, 0}, {1000, text->height - 32}, {-4, -4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.asked);
        s.SetVertScrollPos(c.asked);
        EXPECT_EQ(s.GetVertScrollPos(), c.position);
        // The shown image is a view of the text image's rows, no copy.
        ASSERT_NE(s.record, nullptr);
        // At -4 the view still starts at row 0 and is 4 rows shorter, 28 instead of 32. For 0 and
        // above the height is always 32.
        const int32_t top = std::max(c.position, 0);
        EXPECT_EQ(s.record->pixels, text->Row(top));
        EXPECT_EQ(s.record->height, c.position + 32 - top);
        EXPECT_EQ(s.record->width, 100);
    }
}

TEST(EStaticTextSpriteTest, ShortTextHasNoRange) {
    Created t(u"AB");
    ASSERT_EQ(t.result, 0);
    // One line needs only 13 rows, yet the image is never lower than the sprite; with equal
    // heights nothing can scroll and a position of 3 becomes 0.
    EXPECT_EQ(t.sprite.GetTextImage()->height, 32);
    EXPECT_EQ(t.sprite.GetVertScrollRange(), 0);
    t.sprite.SetVertScrollPos(3);
    EXPECT_EQ(t.sprite.GetVertScrollPos(), 0);
}

TEST(EStaticTextSpriteTest, NewTextStartsAtTheTop) {
    Created t(TenLines());
    EStaticTextSprite& s = t.sprite;
    s.SetVertScrollPos(20);
    // Three lines need 2 * 16 + 13 = 45 rows, so the range shrinks to 13 and the old position of
    // 20 would lie outside it.
    s.SetSpriteText(u"A\nB\nC");
    EXPECT_EQ(s.GetSpriteText(), u"A\nB\nC");
    EXPECT_EQ(s.GetVertScrollPos(), 0);
    EXPECT_EQ(s.GetVertScrollRange(), 2 * 16 + 13 - 32);
    // The style's pointer has to follow the sprite's new text; a pointer left on the old text
    // would dangle.
    EXPECT_EQ(s.GetStyle().text, s.GetText().GetText());
    EXPECT_EQ(s.record->pixels, s.GetTextImage()->Row(0));
}

TEST(EStaticTextSpriteTest, TextNeedsASuccessfulCreate) {
    // Setting a text before Create is an error, not a silent no-op. The message is in Shift-JIS,
    // so the expected literal is converted before the comparison.
    EStaticTextSprite fresh;
    AxoError e = fresh.SetText(u"x");
    ASSERT_TRUE(AxoErrorIsText(e));
    EXPECT_STREQ(AxoErrorText(e),
                 plat::StaticSjisText(u8"静テキストオブジェクトが作成されていません。"));

    // An image that cannot be had fails the creation and keeps no image.
    Created huge(u"A", Style(), 40000, 40000);
    ASSERT_TRUE(AxoErrorIsText(huge.result));
    EXPECT_STREQ(AxoErrorText(huge.result),
                 plat::StaticSjisText(u8"画像バッファの作成に失敗しました。"));
    EXPECT_EQ(huge.sprite.GetTextImage(), nullptr);
    // A failed Create leaves the sprite in the same state as none at all, so the text is refused
    // here as well.
    EXPECT_TRUE(AxoErrorIsText(huge.sprite.SetText(u"B")));
}

TEST(EStaticTextSpriteTest, AlignmentPlacesTheFirstGlyph) {
    // "AB\nC" is 24 wide as one run.
    struct Case {
        const char* what;
        uint32_t align;
        UvoRect area;
        int32_t x, y;
    } cases[] = {
        {"left", kTextAlignLeft, {10, 4, 99, 31}, 10 + 1, 4},
        {"right: both lines' width", kTextAlignRight, {10, 4, 99, 31}, 99 - 24 + 1 + 1, 4},
        {"center", kTextAlignCenter, {10, 4, 99, 31}, 10 + (99 - 10 - 24 + 1) / 2 + 1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Layout layout(u"AB\nC", Style(c.align, c.area));
        EXPECT_EQ(layout.result, 0);
        const ERealFontImage& image = layout.image;
        ASSERT_EQ(image.GetCharacterCount(), 3u);
        SpriteParam p;
        image.GetCharacterSprite(0)->GetParameter(&p);
        EXPECT_EQ(p.ptDstPos.x, c.x);
        EXPECT_EQ(p.ptDstPos.y, c.y);
        image.GetCharacterSprite(1)->GetParameter(&p);
        EXPECT_EQ(p.ptDstPos.x, c.x + 8);
        EXPECT_FALSE(image.m_vertical);
    }
}

TEST(EStaticTextSpriteTest, LeftTextRunsPastTheAreaBottom) {
    // The area is one line high, yet all ten lines are placed, which is what lets a long
    // left-aligned text scroll.
    Layout left(TenLines(), Style(kTextAlignLeft, {0, 0, 99, 15}));
    EXPECT_EQ(left.image.GetCharacterCount(), 10u);
    EXPECT_EQ(left.w, 8);
    EXPECT_EQ(left.h, 9 * 16 + 13);
    // Other alignments keep the area's bottom.
    Layout right(TenLines(), Style(kTextAlignRight, {0, 0, 99, 15}));
    EXPECT_LT(right.image.GetCharacterCount(), 10u);
}

TEST(EStaticTextSpriteTest, DrawPasses) {
    const std::u16string text = u"AB\nC";
    // A shadow is switched on by a transparency below 256, a border by its flag. The border draws
    // each glyph five times.
    struct Case {
        const char* what;
        uint32_t shadowTransparency;
        bool border;
        int shadowDraws, borderDraws;
    } cases[] = {
        {"text only", 256, false, 0, 0},
        {"shadow", 100, false, 1, 0},
        {"border", 256, true, 0, 5},
        {"shadow and border", 0, true, 1, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ETextStyle style = Style();
        style.textColor = 0x111111;
        style.textTransparency = 7;
        style.shadowColor = 0x222222;
        style.shadowTransparency = c.shadowTransparency;
        style.shadowX = 2;
        style.shadowY = 3;
        style.borderColor = 0x333333;
        style.borderTransparency = 9;
        if (c.border) style.flags |= kTextStyleBorder;
        uint32_t glyphs = 0;
        const std::vector<DrawCall> calls = Draws(text, style, &glyphs);
        ASSERT_EQ(glyphs, 3u);
        // The calls come in three blocks: the shadows, the borders, then the text on top. With
        // both effects and three glyphs that is 3 + 15 + 3 = 21 calls.
        const size_t shadow = c.shadowDraws * glyphs, border = c.borderDraws * glyphs;
        ASSERT_EQ(calls.size(), shadow + border + glyphs);
        for (const DrawCall& d : calls) EXPECT_EQ(d.flags, kUvoDrawAlpha | kUvoDrawRamp);
        // Text pass: the glyphs' own places.
        const int32_t xs[3] = {1, 9, 1}, ys[3] = {0, 0, 16};
        for (uint32_t g = 0; g < glyphs; ++g) {
            const DrawCall& d = calls[shadow + border + g];
            EXPECT_EQ(d.colour, 0x111111u);
            EXPECT_EQ(d.transparency, 7);
            EXPECT_EQ(d.x, xs[g]);
            EXPECT_EQ(d.y, ys[g]);
            if (shadow) {
                EXPECT_EQ(calls[g].colour, 0x222222u);
                EXPECT_EQ(calls[g].transparency, int32_t(c.shadowTransparency));
                EXPECT_EQ(calls[g].x, xs[g] + 2);
                EXPECT_EQ(calls[g].y, ys[g] + 3);
            }
            if (border) {
                // The border is the glyph itself and its four direct neighbours. The five draws of
                // one glyph follow each other before the next glyph's begin, hence the index g * 5
                // + k.
                const int32_t offsets[5][2] = {{0, 0}, {1, 0}, {-1, 0}, {0, 1}, {0, -1}};
                for (int k = 0; k < 5; ++k) {
                    const DrawCall& b = calls[shadow + g * 5 + k];
                    EXPECT_EQ(b.colour, 0x333333u);
                    EXPECT_EQ(b.transparency, 9);
                    EXPECT_EQ(b.x, xs[g] + offsets[k][0]);
                    EXPECT_EQ(b.y, ys[g] + offsets[k][1]);
                }
            }
        }
    }
}

TEST(EStaticTextSpriteTest, StyleCommand) {
    // A row names one attribute below the style element and the check that the style must pass
    // afterwards. Values that are not understood leave the style alone: bold accepts true but not
    // TRUE, so the weight stays 0, and an unknown alignment stays left. Numbers may be written in
    // hexadecimal with a trailing h, so 0FFh is 255.
    struct Case {
        const char* what;
        const char16_t* tag;
        const char16_t* name;
        const char16_t* value;
        std::function<bool(const ETextStyle&)> check;
    };
    const Case cases[] = {
        {"bold false", u"font", u"bold", u"false",
         [](const ETextStyle& s) { return s.font.weight == 400; }},
        {"bold true", u"font", u"bold", u"true",
         [](const ETextStyle& s) { return s.font.weight == 700; }},
        {"bold TRUE keeps", u"font", u"bold", u"TRUE",
         [](const ETextStyle& s) { return s.font.weight == 0; }},
        {"italic", u"font", u"italic", u"true",
         [](const ETextStyle& s) { return s.font.italic == 1; }},
        {"size", u"font", u"size", u"20", [](const ETextStyle& s) { return s.font.height == 20; }},
        {"face list", u"font", u"face", u"@PelTestFace;Other",
         [](const ETextStyle& s) {
             return std::strcmp(s.font.faceName, plat::kTestFaceName) == 0;
         }},
        {"align", u"arrange", u"align", u"center",
         [](const ETextStyle& s) { return s.align == kTextAlignCenter; }},
        {"unknown align keeps", u"arrange", u"align", u"middle",
         [](const ETextStyle& s) { return s.align == kTextAlignLeft; }},
        {"line height", u"arrange", u"line_height", u"20",
         [](const ETextStyle& s) { return s.lineHeight == 20; }},
        {"text colour", u"text", u"color", u"0FFh",
         [](const ETextStyle& s) { return s.textColor == 0xFFu; }},
        {"shadow", u"shadow", u"transparency", u"64",
         [](const ETextStyle& s) { return s.shadowTransparency == 64u; }},
        {"shadow x", u"shadow", u"x", u"-2", [](const ETextStyle& s) { return s.shadowX == -2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Created t(u"AB");
        EDescription command;
        // Written in capitals here and in small letters in the next test; both are accepted.
        EDescription* style = Child(&command, u"STYLE");
        Child(style, c.tag)->SetAttrString(c.name, c.value);
        // Stands beside the style element, to show that reading the style does not swallow the
        // rest of the command.
        Child(&command, u"basic_flag")->SetAttrString(u"hit_transparency", u"true");
        EXPECT_EQ(t.sprite.SendCommand(&command, 0), 0);
        const ETextStyle& s = t.sprite.GetStyle();
        EXPECT_TRUE(c.check(s));
        // The text area stays and the text is laid out again.
        EXPECT_EQ(s.area.x1, 99);
        EXPECT_EQ(t.sprite.GetText(), u"AB");
        EXPECT_EQ(s.text, t.sprite.GetText().GetText());
        // The widget base reads the rest of the command.
        EXPECT_TRUE(t.sprite.GetFlags() & ESpriteInterface::kHitTransparency);
    }
}

// A command relays out the text: a line height of 20 moves the second line.
TEST(EStaticTextSpriteTest, StyleCommandLaysOutAgain) {
    Created t(u"A\nB");
    EXPECT_EQ(t.sprite.GetTextImage()->height, 32);
    EDescription command;
    Child(Child(&command, u"style"), u"arrange")->SetAttrString(u"line_height", u"40");
    t.sprite.SendCommand(&command, 0);
    // 77 rows: the second line starts at 40, a font 16 high leaves 24 rows over in its line of 40,
    // and the glyph with its spare row takes 13. Before the command 16 + 13 = 29 rows fitted into
    // the sprite's 32.
    EXPECT_EQ(t.sprite.GetTextImage()->height, 40 + 40 - 16 + 13);
}

TEST(EStaticTextSpriteTest, FontFaceChoice) {
    // A name that cannot be found gives way to the one after it. A name alone in the list comes
    // back as it is, and so does an empty list.
    struct Case {
        const char* list;
        const char* chosen;
    } cases[] = {
        {"@PelTestFace;Second", "@PelTestFace"},
        {"NoSuchFamilyHere;Second", "Second"},
        {"NoSuchFamilyHere;AlsoMissing;@PelTestFace", "@PelTestFace"},
        {"Alone", "Alone"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(EStaticTextSprite::SelectFontFace(c.list), c.chosen) << c.list;

    Created t(u"AB");
    t.sprite.SetSpriteFontFace(u"NoSuchFamilyHere;@PelTestFace");
    EXPECT_STREQ(t.sprite.GetStyle().font.faceName, plat::kTestFaceName);
    EXPECT_EQ(t.sprite.GetText(), u"AB");
    // Twenty double-byte characters keep fifteen whole ones.
    t.sprite.SetSpriteFontFace(std::u16string(20, u'あ').c_str());
    // The twenty characters take 40 bytes and are cut to 30. The cut falls between characters, so
    // converting the name back gives no broken half at its end.
    EXPECT_EQ(std::strlen(t.sprite.GetStyle().font.faceName), 30u);
    EXPECT_EQ(plat::SjisToUtf16(t.sprite.GetStyle().font.faceName), std::u16string(15, u'あ'));
}

TEST(EStaticTextSpriteTest, NeverTakesTheMouse) {
    ESpriteInterface page;
    auto* text = new EStaticTextSprite;
    ETextStyle style = Style();
    std::u16string s = u"AB";
    style.text = s.c_str();
    ASSERT_EQ(text->Create(&style, 100, 32), 0);
    text->SetVisible(true);
    page.AddSprite(0, text);
    // One point lies inside the first glyph's box, which covers x 1 to 6, the others beside the
    // text. Neither the sprite itself nor the page's search may find it, although it is visible.
    for (const UvoPoint p : {UvoPoint{0, 0}, UvoPoint{3, 3}, UvoPoint{50, 10}}) {
        EXPECT_FALSE(text->HitTest(p.x, p.y));
        EXPECT_EQ(page.GetSpriteAtPoint(p.x, p.y, nullptr, false), nullptr);
    }
    EXPECT_STREQ(text->GetClassName(), "EStaticTextSprite");
    EXPECT_TRUE(text->IsKindOf("ESpriteInterface"));
}

// "top" writes columns from the area's right, each new line further left.
TEST(EStaticTextSpriteTest, TopWritesInColumns) {
    Layout layout(u"AB\nC", Style(kTextAlignTop, {10, 4, 99, 99}));
    // The alignment alone switches the layout to vertical.
    EXPECT_TRUE(layout.image.m_vertical);
    ASSERT_EQ(layout.image.GetCharacterCount(), 3u);
    SpriteParam a, b, c;
    layout.image.GetCharacterSprite(0)->GetParameter(&a);
    layout.image.GetCharacterSprite(1)->GetParameter(&b);
    layout.image.GetCharacterSprite(2)->GetParameter(&c);
    EXPECT_EQ(b.ptDstPos.x, a.ptDstPos.x);
    EXPECT_EQ(b.ptDstPos.y, a.ptDstPos.y + 8);
    // The line height of 16 serves as the column width, so the second line stands 16 pixels to the
    // left and starts again at the top.
    EXPECT_EQ(c.ptDstPos.x, a.ptDstPos.x - 16);
    EXPECT_EQ(c.ptDstPos.y, a.ptDstPos.y);
    EXPECT_GT(a.ptDstPos.x, 99 - 16);
}
