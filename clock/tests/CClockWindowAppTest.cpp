// The running clock on the headless desktop with the project's own skin and
// character: start-up, the second copy, damaged skins, commands, the tray
// and the skin buttons, and shut-down with its fade and the settings.
#include "clock/CClockWindowApp.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Dialog.h"
#include "platform/HeadlessBackend.h"
#include "platform/Menu.h"
#include "platform/Message.h"
#include "platform/Registry.h"
#include "platform/SystemStatus.h"
#include "platform/Time.h"
#include "platform/Tray.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"
#include "platform/testing/TestSupport.h"
#include "sprite/EAnimationSprite.h"
#include "script/bind/ZvmResourceManager.h"
#include "script/bind/ZvmSprite.h"
#include "sprite/EButtonSprite.h"

namespace {

namespace fs = std::filesystem;

// Starting tick of the virtual clock, the same for each test so that timings repeat exactly.
constexpr uint32_t kStart = 500000;

// Binary mode keeps the bytes as stored, so two reads can be compared for an unchanged file. A
// file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces the whole content. The temporary stream closes at the end of the statement, so the
// bytes are written out before the next step reads them.
void WriteAll(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A module folder with the built skin and character, private registry,
// data and runtime folders, and the virtual clock.
class ClockWindowAppTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (fs::temp_directory_path() / "pel-clockwin-XXXXXX").string();
        // mkdtemp replaces the X characters in place, which is why the template has to be a
        // writable string and is used as the path afterwards.
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        root_ = tmpl;
        for (const char* sub : {"module", "registry", "data", "runtime"})
            fs::create_directories(root_ / sub);
        // A runtime folder is expected to be open to its owner alone, and a newly created folder
        // usually grants more.
        fs::permissions(root_ / "runtime", fs::perms::owner_all);
        fs::copy_file(PEL_CLOCK_BUILD "/formlumo.bxd", root_ / "module" / "formlumo.bxd");
        fs::copy_file(PEL_CLOCK_BUILD "/sunny.bxd", root_ / "module" / "sunny.bxd");
        // The folders and the clock are redirected before Make constructs the application, so that
        // it reads and writes nothing of the real user.
        setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (root_ / "runtime").c_str(), 1);
        plat::SetRegistryFolder((root_ / "registry").c_str());
        plat::UseVirtualClock(true, kStart);
        // Both calls empty the records of shown menus and dialogs, so that entries left by an
        // earlier test are not counted in this one.
        plat::TakeShownMenus();
        plat::TakeShownDialogs();
    }
    void TearDown() override {
        // The application goes first, while its registry folder, virtual clock and files still
        // exist. Messages left behind are then handled before the surroundings are put back.
        app_.reset();
        plat::testing::PumpMessages();
        plat::ClearVirtualLocalTime();
        plat::UseVirtualClock(false);
        plat::SetRegistryFolder(nullptr);
        fs::remove_all(root_);
    }

    // Only constructs the application; each test calls Startup itself, after setting the local
    // time or backend it needs.
    CClockWindowApp& Make() {
        app_ = std::make_unique<CClockWindowApp>(Module().c_str());
        return *app_;
    }
    std::string Module() const { return (root_ / "module").string() + "/"; }
    fs::path Settings() const { return root_ / "registry" / "current-user.reg"; }

    // Frames of the window's 16 ms timer for `ms` of virtual time.
    void Run(uint32_t ms) {
        // Steps are whole frames, so the time is rounded up: Run(240) makes 15 steps, while
        // Run(2500) makes 157 and advances 2512 ms. Messages are pumped after each step so that
        // timers fire one frame at a time.
        for (uint32_t t = 0; t < ms; t += 16) {
            plat::AdvanceVirtualClock(16);
            plat::testing::PumpMessages();
        }
    }
    plat::LResult Command(uint32_t id) {
        // Sending runs the window procedure before returning, so a test can check the effect on
        // the next line without pumping messages.
        return plat::SendMessage(app_->GetWindow().GetHandle(), plat::kWmCommand, id, 0);
    }
    std::vector<plat::TrayIconView> Icons() { return plat::HeadlessTrayIcons(); }

    fs::path root_;
    std::unique_ptr<CClockWindowApp> app_;
};

