/*
 * Reads coded sound records from a container file into a bounded queue and decodes them to PCM on
 * request. ReadNext fetches one record, ReadRecord adds the seek index and the wrap to the start,
 * PushRecord and PopFront pass records on, and Decode turns one into a block. With a decoding
 * thread, that thread reads and seeks while the caller takes and decodes; without one, the caller
 * does all of it. The queue and the seek index are shared under lock_, and three events mirror how
 * full the queue is.
 */
#include "media/audio/TUKDynamicPlayer.h"

#include "base/AxoHeap.h"
#include "base/ZykLibrary.h"
#include "media/audio/TUKDecoder.h"
#include "media/audio/TUKFormat.h"
#include "media/coder/OZAVEDecodeContext.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

constexpr uint32_t kSeekMessage = 0x400;  // WM_USER: wParam sample, lParam event
constexpr uint32_t kQuitMessage = 0x401;
constexpr uint32_t kContextBufferSize = 65536;

}  // namespace

TUKDynamicPlayer::SoundStreamRecord::~SoundStreamRecord() {
    // Member destructors run after this body, so file lets go of bytes here, before the memory it
    // is attached to is freed.
    file.Release();
    if (bytes) axoHeapFree(axoGetGlobalHeap(), bytes, 0);
}

TUKDynamicPlayer::TUKDynamicPlayer() = default;

TUKDynamicPlayer::~TUKDynamicPlayer() {
    Close();
}

TUKDecoder* TUKDynamicPlayer::CreateDecoder() {
    return new TUKDecoder;
}

// A request for 0 bytes still asks the heap for 1, since Decode takes a null block as failure.
void* TUKDynamicPlayer::AllocateSoundBuffer(uint32_t bytes) {
    return axoHeapAllocate(axoGetGlobalHeap(), bytes ? bytes : 1, kAxoHeapNoDialog);
}

void TUKDynamicPlayer::FreeSoundBuffer(void* block) {
    if (block) axoHeapFree(axoGetGlobalHeap(), block, 0);
}

// Bytes of one sample across the channels: 16 bits and 2 channels give 4.
uint32_t TUKDynamicPlayer::FrameBytes() const {
    return file_.soundInfo.bitsPerSample * file_.soundInfo.channels / 8;
}

AxoError TUKDynamicPlayer::Open(AxoFileObject* file, int32_t queueLength) {
    Close();
    if (!file || file_.Open(file, OZAFile::kOpenStream) != 0) {
        AxoTrace("%s", PLAT_SJIS(u8"[TUKDynamicPlayer::Open] ファイルを開けませんでした。\n"));
        file_.Close();
        return AXO_ERROR_TEXT(u8"OZA ファイルを開けませんでした。");
    }
    if (!(file_.contents & OZAFile::kFoundSoundInfo)) {
        AxoTrace("%s", PLAT_SJIS(u8"[TUKDynamicPlayer::Open] 音声情報がありません。\n"));
        file_.Close();
        return AXO_ERROR_TEXT(u8"ファイルに音声情報が含まれていません。");
    }
    decoder_ = CreateDecoder();
    if (!decoder_ || decoder_->Initialize(file_.soundInfo) != 0) {
        AxoTrace("%s",
                 PLAT_SJIS(u8"[TUKDynamicPlayer::Open] TUK デコーダの初期化に失敗しました。\n"));
        return AXO_ERROR_TEXT(u8"TUK デコーダの初期化に失敗しました。");
    }
    context_ = new OZAVEDecodeContext(kContextBufferSize);
    // Any negative length is taken as the unthreaded -1.
    const bool threaded = queueLength >= 0;
    // 0 gives 8, a negative length gives 2 and 5 gives 5. The unthreaded path needs the 2, as
    // TakeRecord fills the queue to two records before it takes one.
    capacity_ = queueLength == 0 ? 8 : queueLength < 0 ? 2 : static_cast<size_t>(queueLength);
    queue_.reserve(capacity_);
    // The events are set and reset by hand as the queue changes. space_ starts set because the
    // queue starts empty.
    queueFull_ = plat::CreateEvent(true, false);
    dataReady_ = plat::CreateEvent(true, false);
    space_ = plat::CreateEvent(true, true);
    if (!threaded) {
        readPosition_ = 0;
        if (SoundStreamRecord* r = ReadRecord(&readPosition_)) {
            // Copied out first, because PushRecord takes the record over and deletes it when the
            // queue is full.
            const uint32_t samples = r->head.samples;
            PushRecord(r);
            readPosition_ += samples;
        }
        return 0;
    }
    if (!queueFull_ || !dataReady_ || !space_) return 1;
    thread_ = plat::CreateThread(0, ThreadProc, this, 0, &threadId_);
    if (!thread_) return 1;
    // Waits until the queue is full or the thread has ended, as it does when it finds no record.
    // Reading wraps, so a stream of 3 records still fills a queue of 8, as 1 2 3 1 2 3 1 2. The
    // lowest signalled handle is the one reported, so a full queue counts as success.
    const plat::Handle handles[2] = {queueFull_, thread_};
    return plat::WaitForMultipleObjects(2, handles, false, plat::kInfinite) == plat::kWaitObject0
               ? 0
               : 1;
}

