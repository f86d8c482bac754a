#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "clock/ClockSpriteFace.h"
#include "script/bind/ZvmSprite.h"
#include "sprite/EButtonSprite.h"

namespace {

// A window page with a group page in it, as the clock's timer and alarm
// pages sit in its window page.
class ClockSpriteFaceTest : public ::testing::Test {
protected:
    void SetUp() override {
        window.AddNamedSprite(u"ID_GROUP", &group);
        face.Bind(nullptr, nullptr, &window, nullptr, nullptr);
    }
    void TearDown() override {
        face.Unbind();
        group.DetachAllSprite();
        window.DetachAllSprite();
    }
    EButtonSprite* AddButton(ESpriteInterface* parent, const char16_t* name) {
        auto* button = new EButtonSprite;
        parent->AddNamedSprite(name, button);
        button->SetVisible(true);
        return button;
    }
    // What a search of the tree finds now.
    ESpriteInterface* Fresh(const char* id) {
        return window.FindSpriteByID(ClockSkinId(id).c_str(), true);
    }

    ZvmSprite window;
    ZvmSprite group;
    ClockSpriteFace face;
};

TEST_F(ClockSpriteFaceTest, ARememberedSpriteIsFoundAgainUntilTheTreeChanges) {
    std::unique_ptr<EButtonSprite> first(AddButton(&window, u"ID_A"));
    std::unique_ptr<EButtonSprite> other(AddButton(&group, u"ID_B"));
    ASSERT_EQ(face.FindInWindowPage("ID_A"), first.get());
    ASSERT_EQ(face.FindInWindowPage("ID_B"), other.get());

    // Each change is followed by the same answer as a fresh search; a sprite
    // that left the tree and was deleted is never looked at (the address
    // checker would stop on it).
    std::unique_ptr<EButtonSprite> second;
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    const Step steps[] = {
        {"deleted, another of that id in its place",
         [&] {
             window.DetachSprite(first.get());
             first.reset();
             second.reset(AddButton(&window, u"ID_A"));
         }},
        {"renamed", [&] { second->SetName(u"ID_C"); }},
        {"named back and moved into the group",
         [&] {
             // (A child leaves its parent's name index under its current name.)
             second->SetName(u"ID_A");
             window.DetachSprite(second.get());
             group.AddNamedSprite(u"ID_A", second.get());
         }},
        {"the other one deleted",
         [&] {
             group.DetachSprite(other.get());
             other.reset();
         }},
        {"the group left the window", [&] { window.DetachSprite(&group); }},
    };
    for (const Step& step : steps) {
        step.change();
        for (const char* id : {"ID_A", "ID_B", "ID_C"})
            EXPECT_EQ(face.FindInWindowPage(id), Fresh(id)) << step.what << ": " << id;
    }
    window.AddNamedSprite(u"ID_GROUP", &group);
    EXPECT_EQ(face.FindInWindowPage("ID_A"), second.get());
    EXPECT_EQ(Fresh("ID_A"), second.get());
    group.DetachAllSprite();
}

TEST_F(ClockSpriteFaceTest, ShowButtonSetsTheRememberedButtonEachTime) {
    std::unique_ptr<EButtonSprite> button(AddButton(&group, u"ID_STOP_SOUND"));
    for (bool shown : {false, false, true, false, true}) {
        face.ShowButton("ID_STOP_SOUND", shown);
        EXPECT_EQ(button->IsVisible(), shown);
        EXPECT_EQ(button->IsEnabled(), shown);
    }
    // A button put in its place is the one set from then on.
    group.DetachSprite(button.get());
    button.reset(AddButton(&group, u"ID_STOP_SOUND"));
    face.ShowButton("ID_STOP_SOUND", false);
    EXPECT_FALSE(button->IsVisible());
    group.DetachAllSprite();
}

}  // namespace
