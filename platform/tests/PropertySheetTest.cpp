/*
 * Plays scripted user actions to property sheets. PushSheetActions queues the actions,
 * PropertySheet feeds them to the page procedures until one closes the sheet, and TakeShownSheets
 * returns a record of the steps and controls. The procedures append to g_log, so a test can
 * compare the exact order of events. A page is initialised when it is first shown, and a page that
 * was never shown is not applied either. ParseDialogUnsigned is tested directly, without a sheet.
 */
#include "platform/PropertySheet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Window.h"

namespace plat {
namespace {

// What the page procedures saw, as "page:event" texts.
std::vector<std::string> g_log;
// How often each page was told to apply, by page index.
int g_applied[2];

// Other codes become "?", so an unexpected notification still shows up when logs are compared.
std::string Code(uint32_t code) {
    switch (code) {
        case kPsnSetActive: return "active";
        case kPsnKillActive: return "leave";
        case kPsnApply: return "apply";
        case kPsnReset: return "reset";
        default: return "?";
    }
}

// Logs what a page receives. The page index arrives as lParam of kWmInitDialog and is kept in the
// window's user data for later messages. The index read at the top is not valid before that, which
// is why the init case logs lp itself.
intptr_t PageProc(WindowHandle page, uint32_t m, WParam wp, LParam lp) {
    const int index = static_cast<int>(GetWindowLongPtr(page, kGwlpUserData));
    switch (m) {
        case kWmInitDialog:
            SetWindowLongPtr(page, kGwlpUserData, lp);
            g_log.push_back(std::to_string(lp) + ":init");
            return 1;
        case kWmCommand: {
            // The low word of wParam is the control's id and the high word the event. Whatever is
            // not kEnChange is logged as a click.
            const uint32_t id = LowWord(wp), code = HighWord(wp);
            g_log.push_back(std::to_string(index) + ":" + (code == kEnChange ? "change " : "click ") +
                            std::to_string(id));
            // This call is what marks the sheet as changed and so enables Apply.
            if (id != 10) PropSheetChanged(GetParent(page), page);  // the push button changes nothing
            return 1;
        }
        case kWmNotify: {
            auto* h = reinterpret_cast<const NotifyHeader*>(lp);
            g_log.push_back(std::to_string(index) + ":" + Code(h->code));
            // The index must be 0 or 1, as g_applied has two entries.
            if (h->code == kPsnApply) g_applied[index]++;
            return 0;
        }
        default:
            return 0;
    }
}

// The true on controls 4 and 6 starts a radio group: 4 and 5 belong together, and 6 is alone.
const DialogControl kFirst[] = {
    {ControlKind::kStatic, 1, "label", {0, 0, 50, 10}, false, nullptr},
    {ControlKind::kEdit, 2, "text", {0, 10, 50, 20}, false, nullptr},
    {ControlKind::kCheckBox, 3, "check", {0, 20, 50, 30}, false, nullptr},
    {ControlKind::kRadioButton, 4, "a", {0, 30, 50, 40}, true, nullptr},
    {ControlKind::kRadioButton, 5, "b", {0, 40, 50, 50}, false, nullptr},
    {ControlKind::kRadioButton, 6, "c", {0, 50, 50, 60}, true, nullptr},  // its own group
    {ControlKind::kPushButton, 10, "push", {0, 60, 50, 70}, false, nullptr},
};
const DialogControl kSecond[] = {
    {ControlKind::kIcon, 20, nullptr, {0, 0, 32, 32}, false, nullptr},
};

// The page count is fixed at 2, so pages must point to two templates. They are passed by pointer
// and have to stay alive while the sheet runs.
PropertySheetHeader Header(const PropertyPageTemplate* pages, uint32_t start = 0) {
    return PropertySheetHeader{nullptr, "props", start, pages, 2};
}

class PropertySheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_log.clear();
        g_applied[0] = g_applied[1] = 0;
        TakeShownSheets();
        // The last value, 0 here and 1 for the second page, is what the page procedure receives as
        // lParam at its start.
        pages[0] = PropertyPageTemplate{"first", kFirst, std::size(kFirst), &PageProc, 0};
        pages[1] = PropertyPageTemplate{"second", kSecond, std::size(kSecond), &PageProc, 1};
    }
    PropertyPageTemplate pages[2];
};

