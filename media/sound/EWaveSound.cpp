/*
 * Loads a RIFF WAVE file into memory, or borrows another sound's data, and feeds it to an output
 * device as blocks. PlayFrom hands over everything from the start sample as one block, while
 * PlayStreamed begins with a short one; later blocks are asked for through GetNextBlock, which
 * advances m_nextPosition and wraps it when looping. Once nothing is left, m_ended is set, and
 * NotifyBufferDone finishes the play when the last block made comes back. m_lock guards this play
 * state, and calls into the device are made with it released, because the device's lock has to be
 * taken first.
 */
#include "media/sound/EWaveSound.h"

#include <stdlib.h>
#include <string.h>

#include "media/sound/EWaveMixingServer.h"
#include "media/sound/MixingChannel.h"
#include "platform/Message.h"

namespace {

#define TEXT_HEADER_READ AXO_ERROR_TEXT("音声ヘッダの読みこみに失敗しました。")
#define TEXT_BAD_HEADER AXO_ERROR_TEXT("無効な音声ヘッダです。")
#define TEXT_FORMAT_READ AXO_ERROR_TEXT("音声フォーマットの読み込みに失敗しました。")
#define TEXT_BAD_DATA_HEADER AXO_ERROR_TEXT("無効な音声データヘッダです。")
#define TEXT_DATA_READ AXO_ERROR_TEXT("音声データの読み込みに失敗しました。")

// Builds the value byte by byte, so neither host byte order nor alignment matters: 10 00 00 00
// (hex) gives 16. Each byte is widened to unsigned first, which keeps a top byte of 0x80 or more
// out of a sign bit.
uint32_t Le32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

uint16_t Le16(const uint8_t* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Accepts printable ASCII including the space, so "fmt " passes. SkipToNextChunk uses it to tell a
// real header from eight bytes read one place off, where a zero pad byte in front makes the test
// fail.
bool IsChunkId(const uint8_t* id) {
    for (int i = 0; i < 4; i++)
        if (id[i] < 0x20 || id[i] > 0x7E) return false;
    return true;
}

// The size counts the chunk's body alone, without these eight bytes or the pad byte after an odd
// body.
struct ChunkHeader {
    uint8_t id[4];
    uint32_t size;
};

// Leaves *h untouched on a short read. On success the file stands at the first byte of the chunk's
// body, which SkipToNextChunk and Remaining depend on.
bool ReadChunkHeader(AxoFileObject* file, ChunkHeader* h) {
    uint8_t b[8];
    if (file->Read(b, 8) != 8) return false;
    memcpy(h->id, b, 4);
    h->size = Le32(b + 4);
    return true;
}

// Bytes from the position to the end of the file.
uint64_t Remaining(AxoFileObject* file) {
    const uint64_t length = file->GetLargeLength();
    const uint64_t position = file->GetLargePosition();
    return length > position ? length - position : 0;
}

// Skips a chunk body of `size` bytes and reads the next chunk header. An odd
// body is followed by a pad byte; a file that left it out still reads when
// only the unpadded place holds a chunk identifier.
bool SkipToNextChunk(AxoFileObject* file, uint32_t size, ChunkHeader* next) {
    // A stated size larger than the rest of the file ends the search before any seek past the end.
    if (uint64_t(size) > Remaining(file)) return false;
    const uint64_t body = file->GetLargePosition() + size;
    if (size % 2 == 0) {
        file->SeekLarge(int64_t(body), kAxoSeekBegin);
        return ReadChunkHeader(file, next);
    }
    // With a 5-byte body at offset 100, body is 105: the padded header is tried at 106 first, then
    // the unpadded one at 105.
    file->SeekLarge(int64_t(body) + 1, kAxoSeekBegin);
    ChunkHeader padded;
    const bool paddedRead = ReadChunkHeader(file, &padded);
    if (paddedRead && IsChunkId(padded.id)) {
        *next = padded;
        return true;
    }
    file->SeekLarge(int64_t(body), kAxoSeekBegin);
    ChunkHeader unpadded;
    if (ReadChunkHeader(file, &unpadded) && IsChunkId(unpadded.id)) {
        *next = unpadded;
        return true;
    }
    // Neither place held a printable identifier, so the padded reading wins if it could be read at
    // all. The second try moved the file, so it is put back behind the padded header: body + 1 +
    // 8.
    if (!paddedRead) return false;
    file->SeekLarge(int64_t(body) + 9, kAxoSeekBegin);
    *next = padded;
    return true;
}

// Compares exactly four bytes, so the trailing space in "fmt " counts and `id` needs at least four
// characters.
bool IdIs(const ChunkHeader& h, const char* id) {
    return memcmp(h.id, id, 4) == 0;
}

}  // namespace

EWaveSound::EWaveSound(EWaveOutDevice* device)
    : m_device(device), m_endEvent(nullptr), m_endWindow(nullptr), m_endMessage(0),
      m_endParameter(0), m_playing(0), m_ended(0), m_loop(0), m_ownsData(0), m_dataBytes(0),
      m_data(nullptr), m_loopStart(0), m_end(0), m_nextPosition(0), m_blockSamples(0),
      m_passStart(0), m_lastBlock(nullptr), m_loopedSamples(0) {}

EWaveSound::~EWaveSound() {
    Delete();
    // A server may still hold a channel of this sound (an end not yet
    // reported): it must let go before the sound's memory does.
    if (m_device && m_device->IsKindOf(EWaveMixingServer::StaticClassName()))
        m_device->Reset(this);
}

// Setting the same device again keeps the mixing record. Another device drops it, since a record
// refuses to be reused with a server it was not made for.
void EWaveSound::SetOutputDevice(EWaveOutDevice* device) {
    if (device == m_device) return;
    DeleteChannel();
    m_device = device;
}

// m_playing is cleared under the lock but the reset is issued after it is released, because the
// device's thread takes this lock while holding its own. The reset comes before the data is freed.
void EWaveSound::Delete() {
    bool stop = false;
    {
        plat::CriticalSectionGuard guard(m_lock);
        if (m_playing && m_device) {
            m_playing = 0;
            stop = true;
        }
    }
    if (stop) m_device->Reset(this);
    plat::CriticalSectionGuard guard(m_lock);
    m_format = nullptr;
    m_formatSize = 0;
    // Attached data belongs to the other sound and is merely forgotten here. The format needs no
    // free, as m_format points into this object.
    if (m_ownsData) free(m_data);
    m_ownsData = 0;
    m_data = nullptr;
    m_dataBytes = 0;
}

// Shares the other sound's data pointer without taking ownership, so the other sound must keep its
// data for as long as this one uses it. The old contents are dropped first, even when `other` is
// null.
AxoError EWaveSound::Attach(EWaveSound* other) {
    Delete();
    if (!other) return kAxoErrorInvalidParam;
    plat::CriticalSectionGuard guard(m_lock);
    SetFormat(other->GetFormat(), other->GetFormatSize());
    m_data = other->m_data;
    m_dataBytes = other->m_dataBytes;
    m_ownsData = 0;
    return kAxoSuccess;
}

// The old sound is gone before anything is read, so a failure never brings it back. A failure
// after the format was read leaves that format set with m_data null, and the play methods refuse
// such a sound.
AxoError EWaveSound::ReadWaveFile(AxoFileObject* file) {
    Delete();
    plat::CriticalSectionGuard guard(m_lock);
    if (!file) return kAxoErrorInvalidParam;
    uint8_t riff[12];
    if (file->Read(riff, 12) != 12) return TEXT_HEADER_READ;
    ChunkHeader chunk;
    if (memcmp(riff, "RIFF", 4) != 0 || memcmp(riff + 8, "WAVE", 4) != 0 ||
        !ReadChunkHeader(file, &chunk))
        return TEXT_BAD_HEADER;
    // Chunks ahead of the format are skipped whatever they are. Each skip moves at least one
    // 8-byte header forward or fails, so the loop ends even on zero-sized chunks.
    while (!IdIs(chunk, "fmt ")) {
        if (!SkipToNextChunk(file, chunk.size, &chunk)) return TEXT_BAD_HEADER;
    }
    // The stated size is bounded by the file before anything is allocated.
    if (uint64_t(chunk.size) > Remaining(file)) return TEXT_FORMAT_READ;
    const uint32_t formatSize = chunk.size;
    const uint64_t formatStart = file->GetLargePosition();
    // At least 18 zeroed bytes, because the fields below reach up to offset 17. A 16-byte format
    // chunk has no extra-size field, and it then reads as 0.
    uint8_t* block = static_cast<uint8_t*>(calloc(formatSize < 18 ? 18 : formatSize, 1));
    if (!block) return TEXT_FORMAT_READ;
    if (file->Read(block, formatSize) != formatSize) {
        free(block);
        return TEXT_FORMAT_READ;
    }
    WaveFormat format;
    format.formatTag = Le16(block);
    format.channels = Le16(block + 2);
    format.samplesPerSec = Le32(block + 4);
    format.avgBytesPerSec = Le32(block + 8);
    format.blockAlign = Le16(block + 12);
    format.bitsPerSample = Le16(block + 14);
    format.extraSize = Le16(block + 16);
    free(block);
    SetFormat(&format, formatSize);
    // Replaces the size SetFormat chose with the one stated in the file, so a 16-byte chunk
    // reports 16.
    m_formatSize = formatSize;
    // SkipToNextChunk expects to stand at the start of the body it skips, and the format has
    // already been read past.
    file->SeekLarge(int64_t(formatStart), kAxoSeekBegin);
    if (!SkipToNextChunk(file, formatSize, &chunk)) return TEXT_BAD_DATA_HEADER;
    while (!IdIs(chunk, "data")) {
        if (!SkipToNextChunk(file, chunk.size, &chunk)) return TEXT_BAD_DATA_HEADER;
    }
    if (uint64_t(chunk.size) > Remaining(file)) return TEXT_DATA_READ;
    // An empty data chunk still gets one byte, so m_data is not null and the empty sound counts as
    // loaded.
    uint8_t* data = static_cast<uint8_t*>(malloc(chunk.size ? chunk.size : 1));
    if (!data) return TEXT_DATA_READ;
    if (file->Read(data, chunk.size) != chunk.size) {
        free(data);
        return TEXT_DATA_READ;
    }
    // The members are set after the whole body has been read, so m_data never points to a partly
    // filled buffer.
    m_data = data;
    m_dataBytes = chunk.size;
    m_ownsData = 1;
    return kAxoSuccess;
}

namespace {

// A PCM format that cannot be counted in whole samples does not play.
bool Uncountable(const WaveFormat* f) {
    return f->formatTag == plat::kWaveFormatPcm && EWaveStreamBuffer::SamplesToBytes(f, 1) == 0;
}

}  // namespace

// Sends the data from startSample on as a single block and marks the range as used up, so the
// first GetNextBlock call either ends the play or starts the loop. With 10000 samples and a loop
// start of 1000, the blocks are 0-10000, then 1000-5096, 5096-9192, 9192-10000, and 1000 again.
AxoError EWaveSound::PlayFrom(int32_t loopStart, bool loop, plat::Handle endEvent,
                              uint32_t leadMs, uint32_t startSample) {
    if (!m_device || !m_data || !m_format || Uncountable(m_format)) return kAxoErrorGeneral;
    // The earlier play is reset before its state is overwritten below.
    if (m_playing) m_device->Reset(this);
    uint32_t offset;
    {
        plat::CriticalSectionGuard guard(m_lock);
        m_loopStart = loopStart > 0 ? uint32_t(loopStart) : 0;
        const uint32_t total = m_format->blockAlign ? m_dataBytes / m_format->blockAlign : 0;
        if (startSample > total) startSample = 0;
        m_loop = loop;
        m_endEvent = endEvent;
        m_ended = 0;
        m_passStart = startSample;
        m_end = BytesToSamples(m_dataBytes);
        // Standing at the end means the big block already covers the range.
        m_nextPosition = m_end;
        m_blockSamples = 4096;
        m_lastBlock = nullptr;
        m_loopedSamples = 0;
        offset = SamplesToBytes(startSample);
        if (offset >= m_dataBytes) offset = 0;
    }
    // Made outside the sound's lock: the device takes its own lock, and its
    // thread takes the sound's while holding it.
    WaveHeader* block = m_device->AllocateBuffer(reinterpret_cast<uintptr_t>(this),
                                                 m_data + offset, m_dataBytes - offset);
    {
        plat::CriticalSectionGuard guard(m_lock);
        // Both are set before the device starts. Its thread may report the end at once, and
        // setting m_playing afterwards would mark a finished sound as playing.
        m_lastBlock = block;
        m_playing = 1;
    }
    AxoError e;
    // The lead time matters to a mixing server alone; other devices start without it.
    if (m_device->IsKindOf(EWaveMixingServer::StaticClassName()))
        e = static_cast<EWaveMixingServer*>(m_device)->PlayAt(this, block, leadMs);
    else
        e = m_device->Play(this, block);
    if (e != kAxoSuccess) {
        {
            plat::CriticalSectionGuard guard(m_lock);
            m_playing = 0;
            m_lastBlock = nullptr;
        }
        // Nothing refers to a block that did not start.
        if (block) m_device->FreeBuffer(block);
    }
    return e;
}

AxoError EWaveSound::PlayEx(int32_t loopStart, bool loop, plat::Handle endEvent,
                            uint32_t leadMs, uint32_t startSample) {
    return PlayFrom(loopStart, loop, endEvent, leadMs, startSample);
}

// The loop start of -1 becomes 0 in PlayFrom, so a loop returns to the first sample. The call goes
// through the virtual PlayEx, so an override there also sees these plays, unlike those of
// PlayWithLoopStart.
AxoError EWaveSound::Play(bool loop, plat::Handle endEvent) {
    return PlayEx(-1, loop, endEvent, 33, 0);
}

AxoError EWaveSound::PlayWithLoopStart(int32_t loopStart, bool loop, plat::Handle endEvent) {
    return PlayFrom(loopStart, loop, endEvent, 33, 0);
}

// Plays the range in blocks of an eighth of a second, the first made here and the rest on request.
// m_endEvent is not touched, so an event given to an earlier play stays in force.
AxoError EWaveSound::PlayStreamed(uint32_t startSample, int32_t endSample, bool loop,
                                  int32_t loopStart) {
    if (!m_device || !m_data || !m_format || Uncountable(m_format)) return kAxoErrorGeneral;
    if (m_playing) m_device->Reset(this);
    {
        plat::CriticalSectionGuard guard(m_lock);
        const uint32_t total = m_format->blockAlign ? m_dataBytes / m_format->blockAlign : 0;
        if (startSample > total) startSample = 0;
        m_loopStart = loopStart > 0 ? uint32_t(loopStart) : 0;
        // -1 means the end of the data. Any other negative value turns into a huge unsigned
        // number, which the limit below also brings back to the end of the data.
        m_end = endSample == -1 ? BytesToSamples(m_dataBytes) : uint32_t(endSample);
        // An end past the data would hand out blocks beyond it.
        if (m_end > BytesToSamples(m_dataBytes)) m_end = BytesToSamples(m_dataBytes);
        m_ended = 0;
        m_loop = loop;
        m_nextPosition = m_passStart = startSample;
        // At 44100 Hz a block is 5512 samples. Rates below 8 would give 0, and an empty block
        // would end the play at once, hence the minimum of 1.
        m_blockSamples = m_format->samplesPerSec / 8;
        if (m_blockSamples == 0) m_blockSamples = 1;
        m_lastBlock = nullptr;
        m_loopedSamples = 0;
        m_playing = 1;
    }
    WaveHeader* block = GetNextBlock(m_device);
    // A range without a first block is not an error: the call succeeds and the sound is simply not
    // playing.
    AxoError e = block ? m_device->Play(this, block) : kAxoSuccess;
    plat::CriticalSectionGuard guard(m_lock);
    if (!block || e != kAxoSuccess) m_playing = 0;
    return e;
}

// Picks the byte range under the lock, releases it to allocate the block, then takes it again to
// record the block as the last one made.
WaveHeader* EWaveSound::GetNextBlock(EWaveOutDevice* device) {
    uint32_t b, length;
    {
        plat::CriticalSectionGuard guard(m_lock);
        if (m_nextPosition >= m_end) {
            if (!m_loop) {
                // No further block will come, but the last one may still be sounding;
                // NotifyBufferDone finishes the play.
                m_ended = 1;
                return nullptr;
            }
            // Adds the length of the finished pass for GetPlayPosition. A first pass of 0-10000
            // adds 10000, and a second from 1000 adds 9000, making 19000. A loop start at or past
            // the end is not counted, since it yields an empty block and ends the play.
            if (m_end > m_loopStart) m_loopedSamples += m_end - m_passStart;
            m_nextPosition = m_passStart = m_loopStart;
        }
        if (!m_format || !device) return nullptr;
        b = SamplesToBytes(m_nextPosition);
        uint32_t e;
        // The sum is made in 64 bits so that a position near the top of the 32-bit range cannot
        // wrap. When a full block no longer fits, the rest up to m_end goes out as a shorter one.
        if (m_format->formatTag == plat::kWaveFormatPcm &&
            uint64_t(m_nextPosition) + m_blockSamples <= m_end) {
            e = b + SamplesToBytes(m_blockSamples);
            m_nextPosition += m_blockSamples;
        } else {
            e = SamplesToBytes(m_end);
            m_nextPosition = m_end;
        }
        if (e > m_dataBytes) e = m_dataBytes;
        length = e > b ? e - b : 0;
        // An empty range ends the play here even when looping, so it is not asked for forever.
        if (length == 0) {
            m_ended = 1;
            return nullptr;
        }
    }
    // The device's lock is taken outside the sound's (see PlayFrom).
    WaveHeader* block = device->AllocateBuffer(reinterpret_cast<uintptr_t>(this), m_data + b, length);
    plat::CriticalSectionGuard guard(m_lock);
    if (!block) {
        m_ended = 1;
        return nullptr;
    }
    m_lastBlock = block;
    return block;
}

// Ends the play when two things hold: no more blocks will come, and this is the last one made.
// Earlier blocks return at once. The event and the window message are independent, and both are
// sent when both are set.
void EWaveSound::NotifyBufferDone(WaveHeader* block, const void*, uint32_t) {
    plat::CriticalSectionGuard guard(m_lock);
    if (block != m_lastBlock || !m_ended) return;
    m_playing = 0;
    m_ended = 0;
    m_lastBlock = nullptr;
    if (m_endEvent) plat::SetEvent(m_endEvent);
    if (m_endWindow)
        plat::PostMessage(m_endWindow, m_endMessage, reinterpret_cast<plat::WParam>(this),
                          m_endParameter);
}

uint32_t EWaveSound::GetPlayPosition() {
    if (!m_device || !m_playing) return 0;
    // The device's lock first and alone: its thread takes the sound's lock
    // while holding its own.
    const uint64_t played = m_device->GetPosition(this);
    plat::CriticalSectionGuard guard(m_lock);
    // The device counts across all passes, so the finished ones are taken off. With 21000 played,
    // 19000 looped and a pass start of 1000, the position is 3000. A new pass may be handed out
    // before the old one is heard; the difference is then held at 0 instead of wrapping.
    const uint64_t inPass = played > m_loopedSamples ? played - m_loopedSamples : 0;
    const uint64_t at = uint64_t(m_passStart) + inPass;
    return at < m_end ? static_cast<uint32_t>(at) : m_end;
}

AxoError EWaveSound::Stop() {
    if (!m_device) return kAxoErrorGeneral;
    bool stop;
    {
        plat::CriticalSectionGuard guard(m_lock);
        // Taking and clearing the mark in one locked step lets just one of several callers do the
        // reset.
        stop = m_playing != 0;
        m_playing = 0;
    }
    if (!stop) return kAxoSuccess;
    const AxoError e = m_device->Reset(this);
    // A new play copies this mark into its mixing record, so leaving it set would start the sound
    // paused.
    m_paused = 0;
    return e;
}

// A sound that is not playing reports success, and the device is not called.
AxoError EWaveSound::Pause() {
    if (!m_device) return kAxoErrorGeneral;
    return m_playing ? m_device->PauseSound(this) : kAxoSuccess;
}

AxoError EWaveSound::Restart() {
    if (!m_device) return kAxoErrorGeneral;
    return m_playing ? m_device->RestartSound(this) : kAxoSuccess;
}

// Applies from the next GetNextBlock call; blocks already handed out keep their range. If
// m_nextPosition is already at or past the new end, that call wraps or ends the play.
AxoError EWaveSound::SetLoop(uint32_t loopStart, int32_t endSample, bool loop) {
    plat::CriticalSectionGuard guard(m_lock);
    m_loopStart = loopStart;
    m_loop = loop;
    m_end = endSample == -1 ? BytesToSamples(m_dataBytes) : uint32_t(endSample);
    if (m_end > BytesToSamples(m_dataBytes)) m_end = BytesToSamples(m_dataBytes);
    return kAxoSuccess;
}

AxoError EWaveSound::GetVolume(float* left, float* right) {
    if (left) *left = m_volume[0];
    if (right) *right = m_volume[1];
    return kAxoSuccess;
}

// The device stores the factors, so without one they are not kept. The result is success either
// way.
AxoError EWaveSound::SetVolume(float left, float right) {
    if (!m_device) return kAxoSuccess;
    const float scale[2] = {left, right};
    m_device->SetVolumeScale(this, scale);
    return kAxoSuccess;
}
