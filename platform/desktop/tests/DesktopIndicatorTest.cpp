#include <gtest/gtest.h>
#include <gio/gio.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Input.h"
#include "platform/Menu.h"
#include "platform/Message.h"
#include "platform/Tray.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/PrivateBus.h"
#include "platform/desktop/testing/XServer.h"

namespace plat::desktop {
namespace {

using testing::PumpUntil;

using testing::PrivateBus;

const char kWatcherXml[] =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// The least a StatusNotifierWatcher is: it owns the name, takes the items'
// registrations, lists them and says a host is there. Its calls are served
// on a thread of its own, as by a watcher in another process (the tray asks
// it from the GTK thread and waits); the test reads what it heard.
class FakeWatcher {
public:
    bool Start(const std::string& address, std::string* error) {
        GError* e = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &e);
        if (!bus_) return Fail(e, error);
        info_ = g_dbus_node_info_new_for_xml(kWatcherXml, &e);
        if (!info_) return Fail(e, error);
        // The object's calls go to the main context that is the thread's
        // default when it is registered: the watcher's own.
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        static const GDBusInterfaceVTable vtable = {
            &FakeWatcher::OnCall, &FakeWatcher::OnGet, nullptr, {}};
        object_ = g_dbus_connection_register_object(
            bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vtable, this, nullptr, nullptr);
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
        if (object_ == 0) {
            *error = "watcher object not registered";
            return false;
        }
        GVariant* r = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, &e);
        if (!r) return Fail(e, error);
        guint32 reply = 0;
        g_variant_get(r, "(u)", &reply);
        g_variant_unref(r);
        if (reply != 1) {
            *error = "watcher name not owned";
            return false;
        }
        return true;
    }

    // The first item's registration is heard but never answered, as from a
    // watcher that hangs.
    void HoldFirstRegistration() { hold_ = true; }

    // The first item is registered and listed, but its registration's answer
    // is held, as from a watcher whose answer is lost or very late.
    void ListFirstRegistrationUnanswered() {
        hold_ = true;
        listHeld_ = true;
    }

    size_t Registrations() {
        std::lock_guard<std::mutex> lock(mutex_);
        return items_.size();
    }

    ~FakeWatcher() {
        if (thread_.joinable()) {
            // Quit from within the loop: a quit before it runs is lost.
            g_main_context_invoke(
                context_,
                [](gpointer loop) {
                    g_main_loop_quit(static_cast<GMainLoop*>(loop));
                    return G_SOURCE_REMOVE;
                },
                loop_);
            thread_.join();
        }
        if (held_) g_dbus_method_invocation_return_value(held_, nullptr);
        if (object_) g_dbus_connection_unregister_object(bus_, object_);
        if (bus_) {
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        if (loop_) g_main_loop_unref(loop_);
        if (context_) g_main_context_unref(context_);
        if (info_) g_dbus_node_info_unref(info_);
    }

    // The bus name and object path of the last item that registered.
    bool Item(std::string* name, std::string* path) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.empty()) return false;
        const auto& [sender, service] = items_.back();
        if (!service.empty() && service[0] == '/') {
            *name = sender;
            *path = service;
        } else {
            *name = service;
            *path = "/StatusNotifierItem";
        }
        return true;
    }

    GDBusConnection* Bus() const { return bus_; }

private:
    static bool Fail(GError* e, std::string* error) {
        *error = e ? e->message : "failed";
        if (e) g_error_free(e);
        return false;
    }

    static void OnCall(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters, GDBusMethodInvocation* call,
                       gpointer data) {
        auto* self = static_cast<FakeWatcher*>(data);
        if (g_strcmp0(method, "RegisterStatusNotifierItem") == 0) {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            std::lock_guard<std::mutex> lock(self->mutex_);
            self->items_.emplace_back(sender, service);
            const bool hold = self->hold_ && self->items_.size() == 1;
            if (!hold || self->listHeld_) self->listed_.push_back(ListedName(sender, service));
            if (hold) {
                self->held_ = call;
                return;
            }
        }
        g_dbus_method_invocation_return_value(call, nullptr);
    }

    // An item as watchers list it: its bus name and object path, or the
    // name it gave.
    static std::string ListedName(const std::string& sender, const std::string& service) {
        return !service.empty() && service[0] == '/' ? sender + service : service;
    }

    static GVariant* OnGet(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                           const gchar* property, GError**, gpointer data) {
        if (g_strcmp0(property, "IsStatusNotifierHostRegistered") == 0) {
            return g_variant_new_boolean(TRUE);
        }
        if (g_strcmp0(property, "ProtocolVersion") == 0) return g_variant_new_int32(0);
        auto* self = static_cast<FakeWatcher*>(data);
        std::lock_guard<std::mutex> lock(self->mutex_);
        std::vector<const gchar*> names;
        for (const std::string& n : self->listed_) names.push_back(n.c_str());
        return g_variant_new_strv(names.data(), static_cast<gssize>(names.size()));
    }

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* info_ = nullptr;
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;  // runs loop_
    guint object_ = 0;
    bool hold_ = false;
    bool listHeld_ = false;
    GDBusMethodInvocation* held_ = nullptr;  // answered when the watcher goes
    std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> items_;  // sender, what it named
    std::vector<std::string> listed_;                         // RegisteredStatusNotifierItems
};