TEST_F(PropertySheetTest, ChangedMarkEnablesApplyWhichAppliesEveryShownPage) {
    PushSheetActions({{kSheetApply},  // nothing changed: Apply is off
                      {kSheetClick, 0, 3},
                      {kSheetSelectPage, 1},
                      {kSheetApply},
                      {kSheetCancel}});
    // Cancel gives 0 even though an Apply went through before it.
    EXPECT_EQ(PropertySheet(Header(pages)), 0);
    // The first Apply leaves no trace, since nothing had changed. Selecting the second page makes
    // the first one leave before the second is initialised. The later Apply and the Cancel reach
    // both pages in page order, not just the active one.
    const std::vector<std::string> expected = {
        "0:init",  "0:active", "0:click 3", "0:leave", "1:init", "1:active",
        "0:apply", "1:apply",  "0:reset",   "1:reset"};
    EXPECT_EQ(g_log, expected);
    auto shown = TakeShownSheets();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "props");
    EXPECT_EQ(shown[0].pages, (std::vector<std::string>{"first", "second"}));
    // Each row is the state after the action. The click turns Apply on, the change of page keeps
    // it on, and applying turns it off.
    struct {
        int64_t action;
        int32_t page;
        bool apply;
    } steps[] = {{kSheetApply, 0, false},
                 {kSheetClick, 0, true},
                 {kSheetSelectPage, 1, true},
                 {kSheetApply, 1, false},
                 {kSheetCancel, 1, false}};
    ASSERT_EQ(shown[0].steps.size(), std::size(steps));
    for (size_t i = 0; i < std::size(steps); i++) {
        EXPECT_EQ(shown[0].steps[i].action, steps[i].action) << i;
        EXPECT_EQ(shown[0].steps[i].activePage, steps[i].page) << i;
        EXPECT_EQ(shown[0].steps[i].applyEnabled, steps[i].apply) << i;
    }
}

TEST_F(PropertySheetTest, CancelAppliesNothingAndOkAppliesAndCloses) {
    PushSheetActions({{kSheetSetText, 0, 2, "new"}, {kSheetCancel}});
    EXPECT_EQ(PropertySheet(Header(pages)), 0);
    // The edit did mark the sheet as changed, but Cancel only resets.
    EXPECT_EQ(g_applied[0], 0);
    EXPECT_EQ(g_log.back(), "0:reset");

    g_log.clear();
    PushSheetActions({{kSheetSetText, 0, 2, "new"}, {kSheetOk}});
    // OK gives 1 and applies the shown page, although none of its controls was changed.
    EXPECT_EQ(PropertySheet(Header(pages, 1)), 1);  // starts at the second page
    EXPECT_EQ(g_applied[1], 1);
    EXPECT_EQ(g_applied[0], 0);  // never shown: never applied; the edit was on a page not active
    EXPECT_EQ(g_log.front(), "1:init");
}

// Reads back the controls through the page, from its procedure.
std::string g_state;
// Reads the controls while the apply notification is handled, then passes it on to PageProc, so it
// is still logged and counted. The init case returns early, so unlike PageProc it stores no page
// index and logs nothing.
intptr_t ReadingProc(WindowHandle page, uint32_t m, WParam wp, LParam lp) {
    if (m == kWmNotify && reinterpret_cast<const NotifyHeader*>(lp)->code == kPsnApply) {
        char text[32];
        GetDlgItemText(page, 2, text, sizeof text);
        g_state = std::string(text) + " check=" + std::to_string(IsDlgButtonChecked(page, 3)) +
                  " radios=" + std::to_string(IsDlgButtonChecked(page, 4)) +
                  std::to_string(IsDlgButtonChecked(page, 5)) +
                  std::to_string(IsDlgButtonChecked(page, 6));
    }
    if (m == kWmInitDialog) {
        // Radio button 4 starts out checked, so the later click on 5 has something to clear. The
        // check box is disabled, so that a click on it must change nothing.
        CheckDlgButton(page, 4, kBstChecked);
        EnableWindow(GetDlgItem(page, 3), false);
        return 1;
    }
    return PageProc(page, m, wp, lp);
}

TEST_F(PropertySheetTest, RadioGroupsCheckBoxesEditsAndDisabledControls) {
    pages[0].proc = &ReadingProc;
    PushSheetActions({{kSheetClick, 0, 3},  // disabled: no effect
                      {kSheetClick, 0, 5},  // b in the group of a
                      {kSheetClick, 0, 6},  // c alone in its group
                      {kSheetSetText, 0, 2, "\xE6\x97\xA5\xE6\x9C\xAC"},  // UTF-8
                      {kSheetClick, 0, 1},                                // a label: nothing
                      {kSheetOk}});
    EXPECT_EQ(PropertySheet(Header(pages)), 1);
    // The digits are controls 4, 5 and 6: clicking 5 cleared 4, and clicking 6 left 5 alone
    // because it is in another group. Six UTF-8 bytes come back as four in CP932.
    EXPECT_EQ(g_state, "\x93\xfa\x96\x7b check=0 radios=011");  // the text in CP932
}

