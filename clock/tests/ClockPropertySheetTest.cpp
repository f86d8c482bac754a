// The clock's property sheet on the headless sheet service: the pages are
// driven by scripted user actions, then the settings, the running clock and
// what the pages asked of the application are checked.
#include "clock/ClockPropertySheet.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "clock/CClockWindowApp.h"
#include "clock/tests/ClockTestSupport.h"
#include "platform/Chooser.h"
#include "platform/CodePage.h"
#include "platform/Message.h"
#include "platform/PropertySheet.h"
#include "platform/Registry.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace clocktest;
using plat::SheetAction;

// An application that counts what the pages ask of it.
class SpyApp : public CClockApp {
public:
    using CClockApp::CClockApp;
    // The spy counts the call and then passes it on, so a test can check both how often a page
    // asked and what the running clock made of it.
    void ApplySettings() override {
        ++applied;
        CClockApp::ApplySettings();
    }
    void ApplyCharacter() override {
        ++characterApplied;
        CClockApp::ApplyCharacter();
    }
    void PlaySound(const char* name) override {
        // Building a std::string from a null pointer is undefined, so a null name is recorded as
        // an empty one.
        played.push_back(name ? name : "");
        CClockApp::PlaySound(name);
    }
    int applied = 0;
    int characterApplied = 0;
    std::vector<std::string> played;
};

SheetAction Page(int32_t page) {
    return SheetAction{plat::kSheetSelectPage, page};
}
SheetAction Click(int32_t page, int32_t id) {
    return SheetAction{plat::kSheetClick, page, id};
}
// The text is given in UTF-8, while the controls hold Shift-JIS; TextOf converts it back for
// comparison.
SheetAction Type(int32_t page, int32_t id, const std::string& utf8) {
    return SheetAction{plat::kSheetSetText, page, id, utf8};
}
SheetAction Leave(int32_t page, int32_t id) {
    return SheetAction{plat::kSheetLeave, page, id};
}
// Queues the answer for a chooser that a later click opens, so it has to stand before that click
// in the script. Page and control do not matter here and stay 0.
SheetAction Choose(const std::string& utf8) {
    return SheetAction{plat::kSheetAnswerChooser, 0, 0, utf8};
}
const SheetAction kOk{plat::kSheetOk};
const SheetAction kApply{plat::kSheetApply};
const SheetAction kCancel{plat::kSheetCancel};

class ClockPropertySheetTest : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        // The fixture's own application is gone before the spy is built on the same face and
        // system.
        app_.reset();
        auto spy = std::make_unique<SpyApp>(&face_, &system_);
        // The plain pointer is taken before the move; app_ keeps the ownership, and spy_ only
        // gives access to the counters.
        spy_ = spy.get();
        app_ = std::move(spy);
        app_->m_appDataFolder = ((folder_ / "data").string() + "/").c_str();
        // The services keep their records across tests. They are emptied here because Show expects
        // exactly one sheet and the chooser tests count from zero.
        plat::TakeShownSheets();
        plat::TakeShownChoosers();
        plat::ClearChooserAnswers();
    }
    void TearDown() override {
        // An answer that no chooser took would otherwise be given to a chooser in the next test.
        plat::ClearChooserAnswers();
        ClockFixture::TearDown();
    }

    // Appends characters named 娘0, 娘1 and so on, converted to Shift-JIS. One character is enough
    // to bring in the character page as page 2, which moves the version page from 2 to 3.
    void AddCharacters(int count) {
        for (int i = 0; i < count; i++) {
            auto* c = new ClockCharacter;
            c->name = plat::Utf8ToSjis("娘" + std::to_string(i)).c_str();
            app_->m_characters.InsertAt(app_->m_characters.GetLength(), c);
        }
    }

    // Runs the sheet on the script and answers what the service recorded.
    plat::ShownSheet Show(const std::vector<SheetAction>& script) {
        // The actions must be queued before the sheet is shown, because they are carried out while
        // ShowClockPropertySheet runs. Each script therefore ends with kOk or kCancel, which
        // closes the sheet and lets the call return.
        plat::PushSheetActions(script);
        ShowClockPropertySheet(app_.get(), nullptr);
        std::vector<plat::ShownSheet> shown = plat::TakeShownSheets();
        EXPECT_EQ(shown.size(), 1u);
        // EXPECT_EQ does not stop the test, so an empty record must not reach back().
        return shown.empty() ? plat::ShownSheet{} : shown.back();
    }

    // Returns a pointer into the sheet's own control list, valid only as long as that ShownSheet
    // lives, or null when the page or the control does not exist.
    static const plat::ControlView* Find(const plat::ShownSheet& sheet, int32_t page, int32_t id) {
        if (page < 0 || page >= static_cast<int32_t>(sheet.controls.size())) return nullptr;
        for (const plat::ControlView& v : sheet.controls[page])
            if (v.id == id) return &v;
        return nullptr;
    }
    static std::string TextOf(const plat::ShownSheet& sheet, int32_t page, int32_t id) {
        const plat::ControlView* v = Find(sheet, page, id);
        // The marker tells a control that is absent from one whose text is empty.
        return v ? plat::SjisToUtf8(v->text) : "(none)";
    }
    // A control that does not exist counts as disabled. Where its presence matters, check the
    // result of Find first, as the test of the hidden character buttons does.
    static bool EnabledOf(const plat::ShownSheet& sheet, int32_t page, int32_t id) {
        const plat::ControlView* v = Find(sheet, page, id);
        return v && v->enabled;
    }
    static bool CheckedOf(const plat::ShownSheet& sheet, int32_t page, int32_t id) {
        const plat::ControlView* v = Find(sheet, page, id);
        return v && v->checked;
    }

    // Returned by reference: tests change the application's settings through it, and must copy it
    // to keep an earlier state.
    ClockConfig& Config() { return app_->m_config; }
    SpyApp* spy_ = nullptr;
};

