// The anaglyph view: both eyes in one colour picture, the eyes in different
// colour channels, shown in the window.
#pragma once

#include "graphics/UvoDrawImage.h"
#include "graphics/image/UvoImage.h"
#include "graphics/stereo/E3DImageView.h"
#include "graphics/stereo/EPresenterListener.h"

class EAnaglyphView : public E3DImageView {
public:
    EAnaglyphView(UvoDrawImage* presenter, int32_t mode);
    ~EAnaglyphView() override;

    uint32_t GetKind() const override { return 0; }
    uint32_t GetBufferFlags() override { return kViewBufferPixels; }
    uint32_t GetViewFlags() override { return 1; }
    int32_t SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height, uint32_t) override;
    int32_t DrawBuffer(uint32_t mode, int32_t x, int32_t y, const E3DViewBuffer* const* buffers,
                       uint32_t count) override;
    int32_t PrepareView() override;
    int32_t ShowView(uint32_t flags) override;

    // Combines the eyes into the destination, row by row by the mode's kernel.
    int32_t Compose(UvoImageBuffer* destination, const UvoImageBuffer* first,
                    const UvoImageBuffer* second);

    UvoImageBuffer* GetComposedImage() const { return m_composed.record; }
    plat::DdSurface* GetSurface() const { return m_surface; }

    // The presenter's notices: the surface goes before the presenter's
    // objects and comes back at the next SetBufferSize.
    void OnReleaseSurfaces();
    void OnCreateSurfaces() {}
    bool IsPending() const { return m_pending; }
    const UvoRect& GetPendingRect() const { return m_pendingRect; }

private:
    EPresenterListener<EAnaglyphView> m_listener;
    UvoDrawImage* m_presenter;
    plat::DdSurface* m_surface = nullptr;
    UvoDrawContext* m_context = nullptr;
    UvoImage m_composed;
    UvoImage m_eyes[2];
    bool m_pending = false;
    UvoRect m_pendingRect{0, 0, -1, -1};
    int32_t m_mode;
};
