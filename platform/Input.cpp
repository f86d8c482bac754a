/*
 * Holds the pointer shapes, icons and pointer clip, runs leave tracking and answers system
 * metrics. Cursors and icons are heap objects known by address in one process-wide state with its
 * own mutex, and a handle is checked against its set before it is used. A new pointer or clip is
 * recorded under that mutex and passed to the backend after it is released. Leave tracking
 * differs: its flag lives in the core's window data, under the core's mutex.
 */
#include "platform/Input.h"

#include <algorithm>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "platform/Message.h"
#include "platform/Window.h"
#include "platform/WindowBackend.h"
#include "platform/WindowInternal.h"

namespace plat {

struct Cursor {
    uint32_t systemId = 0;
    int32_t width = 0;
    int32_t height = 0;
    Point hotSpot{0, 0};
    std::vector<uint8_t> pixels;  // premultiplied
};

struct Icon {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> pixels;         // as given
    std::vector<uint8_t> premultiplied;  // for the backend
};

namespace {

// The first entry is also the pointer current at the start, so the arrow must stay first.
constexpr uint32_t kSystemCursors[] = {
    kIdcArrow,  kIdcIBeam,   kIdcWait, kIdcCross, kIdcUpArrow,     kIdcSizeNwse, kIdcSizeNesw,
    kIdcSizeWe, kIdcSizeNs,  kIdcSizeAll, kIdcNo, kIdcHand, kIdcAppStarting, kIdcHelp};

struct InputState {
    std::mutex mutex;
    std::vector<Cursor*> system;  // never freed: handles live as long as the process
    // System and created pointers alike; a handle given to SetCursor must be in here.
    std::unordered_set<Cursor*> cursors;
    std::unordered_set<Icon*> icons;
    // Null while the pointer is hidden.
    Cursor* current = nullptr;
    bool clipped = false;
    Rect clip{0, 0, 0, 0};
};

InputState& I() {
    static InputState* s = [] {
        auto* st = new InputState;
        for (uint32_t id : kSystemCursors) {
            auto* c = new Cursor;
            c->systemId = id;
            st->system.push_back(c);
            st->cursors.insert(c);
        }
        st->current = st->system.front();
        return st;
    }();
    return *s;
}

// The shape borrows the cursor's pixel buffer. SetCursor uses it after unlocking, which works
// because no function here frees a cursor.
NativeCursorShape ShapeOf(const Cursor& c) {
    return NativeCursorShape{c.systemId, c.width, c.height, c.hotSpot,
                       c.pixels.empty() ? nullptr : c.pixels.data()};
}

}  // namespace

namespace detail {

Point ClampToCursorClip(Point p) {
    InputState& s = I();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.clipped) return p;
    // Right and bottom are exclusive: a clip from 100 to 200 holds x within 100 to 199. ClipCursor
    // refuses empty rectangles, so the lower bound never exceeds the upper, as std::clamp
    // requires.
    p.x = std::clamp(p.x, s.clip.left, s.clip.right - 1);
    p.y = std::clamp(p.y, s.clip.top, s.clip.bottom - 1);
    return p;
}

const IconImage* IconImageOf(IconHandle icon, IconImage* out) {
    InputState& s = I();
    std::lock_guard<std::mutex> lock(s.mutex);
    // The image points into the icon's own buffer, so it is good only until DestroyIcon.
    if (!icon || !s.icons.count(icon)) return nullptr;
    *out = IconImage{icon->width, icon->height, icon->premultiplied.data()};
    return out;
}

}  // namespace detail

bool TrackMouseEvent(TrackMouseEventRecord* record) {
    if (!record || record->size != sizeof(TrackMouseEventRecord)) return false;
    const uint32_t flags = record->flags;
    if (flags & kTmeQuery) {
        std::lock_guard<std::mutex> lock(detail::TheCore().mutex);
        detail::WindowData* w = detail::FindWindow(record->window);
        // An unknown window is no failure here: its flags read 0.
        record->flags = w && w->trackingLeave ? kTmeLeave : 0;
        return true;
    }
    // Hover alone ends here, and so does a cancel that does not name kTmeLeave.
    if (!(flags & kTmeLeave)) return false;
    Point cursor;
    GetCursorPos(&cursor);
    const bool over = WindowFromPoint(cursor) == record->window;
    uint32_t thread;
    {
        std::lock_guard<std::mutex> lock(detail::TheCore().mutex);
        detail::WindowData* w = detail::FindWindow(record->window);
        if (!w) return false;
        if (flags & kTmeCancel) {
            w->trackingLeave = false;
            return true;
        }
        // Tracking starts only with the mouse over the window; otherwise it stays off and the
        // leave message is posted below at once.
        w->trackingLeave = over;
        thread = w->threadId;
    }
    if (!over) {
        detail::QueuedMessage m;
        m.msg = Msg{record->window, kWmMouseLeave, 0, 0, 0, cursor};
        detail::PostToThread(thread, std::move(m), detail::PostMode::kBack);
    }
    return true;
}

CursorHandle LoadCursor(InstanceHandle instance, uint32_t id) {
    if (instance) return nullptr;
    InputState& s = I();
    std::lock_guard<std::mutex> lock(s.mutex);
    for (Cursor* c : s.system) {
        if (c->systemId == id) return c;
    }
    return nullptr;
}

