// The rotation tables and the plain loops of the TUK lapped transform.
#include "media/audio/TUKTransforms.h"

#include <cmath>

#include "base/AxoHeap.h"

using tuk_transforms::kPi;

// Counts the steps 2, 16, 128 and 1024 that lie below 2^degree: degree 4 has one, degree 8 three,
// degrees 11 and 12 four.
uint32_t RotationStageCount(uint32_t degree) {
    if (degree > 12) return 0;
    const uint32_t n = 1u << degree;
    uint32_t stages = 0;
    for (uint32_t step = 2; step < n; step *= 8) stages++;
    return stages;
}

// Each stage takes 14 floats, a sine and a cosine for seven rotations. The result is null for a
// degree outside 2 to 12 or a failed allocation; otherwise the caller releases it with
// FreeRotationTable.
float* CreateRotationTable(uint32_t degree) {
    if (degree < 2 || degree > 12) return nullptr;
    const uint32_t n = 1u << degree;
    const uint32_t stages = RotationStageCount(degree);
    float* table = static_cast<float*>(
        axoHeapAllocate(axoGetGlobalHeap(), stages * 14 * sizeof(float), kAxoHeapNoDialog));
    if (!table) return nullptr;
    const double d = kPi / (2.0 * n);
    double t = 2;
    for (uint32_t s = 0; s < stages; s++, t *= 8) {
        double theta[7];
        for (uint32_t i = 0; i < 7; i++) {
            double c = 1, a = 0;
            for (uint32_t j = 0; j < i; j++) {
                a += t;
                // c becomes the length of the vector (1, cos(t*d), ..., cos(i*t*d)). The sine and
                // cosine of theta[j] are the old length and the next cosine, each over the new
                // length, so this sum is the new length.
                c = std::sin(theta[j]) * c + std::cos(a * d) * std::cos(theta[j]);
            }
            theta[i] = std::atan2(c, std::cos((a + t) * d));
            table[s * 14 + i * 2] = static_cast<float>(std::sin(theta[i]));
            table[s * 14 + i * 2 + 1] = static_cast<float>(std::cos(theta[i]));
        }
    }
    return table;
}

void FreeRotationTable(float* table) {
    if (table) axoHeapFree(axoGetGlobalHeap(), table, 0);
}

void ForwardOddRotations(float* v, const float* table, uint32_t degree) {
    tuk_transforms::ForEachOddRotation(
        degree, [&](uint32_t e, uint32_t f, uint32_t stage, uint32_t entry) {
            const double s = table[stage * 14 + entry * 2], c = table[stage * 14 + entry * 2 + 1];
            const double a = v[e], b = v[f];
            v[e] = static_cast<float>(a * c - b * s);
            v[f] = static_cast<float>(a * s + b * c);
        });
}

void InverseOddRotations(float* v, const float* table, uint32_t degree) {
    tuk_transforms::InverseOddRotationsWith(v, table, degree, nullptr);
}

void tuk_transforms::InverseOddRotationsWith(float* v, const float* table, uint32_t degree,
                                             FirstStage firstStage) {
    if (degree < 4 || degree > 12) return;
    // The forward schedule backwards: the levels it ran, then the partial one.
    uint32_t groups[4], levels = 0;
    // Degree 11 gives levels of 128, 16 and 2 groups and leaves g at 2, so the partial level has g
    // - 1 = 1 rotation, between entries 1023 and 2047.
    uint32_t g = (1u << degree) / 16;
    for (;;) {
        groups[levels++] = g;
        if (g < 9) break;
        g /= 8;
    }
    // The sine has the opposite sign to the one in ForwardOddRotations, which turns each pair
    // back.
    auto rotate = [&](uint32_t e, uint32_t f, const float* sc) {
        const double s = sc[0], c = sc[1];
        const double a = v[e], b = v[f];
        v[e] = static_cast<float>(a * c + b * s);
        v[f] = static_cast<float>(b * c - a * s);
    };
    uint32_t stride = 2;
    for (uint32_t l = 0; l < levels; l++) stride *= 8;
    for (uint32_t i = g > 1 ? g - 1 : 0; i-- > 0;) {
        const uint32_t e = stride - 1 + i * stride;
        rotate(e, e + stride, table + levels * 14 + i * 2);
    }
    for (uint32_t l = levels; l-- > 0;) {
        stride /= 8;
        uint32_t grp = groups[l];
        // The callback may finish just the upper groups; the loop below takes those under the
        // returned count. Inside a group the order is fixed, since neighbouring rotations share an
        // entry.
        if (l == 0 && firstStage) grp = firstStage(v, table, grp);
        for (; grp-- > 0;)
            for (uint32_t i = 7; i-- > 0;) {
                const uint32_t e = stride - 1 + (grp * 8 + i) * stride;
                rotate(e, e + stride, table + l * 14 + i * 2);
            }
    }
}

void ButterflyPairs(float* v, uint32_t degree) {
    const size_t n = size_t{1} << degree;
    for (size_t j = 0; j + 1 < n; j += 2) {
        const float a = v[j], b = v[j + 1];
        v[j] = a + b;
        v[j + 1] = a - b;
    }
}

// The halving lets ButterflyPairs undo this: 3 and 1 become 2 and 1, which it turns back into 3
// and 1.
void HalfButterflyPairs(float* v, uint32_t degree) {
    const size_t n = size_t{1} << degree;
    for (size_t j = 0; j + 1 < n; j += 2) {
        const float a = v[j], b = v[j + 1];
        v[j] = (a + b) * 0.5f;
        v[j + 1] = (a - b) * 0.5f;
    }
}

// Reads only the odd entries of p and the even entries of x. With p[1] = 2 and x[0] = 6 the first
// pair is 4 and 2.
void LappedSplit(float* y, const float* p, const float* x, uint32_t degree) {
    const size_t n = size_t{1} << degree;
    for (size_t j = 0; j + 1 < n; j += 2) {
        const float a = p[j + 1], b = x[j];
        y[j] = (a + b) * 0.5f;
        y[j + 1] = (b - a) * 0.5f;
    }
}

// Given that pair 4 and 2 as both p and x, this yields 6 and 2, the values LappedSplit read.
void LappedMerge(float* y, const float* p, const float* x, uint32_t degree) {
    const size_t n = size_t{1} << degree;
    for (size_t j = 0; j + 1 < n; j += 2) {
        const float a = x[j + 1], b = p[j];
        y[j] = a + b;
        y[j + 1] = b - a;
    }
}

void RotatePairs(float* a, float* b, float sine, float cosine, size_t stride, size_t count) {
    const double s = sine, c = cosine;
    for (size_t i = 0; i < count; i++) {
        const double x = a[i * stride], y = b[i * stride];
        a[i * stride] = static_cast<float>(x * c - y * s);
        b[i * stride] = static_cast<float>(x * s + y * c);
    }
}
