/*
 * Checks how an animation sprite turns elapsed milliseconds into a frame, a time and a remaining
 * repeat count. A table of cases drives the playback test: each builds a fresh animation and
 * sprite, starts playback if asked, then feeds time steps and compares the sprite's state after
 * each one. The other tests cover what attaching sets up, the class names and flags, and the
 * feature word. That word is shared state outside the sprite, so tests that change it hold a guard
 * that puts it back.
 */
#include "sprite/EAnimationSprite.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sprite/ESpriteFeatures.h"

namespace {

// An animation of `images` small pictures, `frames` frames over `total` ms;
// frame i shows image i modulo the image count.
void Fill(UvoAnimation& a, uint32_t images, uint32_t frames, uint32_t total) {
    // Widths cycle from 4 to 8, so neighbouring images differ in size as well as in address.
    for (uint32_t i = 0; i < images; i++)
        ASSERT_TRUE(a.AddImage(uvoCreateImageBuffer(kUvoFormatRGBA, 4 + i % 5, 4, 32, 0)));
    a.frameTable.SetSize(frames);
    ASSERT_EQ(a.frameTable.GetLength(), frames);
    // The table stores image numbers as pointer values, not addresses. The modulo needs at least
    // one image when there are frames.
    for (uint32_t f = 0; f < frames; f++)
        a.frameTable.SetAt(f, reinterpret_cast<void*>(static_cast<uintptr_t>(f % images)));
    a.totalTime = total;
}

// Restores the feature word a test changes.
struct FeatureWord {
    // Saving in the constructor and restoring in the destructor also covers a test that a failed
    // ASSERT leaves early.
    FeatureWord() : saved(GetSpriteFeatures()) {}
    ~FeatureWord() { SetSpriteFeatures(saved); }
    uint32_t saved;
};

// Arguments of BeginAnimation in call order. A repeat of -1 loops endlessly; -1 as endTime or
// endFrame sets no limit of its own.
struct Begin {
    int32_t repeat, start, endTime, loopStart, endFrame;
};

// One ProcessTime call: the feature word set before it, the milliseconds added since the previous
// step (not a total), and the state expected afterwards.
struct Step {
    uint32_t features;
    uint32_t elapsed;
    uint32_t frame;
    uint32_t time;
    int32_t repeat;
};

// With no begins, the case plays with what attaching set up, an endless loop over the whole
// animation.
struct Case {
    const char* name;
    uint32_t images, frames, total;  // no images: no animation attached
    std::vector<Begin> begins;
    int32_t beginResult;
    std::vector<Step> steps;
};

}  // namespace

TEST(EAnimationSpriteTest, ProcessTimeFollowsTheRangeAndTheRepeatCount) {
    // In the 10-frame cases a frame lasts 100 ms. Looping frames 2 to 5 covers 200 to 600 ms: from
    // 350, 300 ms more gives 650, which wraps to 250; 1000 more gives 1250, which is 1050 past the
    // start, or 250 after whole loops of 400, hence 450. With loop frame 4, 1100 ms overshoots the
    // end by 100 and lands at 400 + 100 = 500. In the long animation, 2000000 ms times 100000
    // frames exceeds 32 bits before the division by 3000000 gives frame 66666.
    const Case cases[] = {
        {"one frame never changes image while its time runs",
         1, 1, 100, {}, 0,
         {{7, 50, 0, 50, -1}, {7, 60, 0, 10, -1}, {7, 1000, 0, 10, -1}}},
        {"a single pass ends on the last frame for good",
         10, 10, 1000, {{1, 0, -1, 0, -1}}, 0,
         {{7, 250, 2, 250, 1}, {7, 900, 9, 999, 0}, {7, 500, 9, 999, 0}}},
        {"an endless loop over frames 2 to 5 wraps from frame 2's time",
         10, 10, 1000, {{-1, 2, -1, 2, 5}}, 0,
         {{7, 0, 2, 200, -1}, {7, 150, 3, 350, -1}, {7, 300, 2, 250, -1},
          {7, 1000, 4, 450, -1}}},
        {"a finite count with bit 0 clear stops for good",
         10, 10, 1000, {{3, 0, -1, 0, -1}}, 0,
         {{7, 350, 3, 350, 3}, {6, 100, 3, 350, 0}, {7, 300, 3, 350, 0}}},
        {"an endless loop with bit 0 clear pauses and resumes",
         10, 10, 1000, {}, 0,
         {{7, 350, 3, 350, -1}, {0, 400, 3, 350, -1}, {7, 400, 7, 750, -1}}},
        {"without an animation nothing starts",
         0, 0, 0, {{1, 0, -1, 0, -1}}, 1,
         {{7, 100, 0, 0, -1}}},
        {"the frame of a long animation with many frames",
         7, 100000, 3000000, {}, 0,
         {{7, 2000000, 66666, 2000000, -1}, {7, 999999, 99999, 2999999, -1},
          {7, 2, 0, 1, -1}}},
        {"later passes of a count start at the loop frame",
         10, 10, 1000, {{3, 0, -1, 4, -1}}, 0,
         {{7, 1100, 5, 500, 2}, {7, 600, 5, 500, 1}, {7, 700, 9, 999, 0}}},
    };
    FeatureWord restore;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the sprite so that it is destroyed after it; the sprite shows the
        // animation's own buffers.
        UvoAnimation animation;
        EAnimationSprite sprite;
        if (c.images) {
            Fill(animation, c.images, c.frames, c.total);
            ASSERT_EQ(sprite.AttachAnimation(&animation), 0);
        }
        for (const Begin& b : c.begins)
            EXPECT_EQ(sprite.BeginAnimation(b.repeat, b.start, b.endTime, b.loopStart, b.endFrame),
                      c.beginResult);
        // Steps build on each other's state, so their order matters.
        for (const Step& s : c.steps) {
            SCOPED_TRACE(std::to_string(s.elapsed) + " ms");
            SetSpriteFeatures(s.features);
            EXPECT_EQ(sprite.ProcessTime(s.elapsed), 0);
            EXPECT_EQ(sprite.GetCurrentFrame(), s.frame);
            EXPECT_EQ(sprite.GetCurrentTime(), s.time);
            EXPECT_EQ(sprite.GetRepeatCount(), s.repeat);
            if (c.images) {
                const uint32_t index = animation.GetImageIndex(s.frame);
                EXPECT_EQ(sprite.GetCurrentImageIndex(), index);
                // Pointer equality shows that the sprite uses the animation's buffer itself, not a
                // copy.
                EXPECT_EQ(sprite.record, animation.GetImage(index));
                EXPECT_EQ(sprite.mode, static_cast<uint32_t>(UvoImage::kBorrowed));
            } else {
                EXPECT_EQ(sprite.record, nullptr);
            }
        }
        sprite.Release();
        EXPECT_EQ(sprite.GetAnimation(), nullptr);
    }
}

