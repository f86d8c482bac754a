/*
 * Keeps a stereo pair as two 32-bit pictures in memory, sized by SetBufferSize and filled by
 * DrawBuffer. Attach takes the window's device context but still reports failure, and without a
 * rendering context ShowView reports that it is not ready. DrawBuffer first asks IsDirect whether
 * the caller's buffers could be used as they stand; otherwise it draws them into the eye pictures.
 */
#include "graphics/stereo/EOpenGLQuadBufferView.h"

#include <cstring>

#include "base/AxoHeap.h"
#include "platform/Window.h"

EOpenGLQuadBufferView::EOpenGLQuadBufferView() {
    // FreeEyes and IsDirect may read these records before any SetBufferSize, so a null pixels
    // pointer has to mean that nothing is allocated.
    std::memset(m_eyes, 0, sizeof m_eyes);
}

EOpenGLQuadBufferView::~EOpenGLQuadBufferView() {
    Detach();
    FreeEyes();
    if (m_context) m_context->ops.Release(m_context);
}

void EOpenGLQuadBufferView::FreeEyes() {
    for (UvoImageBuffer& eye : m_eyes) {
        if (eye.pixels) axoHeapFree(nullptr, eye.pixels, 0);
        std::memset(&eye, 0, sizeof eye);
    }
}

int32_t EOpenGLQuadBufferView::Attach(plat::WindowHandle window) {
    E3DImageView::Attach(window);
    if (!plat::IsWindow(window)) return kViewNotReady;
    if (!m_dc) m_dc = plat::GetDC(window);
    // No pixel format with double-buffered stereo exists here.
    return kViewFailed;
}

int32_t EOpenGLQuadBufferView::Detach() {
    // ReleaseDC needs m_window, so this runs before the base class detaches. Clearing m_dc makes a
    // second Detach, such as the destructor's, skip the release.
    if (m_dc) {
        plat::ReleaseDC(m_window, m_dc);
        m_dc = nullptr;
    }
    m_renderingContext = nullptr;
    return E3DImageView::Detach();
}

int32_t EOpenGLQuadBufferView::SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height,
                                             uint32_t) {
    // The old pictures go first, so a size below 1 succeeds and leaves the view without eyes;
    // DrawBuffer then skips the drawing.
    FreeEyes();
    if (width < 1 || height < 1) return kViewOk;
    const size_t bytes = size_t(4) * size_t(width) * size_t(height);
    for (UvoImageBuffer& eye : m_eyes) {
        eye.headerSize = kUvoImageViewHeader;
        eye.format = kUvoFormatRGBA;
        eye.width = width;
        eye.height = height;
        eye.bitsPerPixel = 32;
        eye.stride = 4 * width;
        eye.imageSize = static_cast<int32_t>(bytes);
        eye.pixels = static_cast<uint8_t*>(axoHeapAllocate(nullptr, bytes, kAxoHeapZeroFill));
        if (!eye.pixels) {
            // Also frees the first eye when the second allocation fails, so there are either two
            // pictures or none.
            FreeEyes();
            return kViewFailed;
        }
    }
    return kViewOk;
}

bool EOpenGLQuadBufferView::IsDirect(uint32_t mode, int32_t x, int32_t y,
                                     const E3DViewBuffer* const* buffers, uint32_t count) const {
    // Direct use needs both low mode bits, the origin, whole buffers and a negative packed stride:
    // a buffer 2 pixels wide must have stride -8.
    if (x != 0 || y != 0 || (mode & 3) != 3) return false;
    for (uint32_t i = 0; i < count; ++i) {
        const E3DViewBuffer* b = buffers[i];
        if (!b) return false;
        if ((b->flags & kViewBufferSubRect) &&
            (b->subX != 0 || b->subY != 0 || b->subWidth != b->width || b->subHeight != b->height))
            return false;
        if (b->bitsPerPixel != 32 || b->stride != -4 * b->width) return false;
        if (b->width != m_eyes[i].width || b->height != m_eyes[i].height) return false;
    }
    return true;
}

int32_t EOpenGLQuadBufferView::DrawBuffer(uint32_t mode, int32_t x, int32_t y,
                                          const E3DViewBuffer* const* buffers, uint32_t count) {
    if (count < 1 || count > 2 || !buffers) return kViewBadArguments;
    if (IsDirect(mode, x, y, buffers, count)) {
        if (!m_renderingContext) return kViewNotReady;
        m_direct = true;
        return kViewOk;
    }
    for (uint32_t i = 0; i < 2; ++i) {
        UvoImageBuffer view;
        // A single buffer serves both eyes: with count 1, the pass for i = 1 reads buffers[0].
        if (!BufferToImageView(&view, buffers[i < count ? i : count - 1])) return kViewBadArguments;
        uvoReverseImageRows(&view);
        if (m_eyes[i].pixels) DrawViewInto(&m_context, &m_eyes[i], &view, x, y);
    }
    return kViewOk;
}

int32_t EOpenGLQuadBufferView::ShowView(uint32_t) {
    m_direct = false;
    // Making the context current fails without one.
    return m_renderingContext ? kViewOk : kViewNotReady;
}
