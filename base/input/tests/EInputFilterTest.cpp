/*
 * Drives EInputFilter through a headless platform and checks how it translates keyboard, mouse and
 * joystick input. Synthetic input is injected and then dispatched by Pump. The results are read in
 * two places: the filter's own event queue, which TakeEvents drains into strings, and the list of
 * messages that reached the window's listener or sprite hook. The fixture supplies one active
 * window, a closed filter and a virtual clock. A test fills the mapping table and flags, opens the
 * filter on a window, sizes the event queue, and only then feeds input, because nothing is
 * recorded while the queue's capacity is 0.
 */
#include "base/input/EInputFilter.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/EWindow.h"
#include "base/EWindowInterface.h"
#include "base/EWindowSpriteHook.h"
#include "platform/HeadlessBackend.h"
#include "platform/Joystick.h"
#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace {

using plat::LParam;
using plat::LResult;
using plat::WParam;

// The window's origin on the screen. Tests that think in client coordinates add it before moving
// or reading the cursor, so client point 320,160 is screen point 420,210.
constexpr int32_t kWindowX = 100;
constexpr int32_t kWindowY = 50;

// Cuts each wide unit down to one char, so the result is faithful only for ASCII text such as the
// command names used here.
std::string Narrow(const EWideString& s) {
    std::string out;
    for (uint32_t i = 0; i < s.GetLength(); i++) out += char(s.GetAt(i));
    return out;
}

// Gives device type, device number, key code and command, separated by slashes. The key 'B'
// without a command becomes "0/0/66/" with nothing after the last slash, and the command "jump"
// becomes "3/0/0/jump".
std::string Describe(const EInputKey& k) {
    return std::to_string(k.deviceType) + "/" + std::to_string(k.deviceNumber) + "/" +
           std::to_string(k.keyCode) + "/" + Narrow(k.command);
}

// Selects what the listeners record, so that activation, paint or timer traffic cannot disturb the
// expected lists. The character message lies inside the key range and has to be excluded by hand.
bool IsInputMessage(uint32_t m) {
    return (m >= plat::kWmKeyDown && m <= plat::kWmSysKeyUp && m != plat::kWmChar) ||
           (m >= plat::kWmMouseFirst && m <= plat::kWmMouseLast) || m == plat::kWmMouseLeave ||
           (m >= plat::kMmJoy1Move && m <= plat::kMmJoy2ButtonUp);
}

// Key messages keep their virtual key code, as in "down 65" for 'A'. The named mouse messages drop
// their argument, so wheel direction and held-button flags do not show in the expectations.
std::string Name(uint32_t m, WParam w) {
    switch (m) {
        case plat::kWmKeyDown:
            return "down " + std::to_string(w);
        case plat::kWmKeyUp:
            return "up " + std::to_string(w);
        case plat::kWmSysKeyDown:
            return "sysdown " + std::to_string(w);
        case plat::kWmSysKeyUp:
            return "sysup " + std::to_string(w);
        case plat::kWmMouseMove:
            return "move";
        case plat::kWmLButtonDown:
            return "ldown";
        case plat::kWmLButtonUp:
            return "lup";
        case plat::kWmRButtonDown:
            return "rdown";
        case plat::kWmRButtonUp:
            return "rup";
        case plat::kWmMouseWheel:
            return "wheel";
        case plat::kWmMouseLeave:
            return "leave";
        default:
            return "input " + std::to_string(m);
    }
}

// The window's listener: records the input messages that reach it.
class Listener : public EWindowInterface {
public:
    std::vector<std::string> seen;
    LResult WindowProc(EWindow* w, uint32_t m, WParam wp, LParam lp) override {
        // Sits behind the window's filter, so a message missing from this list was consumed by the
        // filter.
        if (IsInputMessage(m)) seen.push_back(Name(m, wp));
        return EWindowInterface::WindowProc(w, m, wp, lp);
    }
};

// A window-bound sprite interface that, as the sprite tree does, offers the
// window's messages to its registered filter when `offer` is set.
class FakeSpriteHook : public EWindowSpriteHook {
public:
    bool offer = true;
    EInputFilter* filter = nullptr;
    // Holds the null passed on closing as well as the filter passed on opening, which lets a test
    // check the whole sequence of calls.
    std::vector<EInputFilter*> registrations;
    std::vector<std::string> commands;
    std::vector<std::string> seen;

