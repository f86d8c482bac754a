#include "graphics/ZykVectorFunctions.h"

#include <cmath>
#include <cstring>

#include "base/ZykLibrary.h"

namespace {

// T is the type the set computes in: long double for the extended set,
// float for the single set. Every stored result is a float.
template <class T>
T Sqrt(T v) {
    return std::sqrt(v);
}

uint32_t Bits(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
float FromBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// A float is tiny when its bit pattern is at most the smallest normal float.
bool Tiny(float f) { return Bits(f) <= 0x800000u; }

void Negate(ZykVector* v) {
    v->x = FromBits(Bits(v->x) ^ 0x80000000u);
    v->y = FromBits(Bits(v->y) ^ 0x80000000u);
    v->z = FromBits(Bits(v->z) ^ 0x80000000u);
}

void MatrixNegate(ZykMatrix* m) {
    for (auto& row : m->m)
        for (float& f : row) f = FromBits(Bits(f) ^ 0x80000000u);
}

// Columns of a row that the set's element-wise matrix operations cover.
template <bool Single>
constexpr int kRowWidth = Single ? 4 : 3;

template <class T, bool Single>
struct Set {
    static void Add(ZykVector* v, const ZykVector* w) {
        v->x = float(T(v->x) + T(w->x));
        v->y = float(T(v->y) + T(w->y));
        v->z = float(T(v->z) + T(w->z));
    }
    static void Subtract(ZykVector* v, const ZykVector* w) {
        v->x = float(T(v->x) - T(w->x));
        v->y = float(T(v->y) - T(w->y));
        v->z = float(T(v->z) - T(w->z));
    }
    static void Scale(ZykVector* v, float s) {
        v->x = float(T(v->x) * T(s));
        v->y = float(T(v->y) * T(s));
        v->z = float(T(v->z) * T(s));
    }
    static void Divide(ZykVector* v, float s) {
        v->x = float(T(v->x) / T(s));
        v->y = float(T(v->y) / T(s));
        v->z = float(T(v->z) / T(s));
    }
    static T Squared(const ZykVector* v) {
        return T(v->x) * T(v->x) + T(v->y) * T(v->y) + T(v->z) * T(v->z);
    }
    static void Length(float* out, const ZykVector* v) { *out = float(Sqrt(Squared(v))); }
    static void Cross(ZykVector* v, const ZykVector* w) {
        const T x = T(v->y) * T(w->z) - T(v->z) * T(w->y);
        const T y = T(v->z) * T(w->x) - T(v->x) * T(w->z);
        const T z = T(v->x) * T(w->y) - T(v->y) * T(w->x);
        v->x = float(x);
        v->y = float(y);
        v->z = float(z);
    }
    static void Dot(float* out, const ZykVector* v, const ZykVector* w) {
        *out = float(T(v->x) * T(w->x) + T(v->y) * T(w->y) + T(v->z) * T(w->z));
    }
    static void Normalize(ZykVector* v) {
        const T squared = Squared(v);
        if (Tiny(float(squared))) return;
        const T length = Sqrt(squared);
        v->x = float(T(v->x) / length);
        v->y = float(T(v->y) / length);
        v->z = float(T(v->z) / length);
    }

    static void MatrixAdd(ZykMatrix* m, const ZykMatrix* n) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < kRowWidth<Single>; c++)
                m->m[r][c] = float(T(m->m[r][c]) + T(n->m[r][c]));
    }
    static void MatrixSubtract(ZykMatrix* m, const ZykMatrix* n) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < kRowWidth<Single>; c++)
                m->m[r][c] = float(T(m->m[r][c]) - T(n->m[r][c]));
    }
    static void MatrixScale(ZykMatrix* m, float s) {
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < kRowWidth<Single>; c++) m->m[r][c] = float(T(m->m[r][c]) * T(s));
    }
    static T Determinant(const ZykMatrix* m) {
        auto e = [m](int r, int c) { return T(m->m[r][c]); };
        return e(0, 0) * (e(1, 1) * e(2, 2) - e(1, 2) * e(2, 1)) -
               e(0, 1) * (e(1, 0) * e(2, 2) - e(1, 2) * e(2, 0)) +
               e(0, 2) * (e(1, 0) * e(2, 1) - e(1, 1) * e(2, 0));
    }
    static void MatrixDeterminant(float* out, const ZykMatrix* m) { *out = float(Determinant(m)); }
    // No test for a zero determinant: the result is then infinite or NaN.
    static void MatrixInverse(ZykMatrix* out, const ZykMatrix* m) {
        auto e = [m](int r, int c) { return T(m->m[r][c]); };
        const T det = Determinant(m);
        T a[3][3];
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) {
                // Cofactor of (c, r), which is the adjugate's (r, c).
                const int r0 = (c + 1) % 3, r1 = (c + 2) % 3, c0 = (r + 1) % 3, c1 = (r + 2) % 3;
                a[r][c] = e(r0, c0) * e(r1, c1) - e(r0, c1) * e(r1, c0);
            }
        for (int r = 0; r < 3; r++) {
            for (int c = 0; c < 3; c++) out->m[r][c] = float(a[r][c] / det);
            if (Single) out->m[r][3] = 0.0f;
        }
    }
    template <int A, int B>
    static void Rotate(ZykMatrix* m, float s, float c) {
        for (auto& row : m->m) {
            const T a = row[A], b = row[B];
            row[A] = float(a * T(c) - b * T(s));
            row[B] = float(a * T(s) + b * T(c));
        }
    }
    static void MatrixRotateX(ZykMatrix* m, float s, float c) { Rotate<1, 2>(m, s, c); }
    static void MatrixRotateY(ZykMatrix* m, float s, float c) { Rotate<0, 2>(m, s, c); }
    static void MatrixRotateZ(ZykMatrix* m, float s, float c) {
        for (auto& row : m->m) {
            const T a = row[0], b = row[1];
            row[0] = float(a * T(c) + b * T(s));
            row[1] = float(b * T(c) - a * T(s));
        }
    }
    static void AimLengths(const ZykVector* v, T& r, T& length) {
        r = Sqrt(T(v->x) * T(v->x) + T(v->z) * T(v->z));
        length = Sqrt(Squared(v));
    }
    static void MatrixAimAt(ZykMatrix* m, const ZykVector* v) {
        T r, length;
        AimLengths(v, r, length);
        if (!Tiny(float(length))) MatrixRotateX(m, float(-T(v->y) / length), float(r / length));
        if (!Tiny(float(r))) MatrixRotateY(m, float(-T(v->x) / r), float(T(v->z) / r));
    }
    static void MatrixAimBack(ZykMatrix* m, const ZykVector* v) {
        T r, length;
        AimLengths(v, r, length);
        if (!Tiny(float(r))) MatrixRotateY(m, float(T(v->x) / r), float(T(v->z) / r));
        if (!Tiny(float(length))) MatrixRotateX(m, float(T(v->y) / length), float(r / length));
    }
    static void MatrixScaleColumns(ZykMatrix* m, const ZykVector* v) {
        const float s[3] = {v->x, v->y, v->z};
        for (auto& row : m->m) {
            for (int c = 0; c < 3; c++) row[c] = float(T(row[c]) * T(s[c]));
            if (Single) row[3] = 0.0f;
        }
    }
    // out = a * b over the 3x3 parts; out may be either input.
    static void Product(const ZykMatrix* a, const ZykMatrix* b, ZykMatrix* out) {
        float p[3][3];
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++)
                p[r][c] = float(T(a->m[r][0]) * T(b->m[0][c]) + T(a->m[r][1]) * T(b->m[1][c]) +
                                T(a->m[r][2]) * T(b->m[2][c]));
        for (int r = 0; r < 3; r++)
            for (int c = 0; c < 3; c++) out->m[r][c] = p[r][c];
    }
    static void MatrixPremultiply(const ZykMatrix* a, ZykMatrix* b) { Product(a, b, b); }
    static void MatrixMultiply(ZykMatrix* a, const ZykMatrix* b) { Product(a, b, a); }
    static T Row(const ZykMatrix* m, int r, float x, float y, float z) {
        return T(m->m[r][0]) * T(x) + T(m->m[r][1]) * T(y) + T(m->m[r][2]) * T(z);
    }
    static void MatrixTransformVector(const ZykMatrix* m, ZykVector* v) {
        const T x = Row(m, 0, v->x, v->y, v->z), y = Row(m, 1, v->x, v->y, v->z),
                z = Row(m, 2, v->x, v->y, v->z);
        v->x = float(x);
        v->y = float(y);
        v->z = float(z);
    }
    static void TransformPoints(const ZykMatrix* m, ZykPoint* out, const ZykPoint* in,
                                const ZykVector* offset, uint32_t count) {
        const ZykVector o = offset ? *offset : ZykVector{0, 0, 0};
        for (uint32_t i = 0; i < count; i++) {
            const ZykPoint p = in[i];
            out[i].x = float(Row(m, 0, p.x, p.y, p.z) + T(o.x));
            out[i].y = float(Row(m, 1, p.x, p.y, p.z) + T(o.y));
            out[i].z = float(Row(m, 2, p.x, p.y, p.z) + T(o.z));
            out[i].w = 0.0f;
        }
    }
};

