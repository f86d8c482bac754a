/*
 * Paints synthetic pictures, codes them with a lossy OZAVEEncoder and checks what comes out,
 * either by decoding the bytes and measuring PSNR or by reading header bytes, grid size, motion
 * counts and scale exponents. Frames need Initialize first; SetParameters and AnalyzeDifference,
 * where used, come between it and EncodeFrame, because the encoder keeps their results for the
 * next frame. The helpers in oza_lossy_encode (quantiser, range fit, padding, empty block fill)
 * are also called directly with small inputs worked by hand.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "media/image/OZAVELossy.h"
#include "media/image/OZAVELossyEncoding.h"
#include "media/image/tests/LossyEncodeSupport.h"

namespace {

using namespace image_test;
using oza_lossy::kSampling411;
using oza_lossy::kSampling444;

// Searches the scan table backwards, from a place in the 8 x 8 block to its scan position. 64
// means not found; callers must not use it as an index, since 64 * cls + 64 already belongs to the
// next class.
uint32_t ZigZagIndex(uint32_t row, uint32_t column) {
    for (uint32_t i = 0; i < 64; i++)
        if (oza_lossy::kZigZag[i] == row * 8 + column) return i;
    return 64;
}

struct RoundTrip {
    Scene scene;
    uint32_t transformation;
    uint32_t sampling;
    bool alpha;
    // Lowest luma PSNR in dB that passes; alpha has its own fixed floor in the test body.
    double lumaFloor;
};

class LossyRoundTrip : public testing::TestWithParam<RoundTrip> {};

TEST_P(LossyRoundTrip, KeyFrameDecodesWithinItsFloor) {
    const RoundTrip& t = GetParam();
    ProcessorType pin(kSse);
    // Neither side is a multiple of the 16-pixel macroblock (72 = 4 x 16 + 8, 56 = 3 x 16 + 8), so
    // the right and bottom edges are coded from partly filled macroblocks.
    const uint32_t w = 72, h = 56;
    const OZAImageInfo info = LossyImageInfo(t.transformation, w, h, t.alpha, t.sampling);
    Image source(info.format, w, h, info.bitsPerPixel);
    Paint(source, t.scene, 3);
    OZAVEEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0u);
    const std::vector<uint8_t> bytes = EncodeFrame(encoder, *source.get());
    ASSERT_FALSE(bytes.empty());
    Image out(info.format, w, h, info.bitsPerPixel);
    // Gives the output known contents, so a pixel the decoder left unwritten would count as an
    // error against the source.
    out.Fill(0);
    ASSERT_EQ(DecodeFrame(info, bytes, *out.get()), 0u);
    const double luma = LumaPsnr(*source.get(), *out.get());
    std::printf(
        "%-8s transform %u sampling %06X alpha %d: %zu bytes, luma %.2f dB, B %.2f G %.2f "
        "R %.2f",
        SceneName(t.scene), t.transformation, t.sampling, t.alpha, bytes.size(), luma,
        ChannelPsnr(*source.get(), *out.get(), 0), ChannelPsnr(*source.get(), *out.get(), 1),
        ChannelPsnr(*source.get(), *out.get(), 2));
    if (t.alpha) std::printf(" A %.2f", ChannelPsnr(*source.get(), *out.get(), 3));
    std::printf("\n");
    EXPECT_GE(luma, t.lumaFloor);
    if (t.alpha) {
        EXPECT_GE(ChannelPsnr(*source.get(), *out.get(), 3), 30.0);
    }
}

// The floor follows the scene, not the transform or sampling: 30 for smooth, 35 for photo, 32 for
// artwork and 25 for noise.
INSTANTIATE_TEST_SUITE_P(PictureTransformSampling, LossyRoundTrip,
                         testing::Values(RoundTrip{Scene::kSmooth, 1, kSampling444, false, 30},
                                         RoundTrip{Scene::kSmooth, 5, kSampling444, false, 30},
                                         RoundTrip{Scene::kSmooth, 1, kSampling411, false, 30},
                                         RoundTrip{Scene::kSmooth, 5, kSampling411, false, 30},
                                         RoundTrip{Scene::kPhoto, 1, kSampling444, false, 35},
                                         RoundTrip{Scene::kPhoto, 5, kSampling411, false, 35},
                                         RoundTrip{Scene::kArtwork, 1, kSampling444, false, 32},
                                         RoundTrip{Scene::kArtwork, 5, kSampling444, false, 32},
                                         RoundTrip{Scene::kNoise, 1, kSampling444, false, 25},
                                         RoundTrip{Scene::kSmooth, 1, kSampling444, true, 30},
                                         RoundTrip{Scene::kSmooth, 5, kSampling411, true, 30}));

TEST(OZAVEEncoderLossy, RefusesWhatTheDecoderCannotShow) {
    OZAVEEncoder encoder;
    OZAImageInfo info = LossyImageInfo(1, 32, 32);
    // Shows that the base description is accepted, so each refusal below comes from what its copy
    // changes.
    EXPECT_EQ(encoder.Initialize(info), 0u);
    OZAImageInfo grey = info;
    grey.format = kUvoFormatGrey;
    grey.bitsPerPixel = 8;
    OZAImageInfo sixteen = info;
    sixteen.bitsPerPixel = 16;
    OZAImageInfo huffman = info;
    huffman.architecture = kOZAHuffmanCode;
    OZAImageInfo degree = info;
    degree.blockingDegree = 4;
    OZAImageInfo sampling = info;
    sampling.sampling = 0x00040202;
    for (const OZAImageInfo& bad : {grey, sixteen, huffman, degree, sampling})
        EXPECT_EQ(encoder.Initialize(bad), 1u);
}

// Macroblocks are 16 pixels wide, so the plain transform needs 2 columns for width 17 and 1 row
// for height 16. The lapped one adds one each way, giving 3 x 2. Header byte 2 is 0 for lapped and
// 1 for plain.
TEST(OZAVEEncoderLossy, GridOfTheCodingMode) {
    // Width 17 under the lapped transform: two picture columns plus one.
    const OZAImageInfo info = LossyImageInfo(5, 17, 16);
    Image source(info.format, 17, 16, 24);
    Paint(source, Scene::kSmooth);
    OZAVEEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0u);
    std::vector<uint8_t> bytes = EncodeFrame(encoder, *source.get());
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(encoder.GetMacroblocksAcross(), 3u);
    EXPECT_EQ(encoder.GetMacroblocksDown(), 2u);
    EXPECT_EQ(bytes[2], 0);
    // A difference frame of a lapped stream is coded with the plain transform.
    bytes = EncodeFrame(encoder, *source.get(), OZAVEEncoder::kDifferenceFrame);
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(encoder.GetMacroblocksAcross(), 2u);
    EXPECT_EQ(encoder.GetMacroblocksDown(), 1u);
    EXPECT_EQ(bytes[2], 1);
    // The switch to the plain transform holds for the coded frame only; the description given to
    // Initialize keeps its 5.
    EXPECT_EQ(encoder.GetImageInfo().transformation, 5u);
}

TEST(OZAVEEncoderLossy, HeaderBytes) {
    const OZAImageInfo info = LossyImageInfo(1, 32, 32);
    Image frame(info.format, 32, 32, 24), reference(info.format, 32, 32, 24);
    struct Case {
        uint32_t postFilter;
        int references;  // 0: no motion analysis
        uint8_t byte1;
    };
    // Byte 1 combines two independent parts: post filter 2 gives 0x08 and two references give
    // 0x03, together 0x0B. Post filters 1 and 3 give the same bits.
    const Case cases[] = {{0, 0, 0x00}, {1, 0, 0x04}, {2, 0, 0x08}, {3, 0, 0x04},
                          {0, 1, 0x01}, {0, 2, 0x03}, {2, 2, 0x0B}};
    for (const Case& c : cases) {
        OZAVEEncoder encoder;
        ASSERT_EQ(encoder.Initialize(info), 0u);
        OZAVEEncodeParameters p;
        p.postFilter = c.postFilter;
        encoder.SetParameters(p);
        // Painted anew for each case because AnalyzeDifference can change the frame in place, as
        // it does when it halves intra macroblocks.
        Paint(frame, Scene::kSmooth);
        Paint(reference, Scene::kSmooth, 1, 1, 0);
        uint32_t flags = 0;
        if (c.references) {
            int32_t step;
            ASSERT_EQ(encoder.AnalyzeDifference(*frame.get(), *reference.get(), &step,
                                                c.references == 2 ? reference.get() : nullptr),
                      0u);
            flags = OZAVEEncoder::kDifferenceFrame;
        }
        const std::vector<uint8_t> bytes = EncodeFrame(encoder, *frame.get(), flags);
        ASSERT_GE(bytes.size(), 5u);
        EXPECT_EQ(bytes[0], 0x28);
        EXPECT_EQ(bytes[1], c.byte1) << c.postFilter << " " << c.references;
        EXPECT_EQ(bytes[2], 1);
        EXPECT_EQ(bytes[3], 8);
        EXPECT_EQ(bytes[4] & 0x80, 0);
        // The analysis is consumed by the frame.
        EXPECT_EQ(encoder.GetMotionCount(), 0);
    }
}

// A step is 1 / q rounded: 1 / 0.4287 = 2.33 gives 2. The lapped adjustment starts from that
// rounded step, so rounding happens twice: at (1, 1) 1 / 0.192 = 5.2 gives 5, then 1 / (0.2 x
// 1.75) = 2.86 gives 3.
TEST(OZAVEEncoderLossy, QuantiserStepsAtTheDefaultQualities) {
    // Worked by hand from the default quality words.
    struct Step {
        uint32_t cls, row, column;
        bool lapped;
        uint32_t step;
    };
    const Step steps[] = {
        {0, 0, 0, false, 2},   // q = 0.5
        {0, 0, 1, false, 2},   // q = 0.5 - 0.25 (1/6)^0.7 = 0.4287
        {0, 3, 3, false, 8},   // q = 0.25 x 0.5
        {0, 0, 7, false, 4},   // q = 0.25
        {0, 7, 7, false, 8},   // q = 0.25 x 0.5
        {1, 0, 0, false, 3},   // q = 0.3
        {1, 0, 7, false, 5},   // q = 0.2
        {1, 7, 7, false, 10},  // q = 0.2 x 0.5
        {0, 1, 0, true, 1},    // step 2, then 1 / (0.5 x 1.4)
        {0, 1, 1, true, 3},    // q = 0.3841 x 0.5: step 5, then 1 / (0.2 x 1.75)
        {0, 0, 1, true, 2},    // even rows keep their step
    };
    for (const Step& s : steps) {
        float reciprocal[128];
        uint8_t bytes[128];
        oza_lossy_encode::BuildQuantizer(OZAVEEncodeParameters{}, 1.0, s.lapped, reciprocal, bytes);
        const uint32_t at = 64 * s.cls + ZigZagIndex(s.row, s.column);
        // The byte stores the step less one, which lets steps 1 to 256 fit in 0 to 255.
        EXPECT_EQ(bytes[at] + 1u, s.step) << s.cls << " (" << s.row << ", " << s.column << ")";
        // The float is the reciprocal of the rounded step, not q itself: 0.5 where q is 0.4287.
        EXPECT_FLOAT_EQ(reciprocal[at], 1.0f / s.step);
    }
    // Steps are clamped to 1 to 256: 1 / 0.001 = 1000 is cut to 256, and 1 / 4 is raised to 1.
    EXPECT_EQ(oza_lossy_encode::StepOf(0.00005), 256u);
    EXPECT_EQ(oza_lossy_encode::StepOf(0.001), 256u);
    EXPECT_EQ(oza_lossy_encode::StepOf(4.0), 1u);
}

// Each halving of m adds 2 to the exponent, and a small enough final half gives 1 back. 300 goes
// to 150, then 75: 0 + 4 - 1 = 3. 400 goes to 200, then 100, which is too large to give one back:
// 4. 128 still fits, so it stays at its starting exponent, as does 100.
TEST(OZAVEEncoderLossy, RangeFit) {
    struct Fit {
        float m;
        int32_t from, to;
    };
    const Fit fits[] = {{150, 0, 1},   {400, 0, 4}, {300, 0, 3},  {100, 0, 0},
                        {192, -3, -2}, {128, 2, 2}, {1000, -3, 3}};
    for (const Fit& f : fits)
        EXPECT_EQ(oza_lossy_encode::FitRange(f.m, f.from), f.to) << f.m << " " << f.from;
    // Two exponents up halve the scale: from -3 to 3 are three halvings, 8/3 to 1/3.
    EXPECT_FLOAT_EQ(oza_lossy_encode::ScaleOf(-3), 8.0f / 3);
    EXPECT_FLOAT_EQ(oza_lossy_encode::ScaleOf(0), 1.0f);
    EXPECT_FLOAT_EQ(oza_lossy_encode::ScaleOf(3), 1.0f / 3);
}

TEST(OZAVEEncoderLossy, PaddingRepeatsTheLastRowAndColumn) {
    // A block with 4 rows and 5 columns fetched.
    uint8_t planes[2 * 64] = {};
    for (uint32_t c = 0; c < 2; c++)
        for (uint32_t y = 0; y < 4; y++)
            for (uint32_t x = 0; x < 5; x++)
                planes[64 * c + 8 * y + x] = uint8_t(c * 100 + y * 10 + x);
    // The arguments after the planes are the plane count, then columns, then rows. Sample (7, 7)
    // of plane 1 must become 100 + 30 + 4 = 134.
    oza_lossy_encode::PadBlock(planes, 2, 5, 4);
    for (uint32_t c = 0; c < 2; c++)
        for (uint32_t y = 0; y < 8; y++)
            for (uint32_t x = 0; x < 8; x++)
                EXPECT_EQ(planes[64 * c + 8 * y + x],
                          c * 100 + (y < 4 ? y : 3) * 10 + (x < 5 ? x : 4))
                    << c << " " << x << " " << y;
}

TEST(OZAVEEncoderLossy, LappedMeanFillOfASmallPicture) {
    // Macroblock (0, 0) of a 16 x 16 picture: blocks 4, 5, 7, 8 are present.
    float blocks[2][9][64] = {};
    const bool present[9] = {false, false, false, false, true, true, false, true, true};
    for (uint32_t c = 0; c < 2; c++)
        for (uint32_t k : {4u, 5u, 7u, 8u})
            for (uint32_t i = 0; i < 64; i++) blocks[c][k][i] = float(10 * k + c + (i % 2) * 2);
    oza_lossy_encode::FillEmptyBlocks(blocks, present, 2);
    // Source block for each place in the 3 x 3 grid. Blocks 1 and 2 take from below, 3 and 6 from
    // the right; block 0 has no present block in its row or column and still ends with the mean of
    // 4.
    const uint32_t from[9] = {4, 4, 5, 4, 4, 5, 7, 7, 8};
    for (uint32_t c = 0; c < 2; c++)
        for (uint32_t k : {0u, 1u, 2u, 3u, 6u})
            for (uint32_t i = 0; i < 64; i++)
                ASSERT_FLOAT_EQ(blocks[c][k][i], float(10 * from[k] + c + 1)) << c << " " << k;
    // A lone corner block fills, by the fallback, what its rows and columns
    // do not reach.
    float lone[1][9][64] = {};
    const bool corner[9] = {true, false, false, false, false, false, false, false, false};
    for (float& v : lone[0][0]) v = 7;
    oza_lossy_encode::FillEmptyBlocks(lone, corner, 1);
    // Blocks 4, 5, 7 and 8 share neither row nor column with block 0, so they are the ones that
    // need the fallback.
    for (uint32_t k = 1; k < 9; k++) EXPECT_FLOAT_EQ(lone[0][k][0], 7) << k;
}

TEST(OZAVEEncoderLossy, IntraMacroblockOfADifferenceFrame) {
    // Against a noisy reference nothing predicts a flat frame: every
    // macroblock is intra, halved, and starts from exponent -3.
    const OZAImageInfo info = LossyImageInfo(1, 32, 16);
    Image frame(info.format, 32, 16, 24), reference(info.format, 32, 16, 24);
    Paint(reference, Scene::kNoise, 5);
    struct Case {
        uint8_t value;
        int8_t luma;  // exponent after the range fit
    };
    // 0: nothing to fit, -3 stays. 200, halved to 100: Y DC 400 at step 2
    // gives 200 x 8/3 = 533 -> 267, 133, 67: -3 + 6 - 1 = 2.
    for (const Case c : {Case{0, -3}, Case{200, 2}}) {
        // Refilled for each case, since the analysis halves the frame's own pixels.
        frame.Fill(c.value);
        OZAVEEncoder encoder;
        ASSERT_EQ(encoder.Initialize(info), 0u);
        int32_t step = 0;
        ASSERT_EQ(encoder.AnalyzeDifference(*frame.get(), *reference.get(), &step, nullptr), 0u);
        EXPECT_EQ(encoder.GetIntraCount(), 2);
        // With no predicted macroblock the step comes back as the largest int32_t, replacing the 0
        // set above.
        EXPECT_EQ(step, 0x7FFFFFFF);
        EXPECT_EQ(frame.At(3, 3)[0], c.value / 2);
        ASSERT_FALSE(EncodeFrame(encoder, *frame.get(), OZAVEEncoder::kDifferenceFrame).empty());
        for (uint32_t m = 0; m < 2; m++) {
            // Exponents are stored in pairs per macroblock, luma first and colour second.
            EXPECT_EQ(encoder.GetScaleExponents()[2 * m], c.luma);
            EXPECT_EQ(encoder.GetScaleExponents()[2 * m + 1], -3);  // flat colour: U = V = 0
        }
    }
}

TEST(OZAVEEncoderLossy, SizeLimitsMoveTheCodedSize) {
    const OZAImageInfo info = LossyImageInfo(1, 64, 64);
    Image source(info.format, 64, 64, 24);
    Paint(source, Scene::kPhoto, 9);
    OZAVEEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0u);
    const size_t plain = EncodeFrame(encoder, *source.get()).size();
    // Both words 0 (and equal words): no requantisation.
    OZAVEEncodeParameters p;
    p.largestSize = p.smallestSize = 500;
    encoder.SetParameters(p);
    EXPECT_EQ(EncodeFrame(encoder, *source.get()).size(), plain);
    // Zero leaves only the upper limit at work; the next setting puts the upper limit far out of
    // reach so that the lower one decides.
    p.smallestSize = 0;
    p.largestSize = static_cast<uint32_t>(plain / 2);
    encoder.SetParameters(p);
    const size_t limited = EncodeFrame(encoder, *source.get()).size();
    p.largestSize = 1000000;
    p.smallestSize = static_cast<uint32_t>(plain * 2);
    encoder.SetParameters(p);
    const size_t raised = EncodeFrame(encoder, *source.get()).size();
    std::printf("coded %zu bytes, limited to %zu: %zu, raised to %zu: %zu\n", plain, plain / 2,
                limited, plain * 2, raised);
    // Only the direction is checked: the coded size need not meet the limit exactly.
    EXPECT_LT(limited, plain);
    EXPECT_GT(raised, plain);
}

// Coding twice with one encoder shows that no state from the first frame leaks into a second key
// frame; the other encoder shows that the bytes do not depend on the instance.
TEST(OZAVEEncoderLossy, SameInputSameOutput) {
    const OZAImageInfo info = LossyImageInfo(5, 40, 40, true, kSampling411);
    Image source(info.format, 40, 40, 32);
    Paint(source, Scene::kPhoto, 2);
    OZAVEEncoder a, b;
    ASSERT_EQ(a.Initialize(info), 0u);
    ASSERT_EQ(b.Initialize(info), 0u);
    const std::vector<uint8_t> first = EncodeFrame(a, *source.get());
    EXPECT_EQ(first, EncodeFrame(a, *source.get()));
    EXPECT_EQ(first, EncodeFrame(b, *source.get()));
}

}  // namespace
