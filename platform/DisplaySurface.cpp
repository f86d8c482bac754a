/*
 * Keeps drawing surfaces as 32-bit pixel arrays in memory and puts them on screen through ordinary
 * window drawing contexts. A display object must be initialized before it makes surfaces, and must
 * hold exclusive mode before it changes the display mode or makes a flipping pair. Drawing reaches
 * a surface through Lock or GetDC; Blt carries it to another surface or the clipper's window, and
 * Flip swaps a pair and shows the front. Each surface holds a reference on its display object,
 * which therefore outlives it. Test controls, scripted scan lines and the set of live surfaces are
 * shared process-wide under one mutex.
 */
#include "platform/DisplaySurface.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <set>

#include "platform/Display.h"
#include "platform/Surface.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace plat {
namespace {

// Lines of the vertical blank below the visible ones.
constexpr uint32_t kBlankLines = 45;

// `lock` guards the other three members. The surface pointers hold no references: a surface enters
// itself on construction and leaves on destruction.
struct State {
    std::mutex lock;
    DisplaySurfaceControl control;
    std::deque<int32_t> script;
    std::set<DdSurface*> surfaces;
};

State& Global() {
    static State* state = new State;  // never destroyed: surfaces may outlive statics
    return *state;
}

DisplayMode CurrentMode() {
    DisplayMode mode{};
    mode.size = kDisplayModeRecordSize;
    // When the service has no answer callers still get a usable mode: a primary is then 640 by 480
    // and the scan line runs at 60 Hz.
    if (!EnumDisplaySettings(nullptr, kEnumCurrentSettings, &mode)) {
        mode.width = 640;
        mode.height = 480;
        mode.bitsPerPixel = 32;
        mode.frequency = 60;
    }
    return mode;
}


}  // namespace

uint32_t DdObjectBase::Release() {
    // A new object starts with one reference, the creator's, so a single Release without an AddRef
    // deletes it. After a return of 0 the pointer is dead.
    if (--m_refs) return m_refs;
    delete this;
    return 0;
}

int32_t DirectDrawCreate(uint32_t version, DdDirectDraw** out) {
    if (!out) return kDdErrInvalidParams;
    *out = nullptr;
    DisplaySurfaceControl control;
    {
        std::lock_guard<std::mutex> guard(Global().lock);
        control = Global().control;
    }
    // Tested first, so with both controls set a version-7 request gets kDdErrGeneric rather than
    // kDdErrNoInterface.
    if (control.hideDirectDraw) return kDdErrGeneric;
    if (version == 7 && control.hideDirectDraw7) return kDdErrNoInterface;
    *out = new DdDirectDraw(version == 7 ? 7 : 1);
    return kDdOk;
}

// Runs after the last surface is gone, since surfaces hold references here. A mode that is still
// set is undone, even if RestoreDisplayMode was not called.
DdDirectDraw::~DdDirectDraw() {
    if (m_modeSet) ChangeDisplaySettings(nullptr, 0);
}

int32_t DdDirectDraw::QueryDirectDraw7(DdDirectDraw** out) {
    *out = nullptr;
    if (m_version != 7) return kDdErrNoInterface;
    AddRef();
    *out = this;
    return kDdOk;
}

int32_t DdDirectDraw::QueryDirectDraw(DdDirectDraw** out) {
    // No version check here: an object made as version 7 answers the older interface too.
    AddRef();
    *out = this;
    return kDdOk;
}

int32_t DdDirectDraw::Initialize(const uint8_t* guid) {
    if (guid) {
        // Only devices the display service lists are known.
        std::vector<DirectDrawDevice> devices;
        if (!EnumerateDirectDrawDevices(&devices)) devices.clear();
        const bool known = std::any_of(devices.begin(), devices.end(), [&](const auto& d) {
            return d.hasGuid && std::memcmp(d.guid, guid, 16) == 0;
        });
        if (!known) return kDdErrInvalidParams;
    }
    // CreateSurface refuses to work until this is set. A refused GUID leaves the flag as it was.
    m_initialized = true;
    return kDdOk;
}

