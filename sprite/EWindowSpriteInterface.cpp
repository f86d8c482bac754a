/*
 * Connects a tree of sprites to a window. WindowProc receives the window's messages, maps mouse
 * points to buffer coordinates, takes m_lock and passes input, timer and paint events to the tree;
 * what isn't answered there goes on through DefaultPath to the default procedure. UpdateRect
 * records changed areas and asks the window for a paint, which renders the buffer and shows it
 * through an image view, a presenter surface, a plain blit or a layered window. Other threads
 * reach the window's thread through m_calls, and commands may be queued in m_commands instead of
 * being delivered at once.
 */
#include "sprite/EWindowSpriteInterface.h"

#include "base/AxoError.h"
#include "base/EWindow.h"
#include "base/input/EInputFilter.h"
#include "platform/Debug.h"
#include "platform/Input.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"
#include "platform/Window.h"

namespace {

// The half is sign-extended, so 0xFFFF reads as -1: with the mouse captured, or on a monitor left
// of the main one, coordinates can be negative.
int32_t LowX(plat::LParam lParam) {
    return static_cast<int16_t>(static_cast<uint32_t>(lParam) & 0xFFFF);
}
int32_t HighY(plat::LParam lParam) {
    return static_cast<int16_t>((static_cast<uint32_t>(lParam) >> 16) & 0xFFFF);
}

// Posted to the window thread for the system capture.
uint32_t TakeSystemCapture(void* window) {
    plat::SetCapture(static_cast<plat::WindowHandle>(window));
    return 0;
}
uint32_t DropSystemCapture(void*) {
    plat::ReleaseCapture();
    return 0;
}

}  // namespace

EWindowSpriteInterface::EWindowSpriteInterface() : m_commands(&m_lock) {
    // Both functions are looked up at run time and may be null, which the code tests before it
    // uses them.
    m_trackMouseEvent = reinterpret_cast<plat::TrackMouseEventFunction>(
        plat::GetProcAddress("user32.dll", "TrackMouseEvent"));
    m_updateLayeredWindow = reinterpret_cast<plat::UpdateLayeredWindowFunction>(
        plat::GetProcAddress("user32.dll", "UpdateLayeredWindow"));
}

EWindowSpriteInterface::~EWindowSpriteInterface() {
    // The queue deletes its commands and the call list drops what never ran;
    // the window goes back to its default handling before the tree goes.
    if (m_window) m_window->SetInterface(nullptr);
    // m_presenterListener is a member, so it has to be taken off the presenter before this object
    // ends.
    SetDrawImage(nullptr);
}

plat::WindowHandle EWindowSpriteInterface::GetHandle() {
    return m_window ? m_window->GetHandle() : nullptr;
}

bool EWindowSpriteInterface::IsLive() {
    plat::WindowHandle h = GetHandle();
    return h && plat::IsWindow(h);
}

int32_t EWindowSpriteInterface::Lock(uint32_t timeoutMs) {
    return m_lock.Lock(timeoutMs);
}
int32_t EWindowSpriteInterface::Unlock() {
    return m_lock.Unlock();
}
void EWindowSpriteInterface::SuspendLock() {
    m_lock.SuspendLock();
}
void EWindowSpriteInterface::ResumeLock() {
    m_lock.ResumeLock();
}

int32_t EWindowSpriteInterface::EnableLayered(bool on) {
    if (!IsLive()) return 1;
    if (on) {
        if (!m_updateLayeredWindow || !record || !uvoGetImageDC(record)) return 1;
        m_blend.op = plat::kAcSrcOver;
        m_blend.flags = 0;
        m_blend.constantAlpha = 0xFF;
        m_blend.alphaFormat = record->format == kAlphaFormat ? plat::kAcSrcAlpha : 0;
        // UpdateLayered returns early unless m_layered is set, and UpdateRect also picks its path
        // by it, so it comes before the first update.
        m_layered = true;
        m_window->SetExStyle(m_window->GetExStyle() | plat::kWsExLayered);
        UpdateLayered();
        return 0;
    }
    m_window->SetExStyle(m_window->GetExStyle() & ~plat::kWsExLayered);
    m_layered = false;
    return 0;
}

