/*
 * Keeps a source's own copy of its sample format and converts counts between samples, bytes and
 * milliseconds. A format that cannot be counted gives 0, never an error, so callers have to test
 * for 0.
 */
#include "media/sound/EWaveStreamBuffer.h"

#include "media/sound/MixingChannel.h"

EWaveStreamBuffer::EWaveStreamBuffer()
    : m_paused(0), m_volume{1.0f, 1.0f}, m_channel(nullptr), m_formatSize(0),
      m_format(nullptr), m_formatStorage{} {}

EWaveStreamBuffer::~EWaveStreamBuffer() {
    DeleteChannel();
}

void EWaveStreamBuffer::NotifyBufferDone(WaveHeader*, const void*, uint32_t) {}

WaveHeader* EWaveStreamBuffer::GetNextBlock(EWaveOutDevice*) {
    return nullptr;
}

void EWaveStreamBuffer::DeleteChannel() {
    delete m_channel;
    m_channel = nullptr;
}

// m_format is either null or points to m_formatStorage, so the caller's structure may go away
// afterwards.
AxoError EWaveStreamBuffer::SetFormat(const WaveFormat* format, uint32_t formatSize) {
    DeleteChannel();
    m_format = nullptr;
    m_formatSize = 0;
    if (!format) return kAxoSuccess;
    m_formatStorage = *format;
    m_format = &m_formatStorage;
    // PCM carries no extra bytes and gets the base size; other codings keep a larger stated size.
    m_formatSize = format->formatTag == plat::kWaveFormatPcm
                       ? plat::kWaveFormatBytes
                       : (formatSize > plat::kWaveFormatBytes ? formatSize
                                                              : plat::kWaveFormatBytes);
    return kAxoSuccess;
}

namespace {

// Bytes of one PCM frame, or 0 when the format cannot be counted in whole
// bytes; such a format never divides anything.
uint32_t PcmFrameBytes(const WaveFormat* f) {
    if (!f || f->formatTag != plat::kWaveFormatPcm) return 0;
    if (f->channels == 0 || f->bitsPerSample == 0 || f->bitsPerSample % 8 != 0 ||
        f->blockAlign == 0)
        return 0;
    // 16 bits and 2 channels give 4 bytes. The block align must be non-zero but does not enter the
    // result.
    return uint32_t(f->bitsPerSample) * f->channels / 8;
}

}  // namespace

uint32_t EWaveStreamBuffer::SamplesToBytes(const WaveFormat* format, uint32_t samples) {
    // The product is made in 64 bits, then its low 32 bits are kept.
    return uint32_t(uint64_t(samples) * PcmFrameBytes(format));
}

uint32_t EWaveStreamBuffer::BytesToSamples(const WaveFormat* format, uint32_t bytes) {
    const uint32_t frame = PcmFrameBytes(format);
    // Rounds down: 10 bytes of 4-byte frames are 2 samples.
    return frame ? bytes / frame : 0;
}

uint32_t EWaveStreamBuffer::SamplesToMilliseconds(const WaveFormat* format, uint32_t samples) {
    if (!format || format->samplesPerSec == 0) return 0;
    return uint32_t(uint64_t(samples) * 1000 / format->samplesPerSec);
}
