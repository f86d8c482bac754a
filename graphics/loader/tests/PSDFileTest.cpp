/*
 * Checks the PSD reader and writer against each other and against documents assembled byte by
 * byte. Write sends pictures through PSD::File into memory, Document builds a file from a
 * LayerPlan without the writer, and Opened attaches either kind of bytes and opens them for
 * reading. The hand-made documents reach what the writer tests do not, such as user masks, long
 * mask data and malformed rectangles. Opening and reading are checked apart, because some bad
 * documents open and are refused only when an image is asked for.
 */
#include "graphics/loader/PSDFile.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/file/EMemoryFile.h"
#include "graphics/loader/tests/LoaderTestSupport.h"
#include "graphics/image/UvoImage.h"

namespace {

using loader_test::Bytes;
using loader_test::Contents;
constexpr uint32_t kNorm = 0x6E6F726D;  // "norm"

// High byte first, as PSD stores its numbers. The casts drop the upper bits, so Be32 can pass its
// value unmasked and a negative count goes out in two's complement.
void Be16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void Be32(Bytes& b, uint32_t v) {
    Be16(b, v >> 16);
    Be16(b, v);
}

// A record of the given format and depth filled from a pattern; row 0 at
// the top.
UvoImageBuffer* Picture(uint32_t format, int32_t width, int32_t height, uint32_t bpp, uint32_t seed) {
    // The caller owns the record and deletes it with uvoDeleteImage.
    UvoImageBuffer* image = uvoCreateImageBuffer(format, width, height, bpp, 0);
    uvoReverseImageRows(image);
    // The bytes wrap at 256 and vary with seed, row and column, so swapped rows, channels or
    // layers show up. Seed 2, row 1, byte 3 gives 58 + 13 + 21 = 92.
    for (int32_t y = 0; y < height; ++y)
        for (uint32_t i = 0; i < uint32_t(width) * bpp / 8; ++i)
            image->Row(y)[i] = uint8_t(seed * 29 + y * 13 + i * 7);
    return image;
}

// Create takes the merged image, AddLayer each layer in turn, and Write comes last. A layer beyond
// the end of names gets a null name. The checks are EXPECT because ASSERT cannot be used in a
// function that returns a value.
Bytes Write(UvoImageBuffer* base, const std::vector<UvoImageBuffer*>& layers,
            const std::vector<const char*>& names = {}) {
    EMemoryFile file;
    EXPECT_EQ(file.Create(256), 0);
    PSD::File psd;
    EXPECT_EQ(psd.Create(&file, base), 0);
    for (size_t i = 0; i < layers.size(); ++i)
        EXPECT_EQ(psd.AddLayer(layers[i], i < names.size() ? names[i] : nullptr, 0, 0, 0, kNorm), 0);
    EXPECT_EQ(psd.Write(), 0);
    return Contents(file);
}

// The offset of the layer and mask section in a document with no colour
// table: header, colour mode length, resource length and the 72 bytes.
constexpr size_t kLayerSection = 26 + 4 + 4 + 72;

// A document of one layer over a 2 x 2 canvas with raw channels: the given
// ids, each channel `rows` x `width` bytes of `value`, and optional mask
// data. Rectangles are top, left, bottom, right.
struct LayerPlan {
    // Also sets the size of every channel except the mask, whose size comes from maskRect.
    int32_t rect[4] = {0, 0, 2, 2};
    std::vector<int16_t> ids = {-1, 0, 1, 2};
    std::vector<int32_t> maskRect;  // empty: no mask data
    // Counts the 16 bytes of the rectangle too, so it may not be less than 16.
    uint32_t maskLength = 20;
    uint32_t extraSlack = 0;        // added to the stored extra length
};

// The inner parts are built first, since each length stands before the data it measures. The depth
// goes only into the header: the samples are one byte each whatever it says.
Bytes Document(const LayerPlan& plan, uint16_t depth = 8, int16_t count = 1) {
    // The signature, version 1 and six reserved bytes; then come 4 channels, height and width of
    // 2, the depth, mode 3 for RGB, and empty colour mode and resource sections.
    Bytes b = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    Be16(b, 4);
    Be32(b, 2);
    Be32(b, 2);
    Be16(b, depth);
    Be16(b, 3);
    Be32(b, 0);
    Be32(b, 0);
    Bytes layer;
    for (int32_t v : plan.rect) Be32(layer, uint32_t(v));
    Be16(layer, uint32_t(plan.ids.size()));
    // Channel -2 is the user mask and has its own rectangle. The subtraction is done in int, so a
    // plan with extreme coordinates must have no channel ids.
    auto area = [&](int16_t id) -> std::pair<int64_t, int64_t> {
        if (id == -2) return {plan.maskRect[2] - plan.maskRect[0], plan.maskRect[3] - plan.maskRect[1]};
        return {plan.rect[2] - plan.rect[0], plan.rect[3] - plan.rect[1]};
    };
    for (int16_t id : plan.ids) {
        Be16(layer, uint16_t(id));
        const auto [rows, width] = area(id);
        // The length includes the two bytes of the compression code, so a 2 x 2 channel is stored
        // as 6.
        Be32(layer, uint32_t(2 + rows * width));
    }
    // Signature and blend key, then opacity 255 and zeros for clipping, flags and filler.
    layer.insert(layer.end(), {'8', 'B', 'I', 'M', 'n', 'o', 'r', 'm', 255, 0, 0, 0});
    Bytes extra;
    if (plan.maskRect.empty()) {
        Be32(extra, 0);
    } else {
        Be32(extra, plan.maskLength);
        for (int32_t v : plan.maskRect) Be32(extra, uint32_t(v));
        // The rectangle used 16 of the mask bytes; zeros fill the rest, 4 for a length of 20 and
        // 20 for a length of 36.
        extra.resize(extra.size() + plan.maskLength - 16, 0);
    }
    // An empty blending range block, followed by the name with its length in front.
    Be32(extra, 0);
    extra.insert(extra.end(), {4, 'B', 'o', 'd', 'y'});
    // The slack raises the stored length without adding bytes, so the reader is told of data that
    // is not there.
    Be32(layer, uint32_t(extra.size()) + plan.extraSlack);
    layer.insert(layer.end(), extra.begin(), extra.end());
    Bytes channels;
    for (int16_t id : plan.ids) {
        Be16(channels, 0);
        const auto [rows, width] = area(id);
        // Alpha is opaque, the mask counts up from 0x80, and red, green and blue count up from
        // 0x10, 0x20 and 0x30, so each pixel tells its channel and place.
        for (int64_t i = 0; i < rows * width; ++i)
            channels.push_back(id == -2 ? uint8_t(0x80 + i) : id == -1 ? 0xFF : uint8_t(0x10 * (id + 1) + i));
    }
    Bytes section;
    // Covers the layer count, the records and the channel data. The outer length written into b
    // also includes this field itself.
    Be32(section, uint32_t(2 + layer.size() + channels.size()));
    Be16(section, uint16_t(count));
    section.insert(section.end(), layer.begin(), layer.end());
    section.insert(section.end(), channels.begin(), channels.end());
    Be32(b, uint32_t(section.size()));
    b.insert(b.end(), section.begin(), section.end());
    Be16(b, 0);  // raw merged image, 4 planes of 2 x 2
    for (int i = 0; i < 16; ++i) b.push_back(uint8_t(i));
    return b;
}

// Holds its own copy of the bytes, so a temporary can be passed in. The copy is declared first and
// so outlives the file and the reader that use it. The result is only stored, because some tests
// expect opening to fail.
struct Opened {
    explicit Opened(const Bytes& bytes) : data(bytes) {
        file.Attach(static_cast<const void*>(data.data()), uint32_t(data.size()));
        result = psd.Open(&file);
    }
    Bytes data;
    EMemoryFile file;
    PSD::File psd;
    AxoError result;
};

TEST(PSDPackBitsTest, EncodesRunsAndLiterals) {
    struct Case {
        Bytes row, encoded;
    } cases[] = {
        {Bytes(130, 7), {0x81, 7, 0xFF, 7}},
        {{1, 2, 3, 3, 3, 4}, {1, 1, 2, 0xFE, 3, 0, 4}},
        {{9}, {0, 9}},
    };
    for (const Case& c : cases) {
        // Twice the row is room enough even for a single byte, which grows to two.
        Bytes out(2 * c.row.size());
        const uint32_t n = PSD::EncodePackBits(out.data(), uint32_t(out.size()), c.row.data(), uint32_t(c.row.size()));
        out.resize(n);
        EXPECT_EQ(out, c.encoded);
        Bytes back(c.row.size());
        EXPECT_EQ(PSD::DecodePackBits(back.data(), uint32_t(back.size()), out.data(), n), c.row.size());
        EXPECT_EQ(back, c.row);
    }
    // Decoding stops at the destination's end and at a lone header byte.
    const Bytes source = {0xF0, 5, 3};
    Bytes small(4);
    EXPECT_EQ(PSD::DecodePackBits(small.data(), 4, source.data(), 3), 4u);
    EXPECT_EQ(small, Bytes(4, 5));
}

TEST(PSDFileTest, DocumentWithoutLayersHasAnEmptySection) {
    UvoImageBuffer* base = Picture(kUvoFormatRGB, 3, 2, 32, 1);
    const Bytes bytes = Write(base, {});
    ASSERT_GT(bytes.size(), kLayerSection + 12);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{'8', 'B', 'P', 'S'}));
    EXPECT_EQ(bytes[13], 3);  // channels
    // The 8 counts the two zero lengths after it, for the layer information and the global mask.
    EXPECT_EQ(Bytes(bytes.begin() + kLayerSection, bytes.begin() + kLayerSection + 12),
              (Bytes{0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0}));
    // The merged image reads back as it was written.
    Opened doc(bytes);
    ASSERT_EQ(doc.result, 0);
    EXPECT_EQ(doc.psd.GetLayerCount(), 0u);
    UvoImage holder;
    ASSERT_EQ(doc.psd.ReadBaseImage(&holder), 0);
    ASSERT_NE(holder.record, nullptr);
    EXPECT_EQ(holder.record->format, kUvoFormatRGB);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x)
            EXPECT_EQ(uvoGetPixel(holder.record, x, y) & 0xFFFFFF, uvoGetPixel(base, x, y) & 0xFFFFFF);
    uvoDeleteImage(base);
}