// ---- the sheet ----

TEST_F(ClockPropertySheetTest, WithoutCharactersThreePagesAndTheVersionPageStillRecordsThree) {
    plat::ShownSheet sheet = Show({Page(2), kCancel});
    ASSERT_EQ(sheet.pages.size(), 3u);
    EXPECT_EQ(plat::SjisToUtf8(sheet.caption), "プロパティ");
    EXPECT_EQ(plat::SjisToUtf8(sheet.pages[0]), "壁紙の設定");
    EXPECT_EQ(plat::SjisToUtf8(sheet.pages[1]), "アラーム＆タイマー");
    EXPECT_EQ(plat::SjisToUtf8(sheet.pages[2]), "バージョン情報");
    // The recorded number names the page and not its position. Without characters the version page
    // stands at position 2 but is recorded as kClockVersionPage, the same value as with all four
    // pages, and the next sheet has to turn that back into position 2.
    EXPECT_EQ(app_->m_lastPropertyPage, kClockVersionPage);
    EXPECT_EQ(TextOf(sheet, 2, 1101), "Pellamor Clock Version 1.00");

    // The next sheet opens at the version page, its last.
    sheet = Show({kCancel});
    EXPECT_EQ(sheet.startPage, 2);
}

TEST_F(ClockPropertySheetTest, TheSheetReopensAtThePageActiveLast) {
    AddCharacters(2);
    plat::ShownSheet sheet = Show({Page(3), Page(2), kOk});
    ASSERT_EQ(sheet.pages.size(), 4u);
    EXPECT_EQ(plat::SjisToUtf8(sheet.pages[2]), "キャラクタ選択");
    EXPECT_EQ(sheet.startPage, 0);
    EXPECT_EQ(app_->m_lastPropertyPage, kClockCharacterPage);
    EXPECT_EQ(Show({kCancel}).startPage, 2);
    // Cancel drops the changes on the pages but still records which page was active.
    Show({Page(3), kCancel});
    EXPECT_EQ(Show({kCancel}).startPage, 3);
}

TEST_F(ClockPropertySheetTest, PagesUseTheDialogFace) {
    AddCharacters(1);
    plat::ShownSheet sheet = Show({kCancel});
    ASSERT_EQ(sheet.fonts.size(), 4u);
    for (size_t i = 0; i < sheet.fonts.size(); i++) {
        EXPECT_EQ(plat::SjisToUtf8(sheet.fonts[i].face), "ＭＳ Ｐゴシック");
        // With one character there are four pages, and the last, the version page, is the one set
        // in 10 points.
        EXPECT_EQ(sheet.fonts[i].points, i == 3 ? 10 : 9);
    }
}

TEST_F(ClockPropertySheetTest, SixteenCharactersGiveFifteenButtonsAndAStoredFifteenSurvivesOk) {
    AddCharacters(16);
    // Character 15 is the sixteenth, for which there is no button: the buttons run from 1026 to
    // 1040 and stand for 0 to 14. None is checked, and OK must then leave the stored number alone
    // instead of writing a default. ApplyCharacter is still called once because the page was
    // shown.
    Config().character = 15;
    plat::ShownSheet sheet = Show({Page(2), kOk});
    for (int32_t i = 0; i < 15; i++) {
        const int32_t id = 1026 + i;
        EXPECT_EQ(TextOf(sheet, 2, id), "娘" + std::to_string(i));
        EXPECT_FALSE(CheckedOf(sheet, 2, id)) << id;
        EXPECT_TRUE(EnabledOf(sheet, 2, id));
    }
    EXPECT_EQ(Config().character, 15);
    EXPECT_EQ(spy_->characterApplied, 1);
}

