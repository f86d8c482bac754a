/*
 * Keeps one DirectDraw object with its surfaces and puts images on the screen through them,
 * falling back to simpler ways when one fails. CreateDirectDraw has to succeed before
 * CreatePrimary or SetFullScreen, and each of these two first drops the surfaces of the previous
 * mode. With version 7 present, m_dd is queried from m_dd7 and both are held; otherwise m_dd
 * stands alone, so a null m_dd means no display objects. Stereo full screen fills only m_front7,
 * m_back7 and m_left7 and leaves m_primary and m_back null, which is why the drawing methods test
 * them. Release undoes everything, surfaces before display objects.
 */
#include "graphics/UvoDrawImage.h"

#include <algorithm>
#include <cstring>

#include "platform/Surface.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace {

// Takes the pointer by reference and nulls it, so dropping the same member twice releases it once.
template <typename T>
void Drop(T*& object) {
    if (object) object->Release();
    object = nullptr;
}

// A surface's context, released on leaving.
class SurfaceDc {
public:
    // A null surface or a failed GetDC leaves the handle null, so callers test Get() before
    // drawing.
    explicit SurfaceDc(plat::DdSurface* surface) : m_surface(surface) {
        if (surface && surface->GetDC(&m_dc) != plat::kDdOk) m_dc = nullptr;
    }
    // DirectDraw keeps a surface locked while its context is out, so the guard's scope must close
    // before that surface is blitted or flipped.
    ~SurfaceDc() {
        if (m_dc) m_surface->ReleaseDC(m_dc);
    }
    SurfaceDc(const SurfaceDc&) = delete;
    SurfaceDc& operator=(const SurfaceDc&) = delete;
    plat::DcHandle Get() const { return m_dc; }

private:
    plat::DdSurface* m_surface;
    plat::DcHandle m_dc = nullptr;
};

constexpr uint32_t kFlipFlags = plat::kDdsdCaps | plat::kDdsdBackBufferCount;
constexpr uint32_t kFlipCaps = plat::kDdsCapsPrimarySurface | plat::kDdsCapsFlip |
                               plat::kDdsCapsComplex | plat::kDdsCaps3DDevice |
                               plat::kDdsCapsVideoMemory;
// Without the video memory flag, so the last attempt in SetFullScreen leaves the placing of the
// surfaces to DirectDraw.
constexpr uint32_t kOldFlipCaps = plat::kDdsCapsPrimarySurface | plat::kDdsCapsFlip |
                                  plat::kDdsCapsComplex | plat::kDdsCaps3DDevice;

}  // namespace

UvoDrawImage::UvoDrawImage() = default;

UvoDrawImage::~UvoDrawImage() { Release(); }

int32_t UvoDrawImage::Initialize(const DisplayId* display) {
    if (CreateDirectDraw(display) != 0) return 1;
    return CreatePrimary();
}

// Keeps the present objects when the same display is asked for again, comparing the 16 identifier
// bytes, with null matching only null. Another display goes through Release, so the listeners hear
// of it before the old objects go.
int32_t UvoDrawImage::CreateDirectDraw(const DisplayId* display) {
    if (m_dd) {
        const bool same = (!display && !m_display) ||
                          (display && m_display &&
                           std::memcmp(display->bytes, m_display->bytes, 16) == 0);
        if (same) return 0;
        Release();
    }
    const uint8_t* guid = display ? display->bytes : nullptr;
    plat::DdDirectDraw* made = nullptr;
    // Version 1 is tried only when the version 7 object cannot be created; one that is created but
    // fails to initialise ends the call with 1.
    if (plat::DirectDrawCreate(7, &made) == plat::kDdOk) {
        if (made->QueryDirectDraw(&m_dd) != plat::kDdOk || made->Initialize(guid) != plat::kDdOk) {
            Drop(m_dd);
            made->Release();
            return 1;
        }
        m_dd7 = made;
    } else {
        if (plat::DirectDrawCreate(1, &made) != plat::kDdOk) return 1;
        if (made->Initialize(guid) != plat::kDdOk) {
            made->Release();
            return 1;
        }
        m_dd = made;
    }
    if (display) {
        // The identifier is copied because m_display outlives the call and the caller's pointer
        // need not.
        m_displayCopy = *display;
        m_display = &m_displayCopy;
    } else {
        m_display = nullptr;
    }
    return 0;
}