void TUKDynamicPlayer::Close() {
    // The thread uses the queue, the events, the decoder and the file, so it must have ended
    // before they are torn down. If it has ended already, the wait returns at once.
    if (thread_) {
        plat::PostThreadMessage(threadId_, kQuitMessage, 0, 0);
        plat::WaitForSingleObject(thread_, plat::kInfinite);
        plat::CloseHandle(thread_);
        thread_ = nullptr;
        threadId_ = 0;
    }
    for (plat::Handle* h : {&queueFull_, &dataReady_, &space_}) {
        if (*h) plat::CloseHandle(*h);
        *h = nullptr;
    }
    for (SoundStreamRecord* r : queue_) delete r;
    queue_.clear();
    seekPoints_.clear();
    if (decoder_) {
        decoder_->Delete();
        delete decoder_;
        decoder_ = nullptr;
    }
    delete context_;
    context_ = nullptr;
    readPosition_ = 0;
    file_.Close();
}

// The position given is stored as the record's first sample, not read from the file, so callers
// must add up the sample counts themselves. headerAt gets the file position before the search,
// even when nothing is found; seeking there finds the same record again. Without withData the
// record has a head but no bytes, which is enough for scanning.
bool TUKDynamicPlayer::ReadNext(uint32_t position, bool withData, SoundStreamRecord** record,
                                uint32_t* headerAt) {
    *record = nullptr;
    *headerAt = file_.GetPosition();
    for (;;) {
        if (file_.DescendRecord(kOZATagSoundStream) != 0) return false;
        const uint64_t length = file_.GetLargeLength();
        // A record shorter than its head is passed over, never sized.
        if (length < OZASoundStreamHead::kSize) {
            file_.AscendRecord();
            continue;
        }
        uint8_t head[OZASoundStreamHead::kSize];
        if (file_.Read(head, sizeof head) < sizeof head) {
            file_.AscendRecord();
            continue;
        }
        SoundStreamRecord* r = new SoundStreamRecord;
        r->head.Load(head);
        r->start = position;
        if (withData) {
            // The container bounds the length by the bytes really there.
            const uint64_t n = length - OZASoundStreamHead::kSize;
            // n has to fit the 32-bit read below. The extra byte makes a record with no payload
            // ask for 1 byte instead of 0.
            r->bytes = n < 0xFFFFFFFFu ? static_cast<uint8_t*>(axoHeapAllocate(
                                             axoGetGlobalHeap(), n + 1, kAxoHeapNoDialog))
                                       : nullptr;
            if (!r->bytes || file_.Read(r->bytes, static_cast<uint32_t>(n)) < n) {
                delete r;
                file_.AscendRecord();
                return false;
            }
            r->file.Attach(r->bytes, static_cast<uint32_t>(n));
        }
        file_.AscendRecord();
        *record = r;
        return true;
    }
}

// On a wrap position becomes 0, but it is not moved past the record returned: the caller adds
// head.samples. Null comes back when reading fails at sample 0 or once more after a wrap, so a
// stream without records cannot loop forever.
TUKDynamicPlayer::SoundStreamRecord* TUKDynamicPlayer::ReadRecord(uint32_t* position,
                                                                   uint32_t* searchStart) {
    for (bool wrapped = false;;) {
        SoundStreamRecord* r;
        uint32_t p;
        if (ReadNext(*position, true, &r, &p)) {
            if ((r->head.flags & OZASoundStreamHead::kSeekPoint) && !FindSeekPoint(*position))
                AddSeekPoint(*position, p);
            if (searchStart) *searchStart = p;
            return r;
        }
        // The end of the stream: it goes on from sample 0, unless it has no
        // record at all.
        if (*position == 0 || wrapped) return nullptr;
        // The end is indexed as a closing mark. With seek points at 0 and 1000 and the end at
        // 2600, FindSeekPoint(2000) then gives 1000 instead of null, and a seek there needs no
        // scan.
        if (!FindSeekPoint(*position)) AddSeekPoint(*position, p);
        *position = 0;
        file_.Seek(0, kAxoSeekBegin);
        wrapped = true;
    }
}

