/*
 * Puts both eyes side by side in one off-screen surface with an extra row at the bottom, where a
 * small header describes the picture. DrawBuffer locks the surface, draws the eyes through an
 * image record laid over its memory and writes the header; ShowView blits the surface, header row
 * included, to the back buffer and flips. SetBufferSize must have created the surface first, and
 * ShowView needs a presenter that has a back buffer.
 */
#include "graphics/stereo/ENVStereoBLTView.h"

#include <cstring>


namespace {

constexpr uint32_t kSurfaceCaps =
    plat::kDdsCapsOffscreenPlain | plat::kDdsCaps3DDevice | plat::kDdsCapsVideoMemory;

// Stores the lowest byte first, whatever the machine's byte order: 32 becomes 32, 0, 0, 0.
void PutWord(uint8_t* at, uint32_t value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace

ENVStereoBLTView::ENVStereoBLTView(UvoDrawImage* presenter)
    : m_listener(this, presenter), m_presenter(presenter) {}

ENVStereoBLTView::~ENVStereoBLTView() {
    ReleaseSurfaces();
    if (m_context) m_context->ops.Release(m_context);
}

int32_t ENVStereoBLTView::CreateSurfaces(int32_t width, int32_t height) {
    if (!m_presenter) return kViewNotReady;
    ReleaseSurfaces();
    // Twice the width for two eyes and one row more for the header: 800 by 600 becomes 1600 by
    // 601.
    m_surface = m_presenter->CreateOffscreenSurface7(2 * width, height + 1, kSurfaceCaps, 0);
    return m_surface ? kViewOk : kViewFailed;
}

void ENVStereoBLTView::ReleaseSurfaces() {
    if (m_surface) m_surface->Release();
    m_surface = nullptr;
}

int32_t ENVStereoBLTView::SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height,
                                        uint32_t) {
    // The size is remembered before the checks, so it is kept even when no surface can be made
    // yet.
    m_sizeKnown = true;
    m_width = width;
    m_height = height;
    // The surface needs the 3D device or the version-7 display object; only
    // the latter exists here.
    if (!m_presenter || (!m_presenter->GetD3D9Device() && !m_presenter->GetDirectDraw7()))
        return kViewNotReady;
    ReleaseSurfaces();
    return CreateSurfaces(width, height);
}

int32_t ENVStereoBLTView::EnterFullScreen(void* monitor, uint32_t width, uint32_t height,
                                          uint32_t bitsPerPixel, uint32_t refreshRate) {
    if (!m_presenter) return 0;
    UvoDrawImage::DisplayId id{};
    int32_t adapter = 0;
    const bool known = EDisplayMode::GetDirectDrawDevice(
                           id.bytes, static_cast<plat::MonitorHandle>(monitor), &adapter) != nullptr;
    // The 3D device is tried first; its library is absent here, so this
    // only releases the presenter's objects and the display surfaces follow.
    m_presenter->CreateD3D9Device(m_window, width, height, static_cast<uint32_t>(adapter));
    // Full screen is entered only with a display object; a nonzero result here ends the attempt
    // with 0.
    if (m_presenter->CreateDirectDraw(known ? &id : nullptr) != 0) return 0;
    return PresenterFullScreen(m_presenter, width, height, bitsPerPixel, refreshRate, false);
}

int32_t ENVStereoBLTView::LeaveFullScreen() {
    return PresenterLeaveFullScreen(m_presenter);
}

int32_t ENVStereoBLTView::DrawBuffer(uint32_t, int32_t x, int32_t y,
                                     const E3DViewBuffer* const* buffers, uint32_t count) {
    if (!m_presenter) return kViewNotReady;
    if (!m_surface) return kViewNotReady;
    if (!buffers || count < 1 || count > 2) return kViewBadArguments;
    plat::DdSurfaceDesc desc{};
    // From here on each way out has to unlock the surface, the failing ones included.
    if (m_surface->Lock(nullptr, &desc, plat::kDdlockWait | plat::kDdlockWriteOnly) !=
        plat::kDdOk)
        return kViewFailed;
    // The record and the header below assume four bytes per pixel.
    if (desc.bitCount != 32) {
        m_surface->Unlock(nullptr);
        return kViewFailed;
    }
    UvoImageBuffer record{};
    record.headerSize = kUvoImageViewHeader;
    record.format = kUvoFormatRGBA;
    // The record borrows the locked memory, so it is valid only until Unlock; the surface's own
    // pitch serves as the stride.
    record.pixels = static_cast<uint8_t*>(desc.surface);
    record.width = static_cast<int32_t>(desc.width);
    record.height = static_cast<int32_t>(desc.height);
    record.bitsPerPixel = 32;
    record.stride = desc.pitch;
    record.imageSize = desc.pitch * record.height;
    for (uint32_t i = 0; i < 2; ++i) {
        const E3DViewBuffer* d = buffers[i < count ? i : count - 1];
        // A null descriptor leaves its half of the surface as it was, whereas one that cannot be
        // converted ends the call. With count 1 the same buffer fills both halves.
        if (!d) continue;
        UvoImageBuffer view;
        if (!BufferToImageView(&view, d)) {
            m_surface->Unlock(nullptr);
            return kViewBadArguments;
        }
        // The second eye lies one buffer width further right: with m_width 800, x = 10 lands at 10
        // and 810.
        DrawViewInto(&m_context, &record, &view, x + static_cast<int32_t>(i) * m_width, y);
    }
    // The header goes at the start of the last row, and only where that
    // row is wide enough for all of it.
    if (record.height >= 1 && record.width * 4 >= kHeaderBytes) {
        uint8_t* row = record.pixels + static_cast<ptrdiff_t>(record.height - 1) * record.stride;
        PutWord(row + 0, kHeaderSignature);
        // The words give the width of both eyes together and the height without the header row:
        // 1600, 600 and 32 bits for a surface of 1600 by 601.
        PutWord(row + 4, static_cast<uint32_t>(record.width));
        PutWord(row + 8, static_cast<uint32_t>(record.height - 1));
        PutWord(row + 12, 32);
        PutWord(row + 16, kHeaderSwapEyes);
    }
    m_surface->Unlock(nullptr);
    return kViewOk;
}

int32_t ENVStereoBLTView::ShowView(uint32_t) {
    if (!m_presenter) return kViewNotReady;
    int32_t x = 0, y = 0;
    UvoPoint size{m_width, m_height};
    if (m_viewRectSet) {
        x = m_viewX;
        y = m_viewY;
        size = {m_viewWidth, m_viewHeight};
    }
    plat::DdSurface* back = m_presenter->GetBackBuffer7();
    if (!back || !m_surface) return kViewNotReady;
    // Corners are inclusive, so ending at m_height takes in the header row: for a height of 600,
    // rows 0 to 600. Ending one lower would leave the header behind.
    const UvoRect source{0, 0, 2 * m_width - 1, m_height};
    // The flip follows only a successful blit, so a failed copy does not bring the back buffer to
    // the screen.
    if (m_presenter->BltSurface(back, m_surface, x, y, &size, &source, false) != 0)
        return kViewFailed;
    return m_presenter->Flip() == 0 ? kViewOk : kViewFailed;
}