// Makes the plain windowed primary, without back buffer or clipper. CreateOffscreenSurface also
// uses it to replace a lost one, and the listeners are not told here.
int32_t UvoDrawImage::MakePrimary() {
    plat::DdSurfaceDesc desc{};
    desc.flags = plat::kDdsdCaps;
    desc.caps = plat::kDdsCapsPrimarySurface;
    if (Any()->CreateSurface(desc, &m_primary) != plat::kDdOk) {
        m_primary = nullptr;
        return 1;
    }
    return 0;
}

// Switches to windowed drawing; coming from full screen, ReleaseSurfaces restores the display mode
// first. Listeners are called only once both clipper and primary exist.
int32_t UvoDrawImage::CreatePrimary() {
    if (!m_dd) return 1;
    ReleaseSurfaces();
    if (Any()->SetCooperativeLevel(nullptr, plat::kDdsclNormal) != plat::kDdOk) return 1;
    if (Any()->CreateClipper(&m_clipper) != plat::kDdOk) {
        m_clipper = nullptr;
        return 1;
    }
    // The clipper has no window yet: each windowed draw sets its own window and attaches the
    // clipper to the primary.
    m_clipper->Initialize(m_dd, 0);
    if (MakePrimary() != 0) return 1;
    Notify(&EListener::OnCreateDrawImage);
    return 0;
}

// Sets the display mode, then tries up to three surface layouts: a stereo set, a version 7
// flipping pair, and a pair made through m_dd. A depth of 0 means 32 bits. Without version 7, the
// stereo wish and the refresh rate are ignored.
int32_t UvoDrawImage::SetFullScreen(plat::WindowHandle window, uint32_t width, uint32_t height,
                                    uint32_t bitsPerPixel, uint32_t refreshRate, bool stereo) {
    if (!m_dd) return 1;
    ReleaseSurfaces();
    const uint32_t level = plat::kDdsclExclusive | plat::kDdsclFullScreen | plat::kDdsclAllowReboot;
    if (Any()->SetCooperativeLevel(window, level) != plat::kDdOk) return 1;
    if (bitsPerPixel == 0) bitsPerPixel = 32;
    if (m_dd7) {
        if (stereo) {
            plat::DdSurfaceDesc found{};
            // The wishes are loosened step by step: first the refresh rate is given up, then the
            // depth too, and the found mode's values replace them. Asked for 1024x768, 32 bits at
            // 85 Hz with stereo only at 75 Hz, the second search matches and refreshRate becomes
            // 75. If nothing matches, the requested values are used unchanged.
            if (FindStereoDisplayMode(&found, width, height, bitsPerPixel, refreshRate)) {
            } else if (FindStereoDisplayMode(&found, width, height, bitsPerPixel, 0)) {
                refreshRate = found.refreshRate;
            } else if (FindStereoDisplayMode(&found, width, height, 0, 0)) {
                bitsPerPixel = found.bitCount;
                refreshRate = found.refreshRate;
            }
        }
        if (m_dd7->SetDisplayMode(width, height, bitsPerPixel, refreshRate, 0) != plat::kDdOk)
            return 1;
    } else if (m_dd->SetDisplayMode(width, height, bitsPerPixel, 0, 0) != plat::kDdOk) {
        return 1;
    }
    m_fullScreen = true;  // the mode is set: releasing restores it

    bool made = false;
    if (m_dd7 && stereo) {
        plat::DdSurfaceDesc desc{};
        desc.flags = kFlipFlags;
        desc.caps = kFlipCaps;
        desc.caps2 = plat::kDdsCaps2StereoSurfaceLeft;
        desc.backBufferCount = 1;
        // The right eye's image goes to the attached back buffer and the left eye's to the
        // attached left surface, as PresentSurfaces fills them. If one is missing, all three are
        // dropped and a flat pair is tried.
        if (m_dd7->CreateSurface(desc, &m_front7) == plat::kDdOk &&
            m_front7->GetAttachedSurface(plat::kDdsCapsBackBuffer, 0, &m_back7) == plat::kDdOk &&
            m_front7->GetAttachedSurface(0, plat::kDdsCaps2StereoSurfaceLeft, &m_left7) ==
                plat::kDdOk) {
            m_stereo = true;
            made = true;
        } else {
            Drop(m_left7);
            Drop(m_back7);
            Drop(m_front7);
        }
    }
    if (!made && m_dd7) {
        plat::DdSurfaceDesc desc{};
        desc.flags = kFlipFlags;
        desc.caps = kFlipCaps;
        desc.backBufferCount = 1;
        // m_primary and m_back are further interfaces of the same two surfaces, so the flat
        // drawing code works alike whichever attempt succeeded.
        if (m_dd7->CreateSurface(desc, &m_front7) == plat::kDdOk &&
            m_front7->GetAttachedSurface(plat::kDdsCapsBackBuffer, 0, &m_back7) == plat::kDdOk &&
            m_front7->QueryInterface(&m_primary) == plat::kDdOk &&
            m_back7->QueryInterface(&m_back) == plat::kDdOk) {
            made = true;
        } else {
            Drop(m_back);
            Drop(m_primary);
            Drop(m_back7);
            Drop(m_front7);
        }
    }
    if (!made) {
        plat::DdSurfaceDesc desc{};
        desc.flags = kFlipFlags;
        desc.caps = kOldFlipCaps;
        desc.backBufferCount = 1;
        if (m_dd->CreateSurface(desc, &m_primary) != plat::kDdOk ||
            m_primary->GetAttachedSurface(plat::kDdsCapsBackBuffer, 0, &m_back) != plat::kDdOk) {
            // m_fullScreen is already set, so this also puts the old display mode back.
            ReleaseSurfaces();
            return 1;
        }
    }
    Notify(&EListener::OnCreateDrawImage);
    return 0;
}