int32_t EWindowSpriteInterface::UpdateLayered() {
    if (!IsLive() || !m_layered || !m_updateLayeredWindow || !record) return 1;
    void* dc = uvoGetImageDC(record);
    if (!dc) return 1;
    // The paint case of WindowProc calls this with the lock already held, so m_lock has to allow
    // nested locking by one thread.
    Lock(plat::kInfinite);
    UpdateBuffer();
    plat::Size size{record->width, record->height};
    plat::Point from{0, 0};
    if (!m_updateLayeredWindow(GetHandle(), nullptr, nullptr, &size,
                               static_cast<plat::DcHandle>(dc), &from, 0, &m_blend,
                               plat::kUlwAlpha)) {
        // The frame stays as it was; say so instead of passing over it.
        plat::OutputDebugText("UpdateLayeredWindow failed\n");
    }
    // From here on UpdateRect may post the next paint message.
    m_paintPending = false;
    Unlock();
    return 0;
}

void EWindowSpriteInterface::SetViewRect(const ESpriteViewPoint* position,
                                         const ESpriteViewPoint* size) {
    // Leaving out either pointer clears the view. So a view that is set below means both were
    // given and can be read.
    const bool changed = position && size ? m_view.Set(*position, *size) : m_view.Clear();
    const int32_t bw = record ? record->width : 0, bh = record ? record->height : 0;
    if (m_view.IsSet()) {
        if (m_presenter) FitViewSurface(bw, bh);
        if (m_imageView)
            m_imageView->SetViewRect(m_imageView, position->x, position->y, size->x, size->y);
    } else if (m_imageView) {
        m_imageView->SetViewRect(m_imageView, 0, 0, bw, bh);
    }
    if (changed && IsLive()) plat::InvalidateRect(GetHandle(), nullptr, true);
}

void EWindowSpriteInterface::SetDrawImage(UvoDrawImage* presenter) {
    if (m_presenter) {
        m_presenter->RemoveListener(&m_presenterListener);
        // The surface was made by the old presenter, so it goes before the pointer changes.
        OnReleaseDrawImage(m_presenter);
    }
    m_presenter = presenter;
    if (m_presenter) m_presenter->AddListener(&m_presenterListener);
}

void EWindowSpriteInterface::OnReleaseDrawImage(UvoDrawImage*) {
    if (m_surface) m_surface->Release();
    m_surface = nullptr;
    m_surfaceWidth = m_surfaceHeight = 0;
}

void EWindowSpriteInterface::FitViewSurface(int32_t width, int32_t height) {
    // A surface of the right size is used again. If creating one fails, m_surface stays null and
    // the next call tries again.
    if (m_surface && m_surfaceWidth == width && m_surfaceHeight == height) return;
    OnReleaseDrawImage(m_presenter);
    if (!m_presenter || width < 1 || height < 1) return;
    m_surface = m_presenter->CreateOffscreenSurface(width, height);
    if (m_surface) {
        m_surfaceWidth = width;
        m_surfaceHeight = height;
    }
}

void EWindowSpriteInterface::MakeImageViewBuffer(E3DViewBuffer* out, const UvoImageBuffer* image) {
    *out = E3DViewBuffer{};
    out->flags = kViewBufferPixels | kViewBufferSubRect;
    void* dc = uvoGetImageDC(image);
    if (dc) {
        out->flags |= kViewBufferDC;
        out->deviceContext = dc;
        if (image->bitmap) {
            out->flags |= kViewBufferBitmap;
            out->bitmap = image->bitmap;
        }
    }
    out->width = image->width;
    out->height = image->height;
    out->bitsPerPixel = image->bitsPerPixel;
    out->stride = image->stride;
    out->pixels = image->pixels;
    out->subWidth = image->width;
    out->subHeight = image->height;
}

bool EWindowSpriteInterface::ShowThroughImageView(UvoImage* source) {
    I3DImageView* v = m_imageView;
    E3DViewBuffer buffers[2];
    const E3DViewBuffer* list[2] = {&buffers[0], &buffers[1]};
    MakeImageViewBuffer(&buffers[0], source->record);
    uint32_t count = 1;
    // The second buffer belongs to this object's own picture, so a screen sprite's image goes out
    // alone.
    if (source == this && GetStereoBuffer()->record) {
        MakeImageViewBuffer(&buffers[1], GetStereoBuffer()->record);
        count = 2;
    }
    bool shown = false;
    // EndDraw follows BeginDraw on every path. A false result makes the paint case fall back to
    // BlitBuffer.
    v->BeginDraw(v);
    if (v->DrawBuffer(v, 3, 0, 0, list, count) != 0) {
        AxoTrace("Failed to I3DImageView::DrawBuffer\n");
    } else if (v->PrepareView(v) != 0) {
        AxoTrace("Failed to I3DImageView::PrepareView\n");
    } else {
        shown = v->ShowView(v, 0) == 0;
    }
    v->EndDraw(v);
    if (!shown) AxoTrace("Failed to view stereo image.\n");
    return shown;
}

