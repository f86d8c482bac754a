// MIDI streams: blocks of timed event records queued on a stream handle and
// sent, each at its time, to a synthesiser, with done and position
// notifications, pause, restart and stop.
//
// A block holds records of 32-bit words: delta time in ticks, stream id,
// event word, and for a long event its parameter bytes padded to 4 bytes.
// A scheduler thread per handle turns ticks into time on the current clock
// (virtual in tests) by the time division and the tempo events.
//
// Sinks behind the same calls:
// - the synthesiser: FluidSynth with a General MIDI sound font (the setting
//   below), rendered in short slices into a wave output handle; opening
//   fails when the synthesiser, the sound font or the output cannot be
//   opened;
// - the recorder: keeps every message with its clock time (plat::midirecorder).
// PELLAMOR_MIDI=recorder or =synth forces a sink; otherwise the recorder
// serves the headless backend (PELLAMOR_BACKEND=headless) and the
// synthesiser the rest.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

// One block of stream events. `offset` is set by the stream to the byte
// offset of the event whose position callback is being delivered.
struct MidiHeader {
    uint8_t* data;
    uint32_t bufferLength;
    uint32_t bytesRecorded;
    uintptr_t user;
    uint32_t flags;
    MidiHeader* next;
    uintptr_t reserved;
    uint32_t offset;
    uintptr_t reservedWords[4];
};
constexpr uint32_t kMhdrDone = 0x01;
constexpr uint32_t kMhdrPrepared = 0x02;
constexpr uint32_t kMhdrInQueue = 0x04;
inline uint32_t MidiHeaderFlags(const MidiHeader* h) {
    return __atomic_load_n(&h->flags, __ATOMIC_ACQUIRE);
}

struct MidiStreamDevice;
using MidiStreamHandle = MidiStreamDevice*;

// Called on the stream's scheduler thread, never with the stream's lock
// held: it may output the next block and send short messages.
using MidiStreamCallback = void (*)(MidiStreamHandle handle, uint32_t message, uintptr_t instance,
                                    uintptr_t param1, uintptr_t param2);

constexpr uint32_t kMidiMapper = 0xFFFFFFFFu;
constexpr uint32_t kMidiCallbackFunction = 0x30000;
constexpr uint32_t kMomOpen = 0x3C7;
constexpr uint32_t kMomClose = 0x3C8;
constexpr uint32_t kMomDone = 0x3C9;
constexpr uint32_t kMomPositionCb = 0x3CA;

// Event words.
constexpr uint32_t kMevtFLong = 0x80000000u;
constexpr uint32_t kMevtFCallback = 0x40000000u;
constexpr uint32_t kMevtShortMsg = 0x00;
constexpr uint32_t kMevtTempo = 0x01;
constexpr uint32_t kMevtNop = 0x02;
constexpr uint32_t kMevtLongMsg = 0x80;
inline uint32_t MidiEventType(uint32_t event) { return (event >> 24) & 0xFFu & ~0x40u; }
inline uint32_t MidiEventParam(uint32_t event) { return event & 0xFFFFFFu; }

// Stream properties.
constexpr uint32_t kMidiPropSet = 0x80000000u;
constexpr uint32_t kMidiPropGet = 0x40000000u;
constexpr uint32_t kMidiPropTimeDiv = 0x01;
constexpr uint32_t kMidiPropTempo = 0x02;

// Defaults until set: 96 ticks per quarter note, 500,000 µs per quarter.
constexpr uint32_t kMidiDefaultTimeDiv = 96;
constexpr uint32_t kMidiDefaultTempo = 500000;

// Results (besides the kMmSysErr* values of the sound layer).
constexpr uint32_t kMidiErrNoError = 0;
constexpr uint32_t kMidiErrError = 1;
constexpr uint32_t kMidiErrBadDeviceId = 2;
constexpr uint32_t kMidiErrInvalHandle = 5;
constexpr uint32_t kMidiErrInvalParam = 11;
constexpr uint32_t kMidiErrUnprepared = 64;
constexpr uint32_t kMidiErrStillPlaying = 65;

// Opens one stream on `*deviceId` (kMidiMapper). The stream starts paused.
uint32_t MidiStreamOpen(MidiStreamHandle* handle, uint32_t* deviceId, uint32_t devices,
                        MidiStreamCallback callback, uintptr_t instance, uint32_t flags);
// Stops, then closes; the scheduler thread has ended when it returns. Must
// not be called from the callback.
uint32_t MidiStreamClose(MidiStreamHandle handle);
// `property` is kMidiPropSet or kMidiPropGet with kMidiPropTimeDiv or
// kMidiPropTempo; the value is read from or written to `*value`.
uint32_t MidiStreamProperty(MidiStreamHandle handle, uint32_t* value, uint32_t property);
// Queues a prepared block; kMidiErrUnprepared when it is not prepared.
uint32_t MidiStreamOut(MidiStreamHandle handle, MidiHeader* header);
uint32_t MidiStreamPause(MidiStreamHandle handle);
uint32_t MidiStreamRestart(MidiStreamHandle handle);
// Stops at once: every queued block comes back done (on the scheduler
// thread), the position starts again at 0 and the stream is paused.
uint32_t MidiStreamStop(MidiStreamHandle handle);
uint32_t MidiOutPrepareHeader(MidiStreamHandle handle, MidiHeader* header);
// kMidiErrStillPlaying while the block is queued.
uint32_t MidiOutUnprepareHeader(MidiStreamHandle handle, MidiHeader* header);
// Sends status | data1 << 8 | data2 << 16 at once.
uint32_t MidiOutShortMsg(MidiStreamHandle handle, uint32_t message);

// The sound font the synthesiser loads on every open.
constexpr const char* kDefaultMidiSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
void SetMidiSoundFont(const std::string& path);
std::string MidiSoundFont();

// The recorder's test controls.
namespace midirecorder {

struct Message {
    uint32_t tick;               // clock time when the sink received it
    std::vector<uint8_t> bytes;  // the message as sent (short: 1-3 bytes)
};

// Nothing recorded, opens succeed.
void Reset();
// The next `count` opens fail.
void RefuseOpens(uint32_t count);
// Every message received so far, in order; taken out.
std::vector<Message> Take();
// Handles still open.
uint32_t OpenHandles();

}  // namespace midirecorder
}  // namespace plat
