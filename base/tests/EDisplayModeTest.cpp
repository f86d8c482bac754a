/*
 * Drives EDisplayMode against a simulated display whose settings and failures the tests choose
 * through HeadlessDisplayControl. FindDisplayMode leaves its result in the object's record,
 * ChangeDisplayMode applies that record, and RestoreDisplayMode or the destructor goes back to the
 * stored mode. The simulated display is shared state, so the fixture resets it on both sides of a
 * test. Requested changes are logged, and TakeDisplayChanges empties that log as it returns it, so
 * a count covers what happened since the previous call.
 */
#include "base/EDisplayMode.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

class EDisplayModeTest : public ::testing::Test {
protected:
    void SetUp() override { plat::ResetHeadlessDisplay(); }
    void TearDown() override { plat::ResetHeadlessDisplay(); }

    // Uses EXPECT_TRUE because gtest's fatal assertions cannot be used in a function that returns
    // a value. The mode starts zeroed, so a failed read does not hand back garbage.
    static plat::DisplayMode Current() {
        plat::DisplayMode m{};
        EXPECT_TRUE(plat::EnumDisplaySettings(nullptr, plat::kEnumCurrentSettings, &m));
        return m;
    }
    // Starts from a default control on each call, so switches set by an earlier call do not carry
    // over. Tests that need several switches together must set them in one call. The parameter is
    // a plain function pointer, so the lambdas passed in cannot capture.
    static void Control(void (*set)(plat::HeadlessDisplayControl&)) {
        plat::HeadlessDisplayControl c;
        set(c);
        plat::SetHeadlessDisplayControl(c);
    }
};

TEST_F(EDisplayModeTest, FindsModesByDepthAndRate) {
    struct Case {
        const char* what;
        uint32_t w, h, bpp, hz;
        const char* device;
        AxoError result;
        uint32_t keptBpp, keptHz;  // the record afterwards
    } cases[] = {
        {"depth and rate 0 take the current ones", 1024, 768, 0, 0, nullptr, 0, 32, 60},
        {"a depth", 1024, 768, 16, 0, nullptr, 0, 16, 60},
        {"a rate", 1024, 768, 32, 75, "\\\\.\\DISPLAY1", 0, 32, 75},
        // Misses leave the record as the last listed mode (1920 x 1080, 32, 60).
        {"a depth the size lacks", 1920, 1080, 16, 0, nullptr, 1, 32, 60},
        {"a depth nothing has", 800, 600, 24, 0, nullptr, 1, 32, 60},
        {"a rate the size lacks", 640, 480, 32, 75, nullptr, 1, 32, 60},
    };
    for (const Case& c : cases) {
        // A new object per row, so the record examined below comes from this search alone.
        EDisplayMode mode;
        EXPECT_EQ(mode.FindDisplayMode(c.w, c.h, c.bpp, c.hz, c.device), c.result) << c.what;
        const plat::DisplayMode& kept = mode.GetDisplayModeRecord();
        EXPECT_EQ(kept.bitsPerPixel, c.keptBpp) << c.what;
        EXPECT_EQ(kept.frequency, c.keptHz) << c.what;
        EXPECT_EQ(kept.size, 156);
        if (c.result == 0) {
            EXPECT_EQ(kept.width, c.w) << c.what;
            EXPECT_EQ(kept.fields, 0x7C0000u) << c.what;
        } else {
            EXPECT_EQ(kept.width, 1920u) << c.what;
        }
    }
    EDisplayMode other;
    // The table found this size and depth at 60 Hz without a device name, so the miss is due to
    // the unknown device.
    EXPECT_EQ(other.FindDisplayMode(1024, 768, 32, 0, "\\\\.\\DISPLAY2"), 1);

    // Rate 0 asks for the primary display's current rate, and for any rate
    // when the current settings cannot be read.
    {
        EDisplayMode mode;
        ASSERT_EQ(mode.FindDisplayMode(1024, 768, 32, 75, nullptr), 0);
        ASSERT_EQ(mode.ChangeDisplayMode(nullptr), 0);
        // The current rate is now 75 Hz, and the table showed that 640 x 480 has no 75 Hz mode, so
        // the search misses. Once the current settings are unreadable, the same request succeeds
        // with the 60 Hz mode.
        EXPECT_EQ(mode.FindDisplayMode(640, 480, 32, 0, nullptr), 1);
        Control([](plat::HeadlessDisplayControl& c) { c.noCurrentSettings = true; });
        EXPECT_EQ(mode.FindDisplayMode(640, 480, 32, 0, nullptr), 0);
        EXPECT_EQ(mode.GetDisplayModeRecord().frequency, 60u);
    }
}

