/*
 * Reads an animation stream record by record, queues its picture and palette records, and decodes
 * them into a small set of buffers labelled with frame numbers. Records pass from ReadNextRecord
 * through queue_ and TakeNextRecord to DecodeFrame; sound records are not queued but counted, and
 * decoded while playing, as the reader meets them. With a positive prefetch a reader thread owns
 * the file position, so seeks and sound prerolls are posted to it and waited for; otherwise the
 * caller's thread reads on demand. lock_ guards the queue and both indexes. Close ends the thread
 * before it frees what the thread uses.
 */
#include "media/image/OZAAnimation.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/file/AxoFileObject.h"
#include "media/audio/TUKDecoder.h"
#include "media/audio/TUKFormat.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "media/image/OZAVEDecoder.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {
constexpr uint32_t kContextBytes = 65536;
// After this many records in a row with neither picture nor palette, ReadNextRecord gives up with
// null, which its callers treat like the end of the stream.
constexpr uint32_t kMaxRecordsWithoutFrame = 1024;
// Frame buffers above this many bytes are refused.
constexpr uint64_t kMaxBufferBytes = uint64_t{1} << 30;

// Exactly eight bytes are compared, with no regard to a terminator, so both arguments must have
// that many.
bool IsTag(const void* tag, const char* name) { return std::memcmp(tag, name, 8) == 0; }
bool IsFrameTag(const void* tag) {
    return IsTag(tag, kOZATagImageFrame) || IsTag(tag, kOZATagDifferenceFrame);
}
}  // namespace

// Calls made from a destructor reach this class's own functions, so a derived class with its own
// buffer or sound functions has to call Close() in its own destructor.
OZAAnimation::~OZAAnimation() { Close(); }

UvoImageBuffer* OZAAnimation::CreateImageBuffer(uint32_t format, int32_t width, int32_t height,
                                                uint32_t bitsPerPixel) {
    return uvoCreateImageBuffer(format, width, height, bitsPerPixel, 0);
}

void OZAAnimation::DeleteImageBuffer(UvoImageBuffer* buffer) {
    if (buffer) uvoDeleteImage(buffer);
}

OZAVEDecoder* OZAAnimation::CreateImageDecoder() { return new OZAVEDecoder; }
TUKDecoder* OZAAnimation::CreateSoundDecoder() { return new TUKDecoder; }
// The answer becomes soundAvailable_. While it is false Play() does nothing and sound records are
// counted but not decoded.
bool OZAAnimation::OpenSoundOutput(uint32_t, uint32_t, uint32_t) { return false; }
void OZAAnimation::CloseSoundOutput() {}
// Takes over the buffer: callers do not touch it afterwards, so an implementation has to release
// it with FreeSoundBuffer, as here.
void OZAAnimation::OutputSoundBuffer(void* buffer, uint32_t) { FreeSoundBuffer(buffer); }
// malloc(0) may return null, which callers take for a failure, hence at least one byte.
void* OZAAnimation::AllocateSoundBuffer(uint32_t bytes) { return std::malloc(bytes ? bytes : 1); }
void OZAAnimation::FreeSoundBuffer(void* buffer) { std::free(buffer); }

void OZAAnimation::Play() {
    if (!soundAvailable_) return;
    if (thread_) {
        // The thread starts its output itself, between two records, so that
        // a record it reads meanwhile is neither lost nor doubled.
        AskThread(kPrerollMessage, current_);
        // The thread sets this itself before it prerolls; setting it here too covers a request
        // that was not served.
        playing_ = true;
    } else {
        // The flag comes first because PrerollSound returns at once while it is false.
        playing_ = true;
        PrerollSound(current_);
    }
}

// Only the flag drops: the output stays open, and the reader goes on counting samples so that
// later sound positions stay right.
void OZAAnimation::Stop() { playing_ = false; }

// The product is taken in 64 bits and rounded down: frame 45 of 300 in a stream of 10000 ms starts
// at 1500 ms.
uint32_t OZAAnimation::FrameToTime(uint32_t frame) const {
    const uint32_t count = GetAllFrameCount();
    if (count == 0) return 0;
    return static_cast<uint32_t>(uint64_t{GetTotalTime()} * frame / count);
}

// Rounds down as well, so a round trip can lose a frame: with 3 frames in 100 ms, frame 1 gives 33
// ms, and 33 ms gives frame 0.
uint32_t OZAAnimation::TimeToFrame(uint32_t ms) const {
    const uint32_t total = GetTotalTime();
    if (total == 0) return 0;
    return static_cast<uint32_t>(uint64_t{GetAllFrameCount()} * ms / total);
}

// With an interval of 15 these are frames 0, 15, 30 and so on; an interval of 0 leaves frame 0
// alone.
bool OZAAnimation::IsKeyFrame(uint32_t frame) const {
    const uint32_t interval = GetKeyFrameInterval();
    if (interval == 1 || frame == 0) return true;
    return interval != 0 && frame % interval == 0;
}

// Answers 0 for an image frame, 1 for a difference frame, 2 for a bidirectional one and -1 for
// anything else, palettes included. Kind 2 exists only in lossy streams and is told by bit 1 of
// the body's second byte; a body shorter than two bytes counts as 1. The record's position is put
// back after the peek.
int32_t OZAAnimation::GetRecordKind(EFrameRecord* record) const {
    if (!record) return -1;
    if (IsTag(record->tag, kOZATagImageFrame)) return 0;
    if (!IsTag(record->tag, kOZATagDifferenceFrame)) return -1;
    if (Lossless()) return 1;
    uint8_t head[2] = {};
    const uint32_t at = record->GetPosition();
    record->Seek(0, kAxoSeekBegin);
    const uint32_t got = record->Read(head, 2);
    record->Seek(static_cast<int32_t>(at), kAxoSeekBegin);
    return got == 2 && (head[1] & 2) ? 2 : 1;
}

