/*
 * Feeds small pieces of XML to the style parsers of the form resource manager and compares the
 * style records they fill. The fixture registers images whose names give their sizes, so expected
 * widths and heights can be worked out from the XML. Element turns text into a description tree, a
 * parser reads it into a style, and images come out as pointers to a resource's record or into the
 * shared views array. Parsers return 0 on success and 1 on failure, and some failures also leave a
 * message in the manager's reports. Messages pile up, so tests with several failing cases clear
 * them each time.
 */
#include "sprite/ESkinStyles.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/file/EStreamBuffer.h"
#include "base/text/EDescription.h"
#include "graphics/image/UvoAnimation.h"
#include "platform/CodePage.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/tests/SkinTestSupport.h"

namespace {

using skin_test::CollectingManager;

// Image resources by size: "W8H4" is 8 x 4.
class StyleTest : public ::testing::Test {
protected:
    StyleTest() {
        for (const auto& s : std::vector<std::pair<const WChar*, std::pair<int, int>>>{
                 {u"W8H4", {8, 4}}, {u"W2H9", {2, 9}}, {u"W5H5", {5, 5}}, {u"W30H1", {30, 1}},
                 {u"W1H6", {1, 6}}, {u"W3H3", {3, 3}}}) {
            auto* a = new UvoAnimation();
            a->Create(kUvoFormatRGBA, s.second.first, s.second.second, 32, 0);
            manager.AddResource(s.first, a);
        }
    }
    // Gives the record the parsers are expected to point at, so images are compared by identity
    // and not by content. The id must be one registered in the constructor, because the result is
    // used without a null check.
    UvoImageBuffer* Image(const WChar* id) {
        return CheckedCast<UvoAnimation>(manager.GetResource(id))->record;
    }
    // The first element of a piece of XML, kept for the test's length.
    const EDescription* Element(const std::string& utf8) {
        auto root = std::make_unique<EDescription>();
        // The literals are UTF-8, while the text is handed to the reader in Shift-JIS, so Japanese
        // face names go through the conversion too.
        const std::string text = plat::Utf8ToSjis("<?xml version=\"1.0\"?>" + utf8);
        EStreamBuffer source;
        source.Write(text.data(), static_cast<uint32_t>(text.size()));
        EXPECT_EQ(root->ReadDescription(&source, kDescriptionAutomatic, 0), 0) << utf8;
        const EDescription* first = root->GetContentAt(0);
        // The returned element belongs to this tree. Moving the owning pointer does not move the
        // tree, so the element's address stays valid until the fixture goes.
        roots_.push_back(std::move(root));
        return first;
    }
    // A declared style, as the skin's declare_style would keep it.
    void Declare(const std::string& utf8) { manager.AddStyle(Element(utf8)); }

