// One system wave output for the engine's sound sources: a message thread
// for the device's done notifications, the blocks that sources handed over,
// and the device volume with per-source factors.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "media/sound/WaveFormat.h"
#include "platform/CriticalSection.h"
#include "platform/Sync.h"

class EWaveStreamBuffer;

// The thread message that carries a played block (wParam) to the thread.
constexpr uint32_t kWaveOutBlockDoneMessage = 0x401;

class EWaveOutDevice : public AxoObject {
    AXO_DECLARE_CLASS(EWaveOutDevice, AxoObject)

public:
    EWaveOutDevice();
    ~EWaveOutDevice() override;

    virtual void Close();
    virtual WaveHeader* AllocateBuffer(uintptr_t user, const void* data, uint32_t bytes);
    virtual AxoError FreeBuffer(WaveHeader* block);
    virtual AxoError Play(EWaveStreamBuffer* source, WaveHeader* block);
    virtual AxoError Reset(EWaveStreamBuffer* source);
    virtual AxoError PauseSound(EWaveStreamBuffer* source);
    virtual AxoError RestartSound(EWaveStreamBuffer* source);
    virtual AxoError Pause();
    virtual AxoError Restart();
    virtual uint64_t GetPosition(EWaveStreamBuffer* source);
    virtual AxoError GetVolume(uint32_t volume[2]);
    virtual AxoError SetVolume(const uint32_t volume[2]);
    virtual AxoError GetVolumeScale(EWaveStreamBuffer* source, float scale[2]);
    virtual AxoError SetVolumeScale(EWaveStreamBuffer* source, const float scale[2]);
    virtual uint32_t ThreadLoop();
    virtual void OnBufferDone(WaveHeader* block);

    AxoError Open(const WaveFormat* format);

    bool IsOpen() const { return m_format != nullptr; }
    const WaveFormat* GetFormat() const { return m_format; }
    uint32_t GetThreadId() const { return m_threadId; }
    void Lock() { m_lock.Enter(); }
    void Unlock() { m_lock.Leave(); }

protected:
    // Starts the message thread and waits until its queue exists.
    AxoError StartThread();
    // Asks the thread to end and waits until it has.
    void StopThread();
    bool HasBlock(const WaveHeader* block) const { return m_blocks.Find(block) >= 0; }
    void SetFormatCopy(const WaveFormat* format);
    void WriteDeviceVolume(uint32_t left, uint32_t right);

    WaveFormat* m_format;
    plat::WaveOutHandle m_waveOut;
    plat::Handle m_thread;
    uint32_t m_threadId;
    plat::Handle m_readyEvent;
    uint32_t m_initialVolume[2];
    bool m_initialVolumeRead;  // false when the device could not say
    uint32_t m_volumePair[2];
    uint8_t m_devicePaused;
    ETypedPtrArray<WaveHeader> m_blocks;
    plat::CriticalSection m_lock;

private:
    static uint32_t ThreadProc(void* self);
    static void WaveOutCallback(plat::WaveOutHandle handle, uint32_t message, uintptr_t instance,
                                uintptr_t param1, uintptr_t param2);
    WaveFormat m_formatStorage;
};