TEST_F(ClockWindowAppTest, StartsWithTheWindowTrayIconAndPagesFadingIn) {
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    plat::WindowHandle window = plat::FindWindow("Tamblor_WndClass", "Pellamor Clock");
    ASSERT_EQ(window, app.GetWindow().GetHandle());
    EXPECT_TRUE(plat::IsWindowVisible(window));
    plat::Rect r{};
    plat::GetWindowRect(window, &r);
    // The window must be exactly the size the application reports, with nothing added by a border.
    EXPECT_EQ(r.right - r.left, app.GetWindowWidth());
    EXPECT_EQ(r.bottom - r.top, app.GetWindowHeight());
    EXPECT_GT(app.GetWindowWidth(), 0);
    // The tool window style keeps the clock off the taskbar; the tray icon stands for it there.
    EXPECT_NE(app.GetWindow().GetExStyle() & plat::kWsExToolWindow, 0u);
    EXPECT_TRUE(app.GetWindowInterface().IsLayered());

    const std::vector<plat::TrayIconView> icons = Icons();
    ASSERT_EQ(icons.size(), 1u);
    EXPECT_EQ(icons[0].window, window);
    // The id and callback message must equal kClockTrayIconId and kClockTrayMessage, because
    // WindowProc recognises tray events by that message.
    EXPECT_EQ(icons[0].id, 101u);
    EXPECT_EQ(icons[0].callbackMessage, 0x401u);
    EXPECT_EQ(icons[0].tip, "Pellamor Clock");
    EXPECT_NE(icons[0].icon, nullptr);

    // The timer and alarm pages lie just in front of the character.
    ESpriteInterface* character = app.GetWindowPage().FindSpriteByID(u"ID_CHAR", true);
    ASSERT_NE(character, nullptr);
    EXPECT_EQ(app.GetTimerPage().GetPriority(), character->GetPriority() - 1);
    EXPECT_EQ(app.GetAlarmPage().GetPriority(), character->GetPriority() - 1);
    EXPECT_EQ(app.GetTimerPage().GetParent(), &app.GetWindowPage());
    EXPECT_EQ(app.GetWindowPage().GetParent(), &app.GetWindowInterface());

    // Fade-in over 200 ms; the timer and alarm pages stay unseen.
    EXPECT_GT(app.GetWindowPage().GetBlendDegree(), 0u);
    // 15 frames of 16 ms go past the 200 ms fade with 40 ms to spare.
    Run(240);
    EXPECT_EQ(app.GetWindowPage().GetBlendDegree(), 0u);
    // Both functions are off in a first start, so their pages rest at 256, the unseen end of the
    // scale.
    EXPECT_EQ(app.GetTimerPage().GetBlendDegree(), 256u);
    EXPECT_EQ(app.GetAlarmPage().GetBlendDegree(), 256u);
    plat::HeadlessBackend::StoredFrame frame;
    // Shows that a composed frame really reached the desktop, which the blend degrees alone do not
    // prove.
    EXPECT_TRUE(plat::ActiveHeadlessBackend()->GetLastLayeredFrame(window, &frame));

    auto* stop = static_cast<EButtonSprite*>(
        app.GetWindowPage().FindSpriteByID(u"ID_STOP_SOUND", true)->DynamicCast("EButtonSprite"));
    ASSERT_NE(stop, nullptr);
    // Nothing is playing after a start, so there is nothing to stop.
    EXPECT_FALSE(stop->IsVisible());
    // The character loaded beside the program; the first start's defaults.
    EXPECT_EQ(app.m_characters.GetLength(), 1u);
    EXPECT_EQ(app.m_config.flags, 0u);
    // Before the first entry: ChangeWallpaper adds 1 in list order, so the first change takes
    // entry 0.
    EXPECT_EQ(app.m_wallpaperIndex, -1);
    EXPECT_TRUE(fs::is_directory(root_ / "data" / "Kestrava" / "Pellamor"));
}

