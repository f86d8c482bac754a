/*
 * Connects a C-style function table to the virtual methods of E3DImageView and supplies the parts
 * that concrete stereo views share. A call through the table finds the owning object from the
 * table's address and forwards to its virtual method, so derived classes override methods and
 * leave the table alone. The shared helpers turn an eye buffer into an image view, draw it through
 * a context created on first use, switch a presenter in and out of full screen and collect changed
 * rectangles.
 */
#include "graphics/stereo/E3DImageView.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/Input.h"

namespace {

E3DImageView* V(I3DImageView* p) { return E3DImageView::FromInterface(p); }

// The entries are matched by position, so their order has to follow the fields of I3DImageView
// exactly; the null fills the reserved field. Release deletes the view, after which the interface
// pointer is dead as well.
constexpr I3DImageView kTable = {
    [](I3DImageView* p) { delete V(p); },
    nullptr,
    [](I3DImageView* p) { return V(p)->GetBufferFlags(); },
    [](I3DImageView* p) { return V(p)->GetViewFlags(); },
    [](I3DImageView* p, plat::WindowHandle w) { return V(p)->Attach(w); },
    [](I3DImageView* p) { return V(p)->Detach(); },
    [](I3DImageView* p) { return V(p)->BeginDraw(); },
    [](I3DImageView* p) { return V(p)->EndDraw(); },
    [](I3DImageView* p, plat::WindowHandle w, uint32_t m, plat::WParam wp, plat::LParam lp,
       plat::LResult* r) { return V(p)->OnWindowMessage(w, m, wp, lp, r); },
    [](I3DImageView* p, uint32_t a, uint32_t b, int32_t w, int32_t h, uint32_t c) {
        return V(p)->SetBufferSize(a, b, w, h, c);
    },
    [](I3DImageView* p, int32_t x, int32_t y, int32_t w, int32_t h) {
        return V(p)->SetViewRect(x, y, w, h);
    },
    [](I3DImageView* p, void* m, uint32_t w, uint32_t h, uint32_t bpp, uint32_t rate) {
        return V(p)->EnterFullScreen(m, w, h, bpp, rate);
    },
    [](I3DImageView* p) { return V(p)->LeaveFullScreen(); },
    [](I3DImageView* p, uint32_t mode, int32_t x, int32_t y, const E3DViewBuffer* const* b,
       uint32_t count) { return V(p)->DrawBuffer(mode, x, y, b, count); },
    [](I3DImageView* p) { return V(p)->PrepareView(); },
    [](I3DImageView* p, uint32_t flags) { return V(p)->ShowView(flags); },
};

}  // namespace

// Each view carries its own copy of the table, because the address of that copy is what leads back
// to the owner.
E3DImageView::E3DImageView() : m_slot{kTable, this} {}

E3DImageView::~E3DImageView() = default;

// Works only for a pointer obtained from GetInterface. A table copied elsewhere has no owner
// behind it, and the cast would read unrelated memory.
E3DImageView* E3DImageView::FromInterface(I3DImageView* view) {
    if (!view) return nullptr;
    // The table is the first member of its slot; the owner follows it.
    return reinterpret_cast<Slot*>(view)->owner;
}

int32_t E3DImageView::Attach(plat::WindowHandle window) {
    m_window = window;
    return 0;
}

int32_t E3DImageView::Detach() {
    m_window = nullptr;
    return 0;
}

int32_t E3DImageView::SetViewRect(int32_t x, int32_t y, int32_t width, int32_t height) {
    m_viewX = x;
    m_viewY = y;
    m_viewWidth = width;
    m_viewHeight = height;
    // Tells a rectangle that was set, even an all-zero one, from the initial zeros.
    m_viewRectSet = true;
    return 0;
}

// The view borrows the buffer's pixels and must not outlive them. When the result is false, the
// view has not been touched.
bool E3DImageView::BufferToImageView(UvoImageBuffer* view, const E3DViewBuffer* buffer) {
    if (!buffer || !(buffer->flags & kViewBufferPixels) || !buffer->pixels) return false;
    std::memset(view, 0, sizeof *view);
    view->headerSize = kUvoImageViewHeader;
    view->format = kUvoFormatRGB;
    view->pixels = buffer->pixels;
    view->width = buffer->width;
    view->height = buffer->height;
    view->bitsPerPixel = buffer->bitsPerPixel;
    view->stride = buffer->stride;
    // The stride is negative for bottom-up buffers, so its absolute value gives the size: -16 with
    // 3 rows is 48 bytes.
    view->imageSize = std::abs(buffer->stride) * buffer->height;
    if (buffer->flags & kViewBufferSubRect) {
        // Clipping goes into a separate view, so a failed clip cannot leave the caller's view half
        // changed.
        UvoImageBuffer clipped;
        const UvoViewRect r{buffer->subX, buffer->subY, buffer->subWidth, buffer->subHeight};
        // A sub-rectangle that clips to nothing leaves the whole buffer.
        if (uvoGetClippedImageView(&clipped, view, &r) == 0) *view = clipped;
    }
    return true;
}

int32_t E3DImageView::DrawViewInto(UvoDrawContext** context, UvoImageBuffer* destination,
                                   const UvoImageBuffer* view, int32_t x, int32_t y,
                                   const float* matrix) {
    if (!destination || !view) return kViewNotReady;
    // The context is created on the first draw and stored through the caller's pointer, so later
    // draws reuse it and the caller has to dispose of it.
    if (!*context && !(*context = uvoCreateDrawContext())) return kViewFailed;
    UvoDrawContext* dc = *context;
    // The destination is set before the image is prepared, and drawing follows only when both
    // steps succeeded.
    if (dc->ops.SetDestination(dc, destination, nullptr, nullptr) != 0) return kViewFailed;
    UvoDrawImageParam block{};
    block.x = x;
    block.y = y;
    block.source = view;
    block.matrix = matrix;
    if (dc->ops.PrepareDrawImage(dc, &block) != 0) return kViewFailed;
    dc->ops.Draw(dc);
    return kViewOk;
}

int32_t E3DImageView::PresenterFullScreen(UvoDrawImage* presenter, uint32_t width,
                                          uint32_t height, uint32_t bitsPerPixel,
                                          uint32_t refreshRate, bool stereo) {
    if (presenter->SetFullScreen(m_window, width, height, bitsPerPixel, refreshRate, stereo) ==
        0) {
        plat::SetCursor(nullptr);
        return 1;
    }
    // Reached when full screen was refused; creates the primary again so that the presenter can go
    // on in the window.
    presenter->CreatePrimary();
    return 0;
}

int32_t E3DImageView::PresenterLeaveFullScreen(UvoDrawImage* presenter) {
    if (!presenter || !presenter->IsFullScreen()) return 0;
    // Ends full-screen mode by initializing the presenter anew; a presenter that is missing or
    // already windowed is left alone and gives 0.
    presenter->Initialize(nullptr);
    return 1;
}

// The result is the bounding box, which can include area that neither rectangle covers: (0,
// 0)-(10, 10) with (20, 5)-(30, 8) gives (0, 0)-(30, 10). Old contents of the rectangle are
// ignored while nothing is pending, so clearing the flag is enough to reset it.
void E3DImageView::MergePending(bool* pending, UvoRect* r, const UvoRect& rect) {
    if (*pending)
        *r = {std::min(r->x0, rect.x0), std::min(r->y0, rect.y0), std::max(r->x1, rect.x1),
              std::max(r->y1, rect.y1)};
    else
        *r = rect;
    *pending = true;
}
