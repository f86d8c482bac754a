/*
 * Mixes the sound of several sources into one output through two buffers used in turn, one playing
 * while the other is filled. The output is a wave device, a stream the caller drives, a stream
 * drained by a clock thread, or a sound device on which the channels have buffers of their own.
 * PlayAt ties a source to a channel, MixInto moves a buffer's frontier of mixed samples forward,
 * and OnBufferDone or EmitBuffer swaps the two. All of this state is guarded by m_lock, which
 * methods take again while already holding it, so it must be re-enterable.
 */
#include "media/sound/EWaveMixingServer.h"

#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "base/ZykLibrary.h"
#include "media/sound/EWaveStreamBuffer.h"
#include "media/sound/MixingChannel.h"
#include "media/sound/kernels/PcmKernels.h"
#include "platform/Message.h"
#include "platform/Thread.h"
#include "platform/Time.h"

namespace {

#define TEXT_NOT_OPEN AXO_ERROR_TEXT("音声出力デバイスが開かれていません。")
#define TEXT_BAD_HANDLE AXO_ERROR_TEXT("不正な音声バッファハンドルです。")
#define TEXT_NULL_BLOCK AXO_ERROR_TEXT("無効な音声バッファハンドルが指定されています。")
#define TEXT_BAD_CHANNELS AXO_ERROR_TEXT("無効なチャネル数を指定しています。")
#define TEXT_BAD_BITS AXO_ERROR_TEXT("無効なビット分解能を指定しています。")
#define TEXT_NO_SOUND_DEVICE AXO_ERROR_TEXT("DirectSound の生成に失敗しました。")

// 0 stays 0, 8 stays 8 and 13 becomes 16.
uint32_t RoundUp8(uint32_t n) {
    return (n + 7) & ~7u;
}

}  // namespace

// Starts as if both buffers had come back: the event is set and both m_returned marks are 1, so
// there is nothing outstanding to wait for.
EWaveMixingServer::EWaveMixingServer()
    : m_bufferSamples(0), m_mixedSamples(0), m_playing(0), m_bufferStartTime(0),
      m_pauseTime(0), m_mixBuffers{nullptr, nullptr}, m_headers{}, m_frontier{0, 0},
      m_buffersReturned(plat::CreateEvent(false, true)), m_returned{1, 1}, m_timerPeriod(33),
      m_timerId(0), m_doneMode(0), m_outputStream(nullptr), m_streamPosition(0),
      m_ownsStream(false), m_closing(false), m_soundDevice(nullptr) {}

// The mixing thread uses the event and the mix buffers, so closing comes before either is
// released.
EWaveMixingServer::~EWaveMixingServer() {
    if (IsOpen() || m_soundDevice) Close();
    EWaveOutDevice::Close();
    plat::CloseHandle(m_buffersReturned);
    FreeMixBuffers();
}

// Common start of the ways to open. It closes the current output before checking anything, so a
// rejected channel count, bit depth or rate still leaves the mixer closed.
AxoError EWaveMixingServer::PrepareOpen(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                        uint32_t channels, uint32_t bits, WaveFormat* format) {
    Close();
    if (channels != 1 && channels != 2) return TEXT_BAD_CHANNELS;
    if (bits != 8 && bits != 16) return TEXT_BAD_BITS;
    if (rate == 0) return kAxoErrorInvalidParam;
    *format = PcmFormat(rate, uint16_t(channels), uint16_t(bits));
    // The timer never runs slower than the requested buffer time, so a buffer is not left for
    // longer than that without a tick.
    m_timerPeriod = std::min(bufferMs, timerMs);
    // Rounds up to a multiple of 4096 samples: 100 ms at 44100 Hz is 4410 samples and becomes
    // 8192.
    m_bufferSamples = ((bufferMs * rate) / 1000 + 4095) & ~4095u;
    // Counts the samples of the buffers already finished. Added to the place inside the playing
    // buffer it gives the time line on which m_startSample lies.
    m_mixedSamples = 0;
    m_playing = 0;
    m_returned[0] = m_returned[1] = 0;
    m_streamPosition = 0;
    m_closing = false;
    return kAxoSuccess;
}

// Needs m_format to be set. A failure may leave one buffer allocated, which a later call or
// FreeMixBuffers releases.
bool EWaveMixingServer::AllocateMixBuffers() {
    const size_t bytes = size_t(m_bufferSamples) * m_format->blockAlign;
    for (int i = 0; i < 2; i++) {
        free(m_mixBuffers[i]);
        m_mixBuffers[i] = static_cast<uint8_t*>(malloc(bytes ? bytes : 1));
        if (!m_mixBuffers[i]) return false;
        // The silence counts as fully mixed, so a source that starts now is added into it by
        // MixChannelTo and does not wait for the next swap.
        m_frontier[i] = m_bufferSamples;
        FillSilence(m_format, m_mixBuffers[i], m_bufferSamples);
        m_headers[i] = WaveHeader{};
        m_headers[i].data = m_mixBuffers[i];
        m_headers[i].bufferLength = uint32_t(bytes);
    }
    return true;
}

void EWaveMixingServer::FreeMixBuffers() {
    for (int i = 0; i < 2; i++) {
        free(m_mixBuffers[i]);
        m_mixBuffers[i] = nullptr;
    }
}

