// Reads an OZA animation frame by frame in display order.
//
// The "Stream  " record holds key frames, difference frames (forward or
// bidirectional), palettes and sound records. Records are read into a queue
// and taken from it in decode order: a bidirectional frame is stored before
// the reference that follows it, so that reference is decoded first and the
// frames between the two references after it. Indexes of key frames and of
// sound seek points grow as the stream is read and serve seeking. Decoded
// sound goes to virtual hooks, which this class leaves silent.
//
// With a positive prefetch count the records are read ahead on a thread of
// the reader's own, which also repositions the stream and prerolls sound on
// request (messages 0x400 and 0x401; 0x402 ends it). Otherwise the reader
// reads on the caller's thread and refills the queue whenever a record is
// taken. Frames are always decoded on the caller's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "base/AxoError.h"
#include "base/AxoObject.h"
#include "base/file/EMemoryFile.h"
#include "graphics/UvoImageBuffer.h"
#include "media/container/OZAFile.h"
#include "platform/Sync.h"

class AxoFileObject;
class OZAVEDecoder;
class OZAVEDecodeContext;
class TUKDecoder;

class OZAAnimation : public AxoObject {
    AXO_DECLARE_CLASS(OZAAnimation, AxoObject)

public:
    // One stream record held in memory.
    class EFrameRecord : public EMemoryFile {
    public:
        uint32_t frame = 0;  // this frame; for a palette, the frame after it
        uint8_t tag[8] = {};
        int32_t kind = -1;  // GetRecordKind
    };
    // An index entry: key-frame index {frame, sample, position}; sound index
    // {sample, frame, position}. Positions are inside the stream record.
    struct EIndexEntry {
        uint32_t key;
        uint32_t value;
        uint32_t position;
    };

    static constexpr uint32_t kNotForDisplay = 0x100;
    // Messages of the read-ahead thread.
    static constexpr uint32_t kSeekMessage = 0x400;
    static constexpr uint32_t kPrerollMessage = 0x401;
    static constexpr uint32_t kQuitMessage = 0x402;

    OZAAnimation() = default;
    ~OZAAnimation() override;
    OZAAnimation(const OZAAnimation&) = delete;
    OZAAnimation& operator=(const OZAAnimation&) = delete;

    // Slot 4 and 5: frame buffers (rows top-down; 24 bits come as 32).
    virtual UvoImageBuffer* CreateImageBuffer(uint32_t format, int32_t width, int32_t height,
                                              uint32_t bitsPerPixel);
    virtual void DeleteImageBuffer(UvoImageBuffer* buffer);
    // Slots 6 and 7: the decoders (the reader owns and deletes them).
    virtual OZAVEDecoder* CreateImageDecoder();
    virtual TUKDecoder* CreateSoundDecoder();
    // Slot 8: true when decoded sound can be taken. The base has no output.
    virtual bool OpenSoundOutput(uint32_t channels, uint32_t samplesPerSecond,
                                 uint32_t bitsPerSample);
    virtual void CloseSoundOutput();
    // Slot 10: takes ownership of the buffer; the base frees it.
    virtual void OutputSoundBuffer(void* buffer, uint32_t bytes);
    virtual void* AllocateSoundBuffer(uint32_t bytes);
    virtual void FreeSoundBuffer(void* buffer);
    // Slot 13: starts the sound at the current frame's time. Slot 14 stops it.
    virtual void Play();
    virtual void Stop();

    // Bit 0 of `flags`: turn the frames over. 0, 1, or a message text;
    // frame 0 is current on success.
    AxoError Open(AxoFileObject* file, int32_t prefetch, uint32_t flags);
    void Close();
    // Restarts at frame 0. 0 or 1.
    AxoError RequestFrames();
    // Passes over `skip` frames and makes the next one current. 0.
    AxoError MoveToNextFrame(uint32_t skip);
    AxoError SeekToFrame(uint32_t frame);

