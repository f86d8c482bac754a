/*
 * Shows decoded frames against a clock and feeds decoded sound to a wave output device. PlayLoop
 * draws the current frame, asks the base reader how many frames the elapsed time has overrun, and
 * moves on. Sound enters soundQueue_ through OutputSoundBuffer and leaves through GetNextBlock
 * when the device wants more. Both sides share the queue, deviceStarted_ and the sample counters,
 * which is why the device's lock is held around their use there. ElapsedTime ties the halves
 * together, since it prefers the device's position to the tick count.
 */
#include "media/image/OZAAnimationPlayer.h"

#include <algorithm>

#include "media/sound/EWaveOutDevice.h"
#include "platform/Message.h"
#include "platform/Surface.h"
#include "platform/Time.h"

namespace {
// The plain presentation: the image blitted into the window's context.
void BlitToWindow(plat::WindowHandle window, const UvoImageBuffer* image, int32_t x, int32_t y,
                  const UvoPoint* size) {
    if (!window) return;
    plat::DcHandle dc = plat::GetDC(window);
    if (!dc) return;
    uvoBlitImageToDC(dc, image, x, y, size, nullptr);
    plat::ReleaseDC(window, dc);
}
}  // namespace

OZAPresentImageHook g_ozaPresentImage = &BlitToWindow;

OZAAnimationPlayer::~OZAAnimationPlayer() {
    // The queue goes first, while device_ can still take its blocks back. Close is called here
    // because virtual calls made from the base destructor would no longer reach this class's
    // overrides.
    ClearSoundQueue();
    ReleaseSurface();
    Close();
}

UvoImageBuffer* OZAAnimationPlayer::CreateImageBuffer(uint32_t format, int32_t width,
                                                      int32_t height, uint32_t bitsPerPixel) {
    UvoImageBuffer* image = uvoCreateImageBuffer(format, width, height,
                                                 bitsPerPixel == 24 ? 32 : bitsPerPixel,
                                                 kUvoImageDibSection);
    if (image) uvoReverseImageRows(image);
    return image;
}

bool OZAAnimationPlayer::OpenSoundOutput(uint32_t channels, uint32_t samplesPerSecond,
                                         uint32_t bitsPerSample) {
    if (!device_) return false;
    WaveFormat format = {};
    format.formatTag = plat::kWaveFormatPcm;
    format.channels = static_cast<uint16_t>(channels);
    format.samplesPerSec = samplesPerSecond;
    // For 2 channels of 16 bits this is 4 bytes, and at 44100 samples per second the rate below
    // becomes 176400 bytes.
    format.blockAlign = static_cast<uint16_t>(channels * bitsPerSample / 8);
    format.avgBytesPerSec = format.blockAlign * samplesPerSecond;
    format.bitsPerSample = static_cast<uint16_t>(bitsPerSample);
    format.extraSize = 0;
    SetFormat(&format);
    // Set although nothing plays yet: OutputSoundBuffer then only queues blocks, and Play submits
    // the first one itself.
    deviceStarted_ = true;
    return true;
}

void OZAAnimationPlayer::CloseSoundOutput() { device_ = nullptr; }

void OZAAnimationPlayer::ClearSoundQueue() {
    if (device_) device_->Lock();
    for (WaveHeader* block : soundQueue_) {
        // Read before the block is given back, as the block must not be used after that.
        uint8_t* data = block->data;
        if (device_) device_->FreeBuffer(block);
        FreeSoundBuffer(data);
    }
    soundQueue_.clear();
    if (device_) device_->Unlock();
}

// The reader's lock may be held here (a record read in a take); the
// device's lock is taken after it, never before.
void OZAAnimationPlayer::OutputSoundBuffer(void* buffer, uint32_t bytes) {
    if (!device_) {
        FreeSoundBuffer(buffer);
        return;
    }
    // The cast to the base comes first because, with two base classes, that part of the object may
    // lie at another address than this.
    WaveHeader* block = device_->AllocateBuffer(reinterpret_cast<uintptr_t>(
                                                    static_cast<EWaveStreamBuffer*>(this)),
                                                buffer, bytes);
    if (!block) {
        FreeSoundBuffer(buffer);
        return;
    }
    device_->Lock();
    soundQueue_.push_back(block);
    // GetNextBlock clears deviceStarted_ when the queue runs dry. Waiting for two blocks leaves
    // one queued behind the block that restarts the device.
    if (!deviceStarted_ && soundQueue_.size() >= 2) {
        WaveHeader* first = soundQueue_.front();
        soundQueue_.erase(soundQueue_.begin());
        deviceStarted_ = true;
        // A position of 0 means the device counts afresh, so the samples already submitted become
        // the base. With 44100 submitted before, a later position of 22050 stands for sample
        // 66150. This must precede the addition below, or the new block would be counted as
        // already played.
        if (device_->GetPosition(this) == 0) sampleBase_ = samplesSubmitted_;
        samplesSubmitted_ += BlockSamples(first);
        device_->Play(this, first);
    }
    device_->Unlock();
}

WaveHeader* OZAAnimationPlayer::GetNextBlock(EWaveOutDevice*) {
    // Called under the device's lock.
    if (soundQueue_.empty()) {
        deviceStarted_ = false;
        return nullptr;
    }
    WaveHeader* block = soundQueue_.front();
    soundQueue_.erase(soundQueue_.begin());
    samplesSubmitted_ += BlockSamples(block);
    return block;
}

void OZAAnimationPlayer::NotifyBufferDone(WaveHeader* block, const void* data, uint32_t) {
    if (!device_) return;
    // The block came from the device and the samples from the reader, so each is returned to its
    // own side.
    device_->FreeBuffer(block);
    FreeSoundBuffer(const_cast<void*>(data));
}

