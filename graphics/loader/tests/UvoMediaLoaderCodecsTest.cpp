/*
 * Runs UvoMediaLoader through the system codecs, mostly by saving a record to memory with Save and
 * loading the bytes again with Loaded. Other input is a three-frame GIF, a hand-written bitmap
 * file and an icon made from the loader's own DIB. The module behind the codecs can be made absent
 * or lose single entries. Start-up looks the entries up anew whenever the count leaves 0, so such
 * a change takes effect only if no start-up is being held.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/AxoHeap.h"
#include "base/file/EMemoryFile.h"
#include "graphics/loader/tests/LoaderTestSupport.h"
#include "graphics/loader/EWin32IconFile.h"
#include "graphics/loader/UvoMediaLoader.h"
#include "platform/image/ImageCodecs.h"
#include "platform/image/tests/GifTestSupport.h"

namespace {

using loader_test::Bytes;
using loader_test::Contents;

// Saves the loader's current image under a MIME type.
Bytes Save(UvoMediaLoader& loader, const char16_t* mime) {
    EMemoryFile out;
    out.Create(256);
    EXPECT_EQ(loader.SaveByGdiplus(&out, mime), 0);
    return Contents(out);
}

// Loads while it is constructed and keeps the result unchecked, since the tests for missing
// entries expect 1. The bytes are declared first so that they outlive the file attached to them.
struct Loaded {
    explicit Loaded(const Bytes& bytes, uint32_t format = 0) : data(bytes) {
        file.Attach(static_cast<const void*>(data.data()), uint32_t(data.size()));
        result = loader.LoadByGdiplusFromFile(&file, format, 0);
    }
    Bytes data;
    EMemoryFile file;
    UvoMediaLoader loader;
    int32_t result;
};

class CodecLoaderTest : public ::testing::Test {
protected:
    // Runs after a failed assertion as well, so a module left absent or incomplete does not reach
    // the next test.
    void TearDown() override { plat::RestoreImageModule(); }
    // A loader holding one new record.
    UvoImageBuffer* Make(UvoMediaLoader& loader, uint32_t format, int32_t w, int32_t h, uint32_t bpp) {
        // The record belongs to the loader, so the tests never delete it.
        UvoImageBuffer* image = loader.Create(format, w, h, bpp, 0);
        EXPECT_NE(image, nullptr);
        return image;
    }
};

TEST_F(CodecLoaderTest, AlphaPngGivesRgbaAndTheTopRowFirst) {
    UvoMediaLoader source;
    UvoImageBuffer* image = Make(source, kUvoFormatRGBA, 3, 2, 32);
    uvoReverseImageRows(image);  // as a reader leaves it
    uvoFillImage(image, 0xFF00FF00);
    uvoSetPixel(image, 0, 0, 0x80FF0000);
    const Bytes png = Save(source, u"IMAGE/PNG");
    ASSERT_GT(png.size(), 8u);
    // A PNG file starts with the byte 0x89 and then the letters PNG. The MIME type was given in
    // capitals, so this also shows that case does not matter.
    EXPECT_EQ(png[1], 'P');
    Loaded in(png);
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.loader.record->format, kUvoFormatRGBA);
    // Negative because the loaded record has row 0 at the top while its rows lie bottom-up in
    // memory.
    EXPECT_LT(in.loader.record->stride, 0);
    EXPECT_EQ(in.loader.totalTime, 66u);
    // Premultiplied on locking: half-transparent red is half red.
    const uint32_t p = uvoGetPixel(in.loader.record, 0, 0);
    EXPECT_EQ(p >> 24, 0x80u);
    // 255 * 128 / 255 is 128; the margin of 1 allows for rounding in the codec.
    EXPECT_NEAR(int(p >> 16 & 255), 0x80, 1);
    EXPECT_EQ(uvoGetPixel(in.loader.record, 2, 1), 0xFF00FF00u);
}

// Frames along the time dimension last 66 ms each, whatever delays the
// file gives them.
TEST_F(CodecLoaderTest, AThreeFrameGifLasts198ms) {
    Loaded in(gif_test::ThreeFrames());
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.loader.GetImageCount(), 3u);
    EXPECT_EQ(in.loader.GetFrameCount(), 3u);
    EXPECT_EQ(in.loader.totalTime, 198u);
    EXPECT_EQ(uvoGetPixel(in.loader.GetImage(2), 0, 0) & 0xFFFFFF, 0x0000FFu);
}

TEST_F(CodecLoaderTest, IndexedPicturesGiveGreyOrAKeyColour) {
    UvoMediaLoader grey;
    UvoImageBuffer* g = Make(grey, kUvoFormatGrey, 4, 2, 8);
    // Row 1 holds 0, 60, 120 and 180, and the last of these is checked after loading.
    for (int32_t x = 0; x < 4; ++x) uvoSetPixel(g, x, 1, uint32_t(x * 60));
    Loaded greyIn(Save(grey, u"image/png"));
    ASSERT_EQ(greyIn.result, 0);
    EXPECT_EQ(greyIn.loader.record->format, kUvoFormatGrey);
    EXPECT_EQ(uvoGetPixel(greyIn.loader.record, 3, 1), 180u);

    UvoMediaLoader keyed;
    UvoImageBuffer* k = Make(keyed, kUvoFormatRGB | kUvoFormatPalette | kUvoFormatKeyColor, 2, 2, 8);
    k->palette[0] = 0x112233;
    k->palette[5] = 0xFF0000;
    k->keyColor = 5;
    // Only this pixel has the key colour; the other three stay at index 0.
    uvoSetPixel(k, 1, 1, 5);
    Loaded keyIn(Save(keyed, u"image/png"));
    ASSERT_EQ(keyIn.result, 0);
    EXPECT_EQ(keyIn.loader.record->format, kUvoFormatRGB | kUvoFormatPalette | kUvoFormatKeyColor);
    // The codec may number the colours differently, so the test compares with the loaded key and
    // looks colours up in the loaded palette instead of expecting indexes 5 and 0.
    const uint32_t key = keyIn.loader.record->keyColor;
    EXPECT_EQ(uvoGetPixel(keyIn.loader.record, 1, 1), key);
    EXPECT_EQ(keyIn.loader.record->palette[uvoGetPixel(keyIn.loader.record, 0, 0)], 0x112233u);
}

TEST_F(CodecLoaderTest, SavesByMimeTypeAndReadsBack) {
    for (const char16_t* mime : {u"image/png", u"image/jpeg", u"image/tiff", u"image/bmp"}) {
        UvoMediaLoader source;
        UvoImageBuffer* image = Make(source, kUvoFormatRGB, 16, 8, 32);
        uvoFillImage(image, 0x00406080);
        Loaded in(Save(source, mime));
        ASSERT_EQ(in.result, 0);
        EXPECT_EQ(in.loader.record->format, kUvoFormatRGB);
        EXPECT_EQ(in.loader.record->width, 16);
        const uint32_t p = uvoGetPixel(in.loader.record, 7, 5);
        // The margin of 3 is for JPEG, which does not keep colours exactly.
        for (int shift : {0, 8, 16}) EXPECT_NEAR(int(p >> shift & 255), int(0x406080 >> shift & 255), 3);
    }
    UvoMediaLoader source;
    Make(source, kUvoFormatRGB, 2, 2, 32);
    EMemoryFile out;
    out.Create(16);
    EXPECT_EQ(source.SaveByGdiplus(&out, u"image/unknown"), 1);
    UvoMediaLoader odd;
    // Format 7 is in none of the families that SaveByGdiplus accepts, so the save fails although
    // the encoder exists.
    Make(odd, 7, 2, 2, 32);
    EXPECT_EQ(odd.SaveByGdiplus(&out, u"image/png"), 1);
}

TEST_F(CodecLoaderTest, RequestedAlphaLocksAsArgbAndConvertsFrames) {
    UvoMediaLoader source;
    uvoFillImage(Make(source, kUvoFormatRGB, 2, 2, 32), 0x00102030);
    const Bytes png = Save(source, u"image/png");
    Loaded alpha(png, kUvoFormatRGBA);
    ASSERT_EQ(alpha.result, 0);
    EXPECT_EQ(alpha.loader.record->format, kUvoFormatRGBA);
    // The source has no alpha of its own, so the requested channel comes out opaque.
    EXPECT_EQ(uvoGetPixel(alpha.loader.record, 1, 1), 0xFF102030u);
}

TEST_F(CodecLoaderTest, ReadsFromTheFilePositionOn) {
    UvoMediaLoader source;
    uvoFillImage(Make(source, kUvoFormatRGB, 3, 3, 32), 0x00ABCDEF);
    // Five bytes that belong to no picture; loading works only if it starts at the file position
    // rather than at 0.
    Bytes bytes = {1, 2, 3, 4, 5};
    const Bytes png = Save(source, u"image/png");
    bytes.insert(bytes.end(), png.begin(), png.end());
    EMemoryFile file;
    file.Attach(static_cast<const void*>(bytes.data()), uint32_t(bytes.size()));
    file.Seek(5, kAxoSeekBegin);
    UvoMediaLoader loader;
    ASSERT_EQ(loader.LoadByGdiplusFromFile(&file, 0, 0), 0);
    EXPECT_EQ(uvoGetPixel(loader.record, 2, 2), 0xFFABCDEFu);
    // Nothing is left to read at the end, which is a failure and not an empty picture.
    file.Seek(0, kAxoSeekEnd);
    EXPECT_EQ(loader.LoadByGdiplusFromFile(&file, 0, 0), 1);
}

TEST_F(CodecLoaderTest, BitFieldBmpGoesToTheSystemDecoders) {
    Bytes b = {'B', 'M'};
    auto le = [&](uint32_t v, int n) { for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    // The file is 70 bytes long and its pixels start at 66, after the 14-byte file header, the
    // 40-byte information header and three 4-byte masks.
    le(14 + 40 + 12 + 4, 4); le(0, 4); le(66, 4);
    // A 1 x 1 picture of 16 bits; compression 3 means that the masks that follow tell where red,
    // green and blue lie.
    le(40, 4); le(1, 4); le(1, 4); le(1, 2); le(16, 2); le(3, 4); le(4, 4); le(0, 4); le(0, 4); le(0, 4); le(0, 4);
    le(0xF800, 4); le(0x07E0, 4); le(0x001F, 4);
    // The pixel has all five red bits set, which widen to 0xFF. Two zero bytes pad the row to a
    // multiple of four.
    le(0xF800, 2); le(0, 2);
    EMemoryFile file;
    file.Attach(static_cast<const void*>(b.data()), uint32_t(b.size()));
    UvoMediaLoader loader;
    ASSERT_EQ(loader.LoadFromFileObject(&file, 0, 0), 0);
    EXPECT_EQ(uvoGetPixel(loader.record, 0, 0) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(CodecLoaderTest, MissingModuleOrEntryFails) {
    UvoMediaLoader source;
    uvoFillImage(Make(source, kUvoFormatRGB, 2, 2, 32), 0x00102030);
    const Bytes png = Save(source, u"image/png");
    plat::SetImageModuleAbsent(true);
    EXPECT_EQ(Loaded(png).result, 1);
    EMemoryFile out;
    out.Create(16);
    EXPECT_EQ(source.SaveByGdiplus(&out, u"image/png"), 1);
    // Start-up without the module gives no error and still counts, so the matching shut-down is
    // needed here too.
    uvoStartupGdiplus();
    EXPECT_FALSE(uvoIsGdiplusAvailable());
    uvoShutdownGdiplus();
    plat::RestoreImageModule();
    for (const char* entry : {"GdipCreateBitmapFromStream", "GdipImageSelectActiveFrame", "GdipGetImagePixelFormat",
                              "GdipBitmapLockBits", "GdipGetImageWidth"}) {
        // Removed before the load, because entries are looked up during start-up. Each load ends
        // with the count at 0, so the next one sees the restored module.
        plat::RemoveImageModuleEntry(entry);
        EXPECT_EQ(Loaded(png).result, 1) << entry;
        plat::RestoreImageModule();
    }
    // Without the frame count the picture is one frame and the total stays 0.
    plat::RemoveImageModuleEntry("GdipImageGetFrameCount");
    Loaded one(png);
    EXPECT_EQ(one.result, 0);
    EXPECT_EQ(one.loader.totalTime, 0u);
    plat::RestoreImageModule();
    for (const char* entry : {"GdipSaveImageToStream", "GdipGetImageEncoders", "GdipCreateBitmapFromScan0"}) {
        plat::RemoveImageModuleEntry(entry);
        EMemoryFile file;
        file.Create(16);
        EXPECT_EQ(source.SaveByGdiplus(&file, u"image/png"), 1) << entry;
        plat::RestoreImageModule();
    }
}

TEST_F(CodecLoaderTest, StartupIsCounted) {
    // Also shows that the tests before this one left no start-up open.
    EXPECT_FALSE(uvoIsGdiplusAvailable());
    uvoStartupGdiplus();
    EXPECT_TRUE(uvoIsGdiplusAvailable());
    // COM is initialised by the first start-up only; the nested one below just raises the count.
    EXPECT_EQ(plat::GetComInitCount(), 1u);
    uvoStartupGdiplus();
    uvoShutdownGdiplus();
    EXPECT_TRUE(uvoIsGdiplusAvailable());
    uvoShutdownGdiplus();
    EXPECT_FALSE(uvoIsGdiplusAvailable());
    EXPECT_EQ(plat::GetComInitCount(), 0u);
    uvoShutdownGdiplus();  // an extra end does nothing
}

TEST_F(CodecLoaderTest, IconFromGetDIBReadsBack) {
    UvoMediaLoader source;
    UvoImageBuffer* image = Make(source, kUvoFormatRGB, 4, 4, 32);
    uvoReverseImageRows(image);
    uvoFillImage(image, 0xFF3366CC);
    uvoSetPixel(image, 0, 0, 0xFF000000);
    uint8_t* bits = nullptr;
    // The block comes from the global heap and is the caller's to free; bits is set to the colour
    // rows inside it.
    uint8_t* dib = static_cast<uint8_t*>(source.GetDIB(&bits));
    ASSERT_NE(dib, nullptr);
    // Icon form: the height doubled, a zero mask after the colour rows.
    const size_t colour = size_t(bits - dib) + 4 * 4 * 4;
    Bytes icon(dib, dib + colour);
    axoHeapFree(axoGetGlobalHeap(), dib, 0);
    // Byte 8 is the low byte of the height, doubled here from 4 to 8.
    icon[8] = 8;
    // A mask row of 4 one-bit pixels is padded to 4 bytes, so 4 rows take 16. Zero bits leave
    // every pixel opaque.
    icon.resize(colour + 4 * 4, 0);
    EWin32IconFile file;
    file.AddImage(icon.data(), uint32_t(icon.size()), nullptr);
    EMemoryFile out;
    out.Create(256);
    ASSERT_EQ(file.WriteFile(&out, 1), 0);
    Loaded in(Contents(out));
    ASSERT_EQ(in.result, 0);
    EXPECT_EQ(in.loader.record->width, 4);
    EXPECT_EQ(in.loader.record->height, 4);
    EXPECT_EQ(uvoGetPixel(in.loader.record, 0, 0), 0xFF000000u);
    EXPECT_EQ(uvoGetPixel(in.loader.record, 3, 3), 0xFF3366CCu);
}

}  // namespace
