/*
 * Plays sound blocks through one waveform output device and asks their source for more as each
 * finishes. Play queues a block and the one after it; when the device finishes a block, its
 * callback posts a message to a worker thread, where OnBufferDone queues the source's next block
 * and then notifies the source. m_format doubles as the open marker, and m_lock guards the block
 * list and device calls shared by callers and worker. Open starts the thread before the device,
 * and Close releases the device before ending the thread.
 */
#include "media/sound/EWaveOutDevice.h"

#include <cmath>

#include "base/ZykLibrary.h"
#include "media/sound/EWaveStreamBuffer.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

#define TEXT_NOT_OPEN AXO_ERROR_TEXT("音声出力デバイスが開かれていません。")
#define TEXT_BAD_BLOCK AXO_ERROR_TEXT("不正な音声バッファハンドルが指定されました。")
#define TEXT_CANNOT_OPEN AXO_ERROR_TEXT("音声出力デバイスを開けませんでした。")

}  // namespace

// The all-ones volume pair means that no volume has been chosen yet; Open tests for it.
EWaveOutDevice::EWaveOutDevice()
    : m_format(nullptr), m_waveOut(nullptr), m_thread(nullptr), m_threadId(0),
      m_readyEvent(nullptr), m_initialVolume{0, 0}, m_initialVolumeRead(false), m_volumePair{0xFFFFFFFFu, 0xFFFFFFFFu},
      m_devicePaused(0), m_formatStorage{} {}

// Derived parts are already gone here, so the Close and FreeBuffer that run are this class's own.
// A derived class with its own cleanup has to do it in its own destructor.
EWaveOutDevice::~EWaveOutDevice() {
    EWaveOutDevice::Close();
}

// Keeps a copy, so the caller's format may go away after Open. A null format marks the device
// closed.
void EWaveOutDevice::SetFormatCopy(const WaveFormat* format) {
    if (format) {
        m_formatStorage = *format;
        m_format = &m_formatStorage;
    } else {
        m_format = nullptr;
    }
}

// Packs left into the low 16 bits and right into the high 16: left 0x8000 with right 0xFFFF gives
// 0xFFFF8000. Both must fit in 16 bits, or left would spill into right.
void EWaveOutDevice::WriteDeviceVolume(uint32_t left, uint32_t right) {
    if (m_waveOut) plat::WaveOutSetVolume(m_waveOut, (right << 16) | left);
}

uint32_t EWaveOutDevice::ThreadProc(void* self) {
    EWaveOutDevice* device = static_cast<EWaveOutDevice*>(self);
    zykInitializeTask();
    plat::Msg msg;
    // Peeking makes the system create this thread's message queue. Without it, a message posted
    // just after the ready event could be lost.
    plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove);
    plat::SetEvent(device->m_readyEvent);
    const uint32_t result = device->ThreadLoop();
    zykCloseTask();
    return result;
}

// The instance value is the worker's thread id, not an object pointer. The system forbids most
// waveform calls inside this callback, so it only passes the finished header on.
void EWaveOutDevice::WaveOutCallback(plat::WaveOutHandle, uint32_t message, uintptr_t instance,
                                     uintptr_t param1, uintptr_t param2) {
    if (message != plat::kMmWomDone) return;
    plat::PostThreadMessage(uint32_t(instance), kWaveOutBlockDoneMessage, param1,
                            plat::LParam(param2));
}

AxoError EWaveOutDevice::StartThread() {
    m_readyEvent = plat::CreateEvent(true, false);
    m_thread = plat::CreateThread(0, ThreadProc, this, 0, &m_threadId);
    if (m_thread) plat::WaitForSingleObject(m_readyEvent, plat::kInfinite);
    return m_thread ? kAxoSuccess : kAxoErrorGeneral;
}

void EWaveOutDevice::StopThread() {
    if (m_thread) {
        // The quit message makes GetMessage return 0, which ends ThreadLoop.
        plat::PostThreadMessage(m_threadId, plat::kWmQuit, 0, 0);
        // Until it has ended: a thread left running would touch a freed device.
        plat::WaitForSingleObject(m_thread, plat::kInfinite);
        plat::CloseHandle(m_thread);
        m_thread = nullptr;
        m_threadId = 0;
    }
    if (m_readyEvent) {
        plat::CloseHandle(m_readyEvent);
        m_readyEvent = nullptr;
    }
}

