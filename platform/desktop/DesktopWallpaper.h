// The desktop picture on the desktop: the desktop's background settings
// (org.gnome.desktop.background) where that schema is installed and the
// settings are kept, else the X root window's background pixmap.
#pragma once

#include <string>

#include "platform/Wallpaper.h"

namespace plat::desktop {

// Which way a picture goes.
enum class WallpaperRoute { kDesktopSettings, kRootPixmap };

// A new service showing pictures by `route`. The root pixmap needs an X
// display ($DISPLAY).
WallpaperService* CreateDesktopWallpaper(WallpaperRoute route);

// The route chosen when the desktop backend is in use.
WallpaperRoute DefaultWallpaperRoute();

}  // namespace plat::desktop