    uint32_t GetCurrentFrameIndex() const { return current_; }
    UvoImageBuffer* GetCurrentFrameImage() const;
    const OZAFile& GetFile() const { return file_; }
    uint32_t GetKeyFrameInterval() const { return file_.fileHeader.keyFrameInterval; }
    uint32_t GetAllFrameCount() const { return file_.fileHeader.frameCount; }
    uint32_t GetTotalTime() const { return file_.fileHeader.totalTime; }
    uint32_t FrameToTime(uint32_t frame) const;
    uint32_t TimeToFrame(uint32_t ms) const;
    // Frames a player that is `ms` into the animation should pass over.
    uint32_t CountFramesToSkip(uint32_t ms);
    bool IsKeyFrame(uint32_t frame) const;
    bool IsSoundAvailable() const { return soundAvailable_; }
    bool IsPlaying() const { return playing_; }
    uint32_t GetQueueLimit() const { return queueLimit_; }
    bool HasReadAheadThread() const { return thread_ != nullptr; }
    // True once the read-ahead thread has ended (at the stream's end or on
    // the quit message).
    bool HasReadAheadEnded() const { return threadEnded_.load(); }
    uint32_t GetQueuedCount() const { return queued_.load(); }

    // 0 key, 1 forward difference, 2 bidirectional, -1 anything else.
    int32_t GetRecordKind(EFrameRecord* record) const;

protected:
    uint32_t SamplesPerSecond() const { return file_.soundInfo.samplesPerSecond; }

private:
    AxoError OpenStream(AxoFileObject* file, int32_t prefetch, uint32_t flags);
    EFrameRecord* ReadNextRecord(uint32_t& counter);
    void QueueRecord(EFrameRecord* record);
    bool ReadAndQueue();
    EFrameRecord* TakeNextRecord();
    uint32_t DecodeFrame(EFrameRecord* record, uint32_t flags);
    void ApplyPalette(EFrameRecord* record);
    AxoError SeekStream(uint32_t frame, uint32_t& counter);
    void PrerollSound(uint32_t frame);
    // Reads a "SoundStm" head at the start of the current record; false when
    // the record is shorter than its head.
    bool ReadSoundHead(OZASoundStreamHead& head);
    // Decodes the current sound record into a new buffer (null on failure).
    void* DecodeSoundRecord(const OZASoundStreamHead& head, uint32_t& bytes);
    void NoteKeyFrame(uint32_t counter, uint32_t position);
    void PassFrame(uint32_t& counter);
    void NoteSoundSeekPoint(const OZASoundStreamHead& head, uint32_t frame, uint32_t position);
    static const EIndexEntry* FindIndexEntry(const std::vector<EIndexEntry>& index, uint32_t key);
    static void AddIndexEntry(std::vector<EIndexEntry>& index, EIndexEntry entry);
    bool Lossless() const { return file_.imageInfo.transformation == kOZALosslessBlockCoding; }
    uint32_t BufferCount() const { return Lossless() ? 2 : 5; }
    void ClearQueue();
    static uint32_t ThreadEntry(void* self);
    uint32_t DecoderThreadProc();
    // Posts a request to the thread and waits for it; false when the thread
    // has ended.
    bool AskThread(uint32_t message, uint32_t frame);
    bool OnReaderThread() const;
    void SetQueued();

    bool flip_ = false;
    bool soundAvailable_ = false;
    std::atomic<bool> playing_{false};
    OZAFile file_;
    uint32_t decodeFlags_ = 0;
    OZAVEDecodeContext* imageContext_ = nullptr;
    OZAVEDecoder* imageDecoder_ = nullptr;
    OZAVEDecodeContext* soundContext_ = nullptr;
    TUKDecoder* soundDecoder_ = nullptr;
    uint32_t current_ = 0;
    uint32_t selector_ = 0;
    int32_t inOrder_ = -1;
    UvoImageBuffer* buffers_[5] = {};
    int64_t bufferFrame_[5] = {-1, -1, -1, -1, -1};
    uint32_t readCounter_ = 0;
    uint32_t soundPosition_ = 0;
    uint32_t queueLimit_ = 0;
    std::vector<EFrameRecord*> queue_;
    std::vector<EIndexEntry> keyIndex_;
    std::vector<EIndexEntry> soundIndex_;
    std::recursive_mutex lock_;
    plat::Handle recordsAvailable_ = nullptr;
    plat::Handle roomInQueue_ = nullptr;
    plat::Handle thread_ = nullptr;
    uint32_t threadId_ = 0;
    std::atomic<bool> threadEnded_{false};
    std::atomic<bool> threadReady_{false};
    std::atomic<uint32_t> queued_{0};
};
