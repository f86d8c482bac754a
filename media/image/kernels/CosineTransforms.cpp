// The fast cosine transforms: radix-2 recursions down to four-point kernels.
#include "media/image/CosineTransforms.h"

#include <atomic>
#include <cmath>
#include <mutex>

#include "base/ZykLibrary.h"

#if defined(__SSE2__)
#include <emmintrin.h>
// Computes forward and inverse fast cosine transforms of 2^degree floats, halving the length at
// each level until four points remain. The public entry points check the degree, then run one
// recursion template over either a long double kernel or a single-precision one, picked at run
// time by the processor flag. Both kernels read shared tables that are filled once, by the
// start-up hook or by the first table access, whichever comes first. The inverse recurses on the
// even coefficients and turns the odd ones into a half-length forward transform. The pair is not
// normalised: forward then inverse multiplies n points by n/2.
#define PEL_COSINE_SSE 1
#endif

namespace cosine_tables {

const double kC4 = 0.70710678118654752440;
const double kTwoC4 = 1.41421356237309504880;

namespace {

// T_1 .. T_11 back to back: 2 + 4 + ... + 2048 floats.
float g_twiddles[4094];
float g_a[16], g_b[16];
// The release store in Fill pairs with the acquire load in Ensure, so a thread that reads true
// here also sees the finished tables and can skip call_once.
std::atomic<bool> g_built{false};
std::once_flag g_once;

void Fill() {
    const double pi = 3.14159265358979323846;
    float* t = g_twiddles;
    for (uint32_t k = 1; k <= 11; k++) {
        const uint32_t n = 1u << k;
        // Table k holds cos((2i + 1) * pi / (4n)) for n = 2^k, the factors that split a transform
        // of 2n points. For k = 1 these are cos(pi/8) and cos(3pi/8).
        double angle = pi / (4.0 * n);
        const double step = pi / (2.0 * n);
        for (uint32_t i = 0; i < n; i++, angle += step) *t++ = static_cast<float>(std::cos(angle));
    }
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++) {
            // Row r belongs to input r and column c to output c. Column 0 is 0.5 instead of 1, so
            // the first coefficient is half the plain sum, as in Extended::Dct4 and as the
            // recursion in Dct expects.
            g_a[r * 4 + c] = c == 0 ? 0.5f : static_cast<float>(std::cos(c * (2 * r + 1) * pi / 8));
            g_b[r * 4 + c] = static_cast<float>(std::cos((2 * c + 1) * r * pi / 8));
        }
    g_built.store(true, std::memory_order_release);
}

// The library start-up builds the tables; the transforms also make sure of
// them, for programs that use a codec without starting the library.
const bool g_hookInstalled = [] {
    // Static initialisation only registers the address; no table is computed here.
    zykStartupHooks()->buildCosineTables = &Build;
    return true;
}();

inline void Ensure() {
    if (!g_built.load(std::memory_order_acquire)) Build();
}

}  // namespace

// Concurrent callers wait in call_once until Fill has finished, so start-up and a first transform
// may arrive together.
void Build() {
    std::call_once(g_once, Fill);
}

const float* Twiddles(uint32_t k) {
    Ensure();
    if (k < 1 || k > 11) return nullptr;
    // The tables before this one take 2 + 4 + ... = 2^k - 2 floats, so table 3 starts at index 6.
    return g_twiddles + ((1u << k) - 2);
}
const float* MatrixA() {
    Ensure();
    return g_a;
}
const float* MatrixB() {
    Ensure();
    return g_b;
}

}  // namespace cosine_tables

