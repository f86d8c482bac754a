// The root of a sprite tree bound to a window.
//
// It is the sprite server whose back buffer is the window's picture and, at
// the same time, the window's listener. A 16 ms window timer advances the
// tree; dirty reports invalidate the window (or, layered, post one paint);
// paints recompose the dirty areas and show the buffer; mouse, key and focus
// messages go into the tree. Every message is handled under the tree lock,
// which other threads take before they touch the tree.
#pragma once

#include <cstdint>

#include "base/EWindowSpriteHook.h"
#include "platform/FunctionTable.h"
#include "sprite/ESpriteCommandQueue.h"
#include "sprite/ESpriteFrameClock.h"
#include "sprite/ESpriteServer.h"
#include "sprite/ESpriteTreeLock.h"
#include "sprite/ESpriteView.h"
#include "sprite/ESpriteWindowCalls.h"

class EInputFilter;

class EWindowSpriteInterface : public ESpriteServer, public EWindowSpriteHook {
    AXO_DECLARE_CLASS2(EWindowSpriteInterface, ESpriteServer, EWindowSpriteHook)

public:
    using ESpriteServer::operator new;
    using ESpriteServer::operator delete;

    static constexpr uint32_t kAlphaFormat = 0x4000001;

    EWindowSpriteInterface();
    ~EWindowSpriteInterface() override;

    // The tree lock (see ESpriteTreeLock).
    virtual int32_t Lock(uint32_t timeoutMs);
    virtual int32_t Unlock();
    virtual void SuspendLock();
    virtual void ResumeLock();
    int32_t SyncTimePaint(uint32_t timeoutMs) { return m_lock.SyncTimePaint(timeoutMs); }
    void AsyncTimePaint() { m_lock.AsyncTimePaint(); }
    ESpriteTreeLock* GetTreeLock() { return &m_lock; }

    // Layered output: 0, or 1 when it cannot be switched on.
    int32_t EnableLayered(bool on);
    int32_t UpdateLayered();
    bool IsLayered() const { return m_layered; }
    bool IsPaintPending() const { return m_paintPending; }

    // Presentation and view mapping.
    void SetViewRect(const ESpriteViewPoint* position, const ESpriteViewPoint* size);
    const ESpriteView& GetView() const { return m_view; }
    void ClientToBuffer(ESpriteViewPoint* point);
    void BufferToClient(ESpriteViewPoint* point);
    void ScreenToBuffer(ESpriteViewPoint* point);
    void BufferToScreen(ESpriteViewPoint* point);
    void AttachScreenSprite(EImageSprite* sprite);
    void DetachScreenSprite(EImageSprite* sprite);
    EImageSprite* GetScreenSprite() const { return m_screenSprite; }
    // Shows the image in the window's context: at the view or at (0, 0).
    virtual void BlitBuffer(plat::WindowHandle window, plat::DcHandle dc, UvoImage* image);

    // Calls into the window's thread and the command queue.
    int32_t CallInWindowThread(ESpriteWindowFunction function, void* parameter, uint32_t* result,
                               bool post);
    void WaitWindowThread(int32_t count, uint32_t timeoutMs);
    ESpriteCommandQueue* GetCommandQueue() { return &m_commands; }
    ESpriteWindowCalls* GetWindowCalls() { return &m_calls; }

    // The hook the input filter uses.
    void SetInputFilter(EInputFilter* filter) override;
    void QueueCommand(const WChar* fullId, uint32_t notification, uint32_t parameter) override;

    // The window part.
    void Attach(EWindow* window) override;
    plat::LResult WindowProc(EWindow* window, uint32_t message, plat::WParam wParam,
                             plat::LParam lParam) override;
    bool PreFilterMessage(const plat::Msg* message) override;

    // The tree part.
    int32_t UpdateRect(ESpriteRect* rect) override;

    // The routing of messages into the tree. The root handles nothing by
    // itself: true means a widget took the message.
    virtual bool OnMouseMove(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnMouseLeave(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnMouseWheel(uint32_t keys, int32_t delta, int32_t x, int32_t y);
    virtual bool OnLButtonDown(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnLButtonUp(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnLButtonDblClk(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnRButtonDown(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnRButtonUp(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnRButtonDblClk(uint32_t keys, int32_t x, int32_t y);
    virtual bool OnSetCursor(int32_t x, int32_t y);
    virtual bool OnTimer(uint32_t id);
    virtual void OnSetFocus();
    virtual void OnKillFocus();
    // The base answers false; the root then moves the focus on Tab.
    virtual bool OnWindowMessage(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                                 plat::LParam lParam);
    // Moves the keyboard focus among the widgets; the root has none.
    virtual bool MoveFocus(bool forward);
    // Mouse capture: the system capture follows on the window thread.
    virtual void SetCapture(ESprite* sprite);
    virtual void ReleaseCapture(ESprite* sprite);
    ESprite* GetCapture() const { return m_capture; }
    // Re-evaluates the mouse without a mouse message.
    void CallMouseMove();

    // For tests.
    const ESpriteFrameClock& GetFrameClock() const { return m_clock; }
    bool IsLeaveTrackingNeeded() const { return m_trackLeave; }
    const plat::BlendFunction& GetBlendFunction() const { return m_blend; }

protected:
    plat::WindowHandle GetHandle();
    bool IsLive();
    // The window's default handling, after the tree and the input filter.
    plat::LResult DefaultPath(EWindow* window, const plat::Msg& record);
    void OfferToFilter(const plat::Msg& record);
    void Pump(int32_t count);

    ESpriteTreeLock m_lock;
    ESpriteCommandQueue m_commands;
    ESpriteWindowCalls m_calls;
    ESpriteView m_view;
    ESpriteFrameClock m_clock;
    plat::TrackMouseEventFunction m_trackMouseEvent = nullptr;
    plat::UpdateLayeredWindowFunction m_updateLayeredWindow = nullptr;
    plat::BlendFunction m_blend{0, 0, 0xFF, 0};
    EInputFilter* m_filter = nullptr;
    EImageSprite* m_screenSprite = nullptr;
    ESprite* m_capture = nullptr;
    bool m_trackLeave = true;
    bool m_layered = false;
    bool m_paintPending = false;
    bool m_pumping = false;
};