void EWindowSpriteInterface::ClientToBuffer(ESpriteViewPoint* point) {
    if (record) m_view.ClientToBuffer(point, record->width, record->height);
}
void EWindowSpriteInterface::BufferToClient(ESpriteViewPoint* point) {
    if (record) m_view.BufferToClient(point, record->width, record->height);
}
void EWindowSpriteInterface::ScreenToBuffer(ESpriteViewPoint* point) {
    plat::Point p{point->x, point->y};
    // The screen point first becomes a client point, since the view is given in client
    // coordinates. BufferToScreen takes the same two steps in reverse.
    if (IsLive()) plat::ScreenToClient(GetHandle(), &p);
    point->x = p.x;
    point->y = p.y;
    ClientToBuffer(point);
}
void EWindowSpriteInterface::BufferToScreen(ESpriteViewPoint* point) {
    BufferToClient(point);
    plat::Point p{point->x, point->y};
    if (IsLive()) plat::ClientToScreen(GetHandle(), &p);
    point->x = p.x;
    point->y = p.y;
}

void EWindowSpriteInterface::AttachScreenSprite(EImageSprite* sprite) {
    m_screenSprite = sprite;
    if (!sprite) return;
    AddSprite(0, sprite);
    sprite->SetVisible(true);
    // The qualified name picks the image holder's Attach, not the one that takes a window. From
    // here on record is the sprite's image, and the buffer bounds and point mapping follow it.
    UvoImage::Attach(sprite->record);
}

void EWindowSpriteInterface::DetachScreenSprite(EImageSprite* sprite) {
    if (!sprite || sprite != m_screenSprite) return;
    DetachSprite(sprite);
    UvoImage::Attach(nullptr);
    m_screenSprite = nullptr;
}

void EWindowSpriteInterface::BlitBuffer(plat::WindowHandle window, plat::DcHandle dc,
                                        UvoImage* image) {
    if (!image || !image->record) return;
    const UvoImageBuffer* b = image->record;
    if (m_view.IsSet()) {
        const ESpriteViewPoint at = m_view.GetPosition();
        const ESpriteViewPoint size = m_view.GetSize();
        if (size.x == b->width && size.y == b->height) {
            uvoBlitImageToDC(dc, b, at.x, at.y, nullptr, nullptr);
            return;
        }
        if (m_presenter) FitViewSurface(b->width, b->height);
        // Scaling goes through the presenter when it could make a surface, else through the
        // stretching blit.
        if (m_presenter && m_surface) {
            const UvoPoint stretched{size.x, size.y};
            m_presenter->DrawImageToWindow(window, b, at.x, at.y, &stretched, nullptr, 1,
                                           m_surface);
        } else {
            const UvoPoint stretched{size.x, size.y};
            uvoBlitImageToDC(dc, b, at.x, at.y, &stretched, nullptr);
        }
        return;
    }
    uvoBlitImageToDC(dc, b, 0, 0, nullptr, nullptr);
}

int32_t EWindowSpriteInterface::CallInWindowThread(ESpriteWindowFunction function,
                                                   void* parameter, uint32_t* result, bool post) {
    return m_calls.CallInWindowThread(GetHandle(), function, parameter, result, post);
}

void EWindowSpriteInterface::WaitWindowThread(int32_t count, uint32_t timeoutMs) {
    m_calls.WaitWindowThread(GetHandle(), count, timeoutMs);
}

void EWindowSpriteInterface::SetInputFilter(EInputFilter* filter) {
    Lock(plat::kInfinite);
    m_filter = filter;
    Unlock();
}

void EWindowSpriteInterface::QueueCommand(const WChar* fullId, uint32_t notification,
                                          uint32_t parameter) {
    m_commands.QueueCommand(fullId, notification, parameter);
}

void EWindowSpriteInterface::Attach(EWindow* window) {
    EWindowInterface::Attach(window);
    m_clock.Reset(plat::TickCount());
}

bool EWindowSpriteInterface::PreFilterMessage(const plat::Msg*) {
    // The window wrapper hands WindowProc its own unchanged values, so the
    // view mapping of mouse points is done where WindowProc starts.
    return false;
}

