#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/ERegistryKey.h"
#include "base/file/ERawFile.h"
#include "clock/tests/ClockTestSupport.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/testing/TestSupport.h"

namespace {

using namespace clocktest;

class ClockWallpaperTest : public ClockFixture {
protected:
    void SetUp() override {
        ClockFixture::SetUp();
        pics_ = folder_ / "pics";
        fs::create_directories(pics_);
    }
    std::vector<std::string> Listed() {
        std::vector<std::string> names;
        for (uint32_t i = 0; i < app_->m_wallpapers.GetLength(); i++) {
            std::string name = app_->m_wallpapers.GetAt(i)->GetText();
            names.push_back(name.substr(pics_.string().size() + 1));
        }
        return names;
    }
    void Bmp(const fs::path& path, int32_t w, int32_t h) {
        ASSERT_TRUE(WriteBmp(path, w, h, 0x00336699));
    }
    fs::path pics_;
};

TEST_F(ClockWallpaperTest, ListsAcceptedNamesFlatOrWithSubfolders) {
    for (const char* name : {"a.bmp", "B.BMP", "c.Png", "d.txt", "noext", "e.Oza", "f.psd.txt",
                             "g.JPEG", "h.gif"})
        WriteFile(pics_ / name, "");
    fs::create_directories(pics_ / "x.bmp");
    WriteFile(pics_ / "x.bmp" / "inner.oza", "");
    fs::create_directories(pics_ / "sub" / "deeper");
    WriteFile(pics_ / "sub" / "e.psd", "");
    WriteFile(pics_ / "sub" / "deeper" / "f.oza", "");
    fs::create_directory_symlink(pics_, pics_ / "loop");      // a link back up
    fs::create_directory_symlink(pics_ / "sub", pics_ / "z.bmp");  // a link named like a picture

    const bool decoders = uvoIsGdiplusAvailable();
    auto expect = [&](std::vector<std::string> always, std::vector<std::string> decoded) {
        if (decoders) always.insert(always.end(), decoded.begin(), decoded.end());
        std::sort(always.begin(), always.end());
        return always;
    };
    auto sorted = [](std::vector<std::string> v) {
        std::sort(v.begin(), v.end());
        return v;
    };

    app_->ListWallpapers(pics_.c_str(), false);
    EXPECT_EQ(sorted(Listed()),
              expect({"B.BMP", "a.bmp", "e.Oza", "x.bmp", "z.bmp"}, {"c.Png", "g.JPEG", "h.gif"}));

    app_->m_wallpapers.DeleteAll();
    app_->ListWallpapers((pics_.string() + "/").c_str(), true);
    EXPECT_EQ(sorted(Listed()), expect({"B.BMP", "a.bmp", "e.Oza", "sub/deeper/f.oza",
                                        "sub/e.psd", "x.bmp/inner.oza", "z.bmp"},
                                       {"c.Png", "g.JPEG", "h.gif"}));
    // Each folder in name order, subfolders where they fall.
    const std::vector<std::string> listed = Listed();
    EXPECT_LT(std::find(listed.begin(), listed.end(), "e.Oza") - listed.begin(),
              std::find(listed.begin(), listed.end(), "sub/deeper/f.oza") - listed.begin());
}

TEST_F(ClockWallpaperTest, ListingStopsAtItsCapAndDepth) {
    for (int i = 0; i < 10002; i++) WriteFile(pics_ / ("p" + std::to_string(i) + ".bmp"), "");
    app_->ListWallpapers(pics_.c_str(), false);
    EXPECT_EQ(app_->m_wallpapers.GetLength(), CClockApp::kMaxWallpapers);

    app_->m_wallpapers.DeleteAll();
    fs::path deep = folder_ / "deep";
    for (int level = 0; level < 70; level++) {
        fs::create_directories(deep);
        WriteFile(deep / "a.bmp", "");
        deep /= "d";
    }
    app_->ListWallpapers((folder_ / "deep").c_str(), true);
    EXPECT_EQ(app_->m_wallpapers.GetLength(), uint32_t(CClockApp::kMaxWallpaperDepth));
}

TEST_F(ClockWallpaperTest, IndexStepsInOrderWrapsAndStartsAgainWhenOutside) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp"}) WriteFile(pics_ / name, "broken");
    app_->m_config.wallpaperFolder = pics_.c_str();
    struct Case {
        int32_t stored;
        int32_t after;
    };
    // -1 is a first start; 2 the last entry; 7 a list that has shrunk; the
    // negative ones damaged values.
    const Case cases[] = {{-1, 0}, {0, 1}, {2, 0}, {7, 0}, {-5, 0}, {INT32_MIN, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        app_->m_wallpaperIndex = c.stored;
        app_->ChangeWallpaper();
        EXPECT_EQ(app_->m_wallpaperIndex, c.after);
        EXPECT_EQ(app_->m_wallpapers.GetLength(), 3u);  // made once, then kept
    }
    EXPECT_TRUE(system_.wallpapers.empty());  // none of them decodes
}

TEST_F(ClockWallpaperTest, RandomOrderFollowsItsSeed) {
    for (const char* name : {"a.bmp", "b.bmp", "c.bmp", "d.bmp", "e.bmp"})
        WriteFile(pics_ / name, "broken");
    app_->m_config.wallpaperFolder = pics_.c_str();
    app_->m_config.flags = kClockWallpaperRandom;
    app_->m_randomSeed = 1000;
    app_->m_lastTick = 20;
    std::vector<int32_t> picks;
    uint32_t seed = 1000;
    std::vector<int32_t> expected;
    for (int i = 0; i < 6; i++) {
        app_->ChangeWallpaper();
        picks.push_back(app_->m_wallpaperIndex);
        seed = seed + 20 + 307528513u;
        expected.push_back(int32_t(seed % 5));
    }
    EXPECT_EQ(picks, expected);
    EXPECT_EQ(app_->m_randomSeed, seed);

    app_->m_wallpapers.DeleteAll();
    fs::remove_all(pics_);
    fs::create_directories(pics_);
    WriteFile(pics_ / "only.bmp", "broken");
    for (int i = 0; i < 5; i++) {
        app_->ChangeWallpaper();
        EXPECT_EQ(app_->m_wallpaperIndex, 0);
    }
}

TEST_F(ClockWallpaperTest, FitOnTheScreen) {
    struct Case {
        uint32_t flags;
        int32_t w, h;
        bool fitted;
        int32_t fw, fh;
    };
    const uint32_t fit = kClockWallpaperFit;
    const Case cases[] = {
        {0, 2000, 1000, false, 0, 0},
        {fit, 2000, 1000, true, 1024, 512},
        {fit, 1000, 2000, true, 384, 768},
        {fit, 400, 300, true, 1024, 768},
        {fit | kClockWallpaperNoEnlarge, 400, 300, true, 1024, 768},  // 2.56
        {fit | kClockWallpaperNoEnlarge, 100, 100, false, 0, 0},     // 7.68
        {fit | kClockWallpaperNoEnlarge, 256, 192, false, 0, 0},     // exactly 4.0
        {fit | kClockWallpaperNoShrink, 2000, 1000, false, 0, 0},
        {fit | kClockWallpaperNoShrink, 1024, 768, true, 1024, 768},  // 1.0 is not below
        {fit | kClockWallpaperFitHeight, 2000, 1000, true, 1536, 768},
        {fit | kClockWallpaperFitWidth, 1000, 2000, true, 1024, 2048},
        {fit | kClockWallpaperFitWidth | kClockWallpaperFitHeight, 1000, 2000, true, 1024, 2048},
        {fit | kClockWallpaperFitWidth, 10, 1000, false, 0, 0},    // 102,400 px high
        {fit, 100000, 10, false, 0, 0},                            // nothing high
        {fit | kClockWallpaperFitHeight, 32, 1, true, 24576, 768},  // just within
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.flags << std::dec << " " << c.w << "x"
                                        << c.h);
        const ClockFit f = ClockComputeFit(c.flags, c.w, c.h, 1024, 768);
        EXPECT_EQ(f.fitted, c.fitted);
        if (c.fitted) {
            EXPECT_EQ(f.width, c.fw);
            EXPECT_EQ(f.height, c.fh);
        }
    }
}

