// Lossy frames of the OZA image decoder, from streams the test states field
// by field.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "graphics/kernels/DrawKernels.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAVEDecoder.h"
#include "media/image/OZAVEEncoder.h"
#include "media/image/tests/ImageTestSupport.h"
#include "media/image/tests/LossyFrameBuilder.h"

namespace {

using image_test::Decoded;
using image_test::Image;
using image_test::LossyFrame;
using image_test::LossyInfo;
using image_test::ProcessorType;
using Bytes = std::vector<uint8_t>;
using oza_lossy::kSampling411;
using oza_lossy::kSampling444;

uint32_t Decode(OZAVEDecoder& decoder, const Bytes& bytes, UvoImageBuffer* into,
                uint32_t flags = 0) {
    return Decoded(bytes,
                   [&](OZAVEDecodeContext& c) { return decoder.DecodeImage(*into, c, flags); });
}

// Sets the DC coefficient of every block of one channel of a macroblock.
// Blocks: Y 0-3, then U, V and A as the sampling places them.
void SetDc(LossyFrame& f, uint32_t x, uint32_t y, uint32_t channel, int8_t value, bool full,
           bool alpha) {
    if (channel == 3 && !alpha) return;
    if (channel == 0) {
        for (uint32_t b = 0; b < 4; b++) f.At(x, y, b, 0, 0) = value;
    } else if (full) {
        for (uint32_t b = 0; b < 4; b++) f.At(x, y, 4 * channel + b, 0, 0) = value;
    } else if (channel < 3) {
        f.At(x, y, 3 + channel, 0, 0) = value;
    } else {
        for (uint32_t b = 0; b < 4; b++) f.At(x, y, 6 + b, 0, 0) = value;
    }
}

TEST(OZAVEDecoderLossyTest, DcBlocksAndParameterBytesGiveFlatMacroblocks) {
    // Step q + 1 = 4 and DC symbol 100 give 400, which the transform turns
    // into 100; parameters 0, 1, 2, -2 scale it by 1, 1.5, 2 and 0.5.
    const int8_t parameters[4] = {0, 1, 2, -2};
    const uint8_t expected[4] = {100, 150, 200, 50};
    for (uint32_t sampling : {oza_lossy::kSampling444, oza_lossy::kSampling411})
        for (bool alpha : {false, true})
            for (uint32_t mask : {image_test::kPlain, image_test::kMmx, image_test::kSse}) {
                SCOPED_TRACE(testing::Message()
                             << "sampling " << sampling << " alpha " << alpha << " mask " << mask);
                ProcessorType type(mask);
                const OZAImageInfo info = LossyInfo(1, 64, 16, alpha, sampling);
                LossyFrame f(info);
                memset(f.quant, 3, sizeof f.quant);
                for (uint32_t x = 0; x < 4; x++) {
                    f.SetParameters(x, 0, parameters[x], 0);
                    SetDc(f, x, 0, 0, 100, sampling == kSampling444, alpha);
                    SetDc(f, x, 0, 3, 60, sampling == kSampling444, alpha);  // A: 60
                }
                OZAVEDecoder decoder;
                ASSERT_EQ(decoder.Initialize(info), 0u);
                Image out(info.format, 64, 16, info.bitsPerPixel);
                ASSERT_EQ(Decode(decoder, f.Bytes(), out.get()), 0u);
                for (int32_t y = 0; y < 16; y++)
                    for (int32_t x = 0; x < 64; x++) {
                        const uint8_t* p = out.At(x, y);
                        ASSERT_EQ(p[0], expected[x / 16]) << x << "," << y;
                        ASSERT_EQ(p[1], expected[x / 16]) << x << "," << y;
                        ASSERT_EQ(p[2], expected[x / 16]) << x << "," << y;
                        // Alpha takes the luminance weights.
                        if (alpha) {
                            ASSERT_EQ(p[3], 60 * expected[x / 16] / 100) << x << "," << y;
                        }
                    }
            }
}

// Two frames of one macroblock row, 96 pixels across, decoded: the
// macroblocks at `columns` give the same pixels in both.
void ExpectSameMacroblocks(const OZAImageInfo& info, const LossyFrame& a, const LossyFrame& b,
                           std::initializer_list<int32_t> columns) {
    Image got[2] = {Image(info.format, 96, 16, info.bitsPerPixel),
                    Image(info.format, 96, 16, info.bitsPerPixel)};
    for (int k = 0; k < 2; k++) {
        OZAVEDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0u);
        ASSERT_EQ(Decode(decoder, (k ? b : a).Bytes(), got[k].get()), 0u);
    }
    const uint32_t bpp = info.bitsPerPixel / 8;
    for (int32_t y = 0; y < 16; y++)
        for (int32_t x : columns)
            ASSERT_EQ(memcmp(got[0].At(16 * x, y), got[1].At(16 * x, y), 16 * bpp), 0)
                << "macroblock " << x << " row " << y;
}

TEST(OZAVEDecoderLossyTest, MacroblocksAfterBusyOnesKeepNothingOfThem) {
    // Busy macroblocks (every coefficient of every block set) between ones
    // with a DC in luma alone or nothing at all: those decode as they do
    // with the busy ones left empty.
    std::mt19937 rng(41);
    for (uint32_t sampling : {oza_lossy::kSampling444, oza_lossy::kSampling411})
        for (bool alpha : {false, true})
            for (uint32_t mask : {image_test::kPlain, image_test::kMmx, image_test::kSse}) {
                SCOPED_TRACE(testing::Message()
                             << "sampling " << sampling << " alpha " << alpha << " mask " << mask);
                ProcessorType type(mask);
                const OZAImageInfo info = LossyInfo(1, 96, 16, alpha, sampling);
                LossyFrame busy(info), quiet(info);
                memset(busy.quant, 3, sizeof busy.quant);
                memset(quiet.quant, 3, sizeof quiet.quant);
                for (LossyFrame* f : {&busy, &quiet})
                    SetDc(*f, 1, 0, 0, 100, sampling == kSampling444, alpha);
                for (uint32_t x : {0u, 2u, 3u, 5u})
                    for (uint32_t b = 0; b < busy.blocks; b++)
                        for (uint32_t k = 0; k < 64; k++)
                            busy.At(x, 0, b, k / 8, k % 8) =
                                static_cast<int8_t>(static_cast<int>(rng() % 41) - 20);
                ExpectSameMacroblocks(info, busy, quiet, {1, 4});
            }
}

TEST(OZAVEDecoderLossyTest, MacroblocksAfterLowOnesKeepNothingOfThem) {
    // Blocks whose coefficients lie in the first two rows and columns take
    // the low transform, which leaves its result apart and the block clear.
    // Macroblocks with all four such coefficients in every block, each
    // followed by one with a first coefficient and one of the other three:
    // those decode as they do with the first ones left empty.
    const uint32_t positions[][2] = {{0, 1}, {1, 0}, {1, 1}};
    for (uint32_t sampling : {oza_lossy::kSampling444, oza_lossy::kSampling411})
        for (uint32_t mask : {image_test::kMmx, image_test::kSse}) {
            SCOPED_TRACE(testing::Message() << "sampling " << sampling << " mask " << mask);
            ProcessorType type(mask);
            const OZAImageInfo info = LossyInfo(1, 96, 16, false, sampling);
            LossyFrame low(info), quiet(info);
            memset(low.quant, 3, sizeof low.quant);
            memset(quiet.quant, 3, sizeof quiet.quant);
            for (uint32_t k = 0; k < 3; k++)
                for (uint32_t b = 0; b < low.blocks; b++) {
                    for (uint32_t q = 0; q < 4; q++)
                        low.At(2 * k, 0, b, q / 2, q % 2) = static_cast<int8_t>(9 + 5 * q + b);
                    for (LossyFrame* f : {&low, &quiet}) {
                        f->At(2 * k + 1, 0, b, 0, 0) = 30;
                        f->At(2 * k + 1, 0, b, positions[k][0], positions[k][1]) = -12;
                    }
                }
            ExpectSameMacroblocks(info, low, quiet, {1, 3, 5});
        }
}

