/*
 * Checks the PCM kernels against worked values: sample counts, gains made from factors, rate and
 * layout conversion, silence, mixing and remixing. The tests build formats with PcmFormat, run a
 * kernel on small buffers and compare the samples exactly, save for the long interpolation ramp
 * and the packed mixing, which get a tolerance. The mixing and remixing numbers rest on the cut to
 * four significant bits that the factor test sets out. Mixing can take a scalar or a packed form
 * by processor type, so tests whose exact values depend on the form hold a Variant around the
 * kernel calls.
 */
#include "media/sound/kernels/PcmKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "base/ZykLibrary.h"

namespace {


// Pins the processor-type word: with or without the packed mixing forms.
class Variant {
public:
    // All bits are disabled before MMX is added, so the outcome does not depend on the machine
    // running the test. The object has to be alive during the kernel call it is meant to steer.
    explicit Variant(bool mmx) {
        zykEnableProcessorType(0);
        zykDisableProcessorType(0xFFFFFFFFu);
        if (mmx) zykEnableProcessorType(kZykProcessorMMX);
    }
    ~Variant() { zykEnableProcessorType(0); }
};

// Both sides get the same value: {0, 100} becomes 0, 0, 100, 100, so a case can state the numbers
// of one channel.
std::vector<int16_t> Stereo(std::initializer_list<int16_t> both) {
    std::vector<int16_t> v;
    for (int16_t s : both) {
        v.push_back(s);
        v.push_back(s);
    }
    return v;
}

std::vector<int16_t> Left(const std::vector<int16_t>& stereo) {
    std::vector<int16_t> v;
    for (size_t i = 0; i < stereo.size(); i += 2) v.push_back(stereo[i]);
    return v;
}

TEST(PcmKernelsTest, ScaleSampleCountRoundsAndNeverAnswersZeroForSamples) {
    const WaveFormat f44 = PcmFormat(44100, 2, 16), f22 = PcmFormat(22050, 2, 16);
    // Direction 0 turns a destination count into a source count, and 1 does the reverse. Three
    // samples scale to 1.5 both ways, which gives 2 in direction 0 but 1 in direction 1. A single
    // sample that scales to 0.5 still gives 1, and zero stays zero.
    struct Case {
        const WaveFormat* dst;
        const WaveFormat* src;
        uint32_t n, direction, expected;
    } cases[] = {
        {&f44, &f22, 1, 0, 1}, {&f44, &f22, 3, 0, 2}, {&f22, &f44, 1, 1, 1},
        {&f22, &f44, 3, 1, 1}, {&f44, &f22, 5, 1, 10}, {&f44, &f22, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ScaleSampleCount(c.dst, c.src, c.n, c.direction), c.expected)
            << c.n << " dir " << c.direction;
}

TEST(PcmKernelsTest, FactorsBecomeGainsOfFourSignificantBits) {
    // Gains are 16.16 fixed point cut to their top four significant bits. 0.7 * 65536 is 0xB333,
    // which becomes 0xB000, or 0.6875. Factors above 1 are held at 0x10000, the sign is kept, and
    // a factor too small for one unit, such as 2^-18, gives 0.
    struct Case {
        float factor;
        int32_t gain;
    } cases[] = {
        {0.7f, 0xB000}, {1.0f, 0x10000}, {1.5f, 0x10000}, {200.0f, 0x10000},
        {-1.0f, -0x10000}, {0.5f, 0x8000}, {0.0f, 0}, {-0.0f, 0},
        {1e-9f, 0}, {std::ldexp(1.0f, -18), 0}, {std::ldexp(1.0f, -16), 1},
    };
    for (const Case& c : cases) EXPECT_EQ(MixGainOfFactor(c.factor), c.gain) << c.factor;
}

struct ConvertCase {
    const char* name;
    uint32_t srcRate, dstRate;
    std::vector<int16_t> in;  // 16-bit stereo
    // Counts frames, not values, so the output buffer needs twice as many elements.
    uint32_t outCount;
    std::vector<int16_t> expectedLeft;
};

TEST(PcmKernelsTest, RateConversionTakesTheDoublingHalvingOrInterpolatingPath) {
    // In the doubling path the last input has no successor, so the slope before it is carried on:
    // 100 to 300 gives steps of 100, hence 300, 400. With five outputs the second pair carries its
    // slope on to 150 and the odd last output is the third input, 300. Half a slope loses its
    // fraction toward zero: -3 gives -1 and 767 gives 383. The general path steps 3000/4000 = 0.75
    // inputs per output, so output 1 is 0.75 * 400 = 300, and output 3, at position 2.25, holds
    // the last input, 800.
    const ConvertCase cases[] = {
        {"up by two", 22050, 44100, Stereo({0, 100, 300}), 6, {0, 50, 100, 200, 300, 400}},
        {"up by two, rest repeats", 22050, 44100, Stereo({0, 100, 300}), 5,
         {0, 50, 100, 150, 300}},
        {"up, negative slope rounds half up", 22050, 44100, Stereo({0, -3}), 4, {0, -1, -3, -4}},
        {"up by four", 11025, 44100, Stereo({0, 400}), 8, {0, 100, 200, 300, 400, 500, 600, 700}},
        {"up saturates", 22050, 44100, Stereo({32000, 32767}), 4, {32000, 32383, 32767, 32767}},
        {"down by two averages pairs", 44100, 22050, Stereo({10, 20, 31, 41}), 2, {15, 36}},
        {"general ratio interpolates", 3000, 4000, Stereo({0, 400, 800}), 4, {0, 300, 600, 800}},
    };
    for (const ConvertCase& c : cases) {
        const WaveFormat src = PcmFormat(c.srcRate, 2, 16), dst = PcmFormat(c.dstRate, 2, 16);
        // The filler 12345 occurs in no expected result, so a frame the kernel leaves unwritten
        // fails the comparison.
        std::vector<int16_t> out(c.outCount * 2, 12345);
        ASSERT_EQ(ConvertPcmSamples(&dst, out.data(), &src, c.in.data(), c.outCount), 0) << c.name;
        EXPECT_EQ(Left(out), c.expectedLeft) << c.name;
    }
}

TEST(PcmKernelsTest, LayoutsWidenAndNarrow) {
    const WaveFormat s16 = PcmFormat(8000, 2, 16), m16 = PcmFormat(8000, 1, 16), m8 = PcmFormat(8000, 1, 8),
                     s8 = PcmFormat(8000, 2, 8);
    // Unsigned 8-bit samples are centred on 0x80: 0xFF is 127 above it and widens to 127 * 256 =
    // 32512, while 0x00 widens to -32768. Mono is copied to both sides.
    const uint8_t mono8[3] = {0x80, 0xFF, 0x00};
    std::vector<int16_t> wide(6);
    ASSERT_EQ(ConvertPcmSamples(&s16, wide.data(), &m8, mono8, 3), 0);
    EXPECT_EQ(wide, (std::vector<int16_t>{0, 0, 32512, 32512, -32768, -32768}));

    // Folding to mono averages the two sides and rounds down: (1000 + 3001) / 2 = 2000.5 becomes
    // 2000.
    const int16_t stereo[4] = {1000, 3001, -512, -1536};
    int16_t mono16[2];
    ASSERT_EQ(ConvertPcmSamples(&m16, mono16, &s16, stereo, 2), 0);
    EXPECT_EQ(mono16[0], 2000);
    EXPECT_EQ(mono16[1], -1024);
    uint8_t narrow[2];
    ASSERT_EQ(ConvertPcmSamples(&m8, narrow, &s16, stereo, 2), 0);
    // A single shift by 9 does both the averaging (1 bit) and the narrowing (8 bits): 4001 >> 9 is
    // 7, so the byte is 135. Adding 128 moves the result to the unsigned centre.
    EXPECT_EQ(narrow[0], ((1000 + 3001) >> 9) + 128);
    EXPECT_EQ(narrow[1], ((-512 - 1536) >> 9) + 128);
    uint8_t narrowStereo[4];
    ASSERT_EQ(ConvertPcmSamples(&s8, narrowStereo, &s16, stereo, 2), 0);
    EXPECT_EQ(narrowStereo[1], (3001 >> 8) + 128);
    EXPECT_EQ(narrowStereo[2], (-512 >> 8) + 128);

    int16_t copy[4];
    ASSERT_EQ(ConvertPcmSamples(&s16, copy, &s16, stereo, 2), 0);
    EXPECT_EQ(memcmp(copy, stereo, sizeof copy), 0);

    WaveFormat three = s16, deep = s16;
    three.channels = 3;
    deep.bitsPerSample = 24;
    EXPECT_EQ(ConvertPcmSamples(&three, copy, &s16, stereo, 1), kAxoErrorInvalidParam);
    EXPECT_EQ(ConvertPcmSamples(&s16, copy, &deep, stereo, 1), kAxoErrorInvalidParam);
    // A count of zero succeeds even with a layout that is refused above, so callers cannot use an
    // empty call to probe a format.
    EXPECT_EQ(ConvertPcmSamples(&three, copy, &s16, stereo, 0), 0);
}

TEST(PcmKernelsTest, InterpolationStepHoldsPastSixtyFiveThousandSamples) {
    // The step's product exceeds 32 bits here; a wrapped step would fall
    // far behind the input.
    const uint32_t outCount = 80000;
    const WaveFormat src = PcmFormat(3000, 2, 16), dst = PcmFormat(4000, 2, 16);
    // Gives 80000 * 3000 / 4000 = 60000 input frames. The ramp i / 4 then peaks at 14999, which
    // fits 16 bits.
    const uint32_t inCount = ScaleSampleCount(&dst, &src, outCount, 0);
    std::vector<int16_t> in(inCount * 2);
    for (uint32_t i = 0; i < inCount; i++) in[2 * i] = in[2 * i + 1] = int16_t(i / 4);
    std::vector<int16_t> out(outCount * 2);
    ASSERT_EQ(ConvertPcmSamples(&dst, out.data(), &src, in.data(), outCount), 0);
    // 997 leaves a remainder of 1 when divided by 4, so successive checks walk through all four
    // fractional positions of the 0.75 step. The tolerance of 1 covers the ramp's own integer
    // steps.
    for (uint32_t k = 0; k < outCount; k += 997)
        EXPECT_NEAR(out[2 * k], (k * 3 / 4) / 4, 1) << k;
}

TEST(PcmKernelsTest, SilenceIsTheFormatsZero) {
    uint8_t b[4] = {1, 2, 3, 4};
    const WaveFormat m8 = PcmFormat(8000, 2, 8), s16 = PcmFormat(8000, 1, 16);
    // The count is in frames: two 8-bit stereo frames and two 16-bit mono frames both fill the
    // four bytes.
    EXPECT_EQ(FillSilence(&m8, b, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x80, 0x80, 0x80, 0x80}));
    EXPECT_EQ(FillSilence(&s16, b, 2), 0);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0, 0, 0, 0}));
    WaveFormat deep = s16;
    deep.bitsPerSample = 24;
    EXPECT_EQ(FillSilence(&deep, b, 1), kAxoErrorInvalidParam);
}

