/*
 * Feeds mouse, key, focus and window events to button sprites and compares the resulting state,
 * displayed image and notifications with tables of expected values. Most tests put heap-allocated
 * buttons on a recording page, turn a string of event words into calls on that page, and read back
 * its log. Each state has an image of its own colour, so one pixel tells which image a button is
 * displaying. A second fixture sends real window messages to a root sprite and reads the command
 * queue, with time supplied by a virtual clock. Sprites are detached from their parents before
 * they are destroyed.
 */
#include "sprite/EButtonSprite.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/EWindow.h"
#include "base/text/EDescription.h"
#include "platform/FunctionTable.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/testing/TestSupport.h"
#include "sprite/EWindowSpriteInterface.h"
#include "graphics/image/UvoAnimation.h"
#include "platform/Time.h"
#include "sprite/tests/WidgetTestSupport.h"
#include "sprite/EAnimationSprite.h"
#include "sprite/EFormResourceManager.h"

namespace {

// A page that logs what its widgets send up.
class Page : public ESpriteInterface {
public:
    // At 64 x 64 the page also contains (40, 40), so a pointer there has left an 8 x 8 button but
    // not the page.
    Page() {
        Create(kUvoFormatRGBA, 64, 64, 32, 0);
        SetVisible(true);
    }
    // An entry reads "code/parameter", so a completed press with code 0 and parameter 0 becomes
    // "0/0".
    void OnCommand(ESpriteInterface* sender, uint32_t code, uint32_t parameter) override {
        log.push_back(std::to_string(code) + "/" + std::to_string(parameter));
        senders.push_back(sender);
    }
    int32_t PlaySound(const WChar* id, uint32_t) override {
        sounds.emplace_back(id);
        return 1;
    }
    int32_t SetCursor(const WChar* name) override {
        cursors.emplace_back(name);
        return 0;
    }
    std::vector<std::string> log;
    std::vector<ESpriteInterface*> senders;
    std::vector<std::u16string> sounds;
    std::vector<std::u16string> cursors;
};

// One 8 x 8 opaque image per state, told apart by colour.
struct StateImages {
    // The images are owned here, while styles receive bare pointers to them. Pass this struct by
    // reference, because a copy would delete the same images again.
    StateImages() {
        for (int i = 0; i < EButtonSprite::kStateCount; ++i) {
            images[i] = uvoCreateImageBuffer(kUvoFormatRGBA, 8, 8, 32, 0);
            uvoFillImage(images[i], Colour(i));
        }
    }
    ~StateImages() {
        for (UvoImageBuffer* i : images) uvoDeleteImage(i);
    }
    // The colours run from 0xFF000010 for state 0 to 0xFF000070 for state 6. Alpha is full in
    // each, so a hit test by alpha accepts the whole image.
    static uint32_t Colour(int state) { return 0xFF000000u | (0x10u * (state + 1)); }
    UvoImageBuffer* images[EButtonSprite::kStateCount];
};

// Slots not listed in `present` stay null after the memset, which is how a test asks for the
// button's fallback images. The memset has to come first, since it would wipe any field set before
// it.
EButtonStyle MakeStyle(uint32_t kind, const StateImages& images, std::vector<int> present) {
    EButtonStyle style;
    std::memset(&style, 0, sizeof style);
    style.kind = kind;
    style.width = 8;
    style.height = 8;
    for (int s : present) style.images[s] = images.images[s];
    for (ETextStyle& t : style.textStyles) t.shadowTransparency = 256;
    return style;
}

// The expected arrays below also have one entry for each of these seven states, so a change of
// kStateCount must be carried through to them and to this list.
const std::vector<int> kAllStates = {0, 1, 2, 3, 4, 5, 6};

// The state whose colour the button shows (-1: none or unknown).
int ShownColour(EButtonSprite& b) {
    // A button without an image gives -1, which differs from each valid state and so fails a
    // comparison instead of passing as state 0.
    if (!b.record) return -1;
    // The corner pixel is enough because each state image is filled with a single colour. The
    // comparison is exact, so a blended or tinted pixel also ends in -1.
    const uint32_t px = uvoGetPixel(b.record, 0, 0);
    for (int s = 0; s < EButtonSprite::kStateCount; ++s)
        if (px == StateImages::Colour(s)) return s;
    return -1;
}

// Holds the page, the state images and the buttons of one test. The buttons belong to `owned`, and
// the page only refers to them.
class EButtonSpriteTest : public ::testing::Test {
protected:
    // Detaching comes first because the members are destroyed after this, and the page outlives
    // the buttons in that order. The clock switch is global, so it is reset for the tests that
    // follow.
    void TearDown() override {
        page.DetachAllSprite();
        plat::UseVirtualClock(false);
    }
    // Creates a button with all seven images, places it on the top edge of the page and keeps
    // ownership in `owned`. The caller gets a plain pointer that stays valid until the end of the
    // test, even after the page has detached the button.
    EButtonSprite* Add(uint32_t kind, int32_t x,
                       uint32_t flags = ESpriteInterface::kTabStop | ESpriteInterface::kTimerTicks |
                                        ESpriteInterface::kGroup) {
        auto* b = new EButtonSprite;
        const EButtonStyle style = MakeStyle(kind, images, kAllStates);
        EXPECT_EQ(b->SetButtonStyle(&style), nullptr);
        b->SetFlags(flags);
        b->MovePosition(x, 0);
        // The name is "b" plus one character counted up from '0': "b0", "b1" and so on. After ten
        // buttons it passes the digits ("b:" comes next) but remains unique, which matters because
        // the event table adds more than ten.
        page.AddNamedSprite(
            (u"b" + std::u16string(1, static_cast<char16_t>(u'0' + owned.size()))).c_str(), b);
        b->SetVisible(true);
        owned.emplace_back(b);
        return b;
    }
    // A radio group of three and the start of the next group.
    std::array<EButtonSprite*, 4> AddRadioGroups() {
        // A group begins at a button with kGroup and runs up to the next button that has it. The
        // first three buttons therefore belong together, and the fourth opens a new group.
        const uint32_t start = kTabStop | kTimerTicks | kGroup;
        const uint32_t member = kTabStop | kTimerTicks;
        // A braced list is evaluated from left to right, so the buttons reach the page in the
        // order written here.
        return {Add(kButtonKindOther, 0, start), Add(kButtonKindOther, 10, member),
                Add(kButtonKindOther, 20, member), Add(kButtonKindOther, 30, start)};
    }
    static constexpr uint32_t kTabStop = ESpriteInterface::kTabStop;
    static constexpr uint32_t kTimerTicks = ESpriteInterface::kTimerTicks;
    static constexpr uint32_t kGroup = ESpriteInterface::kGroup;
    // Drives the page with one named event; the button under test lies at
    // x 0..7 and the pointer rests at (2, 2) or, after "out", at (40, 40).
    void Run(EButtonSprite* b, const std::string& events) {
        // Despite the singular above, `events` is a list separated by single spaces. "in down"
        // gives "in" from positions 0 to 2, then `at` is 3 and the rest is "down". An empty string
        // runs nothing, while a double space yields an empty word and fails.
        size_t at = 0;
        while (at < events.size()) {
            size_t end = events.find(' ', at);
            if (end == std::string::npos) end = events.size();
            const std::string e = events.substr(at, end - at);
            at = end + 1;
            if (e == "in") {
                // `px` outlives the call, so a later Run can release the button where an earlier
                // one pressed it.
                px = 2;
                page.OnMouseMove(0, px, 2);
            } else if (e == "out") {
                px = 40;
                page.OnMouseMove(0, px, 40);
            } else if (e == "down") {
                // y is derived from px: 2 goes with 2, and 40 with 40. Before the first "in", px
                // is 40 and a press misses the button.
                page.OnLButtonDown(1, px, px == 2 ? 2 : 40);
            } else if (e == "up") {
                page.OnLButtonUp(0, px, px == 2 ? 2 : 40);
            } else if (e == "space") {
                // Key events go to the page and not to `b`, so the tables put "focus" before
                // "space".
                page.OnWindowMessage(nullptr, 0x100, 0x20, 0);
            } else if (e == "spaceup") {
                page.OnWindowMessage(nullptr, 0x101, 0x20, 0);
            } else if (e == "focus") {
                page.SetFocus(b);
            } else if (e == "blur") {
                page.SetFocus(nullptr);
            } else if (e == "disable") {
                b->Enable(false);
            } else if (e == "enable") {
                b->Enable(true);
            } else if (e == "check") {
                b->CheckButton(true);
            } else if (e == "uncheck") {
                b->CheckButton(false);
            } else {
                // A misspelt event must fail here. If it were skipped, a row expecting no change
                // would still pass.
                ADD_FAILURE() << "unknown event " << e;
            }
        }
    }
    // Joins the entries with single spaces, in order of arrival. No notifications give an empty
    // string.
    std::string Log() const {
        std::string s;
        for (const std::string& l : page.log) s += (s.empty() ? "" : " ") + l;
        return s;
    }