    void SetInputFilter(EInputFilter* f) override {
        filter = f;
        registrations.push_back(f);
    }
    void QueueCommand(const WChar* fullId, uint32_t notification, uint32_t parameter) override {
        commands.push_back(Narrow(EWideString(fullId)) + " " + std::to_string(notification) + " " +
                           std::to_string(parameter));
    }
    LResult WindowProc(EWindow* w, uint32_t m, WParam wp, LParam lp) override {
        // Recorded before the filter is offered the message. Unlike the Listener's list, this one
        // therefore also holds messages that the filter goes on to consume.
        if (IsInputMessage(m)) seen.push_back(Name(m, wp));
        const plat::Msg record{w->GetHandle(), m, wp, lp, 0, {0, 0}};
        // A true answer means the filter consumed the message, so the default handling below is
        // skipped.
        if (offer && filter && filter->FilterMessage(&record)) return 0;
        return EWindowInterface::WindowProc(w, m, wp, lp);
    }
};

// One key transition, pressed or released, for Keys to inject.
struct Step {
    uint32_t key;
    bool down;
};

class EInputFilterTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With the clock frozen at 0, timers advance only when a test moves the time itself, which
        // keeps the results repeatable.
        plat::UseVirtualClock(true, 0);
        plat::headless::UnplugAllJoysticks();
        EWindow::RegisterClass("EInputFilterTestClass", 0, nullptr, nullptr, nullptr, nullptr);
        ASSERT_EQ(Create(window), kAxoSuccess);
        Activate(window);
    }
    void TearDown() override {
        // The filter is detached while its window still exists. Pump then runs after Destroy to
        // clear messages left in the queue, so they do not leak into the next test.
        filter.CloseFilter();
        window.Destroy();
        Pump();
        plat::headless::UnplugAllJoysticks();
        plat::UseVirtualClock(false);
    }

    static AxoError Create(EWindow& w) {
        return w.Create("EInputFilterTestClass", "input", plat::kWsPopup | plat::kWsVisible, 0,
                        kWindowX, kWindowY, 640, 480, nullptr, nullptr, nullptr);
    }
    static void Activate(EWindow& w) {
        // Injected keys go to the focused window, so both calls are needed. Pump then clears the
        // activation messages before a test starts recording.
        plat::SetActiveWindow(w.GetHandle());
        plat::SetFocus(w.GetHandle());
        Pump();
    }
    static void Pump() {
        plat::Msg m;
        // The limit of 1000 messages keeps a test from hanging if handling a message keeps posting
        // new ones. Messages are dispatched without being translated, so key presses produce no
        // character messages here.
        for (int i = 0; i < 1000 && plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove); i++) {
            plat::DispatchMessage(&m);
        }
    }
    static void Keys(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            if (s.down) {
                plat::headless::KeyDown(s.key);
            } else {
                plat::headless::KeyUp(s.key);
            }
            // Dispatching after each transition keeps the key state in step with the message being
            // handled. Were the steps injected together, Shift could already be up by the time 'A'
            // is filtered.
            Pump();
        }
    }
    // Empties the queue without waiting, oldest event first. The events are removed, so a second
    // call straight afterwards returns an empty list.
    std::vector<std::string> TakeEvents() {
        std::vector<std::string> out;
        EInputKey k;
        while (filter.GetInputEvent(k, 0, false) == kAxoSuccess) out.push_back(Describe(k));
        return out;
    }
    void Map(const EInputKey& in, const EInputKey& out) {
        // A failed ASSERT in a helper returns from the helper only. The test is marked as failed
        // but carries on.
        ASSERT_EQ(filter.AddFilter(in, out), kAxoSuccess);
    }

    // Declared before the window, which keeps a pointer to it, so the listener is destroyed after
    // the window.
    Listener listener;
    EWindow window{&listener};
    EInputFilter filter;
};

EInputKey Key(int32_t vk) {
    return EInputKey(kInputDeviceKeyboard, 0, vk);
}