UvoImageBuffer* OZAAnimation::GetCurrentFrameImage() const {
    // Buffers 3 and 4 take the post-filtered pictures of buffers 0 and 1, so counting down prefers
    // a filtered picture over its unfiltered source. Buffer 0 is the answer when no label matches.
    for (int i = 4; i >= 1; i--)
        if (buffers_[i] && bufferFrame_[i] == int64_t{current_}) return buffers_[i];
    return buffers_[0];
}

void OZAAnimation::ClearQueue() {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    for (EFrameRecord* r : queue_) delete r;
    queue_.clear();
    SetQueued();
}

// Under the lock: the events follow the queue, and clock waits that watch
// the queue look again.
void OZAAnimation::SetQueued() {
    // A copy of the size that the clock waits can read without taking the lock.
    queued_ = static_cast<uint32_t>(queue_.size());
    if (recordsAvailable_) {
        if (queue_.empty())
            plat::ResetEvent(recordsAvailable_);
        else
            plat::SetEvent(recordsAvailable_);
    }
    if (roomInQueue_) {
        if (queue_.size() >= queueLimit_)
            plat::ResetEvent(roomInQueue_);
        else
            plat::SetEvent(roomInQueue_);
    }
    plat::NotifyClockWaiters();
}

// Tells the reader thread apart from the caller, since SeekStream runs TakeNextRecord on it: there
// it must read for itself, because waiting for the reader would be waiting for itself.
bool OZAAnimation::OnReaderThread() const {
    return thread_ && plat::GetCurrentThreadId() == threadId_;
}

uint32_t OZAAnimation::ThreadEntry(void* self) {
    return static_cast<OZAAnimation*>(self)->DecoderThreadProc();
}

// Keeps one record in hand, pending, which goes into the queue once there is room. Messages are
// served between two reads, so the file position is never moved in the middle of a record. The
// thread ends on kQuitMessage or when ReadNextRecord has nothing more to give.
uint32_t OZAAnimation::DecoderThreadProc() {
    plat::Msg msg;
    // As on Windows, a first peek gives the thread its message queue; it has to come before
    // threadReady_, after which others post to it.
    plat::PeekMessage(&msg, plat::ThreadMessagesOnly(), 0, 0, plat::kPmNoRemove);
    readCounter_ = 0;
    soundPosition_ = 0;
    // Frame 0 is indexed before anything is read, because SeekStream falls back on the first entry
    // when a frame is not found.
    AddIndexEntry(keyIndex_, {0, 0, file_.GetPosition()});
    plat::SetEvent(roomInQueue_);
    threadReady_ = true;
    plat::NotifyClockWaiters();
    // Counter and position as they were before pending was read, so that a seek can undo that
    // read.
    uint32_t savedCounter = readCounter_;
    uint32_t savedPosition = file_.GetPosition();
    EFrameRecord* pending = ReadNextRecord(readCounter_);
    while (pending) {
        // Wakes for room in the queue, for a message, or after 5 ms.
        const uint32_t woke =
            plat::MsgWaitForMultipleObjects(1, &roomInQueue_, false, 5, plat::kQsAllInput);
        // A message may have ended the wait although there is room too, so the event is asked once
        // more without waiting.
        if (woke == plat::kWaitObject0 || plat::WaitForSingleObject(roomInQueue_, 0) == plat::kWaitObject0) {
            QueueRecord(pending);
            pending = nullptr;
        }
        if (plat::PeekMessage(&msg, plat::ThreadMessagesOnly(), 0, 0, plat::kPmRemove)) {
            auto* done = reinterpret_cast<plat::KernelObject*>(msg.lParam);
            if (msg.message == kSeekMessage) {
                if (pending) {
                    // The record in hand is dropped and the file set back in front of it;
                    // otherwise a forward search in SeekStream would start one frame too late.
                    file_.Seek(static_cast<int32_t>(savedPosition), kAxoSeekBegin);
                    readCounter_ = savedCounter;
                    delete pending;
                    pending = nullptr;
                }
                SeekStream(static_cast<uint32_t>(msg.wParam), readCounter_);
                // Signalled after the work, since AskThread's caller goes on to use the queue and
                // position the seek has left.
                plat::SetEvent(done);
            } else if (msg.message == kPrerollMessage) {
                playing_ = true;
                PrerollSound(static_cast<uint32_t>(msg.wParam));
                plat::SetEvent(done);
            } else if (msg.message == kQuitMessage) {
                delete pending;
                pending = nullptr;
                break;
            }
        }
        // Reached after pending was queued or dropped by a seek. A null from the read ends the
        // loop.
        if (!pending) {
            savedCounter = readCounter_;
            savedPosition = file_.GetPosition();
            pending = ReadNextRecord(readCounter_);
        }
    }
    // The flag is set before the wake-up, so that waiters looking again find it and do not sleep
    // on.
    threadEnded_ = true;
    plat::NotifyClockWaiters();
    return 0;
}

