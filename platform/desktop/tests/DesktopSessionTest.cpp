// The desktop session service against a stand-in login manager on a
// private message bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "platform/Session.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/testing/PrivateBus.h"

namespace plat::desktop {
namespace {

using testing::PrivateBus;

// GDBus checks incoming calls against this description, so a Reboot call reaches OnCall only with
// exactly one boolean, which the "(b)" unpacking there relies on. No out argument is declared,
// hence the reply without a value.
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
        // GDBus delivers calls on a registered object in the context that was thread-default at
        // registration. With context_ pushed here, OnCall runs on thread_, so the manager can
        // answer while the test thread is blocked in its own request.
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
            // Registered before the name is requested, so whoever finds the name also finds the
            // object behind it. The registration holds its own reference to the interface
            // description, which lets info be released right after.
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
                // Only a reply of 1 counts as owning the name. Any other code, or a failed call
                // that leaves owned null, keeps Ready() false.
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
        // The loop is stopped and the thread joined first, so OnCall cannot run while the
        // registration and the members go away. Closing the connection makes the bus drop the
        // name, which the failing request in the test depends on.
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
    // -1 until a call comes, then 0 or 1. Atomic, like calls, because thread_ writes it and the
    // test thread reads it.
    std::atomic<int> interactive{-1};

private:
    static void OnCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                       GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self) {
        auto* fake = static_cast<FakeLoginManager*>(self);
        if (g_strcmp0(method, "Reboot") == 0) {
            gboolean flag = FALSE;
            g_variant_get(parameters, "(b)", &flag);
            // Recorded before the reply is sent, so a caller that has its answer finds both values
            // up to date.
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
    std::string error;
    ASSERT_TRUE(bus.Start(&error)) << error;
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
    // Discards whatever was counted before, so the 1 expected below can only come from the request
    // in between.
    TakeRebootRequests();
    EXPECT_TRUE(RequestReboot());
    EXPECT_EQ(TakeRebootRequests(), 1);
}

}  // namespace
}  // namespace plat::desktop
