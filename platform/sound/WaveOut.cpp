/*
 * Plays queued blocks of PCM through ALSA, or through a null device that consumes them by the
 * clock and keeps the bytes it played. Each handle has a writer thread, which takes blocks from
 * the front of the queue that WaveOutWrite fills. A finished block is flagged done and listed
 * under the device mutex, and Flush later tells the callback with that mutex released. Calls that
 * change what the writer must do end with Changed, which wakes it. The null devices share one
 * NullState holding their volume, captured bytes and counts.
 */
#include "platform/sound/WaveOut.h"

#include <alsa/asoundlib.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "platform/Sync.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace plat {

// One open handle, made by WaveOutOpen and deleted by WaveOutClose after its thread has ended.
// What is set at open stays fixed; the queue, flags and frame counts below are guarded by the
// mutex.
struct WaveOutDevice {
    WaveFormat format{};
    WaveOutCallback callback = nullptr;
    uintptr_t instance = 0;
    bool notify = false;  // opened with a callback function
    bool alsa = false;
    snd_pcm_t* pcm = nullptr;
    Handle thread = nullptr;

    std::mutex mutex;
    std::deque<WaveHeader*> queue;  // written, not yet fully consumed
    uint32_t headOffset = 0;        // bytes of the first block consumed
    bool paused = false;
    bool quit = false;
    bool dropPending = false;  // ALSA: a reset asks the writer to drop
    uint64_t consumed = 0;     // frames taken from blocks since open/reset
    uint32_t volume = 0xFFFFFFFFu;

    // Null device: frames due = anchorFrames + time since anchorTick.
    bool active = false;
    uint32_t anchorTick = 0;
    uint64_t anchorFrames = 0;

    // ALSA: blocks whose last frame is written, waiting to be heard.
    struct Pending {
        WaveHeader* header;
        // Counted on the scale of framesWritten, which a reset does not set back, so it can be
        // compared directly with heard.
        uint64_t endFrame;
    };
    std::deque<Pending> written;
    uint64_t framesWritten = 0;  // since open
    uint64_t positionBase = 0;   // framesWritten at the last reset
    uint64_t heard = 0;          // frames heard since open, as last measured

    std::atomic<uint64_t> changes{0};  // wakes the writer

    // Done blocks not yet told to the callback, in the order they finished;
    // only Flush takes them, one caller at a time, so the order holds.
    std::vector<WaveHeader*> toReport;
    // Held while the callback runs, so a callback must not call a function that flushes, such as
    // WaveOutWrite: it would lock this mutex twice on one thread.
    std::mutex reportMutex;
};

