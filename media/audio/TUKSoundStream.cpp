/*
 * Plays a TUK stream either by decoding records while the device asks for them or, in mode 2, from
 * PCM decoded whole at open, which the base class then plays. When streaming, PlayStreamed queues
 * the first block and GetNextBlock supplies the following ones, each as a private copy listed in
 * blocks_ until NotifyBufferDone gets it back. The lock m_lock guards that list and the play
 * position, while the event blocksReturned_ tells Stop that no copy is still out. The end is
 * announced only once the list is empty.
 */
#include "media/audio/TUKSoundStream.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "base/file/EMemoryFile.h"
#include "base/file/EStreamBuffer.h"
#include "media/container/ETagInfo.h"
#include "platform/Message.h"
#include "platform/Time.h"

#define TEXT_OPEN_FAILED AXO_ERROR_TEXT(u8"TUK ファイルを開けませんでした。")
#define TEXT_NO_DATA AXO_ERROR_TEXT(u8"音声データを取得できませんでした。")

TUKSoundStream::TUKSoundStream(EWaveOutDevice* device)
    : EWaveSound(device), blocksReturned_(plat::CreateEvent(true, true)) {}

TUKSoundStream::~TUKSoundStream() {
    // Stop waits a limited time for the device, so copies can still be listed after Close.
    Close();
    // Copies the device never returned go with the sound.
    FreeCopies();
    if (blocksReturned_) plat::CloseHandle(blocksReturned_);
}

void TUKSoundStream::FreeCopies() {
    plat::CriticalSectionGuard guard(m_lock);
    for (StreamedBlock& b : blocks_) delete b.copy;
    blocks_.clear();
}

size_t TUKSoundStream::GetStreamedBlockCount() {
    plat::CriticalSectionGuard guard(m_lock);
    return blocks_.size();
}

// Mode 0 decodes from the caller's file as it plays, mode 1 from a copy of the file in memory, and
// mode 2 decodes everything here and keeps only the PCM. In mode 0 the caller keeps ownership of
// the file, which must outlive the streaming.
AxoError TUKSoundStream::Open(AxoFileObject* file, uint32_t mode) {
    Close();
    if (!file) return TEXT_OPEN_FAILED;
    AxoError e;
    if (mode == 0) {
        openPosition_ = file->GetLargePosition();
        e = player_.Open(file, 0);
    } else {
        // The whole file, from its position on, copied into memory.
        const uint64_t length = file->GetLargeLength();
        const uint64_t at = file->GetLargePosition();
        const uint64_t bytes = length > at ? length - at : 0;
        // Read takes a 32-bit count, hence the bound. An empty file still gets one byte, so that
        // null can only mean failure.
        uint8_t* buffer =
            bytes < 0xFFFFFFFFu ? static_cast<uint8_t*>(malloc(bytes ? bytes : 1)) : nullptr;
        if (!buffer) return TEXT_OPEN_FAILED;
        bytes_.reset(buffer, free);
        bytesLength_ = bytes ? file->Read(buffer, static_cast<uint32_t>(bytes)) : 0;
        EMemoryFile* memory = new EMemoryFile;
        memory->Attach(static_cast<const void*>(buffer), bytesLength_);
        ownedFile_ = memory;
        // The copy starts at the file's position, so the stream begins at offset 0 of the memory
        // file.
        openPosition_ = 0;
        e = player_.Open(memory, -1);
    }
    if (e != 0) {
        // The player goes first because it reads from the file, and the file goes before the bytes
        // it is attached to.
        player_.Close();
        delete ownedFile_;
        ownedFile_ = nullptr;
        bytes_.reset();
        return TEXT_OPEN_FAILED;
    }
    rewindPoint_ = 0;
    OZAFile* oza = player_.GetOZAFile();
    if (oza->contents & OZAFile::kFoundDescription) {
        ETagInfo tags;
        tags.Parse(oza->description.GetText());
        const int32_t rewind = tags.GetRewindPoint();
        rewindPoint_ = rewind > 0 ? static_cast<uint32_t>(rewind) : 0;
    }
    WaveFormat format{};
    format.formatTag = plat::kWaveFormatPcm;
    format.channels = static_cast<uint16_t>(player_.GetChannelCount());
    format.samplesPerSec = player_.GetFrequency();
    format.bitsPerSample = static_cast<uint16_t>(player_.GetBitsPerSample());
    format.blockAlign = static_cast<uint16_t>(format.channels * format.bitsPerSample / 8);
    format.avgBytesPerSec = format.blockAlign * format.samplesPerSec;
    if ((e = SetFormat(&format)) != 0) return e;
    if (mode == 2) {
        // Decoded whole; the data is sized by the total, and a record that
        // decodes to more than remains is cut to fit.
        const uint64_t total = uint64_t{player_.GetTotalSamples()} * format.blockAlign;
        // Zeroed, because decoding may stop early and the unfilled rest stays part of the sound.
        uint8_t* data = total < 0xFFFFFFFFu ? static_cast<uint8_t*>(calloc(total ? total : 1, 1))
                                            : nullptr;
        if (!data) {
            player_.Close();
            delete ownedFile_;
            ownedFile_ = nullptr;
            return TEXT_OPEN_FAILED;
        }
        {
            plat::CriticalSectionGuard guard(m_lock);
            m_data = data;
            m_dataBytes = static_cast<uint32_t>(total);
            m_ownsData = 1;
        }
        uint32_t filled = 0, bytes = 0, skip = 0;
        // Copies what fits and frees the block in either case. With 1000 bytes of room left, a
        // 4096-byte block contributes 1000 and ends the loop below.
        auto append = [&](void* block, uint32_t from, uint32_t n) {
            const uint32_t take = std::min(n > from ? n - from : 0, m_dataBytes - filled);
            memcpy(data + filled, static_cast<uint8_t*>(block) + from, take);
            filled += take;
            player_.FreeSoundBuffer(block);
        };
        if (void* first = player_.DecodeBlockAt(0, &bytes, &skip)) {
            append(first, skip, bytes);
            while (filled < m_dataBytes && !player_.IsEndOfStream()) {
                void* next = player_.DecodeNextBlock(&bytes);
                if (!next) break;
                append(next, 0, bytes);
            }
        }
        player_.Close();
        delete ownedFile_;
        ownedFile_ = nullptr;
        bytes_.reset();
    }
    // Set last: Close left mode_ at 2, so an Open that fails earlier leaves no streaming mode
    // behind.
    mode_ = mode > 2 ? 2 : mode;
    return 0;
}