// Posts a message with an event and blocks until the thread has served it. False means it was not
// served: there is no thread, it has ended, or the event or the post failed.
bool OZAAnimation::AskThread(uint32_t message, uint32_t frame) {
    if (!thread_ || threadEnded_) return false;
    plat::Handle done = plat::CreateEvent(true, false);
    if (!done) return false;
    bool served = false;
    if (plat::PostThreadMessage(threadId_, message, frame, reinterpret_cast<plat::LParam>(done))) {
        // The thread's handle is waited for as well, so a thread that ends before reaching the
        // message does not leave the caller hanging.
        const plat::Handle both[2] = {done, thread_};
        served = plat::WaitForMultipleObjects(2, both, false, plat::kInfinite) == plat::kWaitObject0;
    }
    plat::CloseHandle(done);
    return served;
}

// Can be called at any stage of a failed open and again later, since each member is tested or
// reset. It must not be called on the reader thread, as it waits for that thread to end.
void OZAAnimation::Close() {
    // The thread goes first: it uses the events, queue, indexes, sound decoder and file released
    // below.
    if (thread_) {
        plat::PostThreadMessage(threadId_, kQuitMessage, 0, 0);
        plat::WaitForSingleObject(thread_, plat::kInfinite);
        plat::CloseHandle(thread_);
        thread_ = nullptr;
        threadId_ = 0;
    }
    threadEnded_ = false;
    threadReady_ = false;
    for (plat::Handle* event : {&recordsAvailable_, &roomInQueue_}) {
        if (*event) plat::CloseHandle(*event);
        *event = nullptr;
    }
    // The handles are null by now, so SetQueued leaves the events alone and only updates the
    // count.
    ClearQueue();
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        keyIndex_.clear();
        soundIndex_.clear();
    }
    for (int i = 0; i < 5; i++) {
        DeleteImageBuffer(buffers_[i]);
        buffers_[i] = nullptr;
        bufferFrame_[i] = -1;
    }
    if (imageDecoder_) imageDecoder_->Delete();
    delete imageDecoder_;
    imageDecoder_ = nullptr;
    if (soundDecoder_) soundDecoder_->Delete();
    delete soundDecoder_;
    soundDecoder_ = nullptr;
    delete imageContext_;
    imageContext_ = nullptr;
    delete soundContext_;
    soundContext_ = nullptr;
    if (soundAvailable_) {
        CloseSoundOutput();
        soundAvailable_ = false;
    }
    playing_ = false;
    file_.Close();
}

AxoError OZAAnimation::Open(AxoFileObject* file, int32_t prefetch, uint32_t flags) {
    // A failed open keeps nothing, the file included.
    const AxoError result = OpenStream(file, prefetch, flags);
    if (result != 0) Close();
    return result;
}

// Builds everything in order of need: file, decoders, buffers, events, then the reader. Any error
// return leaves the parts made so far to Open, which closes them.
AxoError OZAAnimation::OpenStream(AxoFileObject* file, int32_t prefetch, uint32_t flags) {
    Close();
    if (!file || file_.Open(file, OZAFile::kOpenStream) != 0 ||
        !(file_.contents & OZAFile::kFoundFileHeader) ||
        !(file_.contents & OZAFile::kFoundImageInfo)) {
        AxoTrace("[OZAAnimation::Open] OZA ファイルヘッダを開けませんでした。\n");
        return AXO_ERROR_TEXT(u8"ファイルヘッダを開けませんでした。");
    }
    imageDecoder_ = CreateImageDecoder();
    if (!imageDecoder_ || imageDecoder_->Initialize(file_.imageInfo) != 0) {
        AxoTrace("[OZAAnimation::Open] デコーダーの初期化に失敗しました。\n");
        return AXO_ERROR_TEXT(u8"デコーダーの初期化に失敗しました。");
    }
    imageContext_ = new OZAVEDecodeContext(kContextBytes);
    if (file_.contents & OZAFile::kFoundSoundInfo) {
        soundDecoder_ = CreateSoundDecoder();
        // A sound decoder that cannot be had or started is no error; the stream then opens without
        // sound.
        if (soundDecoder_ && soundDecoder_->Initialize(file_.soundInfo) == 0) {
            soundContext_ = new OZAVEDecodeContext(kContextBytes);
            soundContext_->AttachInputFile(&file_);
            soundAvailable_ = OpenSoundOutput(file_.soundInfo.channels,
                                              file_.soundInfo.samplesPerSecond,
                                              file_.soundInfo.bitsPerSample);
        }
    }
    decodeFlags_ = flags;
    flip_ = (flags & 1) != 0;

    // Buffers are sized in 64 bits; one that cannot be had fails the open.
    const OZAImageInfo& info = file_.imageInfo;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const int64_t height = info.height < 0 ? -int64_t{info.height} : info.height;
    // Pictures of 24 bits are decoded into 32-bit buffers.
    const uint32_t bpp = info.bitsPerPixel == 24 ? 32 : info.bitsPerPixel;
    // Rows are rounded up to 4 bytes: a width of 5 at 8 bits gives (5 + 3) / 4 * 4 = 8 bytes a
    // row.
    const uint64_t bytes = (uint64_t{info.width} * bpp / 8 + 3) / 4 * 4 * uint64_t(height);
    // Has to precede the loop, which narrows width and height to 32 bits.
    if (info.width > 0x7FFFFFFF || bytes > kMaxBufferBytes) return 1;
    for (uint32_t i = 0; i < BufferCount(); i++) {
        buffers_[i] = CreateImageBuffer(info.format, static_cast<int32_t>(info.width),
                                        static_cast<int32_t>(height), bpp);
        if (!buffers_[i]) return 1;
    }
    // The sign of prefetch chooses the mode and its size the limit: 8 means a thread and 8
    // records, -8 means 8 records without a thread, and 0 means 30 without a thread.
    queueLimit_ = prefetch > 0 ? static_cast<uint32_t>(prefetch)
                  : prefetch == 0 ? 30u
                                  : static_cast<uint32_t>(-int64_t{prefetch});
    // Capped so that a huge frame count in the header does not claim memory up front; the vectors
    // still grow past it.
    const uint32_t reserve = std::min<uint32_t>(GetAllFrameCount(), 4096);
    queue_.reserve(queueLimit_ < 4096 ? queueLimit_ : 4096);
    keyIndex_.reserve(reserve);
    soundIndex_.reserve(reserve);
    current_ = 0;
    selector_ = 0;
    // -1 means records are always taken in stream order. From 0 upwards it counts the records
    // TakeNextRecord still has to take from the front before it searches again.
    inOrder_ = Lossless() ? -1 : 0;

    recordsAvailable_ = plat::CreateEvent(true, false);
    roomInQueue_ = plat::CreateEvent(true, false);
    if (!recordsAvailable_ || !roomInQueue_) return 1;
    if (prefetch > 0) {
        thread_ = plat::CreateThread(0, &OZAAnimation::ThreadEntry, this, 0, &threadId_);
        if (!thread_) return 1;
        // Messages can be posted to the thread only once it has its queue, so the open waits for
        // that.
        plat::WaitForClockWith(plat::kInfinite, [this](plat::ClockWaitHint*) {
            return threadReady_.load() || threadEnded_.load();
        });
        // One wait of at most 500 ms for the queue to fill; it ends as well
        // when the thread has read the whole stream.
        plat::WaitForClockWith(500, [this](plat::ClockWaitHint*) {
            return queued_.load() >= queueLimit_ || threadEnded_.load();
        });
    } else {
        readCounter_ = 0;
        soundPosition_ = 0;
        AddIndexEntry(keyIndex_, {0, 0, file_.GetPosition()});
        while (queue_.size() < queueLimit_ && ReadAndQueue()) {
        }
    }
    return RequestFrames() == 0 ? 0 : 1;
}