    // Members are destroyed in reverse order: the buttons go first, then the images their styles
    // were made from, then the page.
    Page page;
    StateImages images;
    std::vector<std::unique_ptr<EButtonSprite>> owned;
    int px = 40;
};

// `logical` is compared with GetLogicalState. `shown` is compared both with GetShownState and with
// the colour on the button, which works because these buttons have an image for each state.
struct Row {
    uint32_t kind;
    const char* events;
    int32_t logical;
    int32_t shown;
    const char* notifications;
};

}  // namespace

// The shown states are 0 normal, 1 focus, 2 pushed, 3 pushed with focus, 4 disabled, 5 pushed and
// disabled, and 6 while held down. Hovering changes the logical state too (0 to 1), whereas
// keyboard focus, holding down and disabling alter only what is shown: "focus" gives logical 0 and
// shown 1.
TEST_F(EButtonSpriteTest, EventSequencesGiveStatesAndNotifications) {
    // Leaving the button while it is held abandons the press, even if the pointer returns before
    // the release. A check box toggles on each completed press, but a radio button stays checked
    // and still notifies. With the space bar, push buttons and check boxes notify when the key is
    // released, radio buttons already when it goes down. CheckButton works on a disabled check
    // box, and has no effect on a push button.
    const Row rows[] = {
        // Push buttons.
        {kButtonKindPush, "in", 1, 1, ""},
        {kButtonKindPush, "in down", 1, 6, ""},
        {kButtonKindPush, "in down up", 1, 1, "0/0"},
        {kButtonKindPush, "in down up out", 0, 0, "0/0"},
        {kButtonKindPush, "in down out up", 0, 0, ""},
        {kButtonKindPush, "in down out in up", 1, 1, ""},
        {kButtonKindPush, "focus", 0, 1, ""},
        {kButtonKindPush, "focus space", 0, 6, ""},
        {kButtonKindPush, "focus space spaceup", 0, 1, "0/0"},
        {kButtonKindPush, "focus blur", 0, 0, ""},
        {kButtonKindPush, "disable", 0, 4, ""},
        {kButtonKindPush, "disable in down up", 0, 4, ""},
        {kButtonKindPush, "disable enable", 0, 0, ""},
        {kButtonKindPush, "check", 0, 0, ""},
        // Check boxes.
        {kButtonKindCheck, "in down up", 3, 3, "0/0"},
        {kButtonKindCheck, "in down up down up", 1, 1, "0/0 0/0"},
        {kButtonKindCheck, "in down up down up out", 0, 0, "0/0 0/0"},
        {kButtonKindCheck, "in down up out", 2, 2, "0/0"},
        {kButtonKindCheck, "in down out up", 0, 0, ""},
        {kButtonKindCheck, "focus space spaceup", 2, 3, "0/0"},
        {kButtonKindCheck, "focus space spaceup space spaceup", 0, 1, "0/0 0/0"},
        {kButtonKindCheck, "check", 2, 2, ""},
        {kButtonKindCheck, "check uncheck", 0, 0, ""},
        {kButtonKindCheck, "check disable", 2, 5, ""},
        {kButtonKindCheck, "check disable enable", 2, 2, ""},
        {kButtonKindCheck, "disable check", 2, 5, ""},
        {kButtonKindCheck, "disable check uncheck", 0, 4, ""},
        // Radio buttons.
        {kButtonKindOther, "in down up", 3, 3, "0/0"},
        {kButtonKindOther, "in down up down up", 3, 3, "0/0 0/0"},
        {kButtonKindOther, "focus space", 0, 6, "0/0"},
        {kButtonKindOther, "focus space spaceup", 2, 3, "0/0"},
        {kButtonKindOther, "focus space spaceup space spaceup", 2, 3, "0/0 0/0"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.events) + " kind " + std::to_string(r.kind));
        // Each row needs a fresh button as the only one under the pointer. The previous one leaves
        // the page here but stays alive in `owned`. The log and the pointer position are reset for
        // the same reason, as both would carry over.
        page.DetachAllSprite();
        page.log.clear();
        px = 40;
        EButtonSprite* b = Add(r.kind, 0);
        Run(b, r.events);
        EXPECT_EQ(b->GetLogicalState(), r.logical);
        EXPECT_EQ(b->GetShownState(), r.shown);
        EXPECT_EQ(ShownColour(*b), r.shown);
        EXPECT_EQ(Log(), r.notifications);
        // States 2, 3 and 5 are the checked ones. A push button must report unchecked whatever its
        // state.
        const bool checked = r.logical == 2 || r.logical == 3 || r.logical == 5;
        EXPECT_EQ(b->IsChecked(), r.kind != kButtonKindPush && checked);
    }
}

