#include "sprite/ESpriteFrameClock.h"

#include <gtest/gtest.h>

TEST(ESpriteFrameClockTest, StepsFollowTheTimeBetweenTimerMessages) {
    const struct {
        uint32_t reference;
        uint32_t now;
        uint32_t step;
    } cases[] = {
        {1000, 1016, 16},               // one period
        {1000, 1008, 0},                // too short: dropped
        {1000, 1010, 0},                // 10 ms is still too short
        {1000, 1011, 11},               //
        {1000, 16000, 10000},           // a long gap advances 10 s
        {0xFFFFFFF8u, 8, 16},           // across the wrap of the counter
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0},  // no time at all
    };
    for (const auto& c : cases) {
        ESpriteFrameClock clock;
        clock.Reset(c.reference);
        EXPECT_EQ(clock.Step(c.now), c.step) << c.reference << " -> " << c.now;
        EXPECT_EQ(clock.GetPrevious(), c.now);
    }
}

TEST(ESpriteFrameClockTest, ADroppedStepIsNotCarriedOver) {
    ESpriteFrameClock clock;
    clock.Reset(0);
    EXPECT_EQ(clock.Step(16), 16u);
    EXPECT_EQ(clock.Step(24), 0u);   // 8 ms: nothing advances, the reference moves
    EXPECT_EQ(clock.Step(40), 16u);  // not 24
}