AxoError EWaveMixingServer::Open(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                 uint32_t channels, uint32_t bits) {
    WaveFormat format;
    AxoError e = PrepareOpen(bufferMs, timerMs, rate, channels, bits, &format);
    if (e != kAxoSuccess) return e;
    Lock();
    e = EWaveOutDevice::Open(&format);
    if (e != kAxoSuccess) {
        // Close ends the mixing thread, which may be waiting for this lock, so the lock has to be
        // given up first.
        Unlock();
        Close();
        return e;
    }
    // Buffers are about to go out to the device; Close later waits for this event to say that both
    // are back.
    plat::ResetEvent(m_buffersReturned);
    // Held until both buffers are queued, so the second is already waiting when the first begins
    // and the start time below fits the first.
    plat::WaveOutPause(m_waveOut);
    if (!AllocateMixBuffers()) {
        Unlock();
        Close();
        return kAxoErrorGeneral;
    }
    for (uint32_t i = 0; i < 2; i++) {
        if (plat::WaveOutPrepareHeader(m_waveOut, &m_headers[i]) == plat::kMmSysErrNoError)
            plat::WaveOutWrite(m_waveOut, &m_headers[i]);
    }
    plat::WaveOutRestart(m_waveOut);
    m_bufferStartTime = plat::TickCount();
    m_pauseTime = 0;
    Unlock();
    return kAxoSuccess;
}

// Uses no mix buffers. The thread may tick before the device exists, but Mix returns at once while
// there is neither a device nor a mix buffer.
AxoError EWaveMixingServer::OpenDirectSound(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                            uint32_t channels, uint32_t bits) {
    WaveFormat format;
    AxoError e = PrepareOpen(bufferMs, timerMs, rate, channels, bits, &format);
    if (e != kAxoSuccess) return e;
    plat::ResetEvent(m_buffersReturned);
    StartThread();
    plat::SoundDevice* device = plat::SoundDevice::Create(&format);
    if (!device) {
        Close();
        return TEXT_NO_SOUND_DEVICE;
    }
    plat::CriticalSectionGuard guard(m_lock);
    m_soundDevice = device;
    m_soundDevice->PlayPrimary();
    m_volumePair[0] = m_volumePair[1] = 0xFFFF;
    SetFormatCopy(&format);
    return kAxoSuccess;
}

// The caller keeps the stream and drives the mixing through MixToStream; no thread is started. The
// stream is checked after PrepareOpen, so a null one also leaves the mixer closed.
AxoError EWaveMixingServer::OpenToStream(EStreamBuffer* stream, uint32_t bufferMs,
                                         uint32_t timerMs, uint32_t rate, uint32_t channels,
                                         uint32_t bits) {
    WaveFormat format;
    AxoError e = PrepareOpen(bufferMs, timerMs, rate, channels, bits, &format);
    if (e != kAxoSuccess) return e;
    if (!stream) return kAxoErrorInvalidParam;
    plat::CriticalSectionGuard guard(m_lock);
    SetFormatCopy(&format);
    if (!AllocateMixBuffers()) {
        m_format = nullptr;
        return kAxoErrorGeneral;
    }
    m_bufferStartTime = plat::TickCount();
    m_pauseTime = 0;
    m_volumePair[0] = m_volumePair[1] = 0xFFFF;
    m_outputStream = stream;
    m_streamPosition = 0;
    m_ownsStream = false;
    return kAxoSuccess;
}

// Mixes at the pace of the clock and throws the result away, so sources advance and get their
// blocks back without a device.
AxoError EWaveMixingServer::OpenWithoutDevice(uint32_t bufferMs, uint32_t timerMs, uint32_t rate,
                                              uint32_t channels, uint32_t bits) {
    EStreamBuffer* stream = new EStreamBuffer;
    if (!stream) return kAxoErrorGeneral;
    AxoError e = OpenToStream(stream, bufferMs, timerMs, rate, channels, bits);
    if (e != kAxoSuccess) {
        delete stream;
        return e;
    }
    // Set only after the open succeeded; until then the stream is deleted here and not by Close.
    m_ownsStream = true;
    m_readyEvent = plat::CreateEvent(true, false);
    m_thread = plat::CreateThread(0, ClockThreadProc, this, 0, &m_threadId);
    // Waits until the thread has a message queue, because Close ends it with a posted message.
    if (m_thread) plat::WaitForSingleObject(m_readyEvent, plat::kInfinite);
    return kAxoSuccess;
}

uint32_t EWaveMixingServer::ClockThreadProc(void* self) {
    zykInitializeTask();
    const uint32_t result = static_cast<EWaveMixingServer*>(self)->ClockThreadLoop();
    zykCloseTask();
    return result;
}

