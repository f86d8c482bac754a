// The clock's property sheet as GTK dialogs on a private X server: the real
// clock on the project's skin and character opens it from its menu command,
// every page is shown (and kept as a picture with the test output), the
// dialog face is the IPA one, the clock's frames go on, and Cancel leaves
// the settings as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "clock/CClockWindowApp.h"
#include "clock/ClockPropertySheet.h"
#include "clock/tests/ClockTestSupport.h"
#include "platform/Message.h"
#include "platform/Registry.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopSheet.h"
#include "platform/desktop/testing/XServer.h"

namespace {

namespace fs = std::filesystem;
using plat::SheetAction;

// What the user's timer sees and does, on the clock's thread.
struct Visit {
    CClockWindowApp* app = nullptr;
    int step = 0;
    int ticks = 0;
    uint32_t firstTick = 0;
    uint32_t lastTick = 0;
    std::vector<int32_t> pagesSeen;
    std::vector<std::string> pictures;
    std::string family;
    double alignment = -2;
    bool characterChecked = false;
    int shownAt = -1;  // the tick at which the page stood
    bool gaveUp = false;
};
Visit g_visit;

// A control that each page builds, to know it is there.
constexpr int32_t kMarks[] = {1000, 1018, 1026, 1101};

void Step(plat::WindowHandle, uint32_t, uintptr_t, uint32_t) {
    Visit& v = g_visit;
    v.lastTick = v.app->m_lastTick;
    if (v.ticks++ == 0) v.firstTick = v.lastTick;
    if (v.ticks > 3000) {  // a minute: the sheet is not answering
        v.gaveUp = true;
        plat::desktop::PlayDesktopSheetStep(SheetAction{plat::kSheetCancel});
        return;
    }
    const int page = v.step / 2;
    if (page < 4) {
        if (v.step % 2 == 0) {
            if (plat::desktop::PlayDesktopSheetStep(SheetAction{plat::kSheetSelectPage, page}))
                v.step++;
            return;
        }
        // The page is shown once its notebook is there and its controls are drawn.
        if (plat::desktop::DesktopSheetPage() != page ||
            plat::desktop::DesktopSheetControlFamily(kMarks[page]).empty())
            return;
        // Its picture once the theme's transitions are over.
        if (v.shownAt < 0) v.shownAt = v.ticks;
        if (v.ticks - v.shownAt < 25) return;
        v.shownAt = -1;
        if (page == 0) {
            v.family = plat::desktop::DesktopSheetControlFamily(1000);
            v.alignment = plat::desktop::DesktopSheetFieldAlignment(1006);
        }
        if (page == 2) v.characterChecked = plat::desktop::DesktopSheetButtonChecked(1026);
        const std::string picture =
            std::string(PEL_SCREENSHOTS) + "/clock-properties-" + std::to_string(130 + page + (page >= 2)) + ".png";
        if (plat::desktop::SaveDesktopSheetPng(picture)) v.pictures.push_back(picture);
        v.pagesSeen.push_back(page);
        v.step++;
        return;
    }
    // A change the user then takes back.
    if (v.step == 8) {
        if (plat::desktop::PlayDesktopSheetStep(SheetAction{plat::kSheetSelectPage, 1})) v.step++;
        return;
    }
    if (v.step == 9) {
        if (plat::desktop::PlayDesktopSheetStep(SheetAction{plat::kSheetClick, 1, 1006})) v.step++;
        return;
    }
    // The frames have gone on meanwhile: then the user cancels.
    if (v.step == 10 && v.lastTick != v.firstTick &&
        plat::desktop::PlayDesktopSheetStep(SheetAction{plat::kSheetCancel}))
        v.step++;
}

TEST(ClockPropertySheetXvfbTest, TheGtkSheetShowsEveryPageWhileTheClockRuns) {
    std::string error;
    ASSERT_NE(plat::desktop::testing::UseDesktop(&error), nullptr) << error;
    const fs::path root = clocktest::MakeRunningClockFolder("pel-clocksheet", PEL_CLOCK_BUILD);
    ASSERT_FALSE(root.empty());
    fs::create_directories(PEL_SCREENSHOTS);
    {
        CClockWindowApp app(((root / "module").string() + "/").c_str());
        ASSERT_EQ(app.Startup(), 0);
        app.m_config.wallpaperFolder = "/walls";
        const ClockConfig before = app.m_config;
        g_visit = Visit{};
        g_visit.app = &app;
        plat::WindowHandle user = plat::desktop::testing::MakeWindow(
            "PelSheetUser", plat::DefWindowProc, plat::kWsOverlapped, plat::Rect{0, 0, 10, 10});
        ASSERT_NE(user, nullptr);
        plat::SetTimer(user, 1, 20, Step);

        plat::SendMessage(app.GetWindow().GetHandle(), plat::kWmCommand, 32777, 0);

        plat::KillTimer(user, 1);
        plat::DestroyWindow(user);
        EXPECT_FALSE(g_visit.gaveUp) << "at step " << g_visit.step;
        EXPECT_EQ(g_visit.step, 11);
        EXPECT_EQ(g_visit.pagesSeen, (std::vector<int32_t>{0, 1, 2, 3}));
        EXPECT_EQ(g_visit.pictures.size(), 4u);
        for (const std::string& p : g_visit.pictures) EXPECT_GT(fs::file_size(p), 1000u) << p;
        EXPECT_EQ(g_visit.family, "IPAPGothic");
        EXPECT_EQ(g_visit.alignment, 1.0);
        EXPECT_TRUE(g_visit.characterChecked);  // the stored character, the first
        EXPECT_NE(g_visit.firstTick, g_visit.lastTick);  // the clock's frames went on

        EXPECT_EQ(app.m_config.flags, before.flags);
        EXPECT_EQ(app.m_config.wallpaperInterval, before.wallpaperInterval);
        EXPECT_STREQ(app.m_config.wallpaperFolder.GetText(), "/walls");
        EXPECT_EQ(app.m_lastPropertyPage, kClockAlarmTimerPage);
        app.Shutdown();
    }
    plat::SetRegistryFolder(nullptr);
    fs::remove_all(root);
}

}  // namespace
