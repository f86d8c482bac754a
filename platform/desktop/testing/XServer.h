// A private X server for the tests of the desktop backend.
//
// Every test process gets its own Xvfb, on a display it picks itself
// (-displayfd), with $DISPLAY pointing at it. The server ends with the
// process: it exits when its last client is gone and when the process that
// started it dies.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/Tray.h"
#include "platform/Window.h"

namespace plat::desktop::testing {

// Starts the server on first use; null with `error` set when it does not
// come up in time. The connection is the test's own, apart from GTK's.
Display* TestDisplay(std::string* error);

// Waits for `done` on the test's connection, looking again at each event
// that arrives, for at most `timeoutMs`.
bool WaitForX(Display* dpy, const std::function<bool()>& done, int timeoutMs = 60000);

// Serves the calling thread's messages until `done`, for at most `timeoutMs`.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// The test display with the desktop backend in use (made once per
// process); null with `error` set when there is no display.
Display* UseDesktop(std::string* error);

// A top-level window of its own class (registered on first use).
WindowHandle MakeWindow(const char* className, WindowProc proc, uint32_t style, const Rect& rect);

// What adds a tray icon of `owner`'s, a white 16x16 picture that the caller
// destroys, sending `callbackMessage` and showing `tip`.
NotifyIconData WhiteTrayIcon(WindowHandle owner, uint32_t id, uint32_t callbackMessage,
                             const char* tip);

// Waits for an event of the type that `match` takes, read from the test's
// connection without handing any other event on; at most `timeoutMs`.
bool WaitForXEvent(Display* dpy, int type, const std::function<bool(const XEvent&)>& match,
                   int timeoutMs = 60000);

// Another program on the test display: a connection of its own, whose
// events a thread of its own hands to Handle from Start until Stop. A
// derived class stops it in its destructor, before its own members go.
class OtherClient {
public:
    OtherClient();
    virtual ~OtherClient();
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

protected:
    void Start();
    void Stop();
    virtual void Handle(const XEvent& event) = 0;
    Display* dpy_;

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Takes the role of a compositing manager: owns the compositor selection
// and redirects the top-level windows off screen.
void BecomeCompositor(Display* dpy);

}  // namespace plat::desktop::testing
