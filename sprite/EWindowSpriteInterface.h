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
#include "graphics/UvoDrawImage.h"
#include "graphics/stereo/E3DImageView.h"
#include "platform/FunctionTable.h"
#include "sprite/ESpriteCommandQueue.h"
#include "sprite/ESpriteFrameClock.h"
#include "sprite/ESpriteInterface.h"
#include "sprite/ESpriteTreeLock.h"
#include "sprite/ESpriteView.h"
#include "sprite/ESpriteWindowCalls.h"

class EInputFilter;

class EWindowSpriteInterface : public ESpriteInterface, public EWindowSpriteHook {
    AXO_DECLARE_CLASS2(EWindowSpriteInterface, ESpriteInterface, EWindowSpriteHook)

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
    // Shows the image in the window's context: at the view or at (0, 0); a
    // view of another size goes through the presenter when there is one.
    virtual void BlitBuffer(plat::WindowHandle window, plat::DcHandle dc, UvoImage* image);

    // The presenter (not owned; its listener part is registered with it).
    void SetDrawImage(UvoDrawImage* presenter);
    UvoDrawImage* GetDrawImage() const { return m_presenter; }
    // Before the presenter releases its objects: the surface goes.
    void OnReleaseDrawImage(UvoDrawImage* presenter);
    plat::DdSurface* GetViewSurface() const { return m_surface; }
    // The stereoscopic view the paint hands the buffers to (not owned).
    void SetImageView(I3DImageView* view) { m_imageView = view; }
    I3DImageView* GetImageView() const { return m_imageView; }
    // The descriptor of an image's buffer for the image view.
    static void MakeImageViewBuffer(E3DViewBuffer* out, const UvoImageBuffer* image);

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

    // The widget part: the window follows enabling, Tab moves the focus when
    // no widget took the key, the system capture follows the tree's, and
    // notifications reaching the root are queued when the queue is on.
    void Enable(bool on) override;
    bool OnWindowMessage(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                         plat::LParam lParam) override;
    void SetCapture(ESpriteInterface* sprite) override;
    void ReleaseCapture(ESpriteInterface* sprite) override;
    void OnCommand(ESpriteInterface* sender, uint32_t notification, uint32_t parameter) override;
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
    // Makes the presenter's surface again when its size is not w x h.
    void FitViewSurface(int32_t width, int32_t height);
    // The paint through the image view; false when it did not show.
    bool ShowThroughImageView(UvoImage* source);

    class PresenterListener : public UvoDrawImage::EListener {
    public:
        explicit PresenterListener(EWindowSpriteInterface* owner) : m_owner(owner) {}
        void OnReleaseDrawImage(UvoDrawImage* p) override { m_owner->OnReleaseDrawImage(p); }
        void OnCreateDrawImage(UvoDrawImage*) override {}

    private:
        EWindowSpriteInterface* m_owner;
    };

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
    PresenterListener m_presenterListener{this};
    UvoDrawImage* m_presenter = nullptr;
    plat::DdSurface* m_surface = nullptr;
    int32_t m_surfaceWidth = 0;
    int32_t m_surfaceHeight = 0;
    I3DImageView* m_imageView = nullptr;
    bool m_trackLeave = true;
    bool m_layered = false;
    bool m_paintPending = false;
    bool m_pumping = false;
};