// The second layer, 2 x 5, is taller than the 4 x 3 canvas and must keep its own size.
TEST(PSDFileTest, LayersWithAlphaRoundTrip) {
    UvoImageBuffer* a = Picture(kUvoFormatRGBA, 4, 3, 32, 2);
    UvoImageBuffer* b = Picture(kUvoFormatRGBA, 2, 5, 32, 3);
    const Bytes bytes = Write(a, {a, b}, {"back", nullptr});
    Opened doc(bytes);
    ASSERT_EQ(doc.result, 0);
    PSDHeader header;
    doc.psd.GetHeader(&header);
    EXPECT_EQ(header.channels, 4);
    EXPECT_EQ(header.width, 4u);
    EXPECT_EQ(header.height, 3u);
    ASSERT_EQ(doc.psd.GetLayerCount(), 2u);
    PSDLayerInfo info;
    ASSERT_EQ(doc.psd.GetLayerInfo(&info, 1), 0);
    // A null name becomes "Layer" and the position counted from one.
    EXPECT_EQ(std::string(info.name.GetText()), "Layer 2");
    EXPECT_EQ(info.width, 2);
    EXPECT_EQ(info.height, 5);
    EXPECT_EQ(info.transparency, 0);
    EXPECT_EQ(info.channels[0].id, -1);
    EXPECT_EQ(std::memcmp(info.blendKey, "norm", 4), 0);
    // Valid indexes end at count - 1; the count itself gives 1.
    EXPECT_EQ(doc.psd.GetLayerInfo(&info, 2), 1);
    ASSERT_EQ(doc.psd.GetLayerInfo(&info, 0), 0);
    EXPECT_EQ(std::string(info.name.GetText()), "back");
    for (int32_t index : {0, 1}) {
        UvoImageBuffer* source = index ? b : a;
        UvoImage holder;
        ASSERT_EQ(doc.psd.ReadLayerImage(&holder, index), 0);
        EXPECT_EQ(holder.record->format, kUvoFormatRGBA);
        for (int32_t y = 0; y < source->height; ++y)
            for (int32_t x = 0; x < source->width; ++x)
                EXPECT_EQ(uvoGetPixel(holder.record, x, y), uvoGetPixel(source, x, y)) << index;
    }
    UvoImage merged;
    // Index -1 stands for the merged image, here the same picture as layer 0.
    ASSERT_EQ(doc.psd.ReadLayerImage(&merged, -1), 0);
    EXPECT_EQ(uvoGetPixel(merged.record, 3, 2), uvoGetPixel(a, 3, 2));
    uvoDeleteImage(a);
    uvoDeleteImage(b);
}

