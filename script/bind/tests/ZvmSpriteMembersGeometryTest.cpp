/*
 * Checks the ZvmSprite script members that deal with buffers, positions, drawing parameters and
 * rectangles. A value goes in through a named call and is read back from the sprite, or is set on
 * the sprite and read back through the call. Structures are the main subject: which type is
 * accepted, what an absent member means, and which members are written back. The last two tests
 * build small sprite trees, since update and rectangle answers there are asked of sprites that
 * have a parent.
 */
#include <gtest/gtest.h>
#include <cstring>

#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"

using namespace sprite_members_test;

namespace {

// The stereo view the server keeps.
class ViewSprite : public ZvmSprite {
public:
    // Opens the base class's member to the tests, which use it to see what SetStereoViewInfo
    // stored.
    const EStereoViewInfo& View() const { return m_view; }
};

// Adds nothing to ESpriteInterface. It stands in for sprites that are not script objects: the
// parent in the update test and the nested layers in the rectangle test.
class Widget : public ESpriteInterface {};

class ZvmSpriteMembersGeometryTest : public zvm_test::RuntimeTest {
protected:
    // Returns a copy. Changing it has no effect on the sprite until it is handed to SetParameter
    // of the sprite part.
    SpriteParam Parameter(ZvmSprite& s) {
        SpriteParam p;
        s.GetSpritePart()->GetParameter(&p);
        return p;
    }
    SpriteCall call;
};

TEST_F(ZvmSpriteMembersGeometryTest, ServerSwitchesAnswerAsTheServerDoes) {
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"EnableDynamicMode", {Int(1)}), 0);
    // The result is the mode before the call, so the first switch-on answers 0 and the second -1.
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(call(&sprite, u"EnableDynamicMode", {Int(1)}), 0);
    EXPECT_EQ(call.Integer(), -1);

    ASSERT_EQ(call(&sprite, u"CreateZBuffer"), 0);
    EXPECT_EQ(call.Integer(), 0);
    // The call answers 0 here although no buffer came into being; only the record tells the two
    // cases apart.
    EXPECT_EQ(sprite.GetZBuffer()->record, nullptr);  // no image yet
    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(8), Int(4)}), 0);
    ASSERT_EQ(call(&sprite, u"CreateZBuffer"), 0);
    ASSERT_NE(sprite.GetZBuffer()->record, nullptr);
    // The buffer takes its size from the image made just before.
    EXPECT_EQ(sprite.GetZBuffer()->record->width, 8);
    ASSERT_EQ(call(&sprite, u"DeleteZBuffer"), 0);
    EXPECT_EQ(sprite.GetZBuffer()->record, nullptr);

    ASSERT_EQ(call(&sprite, u"SetBackColor", {Int(0x123456), Int(0)}), 0);
    // The 0 as second argument keeps the colour switched off, yet the colour itself is still
    // stored.
    EXPECT_EQ(sprite.GetBackColor(nullptr), 0x123456u);
    EXPECT_FALSE(sprite.IsBackColorEnabled());

    ASSERT_EQ(call(&sprite, u"SetDrawFunctionFlags", {Int(0x12)}), 0);
    ASSERT_EQ(call(&sprite, u"GetDrawFunctionFlags"), 0);
    EXPECT_EQ(call.Integer(), 0x12);
    ASSERT_EQ(call(&sprite, u"SetRenderFunctionFlags", {Int(-1)}), 0);
    ASSERT_EQ(call(&sprite, u"GetRenderFunctionFlags"), 0);
    EXPECT_EQ(call.Integer(), -1);  // signed

    ASSERT_EQ(call(&sprite, u"SetScreenPosition", {Real(1.5), Int(2), Real(300)}), 0);
    ASSERT_EQ(call(&sprite, u"GetScreenPosition"), 0);
    ASSERT_NE(call.Structure(), nullptr);
    EXPECT_EQ(call.Structure()->GetStructureTypeName(), EWideString(u"Vector"));
    // Integers and Reals may be mixed on the way in; all three come back as Reals.
    EXPECT_EQ(call.Structure()->GetRealElement(u"x", 0), 1.5);
    EXPECT_EQ(call.Structure()->GetRealElement(u"y", 0), 2.0);
    EXPECT_EQ(call.Structure()->GetRealElement(u"z", 0), 300.0);
}

