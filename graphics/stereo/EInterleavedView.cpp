/*
 * Weaves two eyes into one picture, giving each eye every other column or row, and scales from eye
 * size to view size on the way. SetBufferSize fixes the eye size and SetViewRect creates the
 * composed picture, so both must run before anything can be shown. DrawBuffer either weaves at
 * once or stores the eyes and leaves a pending rectangle for PrepareView; both routes end in
 * Interleave. The 16.16 factors and the parity are shared state, which UpdateScaleAndParity
 * refreshes after a change of size or position.
 */
#include "graphics/stereo/EInterleavedView.h"

#include <algorithm>
#include <cstring>

#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Window.h"

EInterleavedView::EInterleavedView(UvoDrawImage* presenter, bool rows, bool swap)
    : m_presenter(presenter), m_rows(rows), m_swap(swap) {}

EInterleavedView::~EInterleavedView() {
    if (m_context) m_context->ops.Release(m_context);
}

void EInterleavedView::UpdateScaleAndParity() {
    // Starting from 1.0 keeps the mapping an identity while an image is missing or has no size.
    m_xScale = m_xStep = m_yScale = m_yStep = 0x10000;
    const UvoImageBuffer* eye = m_eyes[0].record;
    const UvoImageBuffer* composed = m_composed.record;
    // 64 bits are needed because 32768 * 65536 already exceeds a signed 32-bit value.
    const int64_t we = eye ? eye->width : 0, he = eye ? eye->height : 0;
    const int64_t wc = composed ? composed->width : 0, hc = composed ? composed->height : 0;
    if (we >= 1 && wc >= 1) {
        // Scale leads from eye to composed picture and step leads back: an eye 800 wide shown at
        // 1600 gives scale 131072 (2.0) and step 32768 (0.5).
        m_xScale = static_cast<uint32_t>(wc * 65536 / we);
        m_xStep = static_cast<uint32_t>(we * 65536 / wc);
    }
    if (he >= 1 && hc >= 1) {
        m_yScale = static_cast<uint32_t>(hc * 65536 / he);
        m_yStep = static_cast<uint32_t>(he * 65536 / hc);
    }
    plat::Point origin{m_viewRectSet ? m_viewX : 0, m_viewRectSet ? m_viewY : 0};
    // The pattern must match the screen's columns or rows, not the window's; without a valid
    // window the view origin itself is used.
    if (m_window && plat::IsWindow(m_window)) plat::ClientToScreen(m_window, &origin);
    const int32_t along = m_rows ? origin.y : origin.x;
    // Without swap an origin at 100 gives (100 + 1) & 1, so true; moving by one pixel, or setting
    // swap, reverses it.
    m_parity = ((along + (m_swap ? 0 : 1)) & 1) != 0;
}

int32_t EInterleavedView::OnWindowMessage(plat::WindowHandle window, uint32_t message,
                                          plat::WParam, plat::LParam, plat::LResult*) {
    if (message == plat::kWmMove) {
        const bool before = m_parity;
        UpdateScaleAndParity();
        // A move by an even distance keeps the parity and needs no repaint.
        if (m_parity != before) plat::InvalidateRect(window, nullptr, false);
    }
    return 0;
}

int32_t EInterleavedView::SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height,
                                        uint32_t) {
    // Eye images of the right size are kept, so repeating the call does not lose their pixels.
    for (UvoImage& eye : m_eyes)
        if (!eye.record || eye.record->width != width || eye.record->height != height)
            eye.Create(kUvoFormatRGB, width, height, 32, 0);
    UpdateScaleAndParity();
    return kViewOk;
}

int32_t EInterleavedView::SetViewRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    E3DImageView::SetViewRect(x, y, width, height);
    UvoImageBuffer* c = m_composed.record;
    // The composed picture has the size of the view rectangle and is made only here; a mere move
    // keeps it and just updates the parity.
    if (!c || c->width != width || c->height != height) {
        if (m_composed.Create(kUvoFormatRGB, width, height, 32, kUvoImageDibSection))
            uvoReverseImageRows(m_composed.record);
    }
    UpdateScaleAndParity();
    return kViewOk;
}

void EInterleavedView::MapRectToView(UvoRect* r) const {
    const UvoImageBuffer* eye = m_eyes[0].record;
    const UvoImageBuffer* composed = m_composed.record;
    const int32_t we = eye ? eye->width : 0, he = eye ? eye->height : 0;
    // A rectangle covering the whole eye maps to the whole picture directly, without the rounded
    // factors.
    if (r->x0 < 1 && r->y0 < 1 && r->x1 + 1 >= we && r->y1 + 1 >= he) {
        *r = {0, 0, (composed ? composed->width : 0) - 1, (composed ? composed->height : 0) - 1};
        return;
    }
    const int64_t xs = m_xScale, ys = m_yScale;
    // The start rounds down and the end rounds up, so partly covered pixels are included. At scale
    // 1.5 (98304), column 1 alone gives x0 = 1 and x1 = 262143 / 65536 - 1 = 2.
    r->x0 = static_cast<int32_t>(xs * r->x0 / 65536);
    r->y0 = static_cast<int32_t>(ys * r->y0 / 65536);
    r->x1 = static_cast<int32_t>((xs * (int64_t(r->x1) + 1) + 65535) / 65536 - 1);
    r->y1 = static_cast<int32_t>((ys * (int64_t(r->y1) + 1) + 65535) / 65536 - 1);
}

