// The fast cosine transform pair shared by the image and sound codecs, and
// the process-wide tables they read.
//
// FastDCT is a DCT-II with no normalisation and a halved DC term; FastIDCT a
// DCT-III with DC weight 1, so FastIDCT(FastDCT(x)) = (n / 2) * x. Lengths are
// n = 2^degree for degrees 2 to 12; any other degree writes nothing. Each has
// an extended-precision form (sums kept in long double, rounded to float on
// every store) and a single-precision vector form, picked at each call by the
// SSE bit of the processor-type word. The two differ only in rounding.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cosine_tables {

constexpr uint32_t kMaxDegree = 12;

// T_k[i] = cos((2i + 1) * pi / 2^(k + 2)) for k = 1..11, i < 2^k.
const float* Twiddles(uint32_t k);
// 4 x 4 matrices of the four-point transforms: A[r][c] = cos(c (2r + 1) pi / 8)
// with column 0 halved, B[r][c] = cos((2c + 1) r pi / 8).
const float* MatrixA();
const float* MatrixB();
extern const double kC4;     // cos(pi / 4)
extern const double kTwoC4;  // sqrt(2)

// Builds the tables once; later calls (and calls from other threads) wait for
// the first and do nothing.
void Build();

}  // namespace cosine_tables

// X[k * stride] = transform of x[0..n); x and the work vector w (n floats) are
// overwritten.
void FastDCT(float* X, size_t stride, float* x, float* w, uint32_t degree);
// y[0..n) = inverse transform of X[k * stride]; X is only read, w (n floats)
// is overwritten.
void FastIDCT(float* y, const float* X, size_t stride, float* w, uint32_t degree);

// The two forms, for tests that hold them against each other.
void FastDCTExtended(float* X, size_t stride, float* x, float* w, uint32_t degree);
void FastIDCTExtended(float* y, const float* X, size_t stride, float* w, uint32_t degree);
void FastDCTVector(float* X, size_t stride, float* x, float* w, uint32_t degree);
void FastIDCTVector(float* y, const float* X, size_t stride, float* w, uint32_t degree);
