/*
 * Shows a popup menu through GTK on an X display, picks entries from it with synthetic key
 * presses, and checks both what the menu displayed and which command came back. TrackPopupMenu
 * holds the test until the menu ends, so the two sides meet through globals: the menu hook records
 * the items and raises g_shown, and the owner's 10 ms timer sees the flag and types g_keys. Each
 * round has to lower g_shown and set g_keys before it starts the timer and tracks the menu.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework, whose names the X macros would take.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Menu.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/testing/XServer.h"
#include "platform/testing/TestSupport.h"

namespace plat::desktop {
namespace {

// Raised last in the hook, once g_items is filled. It is atomic because the timer reads it without
// taking g_mutex.
std::atomic<bool> g_shown{false};
std::mutex g_mutex;
std::vector<std::string> g_items;  // what the shown menu holds, one line an item
Display* g_dpy = nullptr;
std::vector<KeySym> g_keys;  // what the owner's timer types once the menu shows

// Turns an item into its label and state marks, so that a whole menu compares as strings: a
// submenu with one entry gives "_More >1". The separator test comes first because a separator is
// itself a GtkMenuItem and would otherwise be described by its label.
std::string Describe(GtkWidget* item) {
    if (GTK_IS_SEPARATOR_MENU_ITEM(item)) return "---";
    std::string d = gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    if (!gtk_widget_get_sensitive(item)) d += " grey";
    if (GTK_IS_CHECK_MENU_ITEM(item) &&
        gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) {
        d += " checked";
    }
    if (GtkWidget* sub = gtk_menu_item_get_submenu(GTK_MENU_ITEM(item))) {
        // The list is ours to free, but the widgets in it stay the container's.
        GList* children = gtk_container_get_children(GTK_CONTAINER(sub));
        d += " >" + std::to_string(g_list_length(children));
        g_list_free(children);
    }
    return d;
}

void TypeWhenShown(WindowHandle w, uint32_t, uintptr_t id, uint32_t) {
    if (!g_shown) return;
    // Stopped before typing, so that a round's keys are sent once.
    KillTimer(w, id);
    for (KeySym k : g_keys) {
        const KeyCode code = XKeysymToKeycode(g_dpy, k);
        XTestFakeKeyEvent(g_dpy, code, True, 0);
        XTestFakeKeyEvent(g_dpy, code, False, 0);
    }
    // Xlib buffers the requests. Without the flush the menu could go on waiting for its keys.
    XFlush(g_dpy);
}

class DesktopMenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        g_dpy = testing::UseDesktop(&error);
        ASSERT_NE(g_dpy, nullptr) << error;
        owner_ = testing::MakeWindow("PelMenuOwner", DefWindowProc, kWsOverlappedWindow | kWsVisible,
                                         Rect{0, 0, 200, 100});
        ASSERT_NE(owner_, nullptr);
        SetMenuTestHook([](GtkMenu* menu) {
            std::lock_guard<std::mutex> lock(g_mutex);
            g_items.clear();
            GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
            for (GList* c = children; c; c = c->next) g_items.push_back(Describe(GTK_WIDGET(c->data)));
            g_list_free(children);
            g_shown = true;
        });
    }
    void TearDown() override {
        SetMenuTestHook(nullptr);
        DestroyWindow(owner_);
    }

    WindowHandle owner_ = nullptr;
};

TEST_F(DesktopMenuTest, AMenuIsChosenByKeys) {
    MenuHandle sub = CreatePopupMenu();
    AppendMenu(sub, kMfString, 4, "&Deep");
    MenuHandle menu = CreatePopupMenu();
    AppendMenu(menu, kMfString | kMfGrayed, 1, "&Grey");
    AppendMenu(menu, kMfString | kMfChecked, 2, plat::testing::Sjis("時計_2").c_str());
    AppendMenu(menu, kMfSeparator, 0, nullptr);
    AppendMenu(menu, kMfString, 3, "Th&ird\tCtrl+T");
    AppendMenu(menu, kMfPopup, reinterpret_cast<uintptr_t>(sub), "&More");
    // From the top, the first Down lands on 2, the second passes the separator to 3, and the third
    // reaches "More", where Right opens the submenu and Return takes 4. Escape chooses nothing,
    // which is 0.
    const struct {
        std::vector<KeySym> keys;
        uint32_t command;
    } cases[] = {
        {{XK_Down, XK_Return}, 2},  // the grey item is passed over
        {{XK_Down, XK_Down, XK_Return}, 3},
        {{XK_Down, XK_Down, XK_Down, XK_Right, XK_Return}, 4},
        {{XK_Escape}, 0},
    };
    for (const auto& c : cases) {
        g_shown = false;
        g_keys = c.keys;
        SetTimer(owner_, 7, 10, TypeWhenShown);
        EXPECT_EQ(TrackPopupMenu(menu, kTpmReturnCmd, 40, 50, 0, owner_, nullptr), c.command);
        // If the menu ended before the timer saw it, the timer would still be running and could
        // type into the next round.
        KillTimer(owner_, 7);
        std::lock_guard<std::mutex> lock(g_mutex);
        // An "&" becomes GTK's "_" mnemonic mark, a real underscore is doubled so that it is not
        // taken for one, and the shortcut after the tab is not part of the label.
        EXPECT_EQ(g_items, (std::vector<std::string>{"_Grey grey", "時計__2 checked", "---",
                                                     "Th_ird", "_More >1"}));
    }
    // Without kTpmReturnCmd the choice comes as a command message.
    g_shown = false;
    g_keys = {XK_Down, XK_Return};
    SetTimer(owner_, 7, 10, TypeWhenShown);
    // Here the result only says that the call succeeded; the chosen 2 is in the wParam of the
    // queued message.
    EXPECT_EQ(TrackPopupMenu(menu, 0, 40, 50, 0, owner_, nullptr), 1u);
    Msg m;
    ASSERT_TRUE(PeekMessage(&m, owner_, kWmCommand, kWmCommand, kPmRemove));
    EXPECT_EQ(m.wParam, 2u);
    DestroyMenu(menu);
}

}  // namespace
}  // namespace plat::desktop
