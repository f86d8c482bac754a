// Lossy frames of the OZA image decoder, from streams the test states field
// by field.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/image/FrameKernels.h"
#include "media/image/OZAVEDecoder.h"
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
    for (uint32_t sampling : {kSampling444, kSampling411})
        for (bool alpha : {false, true})
            for (uint32_t mask : {image_test::kPlain, image_test::kMmx, image_test::kSse}) {
                SCOPED_TRACE(testing::Message() << "sampling " << sampling << " alpha " << alpha
                                                << " mask " << mask);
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
                        if (alpha) ASSERT_EQ(p[3], 60 * expected[x / 16] / 100) << x << "," << y;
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
    const Case cases[] = {{kUvoFormatRGB, 24, 0}, {kUvoFormatRGB, 32, 0x99}, {kUvoFormatRGBA, 32, 255}};
    for (const Case& c : cases) {
        Image out(c.format, 32, 16, c.bpp);
        out.Fill(0x99);
        ASSERT_EQ(Decode(decoder, coded, out.get()), 0u) << c.bpp;
        const uint8_t white[3] = {255, 255, 255}, blue[3] = {222, 0, 0};
        EXPECT_EQ(memcmp(out.At(3, 5), white, 3), 0) << c.bpp;
        EXPECT_EQ(memcmp(out.At(20, 9), blue, 3), 0) << c.bpp;
        if (c.bpp == 32) EXPECT_EQ(out.At(20, 9)[3], c.fourth);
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
        for (int k = 0; k < 12; k++) f.At(x, y, b, k / 4, k % 4) = static_cast<int8_t>(rng() % 41 - 20);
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
                if (!inside) ASSERT_EQ(out.At(x, y)[0], 7) << x << "," << y;
                if (inside && transformation == 1) ASSERT_EQ(out.At(x, y)[0], 100) << x << "," << y;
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
        for (uint32_t k = 0; k < 64; k++) f.At(0, 1, b, k / 8, k % 8) = static_cast<int8_t>(1 + k % 3);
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
    for (uint32_t sampling : {kSampling444, kSampling411})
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