uint32_t EWaveMixingServer::ClockThreadLoop() {
    plat::Msg msg;
    // Looking for a message creates the thread's queue. A quit message posted before that would be
    // lost, so the event is set afterwards.
    plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmNoRemove);
    plat::SetEvent(m_readyEvent);
    uint32_t last = plat::TickCount();
    uint64_t carry = 0;
    for (;;) {
        bool quit = false;
        while (plat::PeekMessage(&msg, nullptr, 0, 0, plat::kPmRemove))
            quit = quit || msg.message == plat::kWmQuit;
        if (quit) break;
        {
            plat::CriticalSectionGuard guard(m_lock);
            if (IsOpen() && m_outputStream) {
                const uint32_t now = plat::TickCount();
                // The remainder is carried in thousandths of a sample so that the pace does not
                // drift: 31 ms at 11025 Hz is 341.775 samples, giving 341 now and a carry of 775.
                const uint64_t total = uint64_t(now - last) * m_format->samplesPerSec + carry;
                const uint64_t n = total / 1000;
                // Below 128 samples neither the time nor the carry is touched, so the short span
                // is counted again in the next pass and nothing is lost.
                if (n >= 128) {
                    last = now;
                    carry = total % 1000;
                    MixToStream(uint32_t(std::min<uint64_t>(n, 0xFFFFFFFFu)));
                    // Nobody reads this stream, so what EmitBuffer wrote is released at once to
                    // keep it from growing.
                    while (m_outputStream->GetLength() > 0) {
                        uint32_t got = 0;
                        m_outputStream->GetBuffer(16384, &got);
                        m_outputStream->Release(got);
                    }
                }
            }
        }
        // A message wait rather than a sleep, so that the quit message ends
        // it at once, also on a clock that tests hold still.
        plat::MsgWaitForMultipleObjects(0, nullptr, false, 30, plat::kQsAllPostMessage);
    }
    return 0;
}

// Gives the place in the playing buffer, leadMs ahead of the clock. With 100 ms gone and a lead of
// 33 at 44100 Hz, 5865 is rounded up to 5872. The result may pass the end of the buffer, so
// callers limit it or compare it with a frontier. In stream mode it is the exact stream position,
// without lead or rounding.
uint32_t EWaveMixingServer::GetCurrentSample(uint32_t leadMs) {
    if (InStreamMode()) return m_streamPosition;
    const uint32_t t = plat::TickCount() - m_bufferStartTime + leadMs;
    const uint32_t s = m_format->samplesPerSec * t / 1000;
    return RoundUp8(s);
}

// Searches the active list, so it returns null for a source whose m_channel still holds a record
// that is no longer playing. Callers hold the lock.
MixingChannel* EWaveMixingServer::FindChannel(EWaveStreamBuffer* source) {
    for (uint32_t i = 0; i < m_channels.GetLength(); i++) {
        MixingChannel* c = m_channels.GetAt(i);
        if (c->m_source == source) return c;
    }
    return nullptr;
}

// The header points at the caller's data without copying it, so the data must stay in place until
// the block is reported done. The header belongs to m_blocks until FreeBuffer.
WaveHeader* EWaveMixingServer::AllocateBuffer(uintptr_t user, const void* data, uint32_t bytes) {
    // The check that stood for a readable range: a null pointer cannot
    // back a non-empty block.
    if (!data && bytes) return nullptr;
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return nullptr;
    WaveHeader* block = new WaveHeader{};
    block->data = static_cast<uint8_t*>(const_cast<void*>(data));
    block->bufferLength = bytes;
    block->bytesRecorded = bytes;
    block->user = user;
    m_blocks.SetAt(m_blocks.GetLength(), block);
    return block;
}

AxoError EWaveMixingServer::FreeBuffer(WaveHeader* block) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return TEXT_NOT_OPEN;
    // The handle is looked up by address before it is used, so an unknown or already freed one
    // gives an error and is not read.
    const int32_t at = block ? m_blocks.Find(block) : -1;
    if (at < 0) return TEXT_BAD_HANDLE;
    m_blocks.RemoveAt(uint32_t(at));
    delete block;
    return kAxoSuccess;
}

// A lead of 66 ms is 2912 samples at 44100 Hz, after rounding.
AxoError EWaveMixingServer::Play(EWaveStreamBuffer* source, WaveHeader* block) {
    return PlayAt(source, block, 66);
}

// Adds a channel to the stretch already mixed, from `at` up to the frontier; MixInto covers what
// lies beyond. With a frontier of 8192 and `at` 2912 it asks for 5280 samples, and k comes back
// with the number really read.
void EWaveMixingServer::MixChannelTo(MixingChannel* channel, uint32_t buffer, uint32_t at) {
    if (m_frontier[buffer] <= at) return;
    uint32_t k = m_frontier[buffer] - at;
    const uint8_t* data = channel->ReadSamples(int32_t(buffer), at, &k, m_format);
    if (data)
        MixSamples(m_format, m_mixBuffers[buffer] + size_t(at) * m_format->blockAlign, data,
                   channel->m_source->m_volume, k);
}

// A source already on the list gets the block as its current one or at the end of its queue. Any
// other source gets a channel, which is then mixed into the sound already prepared, so that it is
// heard after the lead and not after a whole buffer.
AxoError EWaveMixingServer::PlayAt(EWaveStreamBuffer* source, WaveHeader* block,
                                   uint32_t leadMs) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return TEXT_NOT_OPEN;
    if (!block) return TEXT_NULL_BLOCK;
    if (!source) return kAxoErrorInvalidParam;
    if (MixingChannel* channel = FindChannel(source)) {
        if (!channel->m_current) {
            channel->m_current = block;
            channel->m_blockOffset = 0;
            channel->m_startSample += m_bufferSamples;
        } else {
            channel->m_queued.SetAt(channel->m_queued.GetLength(), block);
        }
        return kAxoSuccess;
    }
    // A record kept from earlier playing is used again if it accepts the new block; otherwise it
    // is replaced.
    MixingChannel* channel = source->m_channel;
    if (!channel || channel->Reinitialize(this, source, block) != kAxoSuccess) {
        delete channel;
        source->m_channel = nullptr;
        channel = new MixingChannel;
        const AxoError e = channel->Initialize(this, source, block);
        if (e != kAxoSuccess) {
            delete channel;
            return e;
        }
    }
    m_channels.SetAt(m_channels.GetLength(), channel);
    source->m_channel = channel;
    // A paused channel is listed but not mixed; RestartSound starts it.
    if (channel->m_paused) return kAxoSuccess;
    if (m_soundDevice) {
        channel->StartDirectSound();
        return kAxoSuccess;
    }
    uint32_t k = m_bufferSamples;
    channel->ReadSamples(-1, 0, &k, m_format);
    uint32_t p = GetCurrentSample(leadMs);
    channel->m_startSample = m_mixedSamples + p;
    // The start may fall past the mixed part of the playing buffer. With a frontier of 8192 and p
    // at 8200, mixing begins at sample 8 of the other buffer.
    if (m_frontier[m_playing] > p) {
        MixChannelTo(channel, m_playing, p);
        p = 0;
    } else {
        p -= m_frontier[m_playing];
    }
    MixChannelTo(channel, 1 - m_playing, p);
    return kAxoSuccess;
}