TEST_F(ClockWindowAppTest, ASecondCopyAnswers2AndAddsNoTrayIcon) {
    ASSERT_EQ(Make().Startup(), 0);
    // Built for the same module folder while the first copy is still running.
    CClockWindowApp second(Module().c_str());
    EXPECT_EQ(second.Startup(), 2);
    EXPECT_EQ(Icons().size(), 1u);
    // The second copy leaves no window behind; it puts the first copy's window in the foreground
    // instead.
    EXPECT_EQ(second.GetWindow().GetHandle(), nullptr);
    EXPECT_EQ(plat::GetForegroundWindow(), app_->GetWindow().GetHandle());
}

// Each kind of unusable skin file must end Run with status 1 and one error dialog, leave no tray
// icon and keep the stored settings byte for byte.
TEST_F(ClockWindowAppTest, ADamagedSkinIsReportedAndTheSettingsStayUnchanged) {
    const std::string skin = ReadAll(root_ / "module" / "formlumo.bxd");
    // Makes sure that half of the file is a real truncation and that there is a first byte to
    // flip.
    ASSERT_GT(skin.size(), 64u);
    std::string flipped = skin;
    flipped[0] ^= 0x01;  // the archive's signature
    struct Case {
        const char* name;
        bool present;
        std::string bytes;
    } cases[] = {
        {"missing", false, ""},
        {"truncated", true, skin.substr(0, skin.size() / 2)},
        {"signature byte flipped", true, flipped},
        {"empty", true, ""},
    };
    // Settings with the alarm bit, 0x2000, set. They differ from the defaults, so a failed start
    // that wrote its own values would show up as a changed file.
    const std::string stored = "REGEDIT4\n\n[HKEY_CURRENT_USER\\Software\\Kestrava\\Pellamor\\config]\n"
                               "\"flags\"=dword:00002000\n";
    for (const Case& c : cases) {
        // Removed in each round, so the missing case has no file and the others start from a new
        // one.
        fs::remove(root_ / "module" / "formlumo.bxd");
        if (c.present) WriteAll(root_ / "module" / "formlumo.bxd", c.bytes);
        WriteAll(Settings(), stored);
        const std::string before = ReadAll(Settings());
        {
            // The inner block destroys the application before the checks, so anything its
            // destructor writes or leaves in the tray is caught as well.
            CClockWindowApp app(Module().c_str());
            EXPECT_EQ(app.Run(), 1) << c.name;
        }
        // Taking the dialogs also empties the record, so each round counts only its own.
        const std::vector<plat::ShownDialog> shown = plat::TakeShownDialogs();
        ASSERT_EQ(shown.size(), 1u) << c.name;
        // The dialog text is Shift-JIS, so the expected text is converted before the comparison.
        EXPECT_EQ(shown[0].text, plat::testing::Sjis("formlumo.bxd の読み込みに失敗しました。"))
            << c.name;
        EXPECT_EQ(shown[0].caption, plat::testing::Sjis("エラー")) << c.name;
        EXPECT_EQ(ReadAll(Settings()), before) << c.name;
        EXPECT_TRUE(Icons().empty()) << c.name;
    }
}