TEST(OZAVEDecoderLossyTest, ParametersThatShareAWeightSlotKeepTheirOwnWeights) {
    // The decoder keeps the weights of the parameters a frame uses in slots
    // chosen by a parameter's low four bits. Macroblocks that alternate
    // between parameters 16 apart decode as in frames of one parameter each.
    // One decoder takes all the frames: after each mixed one the two of one
    // parameter each, and then the next tables, so that a slot left by the
    // last frame holds a parameter the next one asks for.
    const int8_t pairs[][2] = {{0, 16}, {-2, 14}, {1, -15}, {-7, 9}};
    std::mt19937 rng(43);
    for (uint32_t sampling : {kSampling444, kSampling411})
        for (uint32_t mask : {image_test::kPlain, image_test::kMmx, image_test::kSse}) {
            ProcessorType type(mask);
            const OZAImageInfo info = LossyInfo(1, 64, 16, false, sampling);
            OZAVEDecoder shared;
            ASSERT_EQ(shared.Initialize(info), 0u);
            for (uint32_t frame = 0; frame < 8; frame++) {
                const int8_t* pair = pairs[frame % 4];
                SCOPED_TRACE(testing::Message()
                             << "sampling " << sampling << " mask " << mask << " frame " << frame);
                LossyFrame mixed(info);
                for (uint8_t& q : mixed.quant) q = static_cast<uint8_t>(rng() % 8);
                for (int8_t& c : mixed.coefficients)
                    c = static_cast<int8_t>(static_cast<int>(rng() % 9) - 4);
                LossyFrame uniform[2] = {mixed, mixed};
                for (uint32_t x = 0; x < 4; x++) {
                    mixed.SetParameters(x, 0, pair[x % 2], pair[1 - x % 2]);
                    for (uint32_t k = 0; k < 2; k++)
                        uniform[k].SetParameters(x, 0, pair[k], pair[1 - k]);
                }
                Image expected[2] = {Image(info.format, 64, 16, info.bitsPerPixel),
                                     Image(info.format, 64, 16, info.bitsPerPixel)};
                for (uint32_t k = 0; k < 2; k++) {
                    OZAVEDecoder fresh;
                    ASSERT_EQ(fresh.Initialize(info), 0u);
                    ASSERT_EQ(Decode(fresh, uniform[k].Bytes(), expected[k].get()), 0u);
                }
                Image got(info.format, 64, 16, info.bitsPerPixel);
                ASSERT_EQ(Decode(shared, mixed.Bytes(), got.get()), 0u);
                for (int32_t y = 0; y < 16; y++)
                    for (int32_t x = 0; x < 64; x += 16)
                        ASSERT_EQ(memcmp(got.At(x, y), expected[x / 16 % 2].At(x, y), 48), 0)
                            << "macroblock " << x / 16 << " row " << y;
                for (uint32_t k : {1u, 0u}) {
                    ASSERT_EQ(Decode(shared, uniform[k].Bytes(), got.get()), 0u);
                    for (int32_t y = 0; y < 16; y++)
                        ASSERT_EQ(memcmp(got.At(0, y), expected[k].At(0, y), 64 * 3), 0)
                            << "one parameter " << k << " row " << y;
                }
            }
        }
}

TEST(OZAVEDecoderLossyTest, ColourDifferenceBlocksWithADcAloneAreRaisedFlat) {
    // 4:1:1 macroblocks whose U and V blocks hold a DC alone, up to the
    // values that saturate a signed byte: every pixel takes the colour of
    // the transformed DCs, repeated or interpolated.
    struct Case {
        int8_t u, v;
    };
    const Case cases[] = {{127, -100}, {-128, 127}, {50, 0}, {-7, 33}, {0, 0}, {40, -128}};
    const uint32_t n = sizeof cases / sizeof cases[0];
    const OZAImageInfo info = LossyInfo(1, 16 * n, 16, false, kSampling411);
    LossyFrame f(info);
    memset(f.quant, 3, sizeof f.quant);
    for (uint32_t x = 0; x < n; x++) {
        SetDc(f, x, 0, 0, 100, false, false);
        SetDc(f, x, 0, 1, cases[x].u, false, false);
        SetDc(f, x, 0, 2, cases[x].v, false, false);
    }
    // The value a block of DC symbol d transforms to, held to a signed byte.
    auto flat = [](int8_t d) {
        int16_t block[64] = {};
        block[0] = static_cast<int16_t>(4 * d);
        oza_lossy::InverseTransformIntegerPortable(block, 14, 16, false);
        return oza_lossy::Saturate(block[0], -128, 127);
    };
    for (uint32_t mask : {image_test::kMmx, image_test::kSse})
        for (uint32_t flags : {0u, OZAVEDecoder::kNotForDisplay}) {
            SCOPED_TRACE(testing::Message() << "mask " << mask << " flags " << flags);
            ProcessorType type(mask);
            OZAVEDecoder decoder;
            ASSERT_EQ(decoder.Initialize(info), 0u);
            Image out(info.format, 16 * n, 16, 24);
            ASSERT_EQ(Decode(decoder, f.Bytes(), out.get(), flags), 0u);
            for (uint32_t x = 0; x < n; x++) {
                int32_t bgr[3];
                oza_lossy::ConvertColour(flat(100), flat(cases[x].u), flat(cases[x].v), bgr);
                for (int32_t y = 0; y < 16; y++)
                    for (int32_t i = 0; i < 16; i++)
                        for (int c = 0; c < 3; c++)
                            ASSERT_EQ(out.At(16 * static_cast<int32_t>(x) + i, y)[c],
                                      oza_lossy::Saturate(bgr[c], 0, 255))
                                << "macroblock " << x << " pixel " << i << "," << y;
            }
        }
}

TEST(OZAVEDecoderLossyTest, ColourValuesAndDestinationDepths) {
    // Step 9: Y symbol 127 saturates to 255, U symbol 127 to 127.
    const OZAImageInfo info = LossyInfo(1, 32, 16);
    LossyFrame f(info);
    memset(f.quant, 8, sizeof f.quant);
    SetDc(f, 0, 0, 0, 127, true, false);  // white
    SetDc(f, 1, 0, 1, 127, true, false);  // Y 0, U 127
    const Bytes coded = f.Bytes();
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    struct Case {
        uint32_t format, bpp;
        uint8_t fourth;  // the fourth byte after the frame
    };
    // RGBA destinations are opaque; other 32-bit ones keep their byte.
    const Case cases[] = {
        {kUvoFormatRGB, 24, 0}, {kUvoFormatRGB, 32, 0x99}, {kUvoFormatRGBA, 32, 255}};
    for (const Case& c : cases) {
        Image out(c.format, 32, 16, c.bpp);
        out.Fill(0x99);
        ASSERT_EQ(Decode(decoder, coded, out.get()), 0u) << c.bpp;
        const uint8_t white[3] = {255, 255, 255}, blue[3] = {222, 0, 0};
        EXPECT_EQ(memcmp(out.At(3, 5), white, 3), 0) << c.bpp;
        EXPECT_EQ(memcmp(out.At(20, 9), blue, 3), 0) << c.bpp;
        if (c.bpp == 32) {
            EXPECT_EQ(out.At(20, 9)[3], c.fourth);
        }
    }
    // Depths without a lossy writer.
    for (uint32_t bpp : {8u, 16u}) {
        EXPECT_EQ(decoder.GetLossyRestoreFunction(kUvoFormatRGB, bpp, 0), nullptr);
        Image out(kUvoFormatRGB, 32, 16, bpp);
        EXPECT_EQ(Decode(decoder, coded, out.get()), 1u) << bpp;
    }
    EXPECT_NE(decoder.GetLossyRestoreFunction(kUvoFormatRGB, 24, OZAVEDecoder::kDifferenceFrame),
              decoder.GetLossyRestoreFunction(kUvoFormatRGB, 24, 0));
    EXPECT_NE(decoder.GetLossyRestoreFunction(kUvoFormatRGBA, 32, 0),
              decoder.GetLossyRestoreFunction(kUvoFormatRGB, 32, 0));
}