int32_t EWindowSpriteInterface::UpdateRect(ESpriteRect* rect) {
    // The lock taken here covers just the recording; the window calls below come after its
    // release.
    Lock(plat::kInfinite);
    const int32_t recorded = ESpriteServer::UpdateRect(rect);
    Unlock();
    if (!recorded) return 0;
    if (!IsLive()) return 1;
    plat::WindowHandle h = GetHandle();
    if (m_layered) {
        // Many changes share one posted paint message until UpdateLayered clears the flag.
        if (!m_paintPending) {
            m_paintPending = true;
            plat::PostMessage(h, plat::kWmPaint, 0, 0);
        }
        return 1;
    }
    if (!rect) {
        plat::InvalidateRect(h, nullptr, false);
        return 1;
    }
    plat::Rect r;
    if (m_view.IsSet()) {
        ESpriteViewPoint a{rect->x0, rect->y0};
        ESpriteViewPoint b{rect->x1, rect->y1};
        BufferToClient(&a);
        BufferToClient(&b);
        // Mapping truncates, so the rectangle gets a margin. Buffer 200 shown 300 wide at 0:
        // columns 11 to 20 map to 16 and 30, and the area becomes 15 to 33, whose right edge the
        // system leaves out.
        r = plat::Rect{a.x - 1, a.y - 1, b.x + 3, b.y + 3};
    } else {
        // The corners are inclusive but the system's right and bottom edges are not: x1 + 1 would
        // cover the last column, and one more is added as a margin.
        r = plat::Rect{rect->x0, rect->y0, rect->x1 + 2, rect->y1 + 2};
    }
    plat::InvalidateRect(h, &r, false);
    return 1;
}

void EWindowSpriteInterface::Enable(bool on) {
    if (IsLive()) plat::EnableWindow(GetHandle(), on);
    ESpriteInterface::Enable(on);
    if (!IsEnabled() && m_hover) {
        plat::Point p{0, 0};
        if (IsLive()) {
            plat::GetCursorPos(&p);
            plat::ScreenToClient(GetHandle(), &p);
        }
        ESpriteInterface* h = m_hover;
        // m_hover is cleared before the callback, so code reached from OnMouseLeave no longer
        // finds the old sprite there.
        m_hover = nullptr;
        h->OnMouseLeave(0, p.x, p.y);
    }
}

bool EWindowSpriteInterface::OnWindowMessage(plat::WindowHandle window, uint32_t message,
                                             plat::WParam wParam, plat::LParam lParam) {
    // The tree sees the key first, so a sprite that handles Tab itself keeps it.
    if (ESpriteInterface::OnWindowMessage(window, message, wParam, lParam)) return true;
    if (message == plat::kWmKeyDown && wParam == plat::kVkTab) {
        // A non-negative key state means Shift is up, and MoveFocus then gets true.
        MoveFocus(plat::GetKeyState(plat::kVkShift) >= 0);
        return true;
    }
    return false;
}

void EWindowSpriteInterface::SetCapture(ESpriteInterface* sprite) {
    // The system capture belongs to a thread, so it has to be set on the window's own. Posting
    // avoids a wait: WindowProc takes the lock on arrival, and a caller holding it would block a
    // sent message.
    if (IsLive()) CallInWindowThread(&TakeSystemCapture, GetHandle(), nullptr, true);
    ESpriteInterface::SetCapture(sprite);
}

void EWindowSpriteInterface::ReleaseCapture(ESpriteInterface* sprite) {
    if (IsLive()) CallInWindowThread(&DropSystemCapture, nullptr, nullptr, true);
    ESpriteInterface::ReleaseCapture(sprite);
}

void EWindowSpriteInterface::OnCommand(ESpriteInterface* sender, uint32_t notification,
                                       uint32_t parameter) {
    if (!m_commands.IsEnabled()) {
        ESpriteInterface::OnCommand(sender, notification, parameter);
        return;
    }
    if (!sender) return;
    std::u16string path = sender->GetName();
    // Names are put in front from the sender upwards: button "ok" in "panel" gives panel\ok.
    // Unnamed ancestors are skipped, and this object isn't part of the path.
    for (ESprite* a = sender->GetParent(); a && a != static_cast<ESprite*>(this); a = a->GetParent()) {
        auto* i = CheckedCast<ESpriteInterface>(a);
        if (i && !i->GetName().empty()) path = i->GetName() + u"\\" + path;
    }
    m_commands.QueueCommand(path.c_str(), notification, parameter);
}