AxoError EWaveOutDevice::Open(const WaveFormat* format) {
    Close();
    if (!format) return TEXT_CANNOT_OPEN;
    SetFormatCopy(format);
    // Must come before the device is opened, because m_threadId is handed over as the callback's
    // instance value.
    StartThread();
    static const uint32_t kModes[4] = {
        plat::kCallbackFunction, plat::kCallbackFunction | plat::kWaveAllowSync,
        plat::kCallbackNull, plat::kWaveAllowSync};
    m_initialVolumeRead = false;
    // Tries the modes in order until one both opens and lets its volume be read. A failure to open
    // on the mapper and on each numbered device ends the search at once; only a failed volume read
    // moves on to the next mode.
    for (uint32_t attempt = 0; attempt < 4; attempt++) {
        const uint32_t mode = kModes[attempt];
        uint32_t r = plat::WaveOutOpen(&m_waveOut, plat::kWaveMapper, m_format, WaveOutCallback,
                                       m_threadId, mode);
        if (r != plat::kMmSysErrNoError) {
            AxoTrace("音声出力デバイスを開けませんでした。(WAVE_MAPPER)\n");
            const uint32_t devices = plat::WaveOutGetNumDevs();
            for (uint32_t d = 0; d < devices && r != plat::kMmSysErrNoError; d++) {
                r = plat::WaveOutOpen(&m_waveOut, d, m_format, WaveOutCallback, m_threadId, mode);
                if (r != plat::kMmSysErrNoError)
                    AxoTrace("音声出力デバイスを開けませんでした。(%d)\n", int(d));
            }
            if (r != plat::kMmSysErrNoError) {
                m_waveOut = nullptr;
                // The worker is still running at this point; Close stops it even when m_format is
                // null.
                m_format = nullptr;
                return TEXT_CANNOT_OPEN;
            }
        }
        uint32_t volume = 0;
        r = plat::WaveOutGetVolume(m_waveOut, &volume);
        if (r == plat::kMmSysErrNoError) {
            m_initialVolume[0] = volume & 0xFFFF;
            m_initialVolume[1] = volume >> 16;
            m_initialVolumeRead = true;
            // With no volume chosen, adopt the device's own; otherwise apply the chosen pair,
            // which thus survives closing and reopening.
            if (m_volumePair[0] == 0xFFFFFFFFu && m_volumePair[1] == 0xFFFFFFFFu) {
                m_volumePair[0] = m_initialVolume[0];
                m_volumePair[1] = m_initialVolume[1];
            } else {
                WriteDeviceVolume(m_volumePair[0], m_volumePair[1]);
            }
            m_devicePaused = 0;
            return kAxoSuccess;
        }
        AxoTrace("waveOutGetVolume 関数が失敗しました。(%d)\n", int(r));
        AxoTrace("m_hWaveOut = %p\n", static_cast<void*>(m_waveOut));
        // The last mode is accepted without a readable volume. m_initialVolumeRead stays false, so
        // Close restores nothing.
        if (attempt == 3) {
            m_devicePaused = 0;
            return kAxoSuccess;
        }
        if (plat::WaveOutClose(m_waveOut) != plat::kMmSysErrNoError)
            AxoTrace("音声出力デバイスを閉じられませんでした。\n");
        m_waveOut = nullptr;
    }
    return kAxoSuccess;
}

