/*
 * Checks that setting the desktop picture reads its mode from the registry, stores the path on
 * request, and hands the call to whichever service is installed. The fixture gives each test its
 * own temporary folder, which holds both the registry and a tiny picture file. Tests set the tile
 * value, call SetDesktopWallpaper, then compare the recorded headless calls and the stored path
 * with what they expect.
 */
#include "platform/Wallpaper.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Registry.h"
#include "platform/testing/TestSupport.h"

namespace {

using plat::WallpaperMode;

class WallpaperTest : public ::testing::Test {
protected:
    void SetUp() override {
        plat::ClearHeadlessWallpaperCalls();
        // mkdtemp writes the final name over the X characters, so this has to be a writable array.
        char tmpl[] = "/tmp/pel-wallpaper-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        plat::SetRegistryFolder(dir_.c_str());
        picture_ = dir_ + "/wallpaper.bmp";
        FILE* f = fopen(picture_.c_str(), "wb");
        fputs("BM", f);
        fclose(f);
    }
    void TearDown() override {
        // The registry lets go of the folder before the folder is deleted.
        plat::SetRegistryFolder(nullptr);
        std::string cmd = "rm -rf '" + dir_ + "'";
        ASSERT_EQ(system(cmd.c_str()), 0);
    }
    void SetTile(const char* value) {
        plat::RegKey key = nullptr;
        ASSERT_EQ(plat::RegCreateKey(plat::kRegCurrentUser, plat::kDesktopKey, plat::kKeyAllAccess,
                                     &key, nullptr),
                  plat::kErrorSuccess);
        ASSERT_EQ(plat::RegSetValue(key, "TileWallpaper", plat::kRegSz, value,
                                    uint32_t(strlen(value) + 1)),
                  plat::kErrorSuccess);
        plat::RegCloseKey(key);
    }
    std::string StoredPath() {
        plat::RegKey key = nullptr;
        if (plat::RegOpenKey(plat::kRegCurrentUser, plat::kDesktopKey, plat::kKeyRead, &key))
            return "<none>";
        char text[4096] = {};
        // One byte less than the buffer is offered; as the buffer is zeroed, the text stays
        // terminated at any length.
        uint32_t type = 0, size = sizeof text - 1;
        const int32_t r = plat::RegQueryValue(key, "Wallpaper", &type, text, &size);
        plat::RegCloseKey(key);
        return r == plat::kErrorSuccess ? text : "<none>";
    }
    std::string dir_, picture_;
};

TEST_F(WallpaperTest, TheModeComesFromTheTileSetting) {
    struct Case { const char* tile; WallpaperMode mode; const char* option; };
    // Only "1" tiles; another digit or an empty value falls back to centred.
    const Case cases[] = {{"1", WallpaperMode::kTiled, "wallpaper"},
                          {"0", WallpaperMode::kCentered, "centered"},
                          {"2", WallpaperMode::kCentered, "centered"},
                          {"", WallpaperMode::kCentered, "centered"}};
    for (const Case& c : cases) {
        SetTile(c.tile);
        // Calls accumulate, so each case starts with an empty list to find its own at index 0.
        plat::ClearHeadlessWallpaperCalls();
        ASSERT_TRUE(plat::SetDesktopWallpaper(picture_.c_str(), 3));
        const auto calls = plat::HeadlessWallpaperCalls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].mode, c.mode) << c.tile;
        EXPECT_STREQ(plat::WallpaperPictureOption(calls[0].mode), c.option);
        EXPECT_EQ(calls[0].path, picture_);
        EXPECT_EQ(calls[0].flags, 3u);
    }
}

TEST_F(WallpaperTest, WithoutSettingsThePictureIsCentredAndStoredOnlyWhenAsked) {
    ASSERT_TRUE(plat::SetDesktopWallpaper(picture_.c_str(), plat::kSpifSendChange));
    // Showing the picture succeeded, yet without the update flag nothing is written to the
    // registry.
    EXPECT_EQ(StoredPath(), "<none>");
    ASSERT_TRUE(plat::SetDesktopWallpaper(picture_.c_str(),
                                          plat::kSpifUpdateIniFile | plat::kSpifSendChange));
    EXPECT_EQ(StoredPath(), picture_);
    const auto calls = plat::HeadlessWallpaperCalls();
    ASSERT_EQ(calls.size(), 2u) << "the same file set twice is shown twice";
    EXPECT_EQ(calls[0].mode, WallpaperMode::kCentered);
}

TEST_F(WallpaperTest, MissingPicturesAreRefused) {
    const std::string folder = dir_;
    // The last name exists but is a folder, so existence alone does not make a picture acceptable.
    for (const char* name : {"", "/nonexistent/pel/wallpaper.bmp", folder.c_str()})
        EXPECT_FALSE(plat::SetDesktopWallpaper(name, 3)) << name;
    EXPECT_FALSE(plat::SetDesktopWallpaper(nullptr, 3));
    EXPECT_TRUE(plat::HeadlessWallpaperCalls().empty());
    EXPECT_EQ(StoredPath(), "<none>");
}

TEST_F(WallpaperTest, AnInstalledServiceTakesTheCall) {
    struct Refusing : plat::WallpaperService {
        bool Show(const plat::WallpaperCall& call) override {
            seen = call.path;
            return false;
        }
        std::string seen;
    } service;
    plat::SetWallpaperService(&service);
    EXPECT_FALSE(plat::SetDesktopWallpaper(picture_.c_str(), 3));
    // The service is a local object, so it is taken out before the scope ends.
    plat::SetWallpaperService(nullptr);
    EXPECT_EQ(service.seen, picture_);
    // An installed service replaces the headless recorder, and its refusal becomes the result of
    // the call.
    EXPECT_TRUE(plat::HeadlessWallpaperCalls().empty());
}

}  // namespace
