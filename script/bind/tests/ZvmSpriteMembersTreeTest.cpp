/*
 * Checks the members that work on a Sprite's tree: adding and detaching children, controls
 * addressed by path, focus, capture and hit tests, buttons, commands and images from a page's
 * manager. Members are called by name through SpriteCall, then the effect is read back from the
 * native sprites or with a second member. Two kinds of children appear: native widgets, which
 * their page destroys, and script sprites, which are detached and remain the script's to delete.
 * SpriteCall deletes its arguments, so sprites are passed by a Reference.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/text/EDescription.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/tests/ZvmSpriteMembersTestSupport.h"
#include "sprite/EButtonSprite.h"
#include "sprite/ESkinStyles.h"
#include "sprite/EStaticTextSprite.h"

using namespace sprite_members_test;

namespace {

// A widget with a text, scroll values and a record of the commands sent.
class Widget : public ESpriteInterface {
public:
    // gone, when given, is counted up once by the destructor, so the counter has to outlive the
    // widget.
    explicit Widget(int* gone = nullptr) : gone_(gone) {}
    ~Widget() override {
        if (gone_) ++*gone_;
    }
    std::u16string GetSpriteText() override { return text; }
    void SetSpriteText(const WChar* t) override { text = t; }
    void SetSpriteFontFace(const WChar* f) override { face = f; }
    int32_t GetVertScrollPos() override { return scroll[0]; }
    void SetVertScrollPos(int32_t v) override { scroll[0] = v; }
    int32_t GetVertScrollRange() override { return scroll[1]; }
    void SetVertScrollRange(int32_t v) override { scroll[1] = v; }
    int32_t GetHorzScrollPos() override { return scroll[2]; }
    void SetHorzScrollPos(int32_t v) override { scroll[2] = v; }
    int32_t GetHorzScrollRange() override { return scroll[3]; }
    void SetHorzScrollRange(int32_t v) override { scroll[3] = v; }
    int32_t SendCommand(const EDescription* element, uint32_t parameter) override {
        // The description is a root element around the command, so the tag worth recording is that
        // of its first content. A null or empty description is recorded as an empty string, which
        // keeps the number of commands right.
        commands.push_back(element && element->GetContentsCount() > 0
                               ? std::u16string(element->GetContentAt(0)->m_tag.GetText())
                               : u"");
        // The base class still has to see the command, as it is what applies it, such as the
        // basic_flag that sets kHitTransparency.
        return ESpriteInterface::SendCommand(element, parameter);
    }
    std::u16string text, face;
    // In order: vertical position, vertical range, horizontal position, horizontal range. The
    // scroll test's member names are listed in the same order.
    int32_t scroll[4] = {};
    std::vector<std::u16string> commands;

private:
    int* gone_;
};

class ZvmSpriteMembersTreeTest : public zvm_test::RuntimeTest {
protected:
    SpriteCall call;
};

TEST_F(ZvmSpriteMembersTreeTest, AddSpriteMovesASpriteFromAnotherParent) {
    ZvmSprite first, second;
    auto* child = new ZvmSprite;
    EXPECT_TRUE(zvm_test::IsMessage(call(&first, u"AddSprite", {Int(1), Int(2)}),
                                    u8"引数の型が不正です。"));
    // The Reference is deleted with the arguments and the child is not; a bare child in its place
    // would be deleted by the next call.
    ASSERT_EQ(call(&first, u"AddSprite", {Int(3), Ref(child)}), 0);
    EXPECT_EQ(first.GetSpriteCount(), 1u);
    ASSERT_EQ(call(child, u"GetParent"), 0);
    ASSERT_TRUE(call.result && call.result->IsReference());
    EXPECT_EQ(static_cast<ZvmReference*>(call.result.get())->GetTarget(), &first);

    // No DetachSprite comes first: adding to the second parent takes the child out of the first
    // one.
    ASSERT_EQ(call(&second, u"AddSprite", {Int(10), Ref(child)}), 0);
    EXPECT_EQ(first.GetSpriteCount(), 0u);
    ASSERT_EQ(second.GetSpriteCount(), 1u);
    // The tree holds the script sprite's tree part and not the script object, hence the comparison
    // with GetSpritePart().
    EXPECT_EQ(second.GetSprite(0), static_cast<ESprite*>(child->GetSpritePart()));
    EXPECT_EQ(child->GetPriority(), 10);

    // Never below itself or its own child.
    ASSERT_EQ(call(child, u"AddSprite", {Int(1), Ref(&second)}), 0);
    ASSERT_EQ(call(child, u"AddSprite", {Int(1), Ref(child)}), 0);
    EXPECT_EQ(child->GetSpriteCount(), 0u);
    // Both calls answered 0 although they were refused, so the refusal shows just in the tree:
    // second would otherwise have become its own grandchild.
    EXPECT_EQ(second.GetParent(), nullptr);

    ASSERT_EQ(call(&second, u"DetachSprite", {Ref(child)}), 0);
    EXPECT_EQ(second.GetSpriteCount(), 0u);
    ASSERT_EQ(call(child, u"GetParent"), 0);
    EXPECT_EQ(static_cast<ZvmReference*>(call.result.get())->GetTarget(), nullptr);
    delete child;
}

TEST_F(ZvmSpriteMembersTreeTest, DetachAllSpriteDestroysThePageAndKeepsScriptChildren) {
    // Declared ahead of the page, so the counter is still there when the page ends.
    int gone = 0;
    ZvmSprite page;
    page.SetPageID(u"PAGE1");
    page.AddNamedSprite(u"W1", new Widget(&gone));
    page.AddNamedSprite(u"W2", new Widget(&gone));
    auto* a = new ZvmSprite;
    auto* b = new ZvmSprite;
    page.AddSprite(1, a);
    page.AddSprite(2, b);
    ASSERT_EQ(call(&page, u"DetachAllSprite"), 0);
    EXPECT_EQ(gone, 2);
    EXPECT_EQ(page.GetSpriteCount(), 0u);
    EXPECT_EQ(page.GetPageID(), EWideString(u""));
    // Script children are cut loose, not destroyed, so this test deletes them itself below.
    EXPECT_EQ(a->GetParent(), nullptr);
    EXPECT_EQ(b->GetParent(), nullptr);
    delete a;
    delete b;
}

TEST_F(ZvmSpriteMembersTreeTest, NamesPrioritiesTextsAndScrollValuesByPath) {
    ZvmSprite root;
    auto* a = new Widget;
    root.AddNamedSprite(u"A", a);
    ASSERT_EQ(call(&root, u"SetSpriteID", {Text(u"ROOT")}), 0);
    ASSERT_EQ(call(&root, u"GetSpriteID"), 0);
    EXPECT_EQ(call.Text(), u"ROOT");

    ASSERT_EQ(call(&root, u"ChangePriority", {Int(-4), Text(u"A")}), 0);
    ASSERT_EQ(call(&root, u"GetPriority", {Text(u"A")}), 0);
    EXPECT_EQ(call.Integer(), -4);
    // A path that names nothing is no error: numbers answer 0 and texts the empty string, the same
    // as a real 0 or an empty text would.
    ASSERT_EQ(call(&root, u"GetPriority", {Text(u"Q")}), 0);
    EXPECT_EQ(call.Integer(), 0);

    ASSERT_EQ(call(&root, u"SetSpriteText", {Text(u"A"), Text(u"hello")}), 0);
    ASSERT_EQ(call(&root, u"GetSpriteText", {Text(u"A")}), 0);
    EXPECT_EQ(call.Text(), u"hello");
    ASSERT_EQ(call(&root, u"GetSpriteText", {Text(u"Q")}), 0);
    EXPECT_EQ(call.Text(), u"");
    ASSERT_EQ(call(&root, u"SetSpriteFontFace", {Text(u"A"), Text(u"Gothic")}), 0);
    EXPECT_EQ(a->face, u"Gothic");

    ASSERT_EQ(call(&root, u"Enable", {Int(0), Text(u"A")}), 0);
    ASSERT_EQ(call(&root, u"IsEnabled", {Text(u"A")}), 0);
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(call(&root, u"IsEnabled"), 0);
    EXPECT_EQ(call.Integer(), -1);
    ASSERT_EQ(call(&root, u"IsEnabled", {Text(u"Q")}), 0);
    EXPECT_EQ(call.Integer(), 0);

    const char16_t* setters[4] = {u"SetVertScrollPos", u"SetVertScrollRange", u"SetHorzScrollPos",
                                  u"SetHorzScrollRange"};
    const char16_t* getters[4] = {u"GetVertScrollPos", u"GetVertScrollRange", u"GetHorzScrollPos",
                                  u"GetHorzScrollRange"};
    for (int i = 0; i < 4; i++) {
        // Each member gets its own value, 10 to 13, so a setter or getter wired to the wrong slot
        // shows.
        ASSERT_EQ(call(&root, setters[i], {Int(10 + i), Text(u"A")}), 0);
        EXPECT_EQ(a->scroll[i], 10 + i);
        ASSERT_EQ(call(&root, getters[i], {Text(u"A")}), 0);
        EXPECT_EQ(call.Integer(), 10 + i);
        ASSERT_EQ(call(&root, getters[i], {Text(u"Q")}), 0);
        EXPECT_EQ(call.Integer(), 0);
    }
}

TEST_F(ZvmSpriteMembersTreeTest, FocusCaptureAndHitTests) {
    ZvmSprite root;
    auto* page = new Widget;
    auto* container = new Widget;  // unnamed
    auto* button = new Widget;
    root.AddNamedSprite(u"PAGE", page);
    page->AddSprite(0, container);
    // The button is one level below an unnamed container, so its path has two parts, not three,
    // and focus set on the container is found from the root.
    container->AddNamedSprite(u"BUTTON_OK", button);
    container->SetFocus(button);
    ASSERT_EQ(call(&root, u"GetFocus"), 0);
    EXPECT_EQ(call.Text(), u"PAGE\\BUTTON_OK");

    ASSERT_EQ(call(&root, u"KillFocus", {Text(u"PAGE")}), 0);
    EXPECT_EQ(page->GetFocus(), nullptr);
    ASSERT_EQ(call(&root, u"SetFocus", {Text(u"PAGE")}), 0);
    EXPECT_EQ(root.GetFocus(), page);

    // The empty path passes no sprite to the capture members.
    ASSERT_EQ(call(&root, u"SetCapture"), 0);
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    ASSERT_EQ(call(&root, u"SetCapture", {Text(u"PAGE")}), 0);
    EXPECT_EQ(root.GetCaptureChild(), page);
    ASSERT_EQ(call(&root, u"ReleaseCapture", {Text(u"BUTTON_OK")}), 0);
    EXPECT_EQ(root.GetCaptureChild(), page);  // not the capturing sprite
    ASSERT_EQ(call(&root, u"ReleaseCapture", {Text(u"PAGE")}), 0);
    EXPECT_EQ(root.GetCaptureChild(), nullptr);
    ASSERT_EQ(call(&root, u"SetCapture", {Text(u"PAGE")}), 0);
    ASSERT_EQ(call(&root, u"ReleaseCapture"), 0);  // none: whichever holds it
    EXPECT_EQ(root.GetCaptureChild(), nullptr);

    // Hits in this sprite's image: the page covers 0..9 there.
    page->Create(kUvoFormatRGBA, 10, 10, 32, 0);
    uvoFillImage(page->record, 0xFF000000);
    page->SetVisible(true);
    // The points are given in the coordinates outside the root. With the root at (100, 0), x = 105
    // becomes 5, within 0 to 9, while x = 5 becomes -95 and x = 150 becomes 50, both outside.
    root.MovePosition(100, 0);
    ASSERT_EQ(call(&root, u"IsHitSprite", {Int(105), Int(5), Text(u"PAGE")}), 0);
    EXPECT_EQ(call.Integer(), 1);
    ASSERT_EQ(call(&root, u"IsHitSprite", {Int(5), Int(5), Text(u"PAGE")}), 0);
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(call(&root, u"GetSpriteAtPoint", {Int(105), Int(5)}), 0);
    EXPECT_EQ(call.Text(), u"PAGE");
    ASSERT_EQ(call(&root, u"GetSpriteAtPoint", {Int(150), Int(5)}), 0);
    EXPECT_EQ(call.Text(), u"");
}

TEST_F(ZvmSpriteMembersTreeTest, ButtonMembersAskOnlyButtons) {
    ZvmSprite root;
    auto* label = new EStaticTextSprite;
    auto* box = new EButtonSprite;
    UvoImageBuffer* picture = uvoCreateImageBuffer(kUvoFormatRGBA, 3, 2, 32, 0);
    EButtonStyle style;
    std::memset(&style, 0, sizeof style);
    style.kind = kButtonKindCheck;
    style.width = 3;
    style.height = 2;
    style.images[0] = picture;
    ASSERT_EQ(box->SetButtonStyle(&style), nullptr);
    root.AddNamedSprite(u"LABEL", label);
    root.AddNamedSprite(u"BOX", box);

    // -1 marks a control without a button view, whereas the 0 from IsButtonChecked reads the same
    // as an unchecked button.
    ASSERT_EQ(call(&root, u"GetButtonViewStyle", {Text(u"LABEL")}), 0);
    EXPECT_EQ(call.Integer(), -1);
    ASSERT_EQ(call(&root, u"IsButtonChecked", {Text(u"LABEL")}), 0);
    EXPECT_EQ(call.Integer(), 0);

    // The view style combines both states set here: checked and focused give kPushedFocus.
    ASSERT_EQ(call(&root, u"SetFocus", {Text(u"BOX")}), 0);
    ASSERT_EQ(call(&root, u"CheckButton", {Text(u"BOX"), Int(1)}), 0);
    ASSERT_EQ(call(&root, u"IsButtonChecked", {Text(u"BOX")}), 0);
    EXPECT_EQ(call.Integer(), -1);
    ASSERT_EQ(call(&root, u"GetButtonViewStyle", {Text(u"BOX")}), 0);
    EXPECT_EQ(call.Integer(), EButtonSprite::kPushedFocus);
    uvoDeleteImage(picture);
}

TEST_F(ZvmSpriteMembersTreeTest, SendCommandSendsAndRecordsWhateverTheReply) {
    ZvmSprite root;
    auto* a = new Widget;
    root.AddNamedSprite(u"A", a);
    const char16_t* command = u"<basic_flag hit_transparency=\"true\"/>";
    ASSERT_EQ(call(&root, u"SendCommand", {Text(u"A"), Text(command), Int(5)}), 0);
    // The answer is 0 and yet the command has been applied and recorded, so 0 is no sign of
    // failure.
    EXPECT_EQ(call.Integer(), 0);
    ASSERT_EQ(a->commands.size(), 1u);
    EXPECT_EQ(a->commands[0], u"basic_flag");
    EXPECT_TRUE(a->GetFlags() & ESpriteInterface::kHitTransparency);
    EWideString recorded;
    ControlRecord(root, u"A")->GetStringElement(recorded, u"command", u"");
    EXPECT_EQ(recorded, EWideString(command));

    // Given a Reference to a String in the third place, the member writes the reply there. It
    // begins as "old" so that an empty reply can be told from one never written.
    ZvmString reply;
    reply.SetText(u"old");
    ASSERT_EQ(
        call(&root, u"SendCommand", {Text(u""), Text(u"<input key=\"false\"/>"), Ref(&reply)}), 0);
    EXPECT_FALSE(root.IsKeyInput());
    EXPECT_EQ(reply.GetText().GetLength(), 0u);
    ASSERT_NE(ControlRecord(root, u""), nullptr);

    // Not well formed: what the parser made is sent all the same.
    ASSERT_EQ(call(&root, u"SendCommand", {Text(u"A"), Text(u"<input")}), 0);
    // One more than before: the command to the empty path went to the root, not to this widget.
    EXPECT_EQ(a->commands.size(), 2u);
    ASSERT_EQ(call(&root, u"SendCommand", {Text(u"Q"), Text(command)}), 0);
    EXPECT_EQ(ControlRecord(root, u"Q"), nullptr);
}

TEST_F(ZvmSpriteMembersTreeTest, SetSpriteImageShowsAFormResourceThroughThePagesManager) {
    ZvmSprite page;
    auto* target = new EAnimationSprite;
    target->SetName(u"PIC");
    page.AddNamedSprite(u"PIC", target);
    ASSERT_EQ(call(&page, u"SetSpriteImage", {Text(u"PIC"), Text(u"IDB_A")}), 0);
    EXPECT_EQ(ControlRecord(page, u"PIC"), nullptr);  // no manager

    ZvmResourceManager manager;
    UvoAnimation* animation = MakeAnimation(2, 5, 4);
    ASSERT_EQ(static_cast<EFormResourceManager&>(manager).AddResource(u"IDB_A", animation), 0);
    page.GetPageManagerReference().SetReference(&manager, nullptr);
    ASSERT_EQ(call(&page, u"SetSpriteImage", {Text(u"PIC"), Text(u"IDB_A")}), 0);
    EXPECT_EQ(target->GetAnimation(), animation);
    EWideString recorded;
    ControlRecord(page, u"PIC")->GetStringElement(recorded, u"image", u"");
    EXPECT_EQ(recorded, EWideString(u"IDB_A"));

    // The suffix cuts a part out of the 5 x 4 frame, so the target now has a record 2 wide.
    ASSERT_EQ(call(&page, u"SetSpriteImage", {Text(u"PIC"), Text(u"IDB_A:RECT(1,1,2,2)")}), 0);
    ASSERT_NE(target->record, nullptr);
    EXPECT_EQ(target->record->width, 2);

    ASSERT_EQ(call(&page, u"SetSpriteImage", {Text(u"PIC"), Text(u"UNKNOWN")}), 0);
    // An unknown ID clears the picture that was shown.
    EXPECT_EQ(target->record, nullptr);
    // The manager is declared after the page and ends before it, so the page must let go of it
    // here.
    page.GetPageManagerReference().SetReference(nullptr, nullptr);
}

}  // namespace
