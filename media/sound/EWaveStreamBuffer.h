// What every sound source offers its output device: a sample format, a
// pause mark, two volume factors, the next block on request, and word of
// each block that has played.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "media/sound/WaveFormat.h"

class EWaveOutDevice;
class MixingChannel;

class EWaveStreamBuffer : public AxoObject {
    AXO_DECLARE_CLASS(EWaveStreamBuffer, AxoObject)

public:
    EWaveStreamBuffer();
    ~EWaveStreamBuffer() override;

    // The device has played the block.
    virtual void NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes);
    // The next block to play, made with the device's AllocateBuffer, or null.
    virtual WaveHeader* GetNextBlock(EWaveOutDevice* device);

    // Copies the format (null: none); the mixing record made for the old
    // format is dropped. `formatSize` counts the stated extra bytes.
    AxoError SetFormat(const WaveFormat* format, uint32_t formatSize = plat::kWaveFormatBytes);
    const WaveFormat* GetFormat() const { return m_format; }
    uint32_t GetFormatSize() const { return m_formatSize; }

    // PCM counts; a format without whole bytes per sample, without channels
    // or without a block align counts 0, and so does any other coding,
    // which no converter here decodes.
    static uint32_t SamplesToBytes(const WaveFormat* format, uint32_t samples);
    static uint32_t BytesToSamples(const WaveFormat* format, uint32_t bytes);
    static uint32_t SamplesToMilliseconds(const WaveFormat* format, uint32_t samples);
    uint32_t SamplesToBytes(uint32_t samples) const { return SamplesToBytes(m_format, samples); }
    uint32_t BytesToSamples(uint32_t bytes) const { return BytesToSamples(m_format, bytes); }
    uint32_t GetMilliseconds(uint32_t samples) const {
        return SamplesToMilliseconds(m_format, samples);
    }

    // Read and written by the devices.
    uint32_t m_paused;
    float m_volume[2];
    MixingChannel* m_channel;

protected:
    void DeleteChannel();

    uint32_t m_formatSize;
    WaveFormat* m_format;
    WaveFormat m_formatStorage;
};