// Rebuilds a mouse move or leave from the present cursor position, for when no mouse message
// carries it.
void EWindowSpriteInterface::CallMouseMove() {
    plat::Point screen{0, 0};
    plat::GetCursorPos(&screen);
    plat::WindowHandle under = plat::WindowFromPoint(screen);
    ESpriteViewPoint p{screen.x, screen.y};
    ScreenToBuffer(&p);
    Lock(plat::kInfinite);
    const bool inside =
        record && p.x >= 0 && p.y >= 0 && p.x < record->width && p.y < record->height;
    // Another window under the cursor means leave, unless a sprite holds the capture, which keeps
    // getting moves even outside the buffer.
    if (under != GetHandle() && !m_capture) {
        OnMouseLeave(0, p.x, p.y);
    } else if (inside || m_capture) {
        OnMouseMove(0, p.x, p.y);
        // The cursor is set on the window's thread; another thread posts a message that leads
        // WindowProc to the same OnSetCursor.
        if (m_lock.IsWindowThread()) {
            OnSetCursor(p.x, p.y);
        } else if (IsLive()) {
            plat::PostMessage(GetHandle(), plat::kWmSetCursor,
                              reinterpret_cast<plat::WParam>(GetHandle()), plat::kHtClient);
        }
    } else {
        OnMouseLeave(0, p.x, p.y);
    }
    Unlock();
}

void EWindowSpriteInterface::OfferToFilter(const plat::Msg& record) {
    if (m_filter) static_cast<EInputFilterHook*>(m_filter)->FilterMessage(&record);
}

// Expects the lock held by WindowProc and releases it on both ways out. The default procedure runs
// after that, so other threads can use the tree meanwhile. A handled key release is still offered
// to the filter.
plat::LResult EWindowSpriteInterface::DefaultPath(EWindow* window, const plat::Msg& record) {
    if (OnWindowMessage(record.window, record.message, record.wParam, record.lParam)) {
        if (record.message == plat::kWmKeyUp) OfferToFilter(record);
        Unlock();
        return 0;
    }
    OfferToFilter(record);
    Unlock();
    return EWindowInterface::WindowProc(window, record.message, record.wParam, record.lParam);
}

void EWindowSpriteInterface::Pump(int32_t count) {
    // A dispatched message may ask for another pump; the flag turns that into a no-op instead of
    // nesting.
    if (m_pumping) return;
    m_pumping = true;
    plat::Msg m;
    for (int32_t i = 0; i < count && plat::PeekMessage(&m, nullptr, 0, 0, plat::kPmRemove); ++i) {
        plat::TranslateMessage(&m);
        plat::DispatchMessage(&m);
    }
    m_pumping = false;
}

