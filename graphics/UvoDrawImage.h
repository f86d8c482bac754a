// The presenter for the screen: copies image buffers to windows, waits for
// the vertical blank, and tells its listeners before it releases its
// surfaces and after it has made them.
//
// Windowed, images reach the window through an off-screen surface blitted
// to a clipped primary, or through the window's drawing context; in
// exclusive full-screen mode through a flipping front/back pair. The 3D
// device library does not exist on this system: it reports absent.
#pragma once

#include <cstdint>

#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "graphics/UvoImageBuffer.h"
#include "platform/CriticalSection.h"
#include "platform/DisplaySurface.h"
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
    // The first stereo mode matching every non-zero wish, copied to `out`.
    bool FindStereoDisplayMode(plat::DdSurfaceDesc* out, uint32_t width, uint32_t height,
                               uint32_t bitsPerPixel, uint32_t refreshRate);
    bool IsStereoDisplayAvailable();
    static bool IsD3D9Available();

    // Off-screen surfaces for callers, who release them. Null without
    // display objects or when the surface cannot be made.
    plat::DdSurface* CreateOffscreenSurface(int32_t width, int32_t height);
    plat::DdSurface* CreateOffscreenSurface7(int32_t width, int32_t height, uint32_t caps,
                                             uint32_t caps2);

    // Shows a rectangle (inclusive, clamped to the image; null: all) of the
    // image at (x, y) of the window's client area, stretched to `size` when
    // given. No image or an empty rectangle: 0, nothing drawn. Flag 2 lets
    // the image go through the display surfaces (full-screen: the back
    // buffer, then a flip; windowed: after the vertical blank); windowed,
    // a stretched image goes through `surface` and the primary too.
    int32_t DrawImageToWindow(plat::WindowHandle window, const UvoImageBuffer* image, int32_t x,
                              int32_t y, const UvoPoint* size, const UvoRect* rect,
                              uint32_t flags, plat::DdSurface* surface = nullptr);
    // Blits surfaces drawn by the caller (the right one only, unless the
    // display flips stereo pairs) to the window or the back buffer.
    int32_t PresentSurfaces(plat::WindowHandle window, plat::DdSurface* left,
                            plat::DdSurface* right, int32_t x, int32_t y, const UvoPoint* size,
                            const UvoRect* rect);
    // Source copy of `rect` (inclusive; null: `size` from (0, 0)) to (x, y),
    // stretched to `size` when given. 0 or 1.
    int32_t BltSurface(plat::DdSurface* destination, plat::DdSurface* source, int32_t x,
                       int32_t y, const UvoPoint* size, const UvoRect* rect, bool tryAsync);
    // 1: not in full-screen mode.
    int32_t Flip();
    // Polls the scan line until the beam wraps. 1 without display objects.
    int32_t WaitVerticalBlank();

    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }
    void AddListener(EListener* listener);
    void RemoveListener(EListener* listener);
    uint32_t GetListenerCount() const { return m_listeners.GetLength(); }

    bool IsFullScreen() const { return m_fullScreen; }
    bool IsStereoFlipping() const { return m_stereo; }
    plat::DdDirectDraw* GetDirectDraw7() const { return m_dd7; }
    plat::DdDirectDraw* GetDirectDraw() const { return m_dd; }
    plat::DdSurface* GetPrimary() const { return m_primary; }
    plat::DdSurface* GetBackBuffer() const { return m_back; }
    plat::DdSurface* GetBackBuffer7() const { return m_back7; }
    plat::DdSurface* GetLeftBackBuffer7() const { return m_left7; }
    // No 3D device exists here; the views ask for it all the same.
    void* GetD3D9Device() const { return nullptr; }
    uint32_t GetLowestBottomLine() const { return m_lowestBottom; }

private:
    void Notify(void (EListener::*call)(UvoDrawImage*));
    int32_t MakePrimary();
    plat::DdDirectDraw* Any() const { return m_dd7 ? m_dd7 : m_dd; }

    plat::CriticalSection m_lock;
    EPtrArray m_listeners;
    const DisplayId* m_display = nullptr;
    DisplayId m_displayCopy{};
    plat::DdDirectDraw* m_dd7 = nullptr;
    plat::DdDirectDraw* m_dd = nullptr;
    plat::DdClipper* m_clipper = nullptr;
    plat::DdSurface* m_primary = nullptr;  // windowed primary or full-screen front
    plat::DdSurface* m_front7 = nullptr;
    plat::DdSurface* m_back = nullptr;
    plat::DdSurface* m_back7 = nullptr;
    plat::DdSurface* m_left7 = nullptr;
    uint32_t m_lowestBottom = 0xFFFFFFFFu;
    bool m_fullScreen = false;
    bool m_stereo = false;
};