namespace {

// Shared by all null devices, so the volume here belongs to the device as a whole and not to one
// handle.
struct NullState {
    std::mutex mutex;
    uint32_t refuse = 0;
    bool failVolume = false;
    bool withhold = false;
    uint32_t volume = 0xFFFFFFFFu;
    std::vector<uint8_t> captured;
    uint32_t opens = 0;
    uint32_t handles = 0;
};

NullState& Null() {
    // Allocated once and not destroyed at exit, so a writer thread still running then can go on
    // using it.
    static NullState* s = new NullState;
    return *s;
}

// A recognised value of the sound variable decides by itself. Otherwise a headless backend selects
// the null device, and anything else, including neither variable being set, selects ALSA.
bool UseAlsa() {
    const char* forced = getenv("PELLAMOR_SOUND");
    if (forced && strcmp(forced, "alsa") == 0) return true;
    if (forced && strcmp(forced, "null") == 0) return false;
    const char* backend = getenv("PELLAMOR_BACKEND");
    return !(backend && strcmp(backend, "headless") == 0);
}

// The block alignment must match exactly, 4 bytes for 16-bit stereo. The loops below divide by it
// and by the rate, so neither may be zero.
bool FormatSupported(const WaveFormat* f) {
    return f && f->formatTag == kWaveFormatPcm && (f->channels == 1 || f->channels == 2) &&
           (f->bitsPerSample == 8 || f->bitsPerSample == 16) && f->samplesPerSec > 0 &&
           f->blockAlign == f->channels * f->bitsPerSample / 8;
}

// The writer notes the count under the mutex and waits for it to differ, so a change made between
// that moment and the wait is still noticed. Change the state first and call this afterwards.
void Changed(WaveOutDevice* d) {
    d->changes++;
    NotifyClockWaiters();
}

// The caller holds the device mutex and must call Flush after releasing it; until then the
// callback has not heard of the block, though its flags already say done.
void MarkDoneLocked(WaveOutDevice* d, WaveHeader* h) {
    SetWaveHeaderFlags(h, (h->flags & ~kWhdrInQueue) | kWhdrDone);
    d->toReport.push_back(h);
}

// Tells the callback of every block done so far.
void Flush(WaveOutDevice* d) {
    std::lock_guard<std::mutex> order(d->reportMutex);
    std::vector<WaveHeader*> done;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        // The list is taken under the device mutex but reported without it, so the callback does
        // not run with the queue locked.
        done.swap(d->toReport);
    }
    if (done.empty() || !d->notify || !d->callback) return;
    {
        std::lock_guard<std::mutex> lock(Null().mutex);
        // Withheld reports are dropped, not kept for later; the headers still carry the done flag.
        if (!d->alsa && Null().withhold) return;
    }
    for (WaveHeader* h : done)
        d->callback(d, kMmWomDone, d->instance, reinterpret_cast<uintptr_t>(h), 0);
}

void FinishHeadLocked(WaveOutDevice* d) {
    WaveHeader* h = d->queue.front();
    d->queue.pop_front();
    // The offset belongs to the head of the queue, so it starts again for the block that is now
    // first.
    d->headOffset = 0;
    MarkDoneLocked(d, h);
}

// The device reads a queued block as it plays, while its owner may still be
// mixing into the part that has not played yet, as it would into memory that
// hardware reads: this copy is that reading, not an access the two threads
// order between them.
__attribute__((no_sanitize("thread"))) void TakePlayedBytes(std::vector<uint8_t>* to,
                                                            const uint8_t* from, size_t n) {
    to->resize(n);
    // The volatile read keeps the loop from being turned into a memcpy, which the thread sanitizer
    // would still check.
    const volatile uint8_t* source = from;
    uint8_t* target = to->data();
    for (size_t i = 0; i < n; i++) target[i] = source[i];
}

// Null device: consumes what the clock says has played by now.
void AdvanceNullLocked(WaveOutDevice* d) {
    if (!d->active) return;
    const uint32_t now = TickCount();
    // Reckoned from the anchor each time, so rounding does not add up over many calls: 25 ms at
    // 44100 Hz is 1102 frames from the anchor, the half frame being counted later. The unsigned
    // tick difference stays right when the tick count wraps.
    const uint64_t due =
        d->anchorFrames + uint64_t(now - d->anchorTick) * d->format.samplesPerSec / 1000;
    const uint32_t align = d->format.blockAlign;
    std::vector<uint8_t> piece;
    while (!d->queue.empty()) {
        WaveHeader* h = d->queue.front();
        const uint32_t left = (h->bufferLength - d->headOffset) / align;
        // An empty block, or a remainder shorter than a frame, takes no time. It is tested before
        // the due count so that such a block finishes even when no more frames are due.
        if (left == 0) {
            FinishHeadLocked(d);
            continue;
        }
        if (d->consumed >= due) break;
        const uint32_t n = uint32_t(std::min<uint64_t>(left, due - d->consumed));
        TakePlayedBytes(&piece, h->data + d->headOffset, size_t(n) * align);
        {
            // The shared mutex is taken inside the device mutex. Taking them the other way round
            // anywhere would risk a deadlock.
            std::lock_guard<std::mutex> lock(Null().mutex);
            ApplyWaveVolume(d->format, piece.data(), uint32_t(piece.size()), Null().volume);
            Null().captured.insert(Null().captured.end(), piece.begin(), piece.end());
        }
        d->consumed += n;
        d->headOffset += n * align;
        if (n == left) FinishHeadLocked(d);
    }
    // A device that ran dry stops its clock, so the silent gap is not charged to the next block
    // written.
    if (d->queue.empty()) d->active = false;
}