TEST_F(ClockWallpaperTest, WritesTheBitmapSetsTheDesktopValuesAndHandsItOver) {
    Bmp(pics_ / "p.bmp", 400, 300);
    app_->m_config.wallpaperFolder = pics_.c_str();
    app_->m_config.flags = kClockWallpaperFit | kClockWallpaperNoEnlarge | kClockWallpaperTile;
    plat::testing::DebugCapture trace;
    app_->ChangeWallpaper();

    const fs::path written = folder_ / "data" / "wallpaper.bmp";
    ASSERT_TRUE(fs::exists(written));
    EXPECT_FALSE(fs::exists(folder_ / "data" / "wallpaper.bmp.new"));
    UvoMediaLoader back;
    ASSERT_EQ(back.LoadFile(written.c_str(), 0, 0, 1, 0), 0);
    EXPECT_EQ(back.record->width, 1024);
    EXPECT_EQ(back.record->height, 768);

    ERegistryKey desktop;
    ASSERT_EQ(desktop.Open(plat::kRegCurrentUser, "Control Panel\\Desktop", plat::kKeyRead), 0);
    EXPECT_STREQ(desktop.QueryString("TileWallpaper", "").GetText(), "1");
    EXPECT_STREQ(desktop.QueryString("WallpaperStyle", "").GetText(), "0");
    desktop.Close();
    ASSERT_EQ(system_.wallpapers.size(), 1u);
    EXPECT_EQ(system_.wallpapers[0].first, written.string());
    EXPECT_TRUE(system_.wallpapers[0].second);
    EXPECT_NE(trace.All().find("Changed wall paper to \"" + (pics_ / "p.bmp").string() + "\""),
              std::string::npos);

    // The same file again, centred and unscaled: rewritten and handed over anew.
    app_->m_config.flags = 0;
    app_->ChangeWallpaper();
    ASSERT_EQ(system_.wallpapers.size(), 2u);
    EXPECT_FALSE(system_.wallpapers[1].second);
    ASSERT_EQ(back.LoadFile(written.c_str(), 0, 0, 1, 0), 0);
    EXPECT_EQ(back.record->width, 400);
    ASSERT_EQ(desktop.Open(plat::kRegCurrentUser, "Control Panel\\Desktop", plat::kKeyRead), 0);
    EXPECT_STREQ(desktop.QueryString("TileWallpaper", "").GetText(), "0");
}