TEST(PcmKernelsTest, MixingScalesSaturatesAndInverts) {
    // The packed form may differ in the low bits, so the exact values below need the scalar one.
    Variant scalar(false);
    const WaveFormat s16 = PcmFormat(44100, 2, 16), m8 = PcmFormat(44100, 1, 8);
    const float full[2] = {1.0f, 1.0f}, inverted[2] = {-1.0f, -1.0f}, tiny[2] = {1e-9f, 1e-9f},
                seven[2] = {0.7f, 0.7f};
    // 30000 + 10000 and its negative pass the 16-bit range and stop at 32767 and -32768, while 5 +
    // 1000 shows the plain sum.
    int16_t mix[4] = {30000, -30000, 5, 5};
    const int16_t in[4] = {10000, -10000, 1000, 1000};
    ASSERT_EQ(MixSamples(&s16, mix, in, full, 2), 0);
    EXPECT_EQ(std::vector<int16_t>(mix, mix + 4), (std::vector<int16_t>{32767, -32768, 1005, 1005}));

    int16_t zero[4] = {0, 0, 0, 0};
    ASSERT_EQ(MixSamples(&s16, zero, in, inverted, 2), 0);
    EXPECT_EQ(std::vector<int16_t>(zero, zero + 4),
              (std::vector<int16_t>{-10000, 10000, -1000, -1000}));

    // A factor of 1e-9 becomes gain 0, which must leave the mix as it is.
    int16_t untouched[4] = {7, 7, 7, 7};
    ASSERT_EQ(MixSamples(&s16, untouched, in, tiny, 2), 0);
    EXPECT_EQ(untouched[0], 7);

    int16_t scaled[4] = {0, 0, 0, 0};
    ASSERT_EQ(MixSamples(&s16, scaled, in, seven, 2), 0);
    // The sample is halved before the multiplication, so the shift is 15 instead of 16: 5000 *
    // 0xB000 >> 15 = 6875.
    EXPECT_EQ(scaled[0], ((10000 >> 1) * 0xB000) >> 15);  // 0.6875 of it

    // 8-bit mixing works on distances from 128: 228 is +100, halved to +50, so 128 becomes 178 and
    // 250 would reach 300 but stops at 255.
    uint8_t mix8[2] = {128, 250};
    const uint8_t in8[2] = {228, 228};
    const float half[1] = {0.5f};
    ASSERT_EQ(MixSamples(&m8, mix8, in8, half, 2), 0);
    EXPECT_EQ(mix8[0], 178);
    EXPECT_EQ(mix8[1], 255);

    WaveFormat three = s16;
    three.channels = 3;
    EXPECT_EQ(MixSamples(&three, mix, in, full, 1), kAxoErrorInvalidParam);
}