// A string property of the item.
std::string ItemText(GDBusConnection* bus, const std::string& name, const std::string& path,
                     const char* property) {
    GVariant* r = g_dbus_connection_call_sync(
        bus, name.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", property), G_VARIANT_TYPE("(v)"),
        G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    if (!r) return "";
    GVariant* v = nullptr;
    g_variant_get(r, "(v)", &v);
    std::string text = g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
                               g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)
                           ? g_variant_get_string(v, nullptr)
                           : "";
    g_variant_unref(v);
    g_variant_unref(r);
    return text;
}

// A menu entry as the item exports it.
struct Entry {
    int32_t id;
    std::string shown;  // "-" for a separator; the label, then " grey", " checked"
};

// The host's reading of an item's menu: its top level, through the
// menu's own interface.
std::vector<Entry> ReadMenu(GDBusConnection* bus, const std::string& name,
                            const std::string& path) {
    std::vector<Entry> out;
    const std::string menuPath = ItemText(bus, name, path, "Menu");
    if (menuPath.empty()) return out;
    const gchar* none[] = {nullptr};
    GVariant* r = g_dbus_connection_call_sync(bus, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                    "GetLayout", g_variant_new("(ii^as)", 0, -1, none),
                                    G_VARIANT_TYPE("(u(ia{sv}av))"), G_DBUS_CALL_FLAGS_NONE, 30000,
                                    nullptr, nullptr);
    if (!r) return out;
    GVariant* root = g_variant_get_child_value(r, 1);
    GVariant* children = g_variant_get_child_value(root, 2);
    for (gsize i = 0; i < g_variant_n_children(children); i++) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* child = g_variant_get_variant(boxed);
        Entry e{};
        GVariant* props = nullptr;
        g_variant_get(child, "(i@a{sv}@av)", &e.id, &props, nullptr);
        GVariantDict d;
        g_variant_dict_init(&d, props);
        gboolean visible = TRUE, enabled = TRUE;
        const gchar* type = nullptr;
        const gchar* label = nullptr;
        const gchar* toggle = nullptr;
        gint32 state = 0;
        g_variant_dict_lookup(&d, "visible", "b", &visible);
        g_variant_dict_lookup(&d, "enabled", "b", &enabled);
        g_variant_dict_lookup(&d, "type", "&s", &type);
        g_variant_dict_lookup(&d, "label", "&s", &label);
        g_variant_dict_lookup(&d, "toggle-type", "&s", &toggle);
        g_variant_dict_lookup(&d, "toggle-state", "i", &state);
        if (g_strcmp0(type, "separator") == 0) {
            e.shown = "-";
        } else {
            e.shown = label ? label : "";
            if (!enabled) e.shown += " grey";
            if (g_strcmp0(toggle, "checkmark") == 0 && state == 1) e.shown += " checked";
        }
        if (visible) out.push_back(e);
        g_variant_dict_clear(&d);
        g_variant_unref(props);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(children);
    g_variant_unref(root);
    g_variant_unref(r);
    return out;
}

// The host's click on an entry.
void Click(GDBusConnection* bus, const std::string& name, const std::string& path, int32_t id) {
    const std::string menuPath = ItemText(bus, name, path, "Menu");
    ASSERT_FALSE(menuPath.empty());
    GVariant* r = g_dbus_connection_call_sync(bus, name.c_str(), menuPath.c_str(), "com.canonical.dbusmenu",
                                    "Event",
                                    g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u),
                                    nullptr, G_DBUS_CALL_FLAGS_NONE, 30000, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
}

constexpr uint32_t kCallback = kWmUser + 5;
constexpr uint32_t kShow = 40, kGrey = 41, kQuit = 42;

