// Display surfaces: a display object per display device, a clipper bound to
// a window, a primary surface whose blits land in that window's client
// pixels, flipping front/back pairs in exclusive full-screen mode whose flip
// shows the back buffer in the cooperative window, and off-screen surfaces.
//
// Every surface holds 32-bit pixels (blue, green, red, alpha in memory
// order, rows top-down). Surfaces can be locked, give a drawing context
// (a memory context over their pixels), copy rectangles between each other
// (source copy, stretched by nearest pixel), and be lost and restored.
// Display modes go through the display-mode service (Display.h) and never
// carry the stereo-left capability. The scan line follows the current
// clock (Time.h) at the mode's refresh rate; tests can script it.
//
// Objects are reference counted: every Create/Get that answers an object
// adds a reference that the caller gives back with Release. The same
// object answers both the version-7 and the older interface; which ones a
// display object offers is fixed at creation (see SetDisplaySurfaceControl).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/WindowTypes.h"

namespace plat {

// Results.
constexpr int32_t kDdOk = 0;
constexpr int32_t kDdErrGeneric = static_cast<int32_t>(0x80004005);
constexpr int32_t kDdErrInvalidParams = static_cast<int32_t>(0x80070057);
constexpr int32_t kDdErrNoInterface = static_cast<int32_t>(0x80004002);
constexpr int32_t kDdErrSurfaceLost = static_cast<int32_t>(0x887601C2);
constexpr int32_t kDdErrVerticalBlankInProgress = static_cast<int32_t>(0x88760219);
constexpr int32_t kDdErrNotFlippable = static_cast<int32_t>(0x887600E6);
constexpr int32_t kDdErrNoClipper = static_cast<int32_t>(0x8876003E);
constexpr int32_t kDdErrNoExclusiveMode = static_cast<int32_t>(0x887600E1);
constexpr int32_t kDdErrUnsupportedMode = static_cast<int32_t>(0x8876024E);
constexpr int32_t kDdErrNotFound = static_cast<int32_t>(0x887600FF);

// Description flags: which fields of a DdSurfaceDesc count.
constexpr uint32_t kDdsdCaps = 0x1;
constexpr uint32_t kDdsdHeight = 0x2;
constexpr uint32_t kDdsdWidth = 0x4;
constexpr uint32_t kDdsdPitch = 0x8;
constexpr uint32_t kDdsdBackBufferCount = 0x20;
constexpr uint32_t kDdsdRefreshRate = 0x40000;
constexpr uint32_t kDdsdPixelFormat = 0x1000;

// Capabilities.
constexpr uint32_t kDdsCapsBackBuffer = 0x4;
constexpr uint32_t kDdsCapsComplex = 0x8;
constexpr uint32_t kDdsCapsFlip = 0x10;
constexpr uint32_t kDdsCapsFrontBuffer = 0x20;
constexpr uint32_t kDdsCapsOffscreenPlain = 0x40;
constexpr uint32_t kDdsCapsPrimarySurface = 0x200;
constexpr uint32_t kDdsCaps3DDevice = 0x2000;
constexpr uint32_t kDdsCapsVideoMemory = 0x4000;
constexpr uint32_t kDdsCaps2StereoSurfaceLeft = 0x80000;

// Cooperative levels.
constexpr uint32_t kDdsclFullScreen = 0x1;
constexpr uint32_t kDdsclAllowReboot = 0x2;
constexpr uint32_t kDdsclNormal = 0x8;
constexpr uint32_t kDdsclExclusive = 0x10;

// Blit and flip flags.
constexpr uint32_t kDdbltRop = 0x20000;
constexpr uint32_t kDdbltAsync = 0x200;
constexpr uint32_t kDdbltWait = 0x1000000;
constexpr uint32_t kDdflipWait = 0x1;
constexpr uint32_t kDdflipStereo = 0x10;
constexpr uint32_t kDdlockWait = 0x1;
constexpr uint32_t kDdlockWriteOnly = 0x20;
constexpr uint32_t kDdedmRefreshRates = 0x1;

// A surface or mode description.
struct DdSurfaceDesc {
    uint32_t flags;
    uint32_t width;
    uint32_t height;
    int32_t pitch;
    uint32_t backBufferCount;
    uint32_t refreshRate;
    uint32_t bitCount;
    uint32_t caps;
    uint32_t caps2;
    void* surface;  // the pixels while locked
};

class DdClipper;
class DdSurface;

class DdObjectBase {
public:
    DdObjectBase() = default;
    DdObjectBase(const DdObjectBase&) = delete;
    DdObjectBase& operator=(const DdObjectBase&) = delete;
    void AddRef() { ++m_refs; }
    // The last reference deletes the object. Answers the references left.
    uint32_t Release();

protected:
    virtual ~DdObjectBase() = default;

private:
    uint32_t m_refs = 1;
};

// A display object.
class DdDirectDraw : public DdObjectBase {
public:
    // The version it was created as: 7, or 1 for the older interface only.
    uint32_t GetVersion() const { return m_version; }
    // The version-7 interface of this object (reference added), or
    // kDdErrNoInterface for an object of the older interface only.
    int32_t QueryDirectDraw7(DdDirectDraw** out);
    int32_t QueryDirectDraw(DdDirectDraw** out);
    // A display device GUID or null for the primary display.
    int32_t Initialize(const uint8_t* guid);
    int32_t SetCooperativeLevel(WindowHandle window, uint32_t flags);
    // A refresh rate of 0 takes any.
    int32_t SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                           uint32_t refreshRate, uint32_t flags);
    int32_t RestoreDisplayMode();
    // Calls `mode` for each display mode until it answers false. Without
    // kDdedmRefreshRates modes that differ only in refresh rate are given
    // once, with refresh rate 0.
    int32_t EnumDisplayModes(uint32_t flags,
                             const std::function<bool(const DdSurfaceDesc&)>& mode);
    // Surfaces from a description (kDdsdCaps required): a primary, a
    // flipping primary with its back buffer (exclusive full-screen only),
    // or an off-screen surface of the given width and height.
    int32_t CreateSurface(const DdSurfaceDesc& desc, DdSurface** out);
    int32_t CreateClipper(DdClipper** out);
    // The line the display is drawing, or kDdErrVerticalBlankInProgress.
    int32_t GetScanLine(uint32_t* line);

