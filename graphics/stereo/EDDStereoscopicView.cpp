/*
 * Keeps one off-screen surface per eye and fills them from surfaces, device contexts or plain
 * pixels. In full screen, when no scaling is needed, DrawBuffer writes to the presenter's back
 * buffers instead and sets m_flipPending, which tells ShowView to flip rather than present the two
 * surfaces. SetBufferSize must succeed before drawing, because even the direct path checks that
 * the eye surfaces exist. The presenter's notices release the surfaces and rebuild them at the
 * remembered size.
 */
#include "graphics/stereo/EDDStereoscopicView.h"

#include "base/AxoError.h"
#include "platform/Surface.h"

namespace {

constexpr uint32_t kEyeCaps =
    plat::kDdsCapsOffscreenPlain | plat::kDdsCaps3DDevice | plat::kDdsCapsVideoMemory;

}  // namespace

EDDStereoscopicView::EDDStereoscopicView(UvoDrawImage* presenter)
    : m_listener(this, presenter), m_presenter(presenter) {}

EDDStereoscopicView::~EDDStereoscopicView() { ReleaseSurfaces(); }

int32_t EDDStereoscopicView::CreateSurfaces(int32_t width, int32_t height) {
    if (!m_presenter) return kViewNotReady;
    for (plat::DdSurface*& eye : m_eyes) {
        if (eye) eye->Release();
        // The result is stored before it is tested, so a failure leaves null rather than the
        // pointer just released. If the second eye fails, the first keeps its new surface until
        // the next release.
        eye = m_presenter->CreateOffscreenSurface7(width, height, kEyeCaps, 0);
        if (!eye) return kViewFailed;
    }
    return kViewOk;
}

void EDDStereoscopicView::ReleaseSurfaces() {
    for (plat::DdSurface*& eye : m_eyes) {
        if (eye) eye->Release();
        eye = nullptr;
    }
}

int32_t EDDStereoscopicView::SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height,
                                           uint32_t) {
    if (!m_presenter || !m_presenter->GetDirectDraw7()) return kViewNotReady;
    ReleaseSurfaces();
    // Any nonzero result ends the call here, so this relies on kViewOk being zero. The size and
    // m_surfacesWanted change only after both surfaces exist.
    if (const int32_t r = CreateSurfaces(width, height)) return r;
    m_surfacesWanted = true;
    m_width = width;
    m_height = height;
    return kViewOk;
}

// Failure is reported as 0 here, unlike the kView codes of the drawing methods.
int32_t EDDStereoscopicView::EnterFullScreen(void* monitor, uint32_t width, uint32_t height,
                                             uint32_t bitsPerPixel, uint32_t refreshRate) {
    if (!m_presenter) return 0;
    UvoDrawImage::DisplayId id{};
    // When no device is found for the monitor, CreateDirectDraw gets null instead of an identifier
    // that was never filled in.
    const bool known = EDisplayMode::GetDirectDrawDevice(
                           id.bytes, static_cast<plat::MonitorHandle>(monitor), nullptr) != nullptr;
    if (m_presenter->CreateDirectDraw(known ? &id : nullptr) != 0) {
        AxoTrace("Failed to CreateDirectDraw.\n");
        return 0;
    }
    return PresenterFullScreen(m_presenter, width, height, bitsPerPixel, refreshRate, true);
}

int32_t EDDStereoscopicView::LeaveFullScreen() {
    return PresenterLeaveFullScreen(m_presenter);
}