int32_t UvoDrawImage::CreateD3D9Device(plat::WindowHandle, uint32_t, uint32_t, uint32_t) {
    // Everything is torn down before the answer 1, so Initialize has to run again before surfaces
    // can be used.
    Release();
    return 1;  // the device library is absent
}

int32_t UvoDrawImage::ResetD3D9Device() { return 1; }  // no device can exist

// The listeners are called first, while the surfaces and display objects are still there for them
// to let go of. The destructor comes through here too, so they are also called then.
int32_t UvoDrawImage::Release() {
    Notify(&EListener::OnReleaseDrawImage);
    ReleaseSurfaces();
    Drop(m_dd);
    Drop(m_dd7);
    m_display = nullptr;
    m_lowestBottom = 0xFFFFFFFFu;
    return 0;
}

int32_t UvoDrawImage::ReleaseSurfaces() {
    Drop(m_back);
    Drop(m_primary);
    Drop(m_left7);
    Drop(m_back7);
    Drop(m_front7);
    Drop(m_clipper);
    // Needs a display object, so Release drops m_dd and m_dd7 only after this. Windowed, no mode
    // was set and none is restored.
    if (m_fullScreen && Any()) Any()->RestoreDisplayMode();
    m_fullScreen = false;
    m_stereo = false;
    return 0;
}

// A wish of 0 matches anything. The callback returns true to go on to the next mode and false to
// stop at the first match, so `out` is written only on success.
bool UvoDrawImage::FindStereoDisplayMode(plat::DdSurfaceDesc* out, uint32_t width,
                                         uint32_t height, uint32_t bitsPerPixel,
                                         uint32_t refreshRate) {
    if (!m_dd7) return false;
    bool found = false;
    auto test = [&](const plat::DdSurfaceDesc& mode) {
        if (!(mode.caps2 & plat::kDdsCaps2StereoSurfaceLeft)) return true;
        if ((width && width != mode.width) || (height && height != mode.height) ||
            (bitsPerPixel && bitsPerPixel != mode.bitCount) ||
            (refreshRate && refreshRate != mode.refreshRate))
            return true;
        if (out) *out = mode;
        found = true;
        return false;
    };
    m_dd7->EnumDisplayModes(0, test);
    // The plain listing does not tell apart modes that differ only in refresh rate, so a wished
    // rate may turn up only in this second pass.
    if (!found) m_dd7->EnumDisplayModes(plat::kDdedmRefreshRates, test);
    return found;
}

