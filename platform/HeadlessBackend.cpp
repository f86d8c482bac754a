/*
 * Stands in for a display by keeping in memory what it is told to show. Calls that create, update
 * or present write into one record per window handle, and the Get and Take methods copy from that
 * record so a caller can check the result. A window must be created first: updates for an unknown
 * handle are ignored, while presents and queries answer false. The input helpers at the end bypass
 * these records and feed keys and mouse events to the Deliver functions.
 */
#include "platform/HeadlessBackend.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/Message.h"

namespace plat {

struct HeadlessBackend::State {
    // Guards everything below except the screen and work rectangles, which are set only in the
    // constructor and are therefore read without it.
    std::mutex mutex;
    Rect screen;
    Rect work;
    struct Native {
        NativeWindowState state;
        std::string className;  // what state.className points to
        std::string title;
        bool hasFrame = false;
        StoredFrame frame;
        bool hasClient = false;
        StoredFrame client;
        // Grows by one rectangle with each successful present, until TakeTouchedRects empties it.
        std::vector<Rect> touched;
        int32_t iconWidth = 0;
        int32_t iconHeight = 0;
    };
    PointerState pointer;
    std::map<WindowHandle, Native> windows;
    WindowHandle capture = nullptr;
    Point cursor{0, 0};
};

HeadlessBackend::HeadlessBackend(int32_t screenWidth, int32_t screenHeight, int32_t taskbarHeight)
    : state_(std::make_unique<State>()) {
    state_->screen = Rect{0, 0, screenWidth, screenHeight};
    // The taskbar comes off the bottom: a 600-pixel-high screen with a 40-pixel taskbar leaves a
    // work area ending at 560.
    state_->work = Rect{0, 0, screenWidth, screenHeight - taskbarHeight};
}

HeadlessBackend::~HeadlessBackend() = default;

Rect HeadlessBackend::ScreenRect() {
    return state_->screen;
}

Rect HeadlessBackend::WorkArea() {
    return state_->work;
}

void HeadlessBackend::CreateNativeWindow(WindowHandle window, const NativeWindowState& state) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    // Creates the record or reuses an existing one; in a reused record the title, frames and icon
    // size stay as they were.
    State::Native& n = state_->windows[window];
    n.className = state.className ? state.className : "";
    n.state = state;
    // The caller's class name may not outlive this call, so the state is pointed at the record's
    // own copy. Map entries don't move when others are added or erased, which keeps that pointer
    // good.
    n.state.className = n.className.c_str();
}

void HeadlessBackend::UpdateNativeWindow(WindowHandle window, const NativeWindowState& state,
                                         uint32_t) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return;
    it->second.state = state;
    // The assignment above also replaced the pointer, so it must be set back to the stored copy.
    // The class name is thus fixed at creation, and one passed with an update has no effect.
    it->second.state.className = it->second.className.c_str();
}

void HeadlessBackend::DestroyNativeWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->windows.erase(window);
    // Keeps the capture from naming a window that is gone.
    if (state_->capture == window) state_->capture = nullptr;
}

void HeadlessBackend::SetNativeTitle(WindowHandle window, const char* title) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it != state_->windows.end()) it->second.title = title ? title : "";
}

void HeadlessBackend::RestackNativeWindow(WindowHandle, WindowHandle) {}

void HeadlessBackend::SetNativeCapture(WindowHandle window) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->capture = window;
}

void HeadlessBackend::SetNativeCursorPos(Point screenPoint) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->cursor = screenPoint;
}

// Activation is the program's alone here: it is granted as asked.
void HeadlessBackend::ActivateNativeWindow(WindowHandle) {}

namespace {
// Copies a frame into tightly packed top-down rows; rows may run either way.
bool StoreFrame(const LayeredFrame& frame, HeadlessBackend::StoredFrame* out) {
    // Four bytes per pixel, computed in 64 bits so that a large width cannot overflow.
    const int64_t row = static_cast<int64_t>(frame.width) * 4;
    // Widened before the negation, because the lowest 32-bit value has no positive counterpart.
    const int64_t stride = frame.stride < 0 ? -static_cast<int64_t>(frame.stride) : frame.stride;
    // Checked before anything is written, so a refused frame leaves the stored one intact. A
    // height of 0 is accepted even with null pixels and stores an empty image.
    if (frame.width < 0 || frame.height < 0 || (frame.height > 0 && !frame.pixels) ||
        stride < row) {
        return false;
    }
    HeadlessBackend::StoredFrame& f = *out;
    f.width = frame.width;
    f.height = frame.height;
    f.position = frame.position;
    f.constantAlpha = frame.constantAlpha;
    f.pixels.resize(static_cast<size_t>(row) * static_cast<size_t>(frame.height));
    // The pixel pointer addresses the top row, and a negative stride walks to lower addresses.
    // With width 2 and stride -12, rows of 8 bytes are read at offsets 0, -12, -24 and written at
    // 0, 8, 16, which drops the 4 padding bytes.
    for (int32_t y = 0; y < frame.height; y++) {
        std::memcpy(f.pixels.data() + row * y,
                    frame.pixels + static_cast<ptrdiff_t>(frame.stride) * y,
                    static_cast<size_t>(row));
    }
    return true;
}
}  // namespace