std::vector<LParam> g_calls;      // the callback's mouse messages
std::vector<uint32_t> g_tracked;  // what TrackPopupMenu answered
std::vector<uint32_t> g_commands;
bool g_shown = true;  // the state the owner keeps for its check item

LResult OwnerProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    if (message == kCallback && wParam == 9) {
        g_calls.push_back(lParam);
        if (lParam == static_cast<LParam>(kWmRButtonUp)) {
            MenuHandle menu = CreatePopupMenu();
            AppendMenu(menu, kMfString | (g_shown ? kMfChecked : 0), kShow, "Show");
            AppendMenu(menu, kMfSeparator, 0, nullptr);
            AppendMenu(menu, kMfString | kMfGrayed, kGrey, "Grey");
            AppendMenu(menu, kMfString, kQuit, "Quit");
            g_tracked.push_back(TrackPopupMenu(menu, kTpmRightButton, 0, 0, 0, w, nullptr));
            DestroyMenu(menu);
        }
        return 0;
    }
    if (message == kWmCommand) {
        g_commands.push_back(static_cast<uint32_t>(wParam & 0xFFFF));
        if ((wParam & 0xFFFF) == kShow) g_shown = !g_shown;
        return 0;
    }
    return DefWindowProc(w, message, wParam, lParam);
}

std::string Shown(const std::vector<Entry>& entries) {
    std::string s;
    for (const Entry& e : entries) s += (s.empty() ? "" : " | ") + e.shown;
    return s;
}

// The menu as the host reads it once it shows `expected` (at most 10 s):
// the indicator is handed the owner's filling at once, but sends the layout
// to the bus from idle work of its own on the GTK thread, which a host's
// read may come before.
std::vector<Entry> MenuOnceShown(GDBusConnection* bus, const std::string& name,
                                 const std::string& path, const std::string& expected) {
    std::vector<Entry> menu;
    PumpUntil(
        [&] {
            menu = ReadMenu(bus, name, path);
            return Shown(menu) == expected;
        },
        10000);
    return menu;
}

int32_t IdOf(const std::vector<Entry>& entries, const std::string& shown) {
    for (const Entry& e : entries) {
        if (e.shown == shown) return e.id;
    }
    return -1;
}

// One bus for the process: the tray holds its session bus connection for
// the life of the process, so the bus must outlive every test.
PrivateBus* TheBus(std::string* error) {
    static PrivateBus* bus = nullptr;
    if (!bus) {
        bus = new PrivateBus;
        if (!bus->Start(error)) {
            delete bus;
            bus = nullptr;
        }
    }
    return bus;
}

// Each test has the bus, the desktop and an owner that has heard nothing.
class DesktopIndicatorTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        bus_ = TheBus(&error);
        ASSERT_NE(bus_, nullptr) << error;
        ASSERT_NE(testing::UseDesktop(&error), nullptr) << error;
        g_calls.clear();
        g_tracked.clear();
        g_commands.clear();
        g_shown = true;
    }

    // An owner window of the class named, with the white icon added under
    // `tip`.
    void AddIcon(const char* windowClass, const char* tip) {
        owner_ = testing::MakeWindow(windowClass, OwnerProc, kWsOverlappedWindow,
                                     Rect{0, 0, 100, 100});
        ASSERT_NE(owner_, nullptr);
        icon_ = testing::WhiteTrayIcon(owner_, 9, kCallback, tip);
        ASSERT_TRUE(ShellNotifyIcon(kNimAdd, &icon_));
    }

    // The icon removed, its removal done on the GTK thread, then its owner.
    void RemoveIcon() {
        ASSERT_TRUE(ShellNotifyIcon(kNimDelete, &icon_));
        CallOnGtk([] { return 0; });
        DestroyWindow(owner_);
        DestroyIcon(icon_.icon);
    }

    PrivateBus* bus_ = nullptr;
    WindowHandle owner_ = nullptr;
    NotifyIconData icon_{};
};

