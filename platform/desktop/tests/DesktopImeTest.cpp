/*
 * Tests how input method activity and key presses in GTK reach a window procedure as Win32-style
 * messages. Each test acts on the GTK side or through XTest, then pumps messages until ImeProc has
 * recorded what is expected in g_seen. The fixture first brings its window into focus, since keys
 * go to the focused window. The last test goes the other way and watches what GTK's input method
 * context is told of the composition point.
 */
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After the test framework, whose names the X macros would take.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdlib.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/Ime.h"
#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/desktop/DesktopBackend.h"
#include "platform/desktop/GtkThread.h"
#include "platform/desktop/testing/XServer.h"
#include "platform/testing/TestSupport.h"

namespace plat::desktop {
namespace {

using testing::PumpUntil;
using testing::WaitForX;

struct Seen {
    uint32_t message;
    WParam wParam;
    std::u16string result;  // what a composition message carried
};
// Filled by ImeProc in order of arrival. It has no lock, unlike g_locations, and relies on
// messages being handled while the test itself pumps them. Tests clear it between steps.
std::vector<Seen> g_seen;

// Records a message before passing it on, so that anything the default processing causes is
// recorded after it. All messages still go to DefWindowProc, which the character messages of a
// composition depend on.
LResult ImeProc(WindowHandle w, uint32_t message, WParam wParam, LParam lParam) {
    switch (message) {
        case kWmImeStartComposition:
        case kWmImeEndComposition:
        case kWmChar:
        case kWmKeyDown:
            g_seen.push_back(Seen{message, wParam, {}});
            break;
        case kWmImeComposition: {
            Seen s{message, wParam, {}};
            if (lParam & kGcsResultStr) {
                ImeContext c = ImmGetContext(w);
                char16_t text[64] = {};
                // The size is in bytes: 128 less 2 leaves room for 63 units, and the last one
                // stays zero to end the string.
                ImmGetCompositionStringW(c, kGcsResultStr, text, sizeof text - 2);
                ImmReleaseContext(w, c);
                s.result = text;
            }
            g_seen.push_back(s);
            break;
        }
        default:
            break;
    }
    return DefWindowProc(w, message, wParam, lParam);
}

class DesktopImeTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        // The input method GTK always has, whatever the machine runs.
        setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
        dpy_ = testing::UseDesktop(&error);
        ASSERT_NE(dpy_, nullptr) << error;
        window_ = testing::MakeWindow("PelImeTest", ImeProc, kWsPopup | kWsVisible,
                                         Rect{20, 20, 120, 80});
        ASSERT_NE(window_, nullptr);
        const ::Window x = NativeXWindow(window_);
        ASSERT_TRUE(WaitForX(dpy_, [&] {
            XWindowAttributes a;
            return XGetWindowAttributes(dpy_, x, &a) && a.map_state == IsViewable;
        }));
        SetForegroundWindow(window_);
        // Two waits are needed: the server's focus decides where faked keys go, while
        // GetActiveWindow changes only as the program handles its own messages.
        ASSERT_TRUE(WaitForX(dpy_, [&] {
            ::Window focus;
            int revert;
            XGetInputFocus(dpy_, &focus, &revert);
            return focus == x;
        }));
        ASSERT_TRUE(PumpUntil([&] { return GetActiveWindow() == window_; }));
        // Drops what activation may have caused, so that a test sees only its own messages.
        g_seen.clear();
    }
    void TearDown() override { DestroyWindow(window_); }

    std::vector<uint32_t> Messages() const {
        std::vector<uint32_t> out;
        for (const Seen& s : g_seen) out.push_back(s.message);
        return out;
    }
    // The composition messages, and the character bytes apart (the
    // composition's default processing queues those as it goes).
    std::vector<uint32_t> Compositions() const {
        std::vector<uint32_t> out;
        for (const Seen& s : g_seen) {
            if (s.message != kWmChar) out.push_back(s.message);
        }
        return out;
    }
    std::string Chars() const {
        std::string out;
        for (const Seen& s : g_seen) {
            if (s.message == kWmChar) out += static_cast<char>(s.wParam);
        }
        return out;
    }
    // The result of the first composition message, or an empty string when there was none.
    std::u16string Result() const {
        for (const Seen& s : g_seen) {
            if (s.message == kWmImeComposition) return s.result;
        }
        return u"";
    }
    // True for at least the given number, so extra messages do not fail the wait; the comparisons
    // after it have to catch them.
    bool Saw(uint32_t message, size_t times = 1) const {
        size_t n = 0;
        for (const Seen& s : g_seen) n += s.message == message;
        return n >= times;
    }

    Display* dpy_ = nullptr;
    WindowHandle window_ = nullptr;
};

TEST_F(DesktopImeTest, PreeditAndCommitGiveTheCompositionMessagesInOrder) {
    GtkIMContext* im = ImContextOf(window_);
    ASSERT_NE(im, nullptr);
    // The signals an input method would send are emitted by hand on the GTK thread, so no real
    // input method is needed.
    RunOnGtk([im] {
        g_signal_emit_by_name(im, "preedit-start");
        g_signal_emit_by_name(im, "preedit-changed");
        g_signal_emit_by_name(im, "commit", "漢字");
        g_signal_emit_by_name(im, "preedit-end");
    });
    const std::vector<uint32_t> order = {kWmImeStartComposition, kWmImeComposition,
                                         kWmImeEndComposition};
    // Two kanji are two CP932 bytes each, hence four character messages. They are queued and may
    // arrive after the end message, so both are awaited.
    ASSERT_TRUE(PumpUntil([&] { return Saw(kWmImeEndComposition) && Saw(kWmChar, 4); }));
    // The exact match also shows that the preedit change adds no composition message of its own
    // and that no key press is reported.
    EXPECT_EQ(Compositions(), order);
    EXPECT_EQ(Result(), u"漢字");
    EXPECT_EQ(Chars(), plat::testing::Sjis("漢字"));

    // Text committed outside a key and a composition is a whole composition.
    g_seen.clear();
    RunOnGtk([im] { g_signal_emit_by_name(im, "commit", "カナ"); });
    ASSERT_TRUE(PumpUntil([&] { return Saw(kWmImeEndComposition) && Saw(kWmChar, 4); }));
    EXPECT_EQ(Compositions(), order);
    EXPECT_EQ(Result(), u"カナ");
    EXPECT_EQ(Chars(), plat::testing::Sjis("カナ"));
}