TEST_F(EInputFilterTest, BareWindowFilterConsumesMappedKeyDown) {
    Map(Key('A'), Key('B'));
    filter.FlushInputQueue(8);
    ASSERT_EQ(filter.OpenFilter(&window), kAxoSuccess);
    EXPECT_EQ(window.GetFilter(), &filter);
    EXPECT_EQ(filter.GetWindow(), &window);
    EXPECT_EQ(filter.GetSpriteInterface(), nullptr);

    const plat::Msg down{window.GetHandle(), plat::kWmKeyDown, 'A', 0, 0, {0, 0}};
    const plat::Msg other{window.GetHandle(), plat::kWmKeyDown, 'C', 0, 0, {0, 0}};
    // Hand-made messages go straight to the filter and bypass the window, so they add events
    // without adding anything to the listener's list.
    EXPECT_TRUE(filter.FilterMessage(&down));
    EXPECT_FALSE(filter.FilterMessage(&other));
    Keys({{'A', true}, {'C', true}});
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"down 67"}));
    // Two events come from the direct calls and two from the injected keys. 'C' has no mapping, so
    // its message is let through, yet it is still queued as an event.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"0/0/66/", "0/0/67/", "0/0/66/", "0/0/67/"}));

    filter.CloseFilter();
    EXPECT_EQ(window.GetFilter(), nullptr);
    EXPECT_EQ(filter.GetWindow(), nullptr);
    // 'A' went down while the filter was open, but its release comes after closing and so reaches
    // the listener untouched.
    Keys({{'A', false}});
    EXPECT_EQ(listener.seen, (std::vector<std::string>{"down 67", "up 65"}));
}

