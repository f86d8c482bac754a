// The desktop forms of the layer's services that stand beside the windows.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/Menu.h"
#include "platform/WindowTypes.h"

typedef struct _GtkDialog GtkDialog;
typedef struct _GtkMenu GtkMenu;
typedef struct _GtkMenuShell GtkMenuShell;
typedef struct _GtkWidget GtkWidget;
typedef struct _GdkPixbuf GdkPixbuf;

namespace plat::desktop {

// Installs the desktop's display and dialog services. GTK must be running.
void InstallDesktopServices();

// The desktop's clipboard (DesktopClipboard.cpp).
void InstallDesktopClipboard();
// How long a clipboard read waits for the selection's owner (0: the
// default of two seconds).
void SetClipboardReadLimit(uint32_t ms);

// Popup menus as GtkMenus (DesktopMenu.cpp).
void InstallDesktopMenus();
// For tests: called on the GTK thread with each popup menu once it is
// shown and holds the keyboard.
void SetMenuTestHook(std::function<void(GtkMenu*)> hook);
// GTK thread: the items as menu items of `shell`; `chosen` gets the command
// of an item the user activates (never one that is grey).
void FillMenu(GtkMenuShell* shell, const std::vector<MenuItemView>& items,
              std::function<void(uint32_t)> chosen);

// Tray icons (DesktopTray.cpp).
void InstallDesktopTray();
// For tests: where the desktop shows an icon (screen coordinates); false
// until a tray has embedded it.
bool TrayIconArea(WindowHandle window, uint32_t id, Rect* area);
// GTK thread: when an indicator of `owner` waits for its menu (the owner was
// just sent the callback's right button), fills the indicator's menu with
// the items and answers true; a popup menu is not shown then.
bool FillIndicatorMenu(WindowHandle owner, const std::vector<MenuItemView>& items);

// Property sheets as a GtkNotebook in a GtkDialog (DesktopSheet.cpp).
void InstallDesktopSheets();

// Modeless dialogs as GtkDialogs with controls placed by dialog units
// (DesktopDialog.cpp).
void InstallDesktopDialogs();
// GTK thread: the GtkDialog of a modeless dialog, or null.
GtkWidget* DialogFormWidgetOf(WindowHandle dialog);
// Session restarts through the login manager on D-Bus (DesktopSession.cpp).
// `busAddress` names the bus (null: the system bus).
void InstallDesktopSession(const char* busAddress = nullptr);

// GTK thread: hands a dialog just shown to the test hook, if one is set.
void OfferDialogToTestHook(GtkWidget* dialog);
// An icon's pixels as a new GdkPixbuf (null for no icon).
GdkPixbuf* IconPixbuf(IconHandle icon);

// For tests: called on the GTK thread with each dialog once it is shown, to
// answer it as a user would. Null (the default) leaves dialogs to the user.
void SetDialogTestHook(std::function<void(GtkDialog*)> hook);

}  // namespace plat::desktop