class Counter : public OZAVEDecoder {
public:
    uint32_t OnDecodedBlock(uint32_t row, uint32_t column, const OZAVEBlockRect* rect) override {
        blocks.push_back({row, column});
        EXPECT_EQ(rect->left | rect->top | rect->width | rect->height, 0);
        return blocks.size() == stopAfter ? stopWith : 0;
    }
    std::vector<std::pair<uint32_t, uint32_t>> blocks;
    size_t stopAfter = 0;
    uint32_t stopWith = 0;
};

void Randomise(LossyFrame& f, uint32_t x, uint32_t y, uint32_t seed) {
    std::mt19937 rng(seed);
    for (uint32_t b = 0; b < f.blocks; b++)
        for (int k = 0; k < 12; k++)
            f.At(x, y, b, k / 4, k % 4) = static_cast<int8_t>(rng() % 41 - 20);
}

TEST(OZAVEDecoderLossyTest, ConversionFormsGiveTheSameBytes) {
    // 4:4:4 so that no chroma rule differs; 40 pixels: vector steps and a tail.
    for (bool alpha : {false, true})
        for (uint32_t bpp : {24u, 32u}) {
            if (alpha && bpp == 24) continue;
            const OZAImageInfo info = LossyInfo(1, 40, 20, alpha);
            LossyFrame f(info);
            memset(f.quant, 6, sizeof f.quant);
            for (uint32_t y = 0; y < f.down; y++)
                for (uint32_t x = 0; x < f.across; x++) {
                    Randomise(f, x, y, 7 * y + x);
                    for (uint32_t b = 0; b < f.blocks; b++) f.At(x, y, b, 0, 0) = 20;
                }
            const Bytes coded = f.Bytes();
            std::vector<Bytes> results;
            for (uint32_t mask : {image_test::kMmx, image_test::kSse}) {
                ProcessorType type(mask);
                OZAVEDecoder decoder;
                ASSERT_EQ(decoder.Initialize(info), 0u);
                Image out(alpha ? kUvoFormatRGBA : kUvoFormatRGB, 40, 20, bpp);
                out.Fill(0x33);
                ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
                results.push_back(out.Bytes());
            }
            EXPECT_EQ(results[0], results[1]) << alpha << " " << bpp;
        }
}

// A frame of random low frequencies and DC terms in [-dc, dc], quantiser
// entries below `quant`.
Bytes RandomFrame(const OZAImageInfo& info, uint32_t seed, uint32_t quant, int32_t dc) {
    LossyFrame f(info);
    std::mt19937 rng(seed);
    for (uint32_t i = 0; i < 128; i++) f.quant[i] = static_cast<uint8_t>(rng() % quant);
    for (uint32_t y = 0; y < f.down; y++)
        for (uint32_t x = 0; x < f.across; x++) {
            Randomise(f, x, y, seed + 7 * y + x);
            for (uint32_t b = 0; b < f.blocks; b++)
                f.At(x, y, b, 0, 0) =
                    static_cast<int8_t>(static_cast<int32_t>(rng() % (2 * dc + 1)) - dc);
        }
    return f.Bytes();
}

// A frame decoded under each form: portable (MMX and SSE without SSE2),
// SSE2 alone, up to SSSE3, and every extension there is.
std::vector<Bytes> DecodedInEveryForm(const OZAImageInfo& info, const Bytes& coded, uint32_t format,
                                      uint32_t bpp) {
    struct Run {
        uint32_t mask, cap;
    };
    const Run runs[] = {{kZykProcessorMMX | kZykProcessorSSE, kUvoSimdNone},
                        {image_test::kSse, kUvoSimdSse2},
                        {image_test::kSse, kUvoSimdSsse3},
                        {image_test::kSse, kUvoSimdAvx2}};
    std::vector<Bytes> results;
    for (const Run& run : runs) {
        ProcessorType type(run.mask);
        const uint32_t previous = uvoSetSimdCap(run.cap);
        OZAVEDecoder decoder;
        Image out(format, info.width, info.height, bpp);
        out.Fill(0x5A);
        uint32_t r = decoder.Initialize(info);
        if (r == 0) r = Decode(decoder, coded, out.get());
        uvoSetSimdCap(previous);
        EXPECT_EQ(r, 0u);
        results.push_back(out.Bytes());
    }
    return results;
}

TEST(OZAVEDecoderLossyTest, Sse2FormsGiveTheSameBytesAsPortableOnes) {
    // With MMX and SSE but no SSE2 every stage takes its portable form; with
    // SSE2 the vector ones (symbol scan, transform, stores, chroma, rows).
    // Macroblocks empty, DC only, sparse and dense; 56 pixels across gives
    // vector steps and a tail.
    for (uint32_t transformation : {1u, 5u})
        for (uint32_t sampling : {oza_lossy::kSampling444, oza_lossy::kSampling411})
            for (uint32_t bpp : {24u, 32u}) {
                SCOPED_TRACE(testing::Message() << transformation << " " << sampling << " " << bpp);
                const OZAImageInfo info = LossyInfo(transformation, 56, 40, false, sampling);
                LossyFrame f(info);
                std::mt19937 rng(transformation * 7 + bpp);
                for (uint32_t i = 0; i < 128; i++) f.quant[i] = static_cast<uint8_t>(rng() % 12);
                for (uint32_t y = 0; y < f.down; y++)
                    for (uint32_t x = 0; x < f.across; x++) {
                        const uint32_t kind = (x + 2 * y) % 4;
                        for (uint32_t b = 0; b < f.blocks; b++) {
                            if (kind >= 1)
                                f.At(x, y, b, 0, 0) = static_cast<int8_t>(rng() % 61 - 30);
                            if (kind == 2)
                                f.At(x, y, b, rng() % 8, rng() % 8) =
                                    static_cast<int8_t>(rng() % 21 - 10);
                        }
                        if (kind == 3) Randomise(f, x, y, 3 * y + x);
                    }
                const Bytes coded = f.Bytes();
                const std::vector<Bytes> results =
                    DecodedInEveryForm(info, coded, kUvoFormatRGB, bpp);
                for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[0], results[k]) << k;
            }
}

TEST(OZAVEDecoderLossyTest, LappedAlphaMacroblocksGiveTheSameBytesInEveryForm) {
    // The lapped stage takes blocks that share no carry in pairs under AVX2;
    // with alpha the macroblocks hold 10 and 16 blocks.
    for (uint32_t sampling : {oza_lossy::kSampling444, oza_lossy::kSampling411}) {
        SCOPED_TRACE(sampling);
        const OZAImageInfo info = LossyInfo(5, 48, 40, true, sampling);
        const std::vector<Bytes> results =
            DecodedInEveryForm(info, RandomFrame(info, sampling, 10, 40), kUvoFormatRGBA, 32);
        for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[0], results[k]) << k;
    }
}