bool HeadlessBackend::PresentLayeredFrame(WindowHandle window, const LayeredFrame& frame) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return false;
    if (!StoreFrame(frame, &it->second.frame)) return false;
    // Set only after a successful copy, so a failed first present leaves the window without a
    // frame.
    it->second.hasFrame = true;
    return true;
}

bool HeadlessBackend::PresentWindowPixels(WindowHandle window, const LayeredFrame& client,
                                          const Rect& touched) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return false;
    if (!StoreFrame(client, &it->second.client)) return false;
    it->second.hasClient = true;
    it->second.touched.push_back(touched);
    return true;
}

void HeadlessBackend::SetNativeCursorShape(const NativeCursorShape* shape) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pointer.visible = shape != nullptr;
    // Hiding the pointer keeps the last shape's values, so check visible before relying on them.
    if (shape) {
        // An image takes precedence over a system id: with pixels the id reads 0, without them the
        // width does.
        state_->pointer.systemId = shape->pixels ? 0 : shape->systemId;
        state_->pointer.imageWidth = shape->pixels ? shape->width : 0;
    }
}

void HeadlessBackend::ClipNativeCursor(const Rect* rect) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->pointer.clipped = rect != nullptr;
    state_->pointer.clip = rect ? *rect : Rect{0, 0, 0, 0};
}

void HeadlessBackend::SetNativeIcon(WindowHandle window, const IconImage* image) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return;
    // A null image removes the icon, which reads back as size 0 by 0.
    it->second.iconWidth = image ? image->width : 0;
    it->second.iconHeight = image ? image->height : 0;
}

bool HeadlessBackend::GetLastWindowPixels(WindowHandle window, StoredFrame* frame) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end() || !it->second.hasClient) return false;
    if (frame) *frame = it->second.client;
    return true;
}

std::vector<Rect> HeadlessBackend::TakeTouchedRects(WindowHandle window) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    std::vector<Rect> out;
    auto it = state_->windows.find(window);
    // The swap hands over the rectangles in present order and leaves the list empty, so each call
    // reports only what came since the previous one.
    if (it != state_->windows.end()) out.swap(it->second.touched);
    return out;
}

HeadlessBackend::PointerState HeadlessBackend::Pointer() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->pointer;
}

bool HeadlessBackend::GetNativeIconSize(WindowHandle window, int32_t* width, int32_t* height) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return false;
    if (width) *width = it->second.iconWidth;
    if (height) *height = it->second.iconHeight;
    return true;
}

bool HeadlessBackend::GetNativeState(WindowHandle window, NativeWindowState* state) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return false;
    // The className in the copy still points to this backend's string, so use it only while the
    // window exists and is not created again.
    if (state) *state = it->second.state;
    return true;
}

bool HeadlessBackend::GetLastLayeredFrame(WindowHandle window, StoredFrame* frame) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end() || !it->second.hasFrame) return false;
    if (frame) *frame = it->second.frame;
    return true;
}

HeadlessBackend* ActiveHeadlessBackend() {
    // Null when the active backend is of another kind, so callers must check.
    return dynamic_cast<HeadlessBackend*>(&ActiveBackend());
}

namespace headless {

bool KeyDown(uint32_t virtualKey) {
    return DeliverKey(virtualKey, 0, true);
}

bool KeyUp(uint32_t virtualKey) {
    return DeliverKey(virtualKey, 0, false);
}

bool PressKey(uint32_t virtualKey) {
    // Both halves are sent before the results are combined; joining the calls directly with &&
    // would skip the release after a refused press and leave the key down.
    bool down = KeyDown(virtualKey);
    bool up = KeyUp(virtualKey);
    return down && up;
}

bool MoveMouse(int32_t screenX, int32_t screenY) {
    return DeliverMouseMove(Point{screenX, screenY});
}

bool MouseButton(uint32_t buttonVirtualKey, bool down) {
    return DeliverMouseButton(buttonVirtualKey, down);
}

bool Click(int32_t screenX, int32_t screenY, uint32_t buttonVirtualKey) {
    // The move goes first so that the button events happen at the new position. Its own result is
    // dropped, and the answer covers only press and release.
    MoveMouse(screenX, screenY);
    bool down = MouseButton(buttonVirtualKey, true);
    bool up = MouseButton(buttonVirtualKey, false);
    return down && up;
}

bool Wheel(int32_t delta) {
    return DeliverMouseWheel(delta);
}

}  // namespace headless
}  // namespace plat
