/*
 * Builds static frames, static texts and progress bars from their styles and checks size, pixels,
 * text and reports. All tests but the last use a helper that adds images and styles to the manager
 * directly, without an archive, and builds one control at a time. The sizes follow from tiling:
 * the end pieces are fixed and the middle piece is repeated as often as it fits whole. The last
 * test goes the full way from a packed skin through Open, page window and controls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "base/text/EDescription.h"
#include "base/text/EDescriptionStream.h"
#include "graphics/image/UvoAnimation.h"
#include "platform/CodePage.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EProgressBarSprite.h"
#include "sprite/EStaticFrameSprite.h"
#include "sprite/EStaticTextSprite.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

// A manager that keeps what it reports (converted to UTF-8).
class Manager : public EFormResourceManager {
public:
    void ReportError(const char* text) override { reports.push_back(plat::SjisToUtf8(text)); }
    std::vector<std::string> reports;
};

// The widget as its class, or null for another class.
template <class T>
T* As(ESpriteInterface* widget) {
    return widget ? static_cast<T*>(widget->DynamicCast(T::StaticClassName())) : nullptr;
}

// The elements of an XML text, held by one root.
struct Xml {
    // Parses into the root, whose children are the top-level elements, so [0] is the first element
    // of the text. EXPECT is used because the ASSERT macros return a value and do not compile in a
    // constructor.
    explicit Xml(const char16_t* text) {
        EDescriptionStream stream{EWideString(text)};
        EXPECT_EQ(root.ParseXML(stream, 0), 0);
    }
    EDescription* operator[](int32_t i) const { return root.GetContentAt(i); }
    EDescription root;
};

// An image resource of w x h, pixel (x, y) = x + 256 y, opaque.
void AddImage(Manager& m, const WChar* id, int32_t w, int32_t h) {
    // Each pixel stores its own position, so a test can tell from a colour which source pixel it
    // sees: (24, 24) is 24 + 256 x 24 = 6168. This stays unique as long as x is below 256.
    auto* a = new UvoAnimation;
    UvoImageBuffer* b = a->Create(kUvoFormatRGBA, w, h, 32, 0);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) uvoSetPixel(b, x, y, 0xFF000000u | (x + 256 * y));
    ASSERT_EQ(m.AddResource(id, a), 0);
}

// Styles of each kind; the frame's parts are rectangles of one image.
constexpr char16_t kStyles[] =
    uR"xml(<declare_style>
  <frame id="FRAME">
    <image upper_left="P:RECT(0,0,8,8)" upper="P:RECT(8,0,16,8)" upper_right="P:RECT(24,0,8,8)"
           left="P:RECT(0,8,8,16)" pane="P:RECT(8,8,16,16)" right="P:RECT(24,8,8,16)"
           under_left="P:RECT(0,24,8,8)" under="P:RECT(8,24,16,8)" under_right="P:RECT(24,24,8,8)"/>
  </frame>
  <text id="TEXT">
    <arrange align="right" left="5" top="5" width="10" height="10"/>
    <font face="@PelTestFace" size="16"/>
  </text>
  <bar id="VBAR">
    <frame left="FL" right="FR" way="FW"/><bar left="BL" right="BR" way="BW"/>
  </bar>
  <bar id="HBAR">
    <arrange type="horz" bar_x="1" bar_y="2"/>
    <frame left="FL" right="FR" way="FW"/><bar left="BL" right="BR" way="BW"/>
  </bar>
  <bar id="NOFRAME"><bar left="BL" right="BR" way="BW"/></bar>
</declare_style>)xml";

// A manager with images and styles in place, and a page to hold the widgets. The manager is
// declared first and so destroyed last, after the page whose widgets may use its images.
struct Skin {
    Skin() {
        AddImage(manager, u"P", 32, 32);
        AddImage(manager, u"FL", 6, 4);
        AddImage(manager, u"FR", 6, 4);
        AddImage(manager, u"FW", 6, 8);
        AddImage(manager, u"BL", 4, 2);
        AddImage(manager, u"BR", 4, 2);
        AddImage(manager, u"BW", 4, 8);
        // The member styles is parsed before this body runs, though it is declared further down.
        // Its first element is the declare_style block.
        EXPECT_EQ(manager.LoadStyles(styles[0]), 0);
    }
    // Builds the single control of the XML text.
    ESpriteInterface* Build(const char16_t* control) {
        // The parsed text is kept for as long as the helper lives, and each one sits in its own
        // allocation, so its address stays the same when the vector grows.
        controls.push_back(std::make_unique<Xml>(control));
        ESpriteInterface* widget = manager.CreateControl(&page, (*controls.back())[0]);
        // A control that could not be built is null; it is not added to the page but is returned
        // for the test to check.
        if (widget) page.AddSprite(0, widget);
        return widget;
    }
    Manager manager;
    Xml styles{kStyles};
    ESpriteInterface page;
    std::vector<std::unique_ptr<Xml>> controls;
};

}  // namespace

// Corners are 8 x 8 and the pane 16 x 16. At width 100 the corners take 16 and the remaining 84
// hold 5 panes, giving 16 + 80 = 96; at height 50 the remaining 34 hold 2, giving 16 + 32 = 48.
TEST(EFormResourceManagerTextsTest, StaticFrameFromItsStyle) {
    struct Case {
        const char16_t* control;
        int32_t w, h;
        uint32_t at8x8;  // image pixel (x + 256 y) the frame shows at (8, 8)
    } cases[] = {
        // The pane's first pixel.
        {u"<static_frame style=\"FRAME\" width=\"100\" height=\"50\"/>", 96, 48, 8 + 256 * 8},
        // Corners alone: under_right's first pixel.
        {u"<static_frame style=\"FRAME\"/>", 16, 16, 24 + 256 * 24},
    };
    for (const Case& c : cases) {
        Skin skin;
        auto* frame = As<EStaticFrameSprite>(skin.Build(c.control));
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->record->width, c.w);
        EXPECT_EQ(frame->record->height, c.h);
        EXPECT_EQ(uvoGetPixel(frame->record, 8, 8), 0xFF000000u | c.at8x8);
        // The bottom right pixel comes from the last pixel of under_right in both cases, so that
        // corner closes the frame whatever the size.
        EXPECT_EQ(uvoGetPixel(frame->record, c.w - 1, c.h - 1), 0xFF000000u | (31 + 256 * 31));
        EXPECT_TRUE(skin.manager.reports.empty());
    }
}

// The area in the style, 10 x 10 at (5, 5), is replaced by the size of the control, while the
// alignment from the same element is kept.
TEST(EFormResourceManagerTextsTest, StaticTextTakesTheControlsArea) {
    Skin skin;
    auto* text = As<EStaticTextSprite>(
        skin.Build(u"<static_text style=\"TEXT\" width=\"60\" height=\"20\" text=\"AB\"/>"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->GetText(), u"AB");
    const ETextStyle& s = text->GetStyle();
    EXPECT_EQ(s.align, kTextAlignRight);
    EXPECT_EQ(s.area.x0, 0);
    EXPECT_EQ(s.area.y0, 0);
    // The area's end is inclusive: a width of 60 runs from 0 to 59 and a height of 20 from 0 to
    // 19.
    EXPECT_EQ(s.area.x1, 59);
    EXPECT_EQ(s.area.y1, 19);
    EXPECT_EQ(text->GetControlWidth(), 60);
    EXPECT_EQ(text->GetControlHeight(), 20);
    EXPECT_EQ(text->record->width, 60);
    EXPECT_EQ(text->record->height, 20);

    // With no size and no text on the control, the size is 16 x 16, not the 10 x 10 of the style's
    // area, and the text is empty.
    auto* fallback = As<EStaticTextSprite>(skin.Build(u"<static_text style=\"TEXT\"/>"));
    ASSERT_NE(fallback, nullptr);
    EXPECT_EQ(fallback->GetText(), u"");
    EXPECT_EQ(fallback->GetControlWidth(), 16);
    EXPECT_EQ(fallback->GetControlHeight(), 16);
}

// The length is filled with whole tiles between two ends. Vertical at 40: ends of 4 each and 4
// tiles of 8 make 40; without a width one tile fits, making 16. Horizontal at 40: ends of 6 each
// leave 28, which holds 4 tiles of 6, so the bar is 36 long.
TEST(EFormResourceManagerTextsTest, ProgressBarSizeRules) {
    struct Case {
        const char16_t* control;
        uint32_t orientation;
        int32_t w, h;
    } cases[] = {
        // Vertical: the way image's width across, `width` along: (40 - 8) / 8 tiles.
        {u"<progress_bar style=\"VBAR\" width=\"40\"/>", EProgressBarSprite::kVertical, 6, 40},
        {u"<progress_bar style=\"VBAR\"/>", EProgressBarSprite::kVertical, 6, 16},
        // Horizontal: `width` along, the way image's height across.
        {u"<progress_bar style=\"HBAR\" width=\"40\"/>", EProgressBarSprite::kHorizontal, 36, 8},
    };
    for (const Case& c : cases) {
        Skin skin;
        auto* bar = As<EProgressBarSprite>(skin.Build(c.control));
        ASSERT_NE(bar, nullptr);
        EXPECT_EQ(bar->GetOrientation(), c.orientation);
        EXPECT_EQ(bar->record->width, c.w);
        EXPECT_EQ(bar->record->height, c.h);
    }
}

// The command sets both range and position, and position 4 lies within the range of 10, so it is
// kept as given.
TEST(EFormResourceManagerTextsTest, CommandChildReachesTheBar) {
    Skin skin;
    auto* bar = As<EProgressBarSprite>(skin.Build(
        u"<progress_bar style=\"HBAR\" width=\"40\"><command><bar range=\"10\" pos=\"4\"/>"
        u"</command></progress_bar>"));
    ASSERT_NE(bar, nullptr);
    EXPECT_EQ(bar->GetRange(), 10);
    EXPECT_EQ(bar->GetPos(), 4);
}

// Each case builds no widget and gives exactly one report. The style may be unknown, not named at
// all, or present without the element the widget needs.
TEST(EFormResourceManagerTextsTest, MissingStylesBuildNothing) {
    struct Case {
        const char16_t* control;
        const char8_t* report;
    } cases[] = {
        {u"<static_frame style=\"NONE\"/>", u8"static_frame : NONE スタイルが見つかりません。"},
        {u"<static_text/>", u8"static_text :  スタイルが見つかりません。"},
        {u"<progress_bar style=\"NONE\"/>", u8"progress_bar : NONE スタイルが見つかりません。"},
        {u"<progress_bar style=\"NOFRAME\"/>",
         u8"progress_bar スタイル : frame タグが見つかりません。"},
        // A frame style read as a text style still has no pane image.
        {u"<static_frame style=\"TEXT\"/>",
         u8"static_frame スタイル : image タグが見つかりません。"},
    };
    for (const Case& c : cases) {
        Skin skin;
        EXPECT_EQ(skin.Build(c.control), nullptr);
        ASSERT_EQ(skin.manager.reports.size(), 1u);
        // The expected texts are char8_t literals, so they are certain to be UTF-8 whatever the
        // compiler's character set. The cast lets them be compared with the converted report.
        EXPECT_EQ(skin.manager.reports[0], reinterpret_cast<const char*>(c.report));
    }
}

// Here the image element exists but names no pane. That builds nothing and, in contrast to a style
// with no image element at all, reports nothing.
TEST(EFormResourceManagerTextsTest, FrameWithoutPaneIsLeftOut) {
    Skin skin;
    Xml more(u"<f id=\"NOPANE\"><image upper=\"P:RECT(8,0,16,8)\"/></f>");
    skin.manager.AddStyle(more[0]);
    EXPECT_EQ(skin.Build(u"<static_frame style=\"NOPANE\"/>"), nullptr);
    EXPECT_TRUE(skin.manager.reports.empty());
}

// A packed skin: the page builds all three kinds at their places.
TEST(EFormResourceManagerTextsTest, PageOfAPackedSkin) {
    // Style F names only the upper left corner, the upper and left edges and the pane, so the
    // right and bottom sides add nothing to the frame's size. The bar in style P has its ends and
    // tiles cut from the same 16 x 16 image.
    const std::string inf = R"xml(<?xml version="1.0"?>
<skin>
 <resource><image id="A" src="A.oza"/></resource>
 <declare_style>
  <f id="F"><image upper_left="A:RECT(0,0,4,4)" upper="A:RECT(4,0,8,4)" left="A:RECT(0,4,4,8)"
     pane="A:RECT(4,4,8,8)"/></f>
  <t id="T"><font face="@PelTestFace"/><shadow/></t>
  <p id="P"><arrange type="horz"/><frame left="A:RECT(0,0,2,6)" right="A:RECT(2,0,2,6)"
     way="A:RECT(4,0,4,6)"/><bar left="A:RECT(0,8,1,4)" right="A:RECT(1,8,1,4)"
     way="A:RECT(2,8,4,4)"/></p>
 </declare_style>
 <page id="MAIN" width="100" height="80">
  <static_frame id="ID_FRAME" style="F" x="3" y="4" width="30" height="20"/>
  <static_text id="ID_TEXT" style="T" x="40" width="50" height="16" text="Hello"/>
  <progress_bar id="ID_BAR" style="P" y="60" width="36"><command><bar pos="30"/></command></progress_bar>
 </page>
</skin>
)xml";
    const skin_test::Bytes bytes = skin_test::Archive(
        {{"A.oza", skin_test::OzaImage(16, 16, 1)}, {"system.inf", skin_test::Description(inf)}});
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    skin_test::CollectingManager manager;
    EDescription description;
    ASSERT_EQ(manager.Open(&file, &description), 0);
    const EDescription* main = manager.FindPage(u"MAIN");
    ASSERT_NE(main, nullptr);
    ESpriteInterface page;
    // The same order as for any page: first priority, then the window, then the controls placed on
    // it.
    page.SetNextPriority(0);
    ASSERT_EQ(manager.CreatePageWindow(&page, main), 0);
    ASSERT_EQ(manager.CreateControls(&page, main), 0);
    // The message after << is evaluated only when the check fails, that is when there is a first
    // report to show.
    EXPECT_TRUE(manager.reports.empty()) << manager.reports[0];

    auto* frame = As<EStaticFrameSprite>(page.FindSpriteByName(u"ID_FRAME", false));
    auto* text = As<EStaticTextSprite>(page.FindSpriteByName(u"ID_TEXT", false));
    auto* bar = As<EProgressBarSprite>(page.FindSpriteByName(u"ID_BAR", false));
    ASSERT_TRUE(frame && text && bar);
    UvoPoint at;
    // GetPosition fills the point and also returns its address, so the next line reads y from this
    // same call.
    EXPECT_EQ(frame->GetPosition(&at)->x, 3);
    EXPECT_EQ(at.y, 4);
    EXPECT_EQ(text->GetPosition(&at)->x, 40);
    EXPECT_EQ(bar->GetPosition(&at)->y, 60);
    // 4 + 3 x 8 + 0 by 4 + 2 x 8 + 0: no right column, no bottom row.
    EXPECT_EQ(frame->record->width, 28);
    EXPECT_EQ(frame->record->height, 20);
    // The first pane pixel. The pane sits at (4,4) both in the image and in the frame, so the
    // coordinates agree.
    EXPECT_EQ(uvoGetPixel(frame->record, 4, 4), skin_test::TestPixel(1, 4, 4));
    EXPECT_EQ(text->GetText(), u"Hello");
    // The style has a shadow element without attributes, so this is the value used when none is
    // given.
    EXPECT_EQ(text->GetStyle().shadowTransparency, 256u);
    EXPECT_EQ(text->record->height, 16);
    // The width of 36 is used up exactly: ends of 2 each leave 32, which is 8 tiles of 4.
    EXPECT_EQ(bar->record->width, 2 + 8 * 4 + 2);
    EXPECT_EQ(bar->record->height, 6);
    // The command gives a position of 30 but no range. The range stays 0, and the position does
    // not go beyond it.
    EXPECT_EQ(bar->GetRange(), 0);
    EXPECT_EQ(bar->GetPos(), 0);
}