TEST_F(ClockPropertySheetTest, MissingCharactersHideTheirButtonsAndAChoiceIsApplied) {
    AddCharacters(3);
    Config().character = 0;
    // Button 1028 stands for character 1028 - 1026 = 2, the last of the three.
    plat::ShownSheet sheet = Show({Page(2), Click(2, 1028), kOk});
    EXPECT_EQ(Config().character, 2);
    EXPECT_EQ(spy_->characterApplied, 1);
    for (int32_t id = 1029; id <= 1040; id++) {
        const plat::ControlView* v = Find(sheet, 2, id);
        ASSERT_NE(v, nullptr);
        EXPECT_FALSE(v->visible);
        EXPECT_FALSE(v->enabled);
        // A button without a character keeps its dialog text, numbered from one: 1029 reads
        // キャラクター4.
        EXPECT_EQ(plat::SjisToUtf8(v->text), "キャラクター" + std::to_string(id - 1025));
    }
}

TEST_F(ClockPropertySheetTest, CancelAppliesNothingAfterChanges) {
    AddCharacters(2);
    Config().flags = kClockWallpaperPeriodic;
    const ClockConfig before = Config();
    // Changes controls on all three pages that hold settings, so that a page saving too early
    // would show up in one of the comparisons below.
    Show({Click(0, 1002), Type(0, 1006, "5"), Type(0, 1000, "/elsewhere"), Page(1),
          Click(1, 1018), Type(1, 1027, "7"), Page(2), Click(2, 1027), kCancel});
    EXPECT_EQ(Config().flags, before.flags);
    EXPECT_EQ(Config().wallpaperInterval, before.wallpaperInterval);
    EXPECT_EQ(Config().timerMinutes, before.timerMinutes);
    EXPECT_STREQ(Config().wallpaperFolder.GetText(), before.wallpaperFolder.GetText());
    EXPECT_EQ(Config().character, before.character);
    EXPECT_EQ(spy_->applied, 0);
    EXPECT_EQ(spy_->characterApplied, 0);
}

TEST_F(ClockPropertySheetTest, OkAppliesOnlyThePagesShown) {
    AddCharacters(1);
    // The page a sheet opens at counts as shown, even when the script selects none.
    Show({kOk});
    EXPECT_EQ(spy_->applied, 1);  // the wallpaper page only
    EXPECT_EQ(spy_->characterApplied, 0);

    spy_->applied = 0;
    // Each shown page calls ApplySettings for itself, hence two calls for one OK.
    Show({Page(1), kOk});
    EXPECT_EQ(spy_->applied, 2);  // the wallpaper and the alarm page
    EXPECT_EQ(spy_->characterApplied, 0);

    spy_->applied = 0;
    // The character page is no longer the active one when OK comes. Having been shown once is
    // enough for it to be applied.
    Show({Page(2), Page(0), kOk});
    EXPECT_EQ(spy_->characterApplied, 1);
}

TEST_F(ClockPropertySheetTest, OnlyTheListedNotificationsEnableApply) {
    struct Case {
        int32_t page;
        SheetAction action;
        bool enablesApply;
    };
    // Controls 1004 and 1011 change a setting without enabling Apply, and merely leaving a field
    // does not enable it either. All other actions listed here do.
    const Case cases[] = {
        {0, Click(0, 1002), true},  {0, Click(0, 1003), true},  {0, Click(0, 1004), false},
        {0, Click(0, 1005), true},  {0, Click(0, 1008), true},  {0, Click(0, 1009), true},
        {0, Click(0, 1010), true},  {0, Click(0, 1011), false}, {0, Click(0, 1013), true},
        {0, Click(0, 1014), true},  {0, Type(0, 1000, "x"), true},
        {0, Type(0, 1006, "9"), true}, {0, Type(0, 1016, "y"), true},
        {1, Click(1, 1018), true},  {1, Click(1, 1024), true},  {1, Click(1, 1005), true},
        {1, Click(1, 1032), true},  {1, Click(1, 1033), true},  {1, Click(1, 1006), true},
        {1, Type(1, 1019, "1"), true}, {1, Type(1, 1020, "1"), true},
        {1, Type(1, 1022, "a"), true}, {1, Type(1, 1026, "1"), true},
        {1, Type(1, 1027, "1"), true}, {1, Type(1, 1028, "1"), true},
        {1, Type(1, 1030, "b"), true}, {1, Leave(1, 1019), false},
    };
    for (const Case& c : cases) {
        // Every control enabled: all switches on.
        Config() = ClockConfig{};
        Config().flags = kClockWallpaperPeriodic | kClockWallpaperFit | kClockWallpaperSound |
                         kClockAlarmOn | kClockTimerOn;
        // Opening directly at the wanted page makes the action the first step of the script, so
        // that steps[0] shows the Apply button right after it.
        app_->m_lastPropertyPage = c.page;
        const plat::ShownSheet sheet = Show({c.action, kCancel});
        ASSERT_GE(sheet.steps.size(), 1u);
        EXPECT_EQ(sheet.steps[0].applyEnabled, c.enablesApply)
            << "page " << c.page << " control " << c.action.control;
    }
    // What does not enable Apply is still saved by OK.
    Config().flags = kClockWallpaperFit;
    app_->m_lastPropertyPage = 0;
    Show({Click(0, 1004), Click(0, 1011), kOk});
    // The two clicks add the exit and the no-shrink bit to the fit bit set before, although
    // neither enabled Apply.
    EXPECT_EQ(Config().flags, kClockWallpaperFit | kClockWallpaperAtExit | kClockWallpaperNoShrink);
}

