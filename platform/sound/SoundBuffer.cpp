/*
 * Mixes the playing sound buffers in software and feeds the result to one wave output handle.
 * Create opens the output paused, queues two blocks and starts the mixer thread. Once PlayPrimary
 * restarts the output, each block that comes back done sets an event, and the thread refills that
 * block with MixBlock and writes it again. The device and its buffers share one SoundMixerState,
 * whose mutex guards the buffer list and every buffer's cursor, flags, volume and pan.
 */
#include "platform/sound/SoundBuffer.h"

#include <string.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace plat {

// Held by shared pointer from the device and from each buffer, so a buffer that outlives its
// device still has a mutex to lock. The mutex is recursive so that a thread between Lock and
// Unlock can call the buffer's other methods.
struct SoundMixerState {
    std::recursive_mutex mutex;
    WaveOutHandle out = nullptr;
    Handle thread = nullptr;
    Handle blockDone = nullptr;  // auto-reset: a block came back
    bool quit = false;
    bool primaryPlaying = false;
    std::vector<SoundBuffer*> buffers;
    static constexpr int kBlocks = 2;
    WaveHeader headers[kBlocks]{};
    std::vector<uint8_t> blocks[kBlocks];
};

namespace {

// 16.16 gain of a level in hundredths of a decibel; the floor is silence.
int32_t GainOf(int32_t hundredths) {
    if (hundredths <= kSoundVolumeMin) return 0;
    if (hundredths >= 0) return 0x10000;
    // A level of -2000 gives 10^-1 * 65536 = 6553.6, rounded to 6554.
    return int32_t(std::lround(std::pow(10.0, hundredths / 2000.0) * 65536.0));
}

int32_t Clamp16(int32_t v) {
    return v > 32767 ? 32767 : v < -32768 ? -32768 : v;
}

}  // namespace

// On success the mutex stays held until Unlock, which the same thread must call; the mixer waits
// meanwhile, so keep the span short. On false nothing is held and Unlock must not be called. The
// view does not wrap: 200 bytes asked at offset 900 of a 1000-byte buffer give 100.
bool SoundBuffer::Lock(uint32_t offset, uint32_t bytes, void** data, uint32_t* locked) {
    if (!data || !locked || offset >= bytes_) return false;
    state_->mutex.lock();
    *data = data_ + offset;
    *locked = std::min(bytes, bytes_ - offset);
    return true;
}

void SoundBuffer::Unlock() {
    state_->mutex.unlock();
}

// The cursor is left alone, so play goes on from where Stop or SetCurrentPosition left it.
void SoundBuffer::Play(bool looping) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    playing_ = true;
    looping_ = looping;
}

void SoundBuffer::Stop() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    playing_ = false;
}

uint32_t SoundBuffer::GetStatus() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return (playing_ ? kSoundStatusPlaying : 0) | (playing_ && looping_ ? kSoundStatusLooping : 0);
}

bool SoundBuffer::GetCurrentPosition(uint32_t* play) {
    if (!play) return false;
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    *play = cursor_;
    return true;
}

void SoundBuffer::SetCurrentPosition(uint32_t play) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    // Wraps past the end and rounds down to a whole frame, as MixBlock reads a full frame at the
    // cursor. With 1000 bytes and 4-byte frames, 1006 becomes 6 and then 4.
    cursor_ = bytes_ ? (play % bytes_) / align_ * align_ : 0;
}

void SoundBuffer::SetVolume(int32_t hundredthsDb) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    volume_ = std::clamp(hundredthsDb, kSoundVolumeMin, 0);
}

void SoundBuffer::SetPan(int32_t pan) {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    pan_ = std::clamp(pan, kSoundPanLeft, kSoundPanRight);
}

int32_t SoundBuffer::GetVolume() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return volume_;
}

int32_t SoundBuffer::GetPan() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    return pan_;
}