    WindowHandle GetCooperativeWindow() const { return m_window; }
    bool IsExclusive() const { return m_exclusive; }
    bool IsModeSet() const { return m_modeSet; }

private:
    friend int32_t DirectDrawCreate(uint32_t version, DdDirectDraw** out);
    explicit DdDirectDraw(uint32_t version) : m_version(version) {}
    ~DdDirectDraw() override;

    uint32_t m_version;
    bool m_initialized = false;
    WindowHandle m_window = nullptr;
    bool m_exclusive = false;
    bool m_modeSet = false;
};

// A clipper: blits to the primary land in its window.
class DdClipper : public DdObjectBase {
public:
    int32_t Initialize(DdDirectDraw*, uint32_t) { return kDdOk; }
    int32_t SetHWnd(uint32_t flags, WindowHandle window);
    WindowHandle GetHWnd() const { return m_window; }

private:
    friend class DdDirectDraw;
    DdClipper() = default;
    WindowHandle m_window = nullptr;
};

class DdSurface : public DdObjectBase {
public:
    // The same object with a reference added (either interface).
    int32_t QueryInterface(DdSurface** out);
    int32_t GetSurfaceDesc(DdSurfaceDesc* desc);
    // The whole surface; `rect` must be null. The pixels and pitch come back
    // in `desc`. Lost: kDdErrSurfaceLost.
    int32_t Lock(const Rect* rect, DdSurfaceDesc* desc, uint32_t flags);
    int32_t Unlock(const Rect* rect);
    // A memory context over the pixels; the primary has none.
    int32_t GetDC(DcHandle* dc);
    int32_t ReleaseDC(DcHandle dc);
    // Copies `src`'s rectangle (null: all) into this surface's (null: all),
    // stretched by nearest pixel, source copy. The primary's rectangle is in
    // screen coordinates and lands in the clipper's window.
    int32_t Blt(const Rect* dstRect, DdSurface* src, const Rect* srcRect, uint32_t flags,
                uint32_t rop);
    // Front buffer of a flipping pair: the back buffer becomes the front and
    // is shown in the cooperative window. Stereo flips need a stereo pair,
    // which this system never makes.
    int32_t Flip(DdSurface* target, uint32_t flags);
    // The attached surface with these capabilities (reference added).
    int32_t GetAttachedSurface(uint32_t caps, uint32_t caps2, DdSurface** out);
    int32_t SetClipper(DdClipper* clipper);
    int32_t IsLost() const { return m_lost ? kDdErrSurfaceLost : kDdOk; }
    int32_t Restore();

    uint32_t GetCaps() const { return m_caps; }
    int32_t GetWidth() const { return m_width; }
    int32_t GetHeight() const { return m_height; }
    // The pixel at (x, y), for tests; 0 outside.
    uint32_t PixelAt(int32_t x, int32_t y) const;

private:
    friend class DdDirectDraw;
    friend void LoseAllSurfacesForTesting();
    DdSurface(DdDirectDraw* owner, uint32_t caps, int32_t width, int32_t height);
    ~DdSurface() override;
    void Show();
    bool IsPrimary() const { return (m_caps & kDdsCapsPrimarySurface) != 0; }

    DdDirectDraw* m_owner;
    uint32_t m_caps;
    int32_t m_width;
    int32_t m_height;
    std::vector<uint32_t> m_pixels;
    bool m_lost = false;
    bool m_locked = false;
    DcHandle m_dc = nullptr;
    void* m_bitmap = nullptr;
    uint32_t* m_dcBits = nullptr;
    DdClipper* m_clipper = nullptr;
    DdSurface* m_back = nullptr;  // of a front buffer, owned
    DdSurface* m_front = nullptr;  // of a back buffer, not owned
};

// Creates a display object. `version` 7 asks for the version-7 interface,
// anything else for the older one. kDdErrNoInterface or kDdErrGeneric when
// the test controls hide it.
int32_t DirectDrawCreate(uint32_t version, DdDirectDraw** out);

struct DisplaySurfaceControl {
    bool hideDirectDraw7 = false;  // version-7 objects cannot be made
    bool hideDirectDraw = false;   // no display object can be made
};
void SetDisplaySurfaceControl(const DisplaySurfaceControl& control);
// Marks every live surface lost, as a mode change by another program would.
void LoseAllSurfacesForTesting();
// The next GetScanLine calls answer these lines in turn (a negative entry:
// the vertical blank); once used up the clock is read again.
void ScriptScanLinesForTesting(const std::vector<int32_t>& lines);
// Back to the start: default controls, no script.
void ResetDisplaySurfaces();
// Live surfaces, for leak checks in tests.
uint32_t LiveSurfaceCount();

}  // namespace plat
