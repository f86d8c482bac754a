/*
 * Turns the blocks of one source into samples in the mixing server's output format and, when the
 * server has a sound device, plays them through a looping DirectSound buffer. ReadSamples does the
 * conversion: it drains the read-ahead store first, then the current block, the queued ones and
 * finally whatever the source's GetNextBlock returns. Initialize prepares a new record and
 * Reinitialize reuses one for the same server and source. StartDirectSound then fills both halves
 * of the buffer, and ServiceDirectSound refills each half after the play cursor has left it.
 */
#include "media/sound/MixingChannel.h"

#include <stdlib.h>
#include <string.h>

#include <cmath>

#include "media/sound/EWaveMixingServer.h"
#include "media/sound/EWaveStreamBuffer.h"
#include "media/sound/kernels/PcmKernels.h"

#include <algorithm>

namespace {

#define TEXT_BAD_SOURCE AXO_ERROR_TEXT("無効な音声ストリームバッファを指定します。")
#define TEXT_NO_CONVERTER AXO_ERROR_TEXT("ACM ストリームを開けませんでした。")
#define TEXT_NO_SOUND_BUFFER AXO_ERROR_TEXT("DirectSoundBuffer の生成に失敗しました。")

}  // namespace

MixingChannel::MixingChannel()
    : m_server(nullptr), m_source(nullptr), m_format{}, m_paused(0), m_startSample(0),
      m_buffers{nullptr, nullptr}, m_bufferBytes(0), m_writeEnd{0, 0}, m_resumePosition(0),
      m_blockOffset(0), m_current(nullptr), m_produced(0), m_soundBuffer(nullptr), m_soundHalf(0),
      m_soundBase(0) {}

MixingChannel::~MixingChannel() {
    Close();
    if (m_soundBuffer) m_soundBuffer->Release();
    free(m_buffers[0]);
    free(m_buffers[1]);
}

void MixingChannel::Close() {
    if (m_soundBuffer) m_soundBuffer->Stop();
}

// m_bufferBytes changes after the loop, so both buffers are compared with the old size. If an
// allocation fails the pointer stays null, which Reinitialize checks for.
bool MixingChannel::AllocateBuffers(uint32_t bytes, const WaveFormat* output) {
    for (int i = 0; i < 2; i++) {
        if (!m_buffers[i] || m_bufferBytes < bytes) {
            free(m_buffers[i]);
            m_buffers[i] = static_cast<uint8_t*>(malloc(bytes ? bytes : 1));
            if (!m_buffers[i]) return false;
        }
    }
    m_bufferBytes = bytes;
    FillSilence(output, m_buffers[0], bytes / output->blockAlign);
    FillSilence(output, m_buffers[1], bytes / output->blockAlign);
    return true;
}

// Clears positions and counters but not the block lists or the read-ahead store; Reinitialize
// empties those itself.
void MixingChannel::ResetPlayState(EWaveMixingServer* server, EWaveStreamBuffer* source,
                                   WaveHeader* firstBlock) {
    m_server = server;
    m_source = source;
    m_paused = source->m_paused;
    m_writeEnd[0] = m_writeEnd[1] = 0;
    m_resumePosition = 0;
    m_blockOffset = 0;
    m_produced = 0;
    m_current = firstBlock;
    m_startSample = 0;
    m_soundHalf = 0;
    m_soundBase = 0;
}

