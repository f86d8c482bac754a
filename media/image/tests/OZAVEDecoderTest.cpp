/*
 * Round-trips generated pictures through OZAVEEncoder and OZAVEDecoder and compares the pixels,
 * then checks what the decoder refuses. Most tests follow one path: LosslessInfo describes the
 * image, Encode turns it into bytes, a decoder initialised with the same info reads them back, and
 * the result is compared with the source. The info has to agree on both sides, and Initialize must
 * succeed before a decode can. Further tests use destinations of other shapes, reference frames, a
 * subclass that watches the blocks, altered streams and one stream written by hand.
 */
#include "media/image/OZAVEDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/coder/HuffmanTree.h"
#include "media/image/FrameKernels.h"
#include "media/image/OZAVEEncoder.h"
#include "media/image/tests/ImageTestSupport.h"

namespace {

using image_test::Decoded;
using image_test::Encoded;
using image_test::Image;
using image_test::LosslessInfo;
using Bytes = std::vector<uint8_t>;

// Builds a new encoder for each call, so no encoder state passes from one stream to the next. A
// failed Initialize is recorded but does not stop the function, which is why many callers assert
// that the returned bytes are not empty before decoding them. The flags go straight to
// EncodeImage; the effort test passes its effort values there.
Bytes Encode(const OZAImageInfo& info, const UvoImageBuffer& image, uint32_t flags = 0) {
    OZAVEEncoder encoder;
    EXPECT_EQ(encoder.Initialize(info), 0u);
    return Encoded([&](OZAVEEncodeContext& c) { return encoder.EncodeImage(image, c, flags); });
}

// Leaves the decoder to the caller, so one decoder can be run several times and keep its state
// between calls. The tests expect 0 for success, 1 for a refusal, and otherwise the value with
// which a block callback stopped the decode.
uint32_t Decode(OZAVEDecoder& decoder, const Bytes& bytes, UvoImageBuffer* into,
                uint32_t flags = 0) {
    return Decoded(bytes,
                   [&](OZAVEDecodeContext& c) { return decoder.DecodeImage(*into, c, flags); });
}

struct Format {
    const char* name;
    uint32_t format, bpp;
};

// The palette entry ORs a flag into the RGB format and is compared byte for byte at 8 bits, just
// like grey. The two 32-bit entries differ in alpha, which decides whether Expected replaces the
// fourth byte.
const Format kFormats[] = {
    {"grey", kUvoFormatGrey, 8},  {"palette", kUvoFormatRGB | kUvoFormatPalette, 8},
    {"rgb16", kUvoFormatRGB, 16}, {"rgb24", kUvoFormatRGB, 24},
    {"rgb32", kUvoFormatRGB, 32}, {"rgba32", kUvoFormatRGBA, 32},
};

const int32_t kArchitectures[] = {kOZAGammaCode, kOZAHuffmanCode, kOZAArithmeticCode};

// What a decode of `source` must give: 16-bit pixels lose their top bit, and
// a 32-bit destination without alpha keeps its fourth byte (`fill`).
Bytes Expected(const Image& source, uint8_t fill) {
    Bytes b = source.Bytes();
    // The pixels are little-endian words, so the odd indices hold the high bytes and 0x7F clears
    // bit 15: a source word 0xFFFF is expected back as 0x7FFF.
    if (source->bitsPerPixel == 16)
        for (size_t i = 1; i < b.size(); i += 2) b[i] &= 0x7F;
    // Only the format without alpha gets here; with kUvoFormatRGBA the fourth byte is picture data
    // and must survive the round trip unchanged.
    if (source->bitsPerPixel == 32 && source->format != kUvoFormatRGBA)
        for (size_t i = 3; i < b.size(); i += 4) b[i] = fill;
    return b;
}

TEST(OZAVEDecoderTest, LosslessRoundTripsForEveryFormat) {
    struct Size {
        int32_t width, height;
    };
    // Chosen around the block edges. With 8x8 blocks, 17x9 needs 3 by 2 blocks and the last is a
    // single pixel, 33x1 and 1x20 have blocks cut in one direction, 1x1 is smaller than a block,
    // and 16x16 divides exactly.
    const Size sizes[] = {{1, 1}, {17, 9}, {33, 1}, {1, 20}, {16, 16}};
    for (const Format& f : kFormats)
        for (int32_t arch : kArchitectures)
            for (const Size& s : sizes)
                for (uint32_t degree : {1u, 3u}) {
                    SCOPED_TRACE(testing::Message() << f.name << " arch " << arch << " " << s.width
                                                    << "x" << s.height << " degree " << degree);
                    Image source(f.format, s.width, s.height, f.bpp);
                    // The argument differs for each size in the list, for example 17 * 31 + 9 =
                    // 536 for 17x9 and 512 for 16x16.
                    source.Picture(s.width * 31 + s.height);
                    const OZAImageInfo info =
                        LosslessInfo(f.format, s.width, s.height, f.bpp, arch, degree);
                    const Bytes coded = Encode(info, *source.get());
                    ASSERT_FALSE(coded.empty());

                    OZAVEDecoder decoder;
                    ASSERT_EQ(decoder.Initialize(info), 0u);
                    Image out(f.format, s.width, s.height, f.bpp, true);
                    // Gives the destination a known content before decoding. In the rgb32 case the
                    // 0xEE must still be in every fourth byte afterwards, so this value and the
                    // one handed to Expected have to stay the same.
                    out.Fill(0xEE);
                    ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
                    EXPECT_EQ(out.Bytes(), Expected(source, 0xEE));
                }
}

TEST(OZAVEDecoderTest, EveryEffortAndRowOrderRoundTrips) {
    for (int32_t arch : kArchitectures)
        for (uint32_t effort : {0u, 0x10u, 0x20u, 0x30u})
            for (bool bottomUp : {false, true})
                for (int32_t sign : {1, -1}) {
                    // Names the whole combination, since 3 architectures, 4 efforts, 2 row orders
                    // and 2 height signs make 48 runs through the same assertions.
                    SCOPED_TRACE(testing::Message()
                                 << "arch " << arch << " effort " << effort << " bottom-up "
                                 << bottomUp << " height sign " << sign);
                    Image source(kUvoFormatRGBA, 29, 21, 32, bottomUp);
                    source.Picture(effort + 5);
                    // Only the info carries the signed height; the image buffers are always made
                    // with 21 rows. Encoder and decoder share the info, so either sign must give
                    // the same picture back.
                    const OZAImageInfo info = LosslessInfo(kUvoFormatRGBA, 29, sign * 21, 32, arch);
                    const Bytes coded = Encode(info, *source.get(), effort);
                    ASSERT_FALSE(coded.empty());
                    OZAVEDecoder decoder;
                    ASSERT_EQ(decoder.Initialize(info), 0u);
                    // Stored in the opposite row order to the source. The byte comparison below
                    // still has to match, so the decoder must follow the destination's own order
                    // and not copy rows as they lie in memory.
                    Image out(kUvoFormatRGBA, 29, 21, 32, !bottomUp);
                    ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
                    EXPECT_EQ(out.Bytes(), source.Bytes());

                    // Turned over on request: the rows come out in the other order.
                    Image turned(kUvoFormatRGBA, 29, 21, 32);
                    ASSERT_EQ(Decode(decoder, coded, turned.get(), OZAVEDecoder::kTurnOver), 0u);
                    // Row 0 of the turned image must equal source row 20, row 1 must equal row 19,
                    // and so on. Each row is 29 pixels of 4 bytes, 116 bytes. ASSERT stops at the
                    // first wrong row and prints its number.
                    for (int32_t y = 0; y < 21; y++)
                        ASSERT_EQ(memcmp(turned->Row(y), source->Row(20 - y), 29 * 4), 0) << y;
                }
}

TEST(OZAVEDecoderTest, OlderRecordVersionDecodesWithEveryArchitecture) {
    for (int32_t arch : kArchitectures) {
        Image source(kUvoFormatRGB, 20, 12, 24);
        source.Picture(3);
        // The last argument replaces the record version that LosslessInfo fills in by default,
        // which the other round trips use.
        const OZAImageInfo info =
            LosslessInfo(kUvoFormatRGB, 20, 12, 24, arch, 3, kOZARecordVersion);
        const Bytes coded = Encode(info, *source.get());
        ASSERT_FALSE(coded.empty()) << arch;
        OZAVEDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0u);
        Image out(kUvoFormatRGB, 20, 12, 24);
        ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
        EXPECT_EQ(out.Bytes(), source.Bytes()) << arch;
    }
}

