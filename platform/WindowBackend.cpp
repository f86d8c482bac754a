/*
 * Chooses and holds the backend in use, and turns the input a backend reports into messages on
 * window threads. Keys and mouse input first update the shared Core under its lock (key states,
 * cursor, last button press). A target window is then found and a message built with a copy of the
 * key states. PostToThread is called only after the lock is released, because it must be called
 * without it. Requests that change a window, such as activation, moving and closing, go through
 * RunOnWindowThread instead. The backend slot has a mutex of its own, separate from the Core's.
 */
#include "platform/WindowBackend.h"

#include <stdlib.h>
#include <string.h>

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/CodePage.h"
#include "platform/Display.h"
#include "platform/HeadlessBackend.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/WindowInternal.h"

namespace plat {
namespace {

// A key's text is bounded as the input method's is.
constexpr size_t kMaxKeyTextUnits = (size_t{16} << 20) / sizeof(char16_t);

// Never destroyed: windows may outlive static destruction at exit.
struct BackendSlot {
    // Guards both fields below; the functions that touch the slot take it first.
    std::mutex mutex;
    // Null until the first ActiveBackend or UseBackend call.
    std::unique_ptr<WindowBackend> backend;
    WindowBackendFactory desktop = nullptr;
};
// Being a function-local static, the slot is built on the first call, so code that registers a
// factory during static initialization finds it ready.
BackendSlot& Slot() {
    static BackendSlot* slot = new BackendSlot;
    return *slot;
}

// A variable that is set but empty counts as no display.
bool HasDisplay() {
    const char* x = getenv("DISPLAY");
    const char* w = getenv("WAYLAND_DISPLAY");
    return (x && *x) || (w && *w);
}

// Never returns null: a missing factory, or one that returns null, ends in the headless backend
// even when "desktop" is forced. A forced value other than the two names leaves the choice to
// HasDisplay.
std::unique_ptr<WindowBackend> Choose(WindowBackendFactory desktop) {
    const char* forced = getenv("PELLAMOR_BACKEND");
    bool wantDesktop = HasDisplay();
    if (forced && strcmp(forced, "headless") == 0) wantDesktop = false;
    if (forced && strcmp(forced, "desktop") == 0) wantDesktop = true;
    if (wantDesktop && desktop) {
        if (auto b = desktop()) return b;
    }
    return std::make_unique<HeadlessBackend>();
}

using namespace detail;

}  // namespace

// When the foreground thread has no focus window the result is the foreground itself, which may be
// null, so callers must check it.
WindowHandle detail::KeyTargetLocked() {
    Core& core = TheCore();
    ThreadQueue* q = QueueOfWindowLocked(core.foreground);
    if (q && q->focus) return q->focus;
    return core.foreground;
}

namespace {

// Reads the Core's keys, which follow input as it is delivered, not a thread's own copy, which
// lags until that thread takes the message.
uint32_t MouseKeyFlagsLocked() {
    const uint8_t* k = TheCore().keys.data();
    uint32_t f = 0;
    if (k[kVkLButton] & 0x80) f |= kMkLButton;
    if (k[kVkRButton] & 0x80) f |= kMkRButton;
    if (k[kVkShift] & 0x80) f |= kMkShift;
    if (k[kVkControl] & 0x80) f |= kMkControl;
    if (k[kVkMButton] & 0x80) f |= kMkMButton;
    if (k[kVkXButton1] & 0x80) f |= kMkXButton1;
    if (k[kVkXButton2] & 0x80) f |= kMkXButton2;
    return f;
}

// The generic key of a left or right one (shift, control, menu).
uint32_t GenericKey(uint32_t vk) {
    // 0 means the key has no generic form, which lets DeliverKeyWithText use the result directly
    // as a condition.
    switch (vk) {
        case kVkLShift:
        case kVkRShift:
            return kVkShift;
        case kVkLControl:
        case kVkRControl:
            return kVkControl;
        case kVkLMenu:
        case kVkRMenu:
            return kVkMenu;
        default:
            return 0;
    }
}

void SetKeyLocked(uint32_t vk, bool down) {
    // The mask keeps the index inside the 256-entry array.
    uint8_t& k = TheCore().keys[vk & 0xFF];
    if (down) {
        // Must test the down bit before the next line sets it, or auto-repeat would flip the
        // toggle. From 0x00, a press gives 0x81, a repeat leaves 0x81, the release gives 0x01 and
        // the next press 0x80.
        if (!(k & 0x80)) k ^= 0x01;  // toggles on each press
        k |= 0x80;
    } else {
        k &= static_cast<uint8_t>(~0x80);
    }
}

// The copy is made under the lock and is const, so later input cannot alter what a queued message
// carries.
std::shared_ptr<const KeyStates> KeySnapshotLocked() {
    return std::make_shared<const KeyStates>(TheCore().keys);
}

// The double-click form of a button press, when the window's class asks for
// it and the press follows one of the same button close enough in time and
// place.
constexpr uint32_t kDoubleClickMs = 500;
// Applies to each axis on its own: after a press at x = 100, a second one pairs from 98 to 102.
constexpr int32_t kDoubleClickDistance = 2;
uint32_t DoubleClickLocked(WindowData* w, uint32_t buttonVk, uint32_t message) {
    Core& core = TheCore();
    const uint32_t now = TickCount();
    const Point p = core.cursor;
    const bool wanted = w->cls->info.style & kCsDblClks;
    // The button is compared by virtual key because both X buttons share one message. The unsigned
    // time difference stays right when the tick count wraps: a press at 0xFFFFFF00 and one at
    // 0x00000010 are 272 ms apart.
    if (wanted && core.lastDownWindow == w->handle && core.lastDownButton == buttonVk &&
        now - core.lastDownTime <= kDoubleClickMs &&
        std::abs(p.x - core.lastDownPoint.x) <= kDoubleClickDistance &&
        std::abs(p.y - core.lastDownPoint.y) <= kDoubleClickDistance) {
        core.lastDownWindow = nullptr;  // a third press starts again
        return message + 2;             // kWmLButtonDown -> kWmLButtonDblClk, ...
    }
    // A press that does not pair is recorded as the possible first half of the next pair, whether
    // or not the class wants double clicks.
    core.lastDownWindow = w->handle;
    core.lastDownButton = buttonVk;
    core.lastDownTime = now;
    core.lastDownPoint = p;
    return message;
}

// Posts a mouse message to the window, with the point in its client area.
bool PostMouse(WindowHandle target, uint32_t message, uint32_t highWord, bool merge,
               uint32_t buttonVk = 0) {
    if (!target) return false;
    QueuedMessage m;
    uint32_t thread;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        WindowData* w = FindWindow(target);
        // Leaving here, before DoubleClickLocked, keeps presses on a disabled window out of the
        // double-click record.
        if (!w || (w->style & kWsDisabled)) return false;
        // buttonVk is 0 for moves and releases, so only presses can become double clicks.
        if (buttonVk) message = DoubleClickLocked(w, buttonVk, message);
        // With the cursor at (300, 200) and the client area starting at (250, 180), lParam carries
        // (50, 20).
        Point origin = ClientOriginLocked(w);
        Point c = TheCore().cursor;
        m.msg = Msg{
            target,
            message,
            MakeWParam(static_cast<int32_t>(MouseKeyFlagsLocked()), static_cast<int32_t>(highWord)),
            MakeLParam(c.x - origin.x, c.y - origin.y),
            TickCount(),
            c};
        thread = w->threadId;
        m.keys = KeySnapshotLocked();
    }
    m.status = message == kWmMouseMove ? kQsMouseMove : kQsMouseButton;
    return PostToThread(thread, std::move(m), merge ? PostMode::kMergeMouseMove : PostMode::kBack);
}

// One kWmMouseLeave to each tracking window the mouse is no longer over.
void PostLeaves(WindowHandle over) {
    std::vector<std::pair<WindowHandle, uint32_t>> left;
    {
        // Windows are gathered under the lock and posted to after it, since PostToThread takes no
        // caller's lock. Clearing the flag in the same pass means a tracking request yields a
        // single leave message.
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        for (auto& [key, w] : TheCore().windows) {
            if (w->trackingLeave && w->handle != over) {
                w->trackingLeave = false;
                left.emplace_back(w->handle, w->threadId);
            }
        }
    }
    for (auto& [window, thread] : left) {
        QueuedMessage m;
        m.msg = Msg{window, kWmMouseLeave, 0, 0, TickCount(), Point{0, 0}};
        GetCursorPos(&m.msg.point);
        m.status = kQsPostMessage;
        PostToThread(thread, std::move(m), PostMode::kBack);
    }
}

WindowHandle MouseTarget() {
    Point p;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // Capture wins over whatever lies under the cursor.
        if (TheCore().capture) return TheCore().capture;
        p = TheCore().cursor;
    }
    return WindowFromPoint(p);
}

}  // namespace

