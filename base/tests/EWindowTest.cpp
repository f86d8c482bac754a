/*
 * Drives EWindow through real window handles and checks who receives a message and in which order:
 * the input filter, then the listener's pre-filter, then the listener's procedure, or the default
 * procedure if there is no listener. The test doubles write to the shared g_log, which the tests
 * clear just before the part they compare. Apart from attaching and detaching, they log kWmUser
 * alone, so messages sent during creation and destruction leave no entries. A handle finds its
 * object through the window's user data, which several tests change or inspect.
 */
#include "base/EWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/EInputFilterHook.h"
#include "base/EWindowInterface.h"
#include "platform/Time.h"

namespace {

using plat::LParam;
using plat::LResult;
using plat::WParam;

std::vector<std::string> g_log;

// Whether another thread could take the window's lock right now.
bool LockFreeForOthers(plat::CriticalSection& lock) {
    // A critical section lets its owner enter again, so a try from the calling thread would
    // succeed even while the lock is held. TryEnter does not wait, so joining here cannot deadlock
    // with a caller that owns the lock.
    bool free = false;
    std::thread([&] {
        free = lock.TryEnter();
        if (free) lock.Leave();
    }).join();
    return free;
}

// Exposes the window's lock to the doubles and notes when a kWmUser message falls through to the
// object's default procedure.
class TestWindow : public EWindow {
public:
    using EWindow::EWindow;
    plat::CriticalSection& Lock() { return m_lock; }
    LResult DefaultProc(uint32_t message, WParam wParam, LParam lParam) override {
        if (message == plat::kWmUser) g_log.push_back("default");
        return EWindow::DefaultProc(message, wParam, lParam);
    }
};

// Logs whether the window held its lock during the call: "filter" means held, which is what the
// tests expect. The member window must be set by the test before a kWmUser message arrives,
// because Attach does not store it.
class TestFilter : public EInputFilterHook {
public:
    bool consume = false;
    EWindowSpriteHook* sprite = nullptr;
    TestWindow* window = nullptr;
    bool FilterMessage(const plat::Msg* m) override {
        if (m->message == plat::kWmUser) {
            g_log.push_back(LockFreeForOthers(window->Lock()) ? "filter unlocked" : "filter");
        }
        return consume;
    }
    void Attach(EWindow* w) override { g_log.push_back("filter attach"); }
    AxoError Detach(EWindow* w) override {
        g_log.push_back("filter detach");
        return 0;
    }
    EWindow* GetWindow() override { return window; }
    EWindowSpriteHook* GetSpriteInterface() override { return sprite; }
};

// Expects the opposite lock states in its two callbacks: PreFilterMessage runs with the lock held,
// WindowProc with it released. The plain names "prefilter" and "listener" stand for the expected
// state. The answer 5 differs from the default 0, so a result shows who replied.
class TestListener : public EWindowInterface {
public:
    explicit TestListener(const char* name) : name_(name) {}
    bool swallow = false;
    TestWindow* window = nullptr;
    void Attach(EWindow* w) override {
        g_log.push_back(name_ + " attach");
        EWindowInterface::Attach(w);
    }
    void Detach(EWindow* w) override {
        g_log.push_back(name_ + " detach");
        EWindowInterface::Detach(w);
    }
    bool PreFilterMessage(const plat::Msg* m) override {
        if (m->message == plat::kWmUser) {
            EXPECT_EQ(m->time, 0u);
            g_log.push_back(LockFreeForOthers(window->Lock()) ? "prefilter unlocked" : "prefilter");
        }
        return swallow;
    }
    LResult WindowProc(EWindow* w, uint32_t message, WParam wParam, LParam lParam) override {
        if (message == plat::kWmUser) {
            g_log.push_back(LockFreeForOthers(window->Lock()) ? "listener" : "listener locked");
            return 5;
        }
        return EWindowInterface::WindowProc(w, message, wParam, lParam);
    }

private:
    std::string name_;
};

class EWindowTest : public ::testing::Test {
protected:
    // The log is global and keeps entries from the test before, so it is emptied before each one.
    void SetUp() override {
        g_log.clear();
        EWindow::RegisterClass("EWindowTestClass", 0, nullptr, nullptr, nullptr, nullptr);
    }
    static AxoError Create(EWindow& w) {
        return w.Create("EWindowTestClass", "test", plat::kWsPopup, 0, 0, 0, 64, 48, nullptr,
                        nullptr, nullptr);
    }
};

TEST_F(EWindowTest, MessagesPassFilterPreFilterAndListenerInOrder) {
    // No object lives at this address. The window may compare the pointer with null but must not
    // use it.
    auto* sprite = reinterpret_cast<EWindowSpriteHook*>(intptr_t{0x40});
    struct Case {
        const char* name;
        bool filter;
        bool filterConsumes;
        bool filterOnSprite;
        bool listener;
        bool preFilterSwallows;
        LResult result;
        std::vector<std::string> log;
    } cases[] = {
        {"consuming filter", true, true, false, true, false, 0, {"filter"}},
        {"swallowing pre-filter", true, false, false, true, true, 0, {"filter", "prefilter"}},
        {"listener", false, false, false, true, false, 5, {"prefilter", "listener"}},
        {"no listener", true, false, false, false, false, 0, {"filter", "default"}},
        {"filter on a sprite interface",
         true,
         true,
         true,
         true,
         false,
         5,
         {"prefilter", "listener"}},
    };
    // The listener is declared before the window and the filter after it, so on leaving the loop
    // body the filter goes first and the listener last.
    for (const Case& c : cases) {
        TestListener listener("l");
        TestWindow window(c.listener ? &listener : nullptr);
        listener.window = &window;
        ASSERT_EQ(Create(window), kAxoSuccess) << c.name;
        TestFilter filter;
        filter.window = &window;
        filter.consume = c.filterConsumes;
        filter.sprite = c.filterOnSprite ? sprite : nullptr;
        listener.swallow = c.preFilterSwallows;
        // Set after creation, so a consuming filter cannot swallow the messages that creating the
        // window depends on.
        if (c.filter) window.SetFilter(&filter);
        g_log.clear();
        EXPECT_EQ(window.SendMessage(plat::kWmUser, 1, 2), c.result) << c.name;
        EXPECT_EQ(g_log, c.log) << c.name;
        EXPECT_EQ(window.Destroy(), kAxoSuccess);
        // The filter is destroyed before the window, so it has to be taken out while it still
        // exists.
        window.SetFilter(nullptr);
    }
}

TEST_F(EWindowTest, ConsumedKeyNeverReachesTheListener) {
    TestListener listener("l");
    TestWindow window(&listener);
    listener.window = &window;
    ASSERT_EQ(Create(window), kAxoSuccess);
    // Consumes key-down messages alone and lets key-up through, so the two sends below differ in
    // nothing but the filter's answer.
    struct KeyFilter : TestFilter {
        bool FilterMessage(const plat::Msg* m) override { return m->message == plat::kWmKeyDown; }
    } filter;
    filter.window = &window;
    window.SetFilter(&filter);
    struct Counting : TestListener {
        using TestListener::TestListener;
        int keys = 0;
        LResult WindowProc(EWindow* w, uint32_t m, WParam wp, LParam lp) override {
            if (m == plat::kWmKeyDown || m == plat::kWmKeyUp) keys++;
            return EWindowInterface::WindowProc(w, m, wp, lp);
        }
    } counting("c");
    window.SetInterface(&counting);
    // Calls the object's procedure directly, without going through the handle. The consumed
    // message answers 0 and leaves the count at 0; the key-up after it raises the count to 1.
    EXPECT_EQ(window.WndProc(plat::kWmKeyDown, 'A', 0), 0);
    EXPECT_EQ(counting.keys, 0);
    window.WndProc(plat::kWmKeyUp, 'A', 0);
    EXPECT_EQ(counting.keys, 1);
    window.Destroy();
    window.SetFilter(nullptr);
}

// The shared procedure must accept the object in the user data only if that object is bound to the
// same handle. Otherwise the message goes to the platform's default, past both the listener and
// the object's own DefaultProc.
TEST_F(EWindowTest, MessagesOfUnboundWindowsGoToTheDefaultProcedure) {
    TestListener listener("l");
    TestWindow window(&listener);
    listener.window = &window;
    ASSERT_EQ(Create(window), kAxoSuccess);
    plat::WindowHandle h = window.GetHandle();
    TestWindow other;
    ASSERT_EQ(Create(other), kAxoSuccess);
    g_log.clear();

    // No user data.
    plat::SetWindowLongPtr(h, plat::kGwlpUserData, 0);
    EXPECT_EQ(plat::SendMessage(h, plat::kWmUser, 0, 0), 0);
    // User data naming an object bound to another window.
    plat::SetWindowLongPtr(h, plat::kGwlpUserData, reinterpret_cast<intptr_t>(&other));
    EXPECT_EQ(plat::SendMessage(h, plat::kWmUser, 0, 0), 0);
    EXPECT_TRUE(g_log.empty());
    // Bound again, the listener answers.
    plat::SetWindowLongPtr(h, plat::kGwlpUserData, reinterpret_cast<intptr_t>(&window));
    EXPECT_EQ(plat::SendMessage(h, plat::kWmUser, 0, 0), 5);
    window.Destroy();
    other.Destroy();
}

TEST_F(EWindowTest, DestroyedListenerDetachesAndTheWindowFallsBackToDefault) {
    TestWindow window;
    ASSERT_EQ(Create(window), kAxoSuccess);
    {
        // The inner block ends the listener's life while the window goes on, so its destructor has
        // to clear the window's pointer to it.
        TestListener listener("l");
        listener.window = &window;
        window.SetInterface(&listener);
        EXPECT_EQ(listener.GetWindow(), &window);
        EXPECT_EQ(window.SendMessage(plat::kWmUser, 0, 0), 5);
    }
    EXPECT_EQ(window.GetInterface(), nullptr);
    g_log.clear();
    EXPECT_EQ(window.SendMessage(plat::kWmUser, 0, 0), 0);
    EXPECT_EQ(g_log, (std::vector<std::string>{"default"}));
    window.Destroy();
}

// No handle is created, as attaching works on the objects alone. The window is on the heap so that
// it can be deleted while both listeners and filters still exist; its destructor detaches the
// listener first, then the filter.
TEST_F(EWindowTest, SwapsDetachTheOldBeforeAttachingTheNew) {
    TestListener a("a"), b("b");
    TestFilter f, g;
    TestWindow* window = new TestWindow(&a);
    window->SetInterface(&b);
    window->SetFilter(&f);
    window->SetFilter(&g);
    delete window;
    EXPECT_EQ(g_log, (std::vector<std::string>{"a attach", "a detach", "b attach", "filter attach",
                                               "filter detach", "filter attach", "b detach",
                                               "filter detach"}));
    EXPECT_EQ(b.GetWindow(), nullptr);
}

TEST_F(EWindowTest, AWindowOutlivingItsObjectNoLongerReachesIt) {
    TestListener listener("l");
    auto* window = new TestWindow(&listener);
    listener.window = window;
    ASSERT_EQ(Create(*window), kAxoSuccess);
    plat::WindowHandle h = window->GetHandle();
    // Deleted without Destroy, so the handle lives on. The destructor has to clear the user data,
    // or the next message would reach freed memory.
    delete window;
    EXPECT_EQ(plat::GetWindowLongPtr(h, plat::kGwlpUserData), 0);
    g_log.clear();
    EXPECT_EQ(plat::SendMessage(h, plat::kWmUser, 0, 0), 0);
    EXPECT_TRUE(g_log.empty());
    // With its object gone, the handle has to be destroyed directly.
    EXPECT_TRUE(plat::DestroyWindow(h));
}

TEST_F(EWindowTest, CreateAndDestroyFailuresAnswerTheirTexts) {
    TestWindow window;
    EXPECT_EQ(window.Create("NoSuchEngineClass", "", 0, 0, 0, 0, 1, 1, nullptr, nullptr, nullptr),
              AXO_ERROR_TEXT(u8"ウィンドウの作成に失敗しました。"));
    EXPECT_EQ(window.GetHandle(), nullptr);
    // Destroying without a window is reported as an error and not passed over, so after the failed
    // creation this call has its own text to answer.
    EXPECT_EQ(window.Destroy(), AXO_ERROR_TEXT(u8"ウィンドウの破棄に失敗しました。"));
    ASSERT_EQ(Create(window), kAxoSuccess);
    EXPECT_EQ(plat::GetWindowLongPtr(window.GetHandle(), plat::kGwlpWndProc),
              reinterpret_cast<intptr_t>(&EWindow::SharedWindowProc));
    EXPECT_EQ(window.Destroy(), kAxoSuccess);
    EXPECT_EQ(window.GetHandle(), nullptr);
}

// Time moves only when the test advances it, by 16 ms per pass against a timer of 16 ms. Each pass
// therefore makes one tick due, and three passes give exactly 3, whatever the speed of the
// machine.
TEST_F(EWindowTest, TimerMessagesReachTheListenerOnTheVirtualClock) {
    plat::UseVirtualClock(true, 0);
    struct Ticks : EWindowInterface {
        int ticks = 0;
        LResult WindowProc(EWindow* w, uint32_t m, WParam wp, LParam lp) override {
            if (m == plat::kWmTimer && wp == 1) ticks++;
            return EWindowInterface::WindowProc(w, m, wp, lp);
        }
    } ticks;
    TestWindow window(&ticks);
    ASSERT_EQ(Create(window), kAxoSuccess);
    window.SetTimer(1, 16, nullptr);
    for (int frame = 0; frame < 3; frame++) {
        plat::AdvanceVirtualClock(16);
        // The queue is emptied before time moves on, so a tick is delivered in the pass where it
        // fell due.
        plat::Msg m;
        while (plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove)) plat::DispatchMessage(&m);
    }
    EXPECT_EQ(ticks.ticks, 3);
    window.Destroy();
    plat::UseVirtualClock(false);
}

}  // namespace
