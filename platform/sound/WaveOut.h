// Wave output: blocks of PCM samples queued on an output handle and played
// in order, with done notifications, pause, reset, position and volume.
//
// Two outputs stand behind the same calls:
// - ALSA's "default" PCM: a writer thread per handle keeps a short ALSA
//   buffer filled from the queued blocks; a block is done once its last
//   sample has played; the volume is applied in software per handle.
// - the null device: it consumes samples at the format's rate on the
//   current clock (virtual in tests) and reports done blocks the same way;
//   tests can capture what it played and make it misbehave (plat::nullsound).
// PELLAMOR_SOUND=alsa or =null forces an output; otherwise the null device
// serves the headless backend (PELLAMOR_BACKEND=headless) and ALSA the rest.
#pragma once

#include <cstdint>
#include <vector>

namespace plat {

// The in-memory form of a wave format record (the file form is 18 bytes,
// read and written field by field).
struct WaveFormat {
    uint16_t formatTag;
    uint16_t channels;
    uint32_t samplesPerSec;
    uint32_t avgBytesPerSec;
    uint16_t blockAlign;
    uint16_t bitsPerSample;
    uint16_t extraSize;
};
constexpr uint16_t kWaveFormatPcm = 1;
constexpr uint32_t kWaveFormatBytes = 18;

// A block of samples. The engine's own words (user, played mark and end
// position) are separate fields, never folded into the device's.
struct WaveHeader {
    uint8_t* data;
    uint32_t bufferLength;
    uint32_t bytesRecorded;
    uintptr_t user;
    uint32_t flags;
    uint32_t loops;
    WaveHeader* next;
    uintptr_t reserved;
    uint32_t played;
    uint64_t endPosition;
};
constexpr uint32_t kWhdrDone = 0x01;
// The device marks a block done on its own thread while its owner may poll
// the flags: both sides read and write them through these.
inline uint32_t WaveHeaderFlags(const WaveHeader* h) {
    return __atomic_load_n(&h->flags, __ATOMIC_ACQUIRE);
}
inline void SetWaveHeaderFlags(WaveHeader* h, uint32_t flags) {
    __atomic_store_n(&h->flags, flags, __ATOMIC_RELEASE);
}
constexpr uint32_t kWhdrPrepared = 0x02;
constexpr uint32_t kWhdrInQueue = 0x10;

struct WaveOutDevice;
using WaveOutHandle = WaveOutDevice*;

// Called on the handle's writer thread; it must only post or signal.
using WaveOutCallback = void (*)(WaveOutHandle handle, uint32_t message, uintptr_t instance,
                                 uintptr_t param1, uintptr_t param2);

// Device numbers and open modes, with the platform's values.
constexpr uint32_t kWaveMapper = 0xFFFFFFFFu;
constexpr uint32_t kCallbackNull = 0x00000;
constexpr uint32_t kCallbackFunction = 0x30000;
constexpr uint32_t kWaveAllowSync = 0x0002;
constexpr uint32_t kMmWomDone = 0x3BD;

// Results.
constexpr uint32_t kMmSysErrNoError = 0;
constexpr uint32_t kMmSysErrError = 1;
constexpr uint32_t kMmSysErrBadDeviceId = 2;
constexpr uint32_t kMmSysErrAllocated = 4;
constexpr uint32_t kMmSysErrInvalHandle = 5;
constexpr uint32_t kMmSysErrNoMem = 7;
constexpr uint32_t kMmSysErrNotSupported = 8;
constexpr uint32_t kMmSysErrInvalParam = 11;
constexpr uint32_t kWaveErrBadFormat = 32;
constexpr uint32_t kWaveErrStillPlaying = 33;
constexpr uint32_t kWaveErrUnprepared = 34;

uint32_t WaveOutGetNumDevs();
// Opens device `deviceId` (or kWaveMapper) for a PCM format of 1 or 2
// channels of 8 or 16 bits. With kCallbackFunction the callback is told of
// every done block (kMmWomDone, param1 the header); without it the header's
// kWhdrDone flag is the only sign.
uint32_t WaveOutOpen(WaveOutHandle* handle, uint32_t deviceId, const WaveFormat* format,
                     WaveOutCallback callback, uintptr_t instance, uint32_t flags);
// Resets, then closes; the writer thread has ended when it returns.
uint32_t WaveOutClose(WaveOutHandle handle);
uint32_t WaveOutPrepareHeader(WaveOutHandle handle, WaveHeader* header);
// kWaveErrStillPlaying while the block is queued.
uint32_t WaveOutUnprepareHeader(WaveOutHandle handle, WaveHeader* header);
uint32_t WaveOutWrite(WaveOutHandle handle, WaveHeader* header);
// Stops at once and returns every queued block as done (the callback is
// told of each); the position starts again at 0.
uint32_t WaveOutReset(WaveOutHandle handle);
uint32_t WaveOutPause(WaveOutHandle handle);
uint32_t WaveOutRestart(WaveOutHandle handle);
// Samples played since the open or the last reset.
uint32_t WaveOutGetPosition(WaveOutHandle handle, uint64_t* samples);
// Volume: low word left, high word right, 0..0xFFFF each.
uint32_t WaveOutGetVolume(WaveOutHandle handle, uint32_t* volume);
uint32_t WaveOutSetVolume(WaveOutHandle handle, uint32_t volume);

// Scales 16-bit or 8-bit samples in place by the volume word, as every
// output applies it (0xFFFF leaves a side unchanged).
void ApplyWaveVolume(const WaveFormat& format, uint8_t* data, uint32_t bytes, uint32_t volume);

// The null device's test controls. Settings hold until changed or Reset.
namespace nullsound {

// Back to a well-behaved device: opens succeed, volumes read, done blocks
// are reported, the device volume is full, nothing captured.
void Reset();
// The next `count` opens fail.
void RefuseOpens(uint32_t count);
// Volume reads fail while set.
void FailVolumeReads(bool on);
// Done blocks are marked but the callback is never told while set.
void WithholdDone(bool on);
// The device's volume word, kept across handles as a real device's is.
uint32_t GetDeviceVolume();
void SetDeviceVolume(uint32_t volume);
// Bytes played (after the volume) by every handle, in order; taken out.
std::vector<uint8_t> TakeCaptured();
// Opens that succeeded and handles still open.
uint32_t OpenCount();
uint32_t OpenHandles();

}  // namespace nullsound
}  // namespace plat