int32_t DdDirectDraw::SetCooperativeLevel(WindowHandle window, uint32_t flags) {
    const bool exclusive = (flags & kDdsclExclusive) != 0;
    if (exclusive && (!(flags & kDdsclFullScreen) || !IsWindow(window)))
        return kDdErrInvalidParams;
    // Leaving exclusive mode also drops the window, after which Flip still swaps its buffers but
    // Show has nowhere to draw them.
    m_exclusive = exclusive;
    m_window = exclusive ? window : nullptr;
    return kDdOk;
}

int32_t DdDirectDraw::SetDisplayMode(uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                                     uint32_t refreshRate, uint32_t) {
    if (!m_exclusive) return kDdErrNoExclusiveMode;
    DisplayMode mode{};
    mode.size = kDisplayModeRecordSize;
    mode.fields = kDmPelsWidth | kDmPelsHeight | kDmBitsPerPel;
    mode.width = width;
    mode.height = height;
    mode.bitsPerPixel = bitsPerPixel;
    if (refreshRate) {
        mode.fields |= kDmDisplayFrequency;
        mode.frequency = refreshRate;
    }
    if (ChangeDisplaySettings(&mode, kCdsFullScreen) != kDispChangeSuccessful)
        return kDdErrUnsupportedMode;
    m_modeSet = true;
    // A successful mode change loses the surfaces of every display object in the process, not just
    // this one's; they need Restore before further use.
    LoseAllSurfacesForTesting();
    return kDdOk;
}

int32_t DdDirectDraw::RestoreDisplayMode() {
    if (!m_modeSet) return kDdOk;
    // Cleared so that the destructor does not reset the mode a second time.
    m_modeSet = false;
    ChangeDisplaySettings(nullptr, 0);
    return kDdOk;
}

int32_t DdDirectDraw::EnumDisplayModes(uint32_t flags,
                                       const std::function<bool(const DdSurfaceDesc&)>& mode) {
    std::vector<DdSurfaceDesc> seen;
    DisplayMode m{};
    m.size = kDisplayModeRecordSize;
    for (uint32_t i = 0; EnumDisplaySettings(nullptr, i, &m); ++i) {
        DdSurfaceDesc d{};
        d.flags = kDdsdWidth | kDdsdHeight | kDdsdPitch | kDdsdPixelFormat | kDdsdRefreshRate;
        d.width = m.width;
        d.height = m.height;
        d.bitCount = m.bitsPerPixel;
        // Rounds the bits up to whole bytes: 15 bits give (15 + 7) / 8 = 2 bytes, so a line of 640
        // pixels takes 1280.
        d.pitch = static_cast<int32_t>(m.width * ((m.bitsPerPixel + 7) / 8));
        // With the rate forced to 0, 640x480x32 at 60 Hz and at 75 Hz become equal, and the second
        // is dropped as a duplicate below.
        d.refreshRate = (flags & kDdedmRefreshRates) ? m.frequency : 0;
        // Stereo modes are never offered here: caps2 stays 0.
        const bool dup = std::any_of(seen.begin(), seen.end(), [&](const DdSurfaceDesc& s) {
            return s.width == d.width && s.height == d.height && s.bitCount == d.bitCount &&
                   s.refreshRate == d.refreshRate;
        });
        if (dup) continue;
        seen.push_back(d);
        if (!mode(d)) break;
    }
    return kDdOk;
}

int32_t DdDirectDraw::CreateClipper(DdClipper** out) {
    *out = new DdClipper;
    return kDdOk;
}

int32_t DdDirectDraw::CreateSurface(const DdSurfaceDesc& desc, DdSurface** out) {
    if (!out) return kDdErrInvalidParams;
    *out = nullptr;
    if (!m_initialized || !(desc.flags & kDdsdCaps)) return kDdErrInvalidParams;
    if (desc.caps2 & kDdsCaps2StereoSurfaceLeft) return kDdErrInvalidParams;  // no stereo modes
    // Both kinds of primary take the size of the current mode; a width or height in the
    // description is ignored for them.
    const DisplayMode mode = CurrentMode();
    const auto w = static_cast<int32_t>(mode.width), h = static_cast<int32_t>(mode.height);
    if (desc.caps & kDdsCapsPrimarySurface) {
        if (desc.caps & kDdsCapsFlip) {
            if (!m_exclusive || !(desc.flags & kDdsdBackBufferCount) || desc.backBufferCount != 1)
                return kDdErrInvalidParams;
            auto* front = new DdSurface(this, desc.caps | kDdsCapsFrontBuffer, w, h);
            // The back buffer's first reference belongs to the front, whose destructor gives it
            // back. The link from back to front is not counted, as a counted one would keep both
            // alive for good.
            front->m_back = new DdSurface(this, (desc.caps & ~kDdsCapsPrimarySurface) |
                                                    kDdsCapsBackBuffer, w, h);
            front->m_back->m_front = front;
            *out = front;
            return kDdOk;
        }
        *out = new DdSurface(this, desc.caps, w, h);
        return kDdOk;
    }
    // Off-screen sides run from 1 to 16384. At the upper limit a line is 65536 bytes and the whole
    // surface 1 GiB.
    if (!(desc.flags & kDdsdWidth) || !(desc.flags & kDdsdHeight) || desc.width < 1 ||
        desc.height < 1 || desc.width > 16384 || desc.height > 16384)
        return kDdErrInvalidParams;
    *out = new DdSurface(this, desc.caps, static_cast<int32_t>(desc.width),
                         static_cast<int32_t>(desc.height));
    return kDdOk;
}