TEST_F(ClockWindowAppTest, MenuCommandsChangeTheStateTheyName) {
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    Run(240);
    // A value other than zero, so that the clearing by the alarm command can be seen. The counters
    // below are preset for the same reason.
    app.m_alarmGuard = 30;
    Command(32771);  // alarm
    EXPECT_EQ(app.m_config.flags & 0x2000, 0x2000u);
    EXPECT_EQ(app.m_alarmGuard, 0u);
    // Longer than the 200 ms of a switch fade, so the page has settled at 0, fully shown.
    Run(240);
    EXPECT_EQ(app.GetAlarmPage().GetBlendDegree(), 0u);

    // The restart bit makes ToggleTimer clear the elapsed time; without it the 40 set below would
    // stay.
    app.m_config.flags |= 0x20000;
    app.m_timerElapsed = 40;
    Command(32772);  // timer, restarted with 0x20000
    EXPECT_EQ(app.m_config.flags & 0x8000, 0x8000u);
    EXPECT_EQ(app.m_timerElapsed, 0u);
    app.m_timerElapsed = 17;
    Command(32773);  // timer reset
    EXPECT_EQ(app.m_timerElapsed, 0u);
    app.m_wallpaperElapsed = 99;
    Command(32774);  // wallpaper hold
    EXPECT_EQ(app.m_config.flags & 0x1, 0x1u);
    EXPECT_EQ(app.m_wallpaperElapsed, 0u);
    Command(32776);  // always on top
    EXPECT_EQ(app.m_config.flags & 0x40000, 0x40000u);
    EXPECT_NE(app.GetWindow().GetExStyle() & plat::kWsExTopmost, 0u);
    // The same command a second time must take the window out of the topmost group again.
    Command(32776);
    EXPECT_EQ(app.GetWindow().GetExStyle() & plat::kWsExTopmost, 0u);

    // Properties and the alarm settings open the sheet, which no one answers:
    // it cancels, and nothing changes.
    const uint32_t flags = app.m_config.flags;
    Command(32777);
    Command(32779);
    EXPECT_EQ(app.m_config.flags, flags);

    // After the exit command, commands are dropped.
    Command(57665);
    EXPECT_TRUE(app.GetWindowInterface().IsQuit());
    // Would flip the alarm bit if it ran; WindowProc returns before RunCommand once the quit flag
    // is set.
    Command(32771);
    EXPECT_EQ(app.m_config.flags, flags);
}

TEST_F(ClockWindowAppTest, TheTrayIconBringsTheClockForwardAndOpensTheCheckedMenu) {
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    // Timer on and wallpaper hold: the two entries that must carry a mark when the menu opens.
    app.m_config.flags |= 0x8000 | 0x1;
    plat::WindowHandle window = app.GetWindow().GetHandle();
    // The press alone brings the window forward; the menu has to wait for the release.
    ASSERT_TRUE(plat::DeliverTrayEvent(window, 101, plat::kWmRButtonDown));
    plat::testing::PumpMessages();
    EXPECT_EQ(plat::GetForegroundWindow(), window);
    EXPECT_TRUE(plat::TakeShownMenus().empty());
    // The choice is queued beforehand, because the menu is opened and answered inside the message
    // pump that follows.
    plat::PushMenuChoice(32773);
    app.m_timerElapsed = 5;
    ASSERT_TRUE(plat::DeliverTrayEvent(window, 101, plat::kWmRButtonUp));
    plat::testing::PumpMessages();
    const std::vector<plat::ShownMenu> menus = plat::TakeShownMenus();
    ASSERT_EQ(menus.size(), 1u);
    std::vector<std::pair<uint32_t, bool>> checks;
    // Separators have id 0 and are left out, so the list holds the real entries in menu order.
    for (const plat::MenuItemView& item : menus[0].items)
        if (item.id) checks.push_back({item.id, (item.flags & plat::kMfChecked) != 0});
    const std::vector<std::pair<uint32_t, bool>> expected = {
        {32771, false}, {32772, true}, {32773, false}, {32774, true}, {32775, false},
        {32776, false}, {32777, false}, {32778, false}, {57665, false}};
    EXPECT_EQ(checks, expected);
    // The choice arrives as a command message of its own, so the queue is pumped once more before
    // its effect is checked.
    plat::testing::PumpMessages();
    EXPECT_EQ(app.m_timerElapsed, 0u);  // the chosen command ran
}

