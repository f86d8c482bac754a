// Standard MIDI files (formats 0 and 1) read into blocks of stream events and
// played through the MIDI stream service once or in a loop from a loop mark,
// with pause, restart, stop and a master volume over every channel's volume
// controller.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/EPtrArray.h"
#include "base/file/EStreamBuffer.h"
#include "platform/CriticalSection.h"
#include "platform/Sync.h"
#include "platform/midi/MidiStream.h"

class AxoFileObject;

// A stream buffer is closed as a block once it holds this many bytes.
constexpr uint32_t kMidiBlockLimit = 65024;

class EMidiMusic : public AxoObject {
    AXO_DECLARE_CLASS(EMidiMusic, AxoObject)

public:
    EMidiMusic();
    ~EMidiMusic() override;
    EMidiMusic(const EMidiMusic&) = delete;
    EMidiMusic& operator=(const EMidiMusic&) = delete;

    AxoError ReadMidiFile(AxoFileObject* file);
    void Delete();
    AxoError OpenDevice();
    AxoError CloseDevice();
    AxoError Play(bool loop);
    AxoError Stop();
    AxoError Pause();
    AxoError Restart();
    AxoError SetVolume(uint32_t volume);
    AxoError SetChannelVolume(uint32_t channel, uint32_t masterVolume);
    // 0 when playing ended in time, 4 on a time-out, 1 otherwise.
    AxoError WaitForEnd(uint32_t milliseconds);

    // For inspection.
    uint32_t GetBlockCount() const { return m_blocks.GetLength(); }
    EStreamBuffer* GetBlock(uint32_t index) const { return m_blocks.GetAt(index); }
    uint32_t GetLoopBlock() const { return m_loopBlock; }
    bool HasLoopMark() const { return m_loop != 0; }
    uint32_t GetTimeDivision() const { return m_timeDivision; }
    bool IsOpen() const { return m_stream != nullptr; }

private:
    struct PendingEvent;
    struct PendingList;
    AxoError ReadTracks(AxoFileObject* file);
    AxoError FlushEvents(EStreamBuffer** stream, PendingList& pending, uint32_t delta);
    void OnStreamCallback(uint32_t message, uintptr_t parameter);
    // Sets the header to the current block and queues it; false on failure.
    bool OutputCurrentBlock();
    // Whether any event from the loop block on waits for time.
    bool LoopPartTakesTime();
    static void StreamCallback(plat::MidiStreamHandle handle, uint32_t message,
                               uintptr_t instance, uintptr_t param1, uintptr_t param2);

    plat::MidiStreamHandle m_stream;
    plat::MidiHeader m_header;
    uint32_t m_deviceId;
    uint32_t m_playing;
    uint32_t m_paused;
    uint32_t m_loop;
    uint32_t m_timeDivision;
    uint32_t m_tempo;
    uint32_t m_masterVolume;
    uint32_t m_channelVolume[16];
    uint32_t m_sentVolume[16];
    EObjArray<EStreamBuffer> m_blocks;
    uint32_t m_currentBlock;
    uint32_t m_loopBlock;
    plat::Handle m_doneEvent;
    plat::CriticalSection m_lock;
};