int32_t DdDirectDraw::GetScanLine(uint32_t* line) {
    {
        std::lock_guard<std::mutex> guard(Global().lock);
        auto& script = Global().script;
        if (!script.empty()) {
            const int32_t v = script.front();
            script.pop_front();
            if (v < 0) return kDdErrVerticalBlankInProgress;
            *line = static_cast<uint32_t>(v);
            return kDdOk;
        }
    }
    const DisplayMode mode = CurrentMode();
    const uint64_t rate = mode.frequency ? mode.frequency : 60;
    const uint64_t total = mode.height + kBlankLines;
    const uint64_t at = static_cast<uint64_t>(TickCount()) * rate * total / 1000 % total;
    if (at >= mode.height) return kDdErrVerticalBlankInProgress;
    *line = static_cast<uint32_t>(at);
    return kDdOk;
}

int32_t DdClipper::SetHWnd(uint32_t, WindowHandle window) {
    // A null window is accepted and detaches the clipper; a plain primary using it then answers
    // kDdErrNoClipper to Blt.
    if (window && !IsWindow(window)) return kDdErrInvalidParams;
    m_window = window;
    return kDdOk;
}

DdSurface::DdSurface(DdDirectDraw* owner, uint32_t caps, int32_t width, int32_t height)
    : m_owner(owner), m_caps(caps), m_width(width), m_height(height) {
    m_owner->AddRef();
    // A plain primary gets no pixels, because its blits go straight to the window; Lock and GetDC
    // on it fail for that reason. A flipping front is a primary too but needs pixels to swap.
    if (!IsPrimary() || (caps & kDdsCapsFlip))
        m_pixels.assign(static_cast<size_t>(width) * static_cast<size_t>(height), 0);
    std::lock_guard<std::mutex> guard(Global().lock);
    Global().surfaces.insert(this);
}

DdSurface::~DdSurface() {
    {
        // The lock must be given up before the back buffer is released: its destructor takes the
        // same mutex, which is not recursive.
        std::lock_guard<std::mutex> guard(Global().lock);
        Global().surfaces.erase(this);
    }
    if (m_back) m_back->Release();
    if (m_clipper) m_clipper->Release();
    // Comes last because it may delete the display object and so reset the display mode.
    m_owner->Release();
}

int32_t DdSurface::QueryInterface(DdSurface** out) {
    AddRef();
    *out = this;
    return kDdOk;
}

int32_t DdSurface::GetSurfaceDesc(DdSurfaceDesc* desc) {
    *desc = DdSurfaceDesc{};
    desc->flags = kDdsdCaps | kDdsdWidth | kDdsdHeight | kDdsdPitch | kDdsdPixelFormat;
    desc->width = static_cast<uint32_t>(m_width);
    desc->height = static_cast<uint32_t>(m_height);
    desc->pitch = m_width * 4;
    desc->bitCount = 32;
    desc->caps = m_caps;
    return kDdOk;
}

int32_t DdSurface::Lock(const Rect* rect, DdSurfaceDesc* desc, uint32_t) {
    if (rect || !desc) return kDdErrInvalidParams;
    if (m_lost) return kDdErrSurfaceLost;
    if (m_pixels.empty() || m_locked || m_dc) return kDdErrGeneric;
    GetSurfaceDesc(desc);
    // Points straight into m_pixels, so writes count at once. That is why Flip, Blt and GetDC
    // refuse a locked surface.
    desc->surface = m_pixels.data();
    m_locked = true;
    return kDdOk;
}

