// The stereo-blit view: both eyes side by side in one surface whose last
// row carries the stereo image header, stretched to the screen. The 3D
// device does not exist on this system, so only the display-surface path
// is built.
#pragma once

#include "base/EDisplayMode.h"
#include "graphics/UvoDrawImage.h"
#include "graphics/stereo/E3DImageView.h"
#include "graphics/stereo/EPresenterListener.h"

class ENVStereoBLTView : public E3DImageView {
public:
    // The header's signature, the bytes "NV3D", and its swap-eyes flag.
    static constexpr uint32_t kHeaderSignature = 0x4433564E;
    static constexpr uint32_t kHeaderSwapEyes = 1;
    static constexpr int32_t kHeaderBytes = 20;

    explicit ENVStereoBLTView(UvoDrawImage* presenter);
    ~ENVStereoBLTView() override;

    uint32_t GetKind() const override { return 1; }
    uint32_t GetBufferFlags() override { return kViewBufferPixels; }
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
    plat::DdSurface* GetSurface() const { return m_surface; }

    // The presenter's notices.
    void OnReleaseSurfaces() { ReleaseSurfaces(); }
    void OnCreateSurfaces() {
        if (m_sizeKnown) CreateSurfaces(m_width, m_height);
    }

private:
    EPresenterListener<ENVStereoBLTView> m_listener;
    EDisplayMode m_modes;
    UvoDrawImage* m_presenter;
    plat::DdSurface* m_surface = nullptr;
    UvoDrawContext* m_context = nullptr;
    bool m_sizeKnown = false;
    int32_t m_width = 0;
    int32_t m_height = 0;
};
