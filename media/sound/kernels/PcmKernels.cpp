/*
 * Converts PCM blocks between layouts and sample rates and mixes them into an output block. A
 * conversion goes through 16-bit stereo: Widen, then one of three resamplers if the rates differ,
 * then Narrow; only blocks that already match in layout and rate are copied straight. Mixing turns
 * a float factor into an integer 16.16 gain and adds with saturation, eight values at a time where
 * the processor flag allows it, with a scalar loop for the rest. RemixSamples is built on
 * MixSamples and mixes in a change of volume. Nothing is kept between calls, so the caller owns
 * all the buffers.
 */
#include "media/sound/kernels/PcmKernels.h"

#include <emmintrin.h>
#include <string.h>

#include <vector>

#include "base/ZykLibrary.h"

namespace {

// Null is refused here too, so callers may read the format once this has passed. The format tag
// and blockAlign are not looked at.
bool LayoutSupported(const WaveFormat* f) {
    return f && (f->channels == 1 || f->channels == 2) &&
           (f->bitsPerSample == 8 || f->bitsPerSample == 16);
}

uint32_t FrameBytes(const WaveFormat* f) {
    return f->channels * f->bitsPerSample / 8;
}

int16_t Saturate16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

uint32_t FloatBits(float f) {
    uint32_t b;
    memcpy(&b, &f, 4);
    return b;
}

float BitsFloat(uint32_t b) {
    float f;
    memcpy(&f, &b, 4);
    return f;
}

// A factor rounded to the four significant bits the mixer works with.
float RoundFactor(float f) {
    // Adding half of the lowest kept bit and masking leaves the sign, the exponent and three
    // stored mantissa bits. 0.7 (0x3F333333) becomes 0x3F300000, which is 0.6875. A carry runs
    // into the exponent, so 0.99 becomes 1.0.
    return BitsFloat((FloatBits(f) + 0x80000u) & 0xFFF00000u);
}

// Widens `count` samples into 16-bit stereo, plus one copy of the last.
void Widen(const WaveFormat* src, const void* in, uint32_t count, int16_t* out) {
    const uint8_t* b = static_cast<const uint8_t*>(in);
    const int16_t* w = static_cast<const int16_t*>(in);
    for (uint32_t i = 0; i < count; i++) {
        int16_t l, r;
        if (src->bitsPerSample == 8) {
            if (src->channels == 1) {
                // Byte 0 becomes -32768, 128 becomes 0 and 255 becomes 32512. Narrow's shift by 8
                // undoes this exactly.
                l = r = static_cast<int16_t>((b[i] - 128) * 256);
            } else {
                l = static_cast<int16_t>((b[2 * i] - 128) * 256);
                r = static_cast<int16_t>((b[2 * i + 1] - 128) * 256);
            }
        } else if (src->channels == 1) {
            l = r = w[i];
        } else {
            l = w[2 * i];
            r = w[2 * i + 1];
        }
        out[2 * i] = l;
        out[2 * i + 1] = r;
    }
    // ResampleLinear reads the frame after the one it stands on, so its last step needs this copy.
    // The caller's buffer must have room for count + 1 frames.
    if (count > 0) {
        out[2 * count] = out[2 * count - 2];
        out[2 * count + 1] = out[2 * count - 1];
    }
}

// Walks the input in 16.16 steps taken from the two counts, not from the rates. With 3 frames in
// and 4 out the step is 0.75 and the positions are 0, 0.75, 1.5 and 2.25; the last one blends
// frame 2 with its copy. outCount must not be 0.
void ResampleLinear(const int16_t* in, uint32_t inCount, int16_t* out, uint32_t outCount) {
    // 64-bit, so that long blocks cannot overflow the step.
    const uint64_t step = (uint64_t(inCount) << 16) / outCount;
    uint64_t p = 0;
    for (uint32_t k = 0; k < outCount; k++, p += step) {
        const uint64_t i = p >> 16;
        const uint32_t f = uint32_t(p & 0xFFFF);
        for (int s = 0; s < 2; s++) {
            const int32_t a = in[2 * i + s];
            if (f == 0) {
                out[2 * k + s] = static_cast<int16_t>(a);
            } else {
                const int32_t b = in[2 * (i + 1) + s];
                // The fraction is cut to 12 bits so that the product fits 32 bits: at most 65535 *
                // 4095, about 2^28. All 16 bits could overflow.
                out[2 * k + s] = static_cast<int16_t>(a + (((b - a) * int32_t(f >> 4)) >> 12));
            }
        }
    }
}

// Averages each group of 2^j input frames into one output frame, so the input must hold outCount
// << j frames. The shift rounds towards minus infinity.
void ResampleDown(const int16_t* in, uint32_t j, int16_t* out, uint32_t outCount) {
    const uint32_t group = 1u << j;
    for (uint32_t k = 0; k < outCount; k++) {
        for (int s = 0; s < 2; s++) {
            int64_t sum = 0;
            for (uint32_t g = 0; g < group; g++) sum += in[2 * (size_t(k) * group + g) + s];
            out[2 * k + s] = static_cast<int16_t>(sum >> j);
        }
    }
}

// Rising differences round down, falling ones to the nearest: with j = 2, 7 gives 1 and -7 gives
// (-7 + 2) >> 2 = -2. j must be at least 1, which holds because ResampleUp runs only when the
// rates differ.
int32_t UpDelta(int32_t from, int32_t to, uint32_t j) {
    const int32_t d = to - from;
    if (d >= 0) return d >> j;
    return (d + (1 << (j - 1))) >> j;
}

// Each group starts again at its exact input frame, so the rounding of delta cannot build up from
// group to group. Inputs 0 and 8 with j = 2 give 0, 2, 4, 6 and then 8, 10, 12, 14. With a single
// group there is no slope yet and the frame is repeated.
void ResampleUp(const int16_t* in, uint32_t j, int16_t* out, uint32_t outCount) {
    const uint32_t group = 1u << j;
    const uint32_t groups = outCount >> j;
    int32_t delta[2] = {0, 0};
    uint32_t k = 0;
    for (uint32_t i = 0; i < groups; i++) {
        // The last whole group keeps the slope of the one before it.
        if (i + 1 < groups) {
            for (int s = 0; s < 2; s++) delta[s] = UpDelta(in[2 * i + s], in[2 * (i + 1) + s], j);
        }
        int32_t v[2] = {in[2 * i], in[2 * i + 1]};
        for (uint32_t g = 0; g < group; g++, k++) {
            for (int s = 0; s < 2; s++) {
                out[2 * k + s] = static_cast<int16_t>(v[s]);
                // The kept slope of the last group can run past the 16-bit range, so each step is
                // clamped rather than left to wrap.
                v[s] = Saturate16(v[s] + delta[s]);
            }
        }
    }
    // When outCount is not a multiple of the group, the rest repeats the next input frame. For 10
    // output frames and j = 2, frames 8 and 9 take input frame 2.
    for (; k < outCount; k++) {
        out[2 * k] = in[2 * groups];
        out[2 * k + 1] = in[2 * groups + 1];
    }
}

void Narrow(const int16_t* in, uint32_t count, const WaveFormat* dst, void* out) {
    uint8_t* b = static_cast<uint8_t*>(out);
    int16_t* w = static_cast<int16_t*>(out);
    for (uint32_t i = 0; i < count; i++) {
        const int32_t l = in[2 * i], r = in[2 * i + 1];
        if (dst->bitsPerSample == 16) {
            if (dst->channels == 1) {
                w[i] = static_cast<int16_t>((l + r) >> 1);
            } else {
                w[2 * i] = static_cast<int16_t>(l);
                w[2 * i + 1] = static_cast<int16_t>(r);
            }
        } else if (dst->channels == 1) {
            // One shift does both the halving of the sum and the drop to 8 bits. The extremes
            // -65536 and 65534 give 0 and 255, so no clamp is needed.
            b[i] = static_cast<uint8_t>(((l + r) >> 9) + 128);
        } else {
            b[2 * i] = static_cast<uint8_t>((l >> 8) + 128);
            b[2 * i + 1] = static_cast<uint8_t>((r >> 8) + 128);
        }
    }
}

bool UseMmx() {
    return (zykGetEnabledProcessorType() & kZykProcessorMMX) != 0;
}

// The packed step of the 16-bit mix: the high half of in × (v >> 2),
// doubled twice with saturation, added with saturation. Eight values of
// `gains` are paired with eight values of the data.
void MixPacked16(int16_t* mix, const int16_t* in, uint32_t values, __m128i gains) {
    // Handles whole groups of eight only; callers pass a multiple of eight and finish the rest
    // themselves. The product is cut before it is doubled, so low bits can differ from the scalar
    // loop: sample 3 at half gain adds 0 here and 1 there.
    for (uint32_t i = 0; i + 8 <= values; i += 8) {
        __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i));
        __m128i p = _mm_mulhi_epi16(x, gains);
        p = _mm_adds_epi16(p, p);
        p = _mm_adds_epi16(p, p);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(mix + i), _mm_adds_epi16(m, p));
    }
}

