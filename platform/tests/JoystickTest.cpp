/*
 * Plugs scripted joysticks into the headless layer and checks capabilities, position reads and
 * capture, which turns polling into window messages. The window procedure writes each joystick
 * message as a line of text into a global list. Run advances the virtual clock, dispatches what is
 * due and takes the list away, so each expectation covers one time step. Captures are held by
 * joystick number and not by window, so the teardown releases both.
 */
#include "platform/Joystick.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace plat {
namespace {

std::vector<std::string> g_seen;

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    const char* name = nullptr;
    switch (m) {
        case kMmJoy1Move:
            name = "move1";
            break;
        case kMmJoy2Move:
            name = "move2";
            break;
        case kMmJoy1ButtonDown:
            name = "down1";
            break;
        case kMmJoy1ButtonUp:
            name = "up1";
            break;
        case kMmJoy2ButtonDown:
            name = "down2";
            break;
        case kMmJoy2ButtonUp:
            name = "up2";
            break;
        // Timer messages are logged too, so a timer that reached the window would show up as an
        // extra entry and fail the comparison.
        case kWmTimer:
            name = "timer";
            break;
        default:
            break;
    }
    if (name) {
        char text[64];
        // Positions run up to 65535. The mask keeps a signed half from printing as negative: 32868
        // would otherwise come out as -32668.
        snprintf(text, sizeof text, "%s %x %d,%d", name, unsigned(wp), XFromLParam(lp) & 0xFFFF,
                 YFromLParam(lp) & 0xFFFF);
        g_seen.push_back(text);
    }
    return DefWindowProc(w, m, wp, lp);
}

class JoystickTest : public ::testing::Test {
protected:
    void SetUp() override {
        UseVirtualClock(true, 0);
        headless::UnplugAllJoysticks();
        g_seen.clear();
        WindowClass c{};
        c.proc = &Proc;
        c.className = "JoystickTestClass";
        RegisterClass(&c);
    }
    void TearDown() override {
        JoyReleaseCapture(0);
        JoyReleaseCapture(1);
        headless::UnplugAllJoysticks();
        UseVirtualClock(false);
    }
    static WindowHandle Make() {
        return CreateWindowEx(0, "JoystickTestClass", "j", kWsPopup, 0, 0, 10, 10, nullptr, nullptr,
                              nullptr, nullptr);
    }
    // Advances the clock and answers the joystick messages handled.
    static std::vector<std::string> Run(uint32_t ms) {
        AdvanceVirtualClock(ms);
        Msg m;
        while (PeekMessage(&m, nullptr, 0, 0, kPmRemove)) DispatchMessage(&m);
        std::vector<std::string> out;
        // The swap returns the entries and leaves the global list empty for the next step.
        out.swap(g_seen);
        return out;
    }
};