TEST(OZAVEDecoderLossyTest, KeyRowsOf24BitsGiveTheSameBytesInEveryForm) {
    // 24-bit key rows go 32 pixels at a time with AVX2, then 16 with SSSE3,
    // then one by one; the widths give each mix of those steps. Large DC
    // terms reach both bounds.
    for (int32_t width : {8, 31, 48, 100, 136}) {
        SCOPED_TRACE(width);
        const OZAImageInfo info = LossyInfo(1, width, 24, false, kSampling444);
        const std::vector<Bytes> results =
            DecodedInEveryForm(info, RandomFrame(info, width, 16, 60), kUvoFormatRGB, 24);
        for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[0], results[k]) << k;
    }
}

TEST(OZAVEDecoderLossyTest, LappedColourDifferencesRaisedInTheRowsGiveTheSameBytesInEveryForm) {
    // With AVX2, 24-bit lapped 4:1:1 key frames leave their colour
    // differences at their size in the strip and raise them as the rows
    // are made, 32 pixels at a time and then one by one. The widths give
    // each mix of those (none of 32, 32 and a tail, several runs of 32),
    // the heights bands cut short before and after row 15, which repeats
    // row 7 of its samples. Large DC terms reach both bounds.
    for (int32_t width : {16, 31, 32, 56, 100, 160})
        for (int32_t height : {8, 15, 32, 47}) {
            SCOPED_TRACE(testing::Message() << width << " x " << height);
            const OZAImageInfo info = LossyInfo(5, width, height, false, kSampling411);
            const std::vector<Bytes> results = DecodedInEveryForm(
                info, RandomFrame(info, 3 * width + height, 16, 80), kUvoFormatRGB, 24);
            for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[0], results[k]) << k;
        }
}

TEST(OZAVEDecoderLossyTest, FlatColourDifferencesGiveTheSameBytesInEveryForm) {
    // With AVX2, two 4:1:1 macroblocks side by side whose U and V are one
    // value each take the form that adds fixed offsets to Y in bytes. Luma
    // of every level under chroma up to both bounds, beside macroblocks
    // whose chroma varies, so that pairs of both kinds and a tail occur.
    const int8_t chroma[][2] = {{127, -128}, {-128, 127}, {90, 90},    {-90, -90},
                                {0, 0},      {127, 127},  {-128, -128}};
    const uint32_t n = sizeof chroma / sizeof chroma[0];
    const OZAImageInfo info = LossyInfo(1, 16 * n, 32, false, kSampling411);
    LossyFrame f(info);
    memset(f.quant, 3, sizeof f.quant);
    for (uint32_t y = 0; y < f.down; y++)
        for (uint32_t x = 0; x < n; x++) {
            Randomise(f, x, y, 5 * y + x);
            for (uint32_t b = 0; b < 4; b++)
                f.At(x, y, b, 0, 0) = static_cast<int8_t>(b % 2 ? 127 : -100 + 40 * x);
            const int8_t* uv = chroma[(x + 3 * y) % n];
            for (uint32_t c = 0; c < 2; c++) {
                for (int k = 0; k < 12; k++) f.At(x, y, 4 + c, k / 4, k % 4) = 0;
                f.At(x, y, 4 + c, 0, 0) = uv[c];
            }
            // Chroma that varies, in one macroblock of a pair or both.
            if ((x + y) % 3 == 1) f.At(x, y, 4 + y, 1, 0) = 9;
        }
    const std::vector<Bytes> results = DecodedInEveryForm(info, f.Bytes(), kUvoFormatRGB, 24);
    for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[0], results[k]) << k;
}

TEST(OZAVEDecoderLossyTest, WideRowsOfFlatPairsGiveTheSameBytesInEveryForm) {
    // The AVX2 key rows take up to 64 pairs of macroblocks a band: a row of
    // 66 pairs and a tail crosses a band's end, with pairs of flat chroma
    // and of varying chroma on both sides of it and of the 32nd pair.
    const uint32_t width = 16 * 133;
    const OZAImageInfo info = LossyInfo(1, width, 16, false, kSampling411);
    LossyFrame f(info);
    memset(f.quant, 3, sizeof f.quant);
    for (uint32_t x = 0; x < f.across; x++) {
        Randomise(f, x, 0, x);
        for (uint32_t c = 0; c < 2; c++) {
            for (int k = 0; k < 12; k++) f.At(x, 0, 4 + c, k / 4, k % 4) = 0;
            f.At(x, 0, 4 + c, 0, 0) = static_cast<int8_t>(37 * x + 50 * c);
        }
        if (x % 5 == 2) f.At(x, 0, 4, 1, 0) = 9;
    }
    const std::vector<Bytes> results = DecodedInEveryForm(info, f.Bytes(), kUvoFormatRGB, 24);
    for (size_t k = 1; k < results.size(); k++) EXPECT_EQ(results[0], results[k]) << k;
}

TEST(OZAVEDecoderLossyTest, FirstCoefficientsGiveTheSameBytesInEveryForm) {
    // The first symbols of a macroblock's blocks are taken eight at a time
    // with SSE2. Every layout, plain and shifted weights (4:1:1 without
    // alpha) up to and past 2^15, and first symbols at both bounds, so that
    // the differences within a channel wrap and the products saturate.
    const int8_t parameters[] = {-6, 0, 5, 8, 9, 14, 15};
    const int8_t firsts[] = {127, -128, 127, 1, -128, -1, 0, 100};
    for (uint32_t transformation : {1u, 5u})
        for (uint32_t sampling : {kSampling444, kSampling411})
            for (bool alpha : {false, true}) {
                SCOPED_TRACE(testing::Message() << transformation << " " << sampling << alpha);
                const OZAImageInfo info = LossyInfo(transformation, 48, 32, alpha, sampling);
                LossyFrame f(info);
                std::mt19937 rng(sampling + alpha);
                for (uint8_t& q : f.quant) q = static_cast<uint8_t>(rng());
                uint32_t k = 0;
                for (uint32_t y = 0; y < f.down; y++)
                    for (uint32_t x = 0; x < f.across; x++) {
                        f.SetParameters(x, y, parameters[k % 7], parameters[(k + 3) % 7]);
                        for (uint32_t b = 0; b < f.blocks; b++, k++)
                            f.At(x, y, b, 0, 0) = firsts[k % 8];
                        // A second coefficient in some blocks, so that they are not flat.
                        if (k % 3 == 0) f.At(x, y, k % f.blocks, 0, 1) = 5;
                    }
                const std::vector<Bytes> results =
                    DecodedInEveryForm(info, f.Bytes(), alpha ? kUvoFormatRGBA : kUvoFormatRGB, 32);
                for (size_t r = 1; r < results.size(); r++) EXPECT_EQ(results[0], results[r]) << r;
            }
}