// Keys stay strictly ascending, which the binary searches rely on. A key not above the last one is
// dropped: after 0, 15, 30 another 15 changes nothing.
void OZAAnimation::AddIndexEntry(std::vector<EIndexEntry>& index, EIndexEntry entry) {
    if (!index.empty() && index.back().key >= entry.key) return;
    index.push_back(entry);
}

// Answers exact matches only. The pointer leads into the vector and holds until an entry is added.
const OZAAnimation::EIndexEntry* OZAAnimation::FindIndexEntry(
    const std::vector<EIndexEntry>& index, uint32_t key) {
    auto it = std::lower_bound(index.begin(), index.end(), key,
                               [](const EIndexEntry& e, uint32_t k) { return e.key < k; });
    return it != index.end() && it->key == key ? &*it : nullptr;
}

// counter is the frame about to be read and position the place just behind the frame before it, so
// a seek there also meets the palette and sound records that lie ahead of the key frame.
void OZAAnimation::NoteKeyFrame(uint32_t counter, uint32_t position) {
    if (!IsKeyFrame(counter)) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!FindIndexEntry(keyIndex_, counter))
        AddIndexEntry(keyIndex_, {counter, soundPosition_, position});
}

// Leaves a frame record that is passed over and counts its frame.
void OZAAnimation::PassFrame(uint32_t& counter) {
    file_.AscendRecord();
    counter++;
    NoteKeyFrame(counter, file_.GetPosition());
}

// Must run before soundPosition_ moves past the record: the key is the record's first sample, and
// position is where the record itself begins, not its body.
void OZAAnimation::NoteSoundSeekPoint(const OZASoundStreamHead& head, uint32_t frame,
                                      uint32_t position) {
    if (!(head.flags & OZASoundStreamHead::kSeekPoint)) return;
    std::lock_guard<std::recursive_mutex> hold(lock_);
    if (!FindIndexEntry(soundIndex_, soundPosition_))
        AddIndexEntry(soundIndex_, {soundPosition_, frame, position});
}

bool OZAAnimation::ReadSoundHead(OZASoundStreamHead& head) {
    uint8_t raw[OZASoundStreamHead::kSize];
    if (file_.Read(raw, sizeof raw) != sizeof raw) return false;
    head.Load(raw);
    return true;
}

// Expects the file just behind the head. The caller owns the buffer returned; null covers a
// missing decoder, a bad size and a failed decode.
void* OZAAnimation::DecodeSoundRecord(const OZASoundStreamHead& head, uint32_t& bytes) {
    // The buffer stays within the codec's record bound.
    if (!soundDecoder_ || !soundContext_ || head.samples > tuk::kMaxRecordSamples) return nullptr;
    // For 16 bits, 2 channels and 1024 samples this is 2 * 2 * 1024 = 4096 bytes.
    const uint64_t size = uint64_t{file_.soundInfo.bitsPerSample / 8} * file_.soundInfo.channels *
                          head.samples;
    if (size == 0 || size > 0xFFFFFFFFu) return nullptr;
    bytes = static_cast<uint32_t>(size);
    void* buffer = AllocateSoundBuffer(bytes);
    if (!buffer) return nullptr;
    soundContext_->AttachInputFile(&file_);
    if (soundDecoder_->DecodeSound(*soundContext_, head, buffer) != 0) {
        FreeSoundBuffer(buffer);
        return nullptr;
    }
    return buffer;
}