// Works in two passes: a block whose end has been reached is marked played, and a following call
// reports and frees it. The index stays put after a removal because the next block moves into its
// place.
void EWaveMixingServer::HandleFinishedBlocks(MixingChannel* channel, uint64_t position,
                                             uint64_t lead) {
    EWaveStreamBuffer* source = channel->m_source;
    uint32_t i = 0;
    while (i < channel->m_finished.GetLength()) {
        WaveHeader* block = channel->m_finished.GetAt(i);
        if (block->played) {
            // The block leaves the list before the source is told, so a callback that enters the
            // mixer again does not find it there. It is freed last because the report still reads
            // it.
            channel->m_finished.RemoveAt(i);
            source->NotifyBufferDone(block, block->data, block->bufferLength);
            FreeBuffer(block);
            continue;
        }
        if (position >= block->endPosition + lead) block->played = 1;
        i++;
    }
}

// Extends the mixed part of one buffer by at most `samples`, stopping at its end. The new stretch
// is cleared first, as it still holds sound from the buffer's last turn, and the channels are then
// added to it.
void EWaveMixingServer::MixInto(uint32_t buffer, uint32_t samples) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen() || m_frontier[buffer] >= m_bufferSamples) return;
    const uint32_t n = std::min(samples, m_bufferSamples - m_frontier[buffer]);
    if (n == 0) return;
    const uint32_t at = m_frontier[buffer];
    uint8_t* mix = m_mixBuffers[buffer] + size_t(at) * m_format->blockAlign;
    FillSilence(m_format, mix, n);
    // Runs backwards because a channel with nothing left is removed inside the loop, which does
    // not shift the ones still to be visited.
    for (uint32_t i = m_channels.GetLength(); i > 0; i--) {
        MixingChannel* channel = m_channels.GetAt(i - 1);
        if (!channel->m_paused) {
            uint32_t k = n;
            const uint8_t* data = channel->ReadSamples(int32_t(buffer), at, &k, m_format);
            if (data) MixSamples(m_format, mix, data, channel->m_source->m_volume, k);
        }
        // Finished blocks are handled for paused channels too, with the position frozen at the
        // pause.
        const uint64_t p = GetPosition(channel->m_source);
        HandleFinishedBlocks(channel, p, 0);
        if (!channel->m_current && channel->m_finished.GetLength() == 0 &&
            channel->m_queued.GetLength() == 0) {
            channel->Close();
            const int32_t at2 = m_channels.Find(channel);
            if (at2 >= 0) m_channels.RemoveAt(uint32_t(at2));
        }
    }
    m_frontier[buffer] += n;
}

// Called on each timer tick. With a sound device the channels refill their own buffers; otherwise
// the playing buffer is completed and the other one is mixed in step with the clock.
void EWaveMixingServer::Mix() {
    plat::CriticalSectionGuard guard(m_lock);
    if (IsOpen() && m_soundDevice) {
        uint32_t i = 0;
        while (i < m_channels.GetLength()) {
            MixingChannel* channel = m_channels.GetAt(i);
            channel->ServiceDirectSound();
            const uint64_t p = channel->GetPlaySample() * channel->m_format.samplesPerSec /
                               m_format->samplesPerSec;
            // A block is heard a buffer length after the channel took it.
            HandleFinishedBlocks(channel, p, m_bufferSamples);
            if (!channel->m_current && channel->m_finished.GetLength() == 0 &&
                channel->m_queued.GetLength() == 0) {
                channel->Close();
                m_channels.RemoveAt(i);
                continue;
            }
            i++;
        }
        return;
    }
    if (!IsOpen() || !m_mixBuffers[0]) return;
    if (m_frontier[m_playing] < m_bufferSamples)
        MixInto(m_playing, m_bufferSamples - m_frontier[m_playing]);
    const uint32_t q = 1 - m_playing;
    // The next buffer is filled only as far as the playing one has been heard, plus 33 ms: 100 ms
    // into a buffer at 44100 Hz this is 5872 samples. Sound is thus mixed about one buffer ahead.
    const uint32_t n = std::min(RoundUp8(GetCurrentSample(33)), m_bufferSamples);
    if (n > m_frontier[q]) MixInto(q, n - m_frontier[q]);
}