TEST(PcmKernelsTest, PackedMixingMatchesTheScalarFormWithinItsLowBits) {
    // The fixed seed makes each run use the same samples. The buffers hold 206 values, enough for
    // 203 mono or 103 stereo frames.
    std::mt19937 rng(7);
    std::vector<int16_t> in(2 * 103), base(2 * 103);
    for (auto& s : in) s = int16_t(rng());
    for (auto& s : base) s = int16_t(rng() >> 2);
    // Neither frame count is a multiple of its group, so each case leaves three frames over: 203 =
    // 25 * 8 + 3 and 103 = 25 * 4 + 3.
    struct Case {
        uint16_t channels;
        float left, right;
        uint32_t frames, group;  // frames packed per step
        bool identical;
    } cases[] = {
        {1, 0.7f, 0.7f, 203, 8, false},
        {2, 0.7f, 0.3f, 103, 4, false},
        {2, 1.0f, 1.0f, 103, 4, true},  // plain saturating add either way
        {2, -1.0f, 0.5f, 103, 4, false},
    };
    for (const Case& c : cases) {
        const WaveFormat f = PcmFormat(44100, c.channels, 16);
        const float v[2] = {c.left, c.right};
        std::vector<int16_t> scalar(base.begin(), base.begin() + c.frames * c.channels);
        std::vector<int16_t> packed = scalar;
        {
            Variant pin(false);
            ASSERT_EQ(MixSamples(&f, scalar.data(), in.data(), v, c.frames), 0);
        }
        {
            Variant pin(true);
            ASSERT_EQ(MixSamples(&f, packed.data(), in.data(), v, c.frames), 0);
        }
        // Values past the last whole group must match the scalar form exactly; those before it may
        // be off by up to 4.
        const uint32_t packedValues = (c.frames / c.group) * c.group * c.channels;
        bool differs = false;
        for (size_t i = 0; i < scalar.size(); i++) {
            if (i >= packedValues || c.identical) {
                ASSERT_EQ(packed[i], scalar[i]) << i;
            } else {
                ASSERT_NEAR(packed[i], scalar[i], 4) << i;
                differs = differs || packed[i] != scalar[i];
            }
        }
        // At least one difference is required, since two identical results would mean that the
        // packed form had not run at all.
        if (!c.identical) {
            EXPECT_TRUE(differs) << "the packed form drops low bits";
        }
    }
}