// Answers the next picture or palette record with its body copied to memory, owned by the caller,
// and handles sound records on the way. Null stands for the end, a failed read or too many other
// records. It moves the file, so with a thread it belongs to that thread.
OZAAnimation::EFrameRecord* OZAAnimation::ReadNextRecord(uint32_t& counter) {
    for (uint32_t n = 0; n < kMaxRecordsWithoutFrame; n++) {
        const uint32_t start = file_.GetPosition();
        if (file_.DescendRecord(nullptr) != 0) return nullptr;
        const uint8_t* tag = file_.GetRecordTag();
        const bool frame = IsFrameTag(tag);
        if (frame || IsTag(tag, kOZATagPalette)) {
            // The container keeps a body inside its parent, so the record is
            // never larger than the file holds.
            const uint64_t length = file_.GetLargeLength();
            auto* record = new EFrameRecord;
            std::memcpy(record->tag, tag, 8);
            // The counter has not moved yet, so a palette carries the number of the frame that
            // follows it; SeekStream depends on this.
            record->frame = counter;
            bool ok = length <= 0x7FFFFFFF &&
                      record->Create(static_cast<uint32_t>(length ? length : 1)) == 0;
            uint8_t chunk[4096];
            for (uint64_t left = length; ok && left;) {
                const uint32_t want = static_cast<uint32_t>(std::min<uint64_t>(left, sizeof chunk));
                const uint32_t got = file_.Read(chunk, want);
                ok = got == want && record->Write(chunk, got) == got;
                left -= got;
            }
            // Done before the check, so that the file is back at the outer level even when the
            // copy failed.
            file_.AscendRecord();
            if (!ok) {
                delete record;
                return nullptr;
            }
            record->Seek(0, kAxoSeekBegin);
            record->kind = GetRecordKind(record);
            if (frame) {
                counter++;
                NoteKeyFrame(counter, file_.GetPosition());
            }
            return record;
        }
        if (IsTag(tag, kOZATagSoundStream)) {
            OZASoundStreamHead head;
            if (ReadSoundHead(head)) {  // a record shorter than its head is skipped
                NoteSoundSeekPoint(head, counter, start);
                // Counted whether or not sound plays, because both indexes store positions in
                // samples.
                soundPosition_ += head.samples;
                if (playing_ && soundAvailable_) {
                    uint32_t bytes = 0;
                    if (void* buffer = DecodeSoundRecord(head, bytes))
                        OutputSoundBuffer(buffer, bytes);
                }
            }
        }
        file_.AscendRecord();
    }
    return nullptr;
}

void OZAAnimation::QueueRecord(EFrameRecord* record) {
    std::lock_guard<std::recursive_mutex> hold(lock_);
    queue_.push_back(record);
    SetQueued();
}

bool OZAAnimation::ReadAndQueue() {
    EFrameRecord* record = ReadNextRecord(readCounter_);
    if (!record) return false;
    QueueRecord(record);
    return true;
}

// Hands over the next record in decoding order, owned by the caller, or null when there is none.
// In lossy streams the frame that bidirectional records refer forward to is taken before them.
OZAAnimation::EFrameRecord* OZAAnimation::TakeNextRecord() {
    std::unique_lock<std::recursive_mutex> hold(lock_);
    // ReadAndQueue locks again through QueueRecord, which works because the mutex is recursive.
    if (!thread_ && queue_.size() < queueLimit_) ReadAndQueue();
    if (thread_ && !OnReaderThread() && queue_.empty() && !threadEnded_) {
        // An empty queue is not the stream's end while the thread reads:
        // wait until it queues a record or ends.
        hold.unlock();
        plat::WaitForClockWith(plat::kInfinite, [this](plat::ClockWaitHint*) {
            return queued_.load() != 0 || threadEnded_.load();
        });
        hold.lock();
    }
    EFrameRecord* taken = nullptr;
    // Either lossless order, or bidirectional records that were passed over and are now due.
    if (inOrder_ != 0) {
        if (!queue_.empty()) {
            taken = queue_.front();
            queue_.erase(queue_.begin());
        }
        if (inOrder_ != -1) inOrder_--;
    } else {
        for (;;) {
            // With B1 B2 P3 queued, B being kind 2, P3 is found at index 2 and inOrder_ becomes 2;
            // the next two calls take B1 and B2 from the front, and the one after searches again.
            auto it = std::find_if(queue_.begin(), queue_.end(),
                                   [](EFrameRecord* r) { return r->kind != 2; });
            if (it != queue_.end()) {
                taken = *it;
                inOrder_ = static_cast<int32_t>(it - queue_.begin());
                queue_.erase(it);
                break;
            }
            if (!thread_ || OnReaderThread()) {
                if (!ReadAndQueue()) return nullptr;
                continue;
            }
            // Only bidirectional records: make room for one more and wait
            // until the thread has queued it or has ended.
            const size_t had = queue_.size();
            // Signalled even though the queue may be at its limit, so it can grow past it by a
            // record; otherwise caller and thread would wait for each other.
            plat::SetEvent(roomInQueue_);
            // Released for the wait, since the thread needs the lock to queue a record.
            hold.unlock();
            plat::WaitForClockWith(plat::kInfinite, [this, had](plat::ClockWaitHint*) {
                return queued_.load() != had || threadEnded_.load();
            });
            hold.lock();
            if (queue_.size() == had && threadEnded_) return nullptr;
        }
    }
    if (taken) {
        // Reaches the events; refills without a thread.
        SetQueued();
        if (!thread_ && queue_.size() < queueLimit_) ReadAndQueue();
    }
    return taken;
}