TEST(OZAVEDecoderLossyTest, LappedGridLagsOneMacroblock) {
    // 32 x 16 pixels: a coded grid of 3 x 2 macroblocks, picture macroblock
    // (x, 0) made from coded macroblock (x + 1, 1).
    const OZAImageInfo info = LossyInfo(5, 32, 16);
    Counter decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    auto decode = [&](const LossyFrame& f) {
        Image out(kUvoFormatRGB, 32, 16, 24);
        out.Fill(7);
        EXPECT_EQ(Decode(decoder, f.Bytes(), out.get()), 0u);
        return out.Bytes();
    };
    auto half = [](const Bytes& b, bool right) {
        Bytes out;
        for (int y = 0; y < 16; y++)
            out.insert(out.end(), b.begin() + y * 96 + (right ? 48 : 0),
                       b.begin() + y * 96 + (right ? 96 : 48));
        return out;
    };
    LossyFrame base(info);
    ASSERT_EQ(base.across, 3u);
    ASSERT_EQ(base.down, 2u);
    memset(base.quant, 1, sizeof base.quant);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 3; x++) Randomise(base, x, y, 10 * y + x);
    const Bytes picture = decode(base);
    EXPECT_EQ(decoder.blocks.size(), 6u);
    EXPECT_EQ(decoder.blocks.back(), (std::pair<uint32_t, uint32_t>(1, 2)));
    // The last coded macroblock, and the one above it through its carry,
    // reach only the right half.
    for (uint32_t row : {0u, 1u}) {
        LossyFrame changed = base;
        Randomise(changed, 2, row, 99);
        const Bytes other = decode(changed);
        EXPECT_EQ(half(other, false), half(picture, false)) << row;
        EXPECT_NE(half(other, true), half(picture, true)) << row;
    }
    LossyFrame left = base;
    Randomise(left, 1, 1, 98);
    EXPECT_NE(half(decode(left), false), half(picture, false));

    // Header byte 2 = 1: this frame is plain, on a grid of 2 x 1, and the
    // next frame is lapped again.
    LossyFrame once(info, 1);
    EXPECT_EQ(once.across, 2u);
    EXPECT_EQ(once.down, 1u);
    memset(once.quant, 3, sizeof once.quant);
    SetDc(once, 0, 0, 0, 100, true, false);
    SetDc(once, 1, 0, 0, 100, true, false);
    decoder.blocks.clear();
    EXPECT_EQ(decode(once), Bytes(32 * 16 * 3, 100));
    EXPECT_EQ(decoder.blocks.size(), 2u);
    decoder.blocks.clear();
    EXPECT_EQ(decode(base), picture);
    EXPECT_EQ(decoder.blocks.size(), 6u);

    // A single pixel is coded on 2 x 2 macroblocks, as 16 x 16 pixels are:
    // it is pixel (0, 0) of the larger picture.
    const OZAImageInfo tiny = LossyInfo(5, 1, 1), square = LossyInfo(5, 16, 16);
    LossyFrame dot(tiny);
    memset(dot.quant, 2, sizeof dot.quant);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 2; x++) Randomise(dot, x, y, 20 + 2 * y + x);
    Counter one;
    OZAVEDecoder sixteen;
    ASSERT_EQ(one.Initialize(tiny), 0u);
    ASSERT_EQ(sixteen.Initialize(square), 0u);
    Image pixel(kUvoFormatRGB, 1, 1, 24), large(kUvoFormatRGB, 16, 16, 24);
    ASSERT_EQ(Decode(one, dot.Bytes(), pixel.get()), 0u);
    ASSERT_EQ(Decode(sixteen, dot.Bytes(), large.get()), 0u);
    EXPECT_EQ(one.blocks.size(), 4u);
    EXPECT_EQ(memcmp(pixel.At(0, 0), large.At(0, 0), 3), 0);
    EXPECT_NE(large.Bytes(), Bytes(16 * 16 * 3, large.At(0, 0)[0]));
}

TEST(OZAVEDecoderLossyTest, PartialMacroblocksStayInsideThePicture) {
    for (uint32_t transformation : {1u, 5u}) {
        const OZAImageInfo info = LossyInfo(transformation, 20, 18);
        LossyFrame f(info);
        memset(f.quant, 3, sizeof f.quant);
        const uint32_t first = transformation == 5 ? 1 : 0;
        for (uint32_t y = first; y < f.down; y++)
            for (uint32_t x = first; x < f.across; x++) SetDc(f, x, y, 0, 100, true, false);
        OZAVEDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0u);
        Image out(kUvoFormatRGB, 24, 20, 24);
        out.Fill(7);
        ASSERT_EQ(Decode(decoder, f.Bytes(), out.get()), 0u);
        for (int32_t y = 0; y < 20; y++)
            for (int32_t x = 0; x < 24; x++) {
                const bool inside = x < 20 && y < 18;
                if (!inside) {
                    ASSERT_EQ(out.At(x, y)[0], 7) << x << "," << y;
                }
                if (inside && transformation == 1) {
                    ASSERT_EQ(out.At(x, y)[0], 100) << x << "," << y;
                }
            }
    }
}

TEST(OZAVEDecoderLossyTest, ShortRowsAndAbortsLeaveTheDecoderReady) {
    const OZAImageInfo info = LossyInfo(1, 16, 32);
    LossyFrame f(info);
    memset(f.quant, 3, sizeof f.quant);
    SetDc(f, 0, 0, 0, 100, true, false);
    // No zero runs in the second row, so that nothing of the padding after
    // the cut can stand in for the missing byte.
    for (uint32_t b = 0; b < f.blocks; b++)
        for (uint32_t k = 0; k < 64; k++)
            f.At(0, 1, b, k / 8, k % 8) = static_cast<int8_t>(1 + k % 3);
    SetDc(f, 0, 1, 0, 50, true, false);
    Counter decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    Image out(kUvoFormatRGB, 16, 32, 24);
    out.Fill(7);
    // The stream ends inside the second row's last symbol.
    Bytes cut = f.Bytes();
    cut.resize(cut.size() - 4);
    EXPECT_EQ(Decode(decoder, cut, out.get()), 1u);
    EXPECT_EQ(out.At(5, 15)[0], 100);  // the first row was output
    EXPECT_EQ(out.At(5, 16)[0], 7);    // the short one was not
    decoder.blocks.clear();
    decoder.stopAfter = 1;
    decoder.stopWith = 0x77;
    out.Fill(7);
    EXPECT_EQ(Decode(decoder, f.Bytes(), out.get()), 0x77u);
    EXPECT_EQ(out.At(0, 0)[0], 7);  // stopped before its row was output
    decoder.stopAfter = 0;
    ASSERT_EQ(Decode(decoder, f.Bytes(), out.get()), 0u);
    EXPECT_EQ(out.At(5, 15)[0], 100);
    EXPECT_NE(out.At(5, 16)[0], 7);
}

TEST(OZAVEDecoderLossyTest, BadFramesAndSetUpsAreRefused) {
    const OZAImageInfo info = LossyInfo(1, 16, 16);
    LossyFrame f(info);
    const Bytes good = f.Bytes();
    Bytes tag = good, check = good;
    tag[0] = 0x29;
    check[4] |= 0x80;
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    Image out(kUvoFormatRGB, 16, 16, 24);
    for (const Bytes& b : {tag, check, Bytes{}, Bytes(good.begin(), good.begin() + 8)})
        EXPECT_EQ(Decode(decoder, b, out.get()), 1u);
    EXPECT_EQ(Decode(decoder, good, out.get()), 0u);
    // References and the display copy must be shaped like the destination.
    Image small(kUvoFormatRGB, 15, 16, 24), deep(kUvoFormatRGB, 16, 16, 32);
    out.Fill(7);
    for (UvoImageBuffer* wrong : {small.get(), deep.get()}) {
        decoder.SetReferenceFrames(wrong, nullptr);
        EXPECT_EQ(Decode(decoder, good, out.get(), OZAVEDecoder::kDifferenceFrame), 1u);
        decoder.SetReferenceFrames(nullptr, nullptr);
        decoder.SetPostFilterImage(wrong);
        EXPECT_EQ(Decode(decoder, good, out.get()), 1u);
        EXPECT_EQ(decoder.GetPostFilterImage(), nullptr);
    }
    EXPECT_EQ(out.Bytes(), Bytes(16 * 16 * 3, 7));

    struct Case {
        const char* name;
        OZAImageInfo info;
    };
    OZAImageInfo grey = LossyInfo(1, 16, 16), sampling = grey, degree = grey, arch = grey;
    grey.format = kUvoFormatGrey;
    grey.bitsPerPixel = 8;
    sampling.sampling = 0x00040202;
    degree.blockingDegree = 4;
    arch.architecture = -2;
    for (const Case& c : {Case{"one channel", grey}, Case{"sampling", sampling},
                          Case{"degree", degree}, Case{"architecture", arch}}) {
        OZAVEDecoder d;
        EXPECT_EQ(d.Initialize(c.info), 1u) << c.name;
    }
}

