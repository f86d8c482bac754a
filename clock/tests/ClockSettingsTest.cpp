/*
 * Checks how the clock's settings record travels between the registry and the running clock. The
 * clock's own load and save calls are set against raw helpers that reach the same registry values
 * directly, so names, types and bytes are checked apart from the clock's code. Later tests fill in
 * the record by hand and call ApplySettings, which carries it into the running state: timer,
 * wallpaper list and period, pages and alarm guard. The fixture gives each test a registry folder
 * of its own, so stored values do not leak from one test into the next.
 */
#include <gtest/gtest.h>

#include <string>

#include "clock/tests/ClockTestSupport.h"

namespace {

using namespace clocktest;

// A value of the clock's "config" or "window" section, read raw.
struct Raw {
    bool found = false;
    uint32_t type = 0;
    std::string bytes;
};
// Queries twice: with a null buffer for the size, then into a string of that size. `found` stays
// false when the key or the value is missing or the second query fails.
Raw ReadRaw(const char* section, const char* name) {
    Raw raw;
    plat::RegKey key = nullptr;
    const std::string path = std::string("Software\\Kestrava\\Pellamor\\") + section;
    if (plat::RegOpenKey(plat::kRegCurrentUser, path.c_str(), plat::kKeyRead, &key) != 0)
        return raw;
    uint32_t size = 0;
    if (plat::RegQueryValue(key, name, &raw.type, nullptr, &size) == 0) {
        raw.bytes.resize(size);
        raw.found = plat::RegQueryValue(key, name, &raw.type, raw.bytes.data(), &size) == 0;
    }
    plat::RegCloseKey(key);
    return raw;
}
// Creates the section if need be, since a fresh registry folder has none. The return type must
// stay void for ASSERT_EQ to compile; a failed assertion leaves only this helper, and the calling
// test goes on.
void StoreRaw(const char* name, uint32_t type, const std::string& bytes) {
    plat::RegKey key = nullptr;
    ASSERT_EQ(plat::RegCreateKey(plat::kRegCurrentUser, "Software\\Kestrava\\Pellamor\\config",
                                 plat::kKeyAllAccess, &key, nullptr),
              0);
    ASSERT_EQ(plat::RegSetValue(key, name, type, bytes.data(), uint32_t(bytes.size())), 0);
    plat::RegCloseKey(key);
}
// The value's four bytes in the machine's own order. The explicit length keeps zero bytes, at
// which a plain C string would end.
std::string Dword(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }

using ClockSettingsTest = ClockFixture;

TEST_F(ClockSettingsTest, FirstRunWithoutValuesKeepsTheDefaults) {
    app_->LoadConfig();
    app_->LoadWallpaperIndex();
    const ClockConfig& c = app_->m_config;
    EXPECT_EQ(c.flags, 0u);
    EXPECT_EQ(c.wallpaperInterval, 1800u);
    EXPECT_EQ(c.alarmHour, 0u);
    EXPECT_EQ(c.alarmMinute, 0u);
    EXPECT_EQ(c.timerHours, 0u);
    EXPECT_EQ(c.timerMinutes, 30u);
    EXPECT_EQ(c.timerSeconds, 0u);
    EXPECT_EQ(c.character, 0);
    EXPECT_TRUE(c.wallpaperFolder.IsEmpty());
    EXPECT_EQ(app_->m_wallpaperIndex, -1);
}

TEST_F(ClockSettingsTest, SavedValuesHaveTheirNamesAndTypesAndReadBack) {
    ClockConfig& c = app_->m_config;
    c.flags = 0x92014;
    c.wallpaperInterval = 600;
    c.wallpaperFolder = "/home/u/Pictures";
    c.wallpaperSound = "/s/wp.wav";
    c.alarmHour = 7;
    c.alarmMinute = 30;
    c.alarmSound = "/s/alarm.mp3";
    c.timerHours = 1;
    c.timerMinutes = 2;
    c.timerSeconds = 3;
    c.timerSound = "/s/timer.wma";
    c.character = -2;
    app_->m_wallpaperIndex = 5;
    app_->SaveConfig();
    app_->SaveWallpaperIndex();

    struct Expect {
        const char* name;
        uint32_t type;
        std::string bytes;
    };
    // String sizes count the ending zero: "/home/u/Pictures" has 16 characters and is stored as 17
    // bytes. The signed character -2 is stored as the DWORD 0xFFFFFFFE. The names are the stored
    // format, "timer_scond" included: with another spelling, settings already saved would no
    // longer be found.
    const Expect table[] = {
        {"flags", plat::kRegDword, Dword(0x92014)},
        {"wp_chg_interval", plat::kRegDword, Dword(600)},
        {"wp_base_dir", plat::kRegSz, std::string("/home/u/Pictures", 17)},
        {"wp_chg_sound", plat::kRegSz, std::string("/s/wp.wav", 10)},
        {"alarm_hour", plat::kRegDword, Dword(7)},
        {"alarm_minute", plat::kRegDword, Dword(30)},
        {"alarm_sound", plat::kRegSz, std::string("/s/alarm.mp3", 13)},
        {"timer_hour", plat::kRegDword, Dword(1)},
        {"timer_minute", plat::kRegDword, Dword(2)},
        {"timer_scond", plat::kRegDword, Dword(3)},
        {"timer_sound", plat::kRegSz, std::string("/s/timer.wma", 13)},
        {"character", plat::kRegDword, Dword(0xFFFFFFFEu)},
        {"wall_paper_index", plat::kRegDword, Dword(5)},
    };
    for (const Expect& e : table) {
        const Raw raw = ReadRaw("config", e.name);
        EXPECT_TRUE(raw.found) << e.name;
        EXPECT_EQ(raw.type, e.type) << e.name;
        EXPECT_EQ(raw.bytes, e.bytes) << e.name;
    }

    // A second application starts from the defaults, and each number set above differs from its
    // default, so a match here can only come from the registry.
    CClockApp second(&face_, &system_);
    second.LoadConfig();
    second.LoadWallpaperIndex();
    const ClockConfig& r = second.m_config;
    EXPECT_EQ(r.flags, 0x92014u);
    EXPECT_EQ(r.wallpaperInterval, 600u);
    EXPECT_STREQ(r.wallpaperFolder.GetText(), "/home/u/Pictures");
    EXPECT_STREQ(r.wallpaperSound.GetText(), "/s/wp.wav");
    EXPECT_EQ(r.alarmHour, 7u);
    EXPECT_EQ(r.alarmMinute, 30u);
    EXPECT_STREQ(r.alarmSound.GetText(), "/s/alarm.mp3");
    EXPECT_EQ(r.timerHours, 1u);
    EXPECT_EQ(r.timerMinutes, 2u);
    EXPECT_EQ(r.timerSeconds, 3u);
    EXPECT_STREQ(r.timerSound.GetText(), "/s/timer.wma");
    EXPECT_EQ(r.character, -2);
    EXPECT_EQ(second.m_wallpaperIndex, 5);
}

// The stored type decides, not the size or the content. The binary 7 is exactly as long as a
// DWORD, and the first four bytes of the QWORD hold 5, yet the hour stays 0 and the minutes stay
// 30. The DWORD under "alarm_sound" has no ending zero, so it must not be taken for text.
TEST_F(ClockSettingsTest, ValuesOfAnotherTypeReadAsTheDefault) {
    StoreRaw("flags", plat::kRegSz, std::string("8192", 5));
    StoreRaw("alarm_hour", plat::kRegBinary, Dword(7));
    StoreRaw("timer_minute", plat::kRegQword, Dword(5) + Dword(0));
    StoreRaw("alarm_sound", plat::kRegDword, Dword(0x41414141));
    app_->LoadConfig();
    EXPECT_EQ(app_->m_config.flags, 0u);
    EXPECT_EQ(app_->m_config.alarmHour, 0u);
    EXPECT_EQ(app_->m_config.timerMinutes, 30u);
    EXPECT_TRUE(app_->m_config.alarmSound.IsEmpty());
}

// Out-of-range stored values are taken as they are, act as the clock's
// rules say and are written back unchanged.
TEST_F(ClockSettingsTest, BadStoredValuesActSafelyAndAreWrittenBackUnchanged) {
    StoreRaw("alarm_hour", plat::kRegDword, Dword(24));
    // Read as a signed number this is -16, which selects no character.
    StoreRaw("character", plat::kRegDword, Dword(0xFFFFFFF0u));
    // Hours and minutes at their maximum overflow a 32-bit count of seconds: the sum would wrap to
    // -3660, that is 4294963636. The total must stop at 0xFFFFFFFF instead.
    StoreRaw("timer_hour", plat::kRegDword, Dword(0xFFFFFFFFu));
    StoreRaw("timer_minute", plat::kRegDword, Dword(0xFFFFFFFFu));
    StoreRaw("wall_paper_index", plat::kRegDword, Dword(0x80000000u));
    app_->LoadConfig();
    app_->LoadWallpaperIndex();
    app_->ApplySettings();
    EXPECT_EQ(app_->m_timerTotal, 0xFFFFFFFFu);  // held at the counter's range
    EXPECT_EQ(app_->GetSelectedCharacter(), nullptr);
    EXPECT_EQ(app_->m_wallpaperIndex, int32_t(0x80000000u));
    // Saving comes after ApplySettings to show that applying limits only the running state and
    // leaves the record alone.
    app_->SaveConfig();
    app_->SaveWallpaperIndex();
    EXPECT_EQ(ReadRaw("config", "alarm_hour").bytes, Dword(24));
    EXPECT_EQ(ReadRaw("config", "character").bytes, Dword(0xFFFFFFF0u));
    EXPECT_EQ(ReadRaw("config", "timer_hour").bytes, Dword(0xFFFFFFFFu));
    EXPECT_EQ(ReadRaw("config", "timer_minute").bytes, Dword(0xFFFFFFFFu));
    EXPECT_EQ(ReadRaw("config", "wall_paper_index").bytes, Dword(0x80000000u));
}

// Each case starts 50 s into a 100 s timer with one listed wallpaper. The timer starts over when
// its length differs or the restart flag is set. The list is dropped when the folder differs by
// more than letter case or the subfolder switch changes.
TEST_F(ClockSettingsTest, ApplySettingsFollowsTheRecord) {
    struct Case {
        const char* what;
        uint32_t flags;
        uint32_t seconds;            // timer length in the record
        const char* folder;          // wallpaper folder in the record
        uint32_t elapsedAfter;       // timer elapsed after applying (from 50 of 100 s)
        bool listKept;               // wallpaper list (listed from "/Pics", flat) kept
    };
    const Case cases[] = {
        {"unchanged timer keeps running", 0, 100, "/Pics", 50, true},
        {"unchanged timer with restart flag", kClockTimerRestart, 100, "/Pics", 0, true},
        {"new length restarts", 0, 90, "/Pics", 0, true},
        {"folder case only", 0, 100, "/PICS", 50, true},
        {"other folder", 0, 100, "/Other", 50, false},
        {"subfolders switched on", kClockWallpaperSubfolders, 100, "/Pics", 50, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new application for each case, so that no timer or list state is carried over.
        CClockApp app(&face_, &system_);
        app.m_timerTotal = 100;
        app.m_timerElapsed = 50;
        app.m_listedFolder = "/Pics";
        app.m_wallpapers.InsertAt(0, new EString("/Pics/a.bmp"));
        app.m_config.flags = c.flags;
        // The default is 30 minutes, which would turn the 100 s of the first case into 1900.
        app.m_config.timerMinutes = 0;
        app.m_config.timerSeconds = c.seconds;
        app.m_config.wallpaperFolder = c.folder;
        app.ApplySettings();
        EXPECT_EQ(app.m_timerTotal, c.seconds);
        EXPECT_EQ(app.m_timerElapsed, c.elapsedAfter);
        EXPECT_EQ(app.m_wallpapers.GetLength(), c.listKept ? 1u : 0u);
        EXPECT_EQ(app.m_listedSubfolders, (c.flags & kClockWallpaperSubfolders) ? 1 : 0);
    }
}

TEST_F(ClockSettingsTest, ApplyingAnIntervalChangeRestartsThePeriod) {
    app_->m_wallpaperInterval = 1800;
    app_->m_wallpaperElapsed = 100;
    app_->ApplySettings();  // the record's default, the same interval
    EXPECT_EQ(app_->m_wallpaperElapsed, 100u);
    // The 100 s already elapsed exceed the new period of 60 s, so without a restart the change
    // would find the period already over.
    app_->m_config.wallpaperInterval = 60;
    app_->ApplySettings();
    EXPECT_EQ(app_->m_wallpaperInterval, 60u);
    EXPECT_EQ(app_->m_wallpaperElapsed, 0u);
}

TEST_F(ClockSettingsTest, SwitchingOnMakesThePagesOpaqueAndGuardsTheAlarm) {
    app_->m_config.flags = kClockAlarmOn | kClockTimerOn;
    app_->ApplySettings();
    // The recording face starts with its pages at transparency 256, so both need flushing here,
    // the alarm page first.
    EXPECT_EQ(face_.flushed, (std::vector<std::string>{"alarm", "timer"}));
    EXPECT_EQ(app_->m_alarmGuard, 60u);
    EXPECT_FALSE(face_.checks["alarm/ID_ALARM"]);  // checked exactly while off
    EXPECT_FALSE(face_.checks["timer/ID_TIMER"]);

    // Already opaque: applying again neither flushes nor guards anew.
    app_->m_alarmGuard = 5;
    app_->ApplySettings();
    EXPECT_EQ(face_.flushed.size(), 2u);
    // Since the first flush the face reports 0 for both pages. The 5 differs from 60, so a guard
    // set anew would show.
    EXPECT_EQ(app_->m_alarmGuard, 5u);

    app_->m_config.flags = 0;
    app_->ApplySettings();
    EXPECT_TRUE(face_.checks["alarm/ID_ALARM"]);
    EXPECT_TRUE(face_.checks["timer/ID_TIMER"]);
    EXPECT_EQ(face_.transparency["alarm"], 0);  // a switched-off page is not hidden here
}

}  // namespace
