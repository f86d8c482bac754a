// Plays an OZA animation in real time: draws its frames when they are due,
// passes over frames when it falls behind, and plays the sound through an
// output device, whose playing position is then the clock.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "graphics/UvoDrawImage.h"
#include "media/image/OZAAnimation.h"
#include "media/sound/EWaveStreamBuffer.h"
#include "platform/WindowTypes.h"

class EWaveOutDevice;

// Presents an image in a window at (x, y), stretched to `size` when given.
// By default a blit into the window's drawing context; while it is empty
// frames are not drawn but the timing is kept.
using OZAPresentImageHook = void (*)(plat::WindowHandle window, const UvoImageBuffer* image,
                                     int32_t x, int32_t y, const UvoPoint* size);
extern OZAPresentImageHook g_ozaPresentImage;

class OZAAnimationPlayer : public OZAAnimation, public EWaveStreamBuffer {
    AXO_DECLARE_CLASS2(OZAAnimationPlayer, OZAAnimation, EWaveStreamBuffer)

public:
    // PlayLoop results besides 0, 1 and those of PumpMessages.
    static constexpr AxoError kStopped = 4;

    OZAAnimationPlayer() = default;
    ~OZAAnimationPlayer() override;

    // Frame buffers as the display takes them: rows bottom-up.
    UvoImageBuffer* CreateImageBuffer(uint32_t format, int32_t width, int32_t height,
                                      uint32_t bitsPerPixel) override;
    bool OpenSoundOutput(uint32_t channels, uint32_t samplesPerSecond,
                         uint32_t bitsPerSample) override;
    void CloseSoundOutput() override;
    void OutputSoundBuffer(void* buffer, uint32_t bytes) override;
    void Play() override;
    void Stop() override;

    // Keeps the device (null: silent) and opens with the frames turned over.
    virtual AxoError Open(AxoFileObject* file, EWaveOutDevice* device, int32_t prefetch,
                          uint32_t flags);
    // Plays from the current frame to the last or to a stop. Bit 0 of
    // `flags`: PumpMessages after every frame. Frames are shown through the
    // presenter when one is given, else through the presentation hook. 0, 1
    // without a current image, 4 when stopped, or a nonzero result of
    // PumpMessages.
    virtual AxoError PlayLoop(plat::WindowHandle window, int32_t x, int32_t y,
                              const UvoPoint* size, uint32_t flags, UvoDrawImage* drawObject);
    // Any thread: the loop ends after its current frame.
    virtual void RequestStop() { stopRequested_ = true; }
    virtual AxoError DrawFrame(plat::WindowHandle window, int32_t x, int32_t y,
                               const UvoPoint* size, UvoDrawImage* drawObject,
                               const UvoImageBuffer* image, uint32_t waitMs);
    virtual AxoError PumpMessages();
    virtual AxoError Wait(uint32_t ms);

    // The sound source's part.
    void NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes) override;
    WaveHeader* GetNextBlock(EWaveOutDevice* device) override;

    // Milliseconds of playback: the device's position when it reports one,
    // else the tick count since the start.
    uint32_t ElapsedTime();

    // The presenter's off-screen surface frames go through while playing.
    plat::DdSurface* GetSurface() const { return surface_; }

private:
    void ReleaseSurface();
    using OZAAnimation::Open;
    void ClearSoundQueue();
    uint32_t BlockSamples(const WaveHeader* block) const {
        return BytesToSamples(block->bufferLength);
    }

    EWaveOutDevice* device_ = nullptr;
    std::vector<WaveHeader*> soundQueue_;
    uint32_t startTime_ = 0;
    uint32_t sampleBase_ = 0;
    uint32_t samplesSubmitted_ = 0;
    bool deviceStarted_ = false;
    std::atomic<bool> stopRequested_{false};
    plat::DdSurface* surface_ = nullptr;
};