int32_t EInterleavedView::DrawBuffer(uint32_t mode, int32_t x, int32_t y,
                                     const E3DViewBuffer* const* buffers, uint32_t count) {
    if (count < 1 || count > 2 || !buffers) return kViewBadArguments;
    UvoImageBuffer views[2];
    if (count == 1) {
        if (!BufferToImageView(&views[0], buffers[0])) return kViewBadArguments;
        if (!m_composed.record || !m_eyes[0].record) return kViewNotReady;
        float matrix[4] = {1.0f, 0.0f, 0.0f, 1.0f};
        const int32_t we = m_eyes[0].record->width, he = m_eyes[0].record->height;
        // A single buffer skips the weaving, so the matrix does the scaling: an eye 800 wide in a
        // view of 1600 gives 2.0. The eye image is needed only for its size.
        if (m_viewRectSet && we > 0 && he > 0) {
            matrix[0] = float(m_viewWidth) / float(we);
            matrix[3] = float(m_viewHeight) / float(he);
        }
        DrawViewInto(&m_context, m_composed.record, &views[0], x, y,
                     m_viewRectSet ? matrix : nullptr);
        return kViewOk;
    }
    // With both bits set the buffers are woven without touching the eye images. No origin is
    // passed, since sampling begins at the corner of each buffer and not at x, y.
    if ((mode & 3) == 3) {
        UvoRect rects[2];
        for (int i = 0; i < 2; ++i) {
            if (!BufferToImageView(&views[i], buffers[i])) return kViewFailed;
            rects[i] = {x, y, x + views[i].width - 1, y + views[i].height - 1};
            MapRectToView(&rects[i]);
        }
        Interleave(rects[0], rects[1], &views[0], &views[1], nullptr);
        return kViewOk;
    }
    for (int i = 0; i < 2; ++i) {
        // An eye that cannot be converted or drawn is passed over and adds nothing to the pending
        // rectangle; the call still returns kViewOk.
        if (!BufferToImageView(&views[i], buffers[i]) || !m_eyes[i].record) continue;
        if (DrawViewInto(&m_context, m_eyes[i].record, &views[i], x, y) != kViewOk) continue;
        const UvoRect r{x, y, x + views[i].width - 1, y + views[i].height - 1};
        MergePending(&m_pending, &m_pendingRect, r);
    }
    return kViewOk;
}

int32_t EInterleavedView::PrepareView() {
    if (!m_pending) return kViewOk;
    m_pending = false;
    UvoRect mapped = m_pendingRect;
    MapRectToView(&mapped);
    // The stored images cover the full eye, so sampling starts at the rectangle's corner in eye
    // coordinates, while mapped is in composed coordinates.
    const UvoPoint origin{m_pendingRect.x0, m_pendingRect.y0};
    Interleave(mapped, mapped, m_eyes[0].record, m_eyes[1].record, &origin);
    return kViewOk;
}

void EInterleavedView::Interleave(const UvoRect& first, const UvoRect& second,
                                  const UvoImageBuffer* a, const UvoImageBuffer* b,
                                  const UvoPoint* origin) {
    // Sample positions are 16.16 in 64 bits: 32 would wrap round for
    // pictures 65536 pixels wide or high and sample the wrong columns.
    // Negative origins are cut off again in InterleaveEye (modulo 2^64).
    const uint64_t u0 = origin ? static_cast<uint64_t>(int64_t(origin->x) * 65536) : 0;
    uint64_t v = origin ? static_cast<uint64_t>(int64_t(origin->y) * 65536) : 0;
    const bool sameSources = a && b && a->width == b->width && a->height == b->height;
    const bool sameRects = first.x0 == second.x0 && first.y0 == second.y0 &&
                           first.x1 == second.x1 && first.y1 == second.y1;
    // Strips need one rectangle and one v that suit both eyes, hence the checks on rectangles and
    // source sizes.
    if (!m_rows && sameSources && sameRects) {
        // Both eyes per strip, so a strip's rows stay in the cache.
        const int32_t width = first.x1 - first.x0 + 1;
        // An empty rectangle must leave before the division below.
        if (width < 1) return;
        // A strip holds about 131072 pixels and at least two rows: a width of 1920 gives 68 rows.
        const int32_t n = std::max(2, 131072 / width);
        for (int32_t top = first.y0; top <= first.y1; top += n) {
            const UvoRect strip{first.x0, top, first.x1, std::min(top + n - 1, first.y1)};
            InterleaveEye(strip, a, u0, v, 0);
            InterleaveEye(strip, b, u0, v, 1);
            // The next strip must resume where this one's sampling ended, or each strip would
            // repeat the top of the source.
            v += static_cast<uint64_t>(strip.y1 - strip.y0 + 1) * m_yStep;
        }
        return;
    }
    InterleaveEye(first, a, u0, v, 0);
    InterleaveEye(second, b, u0, v, 1);
}

