/*
 * Tests the image module through its named entries, as a caller would use it. Save turns caller
 * rows into an encoded file held in memory, Open decodes such a file into a Decoded record, and
 * round-trip tests compare pixels, formats and palettes between the two. Dib and BmpFile build
 * pictures by hand where exact stored bytes matter, among them bit fields, run lengths and an
 * icon. Further tests cover removal of the module and its entries, the memory stream, the
 * per-thread startup count and the codec lists.
 */
#include "platform/image/ImageCodecs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/image/ImageCodecsInternal.h"

namespace {

using namespace plat;
using Bytes = std::vector<uint8_t>;

// Looks up an entry of the module and casts it to the caller's function type; the cast is
// unchecked, so F must match the name. The module is freed before the pointer is used, so the
// tests rely on entries staying callable after that.
template <class F>
F Entry(const char* name) {
    void* module = LoadImageModule("GDIPLUS.DLL");
    void* e = GetImageModuleEntry(module, name);
    FreeImageModule(module);
    return reinterpret_cast<F>(e);
}

struct Codecs {
    // Finds the class id of the encoder for a MIME type. The first call gives the count and size
    // that are handed to the second. With no match the test is marked failed and a zero id is
    // returned.
    ImageGuid Clsid(const char16_t* mime) {
        uint32_t count = 0, size = 0;
        EXPECT_EQ(Entry<GetImageCodersSizeFunction>("GdipGetImageEncodersSize")(&count, &size), 0);
        std::vector<ImageCodecInfo> list(count);
        EXPECT_EQ(Entry<GetImageCodersFunction>("GdipGetImageEncoders")(count, size, list.data()), 0);
        for (const ImageCodecInfo& info : list)
            if (std::u16string(info.mimeType) == mime) return info.clsid;
        ADD_FAILURE() << "no encoder";
        return {};
    }
};

// Encodes caller rows through the entries.
Bytes Save(const char16_t* mime, int32_t width, int32_t height, int32_t stride, uint32_t format,
           uint8_t* rows, const std::vector<uint32_t>& palette = {}, uint32_t paletteFlags = 0) {
    ImageBitmap* bitmap = nullptr;
    EXPECT_EQ(Entry<CreateBitmapFromScan0Function>("GdipCreateBitmapFromScan0")(width, height, stride, format, rows, &bitmap), 0);
    if (!palette.empty()) {
        // Flags and count take 8 bytes and each entry 4, so three entries need 20.
        Bytes bytes(8 + palette.size() * 4);
        auto* p = reinterpret_cast<ImagePalette*>(bytes.data());
        p->flags = paletteFlags;
        p->count = uint32_t(palette.size());
        std::memcpy(p->entries, palette.data(), palette.size() * 4);
        EXPECT_EQ(Entry<SetImagePaletteFunction>("GdipSetImagePalette")(bitmap, p), 0);
    }
    MemoryStream* stream = nullptr;
    EXPECT_EQ(CreateStreamOnHGlobal(nullptr, true, &stream), 0);
    const ImageGuid clsid = Codecs().Clsid(mime);
    EXPECT_EQ(Entry<SaveImageToStreamFunction>("GdipSaveImageToStream")(bitmap, stream, &clsid, nullptr), 0);
    // The stream is rewound and its content copied out before the release, since the stream owns
    // the memory behind it.
    Bytes out(stream->GetSize());
    stream->Seek(0, 0);
    stream->Read(out.data(), uint32_t(out.size()));
    stream->Release();
    Entry<DisposeImageFunction>("GdipDisposeImage")(bitmap);
    return out;
}

struct Decoded {
    // The zeros stay in place when decoding fails, so a width of 0 tells a test that the file was
    // refused.
    uint32_t format = 0, width = 0, height = 0, frames = 0;
    std::vector<uint32_t> pixels;  // locked in `lockFormat`
    ImagePalette palette{};
    // Holds the full entry list, since palette above copies only the fixed-size part of the
    // structure.
    std::vector<uint32_t> entries;
};

Decoded Open(const Bytes& file, uint32_t lockFormat = kPixel32ARGB) {
    Decoded d;
    if (file.empty()) return d;
    // A moveable block has to be locked to get its address, so the copy sits between lock and
    // unlock.
    StreamHandle block = StreamAlloc(kGlobalMoveable, file.size());
    std::memcpy(StreamLock(block), file.data(), file.size());
    StreamUnlock(block);
    MemoryStream* stream = nullptr;
    // True hands the block to the stream, which frees it at its last release; that is why nothing
    // here frees it.
    EXPECT_EQ(CreateStreamOnHGlobal(block, true, &stream), 0);
    ImageBitmap* bitmap = nullptr;
    const int32_t status = Entry<CreateBitmapFromStreamFunction>("GdipCreateBitmapFromStream")(stream, &bitmap);
    stream->Release();
    if (status != 0) return d;
    Entry<GetImagePixelFormatFunction>("GdipGetImagePixelFormat")(bitmap, &d.format);
    Entry<GetImageWidthFunction>("GdipGetImageWidth")(bitmap, &d.width);
    Entry<GetImageHeightFunction>("GdipGetImageHeight")(bitmap, &d.height);
    Entry<ImageGetFrameCountFunction>("GdipImageGetFrameCount")(bitmap, &kFrameDimensionTime, &d.frames);
    if (d.format & kPixelIndexed) {
        int32_t size = 0;
        Entry<GetImagePaletteSizeFunction>("GdipGetImagePaletteSize")(bitmap, &size);
        Bytes bytes(static_cast<size_t>(size));
        auto* p = reinterpret_cast<ImagePalette*>(bytes.data());
        EXPECT_EQ(Entry<GetImagePaletteFunction>("GdipGetImagePalette")(bitmap, p, size), 0);
        d.palette = *p;
        d.entries.assign(p->entries, p->entries + p->count);
    }
    ImageLockData data{};
    // The lock may refuse the format, as for 8-bit indexes of a picture without a palette. Then
    // pixels stays empty, which IndexedPicturesKeepPaletteAndFlags checks for.
    if (Entry<BitmapLockBitsFunction>("GdipBitmapLockBits")(bitmap, nullptr, kLockRead, lockFormat, &data) == 0) {
        for (uint32_t y = 0; y < data.height; ++y)
            for (uint32_t x = 0; x < data.width; ++x) {
                const uint8_t* row = static_cast<const uint8_t*>(data.scan0) + ptrdiff_t(y) * data.stride;
                uint32_t p = 0;
                if (lockFormat == kPixel8Indexed) p = row[x];
                else std::memcpy(&p, row + x * 4, 4);
                d.pixels.push_back(p);
            }
        Entry<BitmapUnlockBitsFunction>("GdipBitmapUnlockBits")(bitmap, &data);
    }
    Entry<DisposeImageFunction>("GdipDisposeImage")(bitmap);
    return d;
}

// Gives repeatable test pixels. Pixel 1 is 0x250A1B2C with alpha and 0xFF0A1B2C without; pixel 0
// with alpha is all zero. Colours are kept in full under low alpha, so a codec that multiplied
// them by it would fail the comparison.
std::vector<uint32_t> Pattern(uint32_t n, bool alpha) {
    std::vector<uint32_t> p;
    for (uint32_t i = 0; i < n; ++i)
        p.push_back((alpha ? (i * 37 & 255) << 24 : 0xFF000000u) | (i * 0x0A1B2Cu & 0xFFFFFF));
    return p;
}

TEST(ImageCodecsTest, ModuleAndEntriesCanBeRemoved) {
    EXPECT_EQ(LoadImageModule("other.dll"), nullptr);
    // This switch and the entry removal below last until RestoreImageModule, so the test restores
    // after each and leaves the module whole for other tests.
    SetImageModuleAbsent(true);
    EXPECT_EQ(LoadImageModule("gdiplus.dll"), nullptr);
    RestoreImageModule();
    void* module = LoadImageModule("gdiplus.dll");
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetImageModuleEntry(module, "GdipBitmapLockBits"), nullptr);
    EXPECT_EQ(GetImageModuleEntry(module, "GdipNoSuchEntry"), nullptr);
    RemoveImageModuleEntry("GdipBitmapLockBits");
    EXPECT_EQ(GetImageModuleEntry(module, "GdipBitmapLockBits"), nullptr);
    EXPECT_NE(GetImageModuleEntry(module, "GdipBitmapUnlockBits"), nullptr);
    RestoreImageModule();
    EXPECT_NE(GetImageModuleEntry(module, "GdipBitmapLockBits"), nullptr);
    FreeImageModule(module);
}