TEST_F(ClockWindowAppTest, SkinButtonsPostTheirCommandsAndHelpButtonsSwitchTheDisplay) {
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    EAccessoryWndInterface& root = app.GetWindowInterface();
    ESpriteInterface* alarm = app.GetAlarmPage().FindSpriteByID(u"ID_ALARM", true);
    ESpriteInterface* help = app.GetTimerPage().FindSpriteByID(u"ID_HELP_TIMER", true);
    ASSERT_NE(alarm, nullptr);
    ASSERT_NE(help, nullptr);
    // Called directly, as a clicked button would do it. The flag must stay unchanged until the
    // messages are pumped, since OnCommand posts the command instead of running it.
    root.OnCommand(alarm, 0, 0);
    EXPECT_EQ(app.m_config.flags & 0x2000, 0u);  // posted, not yet run
    plat::testing::PumpMessages();
    EXPECT_EQ(app.m_config.flags & 0x2000, 0x2000u);

    // Only notification 6 with parameter 1 shows the timer. The other two pairs each differ from
    // it in one value and must give the time again.
    struct Case {
        uint32_t notification, parameter;
        int32_t mode;
    } cases[] = {{6, 1, kClockShowTimer}, {1, 1, kClockShowTime}, {6, 0, kClockShowTime}};
    for (const Case& c : cases) {
        root.OnCommand(help, c.notification, c.parameter);
        EXPECT_EQ(app.m_displayMode, c.mode) << c.notification << "/" << c.parameter;
    }
}

TEST_F(ClockWindowAppTest, ACloseFadesOutThenWritesThePositionAndSettings) {
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    Run(240);
    // Distinct values are set here and looked for in the settings file after the shut-down.
    app.m_config.flags = 0x80000;
    app.m_config.alarmHour = 7;
    app.GetWindowInterface().SetWindowPosition(40, 30);
    plat::PostMessage(app.GetWindow().GetHandle(), plat::kWmClose, 0, 0);
    // The close is only a request: afterwards the quit flag is set and the tree is disabled, while
    // the window is still there for the fade.
    plat::testing::PumpMessages();
    ASSERT_TRUE(app.GetWindowInterface().IsQuit());
    EXPECT_FALSE(app.GetWindowInterface().IsEnabled());

    // The loop runs while the fade takes its virtual 300 ms.
    std::atomic<bool> done{false};
    // Shutdown waits for virtual time to pass and blocks this thread, so a second thread has to
    // move the clock on. Without it the fade would not end.
    std::thread clock([&] {
        while (!done) {
            plat::AdvanceVirtualClock(5);
            std::this_thread::yield();
        }
    });
    app.Shutdown();
    // The clock thread is stopped and joined before the checks, so nothing moves the time while
    // the results are read.
    done = true;
    clock.join();
    EXPECT_EQ(app.GetWindowPage().GetBlendDegree(), 256u);
    EXPECT_TRUE(Icons().empty());
    EXPECT_EQ(app.GetWindow().GetHandle(), nullptr);
    // The values are stored as eight hexadecimal digits: left 40 is 28, top 30 is 1e, and the
    // untouched wallpaper index of -1 is ffffffff.
    const std::string settings = ReadAll(Settings());
    for (const char* value : {"\"flags\"=dword:00080000", "\"alarm_hour\"=dword:00000007",
                              "\"left\"=dword:00000028", "\"top\"=dword:0000001e",
                              "\"wall_paper_index\"=dword:ffffffff"})
        EXPECT_NE(settings.find(value), std::string::npos) << value;
}

