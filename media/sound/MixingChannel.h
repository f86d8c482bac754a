// The mixing server's record of one playing source: it converts the
// source's blocks into the output format on demand, keeps what it added to
// each mix buffer (so that it can be taken out or re-weighted), and marks
// where each block ends in the source's time.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/EPtrArray.h"
#include "base/file/EStreamBuffer.h"
#include "media/sound/WaveFormat.h"
#include "platform/sound/SoundBuffer.h"

class EWaveMixingServer;
class EWaveStreamBuffer;

class MixingChannel {
public:
    MixingChannel();
    ~MixingChannel();
    MixingChannel(const MixingChannel&) = delete;
    MixingChannel& operator=(const MixingChannel&) = delete;

    AxoError Initialize(EWaveMixingServer* server, EWaveStreamBuffer* source,
                        WaveHeader* firstBlock);
    // For a record kept from an earlier play: 0, or 1 when it cannot serve.
    AxoError Reinitialize(EWaveMixingServer* server, EWaveStreamBuffer* source,
                          WaveHeader* firstBlock);
    void Close();

    // Delivers *count output samples into channel buffer `buffer` at
    // `start` (or, for -1, onto the read-ahead). Fewer come when the source
    // runs out; *count says how many.
    uint8_t* ReadSamples(int32_t buffer, uint32_t start, uint32_t* count,
                         const WaveFormat* output);

    // Separate-buffer output: channel buffer h mirrors half h of the
    // channel's own sound buffer.
    void StartDirectSound();
    bool FillHalf(uint32_t half, const WaveFormat* output);
    void ServiceDirectSound();
    uint64_t GetPlaySample();
    void UpdateDirectSoundVolume();

    EWaveMixingServer* m_server;
    EWaveStreamBuffer* m_source;
    WaveFormat m_format;
    uint32_t m_paused;
    uint64_t m_startSample;
    uint8_t* m_buffers[2];
    uint32_t m_bufferBytes;
    uint32_t m_writeEnd[2];
    uint64_t m_resumePosition;
    EStreamBuffer m_readAhead;
    uint32_t m_blockOffset;
    WaveHeader* m_current;
    uint64_t m_produced;
    ETypedPtrArray<WaveHeader> m_queued;
    ETypedPtrArray<WaveHeader> m_finished;
    plat::SoundBuffer* m_soundBuffer;
    uint32_t m_soundHalf;
    uint64_t m_soundBase;

private:
    void ResetPlayState(EWaveMixingServer* server, EWaveStreamBuffer* source,
                        WaveHeader* firstBlock);
    bool AllocateBuffers(uint32_t bytes, const WaveFormat* output);
};
