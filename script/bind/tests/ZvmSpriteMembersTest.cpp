/*
 * Exercises the script members of a Sprite through the table that maps ordinals to handlers. After
 * the first two tests, which use the table directly, calls go by name through the fixture's
 * SpriteCall: it lays out the sprite and its arguments, runs the handler and keeps what was
 * pushed, so that error, result and push count can be checked together. The tests then follow
 * three effects of a call: the record kept per control path, the Window locks taken, and the form
 * of the answer.
 */
#include "script/bind/ZvmSpriteMembers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"

using namespace sprite_members_test;

namespace {

// A widget with the plain ESpriteInterface behaviour. The unnamed namespace keeps it apart from
// the Widget of the tree tests, which has other members.
class Widget : public ESpriteInterface {};

class ZvmSpriteMembersTest : public zvm_test::RuntimeTest {
protected:
    SpriteCall call;
};

TEST_F(ZvmSpriteMembersTest, TheTableBindsEveryNameInOrder) {
    const ZvmSpriteHandlerEntry* table = ZvmSpriteHandlers();
    // kMemberNames ends with a null pointer, so the names are counted up to it. The assert must
    // stop the test on a mismatch, as the loop below indexes the table with the same count.
    int32_t names = 0;
    while (ZvmSprite::kMemberNames[names]) names++;
    ASSERT_EQ(names, kZvmSpriteHandlerCount);
    for (int32_t i = 0; i < kZvmSpriteHandlerCount; i++) {
        EXPECT_NE(table[i].handler, nullptr) << i;
        EXPECT_EQ(table[i].adjustment, 0) << i;
    }
    EXPECT_EQ(table[0].handler, &ZvmSprite::Handler_GetInfo);
    EXPECT_EQ(table[37].handler, &ZvmSprite::Handler_DrawText);
    EXPECT_EQ(table[79].handler, &ZvmSprite::Handler_AttachToneFilter);

    ZvmSprite sprite;
    // The table's last ordinal is 79, so -1 and 80 are the nearest values outside it on either
    // side.
    for (int32_t ordinal : {-1, 80}) {
        EXPECT_TRUE(
            zvm_test::IsMessage(zvmCallSpriteHandler(&sprite, ordinal, &call.context, &call.args),
                                u8"Sprite の定義されていないメンバ関数を呼び出そうとしています。"));
    }
}

TEST_F(ZvmSpriteMembersTest, OneArgumentTooManyAnswersTheCountTextAndChangesNothing) {
    struct Case {
        const char16_t* name;
        int extra;  // the arguments given, one past the range
    };
    const Case cases[] = {
        {u"GetInfo", 1},          {u"CreateSprite", 4},         {u"SetVisible", 2},
        {u"GetRectangle", 2},     {u"SetTransparency", 3},      {u"DrawImage", 5},
        {u"SendCommand", 4},      {u"BeginAnimation", 6},       {u"SetBezierCurve", 4},
        {u"AttachToneFilter", 2}, {u"ModifyAnimationFlags", 3}, {u"SetScreenPosition", 4},
    };
    FeatureWord word;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name)));
        ZvmSprite sprite;
        std::vector<ZvmObject*> given;
        for (int i = 0; i < c.extra; i++) given.push_back(Int(1));
        call.args.RemoveAll();
        // Slot 0 is the sprite and the given objects follow from slot 1, the layout SpriteCall
        // makes; GetInfo, which takes no argument, thus gets an array of length 2.
        call.args.SetAt(0, static_cast<ZvmObject*>(&sprite));
        for (ZvmObject* a : given) call.args.SetAt(call.args.GetLength(), a);
        const uint32_t depth = call.context.GetObjectStack().GetLength();
        AxoError e = zvmCallSpriteHandler(&sprite, Ordinal(c.name), &call.context, &call.args);
        EXPECT_TRUE(zvm_test::IsMessage(e, u8"関数の引数の数が一致しません。"));
        EXPECT_EQ(call.context.GetObjectStack().GetLength(), depth);
        // These objects belong to this test. The array has to be emptied after the deletes,
        // because SpriteCall clears it in its destructor by deleting slot 1 onwards and would
        // delete them twice.
        for (ZvmObject* a : given) delete a;
        call.args.RemoveAll();
        EXPECT_EQ(sprite.GetOwnBuffer(), nullptr);
        EXPECT_FALSE(sprite.GetSpritePart()->IsVisible());
        EXPECT_EQ(sprite.GetTransparency(), 0u);
        EXPECT_FALSE(sprite.IsActivation());
        EXPECT_EQ(GetSpriteFeatures(), word.saved);
    }
}