void EWaveOutDevice::Close() {
    if (m_format) {
        plat::CriticalSectionGuard guard(m_lock);
        if (m_waveOut) {
            // Makes the device give back its queued blocks, which must happen before their headers
            // are unprepared and the device is closed.
            plat::WaveOutReset(m_waveOut);
            // A volume never read is not written back: it would be a guess.
            if (m_initialVolumeRead) WriteDeviceVolume(m_initialVolume[0], m_initialVolume[1]);
        }
        // FreeBuffer takes m_lock again, so the lock must be re-entrant. m_format is cleared only
        // after this loop because FreeBuffer refuses to work without it.
        while (m_blocks.GetLength() > 0) {
            WaveHeader* block = m_blocks.GetAt(m_blocks.GetLength() - 1);
            AxoTrace("警告： 解放されていない音声出力バッファがあります。(%p)\n",
                     static_cast<void*>(block));
            if (FreeBuffer(block) != kAxoSuccess) {
                // A block the (derived) FreeBuffer does not know still goes.
                m_blocks.RemoveAt(m_blocks.GetLength() - 1);
                delete block;
            }
        }
        if (m_waveOut && plat::WaveOutClose(m_waveOut) != plat::kMmSysErrNoError)
            AxoTrace("音声出力デバイスを閉じられませんでした。\n");
        m_waveOut = nullptr;
        m_format = nullptr;
    }
    // Outside the guarded scope on purpose: the worker may be waiting for m_lock in OnBufferDone,
    // and waiting for it with the lock held would deadlock.
    StopThread();
}

// The header points at the caller's memory, which must stay valid until the block is freed. Null
// data is accepted only with zero bytes.
WaveHeader* EWaveOutDevice::AllocateBuffer(uintptr_t user, const void* data, uint32_t bytes) {
    if (!m_format || (!data && bytes)) return nullptr;
    WaveHeader* block = new WaveHeader{};
    block->data = static_cast<uint8_t*>(const_cast<void*>(data));
    block->bufferLength = bytes;
    block->bytesRecorded = bytes;
    block->user = user;
    plat::WaveOutPrepareHeader(m_waveOut, block);
    plat::CriticalSectionGuard guard(m_lock);
    m_blocks.SetAt(m_blocks.GetLength(), block);
    return block;
}

AxoError EWaveOutDevice::FreeBuffer(WaveHeader* block) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_format) return TEXT_NOT_OPEN;
    // The pointer is looked up before it is used, so a block missing from the list is refused
    // untouched.
    const int32_t at = m_blocks.Find(block);
    if (!block || at < 0) return TEXT_BAD_BLOCK;
    plat::WaveOutUnprepareHeader(m_waveOut, block);
    m_blocks.RemoveAt(uint32_t(at));
    delete block;
    return kAxoSuccess;
}

AxoError EWaveOutDevice::Play(EWaveStreamBuffer* source, WaveHeader* block) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_format) return TEXT_NOT_OPEN;
    if (!block) return TEXT_BAD_BLOCK;
    // Replaces the user value given to AllocateBuffer; OnBufferDone finds the source through it,
    // so the source must outlive its queued blocks.
    block->user = reinterpret_cast<uintptr_t>(source);
    plat::WaveOutWrite(m_waveOut, block);
    if (!source) return kAxoSuccess;
    // A second block is queued at once so that the device has something to play while the first
    // one's completion is handled. Each completion then adds one more, which keeps two in flight.
    WaveHeader* next = source->GetNextBlock(this);
    if (next) {
        next->user = reinterpret_cast<uintptr_t>(source);
        plat::WaveOutWrite(m_waveOut, next);
    }
    return kAxoSuccess;
}

void EWaveOutDevice::OnBufferDone(WaveHeader* block) {
    if (!block) return;
    plat::CriticalSectionGuard guard(m_lock);
    bool known = false;
    // Compares pointers only, since the message may arrive after its block was freed.
    for (uint32_t i = m_blocks.GetLength(); i > 0 && !known; i--) known = m_blocks.GetAt(i - 1) == block;
    if (!known) return;
    EWaveStreamBuffer* source = reinterpret_cast<EWaveStreamBuffer*>(block->user);
    if (!source) return;
    // Queued before the notification, so that the source's own work does not delay the sound.
    WaveHeader* next = source->GetNextBlock(this);
    if (next) {
        next->user = reinterpret_cast<uintptr_t>(source);
        plat::WaveOutWrite(m_waveOut, next);
    }
    source->NotifyBufferDone(block, block->data, block->bufferLength);
}

uint32_t EWaveOutDevice::ThreadLoop() {
    plat::Msg msg;
    while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.window == nullptr && msg.message == kWaveOutBlockDoneMessage)
            OnBufferDone(reinterpret_cast<WaveHeader*>(msg.wParam));
    }
    return 0;
}

