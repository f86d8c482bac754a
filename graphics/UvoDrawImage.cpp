#include "graphics/UvoDrawImage.h"

#include <algorithm>

#include "platform/Surface.h"

UvoDrawImage::UvoDrawImage() = default;

UvoDrawImage::~UvoDrawImage() { Release(); }

int32_t UvoDrawImage::Initialize(const DisplayId* display) {
    if (CreateDirectDraw(display) != 0) return 1;
    return CreatePrimary();
}

int32_t UvoDrawImage::CreateDirectDraw(const DisplayId*) { return 1; }

int32_t UvoDrawImage::CreatePrimary() { return 1; }  // no display objects

int32_t UvoDrawImage::SetFullScreen(plat::WindowHandle, uint32_t, uint32_t, uint32_t, uint32_t,
                                    bool) {
    return 1;  // no display objects
}

int32_t UvoDrawImage::CreateD3D9Device(plat::WindowHandle, uint32_t, uint32_t, uint32_t) {
    Release();
    return 1;
}

int32_t UvoDrawImage::ResetD3D9Device() { return 1; }

int32_t UvoDrawImage::Release() {
    NotifyRelease();
    ReleaseSurfaces();
    return 0;
}

int32_t UvoDrawImage::ReleaseSurfaces() { return 0; }  // none are made

bool UvoDrawImage::IsStereoDisplayAvailable() { return false; }

bool UvoDrawImage::IsD3D9Available() { return false; }

int32_t UvoDrawImage::DrawImageToWindow(plat::WindowHandle window, const UvoImageBuffer* image,
                                        int32_t x, int32_t y, const UvoPoint* size,
                                        const UvoRect* rect, uint32_t) {
    if (!image) return 0;
    UvoRect r{0, 0, image->width - 1, image->height - 1};
    if (rect) {
        r.x0 = std::max(rect->x0, 0);
        r.y0 = std::max(rect->y0, 0);
        r.x1 = std::min(rect->x1, image->width - 1);
        r.y1 = std::min(rect->y1, image->height - 1);
        if (r.x1 < r.x0 || r.y1 < r.y0) return 0;
    }
    UvoPoint natural{r.x1 - r.x0 + 1, r.y1 - r.y0 + 1};
    bool stretched = size && (size->x != natural.x || size->y != natural.y);
    // Without display surfaces the image goes through the window's context.
    plat::DcHandle dc = plat::GetDC(window);
    if (!dc) return 1;
    int32_t result = uvoBlitImageToDC(dc, image, x, y, stretched ? size : nullptr, &r);
    plat::ReleaseDC(window, dc);
    return result;
}

int32_t UvoDrawImage::Flip() { return 1; }  // never in full-screen mode here

int32_t UvoDrawImage::WaitVerticalBlank() { return 1; }

void UvoDrawImage::AddListener(EListener* listener) {
    plat::CriticalSectionGuard guard(m_lock);
    if (m_listeners.Find(listener) < 0) m_listeners.InsertAt(m_listeners.GetLength(), listener);
}

void UvoDrawImage::RemoveListener(EListener* listener) {
    plat::CriticalSectionGuard guard(m_lock);
    int32_t at = m_listeners.Find(listener);
    if (at >= 0) m_listeners.RemoveAt(static_cast<uint32_t>(at));
}

// Each index below the count at entry that is still below the current
// count is called, so a listener may remove itself or others meanwhile.
void UvoDrawImage::NotifyRelease() {
    plat::CriticalSectionGuard guard(m_lock);
    uint32_t count = m_listeners.GetLength();
    for (uint32_t i = 0; i < count && i < m_listeners.GetLength(); ++i)
        if (auto* l = static_cast<EListener*>(m_listeners.GetAt(i))) l->OnReleaseDrawImage(this);
}