TEST(ImageCodecsTest, LosslessFormatsRoundTrip) {
    for (const char16_t* mime : {u"image/png", u"image/tiff", u"image/bmp"}) {
        for (bool alpha : {false, true}) {
            // A 32-bit BMP is read without alpha, as the format defines.
            if (alpha && mime[6] == 'b') continue;
            std::vector<uint32_t> pixels = Pattern(5 * 3, alpha);
            const Bytes file = Save(mime, 5, 3, 20, alpha ? kPixel32ARGB : kPixel32RGB,
                                    reinterpret_cast<uint8_t*>(pixels.data()));
            const Decoded d = Open(file);
            ASSERT_EQ(d.width, 5u) << std::string(mime, mime + 10);
            EXPECT_EQ(d.height, 3u);
            EXPECT_EQ(d.frames, 1u);
            EXPECT_EQ((d.format & kPixelAlpha) != 0, alpha);
            for (size_t i = 0; i < pixels.size(); ++i)
                EXPECT_EQ(d.pixels[i], pixels[i] | (alpha ? 0 : 0xFF000000u)) << i << " " << char(mime[6]) << alpha;
        }
    }
}

TEST(ImageCodecsTest, NegativeStrideRowsAreReadFromTheirFirstRow) {
    // Scan 0 will point at pixels[8], and the stride of -16 steps back one row of four pixels each
    // time, to pixels[4] and then pixels[0]. The saved picture is therefore upside down against
    // memory.
    std::vector<uint32_t> pixels = Pattern(4 * 3, false);
    // Row 0 is the last row in memory.
    const Bytes file = Save(u"image/png", 4, 3, -16, kPixel32RGB, reinterpret_cast<uint8_t*>(&pixels[8]));
    const Decoded d = Open(file);
    ASSERT_EQ(d.pixels.size(), 12u);
    EXPECT_EQ(d.pixels[0], pixels[8]);
    EXPECT_EQ(d.pixels[8], pixels[0]);
}

