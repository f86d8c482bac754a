// Mouse tracking, pointer shapes, icons and system metrics.
//
// Pointer shapes and icons are handles of this service; it tells the window
// backend what to show (WindowBackend::SetNativeCursorShape, ClipNativeCursor,
// SetNativeIcon).
#pragma once

#include <cstdint>

#include "platform/WindowTypes.h"

namespace plat {

// Leave tracking: after TrackMouseEvent with kTmeLeave, the window gets one
// kWmMouseLeave when the mouse is no longer over it (at once when it is not
// over it now); each leave needs a new call. kTmeCancel stops it; kTmeQuery
// fills the record with what is tracked. Hover tracking is not offered: a
// request for it alone fails.
struct TrackMouseEventRecord {
    uint32_t size;  // sizeof(TrackMouseEventRecord)
    uint32_t flags;
    WindowHandle window;
    uint32_t hoverTime;
};
constexpr uint32_t kTmeHover = 0x1;
constexpr uint32_t kTmeLeave = 0x2;
constexpr uint32_t kTmeQuery = 0x40000000;
constexpr uint32_t kTmeCancel = 0x80000000;
bool TrackMouseEvent(TrackMouseEventRecord* record);

// The system pointers, by their numbers.
constexpr uint32_t kIdcArrow = 32512;
constexpr uint32_t kIdcIBeam = 32513;
constexpr uint32_t kIdcWait = 32514;
constexpr uint32_t kIdcCross = 32515;
constexpr uint32_t kIdcUpArrow = 32516;
constexpr uint32_t kIdcSizeNwse = 32642;
constexpr uint32_t kIdcSizeNesw = 32643;
constexpr uint32_t kIdcSizeWe = 32644;
constexpr uint32_t kIdcSizeNs = 32645;
constexpr uint32_t kIdcSizeAll = 32646;
constexpr uint32_t kIdcNo = 32648;
constexpr uint32_t kIdcHand = 32649;
constexpr uint32_t kIdcAppStarting = 32650;
constexpr uint32_t kIdcHelp = 32651;

// A system pointer (instance null, the number as the name); null for a
// number it does not know. The handle lives as long as the process.
CursorHandle LoadCursor(InstanceHandle instance, uint32_t id);
// A pointer from an icon's pixels, with its hot spot.
CursorHandle CreateCursorFromIcon(IconHandle icon, int32_t hotX, int32_t hotY);
// Shows the pointer over the program's windows; null hides it. Answers the
// one shown before.
CursorHandle SetCursor(CursorHandle cursor);
CursorHandle GetCursor();
// Confines the pointer to a screen rectangle; null frees it. The cursor
// position the service keeps is held inside it.
bool ClipCursor(const Rect* rect);
// The confining rectangle (the screen when free).
bool GetClipCursor(Rect* rect);

// Icons from 32-bit pixels (blue, green, red, alpha in memory order,
// straight alpha, top-down rows of width * 4 bytes), 1 to 256 pixels a side.
IconHandle CreateIconFromPixels(int32_t width, int32_t height, const uint8_t* pixels);
bool DestroyIcon(IconHandle icon);
// The icon's size and pixels (as given); `pixels` may be null.
bool GetIconPixels(IconHandle icon, int32_t* width, int32_t* height, const uint8_t** pixels);

// System metrics. Frames and captions lie outside the client area here, so
// their sizes are 0.
constexpr int kSmCxScreen = 0;
constexpr int kSmCyScreen = 1;
constexpr int kSmCxVScroll = 2;
constexpr int kSmCyHScroll = 3;
constexpr int kSmCyCaption = 4;
constexpr int kSmCxBorder = 5;
constexpr int kSmCyBorder = 6;
constexpr int kSmCxFixedFrame = 7;
constexpr int kSmCyFixedFrame = 8;
constexpr int kSmCxIcon = 11;
constexpr int kSmCyIcon = 12;
constexpr int kSmCxCursor = 13;
constexpr int kSmCyCursor = 14;
constexpr int kSmCyMenu = 15;
constexpr int kSmCxFullScreen = 16;
constexpr int kSmCyFullScreen = 17;
constexpr int kSmMouseButtons = 43;
constexpr int kSmCxDoubleClk = 36;
constexpr int kSmCyDoubleClk = 37;
constexpr int kSmCxSizeFrame = 32;
constexpr int kSmCySizeFrame = 33;
constexpr int kSmCxSmIcon = 49;
constexpr int kSmCySmIcon = 50;
constexpr int kSmXVirtualScreen = 76;
constexpr int kSmYVirtualScreen = 77;
constexpr int kSmCxVirtualScreen = 78;
constexpr int kSmCyVirtualScreen = 79;
constexpr int kSmCMonitors = 80;
int GetSystemMetrics(int index);
// The longest gap between the presses of a double click, in milliseconds.
uint32_t GetDoubleClickTime();

}  // namespace plat