TEST_F(DesktopImeTest, KeysCarryTheirTextAsSystemCodePageBytes) {
    // A spare keycode made a kana key, as a Japanese layout has them.
    int low, high;
    XDisplayKeycodes(dpy_, &low, &high);
    int spare = 0;
    // Searches from the top for a keycode with no symbol at any level. Zero can mean "none found"
    // because X keycodes start at 8.
    for (int k = high; k >= low && !spare; k--) {
        int per;
        KeySym* syms = XGetKeyboardMapping(dpy_, static_cast<KeyCode>(k), 1, &per);
        bool empty = true;
        for (int i = 0; i < per; i++) empty = empty && syms[i] == NoSymbol;
        XFree(syms);
        if (empty) spare = k;
    }
    ASSERT_NE(spare, 0);
    KeySym kana = XK_kana_A;
    XChangeKeyboardMapping(dpy_, spare, 1, &kana, 1);
    // The server must have the new mapping before the key is faked, or the key would still carry
    // no symbol.
    XSync(dpy_, False);
    // The virtual key and the text are separate: the A key gives 'A' as the key but 'a' as the
    // character. The kana key gives one key message and two character messages, 0x83 and then
    // 0x41.
    const struct {
        KeyCode code;
        uint32_t virtualKey;
        std::vector<uint8_t> chars;
    } cases[] = {
        {XKeysymToKeycode(dpy_, XK_a), 'A', {'a'}},
        {static_cast<KeyCode>(spare), 0xE5, {0x83, 0x41}},  // ア
    };
    for (const auto& c : cases) {
        g_seen.clear();
        // Each press gets its release, so that the key is not left held down to repeat into the
        // next case.
        XTestFakeKeyEvent(dpy_, c.code, True, CurrentTime);
        XTestFakeKeyEvent(dpy_, c.code, False, CurrentTime);
        XFlush(dpy_);
        ASSERT_TRUE(PumpUntil([&] { return Saw(kWmChar, c.chars.size()); }));
        ASSERT_EQ(Messages().front(), kWmKeyDown);
        EXPECT_EQ(g_seen.front().wParam, c.virtualKey);
        std::vector<uint8_t> chars;
        for (const Seen& s : g_seen) {
            if (s.message == kWmChar) chars.push_back(static_cast<uint8_t>(s.wParam));
        }
        EXPECT_EQ(chars, c.chars);
    }
}

// What the window's input method context was last told of the cursor.
std::mutex g_locationMutex;
// Written on the GTK thread by RecordLocation, hence the mutex.
std::vector<GdkRectangle> g_locations;
// The class's own function while RecordLocation stands in for it.
void (*g_setLocation)(GtkIMContext*, GdkRectangle*) = nullptr;

// Takes the place of set_cursor_location in the context's class. The lock is released before the
// original function is called, so that function never runs with the mutex held.
void RecordLocation(GtkIMContext* im, GdkRectangle* at) {
    {
        std::lock_guard<std::mutex> lock(g_locationMutex);
        g_locations.push_back(*at);
    }
    if (g_setLocation) g_setLocation(im, at);
}

TEST_F(DesktopImeTest, TheCompositionPointIsTheContextsCursorLocation) {
    GtkIMContext* im = ImContextOf(window_);
    ASSERT_NE(im, nullptr);
    // The context's class hears where the cursor is, then passes it on.
    CallOnGtk([im] {
        GtkIMContextClass* c = GTK_IM_CONTEXT_GET_CLASS(im);
        // The original is saved before it is replaced, as RecordLocation calls it. The change
        // affects every context of this class until it is undone below.
        g_setLocation = c->set_cursor_location;
        c->set_cursor_location = RecordLocation;
        return 0;
    });
    ImeContext c = ImmGetContext(window_);
    CompositionForm f{kCfsPoint, {7, 9}, {0, 0, 0, 0}};
    EXPECT_TRUE(ImmSetCompositionWindow(c, &f));
    ImmReleaseContext(window_, c);
    // The window is its own client area: the point in the window's terms.
    const std::vector<GdkRectangle> seen = CallOnGtk([im] {
        // Puts the original function back on the GTK thread, where it was replaced, and then
        // copies the list out under the lock.
        GTK_IM_CONTEXT_GET_CLASS(im)->set_cursor_location = g_setLocation;
        std::lock_guard<std::mutex> lock(g_locationMutex);
        return g_locations;
    });
    // Setting the point must reach the context exactly once. The point (7, 9) arrives as a
    // rectangle of 1 by 1 at the same place.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].x, 7);
    EXPECT_EQ(seen[0].y, 9);
    EXPECT_EQ(seen[0].width, 1);
    EXPECT_EQ(seen[0].height, 1);
}

}  // namespace
}  // namespace plat::desktop