// Runs key sequences against different flags and tables. A chain A to B to C yields only the last
// key, 67. A cycle A to B to A stops before returning to its start, so it yields 66 and posts no
// key. Commands and mapped keys are consumed unless the transparent flag lets the original message
// through.
TEST_F(EInputFilterTest, KeysMapToKeysCommandsAndPostedKeys) {
    using Table = std::vector<std::pair<EInputKey, EInputKey>>;
    const EInputKey jump(kInputDeviceCommand, 0, 0, u"jump");
    struct Case {
        const char* name;
        // The context key flag adds modifier state to the key code: Shift with 'A' gives 0x1000 +
        // 65 = 4161, and caps lock on gives 0x8000 + 65 = 32833. The modifier keys themselves are
        // still reported plainly, as 16 and 20. A table entry must use the combined code, such as
        // 0x1041, to match.
        uint32_t flags;
        Table table;
        std::vector<Step> steps;
        // Only presses make events, so a press and release of 'A' give a single "0/0/65/". A
        // posted output key passes through the filter again, which is why the stick key cases
        // expect their event twice.
        std::vector<std::string> events;
        // What the window itself saw. With the stick key flag the original 'A' is swallowed and
        // the posted key arrives in its place, as "down 66" and "up 66".
        std::vector<std::string> listener;
    } cases[] = {
        {"unmapped", 0, {}, {{'A', true}, {'A', false}}, {"0/0/65/"}, {"down 65", "up 65"}},
        {"mapped", 0, {{Key('A'), Key('B')}}, {{'A', true}, {'A', false}}, {"0/0/66/"}, {}},
        {"transparent",
         kInputFilterTransparent,
         {{Key('A'), Key('B')}},
         {{'A', true}, {'A', false}},
         {"0/0/66/"},
         {"down 65", "up 65"}},
        {"stick key posts the output",
         kInputFilterStickKey,
         {{Key('A'), Key('B')}},
         {{'A', true}, {'A', false}},
         {"0/0/66/", "0/0/66/"},
         {"down 66", "up 66"}},
        {"chain", 0, {{Key('A'), Key('B')}, {Key('B'), Key('C')}}, {{'A', true}}, {"0/0/67/"}, {}},
        {"chain with stick key",
         kInputFilterStickKey,
         {{Key('A'), Key('B')}, {Key('B'), Key('C')}},
         {{'A', true}, {'A', false}},
         {"0/0/67/", "0/0/67/"},
         {"down 67", "up 67"}},
        {"cycle is cut and posts nothing",
         kInputFilterStickKey,
         {{Key('A'), Key('B')}, {Key('B'), Key('A')}},
         {{'A', true}, {'A', false}},
         {"0/0/66/"},
         {}},
        {"command without sprite interface",
         0,
         {{Key('A'), jump}},
         {{'A', true}, {'A', false}},
         {"3/0/0/jump"},
         {}},
        {"system key",
         0,
         {{Key(plat::kVkF10), Key('B')}},
         {{plat::kVkF10, true}, {plat::kVkF10, false}},
         {"0/0/66/"},
         {}},
        {"unmapped system key",
         0,
         {},
         {{plat::kVkF10, true}, {plat::kVkF10, false}},
         {"0/0/121/"},
         {"sysdown 121", "sysup 121"}},
        {"context key",
         kInputFilterContextKey,
         {},
         {{plat::kVkShift, true}, {'A', true}, {'A', false}, {plat::kVkShift, false}},
         {"0/0/16/", "0/0/4161/"},
         {"down 16", "down 65", "up 65", "up 16"}},
        {"context key mapped",
         kInputFilterContextKey,
         {{Key(0x1041), Key('C')}},
         {{plat::kVkShift, true}, {'A', true}, {'A', false}, {plat::kVkShift, false}},
         {"0/0/16/", "0/0/67/"},
         {"down 16", "up 16"}},
        {"caps lock toggled on",
         kInputFilterContextKey,
         {},
         {{plat::kVkCapital, true}, {plat::kVkCapital, false}, {'A', true}},
         {"0/0/20/", "0/0/32833/"},
         {"down 20", "up 20", "down 65"}},
        {"without context key",
         0,
         {},
         {{plat::kVkShift, true}, {'A', true}, {'A', false}, {plat::kVkShift, false}},
         {"0/0/16/", "0/0/65/"},
         {"down 16", "down 65", "up 65", "up 16"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case left the filter open, so it is closed before the table and flags are
        // replaced.
        filter.CloseFilter();
        filter.DeleteInputFilter();
        filter.SetFlags(c.flags);
        for (const auto& [in, out] : c.table) Map(in, out);
        ASSERT_EQ(filter.OpenFilter(&window), kAxoSuccess);
        // Sets the capacity to 16 and drops events left over from the previous case.
        filter.FlushInputQueue(16);
        listener.seen.clear();
        Keys(c.steps);
        EXPECT_EQ(TakeEvents(), c.events);
        EXPECT_EQ(listener.seen, c.listener);
        // Leave caps lock off for the next case.
        if (plat::GetKeyState(plat::kVkCapital) & 1) Keys({{plat::kVkCapital, true}});
        // Ends the press made above. When the lock was already off this is just an extra release,
        // and whatever it records is discarded at the start of the next case.
        Keys({{plat::kVkCapital, false}});
    }
}

// Keys mapped to joystick codes fill input slots that stand in for joysticks. A slot keeps two
// separate things per button: a press count, which lasts until flushed, and a held state, which
// lasts until release or loss of focus.
TEST_F(EInputFilterTest, InputSlotsCountPressesAndHoldUntilRelease) {
    const EInputKey button0(kInputDeviceJoystick, 0, kJoystickButton0);
    Map(Key('A'), button0);
    Map(Key(plat::kVkLeft), EInputKey(kInputDeviceJoystick, 0, kJoystickLeft));
    Map(Key(plat::kVkUp), EInputKey(kInputDeviceJoystick, 0, kJoystickUp));
    Map(Key(plat::kVkDown), EInputKey(kInputDeviceJoystick, 0, kJoystickDown));
    Map(Key('S'), EInputKey(kInputDeviceJoystick, 1, kJoystickButton0));  // no such slot
    // Creates slot 0 only, so the mapping of 'S' to slot 1 has nowhere to go and must do no harm.
    ASSERT_EQ(filter.SetInputCount(1), kAxoSuccess);
    filter.OpenFilter(&window);

    Keys({{'A', true}, {'A', true}, {'A', true}, {'S', true}});
    // Three presses without a release count as three, as with a key that auto-repeats.
    EXPECT_EQ(filter.GetJoyButtonPushed(4, 0), 3u);
    EXPECT_TRUE(filter.IsJoyButtonPushing(4, 0));
    EXPECT_EQ(filter.FlushJoyButtonPushed(0, 36), 1);
    // Flushing clears the count but leaves the button held, because 'A' is still down.
    EXPECT_EQ(filter.GetJoyButtonPushed(4, 0), 0u);
    EXPECT_TRUE(filter.IsJoyButtonPushing(4, 0));
    Keys({{'A', false}});
    EXPECT_FALSE(filter.IsJoyButtonPushing(4, 0));

    // Slots and buttons that do not exist.
    EXPECT_FALSE(filter.IsJoyButtonPushing(4, 1));
    // Button numbers outside the range read as a count of zero instead of failing.
    EXPECT_EQ(filter.GetJoyButtonPushed(36, 0), 0u);
    EXPECT_EQ(filter.GetJoyButtonPushed(-1, 0), 0u);
    EXPECT_EQ(filter.FlushJoyButtonPushed(5, 4), 1);

    // Held directions of a slot give its stick position; opposite ones cancel.
    float p[3] = {9, 9, 9};
    Keys({{plat::kVkLeft, true}, {plat::kVkUp, true}});
    filter.GetStickPosition(p, 0);
    // Left and up are the negative ends of the axes. The nines placed in the array beforehand
    // would show any element that was not written.
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{-1, -1, 0}));
    Keys({{plat::kVkDown, true}});
    filter.GetStickPosition(p, 0);
    // Up and down held together give -1 + 1 = 0 on the y axis, while left stays at -1.
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{-1, 0, 0}));
    // There is neither a joystick nor a slot 3, so the position is filled with zeros.
    filter.GetStickPosition(p, 3);
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{0, 0, 0}));

    // Losing the focus releases everything held, keeping the counts.
    struct {
        uint32_t message;
        WParam wParam;
        // For a capture change this is the window gaining the capture. Held buttons survive when
        // that is the filter's own window and are released otherwise.
        LParam lParam;
        bool releases;
    } releases[] = {
        {plat::kWmKillFocus, 0, 0, true},
        {plat::kWmActivate, plat::kWaInactive, 0, true},
        {plat::kWmActivate, plat::kWaActive, 0, false},
        {plat::kWmCaptureChanged, 0, 0, true},
        {plat::kWmCaptureChanged, 0, reinterpret_cast<LParam>(window.GetHandle()), false},
    };
    for (const auto& r : releases) {
        SCOPED_TRACE(r.message);
        // Resets the count so that the single press below must read as exactly 1.
        filter.FlushJoyButtonPushed(0, 36);
        Keys({{'A', true}});
        const plat::Msg m{window.GetHandle(), r.message, r.wParam, r.lParam, 0, {0, 0}};
        // The filter only observes these messages. It answers false even when it releases buttons,
        // so the window still handles them.
        EXPECT_FALSE(filter.FilterMessage(&m));
        EXPECT_EQ(filter.IsJoyButtonPushing(4, 0), !r.releases);
        EXPECT_EQ(filter.GetJoyButtonPushed(4, 0), 1u);
        Keys({{'A', false}});
    }
}