TEST_F(DesktopIndicatorTest, AnIndicatorRegistersAndTheOwnerFillsItsMenu) {
    std::string error;
    FakeWatcher watcher;
    ASSERT_TRUE(watcher.Start(bus_->Address(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(AddIcon("PelIndicatorOwner", "a tip"));

    // Registered, then the owner is sent the right button and fills the
    // menu; its TrackPopupMenu answers at once, with nothing chosen.
    std::string name, path;
    ASSERT_TRUE(PumpUntil([&] { return watcher.Item(&name, &path) && !g_tracked.empty(); }));
    EXPECT_EQ(g_calls, (std::vector<LParam>{kWmRButtonDown, kWmRButtonUp}));
    EXPECT_EQ(g_tracked, (std::vector<uint32_t>{0}));
    std::vector<Entry> menu =
        MenuOnceShown(watcher.Bus(), name, path, "Show checked | - | Grey grey | Quit");
    EXPECT_EQ(Shown(menu), "Show checked | - | Grey grey | Quit");
    // The picture is a file the host reads; the tip is the title.
    const std::string picturePath = ItemText(watcher.Bus(), name, path, "IconName");
    EXPECT_TRUE(g_file_test(picturePath.c_str(), G_FILE_TEST_IS_REGULAR)) << picturePath;
    EXPECT_EQ(ItemText(watcher.Bus(), name, path, "Title"), "a tip");

    // A grey entry cannot be chosen; a choice reaches the owner as the
    // menu's command, and the menu is filled again as it left it.
    const int32_t grey = IdOf(menu, "Grey grey");
    const int32_t show = IdOf(menu, "Show checked");
    ASSERT_GE(grey, 0);
    ASSERT_GE(show, 0);
    Click(watcher.Bus(), name, path, grey);
    Click(watcher.Bus(), name, path, show);
    ASSERT_TRUE(PumpUntil([] { return g_tracked.size() == 2; }));
    EXPECT_EQ(g_commands, (std::vector<uint32_t>{kShow}));
    EXPECT_EQ(g_calls, (std::vector<LParam>{kWmRButtonDown, kWmRButtonUp, kWmRButtonDown,
                                            kWmRButtonUp}));
    menu = MenuOnceShown(watcher.Bus(), name, path, "Show | - | Grey grey | Quit");
    EXPECT_EQ(Shown(menu), "Show | - | Grey grey | Quit");

    ASSERT_NO_FATAL_FAILURE(RemoveIcon());
    EXPECT_FALSE(g_file_test(picturePath.c_str(), G_FILE_TEST_EXISTS));
}

// An indicator whose registration goes unanswered is made again, and the
// new one registers and is filled as the first would have been.
TEST_F(DesktopIndicatorTest, AnIndicatorLeftUnregisteredIsMadeAgain) {
    std::string error;
    FakeWatcher watcher;
    watcher.HoldFirstRegistration();
    ASSERT_TRUE(watcher.Start(bus_->Address(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(AddIcon("PelIndicatorAgain", "again"));

    ASSERT_TRUE(PumpUntil([&] { return watcher.Registrations() == 2 && !g_tracked.empty(); }));
    std::string name, path;
    ASSERT_TRUE(watcher.Item(&name, &path));
    EXPECT_EQ(ItemText(watcher.Bus(), name, path, "Title"), "again");
    const std::string picturePath = ItemText(watcher.Bus(), name, path, "IconName");
    EXPECT_TRUE(g_file_test(picturePath.c_str(), G_FILE_TEST_IS_REGULAR)) << picturePath;
    EXPECT_EQ(Shown(MenuOnceShown(watcher.Bus(), name, path, "Show checked | - | Grey grey | Quit")),
              "Show checked | - | Grey grey | Quit");
    EXPECT_EQ(watcher.Registrations(), 2u);

    ASSERT_NO_FATAL_FAILURE(RemoveIcon());
    EXPECT_FALSE(g_file_test(picturePath.c_str(), G_FILE_TEST_EXISTS));
}

// An indicator the watcher lists is registered, though the answer to its
// registration never came: it is not made again, and the owner fills its
// menu once the wait is over.
TEST_F(DesktopIndicatorTest, AnIndicatorTheWatcherListsIsNotMadeAgain) {
    std::string error;
    FakeWatcher watcher;
    watcher.ListFirstRegistrationUnanswered();
    ASSERT_TRUE(watcher.Start(bus_->Address(), &error)) << error;
    ASSERT_NO_FATAL_FAILURE(AddIcon("PelIndicatorListed", "listed"));

    // The menu is asked for where the indicator would otherwise be made
    // again, so no later registration can come.
    ASSERT_TRUE(PumpUntil([] { return !g_tracked.empty(); }));
    EXPECT_EQ(watcher.Registrations(), 1u);
    std::string name, path;
    ASSERT_TRUE(watcher.Item(&name, &path));
    EXPECT_EQ(
        Shown(MenuOnceShown(watcher.Bus(), name, path, "Show checked | - | Grey grey | Quit")),
        "Show checked | - | Grey grey | Quit");

    ASSERT_NO_FATAL_FAILURE(RemoveIcon());
}

}  // namespace
}  // namespace plat::desktop