void OZAAnimation::ApplyPalette(EFrameRecord* record) {
    if (!record || !IsTag(record->tag, kOZATagPalette) || !buffers_[0] || !buffers_[0]->palette)
        return;
    // Bounded by both the record and the palette, so neither is overrun.
    const uint32_t bytes = std::min<uint32_t>(record->GetLength(), 4 * buffers_[0]->paletteCount);
    record->Seek(0, kAxoSeekBegin);
    std::vector<uint8_t> raw(bytes);
    const uint32_t got = record->Read(raw.data(), bytes);
    // Four bytes make an entry, lowest byte first: 10 20 30 00 in hex becomes 0x00302010. An
    // incomplete last entry is ignored.
    for (uint32_t i = 0; i < got / 4; i++)
        buffers_[0]->palette[i] = raw[4 * i] | raw[4 * i + 1] << 8 | raw[4 * i + 2] << 16 |
                                  uint32_t{raw[4 * i + 3]} << 24;
    for (int b = 1; b < 5; b++)
        if (buffers_[b] && buffers_[b]->palette)
            std::memcpy(buffers_[b]->palette, buffers_[0]->palette,
                        std::min<uint32_t>(got / 4, buffers_[b]->paletteCount) * 4);
}

// Buffers 0 and 1 take turns as the output for kinds 0 and 1, with 3 and 4 as their filtered
// pictures; buffer 2 takes bidirectional frames. selector_ names the one of 0 and 1 decoded last.
// Palettes are applied and count as success.
uint32_t OZAAnimation::DecodeFrame(EFrameRecord* record, uint32_t flags) {
    const int32_t kind = record->kind;
    if (kind < 0) {
        ApplyPalette(record);
        return 0;
    }
    uint32_t f = flip_ ? 1 : flags;
    UvoImageBuffer* output;
    UvoImageBuffer* display;
    int out, shown;
    if (kind == 2) {
        f |= OZAVEDecoder::kDifferenceFrame;
        // The older reference goes first, the newer second. selector_ stays, since no other frame
        // is decoded from a bidirectional one.
        imageDecoder_->SetReferenceFrames(buffers_[1 - selector_], buffers_[selector_]);
        out = shown = 2;
    } else if (kind == 1) {
        f |= OZAVEDecoder::kDifferenceFrame;
        // Set before selector_ switches: the picture decoded last is the reference, and the output
        // goes to the other buffer so as not to overwrite it.
        imageDecoder_->SetReferenceFrames(buffers_[selector_], nullptr);
        selector_ = 1 - selector_;
        out = static_cast<int>(selector_);
        shown = out + 3;
    } else {
        f &= ~OZAVEDecoder::kDifferenceFrame;
        // Cleared here too, because decodeFlags_ is merged into f below and would bring the bit
        // back.
        decodeFlags_ &= ~OZAVEDecoder::kDifferenceFrame;
        selector_ = 1 - selector_;
        out = static_cast<int>(selector_);
        shown = out + 3;
    }
    output = buffers_[out];
    display = buffers_[shown];
    f |= decodeFlags_;
    if (!output) return 1;
    record->Seek(0, kAxoSeekBegin);
    imageContext_->AttachInputFile(record);
    imageDecoder_->SetPostFilterImage(display);
    const uint32_t result = imageDecoder_->DecodeImage(*output, *imageContext_, f);
    // Labelled only if the decoder still names this buffer after decoding; otherwise
    // GetCurrentFrameImage would prefer a picture that was not written.
    if (display && imageDecoder_->GetPostFilterImage() == display)
        bufferFrame_[shown] = record->frame;
    bufferFrame_[out] = record->frame;
    // Comes after the decode, so the image frame itself still sees the flag and the frames after
    // it do not.
    if (kind == 0) decodeFlags_ &= ~kNotForDisplay;
    return result;
}