void EWaveMixingServer::QueueHeader(uint32_t i) {
    if (plat::WaveOutUnprepareHeader(m_waveOut, &m_headers[i]) != plat::kMmSysErrNoError) {
        // If the device will not release the header, it is rebuilt from the buffer's address and
        // size.
        m_headers[i] = WaveHeader{};
        m_headers[i].data = m_mixBuffers[i];
        m_headers[i].bufferLength = m_bufferSamples * m_format->blockAlign;
    }
    // The polling in ThreadLoop reads this flag, so a stale one would make the buffer look
    // finished again.
    plat::SetWaveHeaderFlags(&m_headers[i], m_headers[i].flags & ~plat::kWhdrDone);
    plat::WaveOutPrepareHeader(m_waveOut, &m_headers[i]);
    plat::WaveOutWrite(m_waveOut, &m_headers[i]);
}

// Swaps the buffers when one has been played. The returned buffer is queued again straight away,
// behind the one now playing, and is filled while it waits there.
void EWaveMixingServer::OnBufferDone(WaveHeader* header) {
    if (header != &m_headers[0] && header != &m_headers[1]) return;
    const uint32_t i = header == &m_headers[0] ? 0 : 1;
    plat::CriticalSectionGuard guard(m_lock);
    m_playing = 1 - i;
    m_frontier[i] = 0;
    // The channels' samples in this buffer have been heard, so later volume changes and pauses
    // must not touch them.
    for (uint32_t c = 0; c < m_channels.GetLength(); c++) m_channels.GetAt(c)->m_writeEnd[i] = 0;
    if (IsOpen() && !m_closing && m_waveOut) {
        // The buffer now playing must be complete before anything else, since the device is
        // already reading it.
        if (m_frontier[m_playing] < m_bufferSamples)
            MixInto(m_playing, m_bufferSamples - m_frontier[m_playing]);
        QueueHeader(i);
        // The count and the start time move together: the finished buffer passes from elapsed time
        // into the count, so positions run on across the swap.
        m_mixedSamples += m_bufferSamples;
        m_bufferStartTime = plat::TickCount();
        const uint32_t p = GetCurrentSample(33);
        if (p > 0) MixInto(i, std::min(RoundUp8(p), m_bufferSamples));
    } else {
        // While closing, the buffer is not queued again; the second one to come back releases the
        // wait in Close.
        m_returned[i] = 1;
        if (m_returned[0] && m_returned[1]) plat::SetEvent(m_buffersReturned);
    }
}

// Learns of finished buffers by message or by polling. m_doneMode is 0 until one has proved
// itself, 1 once a message has come and -1 once polling has taken over, after which messages are
// ignored so that a buffer is not handled twice.
uint32_t EWaveMixingServer::ThreadLoop() {
    m_timerId = plat::SetTimer(nullptr, 0, m_timerPeriod, nullptr);
    plat::Msg msg;
    while (plat::GetMessage(&msg, nullptr, 0, 0) > 0) {
        if (msg.window == nullptr && msg.message == plat::kWmTimer) {
            Mix();
            plat::CriticalSectionGuard guard(m_lock);
            if (!IsOpen() || !m_mixBuffers[0]) continue;
            if (m_doneMode == -1) {
                if (plat::WaveHeaderFlags(&m_headers[m_playing]) & plat::kWhdrDone)
                    OnBufferDone(&m_headers[m_playing]);
            } else if (m_doneMode == 0) {
                // Both buffers done with no message seen means that messages are not arriving. One
                // is handled here and the other, which is then the playing one, on the next tick.
                if ((plat::WaveHeaderFlags(&m_headers[0]) & plat::kWhdrDone) &&
                    (plat::WaveHeaderFlags(&m_headers[1]) & plat::kWhdrDone)) {
                    OnBufferDone(&m_headers[m_playing]);
                    m_doneMode = -1;
                }
            }
        } else if (msg.window == nullptr && msg.message == kWaveOutBlockDoneMessage) {
            if (m_doneMode != -1) {
                OnBufferDone(reinterpret_cast<WaveHeader*>(msg.wParam));
                m_doneMode = 1;
            }
        } else {
            plat::TranslateMessage(&msg);
            plat::DispatchMessage(&msg);
        }
    }
    if (m_timerId) plat::KillTimer(nullptr, m_timerId);
    m_timerId = 0;
    return 0;
}

// Ends a source at once: its sound still in the mix is silenced, and its blocks are reported and
// freed in playing order, finished ones first, then the current one, then the queue. A source that
// is not playing counts as success.
AxoError EWaveMixingServer::Reset(EWaveStreamBuffer* source) {
    if (!source) return kAxoSuccess;
    plat::CriticalSectionGuard guard(m_lock);
    MixingChannel* channel = FindChannel(source);
    if (!channel) return kAxoSuccess;
    if (!m_soundDevice) {
        // SetVolumeScale removes the sound from the mix but also stores the zeros, so the source's
        // own volume is put back, even when the call fails.
        const float kept[2] = {source->m_volume[0], source->m_volume[1]};
        static const float kSilent[2] = {0.0f, 0.0f};
        const AxoError e = SetVolumeScale(source, kSilent);
        source->m_volume[0] = kept[0];
        source->m_volume[1] = kept[1];
        if (e != kAxoSuccess) return e;
    }
    auto report = [&](WaveHeader* block) {
        source->NotifyBufferDone(block, block->data, block->bufferLength);
        FreeBuffer(block);
    };
    while (channel->m_finished.GetLength() > 0) {
        WaveHeader* block = channel->m_finished.GetAt(0);
        channel->m_finished.RemoveAt(0);
        report(block);
    }
    if (WaveHeader* block = channel->m_current) {
        // Detached before the report, as with the lists, so that the channel does not point at a
        // freed block during the callback.
        channel->m_current = nullptr;
        report(block);
    }
    while (channel->m_queued.GetLength() > 0) {
        WaveHeader* block = channel->m_queued.GetAt(0);
        channel->m_queued.RemoveAt(0);
        report(block);
    }
    channel->Close();
    const int32_t at = m_channels.Find(channel);
    if (at >= 0) m_channels.RemoveAt(uint32_t(at));
    return kAxoSuccess;
}