TEST_F(ZvmSpriteMembersTest, ArgumentReadersEndTheHandlerWithTheirText) {
    ZvmSprite sprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"SetVisible", {Text(u"x")}),
                                    u8"整数型引数に不正な型のオブジェクトが渡されました。"));
    EXPECT_EQ(call.pushed, 0u);
    EXPECT_TRUE(
        zvm_test::IsMessage(call(&sprite, u"SetScreenPosition", {Real(1), Text(u"y"), Real(3)}),
                            u8"実数型引数に不正な型のオブジェクトが渡されました。"));
    // The Array stands where the path belongs, so the handler has to end before it records the
    // text; the check below looks under the empty path for a record.
    EXPECT_TRUE(zvm_test::IsMessage(call(&sprite, u"SetSpriteText", {Array({}), Text(u"t")}),
                                    u8"文字列型引数に不正な型のオブジェクトが渡されました。"));
    EXPECT_TRUE(ControlRecord(sprite, u"") == nullptr);
    EXPECT_EQ(call.pushed, 0u);
}

// root > A > B, all named widgets.
struct Tree {
    Tree() {
        a = new Widget;
        b = new Widget;
        root.AddNamedSprite(u"A", a);
        a->AddNamedSprite(u"B", b);
    }
    ZvmSprite root;
    Widget* a;
    Widget* b;
};