// An absent member of View3DInfo falls back to a default, not to 0: focus 512 and parallax 5,
// while the depth offset does start at 0. A structure of another type is refused with a message.
TEST_F(ZvmSpriteMembersGeometryTest, StereoViewsTakeTheirDefaults) {
    ViewSprite sprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"SetStereoViewInfo", {Point(0, 0)}),
                                    u8"引数の型が不正です。"));
    ASSERT_EQ(call(&sprite, u"SetStereoViewInfo", {Struct(u"View3DInfo")}), 0);
    EXPECT_EQ(sprite.View().focus, 512.0);
    EXPECT_EQ(sprite.View().parallax, 5.0);
    EXPECT_EQ(sprite.View().depthOffset, 0.0);
    ZvmStructure* info = Struct(u"View3DInfo");
    info->SetRealElement(u"xParallax", -2.5);
    ASSERT_EQ(call(&sprite, u"SetStereoViewInfo", {info}), 0);
    // Only the member that was given differs from the defaults; negative values are kept.
    EXPECT_EQ(sprite.View().parallax, -2.5);
    EXPECT_EQ(sprite.View().focus, 512.0);

    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"CreateStereoBuffer", {Int(0)}),
                                    u8"引数の型が不正です。"));
    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(8), Int(4)}), 0);
    // An image is created first, so that the stereo buffer has something to be built for.
    ASSERT_EQ(call(&sprite, u"CreateStereoBuffer", {Struct(u"View3DInfo")}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_NE(sprite.GetStereoBuffer()->record, nullptr);
    ASSERT_EQ(call(&sprite, u"DeleteStereoBuffer"), 0);
    EXPECT_EQ(sprite.GetStereoBuffer()->record, nullptr);
}

// The steps build on each other: the scale 0.5 and the transparency 77 set early on are expected
// again when GetParameter fills the target structure further down.
TEST_F(ZvmSpriteMembersGeometryTest, ParametersReadAndWriteByName) {
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"SetZPosition", {Real(2.0)}), 0);
    EXPECT_EQ(Parameter(sprite).rZOrder, 2.0f);
    // Remembered so that the check on 0.5 shows a real change and not the value the sprite began
    // with.
    const float scale = Parameter(sprite).rZScale;
    ASSERT_EQ(call(&sprite, u"SetZPosition", {Real(3.0), Real(0.5)}), 0);
    EXPECT_EQ(Parameter(sprite).rZOrder, 3.0f);
    EXPECT_EQ(Parameter(sprite).rZScale, 0.5f);
    EXPECT_NE(scale, 0.5f);
    ASSERT_EQ(call(&sprite, u"GetZPosition"), 0);
    EXPECT_EQ(call.Real(), 3.0);

    // Only nTransparency: nothing else moves.
    SpriteParam before = Parameter(sprite);
    ZvmStructure* only = Struct(u"SpriteParam");
    only->SetIntegerElement(u"nTransparency", 77);
    ASSERT_EQ(call(&sprite, u"SetParameter", {only}), 0);
    SpriteParam after = Parameter(sprite);
    EXPECT_EQ(after.nTransparency, 77u);
    // Undoing the one expected change lets a single comparison cover all the remaining fields.
    after.nTransparency = before.nTransparency;
    EXPECT_EQ(std::memcmp(&after, &before, sizeof after), 0);

    // Into a structure without ptDstPos: the rest filled, the same object.
    ZvmStructure* target = Struct(u"SpriteParam");
    // The point members differ on purpose: ptRevCenter is there to be filled, ptDstPos is not.
    target->AddMember(u"ptRevCenter", Point(0, 0));
    ZvmStructure* position = Struct(u"SpriteParam");
    position->AddMember(u"ptDstPos", Point(7, 8));
    ASSERT_EQ(call(&sprite, u"SetParameter", {position}), 0);
    SpriteParam p = Parameter(sprite);
    // Set on the sprite part directly, so that the x of 3 read below can only have come from the
    // sprite, not from the 0 in the target.
    p.ptRevCenter = {3, 4};
    sprite.GetSpritePart()->SetParameter(&p);
    ASSERT_EQ(call(&sprite, u"GetParameter", {Ref(target)}), 0);
    ASSERT_TRUE(call.result && call.result->IsReference());
    // The result refers to the caller's own structure, not to a new one.
    EXPECT_EQ(static_cast<ZvmReference*>(call.result.get())->GetTarget(), target);
    // A point member the structure lacks is not added, although the sprite does hold a position by
    // now. Plain numbers are different: nTransparency and the others below were missing too and
    // are created.
    EXPECT_EQ(target->FindEntry(u"ptDstPos"), -1);
    EXPECT_EQ(
        CheckedCast<ZvmHash>(target->GetNamedElement(u"ptRevCenter"))->GetIntegerElement(u"x", -1),
        3);
    EXPECT_EQ(target->GetIntegerElement(u"nTransparency", -1), 77);
    EXPECT_EQ(target->GetRealElement(u"rZScale", -1), 0.5);
    EXPECT_EQ(target->GetRealElement(u"rCrossingAngle", -1), 90.0);
    // The result still refers to target, so it is dropped before target is deleted.
    call.result.reset();
    delete target;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"GetParameter", {Point(0, 0)}),
                                    u8"引数の型が不正です。"));

    ASSERT_EQ(call(&sprite, u"MovePosition", {Int(-5), Int(6)}), 0);
    ASSERT_EQ(call(&sprite, u"GetPosition"), 0);
    EXPECT_EQ(call.Member(u"x"), -5);
    EXPECT_EQ(call.Member(u"y"), 6);
}