TEST_F(EButtonSpriteTest, StateNotificationsReportEachShownState) {
    EButtonSprite* b = Add(kButtonKindPush, 0);
    // State reports carry the state as code and the 7 as parameter, while a completed press sends
    // 0/0. The parameter alone separates the press from the return to state 0, which reads 0/7.
    // Entering gives 1/7 and pressing gives 6/7.
    b->SetStateNotification(true, 7);
    Run(b, "in down up out");
    // The release shows the logical look directly, without a report; the
    // completed press follows.
    EXPECT_EQ(Log(), "1/7 6/7 0/0 0/7");
}

TEST_F(EButtonSpriteTest, SoundsAndCursorClimbTheTree) {
    EButtonSprite* b = Add(kButtonKindPush, 0);
    // Only the pushed sound is set, so the sound for entering the button must arrive under its
    // default id, ahead of the click.
    b->SetPushedSound(u"IDSE_CLICK");
    Run(b, "in down up");
    // The page logs the cursor name and answers 0, for which the button returns true. The button
    // without a parent below returns false.
    EXPECT_TRUE(b->OnSetCursor(2, 2));
    const std::vector<std::u16string> sounds = {u"IDSE_BUTTON_FOCUS", u"IDSE_CLICK"};
    EXPECT_EQ(page.sounds, sounds);
    EXPECT_EQ(page.cursors, std::vector<std::u16string>{u"IDC_FOCUS"});
    // At the top of a tree nobody answers.
    EButtonSprite alone;
    // The result equals the 1 that Page returns, so this value does not tell whether a parent
    // played the sound.
    EXPECT_EQ(alone.PlaySound(u"IDSE_BUTTON_FOCUS", 0), 1);
    EXPECT_FALSE(alone.OnSetCursor(0, 0));
}