TEST(ImageCodecsTest, JpegDecodesCloseAndThumbnailsScale) {
    std::vector<uint32_t> pixels(64 * 48, 0xFF3080C0u);
    const Bytes file = Save(u"image/jpeg", 64, 48, 256, kPixel32RGB, reinterpret_cast<uint8_t*>(pixels.data()));
    const Decoded d = Open(file);
    ASSERT_EQ(d.width, 64u);
    EXPECT_EQ(d.format, kPixel24RGB);
    // The shifts pick blue, green and red. JPEG is lossy, so each may be off by 4.
    for (int shift : {0, 8, 16}) EXPECT_NEAR(int(d.pixels[100] >> shift & 255), int(pixels[0] >> shift & 255), 4);

    // The thumbnail of a JPEG comes from a DCT-scaled decode.
    StreamHandle block = StreamAlloc(kGlobalMoveable, file.size());
    std::memcpy(StreamLock(block), file.data(), file.size());
    StreamUnlock(block);
    MemoryStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(block, true, &stream), 0);
    ImageBitmap* bitmap = nullptr;
    ASSERT_EQ(Entry<CreateBitmapFromStreamFunction>("GdipCreateBitmapFromStream")(stream, &bitmap), 0);
    stream->Release();
    ImageBitmap* thumbnail = nullptr;
    ASSERT_EQ(Entry<GetImageThumbnailFunction>("GdipGetImageThumbnail")(bitmap, 16, 12, &thumbnail, nullptr, nullptr), 0);
    uint32_t width = 0, height = 0;
    Entry<GetImageWidthFunction>("GdipGetImageWidth")(thumbnail, &width);
    Entry<GetImageHeightFunction>("GdipGetImageHeight")(thumbnail, &height);
    EXPECT_EQ(width, 16u);
    EXPECT_EQ(height, 12u);
    ImageLockData data{};
    ASSERT_EQ(Entry<BitmapLockBitsFunction>("GdipBitmapLockBits")(thumbnail, nullptr, kLockRead, kPixel32RGB, &data), 0);
    uint32_t p;
    // Row 5 and byte 20 give pixel (5,5) at four bytes a pixel. Its green should still be the 0x80
    // of the flat source colour.
    std::memcpy(&p, static_cast<const uint8_t*>(data.scan0) + 5 * data.stride + 20, 4);
    EXPECT_NEAR(int(p >> 8 & 255), 0x80, 4);
    Entry<BitmapUnlockBitsFunction>("GdipBitmapUnlockBits")(thumbnail, &data);
    Entry<DisposeImageFunction>("GdipDisposeImage")(thumbnail);
    Entry<DisposeImageFunction>("GdipDisposeImage")(bitmap);
}