CursorHandle CreateCursorFromIcon(IconHandle icon, int32_t hotX, int32_t hotY) {
    InputState& s = I();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!icon || !s.icons.count(icon)) return nullptr;
    auto* c = new Cursor;
    c->width = icon->width;
    c->height = icon->height;
    // Kept inside the image: with a width of 32, 40 becomes 31 and -5 becomes 0.
    c->hotSpot = Point{std::clamp(hotX, 0, icon->width - 1), std::clamp(hotY, 0, icon->height - 1)};
    // A copy, so the cursor does not depend on the icon staying alive.
    c->pixels = icon->premultiplied;
    s.cursors.insert(c);
    return c;
}

CursorHandle SetCursor(CursorHandle cursor) {
    InputState& s = I();
    CursorHandle old;
    NativeCursorShape shape{};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        // An unknown handle changes nothing and still answers the current pointer.
        if (cursor && !s.cursors.count(cursor)) return s.current;
        old = s.current;
        if (old == cursor) return old;
        s.current = cursor;
        if (cursor) shape = ShapeOf(*cursor);
    }
    ActiveBackend().SetNativeCursorShape(cursor ? &shape : nullptr);
    return old;
}

CursorHandle GetCursor() {
    std::lock_guard<std::mutex> lock(I().mutex);
    return I().current;
}

bool ClipCursor(const Rect* rect) {
    InputState& s = I();
    Rect r{};
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        if (rect) {
            r = IntersectRect(*rect, ActiveBackend().ScreenRect());
            // Fails before anything is stored, so the earlier clip stays. On a screen 1280 wide,
            // 1200 to 1400 is cut to 1200 to 1280.
            if (r.IsEmpty()) return false;
        }
        s.clipped = rect != nullptr;
        s.clip = r;
    }
    ActiveBackend().ClipNativeCursor(rect ? &r : nullptr);
    if (rect) {
        Point p;
        GetCursorPos(&p);
        // Needs the mutex free, as ClampToCursorClip takes it. The pointer is moved only when it
        // lies outside the new clip.
        const Point q = detail::ClampToCursorClip(p);
        if (!(p == q)) SetCursorPos(q.x, q.y);
    }
    return true;
}

bool GetClipCursor(Rect* rect) {
    if (!rect) return false;
    std::lock_guard<std::mutex> lock(I().mutex);
    *rect = I().clipped ? I().clip : ActiveBackend().ScreenRect();
    return true;
}

IconHandle CreateIconFromPixels(int32_t width, int32_t height, const uint8_t* pixels) {
    if (width < 1 || height < 1 || width > 256 || height > 256 || !pixels) return nullptr;
    auto* icon = new Icon;
    icon->width = width;
    icon->height = height;
    const size_t n = static_cast<size_t>(width) * height * 4;
    icon->pixels.assign(pixels, pixels + n);
    icon->premultiplied = icon->pixels;
    for (size_t i = 0; i < n; i += 4) {
        const uint32_t a = icon->premultiplied[i + 3];
        for (size_t c = 0; c < 3; c++) {
            // Scales by alpha with rounding: 201 at alpha 128 gives (25728 + 127) / 255 = 101,
            // where plain division gives 100. Alpha 255 leaves a value as it is; alpha 0 makes it
            // 0.
            icon->premultiplied[i + c] =
                static_cast<uint8_t>((icon->premultiplied[i + c] * a + 127) / 255);
        }
    }
    // Added once fully built, so a lookup cannot meet a half-filled icon.
    std::lock_guard<std::mutex> lock(I().mutex);
    I().icons.insert(icon);
    return icon;
}

bool DestroyIcon(IconHandle icon) {
    {
        std::lock_guard<std::mutex> lock(I().mutex);
        // Taken out of the set first, so later lookups refuse the handle and the delete can run
        // unlocked.
        if (!icon || !I().icons.erase(icon)) return false;
    }
    delete icon;
    return true;
}

bool GetIconPixels(IconHandle icon, int32_t* width, int32_t* height, const uint8_t** pixels) {
    std::lock_guard<std::mutex> lock(I().mutex);
    if (!icon || !I().icons.count(icon)) return false;
    if (width) *width = icon->width;
    if (height) *height = icon->height;
    // Lent, not copied: the pointer ends with DestroyIcon.
    if (pixels) *pixels = icon->pixels.data();
    return true;
}

int GetSystemMetrics(int index) {
    const Rect screen = GetScreenRect();
    const Rect work = GetWorkArea();
    switch (index) {
        // There is one monitor, so the virtual screen equals the screen.
        case kSmCxScreen:
        case kSmCxVirtualScreen:
            return screen.Width();
        case kSmCyScreen:
        case kSmCyVirtualScreen:
            return screen.Height();
        case kSmXVirtualScreen:
            return screen.left;
        case kSmYVirtualScreen:
            return screen.top;
        case kSmCxFullScreen:
            return work.Width();
        case kSmCyFullScreen:
            return work.Height();
        case kSmCxVScroll:
        case kSmCyHScroll:
            return 16;
        case kSmCxIcon:
        case kSmCyIcon:
        case kSmCxCursor:
        case kSmCyCursor:
            return 32;
        case kSmCxSmIcon:
        case kSmCySmIcon:
            return 16;
        case kSmCxDoubleClk:
        case kSmCyDoubleClk:
            return 4;
        case kSmMouseButtons:
            return 3;
        case kSmCMonitors:
            return 1;
        default:
            return 0;  // frames, borders, captions and menus: outside the client area
    }
}

uint32_t GetDoubleClickTime() {
    return 500;
}

}  // namespace plat
