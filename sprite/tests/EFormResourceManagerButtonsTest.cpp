/*
 * Builds buttons and scroll bars from description elements through a form resource manager and
 * checks their size, text, sounds and links. SetUp registers one image sheet and three styles cut
 * from it, and the numbers expected in the tests follow from those rectangles. Build turns a tag
 * and its attributes into an element, has the manager create the control on a shared page and
 * keeps ownership of the result. Errors the manager reports are collected, so a test can demand an
 * exact list or none at all.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/text/EDescription.h"
#include "graphics/image/UvoAnimation.h"
#include "platform/CodePage.h"
#include "sprite/EButtonSprite.h"
#include "sprite/EFormResourceManager.h"
#include "sprite/EScrollBarSprite.h"

namespace {

// Replaces the error output with a list, which lets the tests compare messages and also prove that
// there were none.
class Manager : public EFormResourceManager {
public:
    void ReportError(const char* text) override { reports.emplace_back(text); }
    std::vector<std::string> reports;
};

// Answers only for the vertical direction, with values that differ from the 0 an unlinked bar
// reports. A bar showing 30 and 4 must therefore have read them from here.
class Target : public ESpriteInterface {
public:
    int32_t GetVertScrollRange() override { return 30; }
    int32_t GetVertScrollPos() override { return 4; }
};

// Creates an element, hands it to `parent` and returns it, so that calls can be nested: the result
// of one serves as the parent of the next.
EDescription* Child(EDescription* parent, const char16_t* tag,
                    std::vector<std::pair<const char16_t*, const char16_t*>> attributes) {
    auto* e = new EDescription;
    e->SetTag(tag);
    for (const auto& a : attributes) e->SetAttrString(a.first, a.second);
    parent->AddContent(e);
    return e;
}

class EFormResourceManagerButtonsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // One 64 x 64 sheet the styles cut their images from.
        auto* sheet = new UvoAnimation;
        // The whole sheet has one colour because these tests look at the sizes of the cut-outs,
        // not at their content.
        uvoFillImage(sheet->Create(kUvoFormatRGBA, 64, 64, 32, 0), 0xFF808080u);
        manager.AddResource(u"IMG", sheet);

        EDescription check;
        check.SetTag(u"style");
        check.SetAttrString(u"id", u"CHECK");
        Child(&check, u"arrange", {{u"type", u"check"}});
        Child(&check, u"normal", {{u"image", u"IMG:RECT(0,0,8,8)"}});
        Child(&check, u"pushed", {{u"image", u"IMG:RECT(8,0,8,8)"}});
        manager.AddStyle(&check);

        EDescription push;
        push.SetTag(u"style");
        push.SetAttrString(u"id", u"PUSH");
        Child(&push, u"arrange", {{u"type", u"button"}});
        Child(&push, u"normal", {{u"image", u"IMG:RECT(0,0,24,12)"}});
        manager.AddStyle(&push);

        // The heights used below come from here: up button 10, down button 12, bar 20. The two
        // buttons together take 22 from the length of a scroll bar.
        EDescription vs;
        vs.SetTag(u"style");
        vs.SetAttrString(u"id", u"VS");
        Child(&vs, u"arrange", {{u"type", u"vert"}});
        Child(Child(&vs, u"up_button", {}), u"normal", {{u"image", u"IMG:RECT(0,0,10,10)"}});
        Child(Child(&vs, u"down_button", {}), u"normal", {{u"image", u"IMG:RECT(0,0,10,12)"}});
        // The four states share the same pictures, so the measurements do not depend on the state
        // the bar is in.
        for (const char16_t* state : {u"normal", u"focus", u"tracking", u"disabled"})
            Child(&vs, state,
                  {{u"bar", u"IMG:RECT(0,0,10,20)"}, {u"column", u"IMG:RECT(0,0,10,8)"}});
        manager.AddStyle(&vs);
    }
    // The controls in `built` are destroyed before the page, so the page has to let go of them
    // first.
    void TearDown() override { page.DetachAllSprite(); }

    ESpriteInterface* Build(const char16_t* tag,
                            std::vector<std::pair<const char16_t*, const char16_t*>> attributes) {
        EDescription element;
        element.SetTag(tag);
        for (const auto& a : attributes) element.SetAttrString(a.first, a.second);
        ESpriteInterface* made = manager.CreateControl(&page, &element);
        // A failed creation returns null and is not stored. Otherwise the control lives until the
        // end of the test.
        if (made) built.emplace_back(made);
        return made;
    }

    Manager manager;
    ESpriteInterface page;
    std::vector<std::unique_ptr<ESpriteInterface>> built;
};

}  // namespace

TEST_F(EFormResourceManagerButtonsTest, ButtonsTakeTheirSizeTextAndSounds) {
    // A check style takes the size from the attributes, and without them becomes 16 x 16 rather
    // than the 8 x 8 of its image. The push style stays at the 24 x 12 of its picture although 40
    // x 40 is requested.
    const struct {
        const char16_t* style;
        const char16_t* width;
        const char16_t* height;
        uint32_t type;
        int32_t w, h;
    } rows[] = {
        {u"CHECK", u"12", u"10", kButtonKindCheck, 12, 10},
        {u"CHECK", nullptr, nullptr, kButtonKindCheck, 16, 16},
        {u"PUSH", u"40", u"40", kButtonKindPush, 24, 12},  // push buttons keep the style's size
    };
    for (const auto& r : rows) {
        std::vector<std::pair<const char16_t*, const char16_t*>> attributes = {
            {u"style", r.style}, {u"text", u"Go"}, {u"focus_se", u"SE_HOVER"}};
        // A null entry leaves the attribute out altogether, which is the case where the default
        // size applies.
        if (r.width) attributes.push_back({u"width", r.width});
        if (r.height) attributes.push_back({u"height", r.height});
        auto* b = CheckedCast<EButtonSprite>(static_cast<ESprite*>(Build(u"button", attributes)));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->GetType(), r.type);
        ASSERT_NE(b->record, nullptr);
        EXPECT_EQ(b->record->width, r.w);
        EXPECT_EQ(b->record->height, r.h);
        EXPECT_EQ(b->GetSpriteText(), u"Go");
        EXPECT_EQ(b->GetFocusSound(), u"SE_HOVER");
        EXPECT_EQ(b->GetPushedSound(), u"");  // the default id is used
    }
    EXPECT_TRUE(manager.reports.empty());
}

TEST_F(EFormResourceManagerButtonsTest, AMissingStyleIsReported) {
    EXPECT_EQ(Build(u"button", {{u"style", u"NOPE"}}), nullptr);
    EXPECT_EQ(Build(u"scroll_bar", {{u"style", u"NOPE"}}), nullptr);
    // Each failed call adds one message made of the tag, the style id and a fixed text. The
    // expected strings are in Shift-JIS because reports are compared as bytes.
    const std::vector<std::string> expected = {
        PLAT_SJIS("button : NOPE スタイルが見つかりません。"),
        PLAT_SJIS("scroll_bar : NOPE スタイルが見つかりません。")};
    EXPECT_EQ(manager.reports, expected);
}

TEST_F(EFormResourceManagerButtonsTest, ScrollBarsTakeTheirLengthAndTarget) {
    auto* list = new Target;
    // The target must be on the page before the bars are built, as they look it up by name during
    // creation.
    page.AddNamedSprite(u"LIST", list);
    built.emplace_back(list);
    // The id without its suffix names the target, so "LIST_VSB" leads to "LIST". The `width`
    // attribute sets the length of the bar even though it is vertical and the result is measured
    // as a height.
    const struct {
        const char16_t* id;
        const char16_t* width;
        int32_t length;
        bool linked;
    } rows[] = {
        {u"LIST_VSB", u"100", 100, true},
        {u"LIST_HSB", u"100", 100, false},  // a vertical style scrolls vertical targets only
        {u"OTHER_VSB", u"100", 100, false},
        {u"LIST_VSB", u"60", 60, true},
    };
    for (const auto& r : rows) {
        std::vector<std::pair<const char16_t*, const char16_t*>> attributes = {{u"id", r.id},
                                                                               {u"style", u"VS"}};
        if (r.width) attributes.push_back({u"width", r.width});
        auto* bar =
            CheckedCast<EScrollBarSprite>(static_cast<ESprite*>(Build(u"scroll_bar", attributes)));
        ASSERT_NE(bar, nullptr);
        ASSERT_NE(bar->record, nullptr);
        EXPECT_EQ(bar->record->height, r.length);
        UvoPoint down{};
        bar->GetNextButton()->GetPosition(&down);
        // With length 100 the down button sits at 100 - 12 = 88, the track is 100 - 22 = 78 high
        // and the travel is 78 - 20 = 58. With length 60 the values are 48, 38 and 18.
        EXPECT_EQ(down.y, r.length - 12);
        EXPECT_EQ(bar->GetTrack()->record->height, r.length - 22);
        EXPECT_EQ(bar->GetTravel(), std::max(r.length - 22 - 20, 1));
        // The failure message uses the first eight characters, a length each id in the table
        // reaches.
        EXPECT_EQ(bar->GetScrollTarget(), r.linked ? list : nullptr) << std::string(r.id, r.id + 8);
        EXPECT_EQ(bar->GetScrollRange(), r.linked ? 30 : 0);
        EXPECT_EQ(bar->GetScrollPos(), r.linked ? 4 : 0);
    }
    // Without a width the bar is as long as the style is high.
    auto* plain = CheckedCast<EScrollBarSprite>(
        static_cast<ESprite*>(Build(u"scroll_bar", {{u"id", u"X"}, {u"style", u"VS"}})));
    ASSERT_NE(plain, nullptr);
    EDescription* style = manager.GetStyle(u"VS");
    UvoImageBuffer views[kScrollBarStyleViews];
    EScrollBarStyle read;
    // The expected height is read from the parsed style itself, so this check holds even if the
    // rectangles in SetUp change.
    ASSERT_EQ(manager.ParseScrollBarStyle(&read, style, views), 0);
    EXPECT_EQ(plain->record->height, read.height);
    EXPECT_TRUE(manager.reports.empty());
}