TEST(ImageCodecsTest, IndexedPicturesKeepPaletteAndFlags) {
    std::vector<uint8_t> indexes = {0, 1, 2, 1, 0, 2};
    const std::vector<uint32_t> palette = {0x00000000u, 0xFF102030u, 0xFFA0B0C0u};
    const Decoded keyed = Open(Save(u"image/png", 3, 2, 3, kPixel8Indexed, indexes.data(), palette, kPaletteHasAlpha),
                               kPixel8Indexed);
    ASSERT_TRUE(keyed.format & kPixelIndexed);
    EXPECT_EQ(keyed.palette.flags, uint32_t{kPaletteHasAlpha});
    ASSERT_EQ(keyed.pixels.size(), 6u);
    // Compared through the palette, which leaves the codec free to reorder entries.
    for (size_t i = 0; i < 6; ++i) EXPECT_EQ(keyed.entries[keyed.pixels[i]], palette[indexes[i]]);

    std::vector<uint32_t> ramp;
    // Entry i is the grey with all three channels at i: 50 gives 0xFF323232. Index and brightness
    // are thus the same number, and the indexes can be compared directly.
    for (uint32_t i = 0; i < 256; ++i) ramp.push_back(0xFF000000u | i * 0x010101u);
    std::vector<uint8_t> grey = {0, 50, 100, 150, 200, 250};
    const Decoded g = Open(Save(u"image/png", 3, 2, 3, kPixel8Indexed, grey.data(), ramp, kPaletteGrey), kPixel8Indexed);
    EXPECT_TRUE(g.format & kPixelIndexed);
    EXPECT_EQ(g.palette.flags, uint32_t{kPaletteGrey});
    EXPECT_EQ(g.pixels, std::vector<uint32_t>(grey.begin(), grey.end()));
    // An indexed picture is not locked as 8 bits when it is not indexed.
    const Decoded rgb = Open(Save(u"image/png", 1, 1, 4, kPixel32RGB, reinterpret_cast<uint8_t*>(ramp.data())), kPixel8Indexed);
    EXPECT_TRUE(rgb.pixels.empty());
}

TEST(ImageCodecsTest, PremultipliedLockRoundsOnce) {
    std::vector<uint32_t> pixels = {0x80FF4010u, 0x00FFFFFFu, 0xFF123456u};
    const Decoded d = Open(Save(u"image/png", 3, 1, 12, kPixel32ARGB, reinterpret_cast<uint8_t*>(pixels.data())),
                           kPixel32PARGB);
    ASSERT_EQ(d.pixels.size(), 3u);
    // Red 0xFF at alpha 0x80 becomes 0x80, and green 0x40 becomes 64 x 128 / 255, about 32 or
    // 0x20. Alpha 0 wipes out the white of the second pixel, and full alpha leaves the third as it
    // was.
    EXPECT_NEAR(int(d.pixels[0] >> 16 & 255), 0x80, 1);
    EXPECT_NEAR(int(d.pixels[0] >> 8 & 255), 0x20, 1);
    EXPECT_EQ(d.pixels[1], 0u);
    EXPECT_EQ(d.pixels[2], 0xFF123456u);
}

