// A sound of a TUK-coded OZA sound file, played through the engine's sound
// output in one of three modes:
// - 0, stream: decoded from the caller's file on the player's own thread, 8
//   records ahead; the file must stay readable while the sound plays;
// - 1, dynamic: decoded from an in-memory copy of the file as the device asks
//   for blocks, without a thread;
// - 2, static: decoded whole when opened, then played as any EWaveSound.
// In the streaming modes each block at the device is a private copy of one
// decoded record. A play without a loop start loops from the sound's rewind
// point, the "rewind-point" item of the file's description.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/audio/TUKDynamicPlayer.h"
#include "media/sound/EWaveSound.h"

class EStreamBuffer;

class TUKSoundStream : public EWaveSound {
    AXO_DECLARE_CLASS(TUKSoundStream, EWaveSound)

public:
    explicit TUKSoundStream(EWaveOutDevice* device = nullptr);
    ~TUKSoundStream() override;

    void NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes) override;
    WaveHeader* GetNextBlock(EWaveOutDevice* device) override;
    // Another TUK sound in a streaming mode is shared by its bytes (mode 1)
    // or a duplicate of its file (mode 0); anything else as EWaveSound does.
    // The other is recognised by class name (CheckedCast).
    AxoError Attach(EWaveSound* other) override;
    AxoError PlayEx(int32_t loopStart, bool loop, plat::Handle endEvent, uint32_t leadMs,
                    uint32_t startSample) override;
    AxoError PlayStreamed(uint32_t startSample, int32_t endSample, bool loop,
                          int32_t loopStart) override;
    AxoError Stop() override;

    // 0, or "TUK ファイルを開けませんでした。" when the file is not an OZA
    // sound the player can read (then the sound stays empty).
    AxoError Open(AxoFileObject* file, uint32_t mode);
    void Close();

    uint32_t GetMode() const { return mode_; }
    uint32_t GetRewindPoint() const { return rewindPoint_; }
    TUKDynamicPlayer* GetPlayer() { return &player_; }
    // Blocks at the device.
    size_t GetStreamedBlockCount();

private:
    struct StreamedBlock {
        uintptr_t address;  // the whole pointer: a 32-bit key would not tell copies apart
        EStreamBuffer* copy;
    };

    // Copies `bytes` of `data` for the device, entered under its address.
    // Under the lock.
    StreamedBlock* AddCopy(const uint8_t* data, uint32_t bytes);
    // Samples of a decoded part cut at the end: advances the next position.
    uint32_t CutToEnd(uint32_t bytes);
    void FreeCopies();
    // Under the lock: the sound ends when its supply has and no copy is out.
    void EndIfDone();

    TUKDynamicPlayer player_;
    AxoFileObject* ownedFile_ = nullptr;
    // The file's bytes in mode 1, shared with the sounds attached to it.
    std::shared_ptr<uint8_t> bytes_;
    uint32_t bytesLength_ = 0;
    // Where the file stood when it was opened in mode 0.
    uint64_t openPosition_ = 0;
    uint32_t rewindPoint_ = 0;
    plat::Handle blocksReturned_ = nullptr;
    std::vector<StreamedBlock> blocks_;  // sorted by address
    uint32_t mode_ = 2;
    bool supplyEnded_ = false;
};
