/*
 * Plays a desktop's notification area against the tray icon code and clicks the icon as a user
 * would. TrayHost, a separate X client, claims the tray selection, announces itself and embeds the
 * window that asks to dock. The test adds an icon, waits until the host and the reported icon area
 * agree, then sends pointer and button events through XTest. These come back as messages to
 * OwnerProc, which records them in g_calls for Has() to search. The host must exist before the
 * icon is added, and the test ends by checking that deleting the icon takes its window out of the
 * host.
 */
#include <gtest/gtest.h>
// After the test framework, whose names the X macros would take.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/Tray.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/DesktopServices.h"
#include "platform/desktop/testing/XServer.h"

namespace plat::desktop {
namespace {

using testing::PumpUntil;
using testing::WaitForX;

// The notification area of an XEmbed desktop: owns the tray selection and
// embeds the icons that ask to dock in its own window.
class TrayHost : public testing::OtherClient {
public:
    TrayHost() {
        ::Window root = DefaultRootWindow(dpy_);
        host_ = XCreateSimpleWindow(dpy_, root, kX, kY, 32, 32, 0, 0, 0);
        XMapWindow(dpy_, host_);
        Atom selection = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_S0", False);
        opcode_ = XInternAtom(dpy_, "_NET_SYSTEM_TRAY_OPCODE", False);
        xembed_ = XInternAtom(dpy_, "_XEMBED", False);
        // Ownership is taken before the MANAGER message goes out, because clients that hear it
        // look up the selection's owner to find the tray.
        XSetSelectionOwner(dpy_, selection, host_, CurrentTime);
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.window = root;
        m.message_type = XInternAtom(dpy_, "MANAGER", False);
        m.format = 32;
        m.data.l[0] = CurrentTime;
        m.data.l[1] = static_cast<long>(selection);
        m.data.l[2] = static_cast<long>(host_);
        // Sent to the root window with StructureNotifyMask, so it reaches the clients that listen
        // for structure events there.
        XSendEvent(dpy_, root, False, StructureNotifyMask, reinterpret_cast<XEvent*>(&m));
        XSync(dpy_, False);
        // Last, since Handle and Dock use host_, opcode_ and xembed_, which must all be set before
        // events are handled.
        Start();
    }
    ~TrayHost() override {
        Stop();
        XDestroyWindow(dpy_, host_);
    }
    ::Window Docked() const { return docked_; }
    // Whether the window is still embedded here, asked without the error a
    // window that is gone would bring.
    bool Holds(Display* dpy, ::Window w) const {
        ::Window root, parent, *children = nullptr;
        unsigned n = 0;
        bool found = false;
        // Lists the children of host_, which lives as long as this object, and looks for w among
        // them. The caller passes its own connection, leaving dpy_ to the host's event handling.
        if (XQueryTree(dpy, host_, &root, &parent, &children, &n)) {
            for (unsigned i = 0; i < n; i++) found = found || children[i] == w;
            if (children) XFree(children);
        }
        return found;
    }
    static constexpr int kX = 600, kY = 500;

private:
    void Handle(const XEvent& e) override {
        // Opcode 0 is the request to dock, with the icon's window in the third value. Other
        // opcodes are ignored.
        if (e.type == ClientMessage && e.xclient.message_type == opcode_ && e.xclient.data.l[1] == 0) {
            Dock(static_cast<::Window>(e.xclient.data.l[2]));
        }
    }
    void Dock(::Window icon) {
        XReparentWindow(dpy_, icon, host_, 0, 0);
        XResizeWindow(dpy_, icon, 32, 32);
        XMapWindow(dpy_, icon);
        XClientMessageEvent m{};
        m.type = ClientMessage;
        m.window = icon;
        m.message_type = xembed_;
        m.format = 32;
        m.data.l[0] = CurrentTime;
        m.data.l[1] = 0;  // embedded
        m.data.l[3] = static_cast<long>(host_);
        XSendEvent(dpy_, icon, False, NoEventMask, reinterpret_cast<XEvent*>(&m));
        XSync(dpy_, False);
        // Published only after XSync, so whoever sees a window here knows that the server has
        // already processed the reparenting, resizing and mapping.
        docked_ = icon;
    }