TEST_F(ClockPropertySheetTest, ApplyAppliesAndTheSheetStaysOpen) {
    // Control 1003 is clicked before Apply and is kept; 1002 is clicked after it and is lost with
    // Cancel. So one ApplySettings call and only the at-start bit remain.
    Show({Click(0, 1003), kApply, Click(0, 1002), kCancel});
    EXPECT_EQ(spy_->applied, 1);
    EXPECT_EQ(Config().flags, kClockWallpaperAtStart);
}

// ---- wallpaper page ----

TEST_F(ClockPropertySheetTest, WallpaperPageClearsItsBitsAndLeavesTopmost) {
    // Saving the wallpaper page clears the hold, fit-width and fit-height bits even if the user
    // touched nothing. The subfolder bit stays because its box is ticked, and the topmost and
    // alarm bits because the page does not own them.
    Config().flags = kClockWallpaperHold | kClockWallpaperFitWidth | kClockWallpaperFitHeight |
                     kClockAlwaysOnTop | kClockWallpaperSubfolders | kClockAlarmOn;
    Show({kOk});
    EXPECT_EQ(Config().flags, kClockAlwaysOnTop | kClockWallpaperSubfolders | kClockAlarmOn);
}

TEST_F(ClockPropertySheetTest, WallpaperControlsFollowTheFlags) {
    Config().flags = kClockWallpaperSubfolders | kClockWallpaperTile | kClockWallpaperRandom |
                     kClockWallpaperNoEnlarge;
    Config().wallpaperFolder = plat::Utf8ToSjis("/画像/壁紙").c_str();
    Config().wallpaperSound = "/s/chime.wav";
    const plat::ShownSheet sheet = Show({kCancel});
    EXPECT_EQ(TextOf(sheet, 0, 1000), "/画像/壁紙");
    EXPECT_EQ(TextOf(sheet, 0, 1016), "/s/chime.wav");
    const std::map<int32_t, bool> checks = {
        {1002, true},  {1003, false}, {1004, false}, {1005, false}, {1007, false}, {1008, true},
        {1009, false}, {1010, true},  {1011, false}, {1012, false}, {1013, true},  {1014, false}};
    for (const auto& [id, checked] : checks) EXPECT_EQ(CheckedOf(sheet, 0, id), checked) << id;
    EXPECT_NE(Find(sheet, 0, 1006)->style & plat::kControlRightAligned, 0u);
}

TEST_F(ClockPropertySheetTest, TheIntervalIsShownAndSavedInWholeMinutes) {
    struct Case {
        uint32_t stored;
        const char* typed;  // null: left as shown
        const char* shown;
        uint32_t saved;
    };
    // The field shows stored seconds divided by 60 and cut off, so 90 s shows 1, and a plain OK
    // then saves 60. Spaces around a number are accepted. Text that is no number, is negative or
    // is too large keeps the stored value. The limit is 71582788, since 71582788 × 60 = 4294967280
    // still fits 32 bits, while one minute more gives 4294967340.
    const Case cases[] = {
        {1800, nullptr, "30", 1800},
        {90, nullptr, "1", 60},
        {1800, "0", "30", 0},
        {1800, " 12 ", "30", 720},
        {1800, "-5", "30", 1800},
        {1800, "abc", "30", 1800},
        {1800, "", "30", 1800},
        {1800, "71582788", "30", 71582788u * 60},  // the last that fits 32 bits
        {1800, "71582789", "30", 1800},            // × 60 does not fit: the interval stays
        {1800, "4294967296", "30", 1800},
    };
    for (const Case& c : cases) {
        Config().flags = kClockWallpaperPeriodic;
        Config().wallpaperInterval = c.stored;
        std::vector<SheetAction> script;
        if (c.typed) script.push_back(Type(0, 1006, c.typed));
        script.push_back(kOk);
        // The first sheet is cancelled, so it shows the stored value without changing it; the
        // second types the text and saves.
        const plat::ShownSheet shown = Show({kCancel});
        EXPECT_EQ(TextOf(shown, 0, 1006), c.shown);
        Show(script);
        EXPECT_EQ(Config().wallpaperInterval, c.saved) << (c.typed ? c.typed : "(as shown)");
    }
}

TEST_F(ClockPropertySheetTest, AZeroIntervalReachesTheRunningClock) {
    Config().flags = kClockWallpaperPeriodic;
    app_->ApplySettings();
    // Makes sure the running clock holds another value first, so that the 0 found at the end must
    // have come through the sheet.
    ASSERT_EQ(app_->m_wallpaperInterval, 1800u);
    Show({Type(0, 1006, "0"), kOk});
    EXPECT_EQ(app_->m_wallpaperInterval, 0u);
}

