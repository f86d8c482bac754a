// The sample format and block records of the sound code, as the platform's
// wave output knows them.
#pragma once

#include "platform/sound/WaveOut.h"

using WaveFormat = plat::WaveFormat;
using WaveHeader = plat::WaveHeader;

// The record of plain PCM at the given rate, channel count and sample bits.
inline WaveFormat PcmFormat(uint32_t rate, uint16_t channels, uint16_t bits) {
    WaveFormat f{};
    f.formatTag = plat::kWaveFormatPcm;
    f.channels = channels;
    f.samplesPerSec = rate;
    f.bitsPerSample = bits;
    f.blockAlign = uint16_t(channels * bits / 8);
    f.avgBytesPerSec = f.blockAlign * rate;
    return f;
}