TEST_F(EButtonSpriteTest, CheckingARadioUnchecksExactlyItsGroup) {
    const auto [r0, r1, r2, other] = AddRadioGroups();
    // This button is checked first and must still be checked at the end, which shows that clearing
    // stops at the group boundary.
    other->CheckButton(true);
    // r0 lies before r1 and r2 after it, so the two passes show that checking r1 clears members in
    // both directions.
    for (EButtonSprite* before : {r0, r2}) {
        before->CheckButton(true);
        EXPECT_TRUE(before->IsChecked());
        r1->CheckButton(true);
        EXPECT_FALSE(r0->IsChecked());
        EXPECT_TRUE(r1->IsChecked());
        EXPECT_FALSE(r2->IsChecked());
        EXPECT_TRUE(other->IsChecked());
    }
    // A click does the same through the mouse.
    r0->CheckButton(true);
    // Run can only click r0, the button at x 0. The others start at x 10 or beyond, out of reach
    // of a pointer at (2, 2). r0 is already checked, and a further press must leave it so.
    Run(r0, "in down up");
    EXPECT_TRUE(r0->IsChecked());
    EXPECT_FALSE(r1->IsChecked());
    EXPECT_TRUE(other->IsChecked());
}

TEST_F(EButtonSpriteTest, ArrowKeysMoveTheFocusWithinTheRadioGroup) {
    const auto [r0, r1, r2, next] = AddRadioGroups();
    // Keys 0x27 and 0x28 move forward, 0x25 and 0x26 backward. There is no wrap at the ends: from
    // r2 the focus stays on r2 instead of entering the next group, and from r0 it stays on r0.
    const struct {
        EButtonSprite* from;
        uint32_t key;
        EButtonSprite* to;
    } moves[] = {{r1, 0x27, r2}, {r1, 0x28, r2}, {r1, 0x25, r0},
                 {r1, 0x26, r0}, {r2, 0x27, r2}, {r0, 0x25, r0}};
    for (const auto& m : moves) {
        page.SetFocus(m.from);
        // The message counts as handled even when the focus cannot move any further.
        EXPECT_TRUE(page.OnWindowMessage(nullptr, 0x100, m.key, 0));
        EXPECT_EQ(page.GetFocus(), m.to) << "key " << m.key;
    }
    // A hidden member is passed over.
    r1->SetVisible(false);
    // With r1 hidden, one key press takes the focus from r0 straight to r2.
    page.SetFocus(r0);
    page.OnWindowMessage(nullptr, 0x100, 0x27, 0);
    EXPECT_EQ(page.GetFocus(), r2);
    EXPECT_NE(page.GetFocus(), next);
}

TEST_F(EButtonSpriteTest, RepeatNotifiesAfterDelayAndIntervalAndAtRelease) {
    // The virtual clock has to run before the press, so that the press and the later ticks are
    // timed on the same clock.
    plat::UseVirtualClock(true, 5000);
    EButtonSprite* b = Add(kButtonKindPush, 0);
    b->SetRepeat(1000, 200);
    Run(b, "in down");
    // The first repeat comes after delay plus interval, 1000 + 200 = 1200, and the next at 1400. A
    // third would be due at 1600, beyond the 1500 covered here.
    const std::vector<uint32_t> at =
        widget_test::NotifyingTicks(page, 1500, 20, [&] { return page.log.size(); });
    EXPECT_EQ(at, (std::vector<uint32_t>{1200, 1400}));
    // The release adds a notification of its own to the two repeats, which makes three.
    Run(b, "up");
    EXPECT_EQ(Log(), "0/0 0/0 0/0");
}