// Each case either unlocks and returns, or breaks and leaves the unlocking to DefaultPath; a new
// case must do one of these, once, or the lock stays held.
plat::LResult EWindowSpriteInterface::WindowProc(EWindow* window, uint32_t message,
                                                 plat::WParam wParam, plat::LParam lParam) {
    // The lock learns which thread is the window's; CallMouseMove later asks it.
    m_lock.SetOwnerThread(plat::GetCurrentThreadId());
    if (message == plat::kWmPaint || message == plat::kWmTimer) m_lock.MeetFrame();
    // Mouse points (not the wheel's, which are on the screen) go from the
    // client area to the buffer when a view is set.
    if (record) m_view.MapMouseMessage(message, &lParam, record->width, record->height);
    // rec is built after the mapping, so sprites, filter and default procedure get the same mapped
    // point.
    const plat::Msg rec{window ? window->GetHandle() : nullptr, message, wParam, lParam, 0, {0, 0}};
    Lock(plat::kInfinite);
    const int32_t x = LowX(lParam);
    const int32_t y = HighY(lParam);
    const uint32_t keys = static_cast<uint32_t>(wParam);
    switch (message) {
    case plat::kWmCreate:
        plat::SetTimer(rec.window, ESpriteFrameClock::kTimerId, ESpriteFrameClock::kTimerPeriodMs,
                       nullptr);
        break;
    case plat::kWmPaint: {
        plat::PaintStruct ps{};
        // BeginPaint also marks the window as painted; without it the system would keep sending
        // paint messages, so it's called for layered windows too.
        plat::DcHandle dc = plat::BeginPaint(rec.window, &ps);
        if (m_layered) {
            UpdateLayered();
        } else {
            UvoImage* source = m_screenSprite ? static_cast<UvoImage*>(m_screenSprite)
                                              : static_cast<UvoImage*>(this);
            if (source->record) {
                UpdateBuffer();
                if (!m_imageView || !ShowThroughImageView(source))
                    BlitBuffer(rec.window, dc, source);
            }
        }
        plat::EndPaint(rec.window, &ps);
        Unlock();
        return 0;
    }
    case plat::kWmTimer: {
        const uint32_t step = m_clock.Step(plat::TickCount());
        if (step) ProcessTime(step);
        if (OnTimer(static_cast<uint32_t>(wParam))) {
            Unlock();
            return 0;
        }
        break;
    }
    case plat::kWmMouseMove:
        // Leave tracking ends when the leave message arrives. That case sets m_trackLeave, and the
        // next move asks for it again.
        if (m_trackLeave) {
            if (m_trackMouseEvent) {
                plat::TrackMouseEventRecord t{sizeof(plat::TrackMouseEventRecord),
                                              plat::kTmeLeave, rec.window, 0};
                m_trackMouseEvent(&t);
            }
            m_trackLeave = false;
        }
        OnMouseMove(keys, x, y);
        break;
    case plat::kWmLButtonDown:
    case plat::kWmLButtonDblClk:
    case plat::kWmRButtonDown:
    case plat::kWmRButtonDblClk: {
        bool handled = false;
        if (message == plat::kWmLButtonDown) handled = OnLButtonDown(keys, x, y);
        if (message == plat::kWmLButtonDblClk) handled = OnLButtonDblClk(keys, x, y);
        if (message == plat::kWmRButtonDown) handled = OnRButtonDown(keys, x, y);
        if (message == plat::kWmRButtonDblClk) handled = OnRButtonDblClk(keys, x, y);
        if (handled) {
            Unlock();
            return 0;
        }
        break;
    }
    case plat::kWmLButtonUp:
    case plat::kWmRButtonUp: {
        const bool handled = message == plat::kWmLButtonUp ? OnLButtonUp(keys, x, y)
                                                           : OnRButtonUp(keys, x, y);
        if (handled) {
            // A handled release is offered to the filter here, while a handled press isn't;
            // unhandled ones reach it in DefaultPath.
            OfferToFilter(rec);
            Unlock();
            return 0;
        }
        break;
    }
    case plat::kWmMouseWheel: {
        // A wheel point is on the screen and was left unmapped above. The high word is a signed
        // distance: 0xFF88 reads as -120, one notch back.
        ESpriteViewPoint p{x, y};
        ScreenToBuffer(&p);
        OnMouseWheel(keys & 0xFFFF, static_cast<int16_t>((keys >> 16) & 0xFFFF), p.x, p.y);
        break;
    }
    case plat::kWmSetCursor:
        if ((static_cast<uint32_t>(lParam) & 0xFFFF) == plat::kHtClient) {
            // This message carries no point, so the cursor position comes from the message queue.
            const uint32_t pos = plat::GetMessagePos();
            ESpriteViewPoint p{LowX(pos), HighY(pos)};
            ScreenToBuffer(&p);
            if (OnSetCursor(p.x, p.y)) {
                Unlock();
                return 0;
            }
        }
        break;
    case plat::kWmMouseLeave:
        m_trackLeave = true;
        // The cursor may have left while a sprite holds the capture, so CallMouseMove decides
        // between a move and a leave.
        CallMouseMove();
        OfferToFilter(rec);
        Unlock();
        return 0;
    case plat::kWmKillFocus:
        OnKillFocus();
        break;
    case plat::kWmSetFocus:
        OnSetFocus();
        break;
    case plat::kWmActivate:
        if ((keys & 0xFFFF) == plat::kWaInactive) ReleaseCapture(nullptr);
        break;
    case plat::kWmUser:
        // Dispatched messages come back into WindowProc, and other threads may need the tree
        // meanwhile, so the lock goes first.
        Unlock();
        Pump(static_cast<int32_t>(wParam));
        return 0;
    case ESpriteWindowCalls::kCallMessage:
        // Only call records this interface registered run; any other
        // WM_USER+1 is answered with 0.
        Unlock();
        // The called function runs without the lock taken above and has to take it itself if it
        // touches the tree.
        return m_calls.RunCall(wParam, lParam);
    default:
        break;
    }
    return DefaultPath(window, rec);
}