// Points are appended, and the search in FindSeekPoint needs them in rising order. Callers add one
// only after FindSeekPoint has given null for that sample.
void TUKDynamicPlayer::AddSeekPoint(uint32_t sample, uint32_t position) {
    plat::CriticalSectionGuard guard(lock_);
    seekPoints_.push_back({sample, position});
}

// Gives the last point at or before sample, or null when sample lies outside the indexed range.
// With points 0, 1000, 2000 and 2600, sample 1500 narrows [0, 4) to [0, 2) and then [1, 2), which
// is 1000; sample 3000 gives null.
const TUKDynamicPlayer::SoundSeekPoint* TUKDynamicPlayer::FindSeekPoint(uint32_t sample) {
    plat::CriticalSectionGuard guard(lock_);
    if (seekPoints_.empty() || sample > seekPoints_.back().sample) return nullptr;
    size_t low = 0, high = seekPoints_.size();  // the answer lies in [low, high)
    if (sample < seekPoints_[0].sample) return nullptr;
    while (high - low > 1) {
        const size_t mid = (low + high) / 2;
        if (seekPoints_[mid].sample <= sample)
            low = mid;
        else
            high = mid;
    }
    return &seekPoints_[low];
}

// Takes ownership of the record, and deletes it if the queue has no room.
void TUKDynamicPlayer::PushRecord(SoundStreamRecord* record) {
    plat::CriticalSectionGuard guard(lock_);
    if (queue_.size() >= capacity_) {
        delete record;
        return;
    }
    queue_.push_back(record);
    plat::SetEvent(dataReady_);
    // The last place is taken: clearing space_ holds the reading thread back, and queueFull_ lets
    // Open return.
    if (queue_.size() >= capacity_) {
        plat::ResetEvent(space_);
        plat::SetEvent(queueFull_);
    }
}

// The caller owns the record it gets. The events change under the same lock as the queue, so they
// agree with its size.
TUKDynamicPlayer::SoundStreamRecord* TUKDynamicPlayer::PopFront() {
    plat::CriticalSectionGuard guard(lock_);
    if (queue_.empty()) return nullptr;
    SoundStreamRecord* r = queue_.front();
    queue_.erase(queue_.begin());
    if (queue_.empty()) plat::ResetEvent(dataReady_);
    if (queue_.size() < capacity_) {
        plat::SetEvent(space_);
        plat::ResetEvent(queueFull_);
    }
    return r;
}

void TUKDynamicPlayer::ClearQueue() {
    while (SoundStreamRecord* r = PopFront()) delete r;
}

// For threaded use. dataReady_ comes first in the list, so queued records are still handed out
// after the thread has ended.
bool TUKDynamicPlayer::WaitForData() {
    const plat::Handle handles[2] = {dataReady_, thread_};
    return plat::WaitForMultipleObjects(2, handles, false, plat::kInfinite) == plat::kWaitObject0;
}

TUKDynamicPlayer::SoundStreamRecord* TUKDynamicPlayer::TakeRecord() {
    if (!decoder_) return nullptr;
    if (!Threaded()) {
        // Reads until two records are queued, so that one is left after the pop for IsEndOfStream
        // to look at. If reading fails, whatever is queued is used.
        for (;;) {
            {
                plat::CriticalSectionGuard guard(lock_);
                if (queue_.size() > 1) break;
            }
            SoundStreamRecord* r = ReadRecord(&readPosition_);
            if (!r) break;
            const uint32_t samples = r->head.samples;
            PushRecord(r);
            readPosition_ += samples;
        }
    } else if (!WaitForData()) {
        return nullptr;
    }
    return PopFront();
}