TEST(OZAVEDecoderLossyTest, CodedPicturesDecodeWithinAQualityFloor) {
    for (uint32_t sampling : {oza_lossy::kSampling444, oza_lossy::kSampling411})
        for (uint32_t mask : {image_test::kPlain, image_test::kMmx, image_test::kSse}) {
            SCOPED_TRACE(testing::Message() << "sampling " << sampling << " mask " << mask);
            ProcessorType type(mask);
            const OZAImageInfo info = LossyInfo(1, 48, 40, false, sampling);
            Image source(kUvoFormatRGB, 48, 40, 24);
            for (int32_t y = 0; y < 40; y++)
                for (int32_t x = 0; x < 48; x++) {
                    uint8_t* p = source.At(x, y);
                    p[0] = static_cast<uint8_t>(40 + 3 * x);
                    p[1] = static_cast<uint8_t>(60 + 2 * y + x);
                    p[2] = static_cast<uint8_t>(200 - 2 * x - y);
                }
            LossyFrame f(info);
            f.CodePicture(*source.get(), 8);
            OZAVEDecoder decoder;
            ASSERT_EQ(decoder.Initialize(info), 0u);
            Image out(kUvoFormatRGB, 48, 40, 24);
            ASSERT_EQ(Decode(decoder, f.Bytes(), out.get()), 0u);
            EXPECT_GT(image_test::Psnr(*out.get(), *source.get()), 30.0);
        }
}

}  // namespace

namespace motion {

constexpr int32_t kSide = 48;  // 3 x 3 macroblocks

uint8_t First(int32_t x, int32_t y, int c) {
    return static_cast<uint8_t>(c == 0 ? x * 5 + y * 3 : c == 1 ? x + 2 * y + 40 : 255 - x - y);
}
uint8_t Second(int32_t x, int32_t y, int c) {
    return static_cast<uint8_t>(c == 0 ? 7 * y + x : c == 1 ? 3 * x + 11 : 90 + x * y);
}
void Paint(Image& image, uint8_t (*f)(int32_t, int32_t, int)) {
    for (int32_t y = 0; y < image->height; y++)
        for (int32_t x = 0; x < image->width; x++)
            for (int c = 0; c < 3; c++) image.At(x, y)[c] = f(x, y, c);
}
int32_t Clamp(int32_t v) {
    return v < 0 ? 0 : v >= kSide ? kSide - 1 : v;
}
uint8_t R1(int32_t x, int32_t y, int c) {
    return First(Clamp(x), Clamp(y), c);
}
uint8_t R2(int32_t x, int32_t y, int c) {
    return Second(Clamp(x), Clamp(y), c);
}
uint32_t Up(uint32_t a, uint32_t b) {
    return (a + b + 1) >> 1;
}
uint32_t Down(uint32_t a, uint32_t b) {
    return (a >> 1) + (b >> 1);
}

struct Case {
    const char* name;
    bool motion;
    int8_t type;                // of macroblock (1, 1); the others are type 1, vector 0
    int8_t vector[4];           // of macroblock (1, 1)
    bool second;                // a second reference is set
    uint32_t mask, flags, bpp;  // processor type, decode flags, destination depth
    // Pixel (16 + i, 16 + j), channel c, of the result.
    uint32_t (*expected)(int32_t i, int32_t j, int c);
};

const uint32_t kDiff = OZAVEDecoder::kDifferenceFrame;
using image_test::kMmx;
using image_test::kPlain;
using image_test::kSse;

const Case kCases[] = {
    {"no motion data",
     false,
     1,
     {},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(16 + i, 16 + j, c); }},
    {"vector (3, -2): one right, one up, half across",
     true,
     1,
     {3, -2, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) { return Up(R1(17 + i, 15 + j, c), R1(18 + i, 15 + j, c)); }},
    {"left of the picture: dropped",
     true,
     1,
     {-34, 0, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(16 + i, 16 + j, c); }},
    {"above: dropped",
     true,
     1,
     {0, -34, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(16 + i, 16 + j, c); }},
    {"past the right edge: dropped",
     true,
     1,
     {34, 1, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(16 + i, 16 + j, c); }},
    {"past the bottom only: dropped",
     true,
     1,
     {3, 34, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(16 + i, 16 + j, c); }},
    {"touching the right edge: the edge repeats",
     true,
     1,
     {33, 0, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) { return Up(R1(32 + i, 16 + j, c), R1(33 + i, 16 + j, c)); }},
    {"both halves",
     true,
     1,
     {1, 1, 0, 0},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) {
         return Up(Up(R1(16 + i, 16 + j, c), R1(17 + i, 16 + j, c)),
                   Up(R1(16 + i, 17 + j, c), R1(17 + i, 17 + j, c)));
     }},
    {"type 2 with one reference",
     true,
     2,
     {2, 2, 8, 8},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(17 + i, 17 + j, c); }},
    {"type -1 without a second reference",
     true,
     -1,
     {2, 2, 8, 8},
     false,
     kSse,
     kDiff,
     32,
     [](int32_t, int32_t, int) -> uint32_t { return 0; }},
    {"type -1",
     true,
     -1,
     {2, 2, 4, 0},
     true,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R2(18 + i, 16 + j, c); }},
    {"another type: no prediction",
     true,
     5,
     {2, 2, 4, 0},
     true,
     kSse,
     kDiff,
     32,
     [](int32_t, int32_t, int) -> uint32_t { return 0; }},
    {"type 2, halves in both",
     true,
     2,
     {1, 0, 0, 1},
     true,
     kSse,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) {
         return Up(Up(R1(16 + i, 16 + j, c), R1(17 + i, 16 + j, c)),
                   Up(R2(16 + i, 16 + j, c), R2(16 + i, 17 + j, c)));
     }},
    {"reduced precision: whole pixels",
     true,
     1,
     {3, -2, 0, 0},
     false,
     kSse,
     kDiff | OZAVEDecoder::kNotForDisplay,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(17 + i, 15 + j, c); }},
    // The truncating form: averages round down per operand, a diagonal half
    // is a vertical one, and two sources meet at whole pixels.
    {"truncating: both halves",
     true,
     1,
     {1, 1, 0, 0},
     false,
     kMmx,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) {
         return Down(R1(16 + i, 16 + j, c), R1(16 + i, 17 + j, c));
     }},
    {"truncating: type 2",
     true,
     2,
     {1, 0, 0, 1},
     true,
     kMmx,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) {
         return Down(R1(16 + i, 16 + j, c), R2(16 + i, 16 + j, c));
     }},
    // The general form (24 bits, or no MMX): whole pixels, floor averages.
    {"general: half pixels ignored",
     true,
     1,
     {3, -2, 0, 0},
     false,
     kSse,
     kDiff,
     24,
     [](int32_t i, int32_t j, int c) -> uint32_t { return R1(17 + i, 15 + j, c); }},
    {"general: type 2",
     true,
     2,
     {1, 0, 0, 1},
     true,
     kPlain,
     kDiff,
     32,
     [](int32_t i, int32_t j, int c) -> uint32_t {
         return (R1(16 + i, 16 + j, c) + R2(16 + i, 16 + j, c)) >> 1;
     }},
};

}  // namespace motion