AxoError MixingChannel::Initialize(EWaveMixingServer* server, EWaveStreamBuffer* source,
                                   WaveHeader* firstBlock) {
    const WaveFormat* output = server->GetFormat();
    if (!AllocateBuffers(output->blockAlign * server->GetBufferSamples(), output))
        return kAxoErrorGeneral;
    ResetPlayState(server, source, firstBlock);
    const WaveFormat* f = source->GetFormat();
    if (!f) return TEXT_BAD_SOURCE;
    m_format = *f;
    m_format.extraSize = 0;
    // Other codings would need a converter, and none is available here.
    if (f->formatTag != plat::kWaveFormatPcm) return TEXT_NO_CONVERTER;
    // A layout the kernels cannot convert would never advance through its
    // blocks; it is refused like a missing format.
    if ((f->channels != 1 && f->channels != 2) ||
        (f->bitsPerSample != 8 && f->bitsPerSample != 16) || f->samplesPerSec == 0 ||
        f->blockAlign != f->channels * f->bitsPerSample / 8)
        return TEXT_BAD_SOURCE;
    // Twice the mixing buffer, because the sound buffer is played as two halves of m_bufferBytes
    // each.
    if (server->m_soundDevice) {
        m_soundBuffer = server->m_soundDevice->CreateBuffer(m_bufferBytes * 2, output);
        if (!m_soundBuffer) return TEXT_NO_SOUND_BUFFER;
    }
    return kAxoSuccess;
}

// Reuses the buffers when the server, the source and the sample layout are unchanged. An error
// means the record does not fit this play, and some of its state may already have been cleared by
// then.
AxoError MixingChannel::Reinitialize(EWaveMixingServer* server, EWaveStreamBuffer* source,
                                     WaveHeader* firstBlock) {
    const WaveFormat* output = server->GetFormat();
    const uint32_t bytes = output->blockAlign * server->GetBufferSamples();
    if (!m_buffers[0] || !m_buffers[1] || m_bufferBytes < bytes) return kAxoErrorGeneral;
    FillSilence(output, m_buffers[0], m_bufferBytes / output->blockAlign);
    FillSilence(output, m_buffers[1], m_bufferBytes / output->blockAlign);
    if (m_server != server || m_source != source) return kAxoErrorGeneral;
    ResetPlayState(server, source, firstBlock);
    m_readAhead.Delete();
    m_queued.RemoveAll();
    m_finished.RemoveAll();
    const WaveFormat* f = source->GetFormat();
    if (!f || f->channels != m_format.channels || f->samplesPerSec != m_format.samplesPerSec)
        return kAxoErrorGeneral;
    if (f->formatTag != plat::kWaveFormatPcm) return TEXT_NO_CONVERTER;
    if (f->bitsPerSample != m_format.bitsPerSample || m_format.formatTag != plat::kWaveFormatPcm)
        return kAxoErrorGeneral;
    if (server->m_soundDevice && !m_soundBuffer) return kAxoErrorGeneral;
    // A lost buffer has to be restored before it can be used again.
    if (m_soundBuffer) {
        if ((m_soundBuffer->GetStatus() & plat::kSoundStatusLost) && !m_soundBuffer->Restore())
            return kAxoErrorGeneral;
        m_soundBuffer->Stop();
    }
    return kAxoSuccess;
}

// `half` selects both the mixing buffer and the matching half of the sound buffer. Whatever the
// source cannot fill becomes silence. The samples are read even if the lock fails, so the source
// keeps advancing. Returns whether the half was filled completely.
bool MixingChannel::FillHalf(uint32_t half, const WaveFormat* output) {
    const uint32_t samples = m_server->GetBufferSamples();
    const uint32_t halfBytes = samples * output->blockAlign;
    uint32_t k = samples;
    const uint8_t* data = ReadSamples(int32_t(half), 0, &k, output);
    void* view = nullptr;
    uint32_t locked = 0;
    if (m_soundBuffer && m_soundBuffer->Lock(half * halfBytes, halfBytes, &view, &locked)) {
        const uint32_t copied = data ? std::min(k * output->blockAlign, locked) : 0;
        if (copied) memcpy(view, data, copied);
        FillSilence(output, static_cast<uint8_t*>(view) + copied,
                    (locked - copied) / output->blockAlign);
        m_soundBuffer->Unlock();
    }
    return k == samples;
}

void MixingChannel::StartDirectSound() {
    if (!m_soundBuffer) return;
    const WaveFormat* output = m_server->GetFormat();
    // Volume and both halves are set before playback starts, so nothing stale is heard.
    UpdateDirectSoundVolume();
    FillHalf(0, output);
    FillHalf(1, output);
    m_soundBase = m_resumePosition;
    m_soundHalf = 0;
    m_soundBuffer->SetCurrentPosition(0);
    m_soundBuffer->Play(true);
}