// Starts the null clock from now with the frames already consumed, so time spent paused or empty
// does not count as play. Does nothing when the clock already runs or there is nothing to play.
void ActivateNullLocked(WaveOutDevice* d) {
    if (d->alsa || d->active || d->paused || d->queue.empty()) return;
    d->active = true;
    d->anchorTick = TickCount();
    d->anchorFrames = d->consumed;
}

// The tick at which the first queued block has played, rounded up; false
// while nothing plays.
bool NullDueTickLocked(WaveOutDevice* d, uint32_t* tick) {
    if (!d->active || d->queue.empty()) return false;
    const WaveHeader* h = d->queue.front();
    const uint64_t end = d->consumed + (h->bufferLength - d->headOffset) / d->format.blockAlign;
    const uint64_t scaled = (end - d->anchorFrames) * 1000;
    // Rounding up keeps the writer from waking a tick early: 441 frames at 44100 Hz are due after
    // 10 ms, but 442 need 11, as at 10 only 441 have played.
    const uint64_t msUp = scaled / d->format.samplesPerSec +
                          (scaled % d->format.samplesPerSec ? 1 : 0);
    *tick = d->anchorTick + uint32_t(msUp);
    return true;
}

uint32_t NullLoop(WaveOutDevice* d) {
    for (;;) {
        bool timed;
        uint32_t dueTick = 0;
        uint64_t seen;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->quit) return 0;
            AdvanceNullLocked(d);
            timed = NullDueTickLocked(d, &dueTick);
            // Read under the same lock as the state it belongs to, so a change made after this
            // point ends the wait below at once.
            seen = d->changes;
        }
        Flush(d);
        // The wait ends at a tick, not after a length: time that passes
        // between the reckoning above and the start of the wait still counts.
        WaitForClockWith(kInfinite, [&](ClockWaitHint* hint) {
            // This also ends the wait on close, which sets quit before it counts a change.
            if (d->changes != seen) return true;
            if (!timed) return false;
            if (TicksUntil(dueTick, TickCount()) <= 0) return true;
            hint->PollAt(dueTick);
            return false;
        });
    }
}

// ALSA: blocks heard by now are done.
void CollectHeardLocked(WaveOutDevice* d) {
    snd_pcm_sframes_t delay = 0;
    // The delay is the number of frames written but not yet heard. If it cannot be read it counts
    // as zero, so blocks still come back rather than staying queued for ever.
    if (snd_pcm_delay(d->pcm, &delay) < 0 || delay < 0) delay = 0;
    uint64_t heard = d->framesWritten > uint64_t(delay) ? d->framesWritten - delay : 0;
    // Keeps the count from going back when the measured delay grows, so the reported position does
    // not step backwards. With 882 frames written and a delay of 441, blocks ending at frame 441
    // or before are done.
    if (heard < d->heard) heard = d->heard;
    d->heard = heard;
    while (!d->written.empty() && d->written.front().endFrame <= heard) {
        WaveHeader* h = d->written.front().header;
        d->written.pop_front();
        MarkDoneLocked(d, h);
    }
}