namespace detail {
thread_local bool t_activationFromDesktop = false;
}  // namespace detail

// The factory runs with the slot's mutex held, so it must not call back into this function,
// RegisterDesktopBackend or UseBackend. The reference is good until UseBackend replaces the
// backend.
WindowBackend& ActiveBackend() {
    BackendSlot& s = Slot();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.backend) s.backend = Choose(s.desktop);
    return *s.backend;
}

// Takes effect only at the next choice; a backend already in use stays.
void RegisterDesktopBackend(WindowBackendFactory factory) {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    Slot().desktop = factory;
}

// Passing null drops the current backend and makes the next ActiveBackend call choose again.
void UseBackend(std::unique_ptr<WindowBackend> backend) {
    std::lock_guard<std::mutex> lock(Slot().mutex);
    Slot().backend = std::move(backend);
}

bool DeliverKey(uint32_t virtualKey, uint32_t scanCode, bool down) {
    return DeliverKeyWithText(virtualKey, scanCode, down, std::string());
}

bool DeliverKeyWithText(uint32_t virtualKey, uint32_t scanCode, bool down,
                        const std::string& utf8) {
    virtualKey &= 0xFF;
    QueuedMessage m;
    uint32_t thread;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        Core& core = TheCore();
        // Read before SetKeyLocked changes it; this is how a repeat is told from a first press.
        const bool wasDown = core.keys[virtualKey] & 0x80;
        SetKeyLocked(virtualKey, down);
        // Keeps the generic key in step with its left or right one, so the alt and control tests
        // below need to look at one entry each.
        if (uint32_t g = GenericKey(virtualKey)) SetKeyLocked(g, down);
        const bool alt = core.keys[kVkMenu] & 0x80;
        const bool control = core.keys[kVkControl] & 0x80;
        const bool isAlt = virtualKey == kVkMenu || GenericKey(virtualKey) == kVkMenu;
        // Releasing alt has already cleared its state by now, so isAlt is what keeps that release
        // a system key. Alt with a letter is a system key, control and alt with a letter is not,
        // and F10 is one regardless of control.
        const bool sys = virtualKey == kVkF10 || isAlt || ((alt || (!down && isAlt)) && !control);
        WindowHandle target = KeyTargetLocked();
        WindowData* w = FindWindow(target);
        // The key state stays updated even when no window takes the key.
        if (!w) return false;
        thread = w->threadId;
        uint32_t message =
            down ? (sys ? kWmSysKeyDown : kWmKeyDown) : (sys ? kWmSysKeyUp : kWmKeyUp);
        // An extended scan code 0x14B with alt up gives 0x014B0001 on the first press, 0x414B0001
        // on a repeat and 0xC14B0001 on release.
        uint32_t l = 1u | ((scanCode & 0xFF) << 16);
        if (scanCode & kExtendedScanCode) l |= 1u << 24;
        if (alt && !control) l |= 1u << 29;
        if (wasDown || !down) l |= 1u << 30;
        if (!down) l |= 1u << 31;
        m.msg = Msg{target, message, virtualKey, static_cast<LParam>(l), TickCount(), core.cursor};
        m.keys = KeySnapshotLocked();
    }
    // Converted outside the lock, as the text may be long; text that comes with a release is
    // ignored.
    if (down && !utf8.empty()) m.text = Utf16ToSjis(Utf8ToUtf16Lenient(utf8, kMaxKeyTextUnits));
    m.status = kQsKey;
    return PostToThread(thread, std::move(m), PostMode::kBack);
}