TEST(OZAVEDecoderLossyTest, MotionCompensatedPrediction) {
    using namespace motion;
    // The full form runs with SSE2 vectors and without.
    const uint32_t kSseOnly = kZykProcessorMMX | kZykProcessorSSE;
    for (const Case& c : kCases)
        for (uint32_t mask : {c.mask, c.mask == kSse ? kSseOnly : c.mask}) {
            SCOPED_TRACE(testing::Message() << c.name << " mask " << mask);
            ProcessorType type(mask);
            const OZAImageInfo info = LossyInfo(1, kSide, kSide);
            Image first(kUvoFormatRGB, kSide, kSide, c.bpp),
                second(kUvoFormatRGB, kSide, kSide, c.bpp);
            Paint(first, First);
            Paint(second, Second);
            LossyFrame f(info);  // all differences zero: the result is the prediction
            if (c.motion) {
                std::vector<int8_t> types(9, 1), vectors(36, 0);
                types[4] = c.type;
                memcpy(&vectors[16], c.vector, 4);
                f.SetMotion(types, vectors);
            }
            OZAVEDecoder decoder;
            ASSERT_EQ(decoder.Initialize(info), 0u);
            decoder.SetReferenceFrames(first.get(), c.second ? second.get() : nullptr);
            Image out(kUvoFormatRGB, kSide, kSide, c.bpp);
            out.Fill(0x5A);
            ASSERT_EQ(Decode(decoder, f.Bytes(), out.get(), c.flags), 0u);
            for (int32_t j = 0; j < 16; j++)
                for (int32_t i = 0; i < 16; i++)
                    for (int ch = 0; ch < 3; ch++)
                        ASSERT_EQ(out.At(16 + i, 16 + j)[ch], c.expected(i, j, ch))
                            << i << "," << j << " channel " << ch;
            // The other macroblocks come from their own place; the fourth byte
            // of a 32-bit destination without alpha is kept.
            EXPECT_EQ(out.At(3, 40)[1], First(3, 40, 1));
            if (c.bpp == 32) {
                EXPECT_EQ(out.At(3, 40)[3], 0x5A);
            }
        }
}

TEST(OZAVEDecoderLossyTest, DifferencesAreAddedTwiceWithSaturation) {
    // Step 9: a Y symbol of -128 saturates the difference at -128, one of
    // 127 at 127.
    for (uint32_t mask : {image_test::kSse, image_test::kPlain}) {
        ProcessorType type(mask);
        const OZAImageInfo info = LossyInfo(1, 32, 16, true);
        LossyFrame f(info);
        memset(f.quant, 8, sizeof f.quant);
        SetDc(f, 0, 0, 0, -128, true, true);
        SetDc(f, 1, 0, 0, 127, true, true);
        SetDc(f, 1, 0, 3, 10, true, true);  // alpha: 2 * 22 added
        Image reference(kUvoFormatRGBA, 32, 16, 32);
        for (int32_t y = 0; y < 16; y++)
            for (int32_t x = 0; x < 32; x++) {
                const uint8_t v = x < 16 ? 200 : 0;
                uint8_t* p = reference.At(x, y);
                p[0] = p[1] = p[2] = v;
                p[3] = 100;
            }
        OZAVEDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0u);
        decoder.SetReferenceFrames(reference.get(), nullptr);
        Image out(kUvoFormatRGBA, 32, 16, 32);
        ASSERT_EQ(Decode(decoder, f.Bytes(), out.get(), OZAVEDecoder::kDifferenceFrame), 0u);
        const uint8_t dark[4] = {0, 0, 0, 100}, light[4] = {254, 254, 254, 144};
        EXPECT_EQ(memcmp(out.At(4, 4), dark, 4), 0) << mask;
        EXPECT_EQ(memcmp(out.At(20, 4), light, 4), 0) << mask;
    }
}

TEST(OZAVEDecoderLossyTest, DestinationAsItsOwnReferenceIsReadAsItWas) {
    using namespace motion;
    const OZAImageInfo info = LossyInfo(1, kSide, kSide);
    Image out(kUvoFormatRGB, kSide, kSide, 24);
    Paint(out, First);
    // Macroblock (1, 0) takes rows 32-47 and (1, 2) rows 0-15, which the
    // first macroblock row has overwritten by then.
    std::vector<int8_t> types(9, 1), vectors(36, 0);
    vectors[4 * 1 + 1] = 64;
    vectors[4 * 7 + 1] = -64;
    LossyFrame f(info);
    f.SetMotion(types, vectors);
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    ASSERT_EQ(Decode(decoder, f.Bytes(), out.get(), OZAVEDecoder::kDifferenceFrame), 0u);
    for (int32_t j = 0; j < 16; j++)
        for (int32_t i = 0; i < 16; i++) {
            ASSERT_EQ(out.At(16 + i, j)[0], First(16 + i, 32 + j, 0)) << i << "," << j;
            ASSERT_EQ(out.At(16 + i, 32 + j)[0], First(16 + i, j, 0)) << i << "," << j;
        }
}

TEST(OZAVEDecoderLossyTest, DisplayCopyAndMaskedSmoothing) {
    const OZAImageInfo info = LossyInfo(1, 32, 32);
    LossyFrame plain(info);
    memset(plain.quant, 4, sizeof plain.quant);
    for (uint32_t y = 0; y < 2; y++)
        for (uint32_t x = 0; x < 2; x++) {
            Randomise(plain, x, y, 30 + 2 * y + x);
            SetDc(plain, x, y, 0, 30, true, false);
        }
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    Image unfiltered(kUvoFormatRGB, 32, 32, 32);
    ASSERT_EQ(Decode(decoder, plain.Bytes(), unfiltered.get()), 0u);
    Image smoothed(kUvoFormatRGB, 32, 32, 32);
    uvoSmoothImageBlocks(smoothed.get(), unfiltered.get(), nullptr, 16);
    ASSERT_NE(smoothed.Bytes(), unfiltered.Bytes());

    LossyFrame copy = plain;
    copy.header[1] = 0x4;
    struct Case {
        const char* name;
        const LossyFrame* frame;
        uint32_t flags;
        bool made;
    };
    const Case cases[] = {
        {"asked by the frame", &copy, 0, true},
        {"asked by the caller", &plain, OZAVEDecoder::kDisplayCopy, true},
        {"not asked", &plain, 0, false},
        {"no post filter", &copy, OZAVEDecoder::kNoPostFilter, false},
        {"not for display", &copy, OZAVEDecoder::kNotForDisplay, false},
    };
    for (const Case& c : cases) {
        Image out(kUvoFormatRGB, 32, 32, 32), post(kUvoFormatRGB, 32, 32, 32);
        post.Fill(1);
        decoder.SetPostFilterImage(post.get());
        ASSERT_EQ(Decode(decoder, c.frame->Bytes(), out.get(), c.flags), 0u) << c.name;
        EXPECT_EQ(decoder.GetPostFilterImage(), c.made ? post.get() : nullptr) << c.name;
        if (!(c.flags & OZAVEDecoder::kNotForDisplay)) {
            EXPECT_EQ(out.Bytes(), unfiltered.Bytes()) << c.name;
        }
        if (c.made) {
            EXPECT_EQ(post.Bytes(), smoothed.Bytes()) << c.name;
        } else {
            EXPECT_EQ(post.Bytes(), Bytes(32 * 32 * 4, 1)) << c.name;
        }
    }

    // Smoothing by mask: the blocks whose type byte is 0.
    LossyFrame masked = plain;
    masked.SetMotion({0, 1, 1, 0}, std::vector<int8_t>(16, 0));
    masked.header[1] |= 0x8;
    Image out(kUvoFormatRGB, 32, 32, 32), expected(kUvoFormatRGB, 32, 32, 32);
    ASSERT_EQ(Decode(decoder, masked.Bytes(), out.get()), 0u);
    uvoCopyImage(expected.get(), unfiltered.get());
    const uint8_t mask[4] = {0, 1, 1, 0};
    uvoSmoothImageBlocks(expected.get(), expected.get(), mask, 16);
    EXPECT_EQ(out.Bytes(), expected.Bytes());
    EXPECT_NE(out.Bytes(), unfiltered.Bytes());
    // Without motion data a key frame smooths everything, whatever an
    // earlier frame's types were.
    LossyFrame all = plain;
    all.header[1] = 0x8;
    ASSERT_EQ(Decode(decoder, all.Bytes(), out.get()), 0u);
    OZAVEDecoder fresh;
    ASSERT_EQ(fresh.Initialize(info), 0u);
    Image first(kUvoFormatRGB, 32, 32, 32);
    ASSERT_EQ(Decode(fresh, all.Bytes(), first.get()), 0u);
    EXPECT_EQ(out.Bytes(), first.Bytes());
    const uint8_t none[4] = {0, 0, 0, 0};
    uvoCopyImage(expected.get(), unfiltered.get());
    uvoSmoothImageBlocks(expected.get(), expected.get(), none, 16);
    EXPECT_EQ(out.Bytes(), expected.Bytes());
}