void OZAAnimationPlayer::Play() {
    // Set before the base call so that sound arriving during it is queued without starting the
    // device. The old queue is emptied first as well, so the first block taken below belongs to
    // the new start.
    deviceStarted_ = true;
    sampleBase_ = 0;
    samplesSubmitted_ = 0;
    ClearSoundQueue();
    OZAAnimation::Play();
    if (!device_) {
        deviceStarted_ = false;
        return;
    }
    device_->Lock();
    WaveHeader* first = nullptr;
    if (!soundQueue_.empty()) {
        first = soundQueue_.front();
        soundQueue_.erase(soundQueue_.begin());
        samplesSubmitted_ += BlockSamples(first);
    }
    device_->Unlock();
    if (first) device_->Play(this, first);
}

void OZAAnimationPlayer::Stop() {
    if (device_) device_->Reset(this);
    ClearSoundQueue();
    ReleaseSurface();
    OZAAnimation::Stop();
}

void OZAAnimationPlayer::ReleaseSurface() {
    if (surface_) surface_->Release();
    surface_ = nullptr;
}

AxoError OZAAnimationPlayer::Open(AxoFileObject* file, EWaveOutDevice* device, int32_t prefetch,
                                  uint32_t flags) {
    // Stored before the base opens, because OpenSoundOutput refuses sound while device_ is null.
    // Bit 0 is forced to match the reversed rows of CreateImageBuffer.
    device_ = device;
    stopRequested_ = false;
    return OZAAnimation::Open(file, prefetch, flags | 1);
}

uint32_t OZAAnimationPlayer::ElapsedTime() {
    if (device_) {
        const uint64_t position = device_->GetPosition(this);
        if (position != 0)
            return GetMilliseconds(static_cast<uint32_t>(sampleBase_ + position));
    }
    // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is 32
    // ms.
    return plat::TickCount() - startTime_;
}

AxoError OZAAnimationPlayer::PlayLoop(plat::WindowHandle window, int32_t x, int32_t y,
                                      const UvoPoint* size, uint32_t flags,
                                      UvoDrawImage* drawObject) {
    uint32_t current = GetCurrentFrameIndex();
    const uint32_t count = GetAllFrameCount();
    const uint32_t startOffset = FrameToTime(current);
    const uint32_t frameTime = count ? GetTotalTime() / count : 0;
    const UvoImageBuffer* first = GetCurrentFrameImage();
    if (!first) return 1;
    if (drawObject) {
        // Without a surface the presenter draws all the same.
        ReleaseSurface();
        surface_ = drawObject->CreateOffscreenSurface(first->width, first->height);
    }
    Play();
    uint32_t wait = 0;
    // Taken after Play, so the time spent starting the sound does not count as playing time.
    startTime_ = plat::TickCount();
    AxoError result = 0;
    while (!stopRequested_) {
        DrawFrame(window, x, y, size, drawObject, GetCurrentFrameImage(), wait);
        const uint32_t target = ElapsedTime() + startOffset + frameTime / 2;
        uint32_t skip = CountFramesToSkip(target);
        // Limits the skip so that the last frame is still shown. With 10 frames, current 7 and
        // skip 4, the skip becomes 1 and the move lands on frame 9. The sum is made in 64 bits so
        // that it cannot wrap.
        if (uint64_t{current} + skip + 1 >= count) {
            if (skip == 0) break;  // the last frame has been shown
            skip = count - current - 2;
        }
        if (MoveToNextFrame(skip) != 0) break;
        if (flags & 1) {
            result = PumpMessages();
            if (result != 0) break;
        }
        current = GetCurrentFrameIndex();
        // This is the frame just after the one last drawn: from 7 with skip 1 the current frame is
        // 9, and the time of frame 8 is used. The wait, at most one average frame time, is spent
        // by the next DrawFrame after drawing.
        const uint32_t due = FrameToTime(current - skip);
        const uint32_t now = ElapsedTime() + startOffset;
        wait = now < due ? std::min(due - now, frameTime) : 0;
    }
    Stop();
    ReleaseSurface();
    // A nonzero result of PumpMessages wins over a stop, and a failed move ends with 0. The flag
    // is cleared so that the next PlayLoop can run.
    if (result == 0 && stopRequested_) result = kStopped;
    stopRequested_ = false;
    return result;
}

AxoError OZAAnimationPlayer::DrawFrame(plat::WindowHandle window, int32_t x, int32_t y,
                                       const UvoPoint* size, UvoDrawImage* drawObject,
                                       const UvoImageBuffer* image, uint32_t waitMs) {
    const uint32_t t0 = plat::TickCount();
    // The presenter's result is not needed: a frame it cannot show is
    // simply not seen, and the timing goes on.
    if (image && drawObject)
        drawObject->DrawImageToWindow(window, image, x, y, size, nullptr, 3, surface_);
    else if (image && g_ozaPresentImage)
        g_ozaPresentImage(window, image, x, y, size);
    // Drawing time is part of the wait: with 30 ms to wait and 12 spent drawing, 18 remain.
    const uint32_t passed = plat::TickCount() - t0;
    return passed < waitMs ? Wait(waitMs - passed) : 0;
}

AxoError OZAAnimationPlayer::PumpMessages() {
    plat::Msg msg;
    // The limit of 32 keeps a steady flow of messages from holding up the next frame.
    for (int i = 0; i < 32 && plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmRemove); i++) {
        plat::TranslateMessage(&msg);
        plat::DispatchMessage(&msg);
    }
    return 0;
}

AxoError OZAAnimationPlayer::Wait(uint32_t ms) {
    plat::SleepMs(ms);
    return 0;
}
