// Separate sound buffers mixed in software into one wave output handle.
//
// A sound device holds a primary format and any number of secondary
// buffers of that format. Each playing secondary buffer is read at its play
// cursor, scaled by its volume and pan (hundredths of a decibel: both sides
// by 10^(V/2000), the side away from the pan also by 10^(-|P|/2000)), and
// added with saturation into blocks written to the handle. The cursor moves
// as the mixer takes samples; a looping buffer wraps, another one stops at
// its end. Buffers are never lost here; Restore always succeeds.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/sound/WaveOut.h"

namespace plat {

class SoundDevice;
struct SoundMixerState;

constexpr uint32_t kSoundStatusPlaying = 0x1;
constexpr uint32_t kSoundStatusLost = 0x2;
constexpr uint32_t kSoundStatusLooping = 0x4;
constexpr int32_t kSoundVolumeMin = -10000;
constexpr int32_t kSoundPanLeft = -10000;
constexpr int32_t kSoundPanRight = 10000;

class SoundBuffer {
public:
    // A view of `bytes` at `offset` (the part up to the buffer's end).
    bool Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* locked);
    void Unlock();
    void Play(bool looping);
    void Stop();
    uint32_t GetStatus();
    bool Restore() { return true; }
    bool GetCurrentPosition(uint32_t* play);
    void SetCurrentPosition(uint32_t play);
    void SetVolume(int32_t hundredthsDb);
    void SetPan(int32_t pan);
    int32_t GetVolume();
    int32_t GetPan();
    // Frees the buffer. A buffer may outlive its device, silent from then on.
    void Release();

private:
    friend class SoundDevice;
    SoundBuffer() = default;
    ~SoundBuffer();
    std::shared_ptr<SoundMixerState> state_;
    uint32_t align_ = 1;
    uint8_t* data_ = nullptr;
    uint32_t bytes_ = 0;
    uint32_t cursor_ = 0;
    bool playing_ = false;
    bool looping_ = false;
    int32_t volume_ = 0;
    int32_t pan_ = 0;
};

class SoundDevice {
public:
    // Opens the output for the primary format; null when no output opens.
    static SoundDevice* Create(const WaveFormat* primary);
    ~SoundDevice();
    SoundDevice(const SoundDevice&) = delete;
    SoundDevice& operator=(const SoundDevice&) = delete;

    // A secondary buffer of `bytes`; null for any format but the primary's.
    SoundBuffer* CreateBuffer(uint32_t bytes, const WaveFormat* format);
    // The primary buffer: while stopped nothing is mixed and no cursor moves.
    void PlayPrimary();
    void StopPrimary();
    const WaveFormat& GetFormat() const { return format_; }

private:
    friend class SoundBuffer;
    SoundDevice() = default;
    static uint32_t MixerThread(void* self);
    static void OnBlockDone(WaveOutHandle, uint32_t, uintptr_t, uintptr_t, uintptr_t);
    void MixBlock(WaveHeader* block);

    std::shared_ptr<SoundMixerState> state_;
    WaveFormat format_{};
};

}  // namespace plat
