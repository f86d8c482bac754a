// Popup menus: items with text (system code page), grey, checked,
// separator and submenu items, shown at a screen point as a modal call.
//
// The headless form answers from a queue of scripted choices (a command
// number, after an optional delay on the current clock, during which the
// calling thread's messages are handled); without one it closes the menu
// with no choice. It records every menu it was asked to show.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Modal.h"
#include "platform/WindowTypes.h"

namespace plat {

// Item flags, with the values the engine uses.
constexpr uint32_t kMfString = 0x0000;
constexpr uint32_t kMfEnabled = 0x0000;
constexpr uint32_t kMfUnchecked = 0x0000;
constexpr uint32_t kMfByCommand = 0x0000;
constexpr uint32_t kMfGrayed = 0x0001;
constexpr uint32_t kMfDisabled = 0x0002;
constexpr uint32_t kMfChecked = 0x0008;
constexpr uint32_t kMfPopup = 0x0010;
constexpr uint32_t kMfByPosition = 0x0400;
constexpr uint32_t kMfSeparator = 0x0800;

// TrackPopupMenu flags.
constexpr uint32_t kTpmLeftButton = 0x0000;
constexpr uint32_t kTpmRightButton = 0x0002;
constexpr uint32_t kTpmNoNotify = 0x0080;
constexpr uint32_t kTpmReturnCmd = 0x0100;

MenuHandle CreatePopupMenu();
// Destroys the menu and its submenus.
bool DestroyMenu(MenuHandle menu);
// Inserts before the item at `position` (kMfByPosition) or before the item
// with that command; 0xFFFFFFFF (or a position past the end) appends. With
// kMfPopup, `idOrSubmenu` is a menu handle that then belongs to this menu.
bool InsertMenu(MenuHandle menu, uint32_t position, uint32_t flags, uintptr_t idOrSubmenu,
                const char* text);
bool AppendMenu(MenuHandle menu, uint32_t flags, uintptr_t idOrSubmenu, const char* text);
// Answer the item's previous state (kMfChecked; kMfGrayed or kMfDisabled),
// or 0xFFFFFFFF when there is no such item. Submenus are searched by command.
uint32_t CheckMenuItem(MenuHandle menu, uint32_t item, uint32_t flags);
uint32_t EnableMenuItem(MenuHandle menu, uint32_t item, uint32_t flags);
int GetMenuItemCount(MenuHandle menu);

// Shows the menu at a screen point, modally for the owner's thread. With
// kTpmReturnCmd it answers the chosen command (0: none); otherwise it posts
// kWmCommand (wParam the command) to `owner` and answers whether a command
// was chosen. Grey, disabled, separator and submenu items cannot be chosen.
uint32_t TrackPopupMenu(MenuHandle menu, uint32_t flags, int32_t x, int32_t y, int32_t reserved,
                        WindowHandle owner, const Rect* ignored);

// What a menu service is shown.
struct MenuItemView {
    uint32_t flags;  // kMfGrayed, kMfDisabled, kMfChecked, kMfPopup, kMfSeparator
    uint32_t id;
    std::string text;  // system code page
    std::vector<MenuItemView> submenu;
};

class MenuService {
public:
    virtual ~MenuService() = default;
    // Shows the menu; `answer` gets the chosen command (value, 0 for none)
    // from any thread when the menu closes.
    virtual void Show(const std::vector<MenuItemView>& items, Point screenPoint,
                      WindowHandle owner, ModalAnswer* answer) = 0;
};
// Installs the service that shows menus (null restores the headless one).
void SetMenuService(MenuService* service);

// The headless script and record.
void PushMenuChoice(uint32_t command, uint32_t delayMs = 0);
void ClearMenuChoices();
struct ShownMenu {
    std::vector<MenuItemView> items;
    Point point;
    WindowHandle owner;
    uint32_t answer;  // what the user chose (0 for none), before any check
};
std::vector<ShownMenu> TakeShownMenus();

}  // namespace plat
