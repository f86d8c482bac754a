#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/tests/ClockTestSupport.h"

namespace {

using namespace clocktest;

class ClockTickTest : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        app_->m_config.alarmSound = "/s/alarm.wav";
        app_->m_config.timerSound = "/s/timer.wav";
        app_->m_config.wallpaperSound = "/s/wp.wav";
    }
    void StartTimer(uint32_t seconds, uint32_t extraFlags) {
        app_->m_config.flags |= kClockTimerOn | extraFlags;
        app_->m_config.timerMinutes = 0;
        app_->m_config.timerSeconds = seconds;
        app_->ApplySettings();
    }
    // The seconds (counted from now) at which the timer sound started.
    std::vector<uint32_t> TimerFirings(uint32_t seconds) {
        std::vector<uint32_t> at;
        for (uint32_t s = 1; s <= seconds; s++) {
            const size_t before = system_.started.size();
            Seconds(1);
            if (system_.started.size() > before && system_.started.back() == "/s/timer.wav")
                at.push_back(s);
        }
        return at;
    }
};

TEST_F(ClockTickTest, CountsOnlyWhenMoreThanOneSecondHasGathered) {
    Frame(1000);  // exactly 1000 ms: waits for the next frame
    EXPECT_EQ(app_->m_accumulator, 1000u);
    app_->m_config.flags = kClockWallpaperPeriodic;
    app_->m_wallpaperInterval = 1000;
    Frame(16);
    EXPECT_EQ(app_->m_wallpaperElapsed, 1u);
    EXPECT_EQ(app_->m_accumulator, 16u);
    Frame(3500);  // a pause counts all its seconds at once
    EXPECT_EQ(app_->m_wallpaperElapsed, 4u);
    EXPECT_EQ(app_->m_accumulator, 516u);
}

TEST_F(ClockTickTest, TickCountWrappingGivesTheRightDifference) {
    app_->m_lastTick = 0xFFFFFF00u;
    app_->m_config.flags = kClockWallpaperPeriodic;
    app_->m_wallpaperInterval = 1000;
    plat::UseVirtualClock(true, 0x00000A00u);  // 0x100 + 0xA00 ms later, past the wrap
    app_->OnTick();
    EXPECT_EQ(app_->m_wallpaperElapsed, 2u);
    EXPECT_EQ(app_->m_accumulator, 0xB00u - 2000u);
}

TEST_F(ClockTickTest, RepeatingTimerFiresEveryPeriodAndStaysOn) {
    StartTimer(10, kClockTimerRepeat);
    EXPECT_EQ(TimerFirings(30), (std::vector<uint32_t>{10, 20, 30}));
    EXPECT_TRUE(app_->m_config.flags & kClockTimerOn);
    EXPECT_TRUE(face_.fades.empty());
}

TEST_F(ClockTickTest, SingleTimerFiresOnceSwitchesOffAndFades) {
    StartTimer(10, 0);
    app_->m_timerShown = 1;
    EXPECT_EQ(TimerFirings(30), (std::vector<uint32_t>{10}));
    EXPECT_FALSE(app_->m_config.flags & kClockTimerOn);
    EXPECT_EQ(app_->m_timerElapsed, 0u);
    EXPECT_EQ(app_->m_timerShown, 0);
    EXPECT_EQ(face_.fades, (std::vector<RecordingFace::Fade>{{"timer", 256, 150}}));
}

TEST_F(ClockTickTest, TimerOfZeroNeverRunsDown) {
    StartTimer(0, kClockTimerRepeat);
    EXPECT_TRUE(TimerFirings(5).empty());
    EXPECT_EQ(app_->m_timerElapsed, 0u);
    EXPECT_TRUE(app_->m_config.flags & kClockTimerOn);
}

TEST_F(ClockTickTest, TimerRestartsOnANewLengthOrWithTheRestartFlag) {
    StartTimer(10, 0);
    Seconds(4);
    app_->ApplySettings();  // same length, no restart flag: keeps counting
    EXPECT_EQ(app_->m_timerElapsed, 4u);
    app_->m_config.flags |= kClockTimerRestart;
    app_->ApplySettings();
    EXPECT_EQ(app_->m_timerElapsed, 0u);
    Seconds(3);
    app_->m_config.flags &= ~uint32_t(kClockTimerRestart);
    app_->m_config.timerSeconds = 5;
    app_->ApplySettings();
    EXPECT_EQ(app_->m_timerElapsed, 0u);
    EXPECT_EQ(TimerFirings(5), (std::vector<uint32_t>{5}));
}