    CollectingManager manager;
    // Room for images that are cut out of a resource with RECT. A style then points into this
    // array, so the next parse with the same array may overwrite what an earlier style refers to.
    // Sized for a combo style and lent to the simpler parsers as well.
    UvoImageBuffer views[kComboStyleViews];

private:
    std::vector<std::unique_ptr<EDescription>> roots_;
};

// The record a style element without children gives.
ETextStyle PlainText() {
    ETextStyle s;
    std::memset(&s, 0, sizeof s);
    s.lineHeight = 16;
    s.area = {0, 0, 639, 479};
    s.font.height = 16;
    s.font.charSet = plat::kDefaultCharset;
    s.shadowTransparency = 256;
    s.borderTransparency = 256;
    return s;
}

void ExpectSameText(const ETextStyle& got, const ETextStyle& want, const std::string& name) {
    EXPECT_EQ(got.align, want.align) << name;
    EXPECT_EQ(got.text, nullptr) << name;
    // Compares raw bytes, so whatever follows the end of the face name counts as well.
    EXPECT_EQ(std::memcmp(&got.font, &want.font, sizeof got.font), 0)
        << name << " face \"" << got.font.faceName << "\" height " << got.font.height
        << " weight " << got.font.weight;
    EXPECT_EQ(got.area.x0, want.area.x0) << name;
    EXPECT_EQ(got.area.y0, want.area.y0) << name;
    EXPECT_EQ(got.area.x1, want.area.x1) << name;
    EXPECT_EQ(got.area.y1, want.area.y1) << name;
    EXPECT_EQ(got.textColor, want.textColor) << name;
    EXPECT_EQ(got.textTransparency, want.textTransparency) << name;
    EXPECT_EQ(got.shadowColor, want.shadowColor) << name;
    EXPECT_EQ(got.shadowTransparency, want.shadowTransparency) << name;
    EXPECT_EQ(got.shadowX, want.shadowX) << name;
    EXPECT_EQ(got.shadowY, want.shadowY) << name;
    EXPECT_EQ(got.lineHeight, want.lineHeight) << name;
    EXPECT_EQ(got.indent, want.indent) << name;
    EXPECT_EQ(got.flags, want.flags) << name;
    EXPECT_EQ(got.borderColor, want.borderColor) << name;
    EXPECT_EQ(got.borderTransparency, want.borderTransparency) << name;
}

void SetFace(ETextStyle& s, const char* utf8) {
    // Clears the whole field first, since the comparison covers the bytes behind the name too. The
    // name must fit the field; its length is not checked here.
    std::memset(s.font.faceName, 0, sizeof s.font.faceName);
    const std::string sjis = plat::Utf8ToSjis(utf8);
    std::memcpy(s.font.faceName, sjis.data(), sjis.size());
}

TEST_F(StyleTest, TextStyle) {
    // Each change is applied to a fresh default record, so a case also proves that the other
    // fields keep their defaults. Tag names match in any case, as ARRANGE shows, but values do
    // not: "Left" is not taken as left, and bold="TRUE" leaves the weight alone. A bare shadow
    // element only moves the shadow to 1, 1 and leaves its transparency at 256.
    const struct {
        const char* xml;
        std::function<void(ETextStyle&)> change;
    } cases[] = {
        {"<s/>", [](ETextStyle&) {}},
        {"<s><arrange/></s>", [](ETextStyle&) {}},
        {"<s><ARRANGE align=\"center\" line_height=\"20\" indent=\"3\" left=\"1\" top=\"2\" "
         "width=\"10\" height=\"5\"/></s>",
         [](ETextStyle& s) {
             s.align = kTextAlignCenter;
             s.lineHeight = 20;
             s.indent = 3;
             // Width and height become inclusive corners: 1 + 10 - 1 = 10 and 2 + 5 - 1 = 6.
             s.area = {1, 2, 10, 6};
         }},
        {"<s><arrange align=\"top\"/></s>", [](ETextStyle& s) { s.align = kTextAlignTop; }},
        {"<s><arrange align=\"right\"/></s>", [](ETextStyle& s) { s.align = kTextAlignRight; }},
        {"<s><arrange align=\"Left\"/></s>",
         [](ETextStyle& s) { s.align = kTextAlignAccordance; }},
        {"<s><font/></s>", [](ETextStyle& s) { SetFace(s, "ＭＳ Ｐゴシック"); }},
        {"<s><font size=\"12\" face=\"NoSuchFamily;Second\" bold=\"true\" italic=\"true\"/></s>",
         [](ETextStyle& s) {
             s.font.height = 12;
             s.font.weight = 700;
             s.font.italic = 1;
             // A face list yields a single name. NoSuchFamily is passed over for Second,
             // @PelTestFace is taken with Second ignored, and One;Two;Three ends at Three. A name
             // of sixteen two-byte characters, 32 bytes, is cut to fifteen, so no character is
             // split.
             SetFace(s, "Second");
         }},
        {"<s><font face=\"@PelTestFace;Second\" bold=\"TRUE\"/></s>",
         [](ETextStyle& s) { SetFace(s, "@PelTestFace"); }},
        {"<s><font face=\"One;Two;Three\"/></s>", [](ETextStyle& s) { SetFace(s, "Three"); }},
        {"<s><font face=\"あいうえおかきくけこさしすせそた\"/></s>",
         [](ETextStyle& s) { SetFace(s, "あいうえおかきくけこさしすせそ"); }},
        {"<s><text color=\"0FFh\" transparency=\"10\"/></s>",
         [](ETextStyle& s) {
             // A trailing h marks a hexadecimal number, so 0FFh is 255.
             s.textColor = 0xFF;
             s.textTransparency = 10;
         }},
        {"<s><shadow/></s>",
         [](ETextStyle& s) {
             s.shadowX = 1;
             s.shadowY = 1;
         }},
        {"<s><shadow x=\"-2\" y=\"3\" color=\"7\" transparency=\"128\"/></s>",
         [](ETextStyle& s) {
             s.shadowX = -2;
             s.shadowY = 3;
             s.shadowColor = 7;
             s.shadowTransparency = 128;
         }},
        {"<s><border/></s>", [](ETextStyle& s) { s.flags = kTextStyleBorder; }},
        {"<s><border color=\"9\" transparency=\"0\"/></s>",
         [](ETextStyle& s) {
             s.flags = kTextStyleBorder;
             s.borderColor = 9;
             s.borderTransparency = 0;
         }},
    };
    for (const auto& c : cases) {
        ETextStyle want = PlainText();
        c.change(want);
        ETextStyle got;
        // Fills the record with a pattern so that a field the parser forgets to write shows up as
        // a difference.
        std::memset(&got, 0x55, sizeof got);
        ASSERT_EQ(EFormResourceManager::ParseTextStyle(&got, Element(c.xml)), 0) << c.xml;
        ExpectSameText(got, want, c.xml);
    }
}

TEST_F(StyleTest, FrameStyle) {
    EFrameStyle frame;
    ASSERT_EQ(manager.ParseFrameStyle(&frame,
                                      Element("<s><Image upper_left=\"W8H4\" pane=\"W5H5:RECT(1,1,2,2)\" "
                                              "under_right=\"NOPE\"/></s>"),
                                      views),
              0);
    EXPECT_EQ(frame.images[kFrameUpperLeft], Image(u"W8H4"));
    // A RECT makes the parser describe the part in the caller's view record for that pane, while a
    // plain id gives the resource's own record. The corners are inclusive, so 1,1,2,2 is 2 pixels
    // wide. An unknown id leaves the entry null without failing the parse or reporting anything.
    EXPECT_EQ(frame.images[kFramePane], &views[kFramePane]);
    EXPECT_EQ(views[kFramePane].width, 2);
    for (uint32_t i : {kFrameUpper, kFrameUpperRight, kFrameLeft, kFrameRight, kFrameUnderLeft,
                       kFrameUnder, kFrameUnderRight})
        EXPECT_EQ(frame.images[i], nullptr) << i;
    EXPECT_TRUE(manager.reports.empty());

    // Here the element itself is missing, which is a failure with a message, unlike an image that
    // cannot be found.
    EXPECT_EQ(manager.ParseFrameStyle(&frame, Element("<s><pane/></s>"), views), 1);
    EXPECT_EQ(manager.reports, std::vector<std::string>{
                                   "static_frame スタイル : image タグが見つかりません。"});
}

TEST_F(StyleTest, ProgressStyle) {
    const std::string parts =
        "<frame left=\"W8H4\" right=\"W2H9\" way=\"W5H5\"/>"
        "<bar left=\"W1H6\" right=\"W1H6\" way=\"W3H3\"/>";
    // Along the bar the three frame images add up, across it the largest counts. Horizontal gives
    // 8 + 2 + 5 = 15 by 9, vertical gives 4 + 9 + 5 = 18 high and 8 wide. Without an arrange
    // element the bar is vertical; with one it is horizontal unless the type is vert. A missing
    // frame or bar element is reported, whereas a missing image within one fails silently.
    const struct {
        std::string xml;
        int32_t result;
        uint32_t orientation;
        int32_t width, height, barX;
        const char* report;
    } cases[] = {
        {"<s>" + parts + "</s>", 0, kBarVertical, 8, 18, 0, nullptr},
        {"<s><arrange bar_x=\"4\" bar_y=\"2\"/>" + parts + "</s>", 0, kBarHorizontal, 15, 9, 4,
         nullptr},
        {"<s><arrange type=\"vert\"/>" + parts + "</s>", 0, kBarVertical, 8, 18, 0, nullptr},
        {"<s><arrange type=\"diagonal\"/>" + parts + "</s>", 0, kBarHorizontal, 15, 9, 0,
         nullptr},
        {"<s><bar left=\"W1H6\" right=\"W1H6\" way=\"W3H3\"/></s>", 1, 0, 0, 0, 0,
         "progress_bar スタイル : frame タグが見つかりません。"},
        {"<s><frame left=\"W8H4\" right=\"W2H9\" way=\"W5H5\"/></s>", 1, 0, 0, 0, 0,
         "progress_bar スタイル : bar タグが見つかりません。"},
        {"<s><frame left=\"W8H4\" right=\"W2H9\"/><bar left=\"W1H6\" right=\"W1H6\" "
         "way=\"W3H3\"/></s>",
         1, 0, 0, 0, 0, nullptr},
        {"<s><frame left=\"W8H4\" right=\"W2H9\" way=\"W5H5\"/><bar left=\"W1H6\" "
         "right=\"NOPE\" way=\"W3H3\"/></s>",
         1, 0, 0, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        manager.reports.clear();
        EProgressBarStyle style;
        ASSERT_EQ(manager.ParseProgressStyle(&style, Element(c.xml), views), c.result) << c.xml;
        EXPECT_EQ(manager.reports,
                  c.report ? std::vector<std::string>{c.report} : std::vector<std::string>{})
            << c.xml;
        // A failed parse promises nothing about the style, so its fields are not compared.
        if (c.result) continue;
        EXPECT_EQ(style.orientation, c.orientation) << c.xml;
        EXPECT_EQ(style.width, c.width) << c.xml;
        EXPECT_EQ(style.height, c.height) << c.xml;
        EXPECT_EQ(style.barX, c.barX) << c.xml;
        EXPECT_EQ(style.frameWay, Image(u"W5H5"));
        EXPECT_EQ(style.barWay, Image(u"W3H3"));
    }
}

TEST_F(StyleTest, ButtonStyleStatesFallBack) {
    const char* N = "W8H4";
    const char* P = "W2H9";
    const char* D = "W5H5";
    // States without an element borrow from another one. The second to fourth entries show it: the
    // pushed look also serves the slot after it and the last slot, and slot 5 takes the disabled
    // image if there is one and the pushed image otherwise. An element that is present but names
    // an unknown image keeps its null and borrows nothing, as the focus slot of the radio case
    // shows. Width and height are the largest of each over the images: 8 x 4, 2 x 9 and 5 x 5 give
    // 8 x 9.
    const struct {
        const char* xml;
        uint32_t kind;
        const char* images[kButtonStateCount];  // null: none
        int32_t width, height;
    } cases[] = {
        {"<s><normal image=\"W8H4\"/></s>", kButtonKindNone, {N, N, N, N, N, N, N}, 8, 4},
        {"<s><arrange/><pushed image=\"W2H9\"/></s>",
         kButtonKindPush,
         {nullptr, nullptr, P, P, nullptr, P, P},
         2,
         9},
        {"<s><arrange type=\"check\"/><normal image=\"W8H4\"/><disabled image=\"W5H5\"/>"
         "<pushed image=\"W2H9\"/></s>",
         kButtonKindCheck,
         {N, N, P, P, D, D, P},
         8,
         9},
        {"<s><arrange type=\"radio\"/><normal image=\"W8H4\"/><focus image=\"NOPE\"/></s>",
         kButtonKindOther,
         {N, nullptr, N, N, N, N, N},
         8,
         4},
    };
    for (const auto& c : cases) {
        EButtonStyle style;
        ASSERT_EQ(manager.ParseButtonStyle(&style, Element(c.xml), views), 0) << c.xml;
        EXPECT_EQ(style.kind, c.kind) << c.xml;
        for (uint32_t i = 0; i < kButtonStateCount; ++i) {
            UvoImageBuffer* want = c.images[i] ? Image(EWideString(c.images[i]).GetText()) : nullptr;
            EXPECT_EQ(style.images[i], want) << c.xml << " state " << i;
        }
        EXPECT_EQ(style.width, c.width) << c.xml;
        EXPECT_EQ(style.height, c.height) << c.xml;
        EXPECT_EQ(style.mask, nullptr);
    }
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(StyleTest, ButtonStateTextAndMask) {
    EButtonStyle style;
    ASSERT_EQ(manager.ParseButtonStyle(
                  &style,
                  Element("<s><normal image=\"W8H4\"><font size=\"11\"/><text color=\"3\"/></normal>"
                          "<focus image=\"NOPE\"><font size=\"30\"/></focus>"
                          "<pushed image=\"W5H5:RECT(0,0,1,1)\"/>"
                          "<MASK image=\"W30H1\" rect=\"true\"/></s>"),
                  views),
              0);
    EXPECT_EQ(style.textStyles[kButtonNormal].font.height, 11);
    EXPECT_EQ(style.textStyles[kButtonNormal].textColor, 3u);
    EXPECT_EQ(style.textStyles[kButtonNormal].shadowTransparency, 256u);
    // A state whose image does not resolve has no text style either.
    const ETextStyle& focus = style.textStyles[kButtonFocus];
    EXPECT_EQ(focus.font.height, 0);
    EXPECT_EQ(focus.shadowTransparency, 0u);
    EXPECT_EQ(focus.lineHeight, 0);
    // Each state element found takes the next view record.
    EXPECT_EQ(style.images[kButtonPushed], &views[2]);
    EXPECT_EQ(style.images[kButtonPushedFocus], &views[3]);  // its own copy of pushed
    EXPECT_EQ(style.mask, Image(u"W30H1"));
    EXPECT_EQ(style.flags, kButtonMaskRect);
    // The mask counts towards the size: the largest width is its 30, while the largest height is
    // the 4 of the normal image.
    EXPECT_EQ(style.width, 30);
    EXPECT_EQ(style.height, 4);
}

// The four states a scroll bar needs, each with a thumb image. Columns are optional: two states
// name none, and the unknown one of the disabled state is tolerated.
const char kBarStates[] =
    "<normal bar=\"W8H4\" column=\"W2H9\"/><focus bar=\"W8H4\"/>"
    "<tracking bar=\"W8H4\"/><disabled bar=\"W8H4\" column=\"NOPE\"/>";

TEST_F(StyleTest, ScrollBarStyle) {
    // Has to be declared before the parse, which looks the style up by its id.
    Declare("<b id=\"UP\"><normal image=\"W5H5\"/></b>");
    EScrollBarStyle style;
    ASSERT_EQ(manager.ParseScrollBarStyle(
                  &style,
                  Element(std::string("<s><arrange bar_offset=\"3\"/>"
                                      "<track left=\"1\" top=\"2\" right=\"3\" bottom=\"4\"/>"
                                      "<up_button style=\"UP\"/>"
                                      "<down_button style=\"NONE\"><normal image=\"W1H6\"/>"
                                      "</down_button>") +
                          kBarStates + "</s>"),
                  views),
              0);
    EXPECT_EQ(style.orientation, kBarVertical);
    EXPECT_EQ(style.upButton.kind, kButtonKindNone);
    // The up button takes its content from the declared style UP. No style NONE is declared, so
    // the down button is read from its own children instead.
    EXPECT_EQ(style.upButton.images[kButtonNormal], Image(u"W5H5"));
    EXPECT_EQ(style.downButton.images[kButtonNormal], Image(u"W1H6"));
    EXPECT_EQ(style.bars[kScrollTracking], Image(u"W8H4"));
    EXPECT_EQ(style.columns[kScrollNormal], Image(u"W2H9"));
    EXPECT_EQ(style.columns[kScrollDisabled], nullptr);
    EXPECT_EQ(style.width, 8);
    EXPECT_EQ(style.height, 9);
    // Across the bar the thumb is shifted by bar_offset, along the bar it starts behind the up
    // button, whose image is 5 high. In the horizontal parse below the roles swap: x is the
    // button's width of 5 and y is 0 without a bar_offset.
    EXPECT_EQ(style.thumbOffset.x, 3);
    EXPECT_EQ(style.thumbOffset.y, 5);
    EXPECT_EQ(style.track.x0, 1);
    EXPECT_EQ(style.track.y1, 4);
    // The parser leaves the track length and the place of the down button at 0.
    EXPECT_EQ(style.trackLength, 0);
    EXPECT_EQ(style.downPosition.y, 0);

    ASSERT_EQ(manager.ParseScrollBarStyle(
                  &style,
                  Element(std::string("<s><arrange type=\"horz\"/><up_button style=\"UP\"/>"
                                      "<down_button/>") +
                          kBarStates + "</s>"),
                  views),
              0);
    EXPECT_EQ(style.orientation, kBarHorizontal);
    // An element with neither a style nor children counts as no button and takes no room. The
    // record is the one filled by the parse above, so this also shows that old button data is
    // replaced.
    EXPECT_EQ(style.downButton.kind, kButtonKindAbsent);
    EXPECT_EQ(style.downButton.width, 0);
    EXPECT_EQ(style.thumbOffset.x, 5);
    EXPECT_EQ(style.thumbOffset.y, 0);
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(StyleTest, ScrollBarStyleFailures) {
    // Parsing stops at the first state that fails: the second and third cases lack later states as
    // well, yet exactly one message is expected. The message quotes the image text as written, so
    // a missing bar attribute leaves two spaces in a row.
    const struct {
        const char* xml;
        const char* report;
    } cases[] = {
        {"<s><normal bar=\"W8H4\"/><focus bar=\"W8H4\"/><disabled bar=\"W8H4\"/></s>",
         "scroll_bar スタイル : tracking タグが見つかりません。"},
        {"<s><normal bar=\"W8H4\"/><focus bar=\"NOPE:RECT(1,2)\"/></s>",
         "scroll_bar スタイル : NOPE:RECT(1,2) つまみ画像の指定が不正です。"},
        {"<s><normal column=\"W8H4\"/></s>", "scroll_bar スタイル :  つまみ画像の指定が不正です。"},
    };
    for (const auto& c : cases) {
        manager.reports.clear();
        EScrollBarStyle style;
        EXPECT_EQ(manager.ParseScrollBarStyle(&style, Element(c.xml), views), 1) << c.xml;
        EXPECT_EQ(manager.reports, std::vector<std::string>{c.report}) << c.xml;
    }
}

TEST_F(StyleTest, EditStyle) {
    const char* frame = "<frame left_image=\"W8H4\" right_image=\"W2H9\" text_way_image=\"W5H5\"/>";
    // The frame images add up as 8 + 2 + 5 = 15 wide and 9 high, and the edit area runs by default
    // from 0 to 9 - 1 = 8. If one of them is unknown, the parse still succeeds with a size of 1 x
    // 1, where a progress bar would fail. A caret element without attributes brings an interval of
    // 500; without the element the interval is 0.
    const struct {
        std::string xml;
        uint32_t kind;
        int32_t width, height, top, bottom;
        int32_t caretWidth;
        uint32_t interval, caretColor;
    } cases[] = {
        {std::string("<s>") + frame + "</s>", kEditSingleLine, 15, 9, 0, 8, 0, 0, 0},
        {"<s><arrange type=\"multiline\"/><frame left_image=\"W8H4\" right_image=\"NOPE\" "
         "text_way_image=\"W5H5\"/></s>",
         kEditMultiLine, 1, 1, 0, 0, 0, 0, 0},
        {std::string("<s><arrange/>") + frame + "<caret/></s>", kEditSingleLine, 15, 9, 0, 8, 0,
         500, 500},
        {std::string("<s>") + frame +
             "<caret width=\"2\" height=\"9\" interval=\"300\" color=\"0FFFFFFh\"/>"
             "<edit top=\"1\"/></s>",
         kEditSingleLine, 15, 9, 1, 8, 2, 300, 0xFFFFFF},
    };
    for (const auto& c : cases) {
        ETextEditStyle style;
        ASSERT_EQ(manager.ParseEditStyle(&style, Element(c.xml), views), 0) << c.xml;
        EXPECT_EQ(style.kind, c.kind) << c.xml;
        EXPECT_EQ(style.width, c.width) << c.xml;
        EXPECT_EQ(style.height, c.height) << c.xml;
        EXPECT_EQ(style.editTop, c.top) << c.xml;
        EXPECT_EQ(style.editBottom, c.bottom) << c.xml;
        EXPECT_EQ(style.caretWidth, c.caretWidth) << c.xml;
        EXPECT_EQ(style.caretInterval, c.interval) << c.xml;
        EXPECT_EQ(style.caretColor, c.caretColor) << c.xml;
        // Without a font element the font stays all zero, unlike a text style, which starts with a
        // height of 16.
        const plat::LogFont zero{};
        EXPECT_EQ(std::memcmp(&style.font, &zero, sizeof zero), 0) << c.xml;
    }

    ETextEditStyle style;
    ASSERT_EQ(manager.ParseEditStyle(
                  &style,
                  Element(std::string("<s>") + frame +
                          "<font size=\"13\" face=\"@PelTestFace;Other\" italic=\"true\"/>"
                          "<edit color=\"5\" sel_color=\"6\"/></s>"),
                  views),
              0);
    EXPECT_EQ(style.font.height, 13);
    EXPECT_EQ(style.font.charSet, plat::kDefaultCharset);
    EXPECT_EQ(style.font.italic, 1);
    EXPECT_STREQ(style.font.faceName, "@PelTestFace;Other");  // one name, taken as given
    EXPECT_EQ(style.textColor, 5u);
    EXPECT_EQ(style.selectionColor, 6u);
    EXPECT_TRUE(manager.reports.empty());

    EXPECT_EQ(manager.ParseEditStyle(&style, Element("<s><caret/></s>"), views), 1);
    EXPECT_EQ(manager.reports,
              std::vector<std::string>{"edit_text スタイル : frame タグが見つかりません。"});
}

TEST_F(StyleTest, ListStyle) {
    // States without an element take the colour of normal. That holds for the fourth slot even
    // when pushed is given, so {1, 1, 3, 1} differs from the buttons, where the slot after pushed
    // borrows from it. The line height is 0 without an arrange element and 16 with one that names
    // none. The type is case-sensitive, so SEL_MULTIPLE does not select several. A list without a
    // normal element fails without a message.
    const struct {
        const char* xml;
        int32_t result;
        uint32_t multiple;
        int32_t lineHeight;
        uint32_t backColors[kListStateCount];
    } cases[] = {
        {"<s><normal back_color=\"1\"/></s>", 0, 0, 0, {1, 1, 1, 1}},
        {"<s><Arrange type=\"sel_multiple\"/><normal back_color=\"1\"/><pushed back_color=\"3\"/>"
         "</s>",
         0, 1, 16, {1, 1, 3, 1}},
        {"<s><arrange type=\"SEL_MULTIPLE\" line_height=\"20\"/><normal/></s>", 0, 0, 20, {}},
        {"<s><focus/><pushed/><pushed_focus/></s>", 1, 0, 0, {}},
    };
    for (const auto& c : cases) {
        EListViewStyle style;
        ASSERT_EQ(manager.ParseListStyle(&style, Element(c.xml)), c.result) << c.xml;
        if (c.result) continue;
        EXPECT_EQ(style.multipleSelection, c.multiple) << c.xml;
        EXPECT_EQ(style.lineHeight, c.lineHeight) << c.xml;
        for (uint32_t i = 0; i < kListStateCount; ++i) {
            EXPECT_EQ(style.states[i].backColor, c.backColors[i]) << c.xml << " " << i;
            // The text record keeps its own default of 16, whatever line height the list was
            // given.
            EXPECT_EQ(style.states[i].text.lineHeight, 16) << c.xml;
        }
    }
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(StyleTest, ComboStyleReadsItsParts) {
    Declare("<l id=\"LIST\"><normal back_color=\"7\"/></l>");
    EComboListStyle style;
    ASSERT_EQ(manager.ParseComboStyle(
                  &style,
                  Element("<s><arrange type=\"dropdown\"/>"
                          "<list_view style=\"LIST\"/>"
                          "<drop_button><normal image=\"W3H3\"/></drop_button>"
                          "<list_frame><image pane=\"W5H5\"/></list_frame></s>"),
                  views),
              0);
    EXPECT_EQ(style.kind, kComboDropDown);
    // Each part element that was read sets its bit, so code using the style can tell which of the
    // part records were filled.
    EXPECT_EQ(style.parts, kComboPartListView | kComboPartDropButton | kComboPartListFrame);
    // The declared list gives a normal state only; the value 7 arrives here through the list's own
    // fallback. The drop button's active pushed image below comes from its normal image in the
    // same way.
    EXPECT_EQ(style.list.states[kListPushedFocus].backColor, 7u);
    EXPECT_EQ(style.dropButton.images[kButtonActivePushed], Image(u"W3H3"));
    EXPECT_EQ(style.listFrame.images[kFramePane], Image(u"W5H5"));

    ASSERT_EQ(manager.ParseComboStyle(&style, Element("<s><arrange type=\"combolist\"/></s>"), views),
              0);
    EXPECT_EQ(style.kind, kComboList);
    // The same record is parsed again, so the bits of the earlier parts must be gone.
    EXPECT_EQ(style.parts, 0u);
    EXPECT_TRUE(manager.reports.empty());

    // A failing part fails the whole combo, and the message is the one of the edit parser. The
    // kind has already been set from the arrange element by then.
    EXPECT_EQ(manager.ParseComboStyle(&style, Element("<s><arrange/><edit_text/></s>"), views), 1);
    EXPECT_EQ(style.kind, kComboOther);
    EXPECT_EQ(manager.reports,
              std::vector<std::string>{"edit_text スタイル : frame タグが見つかりません。"});
}

}  // namespace