namespace {

using cosine_tables::Twiddles;

// The extended form: each expression evaluated in long double, rounded to
// float where it is stored.
struct Extended {
    using T = long double;
    static void Dct4(float* X, size_t s, const float* x) {
        const float* t1 = Twiddles(1);
        const T a = T(x[0]) + x[3], b = T(x[1]) + x[2], p = T(x[0]) - x[3], q = T(x[1]) - x[2];
        X[0] = static_cast<float>((a + b) * 0.5L);
        X[2 * s] = static_cast<float>((a - b) * T(cosine_tables::kC4));
        const T u = t1[0] * p, v = t1[1] * q;
        const T x1 = u + v;
        X[s] = static_cast<float>(x1);
        // Since cos(3pi/8) = (sqrt(2) - 1) * cos(pi/8), the last output follows from the two
        // products already made, with no further twiddles.
        X[3 * s] = static_cast<float>((u - v) * T(cosine_tables::kTwoC4) - x1);
    }
    static void Idct4(float* y, const float* X, size_t s) {
        const float* t1 = Twiddles(1);
        const T t = X[2 * s] * T(cosine_tables::kC4);
        const T e0 = X[0] + t, e1 = X[0] - t;
        const T u = X[s] * T(t1[0]), v = X[3 * s] * T(t1[1]);
        const T o0 = u + v;
        const T o1 = (u - v) * T(cosine_tables::kTwoC4) - o0;
        y[0] = static_cast<float>(e0 + o0);
        y[1] = static_cast<float>(e1 + o1);
        y[2] = static_cast<float>(e1 - o1);
        y[3] = static_cast<float>(e0 - o0);
    }
    static void Twiddle(float* w, const float* t, uint32_t h) {
        for (uint32_t i = 0; i < h; i++) w[i] = static_cast<float>(T(w[i]) * t[i]);
    }
    static void TwiddleFrom(float* w, const float* X, size_t s, const float* t, uint32_t h) {
        for (uint32_t j = 0; j < h; j++) w[j] = static_cast<float>(T(X[(2 * j + 1) * s]) * t[j]);
    }
};

// The vector form: single precision throughout, four-point stages as matrix
// products and the twiddles eight at a time.
struct Vector {
    using T = float;
    static void Dct4(float* X, size_t s, const float* x) {
        const float* a = cosine_tables::MatrixA();
        float out[4];
#if defined(PEL_COSINE_SSE)
        // Row r of the matrix, scaled by input r, adds its share to all four outputs at once. The
        // local array then lets them be scattered by the stride.
        __m128 acc = _mm_mul_ps(_mm_set1_ps(x[0]), _mm_loadu_ps(a));
        for (int r = 1; r < 4; r++)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(x[r]), _mm_loadu_ps(a + 4 * r)));
        _mm_storeu_ps(out, acc);
#else
        for (int c = 0; c < 4; c++) {
            float acc = x[0] * a[c];
            for (int r = 1; r < 4; r++) acc += x[r] * a[4 * r + c];
            out[c] = acc;
        }
#endif
        for (int c = 0; c < 4; c++) X[c * s] = out[c];
    }
    static void Idct4(float* y, const float* X, size_t s) {
        const float* b = cosine_tables::MatrixB();
#if defined(PEL_COSINE_SSE)
        __m128 acc = _mm_mul_ps(_mm_set1_ps(X[0]), _mm_loadu_ps(b));
        for (int r = 1; r < 4; r++)
            acc = _mm_add_ps(acc, _mm_mul_ps(_mm_set1_ps(X[r * s]), _mm_loadu_ps(b + 4 * r)));
        _mm_storeu_ps(y, acc);
#else
        for (int c = 0; c < 4; c++) {
            float acc = X[0] * b[c];
            for (int r = 1; r < 4; r++) acc += X[r * s] * b[4 * r + c];
            y[c] = acc;
        }
#endif
    }
    static void Twiddle(float* w, const float* t, uint32_t h) {
        uint32_t i = 0;
#if defined(PEL_COSINE_SSE)
        for (; i + 8 <= h; i += 8) {
            _mm_storeu_ps(w + i, _mm_mul_ps(_mm_loadu_ps(w + i), _mm_loadu_ps(t + i)));
            _mm_storeu_ps(w + i + 4, _mm_mul_ps(_mm_loadu_ps(w + i + 4), _mm_loadu_ps(t + i + 4)));
        }
#endif
        for (; i < h; i++) w[i] *= t[i];
    }
    static void TwiddleFrom(float* w, const float* X, size_t s, const float* t, uint32_t h) {
        for (uint32_t j = 0; j < h; j++) w[j] = X[(2 * j + 1) * s];
        Twiddle(w, t, h);
    }
};

