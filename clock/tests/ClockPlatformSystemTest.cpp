/*
 * The clock runs here on ClockPlatformSystem instead of the scripted system of the other tests.
 * Alarm times come from the virtual local time, sounds go to a player double that writes into
 * log_, and pictures go to the headless desktop record. Each test drives the application and then
 * compares these records with the application's own state and the buttons on the face.
 */
#include "clock/ClockPlatformSystem.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/tests/ClockTestSupport.h"
#include "platform/SystemStatus.h"
#include "platform/Wallpaper.h"
#include "platform/media/SoundPlayerDouble.h"

namespace {

using namespace clocktest;

// The clock over the platform's own services: the sound player double, the
// headless desktop picture record and the virtual local time.
class ClockPlatformSystemTest : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        plat::media::UseSoundPlayerDouble(&log_);
        plat::ClearHeadlessWallpaperCalls();
        // This takes the place of the fixture's application, so that every call now goes through
        // platform_.
        app_ = std::make_unique<CClockApp>(&face_, &platform_);
        // The folder is used as a prefix for file names, hence the slash at its end.
        app_->m_appDataFolder = ((folder_ / "data").string() + "/").c_str();
        WriteFile(folder_ / "alarm.wav", "RIFF");
        app_->m_config.alarmSound = (folder_ / "alarm.wav").c_str();
    }
    void TearDown() override {
        // The application goes first, while the double and the log_ it writes to are still in
        // place for a sound that is playing.
        app_.reset();
        plat::media::UseSoundPlayerDouble(nullptr);
        plat::ClearVirtualLocalTime();
        plat::ClearHeadlessWallpaperCalls();
        ClockFixture::TearDown();
    }

    plat::media::SoundPlayerLog log_;
    ClockPlatformSystem platform_;
};

TEST_F(ClockPlatformSystemTest, AlarmAtTheVirtualLocalTimePlaysUntilTheSoundEnds) {
    plat::SetVirtualLocalTime({2026, 12, 17, 0, 7, 29, 58});
    app_->m_config.flags = kClockAlarmOn;
    app_->m_config.alarmHour = 7;
    app_->m_config.alarmMinute = 30;
    Seconds(1);  // 7:29:59
    EXPECT_TRUE(log_.calls.empty());
    Seconds(1);  // 7:30:00
    ASSERT_EQ(log_.calls.size(), 2u);
    EXPECT_EQ(log_.calls[0], "render " + std::string(app_->m_config.alarmSound.GetText()));
    EXPECT_EQ(log_.calls[1], "run");
    EXPECT_TRUE(app_->IsSoundPlaying());
    EXPECT_TRUE(face_.buttons["ID_STOP_SOUND"]);

    // The end of the sound is noticed during the next frame: the player is released, so live falls
    // to 0, and the stop button gives way to the one for the next wallpaper.
    log_.completeRunning = true;
    Frame(16);
    EXPECT_FALSE(app_->IsSoundPlaying());
    EXPECT_EQ(log_.live, 0);
    EXPECT_FALSE(face_.buttons["ID_STOP_SOUND"]);
    EXPECT_TRUE(face_.buttons["ID_NEXT_WALLPAPER"]);
}

// Playback can fail while rendering, when started or while running. After each failure no player
// may be left alive, and the next PlaySound must work again.
TEST_F(ClockPlatformSystemTest, AFailingGraphOrAnErrorPlaysNothing) {
    log_.renderSucceeds = false;
    app_->PlaySound(app_->m_config.alarmSound.GetText());
    EXPECT_FALSE(app_->IsSoundPlaying());
    EXPECT_EQ(log_.live, 0);

    log_.renderSucceeds = true;
    log_.runSucceeds = false;
    app_->PlaySound(app_->m_config.alarmSound.GetText());
    EXPECT_FALSE(app_->IsSoundPlaying());
    EXPECT_EQ(log_.live, 0);
    EXPECT_FALSE(face_.buttons["ID_STOP_SOUND"]);

    log_.runSucceeds = true;
    app_->PlaySound(app_->m_config.alarmSound.GetText());
    EXPECT_TRUE(app_->IsSoundPlaying());
    log_.failRunning = "decoder gave up";  // an error on the bus ends playback
    Frame(16);
    EXPECT_FALSE(app_->IsSoundPlaying());
    EXPECT_EQ(log_.live, 0);

    // The log still holds the calls of the earlier attempts, so the test looks at whether it
    // grows.
    const size_t before = log_.calls.size();
    app_->PlaySound("http://example.invalid/alarm.mp3");
    EXPECT_EQ(log_.calls.size(), before);  // never reaches a player
}

TEST_F(ClockPlatformSystemTest, TheWrittenPictureIsHandedToTheDesktop) {
    fs::create_directories(folder_ / "pics");
    ASSERT_TRUE(WriteBmp(folder_ / "pics" / "red.bmp", 16, 8, 0x00FF0000));

    app_->m_config.wallpaperFolder = (folder_ / "pics").c_str();
    for (uint32_t flags : {uint32_t(kClockWallpaperTile), 0u}) {
        app_->m_config.flags = flags;
        app_->ChangeWallpaper();
    }
    const std::vector<plat::WallpaperCall> calls = plat::HeadlessWallpaperCalls();
    ASSERT_EQ(calls.size(), 2u);
    // The desktop is given the copy the clock wrote into its data folder, not red.bmp itself. With
    // the tile flag the mode is tiled, without it centered.
    EXPECT_EQ(calls[0].path, (folder_ / "data" / "wallpaper.bmp").string());
    EXPECT_EQ(calls[0].mode, plat::WallpaperMode::kTiled);
    EXPECT_EQ(calls[1].mode, plat::WallpaperMode::kCentered);
    EXPECT_EQ(calls[0].flags, plat::kSpifUpdateIniFile | plat::kSpifSendChange);
}

}  // namespace