int32_t EDDStereoscopicView::DrawBuffer(uint32_t mode, int32_t x, int32_t y,
                                        const E3DViewBuffer* const* buffers, uint32_t count) {
    if (!m_presenter) return kViewNotReady;
    // Without a descriptor there is nothing to read.
    if (!buffers || count < 1 || count > 2) return kViewBadArguments;
    // Drawing directly cannot scale, so a view rectangle must match the buffer size: an 800 by 600
    // buffer shown at 400 by 300 goes through the eye surfaces.
    const bool direct = m_presenter->IsFullScreen() && (mode & 3) == 3 &&
                        (!m_viewRectSet || (m_viewWidth == m_width && m_viewHeight == m_height));
    if (direct) {
        // The eye surfaces are placed at the view's position by ShowView; a back buffer is only
        // flipped, so the offset has to be added now.
        if (m_viewRectSet) {
            x += m_viewX;
            y += m_viewY;
        }
        m_flipPending = true;
    }
    for (uint32_t i = 0; i < 2; ++i) {
        if (!m_eyes[i]) return kViewNotReady;
        // The loop runs for both eyes even with one buffer: count 1 makes buffers[0] serve twice,
        // giving a flat picture.
        const E3DViewBuffer* d = buffers[i < count ? i : count - 1];
        if (!d) return kViewBadArguments;
        UvoPoint size{d->width, d->height};
        UvoRect rect{0, 0, d->width - 1, d->height - 1};
        const bool sub = (d->flags & kViewBufferSubRect) != 0;
        if (sub) {
            size = {d->subWidth, d->subHeight};
            // Corners are inclusive: subX 10 with subWidth 100 ends at 109.
            rect = {d->subX, d->subY, d->subX + d->subWidth - 1, d->subY + d->subHeight - 1};
        }
        plat::DdSurface* target = m_eyes[i];
        if (direct) {
            // Eye 0 goes to the back buffer and eye 1 to the left one; an eye whose buffer is
            // missing is skipped without an error.
            target = i == 0 ? m_presenter->GetBackBuffer7() : m_presenter->GetLeftBackBuffer7();
            if (!target) continue;
        }
        // A descriptor may offer several sources; the surface is preferred, then the device
        // context, then the pixels.
        if ((d->flags & kViewBufferSurface) && d->surface) {
            m_presenter->BltSurface(target, static_cast<plat::DdSurface*>(d->surface), x, y,
                                    &size, sub ? &rect : nullptr, true);
            continue;
        }
        if ((d->flags & kViewBufferDC) && d->deviceContext) {
            plat::DcHandle dc = nullptr;
            if (target->GetDC(&dc) != plat::kDdOk) return kViewFailed;
            plat::BitBlt(dc, x, y, size.x, size.y, static_cast<plat::DcHandle>(d->deviceContext),
                         sub ? rect.x0 : 0, sub ? rect.y0 : 0, plat::kSrcCopy);
            // The surface's context has to be given back before the surface can be blitted or
            // flipped.
            target->ReleaseDC(dc);
            continue;
        }
        UvoImageBuffer view;
        if (!BufferToImageView(&view, d)) return kViewBadArguments;
        plat::DcHandle dc = nullptr;
        if (target->GetDC(&dc) != plat::kDdOk) return kViewFailed;
        // The view is clipped to the sub-rectangle already: drawn whole.
        uvoBlitImageToDC(dc, &view, x, y, nullptr, nullptr);
        target->ReleaseDC(dc);
    }
    return kViewOk;
}

int32_t EDDStereoscopicView::ShowView(uint32_t) {
    if (!m_presenter) return kViewNotReady;
    if (m_flipPending) {
        // Reset before the flip, so a failed flip is not repeated by the next call, which presents
        // the eye surfaces instead.
        m_flipPending = false;
        return m_presenter->Flip() == 0 ? kViewOk : kViewFailed;
    }
    int32_t x = 0, y = 0;
    UvoPoint size{m_width, m_height};
    if (m_viewRectSet) {
        x = m_viewX;
        y = m_viewY;
        size = {m_viewWidth, m_viewHeight};
    }
    const UvoRect rect{0, 0, m_width - 1, m_height - 1};
    // Eye 1 is passed ahead of eye 0; exchanging the arguments would swap the eyes. The source is
    // the whole buffer, while size follows the view rectangle, so the two can differ.
    return m_presenter->PresentSurfaces(m_window, m_eyes[1], m_eyes[0], x, y, &size, &rect) == 0
               ? kViewOk
               : kViewFailed;
}