// The extended set orders floats as integers, negative patterns mapped onto
// two's complement: exact for finite values, -0 equal to +0 (the first one
// met is kept), NaNs beyond the infinities of their sign.
int32_t IntegerOrder(float f) {
    const uint32_t b = Bits(f);
    return (b & 0x80000000u) ? -static_cast<int32_t>(b & 0x7FFFFFFFu) : static_cast<int32_t>(b);
}

// The extended set (Integer) compares the integer orders and keeps the
// running value unless the point's is strictly beyond it. The single set's
// minimum and maximum keep the running value only when it compares below
// (above) the point's, so a NaN on either side and the later of two zeros
// win.
template <bool Max, bool Integer>
void Bounds(ZykPoint* out, const ZykPoint* points, uint32_t count) {
    if (count == 0) return;
    float best[3] = {points[0].x, points[0].y, points[0].z};
    for (uint32_t i = 1; i < count; i++) {
        const float p[3] = {points[i].x, points[i].y, points[i].z};
        for (int c = 0; c < 3; c++) {
            bool take;
            if (Integer) {
                const int32_t bi = IntegerOrder(best[c]), pi = IntegerOrder(p[c]);
                take = Max ? pi > bi : pi < bi;
            } else {
                take = !(Max ? best[c] > p[c] : best[c] < p[c]);
            }
            if (take) best[c] = p[c];
        }
    }
    *out = {best[0], best[1], best[2], 0.0f};
}