TEST_F(ClockWallpaperTest, FailuresLeaveTheDesktopAlone) {
    WriteFile(pics_ / "bad.bmp", "BM not really");
    app_->m_config.wallpaperFolder = pics_.c_str();
    plat::testing::DebugCapture trace;
    app_->ChangeWallpaper();
    EXPECT_NE(trace.All().find("Faild to load image (" + (pics_ / "bad.bmp").string() + ")"),
              std::string::npos);

    fs::remove(pics_ / "bad.bmp");
    Bmp(pics_ / "bad.bmp", 8, 8);
    app_->m_appDataFolder = (folder_ / "missing" / "").c_str();
    app_->ChangeWallpaper();
    EXPECT_NE(trace.All().find("Failed to open file (" + (folder_ / "missing").string() +
                               "/wallpaper.bmp)"),
              std::string::npos);
    EXPECT_TRUE(system_.wallpapers.empty());

    app_->m_config.wallpaperFolder = (folder_ / "nowhere").c_str();
    app_->m_wallpapers.DeleteAll();
    app_->ChangeWallpaper();  // an empty list: nothing happens
    EXPECT_TRUE(system_.wallpapers.empty());
}

TEST_F(ClockWallpaperTest, TheHoldKeepsOnlyScheduledChangesBack) {
    Bmp(pics_ / "p.bmp", 8, 8);
    app_->m_config.wallpaperFolder = pics_.c_str();
    app_->m_config.flags = kClockWallpaperHold;
    EXPECT_TRUE(app_->IsWallpaperHeld());
    app_->ChangeWallpaper();  // the explicit command
    EXPECT_EQ(system_.wallpapers.size(), 1u);
}

}  // namespace