TEST(PSDFileTest, DefaultNameCountsTheLayers) {
    UvoImageBuffer* a = Picture(kUvoFormatRGB, 2, 2, 32, 4);
    Opened doc(Write(a, {a, a, a}, {"one", "two"}));
    ASSERT_EQ(doc.result, 0);
    PSDLayerInfo info;
    ASSERT_EQ(doc.psd.GetLayerInfo(&info, 2), 0);
    // The number is the place among all layers, not among the unnamed ones, otherwise this would
    // be "Layer 1".
    EXPECT_EQ(std::string(info.name.GetText()), "Layer 3");
    uvoDeleteImage(a);
}

TEST(PSDFileTest, NegativeLayerCountReadsItsAbsoluteValue) {
    UvoImageBuffer* a = Picture(kUvoFormatRGB, 2, 2, 32, 5);
    Bytes bytes = Write(a, {a, a});
    // The count follows the section and layer information lengths.
    ASSERT_EQ(bytes[kLayerSection + 9], 2);
    // 0xFFFE is -2 as a signed 16-bit number. PSD uses the sign as a flag about the merged image's
    // alpha, so there are still two layers.
    bytes[kLayerSection + 8] = 0xFF;
    bytes[kLayerSection + 9] = 0xFE;
    Opened doc(bytes);
    ASSERT_EQ(doc.result, 0);
    EXPECT_EQ(doc.psd.GetLayerCount(), 2u);
    UvoImage holder;
    EXPECT_EQ(doc.psd.ReadLayerImage(&holder, 1), 0);
    uvoDeleteImage(a);
}