// Takes a channel's sound back out of the mix from `from` on by remixing it from its present
// volume to zero, and saves the samples in `into` to be played later. With `from` 1000 and a write
// end of 5000, 4000 samples are saved and m_produced drops by as many.
void EWaveMixingServer::TakeBackUnheard(MixingChannel* channel, uint32_t buffer, uint32_t from,
                                        EStreamBuffer* into) {
    const uint32_t end = channel->m_writeEnd[buffer];
    if (from >= end) return;
    const uint32_t a = m_format->blockAlign;
    static const float kSilent[2] = {0.0f, 0.0f};
    const uint8_t* samples = channel->m_buffers[buffer] + size_t(from) * a;
    RemixSamples(m_format, m_mixBuffers[buffer] + size_t(from) * a, samples, kSilent,
                 channel->m_source->m_volume, end - from);
    into->Write(samples, (end - from) * a);
    channel->m_writeEnd[buffer] = 0;
    channel->m_produced -= end - from;
}

// Samples that were mixed but not yet heard go back to the front of the channel's read-ahead, so
// playing resumes where it was heard to stop. The source's own flag is set even if the mixer is
// closed or the source has no channel.
AxoError EWaveMixingServer::PauseSound(EWaveStreamBuffer* source) {
    if (!source) return kAxoErrorInvalidParam;
    source->m_paused = 1;
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return kAxoSuccess;
    MixingChannel* channel = FindChannel(source);
    // A second pause must not replace the resume position or take samples back twice.
    if (!channel || channel->m_paused) return kAxoSuccess;
    EStreamBuffer taken;
    if (m_soundDevice) {
        if (plat::SoundBuffer* buffer = channel->m_soundBuffer) {
            uint32_t cursor = 0;
            buffer->GetCurrentPosition(&cursor);
            buffer->Stop();
            const uint32_t a = m_format->blockAlign;
            const uint32_t halfBytes = m_bufferSamples * a;
            const uint32_t h = cursor / halfBytes;
            channel->m_resumePosition = channel->m_soundBase + cursor / a;
            // A cursor in half 0 while m_soundHalf is 1 counts as having wrapped, so a full turn
            // of both halves is added.
            if (h == 0 && channel->m_soundHalf == 1)
                channel->m_resumePosition += 2 * uint64_t(m_bufferSamples);
            // The unheard rest of the half under the cursor, then the whole
            // written part of the other half; nothing is re-mixed here.
            const uint32_t from = (cursor % halfBytes) / a;
            // The half under the cursor comes first because its rest would have been heard first;
            // the saved samples must stay in that order.
            for (uint32_t half : {h, 1 - h}) {
                const uint32_t start = half == h ? from : 0;
                const uint32_t end = channel->m_writeEnd[half];
                if (start < end) {
                    taken.Write(channel->m_buffers[half] + size_t(start) * a, (end - start) * a);
                    channel->m_produced -= end - start;
                }
                channel->m_writeEnd[half] = 0;
            }
        }
    } else {
        const uint32_t p = GetCurrentSample(33);
        // With 16384 samples finished, a start at 2912 and p at 1456, the channel resumes at
        // 14928.
        channel->m_resumePosition = m_mixedSamples - channel->m_startSample + p;
        if (p < channel->m_writeEnd[m_playing]) TakeBackUnheard(channel, m_playing, p, &taken);
        TakeBackUnheard(channel, 1 - m_playing, 0, &taken);
    }
    // What was read ahead follows the samples taken back, so it is appended to them here and the
    // whole is then written back in playing order.
    while (channel->m_readAhead.GetLength() > 0) {
        uint32_t got = 0;
        const uint8_t* view = channel->m_readAhead.GetBuffer(0, &got);
        taken.Write(view, got);
        channel->m_readAhead.Release(got);
    }
    while (taken.GetLength() > 0) {
        uint32_t got = 0;
        const uint8_t* view = taken.GetBuffer(0, &got);
        channel->m_readAhead.Write(view, got);
        taken.Release(got);
    }
    channel->m_paused = 1;
    return kAxoSuccess;
}

AxoError EWaveMixingServer::RestartSound(EWaveStreamBuffer* source) {
    if (!source) return kAxoErrorInvalidParam;
    source->m_paused = 0;
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return kAxoSuccess;
    MixingChannel* channel = FindChannel(source);
    if (!channel || !channel->m_paused) return kAxoSuccess;
    channel->m_paused = 0;
    if (m_soundDevice) {
        channel->StartDirectSound();
        return kAxoSuccess;
    }
    const uint32_t p = GetCurrentSample(33);
    // Moves the start so that the time line at p gives the resume position again. With 24576
    // samples finished, p at 1456 and a resume position of 14928, the start becomes 11104, and
    // 24576 + 1456 - 11104 is 14928.
    channel->m_startSample = m_mixedSamples - channel->m_resumePosition + p;
    if (m_frontier[m_playing] > p) MixChannelTo(channel, m_playing, p);
    MixChannelTo(channel, 1 - m_playing, 0);
    return kAxoSuccess;
}