TEST_F(JoystickTest, ScriptedJoysticksReportCapabilitiesAndPositions) {
    EXPECT_EQ(JoyGetNumDevs(), 0u);
    JoyCaps caps;
    EXPECT_EQ(JoyGetDevCaps(0, &caps), kJoyErrUnplugged);
    ASSERT_TRUE(headless::PlugJoystick(2, 6, true));
    ASSERT_TRUE(headless::PlugJoystick(0, 2, false));
    EXPECT_FALSE(headless::PlugJoystick(kMaxJoysticks, 2, false));
    // The count is the highest plugged number plus one, so numbers 0 and 2 give 3. Once number 2
    // is unplugged it drops to 1.
    EXPECT_EQ(JoyGetNumDevs(), 3u);
    EXPECT_EQ(JoyGetDevCaps(1, &caps), kJoyErrUnplugged);
    // A number within range but without a joystick is unplugged, while one past the end has no
    // driver.
    EXPECT_EQ(JoyGetDevCaps(kMaxJoysticks, &caps), kMmSysErrNoDriver);

    ASSERT_EQ(JoyGetDevCaps(2, &caps), kJoyErrNoError);
    EXPECT_EQ(caps.numButtons, 6u);
    EXPECT_EQ(caps.caps & kJoyCapsHasZ, kJoyCapsHasZ);
    EXPECT_EQ(caps.numAxes, 3u);
    EXPECT_EQ(caps.xMin, 0u);
    EXPECT_EQ(caps.xMax, 65535u);
    ASSERT_EQ(JoyGetDevCaps(0, &caps), kJoyErrNoError);
    EXPECT_EQ(caps.caps & kJoyCapsHasZ, 0u);

    struct {
        uint32_t id, x, y, z, buttons;
        JoyInfoEx expected;
    } cases[] = {
        {2, 1, 2, 3, 0x3F, {kJoyReturnAll, 1, 2, 3, 0x3F, 6}},
        {2, 70000, 0, 65535, 0xFFFF, {kJoyReturnAll, 65535, 0, 65535, 0x3F, 6}},
        // No z axis: z stays centred; buttons beyond the joystick's are not there.
        {0, 100, 200, 300, 0x7, {kJoyReturnAll, 100, 200, 32767, 0x3, 2}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(headless::SetJoystickState(c.id, c.x, c.y, c.z, c.buttons));
        JoyInfoEx info{};
        info.flags = kJoyReturnAll;
        ASSERT_EQ(JoyGetPosEx(c.id, &info), kJoyErrNoError);
        EXPECT_EQ(info.xPos, c.expected.xPos);
        EXPECT_EQ(info.yPos, c.expected.yPos);
        EXPECT_EQ(info.zPos, c.expected.zPos);
        EXPECT_EQ(info.buttons, c.expected.buttons);
        EXPECT_EQ(info.buttonNumber, c.expected.buttonNumber);
    }
    JoyInfoEx info{};
    EXPECT_EQ(JoyGetPosEx(1, &info), kJoyErrUnplugged);
    EXPECT_FALSE(headless::SetJoystickState(1, 0, 0, 0, 0));
    headless::UnplugJoystick(2);
    EXPECT_EQ(JoyGetNumDevs(), 1u);
}

TEST_F(JoystickTest, CaptureReportsAtEveryPollOrOnChangesBeyondTheThreshold) {
    ASSERT_TRUE(headless::PlugJoystick(0, 4, false));
    ASSERT_TRUE(headless::PlugJoystick(1, 4, false));
    WindowHandle w = Make();
    // Capture messages exist for joysticks 0 and 1 only, so number 2 is a bad parameter.
    EXPECT_EQ(JoySetCapture(w, 2, 15, false), kJoyErrParms);
    EXPECT_EQ(JoySetCapture(nullptr, 0, 15, false), kJoyErrParms);
    ASSERT_EQ(JoySetCapture(w, 0, 15, false), kJoyErrNoError);
    // The first poll falls exactly one period after the capture: nothing at 14 ms, a move at 15.
    EXPECT_TRUE(Run(14).empty());
    EXPECT_EQ(Run(1), (std::vector<std::string>{"move1 0 32767,32767"}));
    EXPECT_EQ(Run(15), (std::vector<std::string>{"move1 0 32767,32767"}));
    headless::SetJoystickState(0, 10, 20, 0, 0x5);
    // The low byte of wParam is the buttons now down and the next byte those that changed. Going
    // from 0 to 0x5 gives 0x505, and then to 0x4 gives 0x104, as only the first button was
    // released.
    EXPECT_EQ(Run(15), (std::vector<std::string>{"down1 505 10,20", "move1 5 10,20"}));
    headless::SetJoystickState(0, 10, 20, 0, 0x4);
    EXPECT_EQ(Run(15), (std::vector<std::string>{"up1 104 10,20", "move1 4 10,20"}));

    ASSERT_EQ(JoyReleaseCapture(0), kJoyErrNoError);
    EXPECT_TRUE(Run(30).empty());

    // Changes only: a move needs more than the threshold on some axis.
    ASSERT_EQ(JoySetThreshold(1, 100), kJoyErrNoError);
    uint32_t threshold = 0;
    ASSERT_EQ(JoyGetThreshold(1, &threshold), kJoyErrNoError);
    EXPECT_EQ(threshold, 100u);
    ASSERT_EQ(JoySetCapture(w, 1, 1, true), kJoyErrNoError);  // 10 ms at least
    // The first poll reports the position even in changes-only mode, which gives later polls
    // something to compare with.
    EXPECT_EQ(Run(10), (std::vector<std::string>{"move2 0 32767,32767"}));
    // Both axes are exactly 100 away from 32767, which is not more than the threshold. In the next
    // step x is 101 away and is reported.
    headless::SetJoystickState(1, 32867, 32667, 0, 0);
    EXPECT_TRUE(Run(10).empty());
    headless::SetJoystickState(1, 32868, 32767, 0, 0x1);
    EXPECT_EQ(Run(10), (std::vector<std::string>{"down2 101 32868,32767", "move2 1 32868,32767"}));
    EXPECT_TRUE(Run(10).empty());

    // Another live window cannot take the joystick; once its holder is gone it can.
    WindowHandle other = Make();
    EXPECT_EQ(JoySetCapture(other, 1, 15, false), kJoyErrNoCanDo);
    ASSERT_TRUE(DestroyWindow(w));
    // Destroying the window ends its capture, so polling stops without a release call.
    EXPECT_TRUE(Run(30).empty());
    ASSERT_EQ(JoySetCapture(other, 1, 15, false), kJoyErrNoError);
    // The new holder sees position and button as they were left, because they belong to the
    // joystick and not to the capture.
    EXPECT_EQ(Run(15), (std::vector<std::string>{"move2 1 32868,32767"}));

    // An unplugged joystick cannot be captured.
    headless::UnplugJoystick(0);
    EXPECT_EQ(JoySetCapture(other, 0, 15, false), kJoyErrUnplugged);
    DestroyWindow(other);
}

}  // namespace
}  // namespace plat