TEST_F(EButtonSpriteTest, ImageTypesAndFallbacks) {
    // For kinds none and 1, a missing image is replaced by image 0, and kind none ignores the
    // others even when present. Push buttons search further: 3 falls back to 2, 5 to 4 and then to
    // 2, and 6 to 2 only if image 3 exists, otherwise to 0. So {0, 2} yields 0 for state 6, and
    // {0, 2, 3} yields 2.
    const struct {
        uint32_t kind;
        std::vector<int> present;
        int expected[EButtonSprite::kStateCount];  // the colour shown per state
    } rows[] = {
        {kButtonKindNone, kAllStates, {0, 0, 0, 0, 0, 0, 0}},
        {1, {0, 2, 4}, {0, 0, 2, 0, 4, 0, 0}},
        {kButtonKindPush, {0}, {0, 0, 0, 0, 0, 0, 0}},
        {kButtonKindPush, {0, 2}, {0, 0, 2, 2, 0, 2, 0}},
        {kButtonKindPush, {0, 2, 3}, {0, 0, 2, 3, 0, 2, 2}},
        {kButtonKindPush, {0, 2, 4}, {0, 0, 2, 2, 4, 4, 0}},
        {kButtonKindPush, kAllStates, {0, 1, 2, 3, 4, 5, 6}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("kind " + std::to_string(r.kind));
        EButtonSprite b;
        const EButtonStyle style = MakeStyle(r.kind, images, r.present);
        ASSERT_EQ(b.SetButtonStyle(&style), nullptr);
        EXPECT_EQ(b.GetType(), r.kind);
        for (int s = 0; s < EButtonSprite::kStateCount; ++s) {
            // Image 0 is present in each row, so no state may be left without an image.
            const UvoImageBuffer* image = b.GetStateImage(s);
            ASSERT_NE(image, nullptr);
            EXPECT_EQ(uvoGetPixel(image, 0, 0), StateImages::Colour(r.expected[s]))
                << "state " << s;
        }
    }
}

TEST_F(EButtonSpriteTest, CaptionStateImagesAreTheBackgroundOnAClearedImageAndComposeByteExact) {
    // A plain RGB 3 x 2 picture on a 4 x 3 button: the state image holds
    // the picture made opaque and is clear elsewhere.
    UvoImageBuffer* rgb = uvoCreateImageBuffer(kUvoFormatRGB, 3, 2, 32, 0);
    // Each pixel gets its own value, from 0x102030 at (0, 0) to 0x152535 at (2, 1), so a shifted
    // or swapped pixel is noticed.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) uvoSetPixel(rgb, x, y, 0x102030u + 0x010101u * (y * 3 + x));
    EButtonStyle style;
    std::memset(&style, 0, sizeof style);
    style.kind = kButtonKindPush;
    style.width = 4;
    style.height = 3;
    style.images[0] = rgb;
    EButtonSprite b;
    ASSERT_EQ(b.SetButtonStyle(&style), nullptr);
    const UvoImageBuffer* shown = b.record;
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->format, kUvoFormatRGBA);
    ASSERT_EQ(shown->width, 4);
    ASSERT_EQ(shown->height, 3);
    for (int y = 0; y < 3; ++y) {
        for (int x = 0; x < 4; ++x) {
            // Inside the picture the alpha byte becomes 0xFF, for example 0xFF142434 at (1, 1).
            // Outside it all four bytes must be zero, not just alpha.
            const uint32_t want =
                x < 3 && y < 2 ? 0xFF102030u + 0x010101u * static_cast<uint32_t>(y * 3 + x) : 0u;
            uint32_t got;
            // Reading the raw bytes through Row checks the stored layout itself and allows for
            // padding between rows.
            std::memcpy(&got, shown->Row(y) + x * 4, 4);
            EXPECT_EQ(got, want) << x << "," << y;
        }
    }

    // Composed at (4, 2) over an opaque grey page: the picture replaces the
    // grey, the clear rest of the button leaves it.
    constexpr uint32_t kGrey = 0xFF404040u;
    ESpriteServer server;
    ASSERT_NE(server.Create(kUvoFormatRGBA, 10, 6, 32, 0), nullptr);
    server.SetBackColor(kGrey, true);
    b.MovePosition(4, 2);
    b.SetVisible(true);
    server.AddSprite(0, &b);
    server.UpdateRect(nullptr);
    server.UpdateBuffer();
    // The page is 10 x 6, hence 60 pixels. With the button at (4, 2), picture pixel (0, 0) lands
    // at index 2 * 10 + 4 = 24 and pixel (2, 1) at 36.
    std::vector<uint32_t> painted(60, kGrey);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            painted[static_cast<size_t>((2 + y) * 10 + 4 + x)] =
                0xFF102030u + 0x010101u * static_cast<uint32_t>(y * 3 + x);
    std::vector<uint32_t> composed(60);
    // Each row is copied separately, 10 pixels of 4 bytes, because rows in the image need not be
    // adjacent in memory.
    for (int y = 0; y < 6; ++y)
        std::memcpy(&composed[static_cast<size_t>(y) * 10], server.record->Row(y), 40);
    EXPECT_EQ(composed, painted);
    // Both the server and the button are locals, so the link between them is cut before either is
    // destroyed.
    server.DetachAllSprite();
    uvoDeleteImage(rgb);
}