bool DeliverMouseMove(Point screenPoint) {
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        TheCore().cursor = ClampToCursorClip(screenPoint);
        // The clamped point replaces the reported one, so the window lookup below agrees with the
        // stored cursor.
        screenPoint = TheCore().cursor;
    }
    // Uses the window really under the cursor, not the capture window, so a capturing window that
    // tracks the mouse still gets its leave message once the cursor is outside it.
    PostLeaves(WindowFromPoint(screenPoint));
    return PostMouse(MouseTarget(), kWmMouseMove, 0, true);
}

bool DeliverMouseButton(uint32_t buttonVirtualKey, bool down) {
    uint32_t message, high = 0;
    switch (buttonVirtualKey) {
        case kVkLButton:
            message = down ? kWmLButtonDown : kWmLButtonUp;
            break;
        case kVkRButton:
            message = down ? kWmRButtonDown : kWmRButtonUp;
            break;
        case kVkMButton:
            message = down ? kWmMButtonDown : kWmMButtonUp;
            break;
        case kVkXButton1:
            message = down ? kWmXButtonDown : kWmXButtonUp;
            high = kXButton1;
            break;
        case kVkXButton2:
            message = down ? kWmXButtonDown : kWmXButtonUp;
            high = kXButton2;
            break;
        default:
            return false;
    }
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // Must come before PostMouse, which reads the key states: a press then reports its own
        // button as down and a release reports it as up.
        SetKeyLocked(buttonVirtualKey, down);
    }
    return PostMouse(MouseTarget(), message, high, false, down ? buttonVirtualKey : 0);
}

