/*
 * Exercises mode listing, mode changes and monitor queries on the headless display. The fixture
 * resets that shared display around each test, but within a test the state builds up from call to
 * call, so the order of steps matters. Two modes are tracked, the one in force and the one in the
 * registry, and the tests check which of them a call moves. A HeadlessDisplayControl then makes
 * the display refuse changes or withhold functions.
 */
#include "platform/Display.h"

#include <gtest/gtest.h>
#include <string.h>

#include <iterator>
#include <vector>

namespace {

using namespace plat;

// Both hooks reset because the display state outlives the fixture object: a mode or control set by
// one test would otherwise still be in force in the next.
class DisplayTest : public ::testing::Test {
protected:
    void SetUp() override { ResetHeadlessDisplay(); }
    void TearDown() override { ResetHeadlessDisplay(); }

    static DisplayMode Current() {
        // gtest's fatal ASSERT macros need a void function, so a failed query is only recorded
        // here and the caller goes on with m, which starts as zeros.
        DisplayMode m{};
        EXPECT_TRUE(EnumDisplaySettings(nullptr, kEnumCurrentSettings, &m));
        return m;
    }
    // `fields` is the mask that says which of the other values count. Values outside it may be
    // filled in freely, which one case below uses to show that they are ignored.
    static DisplayMode Ask(uint32_t fields, uint32_t bpp, uint32_t w, uint32_t h, uint32_t hz) {
        return DisplayMode{kDisplayModeRecordSize, fields, bpp, w, h, 0, hz};
    }
};

TEST_F(DisplayTest, ListsTheDocumentedModes) {
    struct {
        uint32_t bpp, w, h, hz;
    } expected[] = {{16, 640, 480, 60},  {32, 640, 480, 60},   {16, 800, 600, 60},
                    {32, 800, 600, 60},  {16, 1024, 768, 60},  {32, 1024, 768, 60},
                    {32, 1024, 768, 75}, {32, 1280, 1024, 60}, {32, 1920, 1080, 60}};
    uint32_t i = 0;
    DisplayMode m{};
    // The loop runs until an index is refused, so i ends as the number of modes, 9. The ASSERT_LT
    // stops a tenth mode from reading past the table.
    for (; EnumDisplaySettings(nullptr, i, &m); i++) {
        ASSERT_LT(i, std::size(expected));
        EXPECT_EQ(m.size, kDisplayModeRecordSize);
        EXPECT_EQ(m.bitsPerPixel, expected[i].bpp) << i;
        EXPECT_EQ(m.width, expected[i].w) << i;
        EXPECT_EQ(m.height, expected[i].h) << i;
        EXPECT_EQ(m.frequency, expected[i].hz) << i;
    }
    EXPECT_EQ(i, std::size(expected));
    // m still holds the mode of index 8, because the refused call with index 9 was given the same
    // record.
    EXPECT_EQ(m.width, 1920u) << "a failed call leaves the record alone";

    DisplayMode stored{};
    ASSERT_TRUE(EnumDisplaySettings("\\\\.\\DISPLAY1", kEnumRegistrySettings, &stored));
    EXPECT_EQ(stored.width, 1920u);
    EXPECT_EQ(Current().height, 1080u);
    EXPECT_EQ(GetScreenBitsPerPixel(), 32u);
    EXPECT_FALSE(EnumDisplaySettings("\\\\.\\DISPLAY2", 0, &m));
}

TEST_F(DisplayTest, ChangesAndRestores) {
    const uint32_t kSize = kDmPelsWidth | kDmPelsHeight;
    const uint32_t kAll = kSize | kDmBitsPerPel | kDmDisplayFrequency;
    // The rows run in order on one display with no reset between them, so a refused or test-only
    // row repeats the state left by the row before. Row three asks for depth 8 and 99 Hz but masks
    // only the size, so it keeps the 16 bits and 60 Hz of row two.
    struct Case {
        const char* what;
        DisplayMode ask;
        uint32_t flags;
        int32_t result;
        uint32_t width, bpp, hz;  // in force afterwards
    } cases[] = {
        {"size only keeps depth and rate", Ask(kSize, 0, 800, 600, 0), kCdsFullScreen,
         kDispChangeSuccessful, 800, 32, 60},
        {"every field", Ask(kAll, 16, 640, 480, 60), kCdsFullScreen, kDispChangeSuccessful, 640, 16,
         60},
        {"unmasked fields are ignored", Ask(kSize, 8, 1024, 768, 99), 0, kDispChangeSuccessful,
         1024, 16, 60},
        {"a rate the size lacks", Ask(kAll, 32, 800, 600, 75), 0, kDispChangeBadMode, 1024, 16, 60},
        {"a depth the size lacks", Ask(kAll, 16, 1920, 1080, 60), 0, kDispChangeBadMode, 1024, 16,
         60},
        {"a test changes nothing", Ask(kAll, 32, 1024, 768, 75), kCdsTest, kDispChangeSuccessful,
         1024, 16, 60},
        {"unknown flags", Ask(kAll, 32, 1024, 768, 75), 0x80, kDispChangeBadFlags, 1024, 16, 60},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ChangeDisplaySettings(&c.ask, c.flags), c.result) << c.what;
        DisplayMode now = Current();
        EXPECT_EQ(now.width, c.width) << c.what;
        EXPECT_EQ(now.bitsPerPixel, c.bpp) << c.what;
        EXPECT_EQ(now.frequency, c.hz) << c.what;
    }
    EXPECT_EQ(GetScreenBitsPerPixel(), 16u);