TEST(OZAVEDecoderTest, InitializeRefusesWhatItCannotDecode) {
    struct Case {
        const char* name;
        OZAImageInfo info;
    };
    // Starts as a valid gamma description so that the transformation is the one thing changed. The
    // second copy is taken after that change and then gets a value the decoder must not accept
    // either.
    OZAImageInfo lossy = LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode);
    lossy.transformation = kOZALossyTransformCoding;  // with sampling word 0
    OZAImageInfo other = lossy;
    other.transformation = 7;
    // Each entry spoils one property of an 8x8, 24-bit image. Degrees 0 and 9 are both refused,
    // while other tests decode with 1 and 3. The width 0x80000000 is one more than the largest
    // signed 32-bit number.
    const Case cases[] = {
        {"degree 0", LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode, 0)},
        {"degree 9", LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode, 9)},
        {"architecture", LosslessInfo(kUvoFormatRGB, 8, 8, 24, -2)},
        {"colour model", LosslessInfo(3, 8, 8, 24, kOZAGammaCode)},
        {"version", LosslessInfo(kUvoFormatRGB, 8, 8, 24, kOZAGammaCode, 3, 0x00020300)},
        {"width", LosslessInfo(kUvoFormatRGB, 0x80000000u, 8, 24, kOZAGammaCode)},
        {"lossy", lossy},
        {"transformation", other},
    };
    for (const Case& c : cases) {
        OZAVEDecoder decoder;
        EXPECT_EQ(decoder.Initialize(c.info), 1u) << c.name;
        Image out(kUvoFormatRGB, 8, 8, 24);
        EXPECT_EQ(Decode(decoder, Bytes(64, 0), out.get()), 1u) << c.name;  // not ready
        OZAVEEncoder encoder;
        // The encoder has to refuse the same descriptions, so that it cannot write a stream which
        // no decoder would accept.
        EXPECT_EQ(encoder.Initialize(c.info), 1u) << c.name;
    }
    // Degree 1 gives 2x2 blocks.
    OZAVEDecoder decoder;
    // A size that is not a multiple of the block rounds up: 5 pixels at 2 per block give 3 across,
    // and 3 rows give 2 down.
    ASSERT_EQ(decoder.Initialize(LosslessInfo(kUvoFormatRGB, 5, 3, 24, kOZAGammaCode, 1)), 0u);
    EXPECT_EQ(decoder.GetBlockSize(), 2u);
    EXPECT_EQ(decoder.GetBlocksAcross(), 3u);
    EXPECT_EQ(decoder.GetBlocksDown(), 2u);
    EXPECT_EQ(decoder.GetChannels(), 3u);
}