// Shows that the capacity starts at 0, that FlushInputQueue both sets it and empties the queue,
// and that a full queue drops its oldest event.
TEST_F(EInputFilterTest, QueueKeepsTheNewestEventsUpToItsCapacity) {
    filter.OpenFilter(&window);
    EInputKey k;
    EXPECT_EQ(filter.GetInputEvent(k, 0, false), kAxoErrorTimeout);
    Keys({{'A', true}});
    EXPECT_EQ(filter.GetInputEvent(k, 0, true), kAxoErrorTimeout);  // capacity 0

    filter.FlushInputQueue(2);
    Keys({{'A', true}, {'B', true}, {'C', true}, {'C', false}});
    // With room for two, the press of 'C' pushes out 'A'. The release of 'C' queues nothing, or
    // 'B' would have been lost too.
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"0/0/66/", "0/0/67/"}));
    EXPECT_EQ(filter.GetInputEvent(k, 0, false), kAxoErrorTimeout);

    Keys({{'D', true}});
    filter.FlushInputQueue(2);
    EXPECT_TRUE(TakeEvents().empty());
}

// An unmapped button is queued and still reaches the window, but an unmapped wheel turn is
// consumed unless the transparent flag is set. A turn of +120 gives code 40 and -120 gives 38.
// Both extra buttons share code 5, so one table entry catches them both.
TEST_F(EInputFilterTest, MouseButtonsAndWheelMapToMouseCodes) {
    // A screen point 10 pixels inside the window, so the clicks land on it.
    const int32_t cx = kWindowX + 10, cy = kWindowY + 10;
    using Action = void (*)(int32_t, int32_t);
    struct Case {
        const char* name;
        uint32_t flags;
        std::vector<std::pair<EInputKey, EInputKey>> table;
        // Lambdas without captures convert to this plain function pointer. The wheel actions
        // ignore the point they are given.
        Action action;
        std::vector<std::string> events;
        std::vector<std::string> listener;
    } cases[] = {
        {"left",
         0,
         {},
         [](int32_t x, int32_t y) { plat::headless::Click(x, y, plat::kVkLButton); },
         {"1/0/1/"},
         {"move", "ldown", "lup"}},
        {"right mapped",
         0,
         {{EInputKey(kInputDeviceMouse, 0, 2), EInputKey(kInputDeviceJoystick, 0, 5)}},
         [](int32_t x, int32_t y) { plat::headless::Click(x, y, plat::kVkRButton); },
         {"2/0/5/"},
         {"move"}},
        {"middle",
         0,
         {{EInputKey(kInputDeviceMouse, 0, 4), EInputKey(kInputDeviceMouse, 0, 1)}},
         [](int32_t x, int32_t y) { plat::headless::Click(x, y, plat::kVkMButton); },
         {"1/0/1/"},
         {"move"}},
        {"both extra buttons",
         0,
         {{EInputKey(kInputDeviceMouse, 0, 5), Key('X')}},
         [](int32_t x, int32_t y) {
             plat::headless::Click(x, y, plat::kVkXButton1);
             plat::headless::Click(x, y, plat::kVkXButton2);
         },
         {"0/0/88/", "0/0/88/"},
         {"move", "move"}},
        {"wheel away from the user",
         0,
         {},
         [](int32_t, int32_t) { plat::headless::Wheel(120); },
         {"1/0/40/"},
         {}},
        {"wheel towards the user",
         0,
         {},
         [](int32_t, int32_t) { plat::headless::Wheel(-120); },
         {"1/0/38/"},
         {}},
        {"transparent wheel",
         kInputFilterTransparent,
         {},
         [](int32_t, int32_t) { plat::headless::Wheel(-120); },
         {"1/0/38/"},
         {"wheel"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        filter.CloseFilter();
        filter.DeleteInputFilter();
        filter.SetFlags(c.flags);
        for (const auto& [in, out] : c.table) Map(in, out);
        filter.OpenFilter(&window);
        filter.FlushInputQueue(16);
        // Dispatches anything still pending before the listener is cleared, so that only messages
        // caused by the action are compared.
        Pump();
        listener.seen.clear();
        c.action(cx, cy);
        Pump();
        EXPECT_EQ(TakeEvents(), c.events);
        EXPECT_EQ(listener.seen, c.listener);
    }
}

TEST_F(EInputFilterTest, MouseLeavingReleasesMappedButtonsUnlessCaptured) {
    Map(EInputKey(kInputDeviceMouse, 0, 1), EInputKey(kInputDeviceJoystick, 0, 4));
    filter.SetInputCount(1);
    filter.OpenFilter(&window);
    const plat::Msg leave{window.GetHandle(), plat::kWmMouseLeave, 0, 0, 0, {0, 0}};
    struct {
        bool capture;
        // The filter's answer to the leave message: true when it released the button and consumed
        // the message, false when the capture made it leave things alone.
        bool answer;
        bool held;
    } cases[] = {{false, true, false}, {true, false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.capture);
        plat::headless::MoveMouse(kWindowX + 5, kWindowY + 5);
        plat::headless::MouseButton(plat::kVkLButton, true);
        Pump();
        // The button is not released between the cases. The second pass still finds it held
        // because the new press registers again after the leave message cleared it.
        ASSERT_TRUE(filter.IsJoyButtonPushing(4, 0));
        ASSERT_EQ(plat::GetCapture(), nullptr);
        if (c.capture) window.SetCapture();
        Pump();
        EXPECT_EQ(filter.FilterMessage(&leave), c.answer);
        EXPECT_EQ(filter.IsJoyButtonPushing(4, 0), c.held);
    }
}

// Checks the mode in which mouse movement becomes joystick directions. Distance from the base is
// cut into steps of 16 pixels, each whole step makes one event, and the cursor is put back to the
// remainder. Moving to x 360 is 40 pixels right of 320, so there are two steps and the cursor ends
// at 320 + 8 = 328.
TEST_F(EInputFilterTest, JoyMouseStepsJoystickDirectionsAndHoldsTheCursorNearTheBase) {
    filter.SetMouseBase(320, 160, 16);
    filter.SetInputCount(1);
    filter.FlushInputQueue(16);
    filter.OpenFilter(&window);
    plat::Point p;
    plat::GetCursorPos(&p);
    // Opening the filter on the window's own thread moves the cursor to the base at once, without
    // any message being dispatched.
    EXPECT_EQ(p, (plat::Point{kWindowX + 320, kWindowY + 160}));

    struct {
        int32_t x, y;  // client coordinates moved to
        // Codes 0 to 3 are up, down, left and right. Moving to 287,176 is 33 pixels left and 16
        // down, which gives two lefts, one down and a remainder of -1, so x becomes 319.
        std::vector<std::string> events;
        plat::Point cursor;  // client coordinates afterwards
    } cases[] = {
        {360, 160, {"2/0/3/", "2/0/3/"}, {328, 160}},
        {287, 176, {"2/0/2/", "2/0/2/", "2/0/1/"}, {319, 160}},
        {330, 150, {}, {319, 160}},
        {320, 100, {"2/0/0/", "2/0/0/", "2/0/0/"}, {320, 148}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.x);
        listener.seen.clear();
        plat::headless::MoveMouse(kWindowX + c.x, kWindowY + c.y);
        Pump();
        EXPECT_EQ(TakeEvents(), c.events);
        // Moves are swallowed in this mode even when they are too short to make a step.
        EXPECT_TRUE(listener.seen.empty());
        plat::GetCursorPos(&p);
        if (c.events.empty()) {
            // At 330,150 the cursor is only 10 pixels off on both axes, less than a step, so it
            // stays where it was moved.
            EXPECT_EQ(p, (plat::Point{kWindowX + c.x, kWindowY + c.y}));
        } else {
            EXPECT_EQ(p, (plat::Point{kWindowX + c.cursor.x, kWindowY + c.cursor.y}));
        }
    }
    // Each step is a press and a release of the slot's direction.
    EXPECT_EQ(filter.GetJoyButtonPushed(kJoystickRight, 0), 2u);
    EXPECT_EQ(filter.GetJoyButtonPushed(kJoystickUp, 0), 3u);
    // The slot counts the steps, but nothing stays held once a move has been handled.
    EXPECT_FALSE(filter.IsJoyButtonPushing(kJoystickUp, 0));
}

TEST_F(EInputFilterTest, StickMouseMovesTheCursorOnTimerOne) {
    filter.SetFlags(kInputFilterStickMouse);
    filter.SetInputCount(2);
    Map(Key(plat::kVkRight), EInputKey(kInputDeviceJoystick, 0, kJoystickRight));
    // Up is mapped to slot 1 and right to slot 0, which shows that directions from different slots
    // combine into one cursor movement.
    Map(Key(plat::kVkUp), EInputKey(kInputDeviceJoystick, 1, kJoystickUp));
    filter.OpenFilter(&window);
    plat::SetCursorPos(500, 400);
    window.SetTimer(1, 50, nullptr);
    // A control with the same interval. If timer 2 moved the cursor as well, the distances below
    // would double.
    window.SetTimer(2, 50, nullptr);
    Keys({{plat::kVkRight, true}, {plat::kVkUp, true}});
    plat::AdvanceVirtualClock(50);
    Pump();
    plat::Point p;
    plat::GetCursorPos(&p);
    // One tick moves the cursor 2 pixels for each held direction: 500 + 2 and 400 - 2.
    EXPECT_EQ(p, (plat::Point{502, 398}));
    Keys({{plat::kVkUp, false}});
    plat::AdvanceVirtualClock(50);
    Pump();
    plat::GetCursorPos(&p);
    // With up released, the second tick changes x only.
    EXPECT_EQ(p, (plat::Point{504, 398}));
}

// Steps a plugged joystick through positions around the point where a direction switches on. A
// direction event is queued when the axis crosses that point, and not again while it stays beyond
// it.
TEST_F(EInputFilterTest, JoystickPositionsAndButtonsMapThroughTheFilter) {
    ASSERT_TRUE(plat::headless::PlugJoystick(0, 4, false));
    filter.SetInputCount(2);
    filter.SetJoystickThreshold(0.5f);
    filter.SetFlags(kInputFilterStickKey);
    Map(EInputKey(kInputDeviceJoystick, 0, kJoystickButton0 + 1), Key('J'));
    filter.FlushInputQueue(16);
    ASSERT_EQ(filter.OpenFilter(&window), kAxoSuccess);
    uint32_t threshold = 0;
    plat::JoyGetThreshold(0, &threshold);
    // Half of the axis's half range of about 32767, cut to a whole number.
    EXPECT_EQ(threshold, 16383u);

    struct {
        // Raw axis values run from 0 to 65535 with the centre near 32767. A y of 36863 gives
        // 0.124987 and no direction, while 36864 gives 0.125017 and turns down on. Button mask 0x2
        // is the second button, which is mapped to 'J'.
        uint32_t x, y, buttons;
        std::vector<std::string> events;
        std::vector<std::string> listener;
        bool left, down;
    } steps[] = {
        {26214, 32767, 0, {"2/0/2/"}, {}, true, false},  // x -0.2
        {29491, 32767, 0, {}, {}, false, false},         // x -0.1
        {32767, 36863, 0, {}, {}, false, false},         // y just below 0.125
        {32767, 36864, 0, {"2/0/1/"}, {}, false, true},  // y just above
        {32767, 36864, 0x2, {"0/0/74/", "0/0/74/"}, {"down 74"}, false, true},
        {32767, 32767, 0x0, {}, {"up 74"}, false, false},
        {0, 65535, 0x1, {"2/0/2/", "2/0/1/", "2/0/4/"}, {}, true, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
        listener.seen.clear();
        ASSERT_TRUE(plat::headless::SetJoystickState(0, s.x, s.y, 0, s.buttons));
        // Time has to move before Pump so that the new joystick state can be picked up and turned
        // into messages.
        plat::AdvanceVirtualClock(15);
        Pump();
        EXPECT_EQ(TakeEvents(), s.events);
        EXPECT_EQ(listener.seen, s.listener);
        EXPECT_EQ(filter.IsJoyButtonPushing(kJoystickLeft, 0), s.left);
        EXPECT_EQ(filter.IsJoyButtonPushing(kJoystickDown, 0), s.down);
        float p[3];
        filter.GetStickPosition(p, 0);
        // A real joystick reports its analogue position, unlike a slot, whose held directions give
        // only -1, 0 or 1. The directions checked above are derived separately.
        EXPECT_FLOAT_EQ(p[0], 2.0f * float(s.x) / 65535.0f - 1.0f);
        EXPECT_FLOAT_EQ(p[1], 2.0f * float(s.y) / 65535.0f - 1.0f);
        EXPECT_EQ(p[2], 0.0f);
    }
    // Joystick 1 is absent, so its number reads input slot 1.
    float p[3] = {9, 9, 9};
    filter.GetStickPosition(p, 1);
    EXPECT_EQ(std::vector<float>(p, p + 3), (std::vector<float>{0, 0, 0}));
}

// Opening on a sprite interface registers the filter with both the interface and its window, but
// only the interface offers messages to it. This keeps a message from being filtered twice.
TEST_F(EInputFilterTest, FilterOnSpriteInterfaceGetsMessagesOnlyFromTheInterface) {
    FakeSpriteHook sprite;
    EWindow spriteWindow(&sprite);
    ASSERT_EQ(Create(spriteWindow), kAxoSuccess);
    // The fixture's window had the focus until now, so the new window must take it to receive the
    // keys.
    Activate(spriteWindow);
    Map(Key('A'), EInputKey(kInputDeviceCommand, 0, 0, u"menu\\open"));
    filter.FlushInputQueue(8);
    ASSERT_EQ(filter.OpenFilter(&sprite), kAxoSuccess);
    EXPECT_EQ(sprite.filter, &filter);
    EXPECT_EQ(spriteWindow.GetFilter(), &filter);
    EXPECT_EQ(filter.GetWindow(), &spriteWindow);
    EXPECT_EQ(filter.GetSpriteInterface(), &sprite);

    // Not offered by the interface, the window does not offer it either.
    sprite.offer = false;
    Keys({{'A', true}, {'A', false}});
    EXPECT_EQ(sprite.seen, (std::vector<std::string>{"down 65", "up 65"}));
    EXPECT_TRUE(sprite.commands.empty());
    EXPECT_TRUE(TakeEvents().empty());

    // Offered, the press sends the command to the tree.
    sprite.offer = true;
    sprite.seen.clear();
    Keys({{'A', true}, {'A', false}});
    EXPECT_EQ(sprite.seen, (std::vector<std::string>{"down 65", "up 65"}));
    // Only the press sends the command, with both the notification and the parameter zero. The
    // release adds nothing.
    EXPECT_EQ(sprite.commands, (std::vector<std::string>{"menu\\open 0 0"}));
    EXPECT_EQ(TakeEvents(), (std::vector<std::string>{"3/0/0/menu\\open"}));

    // The filter belongs to the fixture and outlives these local objects, so it must let go of
    // them before the window is destroyed and the sprite goes out of scope.
    filter.CloseFilter();
    EXPECT_EQ(sprite.registrations, (std::vector<EInputFilter*>{&filter, nullptr}));
    EXPECT_EQ(spriteWindow.GetFilter(), nullptr);
    EXPECT_EQ(filter.GetSpriteInterface(), nullptr);
    spriteWindow.Destroy();
}

// The part of opening that moves the cursor is left to the thread that owns the window. It runs
// when that thread next dispatches messages.
TEST_F(EInputFilterTest, OpeningFromAnotherThreadBeginsOnTheWindowsThread) {
    filter.SetMouseBase(10, 20, 16);
    plat::SetCursorPos(1, 1);
    // Joining first means OpenFilter has returned before the cursor is read, so a position still
    // at 1,1 shows that the start was deferred.
    std::thread([&] { filter.OpenFilter(&window); }).join();
    plat::Point p;
    plat::GetCursorPos(&p);
    EXPECT_EQ(p, (plat::Point{1, 1}));
    Pump();
    plat::GetCursorPos(&p);
    EXPECT_EQ(p, (plat::Point{kWindowX + 10, kWindowY + 20}));
}

}  // namespace
