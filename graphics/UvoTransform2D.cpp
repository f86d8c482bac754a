/*
 * Builds and applies 2x2 matrices with an offset, in either long double or float arithmetic. Each
 * extern "C" entry point asks Single() afresh and forwards its arguments unchanged, so nothing is
 * cached between calls. The triangle solver and the point loop are one template each, instantiated
 * for both types. The matrix builders are written out twice, because the float one takes its sines
 * and cosines from the series here and the other from the C library. Both forms store floats, but
 * their last digits can differ.
 */
#include "graphics/UvoTransform2D.h"

#include <cmath>

#include "base/ZykLibrary.h"

namespace {

constexpr float kDegree = 0.017453292f;
constexpr long double kDegreeExtended = 0.017453292L;

// Rounding through 64 bits lets a value outside the int32 range saturate: 3000000000 becomes
// 2147483647.
int32_t RoundToInt32(long double v) {
    const int64_t r = RoundDoubleToInt64(static_cast<double>(v));
    return r < INT32_MIN ? INT32_MIN : (r > INT32_MAX ? INT32_MAX : static_cast<int32_t>(r));
}

bool Single() {
    return (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
}

}  // namespace

namespace uvot {

void SinCosExtended(float* pair, float angle) {
    const long double a = angle;
    pair[0] = static_cast<float>(cosl(a));
    pair[1] = static_cast<float>(sinl(a));
}

// The angle brought into [-pi, pi], then the series through a^14 for the
// cosine and a^15 for the sine, in single precision.
void SinCosSingle(float* pair, float angle) {
    const float pi = 3.14159265f, twoPi = 6.28318531f;
    float a = angle;
    // Takes off whole turns, since the short series is only accurate near zero: 7 radians loses
    // one turn and becomes about 0.717.
    if (a > pi || a < -pi) a = a - std::nearbyint(a / twoPi) * twoPi;
    const float a2 = a * a;
    float c = 1.0f, s = a;
    float term = 1.0f, sterm = a;
    for (int n = 1; n <= 7; n++) {
        // Each term comes from the one before, so no power or factorial is computed: n = 1 divides
        // by 1*2 and 2*3, n = 7 by 13*14 and 14*15.
        term = -term * a2 / static_cast<float>((2 * n - 1) * (2 * n));
        sterm = -sterm * a2 / static_cast<float>((2 * n) * (2 * n + 1));
        c = c + term;
        s = s + sterm;
    }
    pair[0] = c;
    pair[1] = s;
}

int32_t MakeAffineMatrixExtended(float* m, int32_t* origin, const int32_t* pivot, float sx,
                                 float sy, float angle, float axis, uint32_t flags) {
    // The axis angle is added before the conversion, so it must be in the same unit as the angle.
    long double a = angle, b = static_cast<long double>(angle) + axis;
    if (!(flags & kUvoAffineRadians)) {
        a *= kDegreeExtended;
        b *= kDegreeExtended;
    }
    const long double m0 = cosl(a) * sx, m1 = sinl(a) * sx, m2 = cosl(b) * sy, m3 = sinl(b) * sy;
    m[0] = static_cast<float>(m0);
    m[1] = static_cast<float>(m1);
    m[2] = static_cast<float>(m2);
    m[3] = static_cast<float>(m3);
    // The origin is both input and output, and stays as it was without a pivot. A quarter turn at
    // scale 1 with pivot (10, 0) moves origin (100, 100) to (100, 90).
    if (pivot && origin) {
        const long double px = pivot[0], py = pivot[1];
        origin[0] = RoundToInt32(origin[0] - m0 * px - m2 * py);
        origin[1] = RoundToInt32(origin[1] - m1 * px - m3 * py);
    }
    return 0;
}

int32_t MakeAffineMatrixSingle(float* m, int32_t* origin, const int32_t* pivot, float sx, float sy,
                               float angle, float axis, uint32_t flags) {
    float a = angle, b = angle + axis;
    if (!(flags & kUvoAffineRadians)) {
        a *= kDegree;
        b *= kDegree;
    }
    float ca[2], cb[2];
    SinCosSingle(ca, a);
    SinCosSingle(cb, b);
    m[0] = ca[0] * sx;
    m[1] = ca[1] * sx;
    m[2] = cb[0] * sy;
    m[3] = cb[1] * sy;
    if (pivot && origin) {
        const float px = static_cast<float>(pivot[0]), py = static_cast<float>(pivot[1]);
        // Uses the matrix already rounded to float, unlike the extended form, so the two origins
        // can differ after rounding.
        origin[0] = RoundToInt32(static_cast<float>(origin[0]) - m[0] * px - m[2] * py);
        origin[1] = RoundToInt32(static_cast<float>(origin[1]) - m[1] * px - m[3] * py);
    }
    return 0;
}

template <class T>
int32_t FromTriangles(float* m, float* offset, const float* d, const float* s) {
    const T e1x = T(s[2]) - s[0], e1y = T(s[3]) - s[1], e2x = T(s[4]) - s[0], e2y = T(s[5]) - s[1];
    const T f1x = T(d[2]) - d[0], f1y = T(d[3]) - d[1], f2x = T(d[4]) - d[0], f2y = T(d[5]) - d[1];
    const T det = e1x * e2y - e1y * e2x;
    // The determinant is twice the signed source area, and the limit is absolute: legs of 1/256 at
    // a right angle just pass, shorter ones fail.
    if (std::fabs(det) < T(1) / T(65536)) return 1;
    // Cramer's rule for the matrix that takes edges e1, e2 to f1, f2. With e1 = (2, 0), e2 = (0,
    // 4), f1 = (6, 0) and f2 = (0, 4), det is 8, m0 is 24 / 8 = 3 and m3 is 8 / 8 = 1.
    const T m0 = (f1x * e2y - f2x * e1y) / det, m1 = (f1y * e2y - f2y * e1y) / det;
    const T m2 = (f2x * e1x - f1x * e2x) / det, m3 = (f2y * e1x - f1y * e2x) / det;
    m[0] = static_cast<float>(m0);
    m[1] = static_cast<float>(m1);
    m[2] = static_cast<float>(m2);
    m[3] = static_cast<float>(m3);
    // Pins the first corner; the other two follow from their edges. Both triangles are still read
    // here, after m is written, so m must not overlap them.
    offset[0] = static_cast<float>(T(d[0]) - (m0 * s[0] + m2 * s[1]));
    offset[1] = static_cast<float>(T(d[1]) - (m1 * s[0] + m3 * s[1]));
    return 0;
}
int32_t FromTrianglesExtended(float* m, float* o, const float* d, const float* s) {
    return FromTriangles<long double>(m, o, d, s);
}
int32_t FromTrianglesSingle(float* m, float* o, const float* d, const float* s) {
    return FromTriangles<float>(m, o, d, s);
}

template <class T>
void Transform(const float* m, const float* o, float* out, const float* in, int32_t count) {
    for (int32_t i = 0; i < count; i++) {
        // Both coordinates are read before either is written, so out may be the same array as in.
        const T x = in[2 * i], y = in[2 * i + 1];
        out[2 * i] = static_cast<float>(T(m[0]) * x + T(m[2]) * y + o[0]);
        out[2 * i + 1] = static_cast<float>(T(m[1]) * x + T(m[3]) * y + o[1]);
    }
}
void TransformExtended(const float* m, const float* o, float* out, const float* in, int32_t count) {
    Transform<long double>(m, o, out, in, count);
}
void TransformSingle(const float* m, const float* o, float* out, const float* in, int32_t count) {
    Transform<float>(m, o, out, in, count);
}

}  // namespace uvot

extern "C" {

int32_t uvoMakeAffineMatrix2D(float* m, int32_t* origin, const int32_t* pivot, float sx, float sy,
                              float angle, float axis, uint32_t flags) {
    return (Single() ? uvot::MakeAffineMatrixSingle : uvot::MakeAffineMatrixExtended)(
        m, origin, pivot, sx, sy, angle, axis, flags);
}

int32_t uvoMakeAffineFromTriangles(float* m, float* offset, const float* d, const float* s) {
    return (Single() ? uvot::FromTrianglesSingle : uvot::FromTrianglesExtended)(m, offset, d, s);
}

int32_t uvoTransformPoints2D(const float* m, const float* offset, float* out, const float* in,
                             int32_t count) {
    (Single() ? uvot::TransformSingle : uvot::TransformExtended)(m, offset, out, in, count);
    return 0;
}

float* uvoSinCos(float* pair, float angle) {
    (Single() ? uvot::SinCosSingle : uvot::SinCosExtended)(pair, angle);
    return pair;
}

}  // extern "C"
