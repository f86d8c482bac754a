// Restarting the session through the login manager's D-Bus interface: the
// call may ask the user for authorisation (interactive), with the user's own
// rights; nothing runs as another user and no command is started.
#include <gio/gio.h>

#include <mutex>
#include <string>

#include "platform/Debug.h"
#include "platform/Session.h"
#include "platform/desktop/DesktopServices.h"

namespace plat::desktop {
namespace {

// Long enough for a user to answer an authorisation prompt.
constexpr int kRebootCallTimeoutMs = 120000;

class LoginManagerSession : public SessionService {
public:
    explicit LoginManagerSession(std::string address) : address_(std::move(address)) {}

    bool RequestReboot() override {
        GError* error = nullptr;
        GDBusConnection* bus = nullptr;
        if (address_.empty()) {
            bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        } else {
            bus = g_dbus_connection_new_for_address_sync(
                address_.c_str(),
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
        }
        if (!bus) return Failed(error);
        GVariant* reply = g_dbus_connection_call_sync(
            bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
            "Reboot", g_variant_new("(b)", TRUE), nullptr, G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION,
            kRebootCallTimeoutMs, nullptr, &error);
        g_object_unref(bus);
        if (!reply) return Failed(error);
        g_variant_unref(reply);
        return true;
    }

private:
    static bool Failed(GError* error) {
        std::string text = "session restart refused";
        if (error) {
            text += std::string(": ") + error->message;
            g_error_free(error);
        }
        OutputDebugText((text + "\n").c_str());
        return false;
    }

    std::string address_;
};

}  // namespace

void InstallDesktopSession(const char* busAddress) {
    static std::mutex mutex;
    static LoginManagerSession* session = nullptr;
    std::lock_guard<std::mutex> lock(mutex);
    LoginManagerSession* previous = session;
    session = new LoginManagerSession(busAddress ? busAddress : "");
    SetSessionService(session);
    delete previous;
}

}  // namespace plat::desktop
