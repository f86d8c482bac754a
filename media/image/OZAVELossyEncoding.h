// The arithmetic of the lossy OZA encoder that stands apart from its state:
// the quantiser tables built from the quality words, the padding and mean
// fill of a macroblock's neighbourhood, the forward colour conversion and
// transforms, and the scale exponents of a quantised class.
#pragma once

#include <cstddef>
#include <cstdint>

struct OZAVEEncodeParameters;

namespace oza_lossy_encode {

// Step of a quantiser entry of quality q: 256 for q <= 0.0001, else 1/q
// rounded to nearest and held to 1..256.
uint32_t StepOf(double q);
// The two quantiser tables (class 0 then class 1, zig-zag order) at quality
// factor f: reciprocals of the steps and the table bytes (step - 1).
void BuildQuantizer(const OZAVEEncodeParameters& parameters, double f, bool lapped,
                    float reciprocal[128], uint8_t bytes[128]);

// Completes `planes` planes of 8 x 8 bytes (64 apart) of which `columns` x
// `rows` were fetched: later columns repeat a row's last sample, later rows
// the last row.
void PadBlock(uint8_t* planes, uint32_t planeCount, uint32_t columns, uint32_t rows);
// Fills each empty block of a nine-block neighbourhood with the mean of a
// present one, in every channel (the lapped transform's neighbourhood).
void FillEmptyBlocks(float (*blocks)[9][64], const bool present[9], uint32_t channels);
// Blue, green, red samples to Y, U, V in place.
void ConvertRGBToYUV(float* b, float* g, float* r, size_t count);

// The plain 8 x 8 forward transform in place (natural order).
void ForwardDCT8x8(float block[64]);
// The lapped forward transform with the block's row- and column-carry slots.
void ForwardLappedTransform8x8(float block[64], float rowCarry[64], float columnCarry[64]);

// Scale of exponent s: 1 / (2^(s >> 1) x 1.5 for odd s).
float ScaleOf(int32_t s);
// The exponent after the range fit of a class whose largest scaled value is m.
int32_t FitRange(float m, int32_t s);

}  // namespace oza_lossy_encode
