#include "platform/HeadlessBackend.h"

#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/Message.h"

namespace plat {

struct HeadlessBackend::State {
    std::mutex mutex;
    Rect screen;
    Rect work;
    struct Native {
        NativeWindowState state;
        std::string className;  // what state.className points to
        std::string title;
        bool hasFrame = false;
        StoredFrame frame;
    };
    std::map<WindowHandle, Native> windows;
    WindowHandle capture = nullptr;
    Point cursor{0, 0};
};

HeadlessBackend::HeadlessBackend(int32_t screenWidth, int32_t screenHeight, int32_t taskbarHeight)
    : state_(std::make_unique<State>()) {
    state_->screen = Rect{0, 0, screenWidth, screenHeight};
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
    State::Native& n = state_->windows[window];
    n.className = state.className ? state.className : "";
    n.state = state;
    n.state.className = n.className.c_str();
}

void HeadlessBackend::UpdateNativeWindow(WindowHandle window, const NativeWindowState& state,
                                         uint32_t) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return;
    it->second.state = state;
    it->second.state.className = it->second.className.c_str();
}

void HeadlessBackend::DestroyNativeWindow(WindowHandle window) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->windows.erase(window);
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

bool HeadlessBackend::PresentLayeredFrame(WindowHandle window, const LayeredFrame& frame) {
    if (frame.width < 0 || frame.height < 0 || (frame.height > 0 && !frame.pixels) ||
        frame.stride < frame.width * 4) {
        return false;
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return false;
    StoredFrame& f = it->second.frame;
    f.width = frame.width;
    f.height = frame.height;
    f.position = frame.position;
    f.constantAlpha = frame.constantAlpha;
    const size_t row = static_cast<size_t>(frame.width) * 4;
    f.pixels.resize(row * static_cast<size_t>(frame.height));
    for (int32_t y = 0; y < frame.height; y++) {
        std::memcpy(f.pixels.data() + row * y, frame.pixels + static_cast<size_t>(frame.stride) * y,
                    row);
    }
    it->second.hasFrame = true;
    return true;
}

bool HeadlessBackend::GetNativeState(WindowHandle window, NativeWindowState* state) {
    std::lock_guard<std::mutex> lock(state_->mutex);
    auto it = state_->windows.find(window);
    if (it == state_->windows.end()) return false;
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
