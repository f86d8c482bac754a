// The tray icon: icons in the desktop's notification area, each named by a
// window and an identifier, with a callback message that brings the user's
// mouse actions on it to the window.
//
// The callback is posted to the window's thread as the registered callback
// message, wParam the identifier and lParam the mouse message (kWmMouseMove,
// kWmLButtonDown ... kWmMButtonDblClk, kWmContextMenu); nothing else from
// outside can reach the window through it. The headless form keeps the icons
// in memory for tests to read and click.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/WindowTypes.h"

namespace plat {

constexpr uint32_t kNimAdd = 0;
constexpr uint32_t kNimModify = 1;
constexpr uint32_t kNimDelete = 2;
constexpr uint32_t kNifMessage = 0x1;
constexpr uint32_t kNifIcon = 0x2;
constexpr uint32_t kNifTip = 0x4;
constexpr uint32_t kWmContextMenu = 0x007B;

// The record of a tray call. `size` is the record size the caller names
// (any value is accepted; it is kept only as given). The tip is system code
// page text, cut at its first zero within the 128 bytes.
struct NotifyIconData {
    uint32_t size;
    WindowHandle window;
    uint32_t id;
    uint32_t flags;
    uint32_t callbackMessage;
    IconHandle icon;
    char tip[128];
};

// Adds, changes or removes an icon; false when the icon is already there
// (add) or not there (modify, delete), or the window does not exist (add).
bool ShellNotifyIcon(uint32_t command, const NotifyIconData* data);

// What the desktop shows. Icons of windows that are destroyed go away.
struct TrayIconView {
    WindowHandle window;
    uint32_t id;
    uint32_t callbackMessage;  // 0: none
    IconHandle icon;
    std::string tip;  // system code page
};

class TrayService {
public:
    virtual ~TrayService() = default;
    virtual bool Add(const TrayIconView& icon) = 0;
    virtual bool Modify(const TrayIconView& icon) = 0;
    virtual void Remove(WindowHandle window, uint32_t id) = 0;
};
// Installs the service that shows icons (null restores the headless one).
// Icons already added stay with the service that had them.
void SetTrayService(TrayService* service);

// The user did something with an icon: `mouseMessage` is one of the mouse
// messages above. False when there is no such icon, it has no callback, or
// the message is not one of them.
bool DeliverTrayEvent(WindowHandle window, uint32_t id, uint32_t mouseMessage);

// The icons the headless form shows.
std::vector<TrayIconView> HeadlessTrayIcons();

}  // namespace plat