TEST_F(ClockPropertySheetTest, WallpaperDependencies) {
    struct Case {
        uint32_t flags;
        int32_t click;  // 0: none
        std::map<int32_t, bool> enabled;
    };
    // Each box governs its own group: 1005 the interval field 1006, 1009 the controls 1010 and
    // 1011, and 1014 the sound controls 1015 to 1017. The states must be right both when the sheet
    // opens and after a click, and the last case checks that switching one group off leaves the
    // others on.
    const Case cases[] = {
        {0, 0,
         {{1006, false}, {1011, false}, {1010, false}, {1015, false}, {1016, false}, {1017, false}}},
        {0, 1005, {{1006, true}, {1011, false}, {1015, false}}},
        {0, 1009, {{1006, false}, {1011, true}, {1010, true}, {1016, false}}},
        {0, 1014, {{1006, false}, {1011, false}, {1015, true}, {1016, true}, {1017, true}}},
        {kClockWallpaperPeriodic | kClockWallpaperFit | kClockWallpaperSound, 0,
         {{1006, true}, {1011, true}, {1010, true}, {1015, true}, {1016, true}, {1017, true}}},
        {kClockWallpaperPeriodic | kClockWallpaperFit | kClockWallpaperSound, 1009,
         {{1006, true}, {1011, false}, {1010, false}, {1015, true}}},
    };
    for (const Case& c : cases) {
        Config().flags = c.flags;
        std::vector<SheetAction> script;
        if (c.click) script.push_back(Click(0, c.click));
        script.push_back(kCancel);
        const plat::ShownSheet sheet = Show(script);
        for (const auto& [id, on] : c.enabled)
            EXPECT_EQ(EnabledOf(sheet, 0, id), on) << "flags " << c.flags << " click " << c.click
                                                   << " control " << id;
    }
}

TEST_F(ClockPropertySheetTest, ChooserAnswersLandInTheFolderAndSoundFields) {
    Config().flags = kClockWallpaperSound;
    Config().wallpaperFolder = "/old/walls";
    Config().wallpaperSound = "/old/ding.wav";
    // Answers are used up in the order they were queued, the first by the folder button 1001 and
    // the second by the sound button 1017.
    Show({Choose("/新しい/壁紙"), Click(0, 1001), Choose("/s/新.mp3"), Click(0, 1017), kOk});
    EXPECT_EQ(plat::SjisToUtf8(Config().wallpaperFolder.GetText()), "/新しい/壁紙");
    EXPECT_EQ(plat::SjisToUtf8(Config().wallpaperSound.GetText()), "/s/新.mp3");
    const std::vector<plat::ShownChooser> choosers = plat::TakeShownChoosers();
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_TRUE(choosers[0].folder);
    EXPECT_EQ(choosers[0].title, "インストール先フォルダ");
    // A chooser starts from what its field holds at that moment.
    EXPECT_EQ(choosers[0].initial, "/old/walls");
    EXPECT_FALSE(choosers[1].folder);
    EXPECT_EQ(choosers[1].initial, "/old/ding.wav");
}

TEST_F(ClockPropertySheetTest, ACancelledOrUnholdableChoiceLeavesTheField) {
    Config().flags = kClockWallpaperSound;
    Config().wallpaperFolder = "/old/walls";
    Config().wallpaperSound = "/old/ding.wav";
    // An empty answer cancels; a path Shift-JIS cannot hold is refused.
    Show({Choose(""), Click(0, 1001), Choose("/s/\xF0\x9F\x98\x80.wav"), Click(0, 1017), kOk});
    EXPECT_STREQ(Config().wallpaperFolder.GetText(), "/old/walls");
    EXPECT_STREQ(Config().wallpaperSound.GetText(), "/old/ding.wav");
}

TEST_F(ClockPropertySheetTest, AChangedSubfolderBoxRebuildsTheListAtTheNextChange) {
    Config().wallpaperFolder = "/walls";
    app_->ApplySettings();
    // An entry put in by hand serves as a marker: if it is still there after OK, the list was
    // kept.
    app_->m_wallpapers.InsertAt(0, new EString("/walls/a.bmp"));
    ASSERT_EQ(app_->m_listedSubfolders, 0);
    Show({kOk});  // same folder, same box: the list stays
    EXPECT_EQ(app_->m_wallpapers.GetLength(), 1u);
    // The folder is the same, but the list was made without subfolders. Ticking the box makes it
    // out of date, so it is emptied and the new state of the box is recorded with the folder.
    Show({Click(0, 1002), kOk});
    EXPECT_EQ(app_->m_wallpapers.GetLength(), 0u);
    EXPECT_EQ(app_->m_listedSubfolders, 1);
    EXPECT_STREQ(app_->m_listedFolder.GetText(), "/walls");
}

