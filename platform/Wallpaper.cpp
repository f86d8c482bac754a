/*
 * Shows a picture file as the desktop background through whichever service is in force. A request
 * is checked against the file system, given the tiling mode from the registry, optionally stored
 * there, and then handed over as one WallpaperCall. An installed service comes first, then the
 * desktop's own, then a recorder in memory that accepts each call. One mutex guards the choice of
 * service, another the recorded calls.
 */
#include "platform/Wallpaper.h"

#include <sys/stat.h>

#include <cstring>
#include <mutex>

#include "platform/Debug.h"
#include "platform/File.h"
#include "platform/Registry.h"
#include "platform/WindowBackend.h"

namespace plat {

const char* const kDesktopKey = "Control Panel\\Desktop";

namespace {

class HeadlessWallpaper : public WallpaperService {
public:
    bool Show(const WallpaperCall& call) override {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(call);
        return true;
    }
    std::mutex mutex;
    std::vector<WallpaperCall> calls;
};

struct State {
    std::mutex mutex;
    WallpaperService* installed = nullptr;
    WallpaperServiceFactory desktopFactory = nullptr;
    WallpaperService* desktop = nullptr;
};

// Allocated once and not deleted, so the state is still there for calls made while static objects
// are being destroyed.
State& S() {
    static State* s = new State;
    return *s;
}

HeadlessWallpaper& Headless() {
    static HeadlessWallpaper* h = new HeadlessWallpaper;
    return *h;
}

// The lock covers the choice only. Show runs after it is released, so a service may call
// SetWallpaperService without deadlock.
WallpaperService& Current() {
    State& s = S();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.installed) return *s.installed;
    if (s.desktopFactory && std::strcmp(ActiveBackend().Name(), "desktop") == 0) {
        // Made at first use. A null result is not remembered: the headless form takes this call
        // and the factory is asked again on the next.
        if (!s.desktop) s.desktop = s.desktopFactory();
        if (s.desktop) return *s.desktop;
    }
    return Headless();
}

WallpaperMode ModeFromSettings() {
    RegKey key = nullptr;
    if (RegOpenKey(kRegCurrentUser, kDesktopKey, kKeyQueryValue, &key) != kErrorSuccess)
        return WallpaperMode::kCentered;
    char text[16] = {};
    // One byte is held back, so the zeroed buffer still ends the text when the stored value has no
    // terminator.
    uint32_t type = 0, size = sizeof text - 1;
    const int32_t r = RegQueryValue(key, "TileWallpaper", &type, text, &size);
    RegCloseKey(key);
    if (r != kErrorSuccess || type != kRegSz) return WallpaperMode::kCentered;
    return std::strcmp(text, "1") == 0 ? WallpaperMode::kTiled : WallpaperMode::kCentered;
}

void StorePath(const char* enginePath) {
    RegKey key = nullptr;
    if (RegCreateKey(kRegCurrentUser, kDesktopKey, kKeySetValue, &key, nullptr) != kErrorSuccess)
        return;
    RegSetValue(key, "Wallpaper", kRegSz, enginePath, uint32_t(std::strlen(enginePath) + 1));
    RegCloseKey(key);
}

}  // namespace

const char* WallpaperPictureOption(WallpaperMode mode) {
    return mode == WallpaperMode::kTiled ? "wallpaper" : "centered";
}

bool SetDesktopWallpaper(const char* enginePath, uint32_t flags) {
    if (!enginePath || !*enginePath) return false;
    WallpaperCall call;
    if (!ToSystemPath(enginePath, &call.path)) return false;
    struct stat st = {};
    if (stat(call.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        OutputDebugText("wallpaper: the picture file is missing\n");
        return false;
    }
    call.mode = ModeFromSettings();
    call.flags = flags;
    // Stores the path as the engine wrote it, not the converted one, and does so before Show, so
    // it stays stored when the service refuses.
    if (flags & kSpifUpdateIniFile) StorePath(enginePath);
    return Current().Show(call);
}

void SetWallpaperService(WallpaperService* service) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().installed = service;
}

void RegisterDesktopWallpaper(WallpaperServiceFactory factory) {
    std::lock_guard<std::mutex> lock(S().mutex);
    S().desktopFactory = factory;
}

std::vector<WallpaperCall> HeadlessWallpaperCalls() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    return Headless().calls;
}

void ClearHeadlessWallpaperCalls() {
    std::lock_guard<std::mutex> lock(Headless().mutex);
    Headless().calls.clear();
}

}  // namespace plat
