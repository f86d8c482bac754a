// Windows: classes, creation and destruction, window procedures, window
// values, placement, painting, capture, focus and activation.
//
// The window service keeps every window's state itself and mirrors it to
// the backend (platform/WindowBackend.h), which shows it on a desktop or
// keeps it in memory. A window's client area is the whole window: frames
// and captions, where a desktop draws them, lie outside it.
//
// Handles are never reused: a handle of a destroyed window stays invalid,
// and every call given one fails or does nothing.
#pragma once

#include <cstdint>

#include "platform/Message.h"
#include "platform/WindowTypes.h"

namespace plat {

using WindowProc = LResult (*)(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// The default processing of every message.
LResult DefWindowProc(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);
LResult CallWindowProc(WindowProc proc, WindowHandle window, uint32_t message, WParam wParam,
                       LParam lParam);

// Window classes. Names are system code page text compared without regard
// to ASCII case. Extra bytes are zero-filled and read and written as
// pointer-sized values at byte offsets.
struct WindowClass {
    uint32_t style;
    WindowProc proc;
    int32_t classExtra;
    int32_t windowExtra;
    InstanceHandle instance;
    IconHandle icon;
    CursorHandle cursor;
    BrushHandle background;
    const char* menuName;
    const char* className;
    IconHandle smallIcon;
};
constexpr uint32_t kCsVRedraw = 0x0001;
constexpr uint32_t kCsHRedraw = 0x0002;
constexpr uint32_t kCsDblClks = 0x0008;

// Answers the class's atom (nonzero), or 0 when the name is taken or the
// record is bad.
uint16_t RegisterClass(const WindowClass* windowClass);
bool UnregisterClass(const char* className, InstanceHandle instance);
bool GetClassInfo(InstanceHandle instance, const char* className, WindowClass* out);

// Window styles, with the platform's values.
constexpr uint32_t kWsOverlapped = 0x00000000;
constexpr uint32_t kWsPopup = 0x80000000;
constexpr uint32_t kWsChild = 0x40000000;
constexpr uint32_t kWsMinimize = 0x20000000;
constexpr uint32_t kWsVisible = 0x10000000;
constexpr uint32_t kWsDisabled = 0x08000000;
constexpr uint32_t kWsClipSiblings = 0x04000000;
constexpr uint32_t kWsClipChildren = 0x02000000;
constexpr uint32_t kWsMaximize = 0x01000000;
constexpr uint32_t kWsCaption = 0x00C00000;
constexpr uint32_t kWsBorder = 0x00800000;
constexpr uint32_t kWsSysMenu = 0x00080000;
constexpr uint32_t kWsThickFrame = 0x00040000;
constexpr uint32_t kWsMinimizeBox = 0x00020000;
constexpr uint32_t kWsMaximizeBox = 0x00010000;
constexpr uint32_t kWsOverlappedWindow =
    kWsOverlapped | kWsCaption | kWsSysMenu | kWsThickFrame | kWsMinimizeBox | kWsMaximizeBox;
constexpr uint32_t kWsExTopmost = 0x00000008;
constexpr uint32_t kWsExTransparent = 0x00000020;
constexpr uint32_t kWsExToolWindow = 0x00000080;
constexpr uint32_t kWsExAppWindow = 0x00040000;
constexpr uint32_t kWsExLayered = 0x00080000;
constexpr uint32_t kWsExNoActivate = 0x08000000;

// Position and size of CreateWindowEx that let the service choose.
constexpr int32_t kCwUseDefault = static_cast<int32_t>(0x80000000u);

// The parent of a message-only window: it is never shown and receives only
// the messages sent and posted to it.
inline WindowHandle MessageOnlyParent() {
    return reinterpret_cast<WindowHandle>(intptr_t{-3});
}

// What kWmNcCreate and kWmCreate carry in lParam.
struct CreateStruct {
    void* createParams;
    InstanceHandle instance;
    MenuHandle menu;
    WindowHandle parent;
    int32_t cy;
    int32_t cx;
    int32_t y;
    int32_t x;
    uint32_t style;
    const char* name;
    const char* className;
    uint32_t exStyle;
};

// Creates a window on the calling thread: kWmNcCreate (a result of 0 fails
// the creation), kWmCreate (-1 fails it), kWmSize and kWmMove, then, with
// kWsVisible, the showing. Null on failure.
WindowHandle CreateWindowEx(uint32_t exStyle, const char* className, const char* title,
                            uint32_t style, int32_t x, int32_t y, int32_t width, int32_t height,
                            WindowHandle parent, MenuHandle menu, InstanceHandle instance,
                            void* createParams);

// A top-level window created with a parent window is owned by that window's
// top-level window (GetWindow kGwOwner): it is destroyed before its owner,
// and hides while the owner is hidden or minimised.
//
// Destroys the window and its children (kWmDestroy, then kWmNcDestroy), with
// its timers. Only the window's own thread may destroy it.
bool DestroyWindow(WindowHandle window);
bool IsWindow(WindowHandle window);
bool IsWindowVisible(WindowHandle window);
bool IsIconic(WindowHandle window);
bool IsZoomed(WindowHandle window);
WindowHandle GetParent(WindowHandle window);
uint32_t GetWindowThreadProcessId(WindowHandle window, uint32_t* processId);

// Window values.
constexpr int kGwlpWndProc = -4;
constexpr int kGwlpHInstance = -6;
constexpr int kGwlpHwndParent = -8;
constexpr int kGwlpId = -12;
constexpr int kGwlStyle = -16;
constexpr int kGwlExStyle = -20;
constexpr int kGwlpUserData = -21;
intptr_t GetWindowLongPtr(WindowHandle window, int index);
// Answers the previous value (0 also on failure).
intptr_t SetWindowLongPtr(WindowHandle window, int index, intptr_t value);

// Class values.
constexpr int kGclpMenuName = -8;
constexpr int kGclpHbrBackground = -10;
constexpr int kGclpHCursor = -12;
constexpr int kGclpHIcon = -14;
constexpr int kGclpWndProc = -24;
constexpr int kGclStyle = -26;
constexpr int kGclpHIconSm = -34;
intptr_t GetClassLongPtr(WindowHandle window, int index);
intptr_t SetClassLongPtr(WindowHandle window, int index, intptr_t value);

// Narrow (system code page) title.
bool SetWindowText(WindowHandle window, const char* text);
int GetWindowText(WindowHandle window, char* buffer, int size);

// Showing.
constexpr int kSwHide = 0;
constexpr int kSwShowNormal = 1;
constexpr int kSwShowMinimized = 2;
constexpr int kSwShowMaximized = 3;
constexpr int kSwShowNoActivate = 4;
constexpr int kSwShow = 5;
constexpr int kSwMinimize = 6;
constexpr int kSwShowMinNoActive = 7;
constexpr int kSwShowNa = 8;
constexpr int kSwRestore = 9;
// Answers whether the window was visible before.
bool ShowWindow(WindowHandle window, int command);

// Position, size and z-order. The special insert-after values:
inline WindowHandle HwndTop() {
    return nullptr;
}
inline WindowHandle HwndBottom() {
    return reinterpret_cast<WindowHandle>(intptr_t{1});
}
inline WindowHandle HwndTopmost() {
    return reinterpret_cast<WindowHandle>(intptr_t{-1});
}
inline WindowHandle HwndNoTopmost() {
    return reinterpret_cast<WindowHandle>(intptr_t{-2});
}
constexpr uint32_t kSwpNoSize = 0x0001;
constexpr uint32_t kSwpNoMove = 0x0002;
constexpr uint32_t kSwpNoZOrder = 0x0004;
constexpr uint32_t kSwpNoRedraw = 0x0008;
constexpr uint32_t kSwpNoActivate = 0x0010;
constexpr uint32_t kSwpFrameChanged = 0x0020;
constexpr uint32_t kSwpShowWindow = 0x0040;
constexpr uint32_t kSwpHideWindow = 0x0080;
constexpr uint32_t kSwpNoOwnerZOrder = 0x0200;
constexpr uint32_t kSwpNoSendChanging = 0x0400;

// What kWmWindowPosChanging and kWmWindowPosChanged carry in lParam. A
// procedure may change the record of kWmWindowPosChanging.
struct WindowPos {
    WindowHandle window;
    WindowHandle insertAfter;
    int32_t x;
    int32_t y;
    int32_t cx;
    int32_t cy;
    uint32_t flags;
};

// Coordinates of a child are relative to its parent's client area, of a
// top-level window to the screen.
bool SetWindowPos(WindowHandle window, WindowHandle insertAfter, int32_t x, int32_t y, int32_t cx,
                  int32_t cy, uint32_t flags);
bool MoveWindow(WindowHandle window, int32_t x, int32_t y, int32_t width, int32_t height,
                bool repaint);

struct WindowPlacement {
    uint32_t length;
    uint32_t flags;
    uint32_t showCmd;
    Point minPosition;
    Point maxPosition;
    Rect normalPosition;
};
bool GetWindowPlacement(WindowHandle window, WindowPlacement* placement);
bool SetWindowPlacement(WindowHandle window, const WindowPlacement* placement);

// The window's rectangle in screen coordinates, its client rectangle at 0,0.
bool GetWindowRect(WindowHandle window, Rect* rect);
bool GetClientRect(WindowHandle window, Rect* rect);
bool ClientToScreen(WindowHandle window, Point* point);
bool ScreenToClient(WindowHandle window, Point* point);

// The front-most top-level window of the class and title (each compared
// only when not null; the class without regard to ASCII case), or null.
WindowHandle FindWindow(const char* className, const char* title);

// The front-most visible window under a screen point (a child when one is
// there), or null.
WindowHandle WindowFromPoint(Point screenPoint);
// Windows in z-order: the next one behind (kGwHwndNext) or in front
// (kGwHwndPrev) among its siblings, the first or last sibling, the first
// child.
constexpr uint32_t kGwHwndFirst = 0;
constexpr uint32_t kGwHwndLast = 1;
constexpr uint32_t kGwHwndNext = 2;
constexpr uint32_t kGwHwndPrev = 3;
constexpr uint32_t kGwOwner = 4;
constexpr uint32_t kGwChild = 5;
WindowHandle GetWindow(WindowHandle window, uint32_t command);

// Painting. Invalidated areas collect in one update rectangle per window;
// while it is not empty and the window is visible, the window's thread finds
// one kWmPaint when its queue has nothing else. BeginPaint takes the update
// rectangle (sending kWmEraseBkgnd first when asked) and validates it; its
// context is a window context (platform/Surface.h) that EndPaint releases,
// passing the paint rectangle and whatever else was drawn to the backend.
struct PaintStruct {
    DcHandle dc;
    bool erase;
    Rect paint;
};
bool InvalidateRect(WindowHandle window, const Rect* rect, bool erase);
bool ValidateRect(WindowHandle window, const Rect* rect);
bool GetUpdateRect(WindowHandle window, Rect* rect, bool erase);
// Sends kWmPaint at once when the update rectangle is not empty.
bool UpdateWindow(WindowHandle window);
DcHandle BeginPaint(WindowHandle window, PaintStruct* paint);
bool EndPaint(WindowHandle window, const PaintStruct* paint);

// The mouse capture: while a window holds it, every mouse message goes to
// that window. The window losing it gets kWmCaptureChanged with lParam the
// window gaining it. Answers the previous holder.
WindowHandle SetCapture(WindowHandle window);
bool ReleaseCapture();
WindowHandle GetCapture();

// Focus, activation and capture belong to each thread: a thread sets and
// reads those of its own windows only; the foreground window is the active
// window of the thread in front, and keys go to that thread's focus.
//
// Focus and activation. The window losing the focus gets kWmKillFocus
// (wParam the window gaining it), the window gaining it kWmSetFocus (wParam
// the one losing it). Activation sends kWmNcActivate and kWmActivate (low
// word kWaActive or kWaInactive, lParam the other window) to the top-level
// windows concerned; the default processing of kWmActivate gives the
// activated window the focus. Answer the previous window.
WindowHandle SetFocus(WindowHandle window);
WindowHandle GetFocus();
WindowHandle SetActiveWindow(WindowHandle window);
WindowHandle GetActiveWindow();
bool SetForegroundWindow(WindowHandle window);
WindowHandle GetForegroundWindow();
bool EnableWindow(WindowHandle window, bool enable);
bool IsWindowEnabled(WindowHandle window);

// The mouse cursor, in screen coordinates.
bool GetCursorPos(Point* point);
bool SetCursorPos(int32_t x, int32_t y);

// The screen and the part of it free for windows.
Rect GetScreenRect();
Rect GetWorkArea();

}  // namespace plat
