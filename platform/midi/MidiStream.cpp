/*
 * Plays queued blocks of timed MIDI events on one scheduler thread per stream. The public calls
 * change the stream's state under its mutex, bump a change counter and wake the thread, which
 * picks one step at a time: hand back a finished block, play a due event, or wait for the next
 * one. Messages go to a sink, either the synthesiser or a recorder shared by the whole process.
 * Finished blocks pass from `queue` to `returned`, and callbacks run on the scheduler thread with
 * the mutex released, so they can call back into the stream.
 */
#include "platform/midi/MidiStream.h"

#include <cstdlib>
#include <cstring>
#include <deque>
#include <atomic>
#include <mutex>
#include <thread>

#include "platform/Time.h"
#include "platform/midi/MidiSink.h"

namespace plat {
namespace {

// One recorder serves all recorder sinks and the test controls, under a mutex of its own that is
// taken inside a stream's mutex when a message is sent.
struct Recorder {
    std::mutex mutex;
    std::vector<midirecorder::Message> messages;
    uint32_t refuse = 0;
    uint32_t open = 0;
};
Recorder& TheRecorder() {
    static Recorder r;
    return r;
}

class RecorderSink : public MidiSink {
public:
    ~RecorderSink() override {
        Recorder& r = TheRecorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        if (r.open > 0) r.open--;
    }
    void Send(const uint8_t* bytes, uint32_t length) override {
        Recorder& r = TheRecorder();
        std::lock_guard<std::mutex> lock(r.mutex);
        // The tick is read with the recorder locked, so messages from several streams are stored
        // in the order of their ticks.
        r.messages.push_back({TickCount(), std::vector<uint8_t>(bytes, bytes + length)});
    }
};

// The sink a new stream gets: null when it cannot be opened.
MidiSink* OpenSink() {
    const char* forced = getenv("PELLAMOR_MIDI");
    bool recorder;
    if (forced && strcmp(forced, "recorder") == 0) {
        recorder = true;
    } else if (forced && strcmp(forced, "synth") == 0) {
        recorder = false;
    } else {
        // Reached when PELLAMOR_MIDI is unset or holds some other value.
        const char* backend = getenv("PELLAMOR_BACKEND");
        recorder = backend && strcmp(backend, "headless") == 0;
    }
    if (!recorder) return OpenSynthSink();
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Each refused open uses up one refusal, so RefuseOpens(2) fails two opens and lets the third
    // through. The synthesiser is not affected.
    if (r.refuse > 0) {
        r.refuse--;
        return nullptr;
    }
    r.open++;
    return new RecorderSink();
}

// Message length including the status byte; callers make sure that bit 7 of the status is set.
// Program change and channel pressure (0xC0 to 0xDF) carry one data byte, the other channel
// messages two.
uint32_t ShortLength(uint8_t status) {
    if (status >= 0xF0) {
        if (status == 0xF1 || status == 0xF3) return 2;
        if (status == 0xF2) return 3;
        return 1;
    }
    if (status >= 0xC0 && status <= 0xDF) return 2;
    return 3;
}

// Reads a little-endian word byte by byte, so records need no alignment within the block.
uint32_t Word(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

// Owns the sink and the thread; the headers in both queues belong to the caller and must stay
// valid until they are marked done. Apart from `changes`, the playing state is guarded by `mutex`.
struct MidiStreamDevice {
    std::mutex mutex;
    std::thread thread;
    MidiSink* sink = nullptr;
    MidiStreamCallback callback = nullptr;
    uintptr_t instance = 0;
    bool quit = false;
    bool running = false;  // restarted and not paused
    // Bumped by every call the thread must see; read by its clock wait
    // without the lock (the clock's lock is taken inside ours elsewhere).
    std::atomic<uint64_t> changes{0};

    uint32_t timeDiv = kMidiDefaultTimeDiv;
    uint32_t tempo = kMidiDefaultTempo;
    std::deque<MidiHeader*> queue;
    std::deque<MidiHeader*> returned;  // done, callback not yet told
    uint32_t offset = 0;               // into the first queued block

    // Stream time: microseconds of the last event played, the remainder of
    // the tick-to-time division, and the clock tick at which stream time 0
    // was (moved on by the time spent paused).
    uint64_t streamUs = 0;
    // Kept so that rounding never builds up: at 96 ticks and 500,000 µs a quarter, one tick is
    // 5208 µs with 32 left over, and every third tick gets the extra microsecond.
    uint64_t remainder = 0;
    uint32_t startTick = 0;
    uint32_t pauseTick = 0;
    uint32_t lastDueTick = 0;  // when the last event played was due
    bool started = false;  // startTick is valid

    // The next event's time, once its delta has been counted.
    bool dueKnown = false;
    // Valid only while `dueKnown` is set; they become `streamUs` and `remainder` when the event is
    // played.
    uint64_t dueUs = 0;
    uint64_t dueRemainder = 0;
};

namespace {

void ChangedLocked(MidiStreamDevice* d) {
    d->changes++;
}

// Tempo and time division survive a reset. With `started` cleared, the next event looked at while
// running sets a new time 0.
void ResetPositionLocked(MidiStreamDevice* d) {
    d->offset = 0;
    d->streamUs = 0;
    d->remainder = 0;
    d->started = false;
    d->dueKnown = false;
}

// Done replaces in-queue in a single store, before the callback is told, so the callback may queue
// or unprepare the block straight away.
void MarkDone(MidiHeader* h) {
    uint32_t f = MidiHeaderFlags(h);
    f = (f & ~kMhdrInQueue) | kMhdrDone;
    __atomic_store_n(&h->flags, f, __ATOMIC_RELEASE);
}

// The block keeps its in-queue flag while it sits in `returned`; only MarkDone clears it.
void ReturnFrontLocked(MidiStreamDevice* d) {
    MidiHeader* h = d->queue.front();
    d->queue.pop_front();
    d->returned.push_back(h);
    d->offset = 0;
    d->dueKnown = false;
}

// What the thread does next, found under the lock.
struct Step {
    enum Kind { kWait, kCallback, kSend } kind = kWait;
    uint32_t message = 0;
    MidiHeader* header = nullptr;
    std::vector<uint8_t> bytes;
    bool timed = false;
    uint32_t dueTick = 0;
    bool positionCallback = false;
};

// Plays what is due of the first block; fills `step` with the one thing to
// do outside the lock.
void NextStepLocked(MidiStreamDevice* d, Step* step) {
    // Finished blocks come first and do not depend on `running`, so blocks given up by a stop are
    // reported although the stream is then paused.
    if (!d->returned.empty()) {
        step->kind = Step::kCallback;
        step->message = kMomDone;
        step->header = d->returned.front();
        d->returned.pop_front();
        return;
    }
    if (!d->running || d->queue.empty()) return;
    MidiHeader* h = d->queue.front();
    const uint32_t length = std::min(h->bytesRecorded, h->bufferLength);
    // Fewer than 12 bytes left means the block is finished. The call below then finds it in
    // `returned`, so the recursion goes one level deep.
    if (d->offset + 12 > length) {
        ReturnFrontLocked(d);
        NextStepLocked(d, step);
        return;
    }
    const uint8_t* rec = h->data + d->offset;
    const uint32_t delta = Word(rec);
    const uint32_t event = Word(rec + 8);
    uint32_t size = 12;
    if (event & kMevtFLong) {
        // Parameters are padded to whole words: 5 bytes occupy 8, making a record of 20 bytes,
        // though only the 5 are sent.
        const uint64_t padded = (uint64_t(MidiEventParam(event)) + 3) & ~uint64_t(3);
        if (d->offset + 12 + padded > length) {
            // A long event running past the block ends the block.
            ReturnFrontLocked(d);
            NextStepLocked(d, step);
            return;
        }
        size += uint32_t(padded);
    }
    // Worked out once per event, since the thread may come back here many times before it is due.
    // A tempo set during that wait therefore applies from the following event on.
    if (!d->dueKnown) {
        const uint32_t division = (d->timeDiv & 0x7FFF) ? (d->timeDiv & 0x7FFF) : 1;
        const uint64_t num = uint64_t(delta) * d->tempo + d->remainder;
        d->dueUs = d->streamUs + num / division;
        d->dueRemainder = num % division;
        d->dueKnown = true;
    }
    if (!d->started) {
        d->startTick = TickCount();
        d->started = true;
    }
    // Rounded up so that an event is never early: 15,625 µs becomes 16 ms. The stream position
    // itself stays in microseconds, so this adds no drift.
    const uint64_t dueMs = (d->dueUs + 999) / 1000;
    const uint32_t dueTick = d->startTick + uint32_t(dueMs);
    if (TicksUntil(dueTick, TickCount()) > 0) {
        step->timed = true;
        step->dueTick = dueTick;
        return;
    }
    // The event is due: play it and move on.
    d->lastDueTick = dueTick;
    d->streamUs = d->dueUs;
    d->remainder = d->dueRemainder;
    d->dueKnown = false;
    const uint32_t at = d->offset;
    d->offset += size;
    const uint32_t type = MidiEventType(event);
    if (event & kMevtFLong) {
        if (type == kMevtLongMsg) {
            step->bytes.assign(rec + 12, rec + 12 + MidiEventParam(event));
        }
    } else if (type == kMevtShortMsg) {
        const uint8_t status = uint8_t(event);
        // An event whose first byte is not a status byte sends nothing but still takes its time.
        if (status & 0x80) {
            const uint8_t b[3] = {status, uint8_t(event >> 8), uint8_t(event >> 16)};
            step->bytes.assign(b, b + ShortLength(status));
        }
    } else if (type == kMevtTempo) {
        const uint32_t t = MidiEventParam(event);
        if (t > 0) d->tempo = t;
    }
    // Set even when there is nothing to send, as for a tempo event, so that the loop goes straight
    // on to the next event instead of waiting.
    step->kind = Step::kSend;
    if (event & kMevtFCallback) {
        // The block stays at the front of the queue until the next step, so the position callback
        // of its last event comes before its done notice.
        h->offset = at;
        step->positionCallback = true;
        step->header = h;
        step->kind = Step::kSend;
    }
}

void SchedulerLoop(MidiStreamDevice* d) {
    for (;;) {
        Step step;
        uint64_t seen;
        d->sink->Pump();
        {
            std::lock_guard<std::mutex> lock(d->mutex);
            // Quitting waits until `returned` is empty, so the blocks handed back by the stop are
            // still reported.
            if (d->quit && d->returned.empty()) return;
            NextStepLocked(d, &step);
            // Read under the same lock as the step. A call that gets in after the unlock changes
            // the counter, so the wait below ends at once and no wake-up is lost.
            seen = d->changes.load();
            if (step.kind == Step::kSend && !step.bytes.empty()) {
                // Sent under the lock so that short messages sent at once
                // keep their order with the stream's.
                d->sink->Send(step.bytes.data(), uint32_t(step.bytes.size()));
            }
        }
        if (step.kind == Step::kCallback) {
            MarkDone(step.header);
            if (d->callback) d->callback(d, step.message, d->instance, uintptr_t(step.header), 0);
            continue;
        }
        if (step.kind == Step::kSend) {
            if (step.positionCallback && d->callback) {
                d->callback(d, kMomPositionCb, d->instance, uintptr_t(step.header), 0);
            }
            continue;
        }
        // Ends on a change, on work for the sink, or at the due tick. Without a timed event, only
        // the first two can end it.
        WaitForClockWith(kInfinite, [&](ClockWaitHint* hint) {
            if (d->changes.load() != seen) return true;
            if (d->sink->Ready()) return true;
            if (!step.timed) return false;
            if (TicksUntil(step.dueTick, TickCount()) <= 0) return true;
            hint->PollAt(step.dueTick);
            return false;
        });
    }
}

// Frame for calls that alter the stream: runs `f` under the mutex, then wakes the thread after
// letting go of it. The counter moves even if `f` refuses, which costs the thread one extra look.
template <class F>
uint32_t Locked(MidiStreamHandle d, F&& f) {
    if (!d) return kMidiErrInvalHandle;
    uint32_t result;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        result = f();
        ChangedLocked(d);
    }
    NotifyClockWaiters();
    return result;
}

}  // namespace

uint32_t MidiStreamOpen(MidiStreamHandle* handle, uint32_t* deviceId, uint32_t devices,
                        MidiStreamCallback callback, uintptr_t instance, uint32_t flags) {
    if (!handle || devices != 1) return kMidiErrInvalParam;
    *handle = nullptr;
    if (deviceId && *deviceId != kMidiMapper && *deviceId != 0) return kMidiErrBadDeviceId;
    MidiSink* sink = OpenSink();
    if (!sink) return kMidiErrBadDeviceId;
    auto* d = new MidiStreamDevice();
    d->sink = sink;
    // With any other callback type the function is dropped, and the caller learns about finished
    // blocks from their flags alone.
    if ((flags & 0x70000) == kMidiCallbackFunction) {
        d->callback = callback;
        d->instance = instance;
    }
    d->thread = std::thread(SchedulerLoop, d);
    *handle = d;
    return kMidiErrNoError;
}

uint32_t MidiStreamClose(MidiStreamHandle d) {
    if (!d) return kMidiErrInvalHandle;
    MidiStreamStop(d);
    Locked(d, [&] {
        d->quit = true;
        return kMidiErrNoError;
    });
    // The thread uses the sink and the device without the mutex too, so both may be deleted only
    // after it has ended. Called from a callback, this would make the thread wait for itself.
    d->thread.join();
    delete d->sink;
    delete d;
    return kMidiErrNoError;
}

uint32_t MidiStreamProperty(MidiStreamHandle d, uint32_t* value, uint32_t property) {
    if (!value) return kMidiErrInvalParam;
    return Locked(d, [&] {
        const bool set = property & kMidiPropSet;
        const bool get = property & kMidiPropGet;
        // Exactly one of set and get must be given; both or neither is refused.
        if (set == get) return kMidiErrInvalParam;
        uint32_t* field;
        if ((property & 0xFFFF) == kMidiPropTimeDiv) {
            field = &d->timeDiv;
        } else if ((property & 0xFFFF) == kMidiPropTempo) {
            field = &d->tempo;
        } else {
            return kMidiErrInvalParam;
        }
        if (set) {
            if (*value == 0) return kMidiErrInvalParam;
            *field = *value;
        } else {
            *value = *field;
        }
        return kMidiErrNoError;
    });
}

uint32_t MidiStreamOut(MidiStreamHandle d, MidiHeader* h) {
    if (!h) return kMidiErrInvalParam;
    return Locked(d, [&] {
        if (d->quit) return kMidiErrInvalHandle;
        const uint32_t f = MidiHeaderFlags(h);
        if (!(f & kMhdrPrepared)) return kMidiErrUnprepared;
        // Also true of a block that was stopped but not yet reported, so one header cannot be in
        // the stream twice.
        if (f & kMhdrInQueue) return kMidiErrStillPlaying;
        __atomic_store_n(&h->flags, (f & ~kMhdrDone) | kMhdrInQueue, __ATOMIC_RELEASE);
        if (d->queue.empty() && d->started && d->running) {
            // Time while nothing was queued does not count: the block goes
            // on from now.
            const int32_t idle = TicksUntil(TickCount(), d->lastDueTick);
            // If the last event was due at tick 1000 and this block arrives at 1500, time 0 moves
            // on by 500, and an event 100 ms into the block plays at 1600 instead of 1100.
            if (idle > 0) d->startTick += uint32_t(idle);
        }
        d->queue.push_back(h);
        return kMidiErrNoError;
    });
}

uint32_t MidiStreamPause(MidiStreamHandle d) {
    return Locked(d, [&] {
        // A second pause must not overwrite `pauseTick`, or the time before it would count as
        // played.
        if (d->running) {
            d->running = false;
            d->pauseTick = TickCount();
        }
        return kMidiErrNoError;
    });
}

uint32_t MidiStreamRestart(MidiStreamHandle d) {
    return Locked(d, [&] {
        if (!d->running) {
            d->running = true;
            // Time spent paused does not count.
            if (d->started) {
                // Paused at 2000 and restarted at 2600, an event due at 2100 moves to 2700.
                // `lastDueTick` moves too, so that MidiStreamOut does not take the pause for idle
                // time.
                const uint32_t paused = TickCount() - d->pauseTick;
                d->startTick += paused;
                d->lastDueTick += paused;
            }
        }
        return kMidiErrNoError;
    });
}

// Only moves the blocks to `returned`. They are marked done later by the scheduler thread, so
// unpreparing one right after this call can still answer kMidiErrStillPlaying.
uint32_t MidiStreamStop(MidiStreamHandle d) {
    return Locked(d, [&] {
        while (!d->queue.empty()) ReturnFrontLocked(d);
        d->running = false;
        ResetPositionLocked(d);
        return kMidiErrNoError;
    });
}

uint32_t MidiOutPrepareHeader(MidiStreamHandle d, MidiHeader* h) {
    if (!d) return kMidiErrInvalHandle;
    if (!h || !h->data || h->bufferLength == 0) return kMidiErrInvalParam;
    const uint32_t f = MidiHeaderFlags(h);
    __atomic_store_n(&h->flags, f | kMhdrPrepared, __ATOMIC_RELEASE);
    return kMidiErrNoError;
}

uint32_t MidiOutUnprepareHeader(MidiStreamHandle d, MidiHeader* h) {
    if (!d) return kMidiErrInvalHandle;
    if (!h) return kMidiErrInvalParam;
    const uint32_t f = MidiHeaderFlags(h);
    if (f & kMhdrInQueue) return kMidiErrStillPlaying;
    __atomic_store_n(&h->flags, f & ~kMhdrPrepared, __ATOMIC_RELEASE);
    return kMidiErrNoError;
}

// Works while paused as well, since it bypasses the queue. For example 0x7F3C90 sends 90 3C 7F.
// The mutex keeps it from mixing with a message the scheduler is sending.
uint32_t MidiOutShortMsg(MidiStreamHandle d, uint32_t message) {
    if (!d) return kMidiErrInvalHandle;
    const uint8_t status = uint8_t(message);
    if (!(status & 0x80)) return kMidiErrInvalParam;
    std::lock_guard<std::mutex> lock(d->mutex);
    const uint8_t b[3] = {status, uint8_t(message >> 8), uint8_t(message >> 16)};
    d->sink->Send(b, ShortLength(status));
    return kMidiErrNoError;
}

namespace midirecorder {

// Leaves the count of open handles alone, because streams opened before the reset still have to be
// closed.
void Reset() {
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.messages.clear();
    r.refuse = 0;
}

void RefuseOpens(uint32_t count) {
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.refuse = count;
}

std::vector<Message> Take() {
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    std::vector<Message> out;
    out.swap(r.messages);
    return out;
}

uint32_t OpenHandles() {
    Recorder& r = TheRecorder();
    std::lock_guard<std::mutex> lock(r.mutex);
    return r.open;
}

}  // namespace midirecorder
}  // namespace plat