TEST_F(ClockWindowAppTest, TheFaceSpritesShowTheSkinResourcesOfTheTimeAndMode) {
    plat::SetVirtualLocalTime({2026, 3, 9, 0, 12, 5, 30});  // a Monday
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    // The animation a face sprite shows, for comparison by identity with the skin's resource. Null
    // stands for an empty sprite, but also for one that is missing or of another class.
    auto shown = [&](const char16_t* sprite) -> AxoObject* {
        ESpriteInterface* s = app.GetWindowPage().FindSpriteByID(sprite, true);
        auto* a = s ? static_cast<EAnimationSprite*>(s->DynamicCast("EAnimationSprite")) : nullptr;
        return a ? static_cast<AxoObject*>(a->GetAnimation()) : nullptr;
    };
    auto resource = [&](const char16_t* id) { return app.GetSkin().GetResource(id); };
    // Each case lists the sprites to check and the resource each must show. At 12:05 the 12-hour
    // clock shows hour 0 with PM, and the 24-hour clock shows hour 12 with that sprite empty. The
    // alarm case shows 7:45 AM and leaves the date sprites empty.
    struct Case {
        const char* name;
        uint32_t flags;
        int32_t mode;
        std::vector<std::pair<const char16_t*, const char16_t*>> expected;  // null: empty
    } cases[] = {
        {"12-hour clock", 0, kClockShowTime,
         {{u"ID_HOUR", u"ID_HOUR_0"}, {u"ID_MINUTE", u"ID_MINUTE_5"}, {u"ID_TIME_AMPM", u"ID_TIME_PM"},
          {u"ID_MONTH", u"ID_MONTH_3"}, {u"ID_DAY", u"ID_DAY_9"}, {u"ID_WEEK", u"ID_WEEK_1"}}},
        {"24-hour clock", 0x80000, kClockShowTime,
         {{u"ID_HOUR", u"ID_HOUR_12"}, {u"ID_TIME_AMPM", nullptr}, {u"ID_DAY", u"ID_DAY_9"}}},
        {"alarm time", 0, kClockShowAlarm,
         {{u"ID_HOUR", u"ID_HOUR_7"}, {u"ID_MINUTE", u"ID_MINUTE_45"}, {u"ID_TIME_AMPM", u"ID_TIME_AM"},
          {u"ID_MONTH", nullptr}, {u"ID_DAY", nullptr}, {u"ID_WEEK", nullptr}}},
    };
    // Set once for all cases; only the alarm mode displays them.
    app.m_config.alarmHour = 7;
    app.m_config.alarmMinute = 45;
    for (const Case& c : cases) {
        app.m_config.flags = c.flags;
        app.m_displayMode = c.mode;
        // Called directly, so the new flags and mode take effect without waiting for a time step.
        app.UpdateClock();
        for (const auto& [sprite, id] : c.expected) {
            EXPECT_EQ(shown(sprite), id ? resource(id) : nullptr) << c.name;
            // If the skin lacked the resource and the sprite were empty, both sides above would be
            // null and compare equal; this check rules that out.
            if (id) {
                EXPECT_NE(resource(id), nullptr) << c.name;
            }
        }
        // The character follows the real time in every mode.
        EXPECT_NE(shown(u"ID_CHAR"), nullptr) << c.name;
    }
    // A missing resource keeps the picture: there is no hour image 99.
    AxoObject* before = shown(u"ID_HOUR");
    app.SetPageImage("ID_HOUR", "ID_HOUR_99");
    EXPECT_EQ(shown(u"ID_HOUR"), before);
}