uint32_t AlsaLoop(WaveOutDevice* d) {
    const uint32_t align = d->format.blockAlign;
    // About 10 ms a chunk, 441 frames at 44100 Hz, so a pause, reset or volume change is seen
    // between chunks and not only at the end of a block.
    const uint32_t chunkFrames = std::max<uint32_t>(64, d->format.samplesPerSec / 100);
    std::vector<uint8_t> chunk;
    for (;;) {
        uint64_t seen;
        bool idle;
        uint32_t frames = 0;
        uint32_t volume;
        {
            // Everything the pass needs is decided and copied under the mutex; the write to ALSA
            // can block, so it comes after the mutex is released.
            std::lock_guard<std::mutex> lock(d->mutex);
            if (d->quit) return 0;
            if (d->dropPending) {
                snd_pcm_drop(d->pcm);
                // A dropped stream must be prepared again before it accepts writes. The drop is
                // done here because this thread is the one that uses the pcm while it runs.
                snd_pcm_prepare(d->pcm);
                d->dropPending = false;
                d->heard = d->framesWritten;
            }
            CollectHeardLocked(d);
            while (!d->queue.empty() && d->queue.front()->bufferLength - d->headOffset < align) {
                // Blocks with no whole frame left go behind those still sounding, so they are
                // reported in the order they were queued. This also makes sure the chunk taken
                // below has at least one frame.
                d->written.push_back({d->queue.front(), d->framesWritten});
                d->queue.pop_front();
                d->headOffset = 0;
            }
            idle = d->paused || d->queue.empty();
            if (!idle) {
                WaveHeader* h = d->queue.front();
                frames = std::min((h->bufferLength - d->headOffset) / align, chunkFrames);
                TakePlayedBytes(&chunk, h->data + d->headOffset, size_t(frames) * align);
                d->headOffset += frames * align;
                // Counted before the frames are written, while the mutex is held, so a reset
                // during the write already includes this chunk in its new base.
                d->consumed += frames;
                d->framesWritten += frames;
                // The last whole frame has been taken, but the block is not done yet: it waits in
                // written until CollectHeardLocked finds it heard.
                if (d->headOffset + align > h->bufferLength) {
                    d->written.push_back({h, d->framesWritten});
                    d->queue.pop_front();
                    d->headOffset = 0;
                }
            }
            // Each chunk uses the volume of this moment; sound already handed to ALSA keeps the
            // one it was written with.
            volume = d->volume;
            seen = d->changes;
        }
        Flush(d);
        if (!idle) {
            ApplyWaveVolume(d->format, chunk.data(), uint32_t(chunk.size()), volume);
            const uint8_t* p = chunk.data();
            snd_pcm_uframes_t left = frames;
            while (left > 0) {
                snd_pcm_sframes_t n = snd_pcm_writei(d->pcm, p, left);
                // Recovers from an underrun or a suspend and tries the same frames again. If that
                // fails the rest of the chunk is given up, but it has been counted, so its block
                // still comes back.
                if (n < 0) n = snd_pcm_recover(d->pcm, int(n), 1) < 0 ? -1 : 0;
                if (n < 0) break;
                p += n * align;
                left -= n;
            }
            // No wait is needed here, since the blocking write holds the loop to the speed of the
            // sound.
            continue;
        }
        bool waiting;
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            // ALSA is not asked to signal when a block has been heard, so while some are still
            // sounding the loop polls. With none left it can sleep until something changes.
            waiting = !d->written.empty();
        }
        // Real sound plays on the real clock: poll the blocks still sounding.
        if (waiting)
            usleep(5000);
        else
            WaitForClockWith(kInfinite, [&](ClockWaitHint*) { return d->changes != seen; });
    }
}

uint32_t WriterThread(void* parameter) {
    WaveOutDevice* d = static_cast<WaveOutDevice*>(parameter);
    return d->alsa ? AlsaLoop(d) : NullLoop(d);
}

