// The presenter for the screen: copies image buffers to windows, waits for
// the vertical blank, and tells its listeners before it releases its
// surfaces and after it has made them.
//
// Display surfaces are not available on this system yet, so the presenter
// has no display objects: making them reports failure, and every image
// reaches its window through the window's drawing context.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/CriticalSection.h"
#include "platform/WindowTypes.h"

class UvoDrawImage : public AxoObject {
    AXO_DECLARE_CLASS(UvoDrawImage, AxoObject)

public:
    class EListener {
    public:
        virtual void OnReleaseDrawImage(UvoDrawImage* presenter) = 0;
        virtual void OnCreateDrawImage(UvoDrawImage* presenter) = 0;

    protected:
        ~EListener() = default;
    };

    // A display identifier (16 bytes).
    struct DisplayId {
        uint8_t bytes[16];
    };

    UvoDrawImage();
    ~UvoDrawImage() override;

    // 0 or 1: the display objects, then the windowed primary.
    int32_t Initialize(const DisplayId* display);
    int32_t CreateDirectDraw(const DisplayId* display);
    int32_t CreatePrimary();
    int32_t SetFullScreen(plat::WindowHandle window, uint32_t width, uint32_t height,
                          uint32_t bitsPerPixel, uint32_t refreshRate, bool stereo);
    // The 3D device does not exist here: both answer 1.
    int32_t CreateD3D9Device(plat::WindowHandle focus, uint32_t width, uint32_t height,
                             uint32_t adapter);
    int32_t ResetD3D9Device();
    // Tells the listeners, then drops everything. 0.
    int32_t Release();
    int32_t ReleaseSurfaces();
    bool IsStereoDisplayAvailable();
    static bool IsD3D9Available();

    // Shows a rectangle (inclusive, clamped to the image; null: all) of the
    // image at (x, y) of the window's client area, stretched to `size` when
    // given. No image or an empty rectangle: 0, nothing drawn.
    int32_t DrawImageToWindow(plat::WindowHandle window, const UvoImageBuffer* image, int32_t x,
                              int32_t y, const UvoPoint* size, const UvoRect* rect,
                              uint32_t flags);
    // 1: not in full-screen mode.
    int32_t Flip();
    // 1: no display objects to ask for the scan line.
    int32_t WaitVerticalBlank();

    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }
    void AddListener(EListener* listener);
    void RemoveListener(EListener* listener);
    uint32_t GetListenerCount() const { return m_listeners.GetLength(); }

private:
    void NotifyRelease();

    plat::CriticalSection m_lock;
    EPtrArray m_listeners;
};