// An oversized record, a failed allocation and a decoder error all give null, and the record is
// deleted in each case. The context borrows record->file, so it is detached before the record
// goes.
void* TUKDynamicPlayer::Decode(SoundStreamRecord* record) {
    const uint64_t bytes = uint64_t{record->head.samples} * FrameBytes();
    void* block = nullptr;
    // Blocks are sized within the decoder's record bound.
    if (record->head.samples <= tuk::kMaxRecordSamples)
        block = AllocateSoundBuffer(static_cast<uint32_t>(bytes));
    if (block) {
        context_->AttachInputFile(&record->file);
        const AxoError e = decoder_->DecodeSound(*context_, record->head, block);
        context_->AttachInputFile(nullptr);
        if (e != 0) {
            FreeSoundBuffer(block);
            block = nullptr;
        }
    }
    delete record;
    return block;
}

void* TUKDynamicPlayer::DecodeNextBlock(uint32_t* bytes) {
    // The size is worked out before Decode deletes the record. It is set even if decoding then
    // fails, so callers must test the block and not the size.
    SoundStreamRecord* r = TakeRecord();
    if (!r) return nullptr;
    *bytes = r->head.samples * FrameBytes();
    return Decode(r);
}

void* TUKDynamicPlayer::DecodeBlockAt(uint32_t sample, uint32_t* bytes, uint32_t* skipBytes) {
    if (!decoder_) return nullptr;
    if (Threaded()) {
        // The seek runs on the decoding thread, which holds the reading position and the record
        // read ahead. The caller waits meanwhile, so the two do not use decoder_ and context_ at
        // once. Watching thread_ as well ends the wait if the thread is gone.
        plat::Handle done = plat::CreateEvent(true, false);
        if (!done) return nullptr;
        uint32_t w = plat::kWaitFailed;
        if (plat::PostThreadMessage(threadId_, kSeekMessage, sample,
                                    reinterpret_cast<plat::LParam>(done))) {
            const plat::Handle handles[2] = {done, thread_};
            w = plat::WaitForMultipleObjects(2, handles, false, plat::kInfinite);
        }
        plat::CloseHandle(done);
        if (w != plat::kWaitObject0) return nullptr;
    } else {
        SeekRecords(sample, &readPosition_);
    }
    // After a successful seek the front record holds the sample. If it starts at 1000, sample 1500
    // with 4-byte frames gives a skipBytes of 500 * 4 = 2000.
    SoundStreamRecord* r = TakeRecord();
    if (!r) return nullptr;
    if (!r->Holds(sample)) {
        // Decoded all the same: the records after it carry the entropy
        // state it leaves, and a later seek into the queue relies on it.
        FreeSoundBuffer(Decode(r));
        return nullptr;
    }
    *bytes = r->head.samples * FrameBytes();
    *skipBytes = (sample - r->start) * FrameBytes();
    return Decode(r);
}

// Leaves the record holding the sample at the front of the queue, with the decoder in the state
// just before it. Failure is not reported; DecodeBlockAt notices it by testing Holds. The file and
// position move only when the record is not queued.
void TUKDynamicPlayer::SeekRecords(uint32_t sample, uint32_t* position) {
    // The record is in the queue: the records from the last seek point
    // before it are decoded, so that the entropy state is that of the
    // stream, and dropped.
    size_t found = SIZE_MAX, from = 0;
    {
        plat::CriticalSectionGuard guard(lock_);
        for (size_t i = 0; i < queue_.size(); i++) {
            if (queue_[i]->head.flags & OZASoundStreamHead::kSeekPoint) from = i;
            if (queue_[i]->Holds(sample)) {
                found = i;
                break;
            }
        }
    }
    if (found != SIZE_MAX) {
        // With seek points at places 0 and 3 and the sample in place 5, places 0 to 2 are deleted
        // undecoded, 3 and 4 are decoded and dropped, and 5 becomes the front.
        for (size_t i = 0; i < from; i++) delete PopFront();
        for (size_t i = from; i < found; i++) FreeSoundBuffer(Decode(PopFront()));
        return;
    }
    // Records queued from the old reading place would otherwise come out before the one sought.
    ClearQueue();
    SoundSeekPoint s = {};
    bool known = false;
    if (const SoundSeekPoint* point = FindSeekPoint(sample)) {
        s = *point;
        known = true;
    } else {
        // Beyond the index: the heads are scanned from its last point on,
        // indexing the seek points met.
        {
            plat::CriticalSectionGuard guard(lock_);
            // The scan starts on the last point itself, not after it, so that its own head is met
            // again and sets known.
            if (!seekPoints_.empty()) {
                file_.Seek(static_cast<int32_t>(seekPoints_.back().position), kAxoSeekBegin);
                *position = seekPoints_.back().sample;
            }
        }
        for (;;) {
            SoundStreamRecord* head;
            uint32_t p;
            if (!ReadNext(*position, false, &head, &p)) return;
            const OZASoundStreamHead h = head->head;
            const bool holds = head->Holds(sample);
            delete head;
            if (h.flags & OZASoundStreamHead::kSeekPoint) {
                if (!FindSeekPoint(*position)) AddSeekPoint(*position, p);
                if (const SoundSeekPoint* point = FindSeekPoint(*position)) {
                    s = *point;
                    known = true;
                }
            }
            if (holds) break;
            *position += h.samples;
        }
        if (!known) return;
    }
    *position = s.sample;
    file_.Seek(static_cast<int32_t>(s.position), kAxoSeekBegin);
    // Second pass, from the seek point: earlier records are decoded for the state they leave, and
    // the wanted one is queued undecoded. position ends just past it, in step with the file.
    for (;;) {
        SoundStreamRecord* r;
        uint32_t p;
        if (!ReadNext(*position, true, &r, &p)) return;
        const uint32_t samples = r->head.samples;
        if (r->Holds(sample)) {
            PushRecord(r);
            *position += samples;
            return;
        }
        *position += samples;
        FreeSoundBuffer(Decode(r));
    }
}