TEST_F(ZvmSpriteMembersTest, TheControlStateTableKeepsOneRecordPerPath) {
    Tree t;
    ASSERT_EQ(call(&t.root, u"Enable", {Int(0), Text(u"A\\B")}), 0);
    EXPECT_FALSE(t.b->IsEnabled());
    ASSERT_NE(ControlRecord(t.root, u"A\\B"), nullptr);
    EXPECT_EQ(ControlRecord(t.root, u"A\\B")->GetIntegerElement(u"enabled", -1), 0);
    ASSERT_EQ(call(&t.root, u"Enable", {Int(5), Text(u"A\\B")}), 0);
    EXPECT_TRUE(t.b->IsEnabled());
    // The record holds the truth value and not the number given: 5 is stored as 1.
    EXPECT_EQ(ControlRecord(t.root, u"A\\B")->GetIntegerElement(u"enabled", -1), 1);

    ASSERT_EQ(call(&t.root, u"SetSpriteText", {Text(u"A"), Text(u"one")}), 0);
    ASSERT_EQ(call(&t.root, u"SetSpriteText", {Text(u"A"), Text(u"two")}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EWideString text;
    ControlRecord(t.root, u"A")->GetStringElement(text, u"text", u"");
    EXPECT_EQ(text, EWideString(u"two"));
    EXPECT_EQ(ControlRecord(t.root, u"A")->GetLength(), 1u);

    // The empty path is the sprite itself: text is recorded, transparency not.
    ASSERT_EQ(call(&t.root, u"SetSpriteText", {Text(u""), Text(u"abc")}), 0);
    ControlRecord(t.root, u"")->GetStringElement(text, u"text", u"");
    EXPECT_EQ(text, EWideString(u"abc"));
    ASSERT_EQ(call(&t.root, u"SetTransparency", {Int(128)}), 0);
    EXPECT_EQ(t.root.GetTransparency(), 128u);
    EXPECT_EQ(ControlRecord(t.root, u"")->FindEntry(u"transparency"), -1);
    ASSERT_EQ(call(&t.root, u"SetTransparency", {Int(64), Text(u"A")}), 0);
    EXPECT_EQ(ControlRecord(t.root, u"A")->GetIntegerElement(u"transparency", -1), 64);

    // A path that names nothing changes and records nothing.
    ASSERT_EQ(call(&t.root, u"SetTransparency", {Int(9), Text(u"Q")}), 0);
    ASSERT_EQ(call(&t.root, u"GetTransparency", {Text(u"Q")}), 0);
    EXPECT_EQ(call.Integer(), 0);
    EXPECT_EQ(ControlRecord(t.root, u"Q"), nullptr);

    // An entry of the path's name that is not a Hash gives way to a record.
    t.root.GetControlStates().SetNamedElement(u"A\\B", Int(3));
    ASSERT_EQ(call(&t.root, u"SetSpriteFontFace", {Text(u"A\\B"), Text(u"face")}), 0);
    ASSERT_NE(ControlRecord(t.root, u"A\\B"), nullptr);
    ControlRecord(t.root, u"A\\B")->GetStringElement(text, u"font", u"");
    EXPECT_EQ(text, EWideString(u"face"));
    // The records are those of A\B, A and the empty path; the Integer was replaced in place and Q
    // added none.
    EXPECT_EQ(t.root.GetControlStates().GetLength(), 3u);
}

TEST_F(ZvmSpriteMembersTest, LockedMembersHoldTheFirstWindowAndTheOthersDoNot) {
    CountingWindow window;
    zvmAddScriptWindow(&window);
    {
        Tree t;
        ASSERT_EQ(call(&t.root, u"SetVisible", {Int(1)}), 0);
        // The holds are running totals, while the held counts must be back at 0 once a call
        // returns, or the lock was taken without being released.
        EXPECT_EQ(window.memberHolds, 1);
        EXPECT_EQ(window.memberHeld, 0);
        ASSERT_EQ(call(&t.root, u"IsVisible"), 0);
        ASSERT_EQ(call(&t.root, u"GetInfo"), 0);
        ASSERT_EQ(call(&t.root, u"IsEnabled", {Text(u"A")}), 0);
        EXPECT_EQ(window.memberHolds, 1);
        EXPECT_EQ(window.treeHolds, 0);
        ASSERT_EQ(call(&t.root, u"GetRectangle", {Text(u"A")}), 0);
        ASSERT_EQ(call(&t.root, u"GetTransparency"), 0);
        // GetRectangle and GetTransparency take the tree lock once each, hence 2, and leave the
        // member lock's total at 1.
        EXPECT_EQ(window.treeHolds, 2);
        EXPECT_EQ(window.treeHeld, 0);
        EXPECT_EQ(window.memberHolds, 1);
        // The members that write sprite state take the lock too.
        ASSERT_EQ(call(&t.root, u"SetSpriteID", {Text(u"ROOT")}), 0);
        ASSERT_EQ(call(&t.root, u"EndAnimation"), 0);
        EXPECT_EQ(window.memberHolds, 3);
        EXPECT_EQ(window.memberHeld, 0);
    }
    // The window is a local of this test, so it leaves the list before it goes out of scope; the
    // tree has already ended with the block above.
    zvmRemoveScriptWindow(&window);
}

TEST_F(ZvmSpriteMembersTest, TruthValuesAreMinusOneAndZero) {
    ZvmSprite sprite;
    ASSERT_EQ(call(&sprite, u"CreateSprite", {Int(1), Int(4), Int(4)}), 0);
    ASSERT_EQ(call(&sprite, u"SetVisible", {Int(1)}), 0);
    ASSERT_EQ(call(&sprite, u"IsVisible"), 0);
    EXPECT_EQ(call.Integer(), -1);
    // At 256 the sprite counts as not visible although SetVisible(1) still stands.
    ASSERT_EQ(call(&sprite, u"SetTransparency", {Int(256)}), 0);
    ASSERT_EQ(call(&sprite, u"IsVisible"), 0);
    EXPECT_EQ(call.Integer(), 0);
    // IsHitSprite does not follow the -1 rule: for a hit it answers 1, as the tree tests check, so
    // here just the single push is tested.
    ASSERT_EQ(call(&sprite, u"IsHitSprite", {Int(1), Int(1)}), 0);
    EXPECT_EQ(call.pushed, 1u);
}

}  // namespace
