// The stereoscopic view over display surfaces: the eyes are drawn into two
// off-screen surfaces (or, in full-screen mode, straight into the stereo
// back buffers) and shown by the presenter's stereo flip.
#pragma once

#include "base/EDisplayMode.h"
#include "graphics/UvoDrawImage.h"
#include "graphics/stereo/E3DImageView.h"
#include "graphics/stereo/EPresenterListener.h"

// Owns the two eye surfaces but not the presenter, which it never releases. The surfaces can
// vanish and return with the presenter's notices, so their pixels have to be drawn again
// afterwards.
class EDDStereoscopicView : public E3DImageView {
public:
    explicit EDDStereoscopicView(UvoDrawImage* presenter);
    ~EDDStereoscopicView() override;

    uint32_t GetKind() const override { return 1; }
    uint32_t GetBufferFlags() override {
        return kViewBufferPixels | kViewBufferDC | kViewBufferSurface;
    }
    uint32_t GetViewFlags() override { return 0x20; }
    int32_t SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height, uint32_t) override;
    int32_t EnterFullScreen(void* monitor, uint32_t width, uint32_t height, uint32_t bitsPerPixel,
                            uint32_t refreshRate) override;
    int32_t LeaveFullScreen() override;
    int32_t DrawBuffer(uint32_t mode, int32_t x, int32_t y, const E3DViewBuffer* const* buffers,
                       uint32_t count) override;
    int32_t ShowView(uint32_t flags) override;

    int32_t CreateSurfaces(int32_t width, int32_t height);
    void ReleaseSurfaces();
    // The index must be 0 or 1 and is not checked. The pointer stays the view's own and is stale
    // after ReleaseSurfaces or a new SetBufferSize.
    plat::DdSurface* GetEyeSurface(int eye) const { return m_eyes[eye]; }
    bool IsFlipPending() const { return m_flipPending; }

    // The presenter's notices.
    void OnReleaseSurfaces() { ReleaseSurfaces(); }
    // Does nothing until a SetBufferSize has succeeded; releasing leaves the flag set, so the
    // surfaces come back at the last good size.
    void OnCreateSurfaces() {
        if (m_surfacesWanted) CreateSurfaces(m_width, m_height);
    }

private:
    EPresenterListener<EDDStereoscopicView> m_listener;
    EDisplayMode m_modes;
    UvoDrawImage* m_presenter;
    plat::DdSurface* m_eyes[2] = {nullptr, nullptr};
    // Set by DrawBuffer when it draws to the back buffers, and cleared by the next ShowView.
    bool m_flipPending = false;
    bool m_surfacesWanted = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
};