TEST_F(ClockPropertySheetTest, ThePreviewPlaysTheFieldsTextAndKeepsPlaying) {
    Config().flags = kClockWallpaperSound | kClockAlarmOn | kClockTimerOn;
    // Each preview button plays the text now in the field beside it. Nothing has been saved when
    // it is clicked, and Cancel follows, so the stored names cannot be the source.
    Show({Type(0, 1016, "/typed/preview.wav"), Click(0, 1015), Page(1),
          Type(1, 1022, "/a.wav"), Click(1, 1021), Type(1, 1030, "/t.wav"), Click(1, 1029),
          kCancel});
    EXPECT_EQ(spy_->played, (std::vector<std::string>{"/typed/preview.wav", "/a.wav", "/t.wav"}));
    EXPECT_EQ(system_.started.back(), "/t.wav");
    EXPECT_TRUE(system_.playing);  // the sheet's closing does not stop it
    EXPECT_TRUE(app_->IsSoundPlaying());
}

TEST_F(ClockPropertySheetTest, LongAndForeignTextRoundTrips) {
    const std::string longName = "/" + std::string(5000, 'x') + ".wav";
    Config().flags = kClockWallpaperSound;
    // The 5005 characters of the name must come through without being cut, and the four UTF-8
    // bytes of the emoji become a single question mark.
    Show({Type(0, 1016, longName), Type(0, 1000, "/壁紙\xF0\x9F\x98\x80"), kOk});
    EXPECT_EQ(std::string(Config().wallpaperSound.GetText()), longName);
    EXPECT_EQ(plat::SjisToUtf8(Config().wallpaperFolder.GetText()), "/壁紙?");
}

// ---- alarm and timer page ----

TEST_F(ClockPropertySheetTest, AlarmFieldsBecomeZeroOnFocusLossWhenOutOfRange) {
    struct Case {
        int32_t id;
        const char* typed;
        const char* after;
    };
    // Hours go up to 23 and minutes to 59. Anything beyond that, empty or not a number becomes 0
    // once the field loses focus, while a valid entry stays exactly as typed, spaces included.
    const Case cases[] = {
        {1019, "25", "0"}, {1019, "24", "0"}, {1019, "23", "23"}, {1019, "x", "0"},
        {1019, " 7 ", " 7 "}, {1020, "60", "0"}, {1020, "59", "59"}, {1020, "", "0"},
    };
    for (const Case& c : cases) {
        Config().flags = kClockAlarmOn;
        app_->m_lastPropertyPage = 1;
        const plat::ShownSheet sheet = Show({Type(1, c.id, c.typed), Leave(1, c.id), kCancel});
        EXPECT_EQ(TextOf(sheet, 1, c.id), c.after) << c.id << " " << c.typed;
    }
}

TEST_F(ClockPropertySheetTest, InvalidAlarmHoursAndMinutesKeepTheStoredOnes) {
    Config().flags = kClockAlarmOn;
    Config().alarmHour = 7;
    Config().alarmMinute = 30;
    app_->m_lastPropertyPage = 1;
    // No Leave step here: the bad text is still in the fields when OK comes, so saving has to
    // check the ranges itself. It keeps the stored 7:30, unlike leaving a field, which puts 0
    // there.
    Show({Type(1, 1019, "24"), Type(1, 1020, "abc"), kOk});
    EXPECT_EQ(Config().alarmHour, 7u);
    EXPECT_EQ(Config().alarmMinute, 30u);
    Show({Type(1, 1019, "23"), Type(1, 1020, "0"), kOk});
    EXPECT_EQ(Config().alarmHour, 23u);
    EXPECT_EQ(Config().alarmMinute, 0u);
}

TEST_F(ClockPropertySheetTest, NinetyMinutesAreAcceptedAndShowAsOneThirty) {
    face_.resources = {"ID_HOUR_1", "ID_MINUTE_30"};
    Config().flags = kClockTimerOn;
    Config().timerSeconds = 5;
    app_->m_lastPropertyPage = 1;
    // The fields are saved as typed and 90 minutes are not carried into the hours. The total is 90
    // × 60 = 5400 s, and only the display splits it into 1 and 30. The seconds start at 5 so that
    // the typed 0 is seen to be saved.
    Show({Type(1, 1026, "0"), Type(1, 1027, "90"), Type(1, 1028, "0"), kOk});
    EXPECT_EQ(Config().timerHours, 0u);
    EXPECT_EQ(Config().timerMinutes, 90u);
    EXPECT_EQ(Config().timerSeconds, 0u);
    EXPECT_EQ(app_->m_timerTotal, 5400u);
    app_->m_displayMode = kClockShowTimer;
    app_->UpdateClock();
    EXPECT_EQ(face_.shown["ID_HOUR"], "ID_HOUR_1");
    EXPECT_EQ(face_.shown["ID_MINUTE"], "ID_MINUTE_30");
}

