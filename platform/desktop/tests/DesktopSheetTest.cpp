/*
 * Runs property sheets on a real GTK desktop and plays the user against them. PropertySheet does
 * not return until the sheet ends, so each test first installs a hook that stores the dialog in
 * g_dialog and sets a timer on the owner window; the timer's callback then acts on the widgets
 * from inside the sheet's own message loop. A callback that finds the sheet not ready does nothing
 * and tries again at the next tick. Page procedures append what they are told to g_heard or
 * g_told, and the test compares that record, order included, once PropertySheet has returned.
 * These globals are shared between tests, so later tests reset the ones they use before opening
 * their sheet.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/PropertySheet.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/DesktopSheet.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/XServer.h"

namespace plat::desktop {
namespace {

// Null until the dialog hook has run, and the timer callbacks return at once while it is. The
// later tests clear it before opening a sheet, since the first tick would otherwise use the dialog
// of the test before.
std::atomic<GtkDialog*> g_dialog{nullptr};
std::vector<std::string> g_heard;  // what the page procedures were told
// The step Step() plays next. It moves on only when a step succeeded, so 5 at the end means that
// steps 0 to 4 all ran.
int g_step = 0;

intptr_t PageProc(WindowHandle page, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmInitDialog:
            // lParam carries the last value of the page's template, so the pages given 1 and 2
            // report "init 1" and "init 2".
            g_heard.push_back("init " + std::to_string(lParam));
            return 1;
        case kWmCommand: {
            // The low 16 bits hold the control and the high bits the notification code: 0x0001000B
            // would be control 11 with code 1. Every code other than kEnChange is recorded as a
            // click.
            const int id = static_cast<int>(wParam & 0xFFFF);
            const uint32_t code = static_cast<uint32_t>(wParam >> 16);
            if (code == kEnChange) {
                char text[64];
                GetDlgItemText(page, id, text, sizeof text);
                g_heard.push_back("edit " + std::to_string(id) + " " + text);
            } else {
                g_heard.push_back("click " + std::to_string(id));
            }
            // Marks the page changed after a click as well as after an edit. Steps 1 and 4 wait
            // for the Apply button that this enables.
            PropSheetChanged(GetParent(page), page);
            return 1;
        }
        case kWmNotify: {
            const uint32_t code = reinterpret_cast<const NotifyHeader*>(lParam)->code;
            if (code == kPsnApply) g_heard.push_back("apply");
            if (code == kPsnReset) g_heard.push_back("reset");
            return 0;
        }
        default:
            return 0;
    }
}

// GTK thread: the widget of a control, found by its identifier.
GtkWidget* Control(GtkWidget* w, int id) {
    // Both keys must be present. An unset key reads as null, which equals GINT_TO_POINTER(0), so
    // the identifier alone would match unmarked widgets when 0 is looked for.
    if (g_object_get_data(G_OBJECT(w), "pel-control-id") == GINT_TO_POINTER(id) &&
        g_object_get_data(G_OBJECT(w), "pel-control")) {
        return w;
    }
    GtkWidget* found = nullptr;
    if (GTK_IS_CONTAINER(w)) {
        GList* children = gtk_container_get_children(GTK_CONTAINER(w));
        // Depth first, stopping at the first match. Null means that no such control exists yet,
        // which callers take as a reason to wait. Only the list is freed below; the widgets still
        // belong to their container.
        for (GList* c = children; c && !found; c = c->next) found = Control(GTK_WIDGET(c->data), id);
        g_list_free(children);
    }
    return found;
}

// The user's next step, taken from the owner's timer once the sheet shows
// what the step before brought.
void Step(WindowHandle, uint32_t, uintptr_t, uint32_t) {
    GtkDialog* d = g_dialog.load();
    if (!d) return;
    const int step = g_step;
    // The widgets are touched only inside CallOnGtk. The result says whether the step was played;
    // on false g_step stays put and the same step is tried at the next tick.
    const bool done = CallOnGtk([d, step] {
        GtkWidget* apply = gtk_dialog_get_widget_for_response(d, GTK_RESPONSE_APPLY);
        GtkWidget* notebook = nullptr;
        GList* children =
            gtk_container_get_children(GTK_CONTAINER(gtk_dialog_get_content_area(d)));
        for (GList* c = children; c; c = c->next) {
            if (GTK_IS_NOTEBOOK(c->data)) notebook = GTK_WIDGET(c->data);
        }
        g_list_free(children);
        switch (step) {
            case 0: {
                GtkWidget* check = Control(GTK_WIDGET(d), 10);
                // Apply has to start out disabled. Were that not checked, step 1 could not tell
                // that the click on the check box is what enabled it.
                if (!check || gtk_widget_get_sensitive(apply)) return false;
                gtk_button_clicked(GTK_BUTTON(check));
                return true;
            }
            case 1:
                // The page marked itself changed.
                if (!gtk_widget_get_sensitive(apply)) return false;
                // The text is set and Apply clicked in one go, with no tick between them. The page
                // must still hear "edit 11 typed" before "apply", which the expected record
                // checks.
                gtk_entry_set_text(GTK_ENTRY(Control(GTK_WIDGET(d), 11)), "typed");
                gtk_button_clicked(GTK_BUTTON(apply));
                return true;
            case 2:
                // Apply being disabled again shows that the changes were taken. Only then is the
                // second page turned to, so "init 2" has to come after the first "apply".
                if (gtk_widget_get_sensitive(apply)) return false;
                gtk_notebook_set_current_page(GTK_NOTEBOOK(notebook), 1);
                return true;
            case 3: {
                GtkWidget* radio = Control(GTK_WIDGET(d), 21);
                // Existing is not enough: the button must also be mapped, meaning that its page is
                // the one showing.
                if (!radio || !gtk_widget_get_mapped(radio)) return false;
                gtk_button_clicked(GTK_BUTTON(radio));
                return true;
            }
            case 4: {
                GtkWidget* radio = Control(GTK_WIDGET(d), 21);
                // Waits for both effects of the click, the radio button being on and the second
                // page having marked itself changed, before OK ends the sheet.
                if (!gtk_widget_get_sensitive(apply) ||
                    !gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(radio))) {
                    return false;
                }
                gtk_dialog_response(d, GTK_RESPONSE_OK);
                return true;
            }
            default:
                return false;
        }
    });
    if (done) g_step++;
}

TEST(DesktopSheetTest, ASheetIsAnsweredWhileTheOwnerTicks) {
    std::string error;
    ASSERT_NE(testing::UseDesktop(&error), nullptr) << error;
    WindowHandle owner = testing::MakeWindow("PelSheetOwner", DefWindowProc, kWsOverlappedWindow,
                                     Rect{0, 0, 100, 100});
    ASSERT_NE(owner, nullptr);
    // Hook and timer must be in place before PropertySheet is called, because nothing after that
    // call runs until the sheet has closed.
    SetDialogTestHook([](GtkDialog* d) { g_dialog = d; });
    SetTimer(owner, 1, 10, Step);

    const DialogControl first[] = {
        {ControlKind::kCheckBox, 10, "Chime", {7, 7, 100, 19}, false, nullptr},
        {ControlKind::kEdit, 11, "", {7, 40, 100, 52}, false, nullptr},
        {ControlKind::kStatic, 12, "words", {7, 60, 100, 68}, false, nullptr},
    };
    const DialogControl second[] = {
        {ControlKind::kRadioButton, 20, "one", {7, 7, 80, 17}, true, nullptr},
        {ControlKind::kRadioButton, 21, "two", {7, 20, 80, 30}, false, nullptr},
    };
    const PropertyPageTemplate pages[] = {
        {"First", first, 3, PageProc, 1},
        {"Second", second, 2, PageProc, 2},
    };
    PropertySheetHeader header{owner, "Settings", 0, pages, 2};
    // 1 is the result after OK with changes; the cancelled sheet in the next test gives 0.
    EXPECT_EQ(PropertySheet(header), 1);
    EXPECT_EQ(g_step, 5);
    // The Apply button brings one "apply", as only the first page has been initialised by then. OK
    // brings two, one for each page.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"init 1", "click 10", "edit 11 typed", "apply",
                                                 "init 2", "click 21", "apply", "apply"}));
    SetDialogTestHook(nullptr);
    DestroyWindow(owner);
}

TEST(DesktopSheetTest, ControlsArePlacedByDialogUnits) {
    std::string error;
    ASSERT_NE(testing::UseDesktop(&error), nullptr) << error;
    WindowHandle owner = testing::MakeWindow("PelSheetOwner", DefWindowProc, kWsOverlappedWindow,
                                     Rect{0, 0, 100, 100});
    ASSERT_NE(owner, nullptr);
    g_dialog = nullptr;
    SetDialogTestHook([](GtkDialog* d) { g_dialog = d; });
    // Static because a lambda that captures nothing, as the timer callback must be, can still
    // reach it. It ends up as x and y of control 10, then x and y of control 11.
    static std::vector<int> placed;  // x, y of each control in its page
    // Read once the page is built, then closed.
    SetTimer(owner, 1, 10, [](WindowHandle w, uint32_t, uintptr_t id, uint32_t) {
        GtkDialog* d = g_dialog.load();
        if (!d) return;
        const bool done = CallOnGtk([d] {
            GtkWidget* a = Control(GTK_WIDGET(d), 10);
            GtkWidget* b = Control(GTK_WIDGET(d), 11);
            // Nothing is recorded until both controls are found, so a retry never leaves half a
            // set of positions in placed.
            if (!a || !b) return false;
            for (GtkWidget* c : {a, b}) {
                int x = -1, y = -1;
                gtk_container_child_get(GTK_CONTAINER(gtk_widget_get_parent(c)), c, "x", &x, "y",
                                        &y, nullptr);
                placed.insert(placed.end(), {x, y});
            }
            gtk_dialog_response(d, GTK_RESPONSE_CANCEL);
            return true;
        });
        // Stops the ticks once the positions are read; another round would append four more values
        // and break the size check.
        if (done) KillTimer(w, id);
    });
    const DialogControl controls[] = {
        {ControlKind::kCheckBox, 10, "a", {4, 8, 40, 16}, false, nullptr},
        {ControlKind::kPushButton, 11, "b", {40, 80, 80, 96}, false, nullptr},
    };
    const PropertyPageTemplate page{"Only", controls, 2, PageProc, 0};
    PropertySheetHeader header{owner, "Units", 0, &page, 1};
    g_heard.clear();
    EXPECT_EQ(PropertySheet(header), 0);
    SetDialogTestHook(nullptr);
    ASSERT_EQ(placed.size(), 4u);
    // Four horizontal units are one average character, eight vertical ones
    // a line: ten times the units, ten times the pixels.
    EXPECT_GT(placed[0], 0);
    EXPECT_GT(placed[1], 0);
    // The second control sits at 40, 80 units and the first at 4, 8. Rounding the small position
    // to a whole pixel can be off by half a pixel, which the factor of ten turns into 5. With 7.4
    // pixels for 4 units, 7 is stored and 40 units give 74, against 7 * 10 = 70.
    EXPECT_NEAR(placed[2], placed[0] * 10, 5);
    EXPECT_NEAR(placed[3], placed[1] * 10, 5);
    // Cancelling is told to the page as kPsnReset, and nothing may reach it after that.
    EXPECT_EQ(g_heard.back(), "reset");
    DestroyWindow(owner);
}

}  // namespace
// The user clicks while a quit message has ended the sheet's loop: the
// click comes after the loop stopped waiting and before the sheet closes.
intptr_t ClickOnResetProc(WindowHandle page, uint32_t message, WParam wParam, LParam lParam) {
    // lParam is read as a NotifyHeader only once the message is known to be kWmNotify; in other
    // messages it need not be a pointer.
    if (message == kWmNotify &&
        reinterpret_cast<const NotifyHeader*>(lParam)->code == kPsnReset) {
        GtkDialog* d = g_dialog.load();
        // CallOnGtk hands back the lambda's result, so the click has been made before "reset,
        // clicked" is recorded. Had it been delivered to the page, the branch for kWmCommand would
        // have added "click".
        const bool clicked = d && CallOnGtk([d] {
            GtkWidget* check = Control(GTK_WIDGET(d), 10);
            if (check) gtk_button_clicked(GTK_BUTTON(check));
            return check != nullptr;
        });
        // The two texts keep the test honest: a check box that was not found gives plain "reset"
        // and fails the comparison, instead of passing because no click was ever made.
        g_heard.push_back(clicked ? "reset, clicked" : "reset");
        return 0;
    }
    if (message == kWmCommand) g_heard.push_back("click");
    return message == kWmInitDialog ? 1 : 0;
}

TEST(DesktopSheetTest, AQuitEndsTheSheetWhileTheUserActs) {
    std::string error;
    ASSERT_NE(testing::UseDesktop(&error), nullptr) << error;
    WindowHandle owner = testing::MakeWindow("PelSheetOwner", DefWindowProc, kWsOverlappedWindow,
                                             Rect{0, 0, 100, 100});
    ASSERT_NE(owner, nullptr);
    g_dialog = nullptr;
    SetDialogTestHook([](GtkDialog* d) { g_dialog = d; });
    // Once the page shows (and the loop waits for the user), a quit.
    SetTimer(owner, 1, 10, [](WindowHandle w, uint32_t, uintptr_t id, uint32_t) {
        GtkDialog* d = g_dialog.load();
        // Waits until the check box exists, so the quit arrives at a sheet that is already built.
        // The timer is then killed so that only one quit is posted.
        if (!d || !CallOnGtk([d] { return Control(GTK_WIDGET(d), 10) != nullptr; })) return;
        KillTimer(w, id);
        PostQuitMessage(3);
    });
    const DialogControl controls[] = {
        {ControlKind::kCheckBox, 10, "a", {4, 8, 40, 16}, false, nullptr},
    };
    const PropertyPageTemplate page{"Only", controls, 1, ClickOnResetProc, 0};
    PropertySheetHeader header{owner, "Quit", 0, &page, 1};
    g_heard.clear();
    EXPECT_EQ(PropertySheet(header), 0);
    SetDialogTestHook(nullptr);
    // The click reached no one: the sheet was closing.
    EXPECT_EQ(g_heard, (std::vector<std::string>{"reset, clicked"}));
    // The quit message is the thread's own loop's again.
    Msg m;
    // Taking the message off the queue proves that the sheet handed it on, and keeps it from
    // ending a message loop that a later test runs. The 3 shows it is the very quit posted by the
    // timer.
    ASSERT_TRUE(PeekMessage(&m, nullptr, kWmQuit, kWmQuit, kPmRemove));
    EXPECT_EQ(m.wParam, 3u);
    DestroyWindow(owner);
}

// A page whose program takes back a radio button the user chose, and that
// hears the focus leave its field.
std::vector<std::string> g_told;
intptr_t TakeBackProc(WindowHandle page, uint32_t message, WParam wParam, LParam lParam) {
    if (message == kWmCommand) {
        const int id = static_cast<int>(wParam & 0xFFFF);
        // Other codes go unrecorded, so the text set in field 33 leaves no entry and g_told holds
        // just the click and the loss of focus.
        const uint32_t code = static_cast<uint32_t>(wParam >> 16);
        if (code == kEnKillFocus) g_told.push_back("leave " + std::to_string(id));
        if (code == kBnClicked) {
            g_told.push_back("click " + std::to_string(id));
            // Called while the click is still being handled, after it was recorded. The timer's
            // second step therefore waits for the entry and for the button to be off.
            CheckDlgButton(page, id, kBstUnchecked);  // none of the group is on
        }
        return 1;
    }
    return message == kWmInitDialog ? 1 : 0;
}

int g_takeBackStep = 0;
// This and the next three are filled in by the timer callback and checked after the sheet has
// closed. Their starting values would fail those checks, so a step that never ran cannot pass
// unnoticed.
bool g_noneAtFirst = false;
bool g_noneAfter = false;
bool g_frame = false;
double g_alignment = -1;

TEST(DesktopSheetTest, FramesRightAlignedFieldsNoneCheckedAndFocusLoss) {
    std::string error;
    ASSERT_NE(testing::UseDesktop(&error), nullptr) << error;
    WindowHandle owner = testing::MakeWindow("PelSheetOwner", DefWindowProc, kWsOverlappedWindow,
                                             Rect{0, 0, 100, 100});
    ASSERT_NE(owner, nullptr);
    g_dialog = nullptr;
    g_told.clear();
    SetDialogTestHook([](GtkDialog* d) { g_dialog = d; });
    SetTimer(owner, 1, 10, [](WindowHandle w, uint32_t, uintptr_t id, uint32_t) {
        GtkDialog* d = g_dialog.load();
        if (!d) return;
        switch (g_takeBackStep) {
            case 0:
                // An empty family for control 31 is taken as the page not being built yet. The
                // state of the buttons is then read before the first click changes it.
                if (DesktopSheetControlFamily(31).empty()) return;
                g_noneAtFirst = !DesktopSheetButtonChecked(31) && !DesktopSheetButtonChecked(32);
                g_frame = CallOnGtk([d] {
                    GtkWidget* box = Control(GTK_WIDGET(d), 30);
                    return box && GTK_IS_FRAME(box) &&
                           std::string(gtk_frame_get_label(GTK_FRAME(box))) == "Box";
                });
                g_alignment = DesktopSheetFieldAlignment(33);
                if (PlayDesktopSheetStep(SheetAction{kSheetClick, 0, 31})) g_takeBackStep++;
                return;
            case 1:
                // The program took the choice back: the group shows none on.
                if (g_told.empty() || DesktopSheetButtonChecked(31)) return;
                g_noneAfter = !DesktopSheetButtonChecked(32);
                // Leaving the field is played only if setting its text worked. If either is
                // refused the step stays at 1 and both are played again at the next tick.
                if (PlayDesktopSheetStep(SheetAction{kSheetSetText, 0, 33, "12"}) &&
                    PlayDesktopSheetStep(SheetAction{kSheetLeave, 0, 33}))
                    g_takeBackStep++;
                return;
            case 2:
                // Two entries mean that the click and the loss of focus have both reached the
                // page; cancelling earlier could cut off the second.
                if (g_told.size() < 2) return;
                if (PlayDesktopSheetStep(SheetAction{kSheetCancel})) g_takeBackStep++;
                KillTimer(w, id);
                return;
            default:
                return;
        }
    });
    const DialogControl controls[] = {
        {ControlKind::kGroupBox, 30, "Box", {4, 4, 120, 60}, false, nullptr},
        {ControlKind::kRadioButton, 31, "one", {8, 14, 60, 24}, true, nullptr},
        {ControlKind::kRadioButton, 32, "two", {8, 26, 60, 36}, false, nullptr},
        {ControlKind::kEdit, 33, "", {8, 40, 40, 52}, false, nullptr, kControlRightAligned},
    };
    const PropertyPageTemplate page{"Only", controls, 4, TakeBackProc, 0};
    PropertySheetHeader header{owner, "Groups", 0, &page, 1};
    EXPECT_EQ(PropertySheet(header), 0);
    SetDialogTestHook(nullptr);
    EXPECT_EQ(g_takeBackStep, 3);
    EXPECT_TRUE(g_noneAtFirst);
    EXPECT_TRUE(g_noneAfter);
    EXPECT_TRUE(g_frame);
    // GTK expresses alignment as a fraction from 0 to 1, where 1.0 is the right edge.
    EXPECT_EQ(g_alignment, 1.0);
    EXPECT_EQ(g_told, (std::vector<std::string>{"click 31", "leave 33"}));
    DestroyWindow(owner);
}

}  // namespace plat::desktop
