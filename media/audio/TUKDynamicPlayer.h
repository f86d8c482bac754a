// The TUK dynamic player: blocks of PCM from the "SoundStm" records of an
// OZA sound file, on demand.
//
// The player reads the coded records into a queue, ahead of time on a
// decoding thread of its own or in the caller's thread, and decodes one
// record per request. It indexes the seek points as it reads, so that any
// sample can be sought from the nearest one, and it reads endlessly: after
// the last record it goes on with the first, so a looping sound never runs
// dry. The caller decides by the sample counts and IsEndOfStream where the
// sound ends.
#pragma once

#include <cstdint>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/file/EMemoryFile.h"
#include "media/container/OZAFile.h"
#include "platform/CriticalSection.h"
#include "platform/Sync.h"

class OZAVEDecodeContext;
class TUKDecoder;

class TUKDynamicPlayer : public AxoObject {
    AXO_DECLARE_CLASS(TUKDynamicPlayer, AxoObject)

public:
    TUKDynamicPlayer();
    ~TUKDynamicPlayer() override;
    TUKDynamicPlayer(const TUKDynamicPlayer&) = delete;
    TUKDynamicPlayer& operator=(const TUKDynamicPlayer&) = delete;

    // The block of the record that holds `sample`; *skipBytes tells where
    // the sample starts in it. Null when no record holds it (or it fails).
    virtual void* DecodeBlockAt(uint32_t sample, uint32_t* bytes, uint32_t* skipBytes);
    // True when the next record starts the stream again (after the first
    // has been taken: the stream has wrapped around).
    virtual bool IsEndOfStream();
    // The block of the next record, or null.
    virtual void* DecodeNextBlock(uint32_t* bytes);
    virtual void* AllocateSoundBuffer(uint32_t bytes);
    virtual void FreeSoundBuffer(void* block);
    virtual TUKDecoder* CreateDecoder();

    // queueLength 0: a decoding thread with a queue of 8 records; -1: no
    // thread, a queue of 2; otherwise a thread with a queue of that many.
    // 0, 1 when a threaded stream holds no record, or a message text.
    AxoError Open(AxoFileObject* file, int32_t queueLength);
    void Close();

    OZAFile* GetOZAFile() { return &file_; }
    uint32_t GetChannelCount() const { return file_.soundInfo.channels; }
    uint32_t GetFrequency() const { return file_.soundInfo.samplesPerSecond; }
    uint32_t GetTotalSamples() const { return file_.soundInfo.totalSamples; }
    uint32_t GetBitsPerSample() const { return file_.soundInfo.bitsPerSample; }

private:
    struct SoundStreamRecord {
        EMemoryFile file;
        uint8_t* bytes = nullptr;
        uint32_t start = 0;
        OZASoundStreamHead head = {};
        ~SoundStreamRecord();
        bool Holds(uint32_t sample) const {
            return start <= sample && sample - start < head.samples;
        }
    };
    struct SoundSeekPoint {
        uint32_t sample;
        uint32_t position;
    };

    static uint32_t ThreadProc(void* parameter);
    uint32_t ThreadLoop();

    bool Threaded() const { return thread_ != nullptr; }
    uint32_t FrameBytes() const;
    // The next record, from the start again after the last; `searchStart`
    // gets the position its search began at.
    SoundStreamRecord* ReadRecord(uint32_t* position, uint32_t* searchStart = nullptr);
    // Reads the record at the file's position (inside "SoundStm" records
    // only); false at the end of the stream. Records shorter than their head
    // are passed over.
    bool ReadNext(uint32_t position, bool withData, SoundStreamRecord** record,
                  uint32_t* headerAt);
    void PushRecord(SoundStreamRecord* record);
    SoundStreamRecord* TakeRecord();
    SoundStreamRecord* PopFront();
    void ClearQueue();
    void SeekRecords(uint32_t sample, uint32_t* position);
    void AddSeekPoint(uint32_t sample, uint32_t position);
    const SoundSeekPoint* FindSeekPoint(uint32_t sample);
    // Decodes the record into a new block (null on failure) and deletes it.
    void* Decode(SoundStreamRecord* record);
    bool WaitForData();

    OZAFile file_;
    OZAVEDecodeContext* context_ = nullptr;
    TUKDecoder* decoder_ = nullptr;
    plat::Handle thread_ = nullptr;
    uint32_t threadId_ = 0;
    std::vector<SoundStreamRecord*> queue_;
    size_t capacity_ = 0;
    plat::Handle queueFull_ = nullptr;
    plat::Handle dataReady_ = nullptr;
    plat::Handle space_ = nullptr;
    uint32_t readPosition_ = 0;
    std::vector<SoundSeekPoint> seekPoints_;
    plat::CriticalSection lock_;
};
