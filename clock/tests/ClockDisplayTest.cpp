/*
 * These tests set the time, the settings and the display mode straight on the application, call
 * UpdateClock once and read back which resource name the recording face holds for each sprite. The
 * fixture first registers the names a complete face would offer, so a test can also take one away.
 * The time comes from system_, so nothing depends on the real clock.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "clock/tests/ClockTestSupport.h"

namespace {

using namespace clocktest;

class ClockDisplayTest : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        face_.resources = {"ID_CHAR_IMAGE", "ID_TIME_AM", "ID_TIME_PM"};
        for (int i = 0; i < 60; i++) {
            if (i < 24) face_.resources.insert("ID_HOUR_" + std::to_string(i));
            face_.resources.insert("ID_MINUTE_" + std::to_string(i));
            if (i >= 1 && i <= 12) face_.resources.insert("ID_MONTH_" + std::to_string(i));
            if (i >= 1 && i <= 31) face_.resources.insert("ID_DAY_" + std::to_string(i));
            if (i < 7) face_.resources.insert("ID_WEEK_" + std::to_string(i));
        }
    }
};

TEST_F(ClockDisplayTest, EachSpriteGetsTheResourceOfTheMoment) {
    struct Case {
        const char* what;
        int32_t mode;
        uint32_t flags;
        int32_t hour, minute;
        uint32_t total, elapsed;
        std::map<std::string, std::string> expect;
    };
    // Noon and midnight both ask for ID_HOUR_0 and differ only in the PM or AM picture; the
    // alarm's 18:45 becomes 6:45 PM. The timer rounds up to whole minutes: 100 - 39 = 61 s shows
    // 2. Elapsed time beyond the total shows 0:00, and 25 h or the largest 32-bit length stops at
    // 23:59.
    const Case cases[] = {
        {"12:05 in 12 hours", kClockShowTime, 0, 12, 5, 0, 0,
         {{"ID_HOUR", "ID_HOUR_0"}, {"ID_MINUTE", "ID_MINUTE_5"}, {"ID_TIME_AMPM", "ID_TIME_PM"},
          {"ID_MONTH", "ID_MONTH_3"}, {"ID_DAY", "ID_DAY_9"}, {"ID_WEEK", "ID_WEEK_2"}}},
        {"0:05 in 12 hours", kClockShowTime, 0, 0, 5, 0, 0,
         {{"ID_HOUR", "ID_HOUR_0"}, {"ID_TIME_AMPM", "ID_TIME_AM"}}},
        {"23:59 in 24 hours", kClockShowTime, kClockDisplay24Hour, 23, 59, 0, 0,
         {{"ID_HOUR", "ID_HOUR_23"}, {"ID_MINUTE", "ID_MINUTE_59"}, {"ID_TIME_AMPM", ""}}},
        {"alarm time, no date", kClockShowAlarm, 0, 10, 0, 0, 0,
         {{"ID_HOUR", "ID_HOUR_6"}, {"ID_MINUTE", "ID_MINUTE_45"}, {"ID_TIME_AMPM", "ID_TIME_PM"},
          {"ID_MONTH", ""}, {"ID_DAY", ""}, {"ID_WEEK", ""}}},
        {"61 s left", kClockShowTimer, 0, 10, 0, 100, 39,
         {{"ID_HOUR", "ID_HOUR_0"}, {"ID_MINUTE", "ID_MINUTE_2"}, {"ID_TIME_AMPM", ""}}},
        {"nothing left", kClockShowTimer, 0, 10, 0, 100, 150,
         {{"ID_HOUR", "ID_HOUR_0"}, {"ID_MINUTE", "ID_MINUTE_0"}}},
        {"25 h left", kClockShowTimer, 0, 10, 0, 90000, 0,
         {{"ID_HOUR", "ID_HOUR_23"}, {"ID_MINUTE", "ID_MINUTE_59"}}},
        {"longest timer", kClockShowTimer, 0, 10, 0, 0xFFFFFFFFu, 0,
         {{"ID_HOUR", "ID_HOUR_23"}, {"ID_MINUTE", "ID_MINUTE_59"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        face_.shown.clear();
        // The fourth number is the weekday, which the first case expects back as ID_WEEK_2.
        system_.now = {2026, 3, 9, 2, c.hour, c.minute, 0};
        app_->m_config.flags = c.flags;
        app_->m_config.alarmHour = 18;
        app_->m_config.alarmMinute = 45;
        app_->m_displayMode = c.mode;
        app_->m_timerTotal = c.total;
        app_->m_timerElapsed = c.elapsed;
        app_->UpdateClock();
        for (const auto& [sprite, resource] : c.expect) EXPECT_EQ(face_.shown[sprite], resource) << sprite;
        EXPECT_EQ(face_.shown["ID_CHAR"], "ID_CHAR_IMAGE");
    }
}

TEST_F(ClockDisplayTest, AMissingResourceKeepsThePicture) {
    face_.resources.erase("ID_HOUR_13");
    // In 12-hour mode 13:00 would ask for ID_HOUR_1, which is still there; only the 24-hour flag
    // makes it ask for the erased name.
    app_->m_config.flags = kClockDisplay24Hour;
    system_.SetTime(12, 0);
    app_->UpdateClock();
    system_.SetTime(13, 0);
    app_->UpdateClock();
    EXPECT_EQ(face_.shown["ID_HOUR"], "ID_HOUR_12");
    EXPECT_EQ(face_.shown["ID_MINUTE"], "ID_MINUTE_0");
}

}  // namespace
