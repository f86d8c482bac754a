/*
 * Checks the GIF codec directly and through the named entries of the image module. Test files come
 * from MakeGif and ThreeFrames; Decode turns them into frames, whose pixels, palettes and delays
 * are compared with what was put in. Animation frames are expected as whole 32-bit pictures after
 * compositing, while a single image covering the screen stays indexed. The encoder is tested by
 * decoding what it wrote.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "platform/image/ImageCodecs.h"
#include "platform/image/ImageCodecsInternal.h"
#include "platform/image/tests/GifTestSupport.h"

namespace {

using namespace plat;
using image::Bytes;
using image::Frame;
using gif_test::Image;
using gif_test::MakeGif;
using gif_test::ThreeFrames;

// A failed decode yields no frames, even if some had been read before the failure. A test that
// expects frames therefore also requires DecodeGif to report success.
std::vector<Frame> Decode(const Bytes& file) {
    std::vector<Frame> frames;
    if (!image::DecodeGif(file.data(), file.size(), frames)) frames.clear();
    return frames;
}

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00, kBlue = 0xFF0000FF;

TEST(GifCodecTest, FramesAreCompositedWithTheirDelays) {
    const std::vector<Frame> frames = Decode(ThreeFrames());
    ASSERT_EQ(frames.size(), 3u);
    for (const Frame& f : frames) {
        EXPECT_EQ(f.width, 4u);
        EXPECT_EQ(f.height, 4u);
        EXPECT_EQ(f.pixelFormat, kPixel32ARGB);
    }
    EXPECT_EQ(frames[0].delayMs, 100u);
    EXPECT_EQ(frames[1].delayMs, 200u);
    EXPECT_EQ(frames[2].delayMs, 300u);
    EXPECT_EQ(frames[0].argb, std::vector<uint32_t>(16, kRed));
    // Index 5 is (1,1) in a 4-wide picture, the first pixel of the 2 x 2 image placed there; 10 is
    // its last, (2,2), and 0 lies outside it.
    EXPECT_EQ(frames[1].argb[5], kRed);  // transparent pixel
    EXPECT_EQ(frames[1].argb[6], kGreen);
    EXPECT_EQ(frames[1].argb[10], kGreen);
    EXPECT_EQ(frames[1].argb[0], kRed);
    // The second image was disposed to the background before the third.
    EXPECT_EQ(frames[2].argb[0], kBlue);
    // Disposal clears the second image's rectangle to fully transparent, value 0. Pixel 15 was
    // outside it and keeps the red of the first frame.
    EXPECT_EQ(frames[2].argb[5], 0u);
    EXPECT_EQ(frames[2].argb[10], 0u);
    EXPECT_EQ(frames[2].argb[15], kRed);
}

TEST(GifCodecTest, ThreeFramesRunAlongTheTimeDimension) {
    const Bytes file = ThreeFrames();
    void* module = LoadImageModule("gdiplus.dll");
    auto fromStream = reinterpret_cast<CreateBitmapFromStreamFunction>(
        GetImageModuleEntry(module, "GdipCreateBitmapFromStream"));
    auto count = reinterpret_cast<ImageGetFrameCountFunction>(GetImageModuleEntry(module, "GdipImageGetFrameCount"));
    auto select = reinterpret_cast<ImageSelectActiveFrameFunction>(
        GetImageModuleEntry(module, "GdipImageSelectActiveFrame"));
    auto dispose = reinterpret_cast<DisposeImageFunction>(GetImageModuleEntry(module, "GdipDisposeImage"));
    MemoryStream* stream = nullptr;
    ASSERT_EQ(CreateStreamOnHGlobal(nullptr, true, &stream), 0);
    stream->Write(file.data(), uint32_t(file.size()));
    // Writing leaves the position at the end, so the stream is rewound for the loader to find the
    // file.
    stream->Seek(0, 0);
    ImageBitmap* bitmap = nullptr;
    ASSERT_EQ(fromStream(stream, &bitmap), 0);
    stream->Release();
    uint32_t frames = 0;
    EXPECT_EQ(count(bitmap, &kFrameDimensionTime, &frames), 0);
    EXPECT_EQ(frames, 3u);
    EXPECT_EQ(select(bitmap, &kFrameDimensionTime, 2), 0);
    EXPECT_NE(select(bitmap, &kFrameDimensionTime, 3), 0);
    dispose(bitmap);
    FreeImageModule(module);
}

TEST(GifCodecTest, InterlacedRowsLandInPlace) {
    std::vector<uint8_t> rows;
    // Interlacing stores rows in the order 0, 8, 4, 2, 6, 1, 3, 5, 7. Left in that order, row 1
    // would show the 0 of row 8 and not its own 1.
    for (int y = 0; y < 9; ++y) rows.insert(rows.end(), 2, uint8_t(y % 4));
    const std::vector<Frame> frames = Decode(MakeGif(2, 9, {{0, 0, 2, 9, rows, 0, 0, NO_TRANSPARENT_COLOR, true}}));
    ASSERT_EQ(frames.size(), 1u);
    ASSERT_TRUE(frames[0].Indexed());
    for (int y = 0; y < 9; ++y) EXPECT_EQ(frames[0].indexes[size_t(y) * 2], y % 4) << y;
}

TEST(GifCodecTest, OneFullImageStaysIndexedWithItsTransparentEntry) {
    const std::vector<Frame> frames = Decode(MakeGif(2, 2, {{0, 0, 2, 2, {0, 1, 2, 3}, 0, 0, 2}}));
    ASSERT_EQ(frames.size(), 1u);
    const Frame& f = frames[0];
    EXPECT_EQ(f.pixelFormat, kPixel8Indexed);
    EXPECT_EQ(f.indexes, (std::vector<uint8_t>{0, 1, 2, 3}));
    EXPECT_EQ(f.palette[1], kRed);
    EXPECT_EQ(f.palette[2], 0x0000FF00u);
    EXPECT_EQ(f.paletteFlags, kPaletteHasAlpha);
}

TEST(GifCodecTest, EncoderKeepsIndexedFramesAndMapsOthersOntoTheCube) {
    Frame indexed;
    indexed.width = 3;
    indexed.height = 1;
    indexed.pixelFormat = kPixel8Indexed;
    indexed.indexes = {0, 1, 2};
    indexed.palette = {0xFF102030, 0x00000000, 0xFFFFFFFF};
    // GIF counts delays in hundredths of a second, so 70 ms, stored as 7, survives exactly.
    indexed.delayMs = 70;
    Bytes file;
    ASSERT_TRUE(image::EncodeGif(indexed, file));
    std::vector<Frame> back = Decode(file);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].indexes, indexed.indexes);
    EXPECT_EQ(back[0].palette[0], 0xFF102030u);
    EXPECT_EQ(back[0].palette[1] >> 24, 0u);
    EXPECT_EQ(back[0].palette[2], 0xFFFFFFFFu);
    EXPECT_EQ(back[0].delayMs, 70u);

    Frame argb;
    argb.width = 3;
    argb.height = 1;
    argb.pixelFormat = kPixel32ARGB;
    argb.argb = {0xFFFA0505, 0x10123456, 0xFF336699};
    file.clear();
    ASSERT_TRUE(image::EncodeGif(argb, file));
    back = Decode(file);
    ASSERT_EQ(back.size(), 1u);
    const Frame& f = back[0];
    ASSERT_TRUE(f.Indexed());
    // Colours are looked up through the palette, so the test does not fix the entry order. 0xFA
    // and 0x05 move to 0xFF and 0, 0x336699 comes back unchanged, and alpha 0x10 becomes fully
    // transparent.
    EXPECT_EQ(f.palette[f.indexes[0]], 0xFFFF0000u);
    EXPECT_EQ(f.palette[f.indexes[1]] >> 24, 0u);
    EXPECT_EQ(f.palette[f.indexes[2]], 0xFF336699u);
}

TEST(GifCodecTest, BadFilesFailOrKeepWhatWasRead) {
    const Bytes good = ThreeFrames();
    Bytes zeroScreen = good;
    // Bytes 6 and 7 are the screen width and 8 and 9 its height, after the six-byte signature.
    zeroScreen[6] = zeroScreen[7] = 0;
    Bytes hugeScreen = good;
    hugeScreen[6] = hugeScreen[7] = hugeScreen[8] = hugeScreen[9] = 0xFF;
    // The case cut at 30 bytes ends inside the first control extension: 13 bytes of header, 12 of
    // colours and 5 more. With the last 12 bytes gone, the two images already read must be kept
    // and reported as success.
    struct Case {
        const char* name;
        Bytes file;
        size_t frames;
    } cases[] = {
        {"header only", Bytes(good.begin(), good.begin() + 6), 0},
        {"zero screen", zeroScreen, 0},
        {"screen larger than an image buffer", hugeScreen, 0},
        {"first image cut", Bytes(good.begin(), good.begin() + 30), 0},
        {"cut after two images", Bytes(good.begin(), good.end() - 12), 2},
        {"garbage", Bytes{'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0xFF}, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(Decode(c.file).size(), c.frames) << c.name;
}

}  // namespace