bool UvoDrawImage::IsStereoDisplayAvailable() {
    return m_dd7 && FindStereoDisplayMode(nullptr, 0, 0, 0, 0);
}

bool UvoDrawImage::IsD3D9Available() { return false; }

// Windowed, a lost primary is replaced first, so that the draw to follow has one. In full screen
// it is left alone, as it belongs to a flipping pair. A failed replacement does not stop the
// off-screen surface from being made.
plat::DdSurface* UvoDrawImage::CreateOffscreenSurface(int32_t width, int32_t height) {
    if (!m_dd) return nullptr;
    if (!m_fullScreen) {
        if (m_primary && m_primary->IsLost() != plat::kDdOk) Drop(m_primary);
        if (!m_primary) MakePrimary();
    }
    return CreateOffscreenSurface7(width, height,
                                   plat::kDdsCapsOffscreenPlain | plat::kDdsCapsVideoMemory, 0);
}

plat::DdSurface* UvoDrawImage::CreateOffscreenSurface7(int32_t width, int32_t height,
                                                       uint32_t caps, uint32_t caps2) {
    if (!Any() || width < 1 || height < 1) return nullptr;
    plat::DdSurfaceDesc desc{};
    desc.flags = plat::kDdsdCaps | plat::kDdsdWidth | plat::kDdsdHeight;
    desc.width = static_cast<uint32_t>(width);
    desc.height = static_cast<uint32_t>(height);
    desc.caps = caps;
    desc.caps2 = caps2;
    plat::DdSurface* surface = nullptr;
    if (Any()->CreateSurface(desc, &surface) != plat::kDdOk) return nullptr;
    return surface;
}