// Passes over skip frames and shows the one after them. Of the skipped frames, those a later one
// may need are decoded, the rest are dropped.
AxoError OZAAnimation::MoveToNextFrame(uint32_t skip) {
    if (!imageDecoder_) return 0;
    std::vector<EFrameRecord*> pending;
    for (uint32_t i = 0; i < skip;) {
        EFrameRecord* r = TakeNextRecord();
        if (!r) {
            // A missing record counts as skipped, so the loop ends at the end of the stream.
            i++;
            continue;
        }
        if (r->kind == 0 || r->kind == 1) {
            pending.push_back(r);
            i++;
        } else if (r->kind == 2) {
            // Bidirectional frames serve as no reference, so they go undecoded.
            delete r;
            i++;
        } else {
            ApplyPalette(r);
            delete r;
        }
    }
    EFrameRecord* show = nullptr;
    for (;;) {
        show = TakeNextRecord();
        if (!show) break;
        if (show->kind >= 0) break;
        ApplyPalette(show);
        delete show;
    }
    auto decodeOrTrace = [this](EFrameRecord* r, uint32_t flags) {
        // Decode errors leave the buffer as far as it got; the frame still
        // counts as shown.
        if (DecodeFrame(r, flags) != 0) AxoTrace("[OZAAnimation] frame %u did not decode\n", r->frame);
    };
    // The stream has ended: the buffer decoded last is labelled as the last frame, so that
    // current_ finds a picture.
    if (!show) {
        const uint32_t count = GetAllFrameCount();
        bufferFrame_[selector_] = count ? count - 1 : 0;
        current_ = static_cast<uint32_t>(bufferFrame_[selector_]);
        for (EFrameRecord* r : pending) delete r;
        return 0;
    }
    size_t first = 0;
    // An image frame needs no predecessor, so the skipped ones can go.
    if (Lossless() && show->kind == 0) {
        for (EFrameRecord* r : pending) delete r;
        pending.clear();
    }
    for (size_t k = pending.size(); k-- > 0;) {
        if (pending[k]->kind != 0) continue;
        if (Lossless()) {
            first = k;
        } else if (!(k == 0 && show->kind == 2)) {
            decodeOrTrace(pending[k], kNotForDisplay);
            first = k + 1;
        }
        break;
    }
    for (size_t i = 0; i < pending.size(); i++) {
        if (i >= first) {
            decodeFlags_ |= kNotForDisplay;
            decodeOrTrace(pending[i], 0);
        }
        delete pending[i];
    }
    // Stays in decodeFlags_ for the following frames until DecodeFrame has decoded an image frame.
    if (skip > 0) decodeFlags_ |= kNotForDisplay;
    const bool bidirectional = show->kind == 2;
    decodeOrTrace(show, 0);
    delete show;
    int64_t shown;
    // Lossy frames are shown one reference late. For I0 B1 B2 P3, decoding P3 shows frame 0 from
    // the other buffer, B1 and B2 then show 1 and 2 from buffer 2, and the next reference shows 3.
    if (Lossless())
        shown = bufferFrame_[selector_];
    else
        shown = bidirectional ? bufferFrame_[2] : bufferFrame_[1 - selector_];
    current_ = shown < 0 ? 0 : static_cast<uint32_t>(shown);
    return 0;
}

// Places the queue or the file at the given key frame. Runs on whichever thread reads the file,
// with counter being that reader's own.
AxoError OZAAnimation::SeekStream(uint32_t frame, uint32_t& counter) {
    bool keep = false;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        while (!queue_.empty()) {
            EFrameRecord* r = queue_.front();
            if (r->frame == frame && r->kind == 0) {
                keep = true;
                break;
            }
            // Palettes ahead of the wanted frame carry its number and still apply to it; older
            // records are just dropped.
            if (r->frame == frame) ApplyPalette(r);
            delete r;
            queue_.erase(queue_.begin());
        }
        SetQueued();
    }
    if (!keep) {
        const EIndexEntry* entry;
        {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            entry = FindIndexEntry(keyIndex_, frame);
        }
        // Used without the lock because entries are added by the thread that runs this function.
        if (entry) {
            file_.Seek(static_cast<int32_t>(entry->position), kAxoSeekBegin);
            counter = entry->key;
            soundPosition_ = entry->value;
        } else {
            // Without an entry the search goes forward from the read position, filling both
            // indexes on its way; an equal counter means the file already stands there.
            bool found = counter == frame;
            while (!found) {
                const uint32_t start = file_.GetPosition();
                if (file_.DescendRecord(nullptr) != 0) break;
                const uint8_t* tag = file_.GetRecordTag();
                if (IsFrameTag(tag)) {
                    PassFrame(counter);
                    found = counter == frame;
                    continue;
                }
                OZASoundStreamHead head;
                if (IsTag(tag, kOZATagSoundStream) && ReadSoundHead(head)) {
                    NoteSoundSeekPoint(head, counter, start);
                    soundPosition_ += head.samples;
                }
                file_.AscendRecord();
            }
            if (!found) {
                // The end came first, so reading restarts at frame 0.
                file_.Seek(static_cast<int32_t>(keyIndex_.front().position), kAxoSeekBegin);
                counter = 0;
                soundPosition_ = 0;
            }
        }
    }
    // Since a lossy reference is shown when the next one is decoded, a record is decoded ahead
    // here, and MoveToNextFrame(0) then brings up the key frame. The old order count no longer
    // fits the new place.
    if (!Lossless()) {
        inOrder_ = 0;
        if (EFrameRecord* r = TakeNextRecord()) {
            DecodeFrame(r, 0);
            delete r;
        }
    }
    return 0;
}

// Goes back to frame 0 and shows it. Without a thread the queue is filled here, as nobody else
// would.
AxoError OZAAnimation::RequestFrames() {
    if (!imageDecoder_) return 1;
    if (thread_) {
        if (!AskThread(kSeekMessage, 0)) return 1;
    } else {
        SeekStream(0, readCounter_);
        while (queue_.size() < queueLimit_ && ReadAndQueue()) {
        }
    }
    return MoveToNextFrame(0) == 0 ? 0 : 1;
}

AxoError OZAAnimation::SeekToFrame(uint32_t frame) {
    if (!imageDecoder_) return 1;
    // A frame past the end is the last one: a key frame beyond the stream
    // would otherwise restart it at frame 0.
    if (GetAllFrameCount() && frame >= GetAllFrameCount()) frame = GetAllFrameCount() - 1;
    if (frame == current_) return 0;
    const uint32_t interval = GetKeyFrameInterval();
    // Within one key interval it is enough to step forward: from 17 to 20 at interval 15 skips 2
    // frames and shows 20. An interval of 0 makes this the way for each forward move.
    if (frame > current_ && (interval == 0 || frame / interval == current_ / interval))
        return MoveToNextFrame(frame - current_ - 1);
    // Sound is not resumed after the jump; the caller has to call Play() again.
    if (playing_) {
        Stop();
        playing_ = false;
    }
    const uint32_t key = interval ? interval * (frame / interval) : 0;
    if (thread_) {
        if (!AskThread(kSeekMessage, key)) return 1;
    } else {
        SeekStream(key, readCounter_);
    }
    if (MoveToNextFrame(0) != 0) return 1;
    // For frame 50 at interval 15 the key is 45, which was just shown; skipping 50 - 45 - 1 = 4
    // frames passes 46 to 49 and shows 50.
    if (frame > key && MoveToNextFrame(frame - key - 1) != 0) return 1;
    return 0;
}