TEST(PcmKernelsTest, RemixingMovesMixedSamplesBetweenFactors) {
    Variant scalar(false);
    const WaveFormat f = PcmFormat(44100, 2, 16);
    const int16_t in[4] = {20000, -20000, 4, 12346};  // even: the halving loses nothing
    // The mix starts at 100 so that it stays clear of saturation with these inputs; a clipped sum
    // could not be taken out again.
    auto mixedWith = [&](std::initializer_list<float> v) {
        std::vector<int16_t> mix(4, 100);
        MixSamples(&f, mix.data(), in, std::data(v), 2);
        return mix;
    };

    // 0.70 and 0.71 mix alike: nothing to move.
    std::vector<int16_t> mix = mixedWith({0.70f, 0.70f});
    const std::vector<int16_t> before = mix;
    // RemixSamples takes the new factors first and the ones already mixed second. Both 0.70 and
    // 0.71 are cut to gain 0xB000.
    const float a[2] = {0.71f, 0.71f}, b[2] = {0.70f, 0.70f};
    ASSERT_EQ(RemixSamples(&f, mix.data(), in, a, b, 2), 0);
    EXPECT_EQ(mix, before);

    // An exact difference takes one pass: from full to silent leaves the
    // mix as it was before the source came.
    mix = mixedWith({1.0f, 1.0f});
    const float silent[2] = {0, 0}, full[2] = {1, 1};
    ASSERT_EQ(RemixSamples(&f, mix.data(), in, silent, full, 2), 0);
    EXPECT_EQ(mix, std::vector<int16_t>(4, 100));

    // An inexact one takes the samples out, then back in.
    mix = mixedWith({0.004f, 0.004f});
    std::vector<int16_t> twoPass = mix;
    const float small[2] = {0.004f, 0.004f}, out[2] = {-0.004f, -0.004f};
    MixSamples(&f, twoPass.data(), in, out, 2);
    MixSamples(&f, twoPass.data(), in, full, 2);
    std::vector<int16_t> onePass = mix;
    // 0.004 is cut to gain 0x100, or 0.00390625, so the distance to full is 0.99609375, gain
    // 0xFF00. That needs eight significant bits and would be cut to 0xF000, which is why a single
    // pass gives a different mix.
    const float d[2] = {0.99609375f, 0.99609375f};
    MixSamples(&f, onePass.data(), in, d, 2);
    ASSERT_NE(twoPass, onePass);
    ASSERT_EQ(RemixSamples(&f, mix.data(), in, full, small, 2), 0);
    EXPECT_EQ(mix, twoPass);

    WaveFormat three = f;
    three.channels = 3;
    EXPECT_EQ(RemixSamples(&three, mix.data(), in, full, small, 2), kAxoErrorInvalidParam);
}

}  // namespace
