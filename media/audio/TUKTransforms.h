// The lapped-transform steps of the TUK sound codec: the Givens rotation
// tables and the hierarchical rotations of the odd-indexed entries, the pair
// butterflies, the two lapping steps and the pair rotation of joint stereo.
// The cosine transforms they chain with are in media/image/CosineTransforms.h.
//
// Every length is n = 2^degree. All operations work in place on the caller's
// vectors; only CreateRotationTable allocates.
#pragma once

#include <cstddef>
#include <cstdint>

// A rotation table: 7 (sine, cosine) float pairs per stage, stages one after
// another (stage s steps 2 * 8^s entries, as long as that is below n). Freed
// with FreeRotationTable; null when the heap has no room or the degree is
// outside 2..12.
float* CreateRotationTable(uint32_t degree);
void FreeRotationTable(float* table);
// Stages of a table of this degree.
uint32_t RotationStageCount(uint32_t degree);

void ForwardOddRotations(float* v, const float* table, uint32_t degree);
void InverseOddRotations(float* v, const float* table, uint32_t degree);

namespace tuk_transforms {
// Rotates the highest of the first stage's `groups` groups (each the 8 odd
// entries of 16 values, by the stage's 7 table entries `stage`) as the plain
// loop would, and answers how many lower groups it left.
using FirstStage = uint32_t (*)(float* v, const float* stage, uint32_t groups);
// InverseOddRotations with the first stage's groups offered to `firstStage`
// (null: all in the plain loop).
void InverseOddRotationsWith(float* v, const float* table, uint32_t degree, FirstStage firstStage);
}  // namespace tuk_transforms

// (v[2j], v[2j+1]) -> (v[2j] + v[2j+1], v[2j] - v[2j+1]).
void ButterflyPairs(float* v, uint32_t degree);
// The same, halved: the inverse of ButterflyPairs.
void HalfButterflyPairs(float* v, uint32_t degree);
// y[2j] = (p[2j+1] + x[2j]) / 2, y[2j+1] = (x[2j] - p[2j+1]) / 2.
void LappedSplit(float* y, const float* p, const float* x, uint32_t degree);
// y[2j] = x[2j+1] + p[2j], y[2j+1] = p[2j] - x[2j+1].
void LappedMerge(float* y, const float* p, const float* x, uint32_t degree);
// (a[i * stride], b[i * stride]) -> (a c - b s, a s + b c) for i < count.
void RotatePairs(float* a, float* b, float sine, float cosine, size_t stride, size_t count);

namespace tuk_transforms {

// The pi of the codec's angles.
constexpr double kPi = 3.141592653589;

// Calls visit(first, second, stage, entry) for every pair that
// ForwardOddRotations rotates, in its order: entries `first` and `second` of
// the vector with entry `entry` of stage `stage` of the table.
template <class Visit>
void ForEachOddRotation(uint32_t degree, Visit&& visit) {
    if (degree < 4 || degree > 12) return;
    const uint32_t n = 1u << degree;
    uint32_t groups = n / 16;
    uint32_t stride = 2;
    uint32_t level = 0;
    for (;;) {
        for (uint32_t g = 0; g < groups; g++)
            for (uint32_t i = 0; i < 7; i++) {
                const uint32_t e = stride - 1 + (g * 8 + i) * stride;
                visit(e, e + stride, level, i);
            }
        level++;
        stride *= 8;
        if (groups < 9) break;
        groups /= 8;
    }
    for (uint32_t i = 0; groups > 1 && i + 1 < groups; i++) {
        const uint32_t e = stride - 1 + i * stride;
        visit(e, e + stride, level, i);
    }
}

}  // namespace tuk_transforms
