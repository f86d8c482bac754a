/*
 * Calls ZvmSprite's script members by name and checks each outcome twice: in the value the call
 * leaves in the fixture's SpriteCall, and in the sprite's own C++ getters. The SpriteCall is
 * reused, so Integer() speaks for the latest call and must be read before the next one. The tests
 * cover the process-wide animation flags, frame playback, the timed activation with its envelope,
 * paths and durations, and the tone filter. Time is passed in by hand through ProcessTime, so
 * nothing waits on a clock.
 */
#include <gtest/gtest.h>

#include <vector>

#include "script/bind/ZvmToneFilter.h"
#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"

using namespace sprite_members_test;

namespace {

class ZvmSpriteMembersAnimationTest : public zvm_test::RuntimeTest {
protected:
    SpriteCall call;
    FeatureWord word;
};

// The first argument holds bits to set and the second bits to clear, and the result is the word
// after the change. From 7, (0, 1) clears bit 0 and gives 6; (1) sets it again and gives 7.
// Without arguments the word is only read.
TEST_F(ZvmSpriteMembersAnimationTest, ModifyAnimationFlagsSetsAndClearsTheProcessWord) {
    SetSpriteFeatures(kSpriteFeaturesInitial);
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"ModifyAnimationFlags"), 0);
    EXPECT_EQ(call.Integer(), 7);
    ASSERT_EQ(call(&sprite, u"ModifyAnimationFlags", {Int(0), Int(1)}), 0);
    EXPECT_EQ(call.Integer(), 6);
    EXPECT_EQ(GetSpriteFeatures(), 6u);
    ASSERT_EQ(call(&sprite, u"ModifyAnimationFlags", {Int(1)}), 0);
    EXPECT_EQ(call.Integer(), 7);
    // -8 is 0xFFFFFFF8 in 32 bits; set on top of 7 it fills the word. The result must widen
    // without sign, to 4294967295 and not to -1.
    ASSERT_EQ(call(&sprite, u"ModifyAnimationFlags", {Int(-8)}), 0);
    EXPECT_EQ(call.Integer(), 0xFFFFFFFF);  // unsigned
}

TEST_F(ZvmSpriteMembersAnimationTest, FrameAnimationsBeginEndAndAnswerWhetherTheyRun) {
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"BeginAnimation"), 0);  // nothing attached
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(call(&sprite, u"IsDuringAnimation"), 0);
    EXPECT_EQ(call.Integer(), 0);

    ZvmResource resource;
    UvoAnimation* animation = MakeAnimation(3, 2, 2);
    ASSERT_EQ(resource.AttachResource(animation, ZvmResource::kImage, u"a"), 0);
    ASSERT_EQ(call(&sprite, u"AttachImage", {Ref(&resource)}), 0);
    ASSERT_EQ(call(&sprite, u"BeginAnimation", {Int(-1)}), 0);
    // The negative count is stored as given, not clamped to 0.
    EXPECT_EQ(sprite.GetRepeatCount(), -1);
    ASSERT_EQ(call(&sprite, u"IsDuringAnimation"), 0);
    EXPECT_EQ(call.Integer(), -1);
    sprite.ProcessTime(150);
    EXPECT_EQ(sprite.GetCurrentFrame(), 1u);
    ASSERT_EQ(call(&sprite, u"EndAnimation"), 0);
    ASSERT_EQ(call(&sprite, u"IsDuringAnimation"), 0);
    EXPECT_EQ(call.Integer(), 0);
    // Ending stops the playback but does not rewind, which the next start relies on.
    EXPECT_EQ(sprite.GetCurrentFrame(), 1u);
    // From the current frame.
    ASSERT_EQ(call(&sprite, u"BeginAnimation", {Int(1), Int(-1)}), 0);
    EXPECT_EQ(sprite.GetCurrentFrame(), 1u);
    // The new count replaces the -1 of the first run.
    EXPECT_EQ(sprite.GetRepeatCount(), 1);
}