Bytes Dib(uint32_t width, int32_t height, uint16_t bits, uint32_t compression, const std::vector<uint32_t>& head,
          const Bytes& pixels) {
    // The result is a 40-byte info header, then head, then the pixels. Up to 8 bits head is a
    // palette and its size goes into the colours-used field; above that the field is 0 and head
    // can hold the channel masks.
    Bytes b;
    auto le = [&](uint32_t v, int n) { for (int i = 0; i < n; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    le(40, 4); le(width, 4); le(uint32_t(height), 4); le(1, 2); le(bits, 2); le(compression, 4);
    le(uint32_t(pixels.size()), 4); le(0, 4); le(0, 4); le(bits <= 8 ? uint32_t(head.size()) : 0, 4); le(0, 4);
    for (uint32_t v : head) le(v, 4);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}
Bytes BmpFile(const Bytes& dib, uint32_t headBytes) {
    Bytes b = {'B', 'M'};
    auto le = [&](uint32_t v) { for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i))); };
    le(uint32_t(14 + dib.size()));
    le(0);
    // Offset of the pixels: file header 14, info header 40, then palette or masks. Three masks
    // give 66. headBytes must match the size of the head that Dib was given.
    le(14 + 40 + headBytes);
    b.insert(b.end(), dib.begin(), dib.end());
    return b;
}

TEST(ImageCodecsTest, BmpFormsTheEngineRefuses) {
    // Bit fields: 16-bit 5-6-5, two pixels a row, one row.
    const Bytes fields = BmpFile(Dib(2, 1, 16, 3, {0xF800, 0x07E0, 0x001F}, {0x00, 0xF8, 0x1F, 0x00}), 12);
    Decoded d = Open(fields);
    ASSERT_EQ(d.pixels.size(), 2u);
    // The pixels are the 16-bit values 0xF800 and 0x001F, red and blue at full strength; five set
    // bits widen to 255.
    EXPECT_EQ(d.pixels[0], 0xFFFF0000u);
    EXPECT_EQ(d.pixels[1], 0xFF0000FFu);
    // RLE8 over a 2-entry palette, 4 x 2: a run, an absolute group, end of line, end.
    const Bytes rle8 = BmpFile(Dib(4, 2, 8, 1, {0xFF0000, 0x00FF00}, {4, 1, 0, 0, 0, 4, 0, 1, 1, 0, 0, 1}), 8);
    d = Open(rle8, kPixel32RGB);
    ASSERT_EQ(d.pixels.size(), 8u);
    // Stored rows go from the bottom up. The run 4, 1 fills the bottom with green; the absolute
    // group 0, 1, 1, 0 gives the top red, green, green, red.
    EXPECT_EQ(d.pixels[0], 0xFFFF0000u);  // second stored row: the top
    EXPECT_EQ(d.pixels[1], 0xFF00FF00u);
    EXPECT_EQ(d.pixels[4], 0xFF00FF00u);  // first stored row: the bottom
    // RLE4: 4 x 1, a run of 3 alternating 1 and 0, then end.
    const Bytes rle4 = BmpFile(Dib(4, 1, 4, 2, {0xFF0000, 0x00FF00}, {3, 0x10, 0, 1}), 8);
    d = Open(rle4, kPixel32RGB);
    ASSERT_EQ(d.pixels.size(), 4u);
    // 0x10 holds index 1 in its high half and 0 in its low half, so three pixels come out as 1, 0,
    // 1.
    EXPECT_EQ(d.pixels[0], 0xFF00FF00u);
    EXPECT_EQ(d.pixels[1], 0xFFFF0000u);
    EXPECT_EQ(d.pixels[2], 0xFF00FF00u);
    EXPECT_EQ(d.pixels[3], 0xFFFF0000u);  // not covered: index 0
    // Garbage is refused.
    EXPECT_EQ(Open(Bytes{'B', 'M', 1, 2, 3}).width, 0u);
}