    // A temporary change leaves the stored mode; a null mode returns to it.
    DisplayMode stored{};
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumRegistrySettings, &stored));
    EXPECT_EQ(stored.width, 1920u);
    EXPECT_EQ(ChangeDisplaySettings(nullptr, kCdsFullScreen), kDispChangeSuccessful);
    EXPECT_EQ(Current().width, 1920u);

    // Through the per-device function, for a device that is not there.
    DisplayFunctions f = LookUpDisplayFunctions();
    ASSERT_NE(f.changeDisplaySettingsEx, nullptr);
    DisplayMode ask = Ask(kSize, 0, 800, 600, 0);
    EXPECT_EQ(f.changeDisplaySettingsEx("\\\\.\\DISPLAY7", &ask, 0), kDispChangeBadParam);
    // This change also goes to the registry mode, so the stored width moves from 1920 to 800. The
    // refusals further down then leave 800 in force.
    EXPECT_EQ(f.changeDisplaySettingsEx("\\\\.\\DISPLAY1", &ask, kCdsUpdateRegistry),
              kDispChangeSuccessful);
    ASSERT_TRUE(EnumDisplaySettings(nullptr, kEnumRegistrySettings, &stored));
    EXPECT_EQ(stored.width, 800u);

    std::vector<DisplayChange> record = TakeDisplayChanges();
    // Seven cases plus the null restore, DISPLAY7 and DISPLAY1 make ten entries, so refused and
    // test-only requests are recorded too. Index 7 is the null restore and therefore has no mode.
    ASSERT_EQ(record.size(), std::size(cases) + 3);
    EXPECT_FALSE(record[std::size(cases)].hasMode);
    EXPECT_EQ(record.back().device, "\\\\.\\DISPLAY1");

    // A system that refuses changes keeps the mode in force.
    HeadlessDisplayControl refuse;
    refuse.refuseChanges = true;
    SetHeadlessDisplayControl(refuse);
    ask = Ask(kSize, 0, 640, 480, 0);
    EXPECT_EQ(ChangeDisplaySettings(&ask, kCdsFullScreen), kDispChangeFailed);
    // Returning to the stored mode counts as a change, so it is refused as well.
    EXPECT_EQ(ChangeDisplaySettings(nullptr, 0), kDispChangeFailed);
    EXPECT_EQ(Current().width, 800u);
}

TEST_F(DisplayTest, MonitorsAndMissingFunctions) {
    DisplayFunctions f = LookUpDisplayFunctions();
    ASSERT_NE(f.monitorFromRect, nullptr);
    ASSERT_NE(f.getMonitorInfo, nullptr);
    // The screen is 1920x1080, so the second rectangle touches no monitor and only the flag
    // decides between the nearest one and null.
    DisplayRect inside{10, 10, 100, 100}, outside{5000, 5000, 5100, 5100};
    MonitorHandle m = f.monitorFromRect(&inside, kMonitorDefaultToNull);
    EXPECT_EQ(m, HeadlessMonitor());
    EXPECT_EQ(f.monitorFromRect(&outside, kMonitorDefaultToNearest), m);
    EXPECT_EQ(f.monitorFromRect(&outside, kMonitorDefaultToNull), nullptr);

    MonitorInfo info;
    // The fill makes bytes that were not written visible. It overwrites `size` too, so `size` has
    // to be set afterwards; it tells getMonitorInfo which form of the record to fill.
    memset(&info, 'x', sizeof info);
    info.size = kMonitorInfoSize;
    ASSERT_TRUE(f.getMonitorInfo(m, &info));
    EXPECT_EQ(info.monitor.right, 1920);
    EXPECT_EQ(info.monitor.bottom, 1080);
    EXPECT_EQ(info.flags, kMonitorInfoPrimary);
    EXPECT_EQ(info.deviceName[0], 'x') << "the short record has no name";
    info.size = kMonitorInfoExSize;
    ASSERT_TRUE(f.getMonitorInfo(m, &info));
    EXPECT_STREQ(info.deviceName, "\\\\.\\DISPLAY1");
    info.size = 50;
    EXPECT_FALSE(f.getMonitorInfo(m, &info));
    // Back to a valid size, so that the null handle is the only reason left for the next call to
    // fail.
    info.size = kMonitorInfoExSize;
    EXPECT_FALSE(f.getMonitorInfo(nullptr, &info));

    // The monitor follows the mode in force.
    DisplayMode ask = Ask(kDmPelsWidth | kDmPelsHeight, 0, 1024, 768, 0);
    ASSERT_EQ(ChangeDisplaySettings(&ask, kCdsFullScreen), kDispChangeSuccessful);
    // The handle fetched before the mode change stays usable and reports the new size.
    ASSERT_TRUE(f.getMonitorInfo(m, &info));
    EXPECT_EQ(info.work.right, 1024);

    struct Case {
        bool monitors, deviceChange;
    } cases[] = {{false, true}, {true, false}, {false, false}};
    for (const Case& c : cases) {
        HeadlessDisplayControl control;
        control.monitorFunctions = c.monitors;
        control.deviceModeChange = c.deviceChange;
        control.noScreenContext = true;
        SetHeadlessDisplayControl(control);
        // The functions are looked up again for each row because the result depends on the control
        // in force at that moment. The two monitor functions come and go together, independently
        // of the per-device one.
        DisplayFunctions g = LookUpDisplayFunctions();
        EXPECT_EQ(g.monitorFromRect != nullptr, c.monitors);
        EXPECT_EQ(g.getMonitorInfo != nullptr, c.monitors);
        EXPECT_EQ(g.changeDisplaySettingsEx != nullptr, c.deviceChange);
        EXPECT_EQ(GetScreenBitsPerPixel(), 0u);
    }
    std::vector<DirectDrawDevice> devices;
    // The control of the last row still applies here: no monitor functions, no per-device change
    // and no screen context.
    EXPECT_FALSE(EnumerateDirectDrawDevices(&devices));
}

}  // namespace