TEST_F(ClockPropertySheetTest, InvalidTimerFieldsKeepTheStoredOnesAndLargeOnesAreTaken) {
    Config().flags = kClockTimerOn;
    Config().timerHours = 1;
    Config().timerMinutes = 2;
    Config().timerSeconds = 3;
    app_->m_lastPropertyPage = 1;
    Show({Type(1, 1026, "+1"), Type(1, 1027, "4294967295"), Type(1, 1028, "1a"), kOk});
    EXPECT_EQ(Config().timerHours, 1u);
    // Timer fields have no upper limit of their own: 4294967295, the largest 32-bit number, is
    // taken. Each field is judged alone, so the rejected 1a beside it leaves its 3 seconds in
    // place.
    EXPECT_EQ(Config().timerMinutes, 4294967295u);
    EXPECT_EQ(Config().timerSeconds, 3u);
}

TEST_F(ClockPropertySheetTest, AnUnchangedLengthRestartsTheCountDownOnlyWithTheResetBox) {
    for (const bool reset : {false, true}) {
        Config().flags = kClockTimerOn | (reset ? uint32_t{kClockTimerRestart} : 0u);
        // Applying once beforehand gives the running timer its length, so the OK below finds it
        // unchanged. The 100 elapsed seconds then survive, unless the reset box is ticked, in
        // which case the count starts again from 0.
        app_->ApplySettings();
        app_->m_timerElapsed = 100;
        app_->m_lastPropertyPage = 1;
        Show({kOk});
        EXPECT_EQ(app_->m_timerElapsed, reset ? 0u : 100u) << reset;
    }
}

TEST_F(ClockPropertySheetTest, SwitchingTheAlarmOnShowsItsPageAtOnce) {
    app_->m_lastPropertyPage = 1;
    Show({Click(1, 1018), kOk});
    EXPECT_NE(Config().flags & kClockAlarmOn, 0u);
    // Comparing with a list of one entry also shows that no other page was flushed and that this
    // one was flushed only once.
    EXPECT_EQ(face_.flushed, std::vector<std::string>{"alarm"});
    EXPECT_EQ(app_->m_alarmGuard, 60u);
}

TEST_F(ClockPropertySheetTest, TheAlarmPageTouchesOnlyItsBits) {
    // With all twenty low bits set, clicking the two boxes off may clear just their bits, so any
    // other change made by the page would be seen.
    Config().flags = 0xFFFFF;
    app_->m_lastPropertyPage = 1;
    Show({Click(1, 1018), Click(1, 1006), kOk});
    EXPECT_EQ(Config().flags, 0xFFFFFu & ~uint32_t{kClockAlarmOn | kClockDisplay24Hour});
    Config().flags = 0;
    Show({Click(1, 1018), Click(1, 1024), Click(1, 1005), Click(1, 1032), Click(1, 1033),
          Click(1, 1006), kOk});
    // Six boxes ticked from nothing give six bits: 0xBE000 is bits 13 to 17 and bit 19. Bit 18 has
    // no box among them and must stay clear.
    EXPECT_EQ(Config().flags, 0xBE000u);
}

TEST_F(ClockPropertySheetTest, AlarmTimerDependencies) {
    struct Case {
        uint32_t flags;
        int32_t click;
        bool alarmSide;
        bool timerSide;
    };
    // The alarm switch 1018 and the timer switch 1005 work independently of each other. Each
    // enables or disables only its own side, and both stay enabled themselves, as does 1006, so a
    // side that is off can be switched on again.
    const Case cases[] = {
        {0, 0, false, false},
        {0, 1018, true, false},
        {0, 1005, false, true},
        {kClockAlarmOn | kClockTimerOn, 0, true, true},
        {kClockAlarmOn | kClockTimerOn, 1018, false, true},
        {kClockAlarmOn | kClockTimerOn, 1005, true, false},
    };
    for (const Case& c : cases) {
        Config().flags = c.flags;
        app_->m_lastPropertyPage = 1;
        std::vector<SheetAction> script;
        if (c.click) script.push_back(Click(1, c.click));
        script.push_back(kCancel);
        const plat::ShownSheet sheet = Show(script);
        for (int32_t id : {1019, 1020, 1021, 1022, 1023, 1024})
            EXPECT_EQ(EnabledOf(sheet, 1, id), c.alarmSide) << c.flags << "/" << c.click << " " << id;
        for (int32_t id : {1026, 1027, 1028, 1029, 1030, 1031, 1032, 1033})
            EXPECT_EQ(EnabledOf(sheet, 1, id), c.timerSide) << c.flags << "/" << c.click << " " << id;
        EXPECT_TRUE(EnabledOf(sheet, 1, 1018));
        EXPECT_TRUE(EnabledOf(sheet, 1, 1005));
        EXPECT_TRUE(EnabledOf(sheet, 1, 1006));
    }
}

