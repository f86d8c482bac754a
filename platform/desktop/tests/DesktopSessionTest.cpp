// The desktop session service against a stand-in login manager on a
// private message bus.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Session.h"
#include "platform/desktop/DesktopServices.h"

extern char** environ;

namespace plat::desktop {
namespace {

// A private bus: a message bus daemon of its own, ended with the test.
class PrivateBus {
public:
    PrivateBus() {
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>("--session"),
                        const_cast<char*>("--nofork"), const_cast<char*>("--print-address=1"), nullptr};
        const int e = posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        if (e != 0) {
            pid_ = -1;
            close(out[0]);
            return;
        }
        char c;
        while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
        close(out[0]);
    }
    ~PrivateBus() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    const std::string& Address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

const char kIntrospection[] =
    "<node><interface name='org.freedesktop.login1.Manager'>"
    "<method name='Reboot'><arg type='b' name='interactive' direction='in'/></method>"
    "</interface></node>";

// Answers Reboot on the bus under the login manager's name and records the
// argument it was given.
class FakeLoginManager {
public:
    explicit FakeLoginManager(const std::string& address) {
        context_ = g_main_context_new();
        loop_ = g_main_loop_new(context_, FALSE);
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        bus_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus_) {
            GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable = {&FakeLoginManager::OnCall, nullptr, nullptr, {}};
            registration_ = g_dbus_connection_register_object(bus_, "/org/freedesktop/login1", info->interfaces[0],
                                                              &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(info);
            GVariant* owned = g_dbus_connection_call_sync(
                bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.login1", 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1,
                nullptr, nullptr);
            if (owned) {
                guint32 code = 0;
                g_variant_get(owned, "(u)", &code);
                named_ = code == 1;
                g_variant_unref(owned);
            }
        } else if (error) {
            g_error_free(error);
        }
        g_main_context_pop_thread_default(context_);
        thread_ = std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
            g_main_context_pop_thread_default(context_);
        });
    }
    ~FakeLoginManager() {
        g_main_loop_quit(loop_);
        thread_.join();
        if (bus_) {
            if (registration_) g_dbus_connection_unregister_object(bus_, registration_);
            g_dbus_connection_close_sync(bus_, nullptr, nullptr);
            g_object_unref(bus_);
        }
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
    }
    bool Ready() const { return bus_ && registration_ && named_; }

    std::atomic<int> calls{0};
    std::atomic<int> interactive{-1};

private:
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* fake = static_cast<FakeLoginManager*>(self);
        if (g_strcmp0(method, "Reboot") == 0) {
            gboolean flag = FALSE;
            g_variant_get(parameters, "(b)", &flag);
            fake->interactive = flag ? 1 : 0;
            fake->calls++;
        }
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GDBusConnection* bus_ = nullptr;
    guint registration_ = 0;
    bool named_ = false;
    std::thread thread_;
};

TEST(DesktopSessionTest, RestartAsksTheLoginManagerInteractively) {
    PrivateBus bus;
    ASSERT_FALSE(bus.Address().empty());
    {
        FakeLoginManager manager(bus.Address());
        ASSERT_TRUE(manager.Ready());
        InstallDesktopSession(bus.Address().c_str());
        EXPECT_TRUE(RequestReboot());
        EXPECT_EQ(manager.calls.load(), 1);
        EXPECT_EQ(manager.interactive.load(), 1);
    }
    // Nobody answers under the name now: the request fails.
    EXPECT_FALSE(RequestReboot());
    SetSessionService(nullptr);
    TakeRebootRequests();
    EXPECT_TRUE(RequestReboot());
    EXPECT_EQ(TakeRebootRequests(), 1);
}

}  // namespace
}  // namespace plat::desktop