void MixingChannel::ServiceDirectSound() {
    if (!m_soundBuffer) return;
    if ((m_soundBuffer->GetStatus() & plat::kSoundStatusLost) && !m_soundBuffer->Restore()) return;
    uint32_t cursor = 0;
    if (!m_soundBuffer->GetCurrentPosition(&cursor)) return;
    const WaveFormat* output = m_server->GetFormat();
    const uint32_t halfBytes = m_server->GetBufferSamples() * output->blockAlign;
    // m_soundHalf is the half last seen playing. With halves of 4096 bytes and a cursor at 5000,
    // half 0 has just been left: it is refilled and m_soundHalf becomes 1. Coming back to 0
    // completes a round and moves the base on by two halves. This must run at least once per half,
    // or a crossing goes unnoticed.
    if (cursor / halfBytes != m_soundHalf) {
        FillHalf(m_soundHalf, output);
        m_soundHalf = 1 - m_soundHalf;
        if (m_soundHalf == 0) m_soundBase += 2 * uint64_t(m_server->GetBufferSamples());
    }
}

uint64_t MixingChannel::GetPlaySample() {
    uint64_t sample = m_soundBase;
    uint32_t cursor = 0;
    if (m_soundBuffer && m_soundBuffer->GetCurrentPosition(&cursor)) {
        const WaveFormat* output = m_server->GetFormat();
        const uint32_t halfBytes = m_server->GetBufferSamples() * output->blockAlign;
        sample += cursor / output->blockAlign;
        // The cursor has wrapped but ServiceDirectSound has not yet moved the base. With 1024
        // samples per half, base 0 and the cursor at sample 100, the result is 2148, not 100.
        if (cursor / halfBytes < m_soundHalf) sample += 2 * uint64_t(m_server->GetBufferSamples());
    }
    return sample;
}

// DirectSound takes one volume and a pan in hundredths of a decibel, so the louder side sets the
// volume and the pan lowers the other. Left 1.0 and right 0.5 at full device volume give volume 0
// and pan -602, towards the left.
void MixingChannel::UpdateDirectSoundVolume() {
    if (!m_soundBuffer || !m_source) return;
    uint32_t pair[2];
    m_server->GetVolume(pair);
    const double l = m_source->m_volume[0] * (pair[0] & 0xFFFF) / 65535.0;
    const double r = m_source->m_volume[1] * (pair[1] & 0xFFFF) / 65535.0;
    const double big = l > r ? l : r, small = l > r ? r : l;
    const int32_t sign = l > r ? 1 : -1;
    int32_t volume, pan;
    // The logarithm of zero has no finite value, so near silence takes the lowest volume directly.
    // A silent quieter side likewise gets the full pan below.
    if (big < 1e-6) {
        volume = -10000;
        pan = 0;
    } else {
        volume = int32_t(std::clamp(std::trunc(2000.0 * std::log10(big)), -10000.0, 0.0));
        const double ratio = small / big;
        if (ratio < 1e-6)
            pan = -10000 * sign;
        else
            pan = int32_t(std::clamp(std::trunc(2000.0 * std::log10(ratio) * sign), -10000.0, 10000.0));
    }
    m_soundBuffer->SetVolume(volume);
    m_soundBuffer->SetPan(pan);
}