TEST_F(EButtonSpriteTest, HitTestByMaskAlphaKeyAndRectangle) {
    // Normal image: left half opaque (alpha 0x80), right half 0x7F.
    UvoImageBuffer* alpha = uvoCreateImageBuffer(kUvoFormatRGBA, 8, 8, 32, 0);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) uvoSetPixel(alpha, x, y, x < 4 ? 0x80000000u : 0x7F000000u);
    // Only (6, 6) is set in this mask. The normal image has alpha 0x7F there and 0x80 at (1, 1),
    // so the expected hit and miss are the reverse of what alpha would give: a mask replaces the
    // alpha test.
    UvoImageBuffer* grey = uvoCreateImageBuffer(kUvoFormatGrey, 8, 8, 8, 0);
    uvoFillImage(grey, 0);
    uvoSetPixel(grey, 6, 6, 1);
    // In a keyed mask, the pixels that differ from the key colour are the ones that hit, here only
    // (1, 6).
    UvoImageBuffer* keyed = uvoCreateImageBuffer(kUvoFormatRGB | kUvoFormatKeyColor, 8, 8, 32, 0);
    uvoFillImage(keyed, 0x00FF00FFu);
    keyed->keyColor = 0x00FF00FFu;
    uvoSetPixel(keyed, 1, 6, 0x00123456u);
    // Without a mask, alpha 0x80 is the lowest value that hits in this table and 0x7F misses.
    // kButtonMaskRect and the check type skip the alpha test, but a point outside the rectangle
    // still misses.
    const struct {
        uint32_t kind;
        UvoImageBuffer* mask;
        uint32_t flags;
        int32_t x, y;
        bool hit;
    } rows[] = {
        {1, nullptr, 0, 1, 1, true},                  // alpha 0x80
        {1, nullptr, 0, 5, 1, false},                 // alpha 0x7F
        {1, nullptr, kButtonMaskRect, 5, 1, true},    // whole rectangle
        {kButtonKindCheck, nullptr, 0, 5, 1, true},   // check-type: whole rectangle
        {kButtonKindCheck, nullptr, 0, 9, 1, false},  // outside
        {1, grey, 0, 6, 6, true},
        {1, grey, 0, 1, 1, false},
        {1, keyed, 0, 1, 6, true},
        {1, keyed, 0, 1, 1, false},
        {kButtonKindPush, grey, 0, 6, 6, true},  // a copied mask
        {kButtonKindPush, grey, 0, 1, 1, false},
    };
    for (const auto& r : rows) {
        EButtonStyle style;
        std::memset(&style, 0, sizeof style);
        style.kind = r.kind;
        style.flags = r.flags;
        style.width = 8;
        style.height = 8;
        style.images[0] = alpha;
        style.mask = r.mask;
        EButtonSprite b;
        ASSERT_EQ(b.SetButtonStyle(&style), nullptr);
        EXPECT_EQ(b.HitTest(r.x, r.y), r.hit)
            << "kind " << r.kind << " at " << r.x << "," << r.y << " flags " << r.flags;
    }
    // The shared images are released only after the loop, when the button of each row is gone.
    for (UvoImageBuffer* i : {alpha, grey, keyed}) uvoDeleteImage(i);
}

TEST_F(EButtonSpriteTest, CommandsSetReflectionNotificationAndRepeat) {
    EDescription command;
    EDescription* reflection = command.GetOrCreateContent(0, u"status_reflection");
    reflection->SetAttrString(u"target", u"ID_FACE");
    reflection->GetOrCreateContent(0, u"pushed")->SetAttrString(u"image", u"IMG:RECT(0,0,4,4)");
    // The bare element switches the reports on. With no attribute given, the parameter becomes 1.
    command.GetOrCreateContent(0, u"status_notification");
    EDescription* repeat = command.GetOrCreateContent(0, u"push_repeat");
    repeat->SetAttrInteger(u"before_repeat", 500);
    repeat->SetAttrInteger(u"interval", 100);
    EButtonSprite b;
    EXPECT_EQ(b.SendCommand(&command, 0), 0);
    EXPECT_EQ(b.GetReflectionTarget(), u"ID_FACE");
    // The "pushed" child belongs to state 2. A state without a child has an empty image name.
    EXPECT_EQ(b.GetReflectionImage(2), u"IMG:RECT(0,0,4,4)");
    EXPECT_EQ(b.GetReflectionImage(0), u"");
    EXPECT_TRUE(b.IsStateNotification());
    EXPECT_EQ(b.GetNotificationParameter(), 1u);
    EXPECT_EQ(b.GetRepeatDelay(), 500);
    EXPECT_EQ(b.GetRepeatInterval(), 100);

    EDescription zero;
    // An element without attributes sets both times to 0, replacing the 500 and 100 from the first
    // command.
    zero.GetOrCreateContent(0, u"push_repeat");
    b.SendCommand(&zero, 0);
    EXPECT_EQ(b.GetRepeatDelay(), 0);
    EXPECT_EQ(b.GetRepeatInterval(), 0);
}

TEST_F(EButtonSpriteTest, CheckButtonByNameFindsButtonsOnly) {
    EButtonSprite* box = Add(kButtonKindCheck, 0);
    EButtonSprite* push = Add(kButtonKindPush, 10);
    auto* plain = new ESpriteInterface;
    page.AddNamedSprite(u"plain", plain);
    Page root;
    // Putting the page below another root makes the lookup descend two levels to reach the
    // buttons.
    root.AddNamedSprite(u"page", &page);
    EXPECT_EQ(root.CheckButtonByName(box->GetName().c_str(), true), 0);
    EXPECT_TRUE(box->IsChecked());
    // The result 0 means that a button of that name was found, not that it changed. A sprite of
    // another class gives 1, just like an unknown name.
    EXPECT_EQ(root.CheckButtonByName(push->GetName().c_str(), true), 0);
    EXPECT_FALSE(push->IsChecked());  // not check-type: unchanged
    EXPECT_EQ(root.CheckButtonByName(u"plain", true), 1);
    EXPECT_EQ(root.CheckButtonByName(u"missing", true), 1);
    // `root` is a local and goes away before the fixture's page, so the page is detached from it
    // first.
    root.DetachAllSprite();
    // This sprite is not in `owned`, so it is disposed of through the page.
    page.DeleteSprite(plain);
}

