// Tray icons. With a StatusNotifierWatcher on the session bus an icon is an
// indicator, whose host draws its menu; else a GtkStatusIcon in the
// desktop's XEmbed notification area, whose presses and releases go to the
// callback.
//
// An indicator's host shows the menu itself, so the owner is asked for it
// ahead of time: when the indicator has registered, and again after each
// choice, the callback is sent the right button's press and release, and
// the owner's TrackPopupMenu during them fills the indicator's menu and
// answers at once. A choice reaches the owner as that menu's command.
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/Tray.h"
#include "platform/WindowInternal.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"

namespace plat::desktop {
namespace {

// An icon's pixels as a GdkPixbuf takes them: red, green, blue, alpha, not
// premultiplied.
struct Picture {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rgba;
};

Picture PictureOf(IconHandle icon) {
    Picture p;
    IconImage image;
    if (!detail::IconImageOf(icon, &image) || image.width <= 0 || image.height <= 0) return p;
    p.width = image.width;
    p.height = image.height;
    const size_t n = static_cast<size_t>(p.width) * p.height;
    p.rgba.resize(n * 4);
    for (size_t i = 0; i < n; i++) {
        const uint8_t* s = image.pixels + i * 4;
        uint8_t* d = p.rgba.data() + i * 4;
        const uint8_t a = s[3];
        auto un = [a](uint8_t c) {
            return a ? static_cast<uint8_t>(std::min(255, (c * 255 + a / 2) / a)) : uint8_t{0};
        };
        d[0] = un(s[2]);
        d[1] = un(s[1]);
        d[2] = un(s[0]);
        d[3] = a;
    }
    return p;
}

// GTK thread: a pixbuf that owns a copy of the pixels.
GdkPixbuf* PixbufOf(const Picture& p) {
    if (p.rgba.empty()) return nullptr;
    GBytes* bytes = g_bytes_new(p.rgba.data(), p.rgba.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, p.width,
                                                  p.height, p.width * 4);
    g_bytes_unref(bytes);
    return pixbuf;
}

struct Icon {
    TrayIconView view;  // on the GTK thread
    GtkStatusIcon* status = nullptr;
    AppIndicator* indicator = nullptr;
    std::string indicatorId;  // the indicator's id, the last part of its object path
    std::string picturePath;  // the indicator's picture, a file of ours
    bool connected = false;   // registered with the watcher
    guint registerWait = 0;   // the timeout that makes the indicator again
    int made = 0;             // indicators made for the icon so far
};

// An indicator that has not registered by then, with a watcher on the bus,
// is made again, a few times at most. The indicator library asks for its
// bus connection and for the watcher at once, and has been seen never to
// register when the watcher's answer came first. One the watcher lists is
// registered, however late the library's word of it: it is not made again.
constexpr guint kRegisterWaitSeconds = 3;
constexpr int kMostIndicatorsMade = 3;

// GTK thread: the session bus, or null where the session names none (none
// is started for it).
GDBusConnection* SessionBus() {
    const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
    bool named = address && *address;
    if (!named) {
        gchar* socket = g_build_filename(g_get_user_runtime_dir(), "bus", nullptr);
        named = g_file_test(socket, G_FILE_TEST_EXISTS);
        g_free(socket);
    }
    if (!named) return nullptr;
    // Held for the process: the indicators share the session bus with it,
    // and it stays the same connection for all of them.
    // A bus that goes away takes the indicators, not the program, with it.
    static GDBusConnection* bus = [] {
        GDBusConnection* b = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (b) g_dbus_connection_set_exit_on_close(b, FALSE);
        return b;
    }();
    return bus;
}

constexpr char kWatcherName[] = "org.kde.StatusNotifierWatcher";

// GTK thread: whether a StatusNotifierWatcher is on the session bus.
bool WatcherOnBus() {
    GDBusConnection* bus = SessionBus();
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    gboolean has = FALSE;
    if (r) {
        g_variant_get(r, "(b)", &has);
        g_variant_unref(r);
    }
    return has;
}

// GTK thread: whether the watcher lists the indicator with this id among its
// registered items. Watchers list an item by its bus name and object path,
// and the indicator's path ends in its id.
bool WatcherLists(const std::string& id) {
    GDBusConnection* bus = SessionBus();
    if (!bus || id.empty()) return false;
    GVariant* r = g_dbus_connection_call_sync(
        bus, kWatcherName, "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", kWatcherName, "RegisteredStatusNotifierItems"), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    if (!r) return false;
    GVariant* items = nullptr;
    g_variant_get(r, "(v)", &items);
    bool listed = false;
    if (g_variant_is_of_type(items, G_VARIANT_TYPE_STRING_ARRAY)) {
        const std::string end = "/" + id;
        gsize count = 0;
        const gchar** names = g_variant_get_strv(items, &count);
        for (gsize i = 0; i < count && !listed; i++)
            listed = g_str_has_suffix(names[i], end.c_str());
        g_free(names);
    }
    g_variant_unref(items);
    g_variant_unref(r);
    return listed;
}

// GTK thread: the folder for the indicators' pictures (hosts read them by
// path), private to the user, there while an indicator is.
std::string g_pictureFolder;

const std::string& PictureFolder() {
    if (g_pictureFolder.empty()) {
        gchar* made = g_dir_make_tmp("pellamor-tray-XXXXXX", nullptr);
        if (made) g_pictureFolder = made;
        g_free(made);
    }
    return g_pictureFolder;
}

// GTK thread: writes the picture to a new file (a new name, so hosts load it
// again); "" without a picture or when it cannot be written.
std::string WritePicture(const Picture& picture) {
    static unsigned serial = 0;
    GdkPixbuf* p = PixbufOf(picture);
    if (!p || PictureFolder().empty()) {
        if (p) g_object_unref(p);
        return "";
    }
    const std::string path = PictureFolder() + "/icon-" + std::to_string(++serial) + ".png";
    const bool saved = gdk_pixbuf_save(p, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(p);
    return saved ? path : "";
}

void ForgetPicture(Icon* icon) {
    if (!icon->picturePath.empty()) g_unlink(icon->picturePath.c_str());
    icon->picturePath.clear();
}

using Key = std::pair<WindowHandle, uint32_t>;

uint32_t MouseMessage(guint button, GdkEventType type) {
    const bool down = type == GDK_BUTTON_PRESS;
    const bool twice = type == GDK_2BUTTON_PRESS;
    switch (button) {
        case 1: return down ? kWmLButtonDown : twice ? kWmLButtonDblClk : kWmLButtonUp;
        case 2: return down ? kWmMButtonDown : twice ? kWmMButtonDblClk : kWmMButtonUp;
        case 3: return down ? kWmRButtonDown : twice ? kWmRButtonDblClk : kWmRButtonUp;
        default: return 0;
    }
}

gboolean OnStatusButton(GtkStatusIcon*, GdkEventButton* e, gpointer data) {
    const Icon* icon = static_cast<Icon*>(data);
    if (e->type == GDK_3BUTTON_PRESS) return TRUE;
    if (const uint32_t m = MouseMessage(e->button, e->type)) {
        DeliverTrayEvent(icon->view.window, icon->view.id, m);
    }
    return TRUE;
}

void Show(Icon* icon) {
    if (icon->indicator) {
        app_indicator_set_title(icon->indicator, SjisToUtf8(icon->view.tip).c_str());
        return;
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_status_icon_set_tooltip_text(icon->status, SjisToUtf8(icon->view.tip).c_str());
    G_GNUC_END_IGNORE_DEPRECATIONS
}

class DesktopTray : public TrayService {
public:
    bool Add(const TrayIconView& view) override {
        Picture picture = PictureOf(view.icon);
        RunOnGtk([this, view, picture] {
            auto& slot = icons_[Key{view.window, view.id}];
            if (slot) Drop(slot.get());
            slot = std::make_unique<Icon>();
            Icon* icon = slot.get();
            icon->view = view;
            if (WatcherOnBus()) {
                AddIndicator(icon, picture);
                return;
            }
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            icon->status = gtk_status_icon_new();
            if (GdkPixbuf* p = PixbufOf(picture)) {
                gtk_status_icon_set_from_pixbuf(icon->status, p);
                g_object_unref(p);
            }
            g_signal_connect(icon->status, "button-press-event", G_CALLBACK(OnStatusButton), icon);
            g_signal_connect(icon->status, "button-release-event", G_CALLBACK(OnStatusButton),
                             icon);
            Show(icon);
            gtk_status_icon_set_visible(icon->status, TRUE);
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
        return true;
    }

    bool Modify(const TrayIconView& view) override {
        Picture picture = PictureOf(view.icon);
        RunOnGtk([this, view, picture] {
            auto it = icons_.find(Key{view.window, view.id});
            if (it == icons_.end()) return;
            Icon* icon = it->second.get();
            const bool newPicture = view.icon != icon->view.icon;
            icon->view = view;
            if (icon->indicator) {
                if (newPicture) SetIndicatorPicture(icon, picture);
                Show(icon);
                return;
            }
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            if (newPicture) {
                if (GdkPixbuf* p = PixbufOf(picture)) {
                    gtk_status_icon_set_from_pixbuf(icon->status, p);
                    g_object_unref(p);
                }
            }
            Show(icon);
            G_GNUC_END_IGNORE_DEPRECATIONS
        });
        return true;
    }

    void Remove(WindowHandle window, uint32_t id) override {
        RunOnGtk([this, window, id] {
            auto it = icons_.find(Key{window, id});
            if (it == icons_.end()) return;
            Drop(it->second.get());
            icons_.erase(it);
        });
    }

    // GTK thread.
    bool FillMenu(WindowHandle owner, const std::vector<MenuItemView>& items) {
        auto it = filling_.find(owner);
        if (it == filling_.end()) return false;
        auto icon = icons_.find(it->second);
        filling_.erase(it);
        if (icon == icons_.end() || !icon->second->indicator) return false;
        // The menu the indicator has, emptied and filled again: its host
        // follows the change.
        GtkMenu* menu = app_indicator_get_menu(icon->second->indicator);
        GList* old = gtk_container_get_children(GTK_CONTAINER(menu));
        for (GList* c = old; c; c = c->next) gtk_widget_destroy(GTK_WIDGET(c->data));
        g_list_free(old);
        const Key key = icon->first;
        desktop::FillMenu(GTK_MENU_SHELL(menu), items, [this, key](uint32_t command) {
            Chosen(key, command);
        });
        return true;
    }

    // GTK thread.
    bool Area(WindowHandle window, uint32_t id, Rect* area) {
        auto it = icons_.find(Key{window, id});
        if (it == icons_.end() || !it->second->status) return false;
        GdkRectangle r;
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        if (!gtk_status_icon_is_embedded(it->second->status) ||
            !gtk_status_icon_get_geometry(it->second->status, nullptr, &r, nullptr)) {
            return false;
        }
        G_GNUC_END_IGNORE_DEPRECATIONS
        *area = Rect{r.x, r.y, r.x + r.width, r.y + r.height};
        return r.width > 0 && r.height > 0;
    }

private:
    void AddIndicator(Icon* icon, const Picture& picture) {
        icon->picturePath = WritePicture(picture);
        MakeIndicator(icon);
    }

    // The icon's indicator, with the picture it has.
    void MakeIndicator(Icon* icon) {
        static std::atomic<unsigned> serial{0};
        icon->indicatorId = "pellamor_" + std::to_string(getpid()) + "_" + std::to_string(++serial);
        icon->indicator = app_indicator_new(
            icon->indicatorId.c_str(),
            icon->picturePath.empty() ? "image-missing" : icon->picturePath.c_str(),
            APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
        icon->made++;
        // The host asks for the menu before it shows anything: an empty one
        // until the owner has filled it.
        app_indicator_set_menu(icon->indicator, GTK_MENU(gtk_menu_new()));
        const Key key{icon->view.window, icon->view.id};
        using Asker = std::pair<DesktopTray*, Key>;
        auto* data = new Asker(this, key);
        g_signal_connect_data(
            icon->indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED,
            G_CALLBACK(+[](AppIndicator*, gboolean connected, gpointer d) {
                auto* k = static_cast<Asker*>(d);
                k->first->Connected(k->second, connected);
            }),
            data, +[](gpointer d, GClosure*) { delete static_cast<Asker*>(d); },
            GConnectFlags{});
        Show(icon);
        app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_ACTIVE);
        if (icon->made < kMostIndicatorsMade) {
            icon->registerWait = g_timeout_add_seconds_full(
                G_PRIORITY_DEFAULT, kRegisterWaitSeconds,
                +[](gpointer d) -> gboolean {
                    auto* k = static_cast<Asker*>(d);
                    k->first->RegisterWaitOver(k->second);
                    return G_SOURCE_REMOVE;
                },
                new Asker(this, key), +[](gpointer d) { delete static_cast<Asker*>(d); });
        }
    }

    void RegisterWaitOver(const Key& key) {
        auto it = icons_.find(key);
        if (it == icons_.end()) return;
        Icon* icon = it->second.get();
        icon->registerWait = 0;
        if (!icon->indicator || icon->connected || !WatcherOnBus()) return;
        if (WatcherLists(icon->indicatorId)) {
            // Registered: the library's word of it is late (a busy bus or
            // session), or will not come.
            Connected(key, true);
            return;
        }
        DropIndicator(icon);
        MakeIndicator(icon);
    }

    // The indicator goes; its picture file stays with the icon.
    void DropIndicator(Icon* icon) {
        if (icon->registerWait) g_source_remove(icon->registerWait);
        icon->registerWait = 0;
        app_indicator_set_status(icon->indicator, APP_INDICATOR_STATUS_PASSIVE);
        g_object_unref(icon->indicator);
        icon->indicator = nullptr;
    }

    void SetIndicatorPicture(Icon* icon, const Picture& picture) {
        const std::string old = icon->picturePath;
        icon->picturePath = WritePicture(picture);
        app_indicator_set_icon_full(
            icon->indicator,
            icon->picturePath.empty() ? "image-missing" : icon->picturePath.c_str(),
            SjisToUtf8(icon->view.tip).c_str());
        if (!old.empty()) g_unlink(old.c_str());
    }

    // Registered with the watcher (again, after it had gone), or not.
    void Connected(const Key& key, bool connected) {
        auto it = icons_.find(key);
        if (it == icons_.end() || it->second->connected == connected) return;
        it->second->connected = connected;
        if (connected) AskForMenu(key);
    }

    // The owner is sent the right button; its TrackPopupMenu meanwhile
    // fills the indicator's menu.
    void AskForMenu(const Key& key) {
        auto it = icons_.find(key);
        if (it == icons_.end()) return;
        filling_[key.first] = key;
        DeliverTrayEvent(key.first, key.second, kWmRButtonDown);
        DeliverTrayEvent(key.first, key.second, kWmRButtonUp);
    }

    void Chosen(const Key& key, uint32_t command) {
        if (icons_.find(key) == icons_.end()) return;
        if (command) PostMessage(key.first, kWmCommand, command, 0);
        AskForMenu(key);  // the menu as the choice left it
    }

    void Drop(Icon* icon) {
        const Key key{icon->view.window, icon->view.id};
        for (auto it = filling_.begin(); it != filling_.end();) {
            it = it->second == key ? filling_.erase(it) : std::next(it);
        }
        if (icon->indicator) {
            DropIndicator(icon);
            ForgetPicture(icon);
            bool more = false;
            for (auto& [k, other] : icons_) more |= other.get() != icon && other->indicator;
            if (!more && !g_pictureFolder.empty()) {
                g_rmdir(g_pictureFolder.c_str());
                g_pictureFolder.clear();
            }
        }
        if (icon->status) {
            G_GNUC_BEGIN_IGNORE_DEPRECATIONS
            gtk_status_icon_set_visible(icon->status, FALSE);
            G_GNUC_END_IGNORE_DEPRECATIONS
            g_object_unref(icon->status);
            icon->status = nullptr;
        }
    }

    std::map<Key, std::unique_ptr<Icon>> icons_;  // GTK thread
    std::map<WindowHandle, Key> filling_;          // owners asked for an indicator's menu
};

DesktopTray& TheTray() {
    static DesktopTray* tray = new DesktopTray;
    return *tray;
}

}  // namespace

void InstallDesktopTray() {
    SetTrayService(&TheTray());
}

GdkPixbuf* IconPixbuf(IconHandle icon) {
    return PixbufOf(PictureOf(icon));
}

bool FillIndicatorMenu(WindowHandle owner, const std::vector<MenuItemView>& items) {
    return TheTray().FillMenu(owner, items);
}

bool TrayIconArea(WindowHandle window, uint32_t id, Rect* area) {
    return CallOnGtk([&] { return TheTray().Area(window, id, area); });
}

}  // namespace plat::desktop
