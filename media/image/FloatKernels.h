// Conversions and arithmetic over arrays of floats, shared by the lossy image
// encoder and the sound codec. Each has a vector path (SSE bit of the
// processor-type word) and a scalar path with the same results. Rounding
// follows the current mode (round to nearest, ties to even, once the library
// is started). Values past a target range give its nearer bound; NaN gives
// the low bound.
#pragma once

#include <cstddef>
#include <cstdint>

// destination[i * stride] = source[i] rounded and clamped to 16 bits; scalar.
void FloatToInt16(int16_t* destination, size_t stride, const float* source, size_t count);
void UnsignedBytesToFloat(float* destination, const uint8_t* source, size_t count);
void SignedBytesToFloat(float* destination, const int8_t* source, size_t count);
void FloatToUnsignedBytes(uint8_t* destination, const float* source, size_t count);
void FloatToSignedBytes(int8_t* destination, const float* source, size_t count);
void ScaleFloats(float* vector, float factor, size_t count);
void MultiplyFloats(float* destination, const float* source, size_t count);

// The scalar paths, for tests that hold the two against each other.
namespace float_kernels {
void UnsignedBytesToFloatScalar(float* destination, const uint8_t* source, size_t count);
void SignedBytesToFloatScalar(float* destination, const int8_t* source, size_t count);
void FloatToUnsignedBytesScalar(uint8_t* destination, const float* source, size_t count);
void FloatToSignedBytesScalar(int8_t* destination, const float* source, size_t count);
void ScaleFloatsScalar(float* vector, float factor, size_t count);
void MultiplyFloatsScalar(float* destination, const float* source, size_t count);
}  // namespace float_kernels