TEST_F(ClockPropertySheetTest, AlarmTimerFieldsShowTheSettings) {
    Config().flags = kClockAlarmOn | kClockTimerRepeat | kClockDisplay24Hour;
    Config().alarmHour = 6;
    Config().alarmMinute = 5;
    Config().timerHours = 0;
    Config().timerMinutes = 30;
    Config().timerSeconds = 0;
    Config().alarmSound = "/a.wav";
    Config().timerSound = "/t.mp3";
    app_->m_lastPropertyPage = 1;
    const plat::ShownSheet sheet = Show({kCancel});
    // Numbers appear without leading zeros, so minute 5 reads 5. The timer fields show their
    // settings even though the timer is switched off.
    const std::map<int32_t, std::string> texts = {{1019, "6"},      {1020, "5"},  {1026, "0"},
                                                  {1027, "30"},     {1028, "0"},  {1022, "/a.wav"},
                                                  {1030, "/t.mp3"}};
    for (const auto& [id, text] : texts) EXPECT_EQ(TextOf(sheet, 1, id), text) << id;
    const std::map<int32_t, bool> checks = {{1018, true},  {1024, false}, {1005, false},
                                            {1032, false}, {1033, true},  {1006, true}};
    for (const auto& [id, checked] : checks) EXPECT_EQ(CheckedOf(sheet, 1, id), checked) << id;
    EXPECT_EQ(sheet.startPage, 1);
}

TEST_F(ClockPropertySheetTest, SoundChoosersOfTheAlarmPageUseTheirOwnFields) {
    Config().flags = kClockAlarmOn | kClockTimerOn;
    Config().timerSound = "/old/t.wav";
    app_->m_lastPropertyPage = 1;
    // Buttons 1023 and 1031 open choosers of the same kind on one page. Different answers and a
    // separate old timer path would reveal one writing into, or starting from, the other's field.
    Show({Choose("/new/a.wav"), Click(1, 1023), Choose("/new/t.wma"), Click(1, 1031), kOk});
    EXPECT_STREQ(Config().alarmSound.GetText(), "/new/a.wav");
    EXPECT_STREQ(Config().timerSound.GetText(), "/new/t.wma");
    const std::vector<plat::ShownChooser> choosers = plat::TakeShownChoosers();
    ASSERT_EQ(choosers.size(), 2u);
    EXPECT_EQ(choosers[1].initial, "/old/t.wav");
}

// ---- the running clock's commands ----

class ClockPropertyCommandTest : public ::testing::Test {
protected:
    void SetUp() override {
        // These tests run the whole windowed application from a prepared folder instead of the
        // fixture with its recording face, so that the menu commands travel the real way through
        // the window.
        root_ = MakeRunningClockFolder("pel-clockprops", PEL_CLOCK_BUILD);
        ASSERT_FALSE(root_.empty());
        plat::UseVirtualClock(true, 500000);
        plat::TakeShownSheets();
        app_ = std::make_unique<CClockWindowApp>(((root_ / "module").string() + "/").c_str());
        // Command needs the window handle, so a failed start must end the test here.
        ASSERT_EQ(app_->Startup(), 0);
    }
    void TearDown() override {
        // The application is destroyed first, then the messages it left behind are handled. Only
        // after that do the virtual clock, the registry folder and the files go away.
        app_.reset();
        plat::testing::PumpMessages();
        plat::UseVirtualClock(false);
        plat::SetRegistryFolder(nullptr);
        fs::remove_all(root_);
    }
    void Command(uint32_t id) {
        // SendMessage returns only after the command has been handled, which here means after the
        // sheet has closed. The script must therefore be queued before Command, and the shown
        // sheets can be read right after it.
        plat::SendMessage(app_->GetWindow().GetHandle(), plat::kWmCommand, id, 0);
    }

    fs::path root_;
    std::unique_ptr<CClockWindowApp> app_;
};

TEST_F(ClockPropertyCommandTest, TheMenuCommandsOpenTheSheet) {
    plat::PushSheetActions({kCancel});
    Command(32777);
    std::vector<plat::ShownSheet> shown = plat::TakeShownSheets();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].pages.size(), 4u);  // the character beside the program loaded
    EXPECT_EQ(shown[0].startPage, 0);

    // The alarm settings command opens at the alarm and timer page.
    plat::PushSheetActions({Page(3), kCancel});
    Command(32779);
    shown = plat::TakeShownSheets();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].startPage, 1);
    EXPECT_EQ(app_->m_lastPropertyPage, 3);

    // OK changes the running clock at once.
    plat::PushSheetActions({Page(1), Click(1, 1006), kOk});
    Command(32777);
    EXPECT_EQ(plat::TakeShownSheets().at(0).startPage, 3);
    EXPECT_NE(app_->m_config.flags & kClockDisplay24Hour, 0u);
}

TEST_F(ClockPropertyCommandTest, WithoutItsWindowTheClockOpensNoSheet) {
    EAccessoryWndInterface lone;
    // Bound to the running application but without a window. Both commands must then return
    // without showing a sheet, although the application itself could supply the settings.
    lone.Bind(app_.get(), nullptr, nullptr, nullptr);
    lone.ShowProperties();
    lone.ShowAlarmTimerSettings();
    EXPECT_TRUE(plat::TakeShownSheets().empty());
}

}  // namespace
