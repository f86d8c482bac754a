// The headless backend: a virtual screen in memory, windows as rectangles,
// input injected by tests, and the last frame of each layered window kept
// for reading back.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/WindowBackend.h"

namespace plat {

class HeadlessBackend : public WindowBackend {
public:
    // The virtual screen; the work area leaves `taskbarHeight` at the bottom.
    explicit HeadlessBackend(int32_t screenWidth = 1280, int32_t screenHeight = 1024,
                             int32_t taskbarHeight = 32);
    ~HeadlessBackend() override;

    const char* Name() const override { return "headless"; }
    Rect ScreenRect() override;
    Rect WorkArea() override;
    void CreateNativeWindow(WindowHandle window, const NativeWindowState& state) override;
    void UpdateNativeWindow(WindowHandle window, const NativeWindowState& state,
                            uint32_t changed) override;
    void DestroyNativeWindow(WindowHandle window) override;
    void SetNativeTitle(WindowHandle window, const char* title) override;
    void RestackNativeWindow(WindowHandle window, WindowHandle behind) override;
    void SetNativeCapture(WindowHandle window) override;
    void SetNativeCursorPos(Point screenPoint) override;
    void ActivateNativeWindow(WindowHandle window) override;
    bool PresentLayeredFrame(WindowHandle window, const LayeredFrame& frame) override;
    bool PresentWindowPixels(WindowHandle window, const LayeredFrame& client,
                             const Rect& touched) override;
    void SetNativeCursorShape(const NativeCursorShape* shape) override;
    void ClipNativeCursor(const Rect* rect) override;
    void SetNativeIcon(WindowHandle window, const IconImage* image) override;

    // What the backend was last told about a window; false when it has none.
    bool GetNativeState(WindowHandle window, NativeWindowState* state);

    // The last frame shown for a layered window (tightly packed rows).
    struct StoredFrame {
        int32_t width = 0;
        int32_t height = 0;
        Point position{0, 0};
        uint8_t constantAlpha = 255;
        std::vector<uint8_t> pixels;
    };
    bool GetLastLayeredFrame(WindowHandle window, StoredFrame* frame);
    // The client pixels last presented for an ordinary window, and the
    // touched rectangles presented since the last call (taken out).
    bool GetLastWindowPixels(WindowHandle window, StoredFrame* frame);
    std::vector<Rect> TakeTouchedRects(WindowHandle window);
    // The pointer: visible, its system shape (0 for an image), its clip.
    struct PointerState {
        bool visible = true;
        uint32_t systemId = 0;
        int32_t imageWidth = 0;
        bool clipped = false;
        Rect clip{0, 0, 0, 0};
    };
    PointerState Pointer();
    // The size of a window's icon (0 x 0 for none).
    bool GetNativeIconSize(WindowHandle window, int32_t* width, int32_t* height);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// The headless backend in use, or null when another one is.
HeadlessBackend* ActiveHeadlessBackend();

// Input for tests, as a user would give it. Each answers whether a window
// took the input; the messages wait in the queue of the window's thread.
namespace headless {
bool PressKey(uint32_t virtualKey);  // down, then up
bool KeyDown(uint32_t virtualKey);
bool KeyUp(uint32_t virtualKey);
bool MoveMouse(int32_t screenX, int32_t screenY);
bool MouseButton(uint32_t buttonVirtualKey, bool down);
bool Click(int32_t screenX, int32_t screenY, uint32_t buttonVirtualKey);  // move, down, up
bool Wheel(int32_t delta);
}  // namespace headless

}  // namespace plat
