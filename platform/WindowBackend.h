// The backend of the window service: what shows windows and brings input.
//
// The service above it (platform/Window.h, platform/Message.h) keeps the
// whole state of every window and runs every message; a backend only mirrors
// that state on a desktop (or in memory) and feeds in what happens there.
// Two backends implement this interface: `headless` (platform/HeadlessBackend.h),
// which keeps everything in memory for tests, and `desktop`, which shows the
// windows on the user's display. The backend is chosen at the first use of
// the service: the environment variable PELLAMOR_BACKEND forces "headless"
// or "desktop"; otherwise a display ($DISPLAY or $WAYLAND_DISPLAY) picks the
// desktop, when one is built in, and headless is the rest.
//
// The service calls a backend on the thread that made the call into it,
// never while holding a lock of its own; a backend may call the Deliver...
// functions below from any thread, its own event thread included.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/WindowTypes.h"

namespace plat {

// What a backend sees of a window.
struct NativeWindowState {
    WindowHandle parent;  // null for a top-level window
    WindowHandle owner;   // a top-level window's owner, or null
    const char* className;  // valid during the call only
    uint32_t style;
    uint32_t exStyle;
    Rect rect;         // screen coordinates
    bool visible;      // shown, with every ancestor shown
    bool messageOnly;  // never shown
};

// What changed in an UpdateNativeWindow call.
constexpr uint32_t kNativeChangedRect = 0x1;
constexpr uint32_t kNativeChangedVisible = 0x2;
constexpr uint32_t kNativeChangedStyle = 0x4;
constexpr uint32_t kNativeChangedZOrder = 0x8;
constexpr uint32_t kNativeChangedTitle = 0x10;

// A frame of a layered window: 32-bit pixels, blue, green, red, alpha in
// memory order, premultiplied alpha. `pixels` is the top row and `stride`
// the signed distance to the next row down (negative for bottom-up
// bitmaps, whose rows a backend reads in place). The pixels are valid only
// during the call.
struct LayeredFrame {
    int32_t width;
    int32_t height;
    int32_t stride;
    const uint8_t* pixels;
    Point position;         // screen position of the frame's top-left pixel
    uint8_t constantAlpha;  // 255 for the pixels' own alpha alone
};

// A pointer shape: one of the system's (kIdcArrow ...) or, when `pixels` is
// set, an image (32-bit premultiplied, top-down, width * 4 bytes a row)
// with its hot spot.
struct NativeCursorShape {
    uint32_t systemId;
    int32_t width;
    int32_t height;
    Point hotSpot;
    const uint8_t* pixels;
};

// An icon's pixels: 32-bit premultiplied, top-down, width * 4 bytes a row.
struct IconImage {
    int32_t width;
    int32_t height;
    const uint8_t* pixels;
};

class WindowBackend {
public:
    virtual ~WindowBackend() = default;

    // "headless" or "desktop".
    virtual const char* Name() const = 0;

    virtual Rect ScreenRect() = 0;
    virtual Rect WorkArea() = 0;

    // A window came into being (after its creation messages succeeded), its
    // state changed, or it is gone.
    virtual void CreateNativeWindow(WindowHandle window, const NativeWindowState& state) = 0;
    virtual void UpdateNativeWindow(WindowHandle window, const NativeWindowState& state,
                                    uint32_t changed) = 0;
    virtual void DestroyNativeWindow(WindowHandle window) = 0;
    // The title, in the system code page.
    virtual void SetNativeTitle(WindowHandle window, const char* title) = 0;
    // The z-order of the top-level windows changed: `window` now lies just
    // behind `behind` (null: in front of all).
    virtual void RestackNativeWindow(WindowHandle window, WindowHandle behind) = 0;

    // The mouse: capture (null releases it) and a cursor placed by the
    // program. The service keeps the cursor position from what is delivered.
    virtual void SetNativeCapture(WindowHandle window) = 0;
    virtual void SetNativeCursorPos(Point screenPoint) = 0;

    // Activation asked for by the program; the backend answers through
    // DeliverActivation when the desktop grants it.
    virtual void ActivateNativeWindow(WindowHandle window) = 0;