void TUKSoundStream::Close() {
    if (mode_ != 2) {
        // Stop clears m_playing under the lock, after which GetNextBlock answers null, so the
        // player is not closed in the middle of a decode.
        if (m_playing) Stop();
        player_.Close();
    }
    delete ownedFile_;
    ownedFile_ = nullptr;
    bytes_.reset();
    bytesLength_ = 0;
    mode_ = 2;
    Delete();
}

AxoError TUKSoundStream::PlayEx(int32_t loopStart, bool loop, plat::Handle endEvent,
                                uint32_t leadMs, uint32_t startSample) {
    if (mode_ == 2)
        return m_data ? EWaveSound::PlayEx(loopStart, loop, endEvent, leadMs, startSample) : 1;
    if (!m_device) return 1;
    {
        // EndIfDone reads the event under the same lock, possibly for a sound still playing.
        plat::CriticalSectionGuard guard(m_lock);
        m_endEvent = endEvent;
    }
    return PlayStreamed(0, -1, loop, loopStart);
}

// Advances the play position by a decoded block and answers how many of its bytes lie before
// m_end. At position 9000 with the end at 10000, a block of 2048 samples is cut to 1000 and the
// position becomes 10000; at the end the answer is 0. The caller holds m_lock.
uint32_t TUKSoundStream::CutToEnd(uint32_t bytes) {
    uint32_t s = BytesToSamples(bytes);
    const uint32_t room = m_nextPosition < m_end ? m_end - m_nextPosition : 0;
    if (s > room) s = room;
    m_nextPosition = m_nextPosition + s < m_end ? m_nextPosition + s : m_end;
    return SamplesToBytes(s);
}

// Copies the PCM so that the decoder's block can be freed at once while the device still reads the
// data. Null when there are no bytes or the copy fails. The result points into blocks_, so callers
// take the address out before they release m_lock.
TUKSoundStream::StreamedBlock* TUKSoundStream::AddCopy(const uint8_t* data, uint32_t bytes) {
    EStreamBuffer* copy = new EStreamBuffer;
    uint8_t* view = nullptr;
    if (bytes && copy->Write(data, bytes) == bytes) view = copy->GetBufferAt(0, bytes);
    if (!view) {
        delete copy;
        return nullptr;
    }
    const uintptr_t address = reinterpret_cast<uintptr_t>(view);
    // The list stays sorted by address, which the binary search in NotifyBufferDone depends on.
    auto at = std::lower_bound(blocks_.begin(), blocks_.end(), address,
                               [](const StreamedBlock& b, uintptr_t a) { return b.address < a; });
    at = blocks_.insert(at, {address, copy});
    plat::ResetEvent(blocksReturned_);
    return &*at;
}