bool DeliverMouseWheel(int32_t delta) {
    WindowHandle target;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        target = KeyTargetLocked();
    }
    // The wheel follows the keyboard target and falls back to the mouse target only when there is
    // none.
    if (!target) target = MouseTarget();
    QueuedMessage m;
    uint32_t thread;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // The lock was dropped since the target was chosen, so the window may be gone and is
        // looked up again.
        WindowData* w = FindWindow(target);
        if (!w || (w->style & kWsDisabled)) return false;
        Point c = TheCore().cursor;
        m.msg = Msg{target,
                    kWmMouseWheel,
                    MakeWParam(static_cast<int32_t>(MouseKeyFlagsLocked()), delta),
                    MakeLParam(c.x, c.y),
                    TickCount(),
                    c};
        thread = w->threadId;
        m.keys = KeySnapshotLocked();
    }
    m.status = kQsMouseButton;
    return PostToThread(thread, std::move(m), PostMode::kBack);
}

void DeliverActivation(WindowHandle window) {
    if (window) {
        RunOnWindowThread(window, [window] {
            // The flag is thread-local, so it has to be set inside the action, on the thread that
            // runs SetActiveWindow. It marks the activation as the desktop's own, which must not
            // be requested from it again.
            t_activationFromDesktop = true;
            SetActiveWindow(window);
            t_activationFromDesktop = false;
        });
        return;
    }
    WindowHandle active;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        active = TheCore().foreground;
    }
    if (active) {
        RunOnWindowThread(active, [active] {
            // Checked when the action runs, not when it is posted, because the thread may have
            // activated another window in between.
            if (GetActiveWindow() == active) SetActiveWindow(nullptr);
        });
    }
}

void DeliverExpose(WindowHandle window, const Rect& rect) {
    InvalidateRect(window, &rect, true);
}

void DeliverMovedByUser(WindowHandle window, const Rect& rect) {
    // The rectangle is captured by value because the action can run after the caller's has gone.
    RunOnWindowThread(window, [window, rect] {
        SetWindowPos(window, nullptr, rect.left, rect.top, rect.Width(), rect.Height(),
                     kSwpNoZOrder | kSwpNoActivate);
    });
}

void DeliverCloseRequest(WindowHandle window) {
    // Sent as a system command rather than destroying the window, so the window's procedure
    // decides what closing does.
    RunOnWindowThread(window, [window] { SendMessage(window, kWmSysCommand, kScClose, 0); });
}

void DeliverDisplayChange() {
    // Asked for before the Core's lock is taken, since a backend is not called while that lock is
    // held.
    const Rect screen = ActiveBackend().ScreenRect();
    const WParam bits = GetScreenBitsPerPixel();
    std::vector<WindowHandle> tops;
    {
        std::lock_guard<std::mutex> lock(TheCore().mutex);
        // Works on a copy of the list, so the lock is free while messages are posted.
        tops = TheCore().topLevel;
    }
    for (WindowHandle h : tops) {
        PostMessage(h, kWmDisplayChange, bits, MakeLParam(screen.Width(), screen.Height()));
    }
}

}  // namespace plat