TEST(OZAVEDecoderTest, DestinationsThatCannotHoldTheImageAreLeftAlone) {
    Image source(kUvoFormatGrey, 20, 10, 8);
    source.Picture(1);
    const OZAImageInfo info = LosslessInfo(kUvoFormatGrey, 20, 10, 8, kOZAHuffmanCode);
    const Bytes coded = Encode(info, *source.get());
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    struct Case {
        const char* name;
        uint32_t format, bpp;
        int32_t width, height;
    };
    // These are complete buffers that simply do not suit the image: one column or one row too few,
    // or a pixel depth that a single grey plane cannot supply.
    const Case cases[] = {
        {"narrower", kUvoFormatGrey, 8, 19, 10},           {"lower", kUvoFormatGrey, 8, 20, 9},
        {"grey into 24 bits", kUvoFormatRGB, 24, 20, 10},  // one plane cannot fill three
        {"grey into 32 bits", kUvoFormatRGBA, 32, 20, 10}, {"4 bits", kUvoFormatRGB, 4, 20, 10},
    };
    for (const Case& c : cases) {
        Image out(c.format, c.width, c.height, c.bpp);
        out.Fill(0x3C);
        EXPECT_EQ(Decode(decoder, coded, out.get()), 1u) << c.name;
        // A second image of the same shape, filled with the same value and never decoded into, is
        // the yardstick. Comparing all its bytes shows that the refusal came before any pixel was
        // written.
        Image untouched(c.format, c.width, c.height, c.bpp);
        untouched.Fill(0x3C);
        EXPECT_EQ(out.Bytes(), untouched.Bytes()) << c.name;
    }
    // No pixel memory, or rows shorter than the width.
    Image out(kUvoFormatGrey, 20, 10, 8);
    // Copies the descriptor and not the pixels, so the fields can be altered without disturbing
    // the image that owns the memory.
    UvoImageBuffer view = *out.get();
    view.headerSize = kUvoImageViewHeader;
    view.pixels = nullptr;
    EXPECT_EQ(Decode(decoder, coded, &view), 1u);
    // Copying again restores the pixel pointer, leaving the stride as the one thing wrong: 8 bytes
    // per row where 20 grey pixels need 20.
    view = *out.get();
    view.stride = 8;
    EXPECT_EQ(Decode(decoder, coded, &view), 1u);
    // A larger destination is fine.
    Image large(kUvoFormatGrey, 25, 12, 8);
    ASSERT_EQ(Decode(decoder, coded, large.get()), 0u);
    // Only the 20x10 corner that the picture covers is compared; nothing is claimed here about the
    // remaining columns and rows.
    for (int32_t y = 0; y < 10; y++) EXPECT_EQ(memcmp(large->Row(y), source->Row(y), 20), 0);
}