    ::Window host_;
    Atom opcode_, xembed_;
    std::atomic<::Window> docked_{0};
};

constexpr uint32_t kCallback = kWmUser + 5;
std::vector<std::pair<WParam, LParam>> g_calls;

LResult OwnerProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    // wParam is the icon's identifier and lParam the mouse message, the pair that Has() compares.
    if (message == kCallback) g_calls.emplace_back(wParam, lParam);
    return DefWindowProc(w, message, wParam, lParam);
}

bool Has(uint32_t id, uint32_t mouseMessage) {
    for (auto& c : g_calls) {
        if (c.first == id && c.second == static_cast<LParam>(mouseMessage)) return true;
    }
    return false;
}

TEST(DesktopTrayTest, AStatusIconInAnXEmbedTrayBringsClicksToTheCallback) {
    std::string error;
    Display* dpy = testing::UseDesktop(&error);
    ASSERT_NE(dpy, nullptr) << error;
    TrayHost host;
    WindowHandle owner = testing::MakeWindow("PelTrayOwner", OwnerProc, kWsOverlappedWindow,
                                     Rect{0, 0, 100, 100});
    ASSERT_NE(owner, nullptr);
    NotifyIconData data = testing::WhiteTrayIcon(owner, 9, kCallback, "a tip");
    ASSERT_TRUE(ShellNotifyIcon(kNimAdd, &data));
    // Clicked where the icon shows once the tray has embedded it and the
    // server has it at that size.
    Rect area{};
    // Docked() is tested first, so the server is not asked about window 0 before the icon has
    // docked. Comparing the sizes rules out an area that dates from before the host's resize.
    ASSERT_TRUE(WaitForX(dpy, [&] {
        XWindowAttributes a;
        return host.Docked() && XGetWindowAttributes(dpy, host.Docked(), &a) &&
               a.map_state == IsViewable && TrayIconArea(owner, 9, &area) &&
               area.Width() == a.width && area.Height() == a.height;
    }));
    // Aims at the middle of the icon: an area of 32 by 32 at 600, 500 gives 616, 516.
    XTestFakeMotionEvent(dpy, DefaultScreen(dpy), area.left + area.Width() / 2,
                         area.top + area.Height() / 2, 0);
    // Right button first, left button last. The release of the left button is thus the final
    // event, and waiting for it alone is enough before checking the other three.
    for (unsigned button : {3u, 1u}) {
        XTestFakeButtonEvent(dpy, button, True, 0);
        XTestFakeButtonEvent(dpy, button, False, 0);
    }
    // Xlib buffers requests; without the flush the clicks could stay in this client while
    // PumpUntil waits for them.
    XFlush(dpy);
    ASSERT_TRUE(PumpUntil([] { return Has(9, kWmLButtonUp); }));
    EXPECT_TRUE(Has(9, kWmRButtonDown));
    EXPECT_TRUE(Has(9, kWmRButtonUp));
    EXPECT_TRUE(Has(9, kWmLButtonDown));
    const ::Window docked = host.Docked();

    // A new tip and picture keep the icon where it is.
    data.flags = kNifTip | kNifIcon;
    snprintf(data.tip, sizeof data.tip, "another tip");
    ASSERT_TRUE(ShellNotifyIcon(kNimModify, &data));
    ASSERT_TRUE(ShellNotifyIcon(kNimDelete, &data));
    ASSERT_TRUE(WaitForX(dpy, [&] { return !host.Holds(dpy, docked); }));
    DestroyWindow(owner);
    // The picture is still the test's to destroy, and this is done only after the icon that showed
    // it has been deleted.
    DestroyIcon(data.icon);
}

}  // namespace
}  // namespace plat::desktop