// Changes the volume of sound already mixed as well, from 33 ms ahead of the clock, so the change
// is not heard a buffer late. A source without a channel just stores the values.
AxoError EWaveMixingServer::SetVolumeScale(EWaveStreamBuffer* source, const float scale[2]) {
    if (!source) return kAxoErrorInvalidParam;
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return TEXT_NOT_OPEN;
    MixingChannel* channel = FindChannel(source);
    if (channel && m_soundDevice) {
        // UpdateDirectSoundVolume is handed no values, so the source has to hold the new ones
        // before the call.
        source->m_volume[0] = scale[0];
        source->m_volume[1] = scale[1];
        channel->UpdateDirectSoundVolume();
        return kAxoSuccess;
    }
    if (channel && m_mixBuffers[0]) {
        const uint32_t a = m_format->blockAlign;
        const uint32_t p = GetCurrentSample(33);
        // Limited to what this channel wrote; past its write end the mix holds nothing of it to
        // change.
        const uint32_t end = channel->m_writeEnd[m_playing];
        if (p < end)
            RemixSamples(m_format, m_mixBuffers[m_playing] + size_t(p) * a,
                         channel->m_buffers[m_playing] + size_t(p) * a, scale, source->m_volume,
                         end - p);
        const uint32_t q = 1 - m_playing;
        if (channel->m_writeEnd[q] > 0)
            RemixSamples(m_format, m_mixBuffers[q], channel->m_buffers[q], scale,
                         source->m_volume, channel->m_writeEnd[q]);
    }
    // Stored last, because the remixing above needs the old volume to take out the old share.
    source->m_volume[0] = scale[0];
    source->m_volume[1] = scale[1];
    return kAxoSuccess;
}

AxoError EWaveMixingServer::GetVolume(uint32_t volume[2]) {
    if (!volume) return kAxoErrorInvalidParam;
    plat::CriticalSectionGuard guard(m_lock);
    volume[0] = std::min<uint32_t>(m_volumePair[0], 0xFFFF);
    volume[1] = std::min<uint32_t>(m_volumePair[1], 0xFFFF);
    return kAxoSuccess;
}

// Values above 0xFFFF are cut to it, so 70000 becomes 65535. In stream mode the pair is just
// remembered, as there is no device to set.
AxoError EWaveMixingServer::SetVolume(const uint32_t volume[2]) {
    plat::CriticalSectionGuard guard(m_lock);
    m_volumePair[0] = std::min<uint32_t>(volume[0], 0xFFFF);
    m_volumePair[1] = std::min<uint32_t>(volume[1], 0xFFFF);
    if (m_soundDevice) {
        for (uint32_t i = 0; i < m_channels.GetLength(); i++)
            m_channels.GetAt(i)->UpdateDirectSoundVolume();
        return kAxoSuccess;
    }
    if (IsOpen() && m_waveOut) WriteDeviceVolume(m_volumePair[0], m_volumePair[1]);
    return kAxoSuccess;
}

AxoError EWaveMixingServer::Pause() {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return TEXT_NOT_OPEN;
    if (m_soundDevice) {
        m_soundDevice->StopPrimary();
        return kAxoSuccess;
    }
    // A stream has no playback to hold; its position moves only when MixToStream is called.
    if (InStreamMode()) return kAxoSuccess;
    const AxoError e = EWaveOutDevice::Pause();
    const uint32_t now = plat::TickCount();
    // 0 means "not paused", so a tick count of exactly 0 is stored as 1.
    m_pauseTime = now ? now : 1;
    return e;
}

AxoError EWaveMixingServer::Restart() {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen()) return TEXT_NOT_OPEN;
    if (m_soundDevice) {
        m_soundDevice->PlayPrimary();
        return kAxoSuccess;
    }
    if (InStreamMode()) return kAxoSuccess;
    const AxoError e = EWaveOutDevice::Restart();
    if (m_pauseTime) {
        // Shifts the start by the length of the pause. Started at 1000, paused at 1500 and
        // restarted at 4500, the start becomes 4000 and the elapsed time is again 500 ms.
        m_bufferStartTime += plat::TickCount() - m_pauseTime;
        m_pauseTime = 0;
    }
    return e;
}

// Gives how much of the source has been heard, counted at the source's own rate: 44100 samples of
// a 44100 Hz mixer are 22050 for a 22050 Hz channel. Without a channel it is 0.
uint64_t EWaveMixingServer::GetPosition(EWaveStreamBuffer* source) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen() || !source) return 0;
    MixingChannel* channel = FindChannel(source);
    if (!channel) return 0;
    uint64_t position;
    if (channel->m_paused) {
        position = channel->m_resumePosition;
    } else if (m_soundDevice) {
        position = channel->GetPlaySample();
    } else {
        uint64_t e;
        if (InStreamMode()) {
            e = m_streamPosition;
        } else {
            const uint32_t at = m_pauseTime ? m_pauseTime : plat::TickCount();
            // The 32-bit difference stays right when the tick count wraps; widening it first keeps
            // the product from overflowing.
            e = uint64_t(uint32_t(at - m_bufferStartTime)) * m_format->samplesPerSec / 1000;
        }
        const uint64_t heard = e + m_mixedSamples;
        // A channel starts a little ahead of the clock, so until its start is reached the position
        // is held at 0 and does not go below it.
        position = heard > channel->m_startSample ? heard - channel->m_startSample : 0;
    }
    return position * channel->m_format.samplesPerSec / m_format->samplesPerSec;
}

