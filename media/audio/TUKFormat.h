// What the TUK decoder and encoder share: the accepted stream kinds, the
// record bound, the band table and weight curve of a transform, and the
// checked growable buffers both keep.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/container/OZAFile.h"

namespace tuk {

// The transformations of a TUK stream.
constexpr uint32_t kLossless = 0x03020000;
constexpr uint32_t kLossySeparate = 5;
constexpr uint32_t kLossyJoint = 0x105;

// Samples per channel a record may hold. The encoder never writes records
// near this; a head that claims more is refused before anything is sized.
constexpr uint64_t kMaxRecordSamples = uint64_t{1} << 20;

// The shortest transform a division code may give (the band table starts
// there).
constexpr uint32_t kMinTransformDegree = 6;

// True when the sound information is one of the kinds the codec handles.
bool IsSupported(const OZASoundInfo& info);
inline bool IsLossy(const OZASoundInfo& info) { return info.transformation != kLossless; }
// Joint coding proper: two channels rotated together.
inline bool IsJoint(const OZASoundInfo& info) {
    return info.transformation == kLossyJoint && info.channels == 2;
}

// The seven bands of a transform of length n: start and width of each, and
// midpoint = start + width / 2.
struct BandTable {
    uint32_t start[7];
    uint32_t width[7];
    uint32_t mid[7];
    void Build(uint32_t n);
};

// The weight curve v[0..n) of weights r_0..r_6 between the band midpoints.
void BuildWeightCurve(float* v, const double r[7], const BandTable& bands, uint32_t n);

// Sine and cosine of k * pi / 8, rounded to float.
void RotationAngle(int32_t k, float* sine, float* cosine);

// A buffer of T from the global heap that only grows; Reserve answers false
// when the heap has no room (the old buffer then stays).
template <class T>
class GrowBuffer {
public:
    GrowBuffer() = default;
    ~GrowBuffer() { Free(); }
    GrowBuffer(const GrowBuffer&) = delete;
    GrowBuffer& operator=(const GrowBuffer&) = delete;

    bool Reserve(size_t count) {
        if (count <= capacity_) return true;
        void* p = Allocate(count * sizeof(T));
        if (!p) return false;
        Free();
        data_ = static_cast<T*>(p);
        capacity_ = count;
        return true;
    }
    void Free() {
        if (data_) Release(data_);
        data_ = nullptr;
        capacity_ = 0;
    }
    T* get() const { return data_; }
    T& operator[](size_t i) const { return data_[i]; }
    size_t capacity() const { return capacity_; }

private:
    static void* Allocate(size_t bytes);
    static void Release(void* p);

    T* data_ = nullptr;
    size_t capacity_ = 0;
};

void* AllocateBlock(size_t bytes);
void FreeBlock(void* p);

template <class T>
void* GrowBuffer<T>::Allocate(size_t bytes) {
    return AllocateBlock(bytes);
}
template <class T>
void GrowBuffer<T>::Release(void* p) {
    FreeBlock(p);
}

// The rotation tables of every degree, built on first use and kept.
class RotationTables {
public:
    RotationTables() = default;
    ~RotationTables() { Free(); }
    RotationTables(const RotationTables&) = delete;
    RotationTables& operator=(const RotationTables&) = delete;
    // Null when the heap has no room.
    const float* Get(uint32_t degree);
    void Free();

private:
    float* tables_[13] = {};
};

// The current transform length of a coder: degree, n = 2^degree, its
// rotation table and band table, rebuilt only when the length changes.
struct TransformLength {
    uint32_t degree = 0;
    uint32_t n = 0;
    const float* rotation = nullptr;
    BandTable bands = {};
    RotationTables tables;
    void Set(uint32_t newDegree) {
        if (newDegree == degree && rotation) return;
        degree = newDegree;
        n = 1u << newDegree;
        rotation = tables.Get(newDegree);
        bands.Build(n);
    }
    void Free() {
        tables.Free();
        rotation = nullptr;
        degree = n = 0;
    }
};

}  // namespace tuk
