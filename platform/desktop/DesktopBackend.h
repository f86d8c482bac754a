// The desktop backend: the engine's windows on an X11 desktop through GTK 3.
//
// All GTK, GDK and X work runs on one GTK thread (GtkThread.h). Calls of the
// window service are handed to that thread without waiting where no answer
// is needed; what happens on the desktop goes into the owners' queues
// through the Deliver... functions of platform/WindowBackend.h.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/WindowBackend.h"

typedef struct _GtkIMContext GtkIMContext;

namespace plat::desktop {

// The backend on the display of $DISPLAY, with the desktop's display and
// dialog services installed; null (said on the debug output) when no X
// display can be opened. GTK runs once per process: every backend made
// here shares its thread and display.
std::unique_ptr<WindowBackend> CreateDesktopBackend();

// The X window that shows a top-level window (0 when it has none), for
// tests and tools that look at the desktop. Waits for the GTK thread.
unsigned long NativeXWindow(WindowHandle window);

// The input-method context of a window's top-level window (null when it
// has none), for tests that play the input method. Waits for the GTK thread.
GtkIMContext* ImContextOf(WindowHandle window);

// Waits until the GTK thread has handled everything handed to it before and
// the X server has carried out what it asked.
void FlushGtkThread();

}  // namespace plat::desktop
