// 2x2 matrices of image draws: x' = m0 x + m2 y, y' = m1 x + m3 y. Each
// function has an extended-precision form and a single-precision form (with
// its own sine and cosine series), chosen by the processor-type word's SSE
// bit.
#pragma once

#include <cstdint>

enum : uint32_t {
    kUvoAffineRadians = 0x1,  // the angles are in radians, not degrees
};

extern "C" {

// m0 = cos a * sx, m1 = sin a * sx, m2 = cos b * sy, m3 = sin b * sy with
// b = a + axis angle (90 degrees: a plain rotation). With a pivot the origin
// becomes origin - M * pivot, rounded, so the image's pivot lands on it. 0.
int32_t uvoMakeAffineMatrix2D(float* matrix, int32_t* origin, const int32_t* pivot, float scaleX,
                              float scaleY, float angle, float axisAngle, uint32_t flags);
// The matrix and offset that map the source triangle's corners onto the
// destination's. 0, or 1 for a degenerate source triangle (nothing written).
int32_t uvoMakeAffineFromTriangles(float* matrix, float* offset, const float* destination,
                                   const float* source);
// out[i] = M * in[i] + offset. 0.
int32_t uvoTransformPoints2D(const float* matrix, const float* offset, float* out, const float* in,
                             int32_t count);
// (cos, sin) of the angle into pair; returns pair.
float* uvoSinCos(float* pair, float angle);

}  // extern "C"

namespace uvot {

// The two forms, for tests.
int32_t MakeAffineMatrixExtended(float*, int32_t*, const int32_t*, float, float, float, float,
                                 uint32_t);
int32_t MakeAffineMatrixSingle(float*, int32_t*, const int32_t*, float, float, float, float,
                               uint32_t);
int32_t FromTrianglesExtended(float*, float*, const float*, const float*);
int32_t FromTrianglesSingle(float*, float*, const float*, const float*);
void TransformExtended(const float*, const float*, float*, const float*, int32_t);
void TransformSingle(const float*, const float*, float*, const float*, int32_t);
void SinCosExtended(float*, float);
void SinCosSingle(float*, float);

}  // namespace uvot