TEST(OZAVEDecoderTest, ShallowDestinationsKeepWhatTheyCan) {
    Image source(kUvoFormatRGBA, 9, 9, 32);
    source.Picture(2);
    const OZAImageInfo info = LosslessInfo(kUvoFormatRGBA, 9, 9, 32, kOZAArithmeticCode);
    const Bytes coded = Encode(info, *source.get());
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);

    // 16 bits: the low five bits of blue, green and red.
    Image w16(kUvoFormatRGB, 9, 9, 16);
    ASSERT_EQ(Decode(decoder, coded, w16.get()), 0u);
    // 8 bits: the first plane. 32 bits without the alpha format: alpha is lost.
    Image w8(kUvoFormatGrey, 9, 9, 8);
    ASSERT_EQ(Decode(decoder, coded, w8.get()), 0u);
    Image w32(kUvoFormatRGB, 9, 9, 32);
    w32.Fill(0x99);
    ASSERT_EQ(Decode(decoder, coded, w32.get()), 0u);
    for (int32_t y = 0; y < 9; y++)
        for (int32_t x = 0; x < 9; x++) {
            const uint8_t* p = source.At(x, y);
            // Puts the 16-bit pixel together from its bytes, low byte first, so the check does not
            // depend on the byte order of the machine.
            const uint32_t word = w16.At(x, y)[0] | w16.At(x, y)[1] << 8;
            // Low bits are kept, not the high ones a usual depth conversion would keep: a blue of
            // 200 is stored as 200 & 31 = 8, not as 200 >> 3 = 25.
            EXPECT_EQ(word, (p[2] & 31u) << 10 | (p[1] & 31u) << 5 | (p[0] & 31u));
            EXPECT_EQ(w8.At(x, y)[0], p[0]);
            EXPECT_EQ(memcmp(w32.At(x, y), p, 3), 0);
            EXPECT_EQ(w32.At(x, y)[3], 0x99);
        }
}