TEST_F(ClockTickTest, AlarmSoundsOnceInItsMinute) {
    app_->m_config.flags = kClockAlarmOn;
    app_->m_config.alarmHour = 7;
    app_->m_config.alarmMinute = 30;
    system_.SetTime(7, 29);
    Seconds(5);
    EXPECT_TRUE(system_.started.empty());
    system_.SetTime(7, 30);
    Seconds(1);
    EXPECT_EQ(system_.started, (std::vector<std::string>{"/s/alarm.wav"}));
    EXPECT_EQ(app_->m_alarmGuard, 70u);
    Seconds(59);  // the rest of the minute
    EXPECT_EQ(system_.started.size(), 1u);
    EXPECT_TRUE(app_->m_config.flags & kClockAlarmOn);
}

TEST_F(ClockTickTest, OneShotAlarmSwitchesItselfOffAndFades) {
    app_->m_config.flags = kClockAlarmOn | kClockAlarmOneShot;
    app_->m_config.alarmHour = 7;
    app_->m_config.alarmMinute = 30;
    app_->m_alarmShown = 1;
    system_.SetTime(7, 30);
    Seconds(1);
    EXPECT_EQ(system_.started.size(), 1u);
    EXPECT_EQ(app_->m_config.flags, uint32_t(kClockAlarmOneShot));  // 0x4000 stays
    EXPECT_EQ(app_->m_alarmGuard, 0u);
    EXPECT_EQ(app_->m_alarmShown, 0);
    EXPECT_EQ(face_.fades, (std::vector<RecordingFace::Fade>{{"alarm", 256, 150}}));
}

TEST_F(ClockTickTest, GuardHoldsBackAMatchingMinuteUntilItRunsOut) {
    system_.SetTime(7, 30);
    app_->m_config.alarmHour = 7;
    app_->m_config.alarmMinute = 30;
    app_->m_config.flags = kClockAlarmOn;
    app_->ApplySettings();  // switched on through the settings: guard 60
    ASSERT_EQ(app_->m_alarmGuard, 60u);
    Seconds(59);
    EXPECT_TRUE(system_.started.empty());
    Seconds(1);
    EXPECT_EQ(system_.started.size(), 1u);
}

TEST_F(ClockTickTest, AlarmCommandGuardOfZeroLetsTheMinuteSoundAtOnce) {
    system_.SetTime(7, 30);
    app_->m_config.alarmHour = 7;
    app_->m_config.alarmMinute = 30;
    app_->m_config.flags = kClockAlarmOn;
    app_->m_alarmGuard = 0;  // what the alarm command leaves
    Seconds(1);
    EXPECT_EQ(system_.started.size(), 1u);
}

TEST_F(ClockTickTest, HourTwentyFourNeverMatches) {
    app_->m_config.flags = kClockAlarmOn;
    app_->m_config.alarmHour = 24;
    for (int hour = 0; hour < 24; hour++) {
        system_.SetTime(hour, 0);
        Seconds(1);
    }
    EXPECT_TRUE(system_.started.empty());
}

TEST_F(ClockTickTest, TimerAndAlarmInOneSecondLeaveTheAlarmPlaying) {
    StartTimer(1, kClockTimerRepeat);
    app_->m_config.flags |= kClockAlarmOn;
    app_->m_alarmGuard = 0;
    system_.SetTime(0, 0);  // the record's alarm time
    Seconds(1);
    EXPECT_EQ(system_.started, (std::vector<std::string>{"/s/timer.wav", "/s/alarm.wav"}));
    EXPECT_TRUE(system_.playing);
    EXPECT_TRUE(app_->IsSoundPlaying());
    EXPECT_GE(system_.stops, 1);  // the timer sound was stopped for the alarm
}

TEST_F(ClockTickTest, WallpaperPeriodChangesAfterMoreThanTheInterval) {
    fs::create_directories(folder_ / "pics");
    WriteFile(folder_ / "pics" / "a.bmp", "not a picture");
    app_->m_config.wallpaperFolder = (folder_ / "pics").c_str();
    struct Case {
        uint32_t interval;
        uint32_t flags;
        uint32_t run;
        size_t listed;       // the list is made at the first change
        size_t sounds;
    };
    const Case cases[] = {
        {60, kClockWallpaperPeriodic, 60, 0, 0},
        {60, kClockWallpaperPeriodic, 61, 1, 0},
        {60, kClockWallpaperPeriodic | kClockWallpaperSound, 61, 1, 1},
        {0, kClockWallpaperPeriodic, 200, 0, 0},
        {60, kClockWallpaperPeriodic | kClockWallpaperHold | kClockWallpaperSound, 61, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.interval << " " << c.flags << " " << c.run);
        app_->m_wallpapers.DeleteAll();
        app_->m_wallpaperElapsed = 0;
        system_.started.clear();
        app_->m_config.flags = c.flags;
        app_->m_config.wallpaperInterval = c.interval;
        app_->ApplySettings();
        app_->m_wallpaperElapsed = 0;
        Seconds(c.run);
        EXPECT_EQ(app_->m_wallpapers.GetLength(), c.listed);
        EXPECT_EQ(system_.started.size(), c.sounds);
    }
}

}  // namespace