TEST_F(EDisplayModeTest, ChangesAndRestoresTheUsersMode) {
    {
        EDisplayMode mode;
        ASSERT_EQ(mode.FindDisplayMode(800, 600, 16, 0, nullptr), 0);
        ASSERT_EQ(mode.ChangeDisplayMode("\\\\.\\DISPLAY1"), 0);
        EXPECT_EQ(Current().width, 800u);
        EXPECT_EQ(Current().bitsPerPixel, 16u);
        ASSERT_EQ(mode.RestoreDisplayMode(), 0);
        EXPECT_EQ(Current().width, 1920u);
        EXPECT_EQ(mode.RestoreDisplayMode(), 0) << "nothing left to restore";

        std::vector<plat::DisplayChange> calls = plat::TakeDisplayChanges();
        // One change and one restore: the second RestoreDisplayMode returned 0 without requesting
        // anything.
        ASSERT_EQ(calls.size(), 2u);
        // A temporary full-screen change for the named device; then the stored mode.
        EXPECT_EQ(calls[0].device, "\\\\.\\DISPLAY1");
        EXPECT_EQ(calls[0].flags, plat::kCdsFullScreen);
        EXPECT_FALSE(calls[1].hasMode);
        plat::DisplayMode stored{};
        // The stored settings still hold 1920, so the full-screen change did not overwrite the
        // mode that a restore relies on.
        ASSERT_TRUE(plat::EnumDisplaySettings(nullptr, plat::kEnumRegistrySettings, &stored));
        EXPECT_EQ(stored.width, 1920u);

        // Changed twice, restored once by the destructor.
        ASSERT_EQ(mode.FindDisplayMode(640, 480, 32, 0, nullptr), 0);
        ASSERT_EQ(mode.ChangeDisplayMode(nullptr), 0);
        ASSERT_EQ(mode.FindDisplayMode(1024, 768, 32, 0, nullptr), 0);
        ASSERT_EQ(mode.ChangeDisplayMode(nullptr), 0);
        EXPECT_EQ(Current().width, 1024u);
    }
    EXPECT_EQ(Current().width, 1920u);
    // Read after the block closes, because the third entry comes from the destructor. The earlier
    // call emptied the log, so entry 0 is the 640 x 480 change and entry 1 the 1024 x 768 one.
    std::vector<plat::DisplayChange> calls = plat::TakeDisplayChanges();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].device, "") << "no device: the plain change";
    EXPECT_FALSE(calls[2].hasMode);

    // Without the per-device function the plain change serves a named device.
    Control([](plat::HeadlessDisplayControl& c) { c.deviceModeChange = false; });
    {
        EDisplayMode mode;
        ASSERT_EQ(mode.FindDisplayMode(800, 600, 32, 0, nullptr), 0);
        ASSERT_EQ(mode.ChangeDisplayMode("\\\\.\\DISPLAY1"), 0);
        EXPECT_EQ(Current().width, 800u);
    }
    calls = plat::TakeDisplayChanges();
    // The change, then the destructor's restore.
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].device, "");
}

TEST_F(EDisplayModeTest, RefusedChangesAndRestores) {
    {
        EDisplayMode mode;
        ASSERT_EQ(mode.FindDisplayMode(800, 600, 32, 0, nullptr), 0);
        Control([](plat::HeadlessDisplayControl& c) { c.refuseChanges = true; });
        EXPECT_EQ(mode.ChangeDisplayMode(nullptr), 1);
        EXPECT_EQ(mode.RestoreDisplayMode(), 0) << "a refused change is not recorded";
    }
    // The single entry is the refused attempt itself, which is logged although it had no effect. A
    // second entry would mean that the destructor tried to undo a change that never happened.
    EXPECT_EQ(plat::TakeDisplayChanges().size(), 1u) << "nothing to restore at destruction";

    // Lifts the refusal and clears the log, so that the second half starts from the original mode.
    plat::ResetHeadlessDisplay();
    {
        EDisplayMode mode;
        ASSERT_EQ(mode.FindDisplayMode(800, 600, 32, 0, nullptr), 0);
        ASSERT_EQ(mode.ChangeDisplayMode(nullptr), 0);
        // Refusal begins after the change went through, so it is the restore that fails and the
        // screen stays 800 wide.
        Control([](plat::HeadlessDisplayControl& c) { c.refuseChanges = true; });
        EXPECT_EQ(mode.RestoreDisplayMode(), 1);
        EXPECT_EQ(Current().width, 800u);
        // The change stays recorded, so a later restore still runs.
        plat::SetHeadlessDisplayControl(plat::HeadlessDisplayControl());
    }
    // The refusal was lifted before the block ended, so the destructor's own restore succeeded.
    // Had the failed attempt cleared the record, the width would still be 800.
    EXPECT_EQ(Current().width, 1920u);
}