bool TUKDynamicPlayer::IsEndOfStream() {
    if (!decoder_) return false;
    if (Threaded()) {
        if (!WaitForData()) return false;
    } else {
        bool empty;
        {
            plat::CriticalSectionGuard guard(lock_);
            empty = queue_.empty();
        }
        if (empty)
            if (SoundStreamRecord* r = ReadRecord(&readPosition_)) {
                const uint32_t samples = r->head.samples;
                PushRecord(r);
                readPosition_ += samples;
            }
    }
    // ReadRecord restarts the sample count at 0 when it wraps, so a start of 0 at the front marks
    // the first record.
    plat::CriticalSectionGuard guard(lock_);
    return !queue_.empty() && queue_.front()->start == 0;
}

uint32_t TUKDynamicPlayer::ThreadProc(void* parameter) {
    zykInitializeFPU();
    return static_cast<TUKDynamicPlayer*>(parameter)->ThreadLoop();
}

// pending is a record read ahead but not yet queued. position is its first sample until it is
// pushed, and the next record's afterwards. The loop ends on the quit message or when no record
// can be read.
uint32_t TUKDynamicPlayer::ThreadLoop() {
    plat::Msg msg;
    // Messages cannot be posted to a thread without a message queue, so it is made before the
    // first record is queued, and thus before Open returns 0.
    plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove);  // makes the queue
    uint32_t position = 0;
    uint32_t p = 0;
    SoundStreamRecord* pending = ReadRecord(&position, &p);
    if (!pending) return 0;
    for (;;) {
        // Wakes for room in the queue or for a message. While the queue is full space_ stays
        // clear, so a seek or quit still gets through.
        const uint32_t w =
            plat::MsgWaitForMultipleObjects(1, &space_, false, plat::kInfinite, plat::kQsAllInput);
        if (pending && w == plat::kWaitObject0) {
            // Read before the push, as the caller may take and delete the record straight after
            // it.
            const uint32_t samples = pending->head.samples;
            PushRecord(pending);
            position += samples;
            pending = nullptr;
        }
        if (plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmRemove)) {
            if (msg.message == kSeekMessage) {
                if (pending) {
                    // Put back the record read ahead. Its search began at p:
                    // after a wrap, at the start of the stream, not where
                    // the file stood before the read.
                    file_.Seek(static_cast<int32_t>(p), kAxoSeekBegin);
                    position = pending->start;
                    delete pending;
                    pending = nullptr;
                }
                SeekRecords(static_cast<uint32_t>(msg.wParam), &position);
                // Set whether or not the seek found its record, or the caller would go on waiting.
                plat::SetEvent(reinterpret_cast<plat::Handle>(msg.lParam));
            } else if (msg.message == kQuitMessage) {
                delete pending;
                return 0;
            }
        }
        if (!pending) {
            pending = ReadRecord(&position, &p);
            if (!pending) return 0;
        }
    }
}
