// What the clock asks of the system: local time, the screen, the desktop
// wallpaper and one sound player. The application wires it to the platform
// services; tests use a scripted one.
#pragma once

#include <cstdint>

struct ClockLocalTime {
    int32_t year = 2000;
    int32_t month = 1;      // 1-12
    int32_t day = 1;        // 1-31
    int32_t dayOfWeek = 6;  // 0 Sunday
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
};

class ClockSystem {
public:
    virtual ~ClockSystem() = default;

    virtual ClockLocalTime GetLocalTime() = 0;
    // The primary screen's size in pixels.
    virtual void GetScreenSize(int32_t* width, int32_t* height) = 0;
    // Makes the file the desktop picture, tiled or centred; the file may be
    // the one set before, rewritten, which the desktop must show anew.
    virtual void SetDesktopWallpaper(const char* path, bool tile) = 0;

    // Builds and runs a player for a local sound file; false when it could
    // not be built, rendered or run (nothing is then left playing).
    virtual bool StartSound(const char* path) = 0;
    // Whether the playing sound has ended (or failed while playing); polled
    // without waiting.
    virtual bool IsSoundComplete() = 0;
    // Stops and releases the player.
    virtual void StopSound() = 0;
};
