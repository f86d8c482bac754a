// Plays any number of sources at once through one output. Each source gets
// a channel record that converts its blocks; the server adds every channel
// into two mix buffers that alternate on the output: the wave device, a
// clock that discards the sound (no device), or a caller's stream buffer.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/file/EStreamBuffer.h"
#include "media/sound/EWaveOutDevice.h"
#include "platform/sound/SoundBuffer.h"

class MixingChannel;

class EWaveMixingServer : public EWaveOutDevice {
    AXO_DECLARE_CLASS(EWaveMixingServer, EWaveOutDevice)
    friend class MixingChannel;

public:
    EWaveMixingServer();
    ~EWaveMixingServer() override;

    void Close() override;
    WaveHeader* AllocateBuffer(uintptr_t user, const void* data, uint32_t bytes) override;
    AxoError FreeBuffer(WaveHeader* block) override;
    AxoError Play(EWaveStreamBuffer* source, WaveHeader* block) override;
    AxoError Reset(EWaveStreamBuffer* source) override;
    AxoError PauseSound(EWaveStreamBuffer* source) override;
    AxoError RestartSound(EWaveStreamBuffer* source) override;
    AxoError Pause() override;
    AxoError Restart() override;
    uint64_t GetPosition(EWaveStreamBuffer* source) override;
    // The master volume pair, each 0..65535.
    AxoError GetVolume(uint32_t volume[2]) override;
    AxoError SetVolume(const uint32_t volume[2]) override;
    AxoError SetVolumeScale(EWaveStreamBuffer* source, const float scale[2]) override;
    uint32_t ThreadLoop() override;
    void OnBufferDone(WaveHeader* block) override;
    virtual void Mix();

    AxoError Open(uint32_t bufferMs, uint32_t timerMs, uint32_t rate, uint32_t channels,
                  uint32_t bits);
    AxoError OpenDirectSound(uint32_t bufferMs, uint32_t timerMs, uint32_t rate, uint32_t channels,
                             uint32_t bits);
    AxoError OpenWithoutDevice(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                               uint32_t channels, uint32_t bits);
    AxoError OpenToStream(EStreamBuffer* stream, uint32_t bufferMs, uint32_t timerMs,
                          uint32_t rate, uint32_t channels, uint32_t bits);

    AxoError PlayAt(EWaveStreamBuffer* source, WaveHeader* block, uint32_t leadMs);

    uint32_t GetCurrentSample(uint32_t leadMs);
    MixingChannel* FindChannel(EWaveStreamBuffer* source);
    void MixInto(uint32_t buffer, uint32_t samples);
    AxoError MixToStream(uint32_t samples);
    void EmitBuffer();

    uint32_t GetBufferSamples() const { return m_bufferSamples; }
    uint32_t GetTimerPeriod() const { return m_timerPeriod; }
    uint64_t GetMixedSamples() const { return m_mixedSamples; }
    uint32_t GetChannelCount() const { return m_channels.GetLength(); }
    int32_t GetDoneMode() const { return m_doneMode; }

private:
    AxoError PrepareOpen(uint32_t bufferMs, uint32_t timerMs, uint32_t rate, uint32_t channels,
                         uint32_t bits, WaveFormat* format);
    bool AllocateMixBuffers();
    void FreeMixBuffers();
    void StopChannels();
    void QueueHeader(uint32_t i);
    // Mixes what the channel has for buffer `buffer` from sample `at` to the
    // buffer's frontier.
    void MixChannelTo(MixingChannel* channel, uint32_t buffer, uint32_t at);
    void HandleFinishedBlocks(MixingChannel* channel, uint64_t position, uint64_t lead);
    void TakeBackUnheard(MixingChannel* channel, uint32_t buffer, uint32_t from,
                         EStreamBuffer* into);
    static uint32_t ClockThreadProc(void* self);
    uint32_t ClockThreadLoop();
    bool InStreamMode() const { return m_outputStream != nullptr; }
    bool InSoundBufferMode() const { return m_soundDevice != nullptr; }

    uint32_t m_bufferSamples;
    uint64_t m_mixedSamples;
    uint32_t m_playing;
    uint32_t m_bufferStartTime;
    uint32_t m_pauseTime;
    uint8_t* m_mixBuffers[2];
    WaveHeader m_headers[2];
    uint32_t m_frontier[2];
    plat::Handle m_buffersReturned;
    uint32_t m_returned[2];
    uint32_t m_timerPeriod;
    uintptr_t m_timerId;
    // How finished blocks are noticed, learnt by the mixing thread: -1 by
    // polling the flags, 1 by notifications, 0 not known yet.
    std::atomic<int32_t> m_doneMode;
    EStreamBuffer* m_outputStream;
    uint32_t m_streamPosition;
    bool m_ownsStream;
    bool m_closing;
    ETypedPtrArray<MixingChannel> m_channels;
    // Separate-buffer output: the software mixer that plays the channels'
    // own buffers (the primary buffer is part of it).
    plat::SoundDevice* m_soundDevice;
};