TEST_F(EButtonSpriteTest, ReflectionShowsTheStateInAnAnimationSpriteWithFallbacks) {
    EFormResourceManager manager;
    auto* face = new UvoAnimation;
    uvoFillImage(face->Create(kUvoFormatRGBA, 4, 4, 32, 0), 0xFF0000FFu);
    manager.AddResource(u"FACE", face);
    auto* sheet = new UvoAnimation;
    uvoFillImage(sheet->Create(kUvoFormatRGBA, 32, 32, 32, 0), 0xFF00FF00u);
    manager.AddResource(u"SHEET", sheet);
    // The page is given a manager that lives only as long as this test, which is why the pointer
    // is reset at the end.
    page.SetFormManager(&manager);
    auto* mirror = new EAnimationSprite;
    page.AddNamedSprite(u"ID_MIRROR", mirror);
    std::unique_ptr<EAnimationSprite> owner(mirror);

    EButtonSprite* b = Add(kButtonKindCheck, 0);
    EDescription command;
    EDescription* reflection = command.GetOrCreateContent(0, u"status_reflection");
    reflection->SetAttrString(u"target", u"ID_MIRROR");
    reflection->GetOrCreateContent(0, u"normal")->SetAttrString(u"image", u"FACE");
    // The rectangle is left, top, width, height: the view starts at (2, 2) and is 5 wide and 6
    // high.
    reflection->GetOrCreateContent(0, u"pushed")->SetAttrString(u"image", u"SHEET:RECT(2,2,5,6)");
    reflection->GetOrCreateContent(0, u"disabled")->SetAttrString(u"image", u"MISSING");
    b->SendCommand(&command, 0);

    // The rows build on each other: one button runs through all of them and keeps its state in
    // between. "out" is therefore tested on a box that was checked a row earlier.
    const struct {
        const char* events;
        bool animation;  // FACE attached, else a 5 x 6 view of SHEET
    } rows[] = {
        {"in", true},        // focus falls back to normal
        {"check", false},    // pushed_focus to pushed
        {"out", false},      // pushed
        {"disable", false},  // push_disabled to pushed
        {"enable uncheck", true},
        {"disable", true},  // disabled does not resolve: normal
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.events);
        Run(b, r.events);
        if (r.animation) {
            // A plain resource name attaches the whole animation, whereas a name with RECT puts a
            // cut-out view in `record` and leaves no animation.
            EXPECT_EQ(mirror->GetAnimation(), face);
        } else {
            EXPECT_EQ(mirror->GetAnimation(), nullptr);
            ASSERT_NE(mirror->record, nullptr);
            EXPECT_EQ(mirror->record->width, 5);
            EXPECT_EQ(mirror->record->height, 6);
            EXPECT_EQ(uvoGetPixel(mirror->record, 0, 0), 0xFF00FF00u);
        }
    }
    // Without a look for normal, nothing is shown.
    b->Enable(true);
    EDescription clear;
    // The target is named but no state has an image, so even the fallback to normal finds nothing
    // and the mirror is emptied.
    clear.GetOrCreateContent(0, u"status_reflection")->SetAttrString(u"target", u"ID_MIRROR");
    EButtonSprite* other = Add(kButtonKindPush, 20);
    other->SendCommand(&clear, 0);
    other->SetState(0);
    EXPECT_EQ(mirror->GetAnimation(), nullptr);
    EXPECT_EQ(mirror->record, nullptr);
    page.DetachAllSprite();
    page.SetFormManager(nullptr);
}

TEST_F(EButtonSpriteTest, CaptionAndFaceBelongToCaptionTypesOnly) {
    EButtonSprite* push = Add(kButtonKindPush, 0);
    push->SetSpriteText(u"Start");
    EXPECT_EQ(push->GetSpriteText(), u"Start");
    // Twenty double-byte characters: the face keeps fifteen whole ones.
    const std::u16string face(20, u'\u3042');
    // Fifteen characters of two bytes make 30. An odd length would mean that a character had been
    // cut in half.
    push->SetSpriteFontFace(face.c_str());
    for (int s = 0; s < EButtonSprite::kStateCount; ++s)
        EXPECT_EQ(std::strlen(push->GetTextStyle(s).font.faceName), 30u) << s;
    EXPECT_EQ(push->GetSpriteText(), u"Start");
    // The corner pixel still has the colour of state 0, so drawing the caption has left the
    // background there alone.
    EXPECT_EQ(ShownColour(*push), 0);

    EButtonSprite plain;
    // Kind 1 carries no caption: text and font face are both ignored, and the getters stay empty.
    const EButtonStyle style = MakeStyle(1, images, kAllStates);
    ASSERT_EQ(plain.SetButtonStyle(&style), nullptr);
    plain.SetSpriteText(u"Start");
    plain.SetSpriteFontFace(u"Face");
    EXPECT_EQ(plain.GetSpriteText(), u"");
    EXPECT_EQ(plain.GetTextStyle(0).font.faceName[0], '\0');
}