void SoundBuffer::Release() {
    {
        std::lock_guard<std::recursive_mutex> lock(state_->mutex);
        auto& list = state_->buffers;
        // Taken off the list under the mutex before the delete, so the mixer cannot be reading it.
        // After the device has gone the list is empty and this finds nothing.
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    delete this;
}

SoundBuffer::~SoundBuffer() {
    delete[] data_;
}

SoundDevice* SoundDevice::Create(const WaveFormat* primary) {
    if (!primary) return nullptr;
    auto* device = new SoundDevice;
    device->format_ = *primary;
    device->state_ = std::make_shared<SoundMixerState>();
    SoundMixerState* s = device->state_.get();
    // The event must exist before the output opens, since the callback sets it.
    s->blockDone = CreateEvent(false, false);
    if (WaveOutOpen(&s->out, kWaveMapper, primary, OnBlockDone, reinterpret_cast<uintptr_t>(device),
                    kCallbackFunction) != kMmSysErrNoError) {
        s->out = nullptr;
        delete device;
        return nullptr;
    }
    // Blocks of 10 ms: what the mixer adds reaches the output that late.
    const uint32_t frames = std::max<uint32_t>(16, primary->samplesPerSec / 100);
    // At 44100 Hz a block is 441 frames, 1764 bytes for 16-bit stereo; very low rates get at least
    // 16 frames.
    for (int i = 0; i < SoundMixerState::kBlocks; i++) {
        s->blocks[i].assign(size_t(frames) * primary->blockAlign, 0);
        s->headers[i].data = s->blocks[i].data();
        s->headers[i].bufferLength = uint32_t(s->blocks[i].size());
        WaveOutPrepareHeader(s->out, &s->headers[i]);
    }
    // The primary starts stopped: nothing plays before PlayPrimary.
    WaveOutPause(s->out);
    // These two blocks start the cycle: the mixer only refills blocks that come back, and they
    // come back once the output is restarted.
    for (int i = 0; i < SoundMixerState::kBlocks; i++) WaveOutWrite(s->out, &s->headers[i]);
    s->thread = CreateThread(0, MixerThread, device, 0, nullptr);
    if (!s->thread) {
        delete device;
        return nullptr;
    }
    return device;
}

// The thread is joined first, without the mutex, which it needs in order to see quit. The output
// closes next, and only then the event, because closing hands back blocks through OnBlockDone. A
// thread holding a buffer's Lock must not destroy the device, or the join never ends.
SoundDevice::~SoundDevice() {
    SoundMixerState* s = state_.get();
    if (s->thread) {
        {
            std::lock_guard<std::recursive_mutex> lock(s->mutex);
            s->quit = true;
        }
        SetEvent(s->blockDone);
        WaitForSingleObject(s->thread, kInfinite);
        CloseHandle(s->thread);
    }
    if (s->out) WaveOutClose(s->out);
    CloseHandle(s->blockDone);
    std::lock_guard<std::recursive_mutex> lock(s->mutex);
    s->buffers.clear();  // they live on, detached, until released
}

SoundBuffer* SoundDevice::CreateBuffer(uint32_t bytes, const WaveFormat* format) {
    if (!format || format->formatTag != format_.formatTag || format->channels != format_.channels ||
        format->samplesPerSec != format_.samplesPerSec ||
        format->bitsPerSample != format_.bitsPerSample || bytes < format_.blockAlign)
        return nullptr;
    auto* b = new SoundBuffer;
    b->state_ = state_;
    b->align_ = format_.blockAlign;
    // Rounded down to whole frames, so the cursor reaches the end exactly: 1003 bytes with 4-byte
    // frames become 1000.
    b->bytes_ = bytes / format_.blockAlign * format_.blockAlign;
    b->data_ = new uint8_t[b->bytes_];
    // Eight-bit samples are unsigned, so their silence is 0x80 rather than 0.
    memset(b->data_, format_.bitsPerSample == 8 ? 0x80 : 0, b->bytes_);
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    state_->buffers.push_back(b);
    return b;
}

void SoundDevice::PlayPrimary() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    if (state_->primaryPlaying) return;
    state_->primaryPlaying = true;
    WaveOutRestart(state_->out);
}

// Pausing the output stops queued blocks from coming back, which leaves the mixer waiting and the
// cursors still.
void SoundDevice::StopPrimary() {
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    if (!state_->primaryPlaying) return;
    state_->primaryPlaying = false;
    WaveOutPause(state_->out);
}