// Tries the display surfaces where mode, flags and `surface` allow it; any failure there falls
// through to the window's own context at the end, whose result is then returned.
int32_t UvoDrawImage::DrawImageToWindow(plat::WindowHandle window, const UvoImageBuffer* image,
                                        int32_t x, int32_t y, const UvoPoint* size,
                                        const UvoRect* rect, uint32_t flags,
                                        plat::DdSurface* surface) {
    if (!image) return 0;
    if (!surface && !m_fullScreen) surface = m_back;
    UvoRect r{0, 0, image->width - 1, image->height - 1};
    if (rect) {
        // Clamping shrinks the source but does not move x and y. A rect from (-5, 0) to (9, 9) on
        // a larger image becomes (0, 0) to (9, 9), drawn as 10 by 10 at the same (x, y).
        r.x0 = std::max(rect->x0, 0);
        r.y0 = std::max(rect->y0, 0);
        r.x1 = std::min(rect->x1, image->width - 1);
        r.y1 = std::min(rect->y1, image->height - 1);
        if (r.x1 < r.x0 || r.y1 < r.y0) return 0;
    }
    const UvoPoint natural{r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    const UvoPoint wanted = size ? *size : natural;
    // A given size equal to the rectangle's own counts as unstretched and takes the plain copy.
    const bool stretched = wanted.x != natural.x || wanted.y != natural.y;

    if (m_fullScreen && m_back && (flags & 2)) {
        bool ok;
        if (stretched && surface) {
            {
                // The whole image is copied to (0, 0), so that `r`, in image coordinates, also
                // addresses the surface. `surface` must therefore be at least as large as the
                // image.
                SurfaceDc dc(surface);
                ok = dc.Get() && uvoBlitImageToDC(dc.Get(), image, 0, 0, nullptr, nullptr) == 0;
            }
            ok = ok && BltSurface(m_back, surface, x, y, &wanted, &r, false) == 0;
        } else {
            SurfaceDc dc(m_back);
            ok = dc.Get() &&
                 uvoBlitImageToDC(dc.Get(), image, x, y, stretched ? &wanted : nullptr, &r) == 0;
        }
        if (ok && m_primary && m_primary->Flip(nullptr, plat::kDdflipWait) == plat::kDdOk)
            return 0;
    } else if (!m_fullScreen && surface && m_primary && (stretched || (flags & 2))) {
        // Restoring brings back a surface's memory but not its pixels, so it comes before the
        // image is copied in.
        if (m_primary->IsLost() != plat::kDdOk) m_primary->Restore();
        if (surface->IsLost() != plat::kDdOk) surface->Restore();
        // The primary covers the whole screen; the clipper confines the blit to the visible part
        // of this window.
        if (m_clipper) {
            m_clipper->SetHWnd(0, window);
            m_primary->SetClipper(m_clipper);
        }
        bool ok;
        {
            SurfaceDc dc(surface);
            ok = dc.Get() && uvoBlitImageToDC(dc.Get(), image, 0, 0, nullptr, nullptr) == 0;
        }
        if (ok) {
            if (flags & 2) WaitVerticalBlank();
            // Blits to the primary use screen coordinates: (10, 20) in a client area starting at
            // (300, 200) becomes (310, 220).
            plat::Point at{x, y};
            plat::ClientToScreen(window, &at);
            if (BltSurface(m_primary, surface, at.x, at.y, &wanted, &r, true) == 0) return 0;
        }
    }
    plat::DcHandle dc = plat::GetDC(window);
    if (!dc) return 1;
    const int32_t result = uvoBlitImageToDC(dc, image, x, y, stretched ? &wanted : nullptr, &r);
    plat::ReleaseDC(window, dc);
    return result;
}

// Takes surfaces already drawn, so there is no fallback to a window context. `rect` or `size` must
// be given, or the blit would have no extent. Outside stereo, `left` is not looked at.
int32_t UvoDrawImage::PresentSurfaces(plat::WindowHandle window, plat::DdSurface* left,
                                      plat::DdSurface* right, int32_t x, int32_t y,
                                      const UvoPoint* size, const UvoRect* rect) {
    UvoRect r{};
    if (rect) {
        // Only the top left is clamped; the right and bottom edges must lie within the surfaces.
        r = UvoRect{std::max(rect->x0, 0), std::max(rect->y0, 0), rect->x1, rect->y1};
        if (r.x1 < r.x0 || r.y1 < r.y0) return 0;
        rect = &r;
    } else if (!size) {
        return 1;
    }
    if (m_stereo) {
        if (!m_back7 || !m_left7 || !m_front7 || !left || !right) return 1;
        if (BltSurface(m_back7, right, x, y, size, rect, false) != 0 ||
            BltSurface(m_left7, left, x, y, size, rect, false) != 0)
            return 1;
        return m_front7->Flip(nullptr, plat::kDdflipWait | plat::kDdflipStereo) == plat::kDdOk
                   ? 0
                   : 1;
    }
    if (!m_primary || !right) return 1;
    plat::DdSurface* source = nullptr;
    // This adds a reference, so each path from here on must reach the Release below.
    if (right->QueryInterface(&source) != plat::kDdOk) return 1;
    int32_t result;
    if (m_fullScreen) {
        result = m_back ? BltSurface(m_back, source, x, y, size, rect, false) : 1;
        // A failed blit skips the flip, so a stale back buffer is not shown.
        if (result == 0 && m_primary->Flip(nullptr, plat::kDdflipWait) != plat::kDdOk) result = 1;
    } else {
        if (m_dd) WaitVerticalBlank();
        if (m_clipper) {
            m_clipper->SetHWnd(0, window);
            m_primary->SetClipper(m_clipper);
        }
        plat::Point at{x, y};
        plat::ClientToScreen(window, &at);
        result = BltSurface(m_primary, source, at.x, at.y, size, rect, true);
    }
    source->Release();
    return result;
}

// Both extents come from `size` or `rect`; stretching happens only when both are given and differ.
int32_t UvoDrawImage::BltSurface(plat::DdSurface* destination, plat::DdSurface* source,
                                 int32_t x, int32_t y, const UvoPoint* size, const UvoRect* rect,
                                 bool tryAsync) {
    if (!destination || !source) return 1;
    int32_t w, h;
    if (size) {
        w = size->x;
        h = size->y;
    } else if (rect) {
        w = rect->x1 - rect->x0 + 1;
        h = rect->y1 - rect->y0 + 1;
    } else {
        return 1;
    }
    // Inclusive corners become exclusive ends: (0, 0) to (99, 49) gives {0, 0, 100, 50}, which is
    // 100 by 50 pixels.
    const plat::Rect from = rect ? plat::Rect{rect->x0, rect->y0, rect->x1 + 1, rect->y1 + 1}
                                 : plat::Rect{0, 0, w, h};
    const plat::Rect to{x, y, x + w, y + h};
    if (destination->IsLost() != plat::kDdOk) destination->Restore();
    if (source->IsLost() != plat::kDdOk) source->Restore();
    // The asynchronous blit can be refused while the hardware is busy; the waiting blit below then
    // does the work.
    if (tryAsync && destination->Blt(&to, source, &from, plat::kDdbltRop | plat::kDdbltAsync,
                                     plat::kSrcCopy) == plat::kDdOk)
        return 0;
    return destination->Blt(&to, source, &from, plat::kDdbltWait | plat::kDdbltRop,
                            plat::kSrcCopy) == plat::kDdOk
               ? 0
               : 1;
}

int32_t UvoDrawImage::Flip() {
    if (!m_fullScreen) return 1;
    if (m_stereo)
        return m_front7 && m_front7->Flip(nullptr, plat::kDdflipWait | plat::kDdflipStereo) ==
                               plat::kDdOk
                   ? 0
                   : 1;
    return m_primary && m_primary->Flip(nullptr, plat::kDdflipWait) == plat::kDdOk ? 0 : 1;
}

// Polls at most 16 times. It answers 0 when it catches the blank or runs out of polls, and 1 when
// the scan line cannot be read or has already wrapped. The drawing methods go on whatever it
// answers.
int32_t UvoDrawImage::WaitVerticalBlank() {
    if (!m_dd) return 1;
    uint32_t previous = 0;
    for (int i = 0; i < 16; ++i) {
        uint32_t line = 0;
        const int32_t hr = Any()->GetScanLine(&line);
        if (hr != plat::kDdOk) return hr == plat::kDdErrVerticalBlankInProgress ? 0 : 1;
        if (i > 0 && line < previous) {
            // The last line seen before a wrap lowers the learnt bottom: reading 1060 and then 12
            // sets it to 1060, and a later 1050 lowers it again. Values up to 400 are ignored.
            if (previous > 400 && previous < m_lowestBottom) m_lowestBottom = previous;
            return 1;
        }
        previous = line;
        // Above the learnt bottom it gives up the processor; from there down it polls without
        // sleeping, so as not to sleep through the blank. Until a bottom is learnt, it sleeps
        // between polls.
        if (line < m_lowestBottom) plat::SleepMs(1);
    }
    return 0;
}

// A listener is held once however often it is added, and new ones go to the end. The array does
// not own them, so a listener must be removed before it is destroyed.
void UvoDrawImage::AddListener(EListener* listener) {
    plat::CriticalSectionGuard guard(m_lock);
    if (m_listeners.Find(listener) < 0) m_listeners.InsertAt(m_listeners.GetLength(), listener);
}

// Removing a listener that was not added does nothing.
void UvoDrawImage::RemoveListener(EListener* listener) {
    plat::CriticalSectionGuard guard(m_lock);
    int32_t at = m_listeners.Find(listener);
    if (at >= 0) m_listeners.RemoveAt(static_cast<uint32_t>(at));
}

// Each index below the count at entry that is still below the current
// count is called, so a listener may remove itself or others meanwhile.
void UvoDrawImage::Notify(void (EListener::*call)(UvoDrawImage*)) {
    // The lock is held through all the calls. The same thread can enter it again, which lets a
    // listener call RemoveListener, while other threads wait until the round is over.
    plat::CriticalSectionGuard guard(m_lock);
    uint32_t count = m_listeners.GetLength();
    for (uint32_t i = 0; i < count && i < m_listeners.GetLength(); ++i)
        if (auto* l = static_cast<EListener*>(m_listeners.GetAt(i))) (l->*call)(this);
}