TEST(PSDFileTest, ReadsHandMadeLayer) {
    Opened doc(Document(LayerPlan{}));
    ASSERT_EQ(doc.result, 0);
    PSDLayerInfo info;
    ASSERT_EQ(doc.psd.GetLayerInfo(&info, 0), 0);
    EXPECT_EQ(std::string(info.name.GetText()), "Body");
    UvoImage holder;
    ASSERT_EQ(doc.psd.ReadLayerImage(&holder, 0), 0);
    // Channel id c holds 0x10 * (c + 1) + i at pixel i.
    EXPECT_EQ(uvoGetPixel(holder.record, 1, 1), 0xFF132333u);
    UvoImage base;
    ASSERT_EQ(doc.psd.ReadBaseImage(&base), 0);
    // Planes: red 0..3, green 4..7, blue 8..11, alpha 12..15.
    EXPECT_EQ(uvoGetPixel(base.record, 1, 0), 0x0D010509u);
}

TEST(PSDFileTest, UserMaskLargerThanItsLayerScalesOnlyTheOverlap) {
    LayerPlan plan;
    plan.ids = {-1, 0, 1, 2, -2};
    plan.maskRect = {-1, -1, 3, 3};  // 4 x 4 around the 2 x 2 layer
    Opened doc(Document(plan));
    ASSERT_EQ(doc.result, 0);
    UvoImage holder;
    ASSERT_EQ(doc.psd.ReadLayerImage(&holder, 0), 0);
    // Mask byte at (x + 1, y + 1) of a 4-wide area is 0x80 + (y + 1) * 4 + x + 1.
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 2; ++x) {
            // The mask starts one pixel above and to the left of the layer, so layer pixel (0, 0)
            // meets mask pixel (1, 1), which is 0x85.
            const uint32_t m = 0x80 + (y + 1) * 4 + x + 1;
            // Adding 1 before the shift lets a full mask keep alpha 0xFF. For 0x85 the result is
            // (134 * 255) >> 8 = 133.
            EXPECT_EQ(uvoGetPixel(holder.record, x, y) >> 24, ((m + 1) * 0xFF) >> 8) << x << y;
        }
}