// Plays the part of the device's clock: m_streamPosition is the play position and moves by the
// samples asked for. Output reaches the stream in whole buffers, so with 8192-sample buffers and
// the position at 8000, a request for 500 advances 192, emits a buffer and goes on with 308.
AxoError EWaveMixingServer::MixToStream(uint32_t samples) {
    plat::CriticalSectionGuard guard(m_lock);
    if (!m_outputStream || !IsOpen()) return kAxoErrorGeneral;
    while (samples > 0) {
        const uint32_t k = std::min(m_bufferSamples - m_streamPosition, samples);
        samples -= k;
        m_streamPosition += k;
        if (m_frontier[m_playing] < m_bufferSamples)
            MixInto(m_playing, m_bufferSamples - m_frontier[m_playing]);
        const uint32_t q = 1 - m_playing;
        if (m_frontier[q] < m_streamPosition) MixInto(q, m_streamPosition - m_frontier[q]);
        if (m_streamPosition >= m_bufferSamples) EmitBuffer();
    }
    return kAxoSuccess;
}

// The stream's counterpart of OnBufferDone: writes the playing buffer out, swaps, and moves its
// length from the stream position into the finished count, so positions run on.
void EWaveMixingServer::EmitBuffer() {
    plat::CriticalSectionGuard guard(m_lock);
    if (!IsOpen() || !m_outputStream) return;
    const uint32_t i = m_playing;
    m_outputStream->Write(m_mixBuffers[i], m_bufferSamples * m_format->blockAlign);
    m_playing = 1 - i;
    m_frontier[i] = 0;
    for (uint32_t c = 0; c < m_channels.GetLength(); c++) m_channels.GetAt(c)->m_writeEnd[i] = 0;
    m_mixedSamples += m_bufferSamples;
    m_streamPosition = 0;
    m_bufferStartTime = plat::TickCount();
}

// Takes the first channel until none is left. Each turn shortens the list, also for a channel
// without a source, which Reset could not handle.
void EWaveMixingServer::StopChannels() {
    plat::CriticalSectionGuard guard(m_lock);
    while (m_channels.GetLength() > 0) {
        MixingChannel* channel = m_channels.GetAt(0);
        if (!channel->m_source) {
            m_channels.RemoveAt(0);
            continue;
        }
        Reset(channel->m_source);
        // Reset removes the channel; one it cannot find must still go.
        if (m_channels.GetLength() > 0 && m_channels.GetAt(0) == channel) m_channels.RemoveAt(0);
    }
}

// In every mode the channels are stopped while the mixer still counts as open, since FreeBuffer
// refuses to work afterwards. Threads are waited for without holding the lock, because they need
// it to finish their current pass.
void EWaveMixingServer::Close() {
    if (!IsOpen() && !m_soundDevice) {
        EWaveOutDevice::Close();
        return;
    }
    if (m_soundDevice) {
        StopChannels();
        // The device thread goes before the mixer it services.
        StopThread();
        plat::CriticalSectionGuard guard(m_lock);
        // Records kept by their sources hold on to their buffers, which
        // outlive the device silently until the records go.
        delete m_soundDevice;
        m_soundDevice = nullptr;
    } else if (InStreamMode()) {
        if (m_ownsStream && m_thread) {
            // Ends the clock thread before the channels and the stream it works on are taken away.
            plat::PostThreadMessage(m_threadId, plat::kWmQuit, 0, 0);
            plat::WaitForSingleObject(m_thread, plat::kInfinite);
            plat::CloseHandle(m_thread);
            m_thread = nullptr;
            m_threadId = 0;
        }
        StopChannels();
        // Each call swaps the buffers, so two calls write both out, the playing one first.
        EmitBuffer();
        EmitBuffer();
        plat::CriticalSectionGuard guard(m_lock);
        m_returned[0] = m_returned[1] = 0;
        if (m_ownsStream) delete m_outputStream;
        m_outputStream = nullptr;
        m_ownsStream = false;
    } else if (m_waveOut) {
        // Every channel is stopped first, as in the other modes, so that no
        // source keeps blocks that are about to be freed or waits for an end
        // that would never come.
        StopChannels();
        {
            plat::CriticalSectionGuard guard(m_lock);
            // Must be set before the reset hands the buffers back, or OnBufferDone would queue
            // them again.
            m_closing = true;
            plat::WaveOutReset(m_waveOut);
            plat::WaveOutUnprepareHeader(m_waveOut, &m_headers[0]);
            plat::WaveOutUnprepareHeader(m_waveOut, &m_headers[1]);
        }
        // Waits no longer than the two buffers would take to play: with 8192 samples at 44100 Hz,
        // 371 ms.
        const uint32_t waitMs = uint32_t(uint64_t(m_bufferSamples) * 2000 / m_format->samplesPerSec);
        plat::WaitForSingleObject(m_buffersReturned, waitMs);
    }
    // The mixing thread sets the mode, and marks blocks returned, as blocks
    // come back (one may come after the wait above has given up): they are
    // reset once that thread has ended.
    EWaveOutDevice::Close();
    plat::ResetEvent(m_buffersReturned);
    m_returned[0] = m_returned[1] = 0;
    m_doneMode = 0;
    m_closing = false;
    // The buffers go last, when neither the device nor the mixing thread uses them any more.
    FreeMixBuffers();
}