// The display is set again every second. What already shows its resource
// stays as it is: the character's animation goes on from where it was.
TEST_F(ClockWindowAppTest, SettingTheSameDisplayAgainLeavesTheSpritesAlone) {
    plat::SetVirtualLocalTime({2026, 3, 9, 0, 12, 5, 30});
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    auto* character = static_cast<EAnimationSprite*>(
        app.GetWindowPage().FindSpriteByID(u"ID_CHAR", true)->DynamicCast("EAnimationSprite"));
    ASSERT_NE(character, nullptr);
    UvoAnimation* shown = character->GetAnimation();
    ASSERT_NE(shown, nullptr);
    // Twenty steps of 100 ms take the animation 2 seconds on from its start.
    for (int i = 0; i < 20; ++i) character->ProcessTime(100);
    const uint32_t frame = character->GetCurrentFrame();
    app.UpdateClock();
    // The same pointer does not prove that the sprite was left alone, since attaching the same
    // animation again could rewind it. The frame number covers that.
    EXPECT_EQ(character->GetAnimation(), shown);
    EXPECT_EQ(character->GetCurrentFrame(), frame);
}

// The headless desktop, counting the frames shown for layered windows.
class CountingBackend : public plat::HeadlessBackend {
public:
    bool PresentLayeredFrame(plat::WindowHandle window, const plat::LayeredFrame& frame) override {
        ++presented;
        return plat::HeadlessBackend::PresentLayeredFrame(window, frame);
    }
    std::atomic<int> presented{0};
};

// Between the character's picture changes nothing on the face moves: the
// time steps (sound buttons set again, the display set again each second)
// show no new frame.
TEST_F(ClockWindowAppTest, AStillFaceShowsNoNewFrames) {
    auto owned = std::make_unique<CountingBackend>();
    // Ownership moves to the platform below, so a plain pointer is kept for reading the count. It
    // is valid until the backend is replaced at the end of the test.
    CountingBackend* backend = owned.get();
    // Installed before the application is made, so that its window belongs to the counting backend
    // from the start.
    plat::UseBackend(std::move(owned));
    plat::SetVirtualLocalTime({2026, 3, 9, 0, 12, 5, 30});
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    Run(400);  // past the fade-in
    // The day face changes its picture 3.6 s after it is attached.
    const int before = backend->presented;
    // Frames must have been counted during the fade-in; otherwise a difference of zero later would
    // prove nothing.
    EXPECT_GT(before, 0);
    // The second run ends 2912 ms after start-up, short of the 3.6 s picture change, yet it spans
    // at least two display updates.
    Run(2500);
    EXPECT_EQ(backend->presented - before, 0);
    // The application and its pending messages go while their backend still exists; only then is a
    // plain one installed for the tests that follow.
    app_.reset();
    plat::testing::PumpMessages();
    plat::UseBackend(std::make_unique<plat::HeadlessBackend>());
}

// A page's references: its controls, the styles they name and the pictures
// of those styles, each once; nothing for a page the skin lacks.
TEST_F(ClockWindowAppTest, APageReferencesItsControlsTheirStylesAndTheStylesPictures) {
    Make();  // the engine runs while the skin lives
    ZvmResourceManager skin;
    // Set before loading, so that the pictures are kept as stored instead of being decoded by the
    // load.
    skin.SetDecodeOnDemand(true);
    ASSERT_EQ(skin.LoadResource(plat::SjisToUtf16((Module() + "formlumo.bxd").c_str()).c_str(),
                                nullptr),
              0);
    const std::vector<std::u16string> references =
        ClockSpriteFace::PageReferences(&skin, "ID_PAGE_TIMER0");
    // Counting, instead of searching, also catches an id that is listed twice.
    auto count = [&](const char* id) {
        return std::count(references.begin(), references.end(), ClockSkinId(id));
    };
    for (const char* want : {"ID_PAGE_TIMER0", "ID_TIMER", "STYLE_TIMER", "ID_BUTTON_TIMER_NORMAL",
                             "ID_BUTTON_TIMER_ON_FOCUS", "ID_HELP_TIMER", "STYLE_HELP",
                             "ID_BUTTON_HELP_PUSHED"})
        EXPECT_EQ(count(want), 1) << want;
    // Belongs to the other page, so the collection must not run over into styles this page does
    // not name.
    EXPECT_EQ(count("ID_BUTTON_ALARM_NORMAL"), 0);
    // An unknown page and a null skin both give an empty list.
    EXPECT_TRUE(ClockSpriteFace::PageReferences(&skin, "ID_PAGE_NONE").empty());
    EXPECT_TRUE(ClockSpriteFace::PageReferences(nullptr, "ID_PAGE_WINDOW").empty());
}

