// Popup menus as GtkMenus.
#include <gtk/gtk.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Menu.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"

namespace plat::desktop {
namespace {

// Guards g_hook, which SetMenuTestHook writes and Show reads on the GTK thread. Show copies the
// hook under the lock and calls the copy after releasing it, so a hook may itself set another one
// without deadlocking.
std::mutex g_hookMutex;
std::function<void(GtkMenu*)> g_hook;

// The item's text with its mnemonic marked as GTK marks it: "&x" becomes
// "_x", "&&" a plain "&", and a "_" of the text stays one. What follows a
// tab (the shortcut's name) is dropped.
std::string Label(const std::string& sjis) {
    // Converted before the scan because the second byte of a Shift-JIS character can equal '_'. In
    // UTF-8 the bytes of a multi-byte character are all 0x80 or above, so the comparisons below
    // match real ASCII characters. "&Save_as\tCtrl+S" comes out as "_Save__as".
    const std::string text = SjisToUtf8(sjis);
    std::string out;
    for (size_t i = 0; i < text.size(); i++) {
        const char c = text[i];
        if (c == '\t') break;
        if (c == '_') {
            out += "__";
        } else if (c == '&' && i + 1 < text.size() && text[i + 1] == '&') {
            out += '&';
            // Skips the second '&' of the pair. Without it "R&&D" would become "R&_D" instead of
            // "R&D".
            i++;
        } else if (c == '&') {
            out += '_';
        } else {
            out += c;
        }
    }
    return out;
}

// One Chooser serves a whole menu tree: Fill hands the same pointer to the items of each level, so
// it must outlive them.
struct Chooser {
    std::function<void(uint32_t)> chosen;
};

void OnActivate(GtkMenuItem* item, gpointer data) {
    // A check item also toggles when chosen; the program keeps its state.
    if (!gtk_widget_is_sensitive(GTK_WIDGET(item))) return;
    const uint32_t id = GPOINTER_TO_UINT(g_object_get_data(G_OBJECT(item), "pel-command"));
    static_cast<Chooser*>(data)->chosen(id);
}

void Fill(GtkMenuShell* shell, const std::vector<MenuItemView>& items, Chooser* chooser,
          int depth) {
    for (const MenuItemView& v : items) {
        GtkWidget* item;
        if (v.flags & kMfSeparator) {
            item = gtk_separator_menu_item_new();
        } else if (v.flags & kMfChecked) {
            item = gtk_check_menu_item_new_with_mnemonic(Label(v.text).c_str());
            // Set before OnActivate is connected below, because making a check item active emits
            // "activate" and would report a command while the menu is still being built.
            gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
        } else {
            item = gtk_menu_item_new_with_mnemonic(Label(v.text).c_str());
        }
        if (v.flags & (kMfGrayed | kMfDisabled)) gtk_widget_set_sensitive(item, FALSE);
        // The top level has depth 0, so submenus nest at most 16 levels. A popup item at depth 16
        // stays in the menu with neither a submenu nor a command.
        if ((v.flags & kMfPopup) && depth < 16) {
            GtkWidget* sub = gtk_menu_new();
            Fill(GTK_MENU_SHELL(sub), v.submenu, chooser, depth + 1);
            gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
        } else if (!(v.flags & (kMfSeparator | kMfPopup))) {
            g_object_set_data(G_OBJECT(item), "pel-command", GUINT_TO_POINTER(v.id));
            g_signal_connect(item, "activate", G_CALLBACK(OnActivate), chooser);
        }
        gtk_widget_show(item);
        gtk_menu_shell_append(shell, item);
    }
}

// A menu being shown, until it is answered.
struct Shown {
    GtkWidget* menu = nullptr;
    ModalAnswer::Link answer;  // the waiting call may be gone (a quit message)
    // Stays 0 when the menu closes without a choice, and 0 is then the reply's value.
    uint32_t chosen = 0;
    bool answered = false;
    bool closing = false;
    Chooser chooser;
};

void Answer(Shown* s) {
    if (s->answered) return;
    s->answered = true;
    ModalReply r;
    r.value = s->chosen;
    s->answer.Give(std::move(r));
}

// The menu closes before the chosen item is activated: answer once that
// has happened.
gboolean AnswerLater(gpointer data) {
    Shown* s = static_cast<Shown*>(data);
    Answer(s);
    // Comes after Answer, since destroying the menu can free s through the "pel-shown" data.
    gtk_widget_destroy(s->menu);
    return G_SOURCE_REMOVE;
}

void OnDeactivate(GtkMenuShell*, gpointer data) {
    Shown* s = static_cast<Shown*>(data);
    if (s->closing) return;
    // A repeated "deactivate" must not queue a second AnswerLater, which would work on a menu
    // already destroyed.
    s->closing = true;
    g_idle_add_full(G_PRIORITY_DEFAULT, AnswerLater, data, nullptr);
}

class DesktopMenus : public MenuService {
public:
    void Show(const std::vector<MenuItemView>& items, Point p, WindowHandle owner,
              ModalAnswer* answer) override {
        RunOnGtk([items, p, owner, answer = answer->Linked()] {
            if (FillIndicatorMenu(owner, items)) {
                answer.Give(ModalReply{});  // the indicator's host shows it
                return;
            }
            auto* s = new Shown;
            s->answer = answer;
            // Records the id and nothing more; AnswerLater sends it once the menu has closed.
            s->chooser.chosen = [s](uint32_t id) { s->chosen = id; };
            GtkWidget* menu = s->menu = gtk_menu_new();
            // The menu owns s from here on, so s and the Chooser inside it last as long as the
            // menu's items can refer to them.
            g_object_set_data_full(G_OBJECT(menu), "pel-shown", s,
                                   [](gpointer d) { delete static_cast<Shown*>(d); });
            Fill(GTK_MENU_SHELL(menu), items, &s->chooser, 0);
            g_signal_connect(menu, "deactivate", G_CALLBACK(OnDeactivate), s);
            GdkWindow* root = gdk_get_default_root_window();
            GdkRectangle at{p.x, p.y, 1, 1};
            gtk_menu_popup_at_rect(GTK_MENU(menu), root, &at, GDK_GRAVITY_NORTH_WEST,
                                   GDK_GRAVITY_NORTH_WEST, nullptr);
            if (!gtk_widget_get_visible(menu)) {
                // No grab could be had: the menu closes unchosen.
                Answer(s);
                gtk_widget_destroy(menu);
                return;
            }
            std::function<void(GtkMenu*)> hook;
            {
                std::lock_guard<std::mutex> lock(g_hookMutex);
                hook = g_hook;
            }
            if (hook) hook(GTK_MENU(menu));
        });
    }
};

}  // namespace

void InstallDesktopMenus() {
    static DesktopMenus* menus = new DesktopMenus;
    SetMenuService(menus);
}

void FillMenu(GtkMenuShell* shell, const std::vector<MenuItemView>& items,
              std::function<void(uint32_t)> chosen) {
    auto* chooser = new Chooser{std::move(chosen)};
    // The shell owns the chooser. Filling the same shell again replaces this data and frees the
    // earlier chooser, so items from an earlier fill must be gone by then.
    g_object_set_data_full(G_OBJECT(shell), "pel-chooser", chooser,
                           [](gpointer d) { delete static_cast<Chooser*>(d); });
    Fill(shell, items, chooser, 0);
}

void SetMenuTestHook(std::function<void(GtkMenu*)> hook) {
    std::lock_guard<std::mutex> lock(g_hookMutex);
    g_hook = std::move(hook);
}

}  // namespace plat::desktop