void AddSaturated16(int16_t* mix, const int16_t* in, uint32_t values, bool packed) {
    uint32_t i = 0;
    if (packed) {
        for (; i + 8 <= values; i += 8) {
            __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
            __m128i m = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(mix + i), _mm_adds_epi16(m, x));
        }
    }
    for (; i < values; i++) mix[i] = Saturate16(mix[i] + in[i]);
}

}  // namespace

// Works on the bits of the float and rounds as RoundFactor does. For 0.7 the exponent is 126 and
// the rounded mantissa 0xB00000; shifted right by 8 it gives 0xB000, or 0.6875 in 16.16.
// Magnitudes above 1.0 end at 0x10000.
int32_t MixGainOfFactor(float factor) {
    const uint32_t bits = FloatBits(factor);
    if ((bits & 0x7FFFFFFFu) == 0) return 0;
    const int32_t exponent = int32_t((bits >> 23) & 0xFF);
    int32_t v;
    if (exponent >= 134) {  // magnitude 128 or more (and NaN, infinity)
        v = 0x10000;
    } else {
        const uint32_t mantissa = (((bits & 0x7FFFFF) | 0x800000) + 0x80000) & 0xFFF00000u;
        const int32_t shift = 134 - exponent;
        // The rounded mantissa is at most 0x1000000, so a shift of 25 leaves nothing. The test
        // also keeps the shift below 32, where it would be undefined.
        v = shift >= 25 ? 0 : int32_t(mantissa >> shift);
        if (v > 0x10000) v = 0x10000;
    }
    // A negative factor gives a negative gain, which takes samples out of the mix; RemixSamples
    // depends on it.
    return (bits & 0x80000000u) ? -v : v;
}