// Decoding a page's references ahead, on one thread or several, decodes
// what building the page decodes and nothing more: the build that follows
// decodes nothing, and a build without it leaves as many pictures kept.
TEST_F(ClockWindowAppTest, DecodingAPageAheadDecodesWhatItsBuildDecodes) {
    Make();
    const std::u16string path = plat::SjisToUtf16((Module() + "formlumo.bxd").c_str());
    struct Case {
        const char* page;
        uint32_t threads;
    };
    // One thread means the caller alone. The larger counts check that sharing the work neither
    // skips a picture nor changes the total.
    const Case cases[] = {
        {"ID_PAGE_WINDOW", 1}, {"ID_PAGE_WINDOW", 3}, {"ID_PAGE_TIMER0", 2}, {"ID_PAGE_ALARM0", 8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.page) + " on " + std::to_string(c.threads) + " threads");
        // Two copies of the same skin: one is built directly as the measure, the other is decoded
        // ahead first.
        ZvmResourceManager plain, ahead;
        for (ZvmResourceManager* skin : {&plain, &ahead}) {
            skin->SetDecodeOnDemand(true);
            ASSERT_EQ(skin->LoadResource(path.c_str(), nullptr), 0);
        }
        const uint32_t stored = plain.GetUndecodedCount();
        ZvmSprite built, builtAfter;  // they borrow the skins' pictures: gone first
        ASSERT_TRUE(ClockSpriteFace::BuildPage(&plain, &built, c.page));
        const uint32_t left = plain.GetUndecodedCount();
        // The page must decode some pictures but not all of them. At either extreme the equal
        // counts below would say nothing about which ones DecodeAhead chose.
        EXPECT_LT(left, stored);
        EXPECT_GT(left, 0u);

        ClockSpriteFace::DecodeAhead(&ahead, ClockSpriteFace::PageReferences(&ahead, c.page),
                                     c.threads);
        // An equal remainder means that as many pictures were decoded ahead as the plain build
        // needed.
        EXPECT_EQ(ahead.GetUndecodedCount(), left);
        ASSERT_TRUE(ClockSpriteFace::BuildPage(&ahead, &builtAfter, c.page));
        // The count does not move during the build, so no picture was left for it to decode.
        EXPECT_EQ(ahead.GetUndecodedCount(), left);
    }
}

// Start-up decodes ahead all that its pages and first display show: the
// pictures of the time are decoded, other days' are still kept.
TEST_F(ClockWindowAppTest, StartUpLeavesOnlyPicturesItDoesNotShowUndecoded) {
    // Set before start-up, because the first display already depends on the date and time.
    plat::SetVirtualLocalTime({2026, 3, 9, 1, 14, 25, 0});
    CClockWindowApp& app = Make();
    ASSERT_EQ(app.Startup(), 0);
    const uint32_t left = app.GetSkin().GetUndecodedCount();
    // Some pictures must still be kept as stored, or the later drop could not happen.
    EXPECT_GT(left, 0u);
    // Showing the pictures of that moment again decodes nothing.
    app.UpdateClock();
    EXPECT_EQ(app.GetSkin().GetUndecodedCount(), left);
    // Another day's date decodes its pictures.
    plat::SetVirtualLocalTime({2026, 4, 21, 2, 9, 7, 0});
    app.UpdateClock();
    // Month, day, weekday, hour and minute all change here, so the update needs pictures that
    // start-up had no reason to decode.
    EXPECT_LT(app.GetSkin().GetUndecodedCount(), left);
}

}  // namespace