// The name follows the mask data, so "Body" is found only if the reader steps over all 36 bytes
// and not just the 20 of the short form. There is a mask rectangle but no mask channel, and the
// layer still has to read.
TEST(PSDFileTest, LongMaskDataIsSkipped) {
    LayerPlan plan;
    plan.ids = {-1, 0, 1, 2};
    plan.maskRect = {0, 0, 2, 2};
    plan.maskLength = 36;
    Opened doc(Document(plan));
    ASSERT_EQ(doc.result, 0);
    PSDLayerInfo info;
    ASSERT_EQ(doc.psd.GetLayerInfo(&info, 0), 0);
    EXPECT_EQ(std::string(info.name.GetText()), "Body");
    EXPECT_EQ(info.maskWidth, 2);
    UvoImage holder;
    EXPECT_EQ(doc.psd.ReadLayerImage(&holder, 0), 0);
}

TEST(PSDFileTest, BadDocumentsFail) {
    {
        LayerPlan plan;
        plan.extraSlack = 1000;  // extra data beyond the layer section
        Opened doc(Document(plan));
        EXPECT_NE(doc.result, 0);
    }
    // The first rectangle has a height of -2; the second a width of 2^32 - 1, too large for a
    // signed 32-bit number. Both open and fail only when the layer is asked for.
    for (auto rect : {std::vector<int32_t>{0, 0, -2, 2}, {0, INT32_MIN, 2, INT32_MAX}}) {
        LayerPlan plan;
        std::copy(rect.begin(), rect.end(), plan.rect);
        // Without channels Document never works out an area from these rectangles.
        plan.ids = {};
        Opened doc(Document(plan));
        ASSERT_EQ(doc.result, 0);
        PSDLayerInfo info;
        EXPECT_EQ(doc.psd.GetLayerInfo(&info, 0), 1);
        UvoImage holder;
        EXPECT_EQ(doc.psd.ReadLayerImage(&holder, 0), 1);
    }
    {
        // 16-bit RGB is refused, layers and merged image alike.
        Opened doc(Document(LayerPlan{}, 16));
        ASSERT_EQ(doc.result, 0);
        UvoImage holder;
        EXPECT_EQ(doc.psd.ReadLayerImage(&holder, 0), 1);
        EXPECT_EQ(doc.psd.ReadBaseImage(&holder), 1);
    }
    {
        Bytes bytes = Document(LayerPlan{});
        bytes[0] = 'X';
        EXPECT_NE(Opened(bytes).result, 0);
        bytes.resize(20);
        EXPECT_NE(Opened(bytes).result, 0);
    }
    {
        // A canvas far larger than its data is refused before allocation.
        Bytes bytes = Document(LayerPlan{});
        // Bytes 14 and 18 are the high bytes of height and width, so both become 0x40000002 while
        // the data stays that of a 2 x 2 picture.
        bytes[14] = 0x40;
        bytes[18] = 0x40;
        Opened doc(bytes);
        ASSERT_EQ(doc.result, 0);
        UvoImage holder;
        EXPECT_EQ(doc.psd.ReadBaseImage(&holder), 1);
    }
}