// Shows how the rectangle argument changes the answer: with no rectangle or a proper one the
// answer is 1, with a reversed one it is 0.
TEST_F(ZvmSpriteMembersGeometryTest, UpdateRectPassesTheServersAnswer) {
    Widget parent;
    auto* sprite = new ZvmSprite;
    parent.AddSprite(0, sprite);
    ASSERT_EQ(call(sprite, u"CreateSprite", {Int(kUvoFormatRGBA), Int(8), Int(8)}), 0);
    ASSERT_EQ(call(sprite, u"SetVisible", {Int(1)}), 0);
    ASSERT_EQ(call(sprite, u"UpdateRect"), 0);
    EXPECT_EQ(call.Integer(), 1);
    ASSERT_EQ(call(sprite, u"UpdateRect", {Rect(1, 1, 2, 2)}), 0);
    EXPECT_EQ(call.Integer(), 1);
    // Left 5 lies beyond right 2, so the rectangle is empty. The corners are not swapped, unlike
    // in FillRect.
    ASSERT_EQ(call(sprite, u"UpdateRect", {Rect(5, 1, 2, 2)}), 0);
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(call(sprite, u"Refresh"), 0);
    EXPECT_EQ(call.Integer(), 0);
    // Detached before the delete, so that the parent is not left with a pointer to a freed sprite.
    parent.DetachSprite(sprite);
    delete sprite;
}

// The path names the sprites from the root down, separated by backslashes. The answer is the
// leaf's rectangle carried through the position and rotation of the sprite in between, not the
// leaf's own.
TEST_F(ZvmSpriteMembersGeometryTest, GetRectangleMapsThroughTheSpritesBetween) {
    ZvmSprite root;
    auto* middle = new Widget;
    auto* leaf = new Widget;
    root.AddNamedSprite(u"MID", middle);
    middle->AddNamedSprite(u"LEAF", leaf);
    middle->Create(kUvoFormatRGBA, 20, 20, 32, 0);
    leaf->Create(kUvoFormatRGBA, 4, 2, 32, 0);
    leaf->MovePosition(2, 0);
    // Reads the parameters first so that only the position and the angle change.
    SpriteParam p;
    middle->GetParameter(&p);
    p.ptDstPos = {50, 40};
    p.rRevAngle = 90.0f;
    middle->SetParameter(&p);

    ESpriteRect inner;
    leaf->GetRectangle(&inner);
    ESpriteRect expected;
    // The expected rectangle comes from the drawing code's own mapping, so no rounded corner
    // values are written into the test.
    EImageSprite::GetDrawRect(&expected, inner, middle->GetDrawParam());
    ASSERT_EQ(call(&root, u"GetRectangle", {Text(u"MID\\LEAF")}), 0);
    EXPECT_EQ(call.Structure()->GetStructureTypeName(), EWideString(u"Rect"));
    EXPECT_EQ(call.Member(u"left"), expected.x0);
    EXPECT_EQ(call.Member(u"top"), expected.y0);
    EXPECT_EQ(call.Member(u"right"), expected.x1);
    EXPECT_EQ(call.Member(u"bottom"), expected.y1);
    // A quarter turn: the wide leaf comes out tall, moved off its own place.
    EXPECT_GT(inner.x1 - inner.x0, inner.y1 - inner.y0);
    // The leaf is 4 wide and 2 high. This check and the next do not rest on GetDrawRect, so they
    // would catch an answer that skips the rotation.
    EXPECT_GT(call.Member(u"bottom") - call.Member(u"top"),
              call.Member(u"right") - call.Member(u"left"));
    EXPECT_NE(call.Member(u"left"), inner.x0);

    ASSERT_EQ(call(&root, u"GetRectangle", {Text(u"NOPE")}), 0);
    EXPECT_EQ(call.Member(u"left"), 0);
    EXPECT_EQ(call.Member(u"top"), 0);
    // An unknown name is no error but gives an empty rectangle: with inclusive edges the width is
    // -1 - 0 + 1 = 0.
    EXPECT_EQ(call.Member(u"right"), -1);
    EXPECT_EQ(call.Member(u"bottom"), -1);
}

}  // namespace