// For 8000 Hz made from 44100 Hz, 100 output frames need 552 source frames (551.25 rounded up),
// while 100 source frames make 18 (18.14 rounded down).
uint32_t ScaleSampleCount(const WaveFormat* dst, const WaveFormat* src, uint32_t n,
                          uint32_t direction) {
    if (!dst || !src || dst->samplesPerSec == 0 || src->samplesPerSec == 0) return 0;
    uint64_t r;
    if (direction == 0) {
        r = (uint64_t(n) * src->samplesPerSec + dst->samplesPerSec - 1) / dst->samplesPerSec;
    } else {
        r = uint64_t(n) * dst->samplesPerSec / src->samplesPerSec;
    }
    uint32_t result = static_cast<uint32_t>(r);
    if (result == 0 && n != 0) result = 1;
    return result;
}

AxoError ConvertPcmSamples(const WaveFormat* dst, void* out, const WaveFormat* src,
                           const void* in, uint32_t outCount) {
    // Returning first also keeps ResampleLinear from dividing by zero.
    if (outCount == 0) return kAxoSuccess;
    if (!LayoutSupported(dst) || !LayoutSupported(src) || dst->samplesPerSec == 0 ||
        src->samplesPerSec == 0)
        return kAxoErrorInvalidParam;
    const uint64_t inCount64 =
        (uint64_t(outCount) * src->samplesPerSec + dst->samplesPerSec - 1) / dst->samplesPerSec;
    // The bound keeps the doubled 32-bit indexes of Widen from wrapping.
    if (inCount64 > 0x3FFFFFF0u) return kAxoErrorInvalidParam;
    uint32_t inCount = uint32_t(inCount64);
    const bool sameLayout = dst->channels == src->channels &&
                            dst->bitsPerSample == src->bitsPerSample;
    const bool sameRate = dst->samplesPerSec == src->samplesPerSec;
    if (sameLayout && sameRate) {
        memcpy(out, in, size_t(inCount) * FrameBytes(dst));
        return kAxoSuccess;
    }
    std::vector<int16_t> wide((size_t(inCount) + 4) * 2);
    Widen(src, in, inCount, wide.data());
    const int16_t* samples = wide.data();
    std::vector<int16_t> resampled;
    if (!sameRate) {
        resampled.resize((size_t(outCount) + 4) * 2);
        uint32_t srcRate = src->samplesPerSec, dstRate = dst->samplesPerSec;
        uint32_t j = 0;
        bool power;
        if (srcRate >= dstRate) {
            // The lower rate is doubled until it meets or passes the higher one, in 64 bits so
            // that it cannot wrap. 11025 reaches 44100 with j = 2, so groups of four are averaged;
            // 8000 goes to 64000 without meeting 44100, so that pair interpolates.
            uint64_t d = dstRate;
            while (d < srcRate) d *= 2, j++;
            // Beyond 2^16 the groups stop being a sensible filter; such
            // ratios interpolate.
            power = d == srcRate && j <= 16;
            if (power) ResampleDown(samples, j, resampled.data(), outCount);
        } else {
            uint64_t s = srcRate;
            while (s < dstRate) s *= 2, j++;
            power = s == dstRate && j <= 16;
            if (power) ResampleUp(samples, j, resampled.data(), outCount);
        }
        if (!power) ResampleLinear(samples, inCount, resampled.data(), outCount);
        samples = resampled.data();
        inCount = outCount;
    }
    Narrow(samples, inCount, dst, out);
    return kAxoSuccess;
}

