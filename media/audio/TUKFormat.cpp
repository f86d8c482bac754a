/*
 * Decides which sound kinds the codec accepts and prepares what each transform needs: seven
 * octave-like bands, the weight curve drawn through their midpoints, rotation angles, and rotation
 * tables cached per degree on the global heap.
 */
#include "media/audio/TUKFormat.h"

#include <cmath>

#include "base/AxoHeap.h"
#include "media/audio/TUKTransforms.h"

namespace tuk {

bool IsSupported(const OZASoundInfo& info) {
    if (info.channels != 1 && info.channels != 2) return false;
    if (info.transformation == kLossless)
        return info.architecture == kOZAHuffmanCode &&
               (info.bitsPerSample == 8 || info.bitsPerSample == 16);
    if (info.transformation != kLossySeparate && info.transformation != kLossyJoint) return false;
    return (info.architecture == kOZAGammaCode || info.architecture == kOZAHuffmanCode ||
            info.architecture == kOZAArithmeticCode) &&
           info.bitsPerSample == 16 && info.subbandDegree >= 8 && info.subbandDegree <= 12 &&
           info.lappedDegree == 1;
}

// The widths sum to n only when n is a multiple of 64: n = 256 gives widths 4, 4, 8, 16, 32, 64,
// 128 and midpoints 2, 6, 12, 24, 48, 96, 192.
void BandTable::Build(uint32_t n) {
    const uint32_t widths[7] = {n / 64, n / 64, n / 32, n / 16, n / 8, n / 4, n / 2};
    uint32_t at = 0;
    for (int k = 0; k < 7; k++) {
        start[k] = at;
        width[k] = widths[k];
        mid[k] = at + widths[k] / 2;
        at += widths[k];
    }
}

// Flat at r[0] up to the first midpoint, then linear between neighbours: with n = 256, r[0] = 2
// and r[1] = 4, v[4] is 3. From the last midpoint on, 192 here, the weight is 1 whatever r[6] is.
void BuildWeightCurve(float* v, const double r[7], const BandTable& bands, uint32_t n) {
    uint32_t i = 0;
    for (; i < bands.mid[0] && i < n; i++) v[i] = static_cast<float>(r[0]);
    for (int k = 1; k < 7; k++) {
        const double m0 = bands.mid[k - 1], span = bands.mid[k] - bands.mid[k - 1];
        for (; i < bands.mid[k] && i < n; i++)
            v[i] = static_cast<float>((i - m0) * (r[k] - r[k - 1]) / span + r[k - 1]);
    }
    for (; i < n; i++) v[i] = 1.0f;
}

void RotationAngle(int32_t k, float* sine, float* cosine) {
    const double angle = k * tuk_transforms::kPi / 8;
    *sine = static_cast<float>(std::sin(angle));
    *cosine = static_cast<float>(std::cos(angle));
}

void* AllocateBlock(size_t bytes) {
    return axoHeapAllocate(axoGetGlobalHeap(), bytes ? bytes : 1, kAxoHeapNoDialog);
}

void FreeBlock(void* p) {
    axoHeapFree(axoGetGlobalHeap(), p, 0);
}

const float* RotationTables::Get(uint32_t degree) {
    if (degree > 12) return nullptr;
    // A failed build leaves the slot null, so the next call tries again.
    if (!tables_[degree]) tables_[degree] = CreateRotationTable(degree);
    return tables_[degree];
}

void RotationTables::Free() {
    for (float*& t : tables_) {
        FreeRotationTable(t);
        t = nullptr;
    }
}

}  // namespace tuk