TEST(OZAVEDecoderTest, DifferenceFramesAreRestoredOntoTheirReference) {
    for (uint32_t bpp : {24u, 32u}) {
        SCOPED_TRACE(bpp);
        const uint32_t format = bpp == 32 ? kUvoFormatRGBA : kUvoFormatRGB;
        // The key image is stored bottom-up and the others are not, so subtracting and restoring
        // must pair rows by their place in the picture.
        Image key(format, 19, 11, bpp, true), next(format, 19, 11, bpp);
        key.Picture(8);
        next.Picture(9);
        Image difference(format, 19, 11, bpp);
        // The subtraction works in place, so next is copied first and stays intact as the expected
        // result.
        uvoCopyImage(difference.get(), next.get());
        ASSERT_EQ(uvoSubtractImage(difference.get(), key.get()), 0);
        for (int32_t sign : {1, -1}) {
            const OZAImageInfo info = LosslessInfo(format, 19, sign * 11, bpp, kOZAHuffmanCode);
            const Bytes coded = Encode(info, *difference.get());
            OZAVEDecoder decoder;
            ASSERT_EQ(decoder.Initialize(info), 0u);

            Image out(format, 19, 11, bpp);
            // Must be set before the decode that uses it. The new destination holds nothing useful
            // at this point, so the result can equal next only if the key supplies the base for
            // the differences.
            decoder.SetReferenceFrames(key.get(), nullptr);
            ASSERT_EQ(Decode(decoder, coded, out.get(), OZAVEDecoder::kDifferenceFrame), 0u);
            EXPECT_EQ(out.Bytes(), next.Bytes());

            // The reference is used once: the next difference frame adds to
            // whatever the destination holds.
            ASSERT_EQ(Decode(decoder, coded, out.get(), OZAVEDecoder::kDifferenceFrame), 0u);
            // Repeats the second decode with the image kernels: the destination already held next,
            // so the same difference is added once more, giving next plus difference.
            Image twice(format, 19, 11, bpp);
            uvoCopyImage(twice.get(), next.get());
            uvoAddImage(twice.get(), difference.get());
            EXPECT_EQ(out.Bytes(), twice.Bytes());
        }
    }
    // At 8 bits a difference frame replaces the picture.
    Image reference(kUvoFormatGrey, 6, 6, 8), frame(kUvoFormatGrey, 6, 6, 8);
    // A flat value of 100 makes a mistaken addition visible: each pixel would come out 100 away
    // from the frame.
    reference.Fill(100);
    frame.Picture(4);
    const OZAImageInfo info = LosslessInfo(kUvoFormatGrey, 6, 6, 8, kOZAGammaCode);
    OZAVEDecoder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    Image out(kUvoFormatGrey, 6, 6, 8);
    decoder.SetReferenceFrames(reference.get(), nullptr);
    ASSERT_EQ(
        Decode(decoder, Encode(info, *frame.get()), out.get(), OZAVEDecoder::kDifferenceFrame), 0u);
    EXPECT_EQ(out.Bytes(), frame.Bytes());
}

// Hooks into the decoder's block callback to log each reported block and, on request, to end the
// decode. The log carries on across decodes until a test clears it, and the stopping point counts
// entries in that log.
class Recorder : public OZAVEDecoder {
public:
    uint32_t OnDecodedBlock(uint32_t row, uint32_t column, const OZAVEBlockRect* rect) override {
        blocks.push_back({static_cast<int32_t>(row), static_cast<int32_t>(column), rect->left,
                          rect->top, rect->width, rect->height});
        // The block is logged before the size is compared, so stopAfter = 1 stops at the first
        // block. The size is then at least 1, which means the default stopAfter of 0 never matches
        // and the decode runs to its end.
        return blocks.size() == stopAfter ? stopWith : 0;
    }
    std::vector<std::vector<int32_t>> blocks;
    size_t stopAfter = 0;
    uint32_t stopWith = 0;
};

TEST(OZAVEDecoderTest, BlocksAreReportedAndAnAbortValueComesBack) {
    Image source(kUvoFormatRGB, 20, 10, 24);
    source.Picture(6);
    const OZAImageInfo info = LosslessInfo(kUvoFormatRGB, 20, 10, 24, kOZAGammaCode);
    const Bytes coded = Encode(info, *source.get());
    Recorder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    Image out(kUvoFormatRGB, 20, 10, 24);
    ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
    // Each entry is block row, block column, left, top, width and height, in the order of
    // decoding. The 20x10 image splits into widths 8, 8, 4 and heights 8, 2, so the last block is
    // 4x2 at (16, 8).
    const std::vector<std::vector<int32_t>> all = {
        {0, 0, 0, 0, 8, 8}, {0, 1, 8, 0, 8, 8}, {0, 2, 16, 0, 4, 8},
        {1, 0, 0, 8, 8, 2}, {1, 1, 8, 8, 8, 2}, {1, 2, 16, 8, 4, 2},
    };
    EXPECT_EQ(decoder.blocks, all);

    // Without clearing, the log would already hold six entries and could not reach a size of 1
    // again, so the decode would not be stopped.
    decoder.blocks.clear();
    decoder.stopAfter = 1;
    decoder.stopWith = 0x1234;
    out.Fill(0);
    EXPECT_EQ(Decode(decoder, coded, out.get()), 0x1234u);
    EXPECT_EQ(decoder.blocks.size(), 1u);
    // 24 bytes are the 8 pixels of the first block's top row. The block that was reported when the
    // decode stopped is therefore in the destination.
    EXPECT_EQ(memcmp(out->Row(0), source->Row(0), 24), 0);
    EXPECT_EQ(out.At(8, 0)[0], 0);  // the second block was never written
    EXPECT_EQ(out.At(0, 8)[0], 0);
}