// Answers the skip count for MoveToNextFrame that helps the picture catch up with ms, jumping
// where it can to an image frame already queued.
uint32_t OZAAnimation::CountFramesToSkip(uint32_t ms) {
    const uint32_t target = TimeToFrame(ms);
    if (target <= current_) return 0;
    uint32_t d = target - current_;
    uint32_t fallback = 0;
    if (!Lossless()) {
        if (inOrder_ >= 0 && d == static_cast<uint32_t>(inOrder_)) return d;
        if (inOrder_ >= 0 && d < static_cast<uint32_t>(inOrder_)) return d - 1;
        // Without such a frame, just the bidirectional records still due are skipped, as they need
        // no decoding.
        fallback = inOrder_ > 0 ? static_cast<uint32_t>(inOrder_) : 0;
    }
    std::lock_guard<std::recursive_mutex> hold(lock_);
    d = std::min<uint32_t>(d, static_cast<uint32_t>(queue_.size()));
    for (uint32_t k = d; k-- > 0;) {
        if (!IsTag(queue_[k]->tag, kOZATagImageFrame)) continue;
        // Palettes are left out, as MoveToNextFrame does not count them: with a difference frame,
        // a palette, another difference frame and an image frame queued and d = 4, the answer is
        // 2.
        uint32_t frames = 0;
        for (uint32_t i = 0; i < k; i++)
            if (IsFrameTag(queue_[i]->tag)) frames++;
        return frames;
    }
    return fallback;
}

// Plays the sound between the given frame and the read position, which the reader has already
// passed. It starts at the last seek point at or before the frame and leaves the file where it
// found it.
void OZAAnimation::PrerollSound(uint32_t frame) {
    if (!soundAvailable_ || !playing_) return;
    // In samples: 1500 ms at 44100 per second is 66150.
    const uint64_t target = uint64_t{FrameToTime(frame)} * SamplesPerSecond() / 1000;
    EIndexEntry entry;
    {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        auto it = std::upper_bound(soundIndex_.begin(), soundIndex_.end(), target,
                                   [](uint64_t k, const EIndexEntry& e) { return k < e.key; });
        // No seek point is known that early, so sound begins with the next record the reader
        // meets.
        if (it == soundIndex_.begin()) return;
        entry = *(it - 1);
    }
    const uint32_t resume = file_.GetPosition();
    const uint32_t savedPosition = soundPosition_;
    // Follows this scan, because the index entries made on the way take their sample position from
    // it.
    soundPosition_ = entry.key;
    uint32_t counter = entry.value;
    file_.Seek(static_cast<int32_t>(entry.position), kAxoSeekBegin);
    const uint32_t frameBytes = file_.soundInfo.bitsPerSample * file_.soundInfo.channels / 8;
    // Stops at the old read position; from there on ReadNextRecord puts out the sound, so nothing
    // is heard twice.
    while (file_.GetPosition() < resume) {
        const uint32_t start = file_.GetPosition();
        if (file_.DescendRecord(nullptr) != 0) break;
        const uint8_t* tag = file_.GetRecordTag();
        if (IsFrameTag(tag)) {
            PassFrame(counter);
            continue;
        }
        OZASoundStreamHead head;
        if (IsTag(tag, kOZATagSoundStream) && ReadSoundHead(head)) {
            NoteSoundSeekPoint(head, counter, start);
            uint32_t bytes = 0;
            void* buffer = DecodeSoundRecord(head, bytes);
            // Records that end at or before the target are decoded, but their sound is dropped.
            if (buffer && uint64_t{soundPosition_} + head.samples > target) {
                // The part of a record ahead of the target, in bytes: at position 66000 with
                // target 66150 and 4 bytes a frame, 600 are cut.
                const uint64_t drop = target > soundPosition_
                                          ? uint64_t{frameBytes} * (target - soundPosition_)
                                          : 0;
                if (drop == 0) {
                    OutputSoundBuffer(buffer, bytes);
                } else if (drop < bytes) {
                    const uint32_t rest = bytes - static_cast<uint32_t>(drop);
                    // The rest moves to a buffer of its own, since OutputSoundBuffer takes over a
                    // whole allocation and cannot be given a pointer into the middle of one.
                    void* tail = AllocateSoundBuffer(rest);
                    if (tail) std::memcpy(tail, static_cast<uint8_t*>(buffer) + drop, rest);
                    FreeSoundBuffer(buffer);
                    if (tail) OutputSoundBuffer(tail, rest);
                } else {
                    FreeSoundBuffer(buffer);
                }
            } else if (buffer) {
                FreeSoundBuffer(buffer);
            }
            soundPosition_ += head.samples;
        }
        file_.AscendRecord();
    }
    // Back at the read position, with its own sample count.
    soundPosition_ = savedPosition;
    file_.Seek(static_cast<int32_t>(resume), kAxoSeekBegin);
}