AxoError TUKSoundStream::PlayStreamed(uint32_t startSample, int32_t endSample, bool loop,
                                      int32_t loopStart) {
    if (mode_ == 2)
        return m_data ? EWaveSound::PlayStreamed(startSample, endSample, loop, loopStart) : 1;
    if (!m_device) return 1;
    // Done before m_lock is taken, since returning buffers pass through NotifyBufferDone, which
    // needs the lock.
    if (m_playing) m_device->Reset(this);
    uintptr_t address = 0;
    uint32_t length = 0;
    {
        plat::CriticalSectionGuard guard(m_lock);
        // A negative end means the whole sound, and a negative loop start means the rewind point
        // from the file's tags.
        m_end = endSample < 0 ? player_.GetTotalSamples() : static_cast<uint32_t>(endSample);
        m_loopStart = loopStart < 0 ? rewindPoint_ : static_cast<uint32_t>(loopStart);
        m_loop = loop;
        m_ended = 0;
        supplyEnded_ = false;
        m_loopedSamples = 0;
        m_nextPosition = m_passStart = startSample;
        uint32_t bytes = 0, skip = 0;
        // Decoding starts at a block boundary, so skip counts the bytes before startSample: a
        // block of 8192 bytes with skip 2000 leaves 6192 to play.
        void* block = player_.DecodeBlockAt(startSample, &bytes, &skip);
        if (!block) return TEXT_NO_DATA;
        const uint32_t usable = CutToEnd(bytes > skip ? bytes - skip : 0);
        StreamedBlock* entry = AddCopy(static_cast<uint8_t*>(block) + skip, usable);
        player_.FreeSoundBuffer(block);
        if (!entry) return TEXT_NO_DATA;
        address = entry->address;
        length = usable;
        // Set before the device starts, because GetNextBlock refuses to supply a sound that is not
        // playing. The result of Play replaces it below.
        m_playing = 1;
    }
    WaveHeader* header = m_device->AllocateBuffer(reinterpret_cast<uintptr_t>(this),
                                                  reinterpret_cast<const void*>(address), length);
    const AxoError e = header ? m_device->Play(this, header) : 1;
    plat::CriticalSectionGuard guard(m_lock);
    m_playing = e == 0;
    return e;
}

WaveHeader* TUKSoundStream::GetNextBlock(EWaveOutDevice* device) {
    if (mode_ == 2) return EWaveSound::GetNextBlock(device);
    uintptr_t address = 0;
    uint32_t length = 0;
    {
        plat::CriticalSectionGuard guard(m_lock);
        if (!m_playing || !device) return nullptr;
        // A null answer ends the supply: the sound ends when its last copy
        // comes back, even a looping one whose record failed.
        auto ended = [&]() -> WaveHeader* {
            // Set before the check, so that the end is announced here when no copy is out, and
            // otherwise by the last NotifyBufferDone.
            supplyEnded_ = true;
            EndIfDone();
            return nullptr;
        };
        void* block = nullptr;
        uint32_t bytes = 0, skip = 0;
        if (m_nextPosition < m_end) {
            block = player_.DecodeNextBlock(&bytes);
            if (!block) return ended();
        } else {
            // An empty loop range would give no samples on any pass, so it ends the supply as a
            // sound without a loop does.
            if (!m_loop || m_loopStart >= m_end) return ended();
            block = player_.DecodeBlockAt(m_loopStart, &bytes, &skip);
            // Counts the samples of the passes gone by: looping from 1000 to 5000 adds 4000 at
            // each wrap.
            m_loopedSamples += m_end - m_loopStart;
            m_nextPosition = m_passStart = m_loopStart;
            if (!block) return ended();
        }
        const uint32_t usable = CutToEnd(bytes > skip ? bytes - skip : 0);
        StreamedBlock* entry = usable ? AddCopy(static_cast<uint8_t*>(block) + skip, usable) : nullptr;
        player_.FreeSoundBuffer(block);
        if (!entry) return ended();
        address = entry->address;
        length = usable;
    }
    return device->AllocateBuffer(reinterpret_cast<uintptr_t>(this),
                                  reinterpret_cast<const void*>(address), length);
}