// Runs on whichever thread reports the block, perhaps one that holds the state mutex, as in
// StopPrimary. It therefore only sets the event and leaves the mixing to the mixer thread.
void SoundDevice::OnBlockDone(WaveOutHandle, uint32_t message, uintptr_t instance, uintptr_t,
                              uintptr_t) {
    if (message == kMmWomDone) SetEvent(reinterpret_cast<SoundDevice*>(instance)->state_->blockDone);
}

// Fills one block from every playing buffer, moving their cursors.
void SoundDevice::MixBlock(WaveHeader* block) {
    SoundMixerState* s = state_.get();
    const uint32_t align = format_.blockAlign, channels = format_.channels;
    const uint32_t frames = block->bufferLength / align;
    const bool wide = format_.bitsPerSample == 16;
    // Sums stay in 32 bits and are clamped once at the end, so order does not matter: 20000 +
    // 20000 - 15000 gives 25000, where clamping at each step would give 17767.
    std::vector<int32_t> sum(size_t(frames) * channels, 0);
    for (SoundBuffer* b : s->buffers) {
        if (!b->playing_ || b->bytes_ == 0) continue;
        const int32_t g = GainOf(b->volume_);
        int32_t side[2] = {g, g};
        // A pan to one side quietens the other: pan 2000 at full volume leaves the right at 65536
        // and takes the left to 6554.
        if (b->pan_ > 0) side[0] = int32_t(int64_t(g) * GainOf(-b->pan_) >> 16);
        if (b->pan_ < 0) side[1] = int32_t(int64_t(g) * GainOf(b->pan_) >> 16);
        // Mono has only side 0, which a pan to the right would otherwise make quieter.
        if (channels == 1) side[0] = g;
        for (uint32_t f = 0; f < frames && b->playing_; f++) {
            const uint8_t* p = b->data_ + b->cursor_;
            for (uint32_t c = 0; c < channels; c++) {
                // Both widths are brought to the 16-bit range; an 8-bit 192 becomes (192 - 128) *
                // 256 = 16384.
                const int32_t v = wide ? int16_t(p[2 * c] | (p[2 * c + 1] << 8)) : (p[c] - 128) * 256;
                sum[size_t(f) * channels + c] += int32_t(int64_t(v) * side[c] >> 16);
            }
            b->cursor_ += align;
            if (b->cursor_ >= b->bytes_) {
                b->cursor_ = 0;
                // The cursor is already back at 0, so the next Play starts from the beginning.
                // Clearing the flag also ends the frame loop, and the rest of the block gets
                // nothing from this buffer.
                if (!b->looping_) b->playing_ = false;
            }
        }
    }
    for (size_t i = 0; i < sum.size(); i++) {
        const int32_t v = Clamp16(sum[i]);
        if (wide) {
            block->data[2 * i] = uint8_t(v);
            block->data[2 * i + 1] = uint8_t(uint32_t(v) >> 8);
        } else {
            // The reverse of the 8-bit widening above: 16384 goes back to 64 + 128 = 192.
            block->data[i] = uint8_t((v >> 8) + 128);
        }
    }
}

uint32_t SoundDevice::MixerThread(void* self) {
    SoundDevice* d = static_cast<SoundDevice*>(self);
    SoundMixerState* s = d->state_.get();
    for (;;) {
        WaitForSingleObject(s->blockDone, kInfinite);
        std::lock_guard<std::recursive_mutex> lock(s->mutex);
        if (s->quit) return 0;
        // The event holds one signal however often it was set, so a single wake may stand for both
        // blocks and each is checked.
        for (int i = 0; i < SoundMixerState::kBlocks; i++) {
            WaveHeader* h = &s->headers[i];
            if (!(h->flags & kWhdrDone) || (h->flags & kWhdrInQueue)) continue;
            d->MixBlock(h);
            // Writing clears the done flag and marks the block queued, so the next wake does not
            // mix it again.
            WaveOutWrite(s->out, h);
        }
    }
}

}  // namespace plat