TEST_F(EDisplayModeTest, MonitorsDepthAndRate) {
    plat::Rect rect{100, 100, 300, 200};
    {
        EDisplayMode mode;
        // Old content makes it visible that the name is replaced on success and, further down,
        // emptied on failure.
        EString name("stale");
        plat::MonitorHandle monitor = nullptr;
        const char* got = mode.GetMonitorName(name, rect, &monitor);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, "\\\\.\\DISPLAY1");
        // The result points into the caller's string, so it can be used only while that string
        // lives and is not modified.
        EXPECT_EQ(got, name.GetBuffer());
        EXPECT_EQ(monitor, plat::HeadlessMonitor());
        // This rectangle lies wholly off the screen. The call also shows that the monitor output
        // may be null when the caller does not want the handle.
        EXPECT_NE(mode.GetMonitorName(name, plat::Rect{-900, -900, -800, -800}, nullptr), nullptr)
            << "the nearest monitor";

        plat::MonitorInfo info{};
        // The caller fills in the size before the call, as the Win32 structure of this kind
        // requires.
        info.size = plat::kMonitorInfoSize;
        EXPECT_EQ(mode.GetMonitorInfo(monitor, &info), 0);
        EXPECT_EQ(info.monitor.right, 1920);
        EXPECT_EQ(mode.GetMonitorInfo(nullptr, &info), 1);
        EXPECT_EQ(EDisplayMode::GetColorDepth(), 32u);
        // The value returned is the refresh rate, not a success flag; a device that cannot be read
        // gives 0.
        EXPECT_EQ(EDisplayMode::EnumDisplaySettings(nullptr), 60u);
        EXPECT_EQ(EDisplayMode::EnumDisplaySettings("\\\\.\\DISPLAY2"), 0u);
    }

    // Each switch disables a different source: the monitor functions serve the name and info
    // calls, the screen context serves the colour depth, and the current settings serve the
    // refresh rate.
    Control([](plat::HeadlessDisplayControl& c) {
        c.monitorFunctions = false;
        c.noScreenContext = true;
        c.noCurrentSettings = true;
    });
    EDisplayMode mode;
    EString name("stale");
    plat::MonitorHandle monitor = nullptr;
    EXPECT_EQ(mode.GetMonitorName(name, rect, &monitor), nullptr);
    EXPECT_EQ(name.GetLength(), 0u) << "emptied even on failure";
    EXPECT_EQ(monitor, nullptr);
    plat::MonitorInfo info{};
    info.size = plat::kMonitorInfoSize;
    EXPECT_EQ(mode.GetMonitorInfo(plat::HeadlessMonitor(), &info), 1);
    EXPECT_EQ(EDisplayMode::GetColorDepth(), 0u);
    EXPECT_EQ(EDisplayMode::EnumDisplaySettings(nullptr), 0u);
}

TEST_F(EDisplayModeTest, DirectDrawDeviceOfAMonitor) {
    uint8_t guid[16] = {};
    // Preset to a nonzero value so that a reset to 0 on failure can be seen. The same is done
    // before each later call.
    int32_t index = 5;
    plat::MonitorHandle monitor = plat::HeadlessMonitor();
    EXPECT_EQ(EDisplayMode::GetDirectDrawDevice(guid, monitor, &index), nullptr)
        << "no DirectDraw library";
    EXPECT_EQ(index, 0);

    plat::MonitorHandle elsewhere = reinterpret_cast<plat::MonitorHandle>(uintptr_t{0x1000});
    plat::HeadlessDisplayControl c;
    c.directDraw = true;
    c.directDrawDevices = {
        {false, {}, nullptr},           // the primary display driver
        {false, {}, monitor},           // no GUID: passed over
        {true, {0xAA}, elsewhere},      // another monitor
        {true, {0x11, 0x22}, monitor},  // the answer: three devices before it
        {true, {0x33}, monitor},
    };
    plat::SetHeadlessDisplayControl(c);
    index = 5;
    EXPECT_EQ(EDisplayMode::GetDirectDrawDevice(guid, monitor, &index), guid);
    // The last list entry has the same monitor but starts with 0x33, so this also shows that the
    // first match with a GUID wins.
    EXPECT_EQ(guid[0], 0x11);
    EXPECT_EQ(guid[1], 0x22);
    // The index is one less than the position in the list, counted from 0: the match at position 3
    // gives 2, and the one at position 2 gives 1 below.
    EXPECT_EQ(index, 2);
    index = 5;
    EXPECT_EQ(EDisplayMode::GetDirectDrawDevice(guid, elsewhere, &index), guid);
    EXPECT_EQ(guid[0], 0xAA);
    EXPECT_EQ(index, 1);
    index = 5;
    plat::MonitorHandle unknown = reinterpret_cast<plat::MonitorHandle>(uintptr_t{0x2000});
    // No entry carries this handle, so the search runs to the end, returns null and sets the index
    // back to 0.
    EXPECT_EQ(EDisplayMode::GetDirectDrawDevice(guid, unknown, &index), nullptr);
    EXPECT_EQ(index, 0);
}

}  // namespace