    // Shows a frame of a layered window.
    virtual bool PresentLayeredFrame(WindowHandle window, const LayeredFrame& frame) = 0;

    // What follows has a do-nothing default, so a backend that lacks a
    // feature still works; the desktop backend implements each.

    // The client pixels of an ordinary window (same layout as a layered
    // frame, `position` its screen position) after the program drew the
    // `touched` part of them (client coordinates).
    virtual bool PresentWindowPixels(WindowHandle window, const LayeredFrame& client,
                                     const Rect& touched) {
        return false;
    }
    // The pointer's shape over the program's windows; null hides it.
    virtual void SetNativeCursorShape(const NativeCursorShape* shape) {}
    // Confines the pointer to a screen rectangle; null frees it.
    virtual void ClipNativeCursor(const Rect* rect) {}
    // The icon a window shows in its frame and task list (null: none).
    virtual void SetNativeIcon(WindowHandle window, const IconImage* image) {}
    // Another program's top-level window of the class and title (system
    // code page; each compared only when not null), as a handle that serves
    // only SetForegroundWindow; null when there is none.
    virtual WindowHandle FindForeignWindow(const char* className, const char* title) {
        return nullptr;
    }
    // Asks the desktop to bring such a window to the front; false for a
    // handle that is not one.
    virtual bool ActivateForeignWindow(WindowHandle window) { return false; }
};

// The backend in use, chosen on first use.
WindowBackend& ActiveBackend();

// Factories of the backends built into the program. The headless one is
// always there; the desktop one registers itself when it is built in.
using WindowBackendFactory = std::unique_ptr<WindowBackend> (*)();
void RegisterDesktopBackend(WindowBackendFactory factory);

// Replaces the backend in use (for tests and for start-up code that knows
// better). Must be called while no window exists.
void UseBackend(std::unique_ptr<WindowBackend> backend);

// What a backend feeds in. Each call queues the input on the thread of the
// window it goes to (so it may come from any thread) and answers whether a
// window took it.
//
// Keys go to the focus window (else the active window), with lParam packed
// as the platform packs it (repeat count 1, scan code in bits 16-23, the
// previous key state in bit 30, the transition in bit 31; a scan code with
// kExtendedScanCode set gives the extended-key bit 24); a key held down
// repeats with bit 30 set. With the menu key (alt) down, or for F10, the
// system key messages are used.
constexpr uint32_t kExtendedScanCode = 0x100;
bool DeliverKey(uint32_t virtualKey, uint32_t scanCode, bool down);
// A key whose press brought text from the desktop's input method (UTF-8,
// outside data: bounded, invalid sequences U+FFFD, what the system code
// page lacks '?'): TranslateMessage of its key-down gives the text as
// kWmChar messages of system code page bytes instead of the key's own.
bool DeliverKeyWithText(uint32_t virtualKey, uint32_t scanCode, bool down,
                        const std::string& utf8);
// The mouse: a screen position, the buttons (the virtual keys kVkLButton,
// kVkRButton, kVkMButton, kVkXButton1, kVkXButton2) and the wheel. Mouse
// messages go to the capture window, else to the window under the cursor,
// with client coordinates (the wheel: screen coordinates) as signed 16-bit
// values in lParam. Moves not yet taken from the queue are merged into one.
bool DeliverMouseMove(Point screenPoint);
bool DeliverMouseButton(uint32_t buttonVirtualKey, bool down);
bool DeliverMouseWheel(int32_t delta);
// The desktop activated a top-level window (null: another program's).
void DeliverActivation(WindowHandle window);
// The desktop needs part of a window redrawn (client coordinates).
void DeliverExpose(WindowHandle window, const Rect& rect);
// The user moved or sized a window on the desktop (screen coordinates).
void DeliverMovedByUser(WindowHandle window, const Rect& rect);
// The user asked to close a window.
void DeliverCloseRequest(WindowHandle window);
// The display mode or the monitors changed: every top-level window gets
// kWmDisplayChange (wParam bits per pixel, lParam the screen size).
void DeliverDisplayChange();

}  // namespace plat