TEST(DialogNumberTest, OnlyPlainUnsignedDecimalsAreNumbers) {
    // The value counts only where valid is true. Blanks around a number are accepted, but signs,
    // letters and blanks inside it are not. 4294967295 is the largest 32-bit value; one more is
    // refused rather than wrapped to 0, and so are twenty digits, which would not fit in 64 bits
    // either.
    struct Case {
        const char* text;
        bool valid;
        uint32_t value;
    };
    const Case cases[] = {
        {"", false, 0},          {" 12 ", true, 12},           {"\t7", true, 7},
        {"+1", false, 0},        {"-1", false, 0},             {"1a", false, 0},
        {"1 2", false, 0},       {"   ", false, 0},            {"007", true, 7},
        {"4294967295", true, 4294967295u},                     {"4294967296", false, 0},
        {"99999999999999999999", false, 0},
    };
    for (const Case& c : cases) {
        // A value that no case uses, so a write on failure would be noticed.
        uint32_t value = 12345;
        EXPECT_EQ(ParseDialogUnsigned(c.text, &value), c.valid) << '"' << c.text << '"';
        if (c.valid) EXPECT_EQ(value, c.value) << c.text;
        else EXPECT_EQ(value, 12345u) << c.text;  // untouched
    }
    EXPECT_FALSE(ParseDialogUnsigned(nullptr, nullptr));
}

// A page that shows what the program's own changes send.
intptr_t ItemCallsProc(WindowHandle page, uint32_t m, WParam wp, LParam lp) {
    if (m == kWmInitDialog) {
        SetWindowLongPtr(page, kGwlpUserData, lp);
        // The change is sent while this call is still running, so "change 2" stands before "init"
        // in the log. The value is the largest that fits in 32 bits and must come back unsigned.
        SetDlgItemInt(page, 2, 4294967295u);  // sends a change
        CheckDlgButton(page, 3, kBstChecked);  // sends nothing
        EnableDlgItem(page, 5, false);
        ShowDlgItem(page, 6, false);
        g_log.push_back("init");
        return 1;
    }
    if (m == kWmCommand) {
        const uint32_t code = HighWord(wp);
        g_log.push_back(std::string(code == kEnChange      ? "change "
                                    : code == kEnKillFocus ? "leave "
                                                           : "click ") +
                        std::to_string(LowWord(wp)));
        // Reads the number when the edit loses the focus, as a page would to check its input. The
        // valid flag is needed to tell a real number from text that is none.
        if (code == kEnKillFocus) {
            bool valid = true;
            const uint32_t n = GetDlgItemInt(page, 2, &valid);
            g_log.push_back(valid ? "number " + std::to_string(n) : "no number");
        }
        return 1;
    }
    return 0;
}

TEST_F(PropertySheetTest, ItemCallsNotificationsAndTheRecordOfControls) {
    pages[0].proc = &ItemCallsProc;
    // The first leave reads the number set at the start. The second finds " 42x", which begins
    // with digits but as a whole is no number.
    PushSheetActions({{kSheetLeave, 0, 2},
                      {kSheetSetText, 0, 2, " 42x"},
                      {kSheetLeave, 0, 2},
                      {kSheetClick, 0, 5},  // disabled
                      {kSheetCancel}});
    EXPECT_EQ(PropertySheet(Header(pages)), 0);
    // Neither checking the box from the program nor the click on the disabled control 5 leaves an
    // entry. Cancel leaves none either, because this procedure ignores kWmNotify.
    const std::vector<std::string> expected = {"change 2", "init",   "leave 2", "number 4294967295",
                                               "change 2", "leave 2", "no number"};
    EXPECT_EQ(g_log, expected);
    auto shown = TakeShownSheets();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].startPage, 0);
    ASSERT_EQ(shown[0].controls.size(), 2u);
    EXPECT_TRUE(shown[0].controls[1].empty());  // never shown
    // The record follows the order of kFirst, not the ids: c[1] is control 2, c[2] is 3, c[4] is 5
    // and c[5] is 6.
    const std::vector<ControlView>& c = shown[0].controls[0];
    ASSERT_EQ(c.size(), std::size(kFirst));
    EXPECT_EQ(c[1].text, " 42x");
    EXPECT_TRUE(c[2].checked);
    EXPECT_FALSE(c[4].enabled);
    EXPECT_FALSE(c[5].visible);
    // Hiding a control does not disable it; the two states are kept apart.
    EXPECT_TRUE(c[5].enabled);
    // Without a page the answer is an empty text.
    EXPECT_EQ(GetDlgItemString(nullptr, 2), "");
}

TEST_F(PropertySheetTest, BadSheetsAreRefused) {
    // The page pointer is good but the count is 0. The result of -1 is distinct from 0 for Cancel
    // and 1 for OK.
    PropertySheetHeader none{nullptr, "x", 0, pages, 0};
    EXPECT_EQ(PropertySheet(none), -1);
}

}  // namespace
}  // namespace plat