int32_t DdSurface::Unlock(const Rect*) {
    if (!m_locked) return kDdErrGeneric;
    m_locked = false;
    return kDdOk;
}

int32_t DdSurface::GetDC(DcHandle* dc) {
    *dc = nullptr;
    if (m_lost) return kDdErrSurfaceLost;
    if (m_pixels.empty() || m_locked || m_dc) return kDdErrGeneric;
    BitmapInfoHeader info{};
    info.size = kBitmapInfoHeaderSize;
    info.width = m_width;
    // A negative height makes the bitmap top-down, the row order of m_pixels, so one memcpy moves
    // the whole image.
    info.height = -m_height;
    info.planes = 1;
    info.bitCount = 32;
    void* bits = nullptr;
    BitmapHandle bitmap = CreateDIBSection(nullptr, &info, kDibRgbColors, &bits);
    if (!bitmap) return kDdErrGeneric;
    DcHandle memory = CreateCompatibleDC(nullptr);
    if (!memory) {
        DeleteObject(bitmap);
        return kDdErrGeneric;
    }
    // The context draws on a copy. Its changes reach m_pixels when ReleaseDC copies them back, and
    // m_dc keeps Lock and Flip away until then.
    std::memcpy(bits, m_pixels.data(), m_pixels.size() * 4);
    SelectObject(memory, bitmap);
    m_dc = memory;
    m_bitmap = bitmap;
    m_dcBits = static_cast<uint32_t*>(bits);
    *dc = memory;
    return kDdOk;
}

int32_t DdSurface::ReleaseDC(DcHandle dc) {
    if (!m_dc || dc != m_dc) return kDdErrInvalidParams;
    std::memcpy(m_pixels.data(), m_dcBits, m_pixels.size() * 4);
    // The bitmap is taken out of the context before either is deleted, as a selected bitmap cannot
    // be deleted properly.
    SelectObject(m_dc, nullptr);
    DeleteDC(m_dc);
    DeleteObject(static_cast<BitmapHandle>(m_bitmap));
    m_dc = nullptr;
    m_bitmap = nullptr;
    m_dcBits = nullptr;
    return kDdOk;
}

int32_t DdSurface::Blt(const Rect* dstRect, DdSurface* src, const Rect* srcRect, uint32_t flags,
                       uint32_t rop) {
    if (!src || !(flags & kDdbltRop) || rop != kSrcCopy) return kDdErrInvalidParams;
    if (m_lost || src->m_lost) return kDdErrSurfaceLost;
    if (src->m_pixels.empty() || src->m_locked || m_locked) return kDdErrGeneric;
    const Rect s = srcRect ? *srcRect : Rect{0, 0, src->m_width, src->m_height};
    Rect d = dstRect ? *dstRect : Rect{0, 0, m_width, m_height};
    if (s.Width() <= 0 || s.Height() <= 0 || d.Width() <= 0 || d.Height() <= 0)
        return kDdErrInvalidParams;
    // The source rectangle has to lie inside its surface; the destination is checked for a
    // positive size alone.
    if (s.left < 0 || s.top < 0 || s.right > src->m_width || s.bottom > src->m_height)
        return kDdErrInvalidParams;

    DcHandle target = nullptr;
    WindowHandle window = nullptr;
    if (IsPrimary() && !(m_caps & kDdsCapsFlip)) {
        // The primary shows in the clipper's window: screen to client.
        if (!m_clipper || !m_clipper->GetHWnd()) return kDdErrNoClipper;
        window = m_clipper->GetHWnd();
        Point at{d.left, d.top};
        if (!ScreenToClient(window, &at)) return kDdErrGeneric;
        // Moves the rectangle and keeps its size. With the client area at screen (100, 50), the
        // rectangle 110,60 to 210,110 becomes 10,10 to 110,60.
        d = Rect{at.x, at.y, at.x + d.Width(), at.y + d.Height()};
        target = plat::GetDC(window);
        if (!target) return kDdErrGeneric;
    } else if (GetDC(&target) != kDdOk) {
        return kDdErrGeneric;
    }
    DcHandle from = nullptr;
    // GetDC clears `from` before it can fail, so the test below releases the source context just
    // when there is one. A surface blitted onto itself fails here, its context being taken
    // already.
    const bool ok = src->GetDC(&from) == kDdOk &&
                    StretchBlt(target, d.left, d.top, d.Width(), d.Height(), from, s.left, s.top,
                               s.Width(), s.Height(), kSrcCopy);
    if (from) src->ReleaseDC(from);
    // `window` is set for a plain primary alone, so it tells which kind of context `target` is.
    if (window)
        plat::ReleaseDC(window, target);
    else
        ReleaseDC(target);
    return ok ? kDdOk : kDdErrGeneric;
}

