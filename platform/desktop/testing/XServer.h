// A private X server for the tests of the desktop backend.
//
// Every test process gets its own Xvfb, on a display it picks itself
// (-displayfd), with $DISPLAY pointing at it. The server ends with the
// process: it exits when its last client is gone and when the process that
// started it dies.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <string>

namespace plat::desktop::testing {

// Starts the server on first use; null with `error` set when it does not
// come up in time. The connection is the test's own, apart from GTK's.
Display* TestDisplay(std::string* error);

// Waits for `done` on the test's connection, looking again at each event
// that arrives, for at most `timeoutMs`.
bool WaitForX(Display* dpy, const std::function<bool()>& done, int timeoutMs = 60000);

// Serves the calling thread's messages until `done`, for at most `timeoutMs`.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 60000);

// Takes the role of a compositing manager: owns the compositor selection
// and redirects the top-level windows off screen.
void BecomeCompositor(Display* dpy);

}  // namespace plat::desktop::testing