TEST(OZAVEDecoderLossyTest, LosslessFramesReleaseTheDisplayCopy) {
    const OZAImageInfo info = image_test::LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode);
    Image source(kUvoFormatRGB, 8, 8, 24), out(kUvoFormatRGB, 8, 8, 24),
        post(kUvoFormatRGB, 8, 8, 24);
    source.Picture(1);
    OZAVEEncoder encoder;
    ASSERT_EQ(encoder.Initialize(info), 0u);
    const Bytes coded = image_test::Encoded(
        [&](OZAVEEncodeContext& c) { return encoder.EncodeImage(*source.get(), c, 0); });
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    decoder.SetPostFilterImage(post.get());
    EXPECT_EQ(decoder.GetPostFilterImage(), post.get());
    ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
    EXPECT_EQ(decoder.GetPostFilterImage(), nullptr);
}

// Writes the lossy seeds of the OZA fuzz target into the folder named by
// PEL_WRITE_FUZZ_SEEDS (run with --gtest_also_run_disabled_tests).
TEST(OZAVEDecoderLossyTest, DISABLED_WriteFuzzSeeds) {
    const char* folder = getenv("PEL_WRITE_FUZZ_SEEDS");
    ASSERT_NE(folder, nullptr);
    struct Seed {
        const char* name;
        uint8_t shape, width, height, processor, flags;
        uint32_t transformation, sampling;
        bool alpha, twoReferences;
    };
    const Seed seeds[] = {
        {"lossy-plain-444", 0x00, 20, 18, 2, 0, 1, kSampling444, false, false},
        {"lossy-lapped-411-alpha", 0x67, 33, 17, 2, 0x8, 5, kSampling411, true, true},
        {"lossy-plain-411-mmx", 0x32, 32, 32, 1, 0, 1, kSampling411, false, true},
        {"lossy-lapped-444-plain", 0x99, 17, 40, 0, 0x1, 5, kSampling444, false, false},
        // The lapped 4:1:1 road of three channels, which SSE2 takes side by side.
        {"lossy-lapped-411-sse2", 0x03, 48, 33, 2, 0, 5, kSampling411, false, false},
        {"lossy-lapped-411-sse2-32", 0x13, 40, 24, 2, 0x8, 5, kSampling411, false, true},
    };
    for (const Seed& s : seeds) {
        const int32_t height = s.shape & 8 ? -int32_t{s.height} : s.height;
        const OZAImageInfo info = LossyInfo(s.transformation, s.width, height, s.alpha, s.sampling);
        Bytes out = {0xF5,
                     s.shape,
                     static_cast<uint8_t>(s.width - 1),
                     static_cast<uint8_t>(s.height - 1),
                     s.processor,
                     s.flags};
        for (int frame = 0; frame < 4; frame++) {
            // The lapped seeds have one frame coded plain.
            LossyFrame f(info, s.transformation == 5 && frame == 2 ? 1 : 0);
            memset(f.quant, 3 + frame, sizeof f.quant);
            for (uint32_t y = 0; y < f.down; y++)
                for (uint32_t x = 0; x < f.across; x++) {
                    Randomise(f, x, y, 100 * frame + 10 * y + x);
                    f.SetParameters(x, y, static_cast<int8_t>(x % 3), static_cast<int8_t>(y % 2));
                }
            const uint32_t m = f.pictureAcross * f.pictureDown;
            std::vector<int8_t> types(m), vectors(4 * m);
            for (uint32_t i = 0; i < m; i++) {
                const int8_t kinds[4] = {1, 2, -1, 0};
                types[i] = kinds[(i + frame) % 4];
                for (int k = 0; k < 4; k++)
                    vectors[4 * i + k] = static_cast<int8_t>((i * 7 + k * 3 + frame) % 9 - 4);
            }
            if (frame > 0 || s.twoReferences) f.SetMotion(types, vectors);
            if (frame == 0) f.header[1] |= s.twoReferences ? 0x8 : 0x4;
            const Bytes coded = f.Bytes();
            out.push_back(static_cast<uint8_t>(coded.size()));
            out.push_back(static_cast<uint8_t>(coded.size() >> 8));
            out.insert(out.end(), coded.begin(), coded.end());
        }
        FILE* file = fopen((std::string(folder) + "/" + s.name).c_str(), "wb");
        ASSERT_NE(file, nullptr);
        fwrite(out.data(), 1, out.size(), file);
        fclose(file);
    }
}

TEST(OZAVEDecoderLossyTest, FullDifferenceFormGivesTheSameBytesWithAndWithoutSse2) {
    using namespace motion;
    for (bool alpha : {false, true}) {
        const OZAImageInfo info = LossyInfo(1, kSide, kSide, alpha);
        const uint32_t format = alpha ? kUvoFormatRGBA : kUvoFormatRGB;
        LossyFrame f(info);
        memset(f.quant, 5, sizeof f.quant);
        std::mt19937 rng(17);
        std::vector<int8_t> types(9), vectors(36);
        for (uint32_t i = 0; i < 9; i++) {
            const int8_t kinds[4] = {1, 2, -1, 2};
            types[i] = kinds[rng() % 4];
            for (int k = 0; k < 4; k++) vectors[4 * i + k] = static_cast<int8_t>(rng() % 13) - 6;
            Randomise(f, i % 3, i / 3, 40 + i);
        }
        f.SetMotion(types, vectors);
        std::vector<Bytes> results;
        for (uint32_t mask : {kSse, kZykProcessorMMX | kZykProcessorSSE}) {
            ProcessorType type(mask);
            Image first(format, kSide, kSide, 32), second(format, kSide, kSide, 32);
            first.Noise(1);
            second.Noise(2);
            OZAVEDecoder decoder;
            ASSERT_EQ(decoder.Initialize(info), 0u);
            decoder.SetReferenceFrames(first.get(), second.get());
            Image out(format, kSide, kSide, 32);
            out.Fill(0x42);
            ASSERT_EQ(Decode(decoder, f.Bytes(), out.get(), OZAVEDecoder::kDifferenceFrame), 0u);
            results.push_back(out.Bytes());
        }
        EXPECT_EQ(results[0], results[1]) << alpha;
    }
}