AxoError FillSilence(const WaveFormat* format, void* out, uint32_t n) {
    if (!format) return kAxoErrorInvalidParam;
    if (format->bitsPerSample == 8) {
        // Unsigned samples rest at 0x80; zero bytes would be the lowest level, not silence.
        memset(out, 0x80, size_t(n) * format->channels);
    } else if (format->bitsPerSample == 16) {
        memset(out, 0, size_t(n) * format->channels * 2);
    } else {
        return kAxoErrorInvalidParam;
    }
    return kAxoSuccess;
}

AxoError MixSamples(const WaveFormat* format, void* mix, const void* in, const float* volume,
                    uint32_t n) {
    if (!LayoutSupported(format)) return kAxoErrorInvalidParam;
    if (n == 0) return kAxoSuccess;
    const uint32_t channels = format->channels;
    int32_t v[2] = {MixGainOfFactor(volume[0]), 0};
    // The second factor is read only for stereo, so a mono caller may pass a single float.
    if (channels == 2) v[1] = MixGainOfFactor(volume[1]);
    if (v[0] == 0 && v[1] == 0) return kAxoSuccess;

    if (format->bitsPerSample == 8) {
        uint8_t* m = static_cast<uint8_t*>(mix);
        const uint8_t* s = static_cast<const uint8_t*>(in);
        for (uint32_t i = 0; i < n * channels; i++) {
            // Sample 228 at half gain onto a mix of 200 adds (100 * 0x8000) >> 16 = 50 and gives
            // 250; at full gain the sum of 300 is clamped to 255.
            int32_t x = m[i] + (((int32_t(s[i]) - 128) * v[i % channels]) >> 16);
            m[i] = static_cast<uint8_t>(x < 0 ? 0 : x > 255 ? 255 : x);
        }
        return kAxoSuccess;
    }

    int16_t* m = static_cast<int16_t*>(mix);
    const int16_t* s = static_cast<const int16_t*>(in);
    const bool mmx = UseMmx();
    if (channels == 1) {
        uint32_t i = 0;
        if (mmx) {
            i = n & ~7u;
            // Full gain 0x10000 does not fit a signed 16-bit lane, but its quarter 0x4000 does;
            // MixPacked16 makes up for it by doubling twice.
            MixPacked16(m, s, i, _mm_set1_epi16(static_cast<int16_t>(v[0] >> 2)));
        }
        // Halving the gain keeps the product in 32 bits even for sample -32768 at gain -1.0. The
        // stereo loop halves the sample instead.
        for (; i < n; i++) m[i] = Saturate16(m[i] + ((s[i] * (v[0] >> 1)) >> 15));
        return kAxoSuccess;
    }
    // At full gain on both sides the samples are added as they are, which keeps the low bits that
    // the multiplying loops drop.
    if (v[0] >= 0xFFF0 && v[1] >= 0xFFF0) {
        AddSaturated16(m, s, n * 2, mmx);
        return kAxoSuccess;
    }
    uint32_t frame = 0;
    if (mmx) {
        frame = n & ~3u;
        const int16_t l = static_cast<int16_t>(v[0] >> 2), r = static_cast<int16_t>(v[1] >> 2);
        MixPacked16(m, s, frame * 2, _mm_setr_epi16(l, r, l, r, l, r, l, r));
    }
    for (; frame < n; frame++) {
        for (uint32_t c = 0; c < 2; c++) {
            const uint32_t i = frame * 2 + c;
            m[i] = Saturate16(m[i] + (((s[i] >> 1) * v[c]) >> 15));
        }
    }
    return kAxoSuccess;
}

