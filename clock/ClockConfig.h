// The clock's settings record and the bits of its flag word.
#pragma once

#include <cstdint>

#include "base/EString.h"

// Flag bits of ClockConfig::flags.
enum : uint32_t {
    kClockWallpaperHold = 0x1,          // menu "壁紙を変更しない": no scheduled changes
    kClockWallpaperSubfolders = 0x2,    // the list includes subfolders
    kClockWallpaperAtStart = 0x4,
    kClockWallpaperAtExit = 0x8,
    kClockWallpaperPeriodic = 0x10,
    kClockWallpaperRandom = 0x20,       // clear: list order
    kClockWallpaperTile = 0x40,         // clear: centred
    kClockWallpaperFit = 0x80,
    kClockWallpaperFitWidth = 0x100,
    kClockWallpaperFitHeight = 0x200,
    kClockWallpaperNoShrink = 0x400,
    kClockWallpaperNoEnlarge = 0x800,
    kClockWallpaperSound = 0x1000,      // sound on a periodic change
    kClockAlarmOn = 0x2000,
    kClockAlarmOneShot = 0x4000,
    kClockTimerOn = 0x8000,
    kClockTimerRepeat = 0x10000,
    kClockTimerRestart = 0x20000,       // restart the count-down when switched or re-applied
    kClockAlwaysOnTop = 0x40000,
    kClockDisplay24Hour = 0x80000,

    // What applying each settings page clears before it sets its own bits.
    kClockWallpaperPageBits = 0x1FFF,
    kClockAlarmTimerPageBits = 0xBE000,
};

struct ClockConfig {
    uint32_t flags = 0;
    uint32_t wallpaperInterval = 1800;  // seconds
    EString wallpaperFolder;
    EString wallpaperSound;
    uint32_t alarmHour = 0;
    uint32_t alarmMinute = 0;
    EString alarmSound;
    uint32_t timerHours = 0;
    uint32_t timerMinutes = 30;
    uint32_t timerSeconds = 0;
    EString timerSound;
    int32_t character = 0;  // index into the character list
};