void EInterleavedView::InterleaveEye(UvoRect r, const UvoImageBuffer* source, uint64_t u,
                                     uint64_t v, int32_t eye) {
    UvoImageBuffer* c = m_composed.record;
    if (!c || !source || !source->pixels) return;
    int32_t w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
    // Cutting columns off the left must move the sampling along: x0 = -3 drops three columns and
    // advances u by three steps, so the visible part does not shift.
    if (r.x0 < 0) {
        w += r.x0;
        u += static_cast<uint64_t>(-int64_t(r.x0)) * m_xStep;
        r.x0 = 0;
    }
    if (r.y0 < 0) {
        h += r.y0;
        v += static_cast<uint64_t>(-int64_t(r.y0)) * m_yStep;
        r.y0 = 0;
    }
    if (r.x0 >= c->width || r.y0 >= c->height) return;
    w = std::min(w, c->width - r.x0);
    h = std::min(h, c->height - r.y0);
    if (w < 1 || h < 1) return;
    // The two eyes always get opposite phases, and the parity decides which one gets 0.
    const int32_t phase = m_parity ? eye : eye ^ 1;
    const int32_t bytes = static_cast<int32_t>(c->bitsPerPixel / 8);
    uint8_t* dst = c->pixels + static_cast<ptrdiff_t>(r.y0) * c->stride + r.x0 * bytes;
    if (!m_rows) {
        // An eye owns the columns where x + phase is even. From x0 = 5, phase 0 starts at 6 and
        // phase 1 at 5.
        if ((r.x0 + phase) & 1) {
            --w;
            u += m_xStep;
            dst += bytes;
        }
        // Rounded up to count the first column: of five columns, the eye starting at once takes
        // three, the other has w = 4 and takes two.
        const int32_t columns = (w + 1) / 2;
        // Target and source both advance by two columns, so a sample stays in line with its place
        // on the screen.
        for (int32_t row = 0; row < h; ++row, dst += c->stride, v += m_yStep)
            CopySampledPixels(dst, 2 * bytes, source, u, 2 * uint64_t(m_xStep), v, columns);
    } else {
        if ((r.y0 + phase) & 1) {
            --h;
            v += m_yStep;
            dst += c->stride;
        }
        const int32_t rows = (h + 1) / 2;
        // Weaving rows doubles the vertical steps instead; within a row the pixels are adjacent.
        for (int32_t row = 0; row < rows; ++row, dst += 2 * c->stride, v += 2 * uint64_t(m_yStep))
            CopySampledPixels(dst, bytes, source, u, m_xStep, v, w);
    }
}

void EInterleavedView::CopySampledPixels(uint8_t* dst, int32_t pitch, const UvoImageBuffer* source,
                                         uint64_t u, uint64_t step, uint64_t v,
                                         int32_t count) const {
    const int32_t srcBytes = static_cast<int32_t>(source->bitsPerPixel / 8);
    const int32_t dstBytes = static_cast<int32_t>(m_composed.record->bitsPerPixel / 8);
    const uint64_t lastRow = static_cast<uint64_t>(source->height - 1);
    // Rows past the end repeat the last one. The source needs at least one row and one column for
    // these limits to make sense.
    const auto srcRow = static_cast<int32_t>(std::min(v >> 16, lastRow));
    const uint8_t* row = source->pixels + static_cast<ptrdiff_t>(srcRow) * source->stride;
    const uint64_t lastColumn = static_cast<uint64_t>(source->width - 1);
    // Every source column is clamped to the row: samples that run past its
    // end repeat its last pixel, also when the start itself lies beyond it
    // (where a sample count worked out from the start would wrap round).
    for (int32_t i = 0; i < count; ++i, dst += pitch, u += step) {
        const uint8_t* s = row + std::min(u >> 16, lastColumn) * srcBytes;
        // The fourth byte is copied only when both sides have one; otherwise three bytes are
        // written and a fourth in the target keeps its value.
        if (srcBytes == 4 && dstBytes == 4)
            std::memcpy(dst, s, 4);
        else
            std::memcpy(dst, s, 3);
    }
}

int32_t EInterleavedView::ShowView(uint32_t) {
    if (!m_composed.record || !m_window || !plat::IsWindow(m_window)) return kViewNotReady;
    plat::DcHandle dc = plat::GetDC(m_window);
    if (!dc) return kViewOk;
    // Drawn without scaling, as the composed picture already has the size of the view.
    uvoBlitImageToDC(dc, m_composed.record, m_viewRectSet ? m_viewX : 0,
                     m_viewRectSet ? m_viewY : 0, nullptr, nullptr);
    plat::ReleaseDC(m_window, dc);
    return kViewOk;
}