TEST(OZAVEDecoderTest, OnePixelPerBlockGivesTheReducedImage) {
    Image source(kUvoFormatGrey, 100, 60, 8);
    source.Picture(10);
    const OZAImageInfo info = LosslessInfo(kUvoFormatGrey, 100, 60, 8, kOZAArithmeticCode);
    const Bytes coded = Encode(info, *source.get());
    Recorder decoder;
    ASSERT_EQ(decoder.Initialize(info), 0u);
    // At 8 pixels per block, 100x60 reduces to 13 by 8, because 12.5 and 7.5 round up. A width of
    // 12 is one short and must be refused.
    Image small(kUvoFormatGrey, 12, 8, 8);
    EXPECT_EQ(Decode(decoder, coded, small.get(), OZAVEDecoder::kPixelPerBlock), 1u);
    Image reduced(kUvoFormatGrey, 13, 8, 8);
    ASSERT_EQ(Decode(decoder, coded, reduced.get(), OZAVEDecoder::kPixelPerBlock), 0u);
    // Each reduced pixel is the top left sample of its block, not an average: reduced (12, 7)
    // equals source (96, 56).
    for (int32_t y = 0; y < 8; y++)
        for (int32_t x = 0; x < 13; x++) EXPECT_EQ(reduced.At(x, y)[0], source.At(8 * x, 8 * y)[0]);
    // The log was not cleared after the refused call, so a count of exactly 104 also shows that
    // the refusal reported no blocks.
    EXPECT_EQ(decoder.blocks.size(), 13u * 8);
    // Left and top stay in full-size coordinates, 12 * 8 = 96 and 7 * 8 = 56, while width and
    // height are 1 because one pixel was produced.
    EXPECT_EQ(decoder.blocks.back(), (std::vector<int32_t>{7, 12, 96, 56, 1, 1}));
}

TEST(OZAVEDecoderTest, DamagedStreamsFail) {
    Image source(kUvoFormatRGB, 16, 16, 24);
    source.Picture(12);
    for (int32_t arch : kArchitectures) {
        SCOPED_TRACE(arch);
        const OZAImageInfo info = LosslessInfo(kUvoFormatRGB, 16, 16, 24, arch);
        const Bytes coded = Encode(info, *source.get());
        OZAVEDecoder decoder;
        ASSERT_EQ(decoder.Initialize(info), 0u);
        Image out(kUvoFormatRGB, 16, 16, 24);
        struct Damage {
            const char* name;
            Bytes bytes;
        };
        // Separate copies, so that each stream has one fault and a refusal can be traced to that
        // byte.
        Bytes wrongCoder = coded, reservedSet = coded, checkBit = coded, optionsTwo = coded;
        // Byte 0 names the coder. The gamma stream gets 8 and the other two get 1, so the value
        // always disagrees with the architecture the decoder was initialised for.
        wrongCoder[0] = arch == kOZAGammaCode ? 8 : 1;
        reservedSet[1] = 1;
        optionsTwo[2] = 2;
        // The header takes four bytes, so this is the top bit of the first byte after it. The
        // hand-built stream below writes a 0 bit ahead of its block data.
        checkBit[4] |= 0x80;
        const Damage damages[] = {
            {"coder of another architecture", wrongCoder},
            {"reserved byte", reservedSet},
            {"options", optionsTwo},
            {"check bit", checkBit},
            {"empty", {}},
            {"header only", Bytes(coded.begin(), coded.begin() + 4)},
            {"cut short", Bytes(coded.begin(), coded.begin() + coded.size() / 2)},
        };
        for (const Damage& d : damages)
            EXPECT_EQ(Decode(decoder, d.bytes, out.get()), 1u) << d.name;
        // The decoder stays ready.
        ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
        EXPECT_EQ(out.Bytes(), source.Bytes());
    }
}

