// Inside the layer: the state of the message and window service.
//
// One lock guards all of it. Window procedures, the backend and the clock's
// lock are never called or taken while it is held (waits poll under the
// clock's lock and take this one inside it, never the other way round).
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/Message.h"
#include "platform/Time.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"

namespace plat::detail {

struct SendRecord {
    Msg msg{};
    LResult result = 0;
    bool done = false;
};

using KeyStates = std::array<uint8_t, 256>;  // bit 0x80 down, bit 0x01 toggled

struct QueuedMessage {
    Msg msg{};
    uint32_t status = kQsPostMessage;  // queue-status bit of its kind
    // Input messages: the keys as they stood when the input came, which the
    // thread's key state becomes when it takes the message.
    std::shared_ptr<const KeyStates> keys;
    // Work of the service itself, run on the queue's thread when reached.
    std::function<void()> action;
    // A key-down's text from the desktop's input method (system code page),
    // which TranslateMessage gives as character messages.
    std::string text;
};

struct TimerData {
    WindowHandle window;
    uintptr_t id;
    uint32_t interval;
    uint32_t due;
    TimerProc proc;
};

struct ThreadQueue {
    uint32_t threadId = 0;
    bool alive = true;
    std::deque<QueuedMessage> posted;
    std::deque<std::shared_ptr<SendRecord>> sends;
    bool quit = false;
    int quitCode = 0;
    std::vector<TimerData> timers;
    uintptr_t nextThreadTimerId = 1;
    // Focus, activation and capture belong to the thread of the window.
    WindowHandle focus = nullptr;
    WindowHandle active = nullptr;
    WindowHandle capture = nullptr;
    KeyStates keys{};  // as of the last input message taken
    // The last key message taken, when it came with text.
    Msg textKey{};
    std::string keyText;
    Point messagePos{0, 0};
    uint32_t messageTime = 0;
    int modalDepth = 0;
};

struct ClassData {
    WindowClass info{};
    std::string name;
    std::string menuName;
    std::vector<uint8_t> extra;
    int windows = 0;
    uint16_t atom = 0;
};

enum class ShowState { kNormal, kMinimized, kMaximized };

struct WindowData {
    WindowHandle handle = nullptr;
    uint32_t threadId = 0;
    std::shared_ptr<ClassData> cls;
    WindowProc proc = nullptr;
    uint32_t style = 0;
    uint32_t exStyle = 0;
    intptr_t userData = 0;
    intptr_t id = 0;
    InstanceHandle instance = nullptr;
    std::vector<uint8_t> extra;
    WindowHandle parent = nullptr;
    std::vector<WindowHandle> children;  // front to back
    bool messageOnly = false;
    Rect rect{};  // in the parent's client coordinates (top-level: screen)
    std::string title;
    bool native = false;  // the backend knows it
    bool destroying = false;
    Rect update{};
    bool erase = false;
    IconHandle bigIcon = nullptr;
    IconHandle smallIcon = nullptr;
    ShowState show = ShowState::kNormal;
    Rect normalRect{};
    Point minPosition{-1, -1};
    Point maxPosition{-1, -1};
    WindowHandle owner = nullptr;  // a top-level window's owner
    bool hiddenWithOwner = false;
    bool trackingLeave = false;  // one kWmMouseLeave is due when the mouse leaves
};

struct Core {
    std::mutex mutex;
    std::unordered_map<uint32_t, std::shared_ptr<ThreadQueue>> queues;
    std::unordered_map<uintptr_t, std::shared_ptr<WindowData>> windows;
    std::vector<std::shared_ptr<ClassData>> classes;
    std::vector<std::string> registeredNames;
    std::vector<WindowHandle> topLevel;  // front to back
    uintptr_t nextWindowId = 1;
    uint16_t nextAtom = 0xC000;
    WindowHandle foreground = nullptr;  // the active window of the thread in front
    WindowHandle capture = nullptr;     // where the mouse goes, whatever it is over
    Point cursor{0, 0};
    KeyStates keys{};  // as the input seen so far left them
    // The last button press, for double clicks.
    WindowHandle lastDownWindow = nullptr;
    uint32_t lastDownButton = 0;
    uint32_t lastDownTime = 0;
    Point lastDownPoint{0, 0};
};

Core& TheCore();

// Under the core's lock.
WindowData* FindWindow(WindowHandle window);
ThreadQueue* FindQueue(uint32_t threadId);
ThreadQueue* CurrentQueueLocked();
// Handles are identifiers, never addresses, so a stale one cannot reach a
// newer window.
inline uintptr_t HandleKey(WindowHandle h) {
    return reinterpret_cast<uintptr_t>(h);
}
Point ClientOriginLocked(const WindowData* w);  // screen position of the client area
bool IsVisibleLocked(const WindowData* w);      // shown with all its ancestors
bool IsAncestorLocked(WindowHandle ancestor, WindowHandle window);
WindowHandle RootLocked(WindowHandle window);
Point CursorLocked();
// The queue of the window's thread, or null.
ThreadQueue* QueueOfWindowLocked(WindowHandle window);

// Queues a message on the queue of the thread; false when it has none.
// Called without the lock; notifies waiters after leaving it.
enum class PostMode { kBack, kMergeMouseMove, kFront };
bool PostToThread(uint32_t threadId, QueuedMessage message, PostMode mode);

// Calls the window's procedure on the calling thread (which must own it).
LResult CallProcHere(WindowHandle window, uint32_t message, WParam wParam, LParam lParam);

// Posts work to the thread that owns the window; it runs there when that
// thread next looks at its queue.
bool RunOnWindowThread(WindowHandle window, std::function<void()> action);

// Set while the window thread applies an activation the desktop granted,
// which must not be asked of the desktop again.
extern thread_local bool t_activationFromDesktop;

// Removes what the queues hold for a window that is gone.
void ForgetWindowLocked(WindowHandle window, uint32_t threadId);

// Destroys the windows of the calling thread at its end; without `orderly`
// they are only forgotten (no message is sent).
void DestroyWindowsOfThread(uint32_t threadId, bool orderly);

// Where keys, the wheel and input-method text go: the focus of the thread
// in front, else its active window.
WindowHandle KeyTargetLocked();
// Tells the input method which window takes its text now (Ime.cpp).
void ImeFocusChanged(WindowHandle window);

// Waits until the calling thread has a message to take, or `wake` (asked
// under the clock's lock) answers true (Message.cpp).
void WaitForMessageOr(const std::function<bool(ClockWaitHint*)>& wake);

// The cursor position held inside ClipCursor's rectangle (Input.cpp).
Point ClampToCursorClip(Point p);
// What the backend is shown of an icon; null for no icon.
const IconImage* IconImageOf(IconHandle icon, IconImage* out);

// The window context of BeginPaint and its end (Surface.cpp).
DcHandle BeginPaintSurface(WindowHandle window, const Rect& paint);
bool EndPaintSurface(WindowHandle window, DcHandle dc);

}  // namespace plat::detail