namespace {

// Buttons on a window-bound root, driven by window messages and its frame
// timer on the virtual clock.
class EButtonSpriteWindowTest : public ::testing::Test {
protected:
    // The clock is set up before the window exists, so that its frame timer runs on virtual time
    // from the start. The window class must be registered before Create, and the root needs its
    // surface before it is bound to the window.
    void SetUp() override {
        plat::RestoreFunctions();
        plat::UseVirtualClock(true, 1000);
        EWindow::RegisterClass("ButtonRootTest", 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_NE(
            root.Create(EWindowSpriteInterface::kAlphaFormat, 64, 32, 32, kUvoImageDibSection),
            nullptr);
        window = std::make_unique<EWindow>(&root);
        ASSERT_EQ(window->Create("ButtonRootTest", "buttons", plat::kWsPopup | plat::kWsVisible, 0,
                                 0, 0, 64, 32, nullptr, nullptr, nullptr),
                  kAxoSuccess);
        // Queued() reads from this queue, which is switched on before any event is sent.
        root.GetCommandQueue()->EnableCommandQueue(true);
        for (EButtonSprite* b : {&box, &push}) {
            const EButtonStyle style =
                MakeStyle(b == &box ? kButtonKindCheck : kButtonKindPush, images, kAllStates);
            ASSERT_EQ(b->SetButtonStyle(&style), nullptr);
            // The box covers x 0 to 7 and the push button 20 to 27, so the tests aim at x 3 and x
            // 23.
            b->MovePosition(b == &box ? 0 : 20, 0);
            root.AddNamedSprite(b == &box ? u"ID_BOX" : u"ID_PUSH", b);
            b->SetVisible(true);
        }
    }
    // The window goes first, while the root it refers to is still complete. Messages left behind
    // are then pumped out before the platform functions and the clock are restored for later
    // tests.
    void TearDown() override {
        window->Destroy();
        window.reset();
        root.DetachAllSprite();
        plat::testing::PumpMessages();
        plat::RestoreFunctions();
        plat::UseVirtualClock(false);
    }
    // Packs y into the upper 16 bits and x into the lower: (23, 3) becomes 0x00030017. Both must
    // be non-negative, since the sign bits of a negative x would overwrite y.
    void Mouse(uint32_t message, int32_t x, int32_t y) {
        window->SendMessage(message, 0, static_cast<plat::LParam>((y << 16) | x));
    }
    // The notifications queued so far, as "path:code".
    std::string Queued() {
        // Reading removes the entries, so each call returns only what arrived since the last one.
        // The path is narrowed character by character, which suits the ASCII names used here.
        std::string s;
        EWndSpriteCmd cmd;
        while (root.GetCommandQueue()->GetCommand(&cmd, 0, true) == 0) {
            s += (s.empty() ? "" : " ") + std::string(cmd.path.begin(), cmd.path.end()) + ":" +
                 std::to_string(cmd.notification);
        }
        return s;
    }

    StateImages images;
    EButtonSprite box;
    EButtonSprite push;
    EWindowSpriteInterface root;
    std::unique_ptr<EWindow> window;
};

}  // namespace

TEST_F(EButtonSpriteWindowTest, AClickThroughTheWindowChecksTheBox) {
    Mouse(plat::kWmMouseMove, 3, 3);
    Mouse(plat::kWmLButtonDown, 3, 3);
    Mouse(plat::kWmLButtonUp, 3, 3);
    EXPECT_TRUE(box.IsChecked());
    // Unchecking by name sends no notification, so the queue below holds only the one from the
    // click.
    EXPECT_EQ(root.CheckButtonByName(u"ID_BOX", false), 0);
    EXPECT_FALSE(box.IsChecked());
    EXPECT_EQ(Queued(), "ID_BOX:0");
}

TEST_F(EButtonSpriteWindowTest, TheFrameTimerDrivesTheRepeat) {
    push.SetRepeat(1000, 200);
    Mouse(plat::kWmMouseMove, 23, 3);
    Mouse(plat::kWmLButtonDown, 23, 3);
    std::string during;
    for (int i = 0; i < 75; ++i) {  // 1.5 s
        // Time moves first and the messages are pumped after it, so a frame timer that has become
        // due is handled in the same step.
        plat::AdvanceVirtualClock(20);
        plat::testing::PumpMessages();
        // At i = 58, 59 steps of 20 ms have passed, 1180 ms in all. The next step reaches 1200
        // (delay plus interval), and 1400 brings the second repeat. Draining the queue here loses
        // nothing, as it must be empty.
        if (i == 58) during = Queued();  // 1.18 s: nothing yet
    }
    EXPECT_EQ(during, "");
    EXPECT_EQ(Queued(), "ID_PUSH:0 ID_PUSH:0");
    Mouse(plat::kWmLButtonUp, 23, 3);
    EXPECT_EQ(Queued(), "ID_PUSH:0");
}