// Called with m_lock held, after a copy came back or the supply ended.
void TUKSoundStream::EndIfDone() {
    // The end comes when the supply has ended (or a sound that does not
    // loop was stopped) and the last copy has come back.
    if (!blocks_.empty()) return;
    // Signalled even when the sound goes on, as when the device returned its last copy before
    // asking for another; AddCopy resets it.
    plat::SetEvent(blocksReturned_);
    const bool stopped = !m_playing && !m_loop;
    if (!supplyEnded_ && !stopped) return;
    m_playing = 0;
    supplyEnded_ = false;
    if (m_endEvent) plat::SetEvent(m_endEvent);
    // Posted rather than sent, so the window's handler does not run inside this call while the
    // lock is held.
    if (m_endWindow)
        plat::PostMessage(m_endWindow, m_endMessage, reinterpret_cast<plat::WParam>(this),
                          m_endParameter);
}

// Matches the returned data by exact start address. Data not in the list belongs to the base
// class, which handles the block itself.
void TUKSoundStream::NotifyBufferDone(WaveHeader* block, const void* data, uint32_t bytes) {
    bool found = false;
    {
        plat::CriticalSectionGuard guard(m_lock);
        const uintptr_t address = reinterpret_cast<uintptr_t>(data);
        auto at = std::lower_bound(blocks_.begin(), blocks_.end(), address,
                                   [](const StreamedBlock& b, uintptr_t a) { return b.address < a; });
        if (at != blocks_.end() && at->address == address) {
            found = true;
            delete at->copy;
            blocks_.erase(at);
            EndIfDone();
        }
    }
    if (!found) {
        EWaveSound::NotifyBufferDone(block, data, bytes);
        return;
    }
    // The block goes back to the device that made it (a device that frees
    // its blocks itself answers that it does not know it any more).
    if (m_device) m_device->FreeBuffer(block);
}

AxoError TUKSoundStream::Stop() {
    if (mode_ == 2) return EWaveSound::Stop();
    if (!m_device) return 0;
    {
        plat::CriticalSectionGuard guard(m_lock);
        if (!m_playing) return 0;
        // Cleared before the reset, so that the device gets no new blocks while it hands back the
        // old ones.
        m_playing = 0;
    }
    const AxoError e = m_device->Reset(this);
    // Waits without the lock, which NotifyBufferDone needs to remove the copies, and gives up
    // after a second if the device never returns them.
    plat::WaitForSingleObject(blocksReturned_, 1000);
    m_paused = 0;
    return e;
}

// Gives this sound its own player and position over the other's data: shared bytes in mode 1, a
// duplicated file in mode 0. Fully decoded sounds and other classes go to the base class.
AxoError TUKSoundStream::Attach(EWaveSound* other) {
    TUKSoundStream* stream = CheckedCast<TUKSoundStream>(other);
    if (stream && stream != this && stream->mode_ != 2) {
        if (stream->mode_ == 1) {
            // The other's bytes are read in place, and kept alive by this
            // sound too, so that either may close first.
            if (!stream->bytes_) return 1;
            const std::shared_ptr<uint8_t> shared = stream->bytes_;
            const uint32_t length = stream->bytesLength_;
            EMemoryFile* memory = new EMemoryFile;
            memory->Attach(static_cast<const void*>(shared.get()), length);
            const AxoError e = Open(memory, 0);
            if (e != 0) {
                delete memory;
                return e;
            }
            // Taken over only after Open succeeded, because Open begins with Close, which deletes
            // ownedFile_ and drops bytes_. Until then the local references keep the data alive,
            // and a failure deletes the memory file just once.
            ownedFile_ = memory;
            bytes_ = shared;
            bytesLength_ = length;
            mode_ = 1;
            return 0;
        }
        AxoFileObject* under = stream->player_.GetOZAFile()->GetUnderlyingFile();
        AxoFileObject* duplicate = under ? under->Duplicate() : nullptr;
        if (!duplicate) return 1;
        // Open reads from the file's current position, so the duplicate must stand where the other
        // sound's stream began.
        duplicate->SeekLarge(static_cast<int64_t>(stream->openPosition_), kAxoSeekBegin);
        const AxoError e = Open(duplicate, 0);
        if (e != 0) {
            delete duplicate;
            return e;
        }
        ownedFile_ = duplicate;
        return 0;
    }
    Close();
    return EWaveSound::Attach(other);
}
