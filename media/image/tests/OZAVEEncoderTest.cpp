/*
 * Runs the lossless side of OZAVEEncoder and checks the operation chosen for each block, the coded
 * size at different efforts and the refusal of images that do not match. Initialize takes the
 * description, then EncodeImage takes the pixels and effort flags and writes through a context
 * supplied by Encoded, which returns the bytes. A subclass hooks into the per-block callback to
 * record operations and to stop an encode partway.
 */
#include "media/image/OZAVEEncoder.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "media/image/tests/ImageTestSupport.h"

namespace {

using image_test::Encoded;
using image_test::Image;
using image_test::LosslessInfo;

// Records the operation of each block as the encoder reports it. A nonzero return from the
// callback ends the encode, and EncodeImage returns that value.
class OpRecorder : public OZAVEEncoder {
public:
    uint32_t OnEncodedBlock(uint32_t row, uint32_t column) override {
        ops.push_back(GetBlockOperation());
        // The push comes first, so stopAfter counts from 1, and its default of 0 never matches.
        return ops.size() == stopAfter ? stopWith : 0;
    }
    std::vector<uint8_t> ops;
    size_t stopAfter = 0;
    uint32_t stopWith = 0;
};

TEST(OZAVEEncoderTest, BlockOperationsFollowTheEffortAndTheCode) {
    struct Case {
        const char* name;
        uint32_t format, bpp;
        int32_t architecture;
        uint32_t flags;
        bool equalChannels;
        // Must hold for the operation of each block, not just for one of them.
        std::function<bool(uint8_t)> holds;
    };
    // In an operation byte the low four bits are the colour operation, the top two the predictions
    // and the two between them the symbol order. So 0xC0 means both predictions, order 0 and no
    // colour operation, while masking with 0xF0 leaves the colour operation free.
    const Case cases[] = {
        {"fastest", kUvoFormatRGB, 24, kOZAHuffmanCode, 0x30, false,
         [](uint8_t op) { return op == 0xC0; }},
        {"gamma: both predictions, order 0", kUvoFormatRGB, 24, kOZAGammaCode, 0, false,
         [](uint8_t op) { return (op & 0xF0) == 0xC0; }},
        {"effort 0x20: order 0", kUvoFormatRGBA, 32, kOZAArithmeticCode, 0x20, false,
         [](uint8_t op) { return (op & 0xF0) == 0xC0; }},
        {"effort 0x10: three colour operations", kUvoFormatRGB, 24, kOZAHuffmanCode, 0x10, false,
         [](uint8_t op) {
             // Bit 0x40 and the order bits are left open: 0xB7 passes, 0xB5 does not.
             return (op & 0x80) && (op % 16 == 0 || op % 16 == 7 || op % 16 == 11 || op % 16 == 15);
         }},
        {"equal planes: the first operation that clears two", kUvoFormatRGB, 24, kOZAHuffmanCode, 0,
         true, [](uint8_t op) { return op % 16 == 7; }},
        {"grey", kUvoFormatGrey, 8, kOZAHuffmanCode, 0, false,
         [](uint8_t op) { return op == 0xC0; }},
        {"palette", kUvoFormatRGB, 8, kOZAGammaCode, 0, false, [](uint8_t op) { return op == 0; }},
    };
    for (const Case& c : cases) {
        Image image(c.format, 24, 17, c.bpp);
        image.Noise(3);
        // Copies channel 0 over the other two, so that a colour operation can cancel whole planes.
        if (c.equalChannels)
            for (int32_t y = 0; y < 17; y++)
                for (int32_t x = 0; x < 24; x++)
                    image.At(x, y)[1] = image.At(x, y)[2] = image.At(x, y)[0];
        OpRecorder encoder;
        ASSERT_EQ(encoder.Initialize(LosslessInfo(c.format, 24, 17, c.bpp, c.architecture)), 0u);
        ASSERT_FALSE(Encoded([&](OZAVEEncodeContext& ctx) {
                         return encoder.EncodeImage(*image.get(), ctx, c.flags);
                     }).empty())
            << c.name;
        // Blocks are 8 x 8: 24 / 8 = 3 columns, and 17 rows need 3 block rows, the last with one
        // row of pixels.
        ASSERT_EQ(encoder.ops.size(), 9u) << c.name;
        for (uint8_t op : encoder.ops) EXPECT_TRUE(c.holds(op)) << c.name << " op " << int(op);
    }
}

// Flags 0x30 ask for the least search and 0 for the fullest. Equal sizes pass, since a wider
// search may find nothing better.
TEST(OZAVEEncoderTest, ThoroughSearchCodesNoLargerThanTheFastest) {
    Image image(kUvoFormatRGB, 64, 48, 24);
    image.Picture(4);
    for (int32_t arch : {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode}) {
        OZAVEEncoder encoder;
        ASSERT_EQ(encoder.Initialize(LosslessInfo(kUvoFormatRGB, 64, 48, 24, arch)), 0u);
        const size_t fastest = Encoded([&](OZAVEEncodeContext& c) {
                                   return encoder.EncodeImage(*image.get(), c, 0x30);
                               }).size();
        const size_t thorough = Encoded([&](OZAVEEncodeContext& c) {
                                    return encoder.EncodeImage(*image.get(), c, 0);
                                }).size();
        EXPECT_GT(fastest, 0u);
        EXPECT_LE(thorough, fastest) << arch;
    }
}

// The mismatch is found by EncodeImage, not Initialize, which accepts all three descriptions. A
// refused image shows as an empty result from Encoded.
TEST(OZAVEEncoderTest, ImagesThatDoNotFitTheInformationAreRefused) {
    struct Case {
        const char* name;
        OZAImageInfo info;
        uint32_t format, bpp;
        int32_t width, height;
    };
    const Case cases[] = {
        {"grey information, 24-bit image", LosslessInfo(kUvoFormatGrey, 8, 8, 24, kOZAGammaCode),
         kUvoFormatRGB, 24, 8, 8},
        {"smaller image", LosslessInfo(kUvoFormatRGB, 9, 8, 24, kOZAGammaCode), kUvoFormatRGB, 24,
         8, 8},
        {"4 bits", LosslessInfo(kUvoFormatRGB, 8, 8, 4, kOZAGammaCode), kUvoFormatRGB, 4, 8, 8},
    };
    for (const Case& c : cases) {
        OZAVEEncoder encoder;
        ASSERT_EQ(encoder.Initialize(c.info), 0u) << c.name;
        Image image(c.format, c.width, c.height, c.bpp);
        EXPECT_TRUE(Encoded([&](OZAVEEncodeContext& ctx) {
                        return encoder.EncodeImage(*image.get(), ctx, 0);
                    }).empty())
            << c.name;
    }
    OpRecorder encoder;
    ASSERT_EQ(encoder.Initialize(LosslessInfo(kUvoFormatRGB, 16, 16, 24, kOZAGammaCode)), 0u);
    // A 16 x 16 image has four blocks, so stopping at the second leaves two that must not be
    // reported.
    encoder.stopAfter = 2;
    encoder.stopWith = 77;
    Image image(kUvoFormatRGB, 16, 16, 24);
    uint32_t result = 0;
    Encoded([&](OZAVEEncodeContext& ctx) {
        // Encoded hands back only bytes, so the return code is also kept in a local for the check
        // below.
        return result = encoder.EncodeImage(*image.get(), ctx, 0);
    });
    EXPECT_EQ(result, 77u);
    EXPECT_EQ(encoder.ops.size(), 2u);
}

}  // namespace