TEST(ImageCodecsTest, IconsUseTheirMask) {
    // A 2 x 2 24-bit icon: colour rows then the AND mask (bottom row first).
    Bytes pixels = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
    // Rows of 6 colour bytes are padded to 8, mask rows to 4. The mask's highest bit is the
    // leftmost pixel, so 0x40 marks the second one.
    pixels.insert(pixels.end(), {0x40, 0, 0, 0, 0x00, 0, 0, 0});  // bottom-right transparent
    // The icon's bitmap header gives height 4 for a 2-row picture, because it counts colour and
    // mask rows together.
    const Bytes dib = Dib(2, 4, 24, 0, {}, pixels);
    Bytes ico = {0, 0, 1, 0, 1, 0, 2, 2, 0, 0, 1, 0, 24, 0};
    auto le = [&](uint32_t v) { for (int i = 0; i < 4; ++i) ico.push_back(uint8_t(v >> (8 * i))); };
    le(uint32_t(dib.size()));
    // The image starts after the 6-byte icon header and one 16-byte entry.
    le(22);
    ico.insert(ico.end(), dib.begin(), dib.end());
    const Decoded d = Open(ico);
    ASSERT_EQ(d.width, 2u);
    EXPECT_EQ(d.height, 2u);
    EXPECT_TRUE(d.format & kPixelAlpha);
    EXPECT_EQ(d.pixels[0], 0xFF0000FFu);  // top-left: blue
    EXPECT_EQ(d.pixels[3] >> 24, 0u);
    EXPECT_EQ(d.pixels[2], 0xFFFF0000u);
}

TEST(ImageCodecsTest, MemoryStreamAndBlocks) {
    MemoryStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, true, &stream), 0);
    EXPECT_EQ(stream->Write("abcdef", 6), 6u);
    EXPECT_EQ(stream->Seek(-2, 2), 4u);
    char two[3] = {};
    // Two bytes are left after position 4, so the count returned is below the 4 asked for and the
    // third byte of two stays the terminator.
    EXPECT_EQ(stream->Read(two, 4), 2u);
    EXPECT_STREQ(two, "ef");
    EXPECT_EQ(stream->GetSize(), 6u);
    EXPECT_GE(StreamSize(stream->GetBlock()), 6u);
    stream->AddRef();
    // Release returns the references that remain; at 0 the stream is gone and must not be used.
    EXPECT_EQ(stream->Release(), 1u);
    EXPECT_EQ(stream->Release(), 0u);
}

TEST(ImageCodecsTest, ComStartupCountsPerThread) {
    EXPECT_EQ(CoInitialize(nullptr), 0);
    // A repeated start on the same thread still counts but returns 1, so each of the two needs its
    // own CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), 1);
    uint32_t other = 99;
    // The starting 99 proves that the thread wrote its result, and join makes that write visible
    // before the check.
    std::thread([&] { other = GetComInitCount(); }).join();
    EXPECT_EQ(other, 0u);
    EXPECT_EQ(GetComInitCount(), 2u);
    CoUninitialize();
    CoUninitialize();
    EXPECT_EQ(GetComInitCount(), 0u);
}

TEST(ImageCodecsTest, CodecListsNameTheirMimeTypes) {
    uint32_t count = 0, size = 0;
    ASSERT_EQ(Entry<GetImageCodersSizeFunction>("GdipGetImageDecodersSize")(&count, &size), 0);
    std::vector<ImageCodecInfo> list(count);
    ASSERT_EQ(Entry<GetImageCodersFunction>("GdipGetImageDecoders")(count, size, list.data()), 0);
    std::vector<std::u16string> mimes;
    for (const ImageCodecInfo& info : list) mimes.push_back(info.mimeType);
    for (const char16_t* m : {u"image/png", u"image/jpeg", u"image/tiff", u"image/bmp", u"image/x-icon"})
        EXPECT_NE(std::find(mimes.begin(), mimes.end(), m), mimes.end());
    // A count that does not match the one reported is refused.
    EXPECT_NE(Entry<GetImageCodersFunction>("GdipGetImageDecoders")(count + 1, size, list.data()), 0);
}

}  // namespace
