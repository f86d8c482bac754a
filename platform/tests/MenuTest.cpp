/*
 * Drives popup menus without a user. PushMenuChoice queues an answer, TrackPopupMenu takes it, and
 * TakeShownMenus hands over a record of the menus shown. With kTpmReturnCmd the chosen id is the
 * return value; otherwise it is posted as kWmCommand, which Proc counts once the messages are
 * pumped. The last test runs a menu on a second thread under the virtual clock, to show that the
 * menu's own loop keeps the owner's timers going.
 */
#include "platform/Menu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "platform/Message.h"
#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/testing/TestSupport.h"

namespace plat {
namespace {

// These are atomic because in the modal test Proc runs on the menu's thread while the test thread
// polls g_timers.
std::atomic<int> g_timers{0};
std::atomic<int> g_commands{0};
std::atomic<uintptr_t> g_lastCommand{0};

LResult Proc(WindowHandle w, uint32_t m, WParam wp, LParam lp) {
    if (m == kWmTimer) g_timers++;
    if (m == kWmCommand) {
        g_commands++;
        g_lastCommand = wp;
    }
    return DefWindowProc(w, m, wp, lp);
}

class MenuTest : public ::testing::Test {
protected:
    void SetUp() override {
        WindowClass c{};
        c.proc = &Proc;
        c.className = "MenuTestClass";
        RegisterClass(&c);
        // Choices, menu records and counters are shared by the tests in this process, so leftovers
        // of an earlier test are dropped here.
        ClearMenuChoices();
        TakeShownMenus();
        g_timers = g_commands = 0;
        g_lastCommand = 0;
    }
    static WindowHandle Make() {
        return CreateWindowEx(0, "MenuTestClass", "m", kWsPopup | kWsVisible, 0, 0, 10, 10,
                              nullptr, nullptr, nullptr, nullptr);
    }
    // Cut, a grey item, a separator, a checked item and a submenu.
    static MenuHandle Build() {
        // The submenu is built first because its handle takes the place of the id when it is
        // appended with kMfPopup.
        MenuHandle sub = CreatePopupMenu();
        AppendMenu(sub, kMfString, 300, "sub");
        MenuHandle m = CreatePopupMenu();
        AppendMenu(m, kMfString, 100, "cut");
        AppendMenu(m, kMfGrayed, 101, "paste");
        AppendMenu(m, kMfSeparator, 0, nullptr);
        // Inserted at position 0 after three appends, so the final order is 99, 100, 101,
        // separator, submenu: five items.
        InsertMenu(m, 0, kMfByPosition | kMfChecked, 99, "first");
        AppendMenu(m, kMfPopup, reinterpret_cast<uintptr_t>(sub), "more");
        return m;
    }
    static void Pump() { testing::PumpMessages(); }
};

TEST_F(MenuTest, ScriptedChoiceIsReturnedOrPosted) {
    WindowHandle w = Make();
    MenuHandle m = Build();
    ASSERT_EQ(GetMenuItemCount(m), 5);
    PushMenuChoice(100);
    EXPECT_EQ(TrackPopupMenu(m, kTpmReturnCmd, 5, 6, 0, w, nullptr), 100u);
    Pump();
    EXPECT_EQ(g_commands, 0);  // returned, not posted
    PushMenuChoice(300);  // in the submenu
    // Without kTpmReturnCmd the result only says that something was chosen (1). The id 300 travels
    // in the posted command, which is why the count is read after Pump.
    EXPECT_EQ(TrackPopupMenu(m, 0, 5, 6, 0, w, nullptr), 1u);
    Pump();
    EXPECT_EQ(g_commands, 1);
    EXPECT_EQ(g_lastCommand, 300u);

    auto shown = TakeShownMenus();
    ASSERT_EQ(shown.size(), 2u);
    ASSERT_EQ(shown[0].items.size(), 5u);
    EXPECT_EQ(shown[0].items[0].id, 99u);
    EXPECT_EQ(shown[0].items[0].flags, kMfChecked);
    EXPECT_EQ(shown[0].items[2].flags, kMfGrayed);
    EXPECT_EQ(shown[0].items[3].flags, kMfSeparator);
    ASSERT_EQ(shown[0].items[4].submenu.size(), 1u);
    EXPECT_EQ(shown[0].items[4].submenu[0].text, "sub");
    EXPECT_EQ(shown[0].point, (Point{5, 6}));
    DestroyMenu(m);
    DestroyWindow(w);
}

TEST_F(MenuTest, GreyUnknownOrNoChoiceChoosesNothing) {
    WindowHandle w = Make();
    MenuHandle m = Build();
    // The three ways to choose nothing: 101 is grey, 555 is not in the menu, and 0 is no choice.
    for (uint32_t choice : {101u, 555u, 0u}) {
        PushMenuChoice(choice);
        EXPECT_EQ(TrackPopupMenu(m, kTpmReturnCmd, 0, 0, 0, w, nullptr), 0u) << choice;
    }
    EXPECT_EQ(TrackPopupMenu(m, 0, 0, 0, 0, w, nullptr), 0u);  // no script: closed
    Pump();
    EXPECT_EQ(g_commands, 0);
    // Items change state by command, in submenus too.
    EXPECT_EQ(EnableMenuItem(m, 101, kMfEnabled), kMfGrayed);
    // Both calls answer the state before the change. Item 300 is found though it sits in the
    // submenu; 777 is nowhere, which gives 0xFFFFFFFF.
    EXPECT_EQ(CheckMenuItem(m, 300, kMfChecked), kMfUnchecked);
    EXPECT_EQ(CheckMenuItem(m, 777, kMfChecked), 0xFFFFFFFFu);
    // The same choice gave 0 while the item was grey; now that it is enabled its id comes back.
    PushMenuChoice(101);
    EXPECT_EQ(TrackPopupMenu(m, kTpmReturnCmd, 0, 0, 0, w, nullptr), 101u);
    EXPECT_TRUE(DestroyMenu(m));
    EXPECT_FALSE(DestroyMenu(m));
    EXPECT_EQ(TrackPopupMenu(m, kTpmReturnCmd, 0, 0, 0, w, nullptr), 0u);
    DestroyWindow(w);
}

// Window, timer and menu belong to this thread. While TrackPopupMenu runs nothing else here takes
// messages, so ticks reach Proc only through the menu's loop.
uint32_t ModalThread(void* param) {
    auto* out = static_cast<std::atomic<uint32_t>*>(param);
    WindowHandle w = CreateWindowEx(0, "MenuTestClass", "m", kWsPopup | kWsVisible, 0, 0, 10, 10,
                                    nullptr, nullptr, nullptr, nullptr);
    SetTimer(w, 1, 16, nullptr);
    MenuHandle m = CreatePopupMenu();
    AppendMenu(m, kMfString, 7, "seven");
    PushMenuChoice(7, 100);  // the user takes 100 ms
    const bool enabledBefore = IsWindowEnabled(w);
    out->store(TrackPopupMenu(m, kTpmReturnCmd, 0, 0, 0, w, nullptr));
    // One value carries both results: 0xDEAD replaces the chosen id if the owner was not enabled
    // before and after the menu.
    if (!enabledBefore || !IsWindowEnabled(w)) out->store(0xDEAD);
    DestroyMenu(m);
    DestroyWindow(w);
    return 0;
}

TEST_F(MenuTest, ModalMenuKeepsTheOwnersTimersTicking) {
    // The clock must be virtual before the thread starts, so that its 16 ms timer and the 100 ms
    // answer are both measured on it.
    UseVirtualClock(true, 0);
    std::atomic<uint32_t> chosen{0};
    Handle t = CreateThread(0, &ModalThread, &chosen, 0, nullptr);
    // Each step lets the menu's loop block, moves the clock past a tick and
    // waits for the loop to hand the timer to the window.
    for (int i = 0; i < 4; i++) {
        WaitForBlockedClockWaiters(1);
        // Read before the clock moves, so the tick that the advance causes cannot be missed. Four
        // steps of 20 ms make 80 ms, still short of the 100 ms answer; the 40 ms afterwards pass
        // it.
        const int before = g_timers;
        AdvanceVirtualClock(20);
        while (g_timers == before) std::this_thread::yield();
    }
    WaitForBlockedClockWaiters(1);
    AdvanceVirtualClock(40);  // the user's answer is due
    WaitForSingleObject(t, kInfinite);
    CloseHandle(t);
    UseVirtualClock(false);
    EXPECT_EQ(chosen.load(), 7u);
    // At least four, not exactly: the last advance of 40 ms may bring one more tick.
    EXPECT_GE(g_timers.load(), 4);
    EXPECT_EQ(g_commands.load(), 0);
}

}  // namespace
}  // namespace plat