// Folds the input into sums, which give the even outputs, and differences, which give the odd
// ones. The buffers swap roles at each level, so x is overwritten when d > 2. Both x and w need n
// floats, and X must overlap neither, because the even outputs are written while w + h is still
// waiting to be read.
template <class K>
void Dct(float* X, size_t s, float* x, float* w, uint32_t d) {
    using T = typename K::T;
    if (d == 2) {
        K::Dct4(X, s, x);
        return;
    }
    const uint32_t n = 1u << d, h = n / 2;
    for (uint32_t i = 0; i < h; i++) {
        w[i] = static_cast<float>(T(x[i]) + x[n - 1 - i]);
        w[h + i] = static_cast<float>(T(x[i]) - x[n - 1 - i]);
    }
    Dct<K>(X, 2 * s, w, x, d - 1);
    K::Twiddle(w + h, Twiddles(d - 1), h);
    Dct<K>(X + s, 2 * s, w + h, x, d - 1);
    // With Y the half-length result, X[2j+1] + X[2j-1] = 2Y[j], and X[1] = 2Y[0] because Y[0] is
    // halved. The loop must run upwards, as each step needs the finished odd output before it.
    X[s] = static_cast<float>(T(2) * X[s]);
    for (uint32_t j = 1; j < h; j++)
        X[(2 * j + 1) * s] = static_cast<float>(T(2) * X[(2 * j + 1) * s] - X[(2 * j - 1) * s]);
}

// X is only read, but its odd entries are read after the lower half of y is written, so it must
// not share memory with y or w. The scratch w needs n floats.
template <class K>
void Idct(float* y, const float* X, size_t s, float* w, uint32_t d) {
    using T = typename K::T;
    if (d == 2) {
        K::Idct4(y, X, s);
        return;
    }
    const uint32_t n = 1u << d, h = n / 2;
    Idct<K>(y, X, 2 * s, w, d - 1);
    K::TwiddleFrom(w, X, s, Twiddles(d - 1), h);
    // The twiddled odd coefficients go through a forward transform D, with the upper half of w as
    // scratch. The odd part O then follows from O[i] + O[i-1] = 2D[i], again in rising order.
    Dct<K>(y + h, 1, w, w + h, d - 1);
    float* o = y + h;
    o[0] = static_cast<float>(T(2) * o[0]);
    for (uint32_t i = 1; i < h; i++) o[i] = static_cast<float>(T(2) * o[i] - o[i - 1]);
    // y[i] = E[i] + O[i] and y[n-1-i] = E[i] - O[i], in place: i pairs with
    // h-1-i, whose odd value sits where y[n-1-i] goes.
    for (uint32_t i = 0; i < h / 2; i++) {
        // For n = 8 and i = 0, j is 3 and the step touches y[0], y[3], y[4] and y[7]. All four are
        // loaded before the first store.
        const uint32_t j = h - 1 - i;
        const T ei = y[i], ej = y[j], oi = o[i], oj = o[j];
        y[i] = static_cast<float>(ei + oi);
        o[j] = static_cast<float>(ei - oi);
        y[j] = static_cast<float>(ej + oj);
        o[i] = static_cast<float>(ej - oj);
    }
}

// Degree 2 is the base case, which a smaller degree would never meet on the way down. The twiddle
// tables reach up to degree 12. The entry points leave their output untouched when this fails.
bool Usable(uint32_t d) {
    return d >= 2 && d <= cosine_tables::kMaxDegree;
}

bool HasSse() {
    return (zykGetEnabledProcessorType() & kZykProcessorSSE) != 0;
}

}  // namespace

void FastDCTExtended(float* X, size_t stride, float* x, float* w, uint32_t degree) {
    if (Usable(degree)) Dct<Extended>(X, stride, x, w, degree);
}
void FastIDCTExtended(float* y, const float* X, size_t stride, float* w, uint32_t degree) {
    if (Usable(degree)) Idct<Extended>(y, X, stride, w, degree);
}
void FastDCTVector(float* X, size_t stride, float* x, float* w, uint32_t degree) {
    if (Usable(degree)) Dct<Vector>(X, stride, x, w, degree);
}
void FastIDCTVector(float* y, const float* X, size_t stride, float* w, uint32_t degree) {
    if (Usable(degree)) Idct<Vector>(y, X, stride, w, degree);
}

// The vector form has scalar loops for builds without SSE2, so the flag alone may decide. The two
// forms round differently and can differ in the last bits.
void FastDCT(float* X, size_t stride, float* x, float* w, uint32_t degree) {
    if (HasSse())
        FastDCTVector(X, stride, x, w, degree);
    else
        FastDCTExtended(X, stride, x, w, degree);
}

void FastIDCT(float* y, const float* X, size_t stride, float* w, uint32_t degree) {
    if (HasSse())
        FastIDCTVector(y, X, stride, w, degree);
    else
        FastIDCTExtended(y, X, stride, w, degree);
}
