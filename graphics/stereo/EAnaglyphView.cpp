/*
 * Builds one picture out of two eyes: the blue and green bytes come from the first eye, the red
 * byte from a mix of the second eye's three channels. SetBufferSize has to run first, since it
 * creates the two eye images, the composed image and the surface used for stretching. DrawBuffer
 * then either combines the eyes at once or stores them and notes a pending rectangle, which
 * PrepareView composes later. ShowView puts the composed image in the window, so PrepareView has
 * to come before it whenever something is pending.
 */
#include "graphics/stereo/EAnaglyphView.h"

#include <algorithm>

#include "platform/Surface.h"

namespace {

// Average rounded down, without leaving eight bits: the shared bits plus half of the differing
// ones. For 200 and 101 that is 64 + (173 >> 1) = 150.
inline uint8_t Avg(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a & b) + ((a ^ b) >> 1)); }

// Row kernels: bytes blue, green, red of each pixel, `step` bytes apart; a
// fourth byte of the destination keeps its value.
using RowKernel = void (*)(uint8_t* d, const uint8_t* f, const uint8_t* s, int32_t n, int32_t step);

void Mode0(uint8_t* d, const uint8_t* f, const uint8_t* s, int32_t n, int32_t step) {
    for (int32_t i = 0; i < n; ++i, d += step, f += step, s += step) {
        d[0] = f[0];
        d[1] = f[1];
        // Nesting gives s[2] half the weight and the other two a quarter each: bytes 40, 80, 200
        // give Avg(60, 200) = 130.
        d[2] = Avg(Avg(s[0], s[1]), s[2]);
    }
}
void Mode1(uint8_t* d, const uint8_t* f, const uint8_t* s, int32_t n, int32_t step) {
    for (int32_t i = 0; i < n; ++i, d += step, f += step, s += step) {
        d[0] = Avg(f[0], f[1]);
        d[1] = f[1];
        d[2] = Avg(Avg(s[0], s[1]), s[2]);
    }
}
void Mode2(uint8_t* d, const uint8_t* f, const uint8_t* s, int32_t n, int32_t step) {
    for (int32_t i = 0; i < n; ++i, d += step, f += step, s += step) {
        // Here the middle byte carries half the weight, and the one grey value fills both channels
        // of the first eye.
        uint8_t g = Avg(Avg(f[0], f[2]), f[1]);
        d[0] = g;
        d[1] = g;
        d[2] = Avg(Avg(s[0], s[2]), s[1]);
    }
}
// Indexed by m_mode, which Compose checks against 0 to 2 before the lookup; a new kernel needs
// that check widened too.
constexpr RowKernel kKernels[3] = {Mode0, Mode1, Mode2};

}  // namespace

EAnaglyphView::EAnaglyphView(UvoDrawImage* presenter, int32_t mode)
    : m_listener(this, presenter), m_presenter(presenter), m_mode(mode) {}

EAnaglyphView::~EAnaglyphView() {
    OnReleaseSurfaces();
    // Only DrawViewInto is handed the address of m_context, so a view that never drew through it
    // still holds null here.
    if (m_context) m_context->ops.Release(m_context);
}

int32_t EAnaglyphView::SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height, uint32_t) {
    m_eyes[0].Create(kUvoFormatRGB, width, height, 32, 0);
    m_eyes[1].Create(kUvoFormatRGB, width, height, 32, 0);
    if (m_composed.Create(kUvoFormatRGB, width, height, 32, kUvoImageDibSection))
        uvoReverseImageRows(m_composed.record);
    // The old surface goes before one of the new size is asked for. If none comes back, m_surface
    // stays null and ShowView falls back to the window's device context.
    OnReleaseSurfaces();
    if (m_presenter) m_surface = m_presenter->CreateOffscreenSurface(width, height);
    return kViewOk;
}

// Setting the pointer to null makes repeated calls harmless: the presenter's notice, SetBufferSize
// and the destructor may each arrive after another has released the surface.
void EAnaglyphView::OnReleaseSurfaces() {
    if (m_surface) m_surface->Release();
    m_surface = nullptr;
}