template <class T, bool Single, class B>
constexpr ZykVectorTable MakeSet(B boundsMin, B boundsMax) {
    using S = Set<T, Single>;
    return {&Negate,
            &S::Add,
            &S::Subtract,
            &S::Scale,
            &S::Divide,
            &S::Length,
            &S::Cross,
            &S::Dot,
            &S::Normalize,
            &MatrixNegate,
            &S::MatrixAdd,
            &S::MatrixSubtract,
            &S::MatrixScale,
            &S::MatrixDeterminant,
            &S::MatrixInverse,
            &S::MatrixRotateX,
            &S::MatrixRotateY,
            &S::MatrixRotateZ,
            &S::MatrixAimAt,
            &S::MatrixAimBack,
            &S::MatrixScaleColumns,
            &S::MatrixPremultiply,
            &S::MatrixMultiply,
            &S::MatrixTransformVector,
            &S::TransformPoints,
            boundsMin,
            boundsMax};
}

const ZykVectorTable g_x87 = MakeSet<long double, false>(&Bounds<false, true>, &Bounds<true, true>);
const ZykVectorTable g_sse = MakeSet<float, true>(&Bounds<false, false>, &Bounds<true, false>);

template <class F>
void Take(ZykVectorEntry<F>& to, const ZykVectorEntry<F>& from) {
    to.store(from.load());
}

}  // namespace

// Usable before the first selection: the extended set.
constinit ZykVectorTable zykVectorFunctions =
    MakeSet<long double, false>(&Bounds<false, true>, &Bounds<true, true>);

const ZykVectorTable& zykVectorFunctionsX87() { return g_x87; }
const ZykVectorTable& zykVectorFunctionsSSE() { return g_sse; }

void zykSelectVectorFunctionsNow() {
    const ZykVectorTable& from = (zykGetEnabledProcessorType() & kZykProcessorSSE) ? g_sse : g_x87;
    ZykVectorTable& to = zykVectorFunctions;
    Take(to.Negate, from.Negate);
    Take(to.Add, from.Add);
    Take(to.Subtract, from.Subtract);
    Take(to.Scale, from.Scale);
    Take(to.Divide, from.Divide);
    Take(to.Length, from.Length);
    Take(to.Cross, from.Cross);
    Take(to.Dot, from.Dot);
    Take(to.Normalize, from.Normalize);
    Take(to.MatrixNegate, from.MatrixNegate);
    Take(to.MatrixAdd, from.MatrixAdd);
    Take(to.MatrixSubtract, from.MatrixSubtract);
    Take(to.MatrixScale, from.MatrixScale);
    Take(to.MatrixDeterminant, from.MatrixDeterminant);
    Take(to.MatrixInverse, from.MatrixInverse);
    Take(to.MatrixRotateX, from.MatrixRotateX);
    Take(to.MatrixRotateY, from.MatrixRotateY);
    Take(to.MatrixRotateZ, from.MatrixRotateZ);
    Take(to.MatrixAimAt, from.MatrixAimAt);
    Take(to.MatrixAimBack, from.MatrixAimBack);
    Take(to.MatrixScaleColumns, from.MatrixScaleColumns);
    Take(to.MatrixPremultiply, from.MatrixPremultiply);
    Take(to.MatrixMultiply, from.MatrixMultiply);
    Take(to.MatrixTransformVector, from.MatrixTransformVector);
    Take(to.TransformPoints, from.TransformPoints);
    Take(to.BoundsMin, from.BoundsMin);
    Take(to.BoundsMax, from.BoundsMax);
}

// The render context's creator, installed with the selection.
ZykTaskContext* e3dCreateTaskRenderContext();

void zykInstallGraphicsHooks() {
    ZykStartupHooks* hooks = zykStartupHooks();
    hooks->selectVectorFunctions = &zykSelectVectorFunctionsNow;
    hooks->createRenderContext = &e3dCreateTaskRenderContext;
    // After a start-up the word is already set: follow it now. Before one,
    // this selects by the zero word and the start-up selects again.
    zykSelectVectorFunctionsNow();
}

// A symbol an executable can ask the linker for, so that this unit and its
// installer come along from the static library.
extern "C" const int zykGraphicsHooks = 1;

namespace {
// Before every ordinary static constructor, so that a library start-up made
// from one (the clock starts it from a static object) finds the hooks.
__attribute__((constructor(101))) void InstallAtLoad() { zykInstallGraphicsHooks(); }
}  // namespace