// Mixes in the difference of the rounded factors when that difference itself fits four significant
// bits: 0.5 to 0.75 is one pass with 0.25. From 1.0 to 0.03125 the difference -0.96875 needs five
// bits and would be rounded again, so the old share is taken out and the new one added in two
// passes.
AxoError RemixSamples(const WaveFormat* format, void* mix, const void* in,
                      const float* newVolume, const float* oldVolume, uint32_t n) {
    // The channel count must be checked before it indexes the two-element arrays; the sample width
    // is left to MixSamples.
    if (!format || (format->channels != 1 && format->channels != 2)) return kAxoErrorInvalidParam;
    const uint32_t channels = format->channels;
    float newer[2] = {0, 0}, older[2] = {0, 0}, d[2] = {0, 0};
    bool same = true, exact = true;
    for (uint32_t c = 0; c < channels; c++) {
        newer[c] = RoundFactor(newVolume[c]);
        older[c] = RoundFactor(oldVolume[c]);
        same = same && FloatBits(newer[c]) == FloatBits(older[c]);
        d[c] = newer[c] - older[c];
        exact = exact && (FloatBits(d[c]) & 0xFFFFF) == 0;
    }
    if (same) return kAxoSuccess;
    if (exact && (channels == 1 || d[0] != 0.0f)) return MixSamples(format, mix, in, d, n);
    const float out[2] = {-oldVolume[0], channels == 2 ? -oldVolume[1] : 0.0f};
    AxoError e = MixSamples(format, mix, in, out, n);
    if (e != kAxoSuccess) return e;
    return MixSamples(format, mix, in, newVolume, n);
}
