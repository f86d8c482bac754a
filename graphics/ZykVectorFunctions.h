// The vector and matrix operation table.
//
// Twenty-seven operations on 3-component float vectors, 3x3 float matrices
// kept as three rows of four floats, and 16-byte points, in two sets: one
// computing in the floating-point unit's extended precision, one in single
// precision the way the vector unit does. zykSelectVectorFunctions fills the
// table by the processor-type word's SSE bit; the library start-up and every
// change of the word call it. Callers read the entry at every call, so a
// reselection takes effect at once.
#pragma once

#include <atomic>
#include <cstdint>

struct ZykVector {
    float x, y, z;
};
// w is ignored on input and written as 0.
struct ZykPoint {
    float x, y, z, w;
};
// Element (r, c) for c < 3 is the matrix; the fourth float of each row is
// not part of it. The extended set never touches it; in the single set
// add, subtract and scale act on it, and column scaling and inversion set it
// to 0.
struct ZykMatrix {
    float m[3][4];
};

namespace zyk_vector {
using Negate = void (*)(ZykVector* v);
using Add = void (*)(ZykVector* v, const ZykVector* w);
using Scale = void (*)(ZykVector* v, float s);
using Length = void (*)(float* out, const ZykVector* v);
using Dot = void (*)(float* out, const ZykVector* v, const ZykVector* w);
using MatrixUnary = void (*)(ZykMatrix* m);
using MatrixBinary = void (*)(ZykMatrix* m, const ZykMatrix* n);
using MatrixScale = void (*)(ZykMatrix* m, float s);
using MatrixDeterminant = void (*)(float* out, const ZykMatrix* m);
using MatrixInverse = void (*)(ZykMatrix* out, const ZykMatrix* m);
using MatrixRotate = void (*)(ZykMatrix* m, float s, float c);
using MatrixVector = void (*)(ZykMatrix* m, const ZykVector* v);
using MatrixProduct = void (*)(const ZykMatrix* a, ZykMatrix* b);  // b = a * b
using MatrixMultiply = void (*)(ZykMatrix* a, const ZykMatrix* b);  // a = a * b
using TransformVector = void (*)(const ZykMatrix* m, ZykVector* v);
using TransformPoints = void (*)(const ZykMatrix* m, ZykPoint* out, const ZykPoint* in,
                                 const ZykVector* offset, uint32_t count);
using Bounds = void (*)(ZykPoint* out, const ZykPoint* points, uint32_t count);
}  // namespace zyk_vector

// One entry: a function pointer replaced with relaxed stores while other
// threads may call through it; a call reads the entry once.
template <class F>
class ZykVectorEntry {
public:
    constexpr ZykVectorEntry(F f) : f_(f) {}
    ZykVectorEntry(const ZykVectorEntry&) = delete;
    ZykVectorEntry& operator=(const ZykVectorEntry&) = delete;
    F load() const { return f_.load(std::memory_order_relaxed); }
    void store(F f) { f_.store(f, std::memory_order_relaxed); }
    template <class... A>
    void operator()(A&&... a) const {
        load()(static_cast<A&&>(a)...);
    }

private:
    std::atomic<F> f_;
};

// The table, in entry order (`zykVectorFunctions.Add(v, w)` calls entry 1).
struct ZykVectorTable {
    ZykVectorEntry<zyk_vector::Negate> Negate;                        // 0, both sets
    ZykVectorEntry<zyk_vector::Add> Add;                              // 1
    ZykVectorEntry<zyk_vector::Add> Subtract;                         // 2
    ZykVectorEntry<zyk_vector::Scale> Scale;                          // 3
    ZykVectorEntry<zyk_vector::Scale> Divide;                         // 4
    ZykVectorEntry<zyk_vector::Length> Length;                        // 5
    ZykVectorEntry<zyk_vector::Add> Cross;                            // 6
    ZykVectorEntry<zyk_vector::Dot> Dot;                              // 7
    ZykVectorEntry<zyk_vector::Negate> Normalize;                     // 8
    ZykVectorEntry<zyk_vector::MatrixUnary> MatrixNegate;             // 9, both sets
    ZykVectorEntry<zyk_vector::MatrixBinary> MatrixAdd;               // 10
    ZykVectorEntry<zyk_vector::MatrixBinary> MatrixSubtract;          // 11
    ZykVectorEntry<zyk_vector::MatrixScale> MatrixScale;              // 12
    ZykVectorEntry<zyk_vector::MatrixDeterminant> MatrixDeterminant;  // 13
    ZykVectorEntry<zyk_vector::MatrixInverse> MatrixInverse;          // 14
    ZykVectorEntry<zyk_vector::MatrixRotate> MatrixRotateX;           // 15
    ZykVectorEntry<zyk_vector::MatrixRotate> MatrixRotateY;           // 16
    ZykVectorEntry<zyk_vector::MatrixRotate> MatrixRotateZ;           // 17
    ZykVectorEntry<zyk_vector::MatrixVector> MatrixAimAt;             // 18
    ZykVectorEntry<zyk_vector::MatrixVector> MatrixAimBack;           // 19
    ZykVectorEntry<zyk_vector::MatrixVector> MatrixScaleColumns;      // 20
    ZykVectorEntry<zyk_vector::MatrixProduct> MatrixPremultiply;      // 21
    ZykVectorEntry<zyk_vector::MatrixMultiply> MatrixMultiply;        // 22
    ZykVectorEntry<zyk_vector::TransformVector> MatrixTransformVector;  // 23
    ZykVectorEntry<zyk_vector::TransformPoints> TransformPoints;      // 24
    ZykVectorEntry<zyk_vector::Bounds> BoundsMin;                     // 25
    ZykVectorEntry<zyk_vector::Bounds> BoundsMax;                     // 26
};
static_assert(sizeof(ZykVectorTable) == 27 * sizeof(void*), "twenty-seven entries");

extern ZykVectorTable zykVectorFunctions;

// The two sets, as tables to copy from (entries 0 and 9 are the same).
extern const ZykVectorTable& zykVectorFunctionsX87();
extern const ZykVectorTable& zykVectorFunctionsSSE();

// The selection itself (what the library's start-up hook runs).
void zykSelectVectorFunctionsNow();

// Installs the graphics services into the library's start-up hooks (the
// vector selection and each thread's render context). Runs by itself before
// any static object is constructed; installing after the library has started
// selects the table at once. Idempotent.
void zykInstallGraphicsHooks();
// Linking asks for this symbol to bring the installer along.
extern "C" const int zykGraphicsHooks;
