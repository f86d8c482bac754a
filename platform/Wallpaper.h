// The desktop picture.
//
// SetDesktopWallpaper takes a picture file and how to show it from the
// current user's "Control Panel\Desktop" value "TileWallpaper" ("1": tiled,
// anything else: centred) and hands both to the desktop. The headless form
// records each call for tests; the desktop form writes the desktop's
// background settings where its schema is installed, else paints the X root
// window's background. Setting the file that is already shown makes the
// desktop read it again, so a picture rewritten in place is shown anew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// The system parameter and its flags, with the system's numbers.
constexpr uint32_t kSpiSetDeskWallpaper = 0x0014;
constexpr uint32_t kSpifUpdateIniFile = 0x1;
constexpr uint32_t kSpifSendChange = 0x2;

// The key below the current user's root that holds the picture's values.
extern const char* const kDesktopKey;

enum class WallpaperMode : uint32_t { kCentered, kTiled };

// The desktop settings' name of the mode: "wallpaper" or "centered".
const char* WallpaperPictureOption(WallpaperMode mode);

struct WallpaperCall {
    std::string path;  // absolute system path (UTF-8)
    WallpaperMode mode;
    uint32_t flags;    // as given
};

// Shows the file (an engine path) as the desktop picture. With
// kSpifUpdateIniFile the engine path is also stored as the key's
// "Wallpaper" value. False when the path is empty or names no regular
// file, or when the desktop refused the picture.
bool SetDesktopWallpaper(const char* enginePath, uint32_t flags);

class WallpaperService {
public:
    virtual ~WallpaperService() = default;
    virtual bool Show(const WallpaperCall& call) = 0;
};

// Installs the service that shows pictures (null restores the default:
// the desktop's when the desktop backend is in use, else the headless one).
void SetWallpaperService(WallpaperService* service);

// The desktop part registers its service here when it is built in; it is
// used while the active window backend is the desktop one.
using WallpaperServiceFactory = WallpaperService* (*)();
void RegisterDesktopWallpaper(WallpaperServiceFactory factory);

// What the headless form was asked, oldest first, and clearing it.
std::vector<WallpaperCall> HeadlessWallpaperCalls();
void ClearHeadlessWallpaperCalls();

}  // namespace plat
