// The fast paths of the TUK lossy synthesis: the inverse cosine transform of
// one or two channels at once with their samples interleaved, the weight and
// dequantisation steps, the pair rotations and the conversion to 16-bit PCM.
//
// Each gives, bit for bit, what the decoder's plain steps give: the inverse
// transform is the vector form of FastIDCT (media/image/CosineTransforms.h)
// with the same single-precision operations in the same order, run for many
// independent sub-transforms side by side; the other steps keep each
// operation and its precision. Levels: 0 the plain steps, 1 SSE2, 2 AVX2.
// The level in use is the highest the processor and the processor-type word
// allow (the vector form of the transform needs its SSE bit, the fast paths
// the SSE2 bit too), under a cap that tests lower to compare the levels.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tuk_kernels {

enum : uint32_t { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

// The level the decoder uses now.
uint32_t Level();
// Sets the highest level allowed and answers the previous cap.
uint32_t SetCap(uint32_t cap);

// y[i * channels + c] = FastIDCTVector of coefficients X[c][k * stride],
// k < n = 2^degree, for channels 1 or 2 and degree 3 to 12. `work` holds
// channels * n floats and is overwritten. `level` 1 or 2 (0 runs level 1's
// steps one lane at a time).
void InverseCosineInterleaved(float* y, const float* const* X, size_t stride, uint32_t channels,
                              float* work, uint32_t degree, uint32_t level);

// destination[i * stride] = source[i] rounded and clamped to 16 bits, as
// FloatToInt16 (media/image/FloatKernels.h) gives it.
void ToInt16(int16_t* destination, size_t stride, const float* source, size_t count,
             uint32_t level);

// inverse[i] = (double)(1.0f / v[i]) for i < count.
void Reciprocals(double* inverse, const float* v, size_t count, uint32_t level);
// x[i] = (float)(inverse[i] * s[i] * base) for i < count.
void Scale(float* x, const double* inverse, const int32_t* s, double base, size_t count,
           uint32_t level);

// Scale of a from sa and of b from sb, then RotateAlternating of the two,
// in one pass where the processor has AVX2.
void ScaleAndRotate(float* a, float* b, const double* inverse, const int32_t* sa,
                    const int32_t* sb, double base, float sine0, float cosine0, float sine1,
                    float cosine1, size_t count, uint32_t level);

// RotatePairs (media/audio/TUKTransforms.h) of a[i], b[i] for i < count
// (even), by the angle (sine0, cosine0) at even i and (sine1, cosine1) at
// odd i.
void RotateAlternating(float* a, float* b, float sine0, float cosine0, float sine1,
                       float cosine1, size_t count, uint32_t level);

// One lapping step of a transform of length n (even): x's pairs halved
// through HalfButterflyPairs, then LappedMerge of p and them into x while p
// takes the halved pairs, as the decoder's plain steps do through a copy.
void HalvedMerge(float* x, float* p, size_t n, uint32_t level);

// InverseOddRotations (media/audio/TUKTransforms.h); the groups of the
// first stage four at a time.
void InverseOddRotations(float* v, const float* table, uint32_t degree, uint32_t level);

// out[i] = the 16-bit word of high byte high[i] ^ (low[i] & 0x80 ? 0xFF : 0)
// and low byte low[i], sign-extended.
void PlaneWords(int32_t* out, const uint8_t* high, const uint8_t* low, size_t count,
                uint32_t level);
// The same words for four rows of `rowLength` (a multiple of 4) laid out
// column by column (word t is row t % 4 of column t / 4), written row by
// row: out[row * rowLength + column].
void PlaneWordsOfFourRows(int32_t* out, const uint8_t* high, const uint8_t* low,
                          uint32_t rowLength, uint32_t level);
// out[i] = in[i].
void WidenWords(int32_t* out, const int16_t* in, size_t count, uint32_t level);

// BuildWeightCurve (media/audio/TUKFormat.h).
void WeightCurve(float* v, const double r[7], const uint32_t mid[7], uint32_t n, uint32_t level);

}  // namespace tuk_kernels