snd_pcm_t* OpenAlsa(const WaveFormat& f) {
    snd_pcm_t* pcm = nullptr;
    // Opened in blocking mode, so that snd_pcm_writei waits for room in the buffer.
    if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) return nullptr;
    const snd_pcm_format_t format = f.bitsPerSample == 8 ? SND_PCM_FORMAT_U8 : SND_PCM_FORMAT_S16_LE;
    // A short buffer (40 ms), so that what the mixer changes late is heard.
    if (snd_pcm_set_params(pcm, format, SND_PCM_ACCESS_RW_INTERLEAVED, f.channels,
                           f.samplesPerSec, 1, 40000) < 0) {
        snd_pcm_close(pcm);
        return nullptr;
    }
    return pcm;
}

}  // namespace

// The low 16 bits scale the left side and the high 16 the right, 0xFFFF being full; mono uses the
// low half alone. The data must start on a whole frame, as the side is worked out from the index.
void ApplyWaveVolume(const WaveFormat& format, uint8_t* data, uint32_t bytes, uint32_t volume) {
    if (volume == 0xFFFFFFFFu) return;
    const uint32_t side[2] = {volume & 0xFFFF, volume >> 16};
    const uint32_t channels = format.channels == 2 ? 2 : 1;
    if (format.bitsPerSample == 16) {
        for (uint32_t i = 0; i + 1 < bytes; i += 2) {
            const uint32_t v = side[(i / 2) % channels];
            int32_t s = int16_t(data[i] | (data[i + 1] << 8));
            // The 64-bit product keeps the sign, which multiplying by the unsigned volume in 32
            // bits would lose. At 0x8000 a sample of 1000 becomes 500.
            s = int32_t(int64_t(s) * v / 0xFFFF);
            data[i] = uint8_t(s);
            data[i + 1] = uint8_t(uint32_t(s) >> 8);
        }
    } else {
        for (uint32_t i = 0; i < bytes; i++) {
            const uint32_t v = side[i % channels];
            // Scaled around the midpoint 128, so silence stays silence: at 0x8000 a 192 becomes
            // 160.
            data[i] = uint8_t(128 + (int32_t(data[i]) - 128) * int32_t(v) / 0xFFFF);
        }
    }
}

uint32_t WaveOutGetNumDevs() {
    return 1;
}

uint32_t WaveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const WaveFormat* format,
                     WaveOutCallback callback, uintptr_t instance, uint32_t flags) {
    if (!handle) return kMmSysErrInvalParam;
    *handle = nullptr;
    // There is one device, so the mapper and id 0 both mean it.
    if (deviceId != kWaveMapper && deviceId != 0) return kMmSysErrBadDeviceId;
    if (!FormatSupported(format)) return kWaveErrBadFormat;
    auto* d = new WaveOutDevice;
    d->format = *format;
    d->callback = callback;
    d->instance = instance;
    // With any other kind of callback, or a null one, nothing is reported and the caller has to
    // look at the header flags.
    d->notify = (flags & 0x70000) == kCallbackFunction && callback;
    d->alsa = UseAlsa();
    if (d->alsa) {
        d->pcm = OpenAlsa(*format);
        if (!d->pcm) {
            delete d;
            return kMmSysErrNotSupported;
        }
    } else {
        std::lock_guard<std::mutex> lock(Null().mutex);
        // Each refused open uses up one of the count set by RefuseOpens, and an open that is
        // refused is not counted.
        if (Null().refuse > 0) {
            Null().refuse--;
            delete d;
            return kMmSysErrAllocated;
        }
        Null().opens++;
        Null().handles++;
    }
    d->thread = CreateThread(0, WriterThread, d, 0, nullptr);
    if (!d->thread) {
        if (d->pcm) snd_pcm_close(d->pcm);
        delete d;
        return kMmSysErrNoMem;
    }
    *handle = d;
    return kMmSysErrNoError;
}