// A list is read up to the first element of the wrong kind and cut there. Later elements are lost
// even if their kind is right, and the call still succeeds. Which kinds fit differs between the
// lists.
TEST_F(ZvmSpriteMembersAnimationTest, ArraysEndAtTheFirstElementOfAnotherKind) {
    ZvmSprite sprite;
    // Envelope values: Reals and Integers.
    ASSERT_EQ(
        call(&sprite, u"SetBlendingEnvelope", {Array({Int(0), Real(0.5), Text(u"x"), Real(1.0)})}),
        0);
    const EBezierCurve<double>& envelope = sprite.GetActivation().GetEnvelope();
    // Two, not three: the 1.0 behind the Text is never reached.
    ASSERT_EQ(envelope.GetCount(), 2u);
    EXPECT_EQ(envelope[0], 0.0);
    EXPECT_EQ(envelope[1], 0.5);

    // Angles: Reals only; position points: Hashes only.
    ASSERT_EQ(call(&sprite, u"SetBezierCurve",
                   {Array({Point(1, 2), Point(3, 4), Int(5)}), Array({Int(0), Real(90.0)})}),
              0);
    EXPECT_EQ(sprite.GetActivation().GetPositionPath().GetCount(), 2u);
    EXPECT_EQ(sprite.GetActivation().GetPositionPath()[1].x, 3.0f);
    // The leading Integer already ends the angle list, so the 90.0 after it is not loaded.
    // Integers are not converted to Reals here, although the envelope takes both.
    EXPECT_EQ(sprite.GetActivation().GetAnglePath().GetCount(), 0u);
    ASSERT_EQ(call(&sprite, u"SetBezierCurve", {Int(0), Array({Real(90.0), Real(180.0), Int(1)})}),
              0);
    // The Integer 1 at the end is cut off, leaving 90.0 and 180.0.
    EXPECT_EQ(sprite.GetActivation().GetAnglePath().GetCount(), 2u);
    EXPECT_EQ(sprite.GetActivation().GetPositionPath().GetCount(), 2u);  // kept

    // Durations: Integers only.
    ASSERT_EQ(
        call(&sprite, u"BeginActivation", {Array({Int(100), Int(200), Text(u"x"), Int(300)})}), 0);
    EXPECT_TRUE(sprite.IsActivation());
    EXPECT_EQ(sprite.GetActivation().GetDurationCount(), 2u);
    // 100 + 200; counting the 300 behind the Text would give 600.
    EXPECT_EQ(sprite.GetActivation().GetTotalTime(), 300);
    ASSERT_EQ(call(&sprite, u"IsActivation"), 0);
    // Running is reported as -1, as IsDuringAnimation does.
    EXPECT_EQ(call.Integer(), -1);
    ASSERT_EQ(call(&sprite, u"CancelActivation"), 0);
    EXPECT_FALSE(sprite.IsActivation());
}

// A list whose first element is of the wrong kind counts as empty. None of these calls fails; they
// just have no effect.
TEST_F(ZvmSpriteMembersAnimationTest, EmptyArraysLoadNothingAndStartNothing) {
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"SetBlendingEnvelope", {Array({Text(u"x")})}), 0);
    EXPECT_EQ(sprite.GetActivation().GetEnvelope().GetCount(), 0u);
    ASSERT_EQ(call(&sprite, u"SetBezierCurve", {Array({}), Array({}), Array({})}), 0);
    EXPECT_EQ(call.Integer(), 0);
    // The only element is a Real, so no duration is left and no activation can start.
    ASSERT_EQ(call(&sprite, u"BeginActivation", {Array({Real(1.0)})}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_FALSE(sprite.IsActivation());
    // With no activation running, passing time must leave the blend degree alone.
    sprite.ProcessTime(10);
    EXPECT_EQ(sprite.GetBlendDegree(), 0u);
}

// An Integer in place of the envelope array is the degree to end at, here 0, and the fade starts
// from the sprite's current 256. A single Integer duration likewise gives the total time.
TEST_F(ZvmSpriteMembersAnimationTest, AnEnvelopeToATargetFadesOverTheActivation) {
    ZvmSprite sprite;
    sprite.SetBlendDegree(256);
    ASSERT_EQ(call(&sprite, u"SetBlendingEnvelope", {Int(0)}), 0);
    ASSERT_EQ(call(&sprite, u"BeginActivation", {Int(300), Int(0)}), 0);
    EXPECT_EQ(sprite.GetActivation().GetTotalTime(), 300);
    sprite.ProcessTime(150);
    // At 150 of 300 the degree must lie strictly between both ends; the exact value is left open
    // so the test does not fix the shape of the curve.
    EXPECT_LT(sprite.GetBlendDegree(), 256u);
    EXPECT_GT(sprite.GetBlendDegree(), 0u);
    // Flushing halfway jumps to the end of the fade, so the degree is 0 and not the value reached
    // at 150.
    ASSERT_EQ(call(&sprite, u"FlushActivation"), 0);
    EXPECT_FALSE(sprite.IsActivation());
    EXPECT_EQ(sprite.GetBlendDegree(), 0u);
}

// Both the plain pointer and the script reference have to follow each change, so the test looks at
// the two of them.
TEST_F(ZvmSpriteMembersAnimationTest, AttachToneFilterWithoutAFilterRemovesIt) {
    ZvmSprite sprite;
    ZvmToneFilter filter;
    ASSERT_EQ(call(&sprite, u"AttachToneFilter", {Ref(&filter)}), 0);
    EXPECT_EQ(sprite.GetToneFilter(), &filter);
    EXPECT_EQ(sprite.GetToneFilterReference().GetTarget(), &filter);
    // An argument that is no filter is not an error: it detaches the current one, just as leaving
    // the argument out does below.
    ASSERT_EQ(call(&sprite, u"AttachToneFilter", {Int(3)}), 0);
    EXPECT_EQ(sprite.GetToneFilter(), nullptr);
    ASSERT_EQ(call(&sprite, u"AttachToneFilter", {Ref(&filter)}), 0);
    ASSERT_EQ(call(&sprite, u"AttachToneFilter"), 0);
    EXPECT_EQ(sprite.GetToneFilter(), nullptr);
    EXPECT_EQ(sprite.GetToneFilterReference().GetTarget(), nullptr);
}

}  // namespace
