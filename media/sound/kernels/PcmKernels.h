// Sample arithmetic of the mixer: counting samples between rates,
// converting PCM layouts and rates, silence, and mixing with per-side gains.
//
// Formats are read for channels, rate and bits only; 1 or 2 channels of 8
// bits (unsigned, 128 is zero) or 16 bits (signed), stereo interleaved left
// first. Counts are frames.
#pragma once

#include <cstdint>

#include "base/AxoError.h"
#include "media/sound/WaveFormat.h"

// Direction 0: source samples needed for n destination samples (rounded
// up); 1: destination samples made by n source samples (rounded down).
// Never 0 for a non-zero n; 0 when a rate is 0.
uint32_t ScaleSampleCount(const WaveFormat* dst, const WaveFormat* src, uint32_t n,
                          uint32_t direction);

// Writes outCount samples of dst's layout and rate made from the samples at
// `in`, which must hold ScaleSampleCount(dst, src, outCount, 0) samples.
AxoError ConvertPcmSamples(const WaveFormat* dst, void* out, const WaveFormat* src,
                           const void* in, uint32_t outCount);

AxoError FillSilence(const WaveFormat* format, void* out, uint32_t n);

// Adds n samples of `in` into `mix` with one factor per channel; factors
// act in steps of four significant bits, at most 1.0.
AxoError MixSamples(const WaveFormat* format, void* mix, const void* in, const float* volume,
                    uint32_t n);

// Moves samples already mixed with oldVolume to newVolume.
AxoError RemixSamples(const WaveFormat* format, void* mix, const void* in,
                      const float* newVolume, const float* oldVolume, uint32_t n);

// The 16.16 gain that a factor mixes with (exposed for tests).
int32_t MixGainOfFactor(float factor);