// The reset gives every block back and reports it, then quit and the wake let the writer end, and
// the pcm is closed only after the join because the writer uses it. Do not call this from the
// callback. The handle is gone afterwards, and no callback comes after the return.
uint32_t WaveOutClose(WaveOutHandle d) {
    if (!d) return kMmSysErrInvalHandle;
    WaveOutReset(d);
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->quit = true;
    }
    Changed(d);
    WaitForSingleObject(d->thread, kInfinite);
    CloseHandle(d->thread);
    if (d->pcm) {
        // Discards what is still in the ALSA buffer instead of waiting for it to play out.
        snd_pcm_drop(d->pcm);
        snd_pcm_close(d->pcm);
    } else {
        std::lock_guard<std::mutex> lock(Null().mutex);
        Null().handles--;
    }
    delete d;
    return kMmSysErrNoError;
}

uint32_t WaveOutPrepareHeader(WaveOutHandle d, WaveHeader* h) {
    if (!d) return kMmSysErrInvalHandle;
    // An empty block may have null data; it finishes without taking any time.
    if (!h || (!h->data && h->bufferLength)) return kMmSysErrInvalParam;
    h->flags |= kWhdrPrepared;
    return kMmSysErrNoError;
}

uint32_t WaveOutUnprepareHeader(WaveOutHandle d, WaveHeader* h) {
    if (!d) return kMmSysErrInvalHandle;
    if (!h) return kMmSysErrInvalParam;
    std::lock_guard<std::mutex> lock(d->mutex);
    // A block can be unprepared only once it is out of the queue. On ALSA that means heard, not
    // just written.
    if (h->flags & kWhdrInQueue) return kWaveErrStillPlaying;
    h->flags &= ~kWhdrPrepared;
    return kMmSysErrNoError;
}

// The header is queued by pointer, not copied, so it and its data must stay in place until the
// block is done. Writing a block that is still queued is refused.
uint32_t WaveOutWrite(WaveOutHandle d, WaveHeader* h) {
    if (!d) return kMmSysErrInvalHandle;
    if (!h) return kMmSysErrInvalParam;
    if (!(h->flags & kWhdrPrepared)) return kWaveErrUnprepared;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (h->flags & kWhdrInQueue) return kWaveErrStillPlaying;
        // What has played by now is taken first, so that a device that ran
        // dry starts the new block now rather than in the past.
        if (!d->alsa) AdvanceNullLocked(d);
        // The old done flag is cleared as the block goes in, so a caller that polls the flag does
        // not take the earlier round for this one.
        SetWaveHeaderFlags(h, (h->flags & ~kWhdrDone) | kWhdrInQueue);
        d->queue.push_back(h);
        ActivateNullLocked(d);
    }
    Flush(d);
    Changed(d);
    return kMmSysErrNoError;
}

uint32_t WaveOutReset(WaveOutHandle d) {
    if (!d) return kMmSysErrInvalHandle;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->alsa) AdvanceNullLocked(d);
        // Blocks still sounding are older than those in the queue, so they are given back first to
        // keep the order.
        for (const auto& p : d->written) MarkDoneLocked(d, p.header);
        d->written.clear();
        while (!d->queue.empty()) FinishHeadLocked(d);
        d->active = false;
        // A reset also ends a pause, so the next block written starts to play at once.
        d->paused = false;
        d->consumed = 0;
        // The ALSA counts run on from open, so the position returns to zero by moving its base,
        // not by clearing them.
        d->positionBase = d->framesWritten;
        d->heard = d->framesWritten;
        // Only asked for here; the writer thread does the drop on its next pass.
        if (d->alsa) d->dropPending = true;
    }
    Flush(d);
    Changed(d);
    return kMmSysErrNoError;
}

// The null device first takes what has played up to now and then stops its clock. On ALSA the
// writer takes no new chunks, but what it has already handed over plays out and its blocks still
// come back.
uint32_t WaveOutPause(WaveOutHandle d) {
    if (!d) return kMmSysErrInvalHandle;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (!d->alsa) AdvanceNullLocked(d);
        d->paused = true;
        d->active = false;
    }
    Flush(d);
    Changed(d);
    return kMmSysErrNoError;
}