// Ignores the source: the reset drops what is queued for the whole device.
AxoError EWaveOutDevice::Reset(EWaveStreamBuffer*) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_format) return TEXT_NOT_OPEN;
    plat::WaveOutReset(m_waveOut);
    return kAxoSuccess;
}

// There is one output, so pausing a source pauses the whole device as well.
AxoError EWaveOutDevice::PauseSound(EWaveStreamBuffer* source) {
    if (source) source->m_paused = 1;
    return Pause();
}

AxoError EWaveOutDevice::RestartSound(EWaveStreamBuffer* source) {
    if (source) source->m_paused = 0;
    return Restart();
}

AxoError EWaveOutDevice::Pause() {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_format) return TEXT_NOT_OPEN;
    const uint32_t r = plat::WaveOutPause(m_waveOut);
    m_devicePaused = 1;
    return r == plat::kMmSysErrNoError ? kAxoSuccess : kAxoErrorGeneral;
}

AxoError EWaveOutDevice::Restart() {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_format) return TEXT_NOT_OPEN;
    if (!m_devicePaused) return kAxoSuccess;
    // On failure m_devicePaused stays set, so a later Restart tries again.
    const uint32_t r = plat::WaveOutRestart(m_waveOut);
    if (r != plat::kMmSysErrNoError) return kAxoErrorGeneral;
    m_devicePaused = 0;
    return kAxoSuccess;
}

// Counts for the device as a whole, not per source; a closed device or a failed query gives 0.
uint64_t EWaveOutDevice::GetPosition(EWaveStreamBuffer*) {
    plat::CriticalSectionGuard guard(m_lock);
    uint64_t samples = 0;
    if (!m_format || plat::WaveOutGetPosition(m_waveOut, &samples) != plat::kMmSysErrNoError)
        return 0;
    return samples;
}

AxoError EWaveOutDevice::GetVolume(uint32_t volume[2]) {
    volume[0] = m_volumePair[0];
    volume[1] = m_volumePair[1];
    return kAxoSuccess;
}

AxoError EWaveOutDevice::SetVolume(const uint32_t volume[2]) {
    plat::CriticalSectionGuard guard(m_lock);
    // Stored even while closed, so that the next Open applies it.
    m_volumePair[0] = volume[0];
    m_volumePair[1] = volume[1];
    // When the first listed block carries a source, the new volume is combined with that source's
    // factors instead of being written plain.
    if (m_format && m_blocks.GetLength() > 0 && m_blocks.GetAt(0)->user) {
        EWaveStreamBuffer* source = reinterpret_cast<EWaveStreamBuffer*>(m_blocks.GetAt(0)->user);
        const float factors[2] = {source->m_volume[0], source->m_volume[1]};
        return SetVolumeScale(source, factors);
    }
    if (m_format)
        WriteDeviceVolume(volume[0] > 0xFFFF ? 0xFFFF : volume[0],
                          volume[1] > 0xFFFF ? 0xFFFF : volume[1]);
    return kAxoSuccess;
}

AxoError EWaveOutDevice::GetVolumeScale(EWaveStreamBuffer* source, float scale[2]) {
    scale[0] = source->m_volume[0];
    scale[1] = source->m_volume[1];
    return kAxoSuccess;
}

AxoError EWaveOutDevice::SetVolumeScale(EWaveStreamBuffer* source, const float scale[2]) {
    plat::CriticalSectionGuard guard(m_lock);
    source->m_volume[0] = scale[0];
    source->m_volume[1] = scale[1];
    if (m_format) {
        uint32_t side[2];
        for (int i = 0; i < 2; i++) {
            // The sign of a factor is dropped and the result capped: 32768 at 0.5 gives 16384,
            // while 65535 at 1.5 gives 98302.5 and becomes 0xFFFF.
            const float v = std::fabs(float(m_volumePair[i]) * scale[i]);
            side[i] = v >= 65535.0f ? 0xFFFF : uint32_t(v);
        }
        WriteDeviceVolume(side[0], side[1]);
    }
    return kAxoSuccess;
}