int32_t DdSurface::Flip(DdSurface*, uint32_t flags) {
    if (!(m_caps & kDdsCapsFrontBuffer) || !m_back) return kDdErrNotFlippable;
    if (flags & kDdflipStereo) return kDdErrNotFlippable;  // no stereo pairs exist here
    if (m_lost || m_back->m_lost) return kDdErrSurfaceLost;
    if (m_locked || m_back->m_locked || m_dc || m_back->m_dc) return kDdErrGeneric;
    // Swapping the pixels rather than the objects keeps the caller's front and back pointers valid
    // in their roles. Both were made the same size, so the arrays fit.
    std::swap(m_pixels, m_back->m_pixels);
    Show();
    return kDdOk;
}

void DdSurface::Show() {
    WindowHandle window = m_owner->GetCooperativeWindow();
    if (!window || !IsWindow(window)) return;
    // The qualified name is needed: inside the class a bare GetDC means the surface's own method.
    DcHandle target = plat::GetDC(window);
    if (!target) return;
    DcHandle from = nullptr;
    if (GetDC(&from) == kDdOk) {
        BitBlt(target, 0, 0, m_width, m_height, from, 0, 0, kSrcCopy);
        ReleaseDC(from);
    }
    plat::ReleaseDC(window, target);
}

int32_t DdSurface::GetAttachedSurface(uint32_t caps, uint32_t caps2, DdSurface** out) {
    *out = nullptr;
    if (caps2 & kDdsCaps2StereoSurfaceLeft) return kDdErrNotFound;
    // Every requested bit must be present. Asking for 0x4 of a back buffer with caps 0x14 leaves
    // nothing over and matches; asking for the primary bit fails, as CreateSurface took it off.
    if (!m_back || (caps & ~m_back->m_caps)) return kDdErrNotFound;
    m_back->AddRef();
    *out = m_back;
    return kDdOk;
}

int32_t DdSurface::SetClipper(DdClipper* clipper) {
    // Adding before releasing matters when the same clipper is set again: the release could
    // otherwise delete it.
    if (clipper) clipper->AddRef();
    if (m_clipper) m_clipper->Release();
    m_clipper = clipper;
    return kDdOk;
}

int32_t DdSurface::Restore() {
    // The flags alone are reset; the pixels are still those from before the loss.
    m_lost = false;
    if (m_back) m_back->m_lost = false;
    return kDdOk;
}

uint32_t DdSurface::PixelAt(int32_t x, int32_t y) const {
    if (m_pixels.empty() || x < 0 || y < 0 || x >= m_width || y >= m_height) return 0;
    return m_pixels[static_cast<size_t>(y) * static_cast<size_t>(m_width) + x];
}

void SetDisplaySurfaceControl(const DisplaySurfaceControl& control) {
    std::lock_guard<std::mutex> guard(Global().lock);
    Global().control = control;
}

void LoseAllSurfacesForTesting() {
    // Takes the global mutex itself, so a caller such as SetDisplayMode must not hold it.
    std::lock_guard<std::mutex> guard(Global().lock);
    for (DdSurface* s : Global().surfaces) s->m_lost = true;
}

void ScriptScanLinesForTesting(const std::vector<int32_t>& lines) {
    std::lock_guard<std::mutex> guard(Global().lock);
    Global().script.assign(lines.begin(), lines.end());
}

void ResetDisplaySurfaces() {
    std::lock_guard<std::mutex> guard(Global().lock);
    Global().control = DisplaySurfaceControl{};
    Global().script.clear();
}

uint32_t LiveSurfaceCount() {
    std::lock_guard<std::mutex> guard(Global().lock);
    return static_cast<uint32_t>(Global().surfaces.size());
}

}  // namespace plat