uint32_t WaveOutRestart(WaveOutHandle d) {
    if (!d) return kMmSysErrInvalHandle;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->paused = false;
        // The clock is anchored afresh, so the time spent paused is not played.
        ActivateNullLocked(d);
    }
    Changed(d);
    return kMmSysErrNoError;
}

// Gives frames since open or the last reset. On ALSA it is the count heard at the writer's last
// pass less the base, so 5000 heard with a base of 4000 gives 1000. The null device catches up
// with the clock first, which can finish blocks, hence the flush.
uint32_t WaveOutGetPosition(WaveOutHandle d, uint64_t* samples) {
    if (!d) return kMmSysErrInvalHandle;
    if (!samples) return kMmSysErrInvalParam;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        if (d->alsa) {
            *samples = d->heard - std::min(d->heard, d->positionBase);
        } else {
            AdvanceNullLocked(d);
            *samples = d->consumed;
        }
    }
    Flush(d);
    return kMmSysErrNoError;
}

// On ALSA the volume belongs to the handle, while all null handles read the shared one.
uint32_t WaveOutGetVolume(WaveOutHandle d, uint32_t* volume) {
    if (!d) return kMmSysErrInvalHandle;
    if (!volume) return kMmSysErrInvalParam;
    if (d->alsa) {
        std::lock_guard<std::mutex> lock(d->mutex);
        *volume = d->volume;
        return kMmSysErrNoError;
    }
    std::lock_guard<std::mutex> lock(Null().mutex);
    if (Null().failVolume) return kMmSysErrNotSupported;
    *volume = Null().volume;
    return kMmSysErrNoError;
}

uint32_t WaveOutSetVolume(WaveOutHandle d, uint32_t volume) {
    if (!d) return kMmSysErrInvalHandle;
    if (d->alsa) {
        std::lock_guard<std::mutex> lock(d->mutex);
        d->volume = volume;
        return kMmSysErrNoError;
    }
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        AdvanceNullLocked(d);  // what played so far keeps the old volume
    }
    Flush(d);
    std::lock_guard<std::mutex> lock(Null().mutex);
    Null().volume = volume;
    return kMmSysErrNoError;
}

namespace nullsound {

// The count of open handles is left alone, because devices still open will take themselves off it
// when they close.
void Reset() {
    NullState& s = Null();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.refuse = 0;
    s.failVolume = false;
    s.withhold = false;
    s.volume = 0xFFFFFFFFu;
    s.captured.clear();
    s.opens = 0;
}

void RefuseOpens(uint32_t count) {
    std::lock_guard<std::mutex> lock(Null().mutex);
    Null().refuse = count;
}

// Affects only WaveOutGetVolume on a null device; setting the volume still works.
void FailVolumeReads(bool on) {
    std::lock_guard<std::mutex> lock(Null().mutex);
    Null().failVolume = on;
}

void WithholdDone(bool on) {
    std::lock_guard<std::mutex> lock(Null().mutex);
    Null().withhold = on;
}

uint32_t GetDeviceVolume() {
    std::lock_guard<std::mutex> lock(Null().mutex);
    return Null().volume;
}

void SetDeviceVolume(uint32_t volume) {
    std::lock_guard<std::mutex> lock(Null().mutex);
    Null().volume = volume;
}

// Hands over the bytes played so far, with the volume already applied, and leaves the capture
// empty for the next call.
std::vector<uint8_t> TakeCaptured() {
    std::lock_guard<std::mutex> lock(Null().mutex);
    std::vector<uint8_t> out;
    out.swap(Null().captured);
    return out;
}

// Counts successful null opens since Reset and does not go down on close, unlike OpenHandles.
uint32_t OpenCount() {
    std::lock_guard<std::mutex> lock(Null().mutex);
    return Null().opens;
}

uint32_t OpenHandles() {
    std::lock_guard<std::mutex> lock(Null().mutex);
    return Null().handles;
}

}  // namespace nullsound
}  // namespace plat
