/*
 * Sets a local time by hand, advances the virtual clock and checks the calendar date and time that
 * come back. The set moment is shared by the whole process, so the teardown clears it before the
 * virtual clock is switched off.
 */
#include <gtest/gtest.h>

#include "platform/SystemStatus.h"
#include "platform/Time.h"

namespace {

using plat::LocalTime;

class LocalTimeTest : public ::testing::Test {
protected:
    // This start is 0x1000, or 4096, ms before the 32-bit tick count wraps, so the later steps
    // cross the wrap.
    void SetUp() override { plat::UseVirtualClock(true, 0xFFFFF000u); }
    void TearDown() override {
        plat::ClearVirtualLocalTime();
        plat::UseVirtualClock(false);
    }
};

bool Same(const LocalTime& a, const LocalTime& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.weekday == b.weekday &&
           a.hour == b.hour && a.minute == b.minute && a.second == b.second;
}

TEST_F(LocalTimeTest, TheSetMomentMovesWithVirtualTime) {
    // The weekday given is ignored; 2024-02-28 was a Wednesday. The clock's
    // start lies just before the tick count wraps.
    plat::SetVirtualLocalTime({2024, 2, 28, 0, 23, 59, 58});
    // The advances add up: 999 ms still shows second 58, and 1 ms more makes it 59. The last step
    // is 30 days plus 3723 s, which is 1 h 2 min 3 s. Unsigned arithmetic is needed there, as the
    // sum is too large for a signed 32-bit int.
    struct Step { uint32_t advanceMs; LocalTime expected; };
    const Step steps[] = {
        {0, {2024, 2, 28, 3, 23, 59, 58}},
        {999, {2024, 2, 28, 3, 23, 59, 58}},
        {1, {2024, 2, 28, 3, 23, 59, 59}},
        {1000, {2024, 2, 29, 4, 0, 0, 0}},
        {86400u * 1000, {2024, 3, 1, 5, 0, 0, 0}},
        {30u * 86400u * 1000 + 3723000, {2024, 3, 31, 0, 1, 2, 3}},
    };
    for (const Step& s : steps) {
        plat::AdvanceVirtualClock(s.advanceMs);
        const LocalTime t = plat::GetLocalTime();
        EXPECT_TRUE(Same(t, s.expected))
            << t.year << "-" << t.month << "-" << t.day << " w" << t.weekday << " " << t.hour << ":"
            << t.minute << ":" << t.second;
    }
}

TEST_F(LocalTimeTest, YearEndsAndCenturiesFollowTheCalendar) {
    // 2000 is a leap year because 400 divides it, while 2100 is not, so February 28 is followed by
    // March 1.
    struct Case { LocalTime from; uint32_t advanceSeconds; LocalTime expected; };
    const Case cases[] = {
        {{1999, 12, 31, 0, 23, 59, 59}, 1, {2000, 1, 1, 6, 0, 0, 0}},
        {{2100, 2, 28, 0, 12, 0, 0}, 86400, {2100, 3, 1, 1, 12, 0, 0}},
        {{2000, 2, 28, 0, 12, 0, 0}, 86400, {2000, 2, 29, 2, 12, 0, 0}},
        {{2026, 12, 17, 0, 7, 30, 0}, 0, {2026, 12, 17, 4, 7, 30, 0}},
    };
    for (const Case& c : cases) {
        // Setting the moment again ties it to the current tick, so advances from earlier cases do
        // not carry over.
        plat::SetVirtualLocalTime(c.from);
        plat::AdvanceVirtualClock(c.advanceSeconds * 1000);
        const LocalTime t = plat::GetLocalTime();
        EXPECT_TRUE(Same(t, c.expected)) << c.from.year << "-" << c.from.month << "-" << c.from.day;
    }
}

TEST_F(LocalTimeTest, WithoutAMomentOrVirtualClockTheSystemTimeIsUsed) {
    const LocalTime before = plat::GetLocalTime();
    EXPECT_GE(before.year, 2020);
    plat::SetVirtualLocalTime({2001, 1, 1, 0, 0, 0, 0});
    plat::UseVirtualClock(false);
    EXPECT_GE(plat::GetLocalTime().year, 2020);
    plat::UseVirtualClock(true);
    // Switching the virtual clock off only puts the set moment aside. It applies again once the
    // clock is back, until it is cleared.
    EXPECT_EQ(plat::GetLocalTime().year, 2001);
    plat::ClearVirtualLocalTime();
    EXPECT_GE(plat::GetLocalTime().year, 2020);
}

}  // namespace
