// The quad-buffer view: each eye into its own back buffer of a stereo
// OpenGL context. This system offers no stereo pixel format, so attaching
// fails and the view keeps its eye pictures in memory.
#pragma once

#include "graphics/stereo/E3DImageView.h"
#include "platform/Surface.h"

class EOpenGLQuadBufferView : public E3DImageView {
public:
    EOpenGLQuadBufferView();
    ~EOpenGLQuadBufferView() override;

    uint32_t GetKind() const override { return 0; }
    uint32_t GetBufferFlags() override { return kViewBufferPixels; }
    uint32_t GetViewFlags() override { return 1; }
    int32_t Attach(plat::WindowHandle window) override;
    int32_t Detach() override;
    int32_t SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height, uint32_t) override;
    int32_t DrawBuffer(uint32_t mode, int32_t x, int32_t y, const E3DViewBuffer* const* buffers,
                       uint32_t count) override;
    int32_t ShowView(uint32_t flags) override;

    // Whether the calling thread's current context has stereo buffers: no
    // context exists here.
    static bool IsStereoSupported() { return false; }

    const UvoImageBuffer& GetEyeRecord(int eye) const { return m_eyes[eye]; }

private:
    void FreeEyes();
    bool IsDirect(uint32_t mode, int32_t x, int32_t y, const E3DViewBuffer* const* buffers,
                  uint32_t count) const;

    UvoDrawContext* m_context = nullptr;
    plat::DcHandle m_dc = nullptr;
    void* m_renderingContext = nullptr;  // never made: no stereo pixel format
    UvoImageBuffer m_eyes[2];
    bool m_direct = false;
};
