// The desk clock's application object: its settings, characters, the
// running counters of the alarm, the timer and the wallpaper schedule, the
// wallpaper list and the sound being played, with the operations that work
// on them. The pages are reached through a ClockFace, the system through a
// ClockSystem; both outlive the object.
#pragma once

#include <cstdint>
#include <vector>

#include "base/EPtrArray.h"
#include "base/EString.h"
#include "clock/CEngineApp.h"
#include "clock/ClockCharacter.h"
#include "clock/ClockConfig.h"
#include "clock/ClockSystem.h"

class ClockFace;
class ClockSystem;

// Display modes.
enum : int32_t {
    kClockShowTime = 0,
    kClockShowAlarm = 1,
    kClockShowTimer = 2,
};

class CClockApp : public CEngineApp {
public:
    CClockApp(ClockFace* face, ClockSystem* system);
    ~CClockApp() override;

    // Settings: every field of the record from the profile (the current
    // values as defaults), and back.
    void LoadConfig();
    void SaveConfig();
    // The wallpaper index, read once after the settings are applied and
    // written once after them at shut-down.
    void LoadWallpaperIndex();
    void SaveWallpaperIndex();
    // Brings the running clock into line with the record.
    virtual void ApplySettings();

    // The clock's part of the window's time step: ends a completed sound,
    // counts whole seconds of the tick count and, once per counted second,
    // runs the timer, the alarm and the wallpaper period and refreshes the
    // display.
    void OnTick();

    // The display.
    void SetPageImage(const char* spriteId, const char* resourceId);
    void UpdateClock();
    // What UpdateClock sets the date and time sprites to at `now`, in the
    // order it sets them, for settings `config`; a sprite without a resource
    // is emptied.
    struct FaceImage {
        const char* sprite;
        EString resource;
        bool shown;
    };
    std::vector<FaceImage> FaceImages(const ClockLocalTime& now, const ClockConfig& config) const;

    // Characters: every "*.bxd" file of the folder that loads, in name
    // order; then the selected one applied to the pages.
    void LoadCharacters(const char* folder);
    virtual void ApplyCharacter();
    // The character the settings select, or null.
    ClockCharacter* GetSelectedCharacter() const;

    // Wallpapers.
    void ListWallpapers(const char* folder, bool recurse);
    void ChangeWallpaper();
    // Whether the hold (menu "壁紙を変更しない") keeps the scheduled changes
    // (at start, at exit, by period) from happening; the explicit command
    // still changes.
    bool IsWallpaperHeld() const { return (m_config.flags & kClockWallpaperHold) != 0; }

    // Sounds: at most one at a time.
    virtual void PlaySound(const char* name);
    void StopSound();
    bool IsSoundPlaying();

    ClockFace* GetFace() const { return m_face; }
    ClockSystem* GetSystem() const { return m_system; }

    // Most wallpaper names a list holds: the enumeration stops once the list
    // holds more than 10,000.
    static constexpr uint32_t kMaxWallpapers = 10001;
    // Folder levels below the wallpaper folder that are listed.
    static constexpr int32_t kMaxWallpaperDepth = 64;
    // A fitted image whose computed side is larger than this is left unfitted.
    static constexpr int64_t kMaxFittedSide = 32768;

    struct Point {
        int32_t x = 0, y = 0;
    };

    EString m_moduleFolder;
    EString m_appDataFolder;  // ends in a separator, or empty
    // Positions of the timer and alarm pages as built.
    Point m_timerHome;
    Point m_alarmHome;
    int32_t m_displayMode = kClockShowTime;
    EObjArray<ClockCharacter> m_characters;
    ClockConfig m_config;
    int32_t m_lastPropertyPage = 0;
    uint32_t m_lastTick;
    uint32_t m_accumulator = 0;
    uint32_t m_alarmGuard = 0;
    uint32_t m_timerElapsed = 0;
    uint32_t m_timerTotal = 0;
    uint32_t m_wallpaperElapsed = 0;
    uint32_t m_wallpaperInterval = 0;
    EObjArray<EString> m_wallpapers;
    int32_t m_wallpaperIndex = -1;
    uint32_t m_randomSeed;
    EString m_listedFolder;
    uint8_t m_listedSubfolders = 0;
    // The window interface's bytes: the switched-off timer or alarm page is
    // faded in for hovering.
    uint8_t m_timerShown = 0;
    uint8_t m_alarmShown = 0;

private:
    void ListFolder(const EString& folder, bool recurse, int32_t depth);
    void WriteWallpaper(class UvoMediaLoader& image, const char* source);

    ClockFace* m_face;
    ClockSystem* m_system;
    bool m_soundStarted = false;
};

// The wallpaper fit: the size an image of w × h is drawn at on a screen of
// W × H under the flags, and whether it is fitted at all.
struct ClockFit {
    bool fitted = false;
    int32_t width = 0;
    int32_t height = 0;
    double scale = 1.0;
};
ClockFit ClockComputeFit(uint32_t flags, int32_t imageWidth, int32_t imageHeight,
                         int32_t screenWidth, int32_t screenHeight);

// Whether a file name has an extension the wallpaper list accepts.
bool ClockIsWallpaperName(const char* name, bool systemDecoders);
