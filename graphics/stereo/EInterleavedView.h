// The interleaved view: alternate screen columns (or rows) from alternate
// eyes, in one picture shown in the window. The parity follows the
// picture's position on the screen.
#pragma once

#include "graphics/UvoDrawImage.h"
#include "graphics/image/UvoImage.h"
#include "graphics/stereo/E3DImageView.h"

class EInterleavedView : public E3DImageView {
public:
    EInterleavedView(UvoDrawImage* presenter, bool rows, bool swap);
    ~EInterleavedView() override;

    uint32_t GetKind() const override { return 0; }
    uint32_t GetBufferFlags() override { return kViewBufferPixels; }
    uint32_t GetViewFlags() override { return 1; }
    int32_t OnWindowMessage(plat::WindowHandle window, uint32_t message, plat::WParam wParam,
                            plat::LParam lParam, plat::LResult* result) override;
    int32_t SetBufferSize(uint32_t, uint32_t, int32_t width, int32_t height, uint32_t) override;
    int32_t SetViewRect(int32_t x, int32_t y, int32_t width, int32_t height) override;
    int32_t DrawBuffer(uint32_t mode, int32_t x, int32_t y, const E3DViewBuffer* const* buffers,
                       uint32_t count) override;
    int32_t PrepareView() override;
    int32_t ShowView(uint32_t flags) override;

    void UpdateScaleAndParity();
    // From eye coordinates to the composed picture's.
    void MapRectToView(UvoRect* rect) const;
    void Interleave(const UvoRect& first, const UvoRect& second, const UvoImageBuffer* firstSource,
                    const UvoImageBuffer* secondSource, const UvoPoint* origin);
    void InterleaveEye(UvoRect rect, const UvoImageBuffer* source, uint64_t u, uint64_t v,
                       int32_t eye);

    UvoImageBuffer* GetComposedImage() const { return m_composed.record; }
    bool GetParity() const { return m_parity; }

private:
    // `count` samples of the source row at v, from u by `step`, into
    // pixels `pitch` bytes apart.
    void CopySampledPixels(uint8_t* destination, int32_t pitch, const UvoImageBuffer* source,
                           uint64_t u, uint64_t step, uint64_t v, int32_t count) const;

    // Kept for the script layer; this view draws through the window's
    // context only.
    [[maybe_unused]] UvoDrawImage* m_presenter;
    UvoDrawContext* m_context = nullptr;
    UvoImage m_composed;
    UvoImage m_eyes[2];
    bool m_pending = false;
    UvoRect m_pendingRect{0, 0, -1, -1};
    uint32_t m_xScale = 0x10000, m_xStep = 0x10000, m_yScale = 0x10000, m_yStep = 0x10000;
    bool m_parity = true;
    bool m_rows;
    bool m_swap;
};