TEST(PSDFileTest, GreyKeepsItsDepthAndIndexedKeepsItsPalette) {
    UvoImageBuffer* grey = uvoCreateImageBuffer(kUvoFormatGrey, 3, 2, 8, 0);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 3; ++x) uvoSetPixel(grey, x, y, uint32_t(x + 10 * y));
    Bytes bytes = Write(grey, {});
    EXPECT_EQ(bytes[25], 1);  // grey mode
    Opened doc(bytes);
    UvoImage holder;
    ASSERT_EQ(doc.psd.ReadBaseImage(&holder), 0);
    EXPECT_EQ(holder.record->format, kUvoFormatGrey);
    EXPECT_EQ(holder.record->bitsPerPixel, 8u);
    EXPECT_EQ(uvoGetPixel(holder.record, 2, 1), 12u);

    UvoImageBuffer* indexed = uvoCreateImageBuffer(kUvoFormatRGB | kUvoFormatPalette, 2, 2, 8, 0);
    indexed->palette[1] = 0x112233;
    bytes = Write(indexed, {});
    EXPECT_EQ(bytes[25], 2);
    // The table length is at bytes 26 to 29, and 768 is 0x300. The table itself starts at 30 and
    // keeps all reds, then all greens, then all blues, so entry 1 lies at 1, 257 and 513 within
    // it.
    ASSERT_EQ(bytes[28], 3);  // 768 bytes of colour table
    EXPECT_EQ(bytes[30 + 1], 0x11);
    EXPECT_EQ(bytes[30 + 256 + 1], 0x22);
    EXPECT_EQ(bytes[30 + 512 + 1], 0x33);
    uvoDeleteImage(grey);
    uvoDeleteImage(indexed);

    // A 16-bit grey document keeps 16 bits per pixel.
    Bytes doc16 = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    Be16(doc16, 1);
    Be32(doc16, 1);
    Be32(doc16, 2);
    Be16(doc16, 16);
    Be16(doc16, 1);
    Be32(doc16, 0);
    Be32(doc16, 0);
    Be32(doc16, 0);
    Be16(doc16, 0);
    // Two samples of two bytes. The record is expected to keep them in file order, high byte
    // first.
    doc16.insert(doc16.end(), {0x12, 0x34, 0x56, 0x78});
    Opened deep(doc16);
    ASSERT_EQ(deep.result, 0);
    UvoImage image16;
    ASSERT_EQ(deep.psd.ReadBaseImage(&image16), 0);
    EXPECT_EQ(image16.record->format, kUvoFormatGrey);
    EXPECT_EQ(image16.record->bitsPerPixel, 16u);
    EXPECT_EQ(image16.record->Row(0)[0], 0x12);
    EXPECT_EQ(image16.record->Row(0)[3], 0x78);
}

// Writing needs a successful Create first, and Create refuses both a missing base and RGB at 16
// bits per pixel.
TEST(PSDFileTest, WriterErrors) {
    PSD::File psd;
    EXPECT_NE(psd.Write(), 0);
    EMemoryFile file;
    file.Create(16);
    EXPECT_NE(psd.Create(&file, nullptr), 0);
    UvoImageBuffer* odd = uvoCreateImageBuffer(kUvoFormatRGB, 2, 2, 16, 0);
    EXPECT_NE(psd.Create(&file, odd), 0);
    EXPECT_NE(psd.AddLayer(nullptr, nullptr, 0, 0, 0, kNorm), 0);
    uvoDeleteImage(odd);
}

}  // namespace