TEST(EAnimationSpriteTest, AttachShowsFrameZeroOfTheWholeAnimation) {
    struct Row {
        uint32_t images, frames;
        int32_t endFrame;
    } rows[] = {{3, 8, 7}, {4, 0, 3}};
    // With 8 table entries the last frame is 7; with an empty table the 4 images count as the
    // frames, so it is 3.
    for (const Row& r : rows) {
        SCOPED_TRACE(r.frames);
        UvoAnimation animation;
        for (uint32_t i = 0; i < r.images; i++)
            ASSERT_TRUE(animation.AddImage(uvoCreateImageBuffer(kUvoFormatRGBA, 2, 2, 32, 0)));
        for (uint32_t f = 0; f < r.frames; f++)
            animation.frameTable.InsertAt(f, reinterpret_cast<void*>(uintptr_t{(f + 2) % r.images}));
        animation.totalTime = 640;
        animation.hotSpotX = 5;
        animation.hotSpotY = -3;

        EAnimationSprite sprite;
        // Refused without an animation, and the refused count of 2 leaves no trace: the repeat
        // count is still -1 after the attach.
        ASSERT_EQ(sprite.BeginAnimation(2, 0, -1, 0, -1), 1);
        ASSERT_EQ(sprite.AttachAnimation(&animation), 0);
        EXPECT_EQ(sprite.GetAnimation(), &animation);
        EXPECT_EQ(sprite.record, animation.GetImage(animation.GetImageIndex(0)));
        EXPECT_EQ(sprite.GetCurrentFrame(), 0u);
        EXPECT_EQ(sprite.GetLoopStartFrame(), 0);
        EXPECT_EQ(sprite.GetEndFrame(), r.endFrame);
        EXPECT_EQ(sprite.GetEndTime(), 640u);
        EXPECT_EQ(sprite.GetCurrentTime(), 0u);
        EXPECT_EQ(sprite.GetRepeatCount(), -1);
        // The attach also takes the animation's hot spot as the sprite's centre of rotation, sign
        // included.
        SpriteParam p;
        sprite.GetParameter(&p);
        EXPECT_EQ(p.ptRevCenter.x, 5);
        EXPECT_EQ(p.ptRevCenter.y, -3);

        // A count set before a new attach survives it; EndAnimation stops.
        ASSERT_EQ(sprite.BeginAnimation(2, 1, 100, 0, 1), 0);
        // An explicit end time replaces the full 640 ms.
        EXPECT_EQ(sprite.GetEndTime(), 100u);
        ASSERT_EQ(sprite.AttachAnimation(&animation), 0);
        EXPECT_EQ(sprite.GetRepeatCount(), 2);
        EXPECT_EQ(sprite.EndAnimation(), 0);
        EXPECT_EQ(sprite.GetRepeatCount(), 0);
    }
}

TEST(EAnimationSpriteTest, NamesItsClassAndAlwaysWantsTimerTicks) {
    EAnimationSprite sprite;
    for (const char* name : {"EAnimationSprite", "ESpriteInterface", "ESprite", "UvoImage"})
        EXPECT_TRUE(sprite.IsKindOf(name)) << name;
    EXPECT_STREQ(sprite.GetClassName(), "EAnimationSprite");
    EXPECT_EQ(CheckedCast<EAnimationSprite>(static_cast<ESprite*>(&sprite)), &sprite);
    sprite.SetFlags(ESpriteInterface::kTabStop);
    // SetFlags replaces the other flags but keeps the timer flag set, even when passed 0.
    EXPECT_EQ(sprite.GetFlags(), ESpriteInterface::kTabStop | ESpriteInterface::kTimerTicks);
    sprite.SetFlags(0);
    EXPECT_EQ(sprite.GetFlags(), uint32_t{ESpriteInterface::kTimerTicks});
}

TEST(EAnimationSpriteTest, FeatureWordStartsAtSevenAndChangesByBits) {
    FeatureWord restore;
    // Expects the starting value, so it relies on earlier tests in the same process having
    // restored the word.
    EXPECT_EQ(restore.saved, 7u);
    // Each change returns the word as it was before: 7 loses bit 0 and becomes 6, adding 0x10
    // makes 0x16, and the final set replaces the whole word with 1.
    EXPECT_EQ(DisableSpriteFeatures(kSpriteFeatureAnimation), 7u);
    EXPECT_EQ(GetSpriteFeatures(), 6u);
    EXPECT_EQ(EnableSpriteFeatures(0x10), 6u);
    EXPECT_EQ(SetSpriteFeatures(1), 0x16u);
    EXPECT_EQ(GetSpriteFeatures(), 1u);
}
