/*
 * Tests how the program finds a window of another X client and asks for it to be activated. The
 * test plays both the other client, by making a top-level window with class and title properties,
 * and the window manager, by listening on the root window for the activation request.
 */
#include <gtest/gtest.h>
// After the test framework, whose names the X macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <string>

#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/testing/XServer.h"
#include "platform/testing/TestSupport.h"

namespace plat::desktop {
namespace {

TEST(DesktopForeignTest, AnotherProgramsWindowIsFoundAndBroughtToTheFront) {
    std::string error;
    Display* dpy = testing::UseDesktop(&error);
    ASSERT_NE(dpy, nullptr) << error;

    // The other program: a top-level window with its class and a UTF-8 title.
    ::Window root = DefaultRootWindow(dpy);
    ::Window other = XCreateSimpleWindow(dpy, root, 10, 10, 50, 50, 0, 0, 0);
    // XClassHint takes pointers to non-const characters, hence the named strings. Apart from case
    // the two are spelled alike, so the search below shows that case is ignored but not which of
    // them was matched.
    std::string resName = "otherclock", resClass = "OtherClock";
    XClassHint hint{resName.data(), resClass.data()};
    XSetClassHint(dpy, other, &hint);
    const std::string title = "時計";
    XChangeProperty(dpy, other, XInternAtom(dpy, "_NET_WM_NAME", False),
                    XInternAtom(dpy, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(title.data()),
                    static_cast<int>(title.size()));
    XMapWindow(dpy, other);
    // A window manager's ear for activation requests.
    XSelectInput(dpy, root, SubstructureNotifyMask);
    // Has the server process the window, its properties and the event selection before the program
    // searches, which it may do over another connection.
    XSync(dpy, False);

    const std::string sjisTitle = plat::testing::Sjis("時計");
    // The title is given in CP932 while the property holds UTF-8, so a match needs a conversion.
    WindowHandle found = FindWindow("otherCLOCK", sjisTitle.c_str());
    ASSERT_NE(found, nullptr);
    // A foreign window has a handle, but it is not one of the program's own windows. Searching
    // again by title alone must give the same handle.
    EXPECT_FALSE(IsWindow(found));
    EXPECT_EQ(FindWindow(nullptr, sjisTitle.c_str()), found);
    EXPECT_EQ(FindWindow("OtherClock", "another title"), nullptr);
    EXPECT_EQ(FindWindow("NoSuchClass", nullptr), nullptr);

    ASSERT_TRUE(SetForegroundWindow(found));
    const Atom active = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    // The request names the window to activate in its window field, though it is the listener on
    // the root that receives it.
    EXPECT_TRUE(testing::WaitForXEvent(dpy, ClientMessage, [&](const XEvent& e) {
        return e.xclient.message_type == active && e.xclient.window == other;
    }));
    XDestroyWindow(dpy, other);
    XSync(dpy, False);
}

}  // namespace
}  // namespace plat::desktop