// Produces up to *count output samples. A `buffer` of 0 or 1 writes to that mixing buffer from
// `start`, sets *count to what was made and returns the place, or null if there was nothing. A
// negative `buffer` adds to the read-ahead store, sets *count to all it holds and returns null.
uint8_t* MixingChannel::ReadSamples(int32_t buffer, uint32_t start, uint32_t* count,
                                    const WaveFormat* output) {
    const uint32_t a = output->blockAlign;
    const uint32_t c = m_format.blockAlign;
    uint32_t need = *count * a;
    uint32_t producedBytes = 0;
    uint8_t* dest;
    if (buffer < 0) {
        dest = m_readAhead.PutBuffer(need);
        if (!dest) {
            *count = m_readAhead.GetLength() / a;
            return nullptr;
        }
    } else {
        dest = m_buffers[buffer] + size_t(start) * a;
        // Samples read ahead are older than those in the current block, so they go out first to
        // keep the order.
        const uint32_t held = m_readAhead.GetLength();
        if (held >= need) {
            m_readAhead.Read(dest, need);
            m_produced += *count;
            m_writeEnd[buffer] = start + *count;
            return dest;
        }
        if (held) {
            m_readAhead.Read(dest, held);
            producedBytes = held;
            need -= held;
        }
    }
    // A looped source whose blocks are too short to make one output sample
    // at its rate would be read round and round for nothing: after this many
    // blocks in a row that gave nothing, the read ends short.
    constexpr uint32_t kMaxBarrenBlocks = 256;
    uint32_t barrenBlocks = 0;
    // Ends when the request is met, the source has no more blocks, or too many blocks in a row
    // gave nothing.
    while (need > 0 && m_current && c > 0 && barrenBlocks < kMaxBarrenBlocks) {
        uint32_t n = need / a;
        // Source samples for n output samples, in 64 bits: the kernels
        // read exactly that many, and the block must hold them.
        auto sourceFor = [&](uint64_t outSamples) {
            const uint64_t dst = output->samplesPerSec, src = m_format.samplesPerSec;
            // Rounds up: from 22050 to 44100 Hz, 100 output samples need 50 source samples and 101
            // need 51.
            return (outSamples * src + dst - 1) / dst;
        };
        const uint32_t length = m_current->bufferLength;
        uint32_t bytes;
        const uint64_t wanted = sourceFor(n);
        if (m_blockOffset + wanted * c <= length) {
            bytes = uint32_t(wanted * c);
        } else {
            // The block cannot meet the whole request, so its remainder is used up. Trailing bytes
            // short of a full sample are dropped with it.
            bytes = length - m_blockOffset;
            const uint32_t m = bytes / c;
            n = ScaleSampleCount(output, &m_format, m, 1);
            if (n != 0 && n != m) n--;
            if (n > need / a) n = need / a;
            // Never more output than the samples left in the block make:
            // the conversion must not read past the block's end.
            while (n > 0 && sourceFor(n) > m) n--;
            if (m == 0) n = 0;
        }
        if (n > 0)
            ConvertPcmSamples(output, dest + producedBytes, &m_format,
                              m_current->data + m_blockOffset, n);
        m_blockOffset += bytes;
        barrenBlocks = n > 0 ? 0 : barrenBlocks + 1;
        producedBytes += n * a;
        need -= n * a;
        if (m_blockOffset >= length) {
            // Stamps the block's end in source samples: 44100 samples produced at 44100 Hz from a
            // 22050 Hz source give 22050.
            const uint64_t outRate = output->samplesPerSec;
            m_current->endPosition =
                (m_produced + producedBytes / a) * m_format.samplesPerSec / outRate;
            m_current->played = 0;
            m_finished.SetAt(m_finished.GetLength(), m_current);
            m_blockOffset = 0;
            // Queued blocks go before new ones from the source, oldest first. A null from
            // GetNextBlock ends the loop.
            if (m_queued.GetLength() > 0) {
                m_current = m_queued.GetAt(0);
                m_queued.RemoveAt(0);
            } else {
                m_current = m_source->GetNextBlock(m_server);
            }
        }
    }
    // m_produced is not raised here; these samples are counted when a later call takes them out of
    // the store.
    if (buffer < 0) {
        m_readAhead.Flush(producedBytes);
        *count = m_readAhead.GetLength() / a;
        return nullptr;
    }
    *count = producedBytes / a;
    m_produced += *count;
    if (*count == 0) return nullptr;
    m_writeEnd[buffer] = start + *count;
    return m_buffers[buffer] + size_t(start) * a;
}
