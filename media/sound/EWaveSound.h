// A sound held in memory (read from a RIFF WAVE file or shared with another
// sound) that plays a range of itself once or in a loop through its output
// device, pauses and resumes, and reports its end by an event or a window
// message.
#pragma once

#include <atomic>
#include <cstdint>

#include "base/file/AxoFileObject.h"
#include "media/sound/EWaveOutDevice.h"
#include "media/sound/EWaveStreamBuffer.h"
#include "platform/CriticalSection.h"
#include "platform/Sync.h"
#include "platform/Types.h"
#include "platform/WindowTypes.h"

class EWaveSound : public EWaveStreamBuffer {
    AXO_DECLARE_CLASS(EWaveSound, EWaveStreamBuffer)

public:
    explicit EWaveSound(EWaveOutDevice* device = nullptr);
    ~EWaveSound() override;

    void NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes) override;
    WaveHeader* GetNextBlock(EWaveOutDevice* device) override;
    virtual void Delete();
    virtual AxoError Attach(EWaveSound* other);
    virtual AxoError Play(bool loop, plat::Handle endEvent);
    virtual AxoError PlayWithLoopStart(int32_t loopStart, bool loop, plat::Handle endEvent);
    virtual AxoError PlayEx(int32_t loopStart, bool loop, plat::Handle endEvent, uint32_t leadMs,
                            uint32_t startSample);
    virtual AxoError PlayStreamed(uint32_t startSample, int32_t endSample, bool loop,
                                  int32_t loopStart);
    virtual AxoError Stop();
    virtual AxoError Pause();
    virtual AxoError Restart();
    virtual AxoError SetLoop(uint32_t loopStart, int32_t endSample, bool loop);
    virtual AxoError GetVolume(float* left, float* right);
    virtual AxoError SetVolume(float left, float right);

    // Reads a RIFF WAVE file whole.
    AxoError ReadWaveFile(AxoFileObject* file);
    void SetOutputDevice(EWaveOutDevice* device);
    EWaveOutDevice* GetOutputDevice() const { return m_device; }

    // The end message: posted to the window with the sound as wParam.
    void SetEndMessage(plat::WindowHandle window, uint32_t message, plat::LParam parameter) {
        m_endWindow = window;
        m_endMessage = message;
        m_endParameter = parameter;
    }

    bool IsPlaying() const { return m_playing != 0; }
    uint32_t GetDataBytes() const { return m_dataBytes; }
    const uint8_t* GetData() const { return m_data; }
    uint64_t GetLoopedSamples() const { return m_loopedSamples; }
    // Whether the current or last play loops.
    bool IsLooping() const { return m_loop != 0; }
    // The sample of the sound heard now: where the pass started plus what
    // the output device has played since, no further than the end of the
    // played range; 0 while it does not play.
    uint32_t GetPlayPosition();
    uint32_t GetBlockSamples() const { return m_blockSamples; }

protected:
    AxoError PlayFrom(int32_t loopStart, bool loop, plat::Handle endEvent, uint32_t leadMs,
                      uint32_t startSample);

    EWaveOutDevice* m_device;
    plat::Handle m_endEvent;
    plat::WindowHandle m_endWindow;
    uint32_t m_endMessage;
    plat::LParam m_endParameter;
    // Set under the lock; read without it by the players' quick checks.
    std::atomic<uint8_t> m_playing;
    uint8_t m_ended;
    uint8_t m_loop;
    uint8_t m_ownsData;
    uint32_t m_dataBytes;
    uint8_t* m_data;
    uint32_t m_loopStart;
    uint32_t m_end;
    uint32_t m_nextPosition;
    uint32_t m_blockSamples;
    uint32_t m_passStart;
    WaveHeader* m_lastBlock;
    uint64_t m_loopedSamples;
    plat::CriticalSection m_lock;
};
