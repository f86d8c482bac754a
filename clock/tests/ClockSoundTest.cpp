/*
 * Checks the clock's sound handling against a scripted player that logs starts and counts stops.
 * PlaySound and StopSound act at once, but the end of a sound is noticed only in a frame's tick,
 * so a test sets the completion flag and then runs a frame. The stop button and the next-wallpaper
 * button take turns with the playing state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/tests/ClockTestSupport.h"

namespace {

using namespace clocktest;

using ClockSoundTest = ClockFixture;

TEST_F(ClockSoundTest, ANewSoundStopsTheOldAndSwapsTheButtons) {
    app_->PlaySound("/s/alarm.wav");
    EXPECT_TRUE(app_->IsSoundPlaying());
    EXPECT_FALSE(face_.buttons["ID_NEXT_WALLPAPER"]);
    EXPECT_TRUE(face_.buttons["ID_STOP_SOUND"]);
    app_->PlaySound("/s/preview.mp3");
    // The first PlaySound had nothing to stop, so this one stop belongs to the replaced sound.
    EXPECT_EQ(system_.stops, 1);
    EXPECT_EQ(system_.started, (std::vector<std::string>{"/s/alarm.wav", "/s/preview.mp3"}));
    EXPECT_TRUE(app_->IsSoundPlaying());
    app_->StopSound();
    EXPECT_EQ(system_.stops, 2);
    EXPECT_FALSE(app_->IsSoundPlaying());
    EXPECT_TRUE(face_.buttons["ID_NEXT_WALLPAPER"]);
    EXPECT_FALSE(face_.buttons["ID_STOP_SOUND"]);
}

TEST_F(ClockSoundTest, CompletionSwapsTheButtonsBackInTheNextFrame) {
    app_->PlaySound("/s/timer.wav");
    Frame(16);
    EXPECT_TRUE(system_.playing);
    EXPECT_TRUE(face_.buttons["ID_STOP_SOUND"]);
    system_.complete = true;  // the sound has ended
    Frame(16);
    EXPECT_FALSE(system_.playing);  // released
    EXPECT_EQ(system_.stops, 1);
    EXPECT_TRUE(face_.buttons["ID_NEXT_WALLPAPER"]);
    EXPECT_FALSE(face_.buttons["ID_STOP_SOUND"]);
    Frame(16);
    // The scripted player still reports completion, so an unchanged count shows that the clock has
    // stopped asking.
    EXPECT_EQ(system_.stops, 1);  // nothing left to release
}

TEST_F(ClockSoundTest, FailedPlayersAndUrlsPlayNothing) {
    struct Case {
        const char* name;
        bool works;
        bool reachesPlayer;
    };
    // A scheme is two or more characters before a colon, with digits, "+", "-" and "." allowed
    // after the first letter. In "./rel:ative.wav" the slash comes before the colon, so it is a
    // path.
    const Case cases[] = {
        {"/s/broken.wav", false, true},
        {"", true, false},
        {"http://example.invalid/a.mp3", true, false},
        {"file:///s/a.wav", true, false},
        {"smb://host/share/a.wav", true, false},
        {"x-scheme+1.2:anything", true, false},
        {"c:/sounds/a.wav", true, true},  // one letter is a drive, not a scheme
        {"./rel:ative.wav", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        system_.started.clear();
        system_.soundWorks = c.works;
        app_->PlaySound(c.name);
        // The player logs a path before it fails, so the broken file counts as reached.
        EXPECT_EQ(!system_.started.empty(), c.reachesPlayer);
        EXPECT_EQ(app_->IsSoundPlaying(), c.works && c.reachesPlayer);
        EXPECT_EQ(face_.buttons["ID_STOP_SOUND"], c.works && c.reachesPlayer);
        // Ends each case silent, so that its sound cannot pass for the next one's.
        app_->StopSound();
    }
}

}  // namespace