int32_t EAnaglyphView::DrawBuffer(uint32_t mode, int32_t x, int32_t y,
                                  const E3DViewBuffer* const* buffers, uint32_t count) {
    if (count < 1 || count > 2 || !buffers) return kViewBadArguments;
    UvoImageBuffer views[2];
    // A single buffer is drawn straight into the composed image; the eye images and the pending
    // rectangle stay as they were.
    if (count == 1) {
        if (!BufferToImageView(&views[0], buffers[0])) return kViewBadArguments;
        if (!m_composed.record) return kViewNotReady;
        DrawViewInto(&m_context, m_composed.record, &views[0], x, y);
        return kViewOk;
    }
    // Both buffers are converted before anything is drawn, so a bad second one leaves the images
    // unchanged.
    for (int i = 0; i < 2; ++i)
        if (!BufferToImageView(&views[i], buffers[i])) return kViewBadArguments;
    // Union of the two views, with inclusive corners: x = 10 with widths 100 and 120 gives x1 =
    // max(109, 129) = 129.
    UvoRect extent{x, y, std::max(x + views[0].width - 1, x + views[1].width - 1),
                   std::max(y + views[0].height - 1, y + views[1].height - 1)};
    const int32_t w = m_composed.record ? m_composed.record->width : 0;
    const int32_t h = m_composed.record ? m_composed.record->height : 0;
    // A union wholly outside the image becomes {0, 0, -1, -1}, whose width is -1 - 0 + 1 = 0;
    // otherwise it is clipped to the image.
    if (x > w - 1 || y > h - 1 || extent.x1 < 0 || extent.y1 < 0)
        extent = {0, 0, -1, -1};
    else
        extent = {std::max(x, 0), std::max(y, 0), std::min(extent.x1, w - 1),
                  std::min(extent.y1, h - 1)};
    if ((mode & 1) && views[0].width == views[1].width && views[0].height == views[1].height) {
        // The eyes combine straight into the composed image.
        UvoImageBuffer target;
        const UvoViewRect r{extent.x0, extent.y0, extent.x1 - extent.x0 + 1,
                            extent.y1 - extent.y0 + 1};
        if (uvoGetClippedImageView(&target, m_composed.record, &r) != 0) return kViewFailed;
        return Compose(&target, &views[0], &views[1]);
    }
    // Views of different sizes, or a mode without bit 0, are kept per eye, and the merge waits for
    // PrepareView.
    for (int i = 0; i < 2; ++i) DrawViewInto(&m_context, m_eyes[i].record, &views[i], x, y);
    MergePending(&m_pending, &m_pendingRect, extent);
    return kViewOk;
}

int32_t EAnaglyphView::PrepareView() {
    if (!m_pending) return kViewOk;
    // Cleared before the work, so a rectangle is tried once, whatever the result.
    m_pending = false;
    // The same rectangle cuts all three images, which gives Compose the equal sizes it insists on.
    // Inclusive corners need the + 1: 10 to 129 is 120 pixels.
    const UvoViewRect r{m_pendingRect.x0, m_pendingRect.y0, m_pendingRect.x1 - m_pendingRect.x0 + 1,
                        m_pendingRect.y1 - m_pendingRect.y0 + 1};
    UvoImageBuffer composed, first, second;
    if (uvoGetClippedImageView(&composed, m_composed.record, &r) != 0 ||
        uvoGetClippedImageView(&first, m_eyes[0].record, &r) != 0 ||
        uvoGetClippedImageView(&second, m_eyes[1].record, &r) != 0)
        return kViewFailed;
    return Compose(&composed, &first, &second);
}

int32_t EAnaglyphView::Compose(UvoImageBuffer* destination, const UvoImageBuffer* first,
                               const UvoImageBuffer* second) {
    if (!destination || !first || !second) return kViewNotReady;
    // The kernels walk three rows with one width and one step, so a difference in size or depth
    // would make them read or write past a row.
    if (destination->width != first->width || destination->width != second->width ||
        destination->height != first->height || destination->height != second->height ||
        destination->bitsPerPixel != first->bitsPerPixel ||
        destination->bitsPerPixel != second->bitsPerPixel)
        return kViewFailed;
    if (m_mode < 0 || m_mode > 2) return kViewFailed;
    const int32_t step = static_cast<int32_t>(destination->bitsPerPixel / 8);
    // The kernels touch bytes 0 to 2 of a pixel: 24 and 32 bits give steps 3 and 4, while 16 bits
    // gives 2 and is refused.
    if (step < 3) return kViewFailed;
    // Each image advances by its own stride, so their row layouts may differ.
    for (int32_t y = 0; y < destination->height; ++y)
        kKernels[m_mode](destination->pixels + static_cast<ptrdiff_t>(y) * destination->stride,
                         first->pixels + static_cast<ptrdiff_t>(y) * first->stride,
                         second->pixels + static_cast<ptrdiff_t>(y) * second->stride,
                         destination->width, step);
    return kViewOk;
}

int32_t EAnaglyphView::ShowView(uint32_t flags) {
    if (!m_window || !m_composed.record) return kViewNotReady;
    UvoImageBuffer* image = m_composed.record;
    int32_t x = 0, y = 0;
    UvoPoint size{image->width, image->height};
    if (m_viewRectSet) {
        x = m_viewX;
        y = m_viewY;
        size = {m_viewWidth, m_viewHeight};
    }
    const bool stretched = size.x != image->width || size.y != image->height;
    // Scaling through the presenter needs its off-screen surface; an unscaled picture, or one
    // without that surface, takes the device context path.
    if (stretched && m_presenter && m_surface) {
        // Bit 0 of the caller's flags becomes bit 1 here: flags 1 passes 3, flags 0 passes 1.
        m_presenter->DrawImageToWindow(m_window, image, x, y, &size, nullptr,
                                       1 | ((flags & 1) ? 2 : 0), m_surface);
    } else if (plat::DcHandle dc = plat::GetDC(m_window)) {
        uvoBlitImageToDC(dc, image, x, y, stretched ? &size : nullptr, nullptr);
        plat::ReleaseDC(m_window, dc);
    }
    return kViewOk;
}