TEST(OZAVEDecoderTest, OpCodesAheadOfTheBlockData) {
    // Four 8x8 blocks of an RGB image without prediction, built by hand: the
    // op codes first, then each block's samples in the order its op names,
    // after the inverse of its colour operation.
    Image source(kUvoFormatRGB, 16, 16, 24);
    source.Noise(13);
    // The high digit picks the scan order, as the switch on ops[b] >> 4 shows, and the low digit
    // picks the colour operation. The four ops cover scan orders 0 to 3 once each.
    const uint8_t ops[4] = {
        0x05,  // plane after plane, row by row; P1 += P0
        0x10,  // plane after plane, column by column
        0x2B,  // rows, planes interleaved; P0 += P1 and P2 += P1
        0x3E,  // columns, planes interleaved; P1 += P2
    };
    const Bytes coded = Encoded([&](OZAVEEncodeContext& c) -> uint32_t {
        c.OutNBits(0x08000108, 32);  // Huffman, ops ahead, byte symbols
        // One tree codes all four ops, in block order, and they must be written before the block
        // data. The samples do not use this tree; they go through the context's own symbol coding.
        HuffmanTree tree;
        tree.Initialize();
        for (uint8_t op : ops) c.OutHuffmanCode(&tree, op);
        c.OutNBits(0, 1);
        c.PrepareToEncodeHuffmanCode(1);
        for (int b = 0; b < 4; b++) {
            uint8_t p[3][8][8], symbols[3 * 64];
            for (int ch = 0; ch < 3; ch++)
                for (int y = 0; y < 8; y++)
                    for (int x = 0; x < 8; x++)
                        p[ch][y][x] = source.At(8 * (b % 2) + x, 8 * (b / 2) + y)[ch];
            for (int y = 0; y < 8; y++)
                for (int x = 0; x < 8; x++) {
                    // The decoder adds the plane back, so it is subtracted here, modulo 256: 3 - 5
                    // is stored as 254, and 254 + 5 wraps to 3 again. In each operation the plane
                    // being subtracted is itself left unchanged, so the decoder has it at hand to
                    // undo the step.
                    if (ops[b] == 0x05) p[1][y][x] = static_cast<uint8_t>(p[1][y][x] - p[0][y][x]);
                    if (ops[b] == 0x2B) {
                        p[0][y][x] = static_cast<uint8_t>(p[0][y][x] - p[1][y][x]);
                        p[2][y][x] = static_cast<uint8_t>(p[2][y][x] - p[1][y][x]);
                    }
                    if (ops[b] == 0x3E) p[1][y][x] = static_cast<uint8_t>(p[1][y][x] - p[2][y][x]);
                }
            int i = 0;
            // The loop nesting is the scan order: the innermost loop changes fastest. The decoder
            // places the 192 samples by position alone, so a swapped pair of loops would scramble
            // the block without making the stream invalid.
            switch (ops[b] >> 4) {
                case 0:
                    for (int ch = 0; ch < 3; ch++)
                        for (int y = 0; y < 8; y++)
                            for (int x = 0; x < 8; x++) symbols[i++] = p[ch][y][x];
                    break;
                case 1:
                    for (int ch = 0; ch < 3; ch++)
                        for (int x = 0; x < 8; x++)
                            for (int y = 0; y < 8; y++) symbols[i++] = p[ch][y][x];
                    break;
                case 2:
                    for (int y = 0; y < 8; y++)
                        for (int x = 0; x < 8; x++)
                            for (int ch = 0; ch < 3; ch++) symbols[i++] = p[ch][y][x];
                    break;
                default:
                    for (int x = 0; x < 8; x++)
                        for (int y = 0; y < 8; y++)
                            for (int ch = 0; ch < 3; ch++) symbols[i++] = p[ch][y][x];
                    break;
            }
            // Anything but the full 192 bytes counts as a failure and returns 1 in place of the
            // status from Finish.
            if (c.EncodeSymbolBytes(symbols, sizeof symbols) != sizeof symbols) return 1;
        }
        return c.Finish();
    });
    ASSERT_FALSE(coded.empty());
    OZAVEDecoder decoder;
    // The architecture must match the coder in the hand-written header, since a stream naming
    // another coder is refused.
    ASSERT_EQ(decoder.Initialize(LosslessInfo(kUvoFormatRGB, 16, 16, 24, kOZAHuffmanCode)), 0u);
    Image out(kUvoFormatRGB, 16, 16, 24);
    ASSERT_EQ(Decode(decoder, coded, out.get()), 0u);
    EXPECT_EQ(out.Bytes(), source.Bytes());
}

}  // namespace
